// Locale formats for the text forms of numbers and dates, and the text
// conversions that use them. The program sets the process-wide settings once
// at start (from its locale service); tests set them explicitly, so every
// conversion is deterministic.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/date_time.h"

struct FormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  // Date and time patterns: d dd m mm yy yyyy, h hh n nn s ss z zzz; '/' and ':'
  // stand for the separators above; text in double quotes is copied.
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The settings used where none are given.
FormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(const FormatSettings& settings);

// Integer text: leading blanks, an optional sign, decimal digits, nothing after.
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToInt64(const std::string& text, int64_t& value);
// Raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);

// strtod as it reads in the C locale ("." the decimal point), whatever
// locale the process's C library has for numbers.
double StrToDoubleC(const char* text, char** end = nullptr);
// Float text: blanks around, an optional sign, digits with at most one decimal
// separator, an optional exponent (E, sign, digits); at least one digit.
bool TryStrToFloat(const std::string& text, double& value, char decimal_separator);
bool TryStrToFloat(const std::string& text, double& value,
                   const FormatSettings& fs = DefaultFormatSettings());
// Raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& text, const FormatSettings& fs = DefaultFormatSettings());

// The shortest decimal text of at most 15 significant digits; exponent form
// ("1.5E-7", "1E20") only for very small or very large magnitudes.
std::string FloatToStr(double value, const FormatSettings& fs = DefaultFormatSettings());
// The same with the given number of significant digits (7 suits a Single).
std::string FloatToStrG(double value, int precision,
                        const FormatSettings& fs = DefaultFormatSettings());
// Fixed notation with the given number of decimals (rounded).
std::string FloatToStrF(double value, int decimals,
                        const FormatSettings& fs = DefaultFormatSettings());
// A currency amount in 1/10000 units: like FloatToStr, at most four decimals.
std::string CurrToStr(int64_t units, const FormatSettings& fs = DefaultFormatSettings());

std::string FormatDateTime(const std::string& pattern, TDateTime value,
                           const FormatSettings& fs = DefaultFormatSettings());
std::string DateToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
// The short date, followed by a blank and the long time when the time of day is not 0.
std::string DateTimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());

// A date in the order of ShortDateFormat with DateSeparator between the three
// numbers (a two-digit year is 2000-2049 or 1950-1999); a time as h:n[:s[.z]];
// a date-time as a date, a blank and a time, or a time alone.
bool TryStrToDate(const std::string& text, TDateTime& value,
                  const FormatSettings& fs = DefaultFormatSettings());
bool TryStrToTime(const std::string& text, TDateTime& value,
                  const FormatSettings& fs = DefaultFormatSettings());
bool TryStrToDateTime(const std::string& text, TDateTime& value,
                      const FormatSettings& fs = DefaultFormatSettings());
// Raises EConvertError "'<text>' is not a valid date and time".
TDateTime StrToDateTime(const std::string& text,
                        const FormatSettings& fs = DefaultFormatSettings());

// Reads a date text the program may have written under any locale, so that
// a file carried between computers reads back wherever its text is
// unambiguous. The forms are tried in this order, the first that reads wins:
//   1. the given formats (a separator closing the date, as in
//      "yyyy/mm/dd/", may be there or not);
//   2. dd.mm.yyyy (the program's own form where the locale names none);
//   3. dd mm yyyy (blanks between the numbers);
//   4. year first: yyyy-mm-dd, yyyy.mm.dd. or yyyy/mm/dd (a closing
//      separator and blanks after the separators optional);
//   5. year last in the given formats' day-month order with ".", "/" or "-".
// Where day and month could be read either way round, the given formats
// decide, since they are tried first. Outside the given formats the year
// must have four digits. A time of day may follow the date after one blank
// (in the given time form or as h:n[:s]).
bool TryReadDateTime(const std::string& text, TDateTime& value,
                     const FormatSettings& fs = DefaultFormatSettings());
// The same for a date alone: a text with a time of day does not read.
bool TryReadDate(const std::string& text, TDateTime& value,
                 const FormatSettings& fs = DefaultFormatSettings());
