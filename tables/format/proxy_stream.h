// Storage of one table, memo or index file, and the access mode that opens it.
//
// TProxyStream hides where the bytes live behind one set of operations (open,
// create, read, write, seek, size, cut, lock, unlock, close):
//   pstFile         an operating-system file, opened with the TAccessMode value
//                   (sharing emulated, see platform/sys/files.h);
//   pstInnerStream  a memory stream that the proxy owns;
//   pstOuterStream  a stream that the caller owns and sets.
// The proxy raises nothing on I/O: a failed open leaves it closed, a failed
// read or write answers -1, a failed lock false; the callers turn these into
// their own messages. It has no lock of its own: its owner serialises calls.
//
// The inner and outer streams are xb::Stream objects (platform/sys/stream.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/stream.h"

// How a pstFile proxy opens its file: the access mode value of
// platform/sys/files.h, an OR of the flags below. A fresh object reads $10.
class TAccessMode {
 public:
  uint32_t GetAccessMode() const;
  // Clears every flag, then sets each flag whose bit is set; OpenRead is set
  // when the access bits are 0 (written as $FF it reads back $73).
  void SetAccessMode(uint32_t value);

  bool GetOpenRead() const { return open_read_; }  // no bit (0)
  void SetOpenRead(bool v) { open_read_ = v; }
  bool GetOpenWrite() const { return open_write_; }  // $01
  void SetOpenWrite(bool v) { open_write_ = v; }
  bool GetOpenReadWrite() const { return open_read_write_; }  // $02
  void SetOpenReadWrite(bool v) { open_read_write_ = v; }
  bool GetShareExclusive() const { return share_exclusive_; }  // $10
  void SetShareExclusive(bool v) { share_exclusive_ = v; }
  bool GetShareDenyWrite() const { return share_deny_write_; }  // $20
  void SetShareDenyWrite(bool v) { share_deny_write_ = v; }
  bool GetShareDenyNone() const { return share_deny_none_; }  // $40
  void SetShareDenyNone(bool v) { share_deny_none_ = v; }

 private:
  bool open_read_ = true;
  bool open_write_ = false;
  bool open_read_write_ = false;
  bool share_exclusive_ = true;
  bool share_deny_write_ = false;
  bool share_deny_none_ = false;
};

enum TProxyStreamType { pstFile, pstInnerStream, pstOuterStream };

// Lock events of an outer stream: the handler locks or unlocks the whole
// stream as it sees fit and sets the flag (passed in as false) on success.
using TLockEvent =
    std::function<void(void* Sender, TProxyStreamType type, xb::Stream* stream, bool& LockSuccess)>;
using TUnlockEvent = std::function<void(void* Sender, TProxyStreamType type, xb::Stream* stream,
                                        bool& UnlockSuccess)>;

class TProxyStream {
 public:
  TProxyStream() = default;
  ~TProxyStream();  // closes the proxy
  TProxyStream(const TProxyStream&) = delete;
  TProxyStream& operator=(const TProxyStream&) = delete;

  // Properties, set by the owner before opening.
  TProxyStreamType GetProxyStreamType() const { return type_; }
  void SetProxyStreamType(TProxyStreamType type) { type_ = type; }
  TAccessMode& AccessMode() { return access_mode_; }
  const TAccessMode& AccessMode() const { return access_mode_; }
  const std::string& GetFileName() const { return file_name_; }
  void SetFileName(const std::string& name) { file_name_ = name; }
  xb::Stream* GetOuterStream() const { return outer_stream_; }
  void SetOuterStream(xb::Stream* stream) { outer_stream_ = stream; }  // not owned
  xb::MemoryStream& InnerStream() { return inner_stream_; }
  TLockEvent OnLockEvent;
  TUnlockEvent OnUnlockEvent;

  // The descriptor of pstFile; -1 while closed (0 is a valid descriptor).
  int Handle() const { return handle_; }

  // pstFile: opens the existing FileName with the AccessMode value and answers
  // the handle, -1 on failure (missing file, no rights, sharing conflict).
  // Stream kinds: position 0, open flag set; answers 0.
  int Open();
  // pstFile: creates FileName (cutting an existing file that nobody else holds)
  // for read and write without sharing, whatever AccessMode says; answers the
  // handle or -1. Stream kinds: size 0, position 0, open flag set; answers 0.
  int CreateProxyStream();
  bool IsOpen() const;
  // Closes when open. The stream kinds only clear their flag: the memory
  // stream keeps its bytes and the outer stream stays the caller's. False,
  // with errno set, when the system reported the file's close failed (see
  // xb::CloseFile); closed all the same.
  bool Close();

  int64_t Read(void* buffer, int64_t count);         // -1 on an error or closed
  int64_t Write(const void* buffer, int64_t count);  // -1 on an error or closed
  int64_t Seek(int64_t offset, int origin);          // new position, -1 on error
  // Transfers at `offset`: pstFile in one positioned call that leaves the
  // file position where it was; the stream kinds seek there first. Bytes
  // moved, -1 on an error or closed.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);
  // pstFile: maps the first `length` bytes of the file, so that WriteAt of
  // bytes among them stores them without a system call (the file sees them
  // as it sees a write). For a file no other program writes (held
  // exclusively): ending the file inside the head or closing unmaps it.
  // False when the file cannot be mapped; writes then go as before.
  bool MapHead(size_t length);
  bool HeadMapped() const { return head_ != nullptr; }
  int64_t GetSize();    // position kept
  bool SetEndOfFile();  // ends at the position
  bool Lock(uint32_t offset, uint32_t length);
  bool Unlock(uint32_t offset, uint32_t length);

  // Replaces the content by the bytes of the file `name`. The source is opened
  // first (read, others may read only); only then is the target cut. The copy
  // goes through one 61440-byte registry buffer. Raises EFOpenError when the
  // source does not open, EWriteError when the target cannot take the bytes.
  void LoadFromFile(const std::string& name);

 private:
  xb::Stream* ActiveStream();
  void UnmapHead();

  TProxyStreamType type_ = pstFile;
  TAccessMode access_mode_;
  std::string file_name_;
  int handle_ = -1;
  xb::MemoryStream inner_stream_;
  bool inner_stream_open_ = false;
  xb::Stream* outer_stream_ = nullptr;
  bool outer_stream_open_ = false;
  uint8_t* head_ = nullptr;
  size_t head_length_ = 0;
};
