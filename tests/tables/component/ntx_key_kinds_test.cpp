// Searches and ranges on the kinds of key that tripped the index: the empty
// key and key ranges on descending indexes (bounds in either order, one-key
// ranges, forwards and backwards), and partial keys over two fields, where
// every named field but the last is padded to its width.
#include <gtest/gtest.h>

#include <vector>

#include "platform/db/variant.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// A table of NAME C(10) and B C(3) with one index on `key`.
struct KeyTable {
  KeyTable(const std::string& folder_file, const std::string& ntx, const std::string& key,
           bool desc) {
    {
      TXBDBFNTX c;
      Configure(c, folder_file, {});
      AddFieldDefs(c, {{"NAME", 'C', 10, 0}, {"B", 'C', 3, 0}});
      TXBNTXBag* bag = c.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx);
      TXBDBFOrder* order = bag->AddOrder();
      order->KeyExpresion = key;
      order->Desc = desc;
      c.CreateTable();
    }
    Configure(t, folder_file, {});
    index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
  }
  void Add(const std::string& name, const std::string& b = "") {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("B")->SetAsString(b);
    t.Post();
  }
  std::string Name() { return t.FieldByName("NAME")->AsString(); }
  std::string Forwards() {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s += Name() + " ";
    return s;
  }
  std::string Backwards() {
    std::string s;
    for (t.Last(); !t.Bof(); t.Prior()) s += Name() + " ";
    return s;
  }
  TXBDBFNTX t;
  TXBNTXIndex* index = nullptr;
};

TEST(NtxKeyKinds, TheEmptyKeyFindsTheFirstKeyInIndexOrder) {
  for (bool desc : {false, true}) {
    TempDir dir;
    KeyTable x(dir.File("t.dbf"), dir.File("t.ntx"), "NAME", desc);
    for (const char* n : {"C", "A", "F", "D", "B", "E"}) x.Add(n);
    const uint32_t first = desc ? 3 : 2;  // F or A
    EXPECT_EQ(x.index->FindKey("", true, false, 0), first) << desc;
    EXPECT_EQ(x.index->FindKey("", false, true, 0), first) << desc;
    EXPECT_EQ(x.index->FindKey("", true, true, 0), first) << desc;
    EXPECT_EQ(x.index->FindKey("", false, false, 0), 0u) << desc;
    EXPECT_TRUE(x.index->FindPartialKeyAndGo("", false, true));
    EXPECT_EQ(x.t.RecNo(), int(first));
  }
}

TEST(NtxKeyKinds, RangesShowTheKeysBetweenTheirBoundsInIndexOrder) {
  struct Case {
    bool desc;
    const char* lo;
    const char* hi;
    const char* forwards;
    const char* backwards;
  } cases[] = {
      {true, "B", "D", "D C B ", "B C D "},  {true, "D", "B", "D C B ", "B C D "},
      {true, "C", "C", "C ", "C "},          {true, "A", "F", "F E D C B A ", "A B C D E F "},
      {true, "BB", "DA", "D C ", "C D "},    {true, "G", "H", "", ""},
      {false, "B", "D", "B C D ", "D C B "}, {false, "C", "C", "C ", "C "},
      {false, "BB", "DA", "C D ", "D C "},   {false, "D", "B", "", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    KeyTable x(dir.File("t.dbf"), dir.File("t.ntx"), "NAME", c.desc);
    for (const char* n : {"C", "A", "F", "D", "B", "E"}) x.Add(n);
    x.t.SetRangeFieldValues("NAME", Variant(std::string(c.lo)), Variant(std::string(c.hi)));
    std::string what = std::string(c.desc ? "desc " : "asc ") + c.lo + ".." + c.hi;
    EXPECT_EQ(x.Forwards(), c.forwards) << what;
    EXPECT_EQ(x.Backwards(), c.backwards) << what;
  }
}

TEST(NtxKeyKinds, ARangeWithoutItsEndKeysStillShowsTheKeysBetween) {
  for (bool desc : {false, true}) {
    TempDir dir;
    KeyTable x(dir.File("t.dbf"), dir.File("t.ntx"), "NAME", desc);
    for (const char* n : {"A", "C", "E"}) x.Add(n);
    x.t.SetRangeFieldValues("NAME", Variant(std::string("B")), Variant(std::string("D")));
    EXPECT_EQ(x.Forwards(), "C ") << desc;
    EXPECT_EQ(x.Backwards(), "C ") << desc;
  }
}

// NAME C(10) + B C(3): ("BA", "x") is "BA" padded to 10, then "x".
class PartialTwoFields : public ::testing::Test {
 protected:
  PartialTwoFields() : x(dir.File("t.dbf"), dir.File("t.ntx"), "NAME+B", false) {
    x.Add("BA", "xyz");   // 1: the one ("BA", "x") means
    x.Add("BAx", "aaa");  // 2: "BAx" is what an unpadded key would find
    x.Add("BA", "abc");   // 3
    x.Add("BB", "xyz");   // 4
  }
  static Variant Values(const std::string& a, const std::string& b) {
    return Variant(std::vector<Variant>{Variant(a), Variant(b)});
  }
  TempDir dir;
  KeyTable x;
};

TEST_F(PartialTwoFields, EveryFieldButTheLastIsPaddedToItsWidth) {
  EXPECT_EQ(x.index->FindKeyFields("NAME;B", Values("BA", "x"), true, false), 1u);
  EXPECT_EQ(x.index->FindKeyByValues("NAME;B", {"BA", "a"}, true, false), 3u);
  EXPECT_EQ(x.index->FindKeyByValues("NAME;B", {"BAx", "a"}, true, false), 2u);
  EXPECT_EQ(x.index->FindKeyByValues("NAME;B", {"BA", "q"}, true, false), 0u);
  // The last field alone stays partial; a full key is unchanged.
  EXPECT_EQ(x.index->FindKeyByValues("NAME", {"BAx"}, true, false), 2u);
  EXPECT_EQ(x.index->FindKeyByValues("NAME;B", {"BB", "xyz"}, false, false), 4u);
}

TEST_F(PartialTwoFields, RangesAndLocateFindTheRecordsOfThePaddedKey) {
  x.t.SetRangeFieldValue("NAME;B", Values("BA", "x"));
  EXPECT_EQ(x.Forwards(), "BA ");
  EXPECT_EQ(x.t.FieldByName("B")->AsString(), "xyz");
  x.t.SetRangeFieldValues("NAME;B", Values("BA", "a"), Values("BA", "x"));
  EXPECT_EQ(x.Forwards(), "BA BA ");
  x.t.CancelRange();
  EXPECT_TRUE(x.t.Locate("NAME;B", Values("BA", "x"), TLocateOptions{loPartialKey}));
  EXPECT_EQ(x.t.RecNo(), 1);
}

// The master's NAME is narrower than the detail's: its value is padded to the
// detail's width before B follows.
TEST_F(PartialTwoFields, ADetailLinkedOnTwoFieldsShowsItsRecords) {
  const std::string mpath = dir.File("m.dbf");
  CreateTable(mpath, {{"NAME", 'C', 6, 0}, {"B", 'C', 3, 0}});
  TXBDBFNTX master;
  Configure(master, mpath, {});
  master.Open();
  master.Append();
  master.FieldByName("NAME")->SetAsString("BA");
  master.FieldByName("B")->SetAsString("xyz");
  master.Post();
  TDataSource source;
  source.SetDataSet(&master);
  x.t.SetMasterFields("NAME;B");
  x.t.SetDataSource(&source);
  master.First();
  EXPECT_EQ(x.Forwards(), "BA ");
  EXPECT_EQ(x.t.FieldByName("B")->AsString(), "xyz");
  x.t.SetDataSource(nullptr);
}

}  // namespace
}  // namespace dataset_test
