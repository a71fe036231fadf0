// Lock conflicts between two processes sharing one table: a child process
// holds a record or the header, and every write of the parent that needs it
// fails with its message; once the child lets go the write succeeds and no
// lock of the write is left behind (/proc/locks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/sys/exceptions.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};

TableOptions Shared() {
  TableOptions o;
  o.access_mode = 0x42;  // read and write, others may read and write
  return o;
}

// A child process that opens the table, takes the locks it is told to and
// holds them until the parent says so.
class LockHolder {
 public:
  LockHolder(const std::string& path, std::function<bool(TXBDBFNTX&)> take) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      char ok = 0;
      try {
        TXBDBFNTX t;
        Configure(t, path, Shared());
        t.Open();
        ok = take(t) ? 1 : 0;
        (void)!::write(up[1], &ok, 1);
        char c;
        (void)!::read(down[0], &c, 1);
      } catch (...) {
        (void)!::write(up[1], &ok, 1);
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    to_child_ = down[1];
    char ok = 0;
    EXPECT_EQ(::read(up[0], &ok, 1), 1);
    ::close(up[0]);
    EXPECT_EQ(ok, 1) << "the child could not take its locks";
  }
  ~LockHolder() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    char c = 0;
    (void)!::write(to_child_, &c, 1);
    ::close(to_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
};

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Byte-range locks on the file below the share-mode bytes (record, header
// and memo locks), as /proc/locks lists them.
int RecordLocksOn(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  std::ifstream in("/proc/locks");
  std::string line;
  int n = 0;
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(in, line)) {
    size_t at = line.find(inode);
    if (at == std::string::npos) continue;
    unsigned long long start = std::stoull(line.substr(at + inode.size()));
    if (start < (1ull << 40)) ++n;
  }
  return n;
}

struct SharedTable {
  SharedTable() {
    path = dir.File("shared.dbf");
    CreateTable(path, kFields, Shared());
    Configure(t, path, Shared());
    t.SetWaitBusyRes(3);
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string(i));
      t.Post();
    }
  }
  TempDir dir;
  std::string path;
  TXBDBFNTX t;
};

TEST(DatasetLock, ARecordHeldElsewhereStopsItsPostAndDeleteFlag) {
  SharedTable s;
  LockHolder holder(s.path, [](TXBDBFNTX& t) { return t.LockRecord(2, false); });
  s.t.SetRecNo(2);
  s.t.Edit();
  s.t.FieldByName("NAME")->SetAsString("X");
  EXPECT_EQ(MessageOf([&] { s.t.Post(); }), "TXBSmartDBF.InternalPost: Can not lock DBF record.");
  s.t.Cancel();
  EXPECT_EQ(MessageOf([&] { s.t.MarkDeleted(); }),
            "TXBSmartDBF.InternalPost: Can not lock DBF record.");
  EXPECT_FALSE(s.t.IsActiveRecordDeleted());
  // Other records are free.
  s.t.SetRecNo(3);
  s.t.Edit();
  s.t.FieldByName("NAME")->SetAsString("THREE");
  s.t.Post();
  holder.Release();
  s.t.SetRecNo(2);
  s.t.Edit();
  s.t.FieldByName("NAME")->SetAsString("TWO");
  s.t.Post();
  EXPECT_EQ(s.t.FieldByName("NAME")->AsString(), "TWO");
  EXPECT_EQ(RecordLocksOn(s.path), 0);
}

TEST(DatasetLock, TheHeaderHeldElsewhereStopsAppendPackAndTruncation) {
  SharedTable s;
  LockHolder holder(s.path, [](TXBDBFNTX& t) { return t.LockHeader(); });
  s.t.Append();
  s.t.FieldByName("NAME")->SetAsString("N4");
  EXPECT_EQ(MessageOf([&] { s.t.Post(); }),
            "TXBSmartDBF.InternalAddRecord: Can not lock DBF header.");
  s.t.Cancel();
  EXPECT_EQ(MessageOf([&] { s.t.Pack(); }), "TXBSmartDBF.Pack: Can not lock DBF header.");
  EXPECT_EQ(MessageOf([&] { s.t.EmptyTable(); }), "TXBSmartDBF.Truncate: Can not lock DBF header.");
  EXPECT_EQ(s.t.RecordCount(), 3);
  holder.Release();
  s.t.Append();
  s.t.FieldByName("NAME")->SetAsString("N4");
  s.t.Post();
  EXPECT_EQ(s.t.RecNo(), 4);
  EXPECT_EQ(RecordLocksOn(s.path), 0);
}

TEST(DatasetLock, TheNewRecordHeldElsewhereStopsTheAppend) {
  SharedTable s;
  LockHolder holder(s.path, [](TXBDBFNTX& t) { return t.LockRecord(4, false); });
  s.t.Append();
  s.t.FieldByName("NAME")->SetAsString("N4");
  EXPECT_EQ(MessageOf([&] { s.t.Post(); }),
            "TXBSmartDBF.InternalAddRecord: Can not lock DBF record.");
  s.t.Cancel();
  EXPECT_EQ(s.t.RecordCount(), 3);
  // The failed append released the header.
  holder.Release();
  EXPECT_EQ(RecordLocksOn(s.path), 0);
}

TEST(DatasetLock, NoLockOutlivesAWrite) {
  SharedTable s;
  s.t.SetRecNo(1);
  s.t.Edit();
  s.t.FieldByName("NOTE")->SetAsString("memo under the memo lock");
  s.t.Post();
  s.t.MarkDeleted();
  s.t.Pack();
  EXPECT_EQ(RecordLocksOn(s.path), 0);
  EXPECT_EQ(RecordLocksOn(s.dir.File("shared.dbt")), 0);
  EXPECT_TRUE(s.t.LockState().locked_records().empty());
  EXPECT_FALSE(s.t.LockState().header_locked());
  EXPECT_FALSE(s.t.LockState().lob_locked());
}

TEST(DatasetLock, ProtocolCannotChangeWhileOpen) {
  SharedTable s;
  EXPECT_EQ(MessageOf([&] { s.t.SetLockProtocol(lpDB4Lock); }),
            "TXBSmartDBF.SetLockProtocol: Can't change lock protocol while dataset is active!");
  EXPECT_EQ(MessageOf([&] { s.t.SetLobLockProtocol(lpDB4Lock); }),
            "TXBSmartDBF.SetLobLockProtocol: Can't change lock protocol while dataset is active!");
  EXPECT_EQ(s.t.LockProtocol(), lpClipperLock);
}

}  // namespace
}  // namespace dataset_test
