/*
 * Describes every built-in expression function in one constant table, one row per ExprFunc. Each
 * row holds the function's name, its enumerator, argument-count figures, a second name, a result
 * type, a flag, a scope and the parser evaluator that computes it. The aggregate rows have no
 * evaluator. A compile-time check keeps row i holding function i, so ExprFunctionOf can index the
 * table directly, while FindExprFunction scans it by name without regard to ASCII case.
 */
#include "tables/expr/expr_functions.h"

#include <iterator>

#include "platform/sys/text.h"

// The table is a member of a friend of the parser so that it may name the
// parser's private evaluators.
struct ExprFunctionTable {
  using P = TXBDBFExprParser;
  using F = ExprFunc;
  // Short aliases keep each row to one line; they carry the same values as the ExprFunctionInfo
  // and ExprFuncScope members they name.
  static constexpr uint8_t kAny = ExprFunctionInfo::kAnyCount;
  static constexpr ExprFuncScope kFirst = ExprFuncScope::kFirstArgument;
  static constexpr ExprFuncScope kAggregate = ExprFuncScope::kAggregate;
  static constexpr ExprFuncScope kConstant = ExprFuncScope::kConstant;

  // In the order of ExprFunc.
  static constexpr ExprFunctionInfo kRows[] = {
      {"UPPER", F::kUpper, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalCaseMap},
      {"LOWER", F::kLower, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalCaseMap},
      {"ANSIUPPER", F::kAnsiUpper, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalCaseMap},
      {"ANSILOWER", F::kAnsiLower, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalCaseMap},
      {"SUBSTRING", F::kSubstring, 1, 2, 3, "SUBSTR", ftString, false, kFirst, &P::EvalSubstr},
      {"SUBSTR", F::kSubstr, 1, 2, 3, "SUBSTR", ftString, false, kFirst, &P::EvalSubstr},
      {"STUFF", F::kStuff, 1, 3, 4, "STUFF", ftString, false, kFirst, &P::EvalStuff},
      {"STRTRAN", F::kStrTran, 1, 2, 5, "STRTRAN", ftString, false, kFirst, &P::EvalStrTran},
      {"ALLTRIM", F::kAllTrim, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"TRIM", F::kTrim, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"TRIMLEFT", F::kTrimLeft, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"LTRIM", F::kLTrim, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"TRIMRIGHT", F::kTrimRight, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"RTRIM", F::kRTrim, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalTrim},
      {"PADR", F::kPadR, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalPad},
      {"PADL", F::kPadL, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalPad},
      {"PADC", F::kPadC, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalPad},
      {"DTOS", F::kDtoS, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalDateDigits},
      {"DTTOS", F::kDtToS, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalDateDigits},
      {"STR", F::kStr, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalStr},
      {"VAL", F::kVal, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalVal},
      {"YEAR", F::kYear, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"MONTH", F::kMonth, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"DAY", F::kDay, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"HOUR", F::kHour, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"MINUTE", F::kMinute, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"SECOND", F::kSecond, 1, 0, kAny, "", ftInteger, false, kFirst, &P::EvalDatePart},
      {"GETDATE", F::kGetDate, 0, 0, kAny, "", ftDateTime, false, kConstant, &P::EvalGetDate},
      {"DATE", F::kDate, 1, 0, kAny, "", ftDate, false, kFirst, &P::EvalDate},
      {"TIME", F::kTime, 1, 0, kAny, "", ftTime, false, kFirst, &P::EvalTime},
      {"IF", F::kIf, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalIf},
      {"IIF", F::kIif, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalIf},
      {"LEFT", F::kLeft, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalLeftRight},
      {"RIGHT", F::kRight, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalLeftRight},
      {"SPACE", F::kSpace, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalSpace},
      {"STRZERO", F::kStrZero, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalStrZero},
      {"DESCEND", F::kDescend, 1, 0, kAny, "", ftString, false, kFirst, &P::EvalDescend},
      {"SUM", F::kSum, 1, 0, kAny, "", ftFloat, false, kAggregate, nullptr},
      {"MIN", F::kMin, 1, 0, kAny, "", ftUnknown, true, kAggregate, nullptr},
      {"MAX", F::kMax, 1, 0, kAny, "", ftUnknown, true, kAggregate, nullptr},
      {"AVG", F::kAvg, 1, 0, kAny, "", ftFloat, false, kAggregate, nullptr},
      {"COUNT", F::kCount, 1, 0, kAny, "", ftInteger, false, kAggregate, nullptr},
      // COUNT(*): the parser turns COUNT followed by "(*" into this one; no
      // word token ever equals its name.
      {"COUNT(*)", F::kCountStar, 0, 0, kAny, "", ftInteger, false, kAggregate, nullptr},
  };
};

namespace {

// Holds only when every row's func equals its index and the row count is kCountStar + 1, so no
// ExprFunc up to kCountStar is skipped or repeated. As an example, swapping the SUBSTRING and
// SUBSTR rows puts kSubstr (5) at index 4, and the check fails.
constexpr bool InFunctionOrder() {
  for (size_t i = 0; i < std::size(ExprFunctionTable::kRows); ++i)
    if (static_cast<size_t>(ExprFunctionTable::kRows[i].func) != i) return false;
  // The loop alone cannot see a missing last row: dropping COUNT(*) leaves 42 rows that all match
  // their indices, but 42 differs from kCountStar + 1 = 43.
  return std::size(ExprFunctionTable::kRows) == static_cast<size_t>(ExprFunc::kCountStar) + 1;
}
// Breaks the build rather than letting ExprFunctionOf return the wrong row.
static_assert(InFunctionOrder(), "one row per function, in the order of ExprFunc");

}  // namespace

// Linear scan in table order; the first row whose name matches wins. "count(*)" matches only that
// exact text, which a word token never is.
const ExprFunctionInfo* FindExprFunction(std::string_view name) {
  for (const ExprFunctionInfo& row : ExprFunctionTable::kRows)
    if (xb::EqualsIgnoreAsciiCase(name, row.name)) return &row;
  // No row matched; callers must test for null before using the result.
  return nullptr;
}

// Indexes the table by the enumerator's value, relying on the order the static_assert enforces.
// func must lie between 0 and kCountStar, because the index is not range-checked.
const ExprFunctionInfo& ExprFunctionOf(ExprFunc func) {
  return ExprFunctionTable::kRows[static_cast<size_t>(func)];
}
