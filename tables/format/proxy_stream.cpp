/*
 * Each TProxyStream operation is dispatched by type_: pstFile goes to the xb file calls on
 * handle_, and the stream kinds go to the xb::Stream that ActiveStream returns once the matching
 * open flag is set. TAccessMode turns its booleans into the bit value that Open passes to
 * xb::OpenFile. When MapHead has succeeded, WriteAt copies bytes inside the mapped head directly.
 * UnmapHead runs on Close and whenever SetEndOfFile cuts inside the head. LoadFromFile opens its
 * source before the target is cut.
 */
#include "tables/format/proxy_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_util.h"
#include "tables/format/mem_mgr.h"

// --- access mode ---------------------------------------------------------

uint32_t TAccessMode::GetAccessMode() const {
  // OpenRead adds no bit, so a mode that is read-only and exclusive answers 0x10; write together
  // with read-write answers 0x03.
  return (open_write_ ? 0x01u : 0) | (open_read_write_ ? 0x02u : 0) |
         (share_exclusive_ ? 0x10u : 0) | (share_deny_write_ ? 0x20u : 0) |
         (share_deny_none_ ? 0x40u : 0);
}

void TAccessMode::SetAccessMode(uint32_t value) {
  // Example: 0x22 sets OpenReadWrite and ShareDenyWrite and clears OpenRead, OpenWrite,
  // ShareExclusive and ShareDenyNone.
  open_read_ = (value & 0x03) == 0;
  open_write_ = (value & 0x01) != 0;
  open_read_write_ = (value & 0x02) != 0;
  share_exclusive_ = (value & 0x10) != 0;
  share_deny_write_ = (value & 0x20) != 0;
  share_deny_none_ = (value & 0x40) != 0;
}

// --- TProxyStream ---------------------------------------------------------

TProxyStream::~TProxyStream() { Close(); }

xb::Stream* TProxyStream::ActiveStream() {
  // A closed stream kind answers null, so Read, Write, Seek and GetSize answer -1 before Open and
  // after Close.
  if (type_ == pstInnerStream) return inner_stream_open_ ? &inner_stream_ : nullptr;
  if (type_ == pstOuterStream) return outer_stream_open_ ? outer_stream_ : nullptr;
  return nullptr;
}

int TProxyStream::Open() {
  switch (type_) {
    case pstFile:
      // A file that is already open keeps its handle, so a changed FileName or AccessMode takes
      // effect only after Close.
      if (handle_ < 0) handle_ = xb::OpenFile(file_name_, access_mode_.GetAccessMode());
      return handle_;
    case pstInnerStream:
      // The stream kinds rewind to position 0 on every Open, even when they are already open.
      inner_stream_.Seek(0, 0);
      inner_stream_open_ = true;
      return 0;
    case pstOuterStream:
      if (!outer_stream_) return -1;
      outer_stream_->Seek(0, 0);
      outer_stream_open_ = true;
      return 0;
  }
  return -1;
}

int TProxyStream::CreateProxyStream() {
  switch (type_) {
    case pstFile:
      // Closing first releases the old handle and any mapped head before the new file replaces
      // them.
      Close();
      handle_ = xb::CreateFile(file_name_);
      return handle_;
    case pstInnerStream:
      inner_stream_.SetSize(0);
      inner_stream_.Seek(0, 0);
      inner_stream_open_ = true;
      return 0;
    case pstOuterStream:
      if (!outer_stream_) return -1;
      outer_stream_->SetSize(0);
      outer_stream_->Seek(0, 0);
      outer_stream_open_ = true;
      return 0;
  }
  return -1;
}

bool TProxyStream::IsOpen() const {
  switch (type_) {
    case pstFile:
      return handle_ >= 0;
    case pstInnerStream:
      return inner_stream_open_;
    case pstOuterStream:
      return outer_stream_open_;
  }
  return false;
}

bool TProxyStream::Close() {
  // The head is unmapped before the handle goes, so WriteAt cannot reach the mapping of a closed
  // file.
  UnmapHead();
  // A handle of -1 counts as closed successfully.
  const bool closed = handle_ < 0 || xb::CloseFile(handle_);
  handle_ = -1;
  inner_stream_open_ = false;
  outer_stream_open_ = false;
  return closed;
}

int64_t TProxyStream::Read(void* buffer, int64_t count) {
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::ReadFile(handle_, buffer, count);
  xb::Stream* s = ActiveStream();
  return s ? s->Read(buffer, count) : -1;
}

int64_t TProxyStream::Write(const void* buffer, int64_t count) {
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::WriteFile(handle_, buffer, count);
  xb::Stream* s = ActiveStream();
  return s ? s->Write(buffer, count) : -1;
}

int64_t TProxyStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::ReadFileAt(handle_, offset, buffer, count);
  // The position stays after the read, unlike the pstFile path; a failed seek answers -1.
  if (Seek(offset, 0) != offset) return -1;
  return Read(buffer, count);
}

bool TProxyStream::MapHead(size_t length) {
  if (type_ != pstFile || handle_ < 0) return false;
  // An existing mapping is never remapped: with a 512-byte head, a request for 1024 answers false
  // and the head stays at 512.
  if (head_ != nullptr) return head_length_ >= length;
  head_ = xb::MapFileHead(handle_, length);
  head_length_ = head_ != nullptr ? length : 0;
  return head_ != nullptr;
}

void TProxyStream::UnmapHead() {
  xb::UnmapFileHead(head_, head_length_);
  head_ = nullptr;
  head_length_ = 0;
}

int64_t TProxyStream::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  // The whole range must lie inside the head: offset 500 with count 20 against a 512-byte head
  // ends at 520, so it goes to WriteFileAt.
  if (type_ == pstFile && head_ != nullptr && offset >= 0 && count >= 0 &&
      uint64_t(offset) + uint64_t(count) <= head_length_) {
    std::memcpy(head_ + offset, buffer, size_t(count));
    return count;
  }
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::WriteFileAt(handle_, offset, buffer, count);
  if (Seek(offset, 0) != offset) return -1;
  return Write(buffer, count);
}

int64_t TProxyStream::Seek(int64_t offset, int origin) {
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::SeekFile(handle_, offset, origin);
  xb::Stream* s = ActiveStream();
  return s ? s->Seek(offset, origin) : -1;
}

int64_t TProxyStream::GetSize() {
  if (type_ == pstFile) return handle_ < 0 ? -1 : xb::FileSize(handle_);
  xb::Stream* s = ActiveStream();
  return s ? s->GetSize() : -1;
}

bool TProxyStream::SetEndOfFile() {
  // Seek(0, 1) reads the current position without moving it.
  const int64_t pos = Seek(0, 1);
  if (pos < 0) return false;
  // A cut inside the head unmaps it, so the mapping never covers bytes past the new end.
  if (type_ == pstFile && uint64_t(pos) < head_length_) UnmapHead();
  if (type_ == pstFile) return xb::TruncateFile(handle_, pos);
  // Seek answered a position, so the active stream is not null here.
  ActiveStream()->SetSize(pos);
  return true;
}

bool TProxyStream::Lock(uint32_t offset, uint32_t length) {
  switch (type_) {
    case pstFile:
      return LockFileRange(handle_, offset, length);
    case pstInnerStream:
      return true;
    case pstOuterStream:
      // With no handler the lock counts as granted; the handler receives neither offset nor
      // length.
      if (!OnLockEvent) return true;
      {
        bool success = false;
        // The handler must set success, which starts as false.
        OnLockEvent(this, type_, outer_stream_, success);
        return success;
      }
  }
  return false;
}

bool TProxyStream::Unlock(uint32_t offset, uint32_t length) {
  switch (type_) {
    case pstFile:
      return UnlockFileRange(handle_, offset, length);
    case pstInnerStream:
      return true;
    case pstOuterStream:
      if (!OnUnlockEvent) return true;
      {
        bool success = false;
        OnUnlockEvent(this, type_, outer_stream_, success);
        return success;
      }
  }
  return false;
}

void TProxyStream::LoadFromFile(const std::string& name) {
  // The memory stream loads by itself, without the open checks below.
  if (type_ == pstInnerStream) {
    inner_stream_.LoadFromFile(name);
    return;
  }
  if (type_ == pstOuterStream && !outer_stream_) {
    throw EWriteError("TProxyStream.LoadFromFile: no outer stream");
  }
  if (type_ == pstFile && handle_ < 0) {
    throw EWriteError("TProxyStream.LoadFromFile: \"" + file_name_ + "\" is not open");
  }
  // Open the source before anything of the target is cut.
  const int src = xb::OpenFile(name, xb::kOpenRead | xb::kShareDenyWrite);
  if (src < 0) throw EFOpenError("Cannot open file \"" + name + "\". " + xb::LastErrorText());
  constexpr uint32_t kChunk = 61440;
  try {
    xb::RegistryBuffer buffer(std::string("TProxyStream.LoadFromFile"), kChunk);
    // Only pstOuterStream sets out; pstFile writes through Write on handle_.
    xb::Stream* out = type_ == pstOuterStream ? outer_stream_ : nullptr;
    if (out) {
      out->SetSize(0);
      out->Seek(0, 0);
    } else if (Seek(0, 0) != 0 || !SetEndOfFile()) {
      throw EWriteError("TProxyStream.LoadFromFile: " + xb::LastErrorText());
    }
    for (;;) {
      const int64_t n = xb::ReadFile(src, buffer.data(), kChunk);
      if (n < 0) throw EReadError("TProxyStream.LoadFromFile: " + xb::LastErrorText());
      if (n == 0) break;
      const int64_t w = out ? out->Write(buffer.data(), n) : Write(buffer.data(), n);
      // A short write counts as a failure.
      if (w != n) throw EWriteError("TProxyStream.LoadFromFile: " + xb::LastErrorText());
    }
    if (out) {
      // The target is rewound to 0 so that the next read starts at the loaded bytes.
      out->Seek(0, 0);
    } else {
      Seek(0, 0);
    }
  } catch (...) {
    // The source is closed on every error path before the exception is rethrown.
    xb::CloseFile(src);
    throw;
  }
  xb::CloseFile(src);
}
