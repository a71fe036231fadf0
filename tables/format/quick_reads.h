// Quick reads of the field texts tables usually hold: blank-padded text,
// numbers without exponent, YYYYMMDD dates and logicals. Each read takes the
// field's bytes where they lie in the record and writes the native value
// (platform/db/native_values.h) without allocating. A text a quick read does
// not take answers kGeneral: the caller then reads it through the general
// conversion (field_values.cpp), which gives the same results for every text
// the quick reads take.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/db/native_values.h"
#include "platform/sys/byte_order.h"

namespace xb::quick {

// Whether the field reads take the quick forms (tests switch them off to
// compare; SelectQuickFieldReads in field_values.h).
inline std::atomic<bool> enabled{true};

enum class Read : uint8_t { kNull, kValue, kGeneral };

// What a field's bytes hold, as far as the quick reads go.
enum class Kind : uint8_t {
  kGeneral,   // everything else: the general conversion
  kText,      // 'C' text
  kInteger,   // 'N'/'F' read as int32
  kLargeint,  // 'N'/'F' read as int64
  kFloat,     // 'N'/'F' read as double
  kDate,      // 'D' YYYYMMDD
  kLogical,   // 'L'
};

template <class T>
inline void Put(void* native, T value) {
  if (native) std::memcpy(native, &value, sizeof(T));
}

// Length of the text without its trailing blanks, eight bytes at a time.
inline uint32_t TrimmedLength(const uint8_t* field, uint32_t len) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (len >= 8) {
    const uint64_t word = LoadLE64(field + len - 8) ^ kBlanks;
    // The highest byte that is not a blank ends the text.
    if (word != 0) return len - 8 + uint32_t(63 - __builtin_clzll(word)) / 8 + 1;
    len -= 8;
  }
  while (len > 0 && field[len - 1] == ' ') --len;
  return len;
}

// The first `kept` bytes of a `len`-byte text, zero bytes after them up to
// and including byte `len`.
inline void CopyKept(const uint8_t* field, uint32_t len, uint32_t kept, void* native) {
  if (!native) return;
  char* out = static_cast<char*>(native);
  std::memcpy(out, field, kept);
  std::memset(out + kept, 0, len + 1 - kept);
}

// A text field outside the OEM code page: with `trim` the trailing blanks
// are cut and a field of blanks only is null.
inline Read Text(const uint8_t* f, uint32_t w, bool trim, void* native) {
  const uint32_t kept = trim ? TrimmedLength(f, w) : w;
  if (kept == 0 && trim) return Read::kNull;
  CopyKept(f, w, kept, native);
  return Read::kValue;
}

// Leading blanks, an optional sign and digits; nothing after. Anything else
// is not a number of T (null), as the general form also finds.
template <class T>
inline Read Integer(const uint8_t* f, uint32_t w, void* native) {
  const uint8_t* p = f;
  const uint8_t* end = f + w;
  while (p != end && *p == ' ') ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return Read::kNull;
  uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(*p) - '0';
    if (digit > 9) return Read::kNull;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude))
      return Read::kNull;
  }
  const uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (magnitude > max_pos + (negative ? 1 : 0)) return Read::kNull;
  Put<T>(native, negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude));
  return Read::kValue;
}

// Blanks, an optional sign, digits with at most one `separator`, blanks.
// When the digits make an integer of at most 2^53 and at most 22 of them
// follow the separator, the quotient of two exact doubles is the correctly
// rounded value (the one std::from_chars gives). Other texts: kGeneral.
inline Read Float(const uint8_t* f, uint32_t w, char separator, double& value) {
  static constexpr double kExactPowersOfTen[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const uint8_t* p = f;
  const uint8_t* end = f + w;
  while (p != end && *p == ' ') ++p;
  while (end != p && end[-1] == ' ') --end;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t mantissa = 0;
  int digits = 0, after = -1;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(*p) - '0';
    if (digit <= 9) {
      if (++digits > 19) return Read::kGeneral;
      mantissa = mantissa * 10 + digit;
      if (after >= 0) ++after;
    } else if (*p == uint8_t(separator) && after < 0) {
      after = 0;
    } else {
      return Read::kGeneral;
    }
  }
  if (digits == 0 || mantissa > (uint64_t{1} << 53) || after > 22) return Read::kGeneral;
  double v = static_cast<double>(mantissa);
  if (after > 0) v /= kExactPowersOfTen[after];
  value = negative ? -v : v;
  return Read::kValue;
}

// YYYYMMDD of a date in years 1-9999 as its day number (1 January of year 1
// is day 1); anything else is null.
inline Read Date(const uint8_t* f, void* native) {
  static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
  int d[8];
  for (int i = 0; i < 8; ++i) {
    d[i] = int(f[i]) - '0';
    if (unsigned(d[i]) > 9) return Read::kNull;
  }
  const int year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  const int month = d[4] * 10 + d[5];
  const int day = d[6] * 10 + d[7];
  if (year < 1 || month < 1 || month > 12 || day < 1) return Read::kNull;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDaysInMonth[month - 1] + (leap && month == 2)) return Read::kNull;
  const int y = year - 1;
  Put<NativeDate>(native, kDaysBeforeMonth[month - 1] + (leap && month > 2) + day + y * 365 +
                              y / 4 - y / 100 + y / 400);
  return Read::kValue;
}

inline Read Logical(const uint8_t* f, void* native) {
  if (f[0] != 'T' && f[0] != 'F') return Read::kNull;
  Put<NativeBoolean>(native, f[0] == 'T' ? 1 : 0);
  return Read::kValue;
}

// A number field read as double: '.' or else ',' as the separator.
inline Read Number(const uint8_t* f, uint32_t w, void* native) {
  double v = 0;
  Read r = Float(f, w, '.', v);
  if (r == Read::kGeneral) return r;
  Put<double>(native, v);
  return Read::kValue;
}

// The quick read of a field of kind `kind` (not kGeneral) at `f`, `w` bytes.
inline Read Field(Kind kind, const uint8_t* f, uint32_t w, bool trim, void* native) {
  switch (kind) {
    case Kind::kText: return Text(f, w, trim, native);
    case Kind::kInteger: return Integer<int32_t>(f, w, native);
    case Kind::kLargeint: return Integer<int64_t>(f, w, native);
    case Kind::kFloat: return Number(f, w, native);
    case Kind::kDate: return Date(f, native);
    case Kind::kLogical: return Logical(f, native);
    default: return Read::kGeneral;
  }
}

}  // namespace xb::quick
