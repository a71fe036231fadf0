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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

  uint32_t ItemsPerBlock() const { return m_; }
  size_t RunCount() const { return runs_.size(); }

 private:
  void Spill();
  void ResetBlock();
  uint8_t* Block() const { return reinterpret_cast<uint8_t*>(block_.data()); }
  void Merge(TXBNTXIndexIterator* a, TXBNTXIndexIterator* b, TXBNTXCompactIndex& out,
             const std::function<void(uint8_t* key)>& translate);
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
  std::vector<std::unique_ptr<TXBNTXIndexIterator>> runs_;
};

// Writes a sorted sorter's items (FirstSortItem .. NextSortItem) into `out`
// with child 0; `translate` (may be empty) converts each key in place first.
void WriteSorterOutput(TXBSorterAbstract& sorter, TXBNTXCompactIndex& out,
                       const std::function<void(uint8_t* key)>& translate);
