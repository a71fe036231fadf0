// Key searches and ranges with values given as lists of constants, through
// the index and through the table: character, numeric and date keys, a key
// of two fields searched by its first, values that do not fit the key, and
// field lists that no index covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

struct Row {
  const char* name;
  double amt;
  TDateTime born;
};

const Row kRows[] = {
    {"SMITH", 12.5, EncodeDate(2020, 1, 5)},      // 1
    {"JONES", -3, EncodeDate(2019, 6, 30)},       // 2
    {"SMITH", 7.25, EncodeDate(2021, 3, 1)},      // 3
    {"BROWN", 100, EncodeDate(2020, 1, 5)},       // 4
    {"SMITHERS", 0.5, EncodeDate(2018, 12, 31)},  // 5
};

// A table of the rows above with four indexes: NAME+STR(AMT,8,2), AMT, BORN
// and NAME+DTOS(BORN).
class KeyValues : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dbf = dir_.File("t.dbf");
    const char* keys[] = {"NAME+STR(AMT,8,2)", "AMT", "BORN", "NAME+DTOS(BORN)"};
    {
      TXBDBFNTX t;
      Configure(t, dbf, {});
      AddFieldDefs(t, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 8, 0}});
      for (int i = 0; i < kIndexes; ++i) {
        TXBNTXBag* bag = t.DBFIndexDefs()->Add();
        bag->SetIndexFileName(dir_.File("i" + std::to_string(i) + ".ntx"));
        bag->AddOrder()->KeyExpresion = keys[i];
      }
      t.CreateTable();
    }
    Configure(t_, dbf, {});
    for (int i = 0; i < kIndexes; ++i) {
      ix_[i] = static_cast<TXBNTXIndex*>(t_.Indexes()->Add());
      ix_[i]->SetNTXFileName(dir_.File("i" + std::to_string(i) + ".ntx"));
    }
    t_.Open();
    for (const Row& r : kRows) {
      t_.Append();
      t_.FieldByName("NAME")->SetAsString(r.name);
      t_.FieldByName("AMT")->SetAsFloat(r.amt);
      t_.FieldByName("BORN")->SetAsDateTime(r.born);
      t_.Post();
    }
  }

  // Record numbers of the records the table shows, in its order.
  std::vector<int> Shown() {
    std::vector<int> out;
    for (t_.First(); !t_.Eof(); t_.Next()) out.push_back(t_.RecNo());
    return out;
  }

  TempDir dir_;
  TXBDBFNTX t_;
  static constexpr int kIndexes = 4;
  TXBNTXIndex* ix_[kIndexes] = {};
};

TEST_F(KeyValues, FindKeyByValuesBuildsTheKeyFromTheConstants) {
  int not_a_value = 0;
  struct Case {
    const char* what;
    int index;
    const char* fields;
    xb::ConstArray values;
    bool partial, soft;
    uint32_t want;
  } cases[] = {
      // Key order of the first index: BROWN, JONES, SMITH 7.25 (3), SMITH
      // 12.50 (1), SMITHERS.
      {"both fields of the key", 0, "NAME;AMT", {"SMITH", 12.5}, false, false, 1},
      {"the amount as a variant", 0, "NAME;AMT", {"SMITH", Variant(7.25)}, false, false, 3},
      {"the first field, partial", 0, "NAME", {"SMITH"}, true, false, 3},
      {"a leading part of the first field", 0, "NAME", {"SMIT"}, true, false, 3},
      {"a field without its value makes the search partial",
       0,
       "NAME;AMT",
       {"JONES"},
       false,
       false,
       2},
      {"the longer name", 0, "NAME", {"SMITHERS"}, true, false, 5},
      {"no such name", 0, "NAME", {"SMITHA"}, true, false, 0},
      {"no such name, soft", 0, "NAME", {"SMITHA"}, true, true, 5},
      {"more values than fields: the rest is ignored",
       0,
       "NAME",
       {"BROWN", 5, true},
       true,
       false,
       4},
      {"empty field list: the key's own fields", 0, "", {"SMITH", 7.25}, false, false, 3},
      {"numeric from a float", 1, "AMT", {7.25}, false, false, 3},
      {"numeric from an integer", 1, "AMT", {-3}, false, false, 2},
      {"numeric from currency", 1, "AMT", {xb::ConstArg::Currency(1000000)}, false, false, 4},
      {"numeric from text", 1, "AMT", {"12.50"}, false, false, 1},
      {"numeric too wide for the key", 1, "AMT", {123456.0}, false, false, 0},
      {"numeric too wide, soft: the smallest positive", 1, "AMT", {123456.0}, false, true, 5},
      {"date", 2, "BORN", {EncodeDate(2018, 12, 31)}, false, false, 5},
      {"date as a variant", 2, "BORN", {Variant::Date(EncodeDate(2020, 1, 5))}, false, false, 1},
      {"date between two keys, soft", 2, "BORN", {EncodeDate(2019, 7, 1)}, false, true, 1},
      {"date past the last key", 2, "BORN", {EncodeDate(2030, 1, 1)}, false, true, 0},
      {"a pointer is no value: blank date", 2, "BORN", {&not_a_value}, false, false, 0},
      // A left-out date adds nothing to a partial key.
      {"name and date, the name only, partial", 3, "NAME", {"SMITH"}, true, false, 1},
      {"name and date, a leading part of the name", 3, "NAME", {"JON"}, true, false, 2},
      {"name and date, both", 3, "NAME;BORN", {"SMITH", EncodeDate(2021, 3, 1)}, false, false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ix_[c.index]->FindKeyByValues(c.fields, c.values, c.partial, c.soft), c.want)
        << c.what;
    // The same as the variant form.
    EXPECT_EQ(
        ix_[c.index]->FindKeyFields(c.fields, TIndex::ConstsToVariant(c.values), c.partial, c.soft),
        c.want)
        << c.what;
  }
}

TEST_F(KeyValues, AnUnknownFieldIsReported) {
  try {
    ix_[0]->FindKeyByValues("NAME;COLOUR", {"SMITH", "RED"}, false, false);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'COLOUR' not found"), std::string::npos)
        << e.what();
  }
}

TEST_F(KeyValues, RangesFromConstantsThroughTheTable) {
  struct Case {
    const char* what;
    const char* fields;
    xb::ConstArray low, high;  // high empty: SetRangeValue with low
    std::vector<int> want;
  } cases[] = {
      {"one name: every key that begins with it", "NAME", {"SMITH"}, {}, {3, 1, 5}},
      {"names from B to I", "NAME", {"B"}, {"I"}, {4}},
      {"names from B to J: the high key counts over its length", "NAME", {"B"}, {"J"}, {4, 2}},
      {"amounts 0 to 10", "AMT", {0}, {10.0}, {5, 3}},
      {"amounts from currency",
       "AMT",
       {xb::ConstArg::Currency(-50000)},
       {xb::ConstArg::Currency(80000)},
       {2, 5, 3}},
      {"dates in 2019 and 2020",
       "BORN",
       {EncodeDate(2019, 1, 1)},
       {EncodeDate(2020, 12, 31)},
       {2, 1, 4}},
      {"one date", "BORN", {EncodeDate(2020, 1, 5)}, {}, {1, 4}},
  };
  for (const Case& c : cases) {
    if (c.high.empty())
      t_.SetRangeValue(c.fields, c.low);
    else
      t_.SetRangeValues(c.fields, c.low, c.high);
    EXPECT_EQ(Shown(), c.want) << c.what;
    t_.CancelRange();
  }
  EXPECT_EQ(Shown().size(), 5u);
}

TEST_F(KeyValues, FieldListsNoIndexCoversAreRefused) {
  for (const char* fields : {"AMT;BORN", "BORN;AMT", "", "COLOUR"}) {
    SCOPED_TRACE(fields);
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0)
          t_.SetRangeValue(fields, {1});
        else
          t_.SetRangeValues(fields, {1}, {2});
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TXBSmartDBF: There is no suitable index!");
      }
    }
  }
  EXPECT_EQ(Shown().size(), 5u);  // no range came on
}

// Ranges (which need an index covering the list) and Locate (which takes
// that index where there is one) read a field list alike: a trailing ";"
// ends the last name, blanks around names and the case of letters do not
// count.
TEST_F(KeyValues, RangesAndLocateReadFieldListsAlike) {
  for (const char* fields : {"NAME;BORN", "NAME;BORN;", " name ; born "}) {
    SCOPED_TRACE(fields);
    t_.SetRangeValue(fields, {"SMITH", EncodeDate(2021, 3, 1)});
    EXPECT_EQ(Shown(), std::vector<int>{3});
    t_.CancelRange();
    ASSERT_TRUE(t_.Locate(fields, VarArrayOf({"SMITH", EncodeDate(2021, 3, 1)}), {}));
    EXPECT_EQ(t_.RecNo(), 3);
  }
}

TEST(KeyValuesPlainTable, RangesDoNothingOnATableWithoutIndexes) {
  TempDir dir;
  const std::string dbf = dir.File("p.dbf");
  CreateTable(dbf, {{"NAME", 'C', 10, 0}});
  TXBSmartDBF t;
  Configure(t, dbf, {});
  t.Open();
  EXPECT_NO_THROW(t.SetRangeValue("NAME", {"X"}));
  EXPECT_NO_THROW(t.SetRangeValues("NAME", {"A"}, {"B"}));
  EXPECT_NO_THROW(t.SetRangeFieldValues("NAME", Variant("A"), Variant("B")));
}

}  // namespace
}  // namespace dataset_test
