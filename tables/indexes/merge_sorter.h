// External merge sorters: more keys than fit in memory are sorted a run at a
// time by an in-memory inner sorter, each run is written to a temporary
// stream as a chain of blocks, and runs are merged until at most two (four,
// eight) remain; the last merge happens while the caller reads.
//
// Temporary stream: blocks of BufferSize bytes, block n at n x BufferSize;
// all numbers little-endian.
//
//   offset  size                          field
//   0       4                             next block of the run (free list:
//                                         next free block); 0xFFFFFFFF ends it
//   4       4                             items in the block (0 when free)
//   8       item size x items per block   items: u32 record number, key bytes
//
// A run ends with an empty block when its item count is a multiple of the
// items per block. A block is freed as soon as it has been read, and freed
// blocks are reused first, so the stream stays near the size of its data.
// Equal keys come out in the order they were added (earlier runs win); with
// Unique only the first of them remains.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tables/indexes/key_sorters.h"

class TXBMergeSorter;

class TXBMergeIteratorAbstract {
 public:
  virtual ~TXBMergeIteratorAbstract() = default;
  virtual bool Eof() = 0;
  // The current item; its first four bytes (the hash) are not meaningful.
  virtual const uint8_t* Current() = 0;
  virtual bool First() = 0;  // true when empty
  virtual bool Next() = 0;   // true at the end
};

// Reads one run, freeing each block once it is read.
class TXBMergeIterator : public TXBMergeIteratorAbstract {
 public:
  TXBMergeIterator(TXBMergeSorter* sorter, uint32_t first_block, uint8_t* buffer);
  bool Eof() override { return eof_; }
  const uint8_t* Current() override;
  bool First() override;
  bool Next() override;

 private:
  void Load(uint32_t block);
  TXBMergeSorter* sorter_;
  uint32_t first_block_;
  uint8_t* buffer_;
  uint32_t position_ = 0;
  uint32_t items_ = 0;
  bool eof_ = false;
};

// Merges two iterators; A holds the earlier runs and wins on equal keys.
class TXBMerge2PathIterator : public TXBMergeIteratorAbstract {
 public:
  TXBMerge2PathIterator(TXBMergeSorter* sorter, std::unique_ptr<TXBMergeIteratorAbstract> a,
                        std::unique_ptr<TXBMergeIteratorAbstract> b);
  bool Eof() override { return a_->Eof() && b_->Eof(); }
  const uint8_t* Current() override { return chosen_ ? chosen_->Current() : nullptr; }
  bool First() override;
  bool Next() override;

 private:
  void Choose();
  TXBMergeSorter* sorter_;
  std::unique_ptr<TXBMergeIteratorAbstract> a_, b_;
  TXBMergeIteratorAbstract* chosen_ = nullptr;
};

class TXBMergeSorterBase : public TXBOuterSorter {
 protected:
  using TXBOuterSorter::TXBOuterSorter;
};

class TXBMergeSorter : public TXBMergeSorterBase {
 public:
  explicit TXBMergeSorter(const xb::sorter::SorterSettings& settings);
  ~TXBMergeSorter() override;
  static const xb::sorter::SorterClass Class;
  static constexpr uint32_t kEnd = 0xFFFFFFFF;
  static constexpr uint32_t kMaxBufferSize = 64u << 20;

  uint32_t GetSortArray(uint32_t i) override;
  void SetSortArray(uint32_t i, uint32_t n) override;
  void GetSortItem(uint32_t i, uint8_t* buffer) override;
  void SetSortItem(uint32_t i, const uint8_t* item) override;
  uint8_t* GetPSortItem(uint32_t i) override;
  const uint8_t* CurrentSortItem() override;
  void AllocMemory() override {}
  void FreeMemory() override {}
  bool AddItem(const uint8_t* item) override;
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

  uint32_t RunSize() const { return run_size_; }
  uint32_t ItemsPerBlock() const { return items_per_block_; }
  uint32_t RunCount() const { return uint32_t(runs_.size()); }
  uint32_t BlockCount() const { return next_block_; }
  TXBSorterAbstract& InnerSorter() { return *inner_; }

  // Block I/O of the iterators; every transfer is checked.
  void ReadBlock(uint32_t block, uint8_t* buffer);
  void FreeBlock(uint32_t block);
  uint32_t MergeItemSize() const { return merge_item_size_; }

 protected:
  TXBMergeSorter(const xb::sorter::SorterSettings& settings, uint32_t fan_in);
  // Iterator over `count` runs from run `first`: pairs, left side earlier.
  std::unique_ptr<TXBMergeIteratorAbstract> CreateRunsIterator(uint32_t count, uint32_t first);
  // Merges `count` runs from `first` into one new run; answers its first block.
  uint32_t MergeRuns(uint32_t count, uint32_t first);
  // One read buffer per run a merge reads at once (2, 4 or 8).
  void CreateMergeBuffers();
  // Drops the iterators of the final merge.
  void FreeMergeIterators() { final_.reset(); }

 private:
  std::unique_ptr<TXBMergeIteratorAbstract> MakeTree(uint32_t count, uint32_t first,
                                                     uint32_t buffer);
  uint32_t NewBlock(uint8_t* buffer);
  void StartRun();
  void AppendToRun(const uint8_t* item);
  void WriteBlock(bool final);
  uint32_t WriteRun(TXBMergeIteratorAbstract& iterator);
  void FlushRun();
  void WriteAt(uint32_t block, const void* data, uint32_t size);

  uint32_t fan_in_;
  std::unique_ptr<TXBSorterAbstract> inner_;
  TProxyStream* stream_;
  uint32_t buffer_size_;
  uint32_t merge_item_size_;
  uint32_t items_per_block_;
  uint32_t run_size_;
  std::vector<uint32_t> runs_;  // first block of each run
  uint32_t next_block_ = 0;
  uint32_t free_head_ = kEnd;
  std::vector<xb::RegistryBuffer> read_buffers_;
  xb::RegistryBuffer write_buffer_, held_buffer_;
  uint32_t write_block_ = kEnd, held_block_ = kEnd, run_first_ = kEnd;
  std::unique_ptr<TXBMergeIteratorAbstract> final_;
  bool consumed_ = false;
};

class TXB4PathMergeSorter : public TXBMergeSorter {
 public:
  explicit TXB4PathMergeSorter(const xb::sorter::SorterSettings& settings);
  static const xb::sorter::SorterClass Class;
  uint32_t Merge4Runs(uint32_t first) { return MergeRuns(4, first); }

 protected:
  TXB4PathMergeSorter(const xb::sorter::SorterSettings& settings, uint32_t fan_in)
      : TXBMergeSorter(settings, fan_in) {}
};

class TXB8PathMergeSorter : public TXB4PathMergeSorter {
 public:
  explicit TXB8PathMergeSorter(const xb::sorter::SorterSettings& settings);
  static const xb::sorter::SorterClass Class;
  uint32_t Merge8Runs(uint32_t first) { return MergeRuns(8, first); }
};
