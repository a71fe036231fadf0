// Evaluation: the xBase functions, the comparison and conversion rules, the
// "*" prefix rule of "=", LIKE and IN.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "tables/expr/expr_parser.h"
#include "tests/tables/expr/expr_fake_record.h"

namespace {

// BLANK is stored padded and reads back as null. NODATE and NOTES hold null values.
FakeRecord MakeRecord() {
  return FakeRecord({
      {"NAME", ftString, 10, 0, ExprValue::Text("SMITH")},
      {"BLANK", ftString, 10, 0, ExprValue::Text("")},
      {"STATUS", ftString, 1, 0, ExprValue::Text("T")},
      {"PRODUCT", ftString, 20, 0, ExprValue::Text("AB-1_2")},
      {"AMOUNT", ftInteger, 5, 0, ExprValue::Int(5)},
      {"PRICE", ftFloat, 8, 2, ExprValue::Float(12.5)},
      {"BIG", ftLargeint, 12, 0, ExprValue::Int(7, ExprIntType::kI64)},
      {"BORN", ftDate, 8, 0, ExprValue::DateTime(45000)},  // 2023-03-15
      {"NODATE", ftDate, 8, 0, ExprValue::Null()},
      {"ACTIVE", ftBoolean, 1, 0, ExprValue::Bool(true)},
      {"NOTES", ftMemo, 10, 0, ExprValue::Null()},
  });
}

// Evaluates an expression (no filter checks) and gives its value.
ExprValue Eval(FakeRecord& rec, const std::string& text, TFilterOptions options = {}) {
  // The same options reach both the constructor and the expression.
  TXBDBFExprParser p(&rec, "", options, xpExtendedSyntax, "");
  p.SetIndexExprParams(text, options, xpExtendedSyntax, "");
  return p.Evaluate();
}

// EXPECT rather than ASSERT: a wrong kind is reported, and v.s is still returned so the caller can
// compare it.
std::string EvalText(FakeRecord& rec, const std::string& text) {
  ExprValue v = Eval(rec, text);
  EXPECT_TRUE(v.IsText()) << text << " kind " << ExprKindName(v);
  return v.s;
}

// Gives the message of an Exception as text, or "(no error)", so the cases can compare messages
// directly; exceptions not derived from Exception pass through.
std::string EvalError(FakeRecord& rec, const std::string& text) {
  try {
    Eval(rec, text);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The text goes to the constructor as the filter, and EvaluateBool gives its truth.
bool Filter(FakeRecord& rec, const std::string& text, TFilterOptions options = {}) {
  TXBDBFExprParser p(&rec, text, options, xpExtendedSyntax, "");
  return p.EvaluateBool();
}

struct TextCase {
  const char* expr;
  const char* result;
};

// Some cases trace the rules: STR(2.5, 3, 0) rounds half up to 3. STR(-1234.5, 3, 1) is wider than
// 3, so the whole number is returned. STRZERO puts zeros before the sign. SUBSTR and STUFF treat
// start 0 as 1, and STUFF past the end appends. PADC puts the odd pad character on the right. PADR
// pads with only the first character of its pad text.
TEST(ExprFunctions, TextResults) {
  FakeRecord rec = MakeRecord();
  const TextCase cases[] = {
      {"UPPER('abC1')", "ABC1"},
      {"LOWER('AbC1')", "abc1"},
      {"UPPER('\xe4x')", "\xe4X"},      // ASCII only
      {"ANSIUPPER('\xe4x')", "\xc4X"},  // a-umlaut to A-umlaut
      {"ANSILOWER('\xc4X')", "\xe4x"},
      {"DTOS(BORN)", "20230315"},
      {"DTOS(NODATE)", "        "},
      {"DTOS('x')", "        "},
      {"DTTOS(BORN)", "20230315000000"},
      {"STR(12.5, 6, 2)", " 12.50"},
      {"STR(2.5, 3, 0)", "  3"},
      {"STR(-1234.5, 3, 1)", "-1234.5"},
      {"STR(1, 2, 3, 4)", ""},
      // The decimal as written is rounded, half up, wherever its nearest
      // double falls beside the half; digits past the fifteenth are kept.
      {"STR(72.05, 7, 1)", "   72.1"},
      {"STR(-72.05, 7, 1)", "  -72.1"},
      {"STR(1449.55, 7, 1)", " 1449.6"},
      {"STR(2.675, 5, 2)", " 2.68"},
      {"STR(1.005, 4, 2)", "1.01"},
      {"STR(12.25, 5, 1)", " 12.3"},
      {"STR(72.04, 7, 1)", "   72.0"},
      {"STR(1234567890123.25, 16, 2)", "1234567890123.25"},
      {"STRZERO(5)", "0000000005"},
      {"STRZERO(-5, 4)", "00-5"},
      {"STRZERO(123456, 3)", "123456"},
      {"STRZERO(12345678901, 12)", "012345678901"},
      {"SPACE(3)", "   "},
      {"LEFT('abcdef', 2)", "ab"},
      {"LEFT('ab', 5)", "ab"},
      {"RIGHT('abcdef', 2)", "ef"},
      {"RIGHT('ab', 5)", "ab"},
      {"SUBSTR('ABCDE', 2)", "BCDE"},
      {"SUBSTR('ABCDE', 2, 2)", "BC"},
      {"SUBSTR('ABCDE', 0, 2)", "AB"},
      {"SUBSTR('ABCDE', 6, 2)", ""},
      {"SUBSTRING('ABCDE', 4, 0)", "DE"},
      {"STUFF('ABCDE', 2, 3, 'xy')", "AxyE"},
      {"STUFF('ABCDE', 2, 0, 'xy')", "AxyBCDE"},
      {"STUFF('ABCDE', 0, 2, 'xy')", "xyABCDE"},
      {"STUFF('ABCDE', 9, 2, 'xy')", "ABCDExy"},
      {"STUFF('ABCDE', 4, 9)", "ABC"},
      {"STRTRAN('aaa', 'a', 'aa')", "aaaaaa"},
      {"STRTRAN('abcabc', 'b', 'X', 2)", "abcaXc"},
      {"STRTRAN('abcabc', 'b', 'X', 1, 1)", "aXcabc"},
      {"STRTRAN('abcabc', 'b')", "acac"},
      {"STRTRAN('abc', '', 'X')", "abc"},
      {"PADC('ab', 5, '*')", "*ab**"},
      {"PADL('ab', 4)", "  ab"},
      {"PADR('ab', 4, 'xyz')", "abxx"},
      {"PADR('abcdef', 3)", "abc"},
      {"PADR(BIG, 4)", "7   "},
      {"ALLTRIM('  a b  ')", "a b"},
      {"LTRIM('  a ')", "a "},
      {"TRIMLEFT('  a ')", "a "},
      {"RTRIM('  a ')", "  a"},
      {"TRIMRIGHT('  a ')", "  a"},
      {"TRIM(NAME)", "SMITH"},
      {"IIF(AMOUNT=5, 'five', 'other')", "five"},
      {"IF(AMOUNT=6, 'six', 'other')", "other"},
      {"DESCEND('AB')", "\xbf\xbe"},
      {"'AB'+'CD'", "ABCD"},
  };
  // Each case gets a fresh parser on the same record.
  for (const TextCase& c : cases) EXPECT_EQ(EvalText(rec, c.expr), c.result) << c.expr;
}

// VAL reads only a leading plain number: '1E5' gives 1, and '-.5' and '+-3' give 0. BORN is day
// 45000, and a fraction of a day gives the time: 0.75 is 18:00.
TEST(ExprFunctions, NumberAndDateResults) {
  FakeRecord rec = MakeRecord();
  const struct {
    const char* expr;
    double value;
  } cases[] = {
      {"VAL(' 12.5kg')", 12.5},
      {"VAL('abc')", 0},
      {"VAL('1.2.3')", 1.2},
      {"VAL('1E5')", 1},
      {"VAL('-2.5x')", -2.5},
      {"VAL('-.5')", 0},
      {"VAL('+-3')", 0},
      {"YEAR(BORN)", 2023},
      {"MONTH(BORN)", 3},
      {"DAY(BORN)", 15},
      {"HOUR(BORN+0.75)", 18},
      {"MINUTE(BORN+0.75)", 0},
      {"SECOND(BORN)", 0},
      {"DATE(BORN+0.5)", 45000},
      {"TIME(BORN+0.25)", 0.25},
      {"GETDATE('45000.5')", 45000.5},
      {"DESCEND(BORN)", 2816789 - 45000},
      {"DESCEND(GETDATE('0'))", 2816789},
      {"DESCEND(AMOUNT)", -5},
      {"DESCEND(NODATE)", 5231808},
      {"AMOUNT+5", 10},
      {"'5'+AMOUNT", 10},
      {"PRICE*2", 25},
      {"AMOUNT/2", 2.5},
      {"BORN+1", 45001},
      {"BORN-GETDATE('44999')", 1},
      {"'2023-03-16'-BORN", 1},
      {"BORN-1.5", 44998.5},
  };
  for (const auto& c : cases) {
    ExprValue v;
    ASSERT_NO_THROW(v = Eval(rec, c.expr)) << c.expr;
    // Integer results are in v.i and all others in v.f; both are compared within 1e-9.
    double d = v.kind == ExprKind::kInteger ? static_cast<double>(v.i) : v.f;
    EXPECT_NEAR(d, c.value, 1e-9) << c.expr << " kind " << ExprKindName(v);
  }
  // YEAR gives a 16-bit unsigned integer, a date plus a number stays a date, DESCEND turns true
  // into false, SUM gives an empty value, and adding a null text gives null.
  EXPECT_EQ(Eval(rec, "YEAR(BORN)").int_type, ExprIntType::kU16);
  EXPECT_EQ(Eval(rec, "BORN+1").kind, ExprKind::kDateTime);
  EXPECT_EQ(Eval(rec, "DESCEND(ACTIVE)").b, false);
  EXPECT_TRUE(Eval(rec, "SUM(AMOUNT)").IsEmpty());
  EXPECT_TRUE(Eval(rec, "NAME+BLANK").IsNull());
}

// The argument-count errors carry the parser's prefix. For an absent argument, the index in the
// out-of-bounds message is where it was expected: IIF with a true condition never reads its third
// argument, so it raises no error, while a false one wants index 2.
TEST(ExprFunctions, Errors) {
  FakeRecord rec = MakeRecord();
  const TextCase cases[] = {
      {"SUBSTR('ABC')", "TXBDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call."},
      {"SUBSTRING('ABC', 1, 2, 3)",
       "TXBDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call."},
      {"STUFF('ABC', 1)", "TXBDBFExprParser.Execute: Incorrect number of arguments in STUFF call."},
      {"STRTRAN('ABC')",
       "TXBDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call."},
      {"STRTRAN('A', 'B', 'C', 1, 1, 1)",
       "TXBDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call."},
      {"DESCEND(BIG)", "Non supported argument type in DESCEND() function!"},
      {"DESCEND(NOTES)", "Field type for DESCEND() not avaliable!"},
      {"LEFT('abc')", "List index out of bounds (1)"},
      {"IIF(ACTIVE, 1)", "(no error)"},
      {"IIF(AMOUNT=6, 1)", "List index out of bounds (2)"},
      {"GETDATE('x1')", "'x1' is not a valid floating point value"},
      {"GETDATE()", "List index out of bounds (0)"},
      {"VAL(NODATE)", "Could not convert variant of type (Null) into type (String)"},
      {"AMOUNT/0", "Floating point division by zero"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(EvalError(rec, c.expr), c.result) << c.expr;
}

// Each nested STRTRAN multiplies the length by 8: 65535 becomes 524280, then 4194240, then
// 33553920. Somewhere along that chain the STRTRAN result limit stops the evaluation.
TEST(ExprFunctions, WidthsAreCapped) {
  FakeRecord rec = MakeRecord();
  for (const char* expr :
       {"SPACE(100000000)", "PADR('a', 2000000000)", "STR(1, 99999999)", "STRZERO(1, 99999999)"})
    EXPECT_NE(EvalError(rec, expr).find("Width too large"), std::string::npos) << expr;
  // Nested replacements grow geometrically; the result is capped.
  std::string grow = "SPACE(65535)";
  for (const char* step : {"' ','xxxxxxxx'", "'x','yyyyyyyy'", "'y','zzzzzzzz'"})
    grow = "STRTRAN(" + grow + "," + step + ")";
  EXPECT_EQ(EvalError(rec, grow), "TXBDBFExprParser.Execute: Result too large in STRTRAN call.");
  EXPECT_EQ(EvalText(rec, "STRTRAN(SPACE(1000),' ','ab')").size(), 2000u);
  EXPECT_EQ(EvalText(rec, "SPACE(-3)"), "");
  EXPECT_EQ(EvalText(rec, "SPACE(65535)").size(), 65535u);
}

TEST(ExprCompare, PrefixRuleOfEquality) {
  FakeRecord rec = MakeRecord();
  // A trailing "*" on the right side makes "=" compare only the prefix: "SMITH" starts with "SMI".
  EXPECT_TRUE(Filter(rec, "NAME='SMI*'"));
  EXPECT_FALSE(Filter(rec, "NAME='SMA*'"));
  rec.Set("NAME", ExprValue::Text("SMI"));
  EXPECT_TRUE(Filter(rec, "NAME='SMITH*'"));  // the shorter length decides
  EXPECT_FALSE(Filter(rec, "NAME='SMITH'"));
  EXPECT_TRUE(Filter(rec, "NAME='*'"));
  EXPECT_FALSE(Filter(rec, "BLANK='*'"));  // blank reads as null
  EXPECT_FALSE(
      Filter(rec, "NAME='SMI*'", TFilterOptions{foNoPartialCompare}));  // no partial compare
  EXPECT_TRUE(Filter(rec, "NAME<>'SMI*'"));  // only "=" knows the prefix rule
}

// Comparison is case-sensitive unless foCaseInsensitive is set, and that option applies to the
// prefix rule too. 'AB-1_' has no "*", so it is compared whole and fails.
TEST(ExprCompare, TextsAndCase) {
  FakeRecord rec = MakeRecord();
  EXPECT_TRUE(Filter(rec, "PRODUCT='AB-1_2'"));
  EXPECT_FALSE(Filter(rec, "PRODUCT='ab-1_2'"));
  EXPECT_TRUE(Filter(rec, "PRODUCT='ab-1_2'", TFilterOptions{foCaseInsensitive}));
  EXPECT_TRUE(Filter(rec, "PRODUCT='ab*'", TFilterOptions{foCaseInsensitive}));
  EXPECT_FALSE(Filter(rec, "PRODUCT='AB-1_'"));
  EXPECT_TRUE(Filter(rec, "NAME>'SMITA' AND NAME<'SMITZ'"));
  EXPECT_TRUE(Filter(rec, "NAME>'SMITH ' OR NAME='SMITH'"));
}

TEST(ExprCompare, PairingRules) {
  FakeRecord rec = MakeRecord();
  const struct {
    const char* expr;
    bool value;
  } cases[] = {
      {"AMOUNT=5", true},  // number with the text "5" read as a number
      {"AMOUNT=5.0", true},
      {"AMOUNT>'10'", false},  // as numbers, not texts
      {"NAME=5", false},       // two texts
      {"NAME>5", true},        // "SMITH" > "5" byte by byte
      {"PRICE>12.49 AND PRICE<12.51", true},
      {"BORN='2023-03-15'", true},  // text read as a date
      {"BORN>'2023-03-14'", true},
      {"NODATE<BORN", true},  // null below every value
      {"NODATE=NULL", true},
      {"NODATE<>BORN", true},
      {"ACTIVE=True", true},
      {"ACTIVE>False", true},  // false below true
      {"ACTIVE=-1", true},     // true counts as -1 beside numbers
      {"STATUS='T'", true},
      {"NAME IN ('A','SMITH')", true},
      {"NAME IN ('SM*')", true},
      {"BLANK IN ('A','B')", false},
      {"AMOUNT IN (1, 5)", true},
      {"BLANK IS NULL", true},
      {"NAME IS NOT NULL", true},
      {"BIG=7", true},
  };
  // Each filter is built and evaluated on its own against the unchanged record.
  for (const auto& c : cases) EXPECT_EQ(Filter(rec, c.expr), c.value) << c.expr;
}

TEST(ExprCompare, TruthConversions) {
  FakeRecord rec = MakeRecord();
  // "T" is not a truth word: the comparison fails.
  try {
    Filter(rec, "STATUS=True");
    ADD_FAILURE() << "no error";
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Boolean)");
  }
  rec.Set("STATUS", ExprValue::Text(""));
  EXPECT_FALSE(Filter(rec, "STATUS=True"));  // blank is null
  rec.Set("STATUS", ExprValue::Text("1"));
  EXPECT_TRUE(Filter(rec, "STATUS=True"));  // a number: not 0
  rec.Set("ACTIVE", ExprValue::Null());
  EXPECT_FALSE(Filter(rec, "ACTIVE=True"));
  EXPECT_FALSE(Filter(rec, "ACTIVE=False"));
  // A null operand of AND/OR/NOT fails the conversion to a truth value.
  EXPECT_THROW(Filter(rec, "ACTIVE"), EVariantError);
  // OR stops at the first true and AND at the first false, so the null ACTIVE is never converted
  // here.
  EXPECT_TRUE(Filter(rec, "AMOUNT=5 OR ACTIVE"));  // right side never read
  EXPECT_FALSE(Filter(rec, "AMOUNT=6 AND ACTIVE"));
}

// "%" matches any run of characters, including none, and "_" matches exactly one character.
TEST(ExprCompare, Like) {
  FakeRecord rec = MakeRecord();
  const struct {
    const char* value;
    const char* pattern;
    bool match;
  } cases[] = {
      {"ABC", "A%C", true}, {"AC", "A%C", true},    {"ABCD", "A%C", false}, {"ABC", "A_C", true},
      {"AC", "A_C", false}, {"ABBC", "A_C", false}, {"ACBC", "A%C", true},  {"xaba", "%a", true},
      {"abc", "%", true},   {"abc", "", false},     {"abc", "a%b%c", true}, {"abc", "%b", false},
      {"abc", "_%", true},  {"a", "__", false},     {"a%c", "a%%c", true},
  };
  for (const auto& c : cases) {
    std::string expr = std::string("'") + c.value + "' LIKE '" + c.pattern + "'";
    EXPECT_EQ(Filter(rec, expr), c.match) << expr;
  }
  EXPECT_TRUE(Filter(rec, "'' LIKE '%'"));
  EXPECT_FALSE(Filter(rec, "'' LIKE ''"));
  EXPECT_FALSE(Filter(rec, "'' LIKE '%%'"));
  EXPECT_FALSE(Filter(rec, "BLANK LIKE '%'"));  // null never matches
  EXPECT_TRUE(Filter(rec, "NAME LIKE 'sm%'", TFilterOptions{foCaseInsensitive}));
  EXPECT_FALSE(Filter(rec, "NAME LIKE 'sm%'"));
  // Time grows with text x pattern, not exponentially.
  std::string many(3000, 'a');
  // The text has no "b", so the match must fail, and it has to finish in time that grows with text
  // length times pattern length, despite 40 "%".
  EXPECT_FALSE(Filter(rec, "'" + many + "' LIKE '" + std::string(40, '%') + "a%b'"));
}

// With a comma as the decimal separator, the text '12,5' compares as 12.5, while STR and VAL keep
// the point. The saved settings are restored at the end; EXPECT failures do not return early, so
// that line is reached.
TEST(ExprCompare, NumbersFollowTheLocaleDecimalSeparator) {
  FakeRecord rec = MakeRecord();
  FormatSettings saved = DefaultFormatSettings();
  FormatSettings comma = saved;
  comma.DecimalSeparator = ',';
  SetDefaultFormatSettings(comma);
  EXPECT_TRUE(Filter(rec, "PRICE=12.5"));
  EXPECT_TRUE(Filter(rec, "PRICE='12,5'"));
  EXPECT_EQ(Eval(rec, "STR(PRICE, 6, 2)").s, " 12.50");  // xBase STR keeps the point
  EXPECT_NEAR(Eval(rec, "VAL('3.25')").f, 3.25, 1e-12);
  SetDefaultFormatSettings(saved);
}

// After a throw, the same parser evaluates again. The text "0" counts as a number, so it is false,
// and Evaluate into a Variant gives a Boolean.
TEST(ExprCompare, ParserStaysUsableAfterAnError) {
  FakeRecord rec = MakeRecord();
  TXBDBFExprParser p(&rec, "", {}, xpExtendedSyntax, "");
  p.SetIndexExprParams("STATUS=True", {}, xpExtendedSyntax, "");
  EXPECT_THROW(p.Evaluate(), EVariantError);
  rec.Set("STATUS", ExprValue::Text("0"));
  EXPECT_FALSE(p.EvaluateBool());
  Variant v;
  p.Evaluate(v);
  EXPECT_EQ(v.Type(), VarType::Boolean);
}

}  // namespace
