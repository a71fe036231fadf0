// Writes and walks over damaged NTX files. A write that reached the table
// and its index stands even when the index cannot show where the record
// went: the post returns, the record is in the file once. A walk that a
// damaged index leads back round to records it has passed stops with an
// error instead of running on for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_compact.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/ntx_foreign_file.h"

namespace dataset_test {
namespace {

std::string Padded(const std::string& s) {
  std::string k = s;
  k.resize(10, ' ');
  return k;
}

class DamagedIndexWalks : public ::testing::Test {
 protected:
  // The table with its index on NAME, made by the engine.
  void Create(const std::vector<std::string>& names, bool unique, const std::string& for_expr) {
    TXBDBFNTX t;
    Configure(t, dbf_, {});
    AddFieldDefs(t, {{"NAME", 'C', 10, 0}});
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(ntx_);
    TXBDBFOrder* order = bag->AddOrder();
    order->KeyExpresion = "NAME";
    order->ForExpresion = for_expr;
    order->Unique = unique;
    t.CreateTable();
    t.Open();
    for (const std::string& name : names) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
    }
    t.Close();
  }

  // The index file written anew by the page writer with these items (key,
  // record), in this order, under the header the engine wrote.
  void WriteItems(const std::vector<std::pair<std::string, uint32_t>>& items) {
    const std::string header = ReadFileBytes(ntx_).substr(0, 1024);
    TXBNTXCompactIndex w(0);
    w.SetFileName(ntx_);
    w.CreateEmptyIndex(reinterpret_cast<const uint8_t*>(header.data()));
    for (const auto& [key, r] : items)
      w.AddItem(0, r, reinterpret_cast<const uint8_t*>(key.data()));
    w.Close();
  }

  // With `shared`: opened as the program opens shared tables (deny none),
  // on its last record in file order, the index made active there.
  TXBNTXIndex* Open(TXBDBFNTX& t, bool shared = false) {
    TableOptions o;
    if (shared) o.access_mode = 0x42;
    Configure(t, dbf_, o);
    t.SetSetDeleted(true);
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx_);
    t.Open();
    if (shared) t.Last();
    index->SetActive(true);
    return index;
  }

  int DeletedInFile() {
    const std::string bytes = ReadFileBytes(dbf_);
    const uint32_t count = xb::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    const uint16_t header = xb::LoadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 8);
    const uint16_t size = xb::LoadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 10);
    int deleted = 0;
    for (uint32_t n = 0; n < count; ++n) deleted += bytes[header + size_t(n) * size] == '*';
    return deleted;
  }

  TempDir dir_;
  const std::string dbf_ = dir_.File("t.dbf"), ntx_ = dir_.File("t.ntx");
};

// A unique index on a table of BRAVO (record 1) and ZULU (record 2, deleted)
// that holds the items ALPHA 1 and CHARLIE 2. Placed on record 1 the index
// stands on CHARLIE (the first key after BRAVO), and the item before that is
// record 1 again: a walk backwards from record 1 comes round to it for ever.
TEST_F(DamagedIndexWalks, AWalkThatComesRoundStopsWithAnError) {
  Create({"BRAVO", "ZULU"}, true, "");
  {
    TXBDBFNTX t;
    Configure(t, dbf_, {});
    t.Open();
    t.SetRecNo(2);
    t.Delete();
    t.Close();
  }
  WriteItems({{Padded("ALPHA"), 1}, {Padded("CHARLIE"), 2}});
  TXBDBFNTX t;
  Open(t);
  t.First();
  ASSERT_EQ(t.RecNo(), 1);
  // The delete is written; the cursor, with no record it may show, is left
  // on none.
  EXPECT_NO_THROW(t.Delete());
  EXPECT_EQ(DeletedInFile(), 2);
  // Passing over the deleted records keeps coming back to record 1: the
  // step stops with an error.
  bool raised = false;
  try {
    t.Last();
    for (int i = 0; i < 1000 && !t.Bof(); ++i) t.Prior();
  } catch (const Exception& e) {
    raised = true;
    EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(raised);
  t.Close();
}

// An index that holds the item B 2 twice, the item B 3 between the two (as a
// stale item of another program's key and the engine's own item of the same
// key come to stand): in one page, and over two levels with a copy as the
// root's separator, which a search meets before the copy in the page below
// it. Placed on either copy, a step used to find the other and come round
// for ever: walks both ways now end, passing each item once in key order,
// and VerifyIndex calls the file damaged.
TEST_F(DamagedIndexWalks, AnItemHeldTwiceIsPassedOnceAndWalksEnd) {
  const std::vector<std::pair<std::string, uint32_t>> layouts[] = {
      {{Padded("A"), 1}, {Padded("B"), 2}, {Padded("B"), 3}, {Padded("B"), 2}, {Padded("C"), 4}},
      {{Padded("A"), 1}, {Padded("B"), 2}, {Padded("B"), 2}, {Padded("B"), 3}, {Padded("C"), 4}},
  };
  for (const bool two_levels : {false, true}) {
    SCOPED_TRACE(two_levels ? "two levels" : "one page");
    Create({"A", "B", "B", "C"}, false, "");
    if (two_levels) {
      Layout layout;  // pages of two: A 1, B 2 | B 2 | B 3, C 4
      layout.lo = layout.hi = 2;
      ASSERT_EQ(WriteForeignFile(ntx_, layouts[1], layout).size(), 4u * 1024u);
    } else {
      WriteItems(layouts[0]);
    }
    TXBDBFNTX t;
    TXBNTXIndex* index = Open(t);
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forwards" : "backwards");
      std::vector<std::pair<std::string, uint32_t>> seen;
      int r = forward ? index->First() : index->Last();
      for (int steps = 0; r == 0 && steps < 100; ++steps) {
        std::string key;
        index->GetCurrentKey(key);
        seen.emplace_back(key, index->GetCurrentRec());
        r = forward ? index->Next() : index->Prior();
      }
      EXPECT_NE(r, 0) << "the walk did not end";
      std::set<std::pair<std::string, uint32_t>> once(seen.begin(), seen.end());
      EXPECT_EQ(once.size(), seen.size()) << "an item came twice";
      if (!forward) std::reverse(seen.begin(), seen.end());
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; }));
      ASSERT_GE(seen.size(), 3u);
      EXPECT_EQ(seen.front(), std::make_pair(Padded("A"), 1u));
      EXPECT_EQ(seen.back(), std::make_pair(Padded("C"), 4u));
      // The table's walk ends too.
      size_t shown = 0;
      for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()) && shown < 100;
           forward ? t.Next() : t.Prior())
        ++shown;
      EXPECT_LE(shown, 5u);
    }
    EXPECT_THROW(index->VerifyIndex(), Exception);
    t.Close();
  }
}

// An index with a FOR condition, open in shared mode. While it is open,
// "another writer" leaves every page pointer of the root past the end of the
// file (and counts its change in the header, as writers do). A record outside
// the condition changes no key, and then the cursor has nowhere to go: the
// first record, the record's key and the last record all lie behind the root.
TEST_F(DamagedIndexWalks, APostThatReachedTheFileStandsWhenTheCursorCannotBePlaced) {
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("K" + std::to_string(100 + i));
  Create(names, false, "NAME < \"W\"");
  TXBDBFNTX t;
  Open(t, true);
  ASSERT_EQ(t.FieldByName("NAME")->AsString(), "K219");

  std::string bytes = ReadFileBytes(ntx_);
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  const uint32_t root = xb::LoadLE32(b + 4);
  const uint16_t items = xb::LoadLE16(b + root);
  ASSERT_NE(xb::LoadLE32(b + root + xb::LoadLE16(b + root + 2)), 0u) << "the root is a leaf";
  for (uint16_t i = 0; i <= items; ++i)
    xb::StoreLE32(b + root + xb::LoadLE16(b + root + 2 + 2 * i), 0x100000);
  xb::StoreLE16(b + 2, uint16_t(xb::LoadLE16(b + 2) + 1));
  WriteFileBytes(ntx_, bytes);

  t.Append();
  t.FieldByName("NAME")->SetAsString("X");
  EXPECT_NO_THROW(t.Post());
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 121);
  t.Close();
  const std::string table = ReadFileBytes(dbf_);
  const uint16_t header = xb::LoadLE16(reinterpret_cast<const uint8_t*>(table.data()) + 8);
  EXPECT_EQ(table.size(), header + 121u * 11u + 1u);
  EXPECT_EQ(table.substr(header + 120u * 11u, 11), " X         ");
}

}  // namespace
}  // namespace dataset_test
