// What this process holds of the files of a folder, for the tests that a
// command leaves nothing behind when it ends, also when it fails half-way:
// its descriptors open on files of the folder, its mappings of them, the
// byte-range locks any descriptor holds on them (seen from a descriptor of
// our own, as another user's process would see them), the files themselves
// (a temporary file left over shows there) and child processes that ended
// without being waited for.
//
//   const test_support::Holdings before = test_support::HoldingsIn(dir);
//   ... the command ...
//   test_support::ExpectHoldsNothingMore(dir, before);
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct Holdings {
  std::map<std::string, int> descriptors;  // file -> descriptors open on it
  std::map<std::string, int> mappings;     // file -> mapped ranges of it
  std::vector<std::string> files;          // names in the folder (all levels)
};

inline std::string FolderPrefix(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(folder, error);
  return (error ? folder : real).string() + "/";
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A deleted file's name shows with " (deleted)" after it: it stays a
// holding of the folder.
inline std::string WithoutDeletedMark(std::string name) {
  const std::string mark = " (deleted)";
  if (name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
    name.resize(name.size() - mark.size());
  return name;
}

inline Holdings HoldingsIn(const std::filesystem::path& folder) {
  const std::string prefix = FolderPrefix(folder);
  Holdings h;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target =
        WithoutDeletedMark(std::filesystem::read_symlink(entry.path(), error).string());
    // The folder itself counts: a descriptor of it (O_PATH) holds it too.
    if (!error && (StartsWith(target, prefix) || target + "/" == prefix)) ++h.descriptors[target];
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = WithoutDeletedMark(line.substr(slash));
    if (StartsWith(file, prefix)) ++h.mappings[file];
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    h.files.push_back(it->path().lexically_relative(folder).string());
  std::sort(h.files.begin(), h.files.end());
  return h;
}

// The first byte-range lock any other open file description holds on
// `path` in the `length` bytes from `from` (0: to the file system's end of
// offsets), as text ("" when none): the probe asks for a write lock with a descriptor of its
// own, which every lock of another description conflicts with.
inline std::string LockOn(const std::string& path, off_t from = 0, off_t length = 0) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = from;
  fl.l_len = length;
  const int r = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  if (r != 0 || fl.l_type == F_UNLCK) return "";
  std::ostringstream text;
  text << (fl.l_type == F_WRLCK ? "write" : "read") << " lock on " << fl.l_len << " byte(s) at "
       << fl.l_start;
  return text.str();
}

// The files of the folder that a program this process starts would inherit
// a descriptor of (one open without close-on-exec): the child would hold the
// file, and its locks, after this process let go of it.
inline std::vector<std::string> InheritedByChildren(const std::filesystem::path& folder) {
  const std::string prefix = FolderPrefix(folder);
  std::vector<std::string> inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !StartsWith(target, prefix)) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.push_back(target);
  }
  return inherited;
}

// Children of this process that ended and were not waited for.
inline std::vector<int> ZombieChildren() {
  std::vector<int> zombies;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; the command name may hold blanks and ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == self) zombies.push_back(std::stoi(name));
  }
  return zombies;
}

// Every descriptor, mapping, file and lock on the folder's files that was
// not there in `before`, and zombie children, one line each ("" when none).
// Files held before are not probed for locks: their own opens hold some.
inline std::string HeldMoreThan(const std::filesystem::path& folder, const Holdings& before) {
  const Holdings now = HoldingsIn(folder);
  std::ostringstream out;
  auto more = [&out](const std::map<std::string, int>& was, const std::map<std::string, int>& is,
                     const char* kind) {
    for (const auto& [file, n] : is) {
      const auto it = was.find(file);
      const int had = it == was.end() ? 0 : it->second;
      if (n > had) out << n - had << " more " << kind << " of " << file << "\n";
    }
  };
  more(before.descriptors, now.descriptors, "descriptor(s)");
  more(before.mappings, now.mappings, "mapping(s)");
  for (const std::string& file : now.files)
    if (!std::binary_search(before.files.begin(), before.files.end(), file))
      out << file << " was left in the folder\n";
  for (const std::string& file : now.files) {
    const std::string path = (folder / file).string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    if (before.descriptors.count(FolderPrefix(folder) + file)) continue;
    const std::string lock = LockOn(path);
    if (!lock.empty()) out << file << " is still locked: " << lock << "\n";
  }
  for (int pid : ZombieChildren()) out << "child " << pid << " was left a zombie\n";
  return out.str();
}

// Fails the test when the process holds more than `before` (HeldMoreThan).
inline void ExpectHoldsNothingMore(const std::filesystem::path& folder, const Holdings& before,
                                   const std::string& what = "") {
  const std::string more = HeldMoreThan(folder, before);
  EXPECT_EQ(more, "") << what;
}

// Fails the test when the process holds any descriptor, mapping or lock on
// the folder's files, or has a zombie child (a command that was to let go
// of every file of the folder).
inline void ExpectHoldsNothing(const std::filesystem::path& folder, const std::string& what = "") {
  Holdings none;
  none.files = HoldingsIn(folder).files;
  ExpectHoldsNothingMore(folder, none, what);
}

}  // namespace test_support
