// Lexer and grammar of the expression language.
//
// Grammar, lowest precedence first (recursive descent):
//   expr  := and ("OR" and)*
//   and   := not ("AND" not)*
//   not   := "NOT" rel | rel
//   rel   := add [relop add | LIKE add | IS [NOT] NULL | IN "(" expr ("," expr)* ")"]
//   add   := mul (("+" | "-") mul)*
//   mul   := prim (("*" | "/") prim)*
//   prim  := function "(" [expr ("," expr)*] ")" | NULL | True | False | field
//          | [bracketed field] | literal | "(" expr ")"
// Dotted xBase words (.T. .F. .AND. .OR. .XOR. .NOT.) and "!" read as their
// plain forms. Parse errors are EDatabaseError with the data-access layer's
// filter messages.
#include "tables/expr/expr_parser.h"

#include <cstring>

#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/expr/expr_functions.h"

namespace {

// Only ASCII letters count here; the locale plays no part, so accented letters in single-byte code
// pages are matched only through IsHigh.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes 0x81 to 0xFE are accepted as word characters, so names written in a multibyte or high code
// page lex as one word.
bool IsHigh(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsWordStart(unsigned char c) { return IsLetter(c) || c == '_' || IsHigh(c); }
bool IsWordChar(unsigned char c) {
  // Dot and square brackets are word characters, so text such as "A.B" or "T[1]" reads as a single
  // symbol, and a dotted word such as ".AND." reads whole.
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '[' || c == ']' || IsHigh(c);
}
bool IsNumberChar(unsigned char c) {
  // Signs and exponent letters belong to a number, so "1E-5" is read as one literal token.
  return IsDigit(c) || c == '.' || c == '+' || c == '-' || c == 'E' || c == 'e';
}

// A dotted xBase word and the plain word the grammar matches on in its place.
struct DotWord {
  const char* dotted;
  const char* plain;
};
const DotWord kDotWords[] = {{".T.", "TRUE"}, {".F.", "FALSE"}, {".AND.", "AND"},
                             {".OR.", "OR"},  {".XOR.", "XOR"}, {".NOT.", "NOT"}};

}  // namespace

// ---------------------------------------------------------------------------
// Node owner

TXBDBFFilterExpr::TXBDBFFilterExpr(xb::ExprFieldSource* data_set, TFilterOptions filter_options,
                                   TDBFParserOptions parser_options, std::string field_name)
    : data_set_(data_set),
      filter_options_(filter_options),
      parser_options_(parser_options),
      field_name_(std::move(field_name)) {}

// Every node lives in nodes_ and is freed with this owner, so node pointers handed out by NewNode
// stay valid exactly as long as the owner does.
TXBDBFFilterExpr::~TXBDBFFilterExpr() = default;

// Creates a node and keeps ownership of it; the caller gets a raw pointer that stays valid until
// this owner is destroyed.
TDBFExprNode* TXBDBFFilterExpr::NewNode(TDBFExprNodeKind kind, TDBFExprOperator op,
                                        const ExprValue& data, TDBFExprNode* left,
                                        TDBFExprNode* right) {
  auto node = std::make_unique<TDBFExprNode>();
  node->kind = kind;
  node->op = op;
  node->data = data;
  node->left = left;
  node->right = right;
  if (kind == nkField) {
    // Field names are matched upper-cased, so "name", "Name" and "NAME" find the same field.
    std::string name = xb::AsciiUpperCase(data.s);
    int field = data_set_ ? data_set_->FindField(name) : -1;
    // An unknown field throws before the node is stored in nodes_, so the unique_ptr frees it.
    if (field < 0) {
      std::string prefix = data_set_ ? data_set_->ComponentName() : std::string();
      throw EDatabaseError((prefix.empty() ? "" : prefix + ": ") + "Field '" + name +
                           "' not found");
    }
    // A field node copies the field's number, type and size from the data set, which TypePair and
    // the default-expression check later read.
    node->field = field;
    node->data_type = data_set_->FieldType(field);
    node->data_size = data_set_->FieldSize(field);
  }
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

// ---------------------------------------------------------------------------
// Parser set-up

TXBDBFExprParser::TXBDBFExprParser(xb::ExprFieldSource* data_set, std::string_view text,
                                   TFilterOptions filter_options, TDBFParserOptions parser_options,
                                   std::string_view field_name)
    : inner_(std::make_unique<TXBDBFFilterExpr>(data_set, filter_options, parser_options,
                                                std::string(field_name))),
      data_set_(data_set),
      filter_options_(filter_options) {
  // With no text nothing is parsed and root_ stays null.
  result_.SetNull();
  if (!text.empty()) SetExprParams(text, filter_options, parser_options, field_name);
}

TXBDBFExprParser::~TXBDBFExprParser() = default;

// Resets all lexer and parser state for a new text; SetExprParams and SetIndexExprParams call it
// before reading the first token.
void TXBDBFExprParser::Parse(std::string_view text, TFilterOptions filter_options,
                             TDBFParserOptions parser_options, std::string_view field_name) {
  // root_ is cleared before inner_ is replaced, because replacing inner_ frees every node of the
  // previous parse, and root_ must not point at freed nodes.
  root_ = nullptr;
  result_.SetNull();
  parser_options_ = parser_options;
  filter_options_ = filter_options;
  case_insensitive_ = filter_options.Contains(foCaseInsensitive);
  no_partial_compare_ = filter_options.Contains(foNoPartialCompare);
  inner_.reset();
  inner_ = std::make_unique<TXBDBFFilterExpr>(data_set_, filter_options, parser_options,
                                              std::string(field_name));
  // The lexer works on a private copy, so the caller's text need not outlive the parse.
  text_.assign(text.data(), text.size());
  pos_ = 0;
  token_start_ = 0;
  // prev_token_ starts at ttEnd so a leading "-" reads as the sign of a number and not as
  // subtraction.
  token_ = prev_token_ = ttEnd;
  parse_depth_ = 0;
  field_name_.assign(field_name.data(), field_name.size());
}

// Parses a filter, aggregate or default-value expression, checks its type and scope, evaluates it
// once into result_, and only then stores root_; if any step throws, root_ stays null.
void TXBDBFExprParser::SetExprParams(std::string_view text, TFilterOptions filter_options,
                                     TDBFParserOptions parser_options,
                                     std::string_view field_name) {
  Parse(text, filter_options, parser_options, field_name);
  NextToken();
  // Empty or blank text gives no tree, and the function returns with root_ null and result_ null.
  TDBFExprNode* root = token_ != ttEnd ? ParseExpr() : nullptr;
  if (!root) return;
  // Tokens left after a complete expression, such as the second "=" in "A = B = C", end the parse
  // with this error.
  if (token_ != ttEnd) Fail("Filter expression incorrectly terminated");
  if (parser_options & xpAggregate) {
    if (root->scope != esAggregate) Fail("Expression is not an aggregate expression");
  } else if (root->scope == esAggregate) {
    Fail("Aggregate expressions not allowed in filters");
  }
  // For a default expression the target field named by field_name_ is wrapped in an assignment
  // node, with the expression as its left operand and the field as its right.
  if (parser_options & xpDefaultExpr) {
    ExprValue name = ExprValue::Text(field_name_);
    TDBFExprNode* field = MakeNode(nkField, eoNone, name, nullptr, nullptr);
    // A text result assigned to a date, time or Boolean field is retyped to the field's type, so a
    // quoted constant can serve as a default for such a field.
    if ((ExprIsTemporalType(field->data_type) || field->data_type == ftBoolean) &&
        ExprIsTextType(root->data_type))
      root->data_type = field->data_type;
    TFieldType a = root->data_type, b = field->data_type;
    // Types are compatible only within the same family: temporal, numeric, text or Boolean.
    bool same = (ExprIsTemporalType(a) && ExprIsTemporalType(b)) ||
                (ExprIsNumericType(a) && ExprIsNumericType(b)) ||
                (ExprIsTextType(a) && ExprIsTextType(b)) || (a == ftBoolean && b == ftBoolean);
    if (!same) Fail("Type mismatch in expression");
    root = MakeNode(nkOperator, eoAssign, ExprValue(), root, field);
  } else if (!(parser_options & xpAggregate) && root->data_type != ftBoolean) {
    Fail("Incorrectly formed filter expression");
  }
  result_ = EvaluateNode(root);
  root_ = root;
}

// Parses an index key expression: it checks only that the text ends cleanly, with no type or scope
// checks and no evaluation, and any result type is accepted.
void TXBDBFExprParser::SetIndexExprParams(std::string_view text, TFilterOptions filter_options,
                                          TDBFParserOptions parser_options,
                                          std::string_view field_name) {
  Parse(text, filter_options, parser_options, field_name);
  NextToken();
  TDBFExprNode* root = token_ != ttEnd ? ParseExpr() : nullptr;
  if (root && token_ != ttEnd) Fail("Filter expression incorrectly terminated");
  root_ = root;
}

// ---------------------------------------------------------------------------
// Lexer

char TXBDBFExprParser::Peek(size_t ahead) const {
  // Past the end this returns '\0'; an embedded zero byte also reads as '\0'.
  size_t p = pos_ + ahead;
  return p < text_.size() ? text_[p] : '\0';
}

// Never returns; every parse error goes through here as an EDatabaseError.
void TXBDBFExprParser::Fail(const std::string& message) const { throw EDatabaseError(message); }

// The found text runs from the start of the current token up to the lexer position, quoted; for
// example, an unexpected "AND" gives "'AND'".
std::string TXBDBFExprParser::TokenFoundText() const {
  if (token_ == ttEnd) return "nothing";
  size_t end = pos_ < text_.size() ? pos_ : text_.size();
  std::string found(1, '\'');
  found.append(text_, token_start_, end - token_start_);
  found += '\'';
  return found;
}

// The format must contain "%s", which is replaced with the text of the current token.
void TXBDBFExprParser::FailFound(const char* format) const {
  std::string message(format);
  size_t at = message.find("%s");
  message.replace(at, 2, TokenFoundText());
  Fail(message);
}

void TXBDBFExprParser::SkipBlanks() {
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // Every byte from 1 to 32 counts as a blank, which covers tabs, line breaks and the other
    // control characters.
    if (c < 1 || c > 32) break;
    ++pos_;
  }
}

// One comment "/* ... */" may stand where a token begins. The scan stops at
// the first "*"; a "/" must follow it.
void TXBDBFExprParser::SkipComment() {
  if (Peek() != '/' || Peek(1) != '*') return;
  pos_ += 2;
  while (Peek() != '*' && Peek() != '\0') ++pos_;
  if (Peek() == '*') {
    ++pos_;
    if (Peek() == '/') {
      ++pos_;
      return;
    }
  }
  // On an unterminated comment the character is '\0' and the message shows empty quotes.
  char c = Peek();
  Fail(std::string("Invalid filter expression character: '") +
       (c == '\0' ? std::string() : std::string(1, c)) + "'");
}

// The first character is consumed without a check, because NextToken calls this only after testing
// it as a word start or a ".".
void TXBDBFExprParser::ReadWord() {
  size_t start = pos_;
  ++pos_;
  while (IsWordChar(static_cast<unsigned char>(Peek()))) ++pos_;
  token_text_ = text_.substr(start, pos_ - start);
}

void TXBDBFExprParser::ReadQuotedString() {
  // The string may be opened with either quote mark; only the same mark closes it.
  char quote = Peek();
  ++pos_;
  token_text_.clear();
  size_t kept = 0;
  for (;;) {
    char c = Peek();
    // Only the true end of the text ends the string with an error; an embedded zero byte before
    // the end is kept as a character.
    if (c == '\0' && pos_ >= text_.size()) Fail("Unterminated string constant");
    ++pos_;
    // A doubled quote stands for one quote character: 'it''s' reads as it's.
    if (c == quote) {
      if (Peek() != quote) break;
      ++pos_;
    }
    // Only the first 256 characters are kept; the rest of the string is read past and dropped.
    if (kept < 256) {
      token_text_ += c;
      ++kept;
    }
  }
}

void TXBDBFExprParser::ReadNumber() {
  size_t start = pos_;
  ++pos_;
  while (IsNumberChar(static_cast<unsigned char>(Peek()))) ++pos_;
  token_text_ = text_.substr(start, pos_ - start);
  token_ = ttLiteral;
  // The flag makes ParseExpr7 type the literal as ftFloat and convert its decimal point; NextToken
  // clears it before each token.
  numeric_literal_ = true;
}

void TXBDBFExprParser::NextToken() {
  // The previous token decides whether a following "-" is subtraction or a sign.
  prev_token_ = token_;
  token_text_.clear();
  numeric_literal_ = false;
  SkipBlanks();
  SkipComment();
  SkipBlanks();
  token_start_ = pos_;
  unsigned char c = static_cast<unsigned char>(Peek());
  // The end of the text or a zero byte gives ttEnd, and pos_ moves to the end so every later call
  // also returns ttEnd.
  if (pos_ >= text_.size() || c == '\0') {
    pos_ = text_.size();
    token_start_ = pos_;
    token_ = ttEnd;
    return;
  }
  if (IsWordStart(c)) {
    ReadWord();
    token_ = ttSymbol;
    if (xb::EqualsIgnoreAsciiCase(token_text_, "LIKE")) {
      token_ = ttLike;
    } else if (xb::EqualsIgnoreAsciiCase(token_text_, "IN")) {
      token_ = ttIn;
    } else if (xb::EqualsIgnoreAsciiCase(token_text_, "IS")) {
      // IS reads the following letters straight from the text, so "IS NULL" and "IS NOT NULL" each
      // become a single token.
      auto read_letters = [this]() {
        SkipBlanks();
        size_t s = pos_;
        while (IsLetter(static_cast<unsigned char>(Peek()))) ++pos_;
        return text_.substr(s, pos_ - s);
      };
      std::string word = read_letters();
      if (xb::EqualsIgnoreAsciiCase(word, "NULL")) {
        token_ = ttIsNull;
      } else if (xb::EqualsIgnoreAsciiCase(word, "NOT") &&
                 xb::EqualsIgnoreAsciiCase(read_letters(), "NULL")) {
        token_ = ttIsNotNull;
      } else {
        // IS followed by anything other than NULL or NOT NULL is rejected here.
        Fail("Invalid use of keyword");
      }
    }
    return;
  }
  if (c == '.') {
    ReadWord();
    // ".T.", ".F.", ".AND.", ".OR.", ".XOR." and ".NOT." become their plain words in any letter
    // case; any other word starting with "." stays a symbol as read.
    for (const DotWord& d : kDotWords)
      if (xb::EqualsIgnoreAsciiCase(token_text_, d.dotted)) {
        token_text_ = d.plain;
        break;
      }
    token_ = ttSymbol;
    return;
  }
  if (c == '!') {
    ++pos_;
    token_text_ = "NOT";
    token_ = ttSymbol;
    return;
  }
  // A bracketed name runs to the first "]" and has no escape for that character; the brackets are
  // dropped and the token is a ttName, so reserved words can be used as field names.
  if (c == '[') {
    size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) Fail("Unterminated field name");
    token_text_ = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    token_ = ttName;
    return;
  }
  if (c == '\'' || c == '"') {
    ReadQuotedString();
    token_ = ttLiteral;
    return;
  }
  if (c == '-' || IsDigit(c)) {
    // A "-" after a literal, name, symbol or ")" is subtraction; anywhere else it starts a
    // negative number, as in "(-5)" or at the start of the text.
    bool after_value = prev_token_ == ttLiteral || prev_token_ == ttName ||
                       prev_token_ == ttSymbol || prev_token_ == ttRParen;
    if (after_value && c == '-') {
      ++pos_;
      token_ = ttSub;
      return;
    }
    ReadNumber();
    return;
  }
  static const struct {
    char c;
    TDBFExprToken t;
  } kSingle[] = {{'(', ttLParen}, {')', ttRParen}, {'*', ttMul}, {'+', ttAdd},
                 {',', ttComma},  {'/', ttDiv},    {'=', ttEq}};
  for (const auto& s : kSingle)
    if (c == static_cast<unsigned char>(s.c)) {
      ++pos_;
      token_ = s.t;
      return;
    }
  // "<" covers three operators: "<", "<=" and "<>".
  if (c == '<') {
    ++pos_;
    token_ = ttLt;
    if (Peek() == '=') {
      ++pos_;
      token_ = ttLe;
    } else if (Peek() == '>') {
      ++pos_;
      token_ = ttNe;
    }
    return;
  }
  if (c == '>') {
    ++pos_;
    token_ = ttGt;
    if (Peek() == '=') {
      ++pos_;
      token_ = ttGe;
    }
    return;
  }
  Fail(std::string("Invalid filter expression character: '") + static_cast<char>(c) + "'");
}

// Only symbol tokens match a keyword, so a bracketed name such as [OR] never reads as an operator.
bool TXBDBFExprParser::TokenSymbolIs(const char* word) const {
  return token_ == ttSymbol && xb::EqualsIgnoreAsciiCase(token_text_, word);
}

// Looks past blanks without moving pos_; this is what tells a function call "F (x)" from a field
// named F.
bool TXBDBFExprParser::NextCharIsLParen() const {
  size_t p = pos_;
  while (p < text_.size() && static_cast<unsigned char>(text_[p]) >= 1 &&
         static_cast<unsigned char>(text_[p]) <= 32)
    ++p;
  return p < text_.size() && text_[p] == '(';
}

// ---------------------------------------------------------------------------
// Grammar

TDBFExprNode* TXBDBFExprParser::MakeNode(TDBFExprNodeKind kind, TDBFExprOperator op,
                                         const ExprValue& data, TDBFExprNode* left,
                                         TDBFExprNode* right) {
  // A node's depth is one more than its deeper operand's, so a leaf has depth 1; argument lists
  // raise the depth separately where they are parsed.
  TDBFExprNode* node = inner_->NewNode(kind, op, data, left, right);
  int depth = 0;
  if (left) depth = left->depth;
  if (right && right->depth > depth) depth = right->depth;
  node->depth = depth + 1;
  if (node->depth > kMaxDepth) Fail("Filter expression nested too deeply");
  return node;
}

TDBFExprNode* TXBDBFExprParser::ParseExpr() {
  // parse_depth_ counts nested ParseExpr calls made through parentheses, IN lists and arguments,
  // so deep nesting fails before the recursion grows the stack further; Parse resets the count
  // after a throw.
  if (++parse_depth_ > kMaxDepth) Fail("Filter expression nested too deeply");
  TDBFExprNode* left = ParseExpr2();
  // Operators join from the left: "A OR B OR C" becomes (A OR B) OR C.
  while (TokenSymbolIs("OR")) {
    NextToken();
    TDBFExprNode* right = ParseExpr2();
    TDBFExprNode* node = MakeNode(nkOperator, eoOr, ExprValue(), left, right);
    node->data_type = ftBoolean;
    GetScopeKind(node, left, right);
    left = node;
  }
  --parse_depth_;
  return left;
}

TDBFExprNode* TXBDBFExprParser::ParseExpr2() {
  TDBFExprNode* left = ParseExpr3();
  while (TokenSymbolIs("AND")) {
    NextToken();
    TDBFExprNode* right = ParseExpr3();
    TDBFExprNode* node = MakeNode(nkOperator, eoAnd, ExprValue(), left, right);
    node->data_type = ftBoolean;
    GetScopeKind(node, left, right);
    left = node;
  }
  return left;
}

TDBFExprNode* TXBDBFExprParser::ParseExpr3() {
  // NOT takes one relation as its operand, so "NOT A = B" negates the comparison.
  if (TokenSymbolIs("NOT")) {
    NextToken();
    TDBFExprNode* operand = ParseExpr4();
    TDBFExprNode* node = MakeNode(nkOperator, eoNot, ExprValue(), operand, nullptr);
    node->data_type = ftBoolean;
    GetScopeKind(node, operand, nullptr);
    return node;
  }
  return ParseExpr4();
}

TDBFExprNode* TXBDBFExprParser::ParseExpr4() {
  TDBFExprNode* left = ParseExpr5();
  // At most one relational operator is taken; any second one is left for the caller to reject.
  switch (token_) {
    case ttEq:
    case ttNe:
    case ttGe:
    case ttLe:
    case ttGt:
    case ttLt:
    case ttLike:
    case ttIsNull:
    case ttIsNotNull:
    case ttIn:
      return ParseRelation(left);
    default:
      return left;
  }
}

TDBFExprNode* TXBDBFExprParser::ParseRelation(TDBFExprNode* left) {
  static const struct {
    TDBFExprToken t;
    TDBFExprOperator op;
  } kRelations[] = {{ttEq, eoEqual},       {ttNe, eoNotEqual},   {ttGe, eoGreaterOrEqual},
                    {ttLe, eoLessOrEqual}, {ttGt, eoGreater},    {ttLt, eoLess},
                    {ttLike, eoLike},      {ttIsNull, eoIsNull}, {ttIsNotNull, eoIsNotNull},
                    {ttIn, eoIn}};
  TDBFExprOperator op = eoNone;
  // Each token appears once in the table, so op gets exactly one match.
  for (const auto& r : kRelations)
    if (r.t == token_) op = r.op;
  NextToken();
  if (op == eoIn) {
    if (token_ != ttLParen) FailFound("'(' expected but %s found");
    NextToken();
    TDBFExprNode* node = MakeNode(nkOperator, eoIn, ExprValue(), left, nullptr);
    node->data_type = ftBoolean;
    if (token_ == ttRParen) Fail("IN predicate list may not be empty");
    while (token_ != ttRParen && token_ != ttEnd) {
      TDBFExprNode* item = ParseExpr();
      // Against a temporal left operand every list item takes that type, so quoted items compare
      // as dates or times.
      if (ExprIsTemporalType(left->data_type)) item->data_type = left->data_type;
      node->args.push_back(item);
      // Items are not operands of MakeNode, so the IN node's depth is raised by hand for each one.
      if (item->depth + 1 > node->depth) node->depth = item->depth + 1;
      if (node->depth > kMaxDepth) Fail("Filter expression nested too deeply");
      if (token_ == ttComma)
        NextToken();
      else if (token_ != ttRParen)
        FailFound("')' or ',' expected but %s found");
    }
    if (token_ != ttRParen) FailFound("')' expected but %s found");
    NextToken();
    // The scope comes from the left operand alone; the scopes of the list items are not combined.
    GetScopeKind(node, left, nullptr);
    return node;
  }
  TDBFExprNode* right = nullptr;
  // IS NULL and IS NOT NULL take no right operand; every other relation reads one at the additive
  // level.
  if (op != eoIsNull && op != eoIsNotNull) right = ParseExpr5();
  TDBFExprNode* node = MakeNode(nkOperator, op, ExprValue(), left, right);
  if (right) TypePair(node);
  node->data_type = ftBoolean;
  GetScopeKind(node, left, right);
  return node;
}

// Matches the types of a comparison's two operands, changing constants and text sides to suit the
// other side.
void TXBDBFExprParser::TypePair(TDBFExprNode* node) {
  TDBFExprNode* l = node->left;
  TDBFExprNode* r = node->right;
  // A constant compared with a field takes the field's type and size; for example, a quoted
  // constant compared with a numeric field becomes numeric.
  if (l->kind == nkField && r->kind == nkConst) {
    r->data_type = l->data_type;
    r->data_size = l->data_size;
  } else if (r->kind == nkField && l->kind == nkConst) {
    l->data_type = r->data_type;
    l->data_size = r->data_size;
  }
  // LIKE on a large-object field is allowed; its constant pattern is treated as a string, and no
  // further checks run.
  if (ExprIsLargeObjectType(l->data_type) && node->op == eoLike) {
    if (r->kind == nkConst) r->data_type = ftString;
    return;
  }
  auto bad = [](TFieldType t) { return t == ftBytes || ExprIsLargeObjectType(t); };
  // Byte fields and large objects cannot be compared in any other way.
  if (bad(l->data_type) || bad(r->data_type)) Fail("Type mismatch in expression");
  if (ExprIsTemporalType(l->data_type) && ExprIsTextType(r->data_type))
    r->data_type = l->data_type;
  else if (ExprIsTemporalType(r->data_type) && ExprIsTextType(l->data_type))
    l->data_type = r->data_type;
}

// Gives an arithmetic node its result type: number and number give a float, text plus text gives a
// string, date plus number gives a date-time, date minus number keeps the date's type, and date
// minus date gives a float.
void TXBDBFExprParser::TypeCheckArithOp(TDBFExprNode* node) {
  TDBFExprNode* l = node->left;
  TDBFExprNode* r = node->right;
  TFieldType lt = l->data_type, rt = r->data_type;
  TDBFExprOperator op = node->op;
  if (ExprIsNumericType(lt) && ExprIsNumericType(rt)) {
    node->data_type = ftFloat;
  } else if (ExprIsTextType(lt) && ExprIsTextType(rt) && op == eoAdd) {
    node->data_type = ftString;
  } else if (ExprIsTemporalType(lt) && ExprIsNumericType(rt) && op == eoAdd) {
    node->data_type = ftDateTime;
  } else if (ExprIsTemporalType(lt) && ExprIsNumericType(rt) && op == eoSubtract) {
    node->data_type = lt;
  } else if (ExprIsTemporalType(lt) && ExprIsTemporalType(rt) && op == eoSubtract) {
    node->data_type = ftFloat;
  } else if (ExprIsTextType(lt) && ExprIsTemporalType(rt) && op == eoSubtract) {
    l->data_type = rt;
    node->data_type = ftFloat;
  } else if (ExprIsTextType(lt) && l->kind == nkConst && ExprIsNumericType(rt)) {
    l->data_type = ftDateTime;
  } else {
    Fail("Type mismatch in expression");
  }
}

// Combines the operands' scopes: constant with constant stays constant, aggregate with constant is
// aggregate, record with constant is record; for example, SUM(X) + 1 is aggregate, while X +
// SUM(X) fails.
void TXBDBFExprParser::GetScopeKind(TDBFExprNode* node, TDBFExprNode* left, TDBFExprNode* right) {
  if (!left && !right) return;
  if (!right) {
    node->scope = left->scope;
    return;
  }
  if (!left) {
    node->scope = right->scope;
    return;
  }
  TDBFExprScope a = left->scope, b = right->scope;
  if ((a == esRecord && b == esAggregate) || (a == esAggregate && b == esRecord))
    Fail("Operation cannot mix aggregate value with record-varying value");
  if (a == esConstant && b == esConstant)
    node->scope = esConstant;
  else if (a == esAggregate || b == esAggregate)
    node->scope = esAggregate;
  else
    node->scope = esRecord;
}

TDBFExprNode* TXBDBFExprParser::ParseExpr5() {
  return ParseArithmetic(&TXBDBFExprParser::ParseExpr6, ttAdd, eoAdd, ttSub, eoSubtract);
}

TDBFExprNode* TXBDBFExprParser::ParseExpr6() {
  return ParseArithmetic(&TXBDBFExprParser::ParseExpr7, ttMul, eoMultiply, ttDiv, eoDivide);
}

// One level of arithmetic: operands of the next level joined, left to right,
// by the level's two operators.
TDBFExprNode* TXBDBFExprParser::ParseArithmetic(TDBFExprNode* (TXBDBFExprParser::*operand)(),
                                                TDBFExprToken first, TDBFExprOperator first_op,
                                                TDBFExprToken second, TDBFExprOperator second_op) {
  // Operators join from the left: "A - B - C" becomes (A - B) - C.
  TDBFExprNode* left = (this->*operand)();
  while (token_ == first || token_ == second) {
    // Arithmetic is accepted only with xpExtendedSyntax.
    if (!(parser_options_ & xpExtendedSyntax))
      Fail("Arithmetic in filter expressions not supported");
    TDBFExprOperator op = token_ == first ? first_op : second_op;
    NextToken();
    TDBFExprNode* right = (this->*operand)();
    TDBFExprNode* node = MakeNode(nkOperator, op, ExprValue(), left, right);
    TypeCheckArithOp(node);
    GetScopeKind(node, left, right);
    left = node;
  }
  return left;
}

TDBFExprNode* TXBDBFExprParser::ParseExpr7() {
  TDBFExprNode* node = nullptr;
  const ExprFunctionInfo* function = nullptr;
  switch (token_) {
    case ttSymbol:
      // A known function name counts as a call only with extended syntax and a following "(";
      // otherwise the word is looked up as a field.
      if ((parser_options_ & xpExtendedSyntax) && NextCharIsLParen() &&
          (function = FindExprFunction(token_text_)) != nullptr) {
        std::string name = token_text_;
        node = ParseFunction(function->func, name);
      } else if (TokenSymbolIs("NULL")) {
        node = MakeNode(nkConst, eoNone, ExprValue::Null(), nullptr, nullptr);
        node->scope = esConstant;
      } else if (TokenSymbolIs(true_word_.c_str()) || TokenSymbolIs(false_word_.c_str())) {
        node = MakeNode(nkConst, eoNone, ExprValue::Bool(TokenSymbolIs(true_word_.c_str())),
                        nullptr, nullptr);
        node->scope = esConstant;
      } else {
        node = MakeNode(nkField, eoNone, ExprValue::Text(token_text_), nullptr, nullptr);
        node->scope = esRecord;
      }
      break;
    case ttName:
      node = MakeNode(nkField, eoNone, ExprValue::Text(token_text_), nullptr, nullptr);
      node->scope = esRecord;
      break;
    case ttLiteral:
      // A number stays a text, written with the locale's decimal separator.
      if (numeric_literal_) {
        // With a "," separator, for example, "1.5" becomes "1,5", so the later conversion to a
        // number can read it under the current settings.
        char sep = DefaultFormatSettings().DecimalSeparator;
        if (sep != '.')
          for (char& c : token_text_)
            if (c == '.') c = sep;
      }
      node = MakeNode(nkConst, eoNone, ExprValue::Text(token_text_), nullptr, nullptr);
      node->data_type = numeric_literal_ ? ftFloat : ftString;
      node->scope = esConstant;
      break;
    case ttLParen:
      // The inner expression keeps its own type and scope; no node is made for the parentheses.
      NextToken();
      node = ParseExpr();
      if (token_ != ttRParen) FailFound("')' expected but %s found");
      break;
    default:
      FailFound("Expression expected but %s found");
  }
  // Consumes the primary's last token: the word or literal itself, or the ")" that ParseFunction
  // and the parenthesis case leave current.
  NextToken();
  return node;
}

TDBFExprNode* TXBDBFExprParser::ParseFunction(ExprFunc func, const std::string& name) {
  std::string data = name;
  // On entry the current token is the function name, so this moves to the "(".
  NextToken();
  if (token_ != ttLParen) FailFound("'(' expected but %s found");
  NextToken();
  // COUNT(*) becomes its own function, with the node text "COUNT(*)".
  if (func == ExprFunc::kCount && token_ == ttMul) {
    data = "COUNT(*)";
    func = ExprFunc::kCountStar;
    NextToken();
  }
  TDBFExprNode* node = MakeNode(nkFunction, eoNone, ExprValue::Text(data), nullptr, nullptr);
  node->func = func;
  // An empty list leaves token_ on the ")" for ParseExpr7 to consume.
  if (token_ != ttRParen) ParseArgumentList(node);
  GetFuncResultInfo(node);
  return node;
}

// Parses comma-separated arguments up to the ")", which is left current; each argument is a full
// expression, so it may contain OR and AND.
void TXBDBFExprParser::ParseArgumentList(TDBFExprNode* node) {
  ++parse_depth_;
  while (token_ != ttRParen && token_ != ttEnd) {
    TDBFExprNode* arg = ParseExpr();
    node->args.push_back(arg);
    // Arguments are not operands of MakeNode, so the function node's depth is raised by hand for
    // each one.
    if (arg->depth + 1 > node->depth) node->depth = arg->depth + 1;
    if (node->depth > kMaxDepth) Fail("Filter expression nested too deeply");
    if (token_ == ttComma)
      NextToken();
    else if (token_ != ttRParen)
      FailFound("')' or ',' expected but %s found");
  }
  if (token_ != ttRParen) FailFound("')' expected but %s found");
  --parse_depth_;
}

void TXBDBFExprParser::GetFuncResultInfo(TDBFExprNode* node) {
  const ExprFunctionInfo& function = ExprFunctionOf(node->func);
  // Having fewer arguments than min_args is reported as a type mismatch, not as an argument-count
  // error.
  if (node->args.size() < function.min_args) Fail("Type mismatch in expression");
  TDBFExprNode* first = node->args.empty() ? nullptr : node->args[0];
  node->data_type = function.result_of_first ? first->data_type : function.result;
  // The first argument's scope is used unless the table fixes the scope as aggregate or constant;
  // with no arguments and no fixed scope, the node keeps the scope it was created with.
  if (first) node->scope = first->scope;
  if (function.scope == ExprFuncScope::kAggregate) node->scope = esAggregate;
  if (function.scope == ExprFuncScope::kConstant) node->scope = esConstant;
}
