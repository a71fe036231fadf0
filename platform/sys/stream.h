// The engine's abstract byte stream and its growable in-memory form.
//
// xb::Stream is what table, memo and index storage read and write when the
// bytes do not live in a file of their own (inner and outer streams of a
// proxy, memo values); xb::MemoryStream keeps them in a byte vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xb {

// Abstract byte stream with a position. Seek origins: 0 start, 1 current,
// 2 end. Read and Write answer the bytes moved (-1 on an error).
class Stream {
 public:
  virtual ~Stream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() { return Seek(0, 1); }
  void SetPosition(int64_t position) { Seek(position, 0); }
};

// Stream over an owned byte vector. Writing past the end grows it (a gap
// reads as zero bytes); seeking is allowed anywhere at or after 0.
class MemoryStream : public Stream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  // Replaces the content by the bytes of the file `name` (read with others
  // allowed to read only) and sets the position to 0. Raises EFOpenError or
  // EReadError.
  void LoadFromFile(const std::string& name);
  const std::vector<char>& Bytes() const { return data_; }
  std::vector<char>& Bytes() { return data_; }

 private:
  std::vector<char> data_;
  int64_t position_ = 0;
};

}  // namespace xb
