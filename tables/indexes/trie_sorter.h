// The trie key sorter: keys are stored in a character trie, one per hash
// bucket, so keys that share a prefix share its cells and memory grows with
// the distinct key bytes rather than with the item count.
//
// Cell, 10 bytes, handed out zero-filled by TXBMemSourceList; a reference to
// a cell is a 32-bit cell number (1-based, 0 meaning none):
//
//   byte  plain cell (kind 0)   packed cell                 leaf (kind 0x80)
//   0     0                     bits 0-2 count of held      0x80
//                               bytes (2..5), bits 3-5
//                               index of the first held
//                               byte within bytes 5-9
//   1-4   first child           first child                 record number
//   5-8   next sibling          held key bytes              next leaf of the key
//   9     key byte              held key bytes              0
//
// A plain cell stands for one key byte; its sibling chain holds the other
// bytes possible at that position in ascending byte order. A packed cell holds
// 2 to 5 consecutive key bytes no other key shares yet and never has siblings.
// The leaves of one key form a ring in the order they were added: the key's
// last cell points at the newest leaf, whose next leaf is the oldest, so a
// duplicate is appended in constant time and read back first-added first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tables/indexes/key_sorters.h"

// One chunk of cells: a zero-filled registry buffer.
class TXBMemSourceItem {
 public:
  static constexpr uint32_t kCellSize = 10;
  // Raises "TXBMemSourceItem.Create: No room!" when `size` holds no cell.
  explicit TXBMemSourceItem(uint32_t size);
  // The next cell, or null when the chunk is full.
  uint8_t* NewCell();
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }
  uint8_t* Data() const { return reinterpret_cast<uint8_t*>(buffer_.data()); }

 private:
  xb::RegistryBuffer buffer_;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

// The cell allocator: chunks that shrink by a quarter down to a minimum size.
// Cells are numbered across all chunks, so a reference stays 32 bits and a
// reference turns into an address in constant time.
class TXBMemSourceList {
 public:
  TXBMemSourceList(uint32_t initial_size, uint32_t minimum_size);
  ~TXBMemSourceList();

  // A new zero-filled cell's reference.
  uint32_t NewCell();
  uint8_t* Cell(uint32_t ref) const {
    uint32_t c = slots_[ref >> kSlotBits];
    if (c + 1 < first_.size() && ref >= first_[c + 1]) ++c;
    return chunks_[c]->Data() + uint64_t(ref - first_[c]) * TXBMemSourceItem::kCellSize;
  }
  // Frees every chunk and, unless the list is being destroyed, makes a new
  // first chunk of the initial size.
  void Clear();
  size_t ChunkCount() const { return chunks_.size(); }
  uint32_t CurrentChunkSize() const { return chunk_size_; }

 private:
  // Chunks hold at least 409 cells, so one slot of 256 cell numbers spans at
  // most two chunks.
  static constexpr uint32_t kSlotBits = 8;
  void AddChunk(uint32_t size);

  uint32_t initial_size_;
  uint32_t minimum_size_;
  uint32_t chunk_size_;
  bool destroying_ = false;
  uint64_t next_ref_ = 1;
  std::vector<std::unique_ptr<TXBMemSourceItem>> chunks_;
  std::vector<uint32_t> first_;  // first cell number of each chunk
  std::vector<uint32_t> slots_;  // chunk holding the start of each slot
};

// A copy of one sort item in a zero-filled registry buffer.
class TXBSortItem {
 public:
  explicit TXBSortItem(uint16_t key_size);
  void Assign(const uint8_t* item);
  const uint8_t* Item() const { return reinterpret_cast<const uint8_t*>(buffer_.data()); }

 private:
  xb::RegistryBuffer buffer_;
};

class TXBTrieTreeSorter : public TXBInnerSorter {
 public:
  explicit TXBTrieTreeSorter(const xb::sorter::SorterSettings& settings);
  ~TXBTrieTreeSorter() override;
  static const xb::sorter::SorterClass Class;

  uint32_t GetSortArray(uint32_t i) override;
  void SetSortArray(uint32_t i, uint32_t n) override;
  void GetSortItem(uint32_t i, uint8_t* buffer) override;
  void SetSortItem(uint32_t i, const uint8_t* item) override;
  uint8_t* GetPSortItem(uint32_t i) override { return nullptr; }
  bool AddNewItem(const uint8_t* item) override;
  const uint8_t* CurrentSortItem() override;
  void AllocMemory() override {}
  void FreeMemory() override {}
  bool AddItem(const uint8_t* item) override;
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

  // The cell allocator (tests look at the cells a key made).
  const TXBMemSourceList& Cells() const { return *cells_; }
  uint32_t BucketRoot(uint32_t b) const { return roots_[b]; }

 private:
  void Reset();
  void Descend(uint32_t ref);
  void AppendKeyBytes(const uint8_t* cell);
  void SetRecNo(uint32_t leaf);
  int CompareBuckets(uint32_t a, uint32_t b);

  std::unique_ptr<TXBMemSourceList> cells_;
  std::vector<uint32_t> roots_;                      // bucket roots
  std::vector<std::unique_ptr<TXBSortItem>> first_;  // bucket first items
  std::unique_ptr<xb::sorter::BucketTree> buckets_;
  std::vector<uint32_t> path_;  // cells from the bucket's first level down
  uint32_t depth_ = 0;
  uint32_t key_length_ = 0;
  uint32_t leaf_ = 0;  // current leaf
  uint32_t tail_ = 0;  // newest leaf of the current key: the ring ends there
  uint32_t bucket_ = 0xFFFFFFFF;
  xb::RegistryBuffer current_;  // hash 0, record number, assembled key
};
