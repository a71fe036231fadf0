// Files, share modes, byte-range locks, temporary names and the safe copy.
#include "platform/sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/sys/exceptions.h"
#include "tests/support/strange_files.h"

namespace fs = std::filesystem;

namespace {

class SysFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_sys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.dbf";
    Write(path_, "0123456789");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, path_;
};

// Runs `body` in a child process and answers its exit code.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A child that holds a descriptor (opened with `mode`, optionally with a byte
// locked) until the parent closes the pipe.
struct Holder {
  pid_t pid = -1;
  int to_child = -1;
  bool ready = false;
  Holder(const std::string& path, uint32_t mode, int64_t lock_at = -1) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      int fd = xb::OpenFile(path, mode);
      char ok = fd >= 0 && (lock_at < 0 || xb::LockRange(fd, lock_at, 1)) ? 'y' : 'n';
      if (write(up[1], &ok, 1) != 1) _exit(2);
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    to_child = down[1];
    char ok = 0;
    ready = read(up[0], &ok, 1) == 1 && ok == 'y';
    close(up[0]);
  }
  ~Holder() {
    if (to_child >= 0) close(to_child);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

constexpr uint32_t R = xb::kOpenRead, W = xb::kOpenWrite, RW = xb::kOpenReadWrite;
constexpr uint32_t EX = xb::kShareExclusive, DW = xb::kShareDenyWrite, DR = xb::kShareDenyRead,
                   DN = xb::kShareDenyNone;

struct ShareCase {
  uint32_t first, second;
  bool second_opens;
};

// The sharing rules of the access mode value: a second open succeeds only
// when each side allows the other's access.
const ShareCase kShareCases[] = {
    {RW | EX, RW | EX, false}, {RW | EX, R | DN, false}, {R | EX, R | DN, false},
    {0x02, 0x02, false},       {0x12, R | DN, false},    {R | DW, R | DW, true},
    {R | DW, R | DN, true},    {R | DW, RW | DN, false}, {RW | DW, R | DN, true},
    {RW | DN, R | DW, false},  {R | DN, R | DW, true},   {RW | DN, RW | DN, true},
    {R | DR, R | DN, false},   {R | DR, W | DN, true},   {W | DN, R | DR, true},
    {R | DN, RW | DN, true},   {W | DN, W | DR, true},
};

TEST_F(SysFiles, ShareModesWithinOneProcess) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    int a = xb::OpenFile(path_, c.first);
    ASSERT_GE(a, 0);
    int b = xb::OpenFile(path_, c.second);
    EXPECT_EQ(b >= 0, c.second_opens);
    xb::CloseFile(b);
    xb::CloseFile(a);
  }
}

TEST_F(SysFiles, ShareModesAcrossProcesses) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    Holder holder(path_, c.first);
    ASSERT_TRUE(holder.ready);
    int code = InChild([&] {
      int fd = xb::OpenFile(path_, c.second);
      return fd >= 0 ? 0 : 1;
    });
    EXPECT_EQ(code == 0, c.second_opens);
  }
}

TEST_F(SysFiles, ShareLocksGoWithTheDescriptorAndTheProcess) {
  int a = xb::OpenFile(path_, RW | EX);
  ASSERT_GE(a, 0);
  xb::CloseFile(a);
  a = xb::OpenFile(path_, RW | EX);
  EXPECT_GE(a, 0);
  xb::CloseFile(a);
  {
    Holder holder(path_, RW | EX);
    ASSERT_TRUE(holder.ready);
    EXPECT_LT(xb::OpenFile(path_, RW | EX), 0);
  }
  a = xb::OpenFile(path_, RW | EX);  // the holder has died: free again
  EXPECT_GE(a, 0);
  xb::CloseFile(a);
}

// Sole use: granted only while no other open exists, here or in another
// process; while held, later opens are refused; given back, the descriptor
// shares as its mode says again.
TEST_F(SysFiles, SoleUseIsClaimedOnlyWithoutOtherOpens) {
  int a = xb::OpenFile(path_, RW | DN);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(xb::ClaimSoleOpen(a, RW | DN));
  EXPECT_LT(xb::OpenFile(path_, R | DN), 0);
  {
    Holder refused(path_, RW | DN);
    EXPECT_FALSE(refused.ready);
  }
  xb::ReleaseSoleOpen(a, RW | DN);
  int b = xb::OpenFile(path_, R | DN);
  ASSERT_GE(b, 0);
  EXPECT_FALSE(xb::ClaimSoleOpen(a, RW | DN));
  xb::CloseFile(b);
  {
    Holder other(path_, R | DN);
    ASSERT_TRUE(other.ready);
    EXPECT_FALSE(xb::ClaimSoleOpen(a, RW | DN));
  }
  EXPECT_TRUE(xb::ClaimSoleOpen(a, RW | DN));
  xb::CloseFile(a);  // the claim goes with the descriptor
  b = xb::OpenFile(path_, RW | DN);
  EXPECT_GE(b, 0);
  xb::CloseFile(b);
}

// A file renamed over while an open waited for its share check: the open
// gets the file the name has now.
TEST_F(SysFiles, AnOpenGetsTheFileTheNameHasNow) {
  int a = xb::OpenFile(path_, RW | DN);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(xb::ClaimSoleOpen(a, RW | DN));
  Write(dir_ + "/new.dbf", "new bytes");
  ASSERT_EQ(std::rename((dir_ + "/new.dbf").c_str(), path_.c_str()), 0);
  xb::CloseFile(a);
  int b = xb::OpenFile(path_, R | DN);
  ASSERT_GE(b, 0);
  char buf[9] = {};
  EXPECT_EQ(xb::ReadFile(b, buf, 9), 9);
  EXPECT_EQ(std::string(buf, 9), "new bytes");
  xb::CloseFile(b);
}

// A name renamed over between each try's open and its share check (another
// process's Pack replacing the table again and again): a few replacements
// are followed to the file the name has then; a name replaced on every try
// is refused as busy. It used to be given the replaced file after eight
// tries, and what was written through it was lost.
struct RenameOverProbe {
  static inline int renames_left = 0;
  static inline int calls = 0;
  static void Probe(const std::string& path) {
    ++calls;
    if (renames_left <= 0) return;
    --renames_left;
    const std::string next = path + ".next";
    std::ofstream(next, std::ios::binary) << "file " << calls;
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  }
};

TEST_F(SysFiles, AnOpenFollowsAFewReplacementsAndRefusesEndlessOnes) {
  struct Case {
    int renames;
    bool opens;
  };
  for (const Case c : {Case{1, true}, Case{5, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.renames);
    RenameOverProbe::renames_left = c.renames;
    RenameOverProbe::calls = 0;
    xb::SetOpenRaceProbe(&RenameOverProbe::Probe);
    errno = 0;
    const int fd = xb::OpenFile(path_, RW | DN);
    const int err = errno;
    xb::SetOpenRaceProbe(nullptr);
    if (c.opens) {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(RenameOverProbe::calls, c.renames + 1);
      // The descriptor holds the file the name has now.
      char buf[32] = {};
      const int n = int(xb::ReadFile(fd, buf, sizeof buf));
      EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), Read(path_));
      xb::CloseFile(fd);
    } else {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(err, EBUSY);
      EXPECT_LT(RenameOverProbe::calls, 100);
    }
  }
}

TEST_F(SysFiles, MeaninglessModesAndMissingFilesAreRefused) {
  EXPECT_LT(xb::OpenFile(path_, 0x03), 0);
  EXPECT_LT(xb::OpenFile(path_, 0x50), 0);
  EXPECT_LT(xb::OpenFile(dir_ + "/missing.dbf", RW | EX), 0);
}

TEST_F(SysFiles, OnlyTheAskedAccessIsGranted) {
  char c = 0;
  int fd = xb::OpenFile(path_, R | DN);
  EXPECT_EQ(xb::WriteFile(fd, "x", 1), -1);
  EXPECT_FALSE(xb::TruncateFile(fd, 0));
  EXPECT_EQ(xb::ReadFile(fd, &c, 1), 1);
  xb::CloseFile(fd);
  fd = xb::OpenFile(path_, W | DN);
  EXPECT_EQ(xb::ReadFile(fd, &c, 1), -1);
  EXPECT_EQ(xb::WriteFile(fd, "x", 1), 1);
  xb::CloseFile(fd);
  EXPECT_EQ(Read(path_), "x123456789");
}

TEST_F(SysFiles, DescriptorsAreCloseOnExec) {
  int fd = xb::OpenFile(path_, R | DN);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  xb::CloseFile(fd);
  fd = xb::CreateFile(dir_ + "/new.dbf");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  xb::CloseFile(fd);
}

TEST_F(SysFiles, CreateCutsAFreeFileButLeavesAHeldOneUntouched) {
  int holder = xb::OpenFile(path_, R | DN);
  ASSERT_GE(holder, 0);
  EXPECT_LT(xb::CreateFile(path_), 0);
  EXPECT_EQ(Read(path_), "0123456789");
  xb::CloseFile(holder);
  int fd = xb::CreateFile(path_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(xb::FileSize(fd), 0);
  EXPECT_LT(xb::OpenFile(path_, R | DN), 0);  // created without sharing
  xb::CloseFile(fd);
}

TEST_F(SysFiles, ReadWriteSeekAndSizeUseSixtyFourBitOffsets) {
  int fd = xb::OpenFile(path_, RW | EX);
  ASSERT_GE(fd, 0);
  const int64_t far = (int64_t{1} << 32) + 5;
  EXPECT_EQ(xb::SeekFile(fd, far, 0), far);
  EXPECT_EQ(xb::WriteFile(fd, "x", 1), 1);
  EXPECT_EQ(xb::FileSize(fd), far + 1);
  EXPECT_EQ(xb::SeekFile(fd, 0, 1), far + 1);  // size leaves the position
  EXPECT_TRUE(xb::TruncateFile(fd, 4));
  char buf[8] = {};
  EXPECT_EQ(xb::SeekFile(fd, 0, 0), 0);
  EXPECT_EQ(xb::ReadFile(fd, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(xb::SeekFile(fd, 0, 7), -1);
  xb::CloseFile(fd);
}

TEST_F(SysFiles, ByteLocksExcludeOtherDescriptorsAndProcessesAtOnce) {
  int a = xb::OpenFile(path_, R | DN);
  int b = xb::OpenFile(path_, R | DN);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(xb::LockRange(a, 1000000001, 1));
  EXPECT_FALSE(xb::LockRange(b, 1000000001, 1));  // same process, other descriptor
  EXPECT_TRUE(xb::LockRange(b, 1000000002, 1));
  xb::CloseFile(b);  // closing b keeps a's lock (not a per-process lock)
  EXPECT_EQ(InChild([&] {
              int fd = xb::OpenFile(path_, R | DN);
              return xb::LockRange(fd, 1000000001, 1) ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(xb::UnlockRange(a, 1000000001, 1));
  EXPECT_EQ(InChild([&] {
              int fd = xb::OpenFile(path_, R | DN);
              return xb::LockRange(fd, 1000000001, 1) ? 0 : 1;
            }),
            0);
  xb::CloseFile(a);
  EXPECT_FALSE(xb::LockRange(-1, 0, 1));
  EXPECT_FALSE(xb::LockRange(a, 0, 0));
}

// A descriptor the system opened for one direction only holds the lock kind
// it can (shared for reading, exclusive for writing); the lock is real.
TEST_F(SysFiles, ByteLocksOnOneWayDescriptorsFallBackToTheKindTheyCanHold) {
  for (int flags : {O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(flags);
    int fd = ::open(path_.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(xb::LockRange(fd, 1000000001, 1));
    EXPECT_EQ(InChild([&] {
                int other = xb::OpenFile(path_, R | DN);
                return xb::LockRange(other, 1000000001, 1) ? 1 : 0;
              }),
              0);
    EXPECT_TRUE(xb::UnlockRange(fd, 1000000001, 1));
    EXPECT_EQ(InChild([&] {
                int other = xb::OpenFile(path_, R | DN);
                return xb::LockRange(other, 1000000001, 1) ? 0 : 1;
              }),
              0);
    ::close(fd);
  }
}

TEST_F(SysFiles, ByteLockHeldByAnotherProcessFailsAndFreesWhenItEnds) {
  {
    Holder holder(path_, R | DN, 1000000000);
    ASSERT_TRUE(holder.ready);
    int fd = xb::OpenFile(path_, R | DN);
    EXPECT_FALSE(xb::LockRange(fd, 999999999, 2));
    EXPECT_TRUE(xb::LockRange(fd, 1000000001, 1));
    xb::CloseFile(fd);
  }
  int fd = xb::OpenFile(path_, R | DN);
  EXPECT_TRUE(xb::LockRange(fd, 1000000000, 1));
  xb::CloseFile(fd);
}

TEST_F(SysFiles, TemporaryFilesAreNewPrivateAndUnique) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name = xb::MakeTempFile(dir_ + "/", "XBT");
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir_));
    EXPECT_EQ(fs::path(name).filename().string().rfind("XBT", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_THROW(xb::MakeTempFile(dir_ + "/missing/", "XBT"), Exception);
}

TEST_F(SysFiles, CopyReplacesTheTargetOnlyAfterSuccess) {
  const std::string target = dir_ + "/copy.dbf";
  Write(target, "old");
  xb::CopyFileReplacing(path_, target);
  EXPECT_EQ(Read(target), "0123456789");
  EXPECT_THROW(xb::CopyFileReplacing(dir_ + "/missing", target), Exception);
  EXPECT_EQ(Read(target), "0123456789");
  // Nothing but the two files remains: no temporary left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// Only regular files are opened, created over or copied: a FIFO, a folder,
// a link to /dev/zero or a link loop in a table's (or a copy source's)
// place is refused at once with the reason. A FIFO never blocks the open
// (also for a user who may only read it, whose open can't take the FIFO
// for writing), nothing waits on a FIFO's read or copies /dev/zero without
// end, and a copy's target stays as it was.
TEST_F(SysFiles, OnlyRegularFilesAreOpenedCreatedOrCopied) {
  const std::string target = dir_ + "/copy.dbf";
  Write(target, "old");
  struct Expected {
    int error;
    const char* reason;
  };
  const Expected expected[] = {{ENXIO, "It is no regular file but a pipe, socket or device."},
                               {EISDIR, "It is a folder, not a file."},
                               {ENXIO, "It is no regular file but a pipe, socket or device."},
                               {ELOOP, nullptr}};
  const auto& kinds = test_support::StrangeFiles();
  for (size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(kinds[k].kind);
    const std::string path = dir_ + "/strange.dbf";
    ASSERT_TRUE(kinds[k].make(path));
    const int error = expected[k].error;
    const std::string reason =
        expected[k].reason ? expected[k].reason : xb::ErrorText(expected[k].error);
    const int result = test_support::WithinLimits(5, [&] {
      for (const uint32_t mode : {R | DN, RW | EX, W | DW}) {
        if (xb::OpenFile(path, mode) >= 0) return 1;
        if (errno != error) return 2;
      }
      if (xb::CreateFile(path) >= 0) return 3;
      try {
        xb::CopyFileReplacing(path, target);
        return 4;
      } catch (const EFOpenError& e) {
        if (std::string(e.what()) != "Cannot open file \"" + path + "\". " + reason) return 5;
      }
      return Read(target) == "old" ? 0 : 6;
    });
    EXPECT_EQ(result, 0) << "1: opened, 2: another errno, 3: created over, 4: copied, 5: "
                            "another message, 6: target changed, -2: killed (waited or copied "
                            "without end)";
    fs::remove(path);
  }
  // A FIFO that the user may only read.
  const std::string fifo = dir_ + "/readonly.dbf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(
      test_support::WithinLimits(5,
                                 [&] {
                                   if (::setuid(47130) != 0) return 99;
                                   return xb::OpenFile(fifo, R | DN) < 0 && errno == ENXIO ? 0 : 1;
                                 }),
      0);
  // No temporary copy is left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

}  // namespace

namespace {

int lease_fd = -1;
void LetLeaseGo(int) { ::fcntl(lease_fd, F_SETLEASE, F_UNLCK); }

// A child that holds a write lease on `path`, as a file server holds one on
// a file it shares, and lets it go when the kernel asks (SIGIO). Answers
// its pid once the lease is held, 0 when the system grants no lease here.
pid_t HoldLease(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::signal(SIGIO, LetLeaseGo);
    lease_fd = ::open(path.c_str(), O_RDWR);
    const char held = ::fcntl(lease_fd, F_SETLEASE, F_WRLCK) == 0 ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    if (held == '1') ::sleep(30);
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = '0';
  const bool ok = child > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
  ::close(ready[0]);
  if (child > 0 && !ok) ::waitpid(child, nullptr, 0);
  return ok ? child : 0;
}

}  // namespace

// A file another holds a lease on opens once the holder has let it go: the
// open that never waits for a FIFO still waits for a lease, as every open of
// a table, and every read of a whole file, did before.
TEST_F(SysFiles, AFileUnderALeaseOpensOnceTheHolderLetsGo) {
  const std::function<int()> opens[] = {
      [&] { return xb::OpenFile(path_, RW | DN); },
      [&] { return xb::OpenFile(path_, R | DW); },
      [&] { return xb::CreateFile(dir_ + "/leased.dbf"); },
      [&] { return xb::OpenRegularFile(path_); },
  };
  Write(dir_ + "/leased.dbf", "abc");
  for (size_t i = 0; i < std::size(opens); ++i) {
    SCOPED_TRACE(i);
    const pid_t holder = HoldLease(i == 2 ? dir_ + "/leased.dbf" : path_);
    if (holder == 0) GTEST_SKIP() << "no leases granted on " << dir_;
    const int fd = opens[i]();
    const int error = errno;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_GE(fd, 0) << xb::ErrorText(error);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(Read(path_), "0123456789");
}
