// Who may use a file: its mode, group and access ACL, for tests of files
// that users of one group share. ACLs are set through their extended
// attributes directly (version 2 entries, as the kernel stores them), so the
// tests need no ACL tools; a file system without ACLs makes SetAcl answer
// false, and the test then skips. RunAs runs a piece of a test in a child
// process under another user and group (the tests run as root).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

inline constexpr const char* kAccessAclName = "system.posix_acl_access";
inline constexpr const char* kDefaultAclName = "system.posix_acl_default";

// Groups and users no account of the machine has.
inline constexpr gid_t kQualityGroup = 47110;
inline constexpr gid_t kOtherGroup = 47120;
inline constexpr uid_t kColleague = 47130;

struct AclEntry {
  uint16_t tag;   // 0x01 owner, 0x02 user, 0x04 group, 0x08 named group, 0x10 mask, 0x20 other
  uint16_t perm;  // rwx as 4, 2, 1
  uint32_t id = 0xFFFFFFFFu;
};

inline std::string AclBytes(const std::vector<AclEntry>& entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

// An ACL that gives the named group `group` rw- (rwx for a folder's default)
// besides the owner's rw-, the owning group's r-- and the others' nothing.
inline std::string AclWithGroup(gid_t group, uint16_t named = 6, uint16_t mask = 6) {
  return AclBytes({{0x01, 6}, {0x04, 4}, {0x08, named, uint32_t(group)}, {0x10, mask}, {0x20, 0}});
}

// Sets the ACL `name` of `path`; false when the file system has no ACLs.
inline bool SetAcl(const std::string& path, const char* name, const std::string& bytes) {
  if (::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0) return true;
  EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << path << ": " << errno;
  return false;
}

// The ACL `name` of `path` as stored; empty when it has none.
inline std::string AclOf(const std::string& path, const char* name = kAccessAclName) {
  std::string bytes(1024, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, bytes.data(), bytes.size());
  return n < 0 ? std::string() : bytes.substr(0, size_t(n));
}

struct FileAccess {
  unsigned mode = 0;
  gid_t group = 0;
  std::string acl;
  bool operator==(const FileAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FileAccess& a) {
  out << "mode " << std::oct << a.mode << std::dec << ", group " << a.group << ", ACL";
  if (a.acl.empty()) return out << " none";
  for (size_t at = 4; at + 8 <= a.acl.size(); at += 8) {
    auto get = [&](size_t i, int size) {
      uint32_t v = 0;
      for (int k = size - 1; k >= 0; --k) v = v << 8 | uint8_t(a.acl[at + i + size_t(k)]);
      return v;
    };
    out << " " << std::hex << get(0, 2) << ":" << get(4, 4) << "=" << get(2, 2) << std::dec;
  }
  return out;
}

inline FileAccess AccessOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {unsigned(st.st_mode & 07777), st.st_gid, AclOf(path)};
}

// Makes `folder` (which exists) a folder the quality group shares: its
// group, setgid, rwxrwx---, and a default ACL that gives a second group
// rwx. False when the file system has no ACLs.
inline bool MakeSharedFolder(const std::string& folder) {
  EXPECT_EQ(::chown(folder.c_str(), 0, kQualityGroup), 0) << folder;
  EXPECT_EQ(::chmod(folder.c_str(), 02770), 0) << folder;
  return SetAcl(folder, kDefaultAclName,
                AclBytes({{0x01, 7}, {0x04, 7}, {0x08, 7, kOtherGroup}, {0x10, 7}, {0x20, 0}}));
}

// What any program's new file gets in `folder`: a file "ordinary" made there
// by open(O_CREAT, 0666).
inline FileAccess OrdinaryCreateIn(const std::string& folder) {
  const std::string path = folder + "/ordinary";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) ::close(fd);
  return AccessOf(path);
}

// Runs `work` in a child process as user `uid` with the group `gid` and the
// further groups `groups`; answers its exit value (work's answer; 99 when
// the user could not be taken on, 98 when work raised).
inline int RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                 const std::function<int()>& work) {
  const int status = RunInChild(
      [&] {
        return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 &&
               ::setuid(uid) == 0;
      },
      work);
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
