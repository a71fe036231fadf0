// Lock offsets of every protocol and the retry loop's count of attempts.
#include <gtest/gtest.h>

#include "tables/dbf_locking.h"

namespace {

// One expected result: the byte offset LockOffset must report for this protocol, lock target and
// record number. The header and memo cases pass record 0.
struct OffsetCase {
  LockProtocolType protocol;
  xb::LockTarget target;
  uint32_t recno;
  uint64_t offset;
};

// Four protocols with three targets each. The record cases show the offset moving with recno: for
// Clipper, record 5 lies at the header's offset plus 5, and for lpClipperForFoxLob record 7 lies
// at 7 itself.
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
    // ASSERT ends the test at the first protocol LockOffset refuses, so no offset it did not set
    // gets compared.
    ASSERT_TRUE(xb::LockOffset(c.protocol, c.target, c.recno, &offset)) << c.protocol;
    EXPECT_EQ(offset, c.offset) << "protocol " << c.protocol << " recno " << c.recno;
  }
  uint64_t offset = 0;
  // lpNone has no lock byte, so LockOffset answers false for it.
  EXPECT_FALSE(xb::LockOffset(lpNone, xb::LockTarget::kRecord, 1, &offset));
}

// RetryLock calls the attempt until it returns true or the limit of calls is reached, and returns
// whether any call succeeded.
TEST(DatasetLockOffsets, RetryMakesAtLeastOneAttemptAndStopsAtTheLimit) {
  int calls = 0;
  // Even a limit of 1 makes one call.
  EXPECT_FALSE(xb::RetryLock(1, [&] { ++calls; return false; }));
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_FALSE(xb::RetryLock(5, [&] { ++calls; return false; }));
  EXPECT_EQ(calls, 5);
  calls = 0;
  // The third call succeeds, so RetryLock returns true and the remaining two of the five calls are
  // never made.
  EXPECT_TRUE(xb::RetryLock(5, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
}

}  // namespace
