// Logon name, administrator test and the Windows-1252 conversion.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/os_user.h"

namespace {

// Compares against the passwd entry of the effective user ID, not the real one, so a setuid run
// expects the effective user's name.
TEST(SysUser, LogonNameIsTheEffectiveUsersName) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(xb::LogonName(), pw->pw_name);
}

TEST(SysUser, RootIsAnAdministrator) {
  // Skips unless the effective ID is 0, so non-root runs test nothing here.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_TRUE(xb::IsAdministrator());
}

TEST(SysCodePage, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // Holds all 256 byte values, NUL included, so the round trip proves each byte has its own UTF-8
  // form.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(xb::Utf8ToCp1252(xb::Cp1252ToUtf8(all)), all);
}

TEST(SysCodePage, KnownCharacters) {
  struct Case {
    std::string cp1252, utf8;
  } cases[] = {
      {"abc", "abc"},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\xE4\xF6\xFC\xDF", "äöüß"},
      {"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},  // curly quotes
      {"\x9F", "\xC5\xB8"},                        // Y with diaeresis
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xb::Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(xb::Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(SysCodePage, UnmappableAndMalformedTextBecomesQuestionMarks) {
  // The literal is split because \xADb would otherwise be read as one longer hex escape.
  EXPECT_EQ(xb::Utf8ToCp1252("a\xE4\xB8\xAD"
                             "b"),
            "a?b");                                      // CJK character
  // A valid four-byte sequence gives one mark, while each rejected byte below gives its own: two
  // for the overlong pair, three for the surrogate.
  EXPECT_EQ(xb::Utf8ToCp1252("\xF0\x9F\x98\x80"), "?");  // emoji
  EXPECT_EQ(xb::Utf8ToCp1252("x\xC3"), "x?");            // cut sequence
  EXPECT_EQ(xb::Utf8ToCp1252("\xC0\xAF"), "??");         // overlong form
  EXPECT_EQ(xb::Utf8ToCp1252("\xED\xA0\x80"), "???");    // surrogate
}

}  // namespace
