// Index keys from an expression: the fixed-width key text an index stores per
// record, its 32-bit hash, keys built from values given by the caller, and
// which fields an expression names.
//
// Key text layout by the value's kind (W and D are the root node's key width
// and key decimals after the evaluation):
//   64-bit integer   decimal digits of |v| padded with "0" on the left to W;
//                    W times "0" when wider
//   other numbers    |v| in fixed notation with D decimals, right-aligned in
//                    W with blanks turned to "0"; when wider, W times "0"
//                    with a "." at position W - D
//   negative number  every character c of the above mapped to 92 - c, so
//                    negative keys sort before positive ones, larger
//                    magnitudes first ("0".."9" become "," .. "#")
//   truth value      "T" or "F"
//   date-time        YYYYMMDD (ftDate), HHMMSS (ftTime), YYYYMMDDHHMMSS
//   empty or null    FillChar repeated the root's data size
//   text             the text as evaluated (key mode pads fields to width)
// The hash is the number clamped to 32 bits, -1/0 for truth values, the day
// number for dates, and the first four key bytes big-endian for texts.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/db/field_names.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/expr/expr_parser.h"

namespace {

void NegateKeyChars(std::string& key) {
  for (char& c : key) c = static_cast<char>(92 - static_cast<unsigned char>(c));
}

int32_t TextHash(const std::string& key) {
  uint32_t h = 0;
  for (size_t k = 0; k < 4; ++k)
    h = (h << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
  return static_cast<int32_t>(h);
}

void DateKey(double dt, TFieldType type, std::string& key) {
  ExprDateParts p = ExprDecodeDateTime(dt);
  char buf[32];
  if (type == ftTime)
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", p.hour, p.minute, p.second);
  else if (type == ftDateTime)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  else
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  key = buf;
}

// The names of a ";"-separated list (platform/db/field_names.h), upper-cased.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names = xb::SplitFieldNames(list);
  for (std::string& name : names)
    for (char& c : name) c = xb::AsciiUpper(c);
  return names;
}

std::string UpperName(const TDBFExprNode* node) {
  std::string name = node->data.s;
  for (char& c : name) c = xb::AsciiUpper(c);
  return name;
}

// Field nodes in tree order: left operand, right operand, then arguments.
template <typename Visit>
void WalkFields(const TDBFExprNode* node, Visit& visit) {
  if (!node) return;
  if (node->kind == nkField) visit(node);
  WalkFields(node->left, visit);
  WalkFields(node->right, visit);
  for (const TDBFExprNode* arg : node->args) WalkFields(arg, visit);
}

}  // namespace

int32_t TXBDBFExprParser::ClampKeyHash(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void TXBDBFExprParser::KeyLayout(const ExprValue& v, std::string& key) {
  const int w = root_ ? std::max(root_->key_width, 0) : 0;
  const int d = root_ ? std::max(root_->key_decimals, 0) : 0;
  key.clear();
  switch (v.kind) {
    case ExprKind::kInteger:
      if (v.IsInt64()) {
        uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, mag);
        size_t len = static_cast<size_t>(r.ptr - buf);
        if (len <= static_cast<size_t>(w)) {
          key.assign(static_cast<size_t>(w) - len, '0');
          key.append(buf, len);
          if (v.i < 0) NegateKeyChars(key);
        } else {
          key.assign(static_cast<size_t>(w), '0');
        }
        KeyHash = ClampKeyHash(v.i);
        return;
      }
      [[fallthrough]];
    case ExprKind::kFloat:
    case ExprKind::kCurrency: {
      double x = ExprToFloat(v);
      ExprFormatFixed(std::fabs(x), d, key);
      if (key.size() <= static_cast<size_t>(w)) {
        std::string padded(static_cast<size_t>(w) - key.size(), '0');
        padded += key;
        key.swap(padded);
        if (x < 0) NegateKeyChars(key);
      } else {
        key.assign(static_cast<size_t>(w), '0');
        if (d != 0 && w - d >= 1) key[static_cast<size_t>(w - d - 1)] = '.';
      }
      double t = std::trunc(x);
      KeyHash = std::isnan(t) ? 0
                              : ClampKeyHash(t >= 9.2e18    ? INT64_MAX
                                             : t <= -9.2e18 ? INT64_MIN
                                                            : static_cast<int64_t>(t));
      return;
    }
    case ExprKind::kBoolean:
      key.assign(1, v.b ? 'T' : 'F');
      KeyHash = v.b ? -1 : 0;
      return;
    case ExprKind::kDateTime: {
      DateKey(v.f, root_ ? root_->data_type : ftDate, key);
      double days = std::trunc(v.f);
      KeyHash = ClampKeyHash(static_cast<int64_t>(std::clamp(days, -4e9, 4e9)));
      return;
    }
    case ExprKind::kEmpty:
    case ExprKind::kNull:
      key.assign(root_ ? static_cast<size_t>(std::max(root_->data_size, 0)) : 0, FillChar);
      KeyHash = 0;
      return;
    case ExprKind::kText:
      key = v.s;
      KeyHash = TextHash(key);
      return;
  }
}

void TXBDBFExprParser::EvaluateKey(std::string& key) {
  if (root_)
    KeyLayout(EvaluateNode(root_), key);
  else
    KeyLayout(ExprValue::Null(), key);
  LastKey = key;
}

// Switches the values mode and the fill character for one key built from
// given values, and puts them back on every way out.
class TXBDBFExprParser::KeyStateGuard {
 public:
  KeyStateGuard(TXBDBFExprParser& p, char fill) : p_(p) {
    p_.values_mode_ = true;
    if (fill != ' ') p_.FillChar = fill;
  }
  ~KeyStateGuard() {
    p_.values_mode_ = false;
    p_.values_.clear();
    p_.values_fields_.clear();
    p_.FillChar = ' ';
  }
  KeyStateGuard(const KeyStateGuard&) = delete;
  KeyStateGuard& operator=(const KeyStateGuard&) = delete;

 private:
  TXBDBFExprParser& p_;
};

void TXBDBFExprParser::EvaluateKeyFromValues(std::string_view field_names, const Variant& values,
                                             std::string& key, char fill_char) {
  std::vector<int> fields;
  for (const std::string& name : SplitNames(field_names)) {
    int f = data_set_ ? data_set_->FindField(name) : -1;
    if (f < 0) {
      std::string prefix = data_set_ ? data_set_->ComponentName() : std::string();
      throw EDatabaseError((prefix.empty() ? "" : prefix + ": ") + "Field '" + name +
                           "' not found");
    }
    fields.push_back(f);
  }
  KeyStateGuard guard(*this, fill_char);
  values_fields_ = std::move(fields);
  values_are_array_ = values.IsArray();
  values_.clear();
  if (values_are_array_) {
    values_.resize(values.Count());
    for (size_t k = 0; k < values.Count(); ++k) ExprFromVariant(values[k], values_[k]);
  } else {
    values_.resize(1);
    ExprFromVariant(values, values_[0]);
  }
  EvaluateKey(key);
}

int TXBDBFExprParser::GetKeyLength() const { return root_ ? root_->key_width : 0; }

int TXBDBFExprParser::GetKeyDecimals() const { return root_ ? root_->key_decimals : 0; }

int TXBDBFExprParser::CountListedFields(std::string_view field_names, int& total) const {
  std::vector<std::string> names = SplitNames(field_names);
  int count = 0;
  bool counting = true;
  total = 0;
  auto visit = [&](const TDBFExprNode* node) {
    ++total;
    if (!counting) return;
    if (std::find(names.begin(), names.end(), UpperName(node)) != names.end())
      ++count;
    else
      counting = false;
  };
  WalkFields(root_, visit);
  return count;
}

std::string TXBDBFExprParser::GetFieldList() const {
  std::string list;
  auto visit = [&](const TDBFExprNode* node) {
    list += UpperName(node);
    list += ';';
  };
  WalkFields(root_, visit);
  return list;
}
