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
