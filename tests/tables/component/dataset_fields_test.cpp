// Field values through the fields of an open table: what a value written
// through a field object stores in the record on disk, and what the field
// reads back, for the types of the program's tables (C, N with and without
// decimals, D, L, M) and the other types of the table formats.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys/exceptions.h"
#include "tests/support/error_messages.h"
#include "tests/support/table_fields.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

struct FieldCase {
  xBaseVersion version;
  FieldSpec field;
  Variant value;       // written through the field; Null clears it
  std::string stored;  // the field's bytes in the record on disk
  std::string read;    // AsString of the field afterwards ("<null>" when null)
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

class DatasetFields : public ::testing::TestWithParam<bool> {};

TEST_P(DatasetFields, ValuesRoundTripThroughTheRecord) {
  const bool cipher = GetParam();
  const FieldCase cases[] = {
      {xBaseIII, {"NAME", 'C', 10, 0}, Variant("ABC"), "ABC       ", "ABC"},
      {xBaseIII, {"NAME", 'C', 10, 0}, Variant(""), "          ", "<null>"},
      {xBaseIII, {"NAME", 'C', 10, 0}, Variant::Null(), "          ", "<null>"},
      {xBaseIII, {"QTY", 'N', 3, 0}, Variant(42), " 42", "42"},
      {xBaseIII, {"QTY", 'N', 3, 0}, Variant(-7), " -7", "-7"},
      {xBaseIII, {"QTY", 'N', 3, 0}, Variant::Null(), "   ", "<null>"},
      {xBaseIII, {"BIG", 'N', 12, 0}, Variant(123456789012ll), "123456789012", "123456789012"},
      {xBaseIII, {"PRICE", 'N', 8, 2}, Variant(3.14159), "    3.14", "3.14"},
      {xBaseIII, {"PRICE", 'N', 8, 2}, Variant(-12.5), "  -12.50", "-12.5"},
      {xBaseIII,
       {"DAY", 'D', 8, 0},
       Variant::Date(EncodeDate(2024, 3, 1)),
       "20240301",
       "2024-03-01"},
      {xBaseIII, {"DAY", 'D', 8, 0}, Variant::Null(), "        ", "<null>"},
      {xBaseIII, {"OK", 'L', 1, 0}, Variant(true), "T", "True"},
      {xBaseIII, {"OK", 'L', 1, 0}, Variant(false), "F", "False"},
      {xBaseIII, {"OK", 'L', 1, 0}, Variant::Null(), " ", "<null>"},
      {xBaseIV, {"RATE", 'F', 10, 3}, Variant(2.5), "     2.500", "2.5"},
      {xBaseVII, {"ID", 'I', 4, 0}, Variant(5), Bytes({0x80, 0, 0, 5}), "5"},
      {xBaseVII, {"STAMP", '@', 8, 0}, Variant::Null(), Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "<null>"},
      {xBaseVII, {"REAL", 'O', 8, 0}, Variant(1.0), Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}), "1"},
      {xVisualFoxPro, {"ID", 'I', 4, 0}, Variant(258), Bytes({2, 1, 0, 0}), "258"},
      {xVisualFoxPro,
       {"AMOUNT", 'Y', 8, 4},
       Variant::CurrencyFromDouble(1.5),
       Bytes({0x98, 0x3A, 0, 0, 0, 0, 0, 0}),
       "1.5"},
      {xVisualFoxPro, {"RAW", '0', 3, 0}, Variant("xyz"), "xyz", "xyz"},
  };
  for (const FieldCase& c : cases) {
    TempDir dir;
    std::string path = dir.File("f.dbf");
    TableOptions o;
    o.cipher = cipher;
    o.version = c.version;
    SCOPED_TRACE(std::string(c.field.name) + " " + c.field.type + " " +
                 (c.value.IsNull() ? std::string("null") : c.value.AsString()));
    CreateTable(path, {c.field}, o);
    {
      TXBDBFNTX t;
      Configure(t, path, o);
      t.SetTrimCType(true);
      t.Open();
      t.Append();
      if (c.value.IsNull())
        t.Fields()[0]->Clear();
      else
        t.Fields()[0]->SetValue(c.value);
      t.Post();
      t.Close();
    }
    TXBDBFNTX t;
    Configure(t, path, o);
    t.SetTrimCType(true);
    t.Open();
    TField* f = t.Fields()[0];
    std::string read = f->IsNull() ? "<null>" : f->Value().AsString();
    if (!c.read.empty()) {
      EXPECT_EQ(read, c.read);
    }
    if (!cipher) {
      std::string bytes = ReadFileBytes(path);
      uint32_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
      EXPECT_EQ(bytes.substr(header + 1, c.stored.size()), c.stored);
    }
  }
}

TEST_P(DatasetFields, MemoTextsOfEveryLengthRoundTrip) {
  TempDir dir;
  std::string path = dir.File("m.dbf");
  TableOptions o;
  o.cipher = GetParam();
  CreateTable(path, {{"NOTE", 'M', 10, 0}}, o);
  const std::string texts[] = {"",
                               "x",
                               std::string(511, 'a'),
                               std::string(512, 'b'),
                               std::string(3000, 'c'),
                               "line 1\r\nline 2"};
  {
    TXBDBFNTX t;
    Configure(t, path, o);
    t.Open();
    for (const std::string& s : texts) {
      t.Append();
      t.FieldByName("NOTE")->SetAsString(s);
      t.Post();
    }
    t.Close();
  }
  TXBDBFNTX t;
  Configure(t, path, o);
  t.Open();
  size_t i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    ASSERT_LT(i, std::size(texts));
    EXPECT_EQ(t.FieldByName("NOTE")->AsString(), texts[i]) << i;
    EXPECT_EQ(t.FieldByName("NOTE")->IsNull(), texts[i].empty()) << i;
  }
  EXPECT_EQ(i, std::size(texts));
}

TEST_P(DatasetFields, AMemoChangedInAnEditIsWrittenOnlyByThePost) {
  TempDir dir;
  std::string path = dir.File("m.dbf");
  TableOptions o;
  o.cipher = GetParam();
  CreateTable(path, {{"NAME", 'C', 4, 0}, {"NOTE", 'M', 10, 0}}, o);
  TXBDBFNTX t;
  Configure(t, path, o);
  t.Open();
  t.Append();
  t.FieldByName("NOTE")->SetAsString("first");
  t.Post();
  const std::string memo_after_post = ReadFileBytes(dir.File("m.dbt"));
  t.Edit();
  t.FieldByName("NOTE")->SetAsString("second");
  EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "second");        // reads the pending value
  EXPECT_EQ(ReadFileBytes(dir.File("m.dbt")), memo_after_post);  // nothing written yet
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "first");
  EXPECT_EQ(ReadFileBytes(dir.File("m.dbt")), memo_after_post);
  t.Edit();
  t.FieldByName("NOTE")->SetAsString("third");
  t.Post();
  EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "third");
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "third");
}

TEST_P(DatasetFields, AMemoThatCannotBeWrittenFailsThePost) {
  TempDir dir;
  std::string path = dir.File("m.dbf");
  TableOptions o;
  o.cipher = GetParam();
  CreateTable(path, {{"NAME", 'C', 4, 0}, {"NOTE", 'M', 10, 0}}, o);
  TXBDBFNTX t;
  Configure(t, path, o);
  t.Open();
  t.Append();
  t.FieldByName("NAME")->SetAsString("A");
  t.Post();
  // Another descriptor holds the memo lock.
  TProxyStream other;
  other.SetFileName(dir.File("m.dbt"));
  other.AccessMode().SetAccessMode(0x42);
  t.Close();
  t.AccessMode().SetAccessMode(0x42);
  t.SetWaitBusyRes(2);
  t.Open();
  ASSERT_GE(other.Open(), 0);
  ASSERT_TRUE(other.Lock(1000000000u, 1));
  const std::string table_before = ReadFileBytes(path);
  t.Edit();
  t.FieldByName("NOTE")->SetAsString("cannot be saved");
  EXPECT_THROW(t.Post(), Exception);
  EXPECT_EQ(ReadFileBytes(path), table_before);
  t.Cancel();
  other.Close();
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, DatasetFields, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Gost" : "Plain"; });

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

// A table file of one C(10) field NAME holding `names`.
void CreateNamesTable(const std::string& path, std::initializer_list<const char*> names) {
  CreateTable(path, {{"NAME", 'C', 10, 0}});
  TXBSmartDBF t;
  Configure(t, path, {});
  t.Open();
  for (const char* name : names) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.Post();
  }
  t.Close();
}

// A string field object of `size` characters made in code (not from the file).
TField* AddStringField(TXBSmartDBF& t, const char* name, int size) {
  auto field = std::make_unique<TStringField>();
  field->SetFieldName(name);
  field->SetSize(size);
  return t.AddField(std::move(field));
}

// A calculated field's Tag is its owner's: the table binds only its data
// fields to their definitions, and a walk reads the calculated value
// whatever the Tag holds (a small number here, no address at all).
TEST(DatasetCalculatedFields, ReadTheirValueWhateverTheirTag) {
  TempDir dir;
  const std::string path = dir.File("calc.dbf");
  CreateNamesTable(path, {"Ann", "Bob"});
  TXBSmartDBF t;
  Configure(t, path, {});
  AddStringField(t, "NAME", 10);
  TField* label_field = AddStringField(t, "LABEL", 20);
  label_field->SetFieldKind(fkCalculated);
  label_field->SetTag(42);
  t.OnCalcFields = [](TDataSet& d) {
    d.FieldByName("LABEL")->SetAsString("<" + d.FieldByName("NAME")->AsString() + ">");
  };
  t.Open();
  std::vector<std::string> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(label_field->AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"<Ann>", "<Bob>"}));
  EXPECT_EQ(label_field->Tag(), 42);
  // An expression over the calculated field takes its size from the field.
  t.SetFilter("LABEL = \"<Bob>\"");
  t.SetFiltered(true);
  seen.clear();
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("NAME")->AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"Bob"}));
  t.SetFiltered(false);
  t.Close();
}

// A field object made by the program must hold what the table writes into
// it: a string field shorter than the file's field is refused when the table
// opens (reading it would write past the field's buffer); one as long or
// longer reads the text.
TEST(DatasetPersistentFields, AStringFieldShorterThanTheFilesIsRefused) {
  TempDir dir;
  const std::string path = dir.File("sizes.dbf");
  CreateNamesTable(path, {"ABCDEFGHIJ"});
  for (int size : {5, 9, 10, 12}) {
    SCOPED_TRACE("size " + std::to_string(size));
    TXBSmartDBF t;
    Configure(t, path, {});
    TField* field = AddStringField(t, "NAME", size);
    if (size < 10) {
      EXPECT_EQ(test_support::ErrorOf([&] { t.Open(); }),
                "EDatabaseError: Size mismatch for field 'NAME'");
      EXPECT_FALSE(t.Active());
      continue;
    }
    t.Open();
    t.First();
    EXPECT_EQ(field->AsString(), "ABCDEFGHIJ");
    t.Close();
  }
}

// With OEM set, a text goes through the code-page conversion once each way:
// the table stores the OEM byte, and the field reads back the text written,
// through AsString as through the native value, for every kind of text field
// (C, and the extended strings whether the table or the field object
// converts their text). A file written before reads the same.
TEST(DatasetOemText, IsConvertedOnceEachWay) {
  struct Case {
    const char* name;
    char type;
    TXBDBFType extend;
    size_t text_at;  // where the text lies in the field's bytes
  };
  const Case cases[] = {{"NAME", 'C', dbftUndefined, 0},
                        {"ESTR", 'E', dbftString, 2},
                        {"ESTRN", 'E', dbftString_N, 3},
                        {"EFIX", 'E', dbftFixedChar, 0}};
  TempDir dir;
  const std::string path = dir.File("oem.dbf");
  {
    TXBSmartDBF t;
    Configure(t, path, {.version = xBaseIV});
    for (const Case& c : cases)
      test_support::AddField(t.DBFFieldDefs(), c.name, c.type, 10, c.extend);
    t.CreateTable();
  }
  const std::string written = "M\xFCller";  // cp1252 u-umlaut: 0x81 in cp437
  auto open = [&](TXBSmartDBF& t) {
    Configure(t, path, {.version = xBaseIV});
    t.SetOEM(true);
    t.Open();
  };
  {
    TXBSmartDBF t;
    open(t);
    t.Append();
    for (const Case& c : cases) t.FieldByName(c.name)->SetAsString(written);
    t.Post();
    for (const Case& c : cases) EXPECT_EQ(t.FieldByName(c.name)->AsString(), written) << c.name;
    t.Close();
  }
  TXBSmartDBF t;
  open(t);
  t.First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TField* field = t.FieldByName(c.name);
    const TXBDBFFieldDef* def = t.DBFFieldDefs().FindByName(c.name);
    ASSERT_NE(def, nullptr);
    const std::string file = ReadFileBytes(path);
    const size_t header = size_t(uint8_t(file[8])) | size_t(uint8_t(file[9])) << 8;
    EXPECT_EQ(file.substr(header + def->GetOffset() + c.text_at, 6), "M\x81ller");
    EXPECT_EQ(field->AsString(), written);
  }
  // The native value of a C field, as filters and index keys read it.
  char native[16];
  ASSERT_TRUE(t.FieldByName("NAME")->GetData(native));
  EXPECT_EQ(std::string(native), written);
  t.SetFilter("NAME = \"M\xFCller\"");
  t.SetFiltered(true);
  t.First();
  EXPECT_FALSE(t.Eof());
  t.Close();
}

}  // namespace
}  // namespace dataset_test
