// The value of one node of a parsed expression while it is evaluated.
//
// The evaluator keeps one ExprValue per node and overwrites it on every
// record, so a filter runs over a table without allocating per record (text
// values reuse their buffer). The kinds mirror the platform's variant value:
// empty, null, integers of several widths, float, currency, date-time, truth
// value and single-byte text. This file also holds the conversion,
// comparison and arithmetic rules of the expression language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/field_types.h"
#include "platform/db/variant.h"

enum class ExprKind : uint8_t {
  kEmpty,
  kNull,
  kInteger,
  kFloat,
  kCurrency,
  kDateTime,
  kBoolean,
  kText
};

// Width and signedness of an integer value; the first four are the "small"
// integers of the comparison rules, the rest the "large" ones.
enum class ExprIntType : uint8_t { kI8, kI16, kI32, kU8, kU16, kU32, kI64 };

struct ExprValue {
  ExprKind kind = ExprKind::kEmpty;
  ExprIntType int_type = ExprIntType::kI32;
  bool b = false;
  int64_t i = 0;  // kInteger; kCurrency in 1/10000
  double f = 0;   // kFloat; kDateTime: days since 1899-12-30
  std::string s;  // kText

  void SetEmpty() { kind = ExprKind::kEmpty; }
  void SetNull() { kind = ExprKind::kNull; }
  void SetInt(int64_t v, ExprIntType t = ExprIntType::kI32) {
    kind = ExprKind::kInteger;
    i = v;
    int_type = t;
  }
  void SetFloat(double v) {
    kind = ExprKind::kFloat;
    f = v;
  }
  void SetCurrency(int64_t v) {
    kind = ExprKind::kCurrency;
    i = v;
  }
  void SetDateTime(double v) {
    kind = ExprKind::kDateTime;
    f = v;
  }
  void SetBool(bool v) {
    kind = ExprKind::kBoolean;
    b = v;
  }
  void SetText(std::string_view v) {
    kind = ExprKind::kText;
    s.assign(v.data(), v.size());
  }
  // Makes the value an empty text and returns its buffer for filling.
  std::string& TextBuffer() {
    kind = ExprKind::kText;
    s.clear();
    return s;
  }

  bool IsNull() const { return kind == ExprKind::kNull; }
  bool IsEmpty() const { return kind == ExprKind::kEmpty; }
  bool IsText() const { return kind == ExprKind::kText; }
  bool IsNumber() const {
    return kind == ExprKind::kInteger || kind == ExprKind::kFloat || kind == ExprKind::kCurrency;
  }
  bool IsSmallInt() const { return kind == ExprKind::kInteger && int_type <= ExprIntType::kU8; }
  bool IsInt64() const { return kind == ExprKind::kInteger && int_type == ExprIntType::kI64; }

  static ExprValue Null() {
    ExprValue v;
    v.kind = ExprKind::kNull;
    return v;
  }
  static ExprValue Text(std::string_view t) {
    ExprValue v;
    v.SetText(t);
    return v;
  }
  static ExprValue Int(int64_t n, ExprIntType t = ExprIntType::kI32) {
    ExprValue v;
    v.SetInt(n, t);
    return v;
  }
  static ExprValue Float(double d) {
    ExprValue v;
    v.SetFloat(d);
    return v;
  }
  static ExprValue Bool(bool x) {
    ExprValue v;
    v.SetBool(x);
    return v;
  }
  static ExprValue DateTime(double d) {
    ExprValue v;
    v.SetDateTime(d);
    return v;
  }
  static ExprValue Currency(int64_t c) {
    ExprValue v;
    v.SetCurrency(c);
    return v;
  }
};

// The platform's variant value and back. Wide texts become single-byte text;
// arrays have no expression value and raise the conversion error.
Variant ExprToVariant(const ExprValue& v);
void ExprFromVariant(const Variant& v, ExprValue& out);

// Name of a value's kind as the conversion error message writes it.
const char* ExprKindName(const ExprValue& v);

// Raises the conversion error "Could not convert variant of type (from) into type (to)".
[[noreturn]] void ThrowExprConversion(const char* from, const char* to);

// Conversions. The strict text conversion raises on null; ExprLenientText
// gives an empty text for null and empty.
void ExprToText(const ExprValue& v, std::string& out);
void ExprLenientText(const ExprValue& v, std::string& out);
std::string ExprLenientText(const ExprValue& v);
double ExprToFloat(const ExprValue& v);
int64_t ExprToInt(const ExprValue& v);
bool ExprToBool(const ExprValue& v);
double ExprToDateTime(const ExprValue& v);
int64_t ExprToCurrency(const ExprValue& v);

// Reads a text as a number in the locale's format (blanks around it allowed,
// optional exponent). False when the text is not a number.
bool ExprTextToFloat(const std::string& text, double& out);

// A number in fixed notation with the given decimals and "." as separator,
// rounded half away from zero on its 17 significant digits; "-" in front of
// a negative result.
void ExprFormatFixed(double v, int decimals, std::string& out);

// Comparison of two values by the pairing rules: negative, 0 or positive.
// Null equals only null and sorts below every other value.
int ExprCompare(const ExprValue& a, const ExprValue& b);
bool ExprEqual(const ExprValue& a, const ExprValue& b);

enum class ExprArith : uint8_t { kAdd, kSubtract, kMultiply, kDivide };
// a op b into out (out may not alias a or b). A null operand gives null.
void ExprArithmetic(ExprArith op, const ExprValue& a, const ExprValue& b, ExprValue& out);

// Calendar helpers on days since 1899-12-30.
struct ExprDateParts {
  int year, month, day, hour, minute, second, msec;
};
ExprDateParts ExprDecodeDateTime(double dt);
bool ExprEncodeDate(int year, int month, int day, double& out);

// The field-type groups of the typing rules.
bool ExprIsTextType(TFieldType t);
bool ExprIsNumericType(TFieldType t);
bool ExprIsTemporalType(TFieldType t);
bool ExprIsLargeObjectType(TFieldType t);
