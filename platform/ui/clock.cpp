#include "platform/ui/clock.h"

#include <QLocale>
#include <QRegularExpression>

namespace qv {

LocaleFormats LocaleFormats::System() {
  const QLocale locale = QLocale::system();
  LocaleFormats formats;
  formats.locale = locale;
  formats.short_date = locale.dateFormat(QLocale::ShortFormat);
  QString time = locale.timeFormat(QLocale::LongFormat);
  time.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
  formats.long_time = time.trimmed();
  return formats;
}

QString LocaleFormats::Date(const QDate& date) const {
  return locale.toString(date, short_date);
}

QString LocaleFormats::Time(const QTime& time) const {
  return locale.toString(time, long_time);
}

}  // namespace qv
