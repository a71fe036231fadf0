// The index interface the table component drives: TIndex, one index of a table
// (an NTX file's order, say), and TIndexes, the table's collection of indexes
// with at most one active index. An index sees its table only through the
// collection's host (indexes/index_host.h).
//
// The table calls exactly these operations: opening and closing with the
// table, filling its read cache in index order, positioning, key search for
// Locate, key maintenance on every write, the rebuild bracket of Pack and the
// rebuild after truncation. The base class answers "nothing there" to every
// question (0, false, 3 for moves); an index implementation overrides them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIndexHost;
class TIndexes;
class TProxyStream;
class Variant;

class TIndex {
 public:
  explicit TIndex(TIndexes* collection);
  virtual ~TIndex();
  TIndex(const TIndex&) = delete;
  TIndex& operator=(const TIndex&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& BagName() const { return bag_name_; }
  void SetBagName(const std::string& name) { bag_name_ = name; }
  TIndexes* Collection() const { return collection_; }
  bool Active() const { return active_; }
  // Makes this index the active one of its collection (the others become
  // inactive), or leaves no active index.
  void SetActive(bool value);

  virtual bool IsRanged() { return false; }
  virtual void GetCurrentKey(std::string& key) { key.clear(); }
  virtual uint32_t GetCurrentRec() { return 0; }

  virtual bool Open() { return false; }
  virtual void Close() {}
  virtual bool IsOpen() { return false; }

  // Positioning on the table's current record, a key with its record, a record.
  virtual bool SetToRecord() { return false; }
  virtual bool SetToRecordByKey(const std::string& key, uint32_t recno) { return false; }
  virtual bool SetToRecordByRecNo(uint32_t recno) { return false; }

  // Key search; 0 when nothing is found.
  virtual uint32_t FindKey(const std::string& key, bool partial, bool soft_seek,
                           uint32_t recno) {
    return 0;
  }
  virtual uint32_t FindKeyFields(const std::string& field_names, const Variant& values,
                                 bool partial, bool soft_seek) {
    return 0;
  }

  // Read-ahead in index order into the table's cache: up to `max_count`
  // records of `record_size` bytes read from `stream` into `buffer`, their
  // numbers into `recnos`; records lie at header_length + (n-1) x record_size.
  // Returns how many records were placed.
  virtual uint32_t GetFirstRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                   uint32_t record_size, uint32_t* recnos,
                                   uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetLastRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos,
                                  uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetNextRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos,
                                  uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetPriorRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                   uint32_t record_size, uint32_t* recnos,
                                   uint32_t header_length) {
    return 0;
  }

  // The key of the table's current record.
  virtual void EvaluteKey(std::string& key) { key.clear(); }
  // How many leading fields of the key expression the ";"-separated names cover.
  virtual int CountKeyFields(const std::string& field_names, int& count) { return 0; }
  // The current record's key lies in the active range.
  virtual bool EvalutePartialKey() { return false; }

  virtual bool FLock() { return false; }
  virtual bool FUnLock() { return false; }
  virtual void StartUpdate(bool unlock_after) {}
  virtual void Flush() {}
  virtual bool AddKey(const std::string& key, uint32_t recno) { return false; }
  virtual bool DeleteKey(const std::string& key, uint32_t recno) { return false; }

  virtual void Reindex() {}
  virtual void BeginRebuild() {}
  virtual void RebuildAddCurrent(uint32_t recno) {}
  virtual void EndRebuild() {}

  virtual bool IsUniqueIndex() { return false; }
  virtual bool IsForIndex() { return false; }

  // Bookkeeping of an edit: the key and record number the record had when
  // editing began, so the post can replace that key.
  std::string old_key;
  uint32_t old_recno = 0;

 private:
  friend class TIndexes;
  TIndexes* collection_;
  std::string name_;
  std::string bag_name_;
  bool active_ = false;
  bool switching_ = false;
};

class TIndexes {
 public:
  using Factory = std::function<std::unique_ptr<TIndex>(TIndexes*)>;

  TIndexes(TIndexHost* host, Factory factory);
  ~TIndexes();

  // The table the indexes belong to.
  TIndexHost* Host() const { return host_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndex* Items(int i) const { return items_.at(i).get(); }
  // Creates an index of the collection's class and appends it.
  TIndex* Add();
  // Appends an index made elsewhere (tests use their own index classes).
  TIndex* Add(std::unique_ptr<TIndex> index);
  void Delete(int i);
  void Clear();

  TIndex* ActiveIndex() const { return active_; }
  // Number of the first open index, -1 when none is open.
  int FirstOpen() const;
  void CloseAll();

 private:
  friend class TIndex;
  TIndexHost* host_;
  Factory factory_;
  std::vector<std::unique_ptr<TIndex>> items_;
  TIndex* active_ = nullptr;
};
