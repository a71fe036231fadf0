/*
 * Sorts more keys than fit in memory. Items collect in an in-memory inner sorter until a run is
 * full; the sorted run is then written to the temporary stream as a linked chain of fixed-size
 * blocks. Sort merges groups of fan_in_ runs into new runs until no more than fan_in_ remain, and
 * the last merge happens lazily through FirstSortItem and NextSortItem. Each merge is a binary
 * tree of two-path iterators over single-run iterators, and each leaf has its own read buffer.
 * Blocks are freed onto a free list as soon as they are read, and NewBlock reuses them before it
 * grows the stream.
 */
#include "tables/indexes/merge_sorter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/key_sorters.h"

namespace {

// Factory stored in each Class entry, so a sorter kind can be created from its settings.
template <class T>
std::unique_ptr<TXBSorterAbstract> MakeSorter(const xb::sorter::SorterSettings& settings) {
  return std::make_unique<T>(settings);
}

// A negative count means the seek failed or the call reported an error, so the system error text
// applies; any other short count is a premature end of the stream.
std::string IoText(int64_t moved) {
  return moved < 0 ? xb::LastErrorText() : std::string("unexpected end of file");
}

}  // namespace

// ---------------------------------------------------------------------------
// Iterators

TXBMergeIterator::TXBMergeIterator(TXBMergeSorter* sorter, uint32_t first_block, uint8_t* buffer)
    : sorter_(sorter), first_block_(first_block), buffer_(buffer) {}

// The block is freed as soon as it is in buffer_. A merge writing its output may reuse it at once,
// but the link and items still needed are already in memory.
void TXBMergeIterator::Load(uint32_t block) {
  sorter_->ReadBlock(block, buffer_);
  sorter_->FreeBlock(block);
  position_ = 0;
  // A run whose size is a multiple of the items per block ends in an empty block, and that block
  // ends the iteration here.
  items_ = xb::LoadLE32(buffer_ + 4);
  eof_ = items_ == 0;
}

bool TXBMergeIterator::First() {
  Load(first_block_);
  return eof_;
}

// Stays within the loaded block until position_ reaches items_, then follows the link stored at
// offset 0.
bool TXBMergeIterator::Next() {
  if (eof_) return true;
  if (++position_ < items_) return false;
  uint32_t next = xb::LoadLE32(buffer_);
  if (next == TXBMergeSorter::kEnd) {
    eof_ = true;
  } else {
    Load(next);
  }
  return eof_;
}

// With 12-byte merge items, position 2 gives 8 + 24 - 4 = 28, so the record number is at byte 32
// of the buffer.
const uint8_t* TXBMergeIterator::Current() {
  if (eof_) return nullptr;
  // The stored item starts with its record number; the four bytes before it
  // stand in for the hash value of a sort item.
  return buffer_ + 8 + uint64_t(position_) * sorter_->MergeItemSize() - 4;
}

TXBMerge2PathIterator::TXBMerge2PathIterator(TXBMergeSorter* sorter,
                                             std::unique_ptr<TXBMergeIteratorAbstract> a,
                                             std::unique_ptr<TXBMergeIteratorAbstract> b)
    : sorter_(sorter), a_(std::move(a)), b_(std::move(b)) {}

// Both children must be loaded before Choose compares their current items.
bool TXBMerge2PathIterator::First() {
  b_->First();
  a_->First();
  Choose();
  return Eof();
}

// Only the side that supplied the current item advances; the other keeps its item for the next
// comparison.
bool TXBMerge2PathIterator::Next() {
  if (chosen_) chosen_->Next();
  Choose();
  return Eof();
}

// When the keys are equal, A wins so earlier runs come first. With Unique, B's equal item is
// skipped here and never returned.
void TXBMerge2PathIterator::Choose() {
  bool a_end = a_->Eof(), b_end = b_->Eof();
  if (a_end && b_end) {
    chosen_ = nullptr;
  } else if (a_end) {
    chosen_ = b_.get();
  } else if (b_end) {
    chosen_ = a_.get();
  } else {
    int key_result;
    int c = sorter_->CompareItems(a_->Current(), b_->Current(), key_result);
    if (key_result == 0) {
      chosen_ = a_.get();
      if (sorter_->Unique()) b_->Next();
    } else {
      chosen_ = c < 0 ? a_.get() : b_.get();
    }
  }
}

// ---------------------------------------------------------------------------
// TXBMergeSorter

const xb::sorter::SorterClass TXBMergeSorter::Class = {"TXBMergeSorter", true,
                                                       &MakeSorter<TXBMergeSorter>};
const xb::sorter::SorterClass TXB4PathMergeSorter::Class = {"TXB4PathMergeSorter", true,
                                                            &MakeSorter<TXB4PathMergeSorter>};
const xb::sorter::SorterClass TXB8PathMergeSorter::Class = {"TXB8PathMergeSorter", true,
                                                            &MakeSorter<TXB8PathMergeSorter>};

TXBMergeSorter::TXBMergeSorter(const xb::sorter::SorterSettings& settings)
    : TXBMergeSorter(settings, 2) {}

TXB4PathMergeSorter::TXB4PathMergeSorter(const xb::sorter::SorterSettings& settings)
    : TXBMergeSorter(settings, 4) {}

// The eight-way sorter goes through the protected four-path constructor, which passes its fan-in
// of 8 on to TXBMergeSorter.
TXB8PathMergeSorter::TXB8PathMergeSorter(const xb::sorter::SorterSettings& settings)
    : TXB4PathMergeSorter(settings, 8) {}

TXBMergeSorter::TXBMergeSorter(const xb::sorter::SorterSettings& settings, uint32_t fan_in)
    : TXBMergeSorterBase(settings),
      fan_in_(fan_in),
      stream_(settings.TmpStream),
      buffer_size_(settings.BufferSize) {
  if (!stream_) throw Exception("TXBMergeSorter.Create: No temporary stream!");
  // A merge item drops the leading 4-byte hash of a sort item and keeps the record number plus the
  // key.
  merge_item_size_ = uint32_t(key_size_) + 4;
  // A block must hold its 8-byte header and at least one item, so items_per_block_ is at least 1.
  if (buffer_size_ < 8 + merge_item_size_) {
    throw Exception("TXBMergeSorter.Create: BufferSize " + std::to_string(buffer_size_) +
                    " does not hold one item of " + std::to_string(merge_item_size_) + " bytes!");
  }
  if (buffer_size_ > kMaxBufferSize) {
    throw Exception("TXBMergeSorter.Create: BufferSize " + std::to_string(buffer_size_) +
                    " is larger than " + std::to_string(kMaxBufferSize) + "!");
  }
  // Example: with a 4096-byte buffer and an 8-byte key, the merge item is 12 bytes and (4096 - 8)
  // / 12 = 340 items fit in each block.
  items_per_block_ = (buffer_size_ - 8) / merge_item_size_;
  // A positive value is an item count and 0 means one block's worth. A negative value counts
  // blocks: -3 with 340 items per block gives 1020. Each case yields at least 1.
  int64_t per_run = settings.SortItemPerInnerSorter;
  uint64_t run = per_run > 0    ? uint64_t(per_run)
                 : per_run == 0 ? items_per_block_
                                : uint64_t(items_per_block_) * uint64_t(-per_run);
  // One run is held by the inner sorter at once: its items and tree arrays
  // must fit in memory buffers.
  const uint64_t max_run = std::min<uint64_t>(0x7FFFFFFE, 0xFFFFFFFFull / item_size_);
  // Bounds the run so that run items times item_size_ stays within 32 bits. With 16-byte items
  // that is 268435455.
  if (run > max_run) {
    throw Exception("TXBMergeSorter.Create: A run of " + std::to_string(run) +
                    " items is larger than " + std::to_string(max_run) + "!");
  }
  run_size_ = uint32_t(run);

  const xb::sorter::SorterClass* inner_class =
      settings.InnerSorterClass ? settings.InnerSorterClass : &TXBRedBlackTreeSorter::Class;
  if (inner_class->IsOuterSorter) {
    throw Exception("TXBMergeSorter.Create: The inner sorter must be an in-memory sorter!");
  }
  // The inner sorter holds exactly one run in memory and must not nest another stream-based
  // sorter.
  xb::sorter::SorterSettings inner = settings;
  inner.Capacity = run_size_;
  inner.TmpStream = nullptr;
  inner.InnerSorterClass = nullptr;
  inner.BufferSize = 4096;
  inner.SortItemPerInnerSorter = 0;
  // The inner sorter compares through this sorter's methods.
  inner_ = inner_class->Create(inner);

  // run_size_ is at least 1, so this division is defined.
  runs_.reserve(size_t(capacity_ / run_size_) + 1);
  CreateMergeBuffers();
  write_buffer_ = xb::RegistryBuffer(this, buffer_size_);
  held_buffer_ = xb::RegistryBuffer(this, buffer_size_);
  std::memset(write_buffer_.data(), 0, buffer_size_);
  std::memset(held_buffer_.data(), 0, buffer_size_);
}

TXBMergeSorter::~TXBMergeSorter() { FreeMergeIterators(); }

// MakeTree gives each leaf its own buffer index, from 0 up to count - 1, so fan_in_ buffers cover
// the largest merge allowed.
void TXBMergeSorter::CreateMergeBuffers() {
  read_buffers_.clear();
  for (uint32_t i = 0; i < fan_in_; ++i) read_buffers_.emplace_back(this, buffer_size_);
}

// Indexed access is not offered; items are reached only through FirstSortItem and NextSortItem.
uint32_t TXBMergeSorter::GetSortArray(uint32_t) {
  throw Exception("TXBMergeSorter.GetSortArray: Not implemented!");
}
void TXBMergeSorter::SetSortArray(uint32_t, uint32_t) {
  throw Exception("TXBMergeSorter.SetSortArray: Not implemented!");
}
void TXBMergeSorter::GetSortItem(uint32_t, uint8_t*) {
  throw Exception("TXBMergeSorter.GetSortItem: Not implemented!");
}
void TXBMergeSorter::SetSortItem(uint32_t, const uint8_t*) {
  throw Exception("TXBMergeSorter.SetSortItem: Not implemented!");
}
uint8_t* TXBMergeSorter::GetPSortItem(uint32_t) {
  throw Exception("TXBMergeSorter.GetPSortItem: Not implemented!");
}

// Block n lives at n times buffer_size_. moved stays -1 when the seek does not land on the offset,
// so the error path reports the system error.
void TXBMergeSorter::WriteAt(uint32_t block, const void* data, uint32_t size) {
  int64_t offset = int64_t(block) * buffer_size_;
  int64_t moved = -1;
  if (stream_->Seek(offset, 0) == offset) moved = stream_->Write(data, size);
  if (moved != int64_t(size)) {
    throw EWriteError("TXBMergeSorter: Can not write block " + std::to_string(block) +
                      " of the temporary file: " + IoText(moved));
  }
}

// After a full-block read, the header is checked: the count must not exceed items_per_block_, and
// the link must be kEnd or an already allocated block.
void TXBMergeSorter::ReadBlock(uint32_t block, uint8_t* buffer) {
  int64_t offset = int64_t(block) * buffer_size_;
  int64_t moved = -1;
  if (stream_->Seek(offset, 0) == offset) moved = stream_->Read(buffer, buffer_size_);
  if (moved != int64_t(buffer_size_)) {
    throw EReadError("TXBMergeSorter: Can not read block " + std::to_string(block) +
                     " of the temporary file: " + IoText(moved));
  }
  // Everything read back is checked before it is used.
  uint32_t next = xb::LoadLE32(buffer), items = xb::LoadLE32(buffer + 4);
  if (items > items_per_block_ || (next != kEnd && next >= next_block_)) {
    throw EReadError("TXBMergeSorter: Block " + std::to_string(block) +
                     " of the temporary file is damaged");
  }
}

// Only the 8-byte header is rewritten: the link becomes the old free head and the count becomes 0.
// The stale items remain but are never read as data.
void TXBMergeSorter::FreeBlock(uint32_t block) {
  uint8_t header[8];
  xb::StoreLE32(header, free_head_);
  xb::StoreLE32(header + 4, 0);
  WriteAt(block, header, 8);
  free_head_ = block;
}

// Pops the free list first and grows the stream only when the list is empty. kEnd - 1 is the last
// number handed out, so kEnd stays unique as the end marker.
uint32_t TXBMergeSorter::NewBlock(uint8_t* buffer) {
  uint32_t block;
  if (free_head_ == kEnd) {
    if (next_block_ == kEnd - 1) throw Exception("TXBMergeSorter: Temporary file too large!");
    block = next_block_++;
  } else {
    block = free_head_;
    uint8_t header[8];
    int64_t offset = int64_t(block) * buffer_size_;
    int64_t moved = -1;
    // Only the header is read, to learn the next free block.
    if (stream_->Seek(offset, 0) == offset) moved = stream_->Read(header, 8);
    if (moved != 8) {
      throw EReadError("TXBMergeSorter: Can not read block " + std::to_string(block) +
                       " of the temporary file: " + IoText(moved));
    }
    free_head_ = xb::LoadLE32(header);
    if (free_head_ != kEnd && free_head_ >= next_block_) {
      throw EReadError("TXBMergeSorter: The free list of the temporary file is damaged");
    }
  }
  // The caller's buffer starts as an empty last block, with no successor and no items.
  xb::StoreLE32(buffer, kEnd);
  xb::StoreLE32(buffer + 4, 0);
  return block;
}

void TXBMergeSorter::StartRun() {
  held_block_ = kEnd;
  write_block_ = NewBlock(reinterpret_cast<uint8_t*>(write_buffer_.data()));
  run_first_ = write_block_;
}

// item + 4 skips the hash. Filling a block immediately starts its successor, which is why a run
// can end in an empty block.
void TXBMergeSorter::AppendToRun(const uint8_t* item) {
  uint8_t* buffer = reinterpret_cast<uint8_t*>(write_buffer_.data());
  uint32_t items = xb::LoadLE32(buffer + 4);
  std::memcpy(buffer + 8 + uint64_t(items) * merge_item_size_, item + 4, merge_item_size_);
  xb::StoreLE32(buffer + 4, ++items);
  if (items == items_per_block_) WriteBlock(false);
}

// A full block waits in held_buffer_ until its successor's number is known. Each call first writes
// out any held block with its link patched to write_block_.
void TXBMergeSorter::WriteBlock(bool final) {
  uint8_t* held = reinterpret_cast<uint8_t*>(held_buffer_.data());
  uint8_t* current = reinterpret_cast<uint8_t*>(write_buffer_.data());
  if (held_block_ != kEnd) {
    xb::StoreLE32(held, write_block_);
    WriteAt(held_block_, held, buffer_size_);
    held_block_ = kEnd;
  }
  // The final block is written with the kEnd link, even when it holds no items.
  if (final) {
    xb::StoreLE32(current, kEnd);
    WriteAt(write_block_, current, buffer_size_);
    write_block_ = kEnd;
    return;
  }
  // The full block waits until its successor's number is known.
  std::memcpy(held, current, buffer_size_);
  held_block_ = write_block_;
  write_block_ = NewBlock(current);
}

// Source blocks are freed while they are read, so the output run can reuse them and the stream
// grows little during a merge.
uint32_t TXBMergeSorter::WriteRun(TXBMergeIteratorAbstract& iterator) {
  StartRun();
  for (bool end = iterator.First(); !end; end = iterator.Next()) {
    AppendToRun(iterator.Current());
  }
  WriteBlock(true);
  return run_first_;
}

// When the inner sorter is empty, FirstSortItem reports the end and no run is written. The inner
// sorter is cleared either way.
void TXBMergeSorter::FlushRun() {
  inner_->Sort();
  if (!inner_->FirstSortItem()) {
    StartRun();
    do {
      AppendToRun(inner_->CurrentSortItem());
    } while (!inner_->NextSortItem());
    WriteBlock(true);
    runs_.push_back(run_first_);
  }
  inner_->Clear();
}

// An item the inner sorter refuses is not counted. Reaching run_size_ flushes the run at once, so
// the inner sorter never holds more than one run.
bool TXBMergeSorter::AddItem(const uint8_t* item) {
  if (!inner_->AddItem(item)) return false;
  ++count_;
  if (count_ > capacity_) capacity_ = count_;  // the run table grows with it
  if (inner_->Count() >= run_size_) FlushRun();
  return true;
}

std::unique_ptr<TXBMergeIteratorAbstract> TXBMergeSorter::MakeTree(uint32_t count, uint32_t first,
                                                                   uint32_t buffer) {
  // A single run becomes a leaf that uses read buffer `buffer`. The right subtree starts at buffer
  // + left, so sibling leaves never share a buffer.
  if (count == 1) {
    return std::make_unique<TXBMergeIterator>(
        this, runs_[first], reinterpret_cast<uint8_t*>(read_buffers_[buffer].data()));
  }
  // The left side takes the largest power of two below count: 3 = (2, 1),
  // 5 = (4, 1), 6 = (4, 2), 7 = (4, (2, 1)).
  uint32_t left = 1;
  while (left * 2 < count) left *= 2;
  auto a = MakeTree(left, first, buffer);
  auto b = MakeTree(count - left, first + left, buffer + left);
  return std::make_unique<TXBMerge2PathIterator>(this, std::move(a), std::move(b));
}

std::unique_ptr<TXBMergeIteratorAbstract> TXBMergeSorter::CreateRunsIterator(uint32_t count,
                                                                             uint32_t first) {
  // The range must fit in runs_ and use no more leaves than there are read buffers.
  if (count == 0 || count > fan_in_ || uint64_t(first) + count > runs_.size()) {
    throw Exception("TXBMergeSorter.CreateRunsIterator: Illegal run range!");
  }
  return MakeTree(count, first, 0);
}

uint32_t TXBMergeSorter::MergeRuns(uint32_t count, uint32_t first) {
  auto iterator = CreateRunsIterator(count, first);
  return WriteRun(*iterator);
}

// Any partial run is flushed first. Example with fan_in_ 2 and five runs: the first pass forms
// (0,1), (2,3) and (4) for three runs; the second forms (0,1) and (2) for two runs, which stops
// the loop.
void TXBMergeSorter::Sort() {
  if (inner_->Count() > 0) FlushRun();
  while (runs_.size() > fan_in_) {
    std::vector<uint32_t> merged;
    merged.reserve(runs_.size() / fan_in_ + 1);
    for (size_t i = 0; i < runs_.size(); i += fan_in_) {
      uint32_t group = uint32_t(std::min<size_t>(fan_in_, runs_.size() - i));
      // A lone trailing run is carried over unmerged. Groups keep their order, so earlier runs
      // stay on the left and keep winning on equal keys.
      merged.push_back(group == 1 ? runs_[i] : MergeRuns(group, uint32_t(i)));
    }
    runs_ = std::move(merged);
  }
}

// Resets the run list and all block bookkeeping, then truncates the stream so block numbers start
// again at 0.
void TXBMergeSorter::Clear() {
  count_ = 0;
  FreeMergeIterators();
  consumed_ = false;
  inner_->Clear();
  runs_.clear();
  next_block_ = 0;
  free_head_ = kEnd;
  write_block_ = held_block_ = run_first_ = kEnd;
  if (stream_->Seek(0, 0) != 0 || !stream_->SetEndOfFile()) {
    throw EWriteError("TXBMergeSorter.Clear: Can not empty the temporary file: " +
                      xb::LastErrorText());
  }
}

bool TXBMergeSorter::FirstSortItem() {
  // The runs are freed while they are read: they can be read once.
  if (consumed_ || runs_.empty()) return true;
  // Set before the tree is built, so a later call returns true (empty) even if building the tree
  // throws.
  consumed_ = true;
  // More runs than fan_in_ remain only when Sort was not called, and CreateRunsIterator rejects
  // that.
  final_ = CreateRunsIterator(uint32_t(runs_.size()), 0);
  return final_->First();
}

// Before FirstSortItem there is no tree: Next reports the end and Current returns nullptr.
bool TXBMergeSorter::NextSortItem() { return final_ ? final_->Next() : true; }

const uint8_t* TXBMergeSorter::CurrentSortItem() { return final_ ? final_->Current() : nullptr; }
