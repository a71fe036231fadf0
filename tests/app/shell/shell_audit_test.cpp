/*
 * Checks how audit log categories map to icon indexes, how times are formatted, how a flag icon is
 * centred and when it is drawn, the splash window's size and picture, and that DeliverGuarded
 * turns any thrown exception into false.
 */
#include <QPainter>

#include "app/application.h"
#include "app/audit_log.h"
#include "app/splash.h"
#include "platform/sys/exceptions.h"
#include "tests/app/shell/shell_fixture.h"

namespace {

TEST(ShellAudit, CategoryIconsAndTimeText) {
  // Matching is exact and case-sensitive: "run", a trailing space, the empty text and an unknown
  // category all give -1.
  const std::pair<const char*, int> cases[] = {{"Add", 0},   {"Modify", 1}, {"Delete", 2},
                                               {"Save", 3},  {"Run", 4},    {"run", -1},
                                               {"Run ", -1}, {"", -1},      {"Login", -1}};
  for (const auto& [category, index] : cases)
    EXPECT_EQ(qv::LogIconIndex(category), index) << category;
  // The test formats use "dd.mm.yyyy" and "hh:nn:ss", so day, month, hour, minute and second are
  // zero-padded.
  EXPECT_EQ(
      qv::AuditTimeText(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)), shell_test::TestFormats()),
      "07.03.2026 09:05:04");
}

TEST(ShellAudit, IconCentredWithHalvesToEven) {
  struct Case {
    int left, right, width, x;
  };
  // The left edge is (left + right - width) / 2 with halves rounded to even, negatives included:
  // 41 - 16 = 25 gives 12.5 -> 12, 27 gives 13.5 -> 14, and -7 gives -3.5 -> -4.
  const Case cases[] = {
      {0, 40, 16, 12},  // even sum
      {0, 41, 16, 12},  // 12.5 -> 12
      {0, 43, 16, 14},  // 13.5 -> 14
      {10, 21, 16, 8},  // 7.5 -> 8
      {0, 10, 16, -3},  // -3 exactly
      {0, 9, 16, -4},   // -3.5 -> -4
      {0, 11, 16, -2},  // -2.5 -> -2
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::CentredIconLeft(c.left, c.right, c.width), c.x)
        << c.left << " " << c.right << " " << c.width;
}

TEST(ShellAudit, FlagCellShowsAnIconOnlyForAUserAndAKnownCategory) {
  shell_test::App();
  // One image for each index 0 to 4 that LogIconIndex returns.
  ASSERT_EQ(qv::LogImages().size(), 5u);
  QImage canvas(40, 20, QImage::Format_RGB32);
  QPainter p(&canvas);
  const QRect cell(0, 0, 40, 20);
  // An icon is drawn only when the user is not empty and the category has an icon index.
  EXPECT_TRUE(qv::DrawLogFlagCell(p, cell, Qt::white, "anna", "Run"));
  EXPECT_FALSE(qv::DrawLogFlagCell(p, cell, Qt::white, "", "Run"));
  EXPECT_FALSE(qv::DrawLogFlagCell(p, cell, Qt::white, "anna", "Export"));
}

TEST(ShellSplash, PictureWithItsSize) {
  shell_test::App();
  Tsplash splash;
  EXPECT_EQ(splash.size(), QSize(500, 375));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  const QImage picture = Tsplash::Picture();
  EXPECT_EQ(picture.size(), QSize(500, 375));
  EXPECT_NE(picture.pixel(5, 5), picture.pixel(150, 250));  // not one flat colour
}

}  // namespace

namespace {

TEST(ShellApplication, NoExceptionLeavesAnEventDelivery) {
  ScriptedInteraction ui;
  EXPECT_TRUE(qv::DeliverGuarded(&ui, [] { return true; }));
  EXPECT_FALSE(qv::DeliverGuarded(&ui, []() -> bool { throw EDatabaseError("Table busy"); }));
  EXPECT_FALSE(qv::DeliverGuarded(&ui, []() -> bool { throw std::bad_alloc(); }));
  // With a null interaction a non-standard exception still yields false but is shown nowhere, so
  // only the two earlier exceptions are recorded.
  EXPECT_FALSE(qv::DeliverGuarded(nullptr, []() -> bool { throw 7; }));
  const auto shown = ui.CallsOf(InteractionKind::ShowException);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Table busy");
}

}  // namespace
