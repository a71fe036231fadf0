// A small in-memory data set for testing the framework: records in a vector,
// each with a stable id that serves as its 4-byte bookmark. It logs the calls
// the framework makes (GetRecord with its mode, the Internal* hooks) so tests
// can check the protocol, and counts its live record buffers.
//
// Record buffer: per field definition a null flag byte and the native value
// (DataSize bytes), then the int32 record id, the bookmark flag byte, then
// the calculated-fields area. Blob fields hold an int32 handle into a blob
// store; a write stream stores a new value and a new handle on close.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

class MemoryDataSet : public TDataSet {
 public:
  struct Column {
    std::string name;
    TFieldType type;
    int size = 0;
    bool required = false;
  };
  struct Row {
    int id;
    std::vector<char> data;
  };

  explicit MemoryDataSet(std::vector<Column> columns) : columns_(std::move(columns)) {}
  ~MemoryDataSet() override {
    try {
      CloseOnDestroy();
    } catch (...) {
    }
  }

  // Appends a row directly (outside the data-set protocol); values by column.
  void AddRow(const std::vector<Variant>& values);
  std::vector<Row>& Rows() { return rows_; }
  // Value of column `col` of row `index` in the store, as a Variant.
  Variant StoredValue(int index, int col) const;

  std::vector<std::string> log;  // "next", "prior", "current", "first", ...
  bool fail_open = false;
  bool fail_post = false;  // InternalPost raises EDatabaseError
  bool read_only = false;  // GetCanModify answers false
  int live_buffers = 0;

  bool Locate(const std::string& key_fields, const Variant& key_values, TLocateOptions options) override;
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
  void SetBlob(int handle_slot, const std::string& value);
  int StoreBlob(const std::string& value) {
    blobs_.push_back(value);
    return static_cast<int>(blobs_.size()) - 1;
  }
  const std::string& BlobValue(int handle) const { return blobs_.at(handle); }
  TBookmarkFlag ActiveFlag() { return GetBookmarkFlag(ActiveBuffer()); }
  using TDataSet::BufferCount;
  using TDataSet::SetBufferCount;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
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
  int GetRecordCount() override { return static_cast<int>(rows_.size()); }
  bool GetCanModify() override { return !read_only; }
  bool FindRecord(bool restart, bool go_forward) override;
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  friend class MemoryBlobStream;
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
  IdSlot IdOf(TRecordBuffer buffer) { return {buffer + record_size_}; }
  char& FlagOf(TRecordBuffer buffer) { return buffer[record_size_ + 4]; }
  char* CalcArea(TRecordBuffer buffer) { return buffer + record_size_ + 5; }
  int IndexOfId(int id) const;
  TRecordBuffer RecordBufferForState();
  bool Visible(int index);
  void CopyRow(int index, TRecordBuffer buffer);
  int FieldOffset(const TField* field) const { return offsets_.at(field->FieldNo() - 1); }
  int ColumnSize(const Column& c) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;
  std::vector<std::string> blobs_;
  int record_size_ = 0;
  int next_id_ = 1;
  int cursor_ = -1;  // -1 before the first row, rows_.size() after the last
  bool open_ = false;
  TRecordBuffer filter_buffer_ = nullptr;
};
