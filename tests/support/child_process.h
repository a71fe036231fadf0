#pragma once
// Runs a piece of a test in a forked child process, so that what it does to
// the process (another user, resource limits, an alarm) stays there.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace test_support {

// Forks; the child runs `prepare` (exit 99 when it answers false), then
// `work`, and exits with work's answer (98 when it raised). Answers the
// child's wait status, or -1 when no child could be made or waited for.
inline int RunInChild(const std::function<bool()>& prepare, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!prepare()) ::_exit(99);
    int result = 98;
    try {
      result = work();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace test_support
