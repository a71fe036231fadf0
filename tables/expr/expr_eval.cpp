// Evaluation of a parsed expression on the current record, and the xBase
// functions (their table: expr_functions.cpp).
//
// Every node keeps its last result in its own value slot, so evaluating a
// tree over many records reuses the same storage. In key mode the walk also
// keeps each node's key width, key decimals and data size, from which index
// keys are laid out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/expr/expr_functions.h"
#include "tables/expr/expr_parser.h"

namespace {

// Builds the message from the function name passed in, under the parser's Execute prefix.
[[noreturn]] void ThrowArgCount(const char* func) {
  throw Exception(std::string("TXBDBFExprParser.Execute: Incorrect number of arguments in ") +
                  func + " call.");
}

// A width asked of SPACE, PAD*, STR or STRZERO, refused beyond the cap so a
// bad expression cannot exhaust memory.
int64_t CheckedWidth(int64_t w, const char* func) {
  // Negative widths become 0, so SPACE(-3) yields an empty text; only widths above kMaxWidth
  // throw.
  if (w > TXBDBFExprParser::kMaxWidth)
    throw Exception(std::string("TXBDBFExprParser.Execute: Width too large in ") + func + " call.");
  return w < 0 ? 0 : w;
}

// Widths, sizes and decimals of nodes stay within the largest text an
// expression may build, so sums of them along a tree never leave int.
int32_t BoundWidth(int64_t v) {
  constexpr int64_t kMax = static_cast<int64_t>(TXBDBFExprParser::kMaxTextSize);
  // The clamp is symmetric, so a negative width stays negative but bounded.
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kMax, kMax));
}

// The leading decimal number of a text: digits, at most one point, a sign in
// front; a ".", "+" or "-" counts only when a digit follows it.
double ValOf(std::string_view text) {
  // First the trimmed text is scanned for a run of digits, plus points or signs that are followed
  // by a digit; then one sign, digits and one point are parsed from that run. Example: " -12.5kg"
  // gives -12.5, "abc" gives 0, and "1-2" gives 1 because parsing stops at the inner sign.
  std::string_view t = xb::TrimRight(xb::TrimLeft(text));
  size_t end = 0;
  while (end < t.size()) {
    char c = t[end];
    if (c >= '0' && c <= '9') {
      ++end;
      continue;
    }
    if ((c == '.' || c == '+' || c == '-') && end + 1 < t.size() && t[end + 1] >= '0' &&
        t[end + 1] <= '9') {
      ++end;
      continue;
    }
    break;
  }
  t = t.substr(0, end);
  size_t k = 0;
  bool neg = false;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
  size_t digits_start = k;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  }
  std::string_view num = t.substr(digits_start, k - digits_start);
  if (num.empty() || num == ".") return 0;
  double v = 0;
  // The sign was taken off above, so the digits are parsed as an unsigned fixed-point number and
  // negated afterwards.
  std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::fixed);
  return neg ? -v : v;
}

// '%' matches any run of characters and '_' matches any one character. On a mismatch the scan goes
// back to the last '%' and lets it take one more character. Example: "ABXC" against "A%C": the '%'
// first matches nothing, B fails against C, so the '%' grows to "B", then "BX", and then C
// matches.
bool WildMatch(std::string_view v, std::string_view p) {
  // An empty value matches only the exact pattern "%".
  if (v.empty()) return p == "%";
  size_t i = 0, j = 0, star = std::string_view::npos, mark = 0;
  while (i < v.size()) {
    if (j < p.size() && p[j] != '%' && (p[j] == '_' || p[j] == v[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == '%') {
      star = j++;
      mark = i;
    } else if (star != std::string_view::npos) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '%') ++j;
  return j == p.size();
}

void AppendPadded(std::string& out, int64_t value, int width) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  int len = static_cast<int>(r.ptr - buf);
  // Zeros are added only up to the width; a longer number is kept whole. Example: 7 at width 2
  // gives "07".
  if (len < width) out.append(static_cast<size_t>(width - len), '0');
  out.append(buf, r.ptr);
}

void DateDigits(double dt, bool with_time, std::string& out) {
  // Produces year, month and day, and when asked also hour, minute and second, each zero-padded: 8
  // or 14 digits in all.
  ExprDateParts p = ExprDecodeDateTime(dt);
  out.clear();
  AppendPadded(out, p.year, 4);
  AppendPadded(out, p.month, 2);
  AppendPadded(out, p.day, 2);
  if (with_time) {
    AppendPadded(out, p.hour, 2);
    AppendPadded(out, p.minute, 2);
    AppendPadded(out, p.second, 2);
  }
}

int64_t TruncToInt64(double d) {
  // NaN gives 0 and out-of-range values saturate, so the cast below only sees values it can
  // represent.
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

const ExprValue& TXBDBFExprParser::Evaluate() {
  // The result is reset first, so an empty tree yields null rather than the previous result.
  result_.SetNull();
  if (root_) result_ = EvaluateNode(root_);
  return result_;
}

bool TXBDBFExprParser::EvaluateBool() {
  if (!root_) return ExprToBool(ExprValue::Null());
  const ExprValue& v = EvaluateNode(root_);
  // A boolean result is stored by its value alone, avoiding a full copy of the node's slot.
  if (v.kind == ExprKind::kBoolean) {
    result_.SetBool(v.b);
    return v.b;
  }
  result_ = v;
  return ExprToBool(v);
}

const ExprValue& TXBDBFExprParser::EvaluateNode(TDBFExprNode* node) {
  ExprValue& out = node->value;
  // Only the outermost call resets the work budget, so all nested calls of one evaluation share
  // it. Leave lowers the depth even when a node throws, so the next top-level call starts fresh.
  if (eval_depth_ == 0) work_done_ = 0;  // a new evaluation starts
  ++eval_depth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{eval_depth_};
  switch (node->kind) {
    case nkConst:
      // Constants and fields return before the charge below; only the text results of operators
      // and functions count as built text.
      return node->data;
    case nkField:
      EvalField(node, out);
      return out;
    case nkOperator:
      EvalOperator(node, out);
      break;
    case nkFunction:
      EvalFunction(node, out);
      break;
    default:
      out.SetNull();
      return out;
  }
  if (out.kind == ExprKind::kText) ChargeWork(out.s.size());
  return out;
}

// Adds units to the budget of the current evaluation and throws as soon as the total passes
// kMaxTextBuilt; EvalStrTran charges its replacements here as well.
void TXBDBFExprParser::ChargeWork(size_t units) {
  work_done_ += units;
  if (work_done_ > kMaxTextBuilt) throw Exception("TXBDBFExprParser.Execute: Result too large.");
}

const ExprValue& TXBDBFExprParser::Arg(TDBFExprNode* node, size_t index) {
  // An index past the node's arguments throws a list-index error instead of reading out of range.
  if (index >= node->args.size())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return EvaluateNode(node->args[index]);
}

// ---------------------------------------------------------------------------
// Fields

namespace {

// Used for the search values of values mode: each value takes the type of the field it stands for,
// so it compares and lays out as the stored field would.
void ConvertToFieldType(TFieldType type, ExprValue& v) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: {
      if (v.kind != ExprKind::kText) {
        std::string t;
        ExprToText(v, t);
        v.SetText(t);
      }
      return;
    }
    case ftSmallint:
      // These narrowing casts keep the low bits of the integer.
      v.SetInt(static_cast<int16_t>(ExprToInt(v)), ExprIntType::kI16);
      return;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      v.SetInt(static_cast<int32_t>(ExprToInt(v)), ExprIntType::kI32);
      return;
    // Large integers are parsed strictly from the text form after TrimSpaces: leftover characters,
    // an empty text or an out-of-range number give null. Example: "42a" gives null.
    case ftLargeint: {
      std::string t;
      ExprToText(v, t);
      int64_t n = 0;
      std::string_view s = xb::TrimSpaces(t);
      auto r = std::from_chars(s.data(), s.data() + s.size(), n);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty())
        v.SetNull();
      else
        v.SetInt(n, ExprIntType::kI64);
      return;
    }
    case ftBoolean:
      v.SetBool(ExprToBool(v));
      return;
    case ftFloat:
      v.SetFloat(ExprToFloat(v));
      return;
    case ftCurrency:
    case ftBCD:
      v.SetCurrency(ExprToCurrency(v));
      return;
    case ftDate:
    case ftTime:
    case ftDateTime:
      v.SetDateTime(ExprToDateTime(v));
      return;
    default:
      return;
  }
}

}  // namespace

void TXBDBFExprParser::EvalField(TDBFExprNode* node, ExprValue& out) {
  // A partial key built from values is partial in its last given field only:
  // the fields before it are padded to their widths as in a full key, so the
  // key stays a prefix of the stored ones.
  bool partial = PartialKeyMode;
  // In values mode the value comes from the caller's search values, not from the record. With an
  // array, the field's position in values_fields_ picks its value; otherwise values_[0] serves
  // every field.
  if (values_mode_) {
    auto it = std::find(values_fields_.begin(), values_fields_.end(), node->field);
    if (it == values_fields_.end() || values_.empty()) {
      out.SetNull();
    } else {
      size_t i = static_cast<size_t>(it - values_fields_.begin());
      // Only the last given field may stay partial. Example: fields A, B and C with an array of
      // two values give given = 2; A (index 0) becomes full because 0 + 1 < 2, B (index 1) keeps
      // the partial setting, and C has no value and becomes null.
      size_t given = values_are_array_ ? std::min(values_.size(), values_fields_.size())
                                       : values_fields_.size();
      if (i + 1 < given) partial = false;
      if (values_are_array_) {
        if (i < values_.size())
          out = values_[i];
        else
          out.SetNull();
      } else {
        out = values_[0];
      }
      // Null and empty values skip conversion, so the key-mode filling below still sees them as
      // missing.
      if (!out.IsNull() && !out.IsEmpty()) ConvertToFieldType(node->data_type, out);
    }
  } else {
    // KeyMode is passed as the untrimmed flag, so key values keep their trailing blanks.
    data_set_->ReadField(node->field, KeyMode, out);
  }
  if (!KeyMode) return;
  TFieldType t = node->data_type;
  int len = 0, dec = 0, width = 0;
  data_set_->FieldMetrics(node->field, len, dec, width);
  node->key_width = len;
  // Only float and currency fields carry decimals into the key; the definition's record width
  // becomes the node's data size.
  node->key_decimals = (t == ftFloat || t == ftCurrency) ? dec : 0;
  node->data_size = width;
  size_t size = static_cast<size_t>(std::max(node->data_size, 0));
  bool text = ExprIsTextType(t);
  // A missing value still takes its place in a full key: a text becomes FillChar repeated over the
  // record width, a number becomes 0 and a boolean false. In a partial key, a missing text adds
  // nothing.
  if (out.IsNull() || out.IsEmpty()) {
    if (partial) {
      if (text) out.TextBuffer();
    } else if (text) {
      out.TextBuffer().assign(size, FillChar);
    } else if (ExprIsNumericType(t)) {
      out.SetInt(0);
    } else if (t == ftBoolean) {
      out.SetBool(false);
    }
    return;
  }
  // A present text shorter than the record width is filled out so every key has fixed positions;
  // partial keys are left short.
  if (out.IsText() && !partial && out.s.size() < size) out.s.append(size - out.s.size(), FillChar);
}

// ---------------------------------------------------------------------------
// Operators

void TXBDBFExprParser::EvalOperator(TDBFExprNode* node, ExprValue& out) {
  switch (node->op) {
    case eoAssign: {
      const ExprValue& v = EvaluateNode(node->left);
      // The value is written into the field and then read back, so the result is what the field
      // holds after its own conversion.
      data_set_->WriteField(node->right->field, v);
      data_set_->ReadField(node->right->field, false, out);
      return;
    }
    case eoOr:
      // The right side is evaluated only when the left side does not decide the result.
      out.SetBool(ExprToBool(EvaluateNode(node->left)) || ExprToBool(EvaluateNode(node->right)));
      return;
    case eoAnd:
      out.SetBool(ExprToBool(EvaluateNode(node->left)) && ExprToBool(EvaluateNode(node->right)));
      return;
    case eoNot:
      out.SetBool(!ExprToBool(EvaluateNode(node->left)));
      return;
    case eoIsNull:
    case eoIsNotNull: {
      // Outside values mode a field is asked for nullness directly, which skips reading its value.
      bool is_null = node->left->kind == nkField && !values_mode_
                         ? data_set_->FieldIsNull(node->left->field)
                         : EvaluateNode(node->left).IsNull();
      out.SetBool(node->op == eoIsNull ? is_null : !is_null);
      return;
    }
    case eoIn: {
      // The value is copied, so upper-casing it does not change the left node's own slot.
      ExprValue left = EvaluateNode(node->left);
      // Case folding applies only together with partial comparison, as it does in EvalRelation.
      bool fold = case_insensitive_ && !no_partial_compare_;
      if (fold && left.IsText()) xb::AnsiUpperInPlace(left.s);
      bool found = false;
      for (TDBFExprNode* item : node->args) {
        const ExprValue* v = &EvaluateNode(item);
        if (fold && v->IsText()) {
          // Folded items go to scratch_b_, leaving each item's own slot untouched.
          scratch_b_ = *v;
          xb::AnsiUpperInPlace(scratch_b_.s);
          v = &scratch_b_;
        }
        found = no_partial_compare_ ? ExprEqual(left, *v) : EqualWithPrefix(left, *v);
        if (found) break;
      }
      out.SetBool(found);
      return;
    }
    case eoLike: {
      const ExprValue& a = EvaluateNode(node->left);
      const ExprValue& b = EvaluateNode(node->right);
      if (a.IsNull() || b.IsNull()) {
        out.SetBool(false);
        return;
      }
      // Both sides become text in scratch slots, so matching never changes the values of the
      // operand nodes.
      ExprLenientText(a, scratch_a_.TextBuffer());
      ExprLenientText(b, scratch_b_.TextBuffer());
      if (case_insensitive_) {
        xb::AnsiUpperInPlace(scratch_a_.s);
        xb::AnsiUpperInPlace(scratch_b_.s);
      }
      out.SetBool(WildMatch(scratch_a_.s, scratch_b_.s));
      return;
    }
    case eoAdd:
    case eoSubtract:
    case eoMultiply:
    case eoDivide:
      EvalArithmetic(node, out);
      return;
    case eoEqual:
    case eoNotEqual:
    case eoGreater:
    case eoLess:
    case eoGreaterOrEqual:
    case eoLessOrEqual:
      EvalRelation(node, out);
      return;
    default:
      out.SetNull();
      return;
  }
}

// Points out at in unless in is text; for text, a folded copy in scratch is used and the original
// is left untouched.
void TXBDBFExprParser::CaseFold(const ExprValue& in, ExprValue& scratch,
                                const ExprValue*& out) const {
  out = &in;
  if (!in.IsText()) return;
  scratch.TextBuffer().assign(in.s);
  xb::AnsiUpperInPlace(scratch.s);
  out = &scratch;
}

bool TXBDBFExprParser::EqualWithPrefix(const ExprValue& a, const ExprValue& b) const {
  if (!a.IsText() || !b.IsText()) return ExprEqual(a, b);
  std::string_view s1 = a.s, s2 = b.s;
  // A trailing '*' on either side makes the comparison a prefix test over the shorter text.
  // Example: "ABC*" and "ABCDE" compare "ABC" with "ABC" and are equal; without a star, the texts
  // must match exactly.
  if (!s1.empty() && !s2.empty() && (s1.back() == '*' || s2.back() == '*')) {
    if (s1.back() == '*') s1.remove_suffix(1);
    if (s2.back() == '*') s2.remove_suffix(1);
    size_t n = std::min(s1.size(), s2.size());
    return s1.substr(0, n) == s2.substr(0, n);
  }
  return s1 == s2;
}

void TXBDBFExprParser::EvalRelation(TDBFExprNode* node, ExprValue& out) {
  const ExprValue* a = &EvaluateNode(node->left);
  const ExprValue* b = &EvaluateNode(node->right);
  if (case_insensitive_ && !no_partial_compare_) {
    CaseFold(*a, scratch_a_, a);
    CaseFold(*b, scratch_b_, b);
  }
  bool r = false;
  switch (node->op) {
    case eoEqual:
      // Only equality honours the '*' prefix rule; the other relations use ExprCompare on the
      // values, folded or not.
      r = no_partial_compare_ ? ExprEqual(*a, *b) : EqualWithPrefix(*a, *b);
      break;
    case eoNotEqual:
      r = ExprCompare(*a, *b) != 0;
      break;
    case eoGreater:
      r = ExprCompare(*a, *b) > 0;
      break;
    case eoLess:
      r = ExprCompare(*a, *b) < 0;
      break;
    case eoGreaterOrEqual:
      r = ExprCompare(*a, *b) >= 0;
      break;
    case eoLessOrEqual:
      r = ExprCompare(*a, *b) <= 0;
      break;
    default:
      break;
  }
  out.SetBool(r);
}

void TXBDBFExprParser::EvalArithmetic(TDBFExprNode* node, ExprValue& out) {
  TDBFExprNode* l = node->left;
  TDBFExprNode* r = node->right;
  const ExprValue* a = &EvaluateNode(l);
  const ExprValue* b = &EvaluateNode(r);
  // In key mode, a null operand added to a text becomes FillChar over its own node's data size (or
  // empty text in a partial key), so the parts after it keep their key positions.
  if (KeyMode && node->op == eoAdd) {
    auto fill = [this](const ExprValue* v, const ExprValue* other, TDBFExprNode* n,
                       ExprValue& scratch) {
      if (!v->IsNull() || !other->IsText()) return v;
      if (PartialKeyMode)
        scratch.TextBuffer();
      else
        scratch.TextBuffer().assign(static_cast<size_t>(std::max(n->data_size, 0)), FillChar);
      return static_cast<const ExprValue*>(&scratch);
    };
    // Both replacements are chosen before a and b change, so each fill still sees the other
    // operand's original value.
    const ExprValue* a2 = fill(a, b, l, scratch_a_);
    const ExprValue* b2 = fill(b, a, r, scratch_b_);
    a = a2;
    b = b2;
  }
  static const ExprArith kOps[] = {ExprArith::kAdd, ExprArith::kSubtract, ExprArith::kMultiply,
                                   ExprArith::kDivide};
  // Indexed by the op's distance from eoAdd, in the order add, subtract, multiply, divide.
  ExprArithmetic(kOps[node->op - eoAdd], *a, *b, out);
  if (!KeyMode) return;
  switch (node->op) {
    case eoAdd:
      // Concatenated text takes the sum of both parts' data sizes.
      if (out.IsText()) {
        node->data_size = BoundWidth(int64_t{l->data_size} + r->data_size);
      } else {
        // A numeric sum gets one digit more than the wider operand, to hold a carry.
        node->key_width = BoundWidth(int64_t{std::max(l->key_width, r->key_width)} + 1);
        node->key_decimals = std::max(l->key_decimals, r->key_decimals);
        node->data_size = node->key_width;
      }
      return;
    case eoMultiply:
      // A product's width and decimals are the sums of the operands' widths and decimals.
      node->key_width = BoundWidth(int64_t{l->key_width} + r->key_width);
      node->key_decimals = BoundWidth(int64_t{l->key_decimals} + r->key_decimals);
      break;
    default:
      node->key_width = std::max(l->key_width, r->key_width);
      node->key_decimals = std::max(l->key_decimals, r->key_decimals);
      break;
  }
  // Numeric key widths are capped at 14. If the decimals then no longer fit with a digit before
  // the point, they become width - 3. Example: multiplying widths 10 and 8 with 8 decimals each
  // gives width 18, capped to 14, and 16 decimals; since 14 < 17, the decimals become 11.
  if (node->key_width > 14) node->key_width = 14;
  if (node->key_width < node->key_decimals + 1) node->key_decimals = node->key_width - 3;
}

// ---------------------------------------------------------------------------
// Functions

namespace {

// Widths and sizes are bounded; decimals are stored as given.
void SetWidths(TDBFExprNode* node, int64_t w, int32_t d, int64_t s) {
  node->key_width = BoundWidth(w);
  node->key_decimals = d;
  node->data_size = BoundWidth(s);
}

// Replaces the occurrences of `search` from the start-th on (count of them,
// all when count <= 0), at most `allowed` times: the caller learns how often
// through `replaced`, and a call that would replace more stops with `out`
// empty. The occurrences are counted first, so the result is built at its
// final size in one piece.
void ReplaceAll(std::string_view in, std::string_view search, std::string_view with, int64_t start,
                int64_t count, std::string& out, int64_t allowed, int64_t& replaced) {
  out.clear();
  replaced = 0;
  // An empty search text replaces nothing and returns the input unchanged.
  if (search.empty()) {
    out.assign(in);
    return;
  }
  // Occurrences are numbered from 1. The seen-th is replaced when it is at or after start and
  // fewer than count have been replaced (no limit when count <= 0). Example: "a-b-c-d" with "-"
  // replaced by "+", start 2 and count 1 gives "a-b+c-d".
  auto replaces = [&](int64_t seen, int64_t done) {
    return seen >= start && (count <= 0 || done < count);
  };
  int64_t seen = 0;
  for (size_t pos = 0;;) {
    size_t hit = in.find(search, pos);
    if (hit == std::string_view::npos) break;
    // On stopping, replaced is allowed + 1, which makes the caller's charge exceed its budget.
    if (replaces(++seen, replaced) && ++replaced > allowed) return;
    pos = hit + search.size();
  }
  // The final size follows from the count alone: each replacement changes the length by the size
  // difference between with and search.
  const int64_t size =
      int64_t(in.size()) + replaced * (int64_t(with.size()) - int64_t(search.size()));
  if (size > int64_t(TXBDBFExprParser::kMaxTextSize))
    throw Exception("TXBDBFExprParser.Execute: Result too large in STRTRAN call.");
  out.resize(size_t(size));
  char* to = out.data();
  seen = 0;
  int64_t done = 0;
  size_t pos = 0;
  for (;;) {
    size_t hit = in.find(search, pos);
    if (hit == std::string_view::npos) break;
    std::memcpy(to, in.data() + pos, hit - pos);
    to += hit - pos;
    // The second pass repeats the same numbering, so exactly the occurrences counted above are
    // replaced and the rest are copied as they were.
    const std::string_view put = replaces(++seen, done) ? (++done, with) : search;
    std::memcpy(to, put.data(), put.size());
    to += put.size();
    pos = hit + search.size();
  }
  // Copies the tail after the last occurrence.
  std::memcpy(to, in.data() + pos, in.size() - pos);
}

}  // namespace

void TXBDBFExprParser::EvalFunction(TDBFExprNode* node, ExprValue& out) {
  // The result starts empty, so a function with no evaluator, or one that returns early, yields an
  // empty value.
  out.SetEmpty();
  const ExprFunctionInfo& function = ExprFunctionOf(node->func);
  const size_t argc = node->args.size();
  // Argument counts are checked here once for every function, so the evaluators below can read
  // their required arguments.
  if (argc < function.call_min_args || argc > function.call_max_args)
    ThrowArgCount(function.count_name);
  // The evaluator is a member-function pointer taken from the function table.
  if (function.eval != nullptr) (this->*function.eval)(node, out);
}

void TXBDBFExprParser::EvalCaseMap(TDBFExprNode* node, ExprValue& out) {
  TDBFExprNode* x = node->args.empty() ? nullptr : node->args[0];
  // Arg throws when there is no first argument, so x is non-null wherever it is used below.
  const ExprValue& v = Arg(node, 0);
  std::string& s = out.TextBuffer();
  if (v.IsNull()) {
    // A null argument gives FillChar over the argument's data size, which keeps the key's length.
    s.assign(static_cast<size_t>(std::max(x->data_size, 0)), FillChar);
  } else {
    ExprLenientText(v, s);
    char (*map)(char) = node->func == ExprFunc::kUpper       ? xb::AsciiUpper
                        : node->func == ExprFunc::kLower     ? xb::AsciiLower
                        : node->func == ExprFunc::kAnsiUpper ? xb::AnsiUpper
                                                             : xb::AnsiLower;
    for (char& c : s) c = map(c);
  }
  // Case mapping keeps the argument's widths.
  SetWidths(node, x->key_width, 0, x->data_size);
}

void TXBDBFExprParser::EvalDateDigits(TDBFExprNode* node, ExprValue& out) {
  const ExprValue& v = Arg(node, 0);
  // kDtToS adds the time of day: 14 digits instead of 8.
  bool with_time = node->func == ExprFunc::kDtToS;
  size_t n = with_time ? 14 : 8;
  if (v.kind == ExprKind::kDateTime) DateDigits(v.f, with_time, out.TextBuffer());
  // A date the caller left out of a partial key adds nothing, so the key
  // stays a prefix of the stored ones (as a left-out STR does).
  else if (v.IsNull() && PartialKeyMode)
    out.TextBuffer();
  else
    out.TextBuffer().assign(n, FillChar);
  SetWidths(node, static_cast<int64_t>(n), 0, static_cast<int64_t>(n));
}

void TXBDBFExprParser::EvalStr(TDBFExprNode* node, ExprValue& out) {
  TDBFExprNode* x = node->args.empty() ? nullptr : node->args[0];
  const size_t argc = node->args.size();
  // Four or more arguments give an empty text.
  if (argc >= 4) {
    out.TextBuffer();
    return;
  }
  const ExprValue& v = Arg(node, 0);
  if (v.IsNull()) {
    std::string& s = out.TextBuffer();
    // A null number fills the argument's key width, except in a partial key, where it adds
    // nothing.
    if (!PartialKeyMode) s.assign(static_cast<size_t>(std::max(x->key_width, 0)), FillChar);
    SetWidths(node, x->key_width, 0, x->key_width);
    return;
  }
  double d = ExprToFloat(v);
  // Width and decimals default to the argument's key width and key decimals; the decimals are then
  // clamped to 0..64.
  int64_t w = argc >= 2 ? CheckedWidth(ExprToInt(Arg(node, 1)), "STR") : x->key_width;
  int64_t dec = argc >= 3 ? ExprToInt(Arg(node, 2)) : x->key_decimals;
  dec = std::clamp<int64_t>(dec, 0, 64);
  std::string& s = out.TextBuffer();
  ExprFormatFixed(d, static_cast<int>(dec), s);
  // A shorter text is padded with spaces on the left up to the width; a longer one is not cut.
  // Example: a 4-character text at width 8 gets 4 leading spaces.
  if (static_cast<int64_t>(s.size()) < w) s.insert(0, static_cast<size_t>(w) - s.size(), ' ');
  SetWidths(node, argc >= 2 ? w : x->key_width, 0, argc >= 2 ? w : x->key_width);
}

void TXBDBFExprParser::EvalVal(TDBFExprNode* node, ExprValue& out) {
  TDBFExprNode* x = node->args.empty() ? nullptr : node->args[0];
  const ExprValue& v = Arg(node, 0);
  // A null argument is refused through ThrowExprConversion.
  if (v.IsNull()) ThrowExprConversion("Null", "String");
  std::string& t = scratch_a_.TextBuffer();
  ExprToText(v, t);
  out.SetFloat(ValOf(t));
  // The key width is the argument's, but at most 10.
  SetWidths(node, std::min(x->key_width, 10), 0, x->key_width);
}

void TXBDBFExprParser::EvalStrZero(TDBFExprNode* node, ExprValue& out) {
  const size_t argc = node->args.size();
  // Three or more arguments leave the empty result set by EvalFunction.
  if (argc >= 3) return;
  // The number is truncated toward zero, then zero-padded to the width (10 by default). Example:
  // STRZERO(42, 5) gives "00042".
  int64_t n = TruncToInt64(ExprToFloat(Arg(node, 0)));
  int64_t w = argc >= 2 ? CheckedWidth(ExprToInt(Arg(node, 1)), "STRZERO") : 10;
  std::string& s = out.TextBuffer();
  AppendPadded(s, n, static_cast<int>(w));
  SetWidths(node, w, 0, w);
}

void TXBDBFExprParser::EvalSpace(TDBFExprNode* node, ExprValue& out) {
  int64_t n = CheckedWidth(ExprToInt(Arg(node, 0)), "SPACE");
  // Gives FillChar repeated n times.
  out.TextBuffer().assign(static_cast<size_t>(n), FillChar);
  SetWidths(node, n, 0, n);
}

void TXBDBFExprParser::EvalLeftRight(TDBFExprNode* node, ExprValue& out) {
  ExprLenientText(Arg(node, 0), scratch_a_.TextBuffer());
  int64_t n = ExprToInt(Arg(node, 1));
  std::string_view s = scratch_a_.s;
  // The count is clamped to the text's length for the cut, but the key width keeps the asked
  // count. Example: LEFT of "AB" with 5 gives "AB" and width 5; a negative count gives an empty
  // text and width 0.
  size_t take = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(s.size())));
  if (node->func == ExprFunc::kLeft)
    out.SetText(s.substr(0, take));
  else
    out.SetText(s.substr(s.size() - take));
  int64_t w = std::max<int64_t>(n, 0);
  SetWidths(node, w, 0, w);
}

void TXBDBFExprParser::EvalSubstr(TDBFExprNode* node, ExprValue& out) {
  const size_t argc = node->args.size();
  ExprLenientText(Arg(node, 0), scratch_a_.TextBuffer());
  int64_t start = ExprToInt(Arg(node, 1));
  int64_t count = argc == 3 ? ExprToInt(Arg(node, 2)) : 0;
  std::string_view s = scratch_a_.s;
  // Start is 1-based and raised to at least 1. A start past the end gives an empty text; a missing
  // count, or one below 1, takes the rest.
  if (start < 1) start = 1;
  if (start > static_cast<int64_t>(s.size())) {
    out.TextBuffer();
  } else {
    std::string_view rest = s.substr(static_cast<size_t>(start - 1));
    if (count >= 1 && count < static_cast<int64_t>(rest.size()))
      rest = rest.substr(0, static_cast<size_t>(count));
    out.SetText(rest);
  }
  // The key width is known only from an explicit count; otherwise it is 0.
  node->key_width = BoundWidth(argc == 3 ? std::max<int64_t>(count, 0) : 0);
  node->key_decimals = 0;
}

void TXBDBFExprParser::EvalStuff(TDBFExprNode* node, ExprValue& out) {
  const size_t argc = node->args.size();
  ExprLenientText(Arg(node, 0), scratch_a_.TextBuffer());
  int64_t start = ExprToInt(Arg(node, 1));
  int64_t count = ExprToInt(Arg(node, 2));
  if (argc == 4)
    ExprLenientText(Arg(node, 3), scratch_b_.TextBuffer());
  else
    scratch_b_.TextBuffer();
  const std::string& s = scratch_a_.s;
  int64_t len = static_cast<int64_t>(s.size());
  std::string& r = out.TextBuffer();
  // A start before 1 puts the insert in front and a start past the end appends it; otherwise up to
  // count characters are removed from start. Example: "ABCDE", 2, 3, "x" keeps "A", inserts "x",
  // removes "BCD" and gives "AxE".
  if (start < 1) {
    r = scratch_b_.s + s;
  } else if (start > len) {
    r = s + scratch_b_.s;
  } else {
    size_t at = static_cast<size_t>(start - 1);
    size_t removed = count < 1 ? 0 : static_cast<size_t>(std::min<int64_t>(count, len - start + 1));
    r.append(s, 0, at);
    r.append(scratch_b_.s);
    r.append(s, at + removed, std::string::npos);
  }
  node->key_width = BoundWidth(static_cast<int64_t>(r.size()));
  node->key_decimals = 0;
}

void TXBDBFExprParser::EvalStrTran(TDBFExprNode* node, ExprValue& out) {
  const size_t argc = node->args.size();
  std::string input = ExprLenientText(Arg(node, 0));
  std::string search = ExprLenientText(Arg(node, 1));
  std::string with = argc >= 3 ? ExprLenientText(Arg(node, 2)) : std::string();
  int64_t start = argc >= 4 ? ExprToInt(Arg(node, 3)) : 1;
  int64_t count = argc >= 5 ? ExprToInt(Arg(node, 4)) : 0;
  // The replacements count as work of the evaluation: one replacement past
  // what is left of it refuses the evaluation.
  const size_t left = work_done_ < kMaxTextBuilt ? kMaxTextBuilt - work_done_ : 0;
  // The budget left is converted to a number of replacements; the one extra lets ReplaceAll signal
  // an overrun, which ChargeWork then refuses.
  const int64_t allowed = int64_t(left / kReplacementWork) + 1;
  int64_t replaced = 0;
  ReplaceAll(input, search, with, start, count, out.TextBuffer(), allowed, replaced);
  ChargeWork(size_t(replaced) * kReplacementWork);
  node->key_width = BoundWidth(static_cast<int64_t>(out.s.size()));
  node->key_decimals = 0;
}

void TXBDBFExprParser::EvalPad(TDBFExprNode* node, ExprValue& out) {
  TDBFExprNode* x = node->args.empty() ? nullptr : node->args[0];
  const size_t argc = node->args.size();
  const ExprValue& v = Arg(node, 0);
  std::string& t = scratch_a_.TextBuffer();
  // The text form of the value: IsInt64 values as plain decimals, other numbers with the
  // argument's key decimals, missing values as spaces over the argument's data size.
  if (v.IsInt64()) {
    t = std::to_string(v.i);
  } else if (v.IsNumber()) {
    ExprFormatFixed(ExprToFloat(v), std::clamp(x->key_decimals, 0, 64), t);
  } else if (v.IsNull() || v.IsEmpty()) {
    t.assign(static_cast<size_t>(std::max(x->data_size, 0)), ' ');
  } else {
    ExprLenientText(v, t);
  }
  int64_t w = CheckedWidth(ExprToInt(Arg(node, 1)), "PAD");
  char pad = ' ';
  if (argc >= 3) {
    std::string c = ExprLenientText(Arg(node, 2));
    // The pad character is the first character of the third argument, or NUL when that text is
    // empty.
    pad = c.empty() ? '\0' : c[0];
  }
  std::string& s = out.TextBuffer();
  size_t len = scratch_a_.s.size(), width = static_cast<size_t>(w);
  // A text at least as long as the width is cut to the width.
  if (len >= width) {
    s.assign(scratch_a_.s, 0, width);
    return;
  }
  size_t total = width - len;
  // PADR pads on the right, PADL pads on the left, and any other PAD variant splits the padding
  // with the odd character on the right. Example: "AB" at width 5 gives one pad before and two
  // after.
  size_t left = node->func == ExprFunc::kPadR   ? 0
                : node->func == ExprFunc::kPadL ? total
                                                : total / 2;
  s.assign(left, pad);
  s.append(scratch_a_.s);
  s.append(total - left, pad);
}

void TXBDBFExprParser::EvalTrim(TDBFExprNode* node, ExprValue& out) {
  ExprLenientText(Arg(node, 0), scratch_a_.TextBuffer());
  std::string_view s = scratch_a_.s;
  ExprFunc f = node->func;
  // Left trimming applies to kAllTrim, kTrimLeft and kLTrim; right trimming applies to kAllTrim,
  // kTrimRight, kRTrim and kTrim.
  if (f == ExprFunc::kAllTrim || f == ExprFunc::kTrimLeft || f == ExprFunc::kLTrim)
    s = xb::TrimLeft(s);
  if (f == ExprFunc::kAllTrim || f == ExprFunc::kTrimRight || f == ExprFunc::kRTrim ||
      f == ExprFunc::kTrim)
    s = xb::TrimRight(s);
  out.SetText(s);
  node->key_width = BoundWidth(static_cast<int64_t>(s.size()));
  node->key_decimals = 0;
}

void TXBDBFExprParser::EvalDatePart(TDBFExprNode* node, ExprValue& out) {
  ExprDateParts p = ExprDecodeDateTime(ExprToDateTime(Arg(node, 0)));
  // Member pointers map each part function to its field of the decoded date and to its key width:
  // 4 for the year, 2 for the other parts.
  static const struct {
    ExprFunc f;
    int ExprDateParts::*part;
    int width;
  } kParts[] = {{ExprFunc::kYear, &ExprDateParts::year, 4},
                {ExprFunc::kMonth, &ExprDateParts::month, 2},
                {ExprFunc::kDay, &ExprDateParts::day, 2},
                {ExprFunc::kHour, &ExprDateParts::hour, 2},
                {ExprFunc::kMinute, &ExprDateParts::minute, 2},
                {ExprFunc::kSecond, &ExprDateParts::second, 2}};
  for (const auto& k : kParts) {
    if (k.f != node->func) continue;
    out.SetInt(p.*k.part, ExprIntType::kU16);
    node->key_width = k.width;
    node->key_decimals = 0;
  }
}

void TXBDBFExprParser::EvalDate(TDBFExprNode* node, ExprValue& out) {
  // The whole-day part, clamped to the 32-bit range.
  out.SetInt(std::clamp<int64_t>(TruncToInt64(ExprToDateTime(Arg(node, 0))), INT32_MIN, INT32_MAX),
             ExprIntType::kI32);
}

void TXBDBFExprParser::EvalTime(TDBFExprNode* node, ExprValue& out) {
  double d = ExprToDateTime(Arg(node, 0));
  // The time of day is the fractional part of the date-time, taken as positive also for negative
  // values.
  out.SetFloat(std::fabs(d - std::trunc(d)));
}

void TXBDBFExprParser::EvalGetDate(TDBFExprNode* node, ExprValue& out) {
  std::string t = ExprLenientText(Arg(node, 0));
  double d;
  // The text must be a number, which is then used directly as the date-time value.
  if (!ExprTextToFloat(t, d))
    throw EConvertError("'" + t + "' is not a valid floating point value");
  out.SetDateTime(d);
}

void TXBDBFExprParser::EvalIf(TDBFExprNode* node, ExprValue& out) {
  // Only the chosen branch is evaluated, and the node takes that branch's key widths.
  size_t chosen = ExprToBool(Arg(node, 0)) ? 1 : 2;
  out = Arg(node, chosen);
  node->key_width = node->args[chosen]->key_width;
  node->key_decimals = node->args[chosen]->key_decimals;
}

void TXBDBFExprParser::EvalDescend(TDBFExprNode* node, ExprValue& out) {
  static const char kUnsupported[] = "Non supported argument type in DESCEND() function!";
  const ExprValue& v = Arg(node, 0);
  TDBFExprNode* x = node->args.empty() ? nullptr : node->args[0];
  // Widths default to the argument's; the cases below override them for dates and numbers.
  SetWidths(node, x->key_width, x->key_decimals, x->data_size);
  // A null argument still yields a value of its field's type, so descending keys keep their
  // layout; unsupported types throw.
  if (v.IsNull()) {
    TFieldType t = x->data_type;
    if (ExprIsTemporalType(t)) {
      out.SetInt(5231808, ExprIntType::kI32);
      node->key_width = 10;
      node->key_decimals = 0;
    } else if (ExprIsTextType(t)) {
      out.TextBuffer().assign(static_cast<size_t>(std::max(x->key_width, 0)), FillChar);
    } else if (ExprIsNumericType(t)) {
      out.SetInt(0, ExprIntType::kI32);
      node->key_width = 13;
      node->key_decimals = 2;
    } else if (t == ftBoolean) {
      out.SetBool(false);
    } else {
      throw Exception("Field type for DESCEND() not avaliable!");
    }
    return;
  }
  switch (v.kind) {
    // Example: a day value of 100 gives 2816789 - 100 = 2816689, so later dates give smaller keys.
    case ExprKind::kDateTime:
      // Dates of the calendar give 32-bit results; farther values are held
      // at the ends of that range instead of wrapping.
      out.SetInt(std::clamp<int64_t>(
                     2816789 - std::clamp<int64_t>(TruncToInt64(v.f), -4000000000, 4000000000),
                     INT32_MIN, INT32_MAX),
                 ExprIntType::kI32);
      node->key_width = 10;
      node->key_decimals = 0;
      return;
    case ExprKind::kText: {
      std::string& s = out.TextBuffer();
      // Each byte c becomes 256 - c, so byte comparisons run in reverse, while NUL stays NUL.
      // Example: 'A' (65) becomes 191.
      s.resize(v.s.size());
      for (size_t k = 0; k < v.s.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(v.s[k]);
        s[k] = static_cast<char>(c == 0 ? 0 : 256 - c);
      }
      return;
    }
    case ExprKind::kInteger:
      // Values for which IsInt64 holds are refused; other integers are negated.
      if (v.IsInt64()) throw Exception(kUnsupported);
      out.SetInt(-v.i, v.i > INT32_MAX ? ExprIntType::kI64 : ExprIntType::kI32);
      break;
    case ExprKind::kFloat:
      out.SetFloat(-v.f);
      break;
    case ExprKind::kCurrency:
      out.SetCurrency(-v.i);
      break;
    case ExprKind::kBoolean:
      out.SetBool(!v.b);
      return;
    default:
      throw Exception(kUnsupported);
  }
  // Negated numbers get key width 13 with 2 decimals; booleans and texts return before this point.
  node->key_width = 13;
  node->key_decimals = 2;
}
