// The life of an index beside its table: the named build calls and the
// neutral answers of the index base class, deleting a bag or an order (the
// index built on it goes with it), a Temp index ending at its Close, builds
// at the smallest and largest BufferSize, and a header whose key size is not
// the width of its key expression, and index files whose writes or closes
// fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "platform/sys/exceptions.h"
#include "tables/indexes/key_sorters.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/close_fault.h"
#include "tests/support/file_size_limit.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

using Listing = std::vector<std::pair<std::string, uint32_t>>;

Listing List(TIndex& ix) {
  Listing out;
  for (int r = ix.First(); r == 0; r = ix.Next()) {
    std::string key;
    ix.GetCurrentKey(key);
    out.emplace_back(key, ix.GetCurrentRec());
  }
  return out;
}

// Descriptors of this process open on files of `dir`.
int OpenFilesIn(const TempDir& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(dir.path().string() + "/", 0) == 0) ++n;
  }
  return n;
}

// An open table of NAME C(10) and BORN D with `n` records.
class LifeTable : public ::testing::Test {
 protected:
  void Make(int n, const TableOptions& o = {}) {
    CreateTable(dbf_, {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}}, o);
    Configure(t_, dbf_, o);
    t_.Open();
    std::mt19937 rng(3);
    for (int i = 0; i < n; ++i) {
      t_.Append();
      t_.FieldByName("NAME")->SetAsString("N" + std::to_string(rng() % 500));
      t_.FieldByName("BORN")->SetAsDateTime(40000 + double(rng() % 3000));
      t_.Post();
    }
  }
  TXBNTXIndex* AddIndex(const std::string& file, const std::string& key = "NAME") {
    auto* ix = static_cast<TXBNTXIndex*>(t_.Indexes()->Add());
    ix->SetNTXFileName(dir_.File(file));
    ix->SetKeyExpresion(key);
    return ix;
  }
  // The index kept key by key from the start, for comparison.
  Listing Reference() {
    TXBNTXIndex* ref = AddIndex("ref.ntx");
    ref->CreateIndex(false, 65536);
    Listing want = List(*ref);
    return want;
  }
  TempDir dir_;
  const std::string dbf_ = dir_.File("t.dbf");
  TXBDBFNTX t_;
};

TEST_F(LifeTable, EachNamedBuildCallBuildsTheIndexAndTheMultiPathOnesActivateIt) {
  Make(700);
  const Listing want = Reference();
  struct Case {
    const char* name;
    std::function<void(TIndex&, bool)> call;
    bool forces_activate;
  } cases[] = {
      {"8PathMerge", [](TIndex& i, bool a) { i.CreateIndexUsing8PathMergeSorter(a); }, true},
      {"4PathMerge", [](TIndex& i, bool a) { i.CreateIndexUsing4PathMergeSorter(a); }, true},
      {"Merge", [](TIndex& i, bool a) { i.CreateIndexUsingMergeSorter(a); }, false},
      {"TrieTree", [](TIndex& i, bool a) { i.CreateIndexUsingTrieTreeSorter(a); }, false},
      {"AVLTree", [](TIndex& i, bool a) { i.CreateIndexUsingAVLTreeSorter(a); }, false},
      {"RedBlackTree", [](TIndex& i, bool a) { i.CreateIndexUsingRedBlackTreeSorter(a); }, false},
      {"BinaryTree", [](TIndex& i, bool a) { i.CreateIndexUsingBinaryTreeSorter(a); }, false},
      {"Quick", [](TIndex& i, bool a) { i.CreateIndexUsingQuickSorter(a); }, false},
  };
  for (const Case& c : cases) {
    for (bool activate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (activate ? " activate" : ""));
      TXBNTXIndex* ix = AddIndex(std::string(c.name) + (activate ? "a" : "") + ".ntx");
      TXBOuterSorterProperties p;
      p.BufferSize = 1024;  // several runs for the merge sorters
      ix->SetOuterSorterProperties(p);
      c.call(*ix, activate);
      ASSERT_TRUE(ix->IsOpen());
      EXPECT_EQ(List(*ix), want);
      EXPECT_EQ(ix->Active(), activate || c.forces_activate);
      EXPECT_NO_THROW(ix->VerifyIndex());
      ix->SetActive(false);
    }
  }
  // The quicksort keeps every key, so a Unique build through it is refused;
  // the named call reaches that sorter.
  TXBNTXIndex* unique = AddIndex("quick_unique.ntx");
  unique->SetUnique(true);
  EXPECT_THROW(unique->CreateIndexUsingQuickSorter(false), Exception);
}

TEST(IndexBase, TheFrameworkOperationsGiveNeutralAnswers) {
  TIndexes indexes(nullptr, nullptr);
  TIndex* ix = indexes.Add();
  ix->SetName("PLAIN");
  EXPECT_EQ(ix->GetOrder(), "PLAIN");
  ix->SetOrder("OTHER");
  EXPECT_EQ(ix->Name(), "OTHER");
  ix->DefineBag();
  ix->DefineBagAndOrder();
  EXPECT_EQ(ix->GetIndexBag(), nullptr);
  EXPECT_EQ(ix->GetIndexOrder(), nullptr);
  uint32_t hash = 7;
  uint8_t item[16] = {};
  ix->GetKeyHashCode(item, hash);
  EXPECT_EQ(hash, 0u);
  EXPECT_FALSE(ix->IsEqual(ix));
  EXPECT_FALSE(ix->SubIndex("A", "Z"));
  uint32_t recno = 5;
  EXPECT_EQ(ix->GetRecordByIndex(1, recno), 3);
  EXPECT_EQ(ix->GetFirstRecNo(recno), 3);
  EXPECT_EQ(ix->GetLastRecNo(recno), 3);
  // The builds do nothing and raise nothing; the multi-path ones would
  // activate what they built, and nothing was.
  ix->CreateIndex(true, 65536);
  ix->CreateCompactIndex(65536, true, true);
  ix->CreateIndexUsing8PathMergeSorter(false);
  ix->CreateIndexUsing4PathMergeSorter(false);
  ix->CreateIndexUsingMergeSorter(false);
  ix->CreateIndexUsingTrieTreeSorter(false);
  ix->CreateIndexUsingAVLTreeSorter(false);
  ix->CreateIndexUsingRedBlackTreeSorter(false);
  ix->CreateIndexUsingBinaryTreeSorter(false);
  ix->CreateIndexUsingQuickSorter(false);
  EXPECT_FALSE(ix->Active());
  EXPECT_FALSE(ix->IsOpen());
}

TEST_F(LifeTable, DeletingABagOrAnOrderClosesAndRemovesItsIndex) {
  Make(50);
  for (bool whole_bag : {true, false}) {
    SCOPED_TRACE(whole_bag ? "bag" : "order");
    TXBNTXIndex* keep = AddIndex("keep.ntx");
    keep->CreateIndex(false, 65536);
    TXBNTXIndex* gone = AddIndex("gone.ntx", "BORN");
    gone->CreateIndex(true, 65536);
    ASSERT_EQ(t_.Indexes()->ActiveIndex(), gone);
    TXBDBFIndexDefs* defs = t_.DBFIndexDefs();
    int bag = -1;
    for (int b = 0; b < defs->Count(); ++b)
      if (defs->Items(b) == gone->GetIndexBag()) bag = b;
    ASSERT_GE(bag, 0);
    const int before = t_.Indexes()->Count();
    if (whole_bag)
      defs->Delete(bag);
    else
      defs->Items(bag)->DeleteOrder(0);
    EXPECT_EQ(t_.Indexes()->Count(), before - 1);
    EXPECT_EQ(t_.Indexes()->ActiveIndex(), nullptr);
    for (int i = 0; i < t_.Indexes()->Count(); ++i) EXPECT_NE(t_.Indexes()->Items(i), gone);
    // The table goes on in natural order with the other index kept up to date.
    t_.Append();
    t_.FieldByName("NAME")->SetAsString("AFTER");
    t_.Post();
    EXPECT_EQ(t_.RecNo(), t_.RecordCount());
    EXPECT_NO_THROW(keep->VerifyIndex());
    EXPECT_TRUE(std::filesystem::exists(dir_.File("gone.ntx")));
    // The rest of the defs and indexes go for the next round.
    t_.Indexes()->Clear();
    defs->Clear();
  }
  t_.Close();
  t_.Open();
  EXPECT_EQ(t_.RecordCount(), 52);
}

TEST_F(LifeTable, ATempIndexEndsAtItsCloseAndTheTableOpensAgain) {
  Make(30);
  TXBNTXIndex* keep = AddIndex("keep.ntx");
  keep->CreateIndex(false, 65536);
  TXBNTXIndex* temp = AddIndex("temp.ntx");
  temp->Temp = true;
  temp->CreateIndex(true, 65536);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("temp.ntx")));
  ASSERT_EQ(t_.Indexes()->Count(), 2);
  t_.Close();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("temp.ntx")));
  EXPECT_EQ(t_.Indexes()->Count(), 1);
  EXPECT_EQ(t_.DBFIndexDefs()->Count(), 1);
  ASSERT_NO_THROW(t_.Open());
  EXPECT_EQ(t_.RecordCount(), 30);
  // Closed on its own, a Temp index leaves the open table as well.
  temp = AddIndex("temp2.ntx");
  temp->Temp = true;
  temp->CreateIndex(true, 65536);
  temp->Close();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("temp2.ntx")));
  EXPECT_EQ(t_.Indexes()->Count(), 1);
  EXPECT_EQ(t_.Indexes()->ActiveIndex(), nullptr);
  t_.First();
  EXPECT_EQ(t_.RecNo(), 1);
  EXPECT_NO_THROW(keep->VerifyIndex());
}

// Deleting a bag or an order whose index file's close fails: the index and
// the bag or order are gone all the same, the failure is raised, and the
// table goes on without them.
TEST_F(LifeTable, DeletingABagOrAnOrderWhoseCloseFailsRemovesItAndRaises) {
  Make(20);
  for (bool whole_bag : {true, false}) {
    SCOPED_TRACE(whole_bag ? "bag" : "order");
    TXBNTXIndex* gone = AddIndex(whole_bag ? "gone1.ntx" : "gone2.ntx");
    gone->CreateIndex(true, 65536);
    TXBDBFIndexDefs* defs = t_.DBFIndexDefs();
    const int bags = defs->Count();
    ASSERT_EQ(bags, 1);
    TXBNTXBag* bag = defs->Items(0);
    const int before = t_.Indexes()->Count();
    {
      test_support::FailingClose failing("/gone");
      if (whole_bag)
        EXPECT_THROW(defs->Delete(0), Exception);
      else
        EXPECT_THROW(bag->DeleteOrder(0), Exception);
    }
    if (whole_bag)
      EXPECT_EQ(defs->Count(), bags - 1);
    else
      EXPECT_EQ(bag->OrderCount(), 0);
    EXPECT_EQ(t_.Indexes()->Count(), before - 1);
    EXPECT_EQ(t_.Indexes()->ActiveIndex(), nullptr);
    EXPECT_EQ(OpenFilesIn(dir_), 1);  // the table file alone
    t_.Append();
    t_.FieldByName("NAME")->SetAsString("AFTER");
    t_.Post();
    EXPECT_EQ(t_.RecNo(), t_.RecordCount());
    t_.Indexes()->Clear();
    defs->Clear();
  }
  t_.Close();
  t_.Open();
  EXPECT_EQ(t_.RecordCount(), 22);
}

// A table whose index closes fail: every index has its pages written and its
// file let go whatever an earlier one did, the table's files are closed as
// well, and the first failure is raised after. Used alone, the table keeps
// the pages of the 30 appended records in each index's cache until the
// close; the wide key of the first index splits its root, so its new pages
// go past the end of its file, where a full disk refuses them.
TEST(IndexCloseFaults, EveryIndexIsWrittenAndLetGoAndTheFirstFailureIsRaised) {
  struct Case {
    const char* what;
    const char* failing_close;  // part of the paths whose close fails
    bool full_disk;             // no file may grow past 2048 bytes
    std::string reported;       // in the message
  };
  const std::vector<Case> cases = {
      {"close of the second index", "/b.ntx", false, "TXBNTXIndex: Index file \""},
      {"close of every index", ".ntx", false, "/a.ntx\": "},
      {"pages of the first index", nullptr, true, test_support::FileTooLargeText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string dbf = dir.File("t.dbf");
    TableOptions o;
    o.access_mode = 0x12;
    CreateTable(dbf, {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}}, o);
    TXBDBFNTX t;
    Configure(t, dbf, o);
    t.Open();
    std::vector<TXBNTXIndex*> indexes;
    for (auto [file, key] : {std::pair{"a.ntx", "NAME+NAME+NAME+NAME+NAME"},
                             std::pair{"b.ntx", "NAME"}, std::pair{"c.ntx", "BORN"}}) {
      auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      index->SetNTXFileName(dir.File(file));
      index->SetKeyExpresion(key);
      index->CreateIndex(false, 65536);
      indexes.push_back(index);
    }
    for (int n = 0; n < 30; ++n) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string(100 - n));
      t.FieldByName("BORN")->SetAsDateTime(40000 + n);
      t.Post();
    }
    ASSERT_EQ(ReadFileBytes(dir.File("a.ntx")).size(), 2048u);
    {
      std::optional<test_support::FailingClose> failing;
      if (c.failing_close != nullptr) failing.emplace(c.failing_close);
      std::optional<test_support::FileSizeLimit> full;
      if (c.full_disk) full.emplace(2048);
      try {
        t.Close();
        ADD_FAILURE() << "the close reported no failure";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.reported), std::string::npos) << e.what();
        if (c.failing_close != nullptr)
          EXPECT_NE(std::string(e.what()).find(c.failing_close), std::string::npos) << e.what();
      }
    }
    EXPECT_FALSE(t.Active());
    for (TXBNTXIndex* index : indexes) EXPECT_FALSE(index->IsOpen()) << index->Name();
    EXPECT_EQ(OpenFilesIn(dir), 0);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 30);
    // The first index lost its new pages to the full disk; a Reindex mends it.
    if (c.full_disk) indexes[0]->Reindex();
    for (TXBNTXIndex* index : indexes) {
      EXPECT_NO_THROW(index->VerifyIndex()) << index->Name();
      EXPECT_EQ(List(*index).size(), 30u) << index->Name();
    }
  }
}

// The new index files of a table being created are closed like its table
// and memo files: a close the system reports failed is raised, and nothing
// of the table stays open.
TEST(IndexCloseFaults, CreatingATableRaisesAFailedCloseOfItsIndexFile) {
  TempDir dir;
  TXBDBFNTX t;
  Configure(t, dir.File("t.dbf"), TableOptions{});
  AddFieldDefs(t, {{"NAME", 'C', 10, 0}});
  TXBNTXBag* bag = t.DBFIndexDefs()->Add();
  bag->SetIndexFileName(dir.File("n.ntx"));
  bag->AddOrder()->KeyExpresion = "NAME";
  {
    test_support::FailingClose failing("/n.ntx");
    try {
      t.CreateTable();
      ADD_FAILURE() << "the table was created as if its index file were stored";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("TXBNTXIndex: Index file \"" + dir.File("n.ntx")),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(OpenFilesIn(dir), 0);
}

// A Temp index whose close fails ends all the same: its file is deleted,
// its bag and the index leave the table, and the failure is raised.
TEST_F(LifeTable, ATempIndexWhoseCloseFailsEndsAndRaises) {
  Make(10);
  TXBNTXIndex* temp = AddIndex("temp.ntx");
  temp->Temp = true;
  temp->CreateIndex(true, 65536);
  {
    test_support::FailingClose failing("/temp.ntx");
    EXPECT_THROW(temp->Close(), Exception);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("temp.ntx")));
  EXPECT_EQ(t_.Indexes()->Count(), 0);
  EXPECT_EQ(t_.DBFIndexDefs()->Count(), 0);
  EXPECT_EQ(OpenFilesIn(dir_), 1);  // the table file alone
}

// A build puts its new file in the place of the index file, so the old
// file is let go whatever its close reports: the build completes and the
// index is open with every key.
TEST_F(LifeTable, ABuildReplacesAnIndexFileWhoseCloseFails) {
  Make(40);
  TXBNTXIndex* index = AddIndex("a.ntx");
  index->CreateIndex(true, 65536);
  const Listing want = Reference();
  {
    test_support::FailingClose failing("/a.ntx");
    EXPECT_NO_THROW(index->Reindex(true));
  }
  ASSERT_TRUE(index->IsOpen());
  EXPECT_EQ(t_.Indexes()->ActiveIndex(), index);
  EXPECT_EQ(List(*index), want);
}

// Builds read the table 64 KiB at a time whatever its BufferSize; the
// smallest BufferSize the table opens with is one record, so a BufferSize
// below one record never reaches a build.
TEST(NtxBufferSize, BuildsAtTheSmallestAndLargestBufferSizeGiveTheSameIndex) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf");
  CreateTable(dbf, {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}});
  Listing want;
  {
    TXBDBFNTX t;
    Configure(t, dbf, {});
    t.Open();
    for (int i = 0; i < 5000; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string((i * 7919) % 3001));
      t.Post();
    }
    auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    ix->SetNTXFileName(dir.File("ref.ntx"));
    ix->SetKeyExpresion("NAME");
    ix->CreateIndex(false, 65536);
    want = List(*ix);
  }
  const int record_size = 1 + 10 + 8;
  {
    TXBDBFNTX t;
    TableOptions o;
    o.buffer_size = record_size - 1;
    Configure(t, dbf, o);
    try {
      t.Open();
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "TXBSmartDBF.InternalOpen: BufferSize too small!");
    }
  }
  for (int size : {record_size, 1 << 26}) {
    SCOPED_TRACE(size);
    TXBDBFNTX t;
    TableOptions o;
    o.buffer_size = size;
    Configure(t, dbf, o);
    t.Open();
    int n = 0;
    for (const std::function<void(TXBNTXIndex&)>& build :
         std::vector<std::function<void(TXBNTXIndex&)>>{
             [](TXBNTXIndex& i) { i.CreateIndex(false, 65536); },
             [](TXBNTXIndex& i) { i.Reindex(false); },
             [](TXBNTXIndex& i) { i.CreateCompactIndex(4096, false, true); },
             [](TXBNTXIndex& i) { i.CreateIndexUsingRedBlackTreeSorter(false); }}) {
      auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      ix->SetNTXFileName(dir.File("b" + std::to_string(n++) + ".ntx"));
      ix->SetKeyExpresion("NAME");
      if (n == 2) ix->CreateIndex(false, 300);  // Reindex needs a file
      build(*ix);
      EXPECT_EQ(List(*ix), want) << n;
    }
  }
}

// An index on BORN (8 bytes) whose header says 10.
TEST_F(LifeTable, AHeaderKeySizeThatIsNotTheExpressionWidthIsRefusedAndRebuildsTakeTheWidth) {
  Make(200);
  TXBNTXIndex* ix = AddIndex("born.ntx", "BORN");
  ix->OnCreateIndex = [](TXBDBFOrder*, TIndexAttributes& a) {
    a.KeySize = 10;
    a.KeyDec = 0;
    a.KeyExpresion = "BORN";
  };
  ix->CreateIndex(false, 65536);
  ASSERT_EQ(ix->HeaderImage().key_size(), 10);
  // A rebuild takes the key size from the expression again.
  ix->OnCreateIndex = nullptr;
  ix->Reindex(false);
  EXPECT_EQ(ix->HeaderImage().key_size(), 8);
  EXPECT_NO_THROW(ix->VerifyIndex());
  t_.SetRecNo(17);
  std::string key;
  ix->EvaluteKey(key);
  ASSERT_EQ(key.size(), 8u);
  EXPECT_NE(ix->FindKey(key, false, false, 17), 0u);

  // The file with 10 in its header, opened afresh, is damaged.
  ix->OnCreateIndex = [](TXBDBFOrder*, TIndexAttributes& a) {
    a.KeySize = 10;
    a.KeyExpresion = "BORN";
  };
  ix->CreateIndex(false, 65536);
  t_.Close();
  t_.Indexes()->Clear();
  t_.DBFIndexDefs()->Clear();
  AddIndex("born.ntx", "BORN");
  try {
    t_.Open();
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "TXBNTXIndex.Open: Index file \"" + dir_.File("born.ntx") +
                  "\" is damaged (its header gives keys of 10 bytes, its key expression BORN "
                  "gives 8)");
  }
  EXPECT_FALSE(t_.Active());
}

}  // namespace
}  // namespace dataset_test
