// Field objects: native values, conversions, validation, calculated and
// lookup fields, blob fields and the field list.
#include <gtest/gtest.h>

#include "platform/db/native_values.h"
#include "tests/support/error_messages.h"
#include "tests/support/memory_dataset.h"

namespace {

using test_support::ErrorOf;

std::unique_ptr<MemoryDataSet> MakeTypes() {
  // One column of each field type, plus a single empty row, so every field starts null.
  auto ds =
      std::make_unique<MemoryDataSet>(std::vector<MemoryDataSet::Column>{{"S", ftString, 5},
                                                                         {"I", ftInteger},
                                                                         {"SI", ftSmallint},
                                                                         {"W", ftWord},
                                                                         {"L", ftLargeint},
                                                                         {"F", ftFloat},
                                                                         {"C", ftCurrency},
                                                                         {"B", ftBoolean},
                                                                         {"D", ftDate},
                                                                         {"T", ftTime},
                                                                         {"DT", ftDateTime},
                                                                         {"M", ftMemo},
                                                                         {"BC", ftBCD, 4},
                                                                         {"WS", ftWideString, 4}});
  ds->AddRow({});
  return ds;
}

class FieldsTest : public ::testing::Test {
 protected:
  // SetUp replaces the global format settings with fixed ones and restores them in TearDown. Text
  // conversions, such as "29.02.2024" and "13:05:09", then do not depend on the machine's
  // settings.
  void SetUp() override {
    saved_ = DefaultFormatSettings();
    FormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.DateSeparator = '.';
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.LongTimeFormat = "hh:nn:ss";
    SetDefaultFormatSettings(fs);
    ds_ = MakeTypes();
    // The data set is opened and put into edit so that every test can write fields straight away.
    ds_->Open();
    ds_->Edit();
  }
  void TearDown() override {
    // The data set is released before the saved settings come back.
    ds_.reset();
    SetDefaultFormatSettings(saved_);
  }
  TField* F(const char* name) { return ds_->FieldByName(name); }

  FormatSettings saved_;
  std::unique_ptr<MemoryDataSet> ds_;
};

// Each default field takes its type from its definition and reports the native buffer size listed
// here.
TEST_F(FieldsTest, DefaultFieldsFollowTheDefinitions) {
  struct Case {
    const char* name;
    TFieldType type;
    int data_size;
  } cases[] = {{"S", ftString, 6},      {"I", ftInteger, 4},   {"SI", ftSmallint, 2},
               {"W", ftWord, 2},        {"L", ftLargeint, 8},  {"F", ftFloat, 8},
               {"C", ftCurrency, 8},    {"B", ftBoolean, 2},   {"D", ftDate, 4},
               {"T", ftTime, 4},        {"DT", ftDateTime, 8}, {"BC", ftBCD, 34},
               {"WS", ftWideString, 14}};
  for (const Case& c : cases) {
    TField* field = F(c.name);
    EXPECT_EQ(field->DataType(), c.type) << c.name;
    EXPECT_EQ(field->DataSize(), c.data_size) << c.name;
    EXPECT_EQ(field->FieldKind(), fkData);
  }
  EXPECT_TRUE(F("M")->IsBlob());
  // Index is the zero-based place in the field list, while FieldNo is the one-based definition
  // number.
  EXPECT_EQ(F("I")->Index(), 1);
  EXPECT_EQ(F("I")->FieldNo(), 2);
  EXPECT_EQ(F("I")->Alignment(), taRightJustify);
  EXPECT_EQ(F("S")->DisplayWidth(), 5);
  EXPECT_EQ(ds_->FieldCount(), 14);
  EXPECT_EQ(ds_->FieldDefs().Count(), 14);
  // Find matches names without regard to case; "dt" finds DT, the eleventh definition.
  EXPECT_EQ(ds_->FieldDefs().Find("dt")->FieldNo(), 11);
}

TEST_F(FieldsTest, NullFieldsReadAsEmptyValues) {
  for (TField* field : ds_->Fields()) {
    EXPECT_TRUE(field->IsNull()) << field->FieldName();
    EXPECT_TRUE(field->AsVariant().IsNull()) << field->FieldName();
    EXPECT_EQ(field->AsString(), "") << field->FieldName();
  }
  // Typed reads of a null field return zero, false or an empty text rather than throwing.
  EXPECT_EQ(F("I")->AsInteger(), 0);
  EXPECT_EQ(F("F")->AsFloat(), 0);
  EXPECT_FALSE(F("B")->AsBoolean());
  EXPECT_EQ(F("DT")->AsDateTime(), 0);
}

TEST_F(FieldsTest, WriteAndReadBackTable) {
  struct Case {
    const char* field;
    Variant value;     // written with SetAsVariant
    std::string text;  // read back with AsString
  } cases[] = {
      {"S", Variant("abc"), "abc"},
      {"S", Variant("abcdefgh"), "abcde"},  // cut to Size
      {"S", Variant(42), "42"},
      {"I", Variant(-123), "-123"},
      {"I", Variant("77"), "77"},
      {"I", Variant(2.5), "2"},
      {"SI", Variant(-32768), "-32768"},
      {"W", Variant(65535), "65535"},
      {"L", Variant(9007199254740993LL), "9007199254740993"},
      {"F", Variant(3.25), "3.25"},
      {"F", Variant("1e3"), "1000"},
      {"C", Variant::Currency(12345), "1.2345"},
      {"B", Variant(true), "True"},
      {"B", Variant("false"), "False"},
      {"D", Variant::Date(EncodeDate(2024, 2, 29) + 0.75), "29.02.2024"},
      {"T", Variant::Date(EncodeTime(13, 5, 9, 0)), "13:05:09"},
      {"DT", Variant::Date(EncodeDate(2024, 3, 1) + EncodeTime(6, 0, 0, 0)), "01.03.2024 06:00:00"},
      {"DT", Variant("01.03.2024"), "01.03.2024"},
      {"M", Variant("memo text"), "memo text"},
      {"BC", Variant(12.5), "12.5"},
      {"BC", Variant::Currency(-10001), "-1.0001"},
      {"WS", Variant(std::u16string(u"\u20ACab")),
       "\x80"
       "ab"},
  };
  // The same fields are written more than once, and each write replaces the previous value. For
  // example, S holds "abc", then the cut "abcde", then "42".
  for (const Case& c : cases) {
    F(c.field)->SetAsVariant(c.value);
    EXPECT_EQ(F(c.field)->AsString(), c.text) << c.field << " <- " << VarToStr(c.value);
    EXPECT_FALSE(F(c.field)->IsNull()) << c.field;
  }
}

TEST_F(FieldsTest, TypedAccessorsConvert) {
  // The blanks around " 12 " are ignored when it is read as a number.
  F("S")->SetAsString(" 12 ");
  EXPECT_EQ(F("S")->AsInteger(), 12);
  EXPECT_DOUBLE_EQ(F("S")->AsFloat(), 12);
  // A boolean stored in a string field becomes "T", which reads back as true.
  F("S")->SetAsBoolean(true);
  EXPECT_EQ(F("S")->AsString(), "T");
  EXPECT_TRUE(F("S")->AsBoolean());
  F("I")->SetAsFloat(7.5);
  EXPECT_EQ(F("I")->AsInteger(), 8);  // ties to even
  EXPECT_EQ(F("I")->AsVariant().Type(), VarType::Integer);
  // An unset field's variant is null; once written, it takes the field's own variant type.
  EXPECT_EQ(F("SI")->AsVariant().Type(), VarType::Null);
  F("SI")->SetAsInteger(5);
  EXPECT_EQ(F("SI")->AsVariant().Type(), VarType::Smallint);
  F("F")->SetAsString("0.1");
  EXPECT_DOUBLE_EQ(F("F")->AsFloat(), 0.1);
  EXPECT_EQ(F("F")->AsInteger(), 0);
  F("C")->SetAsFloat(2.5);
  EXPECT_EQ(F("C")->AsVariant().Type(), VarType::Currency);
  // Currency keeps four implied decimal places, so 2.5 is held as 25000. This is also why
  // Currency(12345) reads as 1.2345 in the table above.
  EXPECT_EQ(F("C")->AsCurrency(), 25000);
  F("D")->SetAsDateTime(EncodeDate(1, 1, 1));
  int32_t day = 0;
  ASSERT_TRUE(F("D")->GetData(&day));
  EXPECT_EQ(day, 1);  // the native day number
  F("DT")->SetAsDateTime(EncodeDate(1899, 12, 30) + 0.5);
  double ms = 0;
  ASSERT_TRUE(F("DT")->GetData(&ms));
  // The native date-time is in milliseconds. The day count times 86400000, plus half a day for the
  // added 0.5, gives 43200000 more.
  EXPECT_DOUBLE_EQ(ms, 693594.0 * 86400000 + 43200000);
  F("B")->SetAsBoolean(true);
  int16_t flag = 0;
  ASSERT_TRUE(F("B")->GetData(&flag));
  EXPECT_EQ(flag, 1);
  F("S")->SetAsString("");
  EXPECT_FALSE(F("S")->IsNull());  // an empty text is a value; Clear stores null
  F("S")->Clear();
  EXPECT_TRUE(F("S")->IsNull());
  // Blank text written to an integer field stores null instead of failing.
  F("I")->SetAsString("  ");
  EXPECT_TRUE(F("I")->IsNull());
  F("F")->SetValue(Variant::Null());
  EXPECT_TRUE(F("F")->IsNull());
}

TEST_F(FieldsTest, BadValuesAreRefusedAndLeaveTheFieldAsItWas) {
  F("SI")->SetAsInteger(7);
  struct Case {
    std::function<void()> write;
    std::string error;
  } cases[] = {
      {[&] { F("SI")->SetAsInteger(40000); },
       "EDatabaseError: 40000 is not a valid value for field 'SI'. The allowed range is -32768 to "
       "32767"},
      {[&] { F("W")->SetAsInteger(-1); },
       "EDatabaseError: -1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {[&] { F("I")->SetAsString("12x"); },
       "EDatabaseError: '12x' is not a valid integer value for field 'I'"},
      {[&] { F("I")->SetAsLargeInt(1LL << 40); },
       "EDatabaseError: 1099511627776 is not a valid value for field 'I'. The allowed range is "
       "-2147483648 to "
       "2147483647"},
      {[&] { F("F")->SetAsString("1,5"); },
       "EDatabaseError: '1,5' is not a valid floating point value for field 'F'"},
      {[&] { F("F")->SetAsFloat(std::numeric_limits<double>::quiet_NaN()); },
       "EDatabaseError: NAN is not a valid value for field 'F'"},
      {[&] { F("B")->SetAsString("maybe"); },
       "EDatabaseError: 'maybe' is not a valid boolean value for field 'B'"},
      {[&] { F("D")->SetAsString("31.02.2024"); },
       "EConvertError: '31.02.2024' is not a valid date"},
      {[&] { F("D")->SetAsDateTime(3e6); }, "EDatabaseError: Invalid value for field 'D'"},
      {[&] { F("I")->SetAsVariant(Variant("x")); },
       "EVariantError: Could not convert variant of type (String) into type (Int64)"},
      {[&] { F("B")->SetAsDateTime(1); },
       "EDatabaseError: Cannot access field 'B' as type DateTime"},
      {[&] { F("D")->AsBoolean(); }, "EDatabaseError: Cannot access field 'D' as type Boolean"},
  };
  // ErrorOf returns the exception class and message. Each write or read must be refused with
  // exactly this text.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.write), c.error);
  // The refused writes changed nothing: SI still reads 7 and W is still null.
  EXPECT_EQ(F("SI")->AsInteger(), 7);
  EXPECT_TRUE(F("W")->IsNull());
}

TEST_F(FieldsTest, ValidateSeesTheNewValueAndCanRefuseIt) {
  F("I")->SetAsInteger(1);
  std::vector<std::string> seen;
  // OnValidate sees the incoming value before it is stored and can refuse it by throwing.
  F("I")->OnValidate = [&](TField& field) {
    seen.push_back(field.IsNull() ? "null" : field.AsString());
    if (field.AsInteger() < 0) throw EDatabaseError("negative");
  };
  std::vector<std::string> changes;
  F("I")->OnChange = [&](TField& field) { changes.push_back(field.AsString()); };
  F("I")->SetAsInteger(5);
  EXPECT_THROW(F("I")->SetAsInteger(-5), EDatabaseError);
  F("I")->Clear();
  // Clear is validated too, and the handler sees null.
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "-5", "null"}));
  // OnChange fires only for accepted changes: 5, then the clear, read as "". The refused -5
  // produces no change.
  EXPECT_EQ(changes, (std::vector<std::string>{"5", ""}));
  F("I")->SetAsInteger(3);
  EXPECT_EQ(F("I")->AsInteger(), 3);  // reading outside validation sees the record again
}

TEST_F(FieldsTest, OldValueAndFieldValues) {
  // Cancel followed by Edit starts a fresh edit from the stored row.
  ds_->Cancel();
  ds_->Edit();
  F("S")->SetAsString("new");
  EXPECT_EQ(F("S")->NewValue().AsString(), "new");
  // SetFieldValues writes a ";" list from an array in the same order.
  ds_->SetFieldValues("I;F", VarArrayOf({Variant(4), Variant(0.5)}));
  EXPECT_EQ(ds_->FieldValues("I").AsInteger(), 4);
  // Blanks after ";" are ignored, and a list read returns an array whose element 1 is F.
  EXPECT_DOUBLE_EQ(ds_->FieldValues("S; F")[1].AsFloat(), 0.5);
  // One unknown name in the list makes the whole read throw.
  EXPECT_THROW(ds_->FieldValues("I;NOPE"), EDatabaseError);
  // GetFieldList matches names without regard to case.
  EXPECT_EQ(ds_->GetFieldList("s;i").size(), 2u);
}

TEST_F(FieldsTest, BlobFieldsGoThroughStreams) {
  TBlobField* memo = static_cast<TBlobField*>(F("M"));
  EXPECT_TRUE(memo->IsNull());
  // The explicit length keeps the embedded NUL, and the CR LF is stored as is. The blob holds all
  // 18 bytes.
  memo->SetAsString(std::string("line 1\r\nline 2\0end", 18));
  EXPECT_TRUE(memo->Modified());
  EXPECT_EQ(memo->BlobSize(), 18);
  EXPECT_EQ(memo->AsString(), std::string("line 1\r\nline 2\0end", 18));
  ds_->Post();
  EXPECT_FALSE(memo->Modified());
  // Column index 11 is M, and the post stored all 18 bytes.
  EXPECT_EQ(ds_->StoredValue(0, 11).AsString().size(), 18u);
  ds_->Edit();
  memo->SetAsString("changed");
  ds_->Cancel();
  EXPECT_EQ(memo->AsString().size(), 18u);  // cancel keeps the stored value
  ds_->Edit();
  memo->SetAsString("");
  // Unlike a string field, an empty text in a blob reads as null.
  EXPECT_TRUE(memo->IsNull());
  EXPECT_TRUE(memo->AsVariant().IsNull());
  ds_->Post();
  EXPECT_TRUE(memo->IsNull());
  EXPECT_THROW(memo->SetAsString("browse"), EDatabaseError);  // not in edit state
}

TEST(FieldsCalculated, CalculatedAndLookupFields) {
  MemoryDataSet people({{"ID", ftInteger}, {"NAME", ftString, 10}});
  people.AddRow({Variant(1), Variant("Ann")});
  people.AddRow({Variant(2), Variant("Bob")});
  people.Open();

  MemoryDataSet orders({{"QTY", ftInteger}, {"PRICE", ftFloat}, {"PERSON", ftInteger}});
  orders.AddRow({Variant(2), Variant(1.5), Variant(2)});
  orders.AddRow({Variant(3), Variant(2.0), Variant(9)});
  for (const char* name : {"QTY", "PRICE", "PERSON"}) {
    // Only PRICE starts with "PR", so it gets a float field; QTY and PERSON get integer fields.
    auto field = CreateFieldOfType(name[0] == 'P' && name[1] == 'R' ? ftFloat : ftInteger);
    field->SetFieldName(name);
    orders.AddField(std::move(field));
  }
  auto total = std::make_unique<TFloatField>();
  total->SetFieldName("TOTAL");
  // A calculated field has no stored column; OnCalcFields fills it for each record.
  total->SetFieldKind(fkCalculated);
  TField* total_field = orders.AddField(std::move(total));
  auto who = std::make_unique<TStringField>();
  who->SetFieldName("WHO");
  who->SetSize(10);
  // WHO takes PERSON, finds the people row whose ID matches and shows its NAME.
  who->SetFieldKind(fkLookup);
  who->SetLookupDataSet(&people);
  who->SetKeyFields("PERSON");
  who->SetLookupKeyFields("ID");
  who->SetLookupResultField("NAME");
  TField* who_field = orders.AddField(std::move(who));
  int calc_calls = 0;
  orders.OnCalcFields = [&](TDataSet& d) {
    ++calc_calls;
    EXPECT_EQ(d.State(), dsCalcFields);
    d.FieldByName("TOTAL")->SetAsFloat(d.FieldByName("QTY")->AsInteger() *
                                       d.FieldByName("PRICE")->AsFloat());
  };
  orders.Open();
  // Persistent fields were added before Open, so no default fields are created.
  EXPECT_FALSE(orders.DefaultFields());
  EXPECT_EQ(orders.CalcFieldsSize(), 8 + 1 + 11 + 1);
  // The first order gives TOTAL 2*1.5=3 and PERSON 2, which looks up Bob.
  EXPECT_DOUBLE_EQ(total_field->AsFloat(), 3.0);
  EXPECT_EQ(who_field->AsString(), "Bob");
  orders.Next();
  EXPECT_DOUBLE_EQ(total_field->AsFloat(), 6.0);
  EXPECT_TRUE(who_field->IsNull());  // no person 9
  orders.Edit();
  const int before = calc_calls;
  orders.FieldByName("QTY")->SetAsInteger(10);
  EXPECT_GT(calc_calls, before);  // recalculated on the change
  EXPECT_DOUBLE_EQ(total_field->AsFloat(), 20.0);
  orders.FieldByName("PERSON")->SetAsInteger(1);
  // Changing PERSON to 1 redoes the lookup at once, giving Ann.
  EXPECT_EQ(who_field->AsString(), "Ann");
  orders.Post();
  EXPECT_EQ(orders.FieldCount(), 5);
  orders.Close();
  EXPECT_EQ(orders.FieldCount(), 5);  // persistent fields stay
  EXPECT_EQ(orders.live_buffers, 0);
}

TEST(FieldsList, PersistentFieldsMustMatchTheirDefinitions) {
  MemoryDataSet ds({{"A", ftInteger}});
  auto field = std::make_unique<TStringField>();
  field->SetFieldName("A");
  ds.AddField(std::move(field));
  // A string field named A clashes with the integer definition, so Open fails. The data set stays
  // closed and holds no buffers.
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "EDatabaseError: Type mismatch for field 'A'");
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.live_buffers, 0);

  MemoryDataSet other({{"A", ftInteger}, {"B", ftString, 3}, {"C", ftBoolean}});
  other.Open();
  TField* c = other.FieldByName("C");
  // Moving C to index 0 shifts A to index 1.
  c->SetIndex(0);
  EXPECT_EQ(other.Fields()[0], c);
  EXPECT_EQ(other.FieldByName("A")->Index(), 1);
  // FindField returns null for an unknown name, where FieldByName throws.
  EXPECT_EQ(other.FindField("nope"), nullptr);
  EXPECT_THROW(other.AddField(std::make_unique<TIntegerField>()), EDatabaseError);  // open
  // Index 7 is past the three fields, so the list throws EListError.
  EXPECT_THROW(other.Fields()[7], EListError);
}

TEST(FieldsList, BcdNativeForm) {
  MemoryDataSet ds({{"N", ftBCD, 4}});
  ds.AddRow({});
  ds.Open();
  ds.Edit();
  TField* n = ds.FieldByName("N");
  n->SetAsCurrency(-1234567);  // -123.4567
  uint8_t raw[34] = {};
  ASSERT_TRUE(n->GetData(raw));
  EXPECT_EQ(raw[0], 7);                // digits
  EXPECT_EQ(raw[1], 0x80 | 0x40 | 4);  // sign, present, places
  EXPECT_EQ(raw[2], 0x12);
  EXPECT_EQ(raw[5], 0x70);
  // Reading the native buffer back gives the same currency value that was written.
  EXPECT_EQ(n->AsCurrency(), -1234567);
  EXPECT_EQ(n->AsVariant().Type(), VarType::Currency);
  // A value with two places read from a foreign buffer.
  uint8_t two[34] = {5, 0x40 | 2, 0x12, 0x34, 0x50};
  // SetData reads a buffer built outside the field, and AsString shows its two places.
  n->SetData(two);
  EXPECT_EQ(n->AsString(), "123.45");
}

}  // namespace
