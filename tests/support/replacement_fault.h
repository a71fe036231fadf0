// The fault test of every writer that replaces whole files: the writer runs
// while any write of this process past `limit` bytes fails (FileSizeLimit, as
// a full disk would), and afterwards every file under the folder is as it was
// before: the same names, the same bytes, the same permissions; no temporary
// file stays behind.
//
// The writer is a callable that raises on failure, or answers false (the INI
// file's writes); it must fail. ExpectFailedWriteKeepsFolder answers the text
// of what it raised ("false" for a false answer) for further checks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "tests/support/file_size_limit.h"

namespace test_support {

struct FileState {
  std::string bytes;
  unsigned mode = 0;
  bool operator==(const FileState&) const = default;
};

// Every regular file under `folder`, by its path relative to the folder.
using FolderState = std::map<std::string, FileState>;

inline FolderState StateOf(const std::filesystem::path& folder) {
  FolderState state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    state[std::filesystem::relative(entry.path(), folder).string()] =
        FileState{bytes.str(), unsigned(st.st_mode & 07777)};
  }
  return state;
}

// Names the differences between two states, file by file.
inline void ExpectSameState(const FolderState& before, const FolderState& after) {
  for (const auto& [name, state] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_TRUE(it->second.bytes == state.bytes)
          << name << " changed: " << state.bytes.size() << " bytes before, "
          << it->second.bytes.size() << " after";
      EXPECT_EQ(it->second.mode, state.mode) << name << " changed its permissions";
    }
  }
  for (const auto& [name, state] : after)
    if (!before.count(name)) ADD_FAILURE() << name << " was left behind";
}

template <class Write>
std::string ExpectFailedWriteKeepsFolder(const std::filesystem::path& folder, rlim_t limit,
                                         Write&& write) {
  const FolderState before = StateOf(folder);
  std::string failure;
  {
    FileSizeLimit guard(limit);
    try {
      if constexpr (std::is_same_v<decltype(write()), bool>) {
        if (!write()) failure = "false";
      } else {
        write();
      }
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "(an exception without text)";
    }
  }
  EXPECT_FALSE(failure.empty()) << "the write did not fail";
  ExpectSameState(before, StateOf(folder));
  return failure;
}

}  // namespace test_support
