// Storage of one table, memo or index file, and the flag objects that the
// table component's properties carry.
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
// xb::Stream is the engine's abstract byte stream (inner and outer streams,
// memo values); xb::MemoryStream its growable in-memory form.
#pragma once

#include <cstdint>
#include <functional>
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

// How a pstFile proxy opens its file: the access mode value of
// platform/sys/files.h, an OR of the flags below. A fresh object reads $10.
class TAccessMode {
 public:
  uint32_t GetAccessMode() const;
  // Clears every flag, then sets each flag whose bit is set; OpenRead is set
  // when the access bits are 0 (written as $FF it reads back $73).
  void SetAccessMode(uint32_t value);

  bool GetOpenRead() const { return open_read_; }            // no bit (0)
  void SetOpenRead(bool v) { open_read_ = v; }
  bool GetOpenWrite() const { return open_write_; }          // $01
  void SetOpenWrite(bool v) { open_write_ = v; }
  bool GetOpenReadWrite() const { return open_read_write_; } // $02
  void SetOpenReadWrite(bool v) { open_read_write_ = v; }
  bool GetShareExclusive() const { return share_exclusive_; } // $10
  void SetShareExclusive(bool v) { share_exclusive_ = v; }
  bool GetShareDenyWrite() const { return share_deny_write_; } // $20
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

// The table flag byte of the table file header (offset 28):
// HasGotIndex $01, HasGotMemo $02, ItIsDatabase $04.
class TTableFlag {
 public:
  uint8_t GetTableFlag() const;
  void SetTableFlag(uint8_t value);  // clears all flags, then sets each set bit
  bool GetHasGotIndex() const { return has_got_index_; }
  void SetHasGotIndex(bool v) { has_got_index_ = v; }
  bool GetHasGotMemo() const { return has_got_memo_; }
  void SetHasGotMemo(bool v) { has_got_memo_ = v; }
  bool GetItIsDatabase() const { return it_is_database_; }
  void SetItIsDatabase(bool v) { it_is_database_ = v; }

 private:
  bool has_got_index_ = false;
  bool has_got_memo_ = false;
  bool it_is_database_ = false;
};

// The flag byte of a field descriptor (offset 18):
// System $01, CanStoreNull $02, BinaryColumn $04, AutoIncrement $08.
class TFieldFlag {
 public:
  uint8_t GetFieldFlag() const;
  void SetFieldFlag(uint8_t value);  // clears all flags, then sets each set bit
  bool GetSystem() const { return system_; }
  void SetSystem(bool v) { system_ = v; }
  bool GetCanStoreNull() const { return can_store_null_; }
  void SetCanStoreNull(bool v) { can_store_null_ = v; }
  bool GetBinaryColumn() const { return binary_column_; }
  void SetBinaryColumn(bool v) { binary_column_ = v; }
  bool GetAutoIncrement() const { return auto_increment_; }
  void SetAutoIncrement(bool v) { auto_increment_ = v; }

 private:
  bool system_ = false;
  bool can_store_null_ = false;
  bool binary_column_ = false;
  bool auto_increment_ = false;
};

enum TProxyStreamType { pstFile, pstInnerStream, pstOuterStream };

// Lock events of an outer stream: the handler locks or unlocks the whole
// stream as it sees fit and sets the flag (passed in as false) on success.
using TLockEvent = std::function<void(void* Sender, TProxyStreamType type,
                                      xb::Stream* stream, bool& LockSuccess)>;
using TUnlockEvent = std::function<void(void* Sender, TProxyStreamType type,
                                        xb::Stream* stream, bool& UnlockSuccess)>;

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
  // stream keeps its bytes and the outer stream stays the caller's.
  void Close();

  int64_t Read(void* buffer, int64_t count);        // -1 on an error or closed
  int64_t Write(const void* buffer, int64_t count); // -1 on an error or closed
  int64_t Seek(int64_t offset, int origin);         // new position, -1 on error
  int64_t GetSize();                                // position kept
  bool SetEndOfFile();                              // ends at the position
  bool Lock(uint32_t offset, uint32_t length);
  bool Unlock(uint32_t offset, uint32_t length);

  // Replaces the content by the bytes of the file `name`. The source is opened
  // first (read, others may read only); only then is the target cut. The copy
  // goes through one 61440-byte registry buffer. Raises EFOpenError when the
  // source does not open, EWriteError when the target cannot take the bytes.
  void LoadFromFile(const std::string& name);

 private:
  xb::Stream* ActiveStream();

  TProxyStreamType type_ = pstFile;
  TAccessMode access_mode_;
  std::string file_name_;
  int handle_ = -1;
  xb::MemoryStream inner_stream_;
  bool inner_stream_open_ = false;
  xb::Stream* outer_stream_ = nullptr;
  bool outer_stream_open_ = false;
};
