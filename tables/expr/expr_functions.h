// The xBase functions of the expression language, one row each: the name an
// expression calls it by, how many arguments it takes, the type and scope of
// its result, and the member of the parser that evaluates it. The parser's
// list of names, its result typing and the evaluator all read this table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/db/field_types.h"
#include "tables/expr/expr_parser.h"

// How a function's result gets its scope: the scope of its first argument,
// or always aggregate or constant.
enum class ExprFuncScope : uint8_t { kFirstArgument, kAggregate, kConstant };

struct ExprFunctionInfo {
  using Evaluator = void (TXBDBFExprParser::*)(TDBFExprNode*, ExprValue&);
  static constexpr uint8_t kAnyCount = 255;

  std::string_view name;  // as written in expressions, any letter case
  ExprFunc func;
  // Fewer arguments than min_args: the parser raises "Type mismatch in
  // expression". A call whose count lies outside call_min_args ..
  // call_max_args raises the argument-count error naming count_name when it
  // is evaluated.
  uint8_t min_args;
  uint8_t call_min_args, call_max_args;
  const char* count_name;
  // The result's type; result_of_first: the type of the first argument.
  TFieldType result;
  bool result_of_first;
  ExprFuncScope scope;
  Evaluator eval;  // nullptr: parsed but not evaluated (aggregates)
};

// The function called `name` (letter case ignored), or nullptr.
const ExprFunctionInfo* FindExprFunction(std::string_view name);
// The row of a function.
const ExprFunctionInfo& ExprFunctionOf(ExprFunc func);
