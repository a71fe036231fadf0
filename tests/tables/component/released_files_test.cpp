// A table's files are let go when a command ends, also when it fails half-way:
// an open refused for its memo file, its index or its own header; a Pack,
// Reindex, CreateIndex or Truncate refused or failing on a write. Afterwards
// this process holds no descriptor, mapping or byte-range lock on the files
// that it did not hold before, and no temporary file stays in the folder, so
// another user's exclusive open of the table is not refused "in use".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/close_fault.h"
#include "tests/support/file_access.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process_holdings.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

using test_support::ExpectHoldsNothingMore;
using test_support::Holdings;
using test_support::HoldingsIn;

// A table NAME C(10), NOTE M with an NTX index on NAME and `n` records, every
// other one deleted; closed.
struct IndexedMemoTable {
  explicit IndexedMemoTable(const TableOptions& o, int n = 40) : options(o) {
    CreateTable(dbf, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}}, o);
    TXBDBFNTX t;
    Open(t);
    auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    ix->SetNTXFileName(ntx);
    ix->SetKeyExpresion("NAME");
    ix->CreateIndex(true, 65536);
    for (int i = 0; i < n; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string(i * 7919 % 1000));
      t.FieldByName("NOTE")->SetAsString(std::string(100 + i, char('a' + i % 26)));
      t.Post();
      if (i % 2) t.Delete();
    }
    t.Close();
  }
  void Open(TXBDBFNTX& t) const {
    Configure(t, dbf, options);
    t.Open();
  }
  // The table set up with its index, not yet open.
  void WithIndex(TXBDBFNTX& t) const {
    Configure(t, dbf, options);
    static_cast<TXBNTXIndex*>(t.Indexes()->Add())->SetNTXFileName(ntx);
  }
  TempDir dir;
  TableOptions options;
  std::string dbf = dir.File("t.dbf");
  std::string dbt = dir.File("t.dbt");
  std::string ntx = dir.File("t.ntx");
};

// An exclusive open of the table, as another user's Pack would take it.
bool OthersMayOpenExclusively(const std::string& path) {
  const int fd = xb::OpenFile(path, xb::kOpenReadWrite | xb::kShareExclusive);
  if (fd < 0) return false;
  xb::CloseFile(fd);
  return true;
}

class ReleasedFiles : public ::testing::TestWithParam<bool> {
 protected:
  TableOptions Options() const {
    TableOptions o;
    o.cipher = GetParam();
    return o;
  }
};

// Each damage makes the open fail, or the table open without what is
// damaged (a memo file that is missing or no memo file); either way the
// files are all let go once the open failed or the table is closed.
struct RefusedOpen {
  const char* what;
  std::function<void(IndexedMemoTable&)> damage;
};

TEST_P(ReleasedFiles, AnOpenOfDamagedFilesHoldsNothingOnceItEnds) {
  const std::vector<RefusedOpen> cases = {
      {"memo file missing", [](IndexedMemoTable& f) { std::filesystem::remove(f.dbt); }},
      {"memo file a folder",
       [](IndexedMemoTable& f) {
         std::filesystem::remove(f.dbt);
         std::filesystem::create_directory(f.dbt);
       }},
      {"memo file a FIFO",
       [](IndexedMemoTable& f) {
         std::filesystem::remove(f.dbt);
         ::mkfifo(f.dbt.c_str(), 0666);
       }},
      {"memo file cut to nothing",
       [](IndexedMemoTable& f) { std::filesystem::resize_file(f.dbt, 0); }},
      {"index file missing", [](IndexedMemoTable& f) { std::filesystem::remove(f.ntx); }},
      {"index file garbage",
       [](IndexedMemoTable& f) { WriteFileBytes(f.ntx, std::string(1024, '\xEE')); }},
      {"index file a folder",
       [](IndexedMemoTable& f) {
         std::filesystem::remove(f.ntx);
         std::filesystem::create_directory(f.ntx);
       }},
      {"index file a FIFO",
       [](IndexedMemoTable& f) {
         std::filesystem::remove(f.ntx);
         ::mkfifo(f.ntx.c_str(), 0666);
       }},
      {"table header garbage",
       [](IndexedMemoTable& f) {
         std::string bytes = ReadFileBytes(f.dbf);
         bytes.replace(0, 12, std::string(12, '\xFF'));
         WriteFileBytes(f.dbf, bytes);
       }},
      {"table header only", [](IndexedMemoTable& f) { std::filesystem::resize_file(f.dbf, 20); }},
  };
  for (const RefusedOpen& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedMemoTable f(Options(), 6);
    c.damage(f);
    const Holdings before = HoldingsIn(f.dir.path());
    {
      TXBDBFNTX t;
      f.WithIndex(t);
      try {
        t.Open();
        t.Close();
      } catch (const Exception&) {
      }
      EXPECT_FALSE(t.Active());
      ExpectHoldsNothingMore(f.dir.path(), before, c.what);
      EXPECT_TRUE(OthersMayOpenExclusively(f.dbf));
    }
    ExpectHoldsNothingMore(f.dir.path(), before, c.what);
  }
}

// Memo files whose header gives their block size: one that gives none is
// refused, and the table file is let go with it.
TEST_P(ReleasedFiles, AnOpenRefusedForAMemoBlockSizeHoldsNothing) {
  for (xBaseVersion version : {xBaseIV, xFoxPro}) {
    SCOPED_TRACE(int(version));
    TempDir dir;
    TableOptions o = Options();
    o.version = version;
    const std::string dbf = dir.File("t.dbf");
    CreateTable(dbf, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}}, o);
    std::string memo;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path() != dbf) memo = entry.path().string();
    ASSERT_FALSE(memo.empty());
    std::string bytes = ReadFileBytes(memo);
    bytes.replace(0, 22, std::string(22, '\0'));
    WriteFileBytes(memo, bytes);
    const Holdings before = HoldingsIn(dir.path());
    TXBDBFNTX t;
    Configure(t, dbf, o);
    EXPECT_THROW(t.Open(), Exception);
    ExpectHoldsNothingMore(dir.path(), before);
  }
}

TEST_P(ReleasedFiles, AnOpenRefusedForAnIndexAnotherHoldsHoldsNothing) {
  IndexedMemoTable f(Options(), 6);
  const int other = xb::OpenFile(f.ntx, xb::kOpenReadWrite | xb::kShareExclusive);
  ASSERT_GE(other, 0);
  const Holdings before = HoldingsIn(f.dir.path());
  {
    TXBDBFNTX t;
    f.WithIndex(t);
    EXPECT_THROW(t.Open(), Exception);
    ExpectHoldsNothingMore(f.dir.path(), before, "index held");
    EXPECT_TRUE(OthersMayOpenExclusively(f.dbf));
    EXPECT_TRUE(OthersMayOpenExclusively(f.dbt));
  }
  xb::CloseFile(other);
}

// A table whose creation fails half-way, for its memo file or its index
// file (a folder in its place): none of the files made is held.
TEST_P(ReleasedFiles, ACreationThatFailsHoldsNothing) {
  for (const char* in_the_way : {"t.dbt", "t.ntx"}) {
    SCOPED_TRACE(in_the_way);
    TempDir dir;
    std::filesystem::create_directory(dir.File(in_the_way));
    const Holdings before = HoldingsIn(dir.path());
    TXBDBFNTX t;
    Configure(t, dir.File("t.dbf"), Options());
    AddFieldDefs(t, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}});
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(dir.File("t.ntx"));
    bag->AddOrder()->KeyExpresion = "NAME";
    EXPECT_ANY_THROW(t.CreateTable());
    EXPECT_FALSE(t.Active());
    Holdings made = before;
    made.files = HoldingsIn(dir.path()).files;  // the files made stay, unheld
    ExpectHoldsNothingMore(dir.path(), made);
  }
}

TEST_P(ReleasedFiles, ABufferTooSmallForARecordHoldsNothing) {
  TableOptions o = Options();
  IndexedMemoTable f(o, 2);
  const Holdings before = HoldingsIn(f.dir.path());
  TXBDBFNTX t;
  f.WithIndex(t);
  t.SetBufferSize(4);
  EXPECT_THROW(t.Open(), Exception);
  ExpectHoldsNothingMore(f.dir.path(), before, "BufferSize");
}

// A table opened and closed again and again, walked, filtered, searched
// through its index, refreshed, packed and reindexed while open, and read
// shared by a second component: after each close nothing more is held than
// after the first.
TEST_P(ReleasedFiles, RepeatedOpensAndCommandsHoldNoMore) {
  IndexedMemoTable f(Options(), 300);
  TableOptions shared = Options();
  shared.access_mode = 0x42;
  f.options = shared;
  const auto round = [&] {
    TXBDBFNTX t;
    TXBDBFNTX reader;
    f.WithIndex(t);
    f.WithIndex(reader);
    t.SetResidentFields({"NAME"});
    t.Open();
    reader.Open();
    for (t.First(); !t.Eof(); t.Next()) t.FieldByName("NOTE")->AsString();
    auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Items(0));
    ix->SetActive(true);
    ix->FindKey("N7", true, true, 0);
    t.SetFilter("NAME = 'N1'");
    t.SetFiltered(true);
    for (t.First(); !t.Eof(); t.Next()) {
    }
    t.SetFiltered(false);
    t.Refresh();
    for (reader.Last(); !reader.Bof(); reader.Prior()) reader.FieldByName("NOTE")->AsString();
    // Nothing of the open tables (their files, the read-ahead's own
    // descriptor, the indexes' mappings) goes to a program started now.
    EXPECT_EQ(test_support::InheritedByChildren(f.dir.path()), std::vector<std::string>{});
    reader.Close();
    t.Pack();
    t.ReindexAll();
    t.Close();
  };
  round();
  const Holdings before = HoldingsIn(f.dir.path());
  for (int i = 0; i < 5; ++i) round();
  ExpectHoldsNothingMore(f.dir.path(), before);
  test_support::ExpectHoldsNothing(f.dir.path());
}

// A table held alone, large enough that its walk reads ahead on a thread
// and its resident column is read on threads, each with a descriptor of
// its own: none of them goes to a program started meanwhile, and none is
// held once the table is closed.
TEST_P(ReleasedFiles, ReadsOnThreadsHandNothingOnAndHoldNothingAfter) {
  TempDir dir;
  const std::string dbf = dir.File("big.dbf");
  CreateTable(dbf, {{"NAME", 'C', 100, 0}}, Options());
  {
    TXBDBFNTX t;
    Configure(t, dbf, Options());
    t.Open();
    for (int i = 0; i < 8000; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string(i));
      t.Post();
    }
    t.Close();
  }
  const Holdings before = HoldingsIn(dir.path());
  for (int round = 0; round < 3; ++round) {
    TXBDBFNTX t;
    Configure(t, dbf, Options());
    t.SetResidentFields({"NAME"});
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) n += t.FieldByName("NAME")->AsString().empty() ? 0 : 1;
    EXPECT_EQ(n, 8000);
    EXPECT_EQ(test_support::InheritedByChildren(dir.path()), std::vector<std::string>{});
    t.Close();
    ExpectHoldsNothingMore(dir.path(), before);
  }
}

// Commands of an open table that fail half-way; after the table is closed,
// nothing of them is held and no temporary file is left. Each runs under a
// write limit that lets the table open and fails the command's writes.
struct FailedCommand {
  const char* what;
  std::function<void(TXBDBFNTX&, IndexedMemoTable&)> run;
  // Room for a few pages of an index or records of a table, never for the
  // whole of one.
  rlim_t limit = 4096;
};

TEST_P(ReleasedFiles, ACommandThatFailsOnAWriteLeavesNothingBehind) {
  const std::vector<FailedCommand> cases = {
      {"Pack", [](TXBDBFNTX& t, IndexedMemoTable&) { t.Pack(); }},
      {"ReindexAll", [](TXBDBFNTX& t, IndexedMemoTable&) { t.ReindexAll(); }},
      {"Reindex",
       [](TXBDBFNTX& t, IndexedMemoTable&) {
         static_cast<TXBNTXIndex*>(t.Indexes()->Items(0))->Reindex(true);
       }},
      {"CreateIndex of a new index",
       [](TXBDBFNTX& t, IndexedMemoTable& f) {
         auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
         ix->SetNTXFileName(f.dir.File("new.ntx"));
         ix->SetKeyExpresion("NAME+NAME+NAME");
         ix->CreateIndex(true, 65536);
       }},
      // Sort blocks spilled to files beside the index and merged on helper
      // threads; the merges' files are the ones that fail.
      {"CreateCompactIndex in spilled blocks",
       [](TXBDBFNTX& t, IndexedMemoTable& f) {
         auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
         ix->SetNTXFileName(f.dir.File("new.ntx"));
         ix->SetKeyExpresion("NAME+NAME");
         ix->CreateCompactIndex(4096, true, true);
       }},
      {"CreateIndex by a merge sorter",
       [](TXBDBFNTX& t, IndexedMemoTable& f) {
         auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
         ix->SetNTXFileName(f.dir.File("new.ntx"));
         ix->SetKeyExpresion("NAME+NAME");
         ix->CreateIndexUsing8PathMergeSorter(true);
       }},
      // No write at all: the header's count is the first to fail.
      {"Truncate", [](TXBDBFNTX& t, IndexedMemoTable&) { t.Truncate(); }, 1},
  };
  for (const FailedCommand& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedMemoTable f(Options(), 3000);
    const Holdings before = HoldingsIn(f.dir.path());
    {
      TXBDBFNTX t;
      f.WithIndex(t);
      t.Open();
      {
        test_support::FileSizeLimit limit(c.limit);
        EXPECT_ANY_THROW(c.run(t, f));
      }
      try {
        t.Close();
      } catch (const Exception&) {
      }
      ExpectHoldsNothingMore(f.dir.path(), before, c.what);
    }
    // The new index file a failed CreateIndex made may stay: it is no
    // temporary file, but it must not be held.
    std::filesystem::remove(f.dir.File("new.ntx"));
    ExpectHoldsNothingMore(f.dir.path(), before, c.what);
    EXPECT_TRUE(OthersMayOpenExclusively(f.dbf));
    EXPECT_TRUE(OthersMayOpenExclusively(f.ntx));
  }
}

TEST_P(ReleasedFiles, ACommandThatFailsOnACloseLeavesNothingBehind) {
  for (const char* part : {"/XBT", ".ntx", ".dbt"}) {
    SCOPED_TRACE(part);
    IndexedMemoTable f(Options(), 200);
    const Holdings before = HoldingsIn(f.dir.path());
    {
      TXBDBFNTX t;
      f.WithIndex(t);
      t.Open();
      {
        test_support::FailingClose failing(part);
        try {
          t.Pack();
          t.ReindexAll();
          t.Close();
        } catch (const Exception&) {
        }
      }
      try {
        t.Close();
      } catch (const Exception&) {
      }
    }
    ExpectHoldsNothingMore(f.dir.path(), before, part);
  }
}

// A table shared with others (record, header, memo and index locks taken
// while a change is stored): a change whose write fails lets go of every
// one of them at once, so the others' changes go on while the failed one
// waits for the user; nothing below the share bytes is held, before and
// after the change is cancelled.
TEST_P(ReleasedFiles, AFailedChangeOfASharedTableLeavesNoLock) {
  IndexedMemoTable f(Options(), 20);
  f.options.access_mode = 0x42;
  // Where each fails: the memo value (no write at all), the appended record
  // (the table file may not grow), the index page of the changed key (only
  // the table file's writes within its size go through).
  struct Change {
    const char* what;
    bool edit;
    bool memo;
  };
  for (const Change c : {Change{"memo value", true, true}, Change{"append", false, false},
                         Change{"index key", true, false}}) {
    SCOPED_TRACE(c.what);
    TXBDBFNTX t;
    f.WithIndex(t);
    t.Open();
    static_cast<TXBNTXIndex*>(t.Indexes()->Items(0))->SetActive(true);
    t.First();
    if (c.edit)
      t.Edit();
    else
      t.Append();
    t.FieldByName("NAME")->SetAsString("CHANGED");
    if (c.memo) t.FieldByName("NOTE")->SetAsString(std::string(3000, 'n'));
    {
      test_support::FileSizeLimit no_writes(c.memo ? 1 : std::filesystem::file_size(f.dbf));
      EXPECT_ANY_THROW(t.Post());
    }
    const auto below_share = [](const std::string& path) {
      return test_support::LockOn(path, 0, xb::kShareLockBase);
    };
    EXPECT_EQ(below_share(f.ntx), "") << "the index lock";
    EXPECT_EQ(below_share(f.dbt), "") << "the memo lock";
    EXPECT_EQ(below_share(f.dbf), "") << "the record and header locks";
    t.Cancel();
    EXPECT_EQ(below_share(f.dbf), "");
    EXPECT_EQ(below_share(f.ntx), "");
    EXPECT_EQ(below_share(f.dbt), "");
    t.Close();
  }
}

// Pack and Truncate need the table to themselves: refused while another
// open holds it, and the claim they tried is given back.
TEST_P(ReleasedFiles, ACommandRefusedForAnotherOpenGivesItsClaimBack) {
  IndexedMemoTable f(Options(), 10);
  TableOptions shared = Options();
  shared.access_mode = 0x42;
  f.options = shared;
  TXBDBFNTX t;
  TXBDBFNTX other;
  f.WithIndex(t);
  f.WithIndex(other);
  t.Open();
  other.Open();
  EXPECT_THROW(t.Pack(), Exception);
  EXPECT_THROW(t.Truncate(), Exception);
  other.Close();
  // With the other gone, both run.
  EXPECT_NO_THROW(t.Pack());
  EXPECT_NO_THROW(t.Truncate());
  t.Close();
  EXPECT_TRUE(OthersMayOpenExclusively(f.dbf));
  EXPECT_EQ(test_support::LockOn(f.dbf), "");
  EXPECT_EQ(test_support::LockOn(f.ntx), "");
}

// A read-only folder: Pack can make no temporary file and is refused; the
// table stays usable and is let go at its close. Run as another user (the
// tests run as root, who writes into any folder).
TEST_P(ReleasedFiles, APackInAReadOnlyFolderLeavesNothingBehind) {
  IndexedMemoTable f(Options(), 20);
  for (const std::string& path : {f.dir.path().string(), f.dbf, f.dbt, f.ntx})
    ASSERT_EQ(::chown(path.c_str(), test_support::kColleague, test_support::kOtherGroup), 0);
  const int result =
      test_support::RunAs(test_support::kColleague, test_support::kOtherGroup, {}, [&] {
        const Holdings before = HoldingsIn(f.dir.path());
        TXBDBFNTX t;
        f.WithIndex(t);
        t.Open();
        ::chmod(f.dir.path().c_str(), 0555);
        bool refused = false;
        try {
          t.Pack();
        } catch (const Exception&) {
          refused = true;
        }
        ::chmod(f.dir.path().c_str(), 0755);
        t.First();
        t.Close();
        if (!refused) return 1;
        return test_support::HeldMoreThan(f.dir.path(), before).empty() ? 0 : 2;
      });
  EXPECT_EQ(result, 0) << "1: the pack was not refused; 2: something is still held";
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, ReleasedFiles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cipher" : "Clear"; });

}  // namespace
}  // namespace dataset_test
