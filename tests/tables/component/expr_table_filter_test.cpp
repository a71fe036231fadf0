// The filter texts the program sets on its tables, evaluated on real tables
// written by the engine, with the cipher off and on; Locate and Lookup by
// partial keys, without case, over several fields and with null keys.
#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"
#include "tests/tables/component/dataset_fixture.h"

namespace {

using dataset_test::ExpectLocates;
using dataset_test::FieldSpec;
using dataset_test::TableOptions;
using dataset_test::TempDir;

// One record: values by field position; an empty Variant leaves the field blank.
using Row = std::vector<Variant>;

// A table of the program's layout, filled with rows, opened as the program
// opens its tables (deleted records hidden, character values trimmed).
struct ProgramTable {
  ProgramTable(const TempDir& dir, const std::string& name, const std::vector<FieldSpec>& fields,
               const std::vector<Row>& rows, bool cipher) {
    TableOptions options;
    options.cipher = cipher;
    std::string path = dir.File(name);
    dataset_test::CreateTable(path, fields, options);
    dataset_test::Configure(t, path, options);
    t.SetSetDeleted(true);
    t.SetTrimInLocate(true);
    t.Open();
    for (const Row& row : rows) {
      t.Append();
      for (size_t k = 0; k < row.size(); ++k)
        if (!row[k].IsEmpty()) t.FieldByName(fields[k].name)->SetAsVariant(row[k]);
      t.Post();
    }
  }
  std::vector<int> Shown(const std::string& filter) {
    t.SetFiltered(false);
    t.SetFilter(filter);
    t.SetFiltered(true);
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.RecNo());
    return out;
  }
  TXBDBFNTX t;
};

struct FilterCase {
  const char* filter;
  std::vector<int> records;
};

void CheckFilters(ProgramTable& table, const std::vector<FilterCase>& cases, bool cipher) {
  for (const FilterCase& c : cases)
    EXPECT_EQ(table.Shown(c.filter), c.records) << c.filter << (cipher ? " (cipher on)" : "");
}

const std::vector<FieldSpec> kProductFields = {{"RECID", 'C', 10, 0},  {"PARTNUMBER", 'C', 50, 0},
                                               {"VERSION", 'N', 3, 0}, {"STATUS", 'C', 50, 0},
                                               {"NAME", 'C', 100, 0},  {"ACTIVE", 'L', 1, 0},
                                               {"COMMENT", 'M', 10, 0}};

const std::vector<Row> kProducts = {
    {"101", "AB-1_2", 1, "Approved", "Brake", true, "first"},
    {"102", "AB-1_2", 2, "Interim", "O'Neil", false, Variant()},
    {"103", "O'Neil-7", 1, "Rejected", "O'Neil's", true, Variant()},
    {"104", "ab-1_2", 3, "", "", Variant(), Variant()},
    {"105", "XYZ", 10, "Approved", "Brake*", false, Variant()},
};

class ExprTableFilter : public ::testing::TestWithParam<bool> {};

TEST_P(ExprTableFilter, ProductPageFilters) {
  TempDir dir;
  ProgramTable p(dir, "product_v1.dbf", kProductFields, kProducts, GetParam());
  CheckFilters(p,
               {
                   {"ACTIVE=True", {1, 3}},
                   {"ACTIVE=False", {2, 5}},  // a blank logical field is neither
                   // Field filters built from the field box, the sign box and a value with
                   // every single quote doubled.
                   {"NAME='O''Neil'", {2}},
                   {"NAME='O''Neil''s'", {3}},
                   {"PARTNUMBER='AB-1_2'", {1, 2}},  // whole text, case-sensitive
                   {"PARTNUMBER='ab-1_2'", {4}},
                   {"PARTNUMBER='AB*'", {1, 2}},       // "*" ends a prefix
                   {"STATUS<>'Approved'", {2, 3, 4}},  // a blank status differs too
                   {"STATUS>'Interim'", {3}},
                   {"VERSION='2'", {2}},
                   {"NAME='Brake*'", {1, 5}},
                   {"RECID='103'", {3}},
                   {"COMMENT LIKE '%irs%'", {1}},  // a memo text, read from the memo file
                   {"COMMENT IS NULL", {2, 3, 4, 5}},
               },
               GetParam());
  // The selection's action filter for a table without a current record.
  EXPECT_TRUE(p.Shown("PARTNUMBER='' and VERSION=''").empty());
  // A deleted record is hidden whatever the filter says.
  p.t.SetFiltered(false);
  p.t.SetRecNo(1);
  p.t.MarkDeleted();
  EXPECT_EQ(p.Shown("ACTIVE=True"), (std::vector<int>{3}));
}

TEST_P(ExprTableFilter, ActionListDocumentAndPackageFilters) {
  TempDir dir;
  ProgramTable actions(dir, "actions.dbf",
                       {{"FLAG", 'C', 10, 0},
                        {"PARTNUMBER", 'C', 50, 0},
                        {"VERSION", 'N', 3, 0},
                        {"AACTION", 'C', 100, 0},
                        {"CLOSED", 'L', 1, 0}},
                       {{Variant(), "AB-1_2", 1, "check", true},
                        {Variant(), "AB-1_2", 2, "measure", false},
                        {Variant(), "O'Neil-7", 1, "sign", Variant()},
                        {Variant(), "AB-1_2", 1, "file", false}},
                       GetParam());
  CheckFilters(actions,
               {
                   {"CLOSED=True", {1}},
                   {"CLOSED=False", {2, 4}},
                   {"PARTNUMBER='AB-1_2' and VERSION='1'", {1, 4}},
                   {"PARTNUMBER='O''Neil-7' and VERSION='1'", {3}},
                   {"PARTNUMBER='AB-1_2' and VERSION='3'", {}},
               },
               GetParam());

  ProgramTable lists(dir, "lists.dbf",
                     {{"LISTID", 'N', 2, 0}, {"LGROUP", 'C', 50, 0}, {"LITEM", 'C', 100, 0}},
                     {{0, "Status", "Approved"},
                      {3, "PPAP Element", "Design records"},
                      {10, "Contacts", "Ann"},
                      {3, "PPAP Element", "Drawings"}},
                     GetParam());
  CheckFilters(lists, {{"LISTID='3'", {2, 4}}, {"LISTID='10'", {3}}, {"LISTID='0'", {1}}},
               GetParam());

  ProgramTable docs(dir, "documents.dbf",
                    {{"RECID", 'C', 20, 0},
                     {"FILENAME", 'C', 150, 0},
                     {"VERSION", 'N', 3, 0},
                     {"STATUS", 'C', 50, 0}},
                    {{"1201", "Plan", 1, "F"},
                     {"1201", "Plan", 2, "T"},
                     {"7'7", "Drawing", 1, "T"},
                     {"1201*", "Copy", 1, "F"}},
                    GetParam());
  CheckFilters(docs,
               {
                   {"STATUS='T'", {2, 3}},
                   {"RECID='1201'", {1, 2, 4}},  // a stored "*" at the end makes a prefix too
                   {"RECID='7''7'", {3}},
               },
               GetParam());

  ProgramTable store(dir, "vcdstore.dbf", {{"PRODUCT", 'C', 100, 0}, {"VCD_ID", 'C', 20, 0}},
                     {{"AB-1_2_1", "1201_1"},
                      {"AB-1_2_10", "1201_2"},
                      {"O'Neil-7_1", "7'7_1"},
                      {"ab-1_2_1", "1201_1"}},
                     GetParam());
  CheckFilters(store,
               {
                   {"PRODUCT='AB-1_2_1'", {1}},
                   {"PRODUCT='O''Neil-7_1'", {3}},
               },
               GetParam());
}

TEST_P(ExprTableFilter, LocateAndLookup) {
  TempDir dir;
  ProgramTable p(dir, "product_v1.dbf", kProductFields, kProducts, GetParam());
  ExpectLocates(p.t, {
                         {"PARTNUMBER", Variant("AB-1"), {loPartialKey}, 1},
                         {"PARTNUMBER", Variant("ab-1"), {loPartialKey}, 4},
                         {"PARTNUMBER", Variant("ab-1"), {loPartialKey, loCaseInsensitive}, 1},
                         {"PARTNUMBER", Variant("o'neil-7"), {loCaseInsensitive}, 3},
                         {"PARTNUMBER", Variant("o'neil"), {loCaseInsensitive}, 0},
                         {"PARTNUMBER;VERSION", VarArrayOf({"AB-1_2", 2}), {}, 2},
                         {"PARTNUMBER;VERSION", VarArrayOf({"ab-1_2", 2}), {loCaseInsensitive}, 2},
                         {"PARTNUMBER;VERSION", VarArrayOf({"AB", 2}), {loPartialKey}, 2},
                         {"PARTNUMBER;VERSION", VarArrayOf({"AB-1_2", Variant::Null()}), {}, 0},
                         {"PARTNUMBER;ACTIVE", VarArrayOf({"XYZ", false}), {}, 5},
                         {"VERSION", Variant(10), {}, 5},
                         {"VERSION", Variant("10"), {}, 5},
                         {"NAME", Variant("O'Neil's"), {}, 3},
                         {"NAME", Variant::Null(), {}, 0},
                     });
  // Lookup takes its options from LookupOptions and leaves the cursor alone.
  p.t.SetRecNo(4);
  EXPECT_TRUE(p.t.Lookup("PARTNUMBER", Variant("xyz"), "RECID").IsNull());
  p.t.SetLookupOptions({loCaseInsensitive, loPartialKey});
  EXPECT_EQ(p.t.Lookup("PARTNUMBER", Variant("xy"), "RECID").AsString(), "105");
  Variant both = p.t.Lookup("PARTNUMBER;VERSION", VarArrayOf({"ab-1_2", 2}), "RECID;STATUS");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "102");
  EXPECT_EQ(both[1].AsString(), "Interim");
  EXPECT_EQ(p.t.RecNo(), 4);
  // A filter hides records from Locate and Lookup too.
  p.Shown("ACTIVE=True");
  EXPECT_FALSE(p.t.Locate("RECID", Variant("102"), {}));
  EXPECT_TRUE(p.t.Lookup("RECID", Variant("102"), "NAME").IsNull());
  EXPECT_TRUE(p.t.Locate("RECID", Variant("103"), {}));
}

INSTANTIATE_TEST_SUITE_P(ExprTables, ExprTableFilter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CipherOn" : "CipherOff"; });

}  // namespace
