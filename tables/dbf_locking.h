// Lock protocols of the table component: which byte of the table or memo file
// stands for a record, the header or the memo file, and the retry loop that
// takes such a one-byte lock.
//
// Offsets of each protocol (n = record number, 1-based; one byte is locked):
//
//   protocol             record n          header        memo file
//   lpNone               (no lock)         (no lock)     (no lock)
//   lpDB4Lock            0xEFFFFFFE - n    0xEFFFFFFF    0xEFFFFFFF
//   lpClipperLock        1000000000 + n    1000000000    1000000000
//   lpFoxLock            0x7FFFFFFE - n    0x7FFFFFFE    0x40000000
//   lpClipperForFoxLob   n                 0             0
//
// These are the offsets other xBase programs use, so a table can be shared
// with them.
#pragma once

#include <cstdint>
#include <functional>

enum LockProtocolType { lpNone, lpDB4Lock, lpClipperLock, lpFoxLock, lpClipperForFoxLob };

namespace xb {

enum class LockTarget { kRecord, kHeader, kMemo };

// The file offset of the lock byte; no value for lpNone (nothing to lock).
bool LockOffset(LockProtocolType protocol, LockTarget target, uint32_t record_number,
                uint64_t* offset);

// Calls try_once until it succeeds or `tries` attempts failed; every failed
// attempt is followed by a 1 ms sleep. At least one attempt is made.
bool RetryLock(int tries, const std::function<bool()>& try_once);

}  // namespace xb
