// The moment and the locale's date and time formats, injected so that the
// texts built from them (audit records, error-log lines, record ids) can be
// tested with a fixed clock and fixed formats.
//
// The formats are the engine's FormatSettings, so the program's own date and
// time texts and those of the expression language follow one set of rules.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "platform/db/format_settings.h"

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime Now() const = 0;
};

class SystemClock : public Clock {
 public:
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
  QDateTime Now() const override { return now_; }
  void Set(QDateTime now) { now_ = std::move(now); }

 private:
  QDateTime now_;
};

// The program's one set of formats, used by every writer and reader of a
// date text (package files, grids, logs, error.log, audit texts, the change
// report, CSV files, the date boxes):
//  - the locale's short date format where it names day, month and year as
//    numbers with one separator between them (a closing separator, as in
//    "yyyy.MM.dd.", allowed); the year is always written with four digits,
//    so no century is ever guessed. Otherwise (C, POSIX, C.UTF-8, formats
//    with blanks, month names or quoted text) dd.mm.yyyy;
//  - the locale's long time format where it names hours, minutes and
//    seconds with one separator (a time zone left out); otherwise, and for
//    a 12-hour clock, hh:nn:ss;
//  - the locale's decimal separator when it is one ASCII character.
FormatSettings ProgramFormatSettings(const QString& short_date_pattern,
                                     const QString& long_time_pattern, const QString& decimal);
FormatSettings ProgramFormatSettings(const QLocale& locale);
// The program's formats under the system locale (LANG, LC_ALL, LC_TIME).
FormatSettings SystemFormatSettings();

// The Qt pattern of the formats' short date (for the date boxes).
QString QtDatePattern(const FormatSettings& formats);

// Converts a pattern of the Qt form into the engine's form.
std::string EnginePatternOf(const QString& qt_pattern, char separator_char, char& separator);

TDateTime ToTDateTime(const QDateTime& moment);
// The date in the short date format, the time in the long time format.
QString ShortDateText(const QDateTime& moment, const FormatSettings& formats);
QString LongTimeText(const QDateTime& moment, const FormatSettings& formats);

}  // namespace qv
