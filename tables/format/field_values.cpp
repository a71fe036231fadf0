/*
 * Converts field values between the raw bytes of a fixed-width table record and native in-memory
 * values, for each field letter and each extended ('E') subtype. GetFieldValue and SetFieldValue
 * are the entry points. They find the field by its offset and width, check the Visual FoxPro
 * null-flag bit where one applies, and then dispatch on the field letter to ReadField or
 * WriteField; 'E' fields go on to ReadExtended or WriteExtended. Reads return false when there is
 * no value or the bytes cannot be parsed. Writes raise EConvertError through DoesNotFit, and
 * SetFieldValue converts into a scratch copy so that a failed write leaves the record unchanged. A
 * process-wide switch lets several readers try xb::quick routines first, and OEM text goes through
 * code-page tables that are built once on first use.
 */
#include "tables/format/field_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/codepage.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/format/quick_reads.h"

namespace {

using xb::LoadBE;
using xb::LoadLE;
using xb::StoreBE;
using xb::StoreLE;

constexpr uint8_t kBlank = ' ';
// Held as int64 so the 'T' conversions multiply day counts in 64-bit arithmetic.
constexpr int64_t kMSecsPerDayL = 86400000;
constexpr int64_t kJulianDayOfDayZero = 1721425;  // Julian day number of native day 0

// --- byte helpers -----------------------------------------------------------

double BitsToDouble(uint64_t bits) {
  // memcpy reinterprets the bits without the aliasing problems of a pointer cast; DoubleToBits is
  // the inverse.
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
uint64_t DoubleToBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}
// True for n == 0; the 'O' and '@' readers treat eight zero bytes as no value.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

template <class T>
void Put(void* native, T value) {
  // A null destination skips the store, so a reader can be called with native == nullptr just to
  // learn whether the field holds a value.
  if (native) std::memcpy(native, &value, sizeof(T));
}
template <class T>
T Take(const void* native) {
  // No null check here; WriteField handles a null native before any Take runs.
  T value;
  std::memcpy(&value, native, sizeof(T));
  return value;
}

// --- text numbers ---------------------------------------------------------

// Whether reads try the quick forms (quick_reads.h) first.
bool Quick() { return QuickFieldReads(); }

// Decimal integer with leading blanks and an optional sign; nothing after.
template <class T>
bool ParseInteger(std::string_view text, T& value) {
  // The quick path decides alone: unlike ParseFloat, there is no fallback to the general parse
  // when it does not return kValue.
  if (Quick()) {
    return xb::quick::Integer<T>(reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size()),
                                 &value) == xb::quick::Read::kValue;
  }
  // Only leading blanks are skipped, and a trailing blank fails the digit check, so "  42" parses
  // but "42 " does not.
  std::string_view s = xb::TrimLeftSpaces(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Parse the magnitude as unsigned, then apply the sign within T's range.
  uint64_t magnitude = 0;
  // from_chars reports an error for magnitudes beyond uint64, which rejects them before the range
  // checks.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  using Limits = std::numeric_limits<T>;
  const uint64_t max_pos = static_cast<uint64_t>(Limits::max());
  if (!negative && magnitude > max_pos) return false;
  // A negative may reach one past max: for int32, "-2147483648" gives magnitude 2147483648 =
  // max_pos + 1, then 0 - magnitude wraps in uint64 and the cast yields INT32_MIN.
  if (negative && magnitude > max_pos + 1) return false;
  value = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  return true;
}

// Number with `separator` as the decimal separator; blanks around allowed.
bool ParseFloat(std::string_view text, char separator, double& value) {
  // A kGeneral result means the quick reader could not decide, so the general parse below runs;
  // any other result is final.
  if (Quick()) {
    const auto r = xb::quick::Float(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<uint32_t>(text.size()), separator, value);
    if (r != xb::quick::Read::kGeneral) return r == xb::quick::Read::kValue;
  }
  std::string s(xb::TrimSpaces(text));
  if (s.empty()) return false;
  bool negative = false;
  size_t start = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    start = 1;
  }
  std::string body = s.substr(start);
  // The sign is stripped here and applied after parsing, so from_chars (which takes no leading
  // '+') sees only the unsigned body; a second sign such as "--1" is rejected.
  if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  // The separator becomes '.' for from_chars, and any character other than digits, e, E and signs
  // fails, so with separator ',' the text "1.5" fails while "1,5" parses as 1.5.
  for (char& c : body) {
    if (c == separator) {
      c = '.';
    } else if (!(c >= '0' && c <= '9') && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return false;
    }
  }
  // A body made only of exponent letters and signs, such as "e", has no digit and is rejected
  // before parsing.
  if (body.find_first_of("0123456789") == std::string::npos) return false;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Partial consumption fails, e.g. "1e" or "1.2.3", and an overflowing exponent is refused.
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return false;
  if (negative) value = -value;
  return true;
}

[[noreturn]] void DoesNotFit(const TXBDBFFieldDef& def, const std::string& value) {
  // The message names the value, the field name, the letter, the width and the decimals, e.g.
  // "Value 123456 does not fit field QTY (N 5,0)".
  throw EConvertError("Value " + value + " does not fit field " + def.GetName() + " (" +
                      std::string(1, def.Getfield_type()) + " " + std::to_string(def.Getlen()) +
                      "," + std::to_string(def.Getdec()) + ")");
}

// Writes `text` right-aligned in the field, or raises when it is too wide.
void PutRightAligned(const TXBDBFFieldDef& def, uint8_t* field, uint32_t width,
                     std::string_view text) {
  // Left-pads with blanks, so "12" in a width-5 field becomes "   12"; text wider than the field
  // raises before any byte is written.
  if (text.size() > width) DoesNotFit(def, std::string(text));
  std::memset(field, kBlank, width - text.size());
  std::memcpy(field + (width - text.size()), text.data(), text.size());
}

// --- 6-byte and 10-byte reals -----------------------------------------------

// 6-byte real: byte 0 exponent (bias 129, 0 means zero), bytes 1-5 the
// mantissa below the hidden bit, the sign in the top bit of byte 5.
double Real48ToDouble(const uint8_t* p) {
  // An exponent byte of 0 means zero, whatever the mantissa bytes hold.
  if (p[0] == 0) return 0.0;
  // The 39-bit mask drops the sign bit in the top of byte 5, and the hidden leading 1 is added
  // back as 1.0 + mant/2^39.
  const uint64_t mant = LoadLE(p + 1, 5) & 0x7FFFFFFFFFull;
  const double m = 1.0 + std::ldexp(static_cast<double>(mant), -39);
  // Example: bytes {129,0,0,0,0,0} give m = 1.0 and a scale of 2^0, so 1.0; setting the top bit of
  // byte 5 makes it -1.0.
  const double v = std::ldexp(m, p[0] - 129);
  return (p[5] & 0x80) ? -v : v;
}

bool DoubleToReal48(double v, uint8_t* p) {
  std::memset(p, 0, 6);
  if (v == 0.0) return true;
  if (!std::isfinite(v)) return false;
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  int exponent = e - 1 + 129;
  // This shifts [0.5,1) to [1,2), drops the hidden bit and keeps 39 fraction bits rounded to
  // nearest; for 1.0, frexp gives m = 0.5 and e = 1, so the exponent is 129 and mant is 0.
  uint64_t mant = static_cast<uint64_t>(std::llround(std::ldexp(m * 2.0 - 1.0, 39)));
  // Rounding can reach 2^39, a mantissa of 2.0, which becomes 1.0 with the exponent raised by one.
  if (mant >> 39) {  // rounding carried into the hidden bit
    mant = 0;
    ++exponent;
  }
  // Underflow is stored as zero and counts as success; only exponents above 255 fail.
  if (exponent <= 0) return true;  // too small: zero
  if (exponent > 255) return false;
  p[0] = static_cast<uint8_t>(exponent);
  StoreLE(p + 1, mant, 5);
  // mant is below 2^39, so the top bit of byte 5 is free for the sign.
  if (v < 0) p[5] |= 0x80;
  return true;
}

// 80-bit extended: 64-bit mantissa with explicit integer bit, then 15-bit
// exponent (bias 16383) and the sign.
double Extended80ToDouble(const uint8_t* p) {
  // Because the integer bit is explicit, the mantissa is scaled by 2^-63 instead of having a
  // hidden 1 added.
  const uint64_t mant = LoadLE(p, 8);
  const int se = static_cast<int>(LoadLE(p + 8, 2));
  const int exponent = se & 0x7FFF;
  const bool negative = (se & 0x8000) != 0;
  double v;
  if (exponent == 0x7FFF) {
    // An all-ones exponent means infinity when the bits below the integer bit are zero, and NaN
    // otherwise.
    v = (mant << 1) == 0 ? HUGE_VAL : std::nan("");
  } else {
    // Example: mantissa 2^63 with exponent 16383 gives ldexp(2^63, -63) = 1.0.
    v = std::ldexp(static_cast<double>(mant), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}

bool DoubleToExtended80(double v, uint8_t* p) {
  std::memset(p, 0, 10);
  // Infinities and NaN are refused here, although the reader decodes them.
  if (!std::isfinite(v)) return false;
  if (v == 0.0) {
    // Zero keeps its sign in the top bit of the last byte, with an all-zero mantissa and exponent.
    if (std::signbit(v)) p[9] = 0x80;
    return true;
  }
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  // m*2^64 puts the leading 1 in bit 63 as the explicit integer bit, and a double's 53-bit
  // mantissa fits without rounding; for 1.0, mant = 2^63 and the exponent field is 16383.
  const uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 64));
  StoreLE(p, mant, 8);
  StoreLE(p + 8, static_cast<uint64_t>(e - 1 + 16383) | (v < 0 ? 0x8000 : 0), 2);
  return true;
}

// --- dates ----------------------------------------------------------------

// Native day number of a TDateTime's date.
NativeDate DayNumber(TDateTime date) { return DateTimeToNativeDate(date); }

// TDateTime (days since 30 Dec 1899) <-> native millisecond count.
NativeDateTime DaysToNative(double days) { return DateTimeToNative(days); }
double NativeToDays(NativeDateTime ms) { return NativeToDateTime(ms); }

// A stored native millisecond count whose date lies in the calendar.
bool NativeDateTimeInRange(NativeDateTime ms) {
  // NaN and infinities fail before the calendar check.
  return std::isfinite(ms) && IsDateTimeInRange(NativeToDateTime(ms));
}

// --- record field access ------------------------------------------------------

struct FieldView {
  const TXBDBFFieldDef& def;
  const FieldValueContext& ctx;
  uint32_t width;
};

// Selects the Visual FoxPro meanings of 'B' and of memo references, and enables the null flags.
bool InVfp(const FieldValueContext& ctx) { return ctx.version == xVisualFoxPro; }

// Where the field's null bit lives; false when it does not fit the null flags.
bool NullBit(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint32_t& byte_offset) {
  // Only fields able to store null in a Visual FoxPro table have a null bit; an index past the
  // null-flags area counts as having no null bit instead of being addressed.
  if (!InVfp(ctx) || !def.FieldFlag().GetCanStoreNull()) return false;
  if (static_cast<uint32_t>(def.NullByteIndex) >= ctx.null_flags_size) return false;
  byte_offset = ctx.null_flags_offset + static_cast<uint32_t>(def.NullByteIndex);
  return true;
}

void CopyText(const uint8_t* field, uint32_t len, const FieldValueContext& ctx, bool trim,
              void* native) {
  // With no destination there is nothing to copy. Otherwise native must hold len + 1 bytes,
  // counting the NUL.
  if (!native) return;
  char* out = static_cast<char*>(native);
  if (Quick()) {
    xb::quick::CopyKept(field, len, trim ? xb::quick::TrimmedLength(field, len) : len, out);
    if (ctx.oem) TranslateBuff(out, out, static_cast<int>(std::strlen(out)), false, true);
    return;
  }
  std::memcpy(out, field, len);
  out[len] = '\0';
  if (trim) {
    // Trailing blanks become NULs from the end, so "AB  " yields "AB"; inner blanks stay.
    for (uint32_t i = len; i > 0 && out[i - 1] == ' '; --i) out[i - 1] = '\0';
  }
  // OEM text is converted to ANSI in place after trimming, over the trimmed length only.
  if (ctx.oem) TranslateBuff(out, out, static_cast<int>(std::strlen(out)), false, true);
}

bool ReadNumber(const TXBDBFFieldDef& def, const uint8_t* f, uint32_t w, void* native) {
  const std::string_view text(reinterpret_cast<const char*>(f), w);
  if (def.DataType == ftFloat) {
    double v = 0;
    // '.' is tried first and ',' second, so both "1.5" and "1,5" read as 1.5.
    if (!ParseFloat(text, '.', v) && !ParseFloat(text, ',', v)) return false;
    Put<double>(native, v);
    return true;
  }
  // Integers go to int64 for ftLargeint and to int32 otherwise; a value outside the type's range
  // reads as no value.
  if (def.DataType == ftLargeint) {
    int64_t v = 0;
    if (!ParseInteger(text, v)) return false;
    Put<int64_t>(native, v);
    return true;
  }
  int32_t v = 0;
  if (!ParseInteger(text, v)) return false;
  Put<int32_t>(native, v);
  return true;
}

bool ReadDate(const uint8_t* f, void* native) {
  if (Quick()) return xb::quick::Date(f, native) == xb::quick::Read::kValue;
  // Exactly eight ASCII digits YYYYMMDD are required, so a blank or partly blank date reads as no
  // value.
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    digits[i] = f[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const int month = digits[4] * 10 + digits[5];
  const int day = digits[6] * 10 + digits[7];
  TDateTime date = 0;
  // TryEncodeDateYMD rejects impossible values such as month 13 or day 0, which also read as no
  // value.
  if (!TryEncodeDateYMD(year, month, day, date)) return false;
  Put<NativeDate>(native, DayNumber(date));
  return true;
}

// Extended ('E') field read; `f` the field bytes, `w` their width.
bool ReadExtended(const TXBDBFFieldDef& def, const FieldValueContext& ctx, const uint8_t* f,
                  uint32_t w, void* native) {
  // LOB kinds and the string, fixed-text, wide and BCD kinds are handled first; the rest share a
  // null convention and a fixed value width.
  const TXBDBFType t = def.Getextend_type();
  // Memo-kept kinds: the reference as stored.
  if (IsLobExtendedType(t)) {
    const bool nb = ExtendedTypeOf(t).storage == ExtendedStorage::kMemoMarked;
    if (nb) {
      // Memo-marked references use the top bit of byte 3 as a presence flag, which is cleared
      // before the four bytes reach native.
      if (w < 4 || !(f[3] & 0x80)) return false;
      uint8_t ref[4] = {f[0], f[1], f[2], static_cast<uint8_t>(f[3] & 0x7F)};
      if (native) std::memcpy(native, ref, 4);
      return true;
    }
    // Plain references follow the 'M' letter's rule under the LOB version: in Visual FoxPro a zero
    // little-endian block number means no value, otherwise an all-blank field does.
    if (ctx.lob_version == xVisualFoxPro) {
      if (LoadLE(f, 4) == 0) return false;
    } else if (IsAllBlank(f, w)) {
      return false;
    }
    if (native) std::memcpy(native, f, w);
    return true;
  }
  switch (t) {
    case dbftString:
    case dbftString_N: {
      const uint32_t lead = t == dbftString_N ? 1 : 0;
      // The _N form has a lead byte that is blank when there is no value; the two-byte length
      // follows it.
      if (lead && f[0] == kBlank) return false;
      const uint32_t n = static_cast<uint32_t>(LoadLE(f + lead, 2));
      // Two blank bytes read as the length 0x2020, so a blank-filled field reads as no value.
      if (n >= 0x2020) return false;
      const uint32_t room = w - lead - 2;
      // The length is capped by the stored bytes and by DataSize, and native receives len bytes
      // plus a NUL.
      const uint32_t len = std::min({n, room, static_cast<uint32_t>(def.DataSize)});
      if (native) {
        std::memcpy(native, f + lead + 2, len);
        static_cast<char*>(native)[len] = '\0';
      }
      return true;
    }
    case dbftFixedChar:
      if (IsAllBlank(f, w)) return false;
      // Copies only DataSize bytes and trims according to trim_c_type, as a 'C' field does.
      CopyText(f, static_cast<uint32_t>(def.DataSize), ctx, ctx.trim_c_type, native);
      return true;
    case dbftWideString: {
      if (IsAllBlank(f, w)) return false;
      // The first four bytes are a little-endian byte count, capped to the w - 6 payload bytes and
      // rounded down to even so that only whole two-byte units are copied.
      const uint32_t bytes = static_cast<uint32_t>(LoadLE(f, 4));
      const uint32_t room = w - 6;
      const uint32_t n = std::min(bytes, room) & ~1u;
      if (native) {
        auto* out = static_cast<uint8_t*>(native);
        StoreLE(out, n, 4);
        std::memcpy(out + 4, f + 4, n);
        // The native layout is the count, the bytes, then two zero bytes as a terminator.
        out[4 + n] = out[5 + n] = 0;
      }
      return true;
    }
    case dbftBCD:
      // Bit 0x40 of byte 1 marks a present BCD value; all 34 bytes, mark included, go to native.
      if (IsAllBlank(f, w) || !(f[1] & 0x40)) return false;
      if (native) std::memcpy(native, f, 34);
      return true;
    default:
      break;
  }
  // Numeric kinds: null convention, then the value bytes.
  const uint32_t base = ExtendedBaseWidth(t);
  uint8_t v[10] = {};
  if (IsNullByteType(t)) {
    // Null-byte kinds: a blank first byte means no value, and the value starts at byte 1.
    if (f[0] == kBlank) return false;
    std::memcpy(v, f + 1, base);
  } else if (IsPresenceBitType(t)) {
    // Presence-bit kinds: the top bit of the last value byte marks a value, and it is cleared so
    // the value decodes normally.
    if (!(f[base - 1] & 0x80)) return false;
    std::memcpy(v, f, base);
    v[base - 1] &= 0x7F;
  } else {
    if (IsAllBlank(f, w)) return false;
    std::memcpy(v, f, base);
  }
  switch (t) {
    case dbftS1:
    case dbftS1_N:
      // S1 widens to int16 with its sign (0xFF reads -1); U1 widens without it (0xFF reads 255).
      Put<int16_t>(native, static_cast<int8_t>(v[0]));
      break;
    case dbftU1:
    case dbftU1_N:
    case dbftU1_NB:
      Put<uint16_t>(native, v[0]);
      break;
    case dbftS2:
    case dbftS2_N:
      Put<int16_t>(native, static_cast<int16_t>(LoadLE(v, 2)));
      break;
    case dbftU2:
    case dbftU2_N:
    case dbftU2_NB:
      Put<uint16_t>(native, static_cast<uint16_t>(LoadLE(v, 2)));
      break;
    case dbftS4:
    case dbftS4_N:
    case dbftU4:
    case dbftU4_N:
    case dbftU4_NB:
      // U4 keeps the 32-bit pattern in an int32, so 4294967295 reads as -1; WriteExtended casts it
      // back to uint32.
      Put<int32_t>(native, static_cast<int32_t>(static_cast<uint32_t>(LoadLE(v, 4))));
      break;
    case dbftS8:
    case dbftS8_N:
      Put<int64_t>(native, static_cast<int64_t>(LoadLE(v, 8)));
      break;
    case dbftR4:
    case dbftR4_N:
    case dbftR4_NB: {
      float fl;
      const uint32_t bits = static_cast<uint32_t>(LoadLE(v, 4));
      std::memcpy(&fl, &bits, 4);
      // The float is widened to double without loss.
      Put<double>(native, fl);
      break;
    }
    case dbftR6:
    case dbftR6_N:
    case dbftR6_NB:
      Put<double>(native, Real48ToDouble(v));
      break;
    case dbftR8:
    case dbftR8_N:
    case dbftR8_NB:
    case dbftCurrency:
    case dbftCurrency_N:
    case dbftCurrency_NB:
    case dbftD2:
    case dbftD2_N:
    case dbftD2_NB:
      Put<double>(native, BitsToDouble(LoadLE(v, 8)));
      break;
    case dbftR10:
    case dbftR10_N:
      Put<double>(native, Extended80ToDouble(v));
      break;
    case dbftD1:
    case dbftD1_N:
    case dbftD1_NB:
    case dbftD3:
    case dbftD3_N:
    case dbftD3_NB: {
      // A stored day count outside the calendar (NaN, infinities, huge
      // values of a damaged or foreign table) reads as no value.
      const double days =
          t >= dbftD3 && t <= dbftD3_NB ? Real48ToDouble(v) : BitsToDouble(LoadLE(v, 8));
      // D3 decodes its day count from a 6-byte real and D1 from a double; the range test runs on
      // the day count before conversion to milliseconds.
      if (!IsDateTimeInRange(days)) return false;
      Put<NativeDateTime>(native, DaysToNative(days));
      break;
    }
    case dbftDate:
    case dbftDate_N:
    case dbftDate_NB:
    case dbftTime:
    case dbftTime_N:
    case dbftTime_NB: {
      // Day numbers outside years 1-9999 and times outside one day read as
      // no value.
      const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(LoadLE(v, 4)));
      const bool is_date = t == dbftDate || t == dbftDate_N || t == dbftDate_NB;
      // Times must lie in [0, kMSecsPerDay); dates are checked through the calendar.
      if (is_date ? !IsDateTimeInRange(NativeDateToDateTime(n)) : (n < 0 || n >= kMSecsPerDay))
        return false;
      Put<int32_t>(native, n);
      break;
    }
    default:
      // Extended kinds not listed read as no value.
      return false;
  }
  return true;
}

bool ReadField(const TXBDBFFieldDef& def, const FieldValueContext& ctx, const uint8_t* f,
               uint32_t w, void* native) {
  const bool vfp = InVfp(ctx);
  switch (def.Getfield_type()) {
    case 'C':
      if (def.DataType == ftBytes) {
        if (native) std::memcpy(native, f, w);
        return true;
      }
      // The quick text reader is used only when no OEM translation is needed.
      if (Quick() && !ctx.oem)
        return xb::quick::Text(f, w, ctx.trim_c_type, native) == xb::quick::Read::kValue;
      // Without trimming, an all-blank field is a value made of blanks; with trimming it reads as
      // no value.
      if (ctx.trim_c_type && IsAllBlank(f, w)) return false;
      CopyText(f, w, ctx, ctx.trim_c_type, native);
      return true;
    case 'N':
    case 'F':
      return ReadNumber(def, f, w, native);
    case 'D':
      return w >= 8 && ReadDate(f, native);
    case 'L':
      // Anything other than 'T' or 'F', such as a blank or '?', reads as no value.
      if (f[0] != 'T' && f[0] != 'F') return false;
      Put<NativeBoolean>(native, f[0] == 'T' ? 1 : 0);
      return true;
    case 'B':
      // In Visual FoxPro, 'B' is a little-endian double with no null convention of its own; other
      // versions treat 'B' as a memo reference.
      if (vfp) {
        Put<double>(native, BitsToDouble(LoadLE(f, 8)));
        return true;
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P':
      if (vfp) {
        // Visual FoxPro memo fields hold a little-endian block number where 0 means no memo; other
        // versions use blanks.
        if (LoadLE(f, 4) == 0) return false;
      } else if (IsAllBlank(f, w)) {
        return false;
      }
      if (native) std::memcpy(native, f, w);
      return true;
    case '0':
      // '0' fields are copied raw and always count as present.
      if (native) std::memcpy(native, f, w);
      return true;
    case 'I':
    case '+':
      if (ctx.version == xBaseVII) {
        // xBase VII stores the integer big-endian with its top bit flipped, so 0 is stored as
        // 0x80000000 and -1 as 0x7FFFFFFF; an all-zero word means no value.
        const uint32_t word = static_cast<uint32_t>(LoadBE(f, 4));
        if (word == 0) return false;
        Put<int32_t>(native, static_cast<int32_t>(word - 0x80000000u));
      } else {
        Put<int32_t>(native, static_cast<int32_t>(static_cast<uint32_t>(LoadLE(f, 4))));
      }
      return true;
    case 'O': {
      if (AllZero(f, 8)) return false;
      uint64_t bits = LoadBE(f, 8);
      // Stored words with the top bit set are non-negative doubles with that bit forced on; the
      // others are complements of negative doubles. This keeps the unsigned big-endian bytes in
      // the same order as the values.
      bits = (bits >> 63) ? (bits & ~(uint64_t{1} << 63)) : ~bits;
      Put<double>(native, BitsToDouble(bits));
      return true;
    }
    case '@': {
      if (AllZero(f, 8)) return false;
      // The eight big-endian bytes are the native millisecond count itself, not a day count.
      const NativeDateTime ms = BitsToDouble(LoadBE(f, 8));
      if (!NativeDateTimeInRange(ms)) return false;
      Put<NativeDateTime>(native, ms);
      return true;
    }
    case 'T': {
      if (f[0] == kBlank) return false;
      // The first four bytes are a Julian day number and the next four the milliseconds; e.g. day
      // 1721426 with 3600000 ms gives 86400000 + 3600000 = 90000000 native ms.
      const int64_t day = static_cast<int64_t>(LoadLE(f, 4)) - kJulianDayOfDayZero;
      const int64_t ms = static_cast<int64_t>(LoadLE(f + 4, 4));
      const NativeDateTime value = static_cast<double>(day * kMSecsPerDayL + ms);
      if (!NativeDateTimeInRange(value)) return false;
      Put<NativeDateTime>(native, value);
      return true;
    }
    // There is no null convention, so every field reads as a value; a stored 12345 reads as
    // 1.2345.
    case 'Y':
      // Stored as a 64-bit integer of ten-thousandths; native is the amount.
      Put<double>(native, static_cast<double>(static_cast<int64_t>(LoadLE(f, 8))) / 10000.0);
      return true;
    case 'E':
      return ReadExtended(def, ctx, f, w, native);
    default:
      return false;
  }
}

// --- writing ----------------------------------------------------------------

std::string FormatFixed(double v, int decimals) {
  char buf[400];
  // Used only by CheckFits to show the rejected value in the error message; it applies the same
  // "-0" cleanup as FixedText.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);  // no "-0.00"
  return s;
}

// A finite value below 1e300 in fixed notation with `decimals` (at most 30)
// decimals, as "%.*f" writes it (the exact binary value rounded half to
// even), without the sign of a value that rounds to zero ("-0.00"); `buf`
// holds 400 bytes.
std::string_view FixedText(double v, int decimals, char (&buf)[400]) {
  // The caller's limits of 1e300 and 30 decimals keep the output well within the 400 bytes, so
  // r.ptr is valid.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string_view s(buf, size_t(r.ptr - buf));
  // A value that rounds to zero, e.g. -0.001 with 2 decimals giving "-0.00", loses its sign, while
  // "-0.01" keeps it.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string_view::npos) s.remove_prefix(1);
  return s;
}

void WriteNumber(const TXBDBFFieldDef& def, uint8_t* f, uint32_t w, const void* native) {
  char buf[400];
  if (def.DataType == ftFloat) {
    const double v = Take<double>(native);
    // Infinities and NaN cannot be written as digits and raise, as do magnitudes of 1e300 or more,
    // which keeps FixedText within its buffer.
    if (!std::isfinite(v)) DoesNotFit(def, std::to_string(v));
    // Decimals beyond 30 are clamped to 30.
    const int dec = std::min<int>(def.Getdec(), 30);
    if (std::fabs(v) >= 1e300) DoesNotFit(def, std::to_string(v));
    PutRightAligned(def, f, w, FixedText(v, dec, buf));
    return;
  }
  // Integers come from int64 for ftLargeint and from int32 otherwise, and are written without zero
  // padding; more digits than the field width raises.
  const int64_t v = def.DataType == ftLargeint ? Take<int64_t>(native) : Take<int32_t>(native);
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  PutRightAligned(def, f, w, std::string_view(buf, size_t(r.ptr - buf)));
}

void WriteDate(const TXBDBFFieldDef& def, uint8_t* f, const void* native) {
  const NativeDate day = Take<NativeDate>(native);
  int y = 0, m = 0, d = 0;
  DecodeDate(NativeDateToDateTime(day), y, m, d);  // raises EConvertError out of range
  // YYYYMMDD; the calendar keeps the year within 1-9999.
  const int digits[8] = {y / 1000 % 10, y / 100 % 10, y / 10 % 10, y % 10,
                         m / 10,        m % 10,       d / 10,      d % 10};
  for (int i = 0; i < 8; ++i) f[i] = uint8_t('0' + digits[i]);
}

void CheckFits(const TXBDBFFieldDef& def, bool fits, double value) {
  // The error shows the rejected value with four decimals.
  if (!fits) DoesNotFit(def, FormatFixed(value, 4));
}

// Stores a non-null extended value.
void WriteExtended(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint8_t* f, uint32_t w,
                   const void* native) {
  const TXBDBFType t = def.Getextend_type();
  // LOB kinds copy the reference; the memo-marked form sets the top bit of byte 3 as its presence
  // flag, which ReadExtended clears again.
  if (IsLobExtendedType(t)) {
    const bool nb = ExtendedTypeOf(t).storage == ExtendedStorage::kMemoMarked;
    if (nb) {
      std::memcpy(f, native, 4);
      f[3] |= 0x80;
    } else {
      std::memcpy(f, native, w);
    }
    return;
  }
  switch (t) {
    case dbftString:
    case dbftString_N: {
      const uint32_t lead = t == dbftString_N ? 1 : 0;
      const char* text = static_cast<const char*>(native);
      const uint32_t room = std::min<uint32_t>(w - lead - 2, static_cast<uint32_t>(def.DataSize));
      // Text is cut at room bytes, the length prefix records the kept count, and the rest of the
      // payload is zeroed; e.g. "ABC" in a 10-byte plain string field with DataSize of at least 3
      // stores 3, then ABC, then five zeros.
      const uint32_t n = static_cast<uint32_t>(strnlen(text, room));
      // The lead byte 1 marks the _N form present; a blank there means null.
      if (lead) f[0] = 1;
      StoreLE(f + lead, n, 2);
      std::memset(f + lead + 2, 0, w - lead - 2);
      std::memcpy(f + lead + 2, text, n);
      return;
    }
    case dbftFixedChar: {
      const char* text = static_cast<const char*>(native);
      const uint32_t room = w - 1;
      const uint32_t n = static_cast<uint32_t>(strnlen(text, room));
      // Fixed text is blank-padded over w - 1 bytes and ends in a NUL in the last byte; only the n
      // copied bytes get OEM translation.
      std::memset(f, kBlank, room);
      std::memcpy(f, text, n);
      if (ctx.oem)
        TranslateBuff(reinterpret_cast<char*>(f), reinterpret_cast<char*>(f), int(n), true, true);
      f[room] = 0;
      return;
    }
    case dbftWideString: {
      const auto* in = static_cast<const uint8_t*>(native);
      // As in the reader, the count is capped to w - 6 and made even, and the payload beyond it is
      // zeroed.
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(LoadLE(in, 4)), w - 6) & ~1u;
      std::memset(f, 0, w);
      StoreLE(f, n, 4);
      std::memcpy(f + 4, in + 4, n);
      return;
    }
    case dbftBCD:
      std::memcpy(f, native, 34);
      // Setting 0x40 in byte 1 marks the BCD value present for ReadExtended.
      f[1] |= 0x40;
      return;
    default:
      break;
  }
  const uint32_t base = ExtendedBaseWidth(t);
  uint8_t v[10] = {};
  // as_int checks the range and then stores the low base bytes little-endian; an out-of-range
  // value raises through CheckFits before v is touched.
  auto as_int = [&](int64_t value, int64_t lo, int64_t hi) {
    CheckFits(def, value >= lo && value <= hi, static_cast<double>(value));
    StoreLE(v, static_cast<uint64_t>(value), static_cast<int>(base));
  };
  const bool nb = IsPresenceBitType(t);
  // Presence-bit kinds reserve the top bit of the last byte, so the largest value is 2^(8*base-1)
  // - 1, e.g. 32767 when base is 2.
  const int64_t top =
      nb ? static_cast<int64_t>((uint64_t{1} << (8 * base - 1)) - 1) : 0;  // _NB: below the mark
  switch (t) {
    case dbftS1:
    case dbftS1_N:
      as_int(Take<int16_t>(native), -128, 127);
      break;
    case dbftU1:
    case dbftU1_N:
    case dbftU1_NB:
      as_int(Take<uint16_t>(native), 0, nb ? top : 255);
      break;
    case dbftS2:
    case dbftS2_N:
      as_int(Take<int16_t>(native), INT16_MIN, INT16_MAX);
      break;
    case dbftU2:
    case dbftU2_N:
    case dbftU2_NB:
      as_int(Take<uint16_t>(native), 0, nb ? top : 65535);
      break;
    case dbftS4:
    case dbftS4_N:
      as_int(Take<int32_t>(native), INT32_MIN, INT32_MAX);
      break;
    case dbftU4:
    case dbftU4_N:
      // U4 reinterprets the int32 native as unsigned, so every native value fits; -1 stores as
      // 4294967295.
      as_int(static_cast<uint32_t>(Take<int32_t>(native)), 0, UINT32_MAX);
      break;
    case dbftU4_NB:
      // U4_NB takes the int32 as signed, so only 0 to 2^31 - 1 pass.
      as_int(Take<int32_t>(native), 0, top);
      break;
    case dbftS8:
    case dbftS8_N:
      // S8 needs no range check because the int64 fills all eight bytes.
      StoreLE(v, static_cast<uint64_t>(Take<int64_t>(native)), 8);
      break;
    case dbftR4:
    case dbftR4_N:
    case dbftR4_NB: {
      const double d = Take<double>(native);
      // Presence-bit kinds cannot take negatives, because the sign bit is the top bit of the last
      // byte, the same bit as the presence mark; the magnitude limit is the largest finite float.
      CheckFits(def, std::isfinite(d) && std::fabs(d) <= 3.4028234663852886e38 && !(nb && d < 0),
                d);
      const float fl = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &fl, 4);
      StoreLE(v, bits, 4);
      break;
    }
    case dbftR6:
    case dbftR6_N:
    case dbftR6_NB:
    case dbftD3:
    case dbftD3_N:
    case dbftD3_NB: {
      const bool is_date = t >= dbftD3;
      // D3 turns native milliseconds into a day count before packing it as a 6-byte real, while R6
      // packs the double directly; exponent overflow fails and underflow stores zero.
      const double d = is_date ? NativeToDays(Take<NativeDateTime>(native)) : Take<double>(native);
      CheckFits(def, DoubleToReal48(d, v) && !(nb && d < 0), d);
      break;
    }
    case dbftR10:
    case dbftR10_N: {
      const double d = Take<double>(native);
      // DoubleToExtended80 fails only for NaN and infinities.
      CheckFits(def, DoubleToExtended80(d, v), d);
      break;
    }
    case dbftD1:
    case dbftD1_N:
    case dbftD1_NB: {
      // D1 stores the day count of the native milliseconds as a double.
      const double d = NativeToDays(Take<NativeDateTime>(native));
      CheckFits(def, std::isfinite(d) && !(nb && d < 0), d);
      StoreLE(v, DoubleToBits(d), 8);
      break;
    }
    case dbftR8:
    case dbftR8_N:
    case dbftR8_NB:
    case dbftCurrency:
    case dbftCurrency_N:
    case dbftCurrency_NB:
    case dbftD2:
    case dbftD2_N:
    case dbftD2_NB: {
      const double d = Take<double>(native);
      CheckFits(def, std::isfinite(d) && !(nb && d < 0), d);
      StoreLE(v, DoubleToBits(d), 8);
      break;
    }
    case dbftDate:
    case dbftDate_N:
    case dbftDate_NB:
    case dbftTime:
    case dbftTime_N:
    case dbftTime_NB: {
      const int32_t x = Take<int32_t>(native);
      // Only presence-bit kinds check the sign; the others store any int32.
      CheckFits(def, !(nb && x < 0), x);
      StoreLE(v, static_cast<uint32_t>(x), 4);
      break;
    }
    default:
      DoesNotFit(def, "?");
  }
  // Null-byte kinds write 1 before the value, and presence-bit kinds set the mark after the
  // checks; bytes of the field past the value keep their earlier contents.
  if (IsNullByteType(t)) {
    f[0] = 1;
    std::memcpy(f + 1, v, base);
  } else {
    if (nb) v[base - 1] |= 0x80;
    std::memcpy(f, v, base);
  }
}

// Stores null into an extended field.
void WriteExtendedNull(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint8_t* f,
                       uint32_t w) {
  const TXBDBFType t = def.Getextend_type();
  // Presence-bit kinds and Visual FoxPro LOBs are zero-filled for null; every other extended kind
  // is blank-filled.
  const bool zero = ExtendedTypeOf(t).null_mark == ExtendedNull::kPresenceBit ||
                    (IsLobExtendedType(t) && ctx.lob_version == xVisualFoxPro);
  std::memset(f, zero ? 0 : kBlank, w);
}

void WriteField(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint8_t* f, uint32_t w,
                const void* native) {
  const bool vfp = InVfp(ctx);
  const char letter = def.Getfield_type();
  if (!native) {
    const LetterTypeInfo* row = LetterTypeOf(letter);
    // A null native writes the letter's fill byte for this version; unknown letters get blanks,
    // and a negative fill hands the work to the extended null writer.
    const int fill = row ? LetterFillByte(row->null_fill, vfp) : kBlank;
    if (fill < 0) {
      WriteExtendedNull(def, ctx, f, w);
    } else {
      std::memset(f, fill, w);
    }
    return;
  }
  switch (letter) {
    case 'C': {
      const char* text = static_cast<const char*>(native);
      // Text is cut at w bytes or at its NUL and padded with blanks; ftBytes fields instead take w
      // raw bytes.
      const uint32_t n = static_cast<uint32_t>(strnlen(text, w));
      if (def.DataType == ftBytes) {
        std::memcpy(f, native, w);
        return;
      }
      std::memcpy(f, text, n);
      std::memset(f + n, kBlank, w - n);
      // Only the n text bytes are translated to OEM.
      if (ctx.oem)
        TranslateBuff(reinterpret_cast<char*>(f), reinterpret_cast<char*>(f), int(n), true, true);
      return;
    }
    case 'N':
    case 'F':
      WriteNumber(def, f, w, native);
      return;
    case 'D':
      WriteDate(def, f, native);
      return;
    case 'L':
      f[0] = Take<NativeBoolean>(native) != 0 ? 'T' : 'F';
      return;
    case 'B':
      if (vfp) {
        StoreLE(f, DoubleToBits(Take<double>(native)), 8);
        return;
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P':
    case '0':
      // Memo references and raw fields copy exactly w bytes from native, so native must hold the
      // full record width.
      std::memcpy(f, native, w);
      return;
    case 'I':
    case '+': {
      const int32_t v = Take<int32_t>(native);
      if (ctx.version == xBaseVII) {
        // The inverse of the read: adding 0x80000000 flips the top bit, so 5 stores as 0x80000005
        // big-endian.
        StoreBE(f, static_cast<uint32_t>(v) + 0x80000000u, 4);
      } else {
        StoreLE(f, static_cast<uint32_t>(v), 4);
      }
      return;
    }
    case 'O': {
      const double d = Take<double>(native);
      uint64_t bits = DoubleToBits(d);
      // The inverse of the 'O' read: negatives are complemented and the rest get the top bit set,
      // so 1.0 (0x3FF0000000000000) stores as 0xBFF0000000000000.
      bits = d < 0 ? ~bits : (bits | (uint64_t{1} << 63));
      StoreBE(f, bits, 8);
      return;
    }
    case '@':
      StoreBE(f, DoubleToBits(Take<NativeDateTime>(native)), 8);
      return;
    case 'T': {
      const double ms = Take<NativeDateTime>(native);
      CheckFits(def, std::isfinite(ms), ms);
      // floor keeps the in-day milliseconds non-negative before day zero: -1 ms gives day -1 and
      // 86399999 ms, and 90000000 ms gives day 1, Julian 1721426 and 3600000 ms.
      const double days = std::floor(ms / kMSecsPerDayL);
      const double julian = days + kJulianDayOfDayZero;
      // The Julian number must fit the unsigned four-byte slot.
      CheckFits(def, julian >= 0 && julian <= UINT32_MAX, ms);
      StoreLE(f, static_cast<uint32_t>(julian), 4);
      StoreLE(f + 4, static_cast<uint32_t>(ms - days * kMSecsPerDayL), 4);
      return;
    }
    case 'Y': {
      const double amount = Take<double>(native);
      const double scaled = std::round(amount * 10000.0);
      // The 9.2e18 limit stays below the int64 maximum of about 9.22e18 so the cast is defined;
      // rounding makes 1.23456 store as 12346.
      CheckFits(def, std::isfinite(scaled) && std::fabs(scaled) < 9.2e18, amount);
      StoreLE(f, static_cast<uint64_t>(static_cast<int64_t>(scaled)), 8);
      return;
    }
    case 'E':
      WriteExtended(def, ctx, f, w, native);
      return;
    default:
      return;  // no record bytes for unknown letters
  }
}

// --- OEM code page 437 ------------------------------------------------------

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

struct OemTables {
  // to_ansi maps OEM bytes to ANSI and to_oem maps back; bytes below 0x80 map to themselves in
  // both tables.
  uint8_t to_ansi[256];
  uint8_t to_oem[256];
  OemTables() {
    for (int b = 0; b < 256; ++b) {
      // High bytes default to '?' in both directions until a code-page match replaces them.
      to_ansi[b] = to_oem[b] = static_cast<uint8_t>(b < 0x80 ? b : '?');
    }
    for (int b = 0x80; b < 0x100; ++b) {
      // A negative result means the character has no single-byte form, so the byte stays '?'; if
      // two OEM bytes reach the same ANSI byte, the later one wins in to_oem.
      const int ansi = xb::UnicodeToCp1252(kCp437High[b - 0x80]);
      if (ansi >= 0) {
        to_ansi[b] = static_cast<uint8_t>(ansi);
        to_oem[ansi] = static_cast<uint8_t>(b);
      }
    }
  }
};

const OemTables& Oem() {
  // The function-local static is built on first use, and C++ runs that initialization once even
  // under concurrent first calls.
  static const OemTables tables;
  return tables;
}

}  // namespace

// --- public -----------------------------------------------------------------

int NativeValueSize(const TXBDBFFieldDef& def) {
  // Gives the byte size of the native buffer that GetFieldValue fills and SetFieldValue reads.
  // String kinds include a terminating NUL, and wide strings add a 4-byte count, two bytes per
  // character and a two-byte terminator.
  switch (def.DataType) {
    case ftString:
    case ftFixedChar:
      return def.DataSize + 1;
    case ftWideString:
      return 4 + 2 * def.DataSize + 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftBCD:
      return 34;
    case ftBytes:
      return def.DataSize;
    default:
      // Other data types take the field's record width, the size of the raw copies.
      return static_cast<int>(def.RecordWidth);
  }
}

bool GetFieldValue(const TXBDBFFieldDef& def, const FieldValueContext& ctx, const uint8_t* record,
                   void* native) {
  // A null record or a zero-width field has no value.
  if (!record || def.RecordWidth == 0) return false;
  const char letter = def.Getfield_type();
  uint32_t null_byte = 0;
  // G, M and P ignore the null bit here and still read their reference bytes.
  if (NullBit(def, ctx, null_byte) && (record[null_byte] & def.NullBitMask) && letter != 'G' &&
      letter != 'M' && letter != 'P') {
    return false;
  }
  return ReadField(def, ctx, record + def.GetOffset(), def.RecordWidth, native);
}

void SetFieldValue(const TXBDBFFieldDef& def, const FieldValueContext& ctx, uint8_t* record,
                   const void* native) {
  if (!record || def.RecordWidth == 0) return;
  const char letter = def.Getfield_type();
  // '+' fields are left alone unless the caller is generating the auto-increment value.
  if (letter == '+' && !ctx.generating_auto_inc) return;
  uint32_t null_byte = 0;
  // A value clears the field's null bit. Null sets it, and for every letter except G, M and P
  // nothing else happens, so the old bytes stay in the record.
  if (NullBit(def, ctx, null_byte)) {
    if (native) {
      record[null_byte] &= static_cast<uint8_t>(~def.NullBitMask);
    } else {
      record[null_byte] |= def.NullBitMask;
      if (letter != 'G' && letter != 'M' && letter != 'P') return;
    }
  }
  // Convert into a copy first, so a value that does not fit leaves the field.
  uint8_t local[64];
  std::vector<uint8_t> big;
  uint8_t* work = local;
  // Fields wider than 64 bytes use a heap buffer of exactly the record width.
  if (def.RecordWidth > sizeof local) {
    big.resize(def.RecordWidth);
    work = big.data();
  }
  // The work copy starts from the current bytes because several writers change only part of the
  // field.
  std::memcpy(work, record + def.GetOffset(), def.RecordWidth);
  WriteField(def, ctx, work, def.RecordWidth, native);
  // Reached only when WriteField did not throw, so the record changes all at once or not at all.
  std::memcpy(record + def.GetOffset(), work, def.RecordWidth);
}

// Stores the flag in xb::quick::enabled; the write path here never consults it.
void SelectQuickFieldReads(bool quick) { xb::quick::enabled.store(quick); }

xb::quick::Kind QuickReadKind(const TXBDBFFieldDef& def) {
  using xb::quick::Kind;
  // Mirrors ReadField: kinds it sends to a quick reader get a matching Kind, and everything else
  // is kGeneral, including ftBytes text and dates narrower than 8 bytes.
  if (def.RecordWidth == 0) return Kind::kGeneral;
  switch (def.Getfield_type()) {
    case 'C':
      return def.DataType == ftBytes ? Kind::kGeneral : Kind::kText;
    case 'N':
    case 'F':
      return def.DataType == ftFloat      ? Kind::kFloat
             : def.DataType == ftLargeint ? Kind::kLargeint
                                          : Kind::kInteger;
    case 'D':
      return def.RecordWidth >= 8 ? Kind::kDate : Kind::kGeneral;
    case 'L':
      return Kind::kLogical;
    default:
      return Kind::kGeneral;
  }
}

bool TryEncodeDateYMD(int year, int month, int day, TDateTime& date) {
  return TryEncodeDate(year, month, day, date);
}

// A zero length counts as all blank.
bool IsAllBlank(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return std::all_of(p, p + length, [](uint8_t b) { return b == kBlank; });
}

// These are GCC and Clang builtins.
uint32_t SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }
uint64_t SwapBytes64(uint64_t value) { return __builtin_bswap64(value); }

int TranslateBuff(const char* source, char* destination, int length, bool to_oem, bool oem) {
  if (!source || length <= 0) return 0;
  if (!oem) {
    // Without OEM the bytes copy unchanged: memmove allows overlapping buffers, and in-place calls
    // skip the copy.
    if (source != destination) std::memmove(destination, source, static_cast<size_t>(length));
    return length;
  }
  const uint8_t* table = to_oem ? Oem().to_oem : Oem().to_ansi;
  for (int i = 0; i < length; ++i) {
    // The lookup goes byte by byte, so in-place translation works; the return value is the length.
    destination[i] = static_cast<char>(table[static_cast<uint8_t>(source[i])]);
  }
  return length;
}

int TranslateText(const char* source, char* destination, bool to_oem, bool oem) {
  if (!source) return 0;
  const int n = static_cast<int>(std::strlen(source));
  TranslateBuff(source, destination, n, to_oem, oem);
  // destination must hold n + 1 bytes for the NUL.
  destination[n] = '\0';
  return n;
}
