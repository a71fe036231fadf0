// One table opened shared (Clipper locks) by several processes at once: the
// processes are forked by the test and bounded in time. What must hold:
// closing the table never touches another process's record; Pack, EmptyTable
// and Reindex refuse while the table is open elsewhere, so nothing written
// there is lost; a refused index lock changes nothing; readers walking an
// index beside editors see each record with the key it is filed under;
// appends from many processes keep every record and memo value once; a
// counter edited under the record lock loses no increment; a writer killed
// mid-append leaves a whole table whose index agrees or is reported damaged
// and is cured by Reindex; an open waits for the index lock of a writer
// between its steps; Verify and ReCrypt see a root another process moved.
// Each runs with the cipher off and on, with and without an index; tables
// without the cipher are read by dbfread too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/mapped_view.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/forked_child.h"

namespace dataset_test {
namespace {

using namespace std::chrono_literals;

const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 0}, {"NOTE", 'M', 10, 0}};

struct Setup {
  bool cipher;
  bool index;
};

std::string SetupName(const ::testing::TestParamInfo<Setup>& info) {
  return std::string(info.param.cipher ? "Gost" : "Plain") + (info.param.index ? "Ntx" : "NoIndex");
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
void Touch(const std::string& path) { WriteFileBytes(path, "x"); }

// The text values of record k.
std::string NameOf(int k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "R%07d", k);
  return buf;
}
std::string NoteOf(int k) { return "note of " + std::to_string(k) + std::string(k % 7, '+'); }

class SharedProcesses : public ::testing::TestWithParam<Setup> {
 protected:
  SharedProcesses() { CreateTable("t"); }

  // A new table (with its index) named `name` in the folder becomes the
  // table of the test.
  void CreateTable(const std::string& name) {
    dbf = dir.File(name + ".dbf");
    ntx = dir.File(name + ".ntx");
    TXBDBFNTX t;
    Configure(t, dbf, Options(0x02));
    AddFieldDefs(t, kFields);
    if (GetParam().index) {
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx);
      bag->AddOrder()->KeyExpresion = "NAME";
    }
    t.CreateTable();
  }

  TableOptions Options(uint32_t access_mode) const {
    TableOptions o;
    o.cipher = GetParam().cipher;
    o.access_mode = access_mode;
    return o;
  }

  // The table opened shared (read and write, others may too), with its
  // index active when it has one.
  struct Open {
    Open(const SharedProcesses& s, int tries = 3000, int buffer_size = 4096, bool activate = true) {
      Configure(t, s.dbf, s.Options(0x42));
      t.SetBufferSize(buffer_size);
      t.SetWaitBusyRes(tries);
      if (s.GetParam().index) {
        index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
        index->SetNTXFileName(s.ntx);
      }
      t.Open();
      if (index != nullptr && activate) index->SetActive(true);
    }
    void Append(int k) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(NameOf(k));
      t.FieldByName("NUM")->SetAsInteger(k);
      t.FieldByName("NOTE")->SetAsString(NoteOf(k));
      t.Post();
    }
    TXBDBFNTX t;
    TXBNTXIndex* index = nullptr;
  };

  // Records 1 .. `count` appended.
  void AppendRecords(int count) {
    Open o(*this);
    o.t.DisableControls();
    for (int k = 1; k <= count; ++k) o.Append(k);
  }

  // Every record in file order: "NAME|NUM|NOTE", a "*" in front of a
  // deleted one.
  std::vector<std::string> Rows() {
    Open o(*this, 3000, 4096, false);
    std::vector<std::string> rows;
    for (o.t.First(); !o.t.Eof(); o.t.Next()) {
      rows.push_back(
          (o.t.IsActiveRecordDeleted() ? "*" : "") + o.t.FieldByName("NAME")->AsString() + "|" +
          o.t.FieldByName("NUM")->AsString() + "|" + o.t.FieldByName("NOTE")->AsString());
    }
    return rows;
  }
  static std::string Row(int k) { return NameOf(k) + "|" + std::to_string(k) + "|" + NoteOf(k); }

  // The index agrees with the table: it verifies, and its walk is every
  // record's NAME in order.
  void ExpectIndexAgrees() {
    if (!GetParam().index) return;
    Open o(*this);
    EXPECT_NO_THROW(o.index->VerifyIndex());
    std::vector<std::string> walked, names;
    for (o.t.First(); !o.t.Eof(); o.t.Next()) walked.push_back(o.t.FieldByName("NAME")->AsString());
    o.index->SetActive(false);
    for (o.t.First(); !o.t.Eof(); o.t.Next()) names.push_back(o.t.FieldByName("NAME")->AsString());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(walked, names);
  }

  // dbfread reads every record of a table without the cipher as the engine
  // wrote it.
  void ExpectDbfreadReads(const std::vector<std::string>& rows) {
    if (GetParam().cipher) return;
    std::vector<std::string> expected, got;
    for (const std::string& row : rows) {
      std::string name = row.substr(0, row.find('|'));
      std::string rest = row.substr(row.find('|') + 1);
      std::string num = rest.substr(0, rest.find('|'));
      std::string note = rest.substr(rest.find('|') + 1);
      expected.push_back(" |'" + name + "'|" + num + "|'" + note + "'");
    }
    std::istringstream dump(DbfreadDump(dbf));
    for (std::string line; std::getline(dump, line);) got.push_back(line);
    EXPECT_EQ(got.size(), expected.size()) << "records dbfread reads";
    size_t differ = 0;
    std::string first;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
      if (got[i] == expected[i]) continue;
      if (differ++ == 0) first = got[i] + " instead of " + expected[i];
    }
    EXPECT_EQ(differ, 0u) << "records dbfread reads otherwise, the first: " << first;
  }

  TempDir dir;
  std::string dbf, ntx;
};

INSTANTIATE_TEST_SUITE_P(CipherAndIndex, SharedProcesses,
                         ::testing::Values(Setup{false, false}, Setup{true, false},
                                           Setup{false, true}, Setup{true, true}),
                         SetupName);

// One process appends while another opens and closes the table again and
// again: every close that ended the file with its end byte at the size it
// saw could land on the record appended in between.
TEST_P(SharedProcesses, ClosingNeverWritesOverAnotherProcesssRecord) {
  const int kAppends = 3000;
  const std::string done = dir.File("appended"), closing = dir.File("closing");
  // The closer is at work before the first append: on a busy machine a
  // process started second may not run before the other has ended.
  Child closer([&] {
    int closes = 0;
    while (!Exists(done) && ::getppid() != 1) {
      Open o(*this);
      o.t.Close();
      if (++closes == 1) Touch(closing);
    }
    return closes > 0 ? 0 : 1;
  });
  while (!Exists(closing) && !closer.Ended()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(Exists(closing)) << "the closer ended with " << closer.Wait();
  Child appender([&] {
    Open o(*this);
    for (int k = 1; k <= kAppends; ++k) o.Append(k);
    Touch(done);
    return 0;
  });
  ASSERT_EQ(appender.Wait(), 0);
  ASSERT_EQ(closer.Wait(), 0);

  std::vector<std::string> rows = Rows(), expected;
  for (int k = 1; k <= kAppends; ++k) expected.push_back(Row(k));
  ASSERT_EQ(rows.size(), expected.size());
  int damaged = 0;
  for (size_t i = 0; i < rows.size(); ++i) damaged += rows[i] != expected[i];
  EXPECT_EQ(damaged, 0) << "records damaged by another process's close";
  // The file ends with the end byte right after the last record.
  const std::string bytes = ReadFileBytes(dbf);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\x1A');
  ExpectIndexAgrees();
  ExpectDbfreadReads(expected);
}

// Pack, EmptyTable and Reindex replace or cut the files: while another
// process has the table open they refuse, and what that process writes
// afterwards stays.
TEST_P(SharedProcesses, PackEmptyAndReindexRefuseWhileTheTableIsOpenElsewhere) {
  {
    Open o(*this);
    for (int k = 1; k <= 5; ++k) o.Append(k);
    if (o.index != nullptr) o.index->SetActive(false);
    o.t.SetRecNo(2);
    o.t.Delete();
  }
  const std::string opened = dir.File("opened"), go = dir.File("go");
  Child other([&] {
    Open o(*this);
    Touch(opened);
    while (!Exists(go)) std::this_thread::sleep_for(1ms);
    // Written after the refused Pack: into the live file.
    o.Append(6);
    o.t.SetRecNo(1);
    o.t.Edit();
    o.t.FieldByName("NOTE")->SetAsString("edited");
    o.t.Post();
    return 0;
  });
  while (!Exists(opened)) std::this_thread::sleep_for(1ms);
  {
    Open o(*this);
    const std::string elsewhere = "\"" + dbf + "\" is open elsewhere; close it there first.";
    EXPECT_EQ(Message([&] { o.t.Pack(); }), "TXBSmartDBF.Pack: The table " + elsewhere);
    EXPECT_EQ(Message([&] { o.t.EmptyTable(); }), "TXBSmartDBF.Truncate: The table " + elsewhere);
    if (o.index != nullptr)
      EXPECT_EQ(Message([&] { o.index->Reindex(); }),
                "TXBNTXIndex.Reindex: The table " + elsewhere);
    EXPECT_EQ(o.t.RecordCount(), 5);
    Touch(go);
    ASSERT_EQ(other.Wait(), 0);
    // Alone now: the same Pack goes through.
    o.t.Pack();
    EXPECT_EQ(o.t.RecordCount(), 5);
  }
  std::vector<std::string> rows = Rows();
  std::vector<std::string> expected = {NameOf(1) + "|1|edited", Row(3), Row(4), Row(5), Row(6)};
  EXPECT_EQ(rows, expected);
  ExpectIndexAgrees();
  ExpectDbfreadReads(expected);
}

// Pack renames the packed table over the old one before it writes the
// rebuilt indexes out: until those are whole and the Pack ends, an open of
// the new file (by this process or another) is refused, so nobody writes
// into an index that is being rebuilt.
class OpenProbingIndex : public TXBNTXIndex {
 public:
  OpenProbingIndex(TIndexes* collection, std::string table)
      : TXBNTXIndex(collection), table_(std::move(table)) {}
  void EndRebuild() override {
    const int fd = xb::OpenFile(table_, xb::kOpenReadWrite | xb::kShareDenyNone);
    opened_while_rebuilding = fd >= 0;
    xb::CloseFile(fd);
    TXBNTXIndex::EndRebuild();
  }
  bool opened_while_rebuilding = false;

 private:
  std::string table_;
};

TEST_P(SharedProcesses, AnOpenWhilePackRebuildsTheIndexIsRefused) {
  if (!GetParam().index) GTEST_SKIP() << "the probe is an index";
  {
    Open o(*this);
    for (int k = 1; k <= 60; ++k) o.Append(k);
    o.t.SetRecNo(2);
    o.t.Delete();
  }
  TXBDBFNTX t;
  Configure(t, dbf, Options(0x42));
  auto probe = std::make_unique<OpenProbingIndex>(t.Indexes(), dbf);
  OpenProbingIndex* index = probe.get();
  t.Indexes()->Add(std::move(probe));
  index->SetNTXFileName(ntx);
  t.Open();
  index->SetActive(true);
  t.Pack();
  EXPECT_FALSE(index->opened_while_rebuilding);
  // Once the Pack is over, others open the table again.
  const int fd = xb::OpenFile(dbf, xb::kOpenReadWrite | xb::kShareDenyNone);
  EXPECT_GE(fd, 0);
  xb::CloseFile(fd);
  t.Close();
  std::vector<std::string> expected;
  for (int k = 1; k <= 60; ++k)
    if (k != 2) expected.push_back(Row(k));
  EXPECT_EQ(Rows(), expected);
  ExpectIndexAgrees();
}

// A Pack that fails part-way leaves the table as it was, and its index
// still agrees with it.
TEST_P(SharedProcesses, AFailedPackLeavesTheIndexAgreeing) {
  {
    Open o(*this);
    for (int k = 1; k <= 200; ++k) o.Append(k);
    for (int n : {2, 50, 51}) {
      o.t.SetRecNo(n);
      o.t.Delete();
    }
  }
  for (int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    Open o(*this);
    int writes = 0;
    o.t.pack_write_hook = [&] {
      if (++writes == fail_at) {
        errno = ENOSPC;
        xb::ThrowWriteError();
      }
    };
    EXPECT_EQ(Message([&] { o.t.Pack(); }), "TXBSmartDBF: No space left on device");
  }
  EXPECT_EQ(Rows().size(), 200u);
  ExpectIndexAgrees();
}

// Appends and edits of another process go on while this one tries to Pack
// again and again: every try either refuses or runs alone, nothing is lost.
TEST_P(SharedProcesses, PackTriedBesideAWriterLosesNothing) {
  const int kBefore = 0, kAppends = 400;
  const std::string done = dir.File("appended");
  const std::string refused_once = dir.File("refused");
  Child appender([&] {
    for (int k = kBefore + 1; k <= kBefore + kAppends; k += 50) {
      // An open while a Pack runs alone is refused: try again at once, so
      // that the open comes as early as the Pack lets it.
      std::unique_ptr<Open> o;
      while (o == nullptr) {
        try {
          o = std::make_unique<Open>(*this);
        } catch (const Exception&) {
          std::this_thread::yield();
        }
      }
      // The first batch waits (bounded) until a Pack was refused beside it.
      for (int w = 0; k == kBefore + 1 && w < 10000 && !Exists(refused_once); ++w)
        std::this_thread::sleep_for(1ms);
      for (int j = k; j < k + 50; ++j) o->Append(j);
    }
    Touch(done);
    return 0;
  });
  int refused = 0, packed = 0, busy = 0;
  while (!Exists(done) && !appender.Ended()) {
    try {
      Open o(*this);
      o.t.Pack();
      ++packed;
    } catch (const Exception& e) {
      const std::string m = e.Message();
      if (m.find("is open elsewhere") == std::string::npos &&
          m.find("Open error") == std::string::npos && m.find("lock") == std::string::npos)
        ADD_FAILURE() << m;
      if (m.find("is open elsewhere") == std::string::npos)
        ++busy;
      else if (refused++ == 0)
        Touch(refused_once);
    }
  }
  const std::string tries = "Packs that ran alone: " + std::to_string(packed) +
                            ", refused: " + std::to_string(refused) +
                            ", busy: " + std::to_string(busy);
  ASSERT_EQ(appender.Wait(), 0) << tries;
  std::vector<std::string> expected;
  for (int k = 1; k <= kBefore + kAppends; ++k) expected.push_back(Row(k));
  EXPECT_EQ(Rows(), expected) << tries;
  EXPECT_GT(refused, 0) << tries;
  ExpectIndexAgrees();
  ExpectDbfreadReads(expected);
}

// Appends by 2 to 8 processes at once keep every record and memo value once.
TEST_P(SharedProcesses, AppendsOfManyProcessesKeepEveryRecordOnce) {
  for (int processes : {2, 8}) {
    SCOPED_TRACE(processes);
    const int kEach = 150, base = processes * 1000;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < processes; ++p) {
      children.push_back(std::make_unique<Child>([&, p] {
        Open o(*this, kPatientTries);
        for (int k = 0; k < kEach; ++k) o.Append(base + p * kEach + k);
        return 0;
      }));
    }
    for (auto& c : children) ASSERT_EQ(c->Wait(), 0);
  }
  std::vector<std::string> rows = Rows();
  std::multiset<std::string> got(rows.begin(), rows.end()), expected;
  for (int processes : {2, 8})
    for (int k = 0; k < processes * 150; ++k) expected.insert(Row(processes * 1000 + k));
  EXPECT_EQ(got, expected);
  ExpectIndexAgrees();
  if (!GetParam().cipher) {
    // dbfread in file order.
    std::vector<std::string> in_order(rows.begin(), rows.end());
    ExpectDbfreadReads(in_order);
  }
}

// Counters edited under LockRecord by several processes lose nothing.
TEST_P(SharedProcesses, CountersEditedUnderTheRecordLockLoseNothing) {
  {
    Open o(*this);
    for (int k = 1; k <= 3; ++k) o.Append(k);
  }
  const int kProcesses = 4, kIncrements = 150;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&, p] {
      Open o(*this);
      if (o.index != nullptr) o.index->SetActive(false);
      for (int i = 0; i < kIncrements; ++i) {
        const int n = 1 + (i + p) % 3;
        o.t.SetRecNo(n);
        if (!o.t.LockRecord(uint32_t(n), true)) return 2;
        o.t.Edit();
        o.t.FieldByName("NUM")->SetAsInteger(o.t.FieldByName("NUM")->AsInteger() + 1);
        o.t.Post();
        o.t.UnlockRecord(uint32_t(n));
      }
      return 0;
    }));
  }
  for (auto& c : children) ASSERT_EQ(c->Wait(), 0);
  int total = 0;
  for (const std::string& row : Rows()) {
    std::string rest = row.substr(row.find('|') + 1);
    total += std::stoi(rest.substr(0, rest.find('|')));
  }
  EXPECT_EQ(total, 1 + 2 + 3 + kProcesses * kIncrements);
  ExpectIndexAgrees();
}

// A writer killed mid-append leaves a whole table: every record reads, and
// the index agrees or is reported damaged and is cured by Reindex.
TEST_P(SharedProcesses, AWriterKilledMidAppendLeavesAWholeTable) {
  // The index either agrees or is reported damaged, and Reindex cures it.
  auto check_and_cure = [&] {
    if (!GetParam().index) return;
    Open o(*this);
    try {
      o.index->VerifyIndex();
    } catch (const Exception& e) {
      // Killed between two page writes, the tree may miss keys (its count
      // disagrees), hold a page not yet rewritten (keys out of order) or
      // point at one not yet written: the index's check reports each.
      EXPECT_EQ(e.Message().rfind("TXBNTXIndex", 0), 0u) << e.Message();
      o.index->Reindex();
    }
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string started = dir.File("started" + std::to_string(round));
    const int base = (round + 1) * 100000;
    Child writer([&] {
      Open o(*this);
      for (int k = base;; ++k) {
        o.Append(k);
        if (k == base + 20) Touch(started);
      }
      return 0;
    });
    while (!Exists(started) && !writer.Ended()) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(Exists(started)) << "the writer ended with " << writer.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    writer.Kill();
    std::vector<std::string> rows = Rows();
    for (const std::string& row : rows) {
      ASSERT_EQ(row.substr(0, 1), "R") << row;
      EXPECT_EQ(row, Row(std::stoi(row.substr(1, 7))));
    }
    check_and_cure();
  }
  ExpectIndexAgrees();
}

// A Post or an append that cannot take the index lock changes nothing: not
// the record, not the index, not the count in the file or in memory; tried
// again once the lock is free, it is stored once.
TEST_P(SharedProcesses, ARefusedIndexLockChangesNothing) {
  if (!GetParam().index) GTEST_SKIP() << "no index lock without an index";
  {
    Open o(*this);
    for (int k = 1; k <= 3; ++k) o.Append(k);
  }
  const std::string locked = dir.File("locked"), release = dir.File("release");
  auto hold_index_lock = [&] {
    return std::make_unique<Child>([&] {
      Open o(*this);
      if (!o.index->FLock()) return 2;
      Touch(locked);
      while (!Exists(release)) std::this_thread::sleep_for(1ms);
      o.index->FUnLock();
      return 0;
    });
  };
  // In natural order: walks in key order need the index lock too.
  Open o(*this, 5, 4096, false);
  auto holder = hold_index_lock();
  while (!Exists(locked)) std::this_thread::sleep_for(1ms);

  // The edit of a key.
  o.t.First();
  ASSERT_EQ(o.t.FieldByName("NAME")->AsString(), NameOf(1));
  o.t.Edit();
  o.t.FieldByName("NAME")->SetAsString("Z1");
  EXPECT_EQ(Message([&] { o.t.Post(); }),
            "TDBFDataSet.InternalPost: Can not Delete/add key to index file (FLock is false).");
  EXPECT_EQ(Rows(), (std::vector<std::string>{Row(1), Row(2), Row(3)}));
  o.t.Cancel();

  // The append.
  o.t.Append();
  o.t.FieldByName("NAME")->SetAsString(NameOf(4));
  o.t.FieldByName("NUM")->SetAsInteger(4);
  o.t.FieldByName("NOTE")->SetAsString(NoteOf(4));
  EXPECT_EQ(Message([&] { o.t.Post(); }),
            "TXBSmartDBF.InternalAddRecord: Can not add key to index file (FLock is false).");
  EXPECT_EQ(o.t.RecordCount(), 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{Row(1), Row(2), Row(3)}));

  // Released: the same append and edit go through, once each.
  Touch(release);
  ASSERT_EQ(holder->Wait(), 0);
  o.t.Post();
  EXPECT_EQ(o.t.RecordCount(), 4);
  o.t.First();
  o.t.Edit();
  o.t.FieldByName("NAME")->SetAsString("Z1");
  o.t.Post();
  o.index->Reindex();
  o.index->SetActive(true);
  std::vector<std::string> names;
  for (o.t.First(); !o.t.Eof(); o.t.Next()) names.push_back(o.t.FieldByName("NAME")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{NameOf(2), NameOf(3), NameOf(4), "Z1"}));
  o.t.Close();
  ExpectIndexAgrees();
}

// A record deleted and recalled here after another process wrote it since
// it was read here: the flag's write keeps what that process wrote (its key,
// its number, its memo), and the index still files the record under it.
TEST_P(SharedProcesses, DeleteAndRecallKeepAnotherProcesssEditOfTheRecord) {
  AppendRecords(3);
  Open o(*this);
  o.t.SetRecNo(2);
  ASSERT_EQ(o.t.FieldByName("NAME")->AsString(), NameOf(2));
  auto edit = [&](int num, const std::string& note) {
    Child editor([&] {
      Open e(*this);
      e.t.SetRecNo(2);
      e.t.Edit();
      e.t.FieldByName("NAME")->SetAsString("EDITED");
      e.t.FieldByName("NUM")->SetAsInteger(num);
      e.t.FieldByName("NOTE")->SetAsString(note);
      e.t.Post();
      return 0;
    });
    return editor.Wait();
  };
  const std::string longer = "a note of the other process, longer than the one before it";
  ASSERT_EQ(edit(22, longer), 0);
  o.t.Delete();
  EXPECT_EQ(Rows(), (std::vector<std::string>{Row(1), "*EDITED|22|" + longer, Row(3)}));
  ASSERT_EQ(o.t.RecNo(), 2);
  ASSERT_EQ(edit(23, "short"), 0);
  o.t.WriteDeletedFlag(false);
  const std::vector<std::string> expected = {Row(1), "EDITED|23|short", Row(3)};
  EXPECT_EQ(Rows(), expected);
  o.t.Close();
  ExpectIndexAgrees();
  ExpectDbfreadReads(expected);
}

// Readers walk the index while editors change keys. A reader takes the
// index lock for every fill of its cache, and an editor holds it from the
// record's write to its keys' change: every record a fill brings is filed
// under the key it holds, so what one fill brings is every record once, in
// key order. (Between fills the table may change: a record whose key moved
// past the walk's position comes again, one that moved behind it is not
// seen again.)
TEST_P(SharedProcesses, ReadersBesideEditorsSeeRecordsUnderTheirOwnKeys) {
  if (!GetParam().index) GTEST_SKIP() << "walks in key order need an index";
  const int kRecords = 40;
  {
    Open o(*this);
    for (int k = 1; k <= kRecords; ++k) o.Append(k);
  }
  const std::string stop = dir.File("stop"), bad_walk = dir.File("bad walk");
  // Each editor takes the index lock again the moment it has let go of it,
  // while the others poll for it: what is tested is what a fill brings, not
  // how soon a lock comes, so every process here is patient.
  // The reader opens the table and walks only once every editor is at work:
  // started at once, it could open and end its walks before an editor had
  // changed a key (a process started later may run only after the others on
  // a busy machine), and its open beside the edits happened only when the
  // machine happened to hold it back.
  auto editing = [&](int p) { return dir.File("editing " + std::to_string(p)); };
  std::vector<std::unique_ptr<Child>> editors;
  for (int p = 0; p < 2; ++p) {
    editors.push_back(std::make_unique<Child>([&, p] {
      Open o(*this, kPatientTries);
      o.index->SetActive(false);
      std::mt19937 rng(p + 1);
      for (int edits = 0; !Exists(stop); ++edits) {
        o.t.SetRecNo(int(1 + rng() % kRecords));
        o.t.Edit();
        o.t.FieldByName("NAME")->SetAsString(NameOf(int(rng() % 100000)));
        o.t.Post();
        if (edits == 0) Touch(editing(p));
      }
      return 0;
    }));
  }
  for (int p = 0; p < 2; ++p) {
    while (!Exists(editing(p)) && !editors[p]->Ended()) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(Exists(editing(p))) << "editor " << p << " ended with " << editors[p]->Wait();
  }
  Child reader([&] {
    Open o(*this, kPatientTries, 64 * 1024);  // one fill holds the whole table
    for (int walk = 0; walk < 300; ++walk) {
      std::vector<std::string> names;
      std::vector<int> nums;
      for (o.t.First(); !o.t.Eof(); o.t.Next()) {
        nums.push_back(o.t.FieldByName("NUM")->AsInteger());
        names.push_back(o.t.FieldByName("NAME")->AsString());
      }
      // The first fill: every record once, in key order. (Later fills may
      // bring a record again whose key moved past the end meanwhile.)
      const size_t first_fill = std::min(names.size(), size_t(kRecords));
      const std::set<int> records(nums.begin(), nums.begin() + first_fill);
      const int fault = records.size() != size_t(kRecords)                         ? 2
                        : !std::is_sorted(names.begin(), names.begin() + kRecords) ? 3
                                                                                   : 0;
      if (fault == 0) continue;
      // The walk, for the test's report.
      std::string report = "walk " + std::to_string(walk) + ":";
      for (size_t i = 0; i < names.size(); ++i)
        report += " " + names[i] + "#" + std::to_string(nums[i]);
      WriteFileBytes(bad_walk, report);
      return fault;
    }
    return 0;
  });
  const int read = reader.Wait(300s);
  Touch(stop);
  for (auto& e : editors) EXPECT_EQ(e->Wait(), 0);
  EXPECT_EQ(read, 0)
      << "99: the reader raised (its message is above), -1: it died or did not end in time, "
      << "2: records missing from a walk, 3: a record under another key; "
      << (Exists(bad_walk) ? ReadFileBytes(bad_walk) : "no walk went wrong");
  ExpectIndexAgrees();
}

// The hold of another program's writer on the plain NTX file: the file open
// for reading and writing and its index lock (the Clipper byte) taken,
// waiting for it; both let go at the end.
class ForeignLockedIndex {
 public:
  explicit ForeignLockedIndex(const std::string& ntx)
      : fd_(::open(ntx.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) throw Exception("open " + ntx);
    if (!Lock(F_WRLCK, F_SETLKW)) {
      ::close(fd_);
      throw Exception("lock");
    }
  }
  ~ForeignLockedIndex() {
    Lock(F_UNLCK, F_SETLK);
    ::close(fd_);
  }
  ForeignLockedIndex(const ForeignLockedIndex&) = delete;
  ForeignLockedIndex& operator=(const ForeignLockedIndex&) = delete;
  int fd() const { return fd_; }

 private:
  bool Lock(short type, int command) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1000000000;
    lock.l_len = 1;
    return ::fcntl(fd_, command, &lock) == 0;
  }
  int fd_;
};

// How a writer of another program changes the plain NTX file, in two steps
// under the index's file lock (the Clipper byte).
enum class Steps {
  // The header first: the root moved to a new page at the end of the file,
  // the old root at the head of the free-page list; then the pages.
  kHeaderFirst,
  // The root page rewritten with its items in other slots (the same keys in
  // the same order), in two pieces: the count and the first offsets, then
  // the rest.
  kPageInTwoPieces,
  // The header last: the root copied to the page at the head of the
  // free-page list; then the old root freed and the header written.
  kHeaderLast,
};

// Takes the lock, makes the first step, creates `marked`, waits for `go_on`,
// makes the second step and lets go of the lock.
void ForeignStepwiseWrite(const std::string& ntx, Steps steps, const std::string& marked,
                          const std::string& go_on) {
  ForeignLockedIndex file(ntx);
  const int fd = file.fd();
  uint8_t head[ntx::kPageSize], page[ntx::kPageSize], moved[ntx::kPageSize];
  if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) throw Exception("header");
  const uint32_t root = xb::LoadLE32(head + ntx::kRoot);
  if (::pread(fd, page, sizeof page, root) != ssize_t(sizeof page)) throw Exception("root");
  auto step = [&](const uint8_t* bytes, size_t size, off_t at) {
    if (::pwrite(fd, bytes, size, at) != ssize_t(size)) throw Exception("write");
  };
  auto pause = [&] {
    Touch(marked);
    while (!Exists(go_on)) std::this_thread::sleep_for(1ms);
  };
  xb::StoreLE16(head + ntx::kVersion, uint16_t(xb::LoadLE16(head + ntx::kVersion) + 1));
  if (steps == Steps::kHeaderFirst) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const uint32_t free_head = xb::LoadLE32(head + ntx::kFreeHead);
    xb::StoreLE32(head + ntx::kRoot, uint32_t(end));
    xb::StoreLE32(head + ntx::kFreeHead, root);
    step(head, ntx::kChangingHeaderBytes, 0);
    pause();
    step(page, sizeof page, end);
    xb::StoreLE16(page, 0);
    xb::StoreLE32(page + xb::LoadLE16(page + 2), free_head);
    step(page, sizeof page, root);
  } else if (steps == Steps::kHeaderLast) {
    const uint32_t taken = xb::LoadLE32(head + ntx::kFreeHead);
    if (taken == 0 || ::pread(fd, moved, sizeof moved, taken) != ssize_t(sizeof moved))
      throw Exception("no free page");
    const uint32_t next = xb::LoadLE32(moved + xb::LoadLE16(moved + 2));
    step(page, sizeof page, taken);
    pause();
    xb::StoreLE16(page, 0);
    xb::StoreLE32(page + xb::LoadLE16(page + 2), next);
    step(page, sizeof page, root);
    xb::StoreLE32(head + ntx::kRoot, taken);
    xb::StoreLE32(head + ntx::kFreeHead, root);
    step(head, ntx::kChangingHeaderBytes, 0);
  } else {
    // Every item goes to the slot at the other end of the page.
    const int max_item = xb::LoadLE16(head + ntx::kMaxItem);
    const int item = xb::LoadLE16(head + ntx::kItemSize);
    const int base = 2 * max_item + 4;
    std::memcpy(moved, page, sizeof moved);
    for (int i = 0; i <= max_item; ++i) {
      const int slot = (xb::LoadLE16(page + 2 + 2 * i) - base) / item;
      const int to = base + (max_item - slot) * item;
      xb::StoreLE16(moved + 2 + 2 * i, uint16_t(to));
      std::memcpy(moved + to, page + base + slot * item, size_t(item));
    }
    const size_t first_piece = 2 + 2 * size_t(max_item / 2);
    step(moved, first_piece, root);
    pause();
    step(moved + first_piece, sizeof moved - first_piece, root + first_piece);
    step(head, ntx::kChangingHeaderBytes, 0);
  }
}

// An open while another program's writer is between its steps waits for
// the index lock and finds the finished file (what was read before the lock
// is a header naming a page not written yet, a page half-written, or a
// header whose free-page head the writer has taken since). One
// that cannot get the lock opens on what no writer changes: it reads in
// natural order, says so when asked to read in index order, and reads the
// finished file in index order once the writer is done.
TEST_P(SharedProcesses, AnOpenWaitsForTheIndexLockOfAWriter) {
  if (!GetParam().index) GTEST_SKIP() << "no index lock without an index";
  if (GetParam().cipher) GTEST_SKIP() << "pages of another program's writer are plain";
  const int kRecords = 40;
  {
    Open o(*this);
    for (int k = 1; k <= kRecords; ++k) o.Append(k);
  }
  auto names_of = [](TXBDBFNTX& t) {
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME")->AsString());
    return names;
  };
  std::vector<std::string> all;
  for (int k = 1; k <= kRecords; ++k) all.push_back(NameOf(k));
  // One after the other on the same file: the header-first writer leaves the
  // free page the header-last writer takes.
  for (Steps steps : {Steps::kHeaderFirst, Steps::kPageInTwoPieces, Steps::kHeaderLast}) {
    SCOPED_TRACE(int(steps));
    const std::string marked = dir.File("marked" + std::to_string(int(steps)));
    const std::string go_on = dir.File("go on" + std::to_string(int(steps)));
    Child writer([&] {
      ForeignStepwiseWrite(ntx, steps, marked, go_on);
      return 0;
    });
    while (!Exists(marked)) std::this_thread::sleep_for(1ms);

    // Without the lock: natural order only.
    Open refused(*this, 5, 4096, false);
    EXPECT_EQ(names_of(refused.t), all);
    EXPECT_EQ(Message([&] { refused.index->SetActive(true); }),
              "TDBFDataSet: Can not read from index file (FLock is false).");

    // Patient: the open goes on once the writer has let go of the lock.
    std::thread release([&] {
      std::this_thread::sleep_for(100ms);
      Touch(go_on);
    });
    std::vector<std::string> names;
    const std::string opened = Message([&] {
      Open o(*this);
      names = names_of(o.t);
    });
    release.join();
    EXPECT_EQ(opened, "(no error)");
    EXPECT_EQ(names, all);
    EXPECT_EQ(writer.Wait(), 0);
    ASSERT_TRUE(refused.index->Active());
    EXPECT_EQ(names_of(refused.t), all);
    EXPECT_EQ(refused.index->FindKey(NameOf(7) + "  ", false, false, 0), 7u);
    refused.t.Close();
    ExpectIndexAgrees();
  }
}

// VerifyIndex and ReCrypt of a process whose last look at the index was
// before another process grew the tree a level (a new root): each reads the
// header's changing bytes again under the lock. Verify finds the index
// sound; ReCrypt writes its new counter beside the new root, never the old
// root back (the index would lose every key the other process filed).
TEST_P(SharedProcesses, VerifyAndReCryptSeeTheRootAnotherProcessMoved) {
  if (!GetParam().index) GTEST_SKIP() << "no index to verify";
  const int kRecords = 40, kMore = 200;
  for (bool recrypt : {false, true}) {
    // ReCrypt rewrites pages in the clear, so a plain table only.
    if (recrypt && GetParam().cipher) continue;
    SCOPED_TRACE(recrypt ? "ReCrypt" : "VerifyIndex");
    CreateTable(recrypt ? "recrypt" : "verify");
    {
      Open o(*this);
      for (int k = 1; k <= kRecords; ++k) o.Append(k);
    }
    Open o(*this);
    auto root_in_file = [&] {
      return xb::LoadLE32(reinterpret_cast<const uint8_t*>(ReadFileBytes(ntx).data()) + ntx::kRoot);
    };
    const uint32_t old_root = root_in_file();
    Child appender([&] {
      Open a(*this);
      for (int k = kRecords + 1; k <= kRecords + kMore; ++k) a.Append(k);
      return 0;
    });
    ASSERT_EQ(appender.Wait(), 0);
    const uint32_t new_root = root_in_file();
    ASSERT_NE(new_root, old_root) << "the tree did not grow a level";
    if (recrypt) {
      TXBDBFCrypt none;  // inactive: the pages stay as they are
      ASSERT_TRUE(o.index->ReCrypt(&none));
      EXPECT_EQ(root_in_file(), new_root);
    } else {
      EXPECT_EQ(Message([&] { o.index->VerifyIndex(); }), "(no error)");
    }
    o.t.Close();
    ExpectIndexAgrees();
  }
}

// A searcher keeps the inner pages of a tree of three levels between its
// searches; another process then renames every other record, which
// reshapes those pages. The searcher's next searches find each record
// under its new key only: the kept pages went with the version counter.
TEST_P(SharedProcesses, KeptTreePagesGiveWayToAnotherProcesssChanges) {
  if (!GetParam().index) GTEST_SKIP() << "searches need an index";
  const int kRecords = 5000;
  // Whole keys: the names padded to the field's width.
  auto key = [](int k) { return NameOf(k) + "  "; };
  auto renamed = [](int k) { return "S" + NameOf(k).substr(1) + "  "; };
  {
    Open o(*this);
    o.t.DisableControls();
    for (int k = 1; k <= kRecords; ++k) o.Append(k);
  }
  Open o(*this);
  for (int k = 1; k <= kRecords; k += 7)
    ASSERT_EQ(o.index->FindKey(key(k), false, false, 0), uint32_t(k));
  ASSERT_GT(o.index->Cache().KeptCount(), 0u) << "no inner page kept: the tree is too shallow";
  Child editor([&] {
    Open e(*this);
    e.t.DisableControls();
    for (int k = 2; k <= kRecords; k += 2) {
      e.t.SetRecNo(k);
      e.t.Edit();
      e.t.FieldByName("NAME")->SetAsString(renamed(k).substr(0, 8));
      e.t.Post();
    }
    return 0;
  });
  ASSERT_EQ(editor.Wait(), 0);
  int wrong = 0;
  std::string first;
  for (int k = 1; k <= kRecords; ++k) {
    const bool moved = k % 2 == 0;
    const uint32_t old_key = o.index->FindKey(key(k), false, false, 0);
    const uint32_t new_key = o.index->FindKey(renamed(k), false, false, 0);
    if (old_key == (moved ? 0u : uint32_t(k)) && new_key == (moved ? uint32_t(k) : 0u)) continue;
    if (wrong++ == 0)
      first = "record " + std::to_string(k) + ": old key finds " + std::to_string(old_key) +
              ", new key " + std::to_string(new_key);
  }
  EXPECT_EQ(wrong, 0) << first;
}

// What another program does to an index between two of our searches, and
// how it marks the header: the searcher must see every change at once.
enum class Marks {
  kOwnEngine,     // our own writer, its counter raised after every bracket
  kCountFromTop,  // counter raised by one, wrapping at 65536 (65500 at the start)
  kRootMoved,     // counter left as it was; the root copied to a new page
};

// A writer of another program: under the index's file lock (the Clipper
// byte), every item of the plain NTX file whose key is `key` gets record
// number `recno`, the changed pages written in place, and the header marked
// by `marks`; `first` is its first change of the file.
void ForeignWrite(const std::string& ntx, const std::string& key, uint32_t recno, Marks marks,
                  bool first) {
  ForeignLockedIndex file(ntx);
  const int fd = file.fd();
  uint8_t head[ntx::kPageSize];
  if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) throw Exception("header");
  const uint16_t key_size = xb::LoadLE16(head + ntx::kKeySize);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  uint8_t page[ntx::kPageSize];
  for (off_t at = ntx::kPageSize; at + off_t(ntx::kPageSize) <= end; at += ntx::kPageSize) {
    if (::pread(fd, page, sizeof page, at) != ssize_t(sizeof page)) throw Exception("page");
    bool changed = false;
    for (int i = 0, n = xb::LoadLE16(page); i < n; ++i) {
      uint8_t* item = page + xb::LoadLE16(page + 2 + 2 * i);
      if (std::memcmp(item + 8, key.data(), key_size) != 0) continue;
      xb::StoreLE32(item + 4, recno);
      changed = true;
    }
    if (changed && ::pwrite(fd, page, sizeof page, at) != ssize_t(sizeof page))
      throw Exception("write");
  }
  if (marks == Marks::kCountFromTop) {
    // Starts at 65500 and counts on through the wrap: no header comes
    // again while it writes, so a searcher that read one between two of its
    // changes always finds the next one different.
    const uint16_t v = xb::LoadLE16(head + ntx::kVersion);
    xb::StoreLE16(head + ntx::kVersion, first && v < 65500 ? 65500 : uint16_t(v + 1));
  } else {
    const uint32_t root = xb::LoadLE32(head + ntx::kRoot);
    if (::pread(fd, page, sizeof page, root) != ssize_t(sizeof page) ||
        ::pwrite(fd, page, sizeof page, end) != ssize_t(sizeof page))
      throw Exception("root");
    xb::StoreLE32(head + ntx::kRoot, uint32_t(end));
  }
  if (::pwrite(fd, head, ntx::kChangingHeaderBytes, 0) != ssize_t(ntx::kChangingHeaderBytes))
    throw Exception("header write");
}

// One process searches one key again and again while another changes the
// record it is filed under, round after round, and marks the header by its
// own habit; the searcher's pages come through the mapping of the file
// where it lies on a local file system. No answer goes back to an older
// record than one seen before, and once the writer is done the searcher
// finds the last record at once, and every other key where it was.
TEST_P(SharedProcesses, SearchesSeeEveryWriterChangeAtOnce) {
  if (!GetParam().index) GTEST_SKIP() << "searches need an index";
  const int kRecords = 5000, kRounds = 200;
  auto key = [](int k) { return NameOf(k) + "  "; };
  {
    Open o(*this);
    o.t.DisableControls();
    for (int k = 1; k <= kRecords; ++k) o.Append(k);
  }
  for (Marks marks : {Marks::kOwnEngine, Marks::kCountFromTop, Marks::kRootMoved}) {
    // Pages of another program's writer are plain.
    if (marks != Marks::kOwnEngine && GetParam().cipher) continue;
    SCOPED_TRACE(int(marks));
    // The key searched, filed first under its own record; round r files it
    // under the r-th record after that (our writer renames that record to it,
    // then the one before to a key of its own).
    auto sought_by = [](Marks m) { return m == Marks::kOwnEngine ? 1 : 2 + int(m) * 1000; };
    const int sought = sought_by(marks);
    // Records whose keys a writer changed, in this round or before.
    auto changed = [&](int k) {
      for (Marks m : {Marks::kOwnEngine, Marks::kCountFromTop, Marks::kRootMoved})
        if (k >= sought_by(m) && k <= sought_by(m) + kRounds) return true;
      return false;
    };
    Open o(*this);
    for (int k = 1; k <= kRecords; k += 7)
      if (!changed(k)) ASSERT_EQ(o.index->FindKey(key(k), false, false, 0), uint32_t(k));
    ASSERT_EQ(o.index->FindKey(key(sought), false, false, 0), uint32_t(sought));
    const int probe = ::open(ntx.c_str(), O_RDONLY);
    if (xb::ViewSeesEveryWrite(probe))
      EXPECT_TRUE(o.index->Cache().Mapped()) << "shared searches read pages through the mapping";
    ::close(probe);
    Child writer([&] {
      if (marks == Marks::kOwnEngine) {
        // The searcher takes the index lock again the moment it let go.
        Open e(*this, kPatientTries);
        e.t.DisableControls();
        for (int r = 1; r <= kRounds; ++r) {
          e.t.SetRecNo(sought + r);
          e.t.Edit();
          e.t.FieldByName("NAME")->SetAsString(NameOf(sought));
          e.t.Post();
          e.t.SetRecNo(sought + r - 1);
          e.t.Edit();
          e.t.FieldByName("NAME")->SetAsString("Q" + NameOf(sought + r - 1).substr(1));
          e.t.Post();
        }
      } else {
        for (int r = 1; r <= kRounds; ++r)
          ForeignWrite(ntx, key(sought), uint32_t(sought + r), marks, r == 1);
      }
      return 0;
    });
    uint32_t seen = uint32_t(sought);
    int backwards = 0;
    while (!writer.Ended()) {
      const uint32_t n = o.index->FindKey(key(sought), false, false, 0);
      // Our writer files the key under the next record before it takes it
      // from the last: an answer may be the old record or the new one.
      if (n != 0 && n < seen) ++backwards;
      if (n > seen) seen = n;
    }
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(backwards, 0) << "answers went back to a record found before";
    EXPECT_EQ(o.index->FindKey(key(sought), false, false, 0), uint32_t(sought + kRounds));
    int wrong = 0;
    for (int k = 1; k <= kRecords; k += 3) {
      if (changed(k)) continue;
      wrong += o.index->FindKey(key(k), false, false, 0) != uint32_t(k);
    }
    EXPECT_EQ(wrong, 0) << "keys not found where they were";
  }
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

// Whether this process maps the file at `path` (it shows in its maps).
bool ProcessMaps(const std::string& path) {
  const std::string real = std::filesystem::canonical(path).string();
  std::istringstream maps(ReadFileBytes("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= real.size() &&
        line.compare(line.size() - real.size(), real.size(), real) == 0)
      return true;
  return false;
}

bool LocalFile(const std::string& path) {
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool local = xb::ViewSeesEveryWrite(probe);
  ::close(probe);
  return local;
}

// The table opened shared as a searcher: deleted records and records whose
// NUM is not above zero (a blank record's is not) are not shown.
void ShowOnlyLiveRecords(TXBDBFNTX& t) {
  t.SetSetDeleted(true);
  t.OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("NUM")->AsInteger() > 0;
  };
  t.SetFiltered(true);
}

// One process changes records step by step and another searches after each
// step: the searcher copies the record it finds from a mapping of the table
// where the file lies on a local file system, and its very next search sees
// each change: a record hidden and shown again by its contents, one
// deleted, one filed under a new key, one appended.
TEST_P(SharedProcesses, TheNextSearchSeesAnotherProcesssRecordChanges) {
  if (!GetParam().index) GTEST_SKIP() << "searches need an index";
  const int kRecords = 3000, kGroups = 60;
  auto key = [](int k) { return NameOf(k) + "  "; };
  auto rekeyed = [](int k) { return "S" + NameOf(k).substr(1) + "  "; };
  AppendRecords(kRecords);
  // Step s of group g works on record 1 + 9g (hide, show), the one after it
  // (delete), the one after that (new key), and appends record kRecords+1+g.
  enum Kind { kHide, kShow, kDelete, kRekey, kAppend, kKinds };
  auto record_of = [&](int g, int kind) {
    return kind == kAppend ? kRecords + 1 + g : 1 + 9 * g + std::max(kind - 1, 0);
  };
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  Open o(*this);
  ShowOnlyLiveRecords(o.t);
  ASSERT_EQ(o.index->FindKey(key(1), false, false, 0), 1u);
  if (LocalFile(dbf)) EXPECT_TRUE(ProcessMaps(dbf)) << "the record found is read from a mapping";
  Child writer([&] {
    Open e(*this);
    e.t.DisableControls();
    char go = 0;
    for (int g = 0; g < kGroups; ++g) {
      for (int kind = 0; kind < kKinds; ++kind) {
        const int k = record_of(g, kind);
        if (kind == kAppend) {
          e.Append(k);
        } else {
          e.t.SetRecNo(k);
          if (kind == kDelete) {
            e.t.Delete();
          } else {
            e.t.Edit();
            if (kind == kRekey)
              e.t.FieldByName("NAME")->SetAsString(rekeyed(k).substr(0, 8));
            else
              e.t.FieldByName("NUM")->SetAsInteger(kind == kHide ? -k : k);
            e.t.Post();
          }
        }
        if (::write(to_parent[1], "x", 1) != 1 || ::read(to_child[0], &go, 1) != 1) return 2;
      }
    }
    return 0;
  });
  int wrong = 0;
  std::string first;
  auto expect = [&](const std::string& sought, uint32_t want, int g, int kind) {
    const uint32_t got = o.index->FindKey(sought, false, false, 0);
    if (got == want || wrong++ > 0) return;
    first = "group " + std::to_string(g) + " step " + std::to_string(kind) + ": " + sought +
            " finds " + std::to_string(got) + " instead of " + std::to_string(want);
  };
  char done = 0;
  for (int g = 0; g < kGroups; ++g) {
    for (int kind = 0; kind < kKinds; ++kind) {
      ASSERT_EQ(::read(to_parent[0], &done, 1), 1) << "the writer stopped";
      const int k = record_of(g, kind);
      const uint32_t n = uint32_t(k);
      switch (kind) {
        case kHide:
          expect(key(k), 0, g, kind);
          break;
        case kShow:
          expect(key(k), n, g, kind);
          break;
        case kDelete:
          expect(key(k), 0, g, kind);
          break;
        case kRekey:
          expect(key(k), 0, g, kind);
          expect(rekeyed(k), n, g, kind);
          break;
        case kAppend:
          expect(key(k), n, g, kind);
          break;
      }
      // A record nobody touched, as it was.
      const int other = 5 + 9 * (g + kGroups);
      expect(key(other), uint32_t(other), g, kind);
      ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    }
  }
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(wrong, 0) << first;
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

// Another process cuts the table shorter beneath a searcher (inside a
// record in the page the file then ends in, at a page's start, and to the
// header alone): each search, and each walk in index order, answers as a
// read of the file does (a record the file no longer holds whole reads
// blank, or is passed over, and is not shown here), and nothing stops the
// program.
TEST_P(SharedProcesses, ATableCutShorterBeneathASearcherGivesCleanAnswers) {
  if (!GetParam().index) GTEST_SKIP() << "searches need an index";
  const int kRecords = 3000;
  auto key = [](int k) { return NameOf(k) + "  "; };
  AppendRecords(kRecords);
  const std::string head = ReadFileBytes(dbf).substr(0, 12);
  const int64_t header_size = xb::LoadLE16(reinterpret_cast<const uint8_t*>(head.data()) + 8);
  const int64_t record_size = xb::LoadLE16(reinterpret_cast<const uint8_t*>(head.data()) + 10);
  auto offset = [&](int k) { return header_size + (k - 1) * record_size; };
  // A record ending in the page where it starts, cut after NAME and NUM.
  int cut_in = 2500;
  while (offset(cut_in) / 4096 != (offset(cut_in) + record_size - 1) / 4096) --cut_in;
  const int64_t inside = offset(cut_in) + 1 + 10 + 8 + 3;
  const int64_t page = (offset(1800) / 4096) * 4096;
  Open o(*this);
  ShowOnlyLiveRecords(o.t);
  for (int k = 1; k <= kRecords; k += 97)
    ASSERT_EQ(o.index->FindKey(key(k), false, false, 0), uint32_t(k));
  for (int64_t end : {inside, page, header_size}) {
    SCOPED_TRACE(end);
    Child cutter([&] { return ::truncate(dbf.c_str(), end) == 0 ? 0 : 2; });
    ASSERT_EQ(cutter.Wait(), 0);
    int wrong = 0;
    std::string first;
    for (int k = 1; k <= kRecords; ++k) {
      const uint32_t want = offset(k) + record_size <= end ? uint32_t(k) : 0u;
      const uint32_t got = o.index->FindKey(key(k), false, false, 0);
      if (got != want && wrong++ == 0)
        first = key(k) + " finds " + std::to_string(got) + " instead of " + std::to_string(want);
    }
    EXPECT_EQ(wrong, 0) << first;
    // Walks in index order read their records the same way: from the first
    // key, and from a key the table is moved to.
    std::vector<int> whole;
    for (int k = 1; k <= kRecords; ++k)
      if (offset(k) + record_size <= end) whole.push_back(k);
    auto walk = [&] {
      std::vector<int> seen;
      for (; !o.t.Eof(); o.t.Next()) seen.push_back(o.t.RecNo());
      return seen;
    };
    o.t.First();
    EXPECT_EQ(walk(), whole);
    if (whole.empty()) continue;
    const size_t middle = whole.size() / 2;
    ASSERT_TRUE(o.index->FindKeyAndGo(key(whole[middle]), false));
    EXPECT_EQ(walk(), std::vector<int>(whole.begin() + long(middle), whole.end()));
  }
}

// A table closed and opened again after another file was put in its place
// reads the records of the file it opened now, never those of the file it
// mapped before.
TEST_P(SharedProcesses, ATableOpenedAgainReadsTheFileNowInItsPlace) {
  if (!GetParam().index) GTEST_SKIP() << "searches need an index";
  const int kRecords = 500;
  auto key = [](int k) { return NameOf(k) + "  "; };
  AppendRecords(kRecords);
  const std::string shown = ReadFileBytes(dbf);
  {
    Open o(*this);
    o.t.DisableControls();
    for (int k = 1; k <= kRecords; k += 2) {
      o.t.SetRecNo(k);
      o.t.Edit();
      o.t.FieldByName("NUM")->SetAsInteger(-k);
      o.t.Post();
    }
  }
  const std::string hidden = ReadFileBytes(dbf);
  auto put_in_place = [&](const std::string& bytes) {
    WriteFileBytes(dbf + ".new", bytes);
    ASSERT_EQ(std::rename((dbf + ".new").c_str(), dbf.c_str()), 0);
  };
  put_in_place(shown);
  Open o(*this);
  ShowOnlyLiveRecords(o.t);
  for (const std::string* bytes : {&shown, &hidden, &shown}) {
    const bool odd_shown = bytes == &shown;
    int wrong = 0;
    for (int k = 1; k <= kRecords; ++k)
      wrong += o.index->FindKey(key(k), false, false, 0) !=
               (k % 2 == 1 && !odd_shown ? 0u : uint32_t(k));
    EXPECT_EQ(wrong, 0) << (odd_shown ? "odd records shown" : "odd records hidden");
    o.t.Close();
    put_in_place(odd_shown ? hidden : shown);
    o.t.Open();
    o.index->SetActive(true);
  }
}

}  // namespace
}  // namespace dataset_test
