#include "tables/format/dbf_table_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/block_mask.h"
#include "tables/format/column_scan.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/proxy_stream.h"

namespace xb {

void ThrowWriteError(const std::string& prefix) {
  // A short write sets no error number; the usual cause is a full disk.
  int error = errno != 0 ? errno : ENOSPC;
  std::string text = ErrorText(error);
  if (text.size() > 500) text.resize(500);
  throw Exception(prefix + text);
}

void WriteAt(TProxyStream& stream, int64_t offset, const void* data, int64_t count) {
  errno = 0;
  if (stream.Seek(offset, 0) != offset) ThrowWriteError();
  if (count <= 0) return;
  if (stream.Write(data, count) != count) ThrowWriteError();
}

int64_t ReadAt(TProxyStream& stream, int64_t offset, void* data, int64_t count) {
  if (stream.Seek(offset, 0) != offset) return 0;
  int64_t n = stream.Read(data, count);
  return n < 0 ? 0 : n;
}

void WritePositioned(TProxyStream& stream, int64_t offset, const void* data, int64_t count) {
  errno = 0;
  if (count > 0 && stream.WriteAt(offset, data, count) != count) ThrowWriteError();
}

int64_t ReadPositioned(TProxyStream& stream, int64_t offset, void* data, int64_t count) {
  const int64_t n = stream.ReadAt(offset, data, count);
  return n < 0 ? 0 : n;
}

bool TableIo::crypt_active() const { return crypt_ != nullptr && crypt_->GetActive(); }

void TableIo::Decrypt(uint32_t n, uint8_t* record) {
  if (crypt_active()) crypt_->Decrypt(n, record, int32_t(record_size_));
}

void TableIo::Encrypt(uint32_t n, uint8_t* record) {
  if (crypt_active()) crypt_->Encrypt(n, record, int32_t(record_size_));
}

bool TableIo::ReadSingle(uint32_t n, uint8_t* dest) {
  if (n == 0 || stream_ == nullptr) return false;
  const int64_t at = RecordOffset(n);
  // The mapping holds the file's bytes as a read gives them, but where the
  // file was cut shorter since it was mapped the page the file now ends in
  // reads as zeros past its end (a page wholly past it is refused). So a
  // record whose last byte reads zero may not be in the file whole: it is
  // read from the file, which tells (a zero that is the record's own costs
  // only that read).
  const bool mapped = map_single_ && single_view_.Read(stream_->Handle(), at, dest, record_size_) &&
                      dest[record_size_ - 1] != 0;
  if (!mapped && ReadPositioned(*stream_, at, dest, record_size_) != int64_t(record_size_))
    return false;
  Decrypt(n, dest);
  return true;
}

void TableIo::SetReadAhead(bool on) {
  read_ahead_ = on;
  Invalidate();
  if (!on) {
    background_.Stop();
    std::vector<uint8_t>().swap(ahead_);
    std::vector<uint8_t>().swap(incoming_);
    std::vector<uint8_t>().swap(open_);
  }
}

int64_t TableIo::ReadBytes(int64_t offset, uint8_t* dest, int64_t count) {
  FlushAppends();
  if (!read_ahead_ || count > kReadAhead / 2) return ReadPositioned(*stream_, offset, dest, count);
  if (offset < ahead_offset_ || offset + count > ahead_offset_ + ahead_length_)
    RefillWindow(offset, count);
  const int64_t n = std::max<int64_t>(0, std::min(count, ahead_offset_ + ahead_length_ - offset));
  if (n > 0) std::memcpy(dest, WindowBytes() + (offset - ahead_offset_), size_t(n));
  return n;
}

void TableIo::RefillWindow(int64_t offset, int64_t count) {
  FlushAppends();
  const int64_t end = ahead_offset_ + ahead_length_;
  if (ahead_length_ >= kReadAhead && offset >= ahead_offset_ && offset < end) {
    // A walk forward runs past the end of a whole window: the new window
    // keeps the bytes asked for that the old one has and goes on with those
    // after its end, read beside the walk since the last window when they
    // were.
    const int64_t keep = end - offset;
    int64_t got = background_.Take(end, incoming_);
    if (got < 0) {
      incoming_.resize(size_t(kWindowHead + kReadAhead));
      got = ReadPositioned(*stream_, end, incoming_.data() + kWindowHead, kReadAhead);
      if (got >= kReadAhead)
        background_.Start(stream_->Handle(), end + got, kReadAhead, kWindowHead, kPiecesAhead);
    }
    std::memcpy(incoming_.data() + kWindowHead - keep, WindowBytes() + (offset - ahead_offset_),
                size_t(keep));
    ahead_.swap(incoming_);
    DropWindow();
    ahead_skew_ = kWindowHead - keep;
    ahead_offset_ = offset;
    ahead_length_ = keep + got;
    return;
  }
  background_.Drop();
  // A walk going backward asks for the records just before the window: the
  // new window ends with them. Else it starts with the bytes asked for.
  int64_t start = offset;
  if (ahead_length_ > 0 && offset + count == ahead_offset_) {
    const int64_t end_record = (ahead_offset_ - header_size_) / record_size_;
    const int64_t per_window = kReadAhead / record_size_;
    start = header_size_ + std::max<int64_t>(0, end_record - per_window) * record_size_;
  }
  ahead_.resize(size_t(kWindowHead + kReadAhead));
  DropWindow();
  ahead_skew_ = 0;
  ahead_offset_ = start;
  ahead_length_ = ReadPositioned(*stream_, start, ahead_.data(), kReadAhead);
}

bool TableIo::can_seal() const { return crypt_ != nullptr && crypt_->CanDecryptPart(); }

uint32_t TableIo::ReadSealed(uint32_t first, uint32_t count, uint8_t* dest, bool& sealed) {
  sealed = false;
  if (!can_seal()) return ReadRecords(first, count, dest);
  if (stream_ == nullptr || count == 0 || first == 0) return 0;
  int64_t bytes = ReadBytes(RecordOffset(first), dest, int64_t(count) * record_size_);
  sealed = true;
  return uint32_t(bytes / record_size_);
}

uint32_t TableIo::ReadWalk(uint32_t first, uint32_t count, uint8_t* dest, bool forward,
                           const uint8_t* predict, WalkFill& fill) {
  fill = {};
  // Records the cipher cannot open in parts come whole: for a file in the
  // clear a whole record from the window costs less than choosing its blocks.
  if (!read_ahead_ || !can_seal()) return ReadSealed(first, count, dest, fill.sealed);
  if (stream_ == nullptr || count == 0 || first == 0) return 0;
  const int64_t offset = RecordOffset(first), bytes = int64_t(count) * record_size_;
  // A read larger than a window passes it by: the records come whole.
  if (!LeanWalks() || bytes > kReadAhead / 2) return ReadSealed(first, count, dest, fill.sealed);
  if (offset < ahead_offset_ || offset + bytes > ahead_offset_ + ahead_length_)
    RefillWindow(offset, bytes);
  const int64_t held = std::min(bytes, ahead_offset_ + ahead_length_ - offset);
  const uint32_t k = held > 0 && offset >= ahead_offset_ ? uint32_t(held / record_size_) : 0;
  if (k == 0) return 0;
  // The records stay in the window: only the blocks the walk reads come
  // over, decrypted.
  fill.sealed = true;
  fill.lean = true;
  const uint32_t window_first = WindowFirst(), window_end = window_first + WindowRecords();
  if (open_generation_ != crypt_->Generation()) open_lo_ = open_hi_ = 0;
  if (predict != nullptr)
    OpenInWindow(predict, forward ? first : window_first, forward ? window_end : first + k);
  // The records get what of them is open.
  const uint32_t lo = std::max(first, open_lo_), hi = std::min(first + k, open_hi_);
  if (lo >= hi) return k;
  for (uint32_t r = lo; r < hi; ++r) {
    const uint8_t* from = open_.data() + size_t(r - window_first) * record_size_;
    uint8_t* to = dest + size_t(r - first) * record_size_;
    for (const auto& [a, b] : open_runs_) std::memcpy(to + a, from + a, b - a);
  }
  fill.open = open_mask_.data();
  fill.open_from = lo - first;
  fill.open_to = hi - first;
  return k;
}

void TableIo::FetchBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                          const uint8_t* masks, size_t stride) {
  FlushAppends();
  for (size_t i = 0; i < count; ++i) {
    MaskRuns(masks + i * stride, fetch_runs_);
    if (fetch_runs_.empty()) continue;
    const uint32_t n = recnos[i];
    const int64_t offset = RecordOffset(n);
    const uint8_t* from;
    if (ahead_length_ > 0 && offset >= ahead_offset_ &&
        offset + record_size_ <= ahead_offset_ + ahead_length_) {
      from = WindowBytes() + (offset - ahead_offset_);
    } else {
      // Only the bytes from the first block to the last one asked for.
      const uint32_t a = fetch_runs_.front().first, b = fetch_runs_.back().second;
      fetch_bytes_.resize(record_size_);
      if (stream_ == nullptr ||
          ReadPositioned(*stream_, offset + a, fetch_bytes_.data() + a, b - a) != int64_t(b - a))
        throw Exception("TXBSmartDBF: Can not read record " + std::to_string(n) + ".");
      from = fetch_bytes_.data();
    }
    for (const auto& [a, b] : fetch_runs_) std::memcpy(records[i] + a, from + a, b - a);
  }
}

void TableIo::MaskRuns(const uint8_t* mask,
                       std::vector<std::pair<uint32_t, uint32_t>>& runs) const {
  runs.clear();
  ForEachBlockRun(mask, (record_size_ + 7) / 8, [&](size_t b, size_t e) {
    runs.emplace_back(uint32_t(8 * b), std::min(uint32_t(8 * e), record_size_));
  });
}

void TableIo::OpenInWindow(const uint8_t* predict, uint32_t lo, uint32_t hi) {
  const size_t mask_bytes = MaskBytes();
  if (open_lo_ < open_hi_ && open_lo_ <= lo && hi <= open_hi_) {
    // The records are open: only blocks not opened yet, in all of them.
    if (!block_mask::AnyNotIn(predict, open_mask_.data(), mask_bytes)) return;
    new_mask_.resize(mask_bytes);
    block_mask::AndNot(new_mask_.data(), predict, open_mask_.data(), mask_bytes);
    DecryptIntoWindow(new_mask_.data(), open_lo_, open_hi_);
    block_mask::OrInto(open_mask_.data(), new_mask_.data(), mask_bytes);
  } else {
    if (!block_mask::Any(predict, mask_bytes)) return;
    // Other records: what was open of the window is given up.
    open_lo_ = open_hi_ = 0;
    DecryptIntoWindow(predict, lo, hi);
    open_mask_.assign(predict, predict + mask_bytes);
    open_lo_ = lo;
    open_hi_ = hi;
  }
  MaskRuns(open_mask_.data(), open_runs_);
  open_generation_ = crypt_->Generation();
}

void TableIo::DecryptIntoWindow(const uint8_t* mask, uint32_t lo, uint32_t hi) {
  MaskRuns(mask, new_runs_);
  if (new_runs_.empty() || lo >= hi) return;
  if (open_.size() < ahead_.size()) open_.resize(ahead_.size());
  const uint32_t window_first = WindowFirst();
  open_recnos_.clear();
  open_records_.clear();
  for (uint32_t r = lo; r < hi; ++r) {
    const size_t at = size_t(r - window_first) * record_size_;
    for (const auto& [a, b] : new_runs_) std::memcpy(&open_[at + a], WindowBytes() + at + a, b - a);
    open_recnos_.push_back(r);
    open_records_.push_back(&open_[at]);
  }
  crypt_->DecryptGathered(int32_t(record_size_), open_recnos_.size(), open_recnos_.data(),
                          open_records_.data(), mask, 0);
}

uint32_t TableIo::OpenGroupBlocks() const {
  return can_seal() ? uint32_t(crypt_->PartGranularity()) / 8 : 1;
}

void TableIo::OpenBlocks(size_t count, const uint32_t* recnos, uint8_t* const* records,
                         const uint8_t* masks, size_t stride) {
  if (can_seal())
    crypt_->DecryptGathered(int32_t(record_size_), count, recnos, records, masks, stride);
}

uint32_t TableIo::ReadRecords(uint32_t first, uint32_t count, uint8_t* dest) {
  if (stream_ == nullptr || count == 0 || first == 0) return 0;
  int64_t bytes = ReadBytes(RecordOffset(first), dest, int64_t(count) * record_size_);
  uint32_t k = uint32_t(bytes / record_size_);
  if (crypt_active()) crypt_->DecryptRecords(first, dest, k, int32_t(record_size_));
  return k;
}

void TableIo::GatherAppends(uint8_t* header) {
  gather_header_ = read_ahead_ ? header : nullptr;
  if (gather_header_ != nullptr) gathered_.reserve(kReadAhead + record_size_);
}

void TableIo::FlushAppends() {
  if (gathered_.empty()) return;
  const uint32_t before = gathered_first_ - 1;
  const uint32_t after = before + uint32_t(gathered_.size() / record_size_);
  try {
    if (gathered_clear_) {
      // Records taken in the clear are encrypted together, under the cipher
      // they were taken with.
      if (!crypt_active() || !crypt_->EncryptsWithoutEvents() ||
          crypt_->Generation() != gathered_generation_)
        throw Exception("TXBSmartDBF: the cipher changed while records were appended.");
      crypt_->EncryptRecords(gathered_first_, gathered_.data(), after - before,
                             int32_t(record_size_));
      gathered_clear_ = false;
    }
    WritePositioned(*stream_, RecordOffset(gathered_first_), gathered_.data(),
                    int64_t(gathered_.size()));
    gathered_.clear();
    if (gather_header_ != nullptr) {
      StoreLE32(gather_header_ + 4, after);
      WritePositioned(*stream_, 0, gather_header_, 32);
    }
  } catch (...) {
    gathered_.clear();
    resident_.Clear();
    try {
      const int64_t end = RecordOffset(before + 1);
      if (stream_->GetSize() > end && stream_->Seek(end, 0) == end) stream_->SetEndOfFile();
      if (gather_header_ != nullptr) {
        StoreLE32(gather_header_ + 4, before);
        WritePositioned(*stream_, 0, gather_header_, 32);
      }
    } catch (...) {
      // The failure that brought us here is the one reported.
    }
    Invalidate();
    throw;
  }
}

void TableIo::DropGathered(uint32_t n) {
  if (!Gathered(n)) return;
  gathered_.resize(size_t(n - gathered_first_) * record_size_);
  count_known_ = false;
  resident_.Clear();
}

void TableIo::WriteRecord(uint32_t n, const uint8_t* record, uint8_t* scratch) {
  if (gather_header_ != nullptr && read_ahead_) {
    const uint32_t next = gathered_.empty()
                              ? RecordCount() + 1
                              : gathered_first_ + uint32_t(gathered_.size() / record_size_);
    if (n == next) {
      // A cipher without events encrypts the gathered records together at
      // the flush; any other encrypts each as it comes. Records gathered
      // one way, or under another activation, are written first.
      const bool later = crypt_active() && crypt_->EncryptsWithoutEvents();
      const uint64_t generation = crypt_ != nullptr ? crypt_->Generation() : 0;
      if (!gathered_.empty() &&
          (later != gathered_clear_ || (later && generation != gathered_generation_)))
        FlushAppends();
      if (gathered_.empty()) {
        gathered_first_ = n;
        gathered_clear_ = later;
        gathered_generation_ = generation;
      }
      const size_t at = gathered_.size();
      gathered_.resize(at + record_size_);
      std::memcpy(gathered_.data() + at, record, record_size_);
      if (crypt_active() && !later)
        crypt_->Encrypt(n, gathered_.data() + at, int32_t(record_size_));
      background_.Drop();
      DropWindow();
      if (count_known_ && n > known_count_) known_count_ = n;
      resident_.Put(n, record);
      return;
    }
  }
  FlushAppends();
  const uint8_t* out = record;
  if (crypt_active()) {
    std::memcpy(scratch, record, record_size_);
    crypt_->Encrypt(n, scratch, int32_t(record_size_));
    out = scratch;
  }
  background_.Drop();
  DropWindow();
  try {
    WritePositioned(*stream_, RecordOffset(n), out, record_size_);
  } catch (...) {
    resident_.Clear();
    throw;
  }
  if (count_known_ && n > known_count_) known_count_ = n;
  resident_.Put(n, record);
}

void TableIo::SetResidentRanges(std::vector<ResidentColumns::Range> ranges) {
  if (!ranges.empty()) ranges.insert(ranges.begin(), ResidentColumns::Range{0, 1});
  resident_.SetRanges(std::move(ranges));
}

const ResidentColumns* TableIo::Resident() {
  if (!read_ahead_ || stream_ == nullptr || resident_.ranges().empty()) return nullptr;
  const uint64_t generation = crypt_ != nullptr ? crypt_->Generation() : 0;
  if (resident_.valid() &&
      (resident_generation_ != generation || resident_crypt_ != crypt_active() ||
       resident_.count() != RecordCount()))
    resident_.Clear();
  if (!resident_.valid()) BuildResident();
  return resident_.valid() ? &resident_ : nullptr;
}

// One walk over the file through the read-ahead window, bringing only the
// blocks of the columns into the records (as a lean walk does).
void TableIo::BuildResident() {
  FlushAppends();
  const uint32_t count = RecordCount();
  if (ScanResident(count)) return;
  resident_.Begin(count);
  std::vector<uint8_t> mask(MaskBytes(), 0);
  for (const ResidentColumns::Range& r : resident_.ranges())
    for (uint32_t b = r.offset / 8; b < (r.offset + r.width + 7) / 8; ++b)
      mask[b >> 3] |= uint8_t(1u << (b & 7));
  const uint32_t per = std::max<uint32_t>(1, uint32_t(kReadAhead / 2 / record_size_));
  std::vector<uint8_t> records(size_t(per) * record_size_);
  for (uint32_t first = 1; first <= count;) {
    WalkFill fill;
    const uint32_t got =
        ReadWalk(first, std::min(per, count - first + 1), records.data(), true, mask.data(), fill);
    if (got == 0) {
      resident_.Clear();
      return;
    }
    for (uint32_t r = 0; r < got; ++r) {
      uint8_t* record = records.data() + size_t(r) * record_size_;
      uint32_t n = first + r;
      if (fill.lean && (r < fill.open_from || r >= fill.open_to)) {
        FetchBlocks(1, &n, &record, mask.data(), 0);
        OpenBlocks(1, &n, &record, mask.data(), 0);
      } else if (!fill.lean && fill.sealed) {
        OpenRecord(n, record);
      }
      resident_.Add(record);
    }
    first += got;
  }
  resident_.End();
  resident_generation_ = crypt_ != nullptr ? crypt_->Generation() : 0;
  resident_crypt_ = crypt_active();
}

// The columns read by threads beside the caller (see ScanColumns), when the
// file holds a few pieces and the records are in the clear or the cipher
// opens parts of them. False, with nothing held, when it is not done.
bool TableIo::ScanResident(uint32_t count) {
  if (!column_scan.load() || stream_ == nullptr || stream_->GetProxyStreamType() != pstFile ||
      stream_->Handle() < 0)
    return false;
  if (crypt_active() && !can_seal()) return false;
  if (int64_t(count) * record_size_ < 4 * scan_piece_bytes.load()) return false;
  ScanSource source;
  source.fd = stream_->Handle();
  source.header_size = header_size_;
  source.record_size = record_size_;
  source.count = count;
  source.crypt = crypt_active() ? crypt_ : nullptr;
  resident_.Begin(count);
  const bool done = ScanColumns(
      source, resident_.ranges(),
      [this](uint32_t, uint32_t k, const uint8_t* packed) { resident_.AddPacked(packed, k); });
  if (!done) {
    resident_.Clear();
    return false;
  }
  resident_.End();
  resident_generation_ = crypt_ != nullptr ? crypt_->Generation() : 0;
  resident_crypt_ = crypt_active();
  return true;
}

uint32_t TableIo::RecordCount() {
  if (!read_ahead_) return RecordCountFromSize();
  if (!count_known_) {
    known_count_ = RecordCountFromSize();
    count_known_ = true;
  }
  return known_count_;
}

uint32_t TableIo::RecordCountFromSize() {
  FlushAppends();
  int64_t size = stream_ != nullptr ? stream_->GetSize() : 0;
  if (size <= int64_t(header_size_)) return 0;
  int64_t n = (size - header_size_) / record_size_;
  return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n);
}

}  // namespace xb
