// Masks of the 8-byte cipher blocks of a record: block b is bit b % 8 of
// byte b / 8. The walks merge and compare them once a record, so they go
// eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xb::block_mask {

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Whether `a` has a bit that `b` lacks (n bytes each).
inline bool AnyNotIn(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if ((Load64(a + i) & ~Load64(b + i)) != 0) return true;
  for (; i < n; ++i)
    if ((a[i] & ~b[i]) != 0) return true;
  return false;
}

// Whether any bit of `a` is set.
inline bool Any(const uint8_t* a, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (Load64(a + i) != 0) return true;
  for (; i < n; ++i)
    if (a[i] != 0) return true;
  return false;
}

// dst |= src.
inline void OrInto(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(dst + i) | Load64(src + i));
  for (; i < n; ++i) dst[i] = uint8_t(dst[i] | src[i]);
}

// dst = a & ~b; answers whether any bit is left.
inline bool AndNot(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = Load64(a + i) & ~Load64(b + i);
    Store64(dst + i, v);
    any |= v;
  }
  for (; i < n; ++i) {
    dst[i] = uint8_t(a[i] & ~b[i]);
    any |= dst[i];
  }
  return any != 0;
}

// The bits of byte k for blocks [lo, hi).
inline uint8_t RangeBits(size_t k, size_t lo, size_t hi) {
  const size_t from = lo > 8 * k ? lo - 8 * k : 0;
  const size_t to = hi < 8 * k + 8 ? hi - 8 * k : 8;
  return from >= to ? 0 : uint8_t(((1u << to) - 1) & ~((1u << from) - 1));
}

}  // namespace xb::block_mask
