// A read-only view of a file through a memory mapping, for reads that would
// otherwise each take a system call.
//
// The view maps the file behind a descriptor through an open of its own
// (/proc/self/fd), so the mapping holds none of the descriptor's byte-range
// locks: closing the descriptor drops them as always, even while a view
// still exists.
//
// The mapping shows the system's copy of the file, the same bytes a read
// would give at that moment. A file cut shorter after the view was made
// (by this process or any other) is no fault: a copy from pages the file no
// longer holds is refused (Copy returns false) instead of stopping the
// program, and the caller reads the file instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xb {

class MappedView {
 public:
  MappedView() = default;
  ~MappedView() { Unmap(); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps the whole file open on `fd` as it is now (regular files only), and
  // `room` bytes past its end that it may grow into: bytes written there
  // later show through the view too. False when it cannot be mapped (empty,
  // not a regular file, no read access, no /proc): the view is then empty.
  bool Map(int fd, int64_t room = 0);
  void Unmap();
  bool mapped() const { return base_ != nullptr; }
  // The file's size when it was mapped.
  int64_t size() const { return size_; }
  // Bytes mapped: size() and the room past it.
  int64_t length() const { return length_; }
  // The descriptor given to Map (-1 when empty).
  int fd() const { return fd_; }

  // Copies `count` bytes at `offset` into `dest`: false when the range lies
  // outside the view or the file does not hold all of it (`dest` may then
  // hold part of the bytes). A page past the file's end costs a signal: the
  // caller keeps to what it knows the file holds.
  bool Copy(int64_t offset, void* dest, size_t count) const;

 private:
  uint8_t* base_ = nullptr;
  int64_t size_ = 0;
  int64_t length_ = 0;
  int fd_ = -1;
};

// Reads of a file that may grow or be cut meanwhile (by this process or any
// other), through a MappedView where the file is known to hold the bytes:
// its size when it was mapped, and what the owner tells it the file holds
// since (Wrote, KnownSize). A range past that is left to a read of the file
// (Read answers false), and every kRemapAfter such ranges the file's size is
// asked for, so that a file others grow comes into the view (mapped anew
// only when it has outgrown the room the view has past its old end). A
// copy the file no longer holds (cut shorter since) drops the view; the next
// read maps the file again. A file that cannot be mapped is not tried again
// until Reset.
class FileReadView {
 public:
  // Copies `count` bytes at `offset` of the file open on `fd` into `dest`:
  // false when they are to be read from the file instead (`dest` may then
  // hold part of them). A view of another descriptor is replaced; the owner
  // calls Reset when its descriptor may now stand for another file.
  bool Read(int fd, int64_t offset, void* dest, size_t count);
  // The file holds at least `end` bytes (the owner wrote up to there).
  void Wrote(int64_t end) {
    if (view_.mapped() && end > known_end_) known_end_ = end;
  }
  // The file holds `size` bytes now.
  void KnownSize(int64_t size) {
    if (view_.mapped()) known_end_ = size > 0 ? size : 0;
  }
  void Reset();
  bool mapped() const { return view_.mapped(); }
  // How often the file was mapped since the view was made or Reset: each
  // mapping costs its system calls and the faults of its pages again.
  uint32_t mappings() const { return mappings_; }

 private:
  bool MapFile(int fd);

  MappedView view_;
  bool failed_ = false;
  int64_t known_end_ = 0;
  // Ranges asked for past what the file is known to hold since it was mapped.
  uint32_t past_ = 0;
  uint32_t mappings_ = 0;
  static constexpr uint32_t kRemapAfter = 64;
};

// Whether a view of the file open on `fd` shows every write of every process
// the moment it is made, as a read would: the file lies on a local disk or
// memory file system, where a mapping and a read see the one copy the system
// keeps. Network file systems keep the pages a process mapped without asking
// the server again, while a read asks it: false there, and for any file
// system not known to be local.
bool ViewSeesEveryWrite(int fd);

}  // namespace xb
