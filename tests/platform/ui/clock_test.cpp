#include "platform/ui/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(LocaleFormatsTest, SystemPatternsBecomeEnginePatterns) {
  struct Case {
    const char* qt;
    char separator_char;
    const char* engine;
    char separator;
  };
  const Case cases[] = {
      {"dd.MM.yyyy", '/', "dd/mm/yyyy", '.'},     {"M/d/yy", '/', "m/d/yy", '/'},
      {"yyyy-MM-dd", '/', "yyyy/mm/dd", '-'},     {"d MMM yyyy", '/', "d mm yyyy", '?'},
      {"HH:mm:ss", ':', "hh:nn:ss", ':'},         {"h:mm:ss AP t", ':', "h:nn:ss", ':'},
      {"HH.mm.ss 'Uhr' t", ':', "hh:nn:ss", '.'},
  };
  for (const Case& c : cases) {
    char separator = '?';
    EXPECT_EQ(qv::EnginePatternOf(c.qt, c.separator_char, separator), c.engine) << c.qt;
    EXPECT_EQ(separator, c.separator) << c.qt;
  }
}

TEST(LocaleFormatsTest, DateAndTimeTextsFollowTheFormats) {
  FormatSettings fs;
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "h:nn:ss";
  const QDateTime moment(QDate(2026, 12, 4), QTime(7, 8, 9, 500));
  EXPECT_EQ(qv::ShortDateText(moment, fs), "04.12.2026");
  EXPECT_EQ(qv::LongTimeText(moment, fs), "7:08:09");
  EXPECT_DOUBLE_EQ(qv::ToTDateTime(QDateTime(QDate(1899, 12, 31), QTime(12, 0))), 1.5);
}

}  // namespace
