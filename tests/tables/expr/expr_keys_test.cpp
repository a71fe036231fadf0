// Index keys laid out from expressions and from given values; which fields a
// key expression names.
#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"
#include "tables/expr/expr_parser.h"
#include "tests/tables/expr/expr_fake_record.h"

namespace {

// Each test builds its own record from this list. Every field has a type, a width and a decimal
// count, and a number's width is its whole key width with the decimal point counted: PRICE N(10,2)
// keys as "0000012.50".
FakeRecord MakeRecord() {
  return FakeRecord({
      {"NAME", ftString, 10, 0, ExprValue::Text("AB")},
      {"CITY", ftString, 10, 0, ExprValue::Text("ROME")},
      {"BIG", ftLargeint, 10, 0, ExprValue::Int(123, ExprIntType::kI64)},  // N(10,0)
      {"QTY", ftInteger, 5, 0, ExprValue::Int(123)},                       // N(5,0)
      {"PRICE", ftFloat, 10, 2, ExprValue::Float(12.5)},                   // N(10,2)
      {"RATE", ftFloat, 8, 2, ExprValue::Float(1234567.5)},                // N(8,2)
      {"ZIP", ftInteger, 5, 0, ExprValue::Int(4711)},
      {"ACTIVE", ftBoolean, 1, 0, ExprValue::Bool(true)},
      {"BORN", ftDate, 8, 0, ExprValue::DateTime(45000)},  // 2023-03-15
  });
}

// Wraps one key-mode parser over one record, so a test can read the key along with the parser's
// KeyHash, LastKey and widths after the same evaluation.
struct KeyParser {
  explicit KeyParser(FakeRecord& rec, const std::string& text)
      : p(&rec, "", {}, xpExtendedSyntax, "") {
    // In key mode text stays padded to its field width and a blank logical reads as false, as the
    // tests below expect.
    p.KeyMode = true;
    p.SetIndexExprParams(text, {}, xpExtendedSyntax, "");
  }
  std::string Key() {
    std::string key;
    p.EvaluateKey(key);
    return key;
  }
  TXBDBFExprParser p;
};

// Builds a fresh parser on each call, so the key reflects the record's values at that moment.
std::string Key(FakeRecord& rec, const std::string& text) { return KeyParser(rec, text).Key(); }

TEST(ExprKeys, NumberLayouts) {
  FakeRecord rec = MakeRecord();
  // Keys round half away from zero to the field's decimals. This holds even for 1.005 and -2.675,
  // whose doubles lie just below the half. Hashes keep only the integer part, cut toward zero, so
  // -12.5 gives -12.
  const struct {
    const char* field;
    ExprValue value;
    const char* key;
    int32_t hash;
  } cases[] = {
      {"BIG", ExprValue::Int(123, ExprIntType::kI64), "0000000123", 123},
      {"BIG", ExprValue::Int(-123, ExprIntType::kI64), ",,,,,,,+*)", -123},
      {"BIG", ExprValue::Int(12345678901, ExprIntType::kI64), "0000000000", INT32_MAX},
      {"PRICE", ExprValue::Float(12.5), "0000012.50", 12},
      {"PRICE", ExprValue::Float(-12.5), ",,,,,+*.',", -12},
      {"PRICE", ExprValue::Float(0.005), "0000000.01", 0},
      {"PRICE", ExprValue::Float(1.005), "0000001.01", 1},
      {"PRICE", ExprValue::Float(-2.675), ",,,,,,*.&$", -2},  // 2.68 negated
      {"QTY", ExprValue::Int(123), "00123", 123},
      {"QTY", ExprValue::Int(-12), ",,,+*", -12},
      {"QTY", ExprValue::Int(123456), "00000", 123456},
      {"QTY", ExprValue::Null(), "00000", 0},
      {"RATE", ExprValue::Float(1234567.5), "00000.00", 1234567},
  };
  // A value too wide for its field keys as zeros of the field's width while the hash keeps the
  // value: QTY 123456 in N(5,0) gives "00000" with hash 123456. 12345678901 does not fit 32 bits,
  // so its hash stops at INT32_MAX.
  for (const auto& c : cases) {
    rec.Set(c.field, c.value);
    KeyParser k(rec, c.field);
    EXPECT_EQ(k.Key(), c.key) << c.field;
    EXPECT_EQ(k.p.KeyHash, c.hash) << c.field;
    EXPECT_EQ(k.p.LastKey, c.key);
  }
  // Negative keys sort before positive ones, larger magnitudes first.
  std::string keys[4];
  // Each byte of every negative key shown above lies below '0' in ASCII, so negative keys sort
  // ahead of positive ones.
  const int values[] = {-500, -5, 5, 500};
  for (int k = 0; k < 4; ++k) {
    rec.Set("QTY", ExprValue::Int(values[k]));
    keys[k] = Key(rec, "QTY");
  }
  EXPECT_LT(keys[0], keys[1]);
  EXPECT_LT(keys[1], keys[2]);
  EXPECT_LT(keys[2], keys[3]);
}

TEST(ExprKeys, WidthsOfNumberKeys) {
  FakeRecord rec = MakeRecord();
  // Length and decimals follow the field definition, N(10,2).
  KeyParser price(rec, "PRICE");
  price.Key();
  EXPECT_EQ(price.p.GetKeyLength(), 10);
  EXPECT_EQ(price.p.GetKeyDecimals(), 2);
  // 123 + 4711 = 4834, laid out in 6 places.
  KeyParser sum(rec, "QTY+ZIP");
  EXPECT_EQ(sum.Key(), "004834");  // max(5,5)+1 wide
  // 12.5 * 123 = 1537.5, right-aligned in 14 places.
  KeyParser product(rec, "PRICE*QTY");
  EXPECT_EQ(product.Key(), "00000001537.50");  // widths add up: 15 cut to 14, 2 decimals
  EXPECT_EQ(product.p.GetKeyLength(), 14);
  // STR right-aligns QTY in 5 places and NAME keeps its 10-byte padding, 15 bytes in all.
  KeyParser str(rec, "STR(QTY,5)+NAME");
  EXPECT_EQ(str.Key(), "  123AB        ");
  // STRZERO pads with zeros, and its width argument becomes the key length.
  KeyParser zero(rec, "STRZERO(QTY,6)");
  EXPECT_EQ(zero.Key(), "000123");
  EXPECT_EQ(zero.p.GetKeyLength(), 6);
}

TEST(ExprKeys, TextDateAndTruthLayouts) {
  FakeRecord rec = MakeRecord();
  KeyParser name(rec, "NAME");
  EXPECT_EQ(name.Key(), "AB        ");
  // A text key's hash packs its first four bytes with the first one highest, so "AB  " gives 0x41,
  // 0x42, 0x20, 0x20.
  EXPECT_EQ(name.p.KeyHash, 0x41422020);
  // UPPER keeps NAME's padding, so DTOS's YYYYMMDD starts at byte 11.
  EXPECT_EQ(Key(rec, "UPPER(NAME)+DTOS(BORN)"), "AB        20230315");
  EXPECT_EQ(Key(rec, "NAME+CITY"), "AB        ROME      ");
  EXPECT_EQ(Key(rec, "BORN"), "20230315");
  EXPECT_EQ(Key(rec, "ACTIVE"), "T");
  rec.Set("ACTIVE", ExprValue::Null());
  KeyParser active(rec, "ACTIVE");
  EXPECT_EQ(active.Key(), "F");  // a blank logical field is false in key mode
  EXPECT_EQ(active.p.KeyHash, 0);
  // A blank date keys as eight blanks, through DTOS as well.
  rec.Set("BORN", ExprValue::Null());
  EXPECT_EQ(Key(rec, "BORN"), "        ");
  EXPECT_EQ(Key(rec, "DTOS(BORN)+NAME"), "        AB        ");
  // A blank text field fills its whole width with blanks.
  rec.Set("NAME", ExprValue::Null());
  EXPECT_EQ(Key(rec, "NAME"), "          ");
  KeyParser shortkey(rec, "LEFT(CITY,1)");
  EXPECT_EQ(shortkey.Key(), "R");
  EXPECT_EQ(shortkey.p.KeyHash, 0x52000000);  // bytes beyond the key count as 0
}

TEST(ExprKeys, ConditionsSeeUntrimmedFields) {
  FakeRecord rec = MakeRecord();
  for (const auto& c : std::vector<std::pair<const char*, bool>>{
           {"NAME='AB'", false}, {"NAME='AB*'", true}, {"TRIM(NAME)='AB'", true}}) {
    // NAME compares as its padded 10-byte value. A plain 'AB' therefore fails, while 'AB*' and
    // TRIM(NAME) match.
    KeyParser k(rec, c.first);
    EXPECT_EQ(ExprToBool(k.p.Evaluate()), c.second) << c.first;
  }
}

TEST(ExprKeys, KeysFromGivenValues) {
  FakeRecord rec = MakeRecord();
  KeyParser k(rec, "NAME+CITY");
  std::string key;
  // The fill character pads the given text and fills every field not named, here CITY. FillChar
  // returns to a blank afterwards.
  k.p.EvaluateKeyFromValues("NAME", Variant("ab"), key, '#');
  EXPECT_EQ(key, "ab########" + std::string(10, '#'));
  EXPECT_EQ(k.p.FillChar, ' ');
  // Names match without regard to case and pair with the array elements in order.
  k.p.EvaluateKeyFromValues("name;city", VarArrayOf({"ab", "x"}), key, ' ');
  EXPECT_EQ(key, "ab        x         ");
  k.p.EvaluateKeyFromValues("NAME;CITY", VarArrayOf({"ab"}), key, ' ');
  EXPECT_EQ(key, "ab        " + std::string(10, ' '));  // missing element: null
  // Partial keys: no padding, unnamed fields empty.
  k.p.PartialKeyMode = true;
  k.p.EvaluateKeyFromValues("NAME", Variant("ab"), key, ' ');
  EXPECT_EQ(key, "ab");
  k.p.PartialKeyMode = false;
  // Afterwards the record is read again.
  EXPECT_EQ(k.Key(), "AB        ROME      ");

  KeyParser num(rec, "QTY");
  // A given value takes the field's layout: five zero-padded places here.
  num.p.EvaluateKeyFromValues("QTY", Variant(42), key, ' ');
  EXPECT_EQ(key, "00042");
  num.p.EvaluateKeyFromValues("QTY", Variant("17"), key, ' ');  // converted to the field's type
  EXPECT_EQ(key, "00017");
  KeyParser date(rec, "BORN");
  // 45001 is one day past BORN's 45000, so the key moves to the next day.
  date.p.EvaluateKeyFromValues("BORN", Variant::Date(45001), key, ' ');
  EXPECT_EQ(key, "20230316");
}

// A field left out of a partial key adds nothing, whatever function wraps it,
// so a search on the leading fields finds the stored keys they begin; a full
// key still fills the left-out field in (a left-out number counts as 0).
TEST(ExprKeys, LeftOutFieldsAddNothingToPartialKeys) {
  FakeRecord rec = MakeRecord();
  const struct {
    const char* expr;
    const char* full_tail;
  } cases[] = {
      {"NAME+DTOS(BORN)", "        "},
      {"NAME+STR(QTY,5)", "    0"},
      {"NAME+CITY", "          "},
  };
  for (const auto& c : cases) {
    // The partial key stops after NAME. The full key appends the left-out part as if it were
    // blank: eight blanks for DTOS of a date, "    0" for STR of QTY rather than the record's 123,
    // and ten blanks for CITY.
    KeyParser k(rec, c.expr);
    std::string key;
    k.p.PartialKeyMode = true;
    k.p.EvaluateKeyFromValues("NAME", Variant("ab"), key, ' ');
    EXPECT_EQ(key, "ab") << c.expr;
    k.p.PartialKeyMode = false;
    k.p.EvaluateKeyFromValues("NAME", Variant("ab"), key, ' ');
    EXPECT_EQ(key, std::string("ab        ") + c.full_tail) << c.expr;
  }
}

TEST(ExprKeys, ValuesModeEndsOnErrors) {
  FakeRecord rec = MakeRecord();
  KeyParser k(rec, "QTY");
  std::string key;
  // The failed conversion throws EVariantError. FillChar and reading from the record still come
  // back, as the checks after the catch show.
  try {
    k.p.EvaluateKeyFromValues("QTY", Variant("x"), key, '#');
    ADD_FAILURE() << "no error";
  } catch (const EVariantError&) {
  }
  EXPECT_EQ(k.p.FillChar, ' ');
  EXPECT_EQ(k.Key(), "00123");  // the record's value again
  try {
    // An unknown name surfaces as the record's lookup error.
    k.p.EvaluateKeyFromValues("NOPE", Variant(1), key, ' ');
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "fake: Field 'NOPE' not found");
  }
}

TEST(ExprKeys, ListedFields) {
  FakeRecord rec = MakeRecord();
  KeyParser k(rec, "NAME+STR(ZIP,5)+CITY");
  int total = -1;
  // Returns how many of the expression's leading field references, taken in order, are named in
  // the list, and sets total to the count of all references. Here NAME is listed, ZIP is not, so
  // the result is 1 of 3.
  EXPECT_EQ(k.p.CountListedFields("NAME;CITY", total), 1);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(k.p.CountListedFields("name;zip", total), 2);
  EXPECT_EQ(k.p.CountListedFields("CITY", total), 0);
  // Whole names only: NAME is not listed in FIRSTNAME or NAMES.
  EXPECT_EQ(k.p.CountListedFields("FIRSTNAME;CITY", total), 0);
  EXPECT_EQ(k.p.CountListedFields("NAMES;ZIP", total), 0);
  // Each reference appears once per use, in order, each followed by ';'.
  EXPECT_EQ(k.p.GetFieldList(), "NAME;ZIP;CITY;");
  KeyParser twice(rec, "NAME+CITY+NAME");
  EXPECT_EQ(twice.p.GetFieldList(), "NAME;CITY;NAME;");
  // A parser with no expression has an empty field list, key length 0, and count and total both 0.
  TXBDBFExprParser none(&rec, "", {}, xpExtendedSyntax, "");
  EXPECT_EQ(none.GetFieldList(), "");
  EXPECT_EQ(none.GetKeyLength(), 0);
  EXPECT_EQ(none.CountListedFields("NAME", total), 0);
  EXPECT_EQ(total, 0);
}

}  // namespace
