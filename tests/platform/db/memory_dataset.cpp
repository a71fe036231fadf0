/*
 * Implements an in-memory TDataSet for tests. Rows are stored as byte vectors in the same layout
 * as the field part of a record buffer: a null flag byte and native bytes per column. A stable id
 * and a bookmark flag follow the fields in each framework buffer. GetRecord moves cursor_ over
 * rows_, skipping rows that OnFilterRecord rejects, and copies the chosen row into the caller's
 * buffer; Post and Delete find their row again by id. Filtering, Locate and Lookup copy a row into
 * filter_buffer_ and switch to dsFilter, so that field reads through GetFieldData see that row.
 * InternalOpen computes record_size_ and offsets_, and buffer allocation and every field access
 * depend on them.
 */
#include "memory_dataset.h"

#include "platform/db/native_values.h"

namespace {

// Any mode other than next or prior is logged as "current".
const char* ModeName(TGetMode mode) {
  switch (mode) {
    case gmNext: return "next";
    case gmPrior: return "prior";
    default: return "current";
  }
}

// Uses memcpy so values can sit at unaligned offsets inside char buffers, such as an int32 that
// starts right after a flag byte.
template <typename T>
void Put(char* dst, T value) {
  std::memcpy(dst, &value, sizeof value);
}

template <typename T>
T Get(const char* src) {
  T value;
  std::memcpy(&value, src, sizeof value);
  return value;
}

// These types store a 4-byte int32 handle into blobs_ instead of their value inline.
bool IsBlobType(TFieldType type) {
  return type == ftMemo || type == ftBlob || type == ftGraphic || type == ftFmtMemo;
}

}  // namespace

// A blob value as a memory stream; a write stream stores its bytes as a new
// blob and puts the new handle into the record buffer when it goes.
class MemoryBlobStream : public TBlobStream {
 public:
  // In read modes with a non-null field, the stored blob is copied into data_ and rewound so reads
  // start at byte 0. Write mode starts empty and replaces the old value.
  MemoryBlobStream(MemoryDataSet* ds, TBlobField* field, TBlobStreamMode mode, TRecordBuffer record)
      : TBlobStream(field, mode), ds_(ds), record_(record) {
    const int offset = ds->FieldOffset(field);
    if (mode != bmWrite && record[offset]) {
      const std::string& value = ds->BlobValue(Get<int32_t>(record + offset + 1));
      data_.Write(value.data(), static_cast<int64_t>(value.size()));
      data_.SetPosition(0);
    }
  }
  // Runs only if something was written. An empty result marks the field null with handle 0.
  // Otherwise the bytes are appended as a new blob and the old entry stays in the store. For
  // example, with 2 blobs stored, writing "abc" puts handle 2 into the record.
  ~MemoryBlobStream() override {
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
  void SetSize(int64_t size) override {
    // Resizing counts as a write in any mode but bmRead, so truncating to 0 in write mode makes
    // the field null on close.
    written_ = written_ || Mode() != bmRead;
    data_.SetSize(size);
  }

 private:
  MemoryDataSet* ds_;
  TRecordBuffer record_;
  xb::MemoryStream data_;
  bool written_ = false;
};

// A temporary field of the column's type supplies DataSize, so the row layout matches the bytes
// TField reads and writes. InternalOpen uses the same widths to build offsets_.
int MemoryDataSet::ColumnSize(const Column& c) const {
  if (IsBlobType(c.type)) return 4;
  std::unique_ptr<TField> field = CreateFieldOfType(c.type);
  field->SetSize(c.size);
  return field->DataSize();
}

// Builds the row bytes directly with a fresh id. Columns past the end of values stay null.
void MemoryDataSet::AddRow(const std::vector<Variant>& values) {
  int size = 0;
  for (const Column& c : columns_) size += 1 + ColumnSize(c);
  Row row{next_id_++, std::vector<char>(static_cast<size_t>(size), 0)};
  char* p = row.data.data();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const Variant& v = i < values.size() ? values[i] : Variant::Null();
    const int width = ColumnSize(c);
    // Null or empty values leave the flag at 0 and the value bytes zeroed.
    if (!v.IsEmptyOrNull()) {
      p[0] = 1;
      char* d = p + 1;
      switch (c.type) {
        // strncpy truncates to c.size and leaves no terminator when the text fills the width,
        // which is why StoredValue bounds the read with strnlen.
        case ftString: std::strncpy(d, v.AsString().c_str(), static_cast<size_t>(c.size)); break;
        case ftSmallint: Put<int16_t>(d, static_cast<int16_t>(v.AsInteger())); break;
        case ftWord: Put<uint16_t>(d, static_cast<uint16_t>(v.AsInteger())); break;
        case ftInteger:
        case ftAutoInc: Put<int32_t>(d, v.AsInteger()); break;
        case ftLargeint: Put<int64_t>(d, v.AsInt64()); break;
        // A boolean is stored as an int16 holding 1 or 0.
        case ftBoolean: Put<int16_t>(d, v.AsBoolean() ? 1 : 0); break;
        case ftFloat:
        case ftCurrency: Put<double>(d, v.AsFloat()); break;
        case ftDate: Put<int32_t>(d, DateTimeToNativeDate(v.AsDateTime())); break;
        case ftTime: Put<int32_t>(d, DateTimeToNativeTime(v.AsDateTime())); break;
        case ftDateTime: Put<double>(d, DateTimeToNative(v.AsDateTime())); break;
        // Any other non-blob type gets its flag set but its bytes left zero.
        default:
          if (IsBlobType(c.type)) Put<int32_t>(d, StoreBlob(v.AsString()));
          break;
      }
    }
    p += 1 + width;
  }
  rows_.push_back(std::move(row));
}

// Walks past the widths of the earlier columns to find the value. Only string, integer, boolean,
// float and blob columns are decoded; any other non-null type returns Variant(). rows_.at throws
// on a bad index.
Variant MemoryDataSet::StoredValue(int index, int col) const {
  const char* p = rows_.at(index).data.data();
  for (int i = 0; i < col; ++i) p += 1 + ColumnSize(columns_[i]);
  if (!p[0]) return Variant::Null();
  const char* d = p + 1;
  switch (columns_[col].type) {
    case ftString: return Variant(std::string(d, strnlen(d, static_cast<size_t>(columns_[col].size))));
    case ftInteger: return Variant(Get<int32_t>(d));
    case ftBoolean: return Variant(Get<int16_t>(d) != 0);
    case ftFloat: return Variant(Get<double>(d));
    default:
      if (IsBlobType(columns_[col].type)) return Variant(BlobValue(Get<int32_t>(d)));
      return Variant();
  }
}

// The buffer holds the field bytes, the 4-byte id, the 1-byte flag and the calc area, all
// zero-initialised. live_buffers lets tests detect leaked buffers.
TRecordBuffer MemoryDataSet::AllocRecordBuffer() {
  ++live_buffers;
  return new char[static_cast<size_t>(record_size_ + 5 + CalcFieldsSize())]();
}

void MemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  --live_buffers;
  delete[] buffer;
  buffer = nullptr;
}

void MemoryDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  // Blob definitions are given size 4, the size of the handle.
  for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, IsBlobType(c.type) ? 4 : c.size, c.required);
}

// "open" is logged before the failure check, so a failed open still shows in the log. For example,
// column widths 4 and 8 give offsets 0 and 5 and a record_size_ of 14.
void MemoryDataSet::InternalOpen() {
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
  // This buffer counts in live_buffers until InternalClose frees it.
  filter_buffer_ = AllocRecordBuffer();
  cursor_ = -1;
  open_ = true;
}

void MemoryDataSet::InternalClose() {
  log.push_back("close");
  if (filter_buffer_) FreeRecordBuffer(filter_buffer_);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
}

// Puts the cursor before the first row, so the next gmNext lands on the first visible row.
void MemoryDataSet::InternalFirst() {
  log.push_back("first");
  cursor_ = -1;
}

// Puts the cursor past the last row, so gmPrior lands on the last visible row.
void MemoryDataSet::InternalLast() {
  log.push_back("last");
  cursor_ = static_cast<int>(rows_.size());
}

// A linear search that returns -1 when no row has the id. Ids are unique because next_id_ only
// grows.
int MemoryDataSet::IndexOfId(int id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Copies only the field bytes, then writes the id and flag. The calc area is left alone.
void MemoryDataSet::CopyRow(int index, TRecordBuffer buffer) {
  std::memcpy(buffer, rows_[index].data.data(), static_cast<size_t>(record_size_));
  IdOf(buffer) = rows_[index].id;
  FlagOf(buffer) = bfCurrent;
}

// The temporary dsFilter state makes the handler's field reads come from filter_buffer_. The state
// is restored even when the handler throws.
bool MemoryDataSet::Visible(int index) {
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

// gmCurrent re-checks that the cursor row still exists and passes the filter. At either end the
// cursor parks at -1 or n. For example, with 3 rows and cursor 2, gmNext tries 3, sets cursor_ to
// 3 and returns grEOF.
TGetResult MemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  log.push_back(ModeName(mode));
  const int n = static_cast<int>(rows_.size());
  if (mode == gmCurrent) {
    if (cursor_ < 0 || cursor_ >= n || !Visible(cursor_)) return grError;
  } else {
    const int step = mode == gmNext ? 1 : -1;
    int pos = cursor_ + step;
    while (pos >= 0 && pos < n && !Visible(pos)) pos += step;
    if (pos < 0 || pos >= n) {
      cursor_ = pos < 0 ? -1 : n;
      return mode == gmNext ? grEOF : grBOF;
    }
    cursor_ = pos;
  }
  CopyRow(cursor_, buffer);
  // Calculated fields are filled only after the row bytes are in place.
  GetCalcFields(buffer);
  return grOK;
}

void MemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(record_size_ + 5 + CalcFieldsSize()));
}

// Appending or a bfEOF flag adds at the end, bfBOF inserts at 0, and bfInserted with the id of a
// stored row inserts before that row. The new id is written back into the buffer so it becomes the
// record's bookmark.
void MemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  const int n = static_cast<int>(rows_.size());
  int index = n;
  if (!append) {
    if (FlagOf(buffer) == bfBOF) index = 0;
    else if (FlagOf(buffer) == bfInserted && IndexOfId(IdOf(buffer)) >= 0) index = IndexOfId(IdOf(buffer));
  }
  Row row{next_id_++, std::vector<char>(buffer, buffer + record_size_)};
  IdOf(buffer) = row.id;
  rows_.insert(rows_.begin() + index, std::move(row));
  cursor_ = index;
}

void MemoryDataSet::InternalPost() {
  log.push_back("post");
  if (fail_post) throw EDatabaseError("post failed");
  TRecordBuffer buffer = ActiveBuffer();
  // In edit mode the row is overwritten in place by id. rows_.at throws if the id is gone.
  if (State() == dsEdit) {
    const int index = IndexOfId(IdOf(buffer));
    std::memcpy(rows_.at(index).data.data(), buffer, static_cast<size_t>(record_size_));
    cursor_ = index;
  } else {
    // Outside edit mode a record flagged bfEOF is appended.
    InternalAddRecord(buffer, FlagOf(buffer) == bfEOF);
  }
}

void MemoryDataSet::InternalDelete() {
  log.push_back("delete");
  const int index = IndexOfId(IdOf(ActiveBuffer()));
  rows_.erase(rows_.begin() + index);
  // If the last row was deleted, the index equals n and the cursor is past the end.
  cursor_ = index;  // the next record moved into its place
}

void MemoryDataSet::InternalGotoBookmark(const void* bookmark) {
  cursor_ = IndexOfId(Get<int32_t>(static_cast<const char*>(bookmark)));  // -1: not found
}

// An unknown id leaves the cursor where it was.
void MemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  log.push_back("set:" + std::to_string(IdOf(buffer)));
  const int index = IndexOfId(IdOf(buffer));
  if (index >= 0) cursor_ = index;
}

// A bookmark is exactly the 4 id bytes of the buffer.
void MemoryDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, IdOf(buffer).at, 4); }
void MemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) { std::memcpy(IdOf(buffer).at, data, 4); }
TBookmarkFlag MemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) { return static_cast<TBookmarkFlag>(FlagOf(buffer)); }
void MemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { FlagOf(buffer) = static_cast<char>(flag); }

// The bookmark of a deleted row stops being valid.
bool MemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  return bookmark.size() == 4 && IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(bookmark.data()))) >= 0;
}

// Bookmarks are ordered by current row position, not by id, since an inserted row has a larger id
// but may sit earlier. An unknown id maps to -1 and sorts first.
int MemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  const int x = IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(a.data())));
  const int y = IndexOfId(Get<int32_t>(reinterpret_cast<const char*>(b.data())));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The record number is the 1-based position in rows_ and ignores the filter. It is -1 while
// inserting.
int MemoryDataSet::GetRecNo() {
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || IsEmpty() || State() == dsInsert) return -1;
  const int index = IndexOfId(IdOf(buffer));
  return index < 0 ? -1 : index + 1;
}

void MemoryDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // An out-of-range or filtered-out number is ignored, and no scroll events fire.
  if (value < 1 || value > static_cast<int>(rows_.size()) || !Visible(value - 1)) return;
  DoBeforeScroll();
  cursor_ = value - 1;
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

void MemoryDataSet::SetFiltered(bool value) {
  // The change is tested before the base class updates Filtered. Only a real change on an open set
  // moves to the first record.
  const bool changed = value != Filtered();
  TDataSet::SetFiltered(value);
  if (changed && Active()) First();
}

bool MemoryDataSet::FindRecord(bool restart, bool go_forward) {
  // The search criterion is OnFilterRecord, whether or not Filtered is set.
  if (!OnFilterRecord) return false;
  DoBeforeScroll();
  const int n = static_cast<int>(rows_.size());
  // With restart the search starts just outside the first or last row. Otherwise it starts from
  // the current row, so its neighbour is the first one tested.
  int pos = restart ? (go_forward ? -1 : n) : IndexOfId(IdOf(ActiveBuffer()));
  const bool filtered = Filtered();
  for (pos += go_forward ? 1 : -1; pos >= 0 && pos < n; pos += go_forward ? 1 : -1) {
    // Filtered is forced true so Visible runs the handler, then restored for each row.
    TDataSet::SetFiltered(true);
    const bool accept = Visible(pos);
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

// Only visible rows are searched. With one key the whole key_values is compared; with several, key
// k is compared to key_values[k]. The options are not used.
bool MemoryDataSet::Locate(const std::string& key_fields, const Variant& key_values, TLocateOptions) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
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
      cursor_ = i;
      Resync(TResyncMode{rmExact, rmCenter});
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

// Ignores the filter and never moves the cursor. The result is read before the state is restored,
// so FieldValues still reads filter_buffer_.
Variant MemoryDataSet::Lookup(const std::string& key_fields, const Variant& key_values,
                              const std::string& result_fields) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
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

void MemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Only the calc area is cleared; the field bytes are kept.
  std::memset(CalcArea(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

TRecordBuffer MemoryDataSet::RecordBufferForState() {
  switch (State()) {
    // An empty set in browse mode has no buffer, so field reads report null.
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsOldValue:
    case dsNewValue:
    case dsCurValue: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return filter_buffer_;
    default: return nullptr;
  }
}

bool MemoryDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = RecordBufferForState();
  if (!record) return false;
  // Non-data fields are read from the calc area. A null buffer lets a caller test for null without
  // copying.
  if (field->FieldKind() != fkData) return GetCalcFieldData(field, buffer, CalcArea(record));
  const int offset = FieldOffset(field);
  if (!record[offset]) return false;
  if (buffer) std::memcpy(buffer, record + offset + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void MemoryDataSet::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer record = RecordBufferForState();
  if (!record) return;
  if (field->FieldKind() != fkData) {
    SetCalcFieldData(field, buffer, CalcArea(record));
  } else {
    // Validate runs before anything is written. A null buffer clears the flag and zeroes the
    // bytes.
    field->Validate(buffer);
    const int offset = FieldOffset(field);
    record[offset] = buffer ? 1 : 0;
    if (buffer) std::memcpy(record + offset + 1, buffer, static_cast<size_t>(field->DataSize()));
    else std::memset(record + offset + 1, 0, static_cast<size_t>(field->DataSize()));
  }
  // No field-change event is sent for writes made during calc, filter or new-value processing.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<TBlobStream> MemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  TRecordBuffer record = RecordBufferForState();
  auto* blob = dynamic_cast<TBlobField*>(field);
  // Returns null when the state has no record buffer or the field is not a blob field. The stream
  // writes into record when destroyed, so it must be destroyed before that buffer is freed.
  if (!record || !blob) return nullptr;
  return std::make_unique<MemoryBlobStream>(this, blob, mode, record);
}
