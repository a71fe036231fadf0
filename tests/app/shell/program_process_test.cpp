// The program in a process of its own, as the shell's tests drive it: a
// child that hangs is killed, so that its test fails instead of waiting for
// it forever.
#include "tests/app/shell/program_process.h"

#include <signal.h>

namespace {

using shell_test::Program;
using shell_test::ProgramProcess;

class ProgramProcessTest : public shell_test::ShellFixture {
 protected:
  ProgramProcessTest() { MakeInstallation(); }
};

// A child that hangs in a step, or at its end, is killed once the patience
// is over: the step answers "child timed out", the wait the kill.
TEST_F(ProgramProcessTest, AHangingChildIsKilled) {
  const auto hang = [] {
    for (;;) ::pause();
  };
  struct Case {
    const char* where;
    ProgramProcess::Step step;
    QString report;
  };
  const Case cases[] = {
      {"in a step",
       [hang](Program&) {
         hang();
         return QString();
       },
       QStringLiteral("child timed out")},
      {"at the end",
       [hang](Program& p) {
         QObject::connect(&p.window, &QObject::destroyed, hang);
         return QStringLiteral("set");
       },
       QStringLiteral("set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ProgramProcess program(Folder(), {c.step}, std::chrono::seconds(3));
    EXPECT_EQ(program.Next(), c.report);
    EXPECT_EQ(program.Wait(), 128 + SIGKILL);
    EXPECT_EQ(program.Next(), QStringLiteral("child gone"));
  }
}

}  // namespace
