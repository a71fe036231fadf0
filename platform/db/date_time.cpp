/*
 * Converts between calendar dates and times and TDateTime values, whose whole part counts days
 * offset by kDateDelta and whose fraction is the time of day. The Try functions validate and
 * answer false, and the plain encoders throw EConvertError on that false. Decoding splits a value
 * with DatePart and TimeOfDayMSecs, then breaks the day count into Gregorian cycles.
 */
#include "platform/db/date_time.h"

#include <cmath>

#include "platform/sys/exceptions.h"

namespace {

// Days before the first of each month in a common and a leap year.
constexpr int kMonthDays[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  int64_t days = day;
  // Adds the lengths of the months before this one, then the days of all earlier years, counting
  // leap days by the Gregorian rules.
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int64_t y = year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  date = static_cast<double>(days - kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The time becomes a fraction of one day.
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result))
    throw EConvertError("Invalid argument to time encode");
  return result;
}

bool IsDateTimeInRange(TDateTime value) {
  return std::isfinite(value) && value > kMinDateTime - 1 && value < kMaxDateTime + 1;
}

int32_t DatePart(TDateTime value) {
  const double days = std::trunc(value);
  // Checks the range before the cast; NaN also fails the comparison.
  if (!(days >= -2147483648.0 && days <= 2147483647.0))
    throw EConvertError("Invalid argument to date decode");
  return static_cast<int32_t>(days);
}

int32_t TimeOfDayMSecs(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid argument to time decode");
  // The magnitude of the fraction is used, so negative values yield a time of day as well.
  double ms = std::round(std::fabs(value - std::trunc(value)) * kMSecsPerDay);
  // Rounding can reach a whole day; that is clamped to the day's last millisecond.
  if (ms >= kMSecsPerDay) ms = kMSecsPerDay - 1;
  return static_cast<int32_t>(ms);
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  if (!(date >= kMinDateTime - 1 && date <= kMaxDateTime + 1) || std::isnan(date))
    throw EConvertError("Invalid argument to date decode");
  int64_t n = static_cast<int64_t>(DatePart(date)) + kDateDelta;  // day 1 = 0001-01-01
  // 3652059 is the count of 9999-12-31 under the TryEncodeDate formula.
  if (n < 1 || n > 3652059) throw EConvertError("Invalid argument to date decode");
  n -= 1;  // days since 0001-01-01
  int64_t y400 = n / 146097;
  n %= 146097;
  int64_t y100 = n / 36524;
  // The cycle's last day gives 4 here, e.g. n=146096 ends at y100=3, y1=3, n=365, which is day 366
  // of year 400, 31 December.
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n %= 1461;
  int64_t y1 = n / 365;
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  const int leap = IsLeapYear(year) ? 1 : 0;
  month = 1;
  // Walks the month lengths until n lies within the month.
  while (n >= kMonthDays[leap][month]) {
    n -= kMonthDays[leap][month];
    ++month;
  }
  day = static_cast<int>(n + 1);
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
  if (std::isnan(time)) throw EConvertError("Invalid argument to time decode");
  int32_t ms = TimeOfDayMSecs(time);
  hour = ms / 3600000;
  ms %= 3600000;
  min = ms / 60000;
  ms %= 60000;
  sec = ms / 1000;
  msec = ms % 1000;
}
