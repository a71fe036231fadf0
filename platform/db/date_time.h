// Calendar arithmetic for TDateTime, the engine's date-time value: a double
// holding the days since 30 December 1899, the time of day as the fraction.
// Days before that date are negative; the fraction always counts forward
// from midnight (so -1.25 is 29 December 1899, 06:00).
#pragma once

#include <cstdint>

using TDateTime = double;

constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kSecsPerDay = 86400;
// Days from 1 January of year 1 (day 1) to 30 December 1899 (TDateTime 0).
constexpr int32_t kDateDelta = 693594;
// The first and last dates the calendar routines accept.
constexpr double kMinDateTime = -693593.0;         // 0001-01-01
constexpr double kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// True for year 1-9999, month 1-12 and a day within the month.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
// The same; raises EConvertError "Invalid argument to date encode" otherwise.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);

// Splits a date-time; out-of-range values raise EConvertError.
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);

// True for a finite date-time whose date lies in the calendar's years 1-9999.
// Values read from a file are checked with it before they are used.
bool IsDateTimeInRange(TDateTime value);

// The time of day of a date-time in whole milliseconds (0 .. 86399999).
// NaN and infinities raise EConvertError "Invalid argument to time decode".
int32_t TimeOfDayMSecs(TDateTime value);
// The whole days of a date-time (truncated towards zero). A value without a
// 32-bit day count (NaN, infinities, huge values) raises EConvertError
// "Invalid argument to date decode".
int32_t DatePart(TDateTime value);
