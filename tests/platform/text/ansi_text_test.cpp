// Text of the tables' code page (Windows-1252) at the user interface: which
// characters it can store, and the round trip of every byte.
#include "platform/text/ansi_text.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, CharactersTheCodePageCanNotStore) {
  struct Case {
    const char* text;  // UTF-8
    QStringList outside;
  };
  const Case cases[] = {
      {"", {}},
      {"Bearing 4711", {}},
      {"Müller, Façade, 5 €, „quoted“", {}},  // all in Windows-1252
      {"Łożysko", {"Ł", "ż"}},
      {"Łukasz Łódź", {"Ł", "ź"}},  // ó is in the code page
      {"Ω-Ω", {"Ω"}},               // each character once
      {"a😀b😀", {"😀"}},              // outside the basic plane: one character
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(qv::CharactersOutsideAnsi(text), c.outside) << c.text;
    EXPECT_EQ(qv::FitsAnsi(text), c.outside.isEmpty()) << c.text;
  }
  // A lone half of a surrogate pair can't be stored either.
  EXPECT_EQ(qv::CharactersOutsideAnsi(QString(QChar(0xD800))).size(), 1);
}

TEST(AnsiText, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += char(b);
  EXPECT_EQ(qv::ToAnsi(qv::FromAnsi(all)), all);
  EXPECT_TRUE(qv::FitsAnsi(qv::FromAnsi(all)));
}

}  // namespace
