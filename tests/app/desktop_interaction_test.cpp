#include "app/desktop_interaction.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopInteractionTest, ChooserFiltersTakeTheFileDialogForm) {
  EXPECT_EQ(ToQtFileFilter("All (*.jpg;*.jpeg;*.bmp;)|*.jpg;*.jpeg;*.bmp|JPEG Image File "
                           "(*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp"),
            "All (*.jpg *.jpeg *.bmp);;JPEG Image File (*.jpg);;Bitmaps (*.bmp)");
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
  for (const auto& [url, openable] : cases) EXPECT_EQ(IsOpenableLink(QUrl(url)), openable) << url;
}

}  // namespace
