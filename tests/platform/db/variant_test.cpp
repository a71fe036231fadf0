// Value type: conversions, comparisons and arithmetic.
#include "platform/db/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "platform/sys/exceptions.h"
#include "tests/support/error_messages.h"

namespace {

// Deterministic locale: comma decimals, day.month.year dates.
FormatSettings German() {
  // ShortDateFormat spells its separators as '/', yet ToStringTable expects "29.02.2024", so each
  // '/' in the format is written as DateSeparator.
  FormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.DateSeparator = '.';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  return fs;
}

using test_support::ErrorOf;

// Each value is rendered with the comma-decimal settings. Floats print at most 15 significant
// digits: 0.1 + 0.2 comes out as "0,3" and 1/3 as fifteen threes. Currency counts ten-thousandths,
// so 123450 reads "12,345" and -10000 reads "-1". The euro sign becomes byte 0x80, the same
// mapping ArraysAndWideText checks with Cp1252ToUtf16.
TEST(VariantTest, ToStringTable) {
  const FormatSettings fs = German();
  struct Case {
    Variant value;
    std::string text;
  } cases[] = {
      {Variant(), ""},
      {Variant(42), "42"},
      {Variant(-7LL), "-7"},
      {Variant(static_cast<unsigned long long>(18446744073709551615ULL)), "18446744073709551615"},
      {Variant(12.5), "12,5"},
      {Variant(0.1 + 0.2), "0,3"},
      {Variant(1.0 / 3.0), "0,333333333333333"},
      {Variant(1e20), "1E20"},
      {Variant(1.5e-7), "1,5E-7"},
      {Variant(2.5f), "2,5"},
      {Variant::Currency(123450), "12,345"},
      {Variant::Currency(-10000), "-1"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant("abc"), "abc"},
      {Variant(std::u16string(u"\u20ACx")), "\x80x"},
      {Variant::Date(EncodeDate(2024, 2, 29)), "29.02.2024"},
      {Variant::Date(EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0)), "29.02.2024 13:05:09"},
  };
  // The table has no labels, so the type name streamed on failure is what tells the failing row
  // apart.
  for (const Case& c : cases)
    EXPECT_EQ(c.value.AsString(fs), c.text) << VarTypeName(c.value.Type());
}

// An unassigned Variant() prints "" in ToStringTable. A Null goes to "" only through VarToStr;
// every strict As* conversion refuses it.
TEST(VariantTest, NullConvertsOnlyLeniently) {
  const Variant null = Variant::Null();
  EXPECT_EQ(VarToStr(null), "");
  EXPECT_EQ(ErrorOf([&] { null.AsString(); }),
            "EVariantError: Could not convert variant of type (Null) into type (String)");
  EXPECT_EQ(ErrorOf([&] { null.AsBoolean(); }),
            "EVariantError: Could not convert variant of type (Null) into type (Boolean)");
  EXPECT_EQ(ErrorOf([&] { null.AsInteger(); }),
            "EVariantError: Could not convert variant of type (Null) into type (Integer)");
  // The float conversion names its target "Double" in the message, not "Float".
  EXPECT_EQ(ErrorOf([&] { null.AsFloat(); }),
            "EVariantError: Could not convert variant of type (Null) into type (Double)");
  EXPECT_EQ(ErrorOf([&] { null.AsDateTime(); }),
            "EVariantError: Could not convert variant of type (Null) into type (Date)");
  // VarAsType keeps a Null as Null for any target instead of throwing.
  EXPECT_TRUE(VarAsType(null, VarType::Integer).IsNull());
}

// Ties round to the even neighbour: "2,5" and 2.5 give 2 while "3,5" gives 4. Other fractions
// round to nearest, so -2.6 gives -3. True counts as -1. Currency 25000 is 2.5 and so gives 2.
// Date 45000.75 rounds up to 45001.
TEST(VariantTest, ToIntegerTable) {
  const FormatSettings fs = German();
  struct Case {
    Variant value;
    int64_t expected;
  } cases[] = {
      {Variant(), 0},
      {Variant("  17"), 17},
      {Variant("-3"), -3},
      {Variant("2,5"), 2},
      {Variant("3,5"), 4},
      {Variant(2.5), 2},
      {Variant(-2.6), -3},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant::Currency(25000), 2},
      {Variant::Date(45000.75), 45001},
      {Variant(static_cast<short>(-5)), -5},
  };
  // AsInt64 is used so every expected value fits; AsString on failure shows which row it was.
  for (const Case& c : cases) EXPECT_EQ(c.value.AsInt64(fs), c.expected) << c.value.AsString(fs);
  // The whole text must be a number, so a trailing letter makes "12x" fail rather than give 12.
  EXPECT_EQ(ErrorOf([&] { Variant("12x").AsInteger(fs); }),
            "EVariantError: Could not convert variant of type (String) into type (Integer)");
  // 3e9 is above the 32-bit range, so AsInteger throws, while AsInt64 on the next check takes it
  // unchanged.
  EXPECT_EQ(ErrorOf([&] { Variant(3e9).AsInteger(fs); }),
            "EVariantError: Could not convert variant of type (Double) into type (Integer)");
  EXPECT_EQ(Variant(3e9).AsInt64(fs), 3000000000LL);
}

TEST(VariantTest, ToFloatAndDate) {
  const FormatSettings fs = German();
  // Blanks around the number are skipped, and the comma is the decimal separator under these
  // settings.
  EXPECT_DOUBLE_EQ(Variant(" 12,25 ").AsFloat(fs), 12.25);
  EXPECT_DOUBLE_EQ(Variant("1E3").AsFloat(fs), 1000);
  EXPECT_DOUBLE_EQ(Variant(true).AsFloat(fs), -1);
  EXPECT_DOUBLE_EQ(Variant::Date(45351.5).AsFloat(fs), 45351.5);
  // Currency 12345 ten-thousandths is 1.2345.
  EXPECT_DOUBLE_EQ(Variant::Currency(12345).AsFloat(fs), 1.2345);
  // The locale's separator is the one that counts.
  EXPECT_THROW(Variant("12.25").AsFloat(fs), EVariantError);
  // Default FormatSettings use '.', so the same text that failed just above now reads.
  EXPECT_DOUBLE_EQ(Variant("12.25").AsFloat(FormatSettings()), 12.25);

  EXPECT_DOUBLE_EQ(Variant("29.02.2024").AsDateTime(fs), EncodeDate(2024, 2, 29));
  // 06:00 is a quarter of a day, hence the date plus 0.25.
  EXPECT_DOUBLE_EQ(Variant("29.02.2024 06:00:00").AsDateTime(fs), EncodeDate(2024, 2, 29) + 0.25);
  // An integer is taken as a day number as it stands; day 2 is 1 January 1900 per DateCalendar.
  EXPECT_DOUBLE_EQ(Variant(2).AsDateTime(fs), 2.0);
  // 30 February fails the calendar check, and the error reports a String-to-Date conversion.
  EXPECT_EQ(ErrorOf([&] { Variant("30.02.2024").AsDateTime(fs); }),
            "EVariantError: Could not convert variant of type (String) into type (Date)");
}

// Numbers are true when non-zero, and -0.0 counts as zero. Texts read as "1"/"0", or as true/false
// in any letter case.
TEST(VariantTest, ToBooleanTable) {
  struct Case {
    Variant value;
    bool expected;
  } cases[] = {
      {Variant(), false},      {Variant(0), false},          {Variant(7), true},
      {Variant(-0.0), false},  {Variant(0.5), true},         {Variant("1"), true},
      {Variant("0"), false},   {Variant("true"), true},      {Variant("FALSE"), false},
      {Variant("True"), true}, {Variant::Currency(1), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsBoolean(), c.expected) << c.value.AsString();
  // Single letters, words such as "yes" and the empty text are not Boolean texts and throw.
  for (const char* text : {"T", "F", "yes", ""})
    EXPECT_EQ(ErrorOf([&] { Variant(text).AsBoolean(); }),
              "EVariantError: Could not convert variant of type (String) into type (Boolean)")
        << text;
}

TEST(VariantTest, CastToFieldKinds) {
  EXPECT_EQ(VarAsType(Variant("12"), VarType::Smallint).Type(), VarType::Smallint);
  EXPECT_EQ(VarAsType(Variant(7), VarType::String).Text(), "7");
  // 1.23456 becomes 12346 ten-thousandths, rounded at the fourth decimal.
  EXPECT_EQ(VarAsType(Variant(1.23456), VarType::Currency).AsCurrency(), 12346);
  // 70000 is outside the Smallint range, and -1 is below the unsigned Word range; both casts throw
  // instead of wrapping.
  EXPECT_THROW(VarAsType(Variant(70000), VarType::Smallint), EVariantError);
  EXPECT_THROW(VarAsType(Variant(-1), VarType::Word), EVariantError);
  EXPECT_EQ(VarAsType(Variant(1.0), VarType::Date).Type(), VarType::Date);
}

TEST(VariantTest, CompareTable) {
  // Default settings are needed here because the date and decimal texts in the table use '.' and
  // '-'.
  const FormatSettings fs;  // '.' decimals, yyyy-mm-dd dates
  struct Case {
    Variant a, b;
    int expected;
  } cases[] = {
      // null rule
      {Variant::Null(), Variant::Null(), 0},
      {Variant::Null(), Variant(), -1},
      {Variant::Null(), Variant(-5), -1},
      {Variant(""), Variant::Null(), 1},
      // empty and texts, ordinal bytes
      {Variant(), Variant(), 0},
      {Variant(), Variant(""), 0},
      {Variant("a"), Variant(), 1},
      {Variant("ABC"), Variant("abc"), -1},
      {Variant("ab"), Variant("abc"), -1},
      {Variant("\xE9"), Variant("z"), 1},
      {Variant(std::u16string(u"b")), Variant("a"), 1},
      // dates with anything
      {Variant::Date(2.0), Variant(2), 0},
      {Variant::Date(2.5), Variant(2), 1},
      {Variant("1899-12-31"), Variant::Date(1.0), 0},
      // currency and floats
      {Variant::Currency(15000), Variant(1.5), 0},
      {Variant::Currency(15000), Variant("1.5"), 0},
      {Variant(1.5), Variant(true), 1},
      {Variant(0.0), Variant(), 0},
      // text with integers: as floats
      {Variant("5"), Variant(5), 0},
      {Variant("10"), Variant(9), 1},
      {Variant(" 5.0"), Variant(5LL), 0},
      // text with Booleans: as Booleans
      {Variant("True"), Variant(true), 0},
      {Variant("0"), Variant(true), -1},
      // Booleans: false below true
      {Variant(false), Variant(true), -1},
      {Variant(), Variant(false), 0},
      // integers: true = -1
      {Variant(1), Variant(true), 1},
      {Variant(-1), Variant(true), 0},
      {Variant(static_cast<unsigned long long>(18446744073709551615ULL)), Variant(-1LL), 1},
      {Variant(3000000000LL), Variant(5), 1},
  };
  // Null sorts below everything, Empty included. Empty equals "", 0.0 and false. Texts compare by
  // unsigned byte, so "ABC" < "abc" and byte 0xE9 > 'z'. Text meets an integer as floats but meets
  // a Boolean as a Boolean. The unsigned maximum is compared by value, so it is above -1 rather
  // than equal to it.
  for (const Case& c : cases) {
    EXPECT_EQ(VarCompare(c.a, c.b, fs), c.expected)
        << VarTypeName(c.a.Type()) << " " << VarToStr(c.a, fs) << " vs " << VarTypeName(c.b.Type())
        << " " << VarToStr(c.b, fs);
    // Swapping the operands must negate the result, so every row also checks that the order is
    // antisymmetric.
    EXPECT_EQ(VarCompare(c.b, c.a, fs), -c.expected) << "reversed " << VarToStr(c.a, fs);
  }
}

TEST(VariantTest, CompareErrors) {
  // "T" is no Boolean text and "x" no number, so neither can be compared. An array compares with
  // nothing.
  EXPECT_THROW(VarCompare(Variant("T"), Variant(true)), EVariantError);
  EXPECT_THROW(VarCompare(Variant("x"), Variant(1)), EVariantError);
  EXPECT_THROW(VarCompare(VarArrayOf({1}), Variant(1)), EVariantError);
}

TEST(VariantTest, Arithmetic) {
  const FormatSettings fs;
  // Two texts concatenate, while text plus a number is numeric and yields a Double.
  EXPECT_EQ(VarAdd(Variant("ab"), Variant("cd")).Text(), "abcd");
  EXPECT_EQ(VarAdd(Variant("2"), Variant(3)).AsFloat(), 5.0);
  EXPECT_EQ(VarAdd(Variant("2"), Variant(3)).Type(), VarType::Double);
  // A Null operand makes the result Null, whichever side it is on and whatever the other operand
  // is.
  EXPECT_TRUE(VarAdd(Variant::Null(), Variant(3)).IsNull());
  EXPECT_TRUE(VarMul(Variant("a"), Variant::Null()).IsNull());
  // Adding 2 to 28 February 2024 passes the leap day 29 February, giving 1 March, and the result
  // stays a Date.
  const Variant date = VarAdd(Variant::Date(EncodeDate(2024, 2, 28)), Variant(2));
  EXPECT_EQ(date.Type(), VarType::Date);
  EXPECT_EQ(date.AsString(fs), "2024-03-01");
  // The difference of two dates is a plain day count, so it is a Double.
  EXPECT_EQ(VarSub(Variant::Date(10), Variant::Date(4)).Type(), VarType::Double);
  // 2147483647 + 1 overflows 32 bits, so the sum widens to Int64 with value 2147483648. Small sums
  // stay Integer, and an Int64 overflow becomes Double.
  EXPECT_EQ(VarAdd(Variant(2147483647), Variant(1)).Type(), VarType::Int64);
  EXPECT_EQ(VarAdd(Variant(2147483647), Variant(1)).AsInt64(), 2147483648LL);
  EXPECT_EQ(VarAdd(Variant(2), Variant(3)).Type(), VarType::Integer);
  EXPECT_EQ(VarMul(Variant(9223372036854775807LL), Variant(2)).Type(), VarType::Double);
  // Dividing integers gives a float, 7 / 2 = 3.5; dividing by zero raises EZeroDivide instead of
  // producing an infinity.
  EXPECT_DOUBLE_EQ(VarDiv(Variant(7), Variant(2)).AsFloat(), 3.5);
  EXPECT_THROW(VarDiv(Variant(7), Variant(0)), EZeroDivide);
  // 1.5 in currency (15000) plus 1 is 2.5, that is 25000.
  EXPECT_EQ(VarAdd(Variant::Currency(15000), Variant(1)).AsCurrency(), 25000);
  EXPECT_EQ(VarNeg(Variant(5)).AsInteger(), -5);
  EXPECT_EQ(VarNeg(Variant(true)).AsBoolean(), false);
}

TEST(VariantTest, ArraysAndWideText) {
  // Arrays are zero-based: three elements give bounds 0 to 2, and index 3 throws.
  Variant array = VarArrayOf({Variant(1), Variant("x"), Variant::Null()});
  EXPECT_TRUE(array.IsArray());
  EXPECT_EQ(array.LowBound(), 0);
  EXPECT_EQ(array.HighBound(), 2);
  EXPECT_TRUE(array[2].IsNull());
  EXPECT_THROW(array[3], EVariantError);
  EXPECT_THROW(array.AsString(), EVariantError);
  // The copy owns its own elements: changing copy[0] leaves array[0] at 1.
  Variant copy = array;
  copy[0] = Variant(5);
  EXPECT_EQ(array[0].AsInteger(), 1);

  // Every byte from 0x80 to 0xFF. The round trip then shows that each of the 128 high bytes maps
  // to a distinct UTF-16 unit and back.
  const std::string all_high = [] {
    std::string s;
    for (int c = 0x80; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
    return s;
  }();
  EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(all_high)), all_high);
  EXPECT_EQ(Cp1252ToUtf16("\x80\x9F"), u"\u20AC\u0178");
  // Characters outside the code page each become one '?', and a surrogate pair counts as one
  // character.
  EXPECT_EQ(Utf16ToCp1252(u"\u4E2D\U0001F600"), "??");
}

TEST(VariantTest, DateCalendar) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2 and 1 January of year 1 is -693593.
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), -693593);
  TDateTime d = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, d));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, d));
  // 1900 is a century year not divisible by 400, so it has no 29 February; 2000 is divisible by
  // 400 and does.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
  // Years stop at 9999.
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, d));
  // Round trips cover the ends of the range, a leap day and a day just before day 0.
  for (const auto& [y, m, dd] :
       {std::tuple{1, 1, 1}, {1600, 2, 29}, {1899, 12, 29}, {2024, 12, 31}, {9999, 12, 31}}) {
    int yy = 0, mm = 0, ddd = 0;
    DecodeDate(EncodeDate(y, m, dd), yy, mm, ddd);
    EXPECT_EQ(std::tuple(yy, mm, ddd), std::tuple(y, m, dd));
  }
  int h = 0, n = 0, s = 0, ms = 0;
  // On a negative date the fraction is still time after midnight: -1.25 is day -1 (29 December
  // 1899) plus 0.25, so the hour is 6.
  DecodeTime(-1.25, h, n, s, ms);  // 29 Dec 1899 06:00
  EXPECT_EQ(h, 6);
}

}  // namespace

#include "platform/db/native_values.h"

namespace {

// Native day numbers count 1 January of year 1 as day 1, so day 0 of TDateTime is 693593 + 1 =
// 693594.
TEST(NativeValuesTest, DayNumbersAndMilliseconds) {
  EXPECT_EQ(DateTimeToNativeDate(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DateTimeToNativeDate(0), 693594);
  EXPECT_EQ(DateTimeToNativeDate(EncodeDate(2024, 3, 1)), 738946);
  EXPECT_DOUBLE_EQ(NativeDateToDateTime(738946), EncodeDate(2024, 3, 1));
  const TDateTime noon = EncodeDate(2024, 3, 1) + 0.5;
  // Native date-times are milliseconds: the day number times 86400000, plus 43200000 for noon.
  EXPECT_DOUBLE_EQ(DateTimeToNative(noon), 738946.0 * 86400000 + 43200000);
  EXPECT_DOUBLE_EQ(NativeToDateTime(DateTimeToNative(noon)), noon);
  const TDateTime old = -1.25;  // 29 December 1899, 06:00
  // The negative date must survive the round trip with its time of day intact.
  EXPECT_DOUBLE_EQ(NativeToDateTime(DateTimeToNative(old)), old);
  EXPECT_EQ(DateTimeToNativeTime(EncodeTime(23, 59, 59, 999)), 86399999);
}

}  // namespace

namespace {

// Shared with the locale test, which reruns these checks under comma locales. The separator is
// always passed explicitly. "-.5" and "5." are accepted; a bare exponent, a lone separator, a
// second separator, an overflowing exponent and the empty text are not.
void ExpectFloatTexts() {
  struct FloatCase {
    const char* text;
    char separator;
    bool ok;
    double value;
  } floats[] = {{" 12.5 ", '.', true, 12.5}, {"12,5", ',', true, 12.5}, {"12,5", '.', false, 0},
                {"-.5", '.', true, -0.5},    {"5.", '.', true, 5},      {"1E3", '.', true, 1000},
                {"1e-2", '.', true, 0.01},   {"1e", '.', false, 0},     {".", '.', false, 0},
                {"1.2.3", '.', false, 0},    {"1e999", '.', false, 0},  {"", '.', false, 0},
                {"63.5", '.', true, 63.5}};
  for (const FloatCase& c : floats) {
    double value = 0;
    EXPECT_EQ(TryStrToFloat(c.text, value, c.separator), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
  FormatSettings fs;
  // -0.0 prints without a sign. Fifteen significant digits round 123456789012345678 to
  // 1.23456789012346E17. 0.0001 stays plain, while 1.5e-7 switches to an exponent.
  EXPECT_EQ(FloatToStr(-0.0, fs), "0");
  EXPECT_EQ(FloatToStr(123456789012345678.0, fs), "1.23456789012346E17");
  EXPECT_EQ(FloatToStr(0.0001, fs), "0.0001");
  EXPECT_EQ(FloatToStr(1.5e-7, fs), "1.5E-7");
  EXPECT_EQ(FloatToStr(-2.5e-300, fs), "-2.5E-300");
  EXPECT_EQ(FloatToStr(63.5, fs), "63.5");
  EXPECT_EQ(FloatToStrG(1.0 / 3.0, 7, fs), "0.3333333");
  EXPECT_EQ(FloatToStrG(1e20, 0, fs), "1E20");
  EXPECT_EQ(FloatToStrF(3.14159, 2, fs), "3.14");
  EXPECT_EQ(FloatToStrF(-0.001, 2, fs), "0.00");
  // Fixed format with 0 decimals rounds 2.5 to the even 2. -0.001 at two decimals prints "0.00"
  // without a sign.
  EXPECT_EQ(FloatToStrF(2.5, 0, fs), "2");
  // Fixed format writes every integer digit, even for 1e22.
  EXPECT_EQ(FloatToStrF(1e22, 1, fs), "10000000000000000000000.0");
}

TEST(FormatSettingsTest, NumberTexts) {
  struct IntCase {
    const char* text;
    bool ok;
    int64_t value;
  } ints[] = {{"0", true, 0},
              {"  -12", true, -12},
              {"+7", true, 7},
              {"12 ", false, 0},
              {"", false, 0},
              {"-", false, 0},
              {"1a", false, 0},
              {"9223372036854775807", true, 9223372036854775807LL},
              {"9223372036854775808", false, 0},
              {"-9223372036854775808", true, INT64_MIN}};
  for (const IntCase& c : ints) {
    int64_t value = 0;
    EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  int32_t small = 0;
  // 2147483648 is one past the 32-bit maximum.
  EXPECT_FALSE(TryStrToInt("2147483648", small));
  EXPECT_THROW(StrToInt("x"), EConvertError);

  ExpectFloatTexts();
  EXPECT_EQ(ErrorOf([] { StrToFloat("abc"); }),
            "EConvertError: 'abc' is not a valid floating point value");
  // -5 ten-thousandths is -0.0005.
  EXPECT_EQ(CurrToStr(-5, FormatSettings()), "-0.0005");
}

// Number texts read and are written with "." or the separator asked for,
// whatever the C library's number locale is: a process whose LC_NUMERIC uses
// a comma (as Qt's application object sets it from the environment) read
// "63.5" as 63 and wrote 63.5 as "63,5".
TEST(FormatSettingsTest, NumberTextsIgnoreTheCLibrarysNumberLocale) {
  // The locale name is copied into a string because the pointer setlocale returns may be
  // overwritten by the next setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  int tried = 0;
  for (const char* locale : {"de_DE.UTF-8", "hu_HU.UTF-8"}) {
    // Locales not installed on the machine are passed over.
    if (std::setlocale(LC_NUMERIC, locale) == nullptr) continue;
    ++tried;
    SCOPED_TRACE(locale);
    ExpectFloatTexts();
    EXPECT_DOUBLE_EQ(StrToDoubleC(" 00063.50"), 63.5);
    EXPECT_EQ(FloatToStr(63.5, German()), "63,5");
  }
  // The saved locale is restored before any skip, so later tests run under the original locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (tried == 0) GTEST_SKIP() << "no comma locale installed";
}

TEST(FormatSettingsTest, DateTexts) {
  FormatSettings us;
  us.DateSeparator = '/';
  // Single m and d write no leading zero, so 5 March 2024 at 7:08:09 reads "3/5/2024 7:08:09".
  us.ShortDateFormat = "m/d/yyyy";
  us.LongTimeFormat = "h:nn:ss";
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);
  EXPECT_EQ(DateTimeToStr(when, us), "3/5/2024 7:08:09");
  // Quoted text such as "T" is copied literally, and zzz writes the milliseconds.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz", when, us), "2024-03-05T07:08:09.000");
  TDateTime parsed = 0;
  ASSERT_TRUE(TryStrToDate("3/5/2024", parsed, us));
  EXPECT_DOUBLE_EQ(parsed, EncodeDate(2024, 3, 5));
  // Two-digit years are expanded: 99 becomes 1999 and 03 becomes 2003.
  ASSERT_TRUE(TryStrToDate("12/31/99", parsed, us));
  EXPECT_DOUBLE_EQ(parsed, EncodeDate(1999, 12, 31));
  ASSERT_TRUE(TryStrToDate("1/2/03", parsed, us));
  EXPECT_DOUBLE_EQ(parsed, EncodeDate(2003, 1, 2));
  ASSERT_TRUE(TryStrToDateTime("3/5/2024 7:08:09", parsed, us));
  EXPECT_NEAR(parsed, when, 1e-9);
  // A time alone gives a value with day 0 and the time as its fraction.
  ASSERT_TRUE(TryStrToDateTime("23:59", parsed, us));
  EXPECT_NEAR(parsed, EncodeTime(23, 59, 0, 0), 1e-9);
  // Month 13, 30 February, a missing year, a foreign separator, hour 25, letters and the empty
  // text are each refused.
  for (const char* bad :
       {"13/1/2024", "2/30/2024", "3/5", "3-5-2024", "3/5/2024 25:00", "a/b/c", ""})
    EXPECT_FALSE(TryStrToDateTime(bad, parsed, us)) << bad;
  EXPECT_EQ(ErrorOf([&] { StrToDateTime("x", us); }),
            "EConvertError: 'x' is not a valid date and time");
}

// The dates the program reads whatever locale wrote them: its own format
// first, then the fixed forms, the year always with four digits outside the
// own format.
TEST(FormatSettingsTest, DatesReadInEveryFormTheProgramWrites) {
  // The settings used when the locale names no date form.
  FormatSettings dotted;  // the program's form where the locale names none
  dotted.DateSeparator = '.';
  dotted.ShortDateFormat = "dd/mm/yyyy";
  FormatSettings us;
  us.DateSeparator = '/';
  us.ShortDateFormat = "m/d/yyyy";
  FormatSettings year_first;  // "2010.11.12."
  year_first.DateSeparator = '.';
  year_first.ShortDateFormat = "yyyy/mm/dd/";
  FormatSettings german_before;  // two-digit years, as files of earlier versions hold
  german_before.DateSeparator = '.';
  german_before.ShortDateFormat = "dd/mm/yy";
  struct Case {
    const FormatSettings& fs;
    const char* text;
    int year, month, day;  // 0: does not read
  } cases[] = {
      {dotted, "14.12.2026", 2026, 12, 14},
      {dotted, "14 12 2026", 2026, 12, 14},  // written under C before
      {dotted, "4 1 2026", 2026, 1, 4},
      {dotted, "2026-12-14", 2026, 12, 14},
      {dotted, "2010.11.12.", 2010, 11, 12},
      {dotted, "2010.11.12", 2010, 11, 12},
      {dotted, "2026. 12. 14.", 2026, 12, 14},  // written under hu_HU before
      {dotted, "2026/12/14", 2026, 12, 14},
      {dotted, "30/11/2026", 2026, 11, 30},  // same day-month order, other separator
      {dotted, "05/01/2026", 2026, 1, 5},
      {dotted, "11/30/2026", 0, 0, 0},     // month first where day first is the rule
      {dotted, "14.12.26", 2026, 12, 14},  // the own form keeps reading two-digit years
      {dotted, "14 12 26", 0, 0, 0},
      {dotted, "2026-12", 0, 0, 0},
      {dotted, "2026-12.14", 0, 0, 0},
      {dotted, "31.02.2026", 0, 0, 0},
      {dotted, "14 Dec 2026", 0, 0, 0},
      {dotted, "", 0, 0, 0},
      {us, "1/5/2026", 2026, 1, 5},    // ambiguous: the own format decides
      {us, "05.01.2026", 2026, 1, 5},  // dd.mm.yyyy after the own format
      {us, "30.11.2026", 2026, 11, 30},
      {us, "2026-01-05", 2026, 1, 5},
      {us, "30/11/2026", 0, 0, 0},
      {year_first, "2010.11.12.", 2010, 11, 12},
      {year_first, "2010.11.12", 2010, 11, 12},
      {year_first, "12.11.2010", 2010, 11, 12},
      {year_first, "12/11/2010", 0, 0, 0},  // no year-last order of its own
      {german_before, "14.12.26", 2026, 12, 14},
      {german_before, "14.12.2026", 2026, 12, 14},
  };
  // A row with year 0 must be refused. The value is compared only when a read succeeds, and the
  // starting value -1 is not a date any row expects.
  for (const Case& c : cases) {
    TDateTime value = -1;
    const bool read = TryReadDate(c.text, value, c.fs);
    EXPECT_EQ(read, c.year != 0) << c.text << " under " << c.fs.ShortDateFormat;
    if (read && c.year != 0)
      EXPECT_EQ(value, EncodeDate(c.year, c.month, c.day))
          << c.text << " under " << c.fs.ShortDateFormat;
  }
  // A time of day after a blank, in the own time form or with colons.
  FormatSettings finnish = dotted;
  // With '.' as the time separator, "h:nn:ss" is written as "7.08.09", so the first text mixes
  // both separators.
  finnish.TimeSeparator = '.';
  finnish.LongTimeFormat = "h:nn:ss";
  TDateTime value = 0;
  // Each text carries a time, so TryReadDateTime accepts it and TryReadDate rejects it.
  for (const char* text : {"14.12.2026 7.08.09", "14 12 2026 07:08:09", "2026-12-14 7:08:09"}) {
    ASSERT_TRUE(TryReadDateTime(text, value, finnish)) << text;
    EXPECT_NEAR(value, EncodeDate(2026, 12, 14) + EncodeTime(7, 8, 9, 0), 1e-9) << text;
    EXPECT_FALSE(TryReadDate(text, value, finnish)) << text;
  }
  // Hour 25 fails the time part even though the date part is valid.
  EXPECT_FALSE(TryReadDateTime("14.12.2026 25:00", value, finnish));
}

// "7.5" cast to Int64 rounds half to even, giving 8. An Empty target gives "", and a Null target
// gives Null.
TEST(VariantTest, CastTable) {
  struct Case {
    Variant value;
    VarType target;
    std::string text;  // AsString of the result, or the error class
  } cases[] = {
      {Variant("-12"), VarType::ShortInt, "-12"},
      {Variant(200), VarType::Byte, "200"},
      {Variant(300), VarType::Byte, "EVariantError"},
      {Variant(true), VarType::Integer, "-1"},
      {Variant("7.5"), VarType::Int64, "8"},
      {Variant(5), VarType::Double, "5"},
      {Variant(1.25), VarType::Single, "1.25"},
      {Variant(2), VarType::Boolean, "True"},
      {Variant(0.0), VarType::Boolean, "False"},
      {Variant(12), VarType::WideString, "12"},
      {Variant("x"), VarType::Double, "EVariantError"},
      {VarArrayOf({1}), VarType::String, "EVariantError"},
      {Variant(3), VarType::Empty, ""},
      {Variant(3), VarType::Null, "null"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      // A successful cast must yield exactly the target type, or Null.
      const Variant r = VarAsType(c.value, c.target);
      EXPECT_TRUE(r.Type() == c.target || r.IsNull()) << VarTypeName(c.target);
      got = r.IsNull() ? "null" : r.AsString();
    } catch (const Exception& e) {
      // On failure the exception's class name stands in for the text, so errors and values fit the
      // one table column.
      got = e.ClassName();
    }
    EXPECT_EQ(got, c.text) << VarToStr(c.value) << " -> " << VarTypeName(c.target);
  }
}

}  // namespace
