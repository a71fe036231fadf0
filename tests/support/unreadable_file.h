// A file that can't be read while the guard lives, as one owned by another
// user or shut off by an administrator: its permissions become 0000, and a
// thread running as root also gives up, for as long, the capabilities that
// pass over file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH).
// Capabilities belong to each thread: only the thread that made the guard
// loses them, and it must be the one that reads. The folder stays writable,
// so the file can still be replaced or removed by name.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace test_support {

class UnreadableFile {
 public:
  explicit UnreadableFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
    ::chmod(path_.c_str(), 0);
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, caps_) != 0) return;
    __user_cap_data_struct fewer[2] = {caps_[0], caps_[1]};
    fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, fewer) == 0;
  }
  ~UnreadableFile() {
    if (dropped_) ::syscall(SYS_capset, &header_, caps_);
    ::chmod(path_.c_str(), mode_);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  std::string path_;
  mode_t mode_ = 0644;
  __user_cap_header_struct header_{};
  __user_cap_data_struct caps_[2]{};
  bool dropped_ = false;
};

}  // namespace test_support
