// A process forked by a test, bounded in time, and the patience of a
// process that waits for a lock beside busy others.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/sys/exceptions.h"

namespace dataset_test {

// A forked process running `body`; its exit status is body's answer (99
// when it raised, with the message on stderr). The destructor kills a
// child that is still running. A fork the system refuses for a moment (no
// memory or processes to spare while the machine is busy) is tried again
// for a while; one that never comes fails the test in its own words.
class Child {
 public:
  explicit Child(std::function<int()> body) {
    std::fflush(nullptr);
    for (int tries = 0;; ++tries) {
      pid_ = ::fork();
      if (pid_ >= 0 || (errno != EAGAIN && errno != ENOMEM) || tries == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (pid_ != 0) return;
    int rc = 98;
    try {
      rc = body();
    } catch (const Exception& e) {
      std::fprintf(stderr, "child %d: %s\n", int(::getpid()), e.Message().c_str());
      rc = 99;
    } catch (...) {
      rc = 99;
    }
    ::_exit(rc);
  }
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or -1 when the child did not end within `limit` (it is
  // killed then) or ended by a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    if (pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  // Whether the child has ended (its status is then kept for Wait).
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Tries at a lock for a process beside others that take it again the moment
// they have let go of it, while it polls (a try each millisecond): on a busy
// machine its turn can take long in coming, so it tries for a minute where a
// test is about what the lock guards, not how soon it comes.
inline constexpr int kPatientTries = 60000;

}  // namespace dataset_test
