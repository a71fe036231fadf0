// Names that are no regular files where a program expects one: a FIFO (an
// open for reading waits for a writer), a folder, a link to /dev/zero (a
// read never ends) and a link that points at itself. WithinLimits runs a
// piece of a test in a child process under a time limit (and, outside the
// sanitizers, a memory limit), so that code that would wait or read forever
// fails the test instead of stopping it, and a file size limit, so that a
// copy of /dev/zero ends before it fills the disk. ExpectEachRefused puts
// each of them at a name in turn and runs a check of the program on it.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// The address and thread sanitizers reserve far more address space than a
// memory limit would leave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_UNDER_RESERVING_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_UNDER_RESERVING_SANITIZER 1
#endif
#endif

namespace test_support {

struct StrangeFile {
  const char* kind;
  // Makes the thing at `path` (which does not exist yet); false on failure.
  bool (*make)(const std::string& path);
};

inline const std::vector<StrangeFile>& StrangeFiles() {
  static const std::vector<StrangeFile> kinds = {
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0777) == 0; }},
      {"link to /dev/zero",
       [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"link loop", [](const std::string& p) { return ::symlink(p.c_str(), p.c_str()) == 0; }},
  };
  return kinds;
}

// What WithinLimits answers when the child was killed (by the time limit,
// or by the memory limit) rather than ending on its own.
inline constexpr int kKilled = -2;

// Runs `work` in a child process for at most `seconds`; answers its exit
// value (work's answer; 98 when it raised), kKilled when it was killed, -1
// when no child could be made.
inline int WithinLimits(unsigned seconds, const std::function<int()>& work) {
  const int status = RunInChild(
      [seconds] {
        ::alarm(seconds);
        const rlimit file_size{rlim_t(64) << 20, rlim_t(64) << 20};
        ::setrlimit(RLIMIT_FSIZE, &file_size);
#if !defined(QV_UNDER_RESERVING_SANITIZER)
        const rlimit memory{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        return true;
      },
      work);
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
}

// Makes each strange file at `path` in turn and runs `check` on it within
// the limits; `check` answers 0 when the program refused it as it should,
// else a code that `codes` explains. The name is free again afterwards.
inline void ExpectEachRefused(const std::string& path, unsigned seconds,
                              const std::function<int()>& check, const char* codes) {
  for (const StrangeFile& strange : StrangeFiles()) {
    SCOPED_TRACE(strange.kind);
    ASSERT_TRUE(strange.make(path)) << path;
    EXPECT_EQ(WithinLimits(seconds, check), 0)
        << codes << "; -2: killed (waited or read without end)";
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::remove(path, ec)) << path;
  }
}

}  // namespace test_support
