/*
 * Turns a lock protocol and a lock target into the file offset of the byte to lock, and repeats a
 * caller's lock attempt a bounded number of times. LockOffset reads a table indexed by the
 * LockProtocolType value, so the table's rows must follow the enum's order. A protocol whose row
 * does not lock yields false.
 */
#include "tables/dbf_locking.h"

#include <chrono>
#include <thread>

namespace xb {

namespace {

struct ProtocolOffsets {
  bool locks;
  bool record_descends;  // record lock = base - n instead of base + n
  uint64_t record_base;
  uint64_t header;
  uint64_t memo;
};

// Indexed by LockProtocolType.
constexpr ProtocolOffsets kProtocols[] = {
    {false, false, 0, 0, 0},                                  // lpNone
    {true, true, 0xEFFFFFFEu, 0xEFFFFFFFu, 0xEFFFFFFFu},      // lpDB4Lock
    {true, false, 1000000000u, 1000000000u, 1000000000u},     // lpClipperLock
    {true, true, 0x7FFFFFFEu, 0x7FFFFFFEu, 0x40000000u},      // lpFoxLock
    {true, false, 0, 0, 0},                                   // lpClipperForFoxLob
};

}  // namespace

bool LockOffset(LockProtocolType protocol, LockTarget target, uint32_t record_number,
                uint64_t* offset) {
  if (protocol < lpNone || protocol > lpClipperForFoxLob) return false;
  const ProtocolOffsets& p = kProtocols[protocol];
  if (!p.locks) return false;
  switch (target) {
    // Example: lpFoxLock with record 3 gives 0x7FFFFFFE - 3 = 0x7FFFFFFB, and lpClipperLock with
    // record 3 gives 1000000003.
    case LockTarget::kRecord:
      *offset = p.record_descends ? p.record_base - record_number
                                  : p.record_base + record_number;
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

// The 1 ms sleep also follows the final failed attempt, before false is returned.
bool RetryLock(int tries, const std::function<bool()>& try_once) {
  for (int attempt = 0;;) {
    if (try_once()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++attempt >= tries) return false;
  }
}

}  // namespace xb
