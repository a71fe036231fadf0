// The read cache of the table component: one block of records read from the
// table file in a single read, with the record number of each slot and the
// cursor position within the block.
//
// Records fill the slots either from slot 0 on (head-aligned: slots 0 ..
// count-1) or up to the last slot (tail-aligned: slots per_block-count ..
// per_block-1). A forward refill is head-aligned, a backward refill
// tail-aligned, so the cursor always continues at the block's near end.
//
// The cache knows nothing of files or indexes: whoever fills it implements
// CacheFiller (physical order reads record numbers first, first+1, ...;
// index order asks the index).
//
// A physical-order fill may keep the records as the file holds them, still
// encrypted (sealed): a walk that reads one field then decrypts only the
// blocks of that field, in its copy of the record. Each slot has a seal state
// in the form the table's record buffers keep it: a byte that is 1 while any
// block is still encrypted, then one bit a block (1: still encrypted).
// current() opens a sealed slot whole; current_state() tells what of the
// bytes at the position is open; OpenPredicted opens chosen blocks of every
// slot at once.
//
// A walk's fill from the read-ahead window may be lean: the slots then hold
// only the blocks the walk reads, open, and the flag of their seal state says
// that the other blocks are not there at all (kSealLean). Opening such a
// block fetches the file's bytes first (RecordSource::FetchBlocks); a slot or
// record buffer that has to be opened beyond them gets all its missing
// blocks at once and is then sealed as any other (kSealSealed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace xb {

// The flag byte of a seal state: 0 the record is in the clear; kSealSealed
// its bytes are there, the blocks whose bits are set still encrypted;
// kSealLean the blocks whose bits are set are not there (the file has them).
inline constexpr uint8_t kSealSealed = 0xFF;
inline constexpr uint8_t kSealLean = 0x4C;
// A record presented from columns held in memory: only their bytes are there.
inline constexpr uint8_t kSealResident = 0x52;

// Copies from `src` into `dest` the blocks of a record of `record_size`
// bytes whose bits in `closed` are not set (the open ones of a lean record).
void CopyOpenBlocks(uint8_t* dest, const uint8_t* src, const uint8_t* closed, uint32_t record_size);

// What a walk's fill brought: whether the records came sealed, and in which
// of them (indices open_from .. open_to-1 of the fill) the blocks whose bits
// are set in `open` are already decrypted.
struct WalkFill {
  bool sealed = false;
  // Only the `open` blocks were brought (a lean fill; see above).
  bool lean = false;
  const uint8_t* open = nullptr;
  uint32_t open_from = 0;
  uint32_t open_to = 0;
};

// Reads whole records in physical order: up to `count` records starting with
// record `first` into `dest` (count x record size bytes), each decrypted.
// Returns the number of whole records read (a partial record or a trailing
// end-of-file byte does not count).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual uint32_t ReadRecords(uint32_t first, uint32_t count, uint8_t* dest) = 0;
  // Like ReadRecords, but may leave the records encrypted; `sealed` tells
  // whether it did. OpenRecord decrypts such a record (number n) whole.
  virtual uint32_t ReadSealed(uint32_t first, uint32_t count, uint8_t* dest, bool& sealed) {
    sealed = false;
    return ReadRecords(first, count, dest);
  }
  virtual void OpenRecord(uint32_t n, uint8_t* record) {}
  // A fill of a walk going forward or backward: like ReadSealed, but sealed
  // records may come with some blocks decrypted, at least those whose bits
  // are set in `predict` (the blocks the walk reads of each record; may be
  // null) when the source decrypts them ahead for the records that follow.
  virtual uint32_t ReadWalk(uint32_t first, uint32_t count, uint8_t* dest, bool forward,
                            const uint8_t* predict, WalkFill& fill) {
    fill = {};
    return ReadSealed(first, count, dest, fill.sealed);
  }
  // Decrypts, in `count` sealed records (record recnos[i] at records[i]),
  // the blocks whose bits are set in masks + i x stride.
  virtual void OpenBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                          const uint8_t* masks, size_t stride) {}
  // Copies the file's bytes of the blocks whose bits are set in masks + i x
  // stride into records[i] (record recnos[i]), as the file holds them: the
  // missing blocks of lean records. Raises when the file no longer has them.
  virtual void FetchBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                           const uint8_t* masks, size_t stride) {}
};

// Brings the next or previous block into the cache when the walk runs off it;
// returns how many records it placed (0: the cache is left as it was).
class CacheFiller {
 public:
  virtual ~CacheFiller() = default;
  virtual uint32_t FillForward() = 0;
  virtual uint32_t FillBackward() = 0;
};

class ReadCache {
 public:
  // Sizes the cache for `per_block` records of `record_size` bytes. Both
  // buffers (each per_block x record_size bytes) are owned by the caller
  // (taken from the allocation registry); the spare one receives a forward
  // read, so that a read that brings nothing leaves the cache as it was, and
  // the two change roles when it brings records.
  void Attach(uint8_t* buffer, uint8_t* spare, uint32_t per_block, uint32_t record_size);
  // Who decrypts sealed slots (the source of the physical-order fills).
  void SetOpener(RecordSource* opener) { opener_ = opener; }
  void Detach();
  bool attached() const { return buffer_ != nullptr; }

  uint32_t per_block() const { return per_block_; }
  uint32_t record_size() const { return record_size_; }
  uint32_t count() const { return count_; }
  bool tail_aligned() const { return tail_aligned_; }
  int32_t position() const { return position_; }
  bool at_bof() const { return at_bof_; }
  bool at_eof() const { return at_eof_; }
  void set_bof(bool v) { at_bof_ = v; }
  void set_eof(bool v) { at_eof_ = v; }

  uint8_t* slot(int32_t i) { return buffer_ + static_cast<size_t>(i) * record_size_; }
  // The record numbers, for a fill from elsewhere (an index) to write.
  uint32_t* recnos() {
    physical_ = false;
    return recnos_.data();
  }
  uint8_t* buffer() { return buffer_; }
  // The spare buffer, which a fill from elsewhere (an index) reads into;
  // SwapSpare makes it the cache's buffer once the fill brought records.
  uint8_t* spare() { return spare_; }
  void SwapSpare() { std::swap(buffer_, spare_); }

  // First and one-past-last used slot.
  int32_t first_used() const { return tail_aligned_ ? int32_t(per_block_ - count_) : 0; }
  int32_t end_used() const { return tail_aligned_ ? int32_t(per_block_) : int32_t(count_); }

  // The record at the position, in the clear; nullptr when the position is
  // outside the block.
  uint8_t* current();
  // The record at the position as it is held, and its seal state (nullptr
  // outside the block). The bytes of a lean slot are only those of its open
  // blocks (CopyCurrent copies just these).
  const uint8_t* current_bytes() const {
    if (position_ < 0 || position_ >= int32_t(per_block_) || buffer_ == nullptr) return nullptr;
    return buffer_ + size_t(position_) * record_size_;
  }
  const uint8_t* current_state() const {
    if (position_ < 0 || position_ >= int32_t(per_block_) || buffer_ == nullptr) return nullptr;
    return state(position_);
  }
  // Copies the record at the position into `dest` as it is held (a lean
  // slot only its open blocks); false outside the block.
  bool CopyCurrent(uint8_t* dest) const;
  // Bytes of a seal state: the flag and the block bits.
  uint32_t state_bytes() const { return state_bytes_; }
  // Decrypts in every sealed slot the still encrypted blocks among those
  // whose bits are set in `mask` (state_bytes() - 1 bytes), the blocks of all
  // the slots in one call. The mask stays the walk's prediction: the walk's
  // next fills ask the source for those blocks ahead (see ReadWalk), until
  // a fill elsewhere than at the walk's ends.
  void OpenPredicted(const uint8_t* mask);
  // Slot i now holds a record in the clear (a write put it there).
  void MarkClear(int32_t i) {
    if (i >= 0 && uint32_t(i) < per_block_) state(i)[0] = 0;
  }
  uint32_t current_recno() const {
    if (position_ < 0 || position_ >= int32_t(per_block_)) return 0;
    return recnos_[size_t(position_)];
  }

  // Empties the cache and sets both end flags (no record at all).
  void SetEmpty();
  // Replaces the content: `k` records in the clear, already in the slots,
  // head- or tail-aligned, with the position given.
  void SetContent(uint32_t k, bool tail_aligned, int32_t position);
  void set_position(int32_t p) { position_ = p; }

  // Cursor moves; the filler is asked when the walk leaves the block.
  void Next(CacheFiller& filler) {
    at_bof_ = false;
    if (++position_ >= end_used()) NextBlock(filler);
  }
  void Prior(CacheFiller& filler) {
    at_eof_ = false;
    if (--position_ < first_used()) PriorBlock(filler);
  }

  // Slot holding record n, or -1 when it is not cached.
  int32_t IndexOf(uint32_t n) const;
  // Moves the position onto record n when cached; clears both end flags.
  bool Seek(uint32_t n);

  // Adds record n (just appended to the file, `bytes` in the clear) at the
  // tail: when the cache ends with record n-1 the run grows (dropping its
  // first record when the block is full), else n is cached alone. The
  // position is on n.
  void AppendRecord(uint32_t n, const uint8_t* bytes);
  // The last cached record is record n.
  bool EndsWith(uint32_t n) const;
  // The position goes past the last cached record (the end of the walk).
  void MoveAfterLast();

  // Physical-order fills (record n lies at header size + (n-1) x record size).
  void FillFirst(RecordSource& src);
  void FillLast(RecordSource& src, uint32_t record_count);
  uint32_t FillForward(RecordSource& src);
  uint32_t FillBackward(RecordSource& src);
  void FillAt(RecordSource& src, uint32_t n);

 private:
  // A walk's fill forward or backward (FillForward, FillBackward).
  uint32_t FillWalk(RecordSource& src, bool forward);
  // The walk ran off the block.
  void NextBlock(CacheFiller& filler);
  void PriorBlock(CacheFiller& filler);
  // Marks slots [from, from + k) sealed or clear.
  void MarkSlots(uint32_t from, uint32_t k, bool sealed);
  // A lean slot gets its missing blocks: it is then sealed as any other.
  void FetchMissing(int32_t i);
  // The same for a walk's fill, whose records may come partly decrypted.
  void MarkWalkFill(uint32_t from, uint32_t k, const WalkFill& fill);
  // The walk's prediction for a fill, or null.
  const uint8_t* Prediction() const { return predicted_ ? predict_.data() : nullptr; }
  void ForgetPrediction() { predicted_ = false; }
  // The bits of byte k of a block mask that stand for blocks.
  uint8_t BlockBits(uint32_t k) const { return block_bits_[k]; }
  uint8_t* state(int32_t i) { return &states_[size_t(i) * state_bytes_]; }
  const uint8_t* state(int32_t i) const { return &states_[size_t(i) * state_bytes_]; }

  uint8_t* buffer_ = nullptr;
  uint8_t* spare_ = nullptr;
  std::vector<uint32_t> recnos_;
  // Per slot its seal state (see above).
  std::vector<uint8_t> states_;
  uint32_t state_bytes_ = 1;
  // Per byte of a block mask the bits that stand for blocks.
  std::vector<uint8_t> block_bits_;
  // The blocks OpenPredicted opened since the last fill, and its lists: what
  // to open in which slot.
  std::vector<uint8_t> opened_;
  std::vector<uint8_t> open_masks_;
  std::vector<uint32_t> open_recnos_;
  std::vector<uint8_t*> open_records_;
  // Their slots, and which of them are lean (indices into the lists).
  std::vector<int32_t> open_slots_;
  std::vector<size_t> lean_entries_;
  // The blocks the walk read of its last record (see OpenPredicted).
  std::vector<uint8_t> predict_;
  bool predicted_ = false;
  RecordSource* opener_ = nullptr;
  uint32_t per_block_ = 0;
  uint32_t record_size_ = 0;
  uint32_t count_ = 0;
  bool tail_aligned_ = false;
  int32_t position_ = -1;
  bool at_bof_ = true;
  bool at_eof_ = false;
  // The records came from a fill in physical order (consecutive numbers).
  bool physical_ = false;
};

}  // namespace xb
