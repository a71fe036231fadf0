/*
 * Answers who runs the program from the system's user and group databases: the effective user's
 * logon name, falling back to its numeric id, and whether it is root or belongs to one of a few
 * administrator groups.
 */
#include "platform/sys/os_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace xb {

std::string LogonName() {
  const uid_t uid = ::geteuid();
  // When an entry does not fit this buffer, getpwuid_r fails and the numeric id is answered
  // instead.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

bool IsAdministrator() {
  if (::geteuid() == 0) return true;
  const int n = ::getgroups(0, nullptr);
  if (n < 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n) + 1);
  const int count = ::getgroups(n, groups.data());
  if (count < 0) return false;
  groups.resize(static_cast<size_t>(count));
  // The supplementary list need not hold the effective group, so it is added for the check.
  groups.push_back(::getegid());
  static constexpr std::array<const char*, 3> kAdminGroups = {"sudo", "wheel", "admin"};
  for (const char* name : kAdminGroups) {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    // A group the database lacks is skipped, not treated as failure.
    if (::getgrnam_r(name, &gr, buf.data(), buf.size(), &found) != 0 || !found) continue;
    for (gid_t g : groups) {
      if (g == found->gr_gid) return true;
    }
  }
  return false;
}

}  // namespace xb
