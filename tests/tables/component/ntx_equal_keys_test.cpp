// NTX files whose equal keys stand in any record order. Other Clipper-family
// writers put a key that is updated or appended after the equal keys already
// in the tree, so among equal keys the record numbers follow no order. Such a
// file is sound: the index finds every item by key and record number, edits
// and deletes through the table leave no stale key and no duplicate, the
// index verifies, and Perl XBase lists what the engine walks. The files are
// written here with the engine's own bottom-up page writer, equal keys in a
// chosen order, deep enough for three levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_compact.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/ntx_items.h"

namespace dataset_test {
namespace {

constexpr int kRecords = 3000;
constexpr int kKeys = 30;

std::string Padded(const std::string& s) {
  std::string k = s;
  k.resize(10, ' ');
  return k;
}

// The starting name of record r (1-based): 30 keys, 100 records each.
std::string NameOf(int r) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "K%02d", (r * 7) % kKeys);
  return buf;
}

using Items = std::vector<std::pair<std::string, uint32_t>>;  // key, record

class NtxEqualKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    TXBDBFNTX t;
    Configure(t, dbf_, {});
    AddFieldDefs(t, {{"NAME", 'C', 10, 0}});
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(ntx_);
    bag->AddOrder()->KeyExpresion = "NAME";
    t.CreateTable();
    t.Open();
    for (int r = 1; r <= kRecords; ++r) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(NameOf(r));
      t.Post();
    }
    t.Close();
    RewriteInChosenOrder();
  }

  // The index file written anew by the page writer: keys in order, equal
  // keys in falling record order for even keys and shuffled for odd ones.
  void RewriteInChosenOrder(bool desc = false) {
    header_ = ReadFileBytes(ntx_).substr(0, 1024);
    header_[ntx::kDescend] = desc ? 1 : 0;
    std::map<std::string, std::vector<uint32_t>> runs;
    for (int r = 1; r <= kRecords; ++r) runs[Padded(NameOf(r))].push_back(uint32_t(r));
    std::mt19937 rng(5);
    file_order_.clear();
    int k = 0;
    for (auto& [key, recnos] : runs) {
      if (k++ % 2 == 0)
        std::reverse(recnos.begin(), recnos.end());
      else
        std::shuffle(recnos.begin(), recnos.end(), rng);
      for (uint32_t r : recnos) file_order_.emplace_back(key, r);
    }
    if (desc) {
      // Runs from the highest key down, each run's records as they came.
      Items down;
      for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        for (const auto& item : file_order_)
          if (item.first == run->first) down.push_back(item);
      file_order_ = down;
    }
    WriteItems(file_order_);
  }

  void WriteItems(const Items& items) {
    TXBNTXCompactIndex w(0);
    w.SetFileName(ntx_);
    w.CreateEmptyIndex(reinterpret_cast<const uint8_t*>(header_.data()));
    for (const auto& [key, r] : items)
      w.AddItem(0, r, reinterpret_cast<const uint8_t*>(key.data()));
    w.Close();
  }

  TXBNTXIndex* Open(TXBDBFNTX& t) { return OpenWithNtx(t, dbf_, ntx_); }

  static Items Walk(TXBNTXIndex* index) { return WalkNtx(index); }
  Items PerlItems() { return PerlNtxItems(ntx_, 10); }

  // Every record is in the index exactly once, under the key it holds, and
  // the index finds it by key and record number.
  static void ExpectEveryRecordOnce(TXBDBFNTX& t, TXBNTXIndex* index,
                                    const std::map<uint32_t, std::string>& names) {
    Items walked = Walk(index);
    ASSERT_EQ(walked.size(), names.size());
    std::set<uint32_t> seen;
    for (const auto& [key, r] : walked) {
      EXPECT_TRUE(seen.insert(r).second) << "record " << r << " twice";
      EXPECT_EQ(key, Padded(names.at(r))) << "stale key of record " << r;
    }
    int missing = 0;
    for (const auto& [r, name] : names)
      if (index->FindKey(Padded(name), false, false, r) != r) ++missing;
    EXPECT_EQ(missing, 0) << "records not found by key and record number";
    EXPECT_NO_THROW(index->VerifyIndex());
    (void)t;
  }

  // Edits away and back, to other runs, deletions; every record once under
  // its key afterwards, and Perl XBase lists what the engine walks.
  void RunEditsAndDeletes();

  std::string header_;
  TempDir dir_;
  const std::string dbf_ = dir_.File("t.dbf"), ntx_ = dir_.File("names.ntx");
  Items file_order_;
};

TEST_F(NtxEqualKeys, TheFileIsThreeLevelsDeepAndEveryItemIsFoundByItsRecord) {
  TXBDBFNTX t;
  TXBNTXIndex* index = Open(t);
  // Three levels: the root's first child has children of its own.
  ntx::Tree::Path path;
  ASSERT_TRUE(index->Tree()->WalkFirst(path));
  EXPECT_GE(path.size(), 3u);
  EXPECT_EQ(Walk(index), file_order_);
  std::map<uint32_t, std::string> names;
  for (int r = 1; r <= kRecords; ++r) names[uint32_t(r)] = NameOf(r);
  ExpectEveryRecordOnce(t, index, names);
  // Soft and partial searches with a record number also start at that item.
  const auto& [key, r] = file_order_[1234];
  EXPECT_EQ(index->FindKey(key, false, true, r), r);
  EXPECT_EQ(index->FindKey(key.substr(0, 3), true, false, r), r);
  EXPECT_EQ(index->FindKey(key, false, false, kRecords + 1), 0u);
}

TEST_F(NtxEqualKeys, KeysOutOfOrderAreStillDamage) {
  Items items = file_order_;
  auto boundary = std::find_if(items.begin(), items.end(),
                               [&](const auto& item) { return item.first != items[0].first; });
  const std::string first = items[0].first, second = boundary->first;
  std::iter_swap(boundary - 1, boundary);
  WriteItems(items);
  TXBDBFNTX t;
  TXBNTXIndex* index = Open(t);
  try {
    index->VerifyIndex();
    ADD_FAILURE() << "verified";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "TXBNTXIndex.VerifyIndex: Key " + first + " must be lager then " + second);
  }
}

TEST_F(NtxEqualKeys, ActivatingTheIndexKeepsTheCurrentRecordInsideARun) {
  TXBDBFNTX t;
  TXBNTXIndex* index = Open(t);
  for (int r : {1, 1500, 2999}) {
    index->SetActive(false);
    t.SetRecNo(r);
    ASSERT_EQ(t.RecNo(), r);
    index->SetActive(true);
    EXPECT_EQ(t.RecNo(), r);
  }
}

TEST_F(NtxEqualKeys, EditsAndDeletesLeaveNoStaleKeyAndNoDuplicate) { RunEditsAndDeletes(); }

TEST_F(NtxEqualKeys, OnADescendingFileTooEditsAndDeletesLeaveNoStaleKey) {
  RewriteInChosenOrder(true);
  {
    TXBDBFNTX t;
    TXBNTXIndex* index = Open(t);
    ASSERT_TRUE(index->Desc());
    EXPECT_EQ(Walk(index), file_order_);
  }
  RunEditsAndDeletes();
}

void NtxEqualKeys::RunEditsAndDeletes() {
  std::map<uint32_t, std::string> names;
  for (int r = 1; r <= kRecords; ++r) names[uint32_t(r)] = NameOf(r);
  {
    TXBDBFNTX t;
    TXBNTXIndex* index = Open(t);
    index->SetActive(true);
    std::mt19937 rng(9);
    auto edit = [&](uint32_t r, const std::string& name) {
      t.SetRecNo(int(r));
      ASSERT_EQ(t.RecNo(), int(r));
      t.Edit();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
      names[r] = name;
    };
    for (int i = 0; i < 300; ++i) {
      uint32_t r = 1 + rng() % kRecords;
      const std::string old = names[r];
      // Away and back, as other writers leave equal keys out of order; then
      // some to another run for good.
      edit(r, "MOVED");
      if (i % 3 == 0)
        edit(r, NameOf(int(rng() % kRecords) + 1));
      else
        edit(r, old);
    }
    for (int i = 0; i < 100; ++i) {
      t.SetRecNo(int(1 + rng() % kRecords));
      if (t.RecNo() > 0) t.Delete();
    }
    t.SetSetDeleted(false);
    ExpectEveryRecordOnce(t, index, names);
    t.Close();
  }
  TXBDBFNTX t;
  TXBNTXIndex* index = Open(t);
  ExpectEveryRecordOnce(t, index, names);
  Items walked = Walk(index);
  t.Close();
  EXPECT_EQ(PerlItems(), walked);
}

}  // namespace
}  // namespace dataset_test
