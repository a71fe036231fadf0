/*
 * Tests the desktop bridge. It converts chooser filters from description|pattern pairs into the
 * dialog's ";;" form, opens only certain link schemes, reports failed opens in an error box and
 * leaves no zombie child after starting a program. The failed-open test swaps open_url for a
 * lambda, so no real desktop is asked. It counts the URLs handed over and the boxes shown.
 */
#include "app/desktop_interaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/process_holdings.h"

namespace {

TEST(DesktopInteractionTest, ChooserFiltersTakeTheFileDialogForm) {
  // Semicolons inside the description's parentheses become spaces, and the trailing ";" goes. Each
  // description|pattern pair becomes one entry, and entries are joined by ";;".
  EXPECT_EQ(ToQtFileFilter("All (*.jpg;*.jpeg;*.bmp;)|*.jpg;*.jpeg;*.bmp|JPEG Image File "
                           "(*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp"),
            "All (*.jpg *.jpeg *.bmp);;JPEG Image File (*.jpg);;Bitmaps (*.bmp)");
  // A description without parentheses gets its pattern appended in parentheses: "dBase|*.dbf"
  // gives "dBase (*.dbf)".
  EXPECT_EQ(ToQtFileFilter("dBase|*.dbf"), "dBase (*.dbf)");
  EXPECT_EQ(ToQtFileFilter(""), "");
}

TEST(DesktopInteractionTest, OnlyMailAndWebLinksAreOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"mailto:support@example.com?subject=Quorvel", true},
      {"https://example.com/quorvel", true},
      {"http://example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"", false},
  };
  // Only mailto, http and https links count as openable; file, javascript, smb and an empty URL do
  // not.
  for (const auto& [url, openable] : cases) EXPECT_EQ(IsOpenableLink(QUrl(url)), openable) << url;
}

// When the desktop can't open a file, folder or link, the user is told.
TEST(DesktopInteractionTest, AFailedOpenIsReported) {
  // Only the message box is overridden: each text is recorded, and every box must be an error box.
  struct Recording : DesktopInteraction {
    int StandardMessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons, int) override {
      boxes << text;
      EXPECT_EQ(type, mtError);
      return mrOk;
    }
    QStringList boxes;
  } ui;
  bool desktop_opens = false;
  QList<QUrl> asked;
  // The desktop is simulated: each request is recorded and answered with desktop_opens, which is
  // false until the last open.
  ui.open_url = [&](const QUrl& url) {
    asked << url;
    return desktop_opens;
  };
  EXPECT_FALSE(ui.OpenDocument(QStringLiteral("/data/parts/P-1/drawing.pdf")));
  EXPECT_FALSE(ui.OpenLink(QUrl(QStringLiteral("https://example.com/quorvel"))));
  // A link with a refused scheme never reaches open_url and shows no box, so asked and boxes stay
  // at 2.
  EXPECT_FALSE(ui.OpenLink(QUrl(QStringLiteral("file:///etc/passwd"))));  // never handed over
  ASSERT_EQ(ui.boxes.size(), 2);
  EXPECT_TRUE(
      ui.boxes[0].contains(QStringLiteral("\"/data/parts/P-1/drawing.pdf\" could not be opened")))
      << ui.boxes[0].toStdString();
  EXPECT_TRUE(ui.boxes[1].contains(QStringLiteral("https://example.com/quorvel")));
  EXPECT_EQ(asked.size(), 2);
  desktop_opens = true;
  EXPECT_TRUE(ui.OpenDocument(QStringLiteral("/data/x.pdf")));
  // A successful open shows no box, so the count stays at 2.
  EXPECT_EQ(ui.boxes.size(), 2);
}

// A program started for the user (the updater) runs on its own: once it
// ended, no child of ours is left a zombie, also when it could not start.
TEST(DesktopInteractionTest, AStartedProgramLeavesNoZombieChild) {
  DesktopInteraction ui;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui.StartProgram(QStringLiteral("/bin/true"), {}));
  EXPECT_FALSE(ui.StartProgram(QStringLiteral("/nonexistent/updater"), {}));
  // Started children end on their own time, so the test polls every 20 ms for up to 5 s until no
  // zombie is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!test_support::ZombieChildren().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(test_support::ZombieChildren().empty());
}

}  // namespace
