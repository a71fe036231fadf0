#include "tables/format/dbf_table_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/proxy_stream.h"

namespace xb {

void ThrowWriteError() {
  // A short write sets no error number; the usual cause is a full disk.
  int error = errno != 0 ? errno : ENOSPC;
  std::string text = ErrorText(error);
  if (text.size() > 500) text.resize(500);
  throw Exception("TXBSmartDBF: " + text);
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

void TableIo::SetReadAhead(bool on) {
  read_ahead_ = on;
  Invalidate();
  if (!on) std::vector<uint8_t>().swap(ahead_);
}

int64_t TableIo::ReadBytes(int64_t offset, uint8_t* dest, int64_t count) {
  if (!read_ahead_ || count > kReadAhead / 2) return ReadPositioned(*stream_, offset, dest, count);
  if (offset < ahead_offset_ || offset + count > ahead_offset_ + ahead_length_) {
    ahead_.resize(size_t(kReadAhead));
    ahead_offset_ = offset;
    ahead_length_ = ReadPositioned(*stream_, offset, ahead_.data(), kReadAhead);
  }
  const int64_t n = std::max<int64_t>(0, std::min(count, ahead_offset_ + ahead_length_ - offset));
  if (n > 0) std::memcpy(dest, ahead_.data() + (offset - ahead_offset_), size_t(n));
  return n;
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

void TableIo::WriteRecord(uint32_t n, const uint8_t* record, uint8_t* scratch) {
  const uint8_t* out = record;
  if (crypt_active()) {
    std::memcpy(scratch, record, record_size_);
    crypt_->Encrypt(n, scratch, int32_t(record_size_));
    out = scratch;
  }
  ahead_length_ = 0;
  WritePositioned(*stream_, RecordOffset(n), out, record_size_);
  if (count_known_ && n > known_count_) known_count_ = n;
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
  int64_t size = stream_ != nullptr ? stream_->GetSize() : 0;
  if (size <= int64_t(header_size_)) return 0;
  int64_t n = (size - header_size_) / record_size_;
  return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n);
}

}  // namespace xb
