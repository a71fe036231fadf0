/*
 * Turns each lock protocol into the byte offsets it locks and keeps the TableLocks record of what
 * is held. Every lock and unlock method takes the recursive mutex and goes through Take or
 * Release, which get one offset from LockOffset and lock or unlock that single byte, with Take
 * retrying through RetryLock. When the access mode keeps other writers out, or the protocol has no
 * offset, both succeed without touching the stream.
 */
#include "tables/format/dbf_locking.h"

#include <chrono>
#include <thread>

#include "tables/format/proxy_stream.h"

namespace xb {

namespace {

// The lock layout of one protocol; `locks` false means the protocol places no lock at all.
struct ProtocolOffsets {
  bool locks;
  bool record_descends;  // record lock = base - n instead of base + n
  uint64_t record_base;
  uint64_t header;
  uint64_t memo;
};

// Indexed by LockProtocolType.
constexpr ProtocolOffsets kProtocols[] = {
    {false, false, 0, 0, 0},                               // lpNone
    {true, true, 0xEFFFFFFEu, 0xEFFFFFFFu, 0xEFFFFFFFu},   // lpDB4Lock
    {true, false, 1000000000u, 1000000000u, 1000000000u},  // lpClipperLock
    {true, true, 0x7FFFFFFEu, 0x7FFFFFFEu, 0x40000000u},   // lpFoxLock
    {true, false, 0, 0, 0},                                // lpClipperForFoxLob
};

}  // namespace

bool LockOffset(LockProtocolType protocol, LockTarget target, uint32_t record_number,
                uint64_t* offset) {
  // A value outside the enum would index past kProtocols, so it yields no offset.
  if (protocol < lpNone || protocol > lpClipperForFoxLob) return false;
  const ProtocolOffsets& p = kProtocols[protocol];
  if (!p.locks) return false;
  switch (target) {
    // Descending protocols count down from the base and ascending ones count up: under lpDB4Lock
    // record 5 locks 0xEFFFFFFE - 5 = 0xEFFFFFF9, and under lpClipperLock it locks 1000000005.
    case LockTarget::kRecord:
      *offset = p.record_descends ? p.record_base - record_number : p.record_base + record_number;
      // Offsets are 32-bit values; keep the high half zero.
      *offset &= 0xFFFFFFFFu;
      return true;
    case LockTarget::kHeader:
      *offset = p.header;
      return true;
    case LockTarget::kMemo:
      *offset = p.memo;
      return true;
  }
  return false;
}

// A `tries` of 0 or 1 gives exactly one attempt. The last failed attempt still sleeps 1 ms before
// false is returned, so 3000 tries sleep at least 3 s in all.
bool RetryLock(int tries, const std::function<bool()>& try_once) {
  for (int attempt = 0;;) {
    if (try_once()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++attempt >= tries) return false;
  }
}

// This only forgets what is held; no byte is unlocked in any stream.
void TableLocks::Reset() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  records_.clear();
  header_locked_ = false;
  lob_locked_ = false;
}

bool TableLocks::Take(TProxyStream& stream, LockProtocolType p, LockTarget target, uint32_t n) {
  uint64_t offset = 0;
  if (NoOsLocks() || !LockOffset(p, target, n, &offset)) return true;
  // The offset always fits in 32 bits, so the narrowing cast loses nothing.
  return RetryLock(tries, [&] { return stream.Lock(uint32_t(offset), 1); });
}

bool TableLocks::Release(TProxyStream& stream, LockProtocolType p, LockTarget target, uint32_t n) {
  uint64_t offset = 0;
  if (NoOsLocks() || !LockOffset(p, target, n, &offset)) return true;
  return stream.Unlock(uint32_t(offset), 1);
}

bool TableLocks::LockRecord(TProxyStream& stream, uint32_t n) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // A record that is already held succeeds without a second OS lock, so one UnlockRecord releases
  // it.
  if (records_.count(n)) return true;
  if (!Take(stream, protocol, LockTarget::kRecord, n)) return false;
  records_.insert(n);
  return true;
}

bool TableLocks::UnlockRecord(TProxyStream& stream, uint32_t n) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!Release(stream, protocol, LockTarget::kRecord, n)) return false;
  records_.erase(n);
  return true;
}

bool TableLocks::LockHeader(TProxyStream& stream) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (header_locked_) return true;
  if (!Take(stream, protocol, LockTarget::kHeader, 0)) return false;
  header_locked_ = true;
  return true;
}

bool TableLocks::UnlockHeader(TProxyStream& stream) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!header_locked_) return true;
  if (!Release(stream, protocol, LockTarget::kHeader, 0)) return false;
  header_locked_ = false;
  return true;
}

bool TableLocks::LockLob(TProxyStream& stream) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (lob_locked_) return true;
  // The memo lock follows lob_protocol, which may differ from the table's protocol.
  if (!Take(stream, lob_protocol, LockTarget::kMemo, 0)) return false;
  lob_locked_ = true;
  return true;
}

bool TableLocks::UnlockLob(TProxyStream& stream) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!lob_locked_) return true;
  if (!Release(stream, lob_protocol, LockTarget::kMemo, 0)) return false;
  lob_locked_ = false;
  return true;
}

}  // namespace xb
