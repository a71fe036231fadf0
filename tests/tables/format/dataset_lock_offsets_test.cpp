// Lock offsets of every protocol and the retry loop's count of attempts.
#include <gtest/gtest.h>

#include "tables/format/dbf_locking.h"

namespace {

struct OffsetCase {
  LockProtocolType protocol;
  xb::LockTarget target;
  uint32_t recno;
  uint64_t offset;
};

// Each row pairs a protocol and a lock target with the byte offset LockOffset must report; the
// record rows show the record number joining the base offset, e.g. record 5 under lpClipperLock
// lands at 1000000000 + 5.
TEST(DatasetLockOffsets, EveryProtocolPlacesItsByte) {
  const OffsetCase cases[] = {
      {lpClipperLock, xb::LockTarget::kRecord, 5, 1000000005u},
      {lpClipperLock, xb::LockTarget::kHeader, 0, 1000000000u},
      {lpClipperLock, xb::LockTarget::kMemo, 0, 1000000000u},
      {lpDB4Lock, xb::LockTarget::kRecord, 1, 0xEFFFFFFDu},
      {lpDB4Lock, xb::LockTarget::kHeader, 0, 0xEFFFFFFFu},
      {lpDB4Lock, xb::LockTarget::kMemo, 0, 0xEFFFFFFFu},
      {lpFoxLock, xb::LockTarget::kRecord, 1, 0x7FFFFFFDu},
      {lpFoxLock, xb::LockTarget::kHeader, 0, 0x7FFFFFFEu},
      {lpFoxLock, xb::LockTarget::kMemo, 0, 0x40000000u},
      {lpClipperForFoxLob, xb::LockTarget::kRecord, 7, 7u},
      {lpClipperForFoxLob, xb::LockTarget::kHeader, 0, 0u},
      {lpClipperForFoxLob, xb::LockTarget::kMemo, 0, 0u},
  };
  for (const OffsetCase& c : cases) {
    uint64_t offset = 0;
    // ASSERT stops at the first protocol that reports no offset, so the value comparison below
    // only runs on an offset that was actually produced.
    ASSERT_TRUE(xb::LockOffset(c.protocol, c.target, c.recno, &offset)) << c.protocol;
    EXPECT_EQ(offset, c.offset) << "protocol " << c.protocol << " recno " << c.recno;
  }
  uint64_t offset = 0;
  // lpNone has no lock bytes, so LockOffset reports failure instead of an offset.
  EXPECT_FALSE(xb::LockOffset(lpNone, xb::LockTarget::kRecord, 1, &offset));
}

// The attempt count passed first is a cap: the lambda is retried while it returns false, and a
// limit of 1 still calls it once.
TEST(DatasetLockOffsets, RetryMakesAtLeastOneAttemptAndStopsAtTheLimit) {
  int calls = 0;
  EXPECT_FALSE(xb::RetryLock(1, [&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_FALSE(xb::RetryLock(5, [&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 5);
  calls = 0;
  // The third attempt succeeds, so the loop stops there rather than running all five.
  EXPECT_TRUE(xb::RetryLock(5, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
}

}  // namespace

// The lock state over real files: two descriptors of one file exclude each
// other (open-file-description locks), so a second stream sees every byte the
// first one holds.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tables/format/dbf_util.h"
#include "tables/format/proxy_stream.h"

namespace {

struct TwoOpens {
  TwoOpens() {
    // The directory name joins the process id and the test name, so parallel runs and different
    // tests never share a file.
    dir = std::filesystem::temp_directory_path() /
          ("dataset_locks_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / "t.dbf").string();
    // One byte of content is enough: the locks below sit on far offsets and need no data there.
    std::ofstream(path) << "x";
    for (TProxyStream* s : {&a, &b}) {
      s->SetFileName(path);
      s->AccessMode().SetAccessMode(0x42);
      EXPECT_GE(s->Open(), 0);
    }
  }
  ~TwoOpens() {
    a.Close();
    b.Close();
    std::filesystem::remove_all(dir);
  }
  // Probes through the second descriptor; a successful probe is released at once, so checking a
  // byte never leaves it locked.
  bool Free(uint32_t offset) {
    bool ok = b.Lock(offset, 1);
    if (ok) b.Unlock(offset, 1);
    return ok;
  }
  std::filesystem::path dir;
  std::string path;
  TProxyStream a, b;
};

TEST(DatasetLockState, RecordHeaderAndMemoLocksHoldTheirBytes) {
  TwoOpens f;
  xb::TableLocks locks;
  locks.protocol = lpClipperLock;
  locks.lob_protocol = lpFoxLock;
  locks.tries = 1;
  locks.access_mode = 0x42;
  ASSERT_TRUE(locks.LockRecord(f.a, 7));
  // A repeated lock of a record already held succeeds without taking a second lock, which is why a
  // single unlock below frees the byte.
  ASSERT_TRUE(locks.LockRecord(f.a, 7));  // held already: no second lock
  EXPECT_FALSE(f.Free(1000000007u));
  EXPECT_TRUE(locks.record_locked(7));
  ASSERT_TRUE(locks.UnlockRecord(f.a, 7));  // one unlock releases it
  EXPECT_TRUE(f.Free(1000000007u));
  EXPECT_FALSE(locks.record_locked(7));

  ASSERT_TRUE(locks.LockHeader(f.a));
  EXPECT_FALSE(f.Free(1000000000u));
  ASSERT_TRUE(locks.UnlockHeader(f.a));
  EXPECT_TRUE(f.Free(1000000000u));

  // The memo lock follows lob_protocol, not protocol, so it lands on the lpFoxLock memo offset
  // 0x40000000 from the offset table.
  ASSERT_TRUE(locks.LockLob(f.a));
  EXPECT_FALSE(f.Free(0x40000000u));
  ASSERT_TRUE(locks.UnlockLob(f.a));
  EXPECT_TRUE(f.Free(0x40000000u));
}

TEST(DatasetLockState, HeldByAnotherDescriptorFailsAfterTheTries) {
  TwoOpens f;
  ASSERT_TRUE(f.b.Lock(1000000003u, 1));
  xb::TableLocks locks;
  locks.protocol = lpClipperLock;
  locks.tries = 3;
  locks.access_mode = 0x42;
  // The byte is held by the other descriptor, so all three tries fail and LockRecord returns
  // false.
  EXPECT_FALSE(locks.LockRecord(f.a, 3));
  EXPECT_FALSE(locks.record_locked(3));  // a failed lock leaves no trace
  // A different record's byte is free, so locking still works after the failure.
  EXPECT_TRUE(locks.LockRecord(f.a, 4));
}

TEST(DatasetLockState, ExclusiveOrDenyWriteTakesNoByte) {
  // Under either of these access modes both lock calls report success, yet the second descriptor
  // can still take both bytes, so no byte was locked.
  for (uint32_t mode : {0x12u, 0x22u}) {
    TwoOpens f;
    xb::TableLocks locks;
    locks.protocol = lpClipperLock;
    locks.tries = 1;
    locks.access_mode = mode;
    ASSERT_TRUE(locks.LockRecord(f.a, 5));
    ASSERT_TRUE(locks.LockHeader(f.a));
    EXPECT_TRUE(f.Free(1000000005u));
    EXPECT_TRUE(f.Free(1000000000u));
  }
}

}  // namespace
