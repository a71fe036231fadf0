// A small data set over records held in memory, for tests and benchmarks of
// the pieces that sit on the data-set protocol (grids, dialogs).
//
// It behaves like the table component where that matters to its users:
// records have physical 1-based numbers that serve as bookmarks and RecNo;
// deleted records stay in place and are hidden; RecordCount counts every
// record, deleted ones included; SetRecNo moves only to a visible record;
// a filter (OnFilterRecord while Filtered) hides records and switching it
// moves to the first visible record. Field types: string, integer, float,
// boolean, date and memo (memo values are kept as text).
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/native_values.h"

class MemoryDataSet : public TDataSet {
 public:
  struct Column {
    std::string name;
    TFieldType type;
    int size = 0;
  };
  using Value = std::optional<std::string>;  // native bytes; nullopt = null

  explicit MemoryDataSet(std::vector<Column> columns) : columns_(std::move(columns)) {
    SetName("memdb");
  }
  ~MemoryDataSet() override { Close(); }

  // Adds a record directly (no events); values are texts as SetAsString takes them.
  void AddRecord(const std::vector<std::string>& texts) {
    Record r;
    r.values.resize(columns_.size());
    for (size_t i = 0; i < texts.size() && i < columns_.size(); ++i)
      r.values[i] = Encode(columns_[i], texts[i]);
    records_.push_back(std::move(r));
  }
  int PhysicalCount() const { return static_cast<int>(records_.size()); }
  bool IsDeleted(int recno) const { return records_[static_cast<size_t>(recno - 1)].deleted; }
  // Records read through GetRecord since the last reset.
  long reads = 0;
  // Records in descending number order, as an index may order them.
  bool descending = false;

 protected:
  struct Record {
    std::vector<Value> values;
    bool deleted = false;
  };
  struct Buffer {
    int recno = 0;
    TBookmarkFlag flag = bfCurrent;
    std::vector<Value> values;
  };
  static Buffer* B(TRecordBuffer buffer) { return reinterpret_cast<Buffer*>(buffer); }

  TRecordBuffer AllocRecordBuffer() override { return reinterpret_cast<char*>(new Buffer); }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete B(buffer);
    buffer = nullptr;
  }

  bool Visible(int index) {
    const Record& r = records_[static_cast<size_t>(index)];
    if (r.deleted) return false;
    if (!Filtered() || !OnFilterRecord) return true;
    Buffer probe;
    probe.recno = index + 1;
    probe.values = r.values;
    Buffer* saved = reading_;
    reading_ = &probe;
    const TDataSetState old = SetTempState(dsFilter);
    bool accept = true;
    try {
      OnFilterRecord(*this, accept);
    } catch (...) {
      RestoreState(old);
      reading_ = saved;
      throw;
    }
    RestoreState(old);
    reading_ = saved;
    return accept;
  }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    const int n = static_cast<int>(records_.size());
    int i = cursor_;  // a position in the data set's order
    if (mode == gmCurrent) {
      if (i < 0 || i >= n || !Visible(Flip(i))) return grError;
    } else {
      const int step = mode == gmNext ? 1 : -1;
      do {
        i += step;
      } while (i >= 0 && i < n && !Visible(Flip(i)));
      if (i < 0) {
        cursor_ = -1;
        return grBOF;
      }
      if (i >= n) {
        cursor_ = n;
        return grEOF;
      }
    }
    cursor_ = i;
    Buffer* b = B(buffer);
    b->recno = Flip(i) + 1;
    b->flag = bfCurrent;
    b->values = records_[static_cast<size_t>(Flip(i))].values;
    ++reads;
    return grOK;
  }

  void InternalOpen() override {
    InitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(sizeof(int));
    cursor_ = -1;
    open_ = true;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(records_.size()); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    B(buffer)->recno = 0;
    B(buffer)->values.assign(columns_.size(), std::nullopt);
  }
  void InternalAddRecord(TRecordBuffer buffer, bool) override {
    records_.push_back(Record{B(buffer)->values, false});
    cursor_ = Flip(static_cast<int>(records_.size()) - 1);
  }
  void InternalPost() override {
    Buffer* b = B(ActiveBuffer());
    if (State() == dsInsert) {
      records_.push_back(Record{b->values, false});
      cursor_ = Flip(static_cast<int>(records_.size()) - 1);
    } else {
      records_[static_cast<size_t>(b->recno - 1)].values = b->values;
      cursor_ = Flip(b->recno - 1);
    }
  }
  void InternalDelete() override {
    records_[static_cast<size_t>(B(ActiveBuffer())->recno - 1)].deleted = true;
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { cursor_ = Flip(B(buffer)->recno - 1); }
  void InternalGotoBookmark(const void* bookmark) override {
    int recno;
    std::memcpy(&recno, bookmark, sizeof recno);
    cursor_ = Flip(recno - 1);
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    std::memcpy(data, &B(buffer)->recno, sizeof(int));
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(&B(buffer)->recno, data, sizeof(int));
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return B(buffer)->flag; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    B(buffer)->flag = flag;
  }
  bool BookmarkValid(const TBookmark& bookmark) override {
    if (bookmark.size() != sizeof(int)) return false;
    int recno;
    std::memcpy(&recno, bookmark.data(), sizeof recno);
    return recno >= 1 && recno <= PhysicalCount();
  }

  int GetRecNo() override {
    if (!Active() || (BufferedRecordCount() == 0 && State() != dsInsert)) return -1;
    return B(ActiveBuffer())->recno;
  }

 public:
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value < 1 || value > PhysicalCount() || !Visible(value - 1)) return;
    DoBeforeScroll();
    cursor_ = Flip(value - 1);
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  void SetFiltered(bool value) override {
    TDataSet::SetFiltered(value);
    if (Active()) First();
  }

 protected:
  int GetRecordCount() override { return PhysicalCount(); }

  bool GetFieldData(TField* field, void* buffer) override {
    const Buffer* b = reading_ ? reading_ : B(ActiveBuffer());
    if (!b) return false;
    const size_t i = static_cast<size_t>(field->FieldNo() - 1);
    if (i >= b->values.size() || !b->values[i]) return false;
    if (buffer) {
      const std::string& bytes = *b->values[i];
      if (field->IsBlob()) return true;  // the value goes through blob streams
      std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    Buffer* b = B(ActiveBuffer());
    const size_t i = static_cast<size_t>(field->FieldNo() - 1);
    if (!buffer) {
      b->values[i] = std::nullopt;
    } else {
      const char* p = static_cast<const char*>(buffer);
      b->values[i] = field->DataType() == ftString
                         ? std::string(p, std::strlen(p)) + '\0'
                         : std::string(p, static_cast<size_t>(field->DataSize()));
    }
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

 private:
  static Value Encode(const Column& c, const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto bytes = [](const auto& v) {
      return std::string(reinterpret_cast<const char*>(&v), sizeof v);
    };
    switch (c.type) {
      case ftString: return text + '\0';
      case ftInteger: return bytes(NativeInteger(std::stoi(text)));
      case ftFloat: return bytes(NativeFloat(std::stod(text)));
      case ftBoolean: return bytes(NativeBoolean(text == "T" || text == "true" ? 1 : 0));
      case ftDate:  // YYYYMMDD
        return bytes(DateTimeToNativeDate(EncodeDate(std::stoi(text.substr(0, 4)),
                                                     std::stoi(text.substr(4, 2)),
                                                     std::stoi(text.substr(6, 2)))));
      case ftMemo: return text;
      default: return std::nullopt;
    }
  }

  std::vector<Column> columns_;
  std::vector<Record> records_;
  // Record index <-> position in the data set's order (its own inverse).
  int Flip(int i) const { return descending ? static_cast<int>(records_.size()) - 1 - i : i; }

  int cursor_ = -1;
  bool open_ = false;
  Buffer* reading_ = nullptr;  // the record a filter looks at
};

// Memo values of the memory data set are read whole; writing is not needed.
class MemoryBlobStream : public TBlobStream {
 public:
  MemoryBlobStream(TBlobField* field, std::string bytes)
      : TBlobStream(field, bmRead), bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    pos_ = origin == 0   ? offset
           : origin == 1 ? pos_ + offset
                         : static_cast<int64_t>(bytes_.size()) + offset;
    return pos_;
  }
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t) override {}

 private:
  std::string bytes_;
  int64_t pos_ = 0;
};

inline std::unique_ptr<TBlobStream> MemoryDataSet::CreateBlobStream(TField* field,
                                                                    TBlobStreamMode mode) {
  const Buffer* b = reading_ ? reading_ : B(ActiveBuffer());
  const size_t i = static_cast<size_t>(field->FieldNo() - 1);
  std::string bytes = b && i < b->values.size() && b->values[i] ? *b->values[i] : std::string();
  return std::make_unique<MemoryBlobStream>(static_cast<TBlobField*>(field), std::move(bytes));
}
