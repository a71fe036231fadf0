/*
 * Keeps per_block_ records of a table file in a buffer, with their numbers in recnos_ and one
 * state entry per slot. Each entry is a flag byte (0 in the clear, kSealLean when some blocks are
 * not yet read from the file, any other nonzero value sealed) followed by a mask of the 8-byte
 * blocks still to open. The Fill methods read through a RecordSource, into the buffer or into the
 * spare buffer that is swapped in on success, and mark the states. current, CopyCurrent and
 * OpenPredicted later fetch and open blocks through opener_. Attach must come first; opened_ holds
 * blocks opened across the whole cache since the last fill.
 */
#include "tables/format/dbf_cache.h"

#include <algorithm>
#include <cstring>

#include "tables/format/block_mask.h"

namespace xb {

using block_mask::AnyNotIn;
using block_mask::OrInto;

// Copies the blocks whose bit in `closed` is clear, in runs of neighbouring blocks so that each
// run is one memcpy. Mask bytes of 0xFF are skipped whole, and bytes of 0 are crossed eight blocks
// at a time, but only while those blocks lie inside the record. The last block is cut at
// record_size: for 20 bytes (3 blocks) and mask 0b010, it copies bytes 0..8 and 16..20.
void CopyOpenBlocks(uint8_t* dest, const uint8_t* src, const uint8_t* closed,
                    uint32_t record_size) {
  const uint32_t blocks = (record_size + 7) / 8;
  auto is_closed = [closed](uint32_t b) { return (closed[b >> 3] >> (b & 7)) & 1; };
  for (uint32_t b = 0; b < blocks;) {
    if ((b & 7) == 0 && closed[b >> 3] == 0xFF) {
      b += 8;
      continue;
    }
    if (is_closed(b)) {
      ++b;
      continue;
    }
    uint32_t e = b + 1;
    while (e < blocks) {
      if ((e & 7) == 0 && e + 8 <= blocks && closed[e >> 3] == 0) {
        e += 8;
        continue;
      }
      if (is_closed(e)) break;
      ++e;
    }
    const uint32_t from = 8 * b, to = std::min(8 * e, record_size);
    std::memcpy(dest + from, src + from, to - from);
    b = e;
  }
}

void ReadCache::Attach(uint8_t* buffer, uint8_t* spare, uint32_t per_block, uint32_t record_size) {
  buffer_ = buffer;
  spare_ = spare;
  per_block_ = per_block;
  record_size_ = record_size;
  recnos_.assign(per_block, 0);
  // One flag byte plus one mask bit per 8-byte block: a 100-byte record has 13 blocks and 2 mask
  // bytes, so 3 state bytes.
  state_bytes_ = 1 + ((record_size + 7) / 8 + 7) / 8;
  states_.assign(size_t(per_block) * state_bytes_, 0);
  opened_.assign(state_bytes_ - 1, 0);
  block_bits_.resize(state_bytes_ - 1);
  {
    // Bits past the last block are not blocks.
    const uint32_t blocks = (record_size + 7) / 8;
    // For 13 blocks, byte 0 is 0xFF and byte 1 is 0x1F. MarkSlots sets every bit of a sealed mask,
    // so tests of which blocks are left go through these bits.
    for (uint32_t k = 0; k + 1 < state_bytes_; ++k)
      block_bits_[k] = blocks - 8 * k >= 8 ? 0xFF : uint8_t((1u << (blocks - 8 * k)) - 1);
  }
  predict_.assign(state_bytes_ - 1, 0);
  predicted_ = false;
  count_ = 0;
  tail_aligned_ = false;
  position_ = -1;
  at_bof_ = true;
  at_eof_ = false;
}

void ReadCache::Detach() {
  buffer_ = nullptr;
  spare_ = nullptr;
  recnos_.clear();
  states_.clear();
  opened_.clear();
  predict_.clear();
  predicted_ = false;
  per_block_ = 0;
  count_ = 0;
  tail_aligned_ = false;
  position_ = -1;
  at_bof_ = true;
  at_eof_ = false;
}

uint8_t* ReadCache::current() {
  if (position_ < 0 || position_ >= int32_t(per_block_) || buffer_ == nullptr) return nullptr;
  uint8_t* rec = slot(position_);
  uint8_t* st = state(position_);
  // A lean slot first gets its missing blocks from the file. A slot with every block still sealed
  // is then opened whole, and one with some blocks already open is opened only for the blocks
  // left. The flag is cleared either way, so a later call returns the bytes as they stand.
  if (st[0] && opener_ != nullptr) {
    FetchMissing(position_);
    bool whole = true;
    for (uint32_t k = 0; k + 1 < state_bytes_ && whole; ++k)
      whole = (st[1 + k] & BlockBits(k)) == BlockBits(k);
    const uint32_t n = recnos_[size_t(position_)];
    if (whole)
      opener_->OpenRecord(n, rec);
    else
      opener_->OpenBlocks(1, &n, &rec, st + 1, 0);
  }
  st[0] = 0;
  return rec;
}

bool ReadCache::CopyCurrent(uint8_t* dest) const {
  const uint8_t* bytes = current_bytes();
  if (bytes == nullptr) return false;
  const uint8_t* st = state(position_);
  // A lean slot holds valid bytes only in blocks whose bit is clear, so only those are copied and
  // dest keeps its own bytes for the rest.
  if (st[0] == kSealLean)
    CopyOpenBlocks(dest, bytes, st + 1, record_size_);
  else
    std::memcpy(dest, bytes, record_size_);
  return true;
}

void ReadCache::FetchMissing(int32_t i) {
  uint8_t* st = state(i);
  if (st[0] != kSealLean) return;
  const uint32_t n = recnos_[size_t(i)];
  uint8_t* rec = slot(i);
  if (opener_ != nullptr) opener_->FetchBlocks(1, &n, &rec, st + 1, 0);
  // All bytes are now present, but the masked blocks are still sealed, so the mask stays.
  st[0] = kSealSealed;
}

void ReadCache::OpenPredicted(const uint8_t* mask) {
  if (opener_ == nullptr) return;
  const uint32_t mask_bytes = state_bytes_ - 1;
  std::memcpy(predict_.data(), mask, mask_bytes);
  // Stored before the early return, so the prediction holds even when nothing needs opening now.
  predicted_ = true;
  // Nothing to do when the blocks were opened since the last fill.
  if (!AnyNotIn(mask, opened_.data(), mask_bytes)) return;
  open_masks_.resize(size_t(per_block_) * mask_bytes);
  open_recnos_.clear();
  open_records_.clear();
  open_slots_.clear();
  lean_entries_.clear();
  const int32_t end = end_used();
  // Collects each used slot that has a sealed block in the mask; its own mask of blocks to open
  // goes into open_masks_ at the entry's index.
  for (int32_t i = first_used(); i < end; ++i) {
    const uint8_t* st = state(i);
    if (!st[0]) continue;
    uint8_t* need = &open_masks_[open_recnos_.size() * mask_bytes];
    bool any = false;
    for (uint32_t k = 0; k < mask_bytes; ++k) {
      need[k] = uint8_t(st[1 + k] & mask[k]);
      any |= need[k] != 0;
    }
    if (!any) continue;
    if (st[0] == kSealLean) lean_entries_.push_back(open_recnos_.size());
    open_slots_.push_back(i);
    open_recnos_.push_back(recnos_[size_t(i)]);
    open_records_.push_back(slot(i));
  }
  // The blocks of lean slots come from the file first; when that fails the
  // slots stay as they were.
  for (const size_t j : lean_entries_)
    opener_->FetchBlocks(1, &open_recnos_[j], &open_records_[j], &open_masks_[j * mask_bytes], 0);
  OrInto(opened_.data(), mask, mask_bytes);
  for (size_t j = 0; j < open_slots_.size(); ++j) {
    uint8_t* st = state(open_slots_[j]);
    const uint8_t* need = &open_masks_[j * mask_bytes];
    bool rest = false;
    for (uint32_t k = 0; k < mask_bytes; ++k) {
      st[1 + k] = uint8_t(st[1 + k] & ~need[k]);
      rest |= (st[1 + k] & BlockBits(k)) != 0;
    }
    // A slot with blocks left keeps its flag; in a lean slot those remaining blocks are still
    // unread.
    if (!rest) st[0] = 0;
  }
  // One call opens the chosen blocks of all collected records, each with its own mask of
  // mask_bytes.
  if (!open_recnos_.empty())
    opener_->OpenBlocks(open_recnos_.size(), open_recnos_.data(), open_records_.data(),
                        open_masks_.data(), mask_bytes);
}

void ReadCache::MarkSlots(uint32_t from, uint32_t k, bool sealed) {
  // New content: no block counts as opened across the cache any more.
  std::fill(opened_.begin(), opened_.end(), uint8_t(0));
  // A sealed state is all ones, its flag included (any flag but 0 is sealed).
  std::memset(state(int32_t(from)), sealed ? 0xFF : 0, size_t(k) * state_bytes_);
}

void ReadCache::MarkWalkFill(uint32_t from, uint32_t k, const WalkFill& fill) {
  MarkSlots(from, k, fill.sealed);
  if (fill.lean)
    for (uint32_t i = 0; i < k; ++i) state(int32_t(from + i))[0] = kSealLean;
  // Only a sealed fill can report records whose blocks are partly in the clear, and only over the
  // span [open_from, min(open_to, k)).
  if (!fill.sealed || fill.open == nullptr || fill.open_from >= std::min(fill.open_to, k)) return;
  const uint32_t mask_bytes = state_bytes_ - 1;
  const uint32_t end = std::min(fill.open_to, k);
  // The state of a record of which the `open` blocks are in the clear; the
  // same for each such record of the fill.
  uint8_t* first = state(int32_t(from + fill.open_from));
  // block_bits_ is used rather than all ones, so bits past the last block never count as left, and
  // a record with every real block open gets state 0.
  const bool rest = block_mask::AndNot(first + 1, block_bits_.data(), fill.open, mask_bytes);
  if (rest)
    first[0] = fill.lean ? kSealLean : kSealSealed;
  else
    std::memset(first, 0, state_bytes_);
  // Every record of the span gets the first one's state. When the span covers the whole fill,
  // opened_ takes fill.open, so OpenPredicted with that mask returns at once.
  for (uint32_t i = fill.open_from + 1; i < end; ++i)
    std::memcpy(state(int32_t(from + i)), first, state_bytes_);
  // Blocks open in every record of the block need no opening.
  if (fill.open_from == 0 && end == k) std::memcpy(opened_.data(), fill.open, mask_bytes);
}

void ReadCache::SetEmpty() {
  ForgetPrediction();
  count_ = 0;
  tail_aligned_ = false;
  position_ = -1;
  at_bof_ = true;
  // Both flags are set: there is nowhere to move in either direction.
  at_eof_ = true;
}

void ReadCache::SetContent(uint32_t k, bool tail_aligned, int32_t position) {
  ForgetPrediction();
  // The caller's records are taken as being in the clear.
  MarkSlots(0, per_block_, false);
  count_ = k;
  tail_aligned_ = tail_aligned;
  position_ = position;
}

void ReadCache::NextBlock(CacheFiller& filler) {
  if (filler.FillForward() == 0) {
    // Only an empty fill moves the position here, to just past the last cached record.
    position_ = end_used();
    at_eof_ = true;
  }
}

void ReadCache::PriorBlock(CacheFiller& filler) {
  if (filler.FillBackward() == 0) {
    position_ = first_used() - 1;
    at_bof_ = true;
  }
}

int32_t ReadCache::IndexOf(uint32_t n) const {
  const int32_t first = first_used(), end = end_used();
  // Records in physical order hold consecutive numbers: record n then lies
  // n - (first number) slots on.
  if (physical_ && first < end && n >= recnos_[first] &&
      n - recnos_[first] < uint32_t(end - first)) {
    // With 41 in the first slot, record 45 is looked for 4 slots on. The hit is still checked, and
    // a miss falls through to the linear scan.
    const int32_t i = first + int32_t(n - recnos_[first]);
    if (recnos_[i] == n) return i;
  }
  for (int32_t i = first; i < end; ++i)
    if (recnos_[i] == n) return i;
  return -1;
}

bool ReadCache::Seek(uint32_t n) {
  int32_t i = IndexOf(n);
  if (i < 0) return false;
  position_ = i;
  at_bof_ = at_eof_ = false;
  return true;
}

void ReadCache::AppendRecord(uint32_t n, const uint8_t* bytes) {
  uint32_t keep = 0;
  // Records stay only when n directly follows the last cached one, and at most per_block_ - 1 of
  // them, so the new record takes the last slot. With 8 slots holding 10..14, appending 15 moves
  // them to slots 2..6 and puts 15 in slot 7; appending 20 leaves only 20.
  if (count_ > 0 && recnos_[end_used() - 1] + 1 == n) keep = std::min(count_, per_block_ - 1);
  // The last `keep` cached records move to the slots just before the last.
  int32_t from = end_used() - int32_t(keep);
  int32_t to = int32_t(per_block_ - 1 - keep);
  // memmove because the source and target slots may overlap.
  if (keep > 0 && from != to) {
    std::memmove(slot(to), slot(from), size_t(keep) * record_size_);
    std::memmove(&recnos_[to], &recnos_[from], keep * sizeof(uint32_t));
    std::memmove(state(to), state(from), size_t(keep) * state_bytes_);
  }
  std::memcpy(slot(per_block_ - 1), bytes, record_size_);
  recnos_[per_block_ - 1] = n;
  // The appended bytes are given in the clear.
  state(int32_t(per_block_) - 1)[0] = 0;
  if (keep == 0) physical_ = true;
  count_ = keep + 1;
  tail_aligned_ = true;
  position_ = int32_t(per_block_) - 1;
  at_bof_ = at_eof_ = false;
}

bool ReadCache::EndsWith(uint32_t n) const { return count_ > 0 && recnos_[end_used() - 1] == n; }

void ReadCache::MoveAfterLast() {
  position_ = end_used();
  at_bof_ = false;
  at_eof_ = true;
}

void ReadCache::FillFirst(RecordSource& src) {
  physical_ = true;
  // Jumps drop the prediction; only FillWalk keeps it across fills.
  ForgetPrediction();
  at_bof_ = true;
  at_eof_ = false;
  tail_aligned_ = false;
  position_ = -1;
  bool sealed;
  uint32_t k = src.ReadSealed(1, per_block_, buffer_, sealed);
  for (uint32_t i = 0; i < k; ++i) recnos_[i] = i + 1;
  MarkSlots(0, k, sealed);
  count_ = k;
  if (k == 0) at_eof_ = true;
}

void ReadCache::FillLast(RecordSource& src, uint32_t n) {
  physical_ = true;
  ForgetPrediction();
  at_bof_ = false;
  at_eof_ = true;
  tail_aligned_ = true;
  // per_block_ is just past the last slot, so a backward step starts at the last record.
  position_ = int32_t(per_block_);
  count_ = 0;
  if (n == 0) {
    at_bof_ = true;
    return;
  }
  // The last records, at most per_block_ of them, end at the last slot. With 8 slots, n = 20 puts
  // records 13..20 into slots 0..7, and n = 5 puts records 1..5 into slots 3..7.
  uint32_t first = n >= per_block_ ? n - per_block_ + 1 : 1;
  uint32_t want = n - first + 1;
  uint32_t start_slot = per_block_ - want;
  bool sealed;
  uint32_t k = src.ReadSealed(first, want, slot(start_slot), sealed);
  if (k < want) {
    // The file shrank since it was measured: keep what came, at the tail.
    std::copy_backward(slot(start_slot), slot(start_slot + k), slot(per_block_));
  }
  // After the move, the k records fill the last k slots, so their states are marked there.
  MarkSlots(per_block_ - k, k, sealed);
  count_ = k;
  for (uint32_t i = 0; i < k; ++i) recnos_[per_block_ - k + i] = first + i;
  if (k == 0) at_bof_ = true;
}

uint32_t ReadCache::FillForward(RecordSource& src) { return FillWalk(src, true); }

uint32_t ReadCache::FillBackward(RecordSource& src) { return FillWalk(src, false); }

// The block after the last cached record (head-aligned, the position on its
// first slot) or before the first (tail-aligned, on its last slot), read
// into the spare buffer so that a read that brings nothing leaves the cache
// as it was.
uint32_t ReadCache::FillWalk(RecordSource& src, bool forward) {
  physical_ = true;
  if (count_ == 0) return 0;
  uint32_t start, k;
  if (forward) {
    start = recnos_[end_used() - 1] + 1;
    k = per_block_;
  } else {
    const uint32_t first = recnos_[first_used()];
    // Backward, the block ends just before the first cached record. With 8 slots, first = 20 reads
    // records 12..19 into slots 0..7, and first = 5 reads records 1..4 into slots 4..7; first = 1
    // leaves nothing to read.
    start = first > per_block_ ? first - per_block_ : 1;
    k = first - start;
    if (k == 0) return 0;
  }
  const uint32_t from = forward ? 0 : per_block_ - k;
  WalkFill fill;
  // The prediction goes along with the read. The source reports in `fill` whether the records came
  // sealed, lean or with some blocks already open, and MarkWalkFill turns that into states.
  const uint32_t got =
      src.ReadWalk(start, k, spare_ + size_t(from) * record_size_, forward, Prediction(), fill);
  // Going forward the file may simply end; records below the first cached
  // one always exist, so a short read backward means the file shrank under
  // us: the cache is left as it was.
  if (got == 0 || (!forward && got < k)) return 0;
  // Only now does the read replace the cached block; the old buffer becomes the next spare.
  std::swap(buffer_, spare_);
  MarkWalkFill(from, got, fill);
  for (uint32_t i = 0; i < got; ++i) recnos_[from + i] = start + i;
  count_ = got;
  tail_aligned_ = !forward;
  position_ = forward ? 0 : int32_t(per_block_) - 1;
  return got;
}

void ReadCache::FillAt(RecordSource& src, uint32_t n) {
  physical_ = true;
  ForgetPrediction();
  // n lands near the middle: with 8 slots, n = 20 reads from record 16 and sits in slot 4. When
  // the file ends before n, the position falls back to slot 0.
  uint32_t half = per_block_ / 2;
  uint32_t start = n > half ? n - half : 1;
  bool sealed;
  uint32_t k = src.ReadSealed(start, per_block_, buffer_, sealed);
  MarkSlots(0, k, sealed);
  tail_aligned_ = false;
  count_ = k;
  if (k == 0) {
    SetEmpty();
    return;
  }
  for (uint32_t i = 0; i < k; ++i) recnos_[i] = start + i;
  position_ = (n >= start && n < start + k) ? int32_t(n - start) : 0;
  at_bof_ = at_eof_ = false;
}

}  // namespace xb
