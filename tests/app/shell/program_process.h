// A copy of the program in a process of its own, started on a program
// folder as the program starts (the users and login forms, then the main
// window's start-up) with scripted answers, and driven step by step from the
// test: each step runs in the child when the test asks for it and answers a
// text (its report) back through a pipe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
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
  // and each step runs when the test calls Next().
  ProgramProcess(const QString& folder, std::vector<Step> steps) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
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
  QString Report() {
    uint32_t size = 0;
    if (!ReadAll(from_child_, &size, sizeof size)) return QStringLiteral("child gone");
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && !ReadAll(from_child_, text.data(), size)) return QStringLiteral("child gone");
    return QString::fromUtf8(text);
  }
  pid_t Pid() const { return pid_; }
  // Ends the child (its program destroyed as at the end of a run) and
  // answers its exit status.
  int Wait() {
    if (pid_ <= 0) return exit_status_;
    ::close(to_child_);
    ::close(from_child_);
    to_child_ = from_child_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

 private:
  static bool ReadAll(int fd, void* to, size_t count) {
    auto* p = static_cast<char*>(to);
    while (count > 0) {
      const ssize_t n = ::read(fd, p, count);
      if (n <= 0) return false;
      p += n;
      count -= size_t(n);
    }
    return true;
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
