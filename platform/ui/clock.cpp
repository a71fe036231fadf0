/*
 * Derives the program's date, time and decimal formats from a Qt locale and converts dates between
 * Qt and the engine's pattern and value forms. ProgramFormatSettings splits the locale's Qt
 * patterns into tokens with Tokens and accepts them only as three distinct fields with one shared
 * separator (ThreeFields). Otherwise it uses fixed defaults. The accepted engine patterns use '/'
 * and ':' to stand for the separator, and the real character is kept in DateSeparator and
 * TimeSeparator. QtDatePattern reverses the date conversion for the date boxes. The text functions
 * pass the moment through ToTDateTime to the engine's DateToStr and TimeToStr.
 */
#include "platform/ui/clock.h"

#include <QLocale>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/date_time.h"

namespace qv {

// Translates each run of equal pattern characters. For example "dd.MM.yyyy" with separator_char
// '/' gives "dd/mm/yyyy" and sets separator to '.'. Only the first ASCII punctuation character
// sets separator, and it is left untouched when the pattern has none. Every later punctuation
// character is still written as separator_char, even if it differs from the first.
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
      // The engine writes the month with 'm' and the minute with 'n', so Qt's 'M' becomes 'm' and
      // Qt's 'm' becomes 'n'.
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
        // The run covers everything up to and including the closing quote, or the rest of the
        // pattern when the quote is never closed, so quoted text is dropped whole.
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

namespace {

// One run of equal pattern letters, or one other character.
struct PatternToken {
  char16_t letter;  // 0 for a separator
  // Number of repeats of the letter; always 1 for a separator.
  qsizetype run;
  char separator;
};

// Splits a Qt pattern into letter runs and single ASCII separators; false
// for blanks, quoted text, other letters or characters outside ASCII.
bool Tokens(const QString& pattern, const QString& letters, std::vector<PatternToken>& out) {
  for (qsizetype i = 0; i < pattern.size();) {
    const char16_t u = pattern[i].unicode();
    qsizetype run = 1;
    while (i + run < pattern.size() && pattern[i + run].unicode() == u) ++run;
    if (letters.contains(QChar(u))) {
      out.push_back({u, run, 0});
    } else if (u < 0x80 && u > 0x20 && !QChar(u).isLetterOrNumber() && u != '\'' && run == 1) {
      // Printable ASCII punctuation other than the quote, taken only singly. A doubled separator
      // such as ".." makes the whole pattern unusable.
      out.push_back({0, 1, char(u)});
    } else {
      return false;
    }
    i += run;
  }
  return true;
}

// Three fields, each once, with one and the same separator between them
// (and, for dates, optionally after the last). `engine` maps a field letter
// and its run to the engine's letters; the separator becomes `stand_in`.
bool ThreeFields(const std::vector<PatternToken>& tokens, bool closing_allowed,
                 const std::function<std::string(char16_t, qsizetype)>& engine, char stand_in,
                 std::string& pattern, char& separator) {
  size_t n = tokens.size();
  // Only a sixth token that is a separator is allowed to close the pattern. Any other count fails.
  if (closing_allowed && n == 6 && tokens[5].letter == 0) n = 5;
  if (n != 5) return false;
  std::string out;
  std::u16string seen;
  char sep = 0;
  // The loop runs over every token, so an allowed closing separator is checked against the shared
  // one and written as stand_in too. For example "yyyy.MM.dd." gives "yyyy/mm/dd/" with separator
  // '.'.
  for (size_t k = 0; k < tokens.size(); ++k) {
    const PatternToken& t = tokens[k];
    if (k % 2 == 1) {
      if (t.letter != 0 || (sep != 0 && t.separator != sep)) return false;
      sep = t.separator;
      out += stand_in;
      continue;
    }
    // Each field letter may appear only once, so "dd.dd.yyyy" is rejected.
    if (t.letter == 0 || seen.find(t.letter) != std::u16string::npos) return false;
    seen += t.letter;
    const std::string field = engine(t.letter, t.run);
    if (field.empty()) return false;
    out += field;
  }
  pattern = out;
  separator = sep;
  return true;
}

bool DatePattern(const QString& qt, std::string& pattern, char& separator) {
  std::vector<PatternToken> tokens;
  if (!Tokens(qt, QStringLiteral("dMy"), tokens)) return false;
  return ThreeFields(
      tokens, true,
      [](char16_t letter, qsizetype run) -> std::string {
        // Day and month take one or two letters; "MMM" (a month name) returns empty and rejects
        // the pattern. A two- or four-letter year is always written as "yyyy", so "d.M.yy" gives
        // "d/m/yyyy".
        if (letter == 'd') return run <= 2 ? std::string(size_t(run), 'd') : std::string();
        if (letter == 'M') return run <= 2 ? std::string(size_t(run), 'm') : std::string();
        return run == 2 || run == 4 ? "yyyy" : "";  // four digits always
      },
      '/', pattern, separator);
}

bool TimePattern(QString qt, std::string& pattern, char& separator) {
  // The time zone (with the brackets or blank around it) is not written.
  qt.remove(QStringLiteral("(t)")).remove(QChar(u't'));
  // Removing the zone can leave blanks at the ends, which Tokens would reject. For example
  // "HH:mm:ss t" becomes "HH:mm:ss".
  qt = qt.trimmed();
  std::vector<PatternToken> tokens;
  // AM/PM letters are not in the accepted set, so a 12-hour pattern fails here and gets the
  // default.
  if (!Tokens(qt, QStringLiteral("hHms"), tokens)) return false;
  return ThreeFields(
      tokens, false,
      [](char16_t letter, qsizetype run) -> std::string {
        if (run > 2) return {};
        // Both 'h' and 'H' become the engine's 'h'. For example "HH:mm:ss" gives "hh:nn:ss".
        const char engine = letter == 'm' ? 'n' : letter == 's' ? 's' : 'h';
        return std::string(size_t(run), engine);
      },
      ':', pattern, separator);
}

}  // namespace

FormatSettings ProgramFormatSettings(const QString& short_date_pattern,
                                     const QString& long_time_pattern, const QString& decimal) {
  FormatSettings fs;
  // The decimal separator is taken only when it is one printable ASCII character; otherwise fs
  // keeps its default.
  if (decimal.size() == 1 && decimal[0].unicode() < 0x80 && decimal[0].unicode() > 0x20)
    fs.DecimalSeparator = char(decimal[0].unicode());
  // A rejected pattern leaves pattern and separator unwritten by ThreeFields, so both are set here
  // together.
  if (!DatePattern(short_date_pattern, fs.ShortDateFormat, fs.DateSeparator)) {
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.DateSeparator = '.';
  }
  if (!TimePattern(long_time_pattern, fs.LongTimeFormat, fs.TimeSeparator)) {
    fs.LongTimeFormat = "hh:nn:ss";
    fs.TimeSeparator = ':';
  }
  return fs;
}

FormatSettings ProgramFormatSettings(const QLocale& locale) {
  return ProgramFormatSettings(locale.dateFormat(QLocale::ShortFormat),
                               locale.timeFormat(QLocale::LongFormat), locale.decimalPoint());
}

FormatSettings SystemFormatSettings() { return ProgramFormatSettings(QLocale::system()); }

QString QtDatePattern(const FormatSettings& formats) {
  QString out;
  for (const char c : formats.ShortDateFormat) {
    switch (c) {
      case 'd':
        out += u'd';
        break;
      case 'm':
        out += u'M';
        break;
      case 'y':
        out += u'y';
        break;
      case '/':
        out += QChar(formats.DateSeparator);
        break;
      default:
        out += QLatin1Char(c);
    }
  }
  return out;
}

// Uses the moment's own date and clock fields, with no time zone conversion, and adds the engine's
// encoded date to its encoded time of day.
TDateTime ToTDateTime(const QDateTime& moment) {
  const QDate d = moment.date();
  const QTime t = moment.time();
  return EncodeDate(d.year(), d.month(), d.day()) +
         EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

// The date text comes from the engine's DateToStr, so it follows the same rules as the expression
// language.
QString ShortDateText(const QDateTime& moment, const FormatSettings& formats) {
  return QString::fromStdString(DateToStr(ToTDateTime(moment), formats));
}

QString LongTimeText(const QDateTime& moment, const FormatSettings& formats) {
  return QString::fromStdString(TimeToStr(ToTDateTime(moment), formats));
}

}  // namespace qv
