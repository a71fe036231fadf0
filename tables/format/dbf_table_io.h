// Record I/O of one open table file: whole records read in blocks and
// decrypted, single records encrypted and written, the 32-byte header read
// and rewritten, and the record count taken from the file size.
//
// Record n (1-based) lies at header size + (n - 1) x record size. The record
// bytes, deleted flag included, are encrypted as a whole with the record
// number as the cipher's context; the header is never encrypted. A trailing
// 0x1A or a partial last record is not a record.
//
// Every write must move all its bytes: a short or failed write raises
// Exception("TXBSmartDBF: " + the system's error text).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/mapped_view.h"
#include "tables/format/background_read.h"
#include "tables/format/dbf_cache.h"
#include "tables/format/resident_columns.h"

class TProxyStream;
class TXBDBFCrypt;

namespace xb {

// Raises the engine's write failure: `prefix` ("TXBSmartDBF: " for the
// table and memo files) and the system's text for errno.
[[noreturn]] void ThrowWriteError(const std::string& prefix = "TXBSmartDBF: ");
// Writes `count` bytes at `offset`; raises on a short or failed write.
void WriteAt(TProxyStream& stream, int64_t offset, const void* data, int64_t count);
// Reads up to `count` bytes at `offset`; answers the bytes read (0 on error).
int64_t ReadAt(TProxyStream& stream, int64_t offset, void* data, int64_t count);
// The same as positioned transfers (one system call on a file, whose
// position they leave alone).
void WritePositioned(TProxyStream& stream, int64_t offset, const void* data, int64_t count);
int64_t ReadPositioned(TProxyStream& stream, int64_t offset, void* data, int64_t count);

// Whether walks through the read-ahead window take lean fills (see
// ReadWalk); tests switch them off to compare with whole records.
inline std::atomic<bool> lean_walks{true};
inline void SelectLeanWalks(bool lean) { lean_walks.store(lean); }
inline bool LeanWalks() { return lean_walks.load(std::memory_order_relaxed); }

class TableIo : public RecordSource {
 public:
  void Bind(TProxyStream* stream, TXBDBFCrypt* crypt, uint32_t header_size, uint32_t record_size) {
    background_.Stop();
    stream_ = stream;
    crypt_ = crypt;
    header_size_ = header_size;
    record_size_ = record_size;
    single_view_.Reset();  // the stream may stand for another file now
    Invalidate();
  }
  TProxyStream* stream() const { return stream_; }
  uint32_t header_size() const { return header_size_; }
  uint32_t record_size() const { return record_size_; }
  int64_t RecordOffset(uint32_t n) const {
    return int64_t(header_size_) + int64_t(n - 1) * record_size_;
  }

  // RecordSource: whole records first .. first+count-1, decrypted.
  uint32_t ReadRecords(uint32_t first, uint32_t count, uint8_t* dest) override;
  // Whole records left encrypted when the cipher can decrypt parts of a
  // record (else decrypted as ReadRecords does).
  uint32_t ReadSealed(uint32_t first, uint32_t count, uint8_t* dest, bool& sealed) override;
  // A walk's fill through the read-ahead window: the predicted blocks are
  // decrypted at once in every record of the window that the walk reaches
  // next (from the first record asked for to the window's end going
  // forward, from the window's start to the last record asked for going
  // backward), so that the cipher works on many records in one call. The
  // fill is lean (WalkFill): the records get only their open blocks, the
  // predicted ones, and the rest stays in the window until a reader fetches
  // it. Records of a file in the clear, or of a cipher that cannot open
  // parts of records, come whole (as ReadSealed gives them).
  uint32_t ReadWalk(uint32_t first, uint32_t count, uint8_t* dest, bool forward,
                    const uint8_t* predict, WalkFill& fill) override;
  void OpenRecord(uint32_t n, uint8_t* record) override { Decrypt(n, record); }
  void OpenBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                  const uint8_t* masks, size_t stride) override;
  // The bytes come from the window when it holds the record, else from the
  // file (the window stays as it is).
  void FetchBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                   const uint8_t* masks, size_t stride) override;
  // Blocks of a sealed record are best opened in groups of this many.
  uint32_t OpenGroupBlocks() const;
  // Record n into dest; false when it is not in the file whole.
  bool ReadRecord(uint32_t n, uint8_t* dest) { return ReadRecords(n, 1, dest) == 1; }
  // Record n looked at on its own (a key search accepting the record it
  // found), decrypted: the file's bytes as they are now, never the
  // read-ahead window, which serves walks (filling it for one record read
  // 256 KiB a search). Copied from a mapping of the file while
  // SetMappedSingleReads is on, else with one positioned read. False when
  // the file does not hold it whole.
  bool ReadSingle(uint32_t n, uint8_t* dest);
  // Whether ReadSingle copies records from a mapping of the file: only
  // where a mapping shows every write the moment it is made, as a read
  // does (the owner tells: a file nobody else writes, or one on a local
  // file system). Off drops the mapping.
  void SetMappedSingleReads(bool on) {
    map_single_ = on;
    if (!on) single_view_.Reset();
  }
  // Encrypts a copy of `record` in `scratch` (when the cipher is on) and
  // writes it as record n.
  void WriteRecord(uint32_t n, const uint8_t* record, uint8_t* scratch);
  // Appends gathered (only with read-ahead on: the file held exclusively).
  // From GatherAppends(header) on, WriteRecord keeps a record that follows
  // the last one encrypted behind those gathered before it instead of
  // writing it; FlushAppends writes them with one write, then sets the
  // record count of the 32 `header` bytes to the records now in the file
  // and writes the header, so the header's count never runs ahead of the
  // records. Every read of the file through this object, and a write of
  // another record, flushes first. A flush that fails cuts the file back to
  // the records it held before, sets the header's count to them (on disk
  // too), drops the gathered records and raises. GatherAppends(nullptr)
  // stops gathering; the caller flushes before.
  void GatherAppends(uint8_t* header);
  bool Gathering() const { return gather_header_ != nullptr; }
  void FlushAppends();
  size_t GatheredBytes() const { return gathered_.size(); }
  // Whether record n waits among the gathered ones.
  bool Gathered(uint32_t n) const {
    return !gathered_.empty() && n >= gathered_first_ &&
           n < gathered_first_ + gathered_.size() / record_size_;
  }
  // Drops the gathered records from n on (an append taken back).
  void DropGathered(uint32_t n);
  // (file size - header size) div record size.
  uint32_t RecordCountFromSize();
  // The same; for a file nobody else can write (read-ahead on) measured once
  // and then kept up to date by this object's writes.
  uint32_t RecordCount();

  // Record reads through a read-ahead window (kReadAhead bytes from the
  // first record asked for, or ending with the last one when a walk goes
  // backward), so that a walk needs one read() a window and not one a cache
  // block. A walk forward that has crossed a window's end gets the next
  // window read beside it while it works (see BackgroundRead). Only for a
  // file nobody else can write (the table held exclusively): every write
  // through this object, a new binding and Invalidate drop the window and a
  // read beside; whoever writes the file otherwise calls Invalidate.
  void SetReadAhead(bool on);
  void Invalidate() {
    background_.Drop();
    DropWindow();
    count_known_ = false;
    resident_.Clear();
  }
  static constexpr int64_t kReadAhead = 256 * 1024;

  // Columns of every record kept in memory (see ResidentColumns), under the
  // same terms as the read-ahead window: only while it is on, kept current
  // by this object's writes (a failed one drops them), dropped by
  // Invalidate, a new binding and any change of the cipher. The first
  // column is always the deleted flag.
  void SetResidentRanges(std::vector<ResidentColumns::Range> ranges);
  // The columns of every record, made with one pass over the file when they
  // are not held; null when no column is asked for, read-ahead is off, or
  // the file could not be read whole.
  const ResidentColumns* Resident();
  // Whether every byte of [from, to) of a record is in a column asked for.
  bool ResidentCovers(uint32_t from, uint32_t to) const { return resident_.Covers(from, to); }

  void Decrypt(uint32_t n, uint8_t* record);
  void Encrypt(uint32_t n, uint8_t* record);
  bool crypt_active() const;
  // Reads may leave records sealed: the cipher decrypts parts of records.
  bool can_seal() const;

 private:
  int64_t ReadBytes(int64_t offset, uint8_t* dest, int64_t count);
  void DropWindow() {
    ahead_length_ = 0;
    open_lo_ = open_hi_ = 0;
  }
  // The window's first record and the number of whole records in it.
  uint32_t WindowFirst() const {
    return uint32_t((ahead_offset_ - header_size_) / record_size_) + 1;
  }
  uint32_t WindowRecords() const { return uint32_t(ahead_length_ / record_size_); }
  // A new window holding bytes [offset, offset + count).
  void RefillWindow(int64_t offset, int64_t count);
  const uint8_t* WindowBytes() const { return ahead_.data() + ahead_skew_; }
  // Makes the blocks of `predict` open in records [lo, hi) of the window
  // (see open_).
  void OpenInWindow(const uint8_t* predict, uint32_t lo, uint32_t hi);
  // Decrypts into open_ the blocks of `mask` of records [lo, hi).
  void DecryptIntoWindow(const uint8_t* mask, uint32_t lo, uint32_t hi);
  // Byte ranges [from, to) of a record covered by the blocks of a mask.
  void MaskRuns(const uint8_t* mask, std::vector<std::pair<uint32_t, uint32_t>>& runs) const;
  uint32_t MaskBytes() const { return ((record_size_ + 7) / 8 + 7) / 8; }

  TProxyStream* stream_ = nullptr;
  TXBDBFCrypt* crypt_ = nullptr;
  uint32_t header_size_ = 0;
  uint32_t record_size_ = 1;
  bool read_ahead_ = false;
  // The window's bytes start at ahead_skew_ in ahead_, which has room for
  // kWindowHead bytes more than a read, so that a window that follows on
  // can keep a few bytes of the one before it in front of a read.
  static constexpr int64_t kWindowHead = kReadAhead / 2;
  // Windows read beside a walk ahead of it.
  static constexpr size_t kPiecesAhead = 2;
  std::vector<uint8_t> ahead_, incoming_;
  int64_t ahead_skew_ = 0;
  int64_t ahead_offset_ = 0;
  int64_t ahead_length_ = 0;
  // Decrypted copies of chosen blocks of the window's records, at the same
  // places as in the window (which always holds the file's bytes as they are):
  // the blocks whose bits are set in open_mask_, in records open_lo_ ..
  // open_hi_-1, decrypted under the cipher of open_generation_.
  std::vector<uint8_t> open_;
  std::vector<uint8_t> open_mask_;
  std::vector<std::pair<uint32_t, uint32_t>> open_runs_;
  uint32_t open_lo_ = 0, open_hi_ = 0;
  uint64_t open_generation_ = 0;
  // Work lists of DecryptIntoWindow.
  std::vector<uint8_t> new_mask_;
  std::vector<std::pair<uint32_t, uint32_t>> new_runs_;
  std::vector<uint32_t> open_recnos_;
  std::vector<uint8_t*> open_records_;
  // FetchBlocks's work.
  std::vector<std::pair<uint32_t, uint32_t>> fetch_runs_;
  std::vector<uint8_t> fetch_bytes_;
  BackgroundRead background_;
  // ReadSingle's mapping of the file.
  FileReadView single_view_;
  bool map_single_ = false;
  // Reads every record's columns into resident_ (left invalid on failure).
  void BuildResident();
  bool ScanResident(uint32_t count);
  ResidentColumns resident_;
  uint64_t resident_generation_ = 0;
  bool resident_crypt_ = false;
  bool count_known_ = false;
  uint32_t known_count_ = 0;
  // The gathered appends (see GatherAppends): records gathered_first_ on,
  // encrypted, or in the clear until the flush encrypts them together
  // (gathered_clear_, under the cipher's activation gathered_generation_),
  // and the header whose count a flush sets.
  uint8_t* gather_header_ = nullptr;
  std::vector<uint8_t> gathered_;
  uint32_t gathered_first_ = 0;
  bool gathered_clear_ = false;
  uint64_t gathered_generation_ = 0;
};

}  // namespace xb
