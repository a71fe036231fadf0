// The index interface the table component drives: TIndex, one index of a table
// (an NTX file's order, say), and TIndexes, the table's collection of indexes
// with at most one active index. An index sees its table only through the
// collection's host (tables/indexes/index_host.h).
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

#include "platform/db/variant.h"

class TIndexes;
class TXBDBFIndexBag;
class TXBDBFOrder;
class TProxyStream;
class TXBDBFCrypt;
class TXBDBFIndexDefs;
namespace xb {
class IndexHost;
namespace sorter {
struct SorterClass;
}  // namespace sorter
}  // namespace xb

// How an index's page cache is limited.
enum TXBLimitBuffersType { lbtAuto, lbtLimited, lbtUnlimited };

enum TXBCollationTypes {
  cltNone,
  cltCustom,
  cltClipper501Rus,
  cltGermanCollation,
  cltFrenchCollation,
  cltSpanishCollation,
  cltItalianCollation,
  cltSwedishCollation,
  cltPortugueseCollation,
  cltNorwegianCollation,
  cltFinnishCollation,
  cltDutchCollation,
  cltDanishCollation,
  cltGreek437Collation,
  cltGreek851Collation,
  cltIcelandic850Collation,
  cltIcelandic861Collation,
  cltPolish852Collation,
  cltHungarianCWICollation,
  cltHungarian852Collation
};

// The collation settings of an index or order.
struct TXBCollation {
  TXBCollationTypes CollationType = cltNone;
  // The weights of bytes 0, 1, ... each followed by ";".
  std::string CustomCollatingSequence = DefaultSequence();
  static std::string DefaultSequence();
};

// The page-cache settings of an index or order.
struct TXBLimitIndexPages {
  TXBLimitBuffersType LimitPagesType = lbtAuto;
  int LimitBuffers = 0;
  int PagesPerBuffer = 4;
};

// The settings of the merge sorters of index builds.
struct TXBOuterSorterProperties {
  int BufferSize = 65536;
  int SortItemPerInnerSorter = -32;
  std::string TmpPath;
  // The in-memory sorter of each run; null: the red-black tree sorter.
  const xb::sorter::SorterClass* InnerSorterClass = nullptr;
};

// Buckets of the tree sorters of index builds: httsDefault uses the sorter's
// own bucket (the first key byte); httsN asks the index's GetKeyHashCode and
// uses N buckets (N = 2 to the power of the ordinal minus 1).
enum TXBHashTypeForTreeSorters {
  httsDefault,
  htts1,
  htts2,
  htts4,
  htts8,
  htts16,
  htts32,
  htts64,
  htts128,
  htts256,
  htts512,
  htts1024,
  htts2048,
  htts4096,
  htts8192,
  htts16384,
  htts32768,
  htts65536,
  htts131072,
  htts262144,
  htts524288,
  htts1048576,
  htts2097152,
  htts4194304,
  htts8388608,
  htts16777216,
  htts33554432,
  htts67108864,
  htts134217728,
  htts268435456,
  htts536870912,
  htts1073741824,
  htts2147483648,
  htts4294967296
};

// One constant of a list of constants: the way callers hand key values to
// the searches and ranges of an index without building a variant first, as
// in SetRangeValue("NAME;BORN", {"SMITH", 45000.0}). Integers, truth values,
// floats (dates are floats: days since 1899-12-30), currency, a character,
// strings and a variant are the kinds an index takes; anything else (a
// pointer) is kept as "other" and gives no value.
namespace xb {

class ConstArg {
 public:
  enum Kind { kInteger, kInt64, kBoolean, kExtended, kCurrency, kChar, kString, kVariant, kOther };

  ConstArg(int v) : kind_(kInteger), int_(v) {}
  ConstArg(unsigned v) : kind_(kInt64), int_(v) {}
  ConstArg(long v) : kind_(kInt64), int_(v) {}
  ConstArg(long long v) : kind_(kInt64), int_(v) {}
  ConstArg(bool v) : kind_(kBoolean), bool_(v) {}
  ConstArg(double v) : kind_(kExtended), float_(v) {}
  ConstArg(char v) : kind_(kChar), text_(1, v) {}
  ConstArg(const char* v) : kind_(kString), text_(v != nullptr ? v : "") {}
  ConstArg(std::string v) : kind_(kString), text_(std::move(v)) {}
  ConstArg(const Variant& v) : kind_(kVariant), variant_(v) {}
  ConstArg(const void*) : kind_(kOther) {}
  // A currency value in 1/10000.
  static ConstArg Currency(int64_t units) {
    ConstArg c(0);
    c.kind_ = kCurrency;
    c.int_ = units;
    return c;
  }

  Kind kind() const { return kind_; }
  // The element a variant array holds for this constant (empty for "other").
  Variant ToVariant() const;

 private:
  Kind kind_;
  int64_t int_ = 0;
  bool bool_ = false;
  double float_ = 0;
  std::string text_;
  Variant variant_;
};
using ConstArray = std::vector<ConstArg>;

}  // namespace xb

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

  // Settings (copied by value).
  const TXBCollation& Collation() const { return collation_; }
  void SetCollation(const TXBCollation& c) { collation_ = c; }
  TXBLimitIndexPages& LimitPages() { return limit_pages_; }
  void SetLimitPages(const TXBLimitIndexPages& v) { limit_pages_ = v; }
  TXBOuterSorterProperties& OuterSorterProperties() { return outer_sorter_; }
  void SetOuterSorterProperties(const TXBOuterSorterProperties& v) { outer_sorter_ = v; }
  TXBHashTypeForTreeSorters HashTypeForTreeSorters = httsDefault;
  int MaxBitsInHashCode = 32;

  // Puts a collation type in force: raises while the index is open (unless
  // the index engine itself switches it); an unknown type becomes cltNone.
  void SetCollationType(int type);
  TXBCollationTypes CollationTypeInForce() const { return collation_type_; }
  // The weight table in use; null for byte order.
  const uint8_t* CollationTable() const { return collation_table_; }

  // The order (tag) name: the index's Name in the base class.
  virtual std::string GetOrder() const { return Name(); }
  virtual void SetOrder(const std::string& name) { SetName(name); }
  // Binds the index to its bag and order among the table's index definitions.
  virtual void DefineBag() {}
  virtual void DefineBagAndOrder() {}
  virtual TXBDBFIndexBag* GetIndexBag() const { return nullptr; }
  virtual TXBDBFOrder* GetIndexOrder() const { return nullptr; }
  // The bucket hash of a sort item (key size + 8 bytes) for the tree sorters.
  virtual void GetKeyHashCode(const uint8_t* item, uint32_t& hash) { hash = 0; }
  virtual bool IsEqual(TIndex* other) { return false; }
  // Calls the index's item event for every item from the low to the high key.
  virtual bool SubIndex(const std::string& lo_key, const std::string& hi_key) { return false; }

  // Moves: 0 positioned, 1 before the first key, 2 past the last, 3 failure.
  virtual int First() { return 3; }
  virtual int Next() { return 3; }
  virtual int Prior() { return 3; }
  virtual int Last() { return 3; }
  virtual int GoFirst() { return 3; }
  virtual int GoNext() { return 3; }
  virtual int GoPrior() { return 3; }
  virtual int GoLast() { return 3; }
  // Moves for the data-access platform: get mode 0 current, 1 next, 2 prior;
  // the record number $FFFFFFFF before the first record, the record count
  // past the last.
  virtual int GetRecordByIndex(int get_mode, uint32_t& recno) { return 3; }
  virtual int GetFirstRecNo(uint32_t& recno) { return 3; }
  virtual int GetLastRecNo(uint32_t& recno) { return 3; }
  virtual bool LastKey(std::string& key, uint32_t& recno) {
    key.clear();
    recno = 0;
    return false;
  }
  virtual bool FindKeyAndGo(const std::string& key, bool soft_seek) { return false; }
  virtual bool FindPartialKeyAndGo(const std::string& key, bool soft_seek, bool partial) {
    return false;
  }
  virtual uint32_t FindKeyRecNo(const std::string& key, bool soft_seek, bool partial) { return 0; }
  virtual uint32_t FindCurrentKey(bool partial, bool soft_seek) { return 0; }
  virtual void VerifyIndex() {}
  virtual bool ReCrypt(TXBDBFCrypt* new_crypt) { return false; }
  virtual void ClearIndex() {}
  virtual bool EvaluteFor() { return false; }
  virtual bool InRange(const std::string& key) { return false; }
  virtual void SetRangeFieldValue(const std::string& field_names, const Variant& values) {}
  virtual void SetRangeFieldValues(const std::string& field_names, const Variant& low,
                                   const Variant& high) {}
  virtual void SetRangeValue(const std::string& field_names, const xb::ConstArray& values) {}
  virtual void SetRangeValues(const std::string& field_names, const xb::ConstArray& low,
                              const xb::ConstArray& high) {}
  // Switches the key range off.
  virtual void CancelRange() {}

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
  virtual uint32_t FindKey(const std::string& key, bool partial, bool soft_seek, uint32_t recno) {
    return 0;
  }
  virtual uint32_t FindKeyFields(const std::string& field_names, const Variant& values,
                                 bool partial, bool soft_seek) {
    return 0;
  }
  virtual uint32_t FindKeyValues(const std::string& field_names, const Variant& values,
                                 bool soft_seek, bool partial) {
    return 0;
  }
  virtual uint32_t FindKeyByValues(const std::string& field_names, const xb::ConstArray& values,
                                   bool partial, bool soft_seek) {
    return 0;
  }

  // The values of a list of constants as one variant: unassigned for an
  // empty list, else an array from 0 with one element per constant.
  static Variant ConstsToVariant(const xb::ConstArray& values);

  // Read-ahead in index order into the table's cache: up to `max_count`
  // records of `record_size` bytes read from `stream` into `buffer`, their
  // numbers into `recnos`; records lie at header_length + (n-1) x record_size.
  // Returns how many records were placed.
  virtual uint32_t GetFirstRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                   uint32_t record_size, uint32_t* recnos, uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetLastRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetNextRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length) {
    return 0;
  }
  virtual uint32_t GetPriorRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                   uint32_t record_size, uint32_t* recnos, uint32_t header_length) {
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

  // Builds of the index file from every record of the table.
  virtual void CreateIndex(bool Activate, uint32_t SorterMemory) {}
  virtual void CreateIndexUsingSorter(const xb::sorter::SorterClass& SorterClass, bool Activate) {}
  // CreateIndexUsingSorter with the sorter each names; the multi-path merge
  // sorters always activate the index they built.
  virtual void CreateIndexUsing8PathMergeSorter(bool Activate);
  virtual void CreateIndexUsing4PathMergeSorter(bool Activate);
  virtual void CreateIndexUsingMergeSorter(bool Activate);
  virtual void CreateIndexUsingTrieTreeSorter(bool Activate);
  virtual void CreateIndexUsingAVLTreeSorter(bool Activate);
  virtual void CreateIndexUsingRedBlackTreeSorter(bool Activate);
  virtual void CreateIndexUsingBinaryTreeSorter(bool Activate);
  virtual void CreateIndexUsingQuickSorter(bool Activate);
  virtual void CreateCompactIndex(uint32_t BlockBufferSize, bool Activate, bool TmpInIndexFolder) {}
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
  bool old_for = false;  // the FOR condition held when editing began

 protected:
  // Set while the index engine switches the collation type itself.
  bool engine_sets_collation_ = false;
  // Set while the collection removes the index with its bag or order.
  bool removing_ = false;

 private:
  friend class TIndexes;
  TIndexes* collection_;
  TXBCollation collation_;
  TXBLimitIndexPages limit_pages_;
  TXBOuterSorterProperties outer_sorter_;
  TXBCollationTypes collation_type_ = cltNone;
  uint8_t custom_table_[256];
  const uint8_t* collation_table_ = nullptr;
  std::string name_;
  std::string bag_name_;
  bool active_ = false;
  bool switching_ = false;
};

class TIndexes {
 public:
  using Factory = std::function<std::unique_ptr<TIndex>(TIndexes*)>;

  TIndexes(xb::IndexHost* host, Factory factory);
  ~TIndexes();

  // The table the indexes belong to.
  xb::IndexHost* Host() const { return host_; }
  // The table's index files and their orders.
  TXBDBFIndexDefs* DBFIndexDefs() const { return defs_.get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndex* Items(int i) const { return items_.at(i).get(); }
  // Creates an index of the collection's class and appends it.
  TIndex* Add();
  // Appends an index made elsewhere (tests use their own index classes).
  TIndex* Add(std::unique_ptr<TIndex> index);
  void Delete(int i);
  void Clear();
  // Closes and removes the indexes built on a bag or on an order that is
  // being deleted. `quiet`: a failing close is not reported (destructors).
  void RemoveIndexesOn(const TXBDBFIndexBag* bag, const TXBDBFOrder* order, bool quiet);
  // Removes one index (it may be the caller: nothing of it is used after).
  void Remove(TIndex* index);

  TIndex* ActiveIndex() const { return active_; }
  // Number of the first open index, -1 when none is open.
  int FirstOpen() const;
  void CloseAll();

 private:
  friend class TIndex;
  xb::IndexHost* host_;
  Factory factory_;
  std::vector<std::unique_ptr<TIndex>> items_;
  TIndex* active_ = nullptr;
  std::unique_ptr<TXBDBFIndexDefs> defs_;
};
