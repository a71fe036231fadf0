// The expression language of the table engine: record filters, index key
// expressions and index conditions.
//
// TXBDBFExprParser turns an expression text into a tree of TDBFExprNode
// records once (lexer and recursive-descent grammar), checks its types, and
// evaluates the tree on the current record as often as asked. In key mode it
// also lays the result out as a fixed-width index key. TXBDBFFilterExpr owns
// the nodes of one parsed expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/field_types.h"
#include "tables/expr/expr_fields.h"
#include "tables/expr/expr_value.h"

enum TDBFExprNodeKind { nkField, nkConst, nkOperator, nkFunction };

enum TDBFExprOperator {
  eoNone,
  eoEqual,
  eoNotEqual,
  eoGreater,
  eoLess,
  eoGreaterOrEqual,
  eoLessOrEqual,
  eoNot,
  eoAnd,
  eoOr,
  eoAdd,
  eoSubtract,
  eoMultiply,
  eoDivide,
  eoLike,
  eoIn,
  eoIsNull,
  eoIsNotNull,
  eoAssign
};

enum TDBFExprScope { esRecord, esAggregate, esConstant };

enum TDBFExprToken {
  ttEnd,
  ttSymbol,
  ttName,
  ttLiteral,
  ttLParen,
  ttRParen,
  ttEq,
  ttNe,
  ttGe,
  ttLe,
  ttGt,
  ttLt,
  ttAdd,
  ttSub,
  ttMul,
  ttDiv,
  ttComma,
  ttLike,
  ttIsNull,
  ttIsNotNull,
  ttIn
};

// Parser options: arithmetic and functions, aggregate expression,
// default-value expression for a named field.
enum TDBFParserOption : unsigned {
  xpExtendedSyntax = 1u << 0,
  xpAggregate = 1u << 1,
  xpDefaultExpr = 1u << 2,
};
using TDBFParserOptions = unsigned;

// The xBase functions the language knows (their table: expr_functions.h).
enum class ExprFunc : uint8_t {
  kUpper,
  kLower,
  kAnsiUpper,
  kAnsiLower,
  kSubstring,
  kSubstr,
  kStuff,
  kStrTran,
  kAllTrim,
  kTrim,
  kTrimLeft,
  kLTrim,
  kTrimRight,
  kRTrim,
  kPadR,
  kPadL,
  kPadC,
  kDtoS,
  kDtToS,
  kStr,
  kVal,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kGetDate,
  kDate,
  kTime,
  kIf,
  kIif,
  kLeft,
  kRight,
  kSpace,
  kStrZero,
  kDescend,
  kSum,
  kMin,
  kMax,
  kAvg,
  kCount,
  kCountStar
};

// One node of a parsed expression.
struct TDBFExprNode {
  TDBFExprNodeKind kind = nkConst;
  TDBFExprOperator op = eoNone;
  ExprValue data;  // field name, constant or function name
  TDBFExprNode* left = nullptr;
  TDBFExprNode* right = nullptr;
  TFieldType data_type = ftUnknown;
  int32_t data_size = 0;
  int32_t key_width = 0;
  int32_t key_decimals = 0;
  std::vector<TDBFExprNode*> args;  // function arguments; IN list items
  TDBFExprScope scope = esRecord;
  int field = -1;                    // field nodes: the resolved field
  ExprFunc func = ExprFunc::kUpper;  // function nodes
  int depth = 1;                     // height of the subtree
  ExprValue value;                   // result of the last evaluation
};

// Owner of the nodes of one parsed expression.
class TXBDBFFilterExpr {
 public:
  TXBDBFFilterExpr(xb::ExprFieldSource* data_set, TFilterOptions filter_options,
                   TDBFParserOptions parser_options, std::string field_name);
  TXBDBFFilterExpr(const TXBDBFFilterExpr&) = delete;
  TXBDBFFilterExpr& operator=(const TXBDBFFilterExpr&) = delete;
  virtual ~TXBDBFFilterExpr();

  // Allocates a node; a field node resolves its field by the upper-cased name.
  TDBFExprNode* NewNode(TDBFExprNodeKind kind, TDBFExprOperator op, const ExprValue& data,
                        TDBFExprNode* left, TDBFExprNode* right);

  xb::ExprFieldSource* DataSet() const { return data_set_; }
  const TFilterOptions& FilterOptions() const { return filter_options_; }

 protected:
  TXBDBFFilterExpr() = default;

 private:
  xb::ExprFieldSource* data_set_ = nullptr;
  TFilterOptions filter_options_;
  TDBFParserOptions parser_options_ = 0;
  std::string field_name_;
  std::vector<std::unique_ptr<TDBFExprNode>> nodes_;
};

class TXBDBFExprParser : public TXBDBFFilterExpr {
 public:
  // Nesting limit of parsed expressions (the height of the tree).
  static constexpr int kMaxDepth = 256;
  // Largest text a width argument of SPACE, PAD*, STR or STRZERO may ask for.
  static constexpr int64_t kMaxWidth = 65535;
  // Largest text STRTRAN may build (nested replacements grow geometrically).
  static constexpr size_t kMaxTextSize = 16u << 20;
  // Largest work one evaluation may do over all its calls, so that a nest of
  // calls each within kMaxTextSize still ends in bounded memory and well
  // within a second: every byte of text it builds counts one, every
  // replacement STRTRAN makes kReplacementWork (a replacement costs far more
  // than a byte copied). Past it the evaluation is refused as too large.
  static constexpr size_t kMaxTextBuilt = 128u << 20;
  static constexpr size_t kReplacementWork = 16;

  TXBDBFExprParser(xb::ExprFieldSource* data_set, std::string_view text,
                   TFilterOptions filter_options, TDBFParserOptions parser_options,
                   std::string_view field_name);
  ~TXBDBFExprParser() override;

  // Parses a filter, checks it and evaluates it once on the current record.
  void SetExprParams(std::string_view text, TFilterOptions filter_options,
                     TDBFParserOptions parser_options, std::string_view field_name);
  // Parses an index key or condition expression (no checks, no trial run).
  void SetIndexExprParams(std::string_view text, TFilterOptions filter_options,
                          TDBFParserOptions parser_options, std::string_view field_name);

  // Evaluates the expression on the current record; null without expression.
  const ExprValue& Evaluate();
  const ExprValue& EvaluateNode(TDBFExprNode* node);
  void Evaluate(Variant& result) { result = ExprToVariant(Evaluate()); }
  // Evaluates to a truth value for a record filter. A null result raises the
  // conversion error.
  bool EvaluateBool();

  // Index keys.
  void EvaluateKey(std::string& key);
  // Builds the key of values given for named fields (";"-separated); values
  // is one value or an array of values by position in the list.
  void EvaluateKeyFromValues(std::string_view field_names, const Variant& values, std::string& key,
                             char fill_char);
  int GetKeyLength() const;
  int GetKeyDecimals() const;
  int CountListedFields(std::string_view field_names, int& total) const;
  std::string GetFieldList() const;
  static int32_t ClampKeyHash(int64_t v);

  bool HasExpression() const { return root_ != nullptr; }
  TDBFExprNode* Root() const { return root_; }
  const ExprValue& LastResult() const { return result_; }
  const std::string& Text() const { return text_; }

  bool KeyMode = false;
  bool PartialKeyMode = false;
  char FillChar = ' ';
  std::string LastKey;
  int32_t KeyHash = 0;

 private:
  class KeyStateGuard;

  // Lexer.
  void NextToken();
  void ReadWord();
  void ReadQuotedString();
  void ReadNumber();
  void SkipBlanks();
  void SkipComment();
  char Peek(size_t ahead = 0) const;
  bool TokenSymbolIs(const char* word) const;
  std::string TokenFoundText() const;
  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void FailFound(const char* format) const;

  // Grammar.
  void Parse(std::string_view text, TFilterOptions filter_options, TDBFParserOptions parser_options,
             std::string_view field_name);
  TDBFExprNode* ParseExpr();
  TDBFExprNode* ParseExpr2();
  TDBFExprNode* ParseExpr3();
  TDBFExprNode* ParseExpr4();
  TDBFExprNode* ParseExpr5();
  TDBFExprNode* ParseExpr6();
  TDBFExprNode* ParseExpr7();
  TDBFExprNode* ParseArithmetic(TDBFExprNode* (TXBDBFExprParser::*operand)(), TDBFExprToken first,
                                TDBFExprOperator first_op, TDBFExprToken second,
                                TDBFExprOperator second_op);
  TDBFExprNode* ParseRelation(TDBFExprNode* left);
  TDBFExprNode* ParseFunction(ExprFunc func, const std::string& name);
  void ParseArgumentList(TDBFExprNode* node);
  TDBFExprNode* MakeNode(TDBFExprNodeKind kind, TDBFExprOperator op, const ExprValue& data,
                         TDBFExprNode* left, TDBFExprNode* right);
  void TypePair(TDBFExprNode* node);
  void TypeCheckArithOp(TDBFExprNode* node);
  void GetScopeKind(TDBFExprNode* node, TDBFExprNode* left, TDBFExprNode* right);
  void GetFuncResultInfo(TDBFExprNode* node);
  bool NextCharIsLParen() const;

  // Evaluation.
  void EvalField(TDBFExprNode* node, ExprValue& out);
  void EvalOperator(TDBFExprNode* node, ExprValue& out);
  void EvalRelation(TDBFExprNode* node, ExprValue& out);
  void EvalArithmetic(TDBFExprNode* node, ExprValue& out);
  void EvalFunction(TDBFExprNode* node, ExprValue& out);
  // The xBase functions (rows of ExprFunctionTable).
  friend struct ExprFunctionTable;
  void EvalCaseMap(TDBFExprNode* node, ExprValue& out);
  void EvalDateDigits(TDBFExprNode* node, ExprValue& out);
  void EvalStr(TDBFExprNode* node, ExprValue& out);
  void EvalVal(TDBFExprNode* node, ExprValue& out);
  void EvalStrZero(TDBFExprNode* node, ExprValue& out);
  void EvalSpace(TDBFExprNode* node, ExprValue& out);
  void EvalLeftRight(TDBFExprNode* node, ExprValue& out);
  void EvalSubstr(TDBFExprNode* node, ExprValue& out);
  void EvalStuff(TDBFExprNode* node, ExprValue& out);
  void EvalStrTran(TDBFExprNode* node, ExprValue& out);
  void EvalPad(TDBFExprNode* node, ExprValue& out);
  void EvalTrim(TDBFExprNode* node, ExprValue& out);
  void EvalDatePart(TDBFExprNode* node, ExprValue& out);
  void EvalDate(TDBFExprNode* node, ExprValue& out);
  void EvalTime(TDBFExprNode* node, ExprValue& out);
  void EvalGetDate(TDBFExprNode* node, ExprValue& out);
  void EvalIf(TDBFExprNode* node, ExprValue& out);
  void EvalDescend(TDBFExprNode* node, ExprValue& out);
  bool EqualWithPrefix(const ExprValue& a, const ExprValue& b) const;
  const ExprValue& Arg(TDBFExprNode* node, size_t index);
  void CaseFold(const ExprValue& in, ExprValue& scratch, const ExprValue*& out) const;
  void KeyLayout(const ExprValue& v, std::string& key);

  std::unique_ptr<TXBDBFFilterExpr> inner_;
  xb::ExprFieldSource* data_set_;
  TFilterOptions filter_options_;
  bool case_insensitive_ = false;    // foCaseInsensitive
  bool no_partial_compare_ = false;  // foNoPartialCompare
  TDBFParserOptions parser_options_ = 0;
  std::string field_name_;
  std::string text_;
  size_t pos_ = 0;
  size_t token_start_ = 0;
  TDBFExprToken token_ = ttEnd;
  TDBFExprToken prev_token_ = ttEnd;
  std::string token_text_;
  bool numeric_literal_ = false;
  int parse_depth_ = 0;
  std::string true_word_ = "True";
  std::string false_word_ = "False";
  TDBFExprNode* root_ = nullptr;
  ExprValue result_;
  int eval_depth_ = 0;    // EvaluateNode calls in progress
  size_t work_done_ = 0;  // work of the evaluation in progress (see kMaxTextBuilt)
  // Counts `units` of work of the evaluation in progress; raises "Result too
  // large." past kMaxTextBuilt.
  void ChargeWork(size_t units);
  ExprValue scratch_a_, scratch_b_;
  std::string text_scratch_;

  // Values mode: field values given by the caller instead of the record.
  bool values_mode_ = false;
  std::vector<int> values_fields_;
  std::vector<ExprValue> values_;
  bool values_are_array_ = false;
};
