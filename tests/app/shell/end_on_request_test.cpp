// The program ended from outside while it runs in a process of its own:
// real signals (SIGTERM, SIGINT, SIGHUP) and the session's end end it as
// its Exit command does, without the question: the "Logout" record, the
// tables closed, the notes and the activity choice kept. Open modal dialogs
// are closed as Cancel closes them first, writing nothing of their own.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/desktop_interaction.h"
#include "app/error_log.h"
#include "app/logic/table_layouts.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/shell/end_requests.h"
#include "platform/text/ini_file.h"
#include "tests/app/shell/program_process.h"

namespace {

using shell_test::FolderFiles;
using shell_test::Program;
using shell_test::ProgramProcess;
using Step = ProgramProcess::Step;

// A pipe on which the child tells the test that it is ready for the signal.
class ReadyPipe {
 public:
  ReadyPipe() {
    if (::pipe(ends_) != 0) std::abort();
  }
  ~ReadyPipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // In the child.
  void Tell() const {
    const char ready = 1;
    (void)::write(ends_[1], &ready, 1);
  }
  // In the test: false when the child did not get ready in time.
  bool Wait() const {
    pollfd p{ends_[0], POLLIN, 0};
    char ready = 0;
    return ::poll(&p, 1, 30000) == 1 && ::read(ends_[0], &ready, 1) == 1;
  }

 private:
  int ends_[2];
};

// The child's watch on end requests, made before the start-up as main()
// makes it, wired as main() wires it.
std::unique_ptr<qv::EndRequests> g_requests;

QString Watch(Program& p) {
  // However the test was started, the three signals are the program's.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
  g_requests = std::make_unique<qv::EndRequests>();
  g_requests->OnRequest = [&p] { p.window.EndOnRequest(); };
  p.state.OnTerminate = [] { QCoreApplication::exit(0); };
  return QString();
}

// What a child's steps saw, added to the message loop's report.
QStringList g_seen;

// Runs `action` once a modal widget is open (checked from the message loop).
void WhenModalOpen(const std::function<void()>& action) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    if (QApplication::activeModalWidget() == nullptr) return;
    poll->stop();
    poll->deleteLater();
    action();
  });
  poll->start(5);
}

// The message loop as main() runs it, with `prepare` run from it first:
// the loop's result, the boxes the program asked, and "ended" when the
// program told the application to end; after a "|" what the steps saw
// (g_seen). A child that is never ended stops
// after 20 s with result 3.
Step RunMessageLoop(std::function<void(Program&)> prepare) {
  return [prepare](Program& p) {
    QTimer::singleShot(0, [&p, prepare] { prepare(p); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    const int result = QApplication::exec();
    p.window.FinishEndOnRequest();
    QStringList report{QString::number(result)};
    report += p.ui.BoxTexts();
    if (p.state.TerminateRequested()) report += QStringLiteral("ended");
    return report.join(u',') + u'|' + g_seen.join(u',');
  };
}

// The user's notes and activity choice since the start.
void TypeNotesAndChooseInactive(Program& p) {
  p.window.remark->setPlainText(QStringLiteral("first note\nsecond note"));
  p.window.showinactive->click();
}

class EndOnRequest : public shell_test::ShellFixture {
 protected:
  EndOnRequest() { MakeInstallation(); }

  // The notes, the activity choice and the audit records after an end that
  // kept the notes typed and the choice "Inactive".
  void ExpectKeptAsByExit() {
    ASSERT_TRUE(Exists("remarks.dat"));
    EXPECT_EQ(qv::ReadTextLines(File("remarks.dat")), (QStringList{"first note", "second note"}));
    IniFile ini(File("quorvel.ini"));
    EXPECT_EQ(ini.ReadString("Settings", "ShowAll", "?"), "0");
    EXPECT_EQ(ini.ReadString("Settings", "ShowActive", "?"), "0");
    EXPECT_EQ(ini.ReadString("Settings", "ShowInActive", "?"), "1");
    const auto audit = AuditRecords();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0][2], "Login");
    EXPECT_EQ(audit[1][1], "Run");
    EXPECT_EQ(audit[1][2], "Logout");
  }

  // Starts the program in a child, runs its message loop with `prepare`,
  // sends `sig` once the child is ready and answers the loop's report.
  QString EndBySignal(int sig, const std::function<void(Program&, const ReadyPipe&)>& prepare) {
    ReadyPipe ready;
    ProgramProcess program(Folder(),
                           {Watch, shell_test::StartProgram,
                            RunMessageLoop([&ready, prepare](Program& p) { prepare(p, ready); })});
    EXPECT_EQ(program.Next(), QString());
    EXPECT_EQ(program.Next(), QString());
    EXPECT_TRUE(program.Go());
    // A child that never got ready is ended at once.
    const bool is_ready = ready.Wait();
    EXPECT_TRUE(is_ready);
    ::kill(program.Pid(), is_ready ? sig : SIGKILL);
    const QString report = program.Report();
    EXPECT_EQ(program.Wait(), 0);
    return report;
  }
};

// SIGTERM, SIGINT and SIGHUP all end the program as Exit does, with no
// question asked although the settings ask one on exit.
TEST_F(EndOnRequest, SignalsEndTheProgramAsExitDoes) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ShellFixture::dir_.remove();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    MakeInstallation();
    const QString report = EndBySignal(sig, [](Program& p, const ReadyPipe& ready) {
      TypeNotesAndChooseInactive(p);
      ready.Tell();
    });
    EXPECT_EQ(report, QStringLiteral("0,ended|"));
    ExpectKeptAsByExit();
    EXPECT_EQ(ErrorLogLines(), QStringList());
  }
}

// A record dialog with a part number typed in, and over it both kinds of
// message box asking Yes or No: each is closed as Cancel closes it (no box
// answers Yes, no record and no "Add" audit record is written), and then
// the rest is saved.
TEST_F(EndOnRequest, OpenModalDialogsAreClosedAsCancelWritingNothing) {
  const QString report = EndBySignal(SIGTERM, [](Program& p, const ReadyPipe& ready) {
    TypeNotesAndChooseInactive(p);
    WhenModalOpen([&p, &ready] {
      p.window.productfrm->partnumber->setText(QStringLiteral("PN-NOT-SAVED"));
      p.window.productfrm->version->setText(QStringLiteral("1"));
      QTimer::singleShot(0, [&p, &ready] {
        DesktopInteraction desktop;
        QTimer::singleShot(0, [&ready, &desktop] {
          WhenModalOpen([&ready] { ready.Tell(); });
          g_seen << QString::number(
              desktop.MessageDlg("Are you sure?", mtConfirmation, {mbYes, mbNo}, 0, {-1, -1}, 0));
        });
        g_seen << QString::number(
            desktop.StandardMessageDlg("Are you sure?", mtConfirmation, {mbYes, mbNo}, 0));
        // The record dialog is still open under the closed boxes.
        g_seen << QString::number(QApplication::activeModalWidget() == p.window.productfrm.get());
      });
    });
    p.window.products->addnewproductbtnClick();
    g_seen << QString::number(p.window.productfrm->result());
  });
  // Our message dialog, the standard box, the dialog under them, its result.
  const QStringList parts = report.split(u'|');
  ASSERT_EQ(parts.size(), 2) << report.toStdString();
  EXPECT_EQ(parts[0], "0,ended");
  const QStringList seen = parts[1].split(u',');
  ASSERT_EQ(seen.size(), 4) << report.toStdString();
  EXPECT_NE(seen[0].toInt(), mrYes);
  EXPECT_NE(seen[1].toInt(), mrYes);
  EXPECT_EQ(seen[2], "1");
  EXPECT_EQ(seen[3].toInt(), int(QDialog::Rejected));
  EXPECT_TRUE(Records(Table("product_v1.dbf")).empty());
  ExpectKeptAsByExit();
}

// A second signal while the end waits for a dialog to close, and a third
// one while its steps run, change nothing: one "Logout", the notes and the
// choice saved once. A box shown while the steps run (as an error box is)
// is closed too, as Escape closes it (its only button, OK); a box the end
// left open would return only at the child's time-out, with no button.
TEST_F(EndOnRequest, FurtherSignalsDuringTheEndChangeNothing) {
  const QString report = EndBySignal(SIGTERM, [](Program& p, const ReadyPipe& ready) {
    TypeNotesAndChooseInactive(p);
    QObject::connect(p.window.productfrm.get(), &QDialog::finished, [] { ::raise(SIGTERM); });
    // Terminate is told between the tables' close and the notes' save.
    p.state.OnTerminate = [] {
      ::raise(SIGTERM);
      DesktopInteraction desktop;
      const int answer = desktop.StandardMessageDlg("Error", mtError, {mbOK}, 0);
      g_seen << QStringLiteral("box closed %1").arg(answer == mrOk);
      QCoreApplication::exit(0);
    };
    WhenModalOpen([&ready] { ready.Tell(); });
    p.window.products->addnewproductbtnClick();
  });
  EXPECT_EQ(report, QStringLiteral("0,ended|box closed 1"));
  ExpectKeptAsByExit();
  EXPECT_EQ(ErrorLogLines(), QStringList());
}

// A signal before the tables are open: the start-up opens none, and the
// end writes nothing (no "Login", no "Logout", no activity choice); every
// file of the installation keeps its bytes.
TEST_F(EndOnRequest, ASignalBeforeTheTablesOpenChangesNoFile) {
  WriteBytes("remarks.dat", qv::EncodeUtf16Lines({"note of an earlier run"}));
  const auto before = FolderFiles(Folder());
  ProgramProcess program(Folder(), {Watch,
                                    [](Program&) {
                                      ::raise(SIGTERM);
                                      return QString();
                                    },
                                    [](Program& p) {
                                      shell_test::StartProgram(p);
                                      QStringList open;
                                      for (int i = 0; i < qv::kTableCount; ++i)
                                        if (p.state.Tables().IsOpen(qv::TableId(i)))
                                          open << QString::number(i);
                                      return open.join(u',');
                                    },
                                    RunMessageLoop([](Program&) {})});
  EXPECT_EQ(program.Next(), QString());
  EXPECT_EQ(program.Next(), QString());
  EXPECT_EQ(program.Next(), QString());  // no table open
  EXPECT_EQ(program.Next(), QStringLiteral("0,ended|"));
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(FolderFiles(Folder()), before);
}

// The session manager's request to save before the session ends (Qt's
// commitDataRequest) runs the same end once, however often it comes; the
// windows closed at the session's end then ask nothing.
TEST_F(EndOnRequest, TheSessionsEndRunsTheSameEndOnce) {
  ProgramProcess program(
      Folder(),
      {Watch, shell_test::StartProgram, RunMessageLoop([](Program& p) {
         TypeNotesAndChooseInactive(p);
         const QMetaMethod request = QMetaMethod::fromSignal(&QGuiApplication::commitDataRequest);
         const int index = request.methodIndex() - QGuiApplication::staticMetaObject.methodOffset();
         // The handler takes no argument: no session manager is needed.
         void* arguments[] = {nullptr, nullptr};
         for (int i = 0; i < 2; ++i)
           QMetaObject::activate(qApp, &QGuiApplication::staticMetaObject, index, arguments);
         p.window.close();
       })});
  EXPECT_EQ(program.Next(), QString());
  EXPECT_EQ(program.Next(), QString());
  EXPECT_EQ(program.Next(), QStringLiteral("0,ended|"));
  EXPECT_EQ(program.Wait(), 0);
  ExpectKeptAsByExit();
}

// The login dialog open when the signal comes: it is closed as its Cancel
// closes it (its message, the program told to end), which ends the message
// loop; the end's steps then run after the loop.
TEST_F(EndOnRequest, AnOpenLoginIsClosedAsCancelThenTheEndsStepsRun) {
  using namespace qv::user_fields;
  AppendRecord(Table("user.dbf"), {{UADMIN, "T"}});
  AppendRecord(Table("user.dbf"), {{UNAME, "alice"}, {UNUMBER, "1"}, {UADMIN, "T"}});
  const QString report = EndBySignal(SIGTERM, [](Program& p, const ReadyPipe& ready) {
    WhenModalOpen([&ready] { ready.Tell(); });
    p.window.logintimerTimer();
  });
  EXPECT_EQ(report, QStringLiteral("0,Application will now quit!,ended|"));
  const auto audit = AuditRecords();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0][2], "Login");
  EXPECT_EQ(audit[1][2], "Logout");
}

// A step that fails on the way (remarks.dat can't be replaced) is written to
// the error log under Exit's tag; the other steps still run.
TEST_F(EndOnRequest, AFailureOnTheWayIsLoggedUnderExitsTag) {
  ASSERT_TRUE(QDir().mkpath(File("remarks.dat/in-the-way")));
  const QString report = EndBySignal(SIGTERM, [](Program& p, const ReadyPipe& ready) {
    TypeNotesAndChooseInactive(p);
    ready.Tell();
  });
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 1) << report.toStdString();
  EXPECT_TRUE(log[0].startsWith("Exit/14.12.2026/09:30:05/")) << log[0].toStdString();
  EXPECT_TRUE(report.startsWith("0,")) << report.toStdString();
  EXPECT_TRUE(report.endsWith(",ended|")) << report.toStdString();
  EXPECT_EQ(AuditRecords().size(), 2u);
  IniFile ini(File("quorvel.ini"));
  EXPECT_EQ(ini.ReadString("Settings", "ShowInActive", "?"), "1");
}

// The steps wait until the start-up is over and until every loop above the
// message loop has returned, also one of no modal widget that the end can
// close (a native dialog's): whoever runs on after such a loop still finds
// the tables open.
TEST_F(EndOnRequest, TheStepsWaitForTheStartUpAndForNestedLoops) {
  auto* window = new Tmainfrm(*state_);
  window_.reset(window);
  int terminated = 0;
  state_->OnTerminate = [&terminated] { ++terminated; };
  const auto run_loop = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  // Noticed during the start-up (in a loop of a box it shows).
  window->EndOnRequest();
  run_loop(100);
  EXPECT_EQ(terminated, 0);
  window->FormCreate();
  ASSERT_TRUE(state_->Tables().IsOpen(qv::TableId::logdb));

  bool open_after_nested_loop = false;
  QEventLoop message_loop;
  QTimer::singleShot(0, [&] {
    run_loop(100);
    open_after_nested_loop = state_->Tables().IsOpen(qv::TableId::logdb);
    QTimer::singleShot(100, &message_loop, &QEventLoop::quit);
  });
  message_loop.exec();
  EXPECT_TRUE(open_after_nested_loop);
  EXPECT_EQ(terminated, 1);
  EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId::logdb));
  const auto audit = AuditRecords();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[1][2], "Logout");
}

// A command that runs in the same turn as the request, before the end's
// steps are delivered (a timer, a click), and opens a dialog: the dialog is
// closed as Cancel closes it, and its caller still finds the tables open;
// the steps run once its loop has returned.
TEST_F(EndOnRequest, ADialogOpenedBeforeTheStepsRunIsClosedFirst) {
  auto* window = new Tmainfrm(*state_);
  window_.reset(window);
  int terminated = 0;
  state_->OnTerminate = [&terminated] { ++terminated; };
  window->FormCreate();
  ASSERT_TRUE(state_->Tables().IsOpen(qv::TableId::logdb));

  int dialog_result = -1;
  bool open_after_dialog = false;
  QEventLoop message_loop;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        QMetaObject::invokeMethod(
            qApp,
            [&] {
              QDialog dialog;
              dialog.setModal(true);
              // Only when the end leaves the dialog open.
              QTimer::singleShot(2000, &dialog, &QDialog::accept);
              dialog_result = dialog.exec();
              open_after_dialog = state_->Tables().IsOpen(qv::TableId::logdb);
              QTimer::singleShot(100, &message_loop, &QEventLoop::quit);
            },
            Qt::QueuedConnection);
        window->EndOnRequest();
      },
      Qt::QueuedConnection);
  message_loop.exec();
  EXPECT_EQ(dialog_result, int(QDialog::Rejected));
  EXPECT_TRUE(open_after_dialog);
  EXPECT_EQ(terminated, 1);
  const auto audit = AuditRecords();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[1][2], "Logout");
}

// A Yes/No question open when the request comes, in the program's own box
// and in the standard one, gets the answer Escape gives (No), not the close
// box's Cancel: callers that refuse only on No must not go on.
TEST_F(EndOnRequest, AQuestionGetsTheAnswerOfEscape) {
  auto* window = new Tmainfrm(*state_);
  window_.reset(window);
  state_->OnTerminate = [] {};
  window->FormCreate();
  DesktopInteraction desktop;
  std::vector<int> answers;
  QEventLoop message_loop;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        // Delivered in the first box's loop.
        QMetaObject::invokeMethod(
            qApp, [window] { window->EndOnRequest(); }, Qt::QueuedConnection);
        answers.push_back(
            desktop.MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}, 0, {-1, -1}, 0));
        answers.push_back(desktop.StandardMessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}, 0));
        QTimer::singleShot(100, &message_loop, &QEventLoop::quit);
      },
      Qt::QueuedConnection);
  message_loop.exec();
  EXPECT_EQ(answers, (std::vector<int>{mrNo, mrNo}));
}

// A signal ignored when the program started (as nohup leaves SIGHUP) stays
// ignored; the others are caught.
TEST(EndRequests, ASignalIgnoredAtTheStartStaysIgnored) {
  qvtest::App();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_DFL);
    qv::EndRequests requests;
    ::raise(SIGHUP);
    const bool hup_pending = qv::EndRequests::Pending();
    ::raise(SIGTERM);
    std::_Exit(!hup_pending && qv::EndRequests::Pending() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A signal sent to the process is taken by whichever of its threads does
// not block it, not only the main one: a request taken on another thread is
// seen by the main thread, and its byte wakes the message loop there.
TEST(EndRequests, ARequestTakenOnAnotherThreadReachesTheMainThread) {
  qvtest::App();
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  ::signal(SIGTERM, SIG_DFL);
  {
    qv::EndRequests requests;
    int calls = 0;
    requests.OnRequest = [&calls] { ++calls; };
    std::atomic<bool> running{false}, stop{false};
    std::thread other([&running, &stop] {
      running = true;
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Sent once the thread runs its loop (not while it is being set up).
    while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int sent = ::pthread_kill(other.native_handle(), SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!qv::EndRequests::Pending() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(qv::EndRequests::Pending());
    QEventLoop message_loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (calls > 0 || std::chrono::steady_clock::now() > until) message_loop.quit();
    });
    poll.start(5);
    message_loop.exec();
    stop = true;
    other.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(calls, 1);
  }
  ::sigaction(SIGTERM, &before, nullptr);
}

// The pipe stays open once made: a handler that read its write end just
// before an object went away may write after that, and the number must not
// by then name a file opened meanwhile. A byte such a late handler leaves
// is no request of the next object's.
TEST(EndRequests, ThePipeOutlivesEachWatchAndALateByteIsNoNewRequest) {
  qvtest::App();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The pipes open in the process, each with its inode.
    auto open_pipes = [] {
      std::set<std::pair<int, ino_t>> fds;
      struct stat st {};
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fds.insert({fd, st.st_ino});
      }
      return fds;
    };
    ::signal(SIGTERM, SIG_DFL);
    struct sigaction caught {};
    std::set<std::pair<int, ino_t>> while_watching;
    {
      qv::EndRequests requests;
      ::sigaction(SIGTERM, nullptr, &caught);
      while_watching = open_pipes();
    }
    int failed = 0;
    if (while_watching.size() < 2) failed |= 1;
    const std::set<std::pair<int, ino_t>> after = open_pipes();
    for (const auto& fd : while_watching)
      if (after.count(fd) == 0) failed |= 2;
    // A handler that began before the watch ended and writes only now.
    if (caught.sa_handler == SIG_DFL || caught.sa_handler == SIG_IGN)
      failed |= 4;
    else
      caught.sa_handler(SIGTERM);
    {
      qv::EndRequests requests;
      int calls = 0;
      requests.OnRequest = [&calls] { ++calls; };
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (qv::EndRequests::Pending() || calls != 0) failed |= 8;
      ::raise(SIGTERM);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (!qv::EndRequests::Pending() || calls != 1) failed |= 16;
    }
    std::_Exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no pipe made, 2: the pipe closed with its watch, "
                                       "4: no handler, 8: a late byte taken as a request, "
                                       "16: a request missed";
}

}  // namespace
