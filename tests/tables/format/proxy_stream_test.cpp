// Proxy streams over files and streams, the flag objects, file locks and
// temporary names.
#include "tables/format/proxy_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/format/dbf_util.h"
#include "tables/format/header_flags.h"
#include "tables/format/mem_mgr.h"

namespace fs = std::filesystem;

namespace {

class ProxyStreamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/qv_proxy_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.dbf";
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Put(const std::string& path, const std::string& bytes) {
    // The unnamed ofstream is destroyed at the end of the statement, which flushes and closes the
    // file before any later line reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode and istreambuf_iterator return every byte unchanged, so the whole file can be
    // compared with an exact expected string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A proxy on path_ opened the way the program opens its tables (value 2).
  std::unique_ptr<TProxyStream> OpenTable() {
    auto p = std::make_unique<TProxyStream>();
    p->SetFileName(path_);
    p->AccessMode().SetAccessMode(2);
    // The result of Open is not checked here, so callers decide success through IsOpen.
    p->Open();
    return p;
  }
  std::string dir_, path_;
};

TEST(ProxyStreamFlags, AccessModeValues) {
  TAccessMode m;
  // A fresh mode reads as 0x10 and counts as open for reading.
  EXPECT_EQ(m.GetAccessMode(), 0x10u);
  EXPECT_TRUE(m.GetOpenRead());
  struct Case {
    uint32_t written, read_back;
  } cases[] = {{2, 2}, {0xFF, 0x73}, {0x12, 0x12}, {0x30, 0x30}, {0, 0}};
  for (const auto& c : cases) {
    m.SetAccessMode(c.written);
    EXPECT_EQ(m.GetAccessMode(), c.read_back) << c.written;
  }
  m.SetAccessMode(2);
  EXPECT_TRUE(m.GetOpenReadWrite());
  EXPECT_FALSE(m.GetOpenRead());
  EXPECT_FALSE(m.GetShareExclusive());
  m.SetShareExclusive(true);
  m.SetShareDenyWrite(true);
  // Starting from 2, the exclusive and deny-write flags together add 0x30.
  EXPECT_EQ(m.GetAccessMode(), 0x32u);  // two share flags add up
}

TEST(ProxyStreamFlags, TableAndFieldFlagBytes) {
  TTableFlag t;
  EXPECT_EQ(t.GetTableFlag(), 0);
  t.SetTableFlag(7);
  // The value 7 turns on all three flags at once.
  EXPECT_TRUE(t.GetHasGotIndex() && t.GetHasGotMemo() && t.GetItIsDatabase());
  t.SetTableFlag(0);
  EXPECT_FALSE(t.GetHasGotIndex() || t.GetHasGotMemo() || t.GetItIsDatabase());
  t.SetHasGotMemo(true);
  EXPECT_EQ(t.GetTableFlag(), 0x02);
  t.SetTableFlag(0xF9);  // bits without a flag are dropped
  EXPECT_EQ(t.GetTableFlag(), 0x01);

  TFieldFlag f;
  EXPECT_EQ(f.GetFieldFlag(), 0);
  // 0x0A sets exactly CanStoreNull and AutoIncrement; adding System and BinaryColumn then fills
  // all four low bits, giving 0x0F.
  f.SetFieldFlag(0x0A);
  EXPECT_FALSE(f.GetSystem());
  EXPECT_TRUE(f.GetCanStoreNull());
  EXPECT_FALSE(f.GetBinaryColumn());
  EXPECT_TRUE(f.GetAutoIncrement());
  f.SetSystem(true);
  f.SetBinaryColumn(true);
  EXPECT_EQ(f.GetFieldFlag(), 0x0F);
}

// A default proxy is an unopened file proxy with handle -1, and its read, write and lock all fail.
TEST(ProxyStreamKinds, NewProxyIsClosedFileProxy) {
  TProxyStream p;
  EXPECT_EQ(p.GetProxyStreamType(), pstFile);
  EXPECT_EQ(p.Handle(), -1);
  EXPECT_FALSE(p.IsOpen());
  EXPECT_EQ(p.AccessMode().GetAccessMode(), 0x10u);
  EXPECT_EQ(p.Read(nullptr, 0), -1);
  char c = 0;
  EXPECT_EQ(p.Write(&c, 1), -1);
  EXPECT_FALSE(p.Lock(0, 1));
}

TEST(ProxyStreamKinds, InnerStreamKeepsItsBytesWhenClosed) {
  TProxyStream p;
  p.SetProxyStreamType(pstInnerStream);
  EXPECT_EQ(p.CreateProxyStream(), 0);
  EXPECT_TRUE(p.IsOpen());
  EXPECT_EQ(p.Write("hello world", 11), 11);
  EXPECT_EQ(p.Seek(5, 0), 5);
  EXPECT_TRUE(p.SetEndOfFile());
  EXPECT_EQ(p.GetSize(), 5);
  // A lock on the inner stream succeeds at any offset, even far past its five bytes.
  EXPECT_TRUE(p.Lock(1000000000, 1));
  EXPECT_TRUE(p.Unlock(1000000000, 1));
  p.Close();
  EXPECT_FALSE(p.IsOpen());
  EXPECT_EQ(p.Write("x", 1), -1);
  // Reopening keeps the bytes, including the cut to five made before Close.
  p.Open();
  char buf[8] = {};
  EXPECT_EQ(p.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(ProxyStreamKinds, OuterStreamLocksThroughItsEvents) {
  xb::MemoryStream outer;
  outer.Write("abc", 3);
  TProxyStream p;
  p.SetProxyStreamType(pstOuterStream);
  p.SetOuterStream(&outer);
  p.Open();
  EXPECT_EQ(p.Seek(0, 1), 0);  // opening rewinds
  // With no handlers assigned, Lock and Unlock report success.
  EXPECT_TRUE(p.Lock(5, 1));   // no events: success
  EXPECT_TRUE(p.Unlock(5, 1));
  int calls = 0;
  // The handler receives the proxy, its type and the outer stream, and ok starts as false. The
  // value the handler leaves in ok is what Lock returns.
  p.OnLockEvent = [&](void* sender, TProxyStreamType type, xb::Stream* s, bool& ok) {
    ++calls;
    EXPECT_EQ(sender, &p);
    EXPECT_EQ(type, pstOuterStream);
    EXPECT_EQ(s, &outer);
    EXPECT_FALSE(ok);  // passed in as false
  };
  EXPECT_FALSE(p.Lock(5, 1));  // the handler left it alone
  p.OnUnlockEvent = [](void*, TProxyStreamType, xb::Stream*, bool& ok) { ok = true; };
  EXPECT_TRUE(p.Unlock(5, 1));
  EXPECT_EQ(calls, 1);
  // Creating an outer-stream proxy empties the caller's stream instead of replacing it.
  p.CreateProxyStream();
  EXPECT_EQ(outer.GetSize(), 0);
  p.Close();
  EXPECT_EQ(outer.Write("z", 1), 1);  // the stream is still the caller's
}

TEST_F(ProxyStreamFile, CreateWritesAndGetSizeKeepsThePosition) {
  TProxyStream p;
  p.SetFileName(path_);
  p.AccessMode().SetAccessMode(0x40);  // ignored by create
  ASSERT_GE(p.CreateProxyStream(), 0);
  EXPECT_EQ(p.Write("0123456789", 10), 10);
  EXPECT_EQ(p.Seek(3, 0), 3);
  // GetSize does not move the position, as the next seek from the current place shows.
  EXPECT_EQ(p.GetSize(), 10);
  EXPECT_EQ(p.Seek(0, 1), 3);
  EXPECT_TRUE(p.SetEndOfFile());
  EXPECT_EQ(p.GetSize(), 3);
  // Seeking -1 from the end of a 3-byte file lands at 2.
  EXPECT_EQ(p.Seek(-1, 2), 2);
  p.Close();
  EXPECT_EQ(p.Handle(), -1);
  EXPECT_EQ(Get(path_), "012");
}

TEST_F(ProxyStreamFile, OpenFailsForAMissingFile) {
  TProxyStream p;
  p.SetFileName(dir_ + "/missing.dbf");
  EXPECT_EQ(p.Open(), -1);
  EXPECT_FALSE(p.IsOpen());
}

TEST_F(ProxyStreamFile, SecondExclusiveOpenFailsInThisProcessAndAnother) {
  Put(path_, "data");
  auto first = OpenTable();
  ASSERT_TRUE(first->IsOpen());
  EXPECT_FALSE(OpenTable()->IsOpen());
  pid_t pid = fork();
  if (pid == 0) {
    TProxyStream p;
    p.SetFileName(path_);
    p.AccessMode().SetAccessMode(2);
    // The child exits with 1 only if its open succeeded, so exit code 0 means the other process
    // was refused. _exit skips the forked copy's test-framework cleanup.
    _exit(p.Open() >= 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child opened the table";
  // Creating over a held table is refused as well and cuts nothing.
  TProxyStream creator;
  creator.SetFileName(path_);
  // A create attempt while another proxy holds the table returns a negative value and leaves the
  // four bytes untouched.
  EXPECT_LT(creator.CreateProxyStream(), 0);
  EXPECT_EQ(Get(path_), "data");
  first->Close();
  EXPECT_TRUE(OpenTable()->IsOpen());
}

// The child takes a one-byte lock, reports 'y' or 'n' through a pipe, and then blocks until the
// parent closes its write end. The lock is therefore held for exactly as long as the parent needs
// it.
TEST_F(ProxyStreamFile, ByteLockHeldByAnotherProcessFailsAtOnce) {
  Put(path_, "data");
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    TProxyStream p;
    p.SetFileName(path_);
    p.AccessMode().SetAccessMode(0x42);  // read-write, shared
    // The locked offset lies far beyond the four-byte file, so locks do not need the bytes to
    // exist.
    char ok = p.Open() >= 0 && p.Lock(1000000005, 1) ? 'y' : 'n';
    if (write(from_child[1], &ok, 1) != 1) _exit(1);
    char c;
    // read returns 0 only once the parent closes to_child[1], and that ends the wait.
    while (read(to_child[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  // The unused pipe ends are closed here, so that closing to_child[1] later gives the child
  // end-of-file.
  close(to_child[0]);
  close(from_child[1]);
  char ok = 0;
  ASSERT_EQ(read(from_child[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  TProxyStream p;
  p.SetFileName(path_);
  p.AccessMode().SetAccessMode(0x42);
  ASSERT_GE(p.Open(), 0);
  EXPECT_FALSE(LockFileRange(p.Handle(), 1000000005, 1));
  // The range 1000000000 to 1000000009 covers the held byte, so the whole request fails.
  EXPECT_FALSE(p.Lock(1000000000, 10));
  EXPECT_TRUE(p.Lock(1000000006, 1));
  EXPECT_TRUE(p.Unlock(1000000006, 1));
  close(to_child[1]);
  waitpid(pid, nullptr, 0);
  // After waitpid the child has exited and its lock is released.
  EXPECT_TRUE(p.Lock(1000000005, 1));  // free once the holder is gone
}

// With descriptor 0 closed, the next open gets 0, the lowest free descriptor. The proxy must still
// treat 0 as a valid handle, since only -1 marks it closed.
TEST_F(ProxyStreamFile, DescriptorZeroIsAnOpenFile) {
  Put(path_, "data");
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  {
    auto p = OpenTable();
    EXPECT_EQ(p->Handle(), 0);
    EXPECT_TRUE(p->IsOpen());
    char buf[4];
    EXPECT_EQ(p->Read(buf, 4), 4);
  }
  // The saved standard input is put back so that later tests are unaffected.
  dup2(saved, 0);
  close(saved);
}

TEST_F(ProxyStreamFile, LoadFromFileReplacesTheContent) {
  std::string big(61440 * 2 + 17, '\0');
  // The i*7 pattern makes a byte copied from the wrong place differ from the expected one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string source = dir_ + "/source.dbt";
  Put(source, big);
  // The 300000-byte target is longer than the 122897-byte source, so the load must also cut the
  // excess.
  Put(path_, std::string(300000, 'x'));  // longer than the source
  // The memory manager's count is sampled here and again after the load, to show that the load's
  // buffer was returned.
  const int before = XBDBFGlobalMemMgr().Count();
  auto p = OpenTable();
  p->Seek(100, 0);
  p->LoadFromFile(source);
  // The load leaves the position at 0, although it was 100 before.
  EXPECT_EQ(p->Seek(0, 1), 0);
  EXPECT_EQ(p->GetSize(), static_cast<int64_t>(big.size()));
  p->Close();
  EXPECT_EQ(Get(path_), big);
  EXPECT_EQ(XBDBFGlobalMemMgr().Count(), before);  // buffer handed back

  for (TProxyStreamType type : {pstInnerStream, pstOuterStream}) {
    xb::MemoryStream outer;
    outer.Write("old", 3);
    TProxyStream s;
    s.SetProxyStreamType(type);
    s.SetOuterStream(&outer);
    s.Open();
    s.LoadFromFile(source);
    EXPECT_EQ(s.Seek(0, 1), 0);
    EXPECT_EQ(s.GetSize(), static_cast<int64_t>(big.size()));
  }
}

TEST_F(ProxyStreamFile, LoadFromAMissingFileRaisesAndCutsNothing) {
  Put(path_, "keep me");
  auto p = OpenTable();
  // A missing source raises EFOpenError before anything is cut, so all seven bytes remain.
  EXPECT_THROW(p->LoadFromFile(dir_ + "/missing.dbt"), EFOpenError);
  EXPECT_EQ(p->GetSize(), 7);
  xb::MemoryStream outer;
  outer.Write("keep", 4);
  TProxyStream s;
  s.SetProxyStreamType(pstOuterStream);
  s.SetOuterStream(&outer);
  s.Open();
  EXPECT_THROW(s.LoadFromFile(dir_ + "/missing.dbt"), EFOpenError);
  EXPECT_EQ(outer.GetSize(), 4);
}

// Each folder case must yield an empty file with mode 0600 in the expected directory, named with
// the XBT prefix and with no doubled slash. The cases are a plain folder, the same folder with a
// trailing slash, and SYSTEM_TMP_PATH, which maps to the system temp folder.
TEST_F(ProxyStreamFile, TemporaryNamesInFolders) {
  struct Case {
    std::string folder, expected_dir;
  } cases[] = {
      {dir_, dir_},
      {dir_ + "/", dir_},
      {"SYSTEM_TMP_PATH", fs::temp_directory_path().string()},
  };
  for (const auto& c : cases) {
    std::string name;
    GetTmpFileName(c.folder, name);
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::weakly_canonical(fs::path(name).parent_path()),
              fs::weakly_canonical(c.expected_dir));
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(fs::path(name).filename().string().rfind("XBT", 0), 0u);
    EXPECT_EQ(name.find("//"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(name);
  }
  // Empty: the current folder.
  const auto cwd = fs::current_path();
  // The working directory is switched to dir_ only around the call and restored before any check,
  // so a failed expectation cannot leave it changed.
  fs::current_path(dir_);
  std::string name = GetTmpFileName("");
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(fs::path(dir_) / fs::path(name).filename()));
  // An empty folder gives a name relative to ".".
  EXPECT_EQ(fs::path(name).parent_path(), fs::path("."));
}

TEST_F(ProxyStreamFile, TemporaryNameInAMissingFolderRaises) {
  try {
    GetTmpFileName(dir_ + "/missing");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The raised exception's message names GetTmpFileName.
    EXPECT_NE(std::string(e.what()).find("GetTmpFileName"), std::string::npos);
  }
}

}  // namespace
