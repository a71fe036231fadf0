#include "platform/ui/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/time_zone.h"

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

// The program's one date format: the locale's where it names day, month
// and year as numbers with one separator (the year always four digits),
// else dd.mm.yyyy; the time likewise, else hh:nn:ss.
TEST(LocaleFormatsTest, ProgramFormatsFromTheLocalesPatterns) {
  struct Case {
    const char* date;
    const char* time;
    const char* formats;  // date pattern, separator, time pattern, separator
  } cases[] = {
      {"d MMM yyyy", "HH:mm:ss t", "dd/mm/yyyy . hh:nn:ss :"},        // C, POSIX, C.UTF-8
      {"M/d/yy", "h:mm:ss AP t", "m/d/yyyy / hh:nn:ss :"},            // en_US
      {"dd/MM/yyyy", "HH:mm:ss t", "dd/mm/yyyy / hh:nn:ss :"},        // en_GB, fr_FR
      {"dd.MM.yy", "HH:mm:ss t", "dd/mm/yyyy . hh:nn:ss :"},          // de_DE
      {"yyyy. MM. dd.", "H:mm:ss t", "dd/mm/yyyy . h:nn:ss :"},       // hu_HU
      {"yy. M. d.", "AP h시 m분 s초 t", "dd/mm/yyyy . hh:nn:ss :"},   // ko_KR
      {"yyyy/MM/dd", "H時mm分ss秒 t", "yyyy/mm/dd / hh:nn:ss :"},     // ja_JP
      {"d.MM.yyyy", "HH:mm:ss t", "d/mm/yyyy . hh:nn:ss :"},          // pl_PL
      {"d.M.yyyy", "H.mm.ss t", "d/m/yyyy . h:nn:ss ."},              // fi_FI
      {"d/M/yy", "H:mm:ss (t)", "d/m/yyyy / h:nn:ss :"},              // es_ES
      {"d.MM.yy 'г'.", "H:mm:ss 'ч'. t", "dd/mm/yyyy . hh:nn:ss :"},  // bg_BG
      {"yyyy.MM.dd.", "HH:mm:ss", "yyyy/mm/dd/ . hh:nn:ss :"},        // a closing separator
      {"dd-MM-yyyy", "HH:mm:ss t", "dd/mm/yyyy - hh:nn:ss :"},        // nl_NL
      {"dd.MM/yyyy", "HH:mm", "dd/mm/yyyy . hh:nn:ss :"},  // mixed separators, no seconds
      {"dd.dd.yyyy", "", "dd/mm/yyyy . hh:nn:ss :"},
      {"d\u200f/M\u200f/yyyy", "", "dd/mm/yyyy . hh:nn:ss :"},  // ar_SA: marks outside ASCII
  };
  for (const Case& c : cases) {
    const QString date = QString::fromUtf8(c.date);
    const FormatSettings fs =
        qv::ProgramFormatSettings(date, QString::fromUtf8(c.time), QStringLiteral("."));
    const QString got = QStringLiteral("%1 %2 %3 %4")
                            .arg(QString::fromStdString(fs.ShortDateFormat))
                            .arg(QChar(fs.DateSeparator))
                            .arg(QString::fromStdString(fs.LongTimeFormat))
                            .arg(QChar(fs.TimeSeparator));
    EXPECT_EQ(got, QString::fromUtf8(c.formats)) << c.date << " / " << c.time;
  }
  // What the date boxes take, and the texts written with it.
  const FormatSettings de = qv::ProgramFormatSettings(QLocale(QStringLiteral("de_DE")));
  EXPECT_EQ(qv::QtDatePattern(de), "dd.MM.yyyy");
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(DateToStr(EncodeDate(2026, 12, 14), de), "14.12.2026");
  const FormatSettings us = qv::ProgramFormatSettings(QLocale(QStringLiteral("en_US")));
  EXPECT_EQ(qv::QtDatePattern(us), "M/d/yyyy");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 1, 5) + EncodeTime(15, 4, 5, 0), us),
            "1/5/2026 15:04:05");
  EXPECT_EQ(qv::QtDatePattern(qv::ProgramFormatSettings(QLocale::c())), "dd.MM.yyyy");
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

// The program's clock reads the machine's own zone, also after the zone
// changed: its day and time are those of the C library's local time, read
// around it (the seconds may turn over in between, midnight too). The
// readings around it take the precise clock, as the program's does: time()
// gives the seconds of the last timer tick, which may still be those before
// the turn of a second the program's clock has already seen.
TEST(SystemClockTest, NowIsTheLocalTimeOfTheZoneInForce) {
  const qv::SystemClock clock;
  const auto local = [] {
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const std::time_t t = precise.tv_sec;
    std::tm tm{};
    localtime_r(&t, &tm);
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
  };
  for (const char* zone : test_support::kTestZones) {
    SCOPED_TRACE(zone);
    test_support::ZoneScope scope(zone);
    const QDateTime before = local();
    const QDateTime now = clock.Now();
    const QDateTime after = local();
    const QDateTime wall(now.date(),
                         QTime(now.time().hour(), now.time().minute(), now.time().second()));
    EXPECT_LE(before, wall);
    EXPECT_LE(wall, after);
    const TDateTime value = qv::ToTDateTime(now);
    EXPECT_EQ(static_cast<qint64>(value), QDate(1899, 12, 30).daysTo(now.date()));
  }
}

}  // namespace
