// A small data set over records held in memory, for tests of the data-set
// framework and of the pieces that sit on it (grids, dialogs, layouts).
//
// Records live in a vector, each with a stable id that serves as its 4-byte
// bookmark; RecNo is the record's place in the vector, 1-based. The data set
// logs the calls the framework makes (GetRecord with its mode, the Internal*
// hooks) so tests can check the protocol, counts its live record buffers and
// the records it reads, and fails opens and posts on demand.
//
// Two switches make it behave as the table component does where the grids
// care:
//   keep_deleted  Delete marks the record and hides it; it keeps its place, so
//                 every record keeps its number and RecordCount counts the
//                 deleted ones too; Insert adds at the end, as Append does;
//   descending    the records are visited last to first, as an index may order
//                 them (RecNo stays the place in the vector).
//
// Record buffer: per field definition a null flag byte and the native value
// (DataSize bytes), then the int32 record id, the bookmark flag byte, then
// the calculated-fields area. Blob fields hold an int32 handle into a blob
// store; a write stream stores a new value and a new handle on close.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/native_values.h"

// Record buffers are filled from rows_ by CopyRow and written back only at InternalPost; cursor_
// counts places in the visiting order, and Flip turns such a place into an index in rows_ and
// back.
class MemoryDataSet : public TDataSet {
 public:
  // For blob types `size` is not used for storage: the column takes 4 bytes, the handle into the
  // blob store, and its field definition is given size 4.
  struct Column {
    std::string name;
    TFieldType type;
    int size = 0;
    bool required = false;
  };
  // `data` holds, for each column in order, a null flag byte and the value bytes, the same layout
  // as the first record_size_ bytes of a record buffer. `id` comes from next_id_, which starts at
  // 1 and only grows, so ids are never reused.
  struct Row {
    int id;
    std::vector<char> data;
    bool deleted = false;
  };

  explicit MemoryDataSet(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // Any exception from closing is swallowed here, since one leaving a destructor would end the
  // program.
  ~MemoryDataSet() override {
    try {
      CloseOnDestroy();
    } catch (...) {
    }
  }

  // Appends a row directly (outside the data-set protocol); values by column.
  void AddRow(const std::vector<Variant>& values);
  // The same from texts as a user types them: integers and floats in digits,
  // booleans "T"/"true", dates YYYYMMDD; an empty text is null.
  void AddRecord(const std::vector<std::string>& texts);
  // Gives direct write access to the store; record buffers already filled keep their old copy
  // until the framework reads the record again.
  std::vector<Row>& Rows() { return rows_; }
  int PhysicalCount() const { return static_cast<int>(rows_.size()); }
  // `recno` is 1-based as RecNo is; 0 or a number past the last row makes at() throw
  // std::out_of_range.
  bool IsDeleted(int recno) const { return rows_.at(static_cast<size_t>(recno - 1)).deleted; }
  // Value of column `col` of row `index` in the store, as a Variant.
  Variant StoredValue(int index, int col) const;

  std::vector<std::string> log;  // "next", "prior", "current", "first", ...
  // Counts only GetRecord calls that end in grOK.
  long reads = 0;                // records GetRecord delivered
  bool fail_open = false;
  bool fail_post = false;  // InternalPost raises EDatabaseError
  bool read_only = false;  // GetCanModify answers false
  bool keep_deleted = false;
  bool descending = false;
  // Includes filter_buffer_, so an open data set counts at least one buffer.
  int live_buffers = 0;

  bool Locate(const std::string& key_fields, const Variant& key_values,
              TLocateOptions options) override;
  Variant Lookup(const std::string& key_fields, const Variant& key_values,
                 const std::string& result_fields) override;
  std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool GetFieldData(TField* field, void* buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::SetFieldData;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  void SetFiltered(bool value) override;
  void SetRecNo(int value) override;
  // The handle is the value's index in blobs_. Values are never removed, so a replaced blob stays
  // stored and its old handle stays readable.
  int StoreBlob(const std::string& value) {
    blobs_.push_back(value);
    return static_cast<int>(blobs_.size()) - 1;
  }
  const std::string& BlobValue(int handle) const { return blobs_.at(static_cast<size_t>(handle)); }
  TBookmarkFlag ActiveFlag() { return GetBookmarkFlag(ActiveBuffer()); }
  using TDataSet::BufferCount;
  using TDataSet::SetBufferCount;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  // Only the field bytes; the id, flag byte and calculated-fields area that follow are not
  // included.
  int GetRecordSize() override { return record_size_; }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalPost() override;
  void InternalEdit() override { log.push_back("edit"); }
  void InternalDelete() override;
  void InternalCancel() override { log.push_back("cancel"); }
  void InternalRefresh() override { log.push_back("refresh"); }
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  int GetRecNo() override;
  int GetRecordCount() override { return PhysicalCount(); }
  bool GetCanModify() override { return !read_only; }
  bool FindRecord(bool restart, bool go_forward) override;
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  class BlobStream;

  // Copies through memcpy so values at any offset in a buffer can be read and written without
  // alignment trouble.
  template <typename T>
  static void Put(char* dst, T value) {
    std::memcpy(dst, &value, sizeof value);
  }
  template <typename T>
  static T Get(const char* src) {
    T value;
    std::memcpy(&value, src, sizeof value);
    return value;
  }
  static bool IsBlobType(TFieldType type) {
    return type == ftMemo || type == ftBlob || type == ftGraphic || type == ftFmtMemo;
  }
  // Every mode other than gmNext and gmPrior is logged as "current".
  static const char* ModeName(TGetMode mode) {
    switch (mode) {
      case gmNext:
        return "next";
      case gmPrior:
        return "prior";
      default:
        return "current";
    }
  }

  // The row id after the field bytes, at whatever alignment the record size
  // gives it: copied in and out, never read through a cast pointer.
  struct IdSlot {
    char* at;
    operator int() const {
      int id;
      std::memcpy(&id, at, sizeof id);
      return id;
    }
    IdSlot& operator=(int id) {
      std::memcpy(at, &id, sizeof id);
      return *this;
    }
  };
  // Example: with record_size_ 10, the id occupies bytes 10 to 13, the bookmark flag byte 14, and
  // the calculated fields start at 15.
  IdSlot IdOf(TRecordBuffer buffer) { return {buffer + record_size_}; }
  char& FlagOf(TRecordBuffer buffer) { return buffer[record_size_ + 4]; }
  char* CalcArea(TRecordBuffer buffer) { return buffer + record_size_ + 5; }
  int IndexOfId(int id) const;
  TRecordBuffer RecordBufferForState();
  bool Visible(int index);
  void CopyRow(int index, TRecordBuffer buffer);
  // Row index <-> place in the visiting order (its own inverse).
  int Flip(int i) const {
    return descending && i >= 0 && i < PhysicalCount() ? PhysicalCount() - 1 - i : i;
  }
  // FieldNo is 1-based and follows the column order; offsets_ is built in InternalOpen, so this
  // works only while the data set is open.
  int FieldOffset(const TField* field) const {
    return offsets_.at(static_cast<size_t>(field->FieldNo() - 1));
  }
  int ColumnSize(const Column& c) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;
  std::vector<std::string> blobs_;
  int record_size_ = 0;
  int next_id_ = 1;
  int cursor_ =
      -1;  // place in the visiting order: -1 before the first row, rows_.size() after the last
  bool open_ = false;
  // Scratch buffer for filter handlers, Locate and Lookup: a row is copied here and fields read it
  // while the state is dsFilter.
  TRecordBuffer filter_buffer_ = nullptr;
};

// A blob value as a memory stream; a write stream stores its bytes as a new
// blob and puts the new handle into the record buffer when it goes.
class MemoryDataSet::BlobStream : public TBlobStream {
 public:
  // In read and read-write modes an existing value is loaded when the null flag is set; bmWrite
  // starts empty, so the value is replaced rather than changed.
  BlobStream(MemoryDataSet* ds, TBlobField* field, TBlobStreamMode mode, TRecordBuffer record)
      : TBlobStream(field, mode), ds_(ds), record_(record) {
    const int offset = ds->FieldOffset(field);
    if (mode != bmWrite && record[offset]) {
      const std::string& value = ds->BlobValue(Get<int32_t>(record + offset + 1));
      data_.Write(value.data(), static_cast<int64_t>(value.size()));
      data_.SetPosition(0);
    }
  }
  // Writes to the record buffer, not to the row; the row gets the new handle when the record is
  // posted. An empty value clears the null flag and stores handle 0.
  ~BlobStream() override {
    if (!written_) return;
    const int offset = ds_->FieldOffset(Field());
    const std::string bytes(data_.Bytes().begin(), data_.Bytes().end());
    record_[offset] = bytes.empty() ? 0 : 1;
    Put<int32_t>(record_ + offset + 1, bytes.empty() ? 0 : ds_->StoreBlob(bytes));
  }
  int64_t Read(void* buffer, int64_t count) override { return data_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    written_ = true;
    return data_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, int origin) override { return data_.Seek(offset, origin); }
  int64_t GetSize() override { return data_.GetSize(); }
  // In a writing mode a call such as SetSize(0) counts as a write, so clearing the value makes the
  // field null on destruction; in bmRead it changes nothing stored.
  void SetSize(int64_t size) override {
    written_ = written_ || Mode() != bmRead;
    data_.SetSize(size);
  }

 private:
  MemoryDataSet* ds_;
  TRecordBuffer record_;
  xb::MemoryStream data_;
  bool written_ = false;
};

// The data size of a non-blob column is taken from a temporary field of its type, so it matches
// what the framework's fields use.
inline int MemoryDataSet::ColumnSize(const Column& c) const {
  if (IsBlobType(c.type)) return 4;
  std::unique_ptr<TField> field = CreateFieldOfType(c.type);
  field->SetSize(c.size);
  return field->DataSize();
}

// Values past the given count are null. Each call uses up one id, whatever the values.
inline void MemoryDataSet::AddRow(const std::vector<Variant>& values) {
  int size = 0;
  for (const Column& c : columns_) size += 1 + ColumnSize(c);
  Row row{next_id_++, std::vector<char>(static_cast<size_t>(size), 0)};
  char* p = row.data.data();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const Variant& v = i < values.size() ? values[i] : Variant::Null();
    const int width = ColumnSize(c);
    if (!v.IsEmptyOrNull()) {
      p[0] = 1;
      char* d = p + 1;
      switch (c.type) {
        case ftString:
          // Copies at most `size` bytes; a shorter text is padded with zero bytes.
          std::strncpy(d, v.AsString().c_str(), static_cast<size_t>(c.size));
          break;
        case ftSmallint:
          Put<int16_t>(d, static_cast<int16_t>(v.AsInteger()));
          break;
        case ftWord:
          Put<uint16_t>(d, static_cast<uint16_t>(v.AsInteger()));
          break;
        case ftInteger:
        case ftAutoInc:
          Put<int32_t>(d, v.AsInteger());
          break;
        case ftLargeint:
          Put<int64_t>(d, v.AsInt64());
          break;
        case ftBoolean:
          Put<NativeBoolean>(d, v.AsBoolean() ? 1 : 0);
          break;
        case ftFloat:
        case ftCurrency:
          Put<double>(d, v.AsFloat());
          break;
        case ftDate:
          Put<int32_t>(d, DateTimeToNativeDate(v.AsDateTime()));
          break;
        case ftTime:
          Put<int32_t>(d, DateTimeToNativeTime(v.AsDateTime()));
          break;
        case ftDateTime:
          Put<double>(d, DateTimeToNative(v.AsDateTime()));
          break;
        default:
          if (IsBlobType(c.type)) Put<int32_t>(d, StoreBlob(v.AsString()));
          break;
      }
    }
    p += 1 + width;
  }
  rows_.push_back(std::move(row));
}

// Texts past the last column are ignored; missing ones become null in AddRow. A text that is not
// digits where a number or date is parsed makes std::stoi or std::stod throw.
inline void MemoryDataSet::AddRecord(const std::vector<std::string>& texts) {
  std::vector<Variant> values;
  for (size_t i = 0; i < texts.size() && i < columns_.size(); ++i) {
    const std::string& text = texts[i];
    if (text.empty()) {
      values.push_back(Variant::Null());
      continue;
    }
    switch (columns_[i].type) {
      case ftInteger:
        values.emplace_back(std::stoi(text));
        break;
      case ftFloat:
        values.emplace_back(std::stod(text));
        break;
      // Any other text, such as "F" or "yes", gives false.
      case ftBoolean:
        values.emplace_back(text == "T" || text == "true");
        break;
      case ftDate:
        // The first four characters are the year, the next two the month, the last two the day.
        values.emplace_back(
            Variant::Date(EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                                     std::stoi(text.substr(6, 2)))));
        break;
      // Column types other than those above are handed over as text.
      default:
        values.emplace_back(text);
        break;
    }
  }
  AddRow(values);
}

// `index` is 0-based. Only string, integer, boolean, float and blob columns are decoded; other
// types give an empty Variant.
inline Variant MemoryDataSet::StoredValue(int index, int col) const {
  const char* p = rows_.at(static_cast<size_t>(index)).data.data();
  for (int i = 0; i < col; ++i) p += 1 + ColumnSize(columns_[static_cast<size_t>(i)]);
  if (!p[0]) return Variant::Null();
  const char* d = p + 1;
  const Column& c = columns_[static_cast<size_t>(col)];
  switch (c.type) {
    case ftString:
      return Variant(std::string(d, strnlen(d, static_cast<size_t>(c.size))));
    case ftInteger:
      return Variant(Get<int32_t>(d));
    case ftBoolean:
      return Variant(Get<NativeBoolean>(d) != 0);
    case ftFloat:
      return Variant(Get<double>(d));
    default:
      if (IsBlobType(c.type)) return Variant(BlobValue(Get<int32_t>(d)));
      return Variant();
  }
}

inline TRecordBuffer MemoryDataSet::AllocRecordBuffer() {
  ++live_buffers;
  // The trailing () zeroes the buffer, so every field starts null and the id starts at 0, which no
  // row has.
  return new char[static_cast<size_t>(record_size_ + 5 + CalcFieldsSize())]();
}

inline void MemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  --live_buffers;
  delete[] buffer;
  buffer = nullptr;
}

inline void MemoryDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const Column& c : columns_)
    FieldDefs().Add(c.name, c.type, IsBlobType(c.type) ? 4 : c.size, c.required);
}

// "open" is logged before the failure check, so a failed open still appears in the log. Offsets
// are recomputed on each open, and the cursor starts before the first row.
inline void MemoryDataSet::InternalOpen() {
  log.push_back("open");
  if (fail_open) throw EDatabaseError("open failed");
  InitFieldDefs();
  offsets_.clear();
  record_size_ = 0;
  for (const Column& c : columns_) {
    offsets_.push_back(record_size_);
    record_size_ += 1 + ColumnSize(c);
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(4);
  filter_buffer_ = AllocRecordBuffer();
  cursor_ = -1;
  open_ = true;
}

inline void MemoryDataSet::InternalClose() {
  log.push_back("close");
  // FreeRecordBuffer sets filter_buffer_ to null, so a second close frees nothing. rows_ is kept,
  // so reopening shows the same rows.
  if (filter_buffer_) FreeRecordBuffer(filter_buffer_);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
}

// Puts the cursor before the first row; the framework then reads forward with gmNext.
inline void MemoryDataSet::InternalFirst() {
  log.push_back("first");
  cursor_ = -1;
}

// Puts the cursor after the last row, so a following gmPrior finds the last visible record.
inline void MemoryDataSet::InternalLast() {
  log.push_back("last");
  cursor_ = PhysicalCount();
}

// Linear search; -1 when no row has this id.
inline int MemoryDataSet::IndexOfId(int id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Copies only field bytes, the id and the flag; the calculated-fields area is left as it was.
inline void MemoryDataSet::CopyRow(int index, TRecordBuffer buffer) {
  const Row& row = rows_[static_cast<size_t>(index)];
  std::memcpy(buffer, row.data.data(), static_cast<size_t>(record_size_));
  IdOf(buffer) = row.id;
  FlagOf(buffer) = bfCurrent;
}

// Deleted rows are hidden whatever the filter says. The handler sees the row through
// filter_buffer_ in dsFilter state, and the previous state comes back even if the handler throws.
inline bool MemoryDataSet::Visible(int index) {
  if (rows_[static_cast<size_t>(index)].deleted) return false;
  if (!Filtered() || !OnFilterRecord) return true;
  CopyRow(index, filter_buffer_);
  const TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

// gmCurrent re-reads the row at the cursor; the others step past hidden rows. Example: 3 rows, the
// middle one deleted under keep_deleted, cursor 0: gmNext skips place 1 and returns place 2; the
// next gmNext reaches 3, sets the cursor to 3 and gives grEOF. do_check is not used.
inline TGetResult MemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  log.push_back(ModeName(mode));
  const int n = PhysicalCount();
  if (mode == gmCurrent) {
    if (cursor_ < 0 || cursor_ >= n || !Visible(Flip(cursor_))) return grError;
  } else {
    const int step = mode == gmNext ? 1 : -1;
    int pos = cursor_ + step;
    while (pos >= 0 && pos < n && !Visible(Flip(pos))) pos += step;
    if (pos < 0 || pos >= n) {
      cursor_ = pos < 0 ? -1 : n;
      return mode == gmNext ? grEOF : grBOF;
    }
    cursor_ = pos;
  }
  CopyRow(Flip(cursor_), buffer);
  GetCalcFields(buffer);
  ++reads;
  return grOK;
}

inline void MemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Clears the id and flag bytes too, so a new record carries id 0 until it is added.
  std::memset(buffer, 0, static_cast<size_t>(record_size_ + 5 + CalcFieldsSize()));
}

// Under append or keep_deleted the row goes at the end. Otherwise a bfBOF buffer goes first, and a
// bfInserted buffer whose id names an existing row goes in at that row's index, ahead of it. The
// new id is written back so the buffer's bookmark names the new row.
inline void MemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  int index = PhysicalCount();
  if (!append && !keep_deleted) {
    if (FlagOf(buffer) == bfBOF)
      index = 0;
    else if (FlagOf(buffer) == bfInserted && IndexOfId(IdOf(buffer)) >= 0)
      index = IndexOfId(IdOf(buffer));
  }
  Row row{next_id_++, std::vector<char>(buffer, buffer + record_size_)};
  IdOf(buffer) = row.id;
  rows_.insert(rows_.begin() + index, std::move(row));
  cursor_ = Flip(index);
}

// "post" is logged before the failure check. An edit copies the buffer's field bytes over the row
// with the buffer's id (at() throws std::out_of_range if no row has it); any other state adds a
// row, appended when the flag is bfEOF.
inline void MemoryDataSet::InternalPost() {
  log.push_back("post");
  if (fail_post) throw EDatabaseError("post failed");
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    const int index = IndexOfId(IdOf(buffer));
    std::memcpy(rows_.at(static_cast<size_t>(index)).data.data(), buffer,
                static_cast<size_t>(record_size_));
    cursor_ = Flip(index);
  } else {
    InternalAddRecord(buffer, FlagOf(buffer) == bfEOF);
  }
}

// Under keep_deleted the row only gets its mark and the cursor stays put.
inline void MemoryDataSet::InternalDelete() {
  log.push_back("delete");
  const int index = IndexOfId(IdOf(ActiveBuffer()));
  if (keep_deleted) {
    rows_[static_cast<size_t>(index)].deleted = true;
    return;
  }
  // Taken before the erase. Example with descending and 5 rows: deleting row 3 gives place 1;
  // after the erase place 1 is row 2, the record that followed in the visiting order.
  const int pos = Flip(index);
  rows_.erase(rows_.begin() + index);
  cursor_ = pos;  // the next record moved into its place
}

inline void MemoryDataSet::InternalGotoBookmark(const void* bookmark) {
  // A 4-byte bookmark holding the row id; an unknown id gives -1, before the first row.
  cursor_ = Flip(IndexOfId(Get<int32_t>(static_cast<const char*>(bookmark))));  // -1: not found
}

// An id no row has leaves the cursor where it was.
inline void MemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  log.push_back("set:" + std::to_string(IdOf(buffer)));
  const int index = IndexOfId(IdOf(buffer));
  if (index >= 0) cursor_ = Flip(index);
}

// The bookmark is the 4 id bytes themselves, copied as they lie.
inline void MemoryDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, IdOf(buffer).at, 4);
}
inline void MemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(IdOf(buffer).at, data, 4);
}
inline TBookmarkFlag MemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(FlagOf(buffer));
}
inline void MemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  FlagOf(buffer) = static_cast<char>(flag);
}

// A row marked deleted under keep_deleted stays in rows_, so its bookmark stays valid.
inline bool MemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  return bookmark.size() == 4 &&
         IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(bookmark.data()))) >= 0;
}

// Orders by place in the visiting order, so under descending a higher row index compares lower. An
// id no longer present maps to -1 and sorts first.
inline int MemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  const int x = Flip(IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(a.data()))));
  const int y = Flip(IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(b.data()))));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The place in rows_ plus 1, whatever the visiting order and counting rows deleted under
// keep_deleted. Example: descending with 3 rows, the first record shown has RecNo 3. A record
// being inserted has none (-1).
inline int MemoryDataSet::GetRecNo() {
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || IsEmpty() || State() == dsInsert) return -1;
  const int index = IndexOfId(IdOf(buffer));
  return index < 0 ? -1 : index + 1;
}

// `value` is a place in rows_, as GetRecNo gives it. A number out of range or naming a hidden row
// changes nothing and fires no scroll events.
inline void MemoryDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value < 1 || value > PhysicalCount() || !Visible(value - 1)) return;
  DoBeforeScroll();
  cursor_ = Flip(value - 1);
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// Only a real change moves to the first record, so the visible records are read again under the
// new setting.
inline void MemoryDataSet::SetFiltered(bool value) {
  const bool changed = value != Filtered();
  TDataSet::SetFiltered(value);
  if (changed && Active()) First();
}

inline bool MemoryDataSet::FindRecord(bool restart, bool go_forward) {
  // The search criterion is OnFilterRecord, whether or not Filtered is set.
  if (!OnFilterRecord) return false;
  DoBeforeScroll();
  const int n = PhysicalCount();
  const int step = go_forward ? 1 : -1;
  // On restart the start is just outside the ends, so the first step lands on the first or last
  // place.
  int pos = restart ? (go_forward ? -1 : n) : Flip(IndexOfId(IdOf(ActiveBuffer())));
  const bool filtered = Filtered();
  for (pos += step; pos >= 0 && pos < n; pos += step) {
    // Filtered is forced on only around Visible so the handler is consulted, then set back through
    // the base class, which does not trigger this class's First.
    TDataSet::SetFiltered(true);
    const bool accept = Visible(Flip(pos));
    TDataSet::SetFiltered(filtered);
    if (accept) {
      cursor_ = pos;
      Resync(TResyncMode{rmExact, rmCenter});
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

// Visits in visiting order and skips hidden rows, so the filter applies. One key field compares
// with key_values whole; several compare with its elements in order. The options are not used.
inline bool MemoryDataSet::Locate(const std::string& key_fields, const Variant& key_values,
                                  TLocateOptions) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  for (int pos = 0; pos < PhysicalCount(); ++pos) {
    const int i = Flip(pos);
    if (!Visible(i)) continue;
    CopyRow(i, filter_buffer_);
    const TDataSetState saved = SetTempState(dsFilter);
    bool match = true;
    for (size_t k = 0; k < keys.size() && match; ++k)
      match = VarEquals(keys[k]->AsVariant(), keys.size() == 1 ? key_values : key_values[k]);
    RestoreState(saved);
    if (match) {
      CheckBrowseMode();
      DoBeforeScroll();
      cursor_ = pos;
      Resync(TResyncMode{rmExact, rmCenter});
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

// Unlike Locate this skips only deleted rows, so a row the filter hides can still be found, and
// the cursor never moves. The result fields are read while the state is still dsFilter, so they
// come from filter_buffer_.
inline Variant MemoryDataSet::Lookup(const std::string& key_fields, const Variant& key_values,
                                     const std::string& result_fields) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  for (int pos = 0; pos < PhysicalCount(); ++pos) {
    const int i = Flip(pos);
    if (rows_[static_cast<size_t>(i)].deleted) continue;
    CopyRow(i, filter_buffer_);
    const TDataSetState saved = SetTempState(dsFilter);
    bool match = true;
    for (size_t k = 0; k < keys.size() && match; ++k)
      match = VarEquals(keys[k]->AsVariant(), keys.size() == 1 ? key_values : key_values[k]);
    Variant result = match ? FieldValues(result_fields) : Variant::Null();
    RestoreState(saved);
    if (match) return result;
  }
  return Variant::Null();
}

inline void MemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(CalcArea(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

// Chooses the buffer that field reads and writes go to in each state; in browse mode on an empty
// data set there is none, so every field reads as null.
inline TRecordBuffer MemoryDataSet::RecordBufferForState() {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsOldValue:
    case dsNewValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filter_buffer_;
    default:
      return nullptr;
  }
}

// Calculated and lookup fields come from the calc area. A cleared null flag answers false; a null
// `buffer` only asks whether a value is present.
inline bool MemoryDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = RecordBufferForState();
  if (!record) return false;
  if (field->FieldKind() != fkData) return GetCalcFieldData(field, buffer, CalcArea(record));
  const int offset = FieldOffset(field);
  if (!record[offset]) return false;
  if (buffer) std::memcpy(buffer, record + offset + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

// Validate runs before anything is stored. A null `buffer` clears both the flag and the value
// bytes. The change stays in the record buffer until InternalPost.
inline void MemoryDataSet::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer record = RecordBufferForState();
  if (!record) return;
  if (field->FieldKind() != fkData) {
    SetCalcFieldData(field, buffer, CalcArea(record));
  } else {
    field->Validate(buffer);
    const int offset = FieldOffset(field);
    record[offset] = buffer ? 1 : 0;
    if (buffer)
      std::memcpy(record + offset + 1, buffer, static_cast<size_t>(field->DataSize()));
    else
      std::memset(record + offset + 1, 0, static_cast<size_t>(field->DataSize()));
  }
  // No field-change event in the calculation, filter or new-value states.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Gives nullptr when the state has no record buffer or the field is not a blob field. The stream
// keeps a pointer to the record buffer and writes into it on destruction, so it must be destroyed
// before that buffer is freed.
inline std::unique_ptr<TBlobStream> MemoryDataSet::CreateBlobStream(TField* field,
                                                                    TBlobStreamMode mode) {
  TRecordBuffer record = RecordBufferForState();
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!record || !blob) return nullptr;
  return std::make_unique<BlobStream>(this, blob, mode, record);
}
