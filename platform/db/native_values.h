// Native value layouts: the form in which field objects and data sets hand
// values to each other through GetFieldData/SetFieldData. A data set converts
// between its stored bytes and these layouts; a field converts between these
// layouts and Variants.
//
//   field type                    native value
//   ftString, ftFixedChar         zero-terminated text, Size + 1 bytes
//   ftWideString                  4-byte little-endian byte length, the UTF-16LE
//                                 characters, two zero bytes (4 + 2*Size + 2)
//   ftSmallint                    int16
//   ftWord                        uint16
//   ftInteger, ftAutoInc          int32
//   ftLargeint                    int64
//   ftBoolean                     int16, non-zero is True
//   ftFloat, ftCurrency           IEEE double (currency as its amount)
//   ftBCD                         34-byte BCD record (passed through)
//   ftDate                        int32 day number, 1 January of year 1 = day 1
//   ftTime                        int32 milliseconds of the day
//   ftDateTime                    double: day number * 86400000 + ms of the day
//   ftBytes                       Size raw bytes
//   ftMemo, ftBlob, ftGraphic ... the data set's reference bytes (the value
//                                 itself goes through a blob stream)
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/db/date_time.h"
#include "platform/sys/exceptions.h"

using NativeSmallint = int16_t;
using NativeWord = uint16_t;
using NativeInteger = int32_t;
using NativeLargeint = int64_t;
using NativeBoolean = int16_t;
using NativeFloat = double;
using NativeCurrency = double;
using NativeDate = int32_t;
using NativeTime = int32_t;
using NativeDateTime = double;

constexpr int kNativeBcdSize = 34;

// TDateTime <-> native day number (1 January of year 1 = day 1).
// A date whose day number leaves 32 bits raises EConvertError.
inline NativeDate DateTimeToNativeDate(TDateTime value) {
  const int64_t day = int64_t{DatePart(value)} + kDateDelta;
  if (day > INT32_MAX) throw EConvertError("Invalid argument to date decode");
  return static_cast<NativeDate>(day);
}
inline TDateTime NativeDateToDateTime(NativeDate day) {
  return static_cast<double>(day) - kDateDelta;
}

// TDateTime <-> native milliseconds of the day.
inline NativeTime DateTimeToNativeTime(TDateTime value) { return TimeOfDayMSecs(value); }
inline TDateTime NativeTimeToDateTime(NativeTime msecs) {
  return static_cast<double>(msecs) / kMSecsPerDay;
}

// TDateTime <-> native millisecond count (day number * 86400000 + ms of the day).
inline NativeDateTime DateTimeToNative(TDateTime value) {
  return static_cast<double>(DateTimeToNativeDate(value)) * kMSecsPerDay +
         DateTimeToNativeTime(value);
}
inline TDateTime NativeToDateTime(NativeDateTime value) {
  const double days = std::floor(value / kMSecsPerDay);
  const double msecs = value - days * kMSecsPerDay;
  const double date = days - kDateDelta;
  const double time = msecs / kMSecsPerDay;
  return date < 0 ? date - time : date + time;  // the fraction counts forward from midnight
}
