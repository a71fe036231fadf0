// Large-page advice for large arrays that are filled once and then read at
// random (a value table of a million entries, the columns of a million
// records).
#pragma once

#include <sys/mman.h>

#include <cstdint>

namespace xb {

// Asks the system to back the 2 MiB pieces of [data, data + bytes) with
// large pages: a new array is then filled with one page fault per 2 MiB
// instead of one per 4 KiB, and lookups at random miss the address
// translation cache less. Only advice: where the system has no large pages,
// nothing changes. Call it before the array's pages are first written.
inline void AskForLargePages(void* data, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uint64_t kLarge = uint64_t(2) << 20;
  if (data == nullptr || bytes < kLarge) return;
  const uint64_t start = (reinterpret_cast<uint64_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uint64_t end = (reinterpret_cast<uint64_t>(data) + bytes) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace xb
