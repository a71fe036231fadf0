// The program in a process of its own, as the shell's tests drive it: a
// child forked while Qt's pool still keeps the threads the test process drew
// with draws as well, and a child that hangs is killed, so that its test
// fails instead of waiting for it forever.
#include "tests/app/shell/program_process.h"

#include <signal.h>

#include <QImage>
#include <QPainter>

namespace {

using shell_test::Program;
using shell_test::ProgramProcess;

// Lays a half-transparent colour over a large image (the raster engine
// splits a blend of that many lines over Qt's global pool) and answers
// whether its corners took the colour a single pixel takes.
bool BlendLargeImage() {
  const auto blend = [](int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 255, 128));
    painter.end();
    return image;
  };
  const QRgb expected = blend(1, 1).pixel(0, 0);
  const QImage image = blend(800, 600);
  return expected != qRgb(255, 255, 255) && image.pixel(0, 0) == expected &&
         image.pixel(image.width() - 1, image.height() - 1) == expected;
}

class ProgramProcessTest : public shell_test::ShellFixture {
 protected:
  ProgramProcessTest() { MakeInstallation(); }
};

// The test process has just drawn (the pool's threads wait for more work):
// the child draws too and answers.
TEST_F(ProgramProcessTest, AChildForkedAfterTheTestDrewDrawsToo) {
  ASSERT_TRUE(BlendLargeImage());
  ProgramProcess program(Folder(), {[](Program&) {
                           return BlendLargeImage() ? QStringLiteral("blended")
                                                    : QStringLiteral("wrong colours");
                         }});
  EXPECT_EQ(program.Next(), QStringLiteral("blended"));
  EXPECT_EQ(program.Wait(), 0);
}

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
