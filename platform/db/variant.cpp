/*
 * Implements the Variant value: a type tag plus an integer, unsigned, double or boolean payload in
 * v_, byte text in text_, UTF-16 text in wide_, or child values in items_. Every As* reader
 * converts from any tag to one target and raises EVariantError through CastError when it cannot.
 * VarCompare and the arithmetic functions classify both operands and pick one shared domain in a
 * fixed order: null, array, text, date, currency, float, then integer. FormatSettings is passed
 * down only to the number and date text conversions. Byte text and wide text meet through the code
 * page 1252 helpers at the end.
 */
#include "platform/db/variant.h"

#include <cmath>
#include <limits>

#include "platform/sys/codepage.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"

namespace {

// Indexed by the VarType value in VarTypeName, so the names must stay in the enum's declaration
// order.
constexpr const char* kTypeNames[] = {"Empty",  "Null",       "ShortInt", "Byte",  "Smallint",
                                      "Word",   "Integer",    "LongWord", "Int64", "UInt64",
                                      "Single", "Double",     "Currency", "Date",  "Boolean",
                                      "String", "WideString", "Array"};

// Marked noreturn so callers can end value-returning functions with it.
[[noreturn]] void InvalidOperation() { throw EVariantError("Invalid variant operation"); }

// Rounds to the nearest integer, ties to even; false when out of int64 range.
bool RoundToInt64(double value, int64_t& out) {
  // Needed first: a NaN fails both range comparisons below and would otherwise reach the cast.
  if (std::isnan(value)) return false;
  // In the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(value);
  // -2^63 is exact in a double and allowed; 2^63 is excluded because INT64_MAX has no exact
  // double, and the largest double below 2^63 still fits.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Classes of values for the comparison and arithmetic pairing rules.
enum class Cls { Null, Empty, Text, Date, Currency, Float, Bool, SmallInt, LargeInt, Array };

// Word and LongWord count as LargeInt even though they fit in 32 bits, so IntegerOp widens any
// result involving them to Int64. The final return is only reached by a tag outside the enum.
Cls Classify(const Variant& v) {
  switch (v.Type()) {
    case VarType::Null:
      return Cls::Null;
    case VarType::Empty:
      return Cls::Empty;
    case VarType::String:
    case VarType::WideString:
      return Cls::Text;
    case VarType::Date:
      return Cls::Date;
    case VarType::Currency:
      return Cls::Currency;
    case VarType::Single:
    case VarType::Double:
      return Cls::Float;
    case VarType::Boolean:
      return Cls::Bool;
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Smallint:
    case VarType::Integer:
      return Cls::SmallInt;
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
      return Cls::LargeInt;
    case VarType::Array:
      return Cls::Array;
  }
  return Cls::Array;
}

// Text, Bool and Empty count here, so a Currency or Float compared with them converts them to a
// number.
bool IsNumberLike(Cls c) {
  return c == Cls::Currency || c == Cls::Float || c == Cls::SmallInt || c == Cls::LargeInt ||
         c == Cls::Text || c == Cls::Bool || c == Cls::Empty;
}
bool IsIntLike(Cls c) {
  return c == Cls::SmallInt || c == Cls::LargeInt || c == Cls::Bool || c == Cls::Empty;
}

// Needs only operator< and always returns -1, 0 or 1; a NaN operand orders as 0.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte strings compare in unsigned byte order. When either side is wide, the other is widened
// through code page 1252, and the UTF-16 code units are compared.
int CompareTexts(const Variant& a, const Variant& b) {
  if (a.Type() != VarType::WideString && b.Type() != VarType::WideString)
    return Order(a.Text().compare(b.Text()), 0);
  const std::u16string wa =
      a.Type() == VarType::WideString ? a.WideText() : Cp1252ToUtf16(a.Text());
  const std::u16string wb =
      b.Type() == VarType::WideString ? b.WideText() : Cp1252ToUtf16(b.Text());
  return Order(wa.compare(wb), 0);
}

// 64-bit integer comparison that keeps UInt64 values above INT64_MAX right.
int CompareIntegers(const Variant& a, const Variant& b, const FormatSettings& fs) {
  const bool big_a = a.Type() == VarType::UInt64 && a.AsFloat(fs) >= 9223372036854775808.0;
  const bool big_b = b.Type() == VarType::UInt64 && b.AsFloat(fs) >= 9223372036854775808.0;
  // A value at or above 2^63 is larger than anything that fits in int64. Otherwise both sides fit,
  // and AsInt64 compares them exactly.
  if (big_a || big_b) {
    if (big_a && big_b) return Order(a.AsFloat(fs), b.AsFloat(fs));  // exact enough to order
    return big_a ? 1 : -1;
  }
  return Order(a.AsInt64(fs), b.AsInt64(fs));
}

enum class Op { Add, Sub, Mul, Div };

double FloatOp(Op op, double x, double y) {
  switch (op) {
    case Op::Add:
      return x + y;
    case Op::Sub:
      return x - y;
    case Op::Mul:
      return x * y;
    case Op::Div:
      // Division by exactly zero raises EZeroDivide, including 0/0, rather than giving an infinity
      // or NaN.
      if (y == 0) throw EZeroDivide("Floating point division by zero");
      return x / y;
  }
  return 0;
}

// Both operands are scaled to 1/10000 units. Add and Sub stay exact in integers and raise on
// overflow. Mul gives units squared, so it divides by 10000 twice: 1.5 * 2 is 15000 * 20000 /
// 10000 = 30000, then 3.0, and back to 30000 units. For Div the units cancel: 30000 / 20000 = 1.5,
// which becomes 15000 units.
Variant CurrencyOp(Op op, const Variant& a, const Variant& b, const FormatSettings& fs) {
  const int64_t x = a.AsCurrency(fs), y = b.AsCurrency(fs);
  int64_t r = 0;
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(x, y, &r)) throw EVariantError("Arithmetic overflow");
      return Variant::Currency(r);
    case Op::Sub:
      if (__builtin_sub_overflow(x, y, &r)) throw EVariantError("Arithmetic overflow");
      return Variant::Currency(r);
    case Op::Mul: {
      const long double product = static_cast<long double>(x) * y / 10000.0L;
      return Variant::CurrencyFromDouble(static_cast<double>(product) / 10000.0);
    }
    case Op::Div:
      if (y == 0) throw EZeroDivide("Floating point division by zero");
      return Variant::CurrencyFromDouble(static_cast<double>(static_cast<long double>(x) / y));
  }
  return Variant();
}

// Div always yields a Double, so Integer 7 / Integer 2 is 3.5. An int64 overflow falls back to the
// double result. The result is an Integer only when neither operand is LargeInt and it fits in
// int32. Integer 2147483647 + 1 gives Int64 2147483648.
Variant IntegerOp(Op op, const Variant& a, const Variant& b, const FormatSettings& fs) {
  // Values beyond int64 (large UInt64) are worked as floats.
  const double fa = a.AsFloat(fs), fb = b.AsFloat(fs);
  if (fa >= 9223372036854775808.0 || fb >= 9223372036854775808.0)
    return Variant(FloatOp(op, fa, fb));
  // Div returns here, so the Div case in the switch below is never reached.
  if (op == Op::Div) return Variant(FloatOp(op, fa, fb));
  const int64_t x = a.AsInt64(fs), y = b.AsInt64(fs);
  int64_t r = 0;
  bool overflow = false;
  switch (op) {
    case Op::Add:
      overflow = __builtin_add_overflow(x, y, &r);
      break;
    case Op::Sub:
      overflow = __builtin_sub_overflow(x, y, &r);
      break;
    case Op::Mul:
      overflow = __builtin_mul_overflow(x, y, &r);
      break;
    case Op::Div:
      break;
  }
  if (overflow) return Variant(FloatOp(op, fa, fb));
  const bool small = Classify(a) != Cls::LargeInt && Classify(b) != Cls::LargeInt;
  if (small && r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())
    return Variant(static_cast<int>(r));
  return Variant(static_cast<long long>(r));
}

// Null with anything gives Null, and arrays raise. Concatenation happens only when both operands
// are text or Empty. With one text side the float path is taken: "2" + 3 gives Double 5, and "3" -
// "1" gives Double 2. Empty - Empty falls through to IntegerOp and gives Integer 0. A Boolean
// enters integer arithmetic as -1, so True + 1 is Integer 0.
Variant Arith(Op op, const Variant& a, const Variant& b, const FormatSettings& fs) {
  const Cls ca = Classify(a), cb = Classify(b);
  if (ca == Cls::Null || cb == Cls::Null) return Variant::Null();
  if (ca == Cls::Array || cb == Cls::Array) InvalidOperation();
  const bool text_a = ca == Cls::Text || ca == Cls::Empty,
             text_b = cb == Cls::Text || cb == Cls::Empty;
  if (op == Op::Add && text_a && text_b) {
    if (ca == Cls::Empty && cb == Cls::Empty) return Variant();
    if (a.Type() == VarType::WideString || b.Type() == VarType::WideString)
      return Variant(a.AsWideString(fs) + b.AsWideString(fs));
    return Variant(a.Text() + b.Text());
  }
  if (ca == Cls::Date || cb == Cls::Date) {
    const double x = a.AsDateTime(fs), y = b.AsDateTime(fs);
    if (op == Op::Add) return Variant::Date(x + y);
    // Date minus date is a Double count of days. Date plus or minus a number stays a Date. Mul and
    // Div give a Double.
    if (op == Op::Sub)
      return ca == Cls::Date && cb == Cls::Date ? Variant(x - y) : Variant::Date(x - y);
    return Variant(FloatOp(op, x, y));
  }
  if (ca == Cls::Currency || cb == Cls::Currency) return CurrencyOp(op, a, b, fs);
  if (ca == Cls::Float || cb == Cls::Float || ca == Cls::Text || cb == Cls::Text)
    return Variant(FloatOp(op, a.AsFloat(fs), b.AsFloat(fs)));
  return IntegerOp(op, a, b, fs);
}

}  // namespace

const char* VarTypeName(VarType type) { return kTypeNames[static_cast<int>(type)]; }

// Each C++ type selects a fixed tag. long and long long both become Int64, and unsigned long and
// unsigned long long both become UInt64. unsigned (LongWord), Word and Smallint are stored widened
// in the signed v_.i.
Variant::Variant(bool value) : type_(VarType::Boolean) { v_.b = value; }
Variant::Variant(short value) : type_(VarType::Smallint) { v_.i = value; }
Variant::Variant(unsigned short value) : type_(VarType::Word) { v_.i = value; }
Variant::Variant(int value) : type_(VarType::Integer) { v_.i = value; }
Variant::Variant(unsigned value) : type_(VarType::LongWord) { v_.i = value; }
Variant::Variant(long value) : type_(VarType::Int64) { v_.i = value; }
Variant::Variant(long long value) : type_(VarType::Int64) { v_.i = value; }
Variant::Variant(unsigned long value) : type_(VarType::UInt64) { v_.u = value; }
Variant::Variant(unsigned long long value) : type_(VarType::UInt64) { v_.u = value; }
Variant::Variant(float value) : type_(VarType::Single) { v_.d = value; }
Variant::Variant(double value) : type_(VarType::Double) { v_.d = value; }
// A null pointer gives an empty String rather than reading through it.
Variant::Variant(const char* text) : type_(VarType::String), text_(text ? text : "") {}
Variant::Variant(std::string text) : type_(VarType::String), text_(std::move(text)) {}
Variant::Variant(std::u16string text) : type_(VarType::WideString), wide_(std::move(text)) {}
Variant::Variant(std::vector<Variant> items) : type_(VarType::Array), items_(std::move(items)) {}

// Starts from a default Variant and overwrites only the tag and the integer payload. It serves
// kinds that have no C++ constructor of their own. ShortInt and Byte arrive sign- or
// zero-extended.
Variant Variant::OfKind(VarType type, int64_t payload) {
  Variant v;
  v.type_ = type;
  v.v_.i = payload;
  return v;
}

Variant Variant::Null() { return OfKind(VarType::Null, 0); }
Variant Variant::ShortInt(int8_t value) { return OfKind(VarType::ShortInt, value); }
Variant Variant::Byte(uint8_t value) { return OfKind(VarType::Byte, value); }
Variant Variant::Currency(int64_t units) { return OfKind(VarType::Currency, units); }

// Scales to units and rounds ties to even, so 1.23456 becomes about 12345.6 and then 12346 units.
// A NaN or a result beyond int64 raises.
Variant Variant::CurrencyFromDouble(double value) {
  int64_t units = 0;
  if (!RoundToInt64(value * 10000.0, units))
    throw EVariantError("Could not convert variant of type (Double) into type (Currency)");
  return Currency(units);
}

Variant Variant::Date(TDateTime value) {
  Variant v = OfKind(VarType::Date, 0);
  // Written after OfKind because OfKind fills the integer member of the union.
  v.v_.d = value;
  return v;
}

Variant Variant::ArrayOf(std::initializer_list<Variant> items) {
  return Variant(std::vector<Variant>(items));
}

Variant VarArrayOf(std::initializer_list<Variant> items) { return Variant::ArrayOf(items); }

// Boolean and Currency are not ordinal even though both hold integers.
bool Variant::IsOrdinal() const {
  const Cls c = Classify(*this);
  return c == Cls::SmallInt || c == Cls::LargeInt;
}

bool Variant::IsSmallInteger() const { return Classify(*this) == Cls::SmallInt; }

// All ordinal tags except UInt64 can be read directly from v_.i, which is what the fast paths in
// the As* readers rely on.
bool Variant::IsSignedOrdinal() const { return IsOrdinal() && type_ != VarType::UInt64; }

const Variant& Variant::operator[](size_t index) const {
  // items_ is filled only by the array constructor, so indexing any other kind raises.
  if (index >= items_.size()) throw EVariantError("Variant or safe array index out of bounds");
  return items_[index];
}

Variant& Variant::operator[](size_t index) {
  if (index >= items_.size()) throw EVariantError("Variant or safe array index out of bounds");
  return items_[index];
}

// Always throws. Several readers place it as their last statement and rely on that. A sample
// message: "Could not convert variant of type (Null) into type (String)".
void Variant::CastError(VarType target) const {
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(type_) +
                      ") into type (" + VarTypeName(target) + ")");
}

// Strict identity, not value equality: Integer 1 and Int64 1 differ because their tags differ.
// Floats use ==, so a NaN is not SameAs itself, while 0.0 and -0.0 are the same. The default
// branch covers the integer kinds and Currency through v_.i.
bool Variant::SameAs(const Variant& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::String:
      return text_ == other.text_;
    case VarType::WideString:
      return wide_ == other.wide_;
    case VarType::Boolean:
      return v_.b == other.v_.b;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return v_.d == other.v_.d;
    case VarType::Array:
      if (items_.size() != other.items_.size()) return false;
      for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].SameAs(other.items_[i])) return false;
      return true;
    default:
      return v_.i == other.v_.i;
  }
}

// Single prints at 7 significant digits so that 0.1f reads "0.1". Date omits the time when it is
// midnight. Wide text narrows with '?' for characters that cannot be mapped. Null and Array raise.
std::string Variant::AsString(const FormatSettings& fs) const {
  if (IsSignedOrdinal()) return std::to_string(v_.i);
  switch (type_) {
    case VarType::Empty:
      return std::string();
    case VarType::UInt64:
      return std::to_string(v_.u);
    case VarType::Single:
      return FloatToStrG(v_.d, 7, fs);
    case VarType::Double:
      return FloatToStr(v_.d, fs);
    case VarType::Currency:
      return CurrToStr(v_.i, fs);
    case VarType::Date:
      return DateTimeToStr(v_.d, fs);
    case VarType::Boolean:
      return v_.b ? "True" : "False";
    case VarType::String:
      return text_;
    case VarType::WideString:
      return Utf16ToCp1252(wide_);
    default:
      break;  // null, arrays (the integers are handled above)
  }
  CastError(VarType::String);
}

std::u16string Variant::AsWideString(const FormatSettings& fs) const {
  if (type_ == VarType::WideString) return wide_;
  if (type_ == VarType::Null || type_ == VarType::Array) CastError(VarType::WideString);
  return Cp1252ToUtf16(AsString(fs));
}

// Shared by AsInt64, AsInteger, AsCurrency and VarAsType; target only names the type in the error
// message. Floats and dates round ties to even (2.5 gives 2), and Currency 15000 units gives 1.5,
// then 2. True reads as -1. A UInt64 above INT64_MAX raises.
int64_t Variant::ToInt64Checked(VarType target, const FormatSettings& fs) const {
  int64_t result = 0;
  if (IsSignedOrdinal()) return v_.i;
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::UInt64:
      if (v_.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return static_cast<int64_t>(v_.u);
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      if (RoundToInt64(v_.d, result)) return result;
      break;
    case VarType::Currency:
      if (RoundToInt64(static_cast<double>(v_.i) / 10000.0, result)) return result;
      break;
    case VarType::Boolean:
      return v_.b ? -1 : 0;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = type_ == VarType::String ? text_ : Utf16ToCp1252(wide_);
      double number = 0;
      // Integer parsing comes first so that values above 2^53 keep full precision. Float parsing
      // then accepts "2.5", which gives 2, and "1E3", which gives 1000.
      if (TryStrToInt64(text, result)) return result;
      if (TryStrToFloat(text, number, fs) && RoundToInt64(number, result)) return result;
      break;
    }
    default:
      break;  // null, arrays (the integers are handled above)
  }
  CastError(target);
}

int64_t Variant::AsInt64(const FormatSettings& fs) const {
  return ToInt64Checked(VarType::Int64, fs);
}

int32_t Variant::AsInteger(const FormatSettings& fs) const {
  const int64_t value = ToInt64Checked(VarType::Integer, fs);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    CastError(VarType::Integer);
  return static_cast<int32_t>(value);
}

// A UInt64 rounds to the nearest double. Text uses fs's decimal separator, so with ',' the text
// "1,5" gives 1.5.
double Variant::AsFloat(const FormatSettings& fs) const {
  if (IsSignedOrdinal()) return static_cast<double>(v_.i);
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::UInt64:
      return static_cast<double>(v_.u);
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return v_.d;
    case VarType::Currency:
      return static_cast<double>(v_.i) / 10000.0;
    case VarType::Boolean:
      return v_.b ? -1 : 0;
    case VarType::String:
    case VarType::WideString: {
      double number = 0;
      if (TryStrToFloat(type_ == VarType::String ? text_ : Utf16ToCp1252(wide_), number, fs))
        return number;
      break;
    }
    default:
      break;  // null, arrays (the integers are handled above)
  }
  CastError(VarType::Double);
}

int64_t Variant::AsCurrency(const FormatSettings& fs) const {
  if (type_ == VarType::Currency) return v_.i;
  // Integer-like values are scaled exactly, with an overflow check, instead of going through a
  // double. True gives -10000 units.
  if (IsOrdinal() || type_ == VarType::Boolean || type_ == VarType::Empty) {
    const int64_t value = ToInt64Checked(VarType::Currency, fs);
    int64_t units = 0;
    if (__builtin_mul_overflow(value, int64_t{10000}, &units)) CastError(VarType::Currency);
    return units;
  }
  if (type_ == VarType::Null || type_ == VarType::Array) CastError(VarType::Currency);
  int64_t units = 0;
  double number = 0;
  try {
    number = AsFloat(fs);
  } catch (const EVariantError&) {
    CastError(VarType::Currency);
  }
  if (!RoundToInt64(number * 10000.0, units)) CastError(VarType::Currency);
  return units;
}

// Text is first read as a number, so "0" is false and "2" is true. After that, only "True" or
// "False" in any ASCII case is accepted, and "yes" raises.
bool Variant::AsBoolean(const FormatSettings& fs) const {
  if (IsSignedOrdinal()) return v_.i != 0;
  switch (type_) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
      return v_.b;
    case VarType::UInt64:
      return v_.u != 0;
    case VarType::Currency:
      return v_.i != 0;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return v_.d != 0;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = type_ == VarType::String ? text_ : Utf16ToCp1252(wide_);
      double number = 0;
      if (TryStrToFloat(text, number, fs)) return number != 0;
      if (xb::EqualsIgnoreAsciiCase(text, "True")) return true;
      if (xb::EqualsIgnoreAsciiCase(text, "False")) return false;
      break;
    }
    default:
      break;  // null, arrays (the integers are handled above)
  }
  CastError(VarType::Boolean);
}

// Text is parsed as a date and time under fs. Other values are taken as a day count through
// AsFloat, so Integer 2 gives 2.0 and True gives -1.0.
TDateTime Variant::AsDateTime(const FormatSettings& fs) const {
  if (type_ == VarType::String || type_ == VarType::WideString) {
    TDateTime value = 0;
    if (TryStrToDateTime(type_ == VarType::String ? text_ : Utf16ToCp1252(wide_), value, fs))
      return value;
    CastError(VarType::Date);
  }
  if (type_ == VarType::Null || type_ == VarType::Array) CastError(VarType::Date);
  return AsFloat(fs);
}

// Only Null maps to an empty string; arrays still raise through AsString.
std::string VarToStr(const Variant& value, const FormatSettings& fs) {
  return value.IsNull() ? std::string() : value.AsString(fs);
}

// An Empty target always yields Empty. A Null source or Null target yields Null. A value already
// of the target type is returned unchanged. ranged goes through ToInt64Checked and so rounds
// floats ties to even: Double 254.5 becomes Byte 254, while 300.0 raises. UInt64 is capped at
// INT64_MAX by that path. Array and unknown targets reach the default and raise.
Variant VarAsType(const Variant& value, VarType type, const FormatSettings& fs) {
  if (type == VarType::Empty) return Variant();
  if (value.IsNull() || type == VarType::Null) return Variant::Null();
  if (value.Type() == type) return value;
  auto ranged = [&](int64_t lo, int64_t hi) {
    const int64_t n = value.ToInt64Checked(type, fs);
    if (n < lo || n > hi) value.CastError(type);
    return n;
  };
  Variant result;
  switch (type) {
    case VarType::ShortInt:
      return Variant::ShortInt(static_cast<int8_t>(ranged(-128, 127)));
    case VarType::Byte:
      return Variant::Byte(static_cast<uint8_t>(ranged(0, 255)));
    case VarType::Smallint:
      return Variant(static_cast<short>(ranged(-32768, 32767)));
    case VarType::Word:
      return Variant(static_cast<unsigned short>(ranged(0, 65535)));
    case VarType::Integer:
      return Variant(value.AsInteger(fs));
    case VarType::LongWord:
      return Variant(static_cast<unsigned>(ranged(0, 4294967295LL)));
    case VarType::Int64:
      return Variant(static_cast<long long>(value.AsInt64(fs)));
    case VarType::UInt64:
      return Variant(
          static_cast<unsigned long long>(ranged(0, std::numeric_limits<int64_t>::max())));
    case VarType::Single:
      return Variant(static_cast<float>(value.AsFloat(fs)));
    case VarType::Double:
      return Variant(value.AsFloat(fs));
    case VarType::Currency:
      return Variant::Currency(value.AsCurrency(fs));
    case VarType::Date:
      return Variant::Date(value.AsDateTime(fs));
    case VarType::Boolean:
      return Variant(value.AsBoolean(fs));
    case VarType::String:
      return Variant(value.AsString(fs));
    case VarType::WideString:
      return Variant(value.AsWideString(fs));
    default:
      value.CastError(type);
  }
}

// Rules in order: Null sorts below everything else, and two Nulls are equal. Arrays raise. Two
// text or Empty values compare as text. Anything against a Date compares as date-times. Currency
// against number-like values compares in units, so Currency 1 equals "1.00001", which rounds to
// 10000 units. Float against number-like values compares as doubles.
int VarCompare(const Variant& a, const Variant& b, const FormatSettings& fs) {
  const Cls ca = Classify(a), cb = Classify(b);
  if (ca == Cls::Null || cb == Cls::Null) return ca == cb ? 0 : (ca == Cls::Null ? -1 : 1);
  if (ca == Cls::Array || cb == Cls::Array) InvalidOperation();
  if (ca == Cls::Empty && cb == Cls::Empty) return 0;
  const bool text_a = ca == Cls::Text || ca == Cls::Empty,
             text_b = cb == Cls::Text || cb == Cls::Empty;
  if (text_a && text_b) return CompareTexts(a, b);
  if (ca == Cls::Date || cb == Cls::Date) return Order(a.AsDateTime(fs), b.AsDateTime(fs));
  if ((ca == Cls::Currency && IsNumberLike(cb)) || (cb == Cls::Currency && IsNumberLike(ca)))
    return Order(a.AsCurrency(fs), b.AsCurrency(fs));
  if ((ca == Cls::Float && IsNumberLike(cb)) || (cb == Cls::Float && IsNumberLike(ca)))
    return Order(a.AsFloat(fs), b.AsFloat(fs));
  if (ca == Cls::Text || cb == Cls::Text) {
    const Cls other = ca == Cls::Text ? cb : ca;
    // Text against a Boolean compares both as booleans. Text against an integer compares as
    // doubles, so "10" is above 9.
    if (other == Cls::Bool) return Order(a.AsBoolean(fs), b.AsBoolean(fs));
    return Order(a.AsFloat(fs), b.AsFloat(fs));
  }
  // As booleans False < True, but in CompareIntegers below True reads as -1, so True sorts below
  // Integer 0.
  if (ca == Cls::Bool && (cb == Cls::Bool || cb == Cls::Empty))
    return Order(a.AsBoolean(fs), b.AsBoolean(fs));
  if (cb == Cls::Bool && ca == Cls::Empty) return Order(a.AsBoolean(fs), b.AsBoolean(fs));
  if (IsIntLike(ca) && IsIntLike(cb)) return CompareIntegers(a, b, fs);
  InvalidOperation();
}

Variant VarAdd(const Variant& a, const Variant& b, const FormatSettings& fs) {
  return Arith(Op::Add, a, b, fs);
}
Variant VarSub(const Variant& a, const Variant& b, const FormatSettings& fs) {
  return Arith(Op::Sub, a, b, fs);
}
Variant VarMul(const Variant& a, const Variant& b, const FormatSettings& fs) {
  return Arith(Op::Mul, a, b, fs);
}
Variant VarDiv(const Variant& a, const Variant& b, const FormatSettings& fs) {
  return Arith(Op::Div, a, b, fs);
}

// Null and Empty come back unchanged, and a Boolean is negated logically. A Single stays a Single,
// and text becomes a Double. Integers go through 0 - a, so the IntegerOp type rules apply: Integer
// -2147483648 negates to Int64 2147483648, and Word 5 negates to Int64 -5.
Variant VarNeg(const Variant& a, const FormatSettings& fs) {
  switch (Classify(a)) {
    case Cls::Null:
    case Cls::Empty:
      return a;
    case Cls::Array:
      InvalidOperation();
    case Cls::Bool:
      return Variant(!a.AsBoolean(fs));
    case Cls::Date:
      return Variant::Date(-a.AsDateTime(fs));
    case Cls::Currency:
      return Variant::Currency(-a.AsCurrency(fs));
    case Cls::Float:
      return a.Type() == VarType::Single ? Variant(-static_cast<float>(a.AsFloat(fs)))
                                         : Variant(-a.AsFloat(fs));
    case Cls::Text:
      return Variant(-a.AsFloat(fs));
    case Cls::SmallInt:
    case Cls::LargeInt:
      return IntegerOp(Op::Sub, Variant(0), a, fs);
  }
  InvalidOperation();
}

std::u16string Cp1252ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // One UTF-16 code unit per byte, so the output length equals the byte count.
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(xb::Cp1252ToUnicode(c)));
  return out;
}

// Each character maps to one byte, and characters with no code page 1252 byte become '?'. The
// output is therefore never longer than the input.
std::string Utf16ToCp1252(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;  // one '?' for the whole surrogate pair
    const int byte = xb::UnicodeToCp1252(c);
    out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
  }
  return out;
}
