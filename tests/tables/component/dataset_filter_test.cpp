// Which records a table shows: the filter expression, OnFilterRecord and the
// deleted flag together; a record the filter cannot evaluate is hidden; the
// Filter text takes effect only when Filtered is switched on; FindFirst and
// FindNext; Locate and Lookup.
#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// Five fields of types C, C, N, L and D; no row sets DAY, so it stays empty in every record.
const std::vector<FieldSpec> kFields = {{"PART", 'C', 10, 0},
                                        {"VERSION", 'C', 4, 0},
                                        {"QTY", 'N', 5, 0},
                                        {"ACTIVE", 'L', 1, 0},
                                        {"DAY", 'D', 8, 0}};

// One record to append; a qty of 0 or an empty active leaves that field without a value.
struct Row {
  const char* part;
  const char* version;
  int qty;
  const char* active;  // "T", "F" or "" (no value)
};

struct FilterTable {
  // Creates, configures and opens the table, then appends the seven rows so that their record
  // numbers are 1 to 7 in array order.
  FilterTable() {
    path = dir.File("f.dbf");
    CreateTable(path, kFields);
    Configure(t, path, {});
    t.SetTrimCType(true);
    t.SetTrimInLocate(true);
    // Ninety-six bytes is less than the seven records take, since the field lengths alone sum to
    // 28 per record, so a full walk needs several buffer loads.
    t.SetBufferSize(3 * 32);
    t.Open();
    // Record 3's PART holds a quote, which the filter text 'B''2' writes doubled; record 6's 12345
    // fills all five digits of QTY; record 7 has empty texts.
    const Row rows[] = {{"A-1", "1", 5, "T"}, {"A-1", "2", 7, "F"}, {"B'2", "1", 9, "T"},
                        {"C-3", "1", 0, ""},  {"ab", "1", 12, "T"}, {"abc", "3", 12345, "F"},
                        {"", "", 0, "T"}};
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("PART")->SetAsString(r.part);
      t.FieldByName("VERSION")->SetAsString(r.version);
      // Records 4 and 7 keep QTY unset rather than 0.
      if (r.qty != 0) t.FieldByName("QTY")->SetAsInteger(r.qty);
      // Only record 4 leaves ACTIVE null, so it matches neither True nor False.
      if (*r.active) t.FieldByName("ACTIVE")->SetAsBoolean(*r.active == 'T');
      t.Post();
    }
  }
  // Record numbers the current filter shows, walked from First until Eof.
  std::vector<int> Visible() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.RecNo());
    return out;
  }
  // The same walked from Last through Prior until Bof, so each filter is checked in both
  // directions.
  std::vector<int> VisibleBackward() {
    std::vector<int> out;
    for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.RecNo());
    return out;
  }
  TempDir dir;
  std::string path;
  TXBDBFNTX t;
};

TEST(DatasetFilter, TheProgramsFilterTextsSelectTheirRecords) {
  FilterTable f;
  const struct {
    const char* filter;
    std::vector<int> records;
  } cases[] = {
      {"ACTIVE=True", {1, 3, 5, 7}},       {"ACTIVE=False", {2, 6}},
      {"PART='A-1' and VERSION='2'", {2}}, {"PART='B''2'", {3}},
      {"VERSION='1'", {1, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    // Filtered is switched off before the new text is set, because a text set while Filtered is on
    // waits for the next switch-on.
    f.t.SetFiltered(false);
    f.t.SetFilter(c.filter);
    f.t.SetFiltered(true);
    EXPECT_EQ(f.Visible(), c.records) << c.filter;
    // The backward walk must give the forward list reversed, e.g. {2, 6} becomes {6, 2}.
    std::vector<int> back(c.records.rbegin(), c.records.rend());
    EXPECT_EQ(f.VisibleBackward(), back) << c.filter;
  }
}

TEST(DatasetFilter, FilterEventAndDeletedFlagCombine) {
  FilterTable f;
  // Record 3 is marked deleted before any filter is active.
  f.t.SetRecNo(3);
  f.t.MarkDeleted();
  // Filtered with no text and no event: only SetDeleted hides.
  f.t.SetFiltered(true);
  // With SetDeleted still off, the deleted record 3 shows.
  EXPECT_EQ(f.Visible(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  f.t.SetSetDeleted(true);
  EXPECT_EQ(f.Visible(), (std::vector<int>{1, 2, 4, 5, 6, 7}));
  // The event rejects record 1 although the expression accepts it.
  f.t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.RecNo() != 1; };
  f.t.SetFiltered(false);
  f.t.SetFilter("ACTIVE=True");
  f.t.SetFiltered(true);
  // ACTIVE=True gives 1, 3, 5 and 7; the event removes 1 and SetDeleted removes the deleted record
  // 3, leaving 5 and 7.
  EXPECT_EQ(f.Visible(), (std::vector<int>{5, 7}));
}

TEST(DatasetFilter, ANewFilterTextWaitsForFilteredToBeSwitchedOn) {
  FilterTable f;
  f.t.SetFilter("ACTIVE=True");
  f.t.SetFiltered(true);
  f.t.SetFilter("ACTIVE=False");
  // Still the records of ACTIVE=True: the second text has not taken effect yet.
  EXPECT_EQ(f.Visible(), (std::vector<int>{1, 3, 5, 7}));
  f.t.SetFiltered(false);
  f.t.SetFiltered(true);
  // Switching Filtered off and on applies ACTIVE=False, giving records 2 and 6.
  EXPECT_EQ(f.Visible(), (std::vector<int>{2, 6}));
}

TEST(DatasetFilter, ARecordTheFilterCannotEvaluateIsHidden) {
  FilterTable f;
  // ACTIVE of record 4 has no value: the truth test of a null fails there.
  f.t.SetFilter("ACTIVE");
  f.t.SetFiltered(true);
  EXPECT_EQ(f.Visible(), (std::vector<int>{1, 3, 5, 7}));
}

TEST(DatasetFilter, ABadFilterTextIsRefusedAndLeavesFilteredOff) {
  FilterTable f;
  // The quote is never closed.
  f.t.SetFilter("PART='A");
  EXPECT_THROW(f.t.SetFiltered(true), Exception);
  EXPECT_FALSE(f.t.Filtered());
  // All seven records still show after the refused text.
  EXPECT_EQ(f.Visible().size(), 7u);
}

TEST(DatasetFilter, FindFirstAndFindNextFollowTheFilterText) {
  FilterTable f;
  // Filtered stays off here: the Find calls use the text on their own, which matches records 1, 3,
  // 4 and 5.
  f.t.SetFilter("VERSION='1'");
  EXPECT_TRUE(f.t.FindFirst());
  EXPECT_EQ(f.t.RecNo(), 1);
  EXPECT_TRUE(f.t.FindNext());
  EXPECT_EQ(f.t.RecNo(), 3);
  EXPECT_TRUE(f.t.FindLast());
  EXPECT_EQ(f.t.RecNo(), 5);
  EXPECT_TRUE(f.t.FindPrior());
  // FindPrior steps back from record 5 to the previous match, 4.
  EXPECT_EQ(f.t.RecNo(), 4);
  f.t.SetFilter("VERSION='9'");
  EXPECT_FALSE(f.t.FindFirst());
  EXPECT_EQ(f.t.RecNo(), 4);  // the cursor goes back where it was
}

TEST(DatasetFilter, LocateMatchesByTheFieldsType) {
  FilterTable f;
  // Each case starts at record 1. Partial "ab" finds record 5 before "abc" in record 6, and "bc"
  // finds nothing because only a prefix matches. An empty partial key finds record 7, not record
  // 1. A null in the values, a Null value or an unassigned Variant finds nothing.
  ExpectLocates(f.t,
                {
                    {"PART", Variant("ab"), {loPartialKey}, 5},
                    {"PART", Variant("bc"), {loPartialKey}, 0},
                    {"PART", Variant("AB"), {loPartialKey, loCaseInsensitive}, 5},
                    {"PART", Variant("AB"), {}, 0},
                    {"PART", Variant("AB"), {loCaseInsensitive}, 5},
                    {"PART", Variant(""), {loPartialKey}, 7},
                    {"PART", Variant("abc"), {}, 6},
                    {"QTY", Variant(12345), {}, 6},
                    {"QTY", Variant(7), {}, 2},
                    {"ACTIVE", Variant(false), {}, 2},
                    {"PART;VERSION", Variant::ArrayOf({Variant("A-1"), Variant("2")}), {}, 2},
                    {"PART;VERSION", Variant::ArrayOf({Variant("A-1"), Variant::Null()}), {}, 0},
                    {"PART", Variant::Null(), {}, 0},
                    {"PART", Variant(), {}, 0},
                });
}

TEST(DatasetFilter, LocateSkipsHiddenRecordsAndTrimsWhenAsked) {
  FilterTable f;
  f.t.SetRecNo(5);
  f.t.MarkDeleted();
  // QTY 12 matches only record 5, since record 6 holds 12345.
  EXPECT_TRUE(f.t.Locate("QTY", Variant(12), {}));  // deleted records are found...
  EXPECT_EQ(f.t.RecNo(), 5);
  f.t.SetSetDeleted(true);
  // Record 5 is the only exact "ab", so hiding it leaves no match.
  EXPECT_FALSE(f.t.Locate("PART", Variant("ab"), {}));  // ...unless hidden
  // Without trimming, the blanks of a C field make the texts differ.
  f.t.SetTrimInLocate(false);
  f.t.SetTrimCType(false);
  EXPECT_FALSE(f.t.Locate("PART", Variant("abc"), {}));
  f.t.SetTrimInLocate(true);
  // TrimInLocate alone is enough for the padded "abc" to match, even with TrimCType off.
  EXPECT_TRUE(f.t.Locate("PART", Variant("abc"), {}));
}

TEST(DatasetFilter, LookupReadsWithoutMovingTheCursor) {
  FilterTable f;
  f.t.SetRecNo(2);
  // The cursor is on record 2, and the lookup answers record 3's QTY of 9.
  Variant v = f.t.Lookup("PART;VERSION", Variant::ArrayOf({Variant("B'2"), Variant("1")}), "QTY");
  EXPECT_EQ(v.AsInteger(), 9);
  // Two result fields come back as an array, in the order they are named.
  Variant both = f.t.Lookup("QTY", Variant(12345), "PART;VERSION");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "abc");
  EXPECT_EQ(both[1].AsString(), "3");
  EXPECT_TRUE(f.t.Lookup("PART", Variant("none"), "QTY").IsNull());
  EXPECT_EQ(f.t.RecNo(), 2);
  // The field buffer still holds record 2's values, so Lookup left the current record untouched.
  EXPECT_EQ(f.t.FieldByName("VERSION")->AsString(), "2");
}

}  // namespace
}  // namespace dataset_test
