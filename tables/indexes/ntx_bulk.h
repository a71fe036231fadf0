// The two bottom-up ways of building an NTX file from (key, record number)
// items, used by the index's compact and sorter builds:
//
//   NtxBlockBuild   the compact build: items are kept in key order in a sort
//                   block of B bytes (only its offsets array is permuted);
//                   each full block is spilled to a temporary file, and the
//                   sorted blocks are merged pairwise from the front of the
//                   list, intermediate results written as temporary NTX files,
//                   the last pair into the final output;
//   WriteSorterOutput  reads a sorter in key order into a page writer.
//
// Every temporary file is deleted when its run has been read, and on every
// failure path by the owners' destructors.
//
// With SetConcurrentMerges the merges of the plan run on helper threads: a
// pair of spilled blocks is merged while the next blocks are still being
// filled, and once the last block is spilled every merge whose two runs are
// complete runs beside the others. The plan is the same (the same pairs,
// each result at its place in the list), and so is every file written; the
// last pair is merged into the output by the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/indexes/ntx_compact.h"

class TXBSorterAbstract;

// Key comparison of an index: < 0, 0, > 0 over two keys of the key size.
using NtxKeyCompare = std::function<int(const uint8_t* a, const uint8_t* b)>;

class NtxBlockBuild {
 public:
  // `header` is the 1024-byte header every intermediate file carries;
  // `tmp_folder` takes the block and intermediate files. Raises
  // "<who>: BlockBufferSize too large!" when a block would hold more than
  // 65535 items, and refuses a block that holds fewer than two.
  NtxBlockBuild(const std::string& who, uint32_t block_size, const uint8_t* header,
                NtxKeyCompare compare, bool unique, std::string tmp_folder);
  ~NtxBlockBuild();

  // Adds the next record's key (records in ascending order). A Unique build
  // drops a key the block already holds.
  void Add(uint32_t recno, const uint8_t* key);
  // Merges everything into `out`, which CreateEmptyIndex has opened, and
  // closes it. `translate` (may be empty) turns each key into its stored
  // form on its way into `out`; intermediate files keep the keys as added.
  void Finish(TXBNTXCompactIndex& out, const std::function<void(uint8_t* key)>& translate = {});

  // The keys are texts in plain byte order (what `compare` does then): they
  // are compared here without calling it.
  void SetPlainTextKeys(bool plain) { plain_ = plain; }
  // Lets the intermediate merges run on up to `threads` helper threads
  // (0: all on the caller's thread), and the keys added go into the block on
  // a thread of their own while the caller reads the next ones; `compare`
  // must then be safe to call from them. Set before the first Add.
  void SetConcurrentMerges(unsigned threads) { threads_ = threads; }

  uint32_t ItemsPerBlock() const { return m_; }
  // Blocks spilled so far, once every key added is in its block (none after
  // Finish).
  size_t RunCount();

 private:
  // A sorted run: a spilled block or an intermediate file, `done` once it
  // is complete. Runs live in a deque: their places never move.
  struct Run {
    std::unique_ptr<TXBNTXIndexIterator> it;
    bool done = false;
  };
  // A merge of two complete runs into an intermediate file.
  struct Task {
    Run* a;
    Run* b;
    Run* out;
    bool taken = false;
  };

  // Puts an item into the block, spilling a full block first.
  void Insert(uint32_t recno, const uint8_t* key);
  void InsertBatch(const uint8_t* items, uint32_t n);
  // Hands the keys added to the inserting thread once it has done the last
  // batch (started at the first batch).
  void HandOver();
  // The inserting thread: inserts each batch handed over.
  void InsertFed();
  // Hands over what is left and waits until all is inserted.
  void DrainFeed();
  void StopInserter();
  void Spill(bool more_follow);
  void ResetBlock();
  uint8_t* Block() const { return reinterpret_cast<uint8_t*>(block_.data()); }
  void Merge(TXBNTXIndexIterator* a, TXBNTXIndexIterator* b, TXBNTXCompactIndex& out,
             const std::function<void(uint8_t* key)>& translate);
  // Merges two runs into a new intermediate file; answers its run.
  std::unique_ptr<TXBNTXIndexIterator> MergeToFile(TXBNTXIndexIterator* a, TXBNTXIndexIterator* b);
  // Takes and runs tasks whose runs are complete. A helper thread returns
  // when the plan is sealed and no task is left to take; the caller's
  // thread (`until_done`) when every task has finished. Both return at the
  // first failure, which is kept for the caller.
  void Work(bool until_done);
  void StartHelpers(unsigned count);
  // Stops the helpers after their current merge and waits for them.
  void StopHelpers();
  void RethrowFailure();
  int Compare(const uint8_t* a, const uint8_t* b) const;
  // The place of (key, recno) among the block's items, for plain text keys.
  uint32_t PlainTextPlace(uint32_t recno, const uint8_t* key) const;

  uint32_t block_size_;
  uint16_t key_size_;
  uint32_t m_;
  uint8_t header_[ntx_build::kPageSize];
  NtxKeyCompare compare_;
  bool unique_;
  bool plain_ = false;
  std::string tmp_folder_;
  xb::RegistryBuffer block_;
  uint32_t count_ = 0;
  unsigned threads_ = 0;

  std::deque<Run> runs_;      // every run made, in no particular order
  std::vector<Run*> blocks_;  // the spilled blocks, in order
  std::vector<Run*> early_;   // results of the block pairs merged while filling
  std::deque<Task> tasks_;
  size_t finished_ = 0;  // tasks finished
  bool sealed_ = false;  // no further task comes
  bool abort_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;  // guards the runs' `done`, the tasks and the flags
  std::condition_variable changed_;
  std::vector<std::thread> helpers_;

  // Keys added while the inserting thread puts the batch before into the
  // block: items of u32 record number and key, 64 KiB a batch.
  static constexpr uint32_t kFeedBytes = 65536;
  std::vector<uint8_t> feed_;
  uint32_t feed_items_ = 0;
  uint32_t fed_ = 0;
  std::vector<uint8_t> inserting_feed_;
  uint32_t inserting_items_ = 0;
  bool inserting_ = false;  // guarded by feed_mutex_, as is stop_inserting_
  bool stop_inserting_ = false;
  std::mutex feed_mutex_;
  std::condition_variable feed_changed_;
  std::thread inserter_;
};

// Writes a sorted sorter's items (FirstSortItem .. NextSortItem) into `out`
// with child 0; `translate` (may be empty) converts each key in place first.
void WriteSorterOutput(TXBSorterAbstract& sorter, TXBNTXCompactIndex& out,
                       const std::function<void(uint8_t* key)>& translate);
