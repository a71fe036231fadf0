// Expressions at the edges of their numbers: extreme dates, widths near the
// int limit, currency against the largest integers, huge LEFT widths and
// nested replacements. Each gives a bounded value or the documented error,
// never a wrapped number (the sanitizer build of this suite proves the rest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/expr/expr_parser.h"
#include "tests/tables/expr/expr_fake_record.h"

namespace {

FakeRecord MakeRecord() {
  return FakeRecord({
      {"NAME", ftString, 10, 0, ExprValue::Text("SMITH")},
      {"CASH", ftCurrency, 20, 4, ExprValue::Currency(INT64_MAX)},
      {"DEBT", ftCurrency, 20, 4, ExprValue::Currency(INT64_MIN)},
      {"ONE", ftCurrency, 20, 4, ExprValue::Currency(10000)},
      {"BIG", ftLargeint, 19, 0, ExprValue::Int(INT64_MAX, ExprIntType::kI64)},
      {"SMALL", ftLargeint, 19, 0, ExprValue::Int(INT64_MIN, ExprIntType::kI64)},
      {"LAST", ftDateTime, 8, 0, ExprValue::DateTime(1e300)},
      {"FIRST", ftDateTime, 8, 0, ExprValue::DateTime(-1e300)},
  });
}

struct Outcome {
  bool ok = false;
  ExprValue value;
  std::string key, error;
  int key_length = 0;
};

Outcome EvalLimits(const std::string& text) {
  FakeRecord rec = MakeRecord();
  Outcome o;
  try {
    TXBDBFExprParser p(&rec, "", {}, xpExtendedSyntax, "");
    p.KeyMode = true;
    p.SetIndexExprParams(text, {}, xpExtendedSyntax, "");
    o.value = p.Evaluate();
    p.EvaluateKey(o.key);
    o.key_length = p.GetKeyLength();
    o.ok = true;
  } catch (const Exception& e) {
    o.error = e.what();
  }
  return o;
}

TEST(ExprLimits, DescendOfExtremeDatesStaysInItsRange) {
  const Outcome last = EvalLimits("DESCEND(LAST)");
  ASSERT_TRUE(last.ok) << last.error;
  EXPECT_EQ(last.value.i, INT32_MIN);
  const Outcome first = EvalLimits("DESCEND(FIRST)");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value.i, INT32_MAX);
}

TEST(ExprLimits, WidthsNearTheIntLimitAreBounded) {
  // Widths of fields and LEFT/SUBSTR arguments near or past the int limit add
  // up along the tree without wrapping; the key stays within the text limit.
  const char* kCases[] = {
      "LEFT(NAME, 2147483647) + LEFT(NAME, 2147483647)",
      "LEFT(NAME, 9000000000000000000)",
      "LEFT(NAME, 2147483647) + LEFT(NAME, 2147483647) + LEFT(NAME, 2147483647)",
      "SUBSTR(NAME, 1, 2147483647) + SUBSTR(NAME, 1, 2147483647)",
      "LEFT(NAME, -2147483648) + NAME",
      "BIG * BIG * BIG",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    const Outcome o = EvalLimits(text);
    if (!o.ok) continue;  // a conversion error is a sound answer
    EXPECT_LE(o.key_length, int(TXBDBFExprParser::kMaxTextSize));
    EXPECT_GE(o.key_length, -int(TXBDBFExprParser::kMaxTextSize));
    EXPECT_LE(o.key.size(), TXBDBFExprParser::kMaxTextSize);
  }
  const Outcome left = EvalLimits("LEFT(NAME, 9000000000000000000)");
  ASSERT_TRUE(left.ok) << left.error;
  EXPECT_EQ(left.value.s, "SMITH     ");  // key mode: the field untrimmed
}

TEST(ExprLimits, CurrencyComparesExactlyPastSixtyFourBits) {
  struct Case {
    const char* text;
    bool result;
  } cases[] = {
      {"CASH < BIG", true},  // 922337203685477.5807 < 9223372036854775807
      {"CASH > 1", true},   {"DEBT < SMALL", false}, {"DEBT > SMALL", true},
      {"ONE = 1", true},    {"ONE < 2", true},       {"BIG > ONE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome o = EvalLimits(c.text);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value.b, c.result);
  }
  // Arithmetic that leaves the currency range raises the conversion error.
  EXPECT_FALSE(EvalLimits("CASH + BIG").ok);
}

TEST(ExprLimits, NestedReplacementsAreBoundedAsAWhole) {
  // One call past its own limit.
  std::string grow = "NAME";
  for (int i = 0; i < 40; ++i) grow = "STRTRAN(" + grow + ", \"S\", \"SSSS\")";
  const Outcome one = EvalLimits(grow);
  ASSERT_FALSE(one.ok);
  EXPECT_EQ(one.error, "TXBDBFExprParser.Execute: Result too large in STRTRAN call.");

  // Every call under its own limit (15 MB each), the nest past the limit of
  // the whole evaluation.
  std::string text = "STRTRAN(SPACE(60000), \" \", \"" + std::string(256, 'x') + "\")";
  for (int i = 0; i < 12; ++i) text = "STRTRAN(" + text + ", \"x\", \"x\")";
  const Outcome nest = EvalLimits(text);
  ASSERT_FALSE(nest.ok);
  EXPECT_EQ(nest.error, "TXBDBFExprParser.Execute: Result too large.");

  // Replacements that do not grow the text: memory stays small, but the
  // work of millions of replacements a call is bounded as well (the
  // evaluation is refused long before a second of work).
  std::string same = "SPACE(60000)";
  for (int i = 0; i < 8; ++i) same = "STRTRAN(" + same + ", \" \", \"  \")";
  for (int i = 0; i < 40; ++i) same = "STRTRAN(" + same + ", \" \", \" \")";
  ASSERT_LT(same.size(), 2048u);
  const Outcome work = EvalLimits(same);
  ASSERT_FALSE(work.ok);
  EXPECT_EQ(work.error, "TXBDBFExprParser.Execute: Result too large.");

  // A text built within the limits is built.
  const Outcome small = EvalLimits("STRTRAN(STRTRAN(NAME, \"S\", \"SS\"), \"S\", \"SS\")");
  ASSERT_TRUE(small.ok) << small.error;
  EXPECT_EQ(small.value.s, "SSSSMITH     ");
}

}  // namespace
