#include "platform/ui/clock.h"

#include <QLocale>

#include "platform/db/date_time.h"

namespace qv {

std::string EnginePatternOf(const QString& qt_pattern, char separator_char, char& separator) {
  std::string out;
  bool have_separator = false;
  for (qsizetype i = 0; i < qt_pattern.size();) {
    const QChar c = qt_pattern[i];
    qsizetype run = 1;
    while (i + run < qt_pattern.size() && qt_pattern[i + run] == c) ++run;
    const char16_t u = c.unicode();
    if (u == 'd') {
      out += std::string(size_t(std::min<qsizetype>(run, 2)), 'd');
    } else if (u == 'M') {
      out += run == 1 ? "m" : "mm";
    } else if (u == 'y') {
      out += run <= 2 ? "yy" : "yyyy";
    } else if (u == 'h' || u == 'H') {
      out += run == 1 ? "h" : "hh";
    } else if (u == 'm') {
      out += run == 1 ? "n" : "nn";
    } else if (u == 's') {
      out += run == 1 ? "s" : "ss";
    } else if (u == 't' || u == 'A' || u == 'a' || u == 'P' || u == 'p' || u == '\'') {
      // Time zone, AM/PM marker, quoted text: not part of the engine's form.
      if (u == '\'') {
        const qsizetype end = qt_pattern.indexOf(u'\'', i + 1);
        run = (end < 0 ? qt_pattern.size() : end + 1) - i;
      }
    } else if (!c.isLetterOrNumber() && !c.isSpace() && u < 0x80) {
      if (!have_separator) separator = char(u), have_separator = true;
      out += separator_char;
    } else if (c.isSpace()) {
      out += ' ';
    }
    i += run;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == separator_char)) out.pop_back();
  return out;
}

FormatSettings SystemFormatSettings() {
  const QLocale locale = QLocale::system();
  FormatSettings fs;
  const QString decimal = locale.decimalPoint();
  if (decimal.size() == 1 && decimal[0].unicode() < 0x80)
    fs.DecimalSeparator = char(decimal[0].unicode());
  fs.ShortDateFormat =
      EnginePatternOf(locale.dateFormat(QLocale::ShortFormat), '/', fs.DateSeparator);
  fs.LongTimeFormat =
      EnginePatternOf(locale.timeFormat(QLocale::LongFormat), ':', fs.TimeSeparator);
  return fs;
}

TDateTime ToTDateTime(const QDateTime& moment) {
  const QDate d = moment.date();
  const QTime t = moment.time();
  return EncodeDate(d.year(), d.month(), d.day()) +
         EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

QString ShortDateText(const QDateTime& moment, const FormatSettings& formats) {
  return QString::fromStdString(DateToStr(ToTDateTime(moment), formats));
}

QString LongTimeText(const QDateTime& moment, const FormatSettings& formats) {
  return QString::fromStdString(TimeToStr(ToTDateTime(moment), formats));
}

}  // namespace qv
