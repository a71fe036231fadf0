// A write limit for the fault tests of code that opens its files itself by
// path (atomic replacements through a temporary file, index builds, package
// files): while the guard lives, any write of this process that would take a
// file beyond `limit` bytes fails with EFBIG, as a full disk would, for root
// as for anyone. The signal such a write raises is ignored meanwhile.
//
// Code that writes through a stream the test can hand it uses FaultStream
// (fault_stream.h) instead: it fails exactly the call it is told to.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// The system's text for the failure such a write gives, in the language of
// the process's messages (a test program whose Qt application object took
// the environment's locale gets the translated text, as the user would).
inline std::string FileTooLargeText() { return std::strerror(EFBIG); }

}  // namespace test_support
