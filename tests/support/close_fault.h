// A close the system reports failed, as a file system that writes behind (a
// network share) reports a write it could not finish: while the guard lives,
// xb::CloseFile closes every descriptor as before and answers EIO for those
// whose file's path holds `part` (a file name, a suffix such as ".dbt", a
// temporary file's prefix such as "/XBT"). One guard at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/sys/files.h"

namespace test_support {

class FailingClose {
 public:
  explicit FailingClose(std::string part) {
    Part() = std::move(part);
    xb::SetCloseFaultProbe(&Probe);
  }
  ~FailingClose() { xb::SetCloseFaultProbe(nullptr); }
  FailingClose(const FailingClose&) = delete;
  FailingClose& operator=(const FailingClose&) = delete;

 private:
  static std::string& Part() {
    static std::string part;
    return part;
  }
  static int Probe(int fd) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return 0;
    return std::string_view(path, size_t(n)).find(Part()) != std::string_view::npos ? EIO : 0;
  }
};

}  // namespace test_support
