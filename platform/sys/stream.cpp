/*
 * Implements MemoryStream over a byte vector whose size is the stream's size, and fills one from a
 * file opened through the share modes of files.h.
 */
#include "platform/sys/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"

namespace xb {

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t size = GetSize();
  // Seek may leave the position past the end, so the bytes left are clamped at 0: size 10,
  // position 12, count 5 gives 0.
  const int64_t n = std::min(count, std::max<int64_t>(0, size - position_));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // Growing fills any gap before the position with zero bytes: size 4, position 8, writing 2 gives
  // size 10 with bytes 4 to 7 zero.
  if (end > GetSize()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, int origin) {
  // An unknown origin yields base -1, and so the -1 answer.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : origin == 2 ? GetSize() : -1;
  if (base < 0 || base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

void MemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // Shrinking pulls a position past the new end back to it.
  position_ = std::min(position_, GetSize());
}

void MemoryStream::LoadFromFile(const std::string& name) {
  const int fd = OpenFile(name, kOpenRead | kShareDenyWrite);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + name + "\". " + LastErrorText());
  // Denying others write access keeps the size fixed while it is read.
  std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(0, FileSize(fd))));
  const int64_t n = ReadFile(fd, bytes.data(), static_cast<int64_t>(bytes.size()));
  CloseFile(fd);
  // On a short read the old content and position stay as they were.
  if (n != static_cast<int64_t>(bytes.size())) throw EReadError("Stream read error");
  data_ = std::move(bytes);
  position_ = 0;
}

}  // namespace xb
