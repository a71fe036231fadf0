// A copy of the program in a process of its own, started on a program
// folder as the program starts (the users and login forms, then the main
// window's start-up) with scripted answers, and driven step by step from the
// test: each step runs in the child when the test asks for it and answers a
// text (its report) back through a pipe. A child that hangs is killed after
// a while, so that its test fails instead of waiting for it forever.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/shell/main_window.h"
#include "app/shell/users_forms.h"
#include "platform/ui/clock.h"
#include "platform/ui/scripted_interaction.h"
#include "tests/app/shell/shell_fixture.h"

namespace shell_test {

// The running program inside the child.
struct Program {
  explicit Program(const QString& folder)
      : clock(QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5))),
        formats(TestFormats()),
        state(folder, ui, clock, formats),
        window(state),
        forms(window, state) {}
  ScriptedInteraction ui;
  qv::FixedClock clock;
  FormatSettings formats;
  qv::AppState state;
  Tmainfrm window;
  qv::UserForms forms;
};

// The program's start: the texts of the boxes it showed, one a line, and
// "ended" on a last line when the start-up ended the program.
inline QString StartProgram(Program& p) {
  p.window.FormCreate();
  QString report = p.ui.BoxTexts().join(u'\n');
  if (p.state.TerminateRequested()) report += QStringLiteral("\nended");
  p.ui.Clear();
  return report;
}

class ProgramProcess {
 public:
  using Step = std::function<QString(Program&)>;

  // Forks the child with its whole script: the program is made on `folder`
  // and each step runs when the test calls Next(). A child that takes
  // longer than `patience` to answer a step, or to end once told to, is
  // killed.
  ProgramProcess(const QString& folder, std::vector<Step> steps,
                 std::chrono::milliseconds patience = std::chrono::seconds(60))
      : patience_(patience) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    // Qt's global pool keeps its threads a while after its last task (the
    // raster engine splits large blends over them). The child has none of
    // them but would still hand its fills to them and wait for them
    // forever: the idle threads are ended first, so that the child's pool
    // starts threads of its own.
    QThreadPool::globalInstance()->waitForDone(int(patience.count()));
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // Ends with the test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) std::_Exit(1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      RunChild(folder, steps, to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // A child that is gone fails its step ("child gone"), not the tests.
    ::signal(SIGPIPE, SIG_IGN);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
  }
  ~ProgramProcess() { Wait(); }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Runs the next step in the child and answers its report.
  QString Next() { return Go() ? Report() : QStringLiteral("child gone"); }
  // Starts the next step in the child without waiting for it (Report()
  // waits for its report).
  bool Go() {
    const char go = 1;
    return to_child_ >= 0 && ::write(to_child_, &go, 1) == 1;
  }
  // "child timed out" when no report came within the patience (the child
  // is killed then).
  QString Report() {
    if (from_child_ < 0 || pid_ <= 0) return QStringLiteral("child gone");
    const auto until = Clock::now() + patience_;
    uint32_t size = 0;
    QByteArray text;
    Read read = ReadAll(from_child_, &size, sizeof size, until);
    if (read == Read::kAll) {
      text.resize(qsizetype(size));
      if (size > 0) read = ReadAll(from_child_, text.data(), size, until);
    }
    if (read == Read::kTimedOut) {
      ::kill(pid_, SIGKILL);
      return QStringLiteral("child timed out");
    }
    return read == Read::kAll ? QString::fromUtf8(text) : QStringLiteral("child gone");
  }
  pid_t Pid() const { return pid_; }
  // Ends the child (its program destroyed as at the end of a run) and
  // answers its exit status: 128 + the signal that ended it, 128 + SIGKILL
  // when it did not end within the patience.
  int Wait() {
    if (pid_ <= 0) return exit_status_;
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
    to_child_ = from_child_ = -1;
    const auto until = Clock::now() + patience_;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until)
      ::poll(nullptr, 0, 10);
    if (ended == 0) {
      ::kill(pid_, SIGKILL);
      ended = ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    if (ended < 0) return exit_status_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Read { kAll, kEnded, kTimedOut };
  static Read ReadAll(int fd, void* to, size_t count, Clock::time_point until) {
    auto* p = static_cast<char*>(to);
    while (count > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, int(std::max<long long>(left, 0)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return Read::kTimedOut;
      const ssize_t n = ::read(fd, p, count);
      if (n <= 0) return Read::kEnded;
      p += n;
      count -= size_t(n);
    }
    return Read::kAll;
  }
  static void WriteAll(int fd, const void* from, size_t count) {
    const auto* p = static_cast<const char*>(from);
    while (count > 0) {
      const ssize_t n = ::write(fd, p, count);
      if (n <= 0) return;
      p += n;
      count -= size_t(n);
    }
  }

  [[noreturn]] static void RunChild(const QString& folder, const std::vector<Step>& steps, int in,
                                    int out) {
    App();
    auto program = std::make_unique<Program>(folder);
    char go = 0;
    for (const Step& step : steps) {
      if (::read(in, &go, 1) != 1) break;
      QString report;
      try {
        report = step(*program);
      } catch (...) {
        report = QStringLiteral("exception: ") + qv::DescribeCurrentException().message;
      }
      const QByteArray bytes = report.toUtf8();
      const auto size = uint32_t(bytes.size());
      WriteAll(out, &size, sizeof size);
      WriteAll(out, bytes.constData(), bytes.size());
    }
    // The end of the run: the program object goes as main() lets it go.
    (void)::read(in, &go, 1);
    program.reset();
    std::_Exit(0);
  }

  std::chrono::milliseconds patience_;
  pid_t pid_ = 0;
  int to_child_ = -1;
  int from_child_ = -1;
  int exit_status_ = -1;
};

// Every file under `folder` by its path relative to it, with its bytes.
inline std::map<QString, QByteArray> FolderFiles(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  const QDir root(folder);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files[root.relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  return files;
}

}  // namespace shell_test
