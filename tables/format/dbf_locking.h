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
#include <mutex>
#include <set>

class TProxyStream;

enum LockProtocolType { lpNone, lpDB4Lock, lpClipperLock, lpFoxLock, lpClipperForFoxLob };

namespace xb {

enum class LockTarget { kRecord, kHeader, kMemo };

// The file offset of the lock byte; no value for lpNone (nothing to lock).
bool LockOffset(LockProtocolType protocol, LockTarget target, uint32_t record_number,
                uint64_t* offset);

// Calls try_once until it succeeds or `tries` attempts failed; every failed
// attempt is followed by a 1 ms sleep. At least one attempt is made.
bool RetryLock(int tries, const std::function<bool()>& try_once);

// The lock state of one table component: which records it holds, whether it
// holds the header and the memo file, and the settings that place and retry
// the locks. One recursive mutex guards it all, so threads sharing a
// component never interleave a lock operation with another.
class TableLocks {
 public:
  LockProtocolType protocol = lpNone;
  LockProtocolType lob_protocol = lpNone;
  int tries = 3000;
  // The table's access mode value: with ShareExclusive ($10) or
  // ShareDenyWrite ($20) no other writer can have the file, so no byte is
  // locked and every operation succeeds at once.
  uint32_t access_mode = 0;

  void Reset();
  bool LockRecord(TProxyStream& stream, uint32_t n);
  bool UnlockRecord(TProxyStream& stream, uint32_t n);
  bool LockHeader(TProxyStream& stream);
  bool UnlockHeader(TProxyStream& stream);
  bool LockLob(TProxyStream& stream);
  bool UnlockLob(TProxyStream& stream);

  bool header_locked() const { return header_locked_; }
  bool lob_locked() const { return lob_locked_; }
  bool record_locked(uint32_t n) const { return records_.count(n) != 0; }
  const std::set<uint32_t>& locked_records() const { return records_; }
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  bool NoOsLocks() const { return (access_mode & 0x30) != 0; }
  bool Take(TProxyStream& stream, LockProtocolType p, LockTarget target, uint32_t n);
  bool Release(TProxyStream& stream, LockProtocolType p, LockTarget target, uint32_t n);

  std::recursive_mutex mutex_;
  std::set<uint32_t> records_;
  bool header_locked_ = false;
  bool lob_locked_ = false;
};

}  // namespace xb
