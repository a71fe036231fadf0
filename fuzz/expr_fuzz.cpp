// Fuzz target: the expression language. The input is an expression text (its
// first byte chooses the parser and filter options); it is parsed as an index
// key and evaluated, its key built, and then parsed and run as a filter, over
// a record whose fields hold ordinary and extreme values of every kind.
//
// Besides "no crash" the target checks results: an expression evaluates
// alike every time on the same record (its key, its kind and a filter's
// truth), and the key of a number has the width the parser gives for the
// index (numbers are laid out to it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/expr/expr_parser.h"
#include "tests/tables/expr/expr_fake_record.h"

namespace {

FakeRecord MakeRecord() {
  return FakeRecord({
      {"NAME", ftString, 10, 0, ExprValue::Text("SMITH")},
      {"BLANK", ftString, 10, 0, ExprValue::Text("")},
      {"LONG", ftString, 254, 0, ExprValue::Text(std::string(254, 'x'))},
      {"AMOUNT", ftInteger, 5, 0, ExprValue::Int(5)},
      {"PRICE", ftFloat, 8, 2, ExprValue::Float(12.5)},
      {"HUGE", ftFloat, 20, 4, ExprValue::Float(1e300)},
      {"BIG", ftLargeint, 19, 0, ExprValue::Int(INT64_MAX, ExprIntType::kI64)},
      {"SMALL", ftLargeint, 19, 0, ExprValue::Int(INT64_MIN, ExprIntType::kI64)},
      {"CASH", ftCurrency, 20, 4, ExprValue::Currency(INT64_MAX)},
      {"BORN", ftDate, 8, 0, ExprValue::DateTime(45000)},
      {"LAST", ftDateTime, 8, 0, ExprValue::DateTime(2958465.5)},
      {"FIRST", ftDateTime, 8, 0, ExprValue::DateTime(-693593)},
      {"NODATE", ftDate, 8, 0, ExprValue::Null()},
      {"ACTIVE", ftBoolean, 1, 0, ExprValue::Bool(true)},
      {"NOTES", ftMemo, 10, 0, ExprValue::Text("memo text")},
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TFilterOptions options;
  if (flags & 1) options.Include(foCaseInsensitive);
  if (flags & 2) options.Include(foNoPartialCompare);
  const TDBFParserOptions parser = (flags & 4) ? xpExtendedSyntax : 0;
  FakeRecord record = MakeRecord();
  try {
    TXBDBFExprParser p(&record, "", options, parser, "");
    p.SetIndexExprParams(text, options, parser, "");
    const ExprKind kind = p.Evaluate().kind;
    std::string key, again;
    p.EvaluateKey(key);
    p.EvaluateKey(again);
    fuzz::Check(again == key && p.Evaluate().kind == kind);
    if (kind == ExprKind::kInteger || kind == ExprKind::kFloat || kind == ExprKind::kCurrency)
      fuzz::Check(int(key.size()) == p.GetKeyLength());
  } catch (const Exception&) {
  }
  try {
    TXBDBFExprParser p(&record, text, options, parser, "");
    const bool first = p.EvaluateBool();
    fuzz::Check(p.EvaluateBool() == first);
  } catch (const Exception&) {
  }
  return 0;
}
