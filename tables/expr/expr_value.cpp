// Conversion, comparison and arithmetic rules of expression values.
#include "tables/expr/expr_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/date_time.h"
#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"

namespace {

// Gives the type name that conversion errors print for an integer value's width tag; a tag outside
// the enum falls back to "Integer".
const char* IntTypeName(ExprIntType t) {
  switch (t) {
    case ExprIntType::kI8:
      return "ShortInt";
    case ExprIntType::kI16:
      return "Smallint";
    case ExprIntType::kI32:
      return "Integer";
    case ExprIntType::kU8:
      return "Byte";
    case ExprIntType::kU16:
      return "Word";
    case ExprIntType::kU32:
      return "LongWord";
    case ExprIntType::kI64:
      return "Int64";
  }
  return "Integer";
}

int64_t FloatToInt64(double d, const char* from) {
  double r = std::nearbyint(d);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    ThrowExprConversion(from, "Int64");
  return static_cast<int64_t>(r);
}

// Three-way compare giving -1, 0 or 1; two doubles where either is NaN give 0.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Normalizes string_view::compare to -1, 0 or 1: lexicographic by bytes, where a proper prefix
// sorts first ("ab" before "abc").
int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Empty values and every non-text kind read as empty text, which lets kEmpty join texts in
// comparison and concatenation.
std::string_view TextOf(const ExprValue& v) {
  return v.kind == ExprKind::kText ? std::string_view(v.s) : std::string_view();
}

// Booleans and empty values take part in integer rules; IntOf maps True to -1, False and Empty to
// 0.
bool IsIntLike(const ExprValue& v) {
  return v.kind == ExprKind::kInteger || v.kind == ExprKind::kBoolean || v.kind == ExprKind::kEmpty;
}

int64_t IntOf(const ExprValue& v) {
  if (v.kind == ExprKind::kInteger) return v.i;
  if (v.kind == ExprKind::kBoolean) return v.b ? -1 : 0;
  return 0;
}

}  // namespace

// Names a value's kind for conversion error messages; integers report their width tag through
// IntTypeName.
const char* ExprKindName(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kEmpty:
      return "Empty";
    case ExprKind::kNull:
      return "Null";
    case ExprKind::kInteger:
      return IntTypeName(v.int_type);
    case ExprKind::kFloat:
      return "Double";
    case ExprKind::kCurrency:
      return "Currency";
    case ExprKind::kDateTime:
      return "Date";
    case ExprKind::kBoolean:
      return "Boolean";
    case ExprKind::kText:
      return "String";
  }
  return "Unknown";
}

void ThrowExprConversion(const char* from, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (") + from + ") into type (" +
                      to + ")");
}

// Null raises the conversion error and empty gives empty text. Currency is held as ten-thousandths
// in v.i, which CurrToStr formats.
void ExprToText(const ExprValue& v, std::string& out) {
  out.clear();
  switch (v.kind) {
    case ExprKind::kNull:
      ThrowExprConversion("Null", "String");
    case ExprKind::kEmpty:
      return;
    case ExprKind::kInteger:
      out = std::to_string(v.i);
      return;
    case ExprKind::kFloat:
      out = FloatToStr(v.f);
      return;
    case ExprKind::kCurrency:
      out = CurrToStr(v.i);
      return;
    case ExprKind::kDateTime:
      out = DateTimeToStr(v.f);
      return;
    case ExprKind::kBoolean:
      out = v.b ? "True" : "False";
      return;
    case ExprKind::kText:
      out = v.s;
      return;
  }
}

// Like ExprToText but a null gives empty text instead of raising. The address test keeps a value's
// own buffer from being assigned to itself when out is v.s.
void ExprLenientText(const ExprValue& v, std::string& out) {
  if (v.kind == ExprKind::kNull) {
    out.clear();
    return;
  }
  if (v.kind == ExprKind::kText) {
    if (&out != &v.s) out = v.s;
    return;
  }
  ExprToText(v, out);
}

std::string ExprLenientText(const ExprValue& v) {
  std::string out;
  ExprLenientText(v, out);
  return out;
}

bool ExprTextToFloat(const std::string& text, double& out) { return TryStrToFloat(text, out); }

// Currency is scaled from ten-thousandths (12345 gives 1.2345), True gives -1, and a text must
// parse as a float or the conversion error is raised.
double ExprToFloat(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kNull:
      ThrowExprConversion("Null", "Double");
    case ExprKind::kEmpty:
      return 0;
    case ExprKind::kInteger:
      return static_cast<double>(v.i);
    case ExprKind::kFloat:
    case ExprKind::kDateTime:
      return v.f;
    case ExprKind::kCurrency:
      return static_cast<double>(v.i) / 10000.0;
    case ExprKind::kBoolean:
      return v.b ? -1 : 0;
    case ExprKind::kText: {
      double d;
      if (!ExprTextToFloat(v.s, d)) ThrowExprConversion("String", "Double");
      return d;
    }
  }
  return 0;
}

// Floats, date-times and currency are rounded through FloatToInt64. Text is trimmed, then parsed
// as an exact integer; anything that parse does not consume fully is parsed again as a float and
// rounded.
int64_t ExprToInt(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kNull:
      ThrowExprConversion("Null", "Int64");
    case ExprKind::kEmpty:
      return 0;
    case ExprKind::kInteger:
      return v.i;
    case ExprKind::kFloat:
    case ExprKind::kDateTime:
      return FloatToInt64(v.f, ExprKindName(v));
    case ExprKind::kCurrency:
      return FloatToInt64(static_cast<double>(v.i) / 10000.0, "Currency");
    case ExprKind::kBoolean:
      return v.b ? -1 : 0;
    case ExprKind::kText: {
      std::string_view t = xb::TrimSpaces(v.s);
      int64_t n = 0;
      // from_chars rejects a leading '+', so it is skipped here: "+42" gives 42.
      size_t skip = (!t.empty() && t[0] == '+') ? 1 : 0;
      auto r = std::from_chars(t.data() + skip, t.data() + t.size(), n);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty()) return n;
      double d;
      if (!ExprTextToFloat(v.s, d)) ThrowExprConversion("String", "Int64");
      return FloatToInt64(d, "String");
    }
  }
  return 0;
}

// A text is true when it reads as a non-zero number; otherwise the trimmed text must be "True" or
// "False" in any ASCII case, or the conversion error is raised.
bool ExprToBool(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kNull:
      ThrowExprConversion("Null", "Boolean");
    case ExprKind::kEmpty:
      return false;
    case ExprKind::kInteger:
    case ExprKind::kCurrency:
      return v.i != 0;
    case ExprKind::kFloat:
    case ExprKind::kDateTime:
      return v.f != 0;
    case ExprKind::kBoolean:
      return v.b;
    case ExprKind::kText: {
      double d;
      if (ExprTextToFloat(v.s, d)) return d != 0;
      std::string_view t = xb::TrimSpaces(v.s);
      if (xb::EqualsIgnoreAsciiCase(t, "True")) return true;
      if (xb::EqualsIgnoreAsciiCase(t, "False")) return false;
      ThrowExprConversion("String", "Boolean");
    }
  }
  return false;
}

// Only text is parsed as a date; every other kind is taken as a day count through ExprToFloat, so
// the integer 2 gives 2.0.
double ExprToDateTime(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kNull:
      ThrowExprConversion("Null", "Date");
    case ExprKind::kText: {
      TDateTime d;
      if (!TryStrToDateTime(v.s, d)) ThrowExprConversion("String", "Date");
      return d;
    }
    default:
      return ExprToFloat(v);
  }
}

// Integers scale exactly, with an overflow check (3 gives 30000). Other kinds go through a double
// times 10000 and are rounded: 1.23456 gives 12345.6, then 12346.
int64_t ExprToCurrency(const ExprValue& v) {
  if (v.kind == ExprKind::kCurrency) return v.i;
  if (v.kind == ExprKind::kInteger) {
    int64_t units;
    if (__builtin_mul_overflow(v.i, int64_t{10000}, &units))
      ThrowExprConversion(ExprKindName(v), "Currency");
    return units;
  }
  double d = ExprToFloat(v) * 10000.0;
  return FloatToInt64(d, ExprKindName(v));
}

// The rules below are tried in order, and the first whose kinds match decides. Null sorts below
// everything, texts and empties compare by bytes, then a date-time side, a currency side or a
// float side pulls the other into its domain. Some conversions raise: a non-numeric text against a
// float, for one.
int ExprCompare(const ExprValue& a, const ExprValue& b) {
  using K = ExprKind;
  if (a.kind == b.kind) {  // the common case of a filter: one domain, no conversion
    switch (a.kind) {
      case K::kBoolean:
        return Sign(a.b ? 1 : 0, b.b ? 1 : 0);
      case K::kInteger:
      case K::kCurrency:
        return Sign(a.i, b.i);
      case K::kFloat:
      case K::kDateTime:
        return Sign(a.f, b.f);
      case K::kText:
        return CompareBytes(a.s, b.s);
      default:
        return 0;  // null with null, empty with empty
    }
  }
  // A null sorts below any non-null value.
  if (a.kind == K::kNull || b.kind == K::kNull)
    return a.kind == b.kind ? 0 : (a.kind == K::kNull ? -1 : 1);
  if (a.kind == K::kEmpty && b.kind == K::kEmpty) return 0;
  bool ta = a.kind == K::kText || a.kind == K::kEmpty;
  bool tb = b.kind == K::kText || b.kind == K::kEmpty;
  // Empty reads as "", so it sorts before any non-empty text.
  if (ta && tb) return CompareBytes(TextOf(a), TextOf(b));
  // The other side becomes a date through ExprToDateTime, so a text that does not parse as a date
  // raises the conversion error.
  if (a.kind == K::kDateTime || b.kind == K::kDateTime)
    return Sign(ExprToDateTime(a), ExprToDateTime(b));
  if (a.kind == K::kCurrency || b.kind == K::kCurrency) {
    // In ten-thousandths, 128 bits wide: an integer times 10000 may not fit
    // 64 bits and still compares exactly.
    auto units = [](const ExprValue& v) -> __int128 {
      if (v.kind == K::kInteger) return static_cast<__int128>(v.i) * 10000;
      return ExprToCurrency(v);
    };
    return Sign(units(a), units(b));
  }
  if (a.kind == K::kFloat || b.kind == K::kFloat) return Sign(ExprToFloat(a), ExprToFloat(b));
  // Text against integer compares by number rather than by bytes: "10" against 9 gives 1.
  if ((a.kind == K::kText && b.kind == K::kInteger) ||
      (b.kind == K::kText && a.kind == K::kInteger))
    return Sign(ExprToFloat(a), ExprToFloat(b));
  // What reaches here pairs a text with a boolean, or a boolean with an empty, and these compare
  // as truth values (False below True); a text that is neither numeric nor a truth word raises.
  if (a.kind == K::kText || b.kind == K::kText || a.kind == K::kBoolean || b.kind == K::kBoolean) {
    if (a.kind == K::kText || b.kind == K::kText ||
        (IsIntLike(a) && IsIntLike(b) && a.kind != K::kInteger && b.kind != K::kInteger))
      return Sign(ExprToBool(a) ? 1 : 0, ExprToBool(b) ? 1 : 0);
  }
  // The remaining pairs, a boolean or empty against an integer, compare through IntOf, so True
  // (-1) sorts below 0.
  return Sign(IntOf(a), IntOf(b));
}

bool ExprEqual(const ExprValue& a, const ExprValue& b) { return ExprCompare(a, b) == 0; }

namespace {

// Division by zero raises EZeroDivide; the other operations may still yield an infinity or NaN.
void FloatArith(ExprArith op, double x, double y, ExprValue& out) {
  switch (op) {
    case ExprArith::kAdd:
      out.SetFloat(x + y);
      return;
    case ExprArith::kSubtract:
      out.SetFloat(x - y);
      return;
    case ExprArith::kMultiply:
      out.SetFloat(x * y);
      return;
    case ExprArith::kDivide:
      if (y == 0) throw EZeroDivide("Floating point division by zero");
      out.SetFloat(x / y);
      return;
  }
}

// Division always goes to floats (7/2 gives 3.5), and an overflowing sum, difference or product
// falls back to a double (INT64_MAX + 1 gives about 9.22e18).
void IntArith(ExprArith op, const ExprValue& a, const ExprValue& b, ExprValue& out) {
  int64_t x = IntOf(a), y = IntOf(b), r = 0;
  bool overflow = false;
  switch (op) {
    case ExprArith::kAdd:
      overflow = __builtin_add_overflow(x, y, &r);
      break;
    case ExprArith::kSubtract:
      overflow = __builtin_sub_overflow(x, y, &r);
      break;
    case ExprArith::kMultiply:
      overflow = __builtin_mul_overflow(x, y, &r);
      break;
    case ExprArith::kDivide:
      return FloatArith(op, static_cast<double>(x), static_cast<double>(y), out);
  }
  if (overflow) return FloatArith(op, static_cast<double>(x), static_cast<double>(y), out);
  // The result is tagged 32-bit only when neither operand reports IsInt64 and it fits; otherwise
  // it is tagged 64-bit.
  bool small = (!a.IsInt64() && !b.IsInt64()) && r >= INT32_MIN && r <= INT32_MAX;
  out.SetInt(r, small ? ExprIntType::kI32 : ExprIntType::kI64);
}

}  // namespace

// Null on either side gives null. The branches then pick a domain in order: text concatenation,
// date-time, currency, integer, and float as the last resort.
void ExprArithmetic(ExprArith op, const ExprValue& a, const ExprValue& b, ExprValue& out) {
  using K = ExprKind;
  if (a.kind == K::kNull || b.kind == K::kNull) {
    out.SetNull();
    return;
  }
  bool ta = a.kind == K::kText || a.kind == K::kEmpty;
  bool tb = b.kind == K::kText || b.kind == K::kEmpty;
  // Concatenation needs at least one real text, so Empty + Empty falls through to integer
  // arithmetic and gives 0, while text minus text goes to floats and raises unless both texts are
  // numeric.
  if (op == ExprArith::kAdd && ta && tb && (a.kind == K::kText || b.kind == K::kText)) {
    std::string& s = out.TextBuffer();
    s.reserve(TextOf(a).size() + TextOf(b).size());
    s.append(TextOf(a));
    s.append(TextOf(b));
    return;
  }
  if (a.kind == K::kDateTime || b.kind == K::kDateTime) {
    // Beside a date-time, a text is a number of days when it reads as one
    // (BORN+1: literals are texts) and a date otherwise.
    auto operand = [](const ExprValue& v, bool& is_date) {
      double d;
      is_date = v.kind == K::kDateTime;
      if (v.kind == K::kText && ExprTextToFloat(v.s, d)) return d;
      if (v.kind == K::kText) is_date = true;
      return ExprToDateTime(v);
    };
    bool date_a, date_b;
    double x = operand(a, date_a), y = operand(b, date_b);
    FloatArith(op, x, y, out);
    // Adding days to a date, or subtracting them, stays a date-time, while date minus date is a
    // plain float count of days. Products and quotients also stay floats.
    if ((op == ExprArith::kAdd || op == ExprArith::kSubtract) && !(date_a && date_b))
      out.SetDateTime(out.f);
    return;
  }
  // Adding or subtracting is exact in ten-thousandths; on overflow, and for multiply and divide,
  // the work goes through doubles. A product turns back into currency (1.50 × 2 gives 30000
  // units), while a quotient stays a Double.
  if (a.kind == K::kCurrency || b.kind == K::kCurrency) {
    if (op == ExprArith::kAdd || op == ExprArith::kSubtract) {
      int64_t x = ExprToCurrency(a), y = ExprToCurrency(b), r;
      bool ov = op == ExprArith::kAdd ? __builtin_add_overflow(x, y, &r)
                                      : __builtin_sub_overflow(x, y, &r);
      if (!ov) {
        out.SetCurrency(r);
        return;
      }
    }
    FloatArith(op, ExprToFloat(a), ExprToFloat(b), out);
    if (op == ExprArith::kMultiply) out.SetCurrency(FloatToInt64(out.f * 10000.0, "Double"));
    return;
  }
  // Only integers, booleans and empties together stay integral; every other pair, including a
  // numeric text, is computed in doubles.
  if (IsIntLike(a) && IsIntLike(b)) return IntArith(op, a, b, out);
  FloatArith(op, ExprToFloat(a), ExprToFloat(b), out);
}

// Splits a day-count date-time into calendar and clock parts with the platform's DecodeDate and
// DecodeTime.
ExprDateParts ExprDecodeDateTime(double dt) {
  ExprDateParts p{};
  DecodeDate(dt, p.year, p.month, p.day);
  DecodeTime(dt, p.hour, p.minute, p.second, p.msec);
  return p;
}

// Reports an invalid date by returning false rather than by raising.
bool ExprEncodeDate(int year, int month, int day, double& out) {
  return TryEncodeDate(year, month, day, out);
}

bool ExprIsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

// Auto-increment, large integers and BCD count as numeric; temporal and boolean field types do
// not.
bool ExprIsNumericType(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

bool ExprIsTemporalType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

bool ExprIsLargeObjectType(TFieldType t) {
  switch (t) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

// Writes v with exactly `decimals` fractional digits, rounding half up on its shortest decimal
// form. NaN and infinities become words, and a negative count is taken as 0.
void ExprFormatFixed(double v, int decimals, std::string& out) {
  out.clear();
  if (std::isnan(v)) {
    out = "NAN";
    return;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
    return;
  }
  if (decimals < 0) decimals = 0;
  // The digits D and exponent E of the shortest decimal that reads back as v:
  // |v| = D[0].D[1..] * 10^E. That decimal, the number as the field or the
  // literal wrote it, is rounded, half up: 72.05 (read as 72.0499999...)
  // gives 72.1 as 72.15 (read as 72.1500...) gives 72.2, however the binary
  // value falls beside the half.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string digits;
  size_t e = sci.find('e');
  for (size_t k = 0; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  // from_chars also rejects a '+' before the exponent, so it is stepped over; a '-' is parsed with
  // the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // G: the digits of round(|v| * 10^decimals).
  long n = static_cast<long>(exp) + 1 + decimals;
  std::string g;
  if (n >= 0) {
    size_t take = static_cast<size_t>(std::min<long>(n, static_cast<long>(digits.size())));
    g.assign(digits, 0, take);
    g.append(static_cast<size_t>(n) - take, '0');
    bool round_up = static_cast<size_t>(n) < digits.size() && digits[static_cast<size_t>(n)] >= '5';
    // The carry runs over trailing nines and may add a digit: 9.996 with 2 decimals gives g "999"
    // plus a round-up, so "1000", which prints as "10.00".
    if (round_up) {
      size_t k = g.size();
      while (k > 0 && g[k - 1] == '9') g[--k] = '0';
      if (k == 0)
        g.insert(g.begin(), '1');
      else
        ++g[k - 1];
    }
  }
  size_t first = g.find_first_not_of('0');
  bool zero = first == std::string::npos;
  // Zero-pads g so there is at least one integer digit; for instance "5" with 2 decimals becomes
  // "005", which prints as "0.05".
  if (g.size() < static_cast<size_t>(decimals) + 1)
    g.insert(0, static_cast<size_t>(decimals) + 1 - g.size(), '0');
  size_t int_len = g.size() - static_cast<size_t>(decimals);
  size_t lead = 0;
  while (lead + 1 < int_len && g[lead] == '0') ++lead;
  // No sign when every kept digit is zero, so -0.004 with 2 decimals prints "0.00", not "-0.00".
  if (v < 0 && !zero) out += '-';
  out.append(g, lead, int_len - lead);
  if (decimals > 0) {
    out += '.';
    out.append(g, int_len, std::string::npos);
  }
}

// The integer width tag chooses the Variant type and the value is cast to that width. Currency is
// passed on as raw ten-thousandths, and Empty becomes an unassigned Variant.
Variant ExprToVariant(const ExprValue& v) {
  switch (v.kind) {
    case ExprKind::kEmpty:
      return Variant();
    case ExprKind::kNull:
      return Variant::Null();
    case ExprKind::kInteger:
      switch (v.int_type) {
        case ExprIntType::kI8:
          return Variant::ShortInt(static_cast<int8_t>(v.i));
        case ExprIntType::kU8:
          return Variant::Byte(static_cast<uint8_t>(v.i));
        case ExprIntType::kI16:
          return Variant(static_cast<short>(v.i));
        case ExprIntType::kU16:
          return Variant(static_cast<unsigned short>(v.i));
        case ExprIntType::kI32:
          return Variant(static_cast<int>(v.i));
        case ExprIntType::kU32:
          return Variant(static_cast<unsigned>(v.i));
        case ExprIntType::kI64:
          return Variant(static_cast<long long>(v.i));
      }
      break;
    case ExprKind::kFloat:
      return Variant(v.f);
    case ExprKind::kCurrency:
      return Variant::Currency(v.i);
    case ExprKind::kDateTime:
      return Variant::Date(v.f);
    case ExprKind::kBoolean:
      return Variant(v.b);
    case ExprKind::kText:
      return Variant(v.s);
  }
  return Variant();
}

// Each integer Variant type keeps its width as a tag. Wide strings become text through
// Utf16ToCp1252, and arrays raise the conversion error.
void ExprFromVariant(const Variant& v, ExprValue& out) {
  switch (v.Type()) {
    case VarType::Empty:
      out.SetEmpty();
      return;
    case VarType::Null:
      out.SetNull();
      return;
    case VarType::ShortInt:
      out.SetInt(v.AsInt64(), ExprIntType::kI8);
      return;
    case VarType::Byte:
      out.SetInt(v.AsInt64(), ExprIntType::kU8);
      return;
    case VarType::Smallint:
      out.SetInt(v.AsInt64(), ExprIntType::kI16);
      return;
    case VarType::Word:
      out.SetInt(v.AsInt64(), ExprIntType::kU16);
      return;
    case VarType::Integer:
      out.SetInt(v.AsInt64(), ExprIntType::kI32);
      return;
    case VarType::LongWord:
      out.SetInt(v.AsInt64(), ExprIntType::kU32);
      return;
    case VarType::Int64:
      out.SetInt(v.AsInt64(), ExprIntType::kI64);
      return;
    case VarType::UInt64: {
      double d = v.AsFloat();
      // The constant is 2^63 as a double, so only values below it become Int64 integers; larger
      // ones are kept as floats.
      if (d < 9223372036854775807.0)
        out.SetInt(v.AsInt64(), ExprIntType::kI64);
      else
        out.SetFloat(d);
      return;
    }
    case VarType::Single:
    case VarType::Double:
      out.SetFloat(v.AsFloat());
      return;
    case VarType::Currency:
      out.SetCurrency(v.AsCurrency());
      return;
    case VarType::Date:
      out.SetDateTime(v.AsDateTime());
      return;
    case VarType::Boolean:
      out.SetBool(v.AsBoolean());
      return;
    case VarType::String:
      out.SetText(v.Text());
      return;
    case VarType::WideString:
      out.SetText(Utf16ToCp1252(v.WideText()));
      return;
    case VarType::Array:
      ThrowExprConversion("Array", "String");
  }
}
