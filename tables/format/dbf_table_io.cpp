#include "tables/format/dbf_table_io.h"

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

bool TableIo::crypt_active() const { return crypt_ != nullptr && crypt_->GetActive(); }

void TableIo::Decrypt(uint32_t n, uint8_t* record) {
  if (crypt_active()) crypt_->Decrypt(n, record, int32_t(record_size_));
}

void TableIo::Encrypt(uint32_t n, uint8_t* record) {
  if (crypt_active()) crypt_->Encrypt(n, record, int32_t(record_size_));
}

bool TableIo::can_seal() const { return crypt_ != nullptr && crypt_->CanDecryptPart(); }

uint32_t TableIo::ReadSealed(uint32_t first, uint32_t count, uint8_t* dest, bool& sealed) {
  sealed = false;
  if (!can_seal()) return ReadRecords(first, count, dest);
  if (stream_ == nullptr || count == 0 || first == 0) return 0;
  int64_t bytes = ReadAt(*stream_, RecordOffset(first), dest, int64_t(count) * record_size_);
  sealed = true;
  return uint32_t(bytes / record_size_);
}

void TableIo::OpenPart(uint32_t n, uint8_t* record, uint32_t from, uint32_t to) {
  // A record is sealed only while the cipher can open parts of it.
  if (can_seal())
    crypt_->DecryptPart(n, record, int32_t(record_size_), int32_t(from), int32_t(to));
}

uint32_t TableIo::ReadRecords(uint32_t first, uint32_t count, uint8_t* dest) {
  if (stream_ == nullptr || count == 0 || first == 0) return 0;
  int64_t bytes = ReadAt(*stream_, RecordOffset(first), dest, int64_t(count) * record_size_);
  uint32_t k = uint32_t(bytes / record_size_);
  if (crypt_active())
    for (uint32_t i = 0; i < k; ++i)
      crypt_->Decrypt(first + i, dest + size_t(i) * record_size_, int32_t(record_size_));
  return k;
}

void TableIo::WriteRecord(uint32_t n, const uint8_t* record, uint8_t* scratch) {
  const uint8_t* out = record;
  if (crypt_active()) {
    std::memcpy(scratch, record, record_size_);
    crypt_->Encrypt(n, scratch, int32_t(record_size_));
    out = scratch;
  }
  WriteAt(*stream_, RecordOffset(n), out, record_size_);
}

uint32_t TableIo::RecordCountFromSize() {
  int64_t size = stream_ != nullptr ? stream_->GetSize() : 0;
  if (size <= int64_t(header_size_)) return 0;
  int64_t n = (size - header_size_) / record_size_;
  return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n);
}

}  // namespace xb
