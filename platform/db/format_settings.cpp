/*
 * Converts between text and integers, doubles, currency units and dates under a FormatSettings,
 * which supplies the decimal, date and time separators and the date and time patterns. Integer
 * parsing is exact and overflow-checked. Floats are reshaped into a C-locale text and handed to
 * strtod_l, and output goes through std::to_chars, so the process locale never changes the result.
 * Dates are read by the separator and the day-month-year order of ShortDateFormat; TryReadDate and
 * TryReadDateTime then try a fixed list of other forms. The default settings are one static
 * object, which SetDefaultFormatSettings overwrites.
 */
#include "platform/db/format_settings.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses "[blanks][sign]digits" exactly; false on overflow or anything else.
bool ParseInt64(const std::string& text, int64_t& value) {
  // Leading blanks are skipped, but trailing ones are not. An empty text or a lone sign is
  // refused.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  // A negative number may reach a magnitude of 2^63, so "-9223372036854775808" parses, while a
  // positive one stops at 2^63-1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Checks magnitude*10+digit <= limit before multiplying. For example, with a positive limit,
    // magnitude 922337203685477580 and digit 8 gives (limit-8)/10 = 922337203685477579, so the
    // text is refused; digit 7 is accepted.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 becomes the int64 minimum without signed
  // overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Reads up to max_digits decimal digits at text[pos]; false when there are none.
bool ReadNumber(const std::string& text, size_t& pos, int max_digits, int& value) {
  const size_t start = pos;
  value = 0;
  // Stops after max_digits even when more digits follow. With "12345" and 4, the value is 1234 and
  // pos rests on '5' for the caller to refuse.
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < size_t(max_digits))
    value = value * 10 + (text[pos++] - '0');
  return pos > start;
}

std::string Padded(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Order of day, month and year in a date pattern, e.g. "dmy" for "dd/mm/yyyy".
std::string DateOrder(const std::string& pattern) {
  std::string order;
  for (char c : pattern) {
    const char lower = xb::AsciiLower(c);
    if ((lower == 'd' || lower == 'm' || lower == 'y') && order.find(lower) == std::string::npos)
      order += lower;
  }
  // Only the first occurrence of each letter counts, so "dd/mm/yyyy" gives "dmy". A pattern that
  // lacks any of the three letters is read as year, month, day.
  return order.size() == 3 ? order : "ymd";
}

std::string Trimmed(const std::string& text) { return std::string(xb::TrimIf(text, IsBlank)); }

}  // namespace

FormatSettings& DefaultFormatSettings() {
  // Constructed on the first call; every caller without its own settings shares and can modify
  // this one object.
  static FormatSettings settings;
  return settings;
}

void SetDefaultFormatSettings(const FormatSettings& settings) {
  DefaultFormatSettings() = settings;
}

bool TryStrToInt64(const std::string& text, int64_t& value) { return ParseInt64(text, value); }

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t wide = 0;
  // Parsed at 64 bits first, so an out-of-range value and a malformed text both answer false
  // without touching value.
  if (!ParseInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

double StrToDoubleC(const char* text, char** end) {
  // The C locale is created once and reused, so '.' is always the decimal point whatever the
  // process locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(text, end, c_locale);
}

bool TryStrToFloat(const std::string& text, double& value, char decimal_separator) {
  // Validate the shape first, then hand a C-locale copy to strtod in the C
  // locale.
  std::string plain;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Accepted shape: blanks, an optional sign, digits with at most one separator, an optional
  // exponent with at least one digit, and blanks. With ',' as separator, " -1,5e3 " becomes
  // "-1.5e3", which is -1500.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) plain += text[i++];
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      plain += text[i];
      ++digits;
    } else if (text[i] == decimal_separator && !point) {
      plain += '.';
      point = true;
    } else {
      // A second separator or any other character ends the scan here, and the end check below then
      // refuses the text. Texts such as "1." or ".5" pass, since a digit on either side is enough.
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) plain += text[i++];
    int exp_digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      plain += text[i++];
      ++exp_digits;
    }
    if (exp_digits == 0) return false;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Hex, "inf" and "nan" never reach strtod, because the shape check has already refused them.
  if (i != text.size()) return false;
  errno = 0;
  const double result = StrToDoubleC(plain.c_str(), nullptr);
  // Only overflow to infinity is refused. Underflow also sets ERANGE but yields a finite value,
  // which is accepted.
  if (errno == ERANGE && std::isinf(result)) return false;
  value = result;
  return true;
}

bool TryStrToFloat(const std::string& text, double& value, const FormatSettings& fs) {
  return TryStrToFloat(text, value, fs.DecimalSeparator);
}

double StrToFloat(const std::string& text, const FormatSettings& fs) {
  double value = 0;
  if (!TryStrToFloat(text, value, fs))
    throw EConvertError("'" + text + "' is not a valid floating point value");
  return value;
}

std::string FloatToStr(double value, const FormatSettings& fs) {
  return FloatToStrG(value, 15, fs);
}

std::string FloatToStrG(double value, int precision, const FormatSettings& fs) {
  // Zero is caught here, so negative zero also prints as "0".
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // As printf's "%.*G" writes it in the C locale.
  char buffer[40];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                               precision < 1 ? 1 : precision);
  std::string text(buffer, r.ptr);
  std::string exponent;
  const size_t e = text.find('e');
  if (e != std::string::npos) {
    // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20"
    const bool negative = text[e + 1] == '-';
    size_t d = e + 2;
    while (d + 1 < text.size() && text[d] == '0') ++d;
    exponent = std::string("E") + (negative ? "-" : "") + text.substr(d);
    text.erase(e);
  }
  for (char& c : text)
    if (c == '.') c = fs.DecimalSeparator;
  return text + exponent;
}

std::string FloatToStrF(double value, int decimals, const FormatSettings& fs) {
  if (std::isnan(value) || std::isinf(value)) return FloatToStr(value, fs);
  // As printf's "%.*f" writes it in the C locale.
  std::vector<char> buffer(size_t(std::max(decimals, 0)) + 330);
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::fixed, std::max(decimals, 0));
  std::string text(buffer.data(), r.ptr);
  // When only zeros and the point follow the minus, the minus is dropped. For example, -0.001 with
  // 2 decimals prints as "0.00".
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
    text.erase(0, 1);  // no "-0.00"
  for (char& c : text)
    if (c == '.') c = fs.DecimalSeparator;
  return text;
}

std::string CurrToStr(int64_t units, const FormatSettings& fs) {
  const bool negative = units < 0;
  // Negated as unsigned, so the int64 minimum has a magnitude without overflow.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction is padded back to four places, then its trailing zeros are cut. Units 15000
    // give "1.5", units 50 give "0.005", and -12345 gives "-1.2345".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += fs.DecimalSeparator + digits;
  }
  return text;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value, const FormatSettings& fs) {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const char lower = xb::AsciiLower(c);
    size_t run = 1;
    while (i + run < pattern.size() && xb::AsciiLower(pattern[i + run]) == lower) ++run;
    // Quoted text is copied without its quotes. An unclosed quote copies the rest of the pattern.
    if (c == '"') {
      const size_t end = pattern.find('"', i + 1);
      out += pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? pattern.size() : end + 1;
      continue;
    }
    switch (lower) {
      case 'y':
        // A run of one or two letters gives a two-digit year; any longer run gives four digits.
        // Padded pads only and never truncates.
        out += run <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
        break;
      case 'm':
        // 'm' is always the month; minutes are written with 'n'. A run longer than two letters
        // still gives the two-digit number.
        out += Padded(month, run >= 2 ? 2 : 1);
        break;
      case 'd':
        out += Padded(day, run >= 2 ? 2 : 1);
        break;
      case 'h':
        out += Padded(hour, run >= 2 ? 2 : 1);
        break;
      case 'n':
        out += Padded(min, run >= 2 ? 2 : 1);
        break;
      case 's':
        out += Padded(sec, run >= 2 ? 2 : 1);
        break;
      case 'z':
        out += Padded(msec, run >= 3 ? 3 : 1);
        break;
      case '/':
        // Each '/' or ':' in the run becomes the settings' separator, once per character.
        out += std::string(run, fs.DateSeparator);
        break;
      case ':':
        out += std::string(run, fs.TimeSeparator);
        break;
      default:
        out += pattern.substr(i, run);
        break;
    }
    i += run;
  }
  return out;
}

std::string DateToStr(TDateTime value, const FormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const FormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& fs) {
  std::string text = DateToStr(value, fs);
  // The time is appended only when the time of day is not zero, so midnight shows the date alone.
  if (TimeOfDayMSecs(value) != 0) text += " " + TimeToStr(value, fs);
  return text;
}

bool TryStrToDate(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  const std::string t = Trimmed(text);
  int parts[3] = {0, 0, 0};
  int widths[3] = {0, 0, 0};
  size_t pos = 0;
  // Accepts exactly three numbers of one to four digits each, with the date separator between them
  // and nothing else around them.
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (pos >= t.size() || t[pos] != fs.DateSeparator) return false;
      ++pos;
    }
    const size_t start = pos;
    if (!ReadNumber(t, pos, 4, parts[k])) return false;
    widths[k] = static_cast<int>(pos - start);
  }
  if (pos != t.size()) return false;
  const std::string order = DateOrder(fs.ShortDateFormat);
  int year = 0, month = 0, day = 0;
  for (int k = 0; k < 3; ++k) {
    if (order[k] == 'y') {
      year = parts[k];
      // The century is added by the width typed, not by the value. With "m/d/yy", "5/3/49" gives
      // year 2049 and "99" gives 1999, but "0049" stays year 49.
      if (widths[k] <= 2) year += year < 50 ? 2000 : 1900;
    } else if (order[k] == 'm') {
      month = parts[k];
    } else {
      day = parts[k];
    }
  }
  // Range checks for month and day are left to TryEncodeDate.
  return TryEncodeDate(year, month, day, value);
}

bool TryStrToTime(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  const std::string t = Trimmed(text);
  size_t pos = 0;
  int hms[3] = {0, 0, 0};
  int msec = 0;
  int count = 0;
  for (; count < 3; ++count) {
    if (count > 0) {
      if (pos >= t.size() || t[pos] != fs.TimeSeparator) break;
      ++pos;
    }
    if (!ReadNumber(t, pos, 2, hms[count])) return false;
  }
  // Hours and minutes are required and seconds are optional, each one or two digits. "12" alone
  // fails.
  if (count < 2) return false;
  // Milliseconds of one to three digits are read only after seconds, as in "12:30:15.250". A text
  // such as "12:30." fails at the end check.
  if (count == 3 && pos < t.size() && t[pos] == '.') {
    ++pos;
    if (!ReadNumber(t, pos, 3, msec)) return false;
  }
  if (pos != t.size()) return false;
  return TryEncodeTime(hms[0], hms[1], hms[2], msec, value);
}

bool TryStrToDateTime(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  const std::string t = Trimmed(text);
  const size_t blank = t.find(' ');
  // Without a blank, the text is tried as a date and then as a time alone.
  if (blank == std::string::npos) return TryStrToDate(t, value, fs) || TryStrToTime(t, value, fs);
  TDateTime date = 0, time = 0;
  if (!TryStrToDate(t.substr(0, blank), date, fs) || !TryStrToTime(t.substr(blank + 1), time, fs))
    return false;
  // For a negative day number the time is subtracted, so its magnitude grows by the time of day;
  // the same rule is used in WithTime.
  value = date < 0 ? date - time : date + time;
  return true;
}

TDateTime StrToDateTime(const std::string& text, const FormatSettings& fs) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, fs))
    throw EConvertError("'" + text + "' is not a valid date and time");
  return value;
}

namespace {

// A date form tried after the given formats: the order of the fields, the
// separators it takes (the same one between all three numbers), and
// whether blanks may follow a separator and a separator may close the
// date. The year always has four digits: no century is guessed.
struct DateForm {
  std::string order;
  const char* separators;
  bool loose;
};

// Reads the date of `form` at the start of `t`; `pos` ends after it.
bool ReadDateForm(const std::string& t, const DateForm& form, size_t& pos, TDateTime& value) {
  int parts[3] = {0, 0, 0};
  char separator = 0;
  pos = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (pos >= t.size()) return false;
      // The first allowed separator seen is fixed, and the other separators must match it.
      // "2010-03/05" fails.
      if (separator == 0 && std::string_view(form.separators).find(t[pos]) != std::string::npos)
        separator = t[pos];
      if (t[pos] != separator) return false;
      ++pos;
      if (form.loose)
        while (pos < t.size() && t[pos] == ' ') ++pos;
    }
    const size_t start = pos;
    const bool year = form.order[size_t(k)] == 'y';
    if (!ReadNumber(t, pos, year ? 4 : 2, parts[k])) return false;
    // Month and day take one or two digits, but the year must be exactly four.
    if (year && pos - start != 4) return false;
  }
  // A loose form also consumes one separator that closes the date, so the caller sees the blank
  // before any time.
  if (form.loose && pos < t.size() && t[pos] == separator) ++pos;
  int year = 0, month = 0, day = 0;
  for (int k = 0; k < 3; ++k) {
    const char field = form.order[size_t(k)];
    (field == 'y' ? year : field == 'm' ? month : day) = parts[k];
  }
  return TryEncodeDate(year, month, day, value);
}

// The forms after the given formats, in the order they are tried.
std::vector<DateForm> FallbackForms(const FormatSettings& fs) {
  std::vector<DateForm> forms = {
      {"dmy", ".", false},   // dd.mm.yyyy, the program's own form where the locale names none
      {"dmy", " ", false},   // dd mm yyyy
      {"ymd", "-./", true},  // yyyy-mm-dd, yyyy.mm.dd., yyyy/mm/dd: year first reads everywhere
  };
  // A year-last text with another separator, in the given day-month order.
  const std::string order = DateOrder(fs.ShortDateFormat);
  // When the order from ShortDateFormat is not year first, that order is also tried with '.', '/'
  // or '-' between the numbers.
  if (order != "ymd") forms.push_back({order, "./-", false});
  return forms;
}

// A time of day after the date: in the given time form or with colons.
bool ReadTimeOfDay(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  if (TryStrToTime(text, value, fs)) return true;
  FormatSettings colons = fs;
  // Retried with ':' so a colon time reads even when TimeSeparator is something else.
  colons.TimeSeparator = ':';
  return TryStrToTime(text, value, colons);
}

TDateTime WithTime(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// The given formats, with or without the separator that closes the date.
bool ReadInGivenFormats(const std::string& t, TDateTime& value, const FormatSettings& fs,
                        bool with_time) {
  const size_t blank = t.find(' ');
  std::string date = blank == std::string::npos ? t : t.substr(0, blank);
  const std::string time = blank == std::string::npos ? std::string() : t.substr(blank + 1);
  // When only a date is asked for, any blank means the text is not one in the given formats.
  if (!with_time && blank != std::string::npos) return false;
  // A pattern that ends with '/' lets a typed date end with its separator. With separator '.',
  // "5.3.2010." loses the final dot before parsing.
  if (fs.ShortDateFormat.size() > 1 && fs.ShortDateFormat.back() == '/' && !date.empty() &&
      date.back() == fs.DateSeparator)
    date.pop_back();
  TDateTime day = 0, moment = 0;
  if (!TryStrToDate(date, day, fs)) return false;
  if (time.empty()) {
    value = day;
    // A date followed by a blank but no time is refused.
    return blank == std::string::npos;
  }
  if (!ReadTimeOfDay(time, moment, fs)) return false;
  value = WithTime(day, moment);
  return true;
}

bool ReadAnyForm(const std::string& text, TDateTime& value, const FormatSettings& fs,
                 bool with_time) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  if (ReadInGivenFormats(t, value, fs, with_time)) return true;
  for (const DateForm& form : FallbackForms(fs)) {
    size_t pos = 0;
    TDateTime day = 0, moment = 0;
    // When a form does not read the text, or reads a date followed by something other than a blank
    // and a time, the next form is tried. With "mm/dd/yyyy", "2010-03-05 14:30" fails the given
    // format and both dmy forms, then reads as year first with a colon time.
    if (!ReadDateForm(t, form, pos, day)) continue;
    if (pos == t.size()) {
      value = day;
      return true;
    }
    if (!with_time || t[pos] != ' ' || !ReadTimeOfDay(t.substr(pos + 1), moment, fs)) continue;
    value = WithTime(day, moment);
    return true;
  }
  return false;
}

}  // namespace

bool TryReadDateTime(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  // Accepts a date alone or a date, one blank and a time.
  return ReadAnyForm(text, value, fs, true);
}

bool TryReadDate(const std::string& text, TDateTime& value, const FormatSettings& fs) {
  // Accepts a date only; any text after the date fails.
  return ReadAnyForm(text, value, fs, false);
}
