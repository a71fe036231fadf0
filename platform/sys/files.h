// Operating-system files for the table engine.
//
// Every descriptor is opened with O_CLOEXEC and addressed with 64-bit offsets.
// Byte-range locks are open-file-description locks (F_OFD_SETLK): they belong
// to the descriptor, not to the process, so closing another descriptor of the
// same file never drops them, and two descriptors of one process exclude each
// other just like two processes do.
//
// Share modes. A file is opened with an access mode value: the low two bits
// select the access (0 read, 1 write, 2 read and write; 3 is refused) and bits
// 4 to 7 the sharing (0 or 1 exclusive, 2 deny write, 3 deny read, 4 deny none;
// higher values are refused). The sharing is emulated with OFD locks on a few
// reserved bytes far above 4 GiB, outside every record-lock protocol:
//
//   kShareLockBase + 0   gate: write-locked (waiting) while an open checks and
//                        takes its share bytes, so two opens never race
//   kShareLockBase + 1   read-locked by every open with read access
//   kShareLockBase + 2   read-locked by every open with write access
//   kShareLockBase + 3   read-locked by every open that denies read to others
//   kShareLockBase + 4   read-locked by every open that denies write to others
//
// An open is refused when an earlier open denies the access it asks for, or
// when it denies an access that an earlier open holds. The locks vanish with
// the descriptor, also when a process dies. An open whose file was renamed
// over (replaced) between the open and its share check opens the new file.
//
// Sole use. Work that replaces or cuts a file others may hold open (a packed
// table renamed over the old one) first claims the file: the claim succeeds
// only when no other open of the file exists, and then denies reading and
// writing to every later open until it is given back, so that nobody can
// start using the file the work is about to replace.
//
// Exclusive OFD locks need a writable descriptor, so OpenFile opens the file
// for reading and writing whenever the system allows it and enforces the
// asked access itself (ReadFile/WriteFile/TruncateFile answer -1/false with
// EBADF). A file that the system lets us open one way only keeps working, but
// its locks are then shared locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xb {

class ReplacementFile;

inline constexpr int64_t kShareLockBase = int64_t{1} << 40;  // 1 TiB

// Access and sharing bits of an access mode value.
inline constexpr uint32_t kOpenRead = 0x00;
inline constexpr uint32_t kOpenWrite = 0x01;
inline constexpr uint32_t kOpenReadWrite = 0x02;
inline constexpr uint32_t kShareExclusive = 0x10;
inline constexpr uint32_t kShareDenyWrite = 0x20;
inline constexpr uint32_t kShareDenyRead = 0x30;
inline constexpr uint32_t kShareDenyNone = 0x40;

// Opens an existing file with the access and sharing of `mode`. Returns the
// descriptor (which may be 0), or -1 with errno set (EACCES/EBUSY for a sharing
// conflict, EINVAL for a mode value that has no meaning, EISDIR for a folder
// and ENXIO for a FIFO, socket or device: only regular files are opened, and
// a FIFO never blocks the open). A file renamed over
// between the open and its share check is opened again by its name; one that
// is renamed over on every try is refused with EBUSY, never returned stale.
int OpenFile(const std::string& path, uint32_t mode);

// For tests: called by OpenFile and CreateFile after each try's share check
// (nullptr: nothing), so that a test can rename a file over the name there.
using OpenRaceProbe = void (*)(const std::string& path);
void SetOpenRaceProbe(OpenRaceProbe probe);

// Creates `path`, or cuts an existing file to 0 bytes, for read and write with
// no sharing. A file that another open holds is refused (and left untouched),
// and so is what is no regular file, as by OpenFile.
// A new file gets `permissions` less the umask, or what the folder's default
// ACL says (0666: as any program's new file); an existing one keeps its own.
// Returns the descriptor or -1 with errno set.
int CreateFile(const std::string& path, int permissions = 0666);

// Claims sole use of the file open as `fd` (opened with access mode value
// `mode`): false, changing nothing, when another open of the file exists (in
// this process or another). ReleaseSoleOpen gives the claim back and leaves
// the descriptor with the sharing of `mode`; closing the descriptor gives
// it back as well.
bool ClaimSoleOpen(int fd, uint32_t mode);
void ReleaseSoleOpen(int fd, uint32_t mode);

// Closes a descriptor; all its locks go with it. Ignores -1. False, with
// errno set, when the system reports the close failed: a file system that
// writes behind (a network share) may report there a write it could not
// finish. The descriptor is gone all the same.
bool CloseFile(int fd);

// For tests: called by CloseFile with each descriptor before it is closed
// (nullptr: nothing); a non-zero answer is reported as the close's failure
// with that errno value, as a network share's failed write behind would be.
using CloseFaultProbe = int (*)(int fd);
void SetCloseFaultProbe(CloseFaultProbe probe);

// Plain I/O on a descriptor. Read and Write loop over short transfers and
// answer the bytes moved, -1 on an error. Seek origins: 0 start, 1 current,
// 2 end; answers the new position or -1.
int64_t ReadFile(int fd, void* buffer, int64_t count);
int64_t WriteFile(int fd, const void* buffer, int64_t count);
int64_t SeekFile(int fd, int64_t offset, int origin);
// The same at a given offset, leaving the descriptor's position alone: one
// system call where a seek and a transfer take two.
int64_t ReadFileAt(int fd, int64_t offset, void* buffer, int64_t count);
int64_t WriteFileAt(int fd, int64_t offset, const void* buffer, int64_t count);
// The first `length` bytes of the file mapped shared for reading and
// writing: a store into them reaches the file as a write at that place would
// (one page cache), without a system call. Only while the file is at least
// `length` bytes long. nullptr when the file cannot be mapped or may not be
// written through this descriptor.
uint8_t* MapFileHead(int fd, size_t length);
void UnmapFileHead(uint8_t* head, size_t length);
int64_t FileSize(int fd);  // -1 on an error; the position is not moved
bool TruncateFile(int fd, int64_t size);

// Exclusive byte-range lock of [offset, offset + length) without waiting:
// false at once when another descriptor holds an overlapping range.
bool LockRange(int fd, int64_t offset, int64_t length);
bool UnlockRange(int fd, int64_t offset, int64_t length);

// Creates a new empty file named `prefix` + six unique characters in `dir`
// (mkstemp, mode 0600) and answers its full name. `dir` must end with '/'
// or be empty (then the current folder). Raises Exception on failure.
std::string MakeTempFile(const std::string& dir, std::string_view prefix);

// The system temporary folder ($TMPDIR, else /tmp), ending with '/'.
std::string SystemTempDir();

// Renames `from` over `to` in one step (rename(2)), and gives the file
// `from` names the second name `to`, which must not exist (link(2)). Each
// answers 0 or the errno value.
int RenameFile(const std::string& from, const std::string& to);
int LinkFile(const std::string& from, const std::string& to);

// For tests: called with the two names before every RenameFile and LinkFile
// (a whole-file replacement renames over its target with RenameFile; nullptr:
// nothing); a non-zero answer is that call's failure with that errno value,
// and no name changes, as a folder whose names may not be changed refuses.
using NameFaultProbe = int (*)(const std::string& from, const std::string& to);
void SetNameFaultProbe(NameFaultProbe probe);

// Copies `source` over `target` by a whole-file replacement
// (file_replacement.h); the copy keeps the source's group (where the user
// may give it), access ACL and permissions. Raises
// Exception (source, write or rename failure); the old target is then left as
// it was.
void CopyFileReplacing(const std::string& source, const std::string& target);

// The first half of CopyFileReplacing: the copy of `source` in a temporary
// file beside `target`, flushed and with the source's access, not yet
// in place (its Commit puts it there; without one it is removed). A command
// that copies several files that belong together makes every copy first and
// puts them in place only when all of them were made. Raises as
// CopyFileReplacing; `target` is then untouched.
std::unique_ptr<ReplacementFile> PrepareCopy(const std::string& source, const std::string& target);

// Opens `path` for reading only, when it is a regular file: refused as
// OpenFile refuses what is none (EISDIR, ENXIO), never blocked by a FIFO.
// Answers the descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& path);

// Opens `path` for reading only when what was opened is a regular file
// lying under `folder` (a canonical path) once every link is resolved. The
// check is made on the open descriptor itself, so a name swapped for a link
// after an earlier check of the name can't lead out of the folder; a FIFO
// or device in the file's place never blocks the open. Answers the
// descriptor, or -1 with errno set (EACCES when the file is no regular file
// under the folder).
int OpenRegularFileUnder(const std::string& path, const std::string& folder);

// The system's text for an errno value, and for the current errno.
std::string ErrorText(int error);
std::string LastErrorText();
// The reason an open failed with `error`, as a message says it: for EISDIR
// and ENXIO from OpenFile or OpenRegularFile, that the name is a folder, or
// no regular file, rather than the system's general text.
std::string OpenErrorText(int error);

}  // namespace xb
