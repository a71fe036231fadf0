// Field value conversion: record bytes <-> native values, null tests, and
// the guarantee that nothing is written outside a field.
#include "tables/format/field_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/format/dbf_file.h"

namespace {

// One field at offset 1 of a record that has guard bytes around it.
class Field {
 public:
  Field(char letter, uint16_t len, uint16_t dec = 0, xBaseVersion v = xBaseIII,
        TXBDBFType ext = dbftUndefined, uint8_t flags = 0)
      : defs_(v) {
    TXBDBFFieldDef& d = defs_.Add();
    d.SetName("F");
    d.Setfield_type(letter);
    d.Setextend_type(ext);
    d.Setlen(len);
    d.Setdec(dec);
    d.FieldFlag().SetFieldFlag(flags);
    d.FillDescriptorSizes();
    d.SetOffset(1);
    ApplyReadTypeTable(d, v, v, defs_);
    ctx.version = v;
    ctx.lob_version = v;
    record_.assign(d.RecordWidth + 2 + 8, 0xEE);
  }
  const TXBDBFFieldDef& def() const { return defs_.Items(0); }
  TXBDBFFieldDef& def() { return defs_.Items(0); }
  uint32_t width() const { return def().RecordWidth; }

  void SetBytes(const std::string& bytes) {
    ASSERT_EQ(bytes.size(), width());
    std::memcpy(record_.data() + 1, bytes.data(), bytes.size());
  }
  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(record_.data() + 1), width());
  }
  // Reads into a native buffer; checks the null test agrees with the read.
  bool Get(std::vector<uint8_t>& native) {
    native.assign(NativeValueSize(def()) + 8, 0xCC);
    const bool has = GetFieldValue(def(), ctx, record_.data(), native.data());
    EXPECT_EQ(GetFieldValue(def(), ctx, record_.data(), nullptr), has) << "null test differs";
    return has;
  }
  template <class T>
  bool Get(T& value) {
    std::vector<uint8_t> native;
    const bool has = Get(native);
    if (has) std::memcpy(&value, native.data(), sizeof(T));
    return has;
  }
  std::string GetText(bool* has = nullptr) {
    std::vector<uint8_t> native;
    const bool h = Get(native);
    if (has) *has = h;
    return h ? std::string(reinterpret_cast<const char*>(native.data())) : std::string("<null>");
  }
  void Set(const void* native) {
    SetFieldValue(def(), ctx, record_.data(), native);
    ExpectGuards();
  }
  template <class T>
  void SetValue(T value) {
    Set(&value);
  }
  void SetText(const std::string& text) { Set(text.c_str()); }
  void SetNull() { Set(nullptr); }
  void ExpectGuards() const {
    EXPECT_EQ(record_[0], 0xEE);
    for (size_t i = 1 + width(); i < record_.size(); ++i) {
      if (static_cast<int>(i) != own_byte) {
        EXPECT_EQ(record_[i], 0xEE) << i;
      }
    }
  }
  uint8_t* Record() { return record_.data(); }

  FieldValueContext ctx;
  int own_byte = -1;  // a record byte outside the field that the test gives it

 private:
  TXBDBFFieldDefs defs_;
  std::vector<uint8_t> record_;
};

NativeDate Day(int y, int m, int d) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateYMD(y, m, d, t));
  return DateTimeToNativeDate(t);
}

TEST(FieldValuesCharacter, ReadWithAndWithoutTrimming) {
  struct Case {
    std::string stored;
    bool trim;
    std::string expected;  // "<null>" for no value
  } cases[] = {
      {"ABC       ", true, "ABC"},    {"ABC       ", false, "ABC       "},
      {"          ", true, "<null>"}, {"          ", false, "          "},
      {"  A B     ", true, "  A B"},
  };
  for (const auto& c : cases) {
    Field f('C', 10);
    f.ctx.trim_c_type = c.trim;
    f.SetBytes(c.stored);
    EXPECT_EQ(f.GetText(), c.expected) << c.stored << c.trim;
  }
}

TEST(FieldValuesCharacter, WritePadsCutsAndBlanksNull) {
  struct Case {
    std::string text, stored;
  } cases[] = {{"ABC", "ABC       "},
               {"", "          "},
               {"ABCDEFGHIJKLMN", "ABCDEFGHIJ"},
               {std::string("AB\0CD", 5), "AB        "}};
  for (const auto& c : cases) {
    Field f('C', 10);
    f.Set(c.text.data());
    EXPECT_EQ(f.Bytes(), c.stored);
  }
  Field f('C', 10);
  f.SetText("XYZ");
  f.SetNull();
  EXPECT_EQ(f.Bytes(), std::string(10, ' '));
}

TEST(FieldValuesNumeric, ReadIntegerAndFloatTexts) {
  struct Case {
    uint16_t len, dec;
    std::string stored;
    bool has;
    double value;
  } cases[] = {
      {3, 0, "  5", true, 5},
      {3, 0, "5  ", false, 0},
      {3, 0, "   ", false, 0},
      {3, 0, " -7", true, -7},
      {3, 0, " +4", true, 4},
      {3, 0, " 1a", false, 0},
      {3, 0, "- 1", false, 0},
      {3, 0, "  -", false, 0},
      {3, 0, std::string("\0\0\0", 3), false, 0},
      {10, 0, "9999999999", true, 9999999999.0},
      {10, 0, "-999999999", true, -999999999},
      {8, 2, "   12.50", true, 12.5},
      {8, 2, "   12,50", true, 12.5},
      {8, 2, "  -0.25 ", true, -0.25},
      {8, 2, "        ", false, 0},
      {8, 2, "  12.5.1", false, 0},
      {8, 2, "   1e2  ", true, 100},
      {8, 2, "     inf", false, 0},
      {8, 2, "     .  ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.stored + "]");
    Field f('N', c.len, c.dec);
    f.SetBytes(c.stored);
    std::vector<uint8_t> native;
    ASSERT_EQ(f.Get(native), c.has);
    if (!c.has) continue;
    double got = 0;
    switch (f.def().DataType) {
      case ftInteger:
        got = *reinterpret_cast<int32_t*>(native.data());
        break;
      case ftLargeint:
        got = static_cast<double>(*reinterpret_cast<int64_t*>(native.data()));
        break;
      default:
        got = *reinterpret_cast<double*>(native.data());
        break;
    }
    EXPECT_DOUBLE_EQ(got, c.value);
  }
}

TEST(FieldValuesNumeric, WriteRightAlignedOrRaise) {
  Field n3('N', 3);
  n3.SetValue<int32_t>(42);
  EXPECT_EQ(n3.Bytes(), " 42");
  n3.SetValue<int32_t>(-7);
  EXPECT_EQ(n3.Bytes(), " -7");
  n3.SetValue<int32_t>(-99);
  EXPECT_EQ(n3.Bytes(), "-99");
  for (int32_t too_wide : {1234, -100}) {
    try {
      n3.SetValue<int32_t>(too_wide);
      ADD_FAILURE() << too_wide;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("F"), std::string::npos);
    }
    EXPECT_EQ(n3.Bytes(), "-99");  // untouched
  }
  n3.SetNull();
  EXPECT_EQ(n3.Bytes(), "   ");

  Field big('N', 12);
  big.SetValue<int64_t>(-12345678901);
  EXPECT_EQ(big.Bytes(), "-12345678901");

  Field n82('N', 8, 2);
  struct Case {
    double v;
    std::string stored;
  } cases[] = {{3.14159, "    3.14"},
               {-0.001, "    0.00"},
               {12.5, "   12.50"},
               {-12345.67, "-12345.67"},
               {99999.996, "100000.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    if (c.stored.size() > 8) {
      EXPECT_THROW(n82.SetValue<double>(c.v), EConvertError);
    } else {
      n82.SetValue<double>(c.v);
      EXPECT_EQ(n82.Bytes(), c.stored);
    }
  }
  EXPECT_THROW(n82.SetValue<double>(NAN), EConvertError);
  EXPECT_THROW(n82.SetValue<double>(1e308), EConvertError);
}

TEST(FieldValuesDate, EightDigitsOfAValidDate) {
  struct Case {
    std::string stored;
    bool has;
    int y, m, d;
  } cases[] = {
      {"20240229", true, 2024, 2, 29},  {"20230229", false, 0, 0, 0}, {"2024AB01", false, 0, 0, 0},
      {"        ", false, 0, 0, 0},     {"2024 301", false, 0, 0, 0}, {"00010101", true, 1, 1, 1},
      {"99991231", true, 9999, 12, 31}, {"00000101", false, 0, 0, 0}, {"20241301", false, 0, 0, 0},
      {"2024:1/1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Field f('D', 8);
    f.SetBytes(c.stored);
    NativeDate day = 0;
    ASSERT_EQ(f.Get(day), c.has);
    if (c.has) {
      EXPECT_EQ(day, Day(c.y, c.m, c.d));
    }
  }
  EXPECT_EQ(Day(2024, 2, 29), 738945);  // 1 January of year 1 is day 1
  EXPECT_EQ(Day(1, 1, 1), 1);
  Field f('D', 8);
  f.SetValue<NativeDate>(Day(2024, 3, 1));
  EXPECT_EQ(f.Bytes(), "20240301");
  EXPECT_THROW(f.SetValue<NativeDate>(0), EConvertError);  // before year 1
  EXPECT_EQ(f.Bytes(), "20240301");
  f.SetNull();
  EXPECT_EQ(f.Bytes(), "        ");
}

TEST(FieldValuesLogical, OnlyUpperTAndF) {
  struct Case {
    char stored;
    bool has;
    int16_t value;
  } cases[] = {{'T', true, 1},  {'F', true, 0},  {'t', false, 0},
               {'?', false, 0}, {' ', false, 0}, {'Y', false, 0}};
  for (const auto& c : cases) {
    Field f('L', 1);
    f.SetBytes(std::string(1, c.stored));
    NativeBoolean b = 7;
    ASSERT_EQ(f.Get(b), c.has) << c.stored;
    if (c.has) {
      EXPECT_EQ(b, c.value);
    }
  }
  Field f('L', 1);
  f.SetValue<NativeBoolean>(-1);
  EXPECT_EQ(f.Bytes(), "T");
  f.SetValue<NativeBoolean>(0);
  EXPECT_EQ(f.Bytes(), "F");
  f.SetNull();
  EXPECT_EQ(f.Bytes(), " ");
}

TEST(FieldValuesMemo, TenCharacterReference) {
  Field f('M', 10);
  f.SetBytes("          ");
  std::vector<uint8_t> native;
  EXPECT_FALSE(f.Get(native));
  f.SetBytes("         7");
  ASSERT_TRUE(f.Get(native));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(native.data()), 10), "         7");
  f.Set("        12");
  EXPECT_EQ(f.Bytes(), "        12");
  f.SetNull();
  EXPECT_EQ(f.Bytes(), std::string(10, ' '));
}

TEST(FieldValuesOem, TextIsTranslatedOnlyWithOem) {
  Field f('C', 4);
  f.SetBytes("\x99\x81  ");  // O and u with diaeresis in code page 437
  EXPECT_EQ(f.GetText(), "\x99\x81");
  f.ctx.oem = true;
  EXPECT_EQ(f.GetText(), "\xD6\xFC");
  f.SetText("\xC4\xE9");
  EXPECT_EQ(f.Bytes(), "\x8E\x82  ");
  char buf[4] = "abc";
  EXPECT_EQ(TranslateBuff(buf, buf, 3, true, false), 3);
  EXPECT_EQ(TranslateBuff(nullptr, buf, 3, true, true), 0);
  char out[8] = {};
  EXPECT_EQ(TranslateText("\xD6x", out, true, true), 2);
  EXPECT_STREQ(out, "\x99x");
}

TEST(FieldValuesBinary, IntegerAutoIncAndDoubleLetters) {
  // I in Visual FoxPro: little-endian; in dBase VII: offset and big-endian.
  Field vi('I', 0, 0, xVisualFoxPro);
  vi.SetValue<int32_t>(-2);
  EXPECT_EQ(vi.Bytes(), "\xFE\xFF\xFF\xFF");
  int32_t v = 0;
  ASSERT_TRUE(vi.Get(v));
  EXPECT_EQ(v, -2);
  Field di('I', 0, 0, xBaseVII);
  di.SetValue<int32_t>(1);
  EXPECT_EQ(di.Bytes(), std::string("\x80\x00\x00\x01", 4));
  ASSERT_TRUE(di.Get(v));
  EXPECT_EQ(v, 1);
  di.SetNull();
  EXPECT_FALSE(di.Get(v));

  // '+' takes writes only while the table generates the next value.
  Field ai('+', 0, 0, xBaseVII);
  ai.SetValue<int32_t>(5);
  EXPECT_EQ(ai.Bytes(), std::string(4, '\xEE'));
  ai.ctx.generating_auto_inc = true;
  ai.SetValue<int32_t>(5);
  ASSERT_TRUE(ai.Get(v));
  EXPECT_EQ(v, 5);

  // O: bytes sort like the numbers.
  Field o('O', 0, 0, xBaseVII);
  std::string prev;
  for (double d : {-1e10, -2.5, -0.0, 0.0, 1e-300, 3.0, 1e10}) {
    o.SetValue<double>(d);
    double back = 99;
    ASSERT_TRUE(o.Get(back));
    EXPECT_EQ(back, d);
    if (!prev.empty()) {
      EXPECT_LE(prev, o.Bytes()) << d;
    }
    prev = o.Bytes();
  }
  o.SetNull();
  EXPECT_FALSE(o.Get(v));

  // @: native date-time, big-endian double.
  Field at('@', 0, 0, xBaseVII);
  at.SetValue<NativeDateTime>(63842976000000.0);
  NativeDateTime dt = 0;
  ASSERT_TRUE(at.Get(dt));
  EXPECT_EQ(dt, 63842976000000.0);
  EXPECT_EQ(uint8_t(at.Bytes()[0]), 0x42);
}

TEST(FieldValuesBinary, VisualFoxProTypes) {
  // T: Julian day and milliseconds.
  Field t('T', 0, 0, xVisualFoxPro);
  const NativeDateTime noon = static_cast<double>(Day(2024, 2, 29)) * 86400000.0 + 43200000.0;
  t.SetValue<NativeDateTime>(noon);
  EXPECT_EQ(t.Bytes().substr(0, 4), std::string("\xD2\x8A\x25\x00", 4));  // JD 2460370
  NativeDateTime back = 0;
  ASSERT_TRUE(t.Get(back));
  EXPECT_EQ(back, noon);
  t.SetNull();
  EXPECT_EQ(t.Bytes(), std::string(8, ' '));
  EXPECT_FALSE(t.Get(back));

  // Y: 64-bit integer of ten-thousandths.
  Field y('Y', 25, 4, xVisualFoxPro);
  y.SetValue<double>(12.3456);
  EXPECT_EQ(y.Bytes(), std::string("\x40\xE2\x01\x00\x00\x00\x00\x00", 8));
  double amount = 0;
  ASSERT_TRUE(y.Get(amount));
  EXPECT_DOUBLE_EQ(amount, 12.3456);
  EXPECT_THROW(y.SetValue<double>(1e16), EConvertError);
  y.SetNull();  // blanks over the 8 bytes, never past them
  EXPECT_EQ(y.Bytes(), std::string(8, ' '));

  // B: a little-endian double; M: a 4-byte block number, 0 is none.
  Field b('B', 0, 0, xVisualFoxPro);
  b.SetValue<double>(-1.5);
  ASSERT_TRUE(b.Get(amount));
  EXPECT_EQ(amount, -1.5);
  Field m('M', 0, 0, xVisualFoxPro);
  m.SetNull();
  EXPECT_EQ(m.Bytes(), std::string(4, '\0'));
  std::vector<uint8_t> ref;
  EXPECT_FALSE(m.Get(ref));
  m.Set("\x07\x00\x00\x00");
  ASSERT_TRUE(m.Get(ref));
  EXPECT_EQ(ref[0], 7);
}

TEST(FieldValuesBinary, VisualFoxProNullBits) {
  Field f('C', 3, 0, xVisualFoxPro, dbftUndefined, 0x02);  // CanStoreNull
  f.def().SetNullBitNumber(2);
  f.ctx.null_flags_offset = 4;  // the byte after the field
  f.ctx.null_flags_size = 1;
  f.own_byte = 4;
  f.Record()[4] = 0;
  f.SetText("ab");
  EXPECT_EQ(f.GetText(), "ab");
  f.SetNull();
  EXPECT_EQ(f.Record()[4], 0x04);
  EXPECT_EQ(f.Bytes(), "ab ");  // a null changes nothing else
  bool has = true;
  f.GetText(&has);
  EXPECT_FALSE(has);
  f.SetText("xy");
  EXPECT_EQ(f.Record()[4], 0x00);
  EXPECT_EQ(f.GetText(), "xy");
}

TEST(FieldValuesExtended, NullConventionsAndValues) {
  // "_N": a leading null byte; "_NB": the top bit of the last byte.
  Field s2('E', 0, 0, xBaseIV, dbftS2_N);
  EXPECT_EQ(s2.width(), 3u);
  s2.SetValue<int16_t>(-300);
  EXPECT_EQ(s2.Bytes(), std::string("\x01\xD4\xFE", 3));
  int16_t i16 = 0;
  ASSERT_TRUE(s2.Get(i16));
  EXPECT_EQ(i16, -300);
  s2.SetNull();
  EXPECT_EQ(s2.Bytes(), "   ");
  EXPECT_FALSE(s2.Get(i16));

  Field u2('E', 0, 0, xBaseIV, dbftU2_NB);
  u2.SetValue<uint16_t>(5);
  EXPECT_EQ(u2.Bytes(), std::string("\x05\x80", 2));
  uint16_t u16 = 0;
  ASSERT_TRUE(u2.Get(u16));
  EXPECT_EQ(u16, 5);
  EXPECT_THROW(u2.SetValue<uint16_t>(0x8000), EConvertError);  // needs the mark bit
  u2.SetNull();
  EXPECT_EQ(u2.Bytes(), std::string(2, '\0'));
  EXPECT_FALSE(u2.Get(u16));

  Field s1('E', 0, 0, xBaseIV, dbftS1);
  EXPECT_THROW(s1.SetValue<int16_t>(200), EConvertError);
  s1.SetValue<int16_t>(-100);
  ASSERT_TRUE(s1.Get(i16));
  EXPECT_EQ(i16, -100);

  // Floats through the 4-, 6-, 8- and 10-byte forms.
  struct Case {
    TXBDBFType t;
    double v, tolerance;
  } floats[] = {{dbftR4, 1.5, 0},       {dbftR6_N, -1234.5678, 1e-8}, {dbftR8_NB, 3.25, 0},
                {dbftR10, -0.1, 1e-17}, {dbftR10_N, 6.02e23, 1e8},    {dbftR6, 0.0, 0}};
  for (const auto& c : floats) {
    SCOPED_TRACE(int(c.t));
    Field f('E', 0, 0, xBaseIV, c.t);
    f.SetValue<double>(c.v);
    double back = 99;
    ASSERT_TRUE(f.Get(back));
    EXPECT_NEAR(back, c.v, c.tolerance);
  }
  Field r8nb('E', 0, 0, xBaseIV, dbftR8_NB);
  EXPECT_THROW(r8nb.SetValue<double>(-1.0), EConvertError);

  // Dates: D1 days since 1899 as a double, Date the native day number.
  Field d1('E', 0, 0, xBaseIV, dbftD1);
  const NativeDateTime when = static_cast<double>(Day(1999, 12, 31)) * 86400000.0 + 3600000.0;
  d1.SetValue<NativeDateTime>(when);
  NativeDateTime back = 0;
  ASSERT_TRUE(d1.Get(back));
  EXPECT_NEAR(back, when, 1e-3);
  Field d3('E', 0, 0, xBaseIV, dbftD3_N);
  d3.SetValue<NativeDateTime>(when);
  ASSERT_TRUE(d3.Get(back));
  EXPECT_NEAR(back, when, 20.0);  // a 6-byte real holds the day to about 10 ms
  Field date('E', 0, 0, xBaseIV, dbftDate);
  date.SetValue<NativeDate>(Day(2024, 2, 29));
  NativeDate day = 0;
  ASSERT_TRUE(date.Get(day));
  EXPECT_EQ(day, Day(2024, 2, 29));
}

TEST(FieldValuesExtended, StringsBcdAndMemoReferences) {
  Field s('E', 5, 0, xBaseIV, dbftString);
  EXPECT_EQ(s.width(), 7u);
  s.SetText("abcdefg");
  EXPECT_EQ(s.Bytes(), std::string("\x05\x00"
                                   "abcde",
                                   7));
  EXPECT_EQ(s.GetText(), "abcde");
  s.SetNull();
  EXPECT_EQ(s.Bytes(), "       ");
  EXPECT_EQ(s.GetText(), "<null>");
  s.SetBytes(
      std::string("\x09\x00"
                  "abcde",
                  7));  // length beyond the field
  EXPECT_EQ(s.GetText(), "abcde");

  Field sn('E', 3, 0, xBaseIV, dbftString_N);
  sn.SetText("");
  EXPECT_EQ(sn.Bytes(), std::string("\x01\x00\x00\x00\x00\x00", 6));
  bool has = false;
  EXPECT_EQ(sn.GetText(&has), "");
  EXPECT_TRUE(has);

  Field bcd('E', 25, 4, xBaseIV, dbftBCD);
  std::vector<uint8_t> value(34, 0);
  value[0] = 4;
  bcd.Set(value.data());
  EXPECT_EQ(uint8_t(bcd.Bytes()[1]) & 0x40, 0x40);
  std::vector<uint8_t> native;
  EXPECT_TRUE(bcd.Get(native));
  bcd.SetNull();
  EXPECT_FALSE(bcd.Get(native));

  Field clob('E', 0, 0, xBaseIV, dbftClob);
  EXPECT_EQ(clob.width(), 10u);
  EXPECT_FALSE((clob.SetNull(), clob.Get(native)));
  Field blob_nb('E', 0, 0, xBaseIV, dbftBlob_NB);
  blob_nb.Set("\x10\x00\x00\x00");
  EXPECT_EQ(blob_nb.Bytes(), std::string("\x10\x00\x00\x80", 4));
  ASSERT_TRUE(blob_nb.Get(native));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(native.data()), 4), std::string("\x10\0\0\0", 4));
}

TEST(FieldValuesHelpers, DatesBlanksAndByteOrder) {
  TDateTime d = 0;
  struct Case {
    int y, m, d;
    bool ok;
  } cases[] = {{2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},
               {2000, 2, 29, true},  {0, 1, 1, false},     {10000, 1, 1, false},
               {2024, 4, 31, false}, {2024, 12, 31, true}, {2024, 0, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TryEncodeDateYMD(c.y, c.m, c.d, d), c.ok) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_TRUE(IsAllBlank("", 0));
  EXPECT_TRUE(IsAllBlank("   ", 3));
  EXPECT_FALSE(IsAllBlank("  x", 3));
  EXPECT_FALSE(IsAllBlank("\0", 1));
  EXPECT_EQ(SwapBytes32(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(FieldValuesProgramTable, NullIntoEveryProgramFieldWritesBlanks) {
  const struct {
    char letter;
    uint16_t len, dec;
  } fields[] = {{'C', 10, 0}, {'N', 3, 0}, {'N', 8, 2}, {'D', 8, 0}, {'L', 1, 0}, {'M', 10, 0}};
  for (const auto& spec : fields) {
    Field f(spec.letter, spec.len, spec.dec);
    f.SetBytes(std::string(f.width(), 'x'));
    f.SetNull();
    EXPECT_EQ(f.Bytes(), std::string(f.width(), ' ')) << spec.letter;
    std::vector<uint8_t> native;
    EXPECT_FALSE(f.Get(native)) << spec.letter;
  }
}

}  // namespace

namespace {

// Every letter and extended type reads arbitrary record bytes without
// touching anything outside the field or the native buffer (exactly sized
// heap blocks, so the address sanitizer sees any stray access), and a value
// read back is stored again within the field.
// Date-times read from a damaged or foreign table: NaN, infinities and
// numbers far outside the calendar read as no value, never as a wrapped day.
TEST(FieldValuesRobustness, OutOfRangeStoredDateTimesReadAsNull) {
  auto le64 = [](double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = char(bits >> (8 * i));
    return s;
  };
  auto be64 = [&](double d) {
    std::string s = le64(d);
    return std::string(s.rbegin(), s.rend());
  };
  const double kBad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e200, -1e200, 3e6, -7e5};
  for (double bad : kBad) {
    SCOPED_TRACE(bad);
    NativeDateTime ms = 0;
    Field d1('E', 0, 0, xBaseIV, dbftD1);
    d1.SetBytes(le64(bad));
    EXPECT_FALSE(d1.Get(ms));
    Field at('@', 8, 0, xBaseVII);
    at.SetBytes(be64((bad + 693594.0) * 86400000.0));  // native: ms from year 1
    EXPECT_FALSE(at.Get(ms));
    Field d2('E', 0, 0, xBaseIV, dbftD2);  // a plain double: read as it is
    d2.SetBytes(le64(bad));
    EXPECT_TRUE(d2.Get(ms));
  }
  // 6-byte reals with the largest exponent, and native day numbers and times
  // outside their ranges.
  NativeDateTime ms = 0;
  Field d3('E', 0, 0, xBaseIV, dbftD3);
  d3.SetBytes(std::string("\xFF\x00\x00\x00\x00\x40", 6));
  EXPECT_FALSE(d3.Get(ms));
  struct IntCase {
    TXBDBFType t;
    int32_t n;
    bool has;
  } ints[] = {{dbftDate, INT32_MIN, false}, {dbftDate, INT32_MAX, false},
              {dbftDate, 0, false},         {dbftDate, 1, true},
              {dbftTime, -1, false},        {dbftTime, 86400000, false},
              {dbftTime, 86399999, true}};
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.n);
    Field f('E', 0, 0, xBaseIV, c.t);
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(uint32_t(c.n) >> (8 * i));
    f.SetBytes(b);
    int32_t n = 0;
    EXPECT_EQ(f.Get(n), c.has);
  }
  // A Visual FoxPro date-time of Julian day 0 and one of the largest day.
  Field t('T', 8, 0, xVisualFoxPro);
  t.SetBytes(std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8));
  EXPECT_FALSE(t.Get(ms));
  t.SetBytes(std::string(8, '\0'));
  EXPECT_FALSE(t.Get(ms));
}

// The conversions refuse what has no day count instead of wrapping it.
TEST(FieldValuesRobustness, DateConversionsRaiseForValuesWithoutADay) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e200, 2147483647.0 + 10}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DatePart(bad), EConvertError);
    EXPECT_THROW(DateTimeToNative(bad), EConvertError);
  }
  EXPECT_THROW(TimeOfDayMSecs(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToNativeDate(2147483000.0), EConvertError);
  EXPECT_EQ(DatePart(-1.5), -1);
}

TEST(FieldValuesRobustness, ArbitraryBytesStayInsideFieldAndBuffer) {
  struct Spec {
    char letter;
    uint16_t len, dec;
    xBaseVersion v;
    TXBDBFType ext;
  };
  std::vector<Spec> specs = {
      {'C', 7, 0, xBaseIII, dbftUndefined},      {'N', 5, 0, xBaseIII, dbftUndefined},
      {'N', 12, 0, xBaseIII, dbftUndefined},     {'N', 9, 3, xBaseIII, dbftUndefined},
      {'D', 8, 0, xBaseIII, dbftUndefined},      {'L', 1, 0, xBaseIII, dbftUndefined},
      {'M', 10, 0, xBaseIII, dbftUndefined},     {'M', 4, 0, xVisualFoxPro, dbftUndefined},
      {'B', 8, 0, xVisualFoxPro, dbftUndefined}, {'G', 10, 0, xBaseV, dbftUndefined},
      {'T', 8, 0, xVisualFoxPro, dbftUndefined}, {'Y', 25, 4, xVisualFoxPro, dbftUndefined},
      {'0', 3, 0, xVisualFoxPro, dbftUndefined}, {'I', 4, 0, xBaseVII, dbftUndefined},
      {'I', 4, 0, xVisualFoxPro, dbftUndefined}, {'O', 8, 0, xBaseVII, dbftUndefined},
      {'@', 8, 0, xBaseVII, dbftUndefined},
  };
  for (int t = dbftS1; t <= dbftDBFDataSet_NB; ++t) {
    if (t != dbftUndefined) specs.push_back({'E', 6, 2, xBaseIV, static_cast<TXBDBFType>(t)});
  }
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (const Spec& s : specs) {
    SCOPED_TRACE(testing::Message() << s.letter << " ext " << int(s.ext));
    TXBDBFFieldDefs defs(s.v);
    TXBDBFFieldDef& d = defs.Add();
    d.SetName("F");
    d.Setfield_type(s.letter);
    d.Setextend_type(s.ext);
    d.Setlen(s.len);
    d.Setdec(s.dec);
    d.FillDescriptorSizes();
    d.SetOffset(1);
    ApplyReadTypeTable(d, s.v, s.v, defs);
    ASSERT_GT(d.RecordWidth, 0u);
    FieldValueContext ctx;
    ctx.version = s.v;
    ctx.lob_version = s.v;
    ctx.generating_auto_inc = true;
    for (int round = 0; round < 200; ++round) {
      auto record = std::make_unique<uint8_t[]>(1 + d.RecordWidth);
      for (uint32_t i = 0; i <= d.RecordWidth; ++i) {
        record[i] = round % 4 == 0   ? ' '
                    : round % 4 == 1 ? uint8_t("0123456789 -.,TF"[next() % 16])
                                     : next();
      }
      auto native = std::make_unique<uint8_t[]>(NativeValueSize(d));
      bool has = false;
      try {
        has = GetFieldValue(d, ctx, record.get(), native.get());
      } catch (...) {
        ADD_FAILURE() << "reading raised";
      }
      if (!has) continue;
      const std::vector<uint8_t> before(record.get() + 1, record.get() + 1 + d.RecordWidth);
      try {
        SetFieldValue(d, ctx, record.get(), native.get());
      } catch (const EConvertError&) {
        // A value that does not fit leaves the field as it was.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), record.get() + 1));
      }
    }
  }
}

// The quick reads of usual texts against the general reads with the quick
// forms switched off: the same null test and the same native bytes for
// random texts of the characters numbers, dates and text hold, and for the
// edge texts of each kind (signs, separators, exponents, 2^53 and beyond,
// 19 and 20 digits, the limits of int32 and int64, leap days, month and day
// zero). The table component's own quick path (xb::quick::Field) must agree
// wherever it takes a text.
std::vector<uint8_t> ReadNative(Field& f, bool quick, bool& has) {
  SelectQuickFieldReads(quick);
  std::vector<uint8_t> native;
  has = f.Get(native);
  SelectQuickFieldReads(true);
  return native;
}

void ExpectQuickAsGeneral(Field& f, const std::string& text) {
  SCOPED_TRACE("[" + text + "] " + f.def().Getfield_type() + std::to_string(f.width()));
  std::string bytes = text;
  bytes.resize(f.width(), ' ');
  f.SetBytes(bytes);
  bool quick_has = false, general_has = false;
  const auto quick = ReadNative(f, true, quick_has);
  const auto general = ReadNative(f, false, general_has);
  ASSERT_EQ(quick_has, general_has);
  ASSERT_EQ(quick, general);
  const auto kind = QuickReadKind(f.def());
  if (kind == xb::quick::Kind::kGeneral) return;
  std::vector<uint8_t> direct(general.size(), 0xCC);
  const auto r =
      xb::quick::Field(kind, f.Record() + 1, f.width(), f.ctx.trim_c_type, direct.data());
  if (r == xb::quick::Read::kGeneral) return;
  EXPECT_EQ(r == xb::quick::Read::kValue, general_has);
  if (general_has) {
    EXPECT_EQ(direct, general);
  }
}

TEST(FieldValuesQuickReads, GiveWhatTheGeneralReadsGive) {
  const std::vector<std::string> numbers = {
      "", "0", "-0", "+0", "-0.00", "12.50", "12,50", "1.2.3", "1,2.3", ".5", "5.", ".", "-", "+-1",
      "--1", "1e2", "1E-2", "-1e+3", "1e400", "1e-400", "inf", "nan", " 7", "7 ", "1 2",
      "9007199254740992", "9007199254740993", "900719925474099.3", "0.0000000000000000000001",
      "0.00000000000000000000001", "1234567890123456789", "12345678901234567890", "2147483647",
      "2147483648", "-2147483648", "-2147483649", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "0.1", "0.3", "2.675", "1.005", "123456.789", std::string("1\0", 2),
      "\t5",
      "\xA0"
      "5",
      // Bytes just below and above the digits, and a sign after the digits.
      "1234/678", "1234:678", "/1234567", ":1234567", "1234567/", "1234567:", "12345-", "-1234567",
      "+1234567", "-+123456", "- 123456", "12345678", "99999999", "-9999999", "1234567.",
      "123456.7", "1.2345678", "12345678.9", "-1234567.8", "-.1", "+.", "-0.", "123456789012345.6",
      "9007199254740.993", "-900719925474.0993", ".1234567", "12 .5"};
  struct Layout {
    char letter;
    uint16_t len, dec;
  };
  const Layout layouts[] = {{'N', 8, 0},  {'N', 10, 0}, {'N', 20, 0}, {'N', 12, 2},
                            {'N', 30, 4}, {'F', 20, 8}, {'F', 8, 0},  {'N', 9, 1},
                            {'N', 16, 3}, {'N', 14, 7}, {'F', 16, 15}};
  std::mt19937 rng(20261214);
  const char kNumberChars[] = " 0123456789.,-+eE";
  for (const Layout& l : layouts) {
    Field f(l.letter, l.len, l.dec, xBaseIV);
    for (const auto& n : numbers) {
      if (n.size() > f.width()) continue;
      ExpectQuickAsGeneral(f, n);
      ExpectQuickAsGeneral(f, std::string(f.width() - n.size(), ' ') + n);  // right-aligned
    }
    for (int i = 0; i < 3000; ++i) {
      std::string s(1 + rng() % f.width(), ' ');
      for (char& c : s) c = kNumberChars[rng() % (sizeof kNumberChars - 1)];
      ExpectQuickAsGeneral(f, s);
      // Digits only, with a separator: the quick form's own ground.
      std::string d(f.width(), ' ');
      const size_t start = rng() % f.width();
      for (size_t k = start; k < d.size(); ++k) d[k] = char('0' + rng() % 10);
      if (rng() % 2) d[start + rng() % (d.size() - start)] = '.';
      if (rng() % 3 == 0) d[start] = '-';
      ExpectQuickAsGeneral(f, d);
    }
  }

  // Dates: every month and day number around the calendar's edges.
  Field date('D', 8);
  for (const char* year : {"0000", "0001", "0004", "0100", "1582", "1899", "1900", "1999", "2000",
                           "2024", "2100", "9999", "19A9", " 199"})
    for (int month = 0; month <= 13; ++month)
      for (int day = 0; day <= 32; ++day) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%02d%02d", year, month, day);
        ExpectQuickAsGeneral(date, text);
      }
  for (const char* text : {"", "        ", "2024-1-1", "20240101", "+2024011", "2024010 ",
                           "2024/101", "2024:101", "/0240101", "2024010:",
                           "2024\xB0"
                           "101",
                           "2024\x10"
                           "101"})
    ExpectQuickAsGeneral(date, text);

  // Text, trimmed and not, of every length up to 41 with blanks inside and
  // at both ends; logicals.
  for (bool trim : {true, false})
    for (uint16_t len : {1, 7, 8, 9, 10, 15, 16, 17, 20, 32, 33, 40, 48, 49, 64, 65}) {
      Field text('C', len);
      text.ctx.trim_c_type = trim;
      for (int i = 0; i < 400; ++i) {
        std::string s(rng() % (len + 1), ' ');
        for (char& c : s) c = rng() % 3 == 0 ? ' ' : char('A' + rng() % 26);
        ExpectQuickAsGeneral(text, s);
        ExpectQuickAsGeneral(text, std::string(rng() % (len + 1), ' ') + s.substr(0, len / 2));
      }
    }
  Field logical('L', 1);
  for (const char* text : {"T", "F", "t", "f", "Y", "N", " ", "?", "1"})
    ExpectQuickAsGeneral(logical, text);
}

// Every byte value at every place of a usual text of each kind, trimmed
// text and not: the quick reads must tell each apart as the general reads
// do (a byte next to the digits, a blank, zero and the high half of the
// code page are where word-wide tests go wrong).
TEST(FieldValuesQuickReads, EveryByteAtEveryPlace) {
  struct Case {
    char letter;
    uint16_t len, dec;
    std::string text;  // right-aligned in the field
  };
  const std::vector<Case> cases = {{'N', 8, 0, "-12345"},
                                   {'N', 8, 0, "12345678"},
                                   {'N', 8, 0, "7"},
                                   {'N', 12, 2, "-2499.75"},
                                   {'N', 12, 2, "0.25"},
                                   {'N', 12, 2, "12345678.25"},
                                   {'N', 8, 1, "+123.4"},
                                   {'N', 9, 1, "1234567.8"},
                                   {'N', 16, 3, "-1234.567"},
                                   {'F', 16, 15, "0.5"},
                                   {'N', 10, 0, "-99999"},
                                   {'D', 8, 0, "20240229"},
                                   {'D', 8, 0, "20001231"},
                                   {'L', 1, 0, "T"},
                                   {'C', 10, 0, "C12"},
                                   {'C', 20, 0, "PN-1234  x"},
                                   {'C', 40, 0, "Part number 12345"}};
  for (const Case& c : cases)
    for (bool trim : {true, false}) {
      Field f(c.letter, c.len, c.dec, xBaseIV);
      f.ctx.trim_c_type = trim;
      const std::string base = c.letter == 'C' ? c.text + std::string(c.len - c.text.size(), ' ')
                                               : std::string(c.len - c.text.size(), ' ') + c.text;
      ExpectQuickAsGeneral(f, base);
      for (size_t at = 0; at < base.size(); ++at)
        for (int b = 0; b < 256; ++b) {
          std::string text = base;
          text[at] = char(b);
          ExpectQuickAsGeneral(f, text);
        }
    }
}

// Every day of years 1 to 9999 written as YYYYMMDD reads back as its day
// number.
TEST(FieldValuesQuickReads, EveryDayOfTheCalendar) {
  for (NativeDate day = 1; day <= 3652059; ++day) {
    int y = 0, m = 0, d = 0;
    DecodeDate(NativeDateToDateTime(day), y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
    NativeDate read = 0;
    ASSERT_EQ(xb::quick::Date(reinterpret_cast<const uint8_t*>(text), &read),
              xb::quick::Read::kValue)
        << text;
    ASSERT_EQ(read, day) << text;
  }
}

// Numbers and dates as written into the record against what printf writes
// ("%.*f" without the sign of a value that rounds to zero, "%04d%02d%02d"):
// halfway cases that round to even, values of every magnitude the width
// takes and random ones, and dates over the whole calendar.
TEST(FieldValuesNumeric, WrittenNumbersAndDatesAreWhatPrintfWrites) {
  auto printf_fixed = [](double v, int dec) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    std::string s = buf;
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
  };
  std::vector<double> values = {0.0,    -0.0,   0.5,        1.5,    2.5,   -2.5,          0.125,
                                0.375,  -0.625, 1e15 + 0.5, 2.675,  1.005, 123456789.125, 1e-30,
                                -1e-30, 0.045,  9.995,      -9.995, 1e18,  -4.35e17};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = double(rng() % 2000000) - 1000000;
    const int scale = int(rng() % 24) - 12;
    values.push_back(mantissa * std::pow(10.0, scale) / 8.0);
  }
  for (int dec : {1, 2, 3, 4, 8, 15}) {  // without decimals the field holds integers
    Field f('N', 30, uint16_t(dec));
    for (double v : values) {
      const std::string text = printf_fixed(v, dec);
      SCOPED_TRACE(text);
      if (text.size() > 30) {
        EXPECT_THROW(f.SetValue<double>(v), EConvertError);
        continue;
      }
      f.SetValue<double>(v);
      ASSERT_EQ(f.Bytes(), std::string(30 - text.size(), ' ') + text);
    }
  }
  Field n('N', 20);
  for (int64_t v : {INT64_C(0), INT64_C(-1), INT64_C(2147483647), INT64_C(-2147483648),
                    INT64_C(-9223372036854775807) - 1, INT64_C(9223372036854775807)}) {
    n.SetValue<int64_t>(v);
    const std::string text = std::to_string(v);
    EXPECT_EQ(n.Bytes(), std::string(20 - text.size(), ' ') + text);
  }
  Field d('D', 8);
  for (NativeDate day = 1; day <= 3652059; day += 1 + int(rng() % 97)) {
    int y = 0, m = 0, dd = 0;
    DecodeDate(NativeDateToDateTime(day), y, m, dd);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, dd);
    d.SetValue<NativeDate>(day);
    ASSERT_EQ(d.Bytes(), text) << day;
  }
}

}  // namespace

// The same over every byte value (NUL and the bytes above 127 among them) and
// widths up to the largest, numbers mostly of their own characters so that
// the word-at-a-time forms meet near misses: a stray byte in the digits, a
// sign or separator beside a blank, every width around 8 and 16.
TEST(FieldValuesQuickReads, AgreeWithTheGeneralReadsForEveryByte) {
  std::mt19937 rng(1412);
  auto byte_for = [&](bool number) {
    const char kNumberChars[] = "   0123456789.,-+";
    if (number && rng() % 8 != 0) return kNumberChars[rng() % (sizeof kNumberChars - 1)];
    return char(rng() % 256);
  };
  struct Layout {
    char letter;
    uint16_t len, dec;
  };
  std::vector<Layout> layouts;
  for (uint16_t len : {1, 2, 7, 8, 9, 10, 12, 15, 16, 17, 19, 20, 31, 33, 40, 64, 65, 254}) {
    layouts.push_back({'C', len, 0});
    if (len <= 20) layouts.push_back({'N', len, 0});
    if (len <= 20 && len > 2) layouts.push_back({'N', len, uint16_t(len / 3)});
    if (len <= 20) layouts.push_back({'F', len, uint16_t(len > 2 ? 2 : 0)});
  }
  layouts.push_back({'D', 8, 0});
  layouts.push_back({'L', 1, 0});
  for (const Layout& l : layouts)
    for (bool trim : {true, false}) {
      Field f(l.letter, l.len, l.dec, xBaseIV);
      f.ctx.trim_c_type = trim;
      const bool number = l.letter == 'N' || l.letter == 'F' || l.letter == 'D';
      for (int i = 0; i < 1500; ++i) {
        std::string s(f.width(), ' ');
        // Blanks in front and behind, the text between.
        const size_t from = rng() % (f.width() + 1);
        const size_t to = from + rng() % (f.width() - from + 1);
        for (size_t k = from; k < to; ++k) s[k] = byte_for(number);
        ExpectQuickAsGeneral(f, s);
        // A right-aligned run of digits with one byte changed to any value.
        std::string d(f.width(), ' ');
        for (size_t k = from; k < d.size(); ++k) d[k] = char('0' + rng() % 10);
        d[rng() % d.size()] = char(rng() % 256);
        ExpectQuickAsGeneral(f, d);
      }
    }
}
