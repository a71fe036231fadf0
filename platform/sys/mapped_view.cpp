#include "platform/sys/mapped_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sys/files.h"

namespace xb {

namespace {

// A copy from a view under way on this thread: a bus error inside [lo, hi)
// (the file no longer holds the page) returns to the copy's start.
struct CopyGuard {
  sigjmp_buf resume;
  const uint8_t* lo;
  const uint8_t* hi;
};
thread_local CopyGuard* volatile t_copy = nullptr;

// Leaving the handler by siglongjmp restores no signal mask (see below),
// except under the thread sanitizer: it runs every handler with all signals
// blocked, whatever the handler's flags ask for, and they would stay so.
#if defined(__SANITIZE_THREAD__)
constexpr int kRestoreMask = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRestoreMask = 1;
#else
constexpr int kRestoreMask = 0;
#endif
#else
constexpr int kRestoreMask = 0;
#endif

struct sigaction g_before_us {};
std::once_flag g_installed;

void OnBusError(int sig, siginfo_t* info, void* context) {
  CopyGuard* copy = t_copy;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (copy != nullptr && at >= copy->lo && at < copy->hi) siglongjmp(copy->resume, 1);
  // Not a copy of ours: what the handler before us would have done.
  if ((g_before_us.sa_flags & SA_SIGINFO) != 0 && g_before_us.sa_sigaction != nullptr) {
    g_before_us.sa_sigaction(sig, info, context);
    return;
  }
  if (g_before_us.sa_handler != SIG_DFL && g_before_us.sa_handler != SIG_IGN &&
      g_before_us.sa_handler != nullptr) {
    g_before_us.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallBusErrorHandler() {
  std::call_once(g_installed, [] {
    struct sigaction act {};
    act.sa_sigaction = OnBusError;
    // Not blocked inside the handler: leaving it by siglongjmp then needs no
    // saved signal mask, so a copy costs no system call.
    act.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGBUS, &act, &g_before_us);
  });
}

}  // namespace

bool MappedView::Map(int fd, int64_t room) {
  Unmap();
  if (fd < 0) return false;
  // Only what a read through the descriptor may give.
  uint8_t probe = 0;
  if (ReadFileAt(fd, 0, &probe, 1) != 1) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_RDONLY | O_CLOEXEC);
  if (own < 0) return false;
  struct stat mine {};
  void* p = MAP_FAILED;
  if (::fstat(own, &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino &&
      mine.st_size > 0)
    p = ::mmap(nullptr, size_t(mine.st_size + std::max<int64_t>(room, 0)), PROT_READ, MAP_SHARED,
               own, 0);
  ::close(own);
  if (p == MAP_FAILED) return false;
  InstallBusErrorHandler();
  base_ = static_cast<uint8_t*>(p);
  size_ = mine.st_size;
  length_ = size_ + std::max<int64_t>(room, 0);
  fd_ = fd;
  return true;
}

void MappedView::Unmap() {
  if (base_ != nullptr) ::munmap(base_, size_t(length_));
  base_ = nullptr;
  size_ = length_ = 0;
  fd_ = -1;
}

bool MappedView::Copy(int64_t offset, void* dest, size_t count) const {
  if (base_ == nullptr || offset < 0 || offset > length_ || int64_t(count) > length_ - offset)
    return false;
  CopyGuard guard;
  guard.lo = base_ + offset;
  guard.hi = guard.lo + count;
  CopyGuard* const outer = t_copy;
  if (sigsetjmp(guard.resume, kRestoreMask) != 0) {
    t_copy = outer;
    return false;
  }
  t_copy = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dest, base_ + offset, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy = outer;
  return true;
}

bool FileReadView::Read(int fd, int64_t offset, void* dest, size_t count) {
  if (fd < 0 || failed_ || offset < 0) return false;
  const int64_t end = offset + int64_t(count);
  auto beyond = [&] { return end > known_end_ || end > view_.length(); };
  if (!view_.mapped() || view_.fd() != fd) {
    if (!MapFile(fd)) return false;
  } else if (beyond()) {
    // Past what the file is known to hold: it may have grown since. Now and
    // then its size is asked for; growth within the room the view has comes
    // into view as it is, and only a file grown past it is mapped anew. A
    // file that has not grown (a page about to be made at its end) costs
    // nothing more.
    if (++past_ % kRemapAfter != 0) return false;
    const int64_t size = FileSize(fd);
    if (size <= known_end_) return false;
    if (size <= view_.length()) {
      known_end_ = size;
    } else if (!MapFile(fd)) {
      return false;
    }
  }
  if (beyond()) return false;
  if (view_.Copy(offset, dest, count)) return true;
  // The file is shorter than it was.
  view_.Unmap();
  return false;
}

bool FileReadView::MapFile(int fd) {
  // Room for the file to grow to twice its size (at least 16 MiB more)
  // without being mapped again: what the owner writes there shows as well.
  const int64_t size = std::max<int64_t>(FileSize(fd), 0);
  if (!view_.Map(fd, std::max<int64_t>(size, int64_t(16) << 20))) {
    failed_ = true;
    return false;
  }
  known_end_ = view_.size();
  ++mappings_;
  return true;
}

void FileReadView::Reset() {
  view_.Unmap();
  failed_ = false;
  known_end_ = 0;
  past_ = 0;
  mappings_ = 0;
}

bool ViewSeesEveryWrite(int fd) {
  struct statfs fs {};
  if (fd < 0 || ::fstatfs(fd, &fs) != 0) return false;
  // ext2/3/4, XFS, Btrfs, F2FS and tmpfs.
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53u:
    case 0x58465342u:
    case 0x9123683Eu:
    case 0xF2F52010u:
    case 0x01021994u:
      return true;
    default:
      return false;
  }
}

}  // namespace xb
