// The moment and the locale's date and time formats, injected so that the
// texts built from them (audit records, error-log lines, record ids) can be
// tested with a fixed clock and fixed formats.
//
// The formats are the engine's FormatSettings, so the program's own date and
// time texts and those of the expression language follow one set of rules.
#pragma once

#include <QDateTime>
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

// The system locale's separators, short date format and long time format in
// the engine's pattern form (a month name becomes its number; a time zone or
// an AM/PM marker is left out).
FormatSettings SystemFormatSettings();

// Converts a pattern of the Qt form into the engine's form.
std::string EnginePatternOf(const QString& qt_pattern, char separator_char, char& separator);

TDateTime ToTDateTime(const QDateTime& moment);
// The date in the short date format, the time in the long time format.
QString ShortDateText(const QDateTime& moment, const FormatSettings& formats);
QString LongTimeText(const QDateTime& moment, const FormatSettings& formats);

}  // namespace qv
