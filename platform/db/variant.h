// Variant: the engine's value type. Field values, expression results, locate
// keys and lookup results are Variants. A Variant is empty, null, an integer
// of 8 to 64 bits, a float, a currency amount, a date-time, a Boolean, a text
// (single-byte Windows-1252 bytes), a wide text (UTF-16) or an array of
// Variants.
//
// Conversions follow the rules the expression language and Locate rely on:
//   to text     integers in decimal; floats as the shortest text of at most 15
//               significant digits with the locale's decimal separator;
//               currency with at most 4 decimals; Booleans "True"/"False";
//               date-times as the short date, plus the long time when the time
//               of day is not 0; empty as ""; null fails (VarToStr gives "").
//   to integer  texts read as numbers; floats rounded (ties to even); Booleans
//               -1 and 0; date-times their day number.
//   to float    texts read in the locale's number format; Booleans -1 and 0;
//               date-times their day number.
//   to Boolean  numbers true when not 0; texts that read as numbers likewise,
//               or "True"/"False" without regard to case.
//   to date     numbers are day numbers; texts read in the locale's date format.
// Null converts to nothing but null and text through VarToStr; empty converts
// to 0, false, "" and date 0. A failed conversion raises EVariantError
// "Could not convert variant of type (A) into type (B)".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "platform/db/format_settings.h"

enum class VarType : uint8_t {
  Empty,
  Null,
  ShortInt,  // int8
  Byte,      // uint8
  Smallint,  // int16
  Word,      // uint16
  Integer,   // int32
  LongWord,  // uint32
  Int64,
  UInt64,
  Single,
  Double,
  Currency,  // int64 in 1/10000
  Date,      // TDateTime
  Boolean,
  String,      // single-byte text
  WideString,  // UTF-16 text
  Array
};

// The name of a kind as error messages print it ("Null", "String", ...).
const char* VarTypeName(VarType type);

class Variant {
 public:
  Variant() = default;  // empty
  Variant(bool value);
  Variant(short value);                 // Smallint
  Variant(unsigned short value);        // Word
  Variant(int value);                   // Integer
  Variant(unsigned value);              // LongWord
  Variant(long value);                  // Int64
  Variant(long long value);             // Int64
  Variant(unsigned long value);         // UInt64
  Variant(unsigned long long value);    // UInt64
  Variant(float value);                 // Single
  Variant(double value);                // Double
  Variant(const char* text);            // String
  Variant(std::string text);            // String
  Variant(std::u16string text);         // WideString
  Variant(std::vector<Variant> items);  // Array

  static Variant Null();
  static Variant ShortInt(int8_t value);
  static Variant Byte(uint8_t value);
  static Variant Currency(int64_t units);  // 1/10000
  static Variant CurrencyFromDouble(double value);
  static Variant Date(TDateTime value);
  static Variant ArrayOf(std::initializer_list<Variant> items);

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type_ == VarType::Array; }
  bool IsText() const { return type_ == VarType::String || type_ == VarType::WideString; }
  bool IsOrdinal() const;  // an integer kind
  bool IsFloat() const { return type_ == VarType::Single || type_ == VarType::Double; }
  bool IsNumeric() const { return IsOrdinal() || IsFloat() || type_ == VarType::Currency; }
  // Integers of 8, 16 or 32 bits, signed, and 8-bit unsigned.
  bool IsSmallInteger() const;

  // Strict conversions (see the top of this file).
  std::string AsString(const FormatSettings& fs = DefaultFormatSettings()) const;
  std::u16string AsWideString(const FormatSettings& fs = DefaultFormatSettings()) const;
  int32_t AsInteger(const FormatSettings& fs = DefaultFormatSettings()) const;
  int64_t AsInt64(const FormatSettings& fs = DefaultFormatSettings()) const;
  double AsFloat(const FormatSettings& fs = DefaultFormatSettings()) const;
  int64_t AsCurrency(const FormatSettings& fs = DefaultFormatSettings()) const;  // 1/10000
  bool AsBoolean(const FormatSettings& fs = DefaultFormatSettings()) const;
  TDateTime AsDateTime(const FormatSettings& fs = DefaultFormatSettings()) const;

  // Array access: elements 0 .. Count()-1. On a non-array, Count() is 0.
  size_t Count() const { return items_.size(); }
  const Variant& operator[](size_t index) const;
  Variant& operator[](size_t index);
  const std::vector<Variant>& Items() const { return items_; }
  int LowBound() const { return 0; }
  int HighBound() const { return static_cast<int>(items_.size()) - 1; }

  // The raw payload of the text kinds (no conversion; empty for other kinds).
  const std::string& Text() const { return text_; }
  const std::u16string& WideText() const { return wide_; }

  // Same kind and same payload (a structural test; VarCompare is the rule-based one).
  bool SameAs(const Variant& other) const;

 private:
  friend Variant VarAsType(const Variant&, VarType, const FormatSettings&);
  static Variant OfKind(VarType type, int64_t payload);
  bool IsSignedOrdinal() const;  // an integer kind held in the signed payload
  [[noreturn]] void CastError(VarType target) const;
  int64_t ToInt64Checked(VarType target, const FormatSettings& fs) const;

  VarType type_ = VarType::Empty;
  union {
    int64_t i;
    uint64_t u;
    double d;
    bool b;
  } v_{0};
  std::string text_;
  std::u16string wide_;
  std::vector<Variant> items_;
};

// Lenient text: null and empty give "".
std::string VarToStr(const Variant& value, const FormatSettings& fs = DefaultFormatSettings());
// The value converted to the given kind (null stays null; to Null/Empty clears).
Variant VarAsType(const Variant& value, VarType type,
                  const FormatSettings& fs = DefaultFormatSettings());
Variant VarArrayOf(std::initializer_list<Variant> items);

// Comparison of two values by the pairing rules:
//   null with anything       null equals only null and is below every other value
//   empty with empty         equal
//   text with text or empty  byte by byte (wide texts by UTF-16 code unit)
//   date-time with anything  as date-times
//   currency with a number, text, Boolean or empty: as currency
//   float with a number, text, Boolean or empty: as floats
//   text with an integer     as floats
//   text with a Boolean      as Booleans (false below true)
//   Boolean with Boolean or empty: false below true
//   small integer with small integer, Boolean or empty: 32-bit (true = -1)
//   other integers, Booleans and empty: 64-bit (true = -1)
// Returns -1, 0 or 1. Arrays raise EVariantError "Invalid variant operation".
int VarCompare(const Variant& a, const Variant& b,
               const FormatSettings& fs = DefaultFormatSettings());
inline bool VarEquals(const Variant& a, const Variant& b,
                      const FormatSettings& fs = DefaultFormatSettings()) {
  return VarCompare(a, b, fs) == 0;
}

// Arithmetic with the same pairing: two texts concatenate for "+"; a text with
// a number is read as a number; a date-time with a number gives a date-time;
// a null operand gives null. Integer results widen to 64 bits when needed and
// to float beyond that. Division always gives a float (currency for currency);
// dividing by zero raises EZeroDivide.
Variant VarAdd(const Variant& a, const Variant& b,
               const FormatSettings& fs = DefaultFormatSettings());
Variant VarSub(const Variant& a, const Variant& b,
               const FormatSettings& fs = DefaultFormatSettings());
Variant VarMul(const Variant& a, const Variant& b,
               const FormatSettings& fs = DefaultFormatSettings());
Variant VarDiv(const Variant& a, const Variant& b,
               const FormatSettings& fs = DefaultFormatSettings());
// The negated value: numbers and date-times negated, Booleans inverted.
Variant VarNeg(const Variant& a, const FormatSettings& fs = DefaultFormatSettings());

// Windows-1252 <-> UTF-16 for the wide kind (unmappable characters become '?').
std::u16string Cp1252ToUtf16(const std::string& text);
std::string Utf16ToCp1252(const std::u16string& text);
