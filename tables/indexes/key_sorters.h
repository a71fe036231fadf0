// Key sorters: collect (key, record number) items and give them back in key
// order, so an index can be built from the keys of a whole table.
//
// Every sorter follows one protocol (TXBSorterAbstract):
//   create; AddItem for each item (false: a Unique sorter refused a key it
//   already holds); Sort once after the last item; FirstSortItem (true: there
//   is nothing), then CurrentSortItem / NextSortItem (true: past the last
//   item); Clear to reuse the sorter; destroy.
//
// Sort item, KeySize + 8 bytes:
//   offset 0  u32 hash value (the caller's; index builds store the key hash)
//   offset 4  u32 record number
//   offset 8  KeySize key bytes
// Items with equal keys come out in ascending record number (or in the order
// of the tie-break method), so a build visits equal keys in record order and a
// Unique sorter keeps the first of them.
//
// The sorters here keep their items in memory: TXBQuickSorter sorts an array
// of item numbers; the binary-tree family keeps one search tree per hash
// bucket and orders the buckets in a bucket tree. The trie sorter lives in
// trie_sorter.h, the external merge sorters in merge_sorter.h.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tables/format/mem_mgr.h"

class TProxyStream;
class TXBSorterAbstract;
namespace xb::sorter {

struct SorterClass;

// (sender, item A, item B, key size): < 0, 0, > 0 over the keys of two items.
using CompareItemsEvent =
    std::function<int(void* Sender, const uint8_t* ItemA, const uint8_t* ItemB, uint16_t KeySize)>;
// (sender, key byte, stored byte): the trie sorter's byte order.
using CompareBytesEvent = std::function<int(void* Sender, uint8_t KeyByte, uint8_t StoredByte)>;
// (sender, record number A, record number B): order of items with equal keys.
using TieBreakEvent = std::function<int(void* Sender, uint32_t RecNoA, uint32_t RecNoB)>;
// (sender, item, var code): the bucket hash of an item.
using HashEvent = std::function<void(void* Sender, const uint8_t* Item, int32_t& Code)>;

// The constructor arguments of every sorter.
struct SorterSettings {
  uint32_t Capacity = 0;  // items expected; more grow the store
  uint16_t KeySize = 0;
  CompareItemsEvent OnCompare;       // empty: unsigned byte comparison
  CompareBytesEvent OnCompareBytes;  // empty: byte difference
  TieBreakEvent OnTieBreak;          // empty: ascending record number
  bool Unique = false;
  uint32_t HashTableSizeBits = 8;  // used only with OnHash
  HashEvent OnHash;                // empty: bucket = first key byte
  uint32_t MaxBitsInHashCode = 32;
  bool KeepBucketTree = false;  // order the buckets while adding
  // Without OnCompare: keys are texts that end at their first NUL byte (two
  // keys equal up to a common NUL are equal), compared as unsigned bytes.
  bool TextKeys = false;
  // Outer (merge) sorters only:
  TProxyStream* TmpStream = nullptr;              // their block file; not owned
  const SorterClass* InnerSorterClass = nullptr;  // null: red-black tree
  uint32_t BufferSize = 4096;                     // block size of the block file
  int32_t SortItemPerInnerSorter = 0;             // > 0 items; 0 one block; < 0 blocks
};

// A sorter class: what a caller names to get a sorter of that kind.
struct SorterClass {
  const char* ClassName;
  bool IsOuterSorter;  // needs a temporary stream
  std::unique_ptr<TXBSorterAbstract> (*Create)(const SorterSettings& settings);
};

}  // namespace xb::sorter

class TXBSorterAbstract {
 public:
  virtual ~TXBSorterAbstract();
  TXBSorterAbstract(const TXBSorterAbstract&) = delete;
  TXBSorterAbstract& operator=(const TXBSorterAbstract&) = delete;

  // Item size and the limits every sorter checks at construction.
  static constexpr uint32_t kMaxHashTableSizeBits = 24;
  static constexpr uint32_t kMaxBitsInHashCode = 32;

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  uint16_t KeySize() const { return key_size_; }
  uint32_t ItemSize() const { return item_size_; }
  bool Unique() const { return unique_; }
  uint32_t HashTableSizeBits() const { return hash_bits_; }
  uint64_t TableSize() const { return table_size_; }
  const xb::sorter::SorterSettings& Settings() const { return settings_; }

  // Item store and sorted-order array (sorters that have them).
  virtual uint32_t GetSortArray(uint32_t i);
  virtual void SetSortArray(uint32_t i, uint32_t n);
  virtual void GetSortItem(uint32_t i, uint8_t* buffer);
  virtual void SetSortItem(uint32_t i, const uint8_t* item);
  virtual uint8_t* GetPSortItem(uint32_t i);
  virtual bool AddNewItem(const uint8_t* item);
  virtual void DefaultHash(const uint8_t* item, int32_t& code);
  // Bucket of an item (0 .. TableSize - 1).
  virtual uint32_t Hash(const uint8_t* item);
  virtual const uint8_t* CurrentSortItem() = 0;
  virtual void AllocMemory();
  virtual void FreeMemory();
  virtual bool AddItem(const uint8_t* item);
  virtual void Sort() = 0;
  virtual void Clear();
  virtual bool FirstSortItem() = 0;
  virtual bool NextSortItem() = 0;

  // Key comparison, then record numbers (or the tie-break method) when the
  // keys are equal. `key_result` receives the comparison of the keys alone.
  int CompareItems(const uint8_t* a, const uint8_t* b, int& key_result) {
    key_result = CompareKeys(a, b);
    if (key_result != 0) return key_result;
    uint32_t ra = RecNoOf(a), rb = RecNoOf(b);
    if (ra == rb) return 0;
    if (tie_break_) return tie_break_(this, ra, rb);
    return ra < rb ? -1 : 1;
  }
  int CompareKeys(const uint8_t* a, const uint8_t* b) {
    if (compare_) return compare_(this, a, b, key_size_);
    if (text_keys_) return CompareTextKeys(a + 8, b + 8, key_size_);
    return key_size_ ? std::memcmp(a + 8, b + 8, key_size_) : 0;
  }
  // Texts of `len` bytes that end at their first NUL, as unsigned bytes:
  // eight bytes at a time, the first byte that differs or is a NUL in `a`
  // found by a bit search.
  static int CompareTextKeys(const uint8_t* a, const uint8_t* b, uint32_t len) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      // 0x80 in each NUL byte of x (exact: no carry crosses a byte).
      const uint64_t nul = ~(((x & kLow7) + kLow7) | x | kLow7);
      const uint64_t stop = (x ^ y) | nul;
      if (stop != 0) {
        const uint32_t k =
            i + uint32_t(std::endian::native == std::endian::little ? std::countr_zero(stop)
                                                                    : std::countl_zero(stop)) /
                    8;
        return int(a[k]) - int(b[k]);
      }
    }
    for (; i < len; ++i) {
      if (a[i] != b[i]) return int(a[i]) - int(b[i]);
      if (a[i] == 0) return 0;
    }
    return 0;
  }
  int CompareBytes(uint8_t key_byte, uint8_t stored_byte) {
    if (compare_bytes_) return compare_bytes_(this, key_byte, stored_byte);
    return int(key_byte) - int(stored_byte);
  }

  // Copies `n` bytes without calling the library for the short items and
  // keys of index builds (two overlapping moves from 16 to 32 bytes).
  static void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n >= 16 && n <= 32) {
      uint8_t head[16], tail[16];
      std::memcpy(head, from, 16);
      std::memcpy(tail, from + n - 16, 16);
      std::memcpy(to, head, 16);
      std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8 && n < 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else {
      std::memcpy(to, from, n);
    }
  }

  static uint32_t RecNoOf(const uint8_t* item) {
    uint32_t r;
    std::memcpy(&r, item + 4, 4);
    return r;
  }

 protected:
  explicit TXBSorterAbstract(const xb::sorter::SorterSettings& settings);
  // Makes room for at least `needed` items: the capacity doubles (checked
  // against the limits) and ResizeArrays moves the per-item arrays.
  void GrowCapacity(uint64_t needed);
  virtual void ResizeArrays(uint32_t new_capacity);
  // Resizes one per-item array of the registry, keeping its first
  // `keep` elements.
  void ResizeArray(xb::RegistryBuffer& array, uint32_t element_size, uint32_t new_count,
                   uint32_t keep, const char* what) const;
  uint8_t* ItemAt(uint32_t i) const {
    return reinterpret_cast<uint8_t*>(store_.data()) + uint64_t(i) * item_size_;
  }

  // Allocates `count` elements of `element_size` bytes from the allocation
  // registry, refusing a size beyond what one registry buffer holds.
  xb::RegistryBuffer AllocArray(uint64_t count, uint32_t element_size, const char* what) const;

  xb::sorter::SorterSettings settings_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint16_t key_size_ = 0;
  uint32_t item_size_ = 0;
  bool unique_ = false;
  uint32_t hash_bits_ = 8;
  uint64_t table_size_ = 256;
  uint32_t max_bits_ = 32;
  uint32_t shift_ = 0;
  uint64_t mask_ = 0;
  uint64_t negative_mask_ = 0;
  bool default_hash_ = true;
  bool keep_bucket_tree_ = false;
  bool text_keys_ = false;
  xb::sorter::CompareItemsEvent compare_;
  xb::sorter::CompareBytesEvent compare_bytes_;
  xb::sorter::TieBreakEvent tie_break_;
  xb::sorter::HashEvent hash_;

  xb::RegistryBuffer store_;  // Capacity items
  xb::RegistryBuffer order_;  // Capacity u32 item numbers
  uint32_t* Order() const { return reinterpret_cast<uint32_t*>(order_.data()); }
};

// In-memory sorters.
class TXBInnerSorter : public TXBSorterAbstract {
 protected:
  using TXBSorterAbstract::TXBSorterAbstract;
};

// Sorts an array of item numbers with quicksort; items never move. Does not
// refuse duplicates, so it cannot be Unique.
class TXBQuickSorter : public TXBInnerSorter {
 public:
  explicit TXBQuickSorter(const xb::sorter::SorterSettings& settings);
  static const xb::sorter::SorterClass Class;

  const uint8_t* CurrentSortItem() override;
  void Sort() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

 private:
  void QuickSort(int64_t l, int64_t r);
  void SortByPrefix();
  uint32_t cursor_ = 0;
};

namespace xb::sorter {
class BucketTree;
struct Links;
}  // namespace xb::sorter

// Binary search trees over the items, one per hash bucket, with a bucket tree
// that orders the buckets by their root items. All links are flat arrays
// indexed by item number; kNone stands for no item.
class TXBBinaryTreeSorterAbstract : public TXBInnerSorter {
 public:
  ~TXBBinaryTreeSorterAbstract() override;
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  virtual void AllocTreeMemory() = 0;
  virtual void InitTree() = 0;
  virtual void InitNode(uint32_t i) = 0;
  virtual void FreeTreeMemory() = 0;
  virtual bool AddItemInTree(uint32_t i) = 0;
  virtual void DeleteItemFromTree(uint32_t i) = 0;
  // True when empty; else `i` := the last item in key order.
  virtual bool GetLastSortItem(uint32_t& i) = 0;
  bool InsertItem(uint32_t i) { return AddItemInTree(i); }
  void RemoveItem(uint32_t i) { DeleteItemFromTree(i); }

 protected:
  using TXBInnerSorter::TXBInnerSorter;
};

class TXBBinaryTreeSorter : public TXBBinaryTreeSorterAbstract {
 public:
  explicit TXBBinaryTreeSorter(const xb::sorter::SorterSettings& settings);
  ~TXBBinaryTreeSorter() override;
  static const xb::sorter::SorterClass Class;

  const uint8_t* CurrentSortItem() override;
  bool AddItem(const uint8_t* item) override;
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

  void AllocTreeMemory() override;
  void InitTree() override;
  void InitNode(uint32_t i) override {}
  void FreeTreeMemory() override;
  bool AddItemInTree(uint32_t i) override;
  void DeleteItemFromTree(uint32_t i) override;
  bool GetLastSortItem(uint32_t& i) override;

 protected:
  // Balancing after the plain insertion of item i into bucket b; false when
  // the balance is out of range (AVL).
  virtual void AfterInsert(uint32_t b, uint32_t i) {}
  // Unlinks item i (at most one child after the predecessor swap).
  virtual void UnlinkItem(uint32_t b, uint32_t i);
  void ResizeArrays(uint32_t new_capacity) override;
  xb::sorter::Links ItemLinks(uint32_t b) const;
  const char* ClassName() const { return class_name_; }
  uint32_t BucketOf(uint32_t i) { return Hash(ItemAt(i)); }

  const char* class_name_ = "TXBBinaryTreeSorter";
  xb::RegistryBuffer left_, right_, parent_;
  uint32_t* Left() const { return reinterpret_cast<uint32_t*>(left_.data()); }
  uint32_t* Right() const { return reinterpret_cast<uint32_t*>(right_.data()); }
  uint32_t* Parent() const { return reinterpret_cast<uint32_t*>(parent_.data()); }
  xb::RegistryBuffer roots_;  // TableSize bucket roots
  uint32_t* Roots() const { return reinterpret_cast<uint32_t*>(roots_.data()); }
  std::unique_ptr<xb::sorter::BucketTree> buckets_;
  uint32_t cur_bucket_ = kNone;
  uint32_t cur_item_ = kNone;
};

class TXBRedBlackTreeSorter : public TXBBinaryTreeSorter {
 public:
  explicit TXBRedBlackTreeSorter(const xb::sorter::SorterSettings& settings);
  static const xb::sorter::SorterClass Class;
  void InitNode(uint32_t i) override { Colour()[i] = 0; }

 protected:
  void AfterInsert(uint32_t b, uint32_t i) override;
  void UnlinkItem(uint32_t b, uint32_t i) override;
  void ResizeArrays(uint32_t new_capacity) override;
  xb::RegistryBuffer colour_;  // 0 black, 1 red
  uint8_t* Colour() const { return reinterpret_cast<uint8_t*>(colour_.data()); }
};

class TXBAVLTreeSorter : public TXBBinaryTreeSorter {
 public:
  explicit TXBAVLTreeSorter(const xb::sorter::SorterSettings& settings);
  static const xb::sorter::SorterClass Class;
  void InitNode(uint32_t i) override { Balance()[i] = 0; }

 protected:
  void AfterInsert(uint32_t b, uint32_t i) override;
  void UnlinkItem(uint32_t b, uint32_t i) override;
  void ResizeArrays(uint32_t new_capacity) override;
  xb::RegistryBuffer balance_;  // right subtree height minus left
  int8_t* Balance() const { return reinterpret_cast<int8_t*>(balance_.data()); }
};

// Sorters that keep their items outside memory (merge_sorter.h).
class TXBOuterSorter : public TXBSorterAbstract {
 protected:
  using TXBSorterAbstract::TXBSorterAbstract;
};
