#include "platform/sys/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"

namespace xb {
namespace {

enum ShareByte : int64_t { kGate = 0, kHasRead = 1, kHasWrite = 2, kDenyRead = 3, kDenyWrite = 4 };

struct ShareRequest {
  bool read = false, write = false;            // access asked for
  bool deny_read = false, deny_write = false;  // access refused to others
};

// Splits an access mode value; false for a value with no meaning.
bool DecodeMode(uint32_t mode, ShareRequest& req, int& open_flags) {
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  const uint32_t access = mode & 0x03;
  const uint32_t share = (mode >> 4) & 0x0F;
  if (access == 3 || share > 4 || (mode & ~0xF3u) != 0) return false;
  open_flags = kFlags[access];
  req.read = access != 1;
  req.write = access != 0;
  // share 0/1 exclusive, 2 deny write, 3 deny read, 4 deny none
  req.deny_read = share <= 1 || share == 3;
  req.deny_write = share <= 2;
  return true;
}

// Descriptors opened for reading only (or writing only) through OpenFile.
// The file itself is opened for reading and writing whenever the system allows
// it, because exclusive OFD locks need a writable descriptor and shared ones a
// readable descriptor; the access the caller asked for is enforced here.
std::mutex g_access_lock;
std::unordered_map<int, uint32_t> g_limited_access;  // fd -> access bits 0 or 1

void SetLimitedAccess(int fd, int access) {
  std::lock_guard<std::mutex> guard(g_access_lock);
  if (access == 2) {
    g_limited_access.erase(fd);
  } else {
    g_limited_access[fd] = static_cast<uint32_t>(access);
  }
}

// False (errno EBADF) when the descriptor was opened without that access.
bool MayAccess(int fd, bool write) {
  std::lock_guard<std::mutex> guard(g_access_lock);
  auto it = g_limited_access.find(fd);
  if (it == g_limited_access.end() || it->second == (write ? 1u : 0u)) return true;
  errno = EBADF;
  return false;
}

// The lock type a descriptor can hold: exclusive needs write access, shared
// read access. The system refuses the other kind with EBADF, and a
// descriptor that it opened one way only then falls back to the kind it can
// hold (asked for only then: locks are taken on every index search).
bool OfdLock(int fd, short type, int64_t start, int64_t len, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  bool fell_back = false;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EBADF || type == F_UNLCK || fell_back) return false;
    const int acc = fcntl(fd, F_GETFL);
    if (acc < 0) return false;
    if (type == F_WRLCK && (acc & O_ACCMODE) == O_RDONLY)
      fl.l_type = F_RDLCK;
    else if (type == F_RDLCK && (acc & O_ACCMODE) == O_WRONLY)
      fl.l_type = F_WRLCK;
    else
      return false;
    fell_back = true;
  }
}

// True when another open file description holds a lock on the byte.
bool ByteHeldByOthers(int fd, ShareByte b) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareLockBase + b;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Checks the request against the opens already there and takes its share
// bytes, all under the gate byte so that concurrent opens see each other.
bool AcquireShare(int fd, const ShareRequest& req) {
  if (!OfdLock(fd, F_WRLCK, kShareLockBase + kGate, 1, true)) return false;
  bool ok = !(req.read && ByteHeldByOthers(fd, kDenyRead)) &&
            !(req.write && ByteHeldByOthers(fd, kDenyWrite)) &&
            !(req.deny_read && ByteHeldByOthers(fd, kHasRead)) &&
            !(req.deny_write && ByteHeldByOthers(fd, kHasWrite));
  const std::pair<bool, ShareByte> take[] = {{req.read, kHasRead},
                                             {req.write, kHasWrite},
                                             {req.deny_read, kDenyRead},
                                             {req.deny_write, kDenyWrite}};
  for (const auto& [wanted, b] : take) {
    if (ok && wanted) ok = OfdLock(fd, F_RDLCK, kShareLockBase + b, 1, false);
  }
  OfdLock(fd, F_UNLCK, kShareLockBase + kGate, 1, false);
  return ok;
}

// The file open as `fd` is still the one `path` names (not renamed over
// since it was opened).
bool SameFile(int fd, const std::string& path) {
  struct stat open_file {
  }, named{};
  if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return true;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int OpenRaw(const std::string& path, int flags, int perms) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perms);
  } while (fd < 0 && errno == EINTR);
  // An open without waiting is refused with EWOULDBLOCK only by a lease
  // another holds on the file (a file server's on a file it shares; a FIFO
  // never answers so): wait for its holder to let go, as any open does.
  if (fd < 0 && errno == EWOULDBLOCK && (flags & O_NONBLOCK) != 0)
    return OpenRaw(path, flags & ~O_NONBLOCK, perms);
  return fd;
}

// Whether `fd` is open on a regular file. Nothing else has the end a file
// has: a pipe's reads wait for its writer and a device such as /dev/zero
// never ends. Otherwise the descriptor is closed and errno is EISDIR for a
// folder, ENXIO for anything else.
bool IsRegularFile(int fd) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISREG(st.st_mode)) return true;
  const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  ::close(fd);
  errno = err;
  return false;
}

std::atomic<OpenRaceProbe> open_race_probe{nullptr};

int OpenShared(const std::string& path, int flags, const ShareRequest& req, int perms) {
  // A file replaced by rename while its sole user still held it (Pack) is
  // the old file once that user lets go: open the file the name has now.
  // Writes through the replaced file would be lost, so a name that is
  // renamed over on every try is refused as busy rather than given stale.
  constexpr int kTries = 9;
  for (int attempt = 1;; ++attempt) {
    // Without waiting: a FIFO in the file's place opens at once (and is
    // refused below) instead of waiting for a writer.
    int fd = OpenRaw(path, (flags & ~O_ACCMODE) | O_RDWR | O_NOCTTY | O_NONBLOCK, perms);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = OpenRaw(path, flags | O_NOCTTY | O_NONBLOCK, perms);
    }
    if (fd < 0) return -1;
    if (!IsRegularFile(fd)) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!AcquireShare(fd, req)) {
      ::close(fd);
      errno = EBUSY;
      return -1;
    }
    if (OpenRaceProbe probe = open_race_probe.load()) probe(path);
    if (SameFile(fd, path)) return fd;
    ::close(fd);
    if (attempt >= kTries) {
      errno = EBUSY;
      return -1;
    }
  }
}

}  // namespace

void SetOpenRaceProbe(OpenRaceProbe probe) { open_race_probe.store(probe); }

int OpenFile(const std::string& path, uint32_t mode) {
  ShareRequest req;
  int flags = 0;
  if (!DecodeMode(mode, req, flags)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = OpenShared(path, flags, req, 0);
  if (fd >= 0) SetLimitedAccess(fd, static_cast<int>(mode & 0x03));
  return fd;
}

int CreateFile(const std::string& path, int permissions) {
  const ShareRequest req{true, true, true, true};
  // Open without O_TRUNC: the file is cut only once nobody else holds it.
  int fd = OpenShared(path, O_RDWR | O_CREAT, req, permissions);
  if (fd < 0) return -1;
  SetLimitedAccess(fd, 2);
  if (::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool ClaimSoleOpen(int fd, uint32_t mode) {
  if (fd < 0) return false;
  (void)mode;
  if (!OfdLock(fd, F_WRLCK, kShareLockBase + kGate, 1, true)) return false;
  bool alone = true;
  for (ShareByte b : {kHasRead, kHasWrite, kDenyRead, kDenyWrite})
    alone = alone && !ByteHeldByOthers(fd, b);
  const bool ok = alone && OfdLock(fd, F_RDLCK, kShareLockBase + kDenyRead, 1, false) &&
                  OfdLock(fd, F_RDLCK, kShareLockBase + kDenyWrite, 1, false);
  OfdLock(fd, F_UNLCK, kShareLockBase + kGate, 1, false);
  if (alone && !ok) ReleaseSoleOpen(fd, mode);
  return ok;
}

void ReleaseSoleOpen(int fd, uint32_t mode) {
  ShareRequest req;
  int flags = 0;
  if (fd < 0 || !DecodeMode(mode, req, flags)) return;
  if (!req.deny_read) OfdLock(fd, F_UNLCK, kShareLockBase + kDenyRead, 1, false);
  if (!req.deny_write) OfdLock(fd, F_UNLCK, kShareLockBase + kDenyWrite, 1, false);
}

std::atomic<CloseFaultProbe> close_fault_probe{nullptr};

void SetCloseFaultProbe(CloseFaultProbe probe) { close_fault_probe.store(probe); }

bool CloseFile(int fd) {
  if (fd < 0) return true;
  SetLimitedAccess(fd, 2);
  const CloseFaultProbe probe = close_fault_probe.load();
  const int injected = probe != nullptr ? probe(fd) : 0;
  // Never closed twice, whatever the answer: the number may already belong
  // to another open of another thread.
  if (::close(fd) != 0) return false;
  if (injected == 0) return true;
  errno = injected;
  return false;
}

int64_t ReadFile(int fd, void* buffer, int64_t count) {
  if (count < 0 || !MayAccess(fd, false)) return -1;
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFile(int fd, const void* buffer, int64_t count) {
  if (count < 0 || !MayAccess(fd, true)) return -1;
  const char* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

int64_t ReadFileAt(int fd, int64_t offset, void* buffer, int64_t count) {
  if (count < 0 || offset < 0 || !MayAccess(fd, false)) return -1;
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFileAt(int fd, int64_t offset, const void* buffer, int64_t count) {
  if (count < 0 || offset < 0 || !MayAccess(fd, true)) return -1;
  const char* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

uint8_t* MapFileHead(int fd, size_t length) {
  if (fd < 0 || length == 0 || !MayAccess(fd, true)) return nullptr;
  const int64_t size = FileSize(fd);
  if (size < 0 || uint64_t(size) < length) return nullptr;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void UnmapFileHead(uint8_t* head, size_t length) {
  if (head != nullptr) ::munmap(head, length);
}

int64_t SeekFile(int fd, int64_t offset, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  return ::lseek(fd, offset, kWhence[origin]);
}

int64_t FileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool TruncateFile(int fd, int64_t size) {
  if (!MayAccess(fd, true)) return false;
  int rc;
  do {
    rc = ::ftruncate(fd, size);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool LockRange(int fd, int64_t offset, int64_t length) {
  if (fd < 0 || offset < 0 || length <= 0) return false;
  return OfdLock(fd, F_WRLCK, offset, length, false);
}

bool UnlockRange(int fd, int64_t offset, int64_t length) {
  if (fd < 0 || offset < 0 || length <= 0) return false;
  return OfdLock(fd, F_UNLCK, offset, length, false);
}

std::string MakeTempFile(const std::string& dir, std::string_view prefix) {
  std::string name = dir.empty() ? std::string("./") : dir;
  if (name.back() != '/') name += '/';
  name.append(prefix);
  name += "XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // mkostemp creates the file with mode 0600 (less under a strict umask;
  // fchmod below makes it exactly 0600). The umask is left alone: it is
  // shared by every thread of the process.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  const int err = errno;
  if (fd < 0) {
    throw Exception("Can not create a temporary file in \"" + dir + "\": " + ErrorText(err));
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  return std::string(buf.data());
}

std::string SystemTempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

namespace {
std::atomic<NameFaultProbe> name_fault_probe{nullptr};

int NameFault(const std::string& from, const std::string& to) {
  const NameFaultProbe probe = name_fault_probe.load();
  return probe != nullptr ? probe(from, to) : 0;
}
}  // namespace

void SetNameFaultProbe(NameFaultProbe probe) { name_fault_probe.store(probe); }

int RenameFile(const std::string& from, const std::string& to) {
  if (const int injected = NameFault(from, to); injected != 0) return injected;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
  if (const int injected = NameFault(from, to); injected != 0) return injected;
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

[[noreturn]] void CopyFailed(const std::string& source, const std::string& target,
                             const std::string& error) {
  throw Exception("Can not copy \"" + source + "\" to \"" + target + "\": " + error);
}

}  // namespace

std::unique_ptr<ReplacementFile> PrepareCopy(const std::string& source, const std::string& target) {
  const int src = OpenFile(source, kOpenRead | kShareDenyWrite);
  if (src < 0) {
    const int err = errno;
    throw EFOpenError("Cannot open file \"" + source + "\". " + OpenErrorText(err));
  }
  std::string error;
  std::unique_ptr<ReplacementFile> copy;
  try {
    // The copy keeps the source's group, access ACL and permissions.
    ReplaceOptions options;
    options.permissions_of = source;
    copy = std::make_unique<ReplacementFile>(target, options);
    std::vector<char> buf(1 << 16);
    for (;;) {
      const int64_t n = ReadFile(src, buf.data(), static_cast<int64_t>(buf.size()));
      if (n < 0) error = "read error on \"" + source + "\": " + LastErrorText();
      if (n <= 0) break;
      copy->Write(buf.data(), size_t(n));
    }
    if (error.empty()) copy->Flush();
  } catch (const FileReplaceError& e) {
    error = e.reason();
  }
  CloseFile(src);
  if (!error.empty()) CopyFailed(source, target, error);
  return copy;
}

void CopyFileReplacing(const std::string& source, const std::string& target) {
  const std::unique_ptr<ReplacementFile> copy = PrepareCopy(source, target);
  try {
    copy->Commit();
  } catch (const FileReplaceError& e) {
    CopyFailed(source, target, e.reason());
  }
}

int OpenRegularFile(const std::string& path) {
  const int fd = OpenRaw(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0 || !IsRegularFile(fd)) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenRegularFileUnder(const std::string& path, const std::string& folder) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    if (errno == EISDIR || errno == ENXIO) errno = EACCES;
    return -1;
  }
  // The kernel's name of the open file: every link of the path resolved.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> target(4096 + 1);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  const bool inside = n > 0 && static_cast<size_t>(n) < target.size() && !folder.empty() &&
                      std::string_view(target.data(), static_cast<size_t>(n)).starts_with(prefix) &&
                      static_cast<size_t>(n) > prefix.size();
  if (!inside) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

std::string ErrorText(int error) {
  char buf[256];
  return std::string(strerror_r(error, buf, sizeof buf));
}

std::string LastErrorText() { return ErrorText(errno); }

std::string OpenErrorText(int error) {
  if (error == EISDIR) return "It is a folder, not a file.";
  if (error == ENXIO) return "It is no regular file but a pipe, socket or device.";
  return ErrorText(error);
}

}  // namespace xb
