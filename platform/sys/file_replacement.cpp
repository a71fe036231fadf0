#include "platform/sys/file_replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sys/files.h"

namespace xb {
namespace {

constexpr const char* kTempPrefix = "XBT";

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

// The process's umask, read without changing it (umask() would, for every
// thread at once).
mode_t CurrentUmask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (status == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = mode_t(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

// The access ACL of a file, as the kernel stores it in an extended
// attribute (read and written whole, never interpreted here).
constexpr const char* kAccessAcl = "system.posix_acl_access";

bool NoAclSupport(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

FileAccess::FileAccess(const std::string& path) {
  exists_ = ::stat(path.c_str(), &stat_) == 0;
  if (!exists_) return;
  for (;;) {
    const ssize_t size = ::getxattr(path.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) {
      // No extended entries (or no ACLs on that file system): none to give.
      if (errno != ENODATA && !NoAclSupport(errno)) acl_error_ = errno;
      return;
    }
    acl_.resize(size_t(size));
    const ssize_t read = ::getxattr(path.c_str(), kAccessAcl, acl_.data(), acl_.size());
    if (read >= 0) {
      acl_.resize(size_t(read));
      has_acl_ = true;
      return;
    }
    if (errno != ERANGE) {  // ERANGE: it grew meanwhile
      if (!NoAclSupport(errno)) acl_error_ = errno;
      acl_.clear();
      return;
    }
  }
}

int FileAccess::GiveTo(int fd, int mode) const {
  if (!exists_) return 0;
  struct stat own {};
  if (::fstat(fd, &own) == 0 && own.st_gid != stat_.st_gid)
    (void)::fchown(fd, uid_t(-1), stat_.st_gid);  // EPERM: no member of that group
  if (mode < 0) {
    if (acl_error_ != 0) return acl_error_;
    // Without extended entries the file gets none either, whatever the
    // folder's default ACL gave it.
    const int set = has_acl_ ? ::fsetxattr(fd, kAccessAcl, acl_.data(), acl_.size(), 0)
                             : ::fremovexattr(fd, kAccessAcl);
    if (set != 0 && errno != ENODATA && !NoAclSupport(errno)) return errno;
    mode = int(stat_.st_mode & 07777);
  }
  if (::fchmod(fd, mode_t(mode) & 07777) != 0) return errno;
  return 0;
}

int FileAccess::GiveTo(const std::string& path) const {
  if (!exists_) return 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  const int error = GiveTo(fd);
  ::close(fd);
  return error;
}

namespace {

// Steps 1 and 2 on a descriptor of the temporary file; 0 or the errno value.
// The file takes the access of `model` (the file it replaces, or the source
// of a copy); a fixed mode is set exactly, with the model's group but no
// ACL of its. A new file keeps what its create gave it (`plain`: an
// ordinary create, the umask or the folder's default ACL applied by the
// kernel), or else gets 0666 less the umask.
int SyncAndSetAccess(int fd, const std::string& path, const ReplaceOptions& options, bool plain) {
  if (::fsync(fd) != 0) return errno;
  const FileAccess model(options.permissions_of.empty() ? path : options.permissions_of);
  if (model.exists()) return model.GiveTo(fd, options.mode);
  if (options.mode < 0 && plain) return 0;
  const mode_t mode = options.mode >= 0 ? mode_t(options.mode) : 0666 & ~CurrentUmask();
  if (::fchmod(fd, mode & 07777) != 0) return errno;
  return 0;
}

// Creates a new file named `prefix` + six unique characters, with `mode`
// less the umask or as the folder's default ACL says, as any create does.
// The descriptor, or -1 with errno set.
int CreateUniqueFile(const std::string& prefix, mode_t mode, std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
      // No random bytes yet (early at boot): the clock and the process
      // number tell the names apart well enough, O_EXCL does the rest.
      uint64_t mix = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (uint64_t(::getpid()) << 32) ^ uint64_t(attempt) * 0x9E3779B97F4A7C15u;
      for (unsigned char& r : random) {
        r = uint8_t(mix);
        mix = mix >> 8 | mix << 56;
      }
    }
    name = prefix;
    for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A target that may not be replaced: an existing one when `replace` is off,
// a folder always.
int CheckTarget(const std::string& path, const ReplaceOptions& options) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!options.replace) return EEXIST;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

// Step 3; 0 or the errno value.
int Rename(const std::string& temp, const std::string& path, bool replace) {
  if (replace) return RenameFile(temp, path);
#ifndef RENAME_NOREPLACE
  constexpr unsigned RENAME_NOREPLACE = 1;
#endif
  if (::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
      0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a second name never replaces either.
  if (::link(temp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Step 4.
void SyncFolder(const std::string& path) {
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

std::string ResolvedTarget(const std::string& target) {
  if (!IsLink(target)) return target;
  char* real = ::realpath(target.c_str(), nullptr);
  if (real == nullptr) return target;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

FileReplaceError::FileReplaceError(const std::string& target, int error)
    : EFCreateError("EFCreateError",
                    "Cannot create file \"" + target + "\". " + ErrorText(error ? error : EIO)),
      error_(error ? error : EIO),
      reason_(ErrorText(error_)) {}

ReplacementFile::ReplacementFile(const std::string& target, ReplaceOptions options)
    : target_(target), path_(ResolvedTarget(target)), options_(options) {
  if (const int error = CheckTarget(path_, options_); error != 0)
    throw FileReplaceError(target_, error);
  // The file is private while it is written when it will have a fixed mode
  // (the table key) or the access of a file that is there (the one it
  // replaces, the source of a copy): that access may keep others out of
  // what is written. Only a file that will be new is made as an ordinary
  // create in that folder makes it, which is what it keeps.
  struct stat model {};
  const std::string& model_path = options_.permissions_of.empty() ? path_ : options_.permissions_of;
  private_ = options_.mode >= 0 || ::stat(model_path.c_str(), &model) == 0;
  fd_ = CreateUniqueFile(FolderOf(path_) + kTempPrefix, private_ ? 0600 : 0666, temp_);
  if (fd_ < 0) throw FileReplaceError(target_, errno);
  if (private_) ::fchmod(fd_, 0600);  // exactly, whatever the umask
}

ReplacementFile::~ReplacementFile() {
  if (fd_ < 0) return;
  // Removed only while the name is still this file: a caller may have put
  // it in place by name (PutFileInPlace).
  struct stat own {
  }, named{};
  if (!placed_ && !kept_ && ::fstat(fd_, &own) == 0 && ::stat(temp_.c_str(), &named) == 0 &&
      own.st_dev == named.st_dev && own.st_ino == named.st_ino)
    ::unlink(temp_.c_str());
  ::close(fd_);
}

void ReplacementFile::Fail(int error) { throw FileReplaceError(target_, error); }

void ReplacementFile::Write(const void* bytes, size_t count) {
  errno = 0;
  if (WriteFile(fd_, bytes, int64_t(count)) != int64_t(count)) Fail(errno ? errno : ENOSPC);
}

void ReplacementFile::Flush() {
  if (flushed_) return;
  // A private file whose model went meanwhile gets what a new file gets.
  if (const int error = SyncAndSetAccess(fd_, path_, options_, !private_); error != 0) Fail(error);
  flushed_ = true;
}

void ReplacementFile::Commit() {
  Flush();
  if (const int error = Rename(temp_, path_, options_.replace); error != 0) Fail(error);
  placed_ = true;
  SyncFolder(path_);
}

namespace {

// The byte of a file that its updates lock: above the share-mode bytes.
constexpr int64_t kUpdateLockByte = kShareLockBase + 16;

bool TryUpdateLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kUpdateLockByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether `path` names the file open as `fd`.
bool NamesOpenFile(const std::string& path, int fd) {
  struct stat named {
  }, open{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Closes `fd`; a file that the lock made (`created`) goes again when the
// name still holds it, empty: nothing replaced it.
void CloseLockedFile(const std::string& path, int fd, bool created) {
  struct stat st {};
  if (created && NamesOpenFile(path, fd) && ::fstat(fd, &st) == 0 && st.st_size == 0)
    ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

FileUpdateLock::FileUpdateLock(const std::string& target, int wait_ms)
    : path_(ResolvedTarget(target)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    bool created = false;
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      // 0666 less the umask, as the replacement would make it.
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) {
        // A link that leads nowhere is there and can't be made: it is updated
        // unlocked, as before. Else another update made the file meanwhile.
        if (IsLink(path_)) return;
        if (std::chrono::steady_clock::now() >= deadline) throw FileReplaceError(target, EBUSY);
        continue;
      }
    }
    if (fd < 0) return;  // no lock to be had: the update reports its own failure
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return;
    }
    bool locked = TryUpdateLock(fd);
    while (!locked && (errno == EAGAIN || errno == EACCES || errno == EINTR) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      locked = TryUpdateLock(fd);
    }
    if (!locked) {
      const int error = errno == EAGAIN || errno == EACCES ? EBUSY : errno;
      CloseLockedFile(path_, fd, created);
      if (error == EBUSY) throw FileReplaceError(target, EBUSY);
      return;  // a file system without these locks: unlocked, as before
    }
    // Replaced (or removed) while this waited: lock the file the name holds now.
    if (!NamesOpenFile(path_, fd)) {
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline) throw FileReplaceError(target, EBUSY);
      continue;
    }
    fd_ = fd;
    created_ = created;
    return;
  }
}

FileUpdateLock::~FileUpdateLock() {
  if (fd_ >= 0) CloseLockedFile(path_, fd_, created_);
}

void ReplaceFile(const std::string& target, std::string_view bytes, ReplaceOptions options) {
  ReplacementFile file(target, options);
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}

void PutFileInPlace(const std::string& temp, const std::string& target, ReplaceOptions options) {
  const std::string path = ResolvedTarget(target);
  if (const int error = CheckTarget(path, options); error != 0)
    throw FileReplaceError(target, error);
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileReplaceError(target, errno);
  const int synced = SyncAndSetAccess(fd, path, options, false);
  ::close(fd);
  if (synced != 0) throw FileReplaceError(target, synced);
  if (const int error = Rename(temp, path, options.replace); error != 0)
    throw FileReplaceError(target, error);
  SyncFolder(path);
}

}  // namespace xb
