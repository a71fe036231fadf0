// The moment and the locale's date and time formats, injected so that the
// texts built from them (audit records, error-log lines, record ids) can be
// tested with a fixed clock.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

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

// The short date format and the long time format, as Qt format strings.
struct LocaleFormats {
  QString short_date = QStringLiteral("dd.MM.yyyy");
  QString long_time = QStringLiteral("HH:mm:ss");
  QLocale locale = QLocale::c();  // month and day names, when the formats have them

  // The formats of the system's locale; a time-zone field of its long time
  // format is left out.
  static LocaleFormats System();

  QString Date(const QDate& date) const;
  QString Time(const QTime& time) const;
};

}  // namespace qv
