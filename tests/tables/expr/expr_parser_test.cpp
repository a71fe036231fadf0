// Lexer and grammar of the expression language: what parses, how it groups,
// and the exact messages of what does not.
#include "tables/expr/expr_parser.h"

#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"
#include "tests/tables/expr/expr_fake_record.h"

namespace {

// Fields of several types for the grammar cases. "FIRST NAME" holds a blank and is reached through
// brackets.
FakeRecord MakeRecord() {
  return FakeRecord({
      {"ACTIVE", ftBoolean, 1, 0, ExprValue::Bool(true)},
      {"X", ftInteger, 5, 0, ExprValue::Int(1)},
      {"A", ftInteger, 5, 0, ExprValue::Int(1)},
      {"B", ftInteger, 5, 0, ExprValue::Int(2)},
      {"C", ftInteger, 5, 0, ExprValue::Int(3)},
      {"NAME", ftString, 10, 0, ExprValue::Text("SMITH")},
      {"MYFIELD", ftString, 10, 0, ExprValue::Text("Q")},
      {"NOTES", ftMemo, 10, 0, ExprValue::Text("memo")},
      {"BORN", ftDate, 8, 0, ExprValue::DateTime(45000)},
      {"FIRST NAME", ftString, 10, 0, ExprValue::Text("Ann")},
  });
}

// Parses text as a filter and returns the error message. On success it returns "(parsed)", so a
// text that wrongly succeeds shows up as a mismatch. On each failure it also checks that no
// expression remains.
std::string ParseError(FakeRecord& rec, const std::string& text,
                       TDBFParserOptions options = xpExtendedSyntax) {
  TXBDBFExprParser p(&rec, "", {}, options, "");
  try {
    p.SetExprParams(text, {}, options, "");
  } catch (const EDatabaseError& e) {
    EXPECT_FALSE(p.HasExpression()) << text;
    return e.what();
  }
  return "(parsed)";
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ExprParser, ParseErrorsCarryTheFilterMessages) {
  FakeRecord rec = MakeRecord();
  // Each text must fail with exactly this message. A bare field, a bare constant and this IIF are
  // all refused as a whole filter. Dotted operators run together with their operands are read as
  // one field name, ".T..AND.X". In "NOT NOT" the second NOT is read as a field. Bracketed names
  // are looked up upper-cased.
  const ErrorCase cases[] = {
      {"A=1 /* note", "Invalid filter expression character: ''"},
      {"A=1 /* a*b */", "Invalid filter expression character: 'b'"},
      {"A=1 # 2", "Invalid filter expression character: '#'"},
      {"NAME IS NOTHING", "Invalid use of keyword"},
      {"NAME IS NOT FULL", "Invalid use of keyword"},
      {"[NAME=1", "Unterminated field name"},
      {"NAME='abc", "Unterminated string constant"},
      {"X IN 1", "'(' expected but '1' found"},
      {"(A=1", "')' expected but nothing found"},
      {"UPPER(NAME,", "')' expected but nothing found"},
      {"X IN (1,", "')' expected but nothing found"},
      {"X IN (1 2)", "')' or ',' expected but '2' found"},
      {"UPPER(NAME 'a')", "')' or ',' expected but ''a'' found"},
      {"A=", "Expression expected but nothing found"},
      {"A=)", "Expression expected but ')' found"},
      {"X IN ()", "IN predicate list may not be empty"},
      {"UPPER()", "Type mismatch in expression"},
      {"NOTES=1", "Type mismatch in expression"},
      {"BORN+NAME='x'", "Type mismatch in expression"},
      {"SUM(X)=1 AND X=1", "Operation cannot mix aggregate value with record-varying value"},
      {"1 A", "Filter expression incorrectly terminated"},
      {"A 5", "Filter expression incorrectly terminated"},
      {"MYFIELD(1)", "Filter expression incorrectly terminated"},
      {"SUM(X)=1", "Aggregate expressions not allowed in filters"},
      {"NAME", "Incorrectly formed filter expression"},
      {"True", "Incorrectly formed filter expression"},
      {"IIF(A=1, B=1, C=1)", "Incorrectly formed filter expression"},
      {"MYFUNC(1)", "fake: Field 'MYFUNC' not found"},
      {"ACTIVE=.T..AND.X=1", "fake: Field '.T..AND.X' not found"},
      {"NOT NOT ACTIVE", "fake: Field 'NOT' not found"},
      {"[first]='x'", "fake: Field 'FIRST' not found"},  // looked up upper-cased
  };
  // Messages are compared as whole strings, so any change to their wording breaks these cases.
  for (const ErrorCase& c : cases) EXPECT_EQ(ParseError(rec, c.text), c.message) << c.text;
  // Options 0 leave out extended syntax and refuse arithmetic. xpAggregate alone requires the
  // expression to be an aggregate.
  EXPECT_EQ(ParseError(rec, "A+1=2", 0), "Arithmetic in filter expressions not supported");
  EXPECT_EQ(ParseError(rec, "X=1", xpAggregate), "Expression is not an aggregate expression");
}

TEST(ExprParser, AcceptedFormsAndTheirValues) {
  FakeRecord rec = MakeRecord();
  const struct {
    const char* text;
    bool value;
  } cases[] = {
      {"ACTIVE=True", true},
      {"ACTIVE=.T.", true},
      {"ACTIVE=true", true},
      {"ACTIVE", true},
      {"!ACTIVE", false},
      {".NOT. ACTIVE", false},
      {"ACTIVE=.T. .AND. X=1", true},
      {"A=1 /* note */", true},
      {"NOT A=1", false},
      {"A=1 AND B=2 OR C=3", true},
      {"A=2 AND B=2 OR C=3", true},
      {"A=1 AND (B=1 OR C=1)", false},
      {"NOT (NOT ACTIVE)", true},
      {"[FIRST NAME]='Ann'", true},
      {"NAME='O''Brien' OR NAME=\"SMITH\"", true},
      {"X IN (3,2,1)", true},
      {"x in (3,2)", false},
      {"NAME IS NOT NULL", true},
      {"NAME is null", false},
      {"X-5=-4", true},
      {"X - -5=6", true},
      {"upper(name)='SMITH'", true},
  };
  // The constructor parses the text. AND binds tighter than OR: "A=2 AND B=2 OR C=3" is true
  // through C=3, and the parentheses in the following case make it false.
  for (size_t k = 0; k < std::size(cases); ++k) {
    TXBDBFExprParser p(&rec, cases[k].text, {}, xpExtendedSyntax, "");
    EXPECT_TRUE(p.HasExpression()) << cases[k].text;
    EXPECT_EQ(p.EvaluateBool(), cases[k].value) << cases[k].text;
  }
}

TEST(ExprParser, TreeShapes) {
  FakeRecord rec = MakeRecord();
  // Precedence shows in the tree: OR at the root, AND as its left child.
  TXBDBFExprParser p(&rec, "A=1 AND B=2 OR C=3", {}, xpExtendedSyntax, "");
  ASSERT_EQ(p.Root()->op, eoOr);
  EXPECT_EQ(p.Root()->left->op, eoAnd);
  EXPECT_EQ(p.Root()->right->op, eoEqual);

  // IN keeps its list in args and leaves right empty.
  p.SetExprParams("X IN (1,2,3)", {}, xpExtendedSyntax, "");
  ASSERT_EQ(p.Root()->op, eoIn);
  EXPECT_EQ(p.Root()->args.size(), 3u);
  EXPECT_EQ(p.Root()->right, nullptr);

  // "-" after a value is the operator, elsewhere it starts a number.
  p.SetIndexExprParams("X-5", {}, xpExtendedSyntax, "");
  ASSERT_EQ(p.Root()->op, eoSubtract);
  EXPECT_EQ(p.Root()->right->data.s, "5");
  // After an operator, "-" begins a number, so the right operand is the constant "-5".
  p.SetIndexExprParams("X - -5", {}, xpExtendedSyntax, "");
  ASSERT_EQ(p.Root()->op, eoSubtract);
  EXPECT_EQ(p.Root()->right->data.s, "-5");
  // A constant beside an integer field takes the field's type.
  p.SetExprParams("X=-5", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->right->data.s, "-5");
  EXPECT_EQ(p.Root()->right->data_type, ftInteger);  // took the field's type

  // Field beside constant: only the recorded type changes.
  p.SetIndexExprParams("NAME=True", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->right->data_type, ftString);
  EXPECT_EQ(p.Root()->right->data.kind, ExprKind::kBoolean);
}

TEST(ExprParser, Literals) {
  FakeRecord rec = MakeRecord();
  TXBDBFExprParser p(&rec, "", {}, xpExtendedSyntax, "");
  // A doubled quote inside a literal stands for one. The other quote character passes through
  // unchanged.
  p.SetIndexExprParams("'O''Brien'", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->data.s, "O'Brien");
  p.SetIndexExprParams("\"say \"\"hi\"\" O'Brien\"", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->data.s, "say \"hi\" O'Brien");
  // A literal longer than 256 characters is cut to 256.
  p.SetIndexExprParams("'" + std::string(300, 'z') + "'", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->data.s, std::string(256, 'z'));
  // Number constants keep their text, while data_type records ftFloat.
  p.SetIndexExprParams("12.5", {}, xpExtendedSyntax, "");
  EXPECT_EQ(p.Root()->data.kind, ExprKind::kText);
  EXPECT_EQ(p.Root()->data_type, ftFloat);
  // NULL parses to a null constant with constant scope.
  p.SetIndexExprParams("NULL", {}, xpExtendedSyntax, "");
  EXPECT_TRUE(p.Root()->data.IsNull());
  EXPECT_EQ(p.Root()->scope, esConstant);
}

TEST(ExprParser, FailedParseLeavesNoExpression) {
  FakeRecord rec = MakeRecord();
  TXBDBFExprParser p(&rec, "ACTIVE=True", {}, xpExtendedSyntax, "");
  ASSERT_TRUE(p.HasExpression());
  // A failed parse drops the previous expression, and Evaluate then gives null until a later parse
  // succeeds. Empty text also leaves no expression.
  EXPECT_THROW(p.SetExprParams("ACTIVE=", {}, xpExtendedSyntax, ""), EDatabaseError);
  EXPECT_FALSE(p.HasExpression());
  EXPECT_TRUE(p.Evaluate().IsNull());
  p.SetExprParams("ACTIVE=False", {}, xpExtendedSyntax, "");
  EXPECT_FALSE(p.EvaluateBool());
  p.SetExprParams("", {}, xpExtendedSyntax, "");
  EXPECT_FALSE(p.HasExpression());
}

TEST(ExprParser, NestingIsCapped) {
  FakeRecord rec = MakeRecord();
  TXBDBFExprParser p(&rec, "", {}, xpExtendedSyntax, "");
  // 200 levels of parentheses are accepted; 5000 are refused with EDatabaseError.
  std::string deep = std::string(200, '(') + "X=1" + std::string(200, ')');
  EXPECT_NO_THROW(p.SetExprParams(deep, {}, xpExtendedSyntax, ""));
  std::string too_deep = std::string(5000, '(') + "X=1" + std::string(5000, ')');
  EXPECT_THROW(p.SetExprParams(too_deep, {}, xpExtendedSyntax, ""), EDatabaseError);
  // A long left-leaning chain is as deep as it is long.
  std::string chain = "X";
  // The chain below nests 100001 deep and is refused, as are 1000 nested UPPER calls. Each refusal
  // leaves no expression.
  for (int k = 0; k < 100000; ++k) chain += "+X";
  EXPECT_THROW(p.SetExprParams(chain + "=1", {}, xpExtendedSyntax, ""), EDatabaseError);
  std::string upper = "NAME";
  for (int k = 0; k < 1000; ++k) upper = "UPPER(" + upper + ")";
  EXPECT_THROW(p.SetExprParams(upper + "='A'", {}, xpExtendedSyntax, ""), EDatabaseError);
  EXPECT_FALSE(p.HasExpression());
}

TEST(ExprParser, AggregatesAndDefaultExpressions) {
  FakeRecord rec = MakeRecord();
  TXBDBFExprParser p(&rec, "", {}, xpExtendedSyntax, "");
  // SUM parses with aggregate scope, but Evaluate returns an empty value.
  p.SetExprParams("SUM(X)", {}, xpExtendedSyntax | xpAggregate, "");
  EXPECT_EQ(p.Root()->scope, esAggregate);
  EXPECT_TRUE(p.Evaluate().IsEmpty());  // parsed, never computed
  // COUNT(*) keeps its own text and is typed ftInteger.
  p.SetExprParams("COUNT(*)", {}, xpExtendedSyntax | xpAggregate, "");
  EXPECT_EQ(p.Root()->data.s, "COUNT(*)");
  EXPECT_EQ(p.Root()->data_type, ftInteger);

  // A default-value expression stores its value into the named field.
  p.SetExprParams("'JONES'", {}, xpExtendedSyntax | xpDefaultExpr, "NAME");
  // The root is an assignment, and NAME already holds the value after SetExprParams, before any
  // Evaluate call.
  EXPECT_EQ(p.Root()->op, eoAssign);
  ExprValue v;
  rec.ReadField(rec.FindField("NAME"), false, v);
  EXPECT_EQ(v.s, "JONES");
  // Storing text into the integer field X is refused with EDatabaseError.
  EXPECT_THROW(p.SetExprParams("'x'", {}, xpExtendedSyntax | xpDefaultExpr, "X"), EDatabaseError);
}

}  // namespace
