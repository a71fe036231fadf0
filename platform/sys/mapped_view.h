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

// Whether a view of the file open on `fd` shows every write of every process
// the moment it is made, as a read would: the file lies on a local disk or
// memory file system, where a mapping and a read see the one copy the system
// keeps. Network file systems keep the pages a process mapped without asking
// the server again, while a read asks it: false there, and for any file
// system not known to be local.
bool ViewSeesEveryWrite(int fd);

}  // namespace xb
