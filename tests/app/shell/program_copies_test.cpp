// The program beside other processes on the same installation, each in a
// process of its own: a second copy started while the first runs, another
// program holding one table or memo file at the start, and the settings
// file and error log written by two processes at once.
#include <fcntl.h>

#include <QRegularExpression>

#include "app/error_log.h"
#include "app/program_texts.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/text/ini_file.h"
#include "tests/app/shell/program_process.h"

namespace {

using shell_test::FolderFiles;
using shell_test::Program;
using shell_test::ProgramProcess;
using shell_test::ShellFixture;
using Files = std::map<QString, QByteArray>;

class ProgramCopies : public ShellFixture {
 protected:
  QString InUse(const char* table) const {
    return qv::Translated(qv::texts::FileInUse).arg(QDir::toNativeSeparators(Table(table)));
  }
  QString TablesInUse() const {
    return qv::Translated(qv::texts::TablesInUse).arg(QDir::toNativeSeparators(File("database")));
  }
  // The files of `after` that differ from `before`, by name.
  static QStringList Changed(const Files& before, const Files& after) {
    QStringList changed;
    for (const auto& [name, bytes] : after) {
      const auto it = before.find(name);
      if (it == before.end() || it->second != bytes) changed.append(name);
    }
    for (const auto& [name, bytes] : before)
      if (!after.count(name)) changed.append(name);
    return changed;
  }
};

// Another program: holds one file exclusively from its start until the
// test ends it.
class FileHolder {
 public:
  explicit FileHolder(const QString& path) {
    int ready[2];
    int end[2];
    if (::pipe(ready) != 0 || ::pipe(end) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(end[1]);
      const int fd = xb::OpenFile(path.toStdString(), xb::kOpenReadWrite | xb::kShareExclusive);
      const char held = fd >= 0 ? 1 : 0;
      (void)::write(ready[1], &held, 1);
      char go;
      (void)::read(end[0], &go, 1);
      std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    end_ = end[1];
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
  }
  ~FileHolder() {
    ::close(end_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = 0;
  int end_ = -1;
  bool held_ = false;
};

// A second copy started on the installation a running copy holds: one
// plain message, nothing of the first copy's files touched, its reason in
// the error log; the first copy then goes on and ends with all its data,
// and a later error of the first copy keeps the second copy's line.
TEST_F(ProgramCopies, ASecondCopyLeavesTheFirstCopysFilesAndLogLine) {
  MakeInstallation();
  WriteBytes("remarks.dat", qv::EncodeUtf16Lines({"earlier note"}));
  WriteBytes(qv::kErrorLogFileName, qv::EncodeUtf16Lines({"Earlier/01.12.2026/08:00:00/E/x"}));
  ProgramProcess first(
      Folder(), {shell_test::StartProgram,
                 [](Program& p) {
                   p.state.Guarded("FirstCopy/", [] { throw EInOutError("first copy's error"); });
                   return QString();
                 },
                 [](Program& p) {
                   p.ui.AnswerBox(mrYes);
                   p.window.remark->setPlainText(QStringLiteral("note of the first copy"));
                   p.window.Exit1Click();
                   return QString::number(p.state.TerminateRequested());
                 }});
  ASSERT_EQ(first.Next(), QString());
  const Files running = FolderFiles(Folder());

  ProgramProcess second(Folder(), {shell_test::StartProgram});
  EXPECT_EQ(second.Next(), TablesInUse() + QStringLiteral("\nended"));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(Changed(running, FolderFiles(Folder())), QStringList{qv::kErrorLogFileName});
  QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
  EXPECT_EQ(log[0], "Earlier/01.12.2026/08:00:00/E/x");
  EXPECT_TRUE(log[1].startsWith("MainFromCreate/")) << log[1].toStdString();
  EXPECT_TRUE(log[1].contains("in use by another process")) << log[1].toStdString();
  const QString second_line = log[1];

  EXPECT_EQ(first.Next(), QString());
  EXPECT_EQ(first.Next(), QStringLiteral("1"));
  EXPECT_EQ(first.Wait(), 0);
  log = ErrorLogLines();
  ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
  EXPECT_EQ(log[1], second_line);
  EXPECT_TRUE(log[2].startsWith("FirstCopy/")) << log[2].toStdString();
  EXPECT_EQ(qv::ReadTextLines(File("remarks.dat")), QStringList{"note of the first copy"});
  EXPECT_EQ(AuditRecords().size(), 2u);  // the first copy's Login and Logout
  EXPECT_TRUE(Config().Read(qv::keys::ShowAll));
}

// Another program holding one table or memo file while the program starts:
// the program names the file and ends before it opens any table (no table
// file is touched, no memo-less table is used); once the file is free the
// program starts as always.
TEST_F(ProgramCopies, AnotherProgramHoldingOneFileStopsTheStartNamingIt) {
  for (const char* held : {"people.dbf", "people.dbt", "log.dbt", "vcdstore.dbf"}) {
    SCOPED_TRACE(held);
    ShellFixture::dir_.remove();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    MakeInstallation();
    const Files before = FolderFiles(Folder());
    {
      FileHolder holder(Table(held));
      ASSERT_TRUE(holder.Held());
      ProgramProcess program(Folder(), {shell_test::StartProgram});
      EXPECT_EQ(program.Next(), InUse(held) + QStringLiteral("\nended"));
      EXPECT_EQ(program.Wait(), 0);
    }
    EXPECT_EQ(Changed(before, FolderFiles(Folder())), QStringList{qv::kErrorLogFileName});
    const QStringList log = ErrorLogLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("MainFromCreate/")) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(QDir::toNativeSeparators(Table(held)))) << log[0].toStdString();

    ProgramProcess program(Folder(), {shell_test::StartProgram, [](Program& p) {
                                        p.ui.AnswerBox(mrYes);
                                        p.window.Exit1Click();
                                        return QString();
                                      }});
    EXPECT_EQ(program.Next(), QString());
    program.Next();
    EXPECT_EQ(program.Wait(), 0);
    const auto audit = AuditRecords();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0][2], "Login");
    EXPECT_EQ(audit[1][2], "Logout");
  }
}

// Runs `body` in `count` child processes at once (they start together) and
// answers whether every one ended with status 0.
bool RunTogether(int count, const std::function<void(int)>& body) {
  int start[2];
  if (::pipe(start) != 0) return false;
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(start[1]);
      char go;
      (void)::read(start[0], &go, 1);  // the end of the pipe: all go at once
      try {
        body(i);
      } catch (...) {
        std::_Exit(2);
      }
      std::_Exit(0);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         ok;
  }
  return ok;
}

// Two copies saving error lines at the same moments (each save rewrites the
// whole file): the log ends with every line of both, each copy's in its
// order, after the lines the file held before.
TEST_F(ProgramCopies, ErrorLogSavesOfTwoProcessesKeepEveryLine) {
  constexpr int kLines = 60;
  WriteBytes(qv::kErrorLogFileName, qv::EncodeUtf16Lines({"Earlier/line"}));
  const QString path = File(qv::kErrorLogFileName);
  ASSERT_TRUE(RunTogether(2, [&](int copy) {
    qv::ErrorLog log(path, clock_, formats_);
    log.Load();
    for (int i = 0; i < kLines; ++i) {
      log.Append(QStringLiteral("Copy%1/").arg(copy), "E", QString::number(i));
      log.Save();
    }
  }));
  const QStringList lines = ErrorLogLines();
  ASSERT_EQ(lines.size(), 1 + 2 * kLines);
  EXPECT_EQ(lines[0], "Earlier/line");
  for (int copy = 0; copy < 2; ++copy) {
    const QStringList own = lines.filter(QStringLiteral("Copy%1/").arg(copy));
    ASSERT_EQ(own.size(), kLines);
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(own[i].endsWith(u'/' + QString::number(i)));
  }
}

// Two copies writing the settings file at once, each its own keys, as both
// ending copies write their choices: every key of both is in the file.
TEST_F(ProgramCopies, SettingsWritesOfTwoProcessesKeepEveryKey) {
  constexpr int kKeys = 60;
  const QString path = File("quorvel.ini");
  ASSERT_TRUE(RunTogether(2, [&](int copy) {
    IniFile ini(path);
    for (int i = 0; i < kKeys; ++i)
      if (!ini.WriteInteger(QStringLiteral("Copy%1").arg(copy), QStringLiteral("Key%1").arg(i), i))
        throw std::runtime_error("write refused");
  }));
  IniFile ini(path);
  QStringList missing;
  for (int copy = 0; copy < 2; ++copy)
    for (int i = 0; i < kKeys; ++i)
      if (ini.ReadInteger(QStringLiteral("Copy%1").arg(copy), QStringLiteral("Key%1").arg(i), -1) !=
          i)
        missing.append(QStringLiteral("Copy%1/Key%2").arg(copy).arg(i));
  EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
}

}  // namespace
