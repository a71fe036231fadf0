// GOST 28147-89 block function, gamma modes and password CRCs of the table cipher.
#include "tables/format/gost_crypt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/sys/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_GOST_AVX2 1
#endif

namespace {

using xb::LoadLE32;
using xb::StoreLE32;

// S-boxes of the GOST R 34.11-94 test parameter set; row 0 (S-box 1) acts on
// the lowest nibble of the 32-bit word.
constexpr uint8_t kSBox[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// Table k folds S-boxes 2k+1 (low nibble) and 2k+2 (high nibble) for the byte
// at position k of the word, already rotated left by 11 bits.
using FoldedTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr FoldedTables MakeFoldedTables() {
  FoldedTables t{};
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 256; ++b) {
      uint32_t v = static_cast<uint32_t>(kSBox[2 * k][b & 15]) |
                   static_cast<uint32_t>(kSBox[2 * k + 1][b >> 4]) << 4;
      t[k][b] = std::rotl(v << (8 * k), 11);
    }
  }
  return t;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int j = 0; j < 8; ++j) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr FoldedTables kFolded = MakeFoldedTables();
constexpr std::array<uint32_t, 256> kCrc = MakeCrcTable();

inline uint32_t F(uint32_t x) {
  return kFolded[0][x & 255] ^ kFolded[1][(x >> 8) & 255] ^ kFolded[2][(x >> 16) & 255] ^
         kFolded[3][x >> 24];
}

// Eight rounds with the key words in the given order; a and b alternate.
#define GOST_ROUNDS_UP(a, b, k) \
  b ^= F(a + k[0]);             \
  a ^= F(b + k[1]);             \
  b ^= F(a + k[2]);             \
  a ^= F(b + k[3]);             \
  b ^= F(a + k[4]);             \
  a ^= F(b + k[5]);             \
  b ^= F(a + k[6]);             \
  a ^= F(b + k[7]);
#define GOST_ROUNDS_DOWN(a, b, k) \
  b ^= F(a + k[7]);               \
  a ^= F(b + k[6]);               \
  b ^= F(a + k[5]);               \
  a ^= F(b + k[4]);               \
  b ^= F(a + k[3]);               \
  a ^= F(b + k[2]);               \
  b ^= F(a + k[1]);               \
  a ^= F(b + k[0]);

// Key word order of the 32 rounds: encryption runs K0..K7 three times and then
// K7..K0; decryption K0..K7 once and then K7..K0 three times.
constexpr std::array<uint8_t, 32> MakeOrder(int upRuns) {
  std::array<uint8_t, 32> o{};
  for (int r = 0; r < 32; ++r) o[r] = static_cast<uint8_t>(r / 8 < upRuns ? r % 8 : 7 - r % 8);
  return o;
}
constexpr std::array<uint8_t, 32> kEncOrder = MakeOrder(3);
constexpr std::array<uint8_t, 32> kDecOrder = MakeOrder(1);

// Two independent blocks at once, the rounds interleaved so that their
// lookups overlap in the processor: block a is encrypted, block b encrypted
// or (DecryptB) decrypted. The gamma modes always have such a pair at hand.
template <bool DecryptB>
inline void TwoBlocks(const uint32_t* k, uint32_t& a1, uint32_t& a2, uint32_t& b1, uint32_t& b2) {
  constexpr const std::array<uint8_t, 32>& ob = DecryptB ? kDecOrder : kEncOrder;
  uint32_t an1 = a1, an2 = a2, bn1 = b1, bn2 = b2;
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    an2 ^= F(an1 + k[kEncOrder[r]]);
    bn2 ^= F(bn1 + k[ob[r]]);
    an1 ^= F(an2 + k[kEncOrder[r + 1]]);
    bn1 ^= F(bn2 + k[ob[r + 1]]);
  }
  a1 = an2;
  a2 = an1;
  b1 = bn2;
  b2 = bn1;
}

// ---- Bulk block kernels -------------------------------------------------------
//
// Both run the 32 rounds of the block function over n independent blocks with
// the key words in round order `ks`; `pre` (when given) is XORed onto each
// block before the rounds and `post` after them (the gamma of the two modes).

void ScalarBlocks(const uint32_t* ks, uint8_t* data, size_t n, const uint8_t* pre,
                  const uint8_t* post) {
  size_t i = 0;
  // Four blocks side by side: their table lookups overlap in the processor.
  for (; i + 4 <= n; i += 4) {
    uint32_t a[4], b[4];
    for (int j = 0; j < 4; ++j) {
      const uint8_t* p = data + 8 * (i + j);
      a[j] = LoadLE32(p);
      b[j] = LoadLE32(p + 4);
      if (pre) {
        a[j] ^= LoadLE32(pre + 8 * (i + j));
        b[j] ^= LoadLE32(pre + 8 * (i + j) + 4);
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < 32; r += 2) {
      for (int j = 0; j < 4; ++j) b[j] ^= F(a[j] + ks[r]);
      for (int j = 0; j < 4; ++j) a[j] ^= F(b[j] + ks[r + 1]);
    }
    for (int j = 0; j < 4; ++j) {
      uint8_t* p = data + 8 * (i + j);
      uint32_t w1 = b[j], w2 = a[j];
      if (post) {
        w1 ^= LoadLE32(post + 8 * (i + j));
        w2 ^= LoadLE32(post + 8 * (i + j) + 4);
      }
      StoreLE32(p, w1);
      StoreLE32(p + 4, w2);
    }
  }
  for (; i < n; ++i) {
    uint8_t* p = data + 8 * i;
    uint32_t a = LoadLE32(p), b = LoadLE32(p + 4);
    if (pre) {
      a ^= LoadLE32(pre + 8 * i);
      b ^= LoadLE32(pre + 8 * i + 4);
    }
    for (int r = 0; r < 32; r += 2) {
      b ^= F(a + ks[r]);
      a ^= F(b + ks[r + 1]);
    }
    if (post) {
      b ^= LoadLE32(post + 8 * i);
      a ^= LoadLE32(post + 8 * i + 4);
    }
    StoreLE32(p, b);
    StoreLE32(p + 4, a);
  }
}

#ifdef QUORVEL_GOST_AVX2
// The S-boxes as byte-shuffle tables: for byte k of a word, kLowNib[k] maps
// its low nibble through S-box 2k+1, kHighNib[k] its high nibble through
// S-box 2k+2 (already shifted to the high nibble); both 128-bit halves alike.
struct alignas(32) NibbleTables {
  uint8_t low[4][32];
  uint8_t high[4][32];
};

constexpr NibbleTables MakeNibbleTables() {
  NibbleTables t{};
  for (int k = 0; k < 4; ++k)
    for (int v = 0; v < 32; ++v) {
      t.low[k][v] = kSBox[2 * k][v & 15];
      t.high[k][v] = static_cast<uint8_t>(kSBox[2 * k + 1][v & 15] << 4);
    }
  return t;
}
constexpr NibbleTables kNibbles = MakeNibbleTables();

struct Avx2Tables {
  __m256i low[4], high[4], nibble_mask, byte1, byte3;
};

__attribute__((target("avx2"))) inline Avx2Tables LoadAvx2Tables() {
  Avx2Tables t;
  for (int k = 0; k < 4; ++k) {
    t.low[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbles.low[k]));
    t.high[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbles.high[k]));
  }
  t.nibble_mask = _mm256_set1_epi8(0x0F);
  t.byte1 = _mm256_set1_epi32(0x0000FF00);
  t.byte3 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  return t;
}

// The round function on eight words: S-boxes by nibble shuffles, the four
// byte positions merged by blends, then the rotation by 11.
__attribute__((target("avx2"))) inline __m256i F8(const Avx2Tables& t, __m256i x) {
  const __m256i lo = _mm256_and_si256(x, t.nibble_mask);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(x, 4), t.nibble_mask);
  __m256i s[4];
  for (int k = 0; k < 4; ++k)
    s[k] = _mm256_or_si256(_mm256_shuffle_epi8(t.low[k], lo), _mm256_shuffle_epi8(t.high[k], hi));
  const __m256i w01 = _mm256_blendv_epi8(s[0], s[1], t.byte1);
  const __m256i w23 = _mm256_blendv_epi8(s[2], s[3], t.byte3);
  const __m256i v = _mm256_blend_epi16(w01, w23, 0xAA);
  return _mm256_or_si256(_mm256_slli_epi32(v, 11), _mm256_srli_epi32(v, 21));
}

// Eight blocks (64 bytes) as the vectors of their first and second words.
__attribute__((target("avx2"))) inline void Load8(const uint8_t* p, const uint8_t* pre, __m256i& w1,
                                                  __m256i& w2) {
  __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  if (pre) {
    v0 = _mm256_xor_si256(v0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre)));
    v1 = _mm256_xor_si256(v1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + 32)));
  }
  w1 = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0x88));
  w2 = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0xDD));
}

__attribute__((target("avx2"))) inline void Store8(uint8_t* p, const uint8_t* post, __m256i w1,
                                                   __m256i w2) {
  __m256i v0 = _mm256_unpacklo_epi32(w1, w2);
  __m256i v1 = _mm256_unpackhi_epi32(w1, w2);
  if (post) {
    v0 = _mm256_xor_si256(v0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(post)));
    v1 = _mm256_xor_si256(v1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(post + 32)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v1);
}

// G independent groups of eight blocks (64 bytes each) through the 32
// rounds; more than one group keeps the vector units busy while one group
// waits for its lookups. The group loops must be unrolled, or the groups'
// registers go through memory.
template <int G>
__attribute__((target("avx2"))) inline void Avx2Groups(const Avx2Tables& t, const uint32_t* ks,
                                                       uint8_t* p, const uint8_t* pre,
                                                       const uint8_t* post) {
  __m256i a[G], b[G];
  for (int g = 0; g < G; ++g) Load8(p + 64 * g, pre ? pre + 64 * g : nullptr, a[g], b[g]);
  for (int r = 0; r < 32; r += 2) {
    const __m256i k0 = _mm256_set1_epi32(static_cast<int>(ks[r]));
    const __m256i k1 = _mm256_set1_epi32(static_cast<int>(ks[r + 1]));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) b[g] = _mm256_xor_si256(b[g], F8(t, _mm256_add_epi32(a[g], k0)));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) a[g] = _mm256_xor_si256(a[g], F8(t, _mm256_add_epi32(b[g], k1)));
  }
  for (int g = 0; g < G; ++g) Store8(p + 64 * g, post ? post + 64 * g : nullptr, b[g], a[g]);
}

// Sixteen blocks at a time, then eight; answers how many blocks it did.
__attribute__((target("avx2"))) size_t Avx2Blocks(const uint32_t* ks, uint8_t* data, size_t n,
                                                  const uint8_t* pre, const uint8_t* post) {
  const Avx2Tables t = LoadAvx2Tables();
  size_t i = 0;
  auto at = [](const uint8_t* q, size_t i) { return q ? q + 8 * i : nullptr; };
  for (; i + 16 <= n; i += 16) Avx2Groups<2>(t, ks, data + 8 * i, at(pre, i), at(post, i));
  for (; i + 8 <= n; i += 8) Avx2Groups<1>(t, ks, data + 8 * i, at(pre, i), at(post, i));
  return i;
}

// ---- AVX-512 with byte permutes ------------------------------------------------
//
// A byte permute over a whole 64-byte register looks up six-bit indices, so
// the S-boxes of all four byte positions fit one table: entry 16k + v holds
// S-box 2k+1 (low nibbles) or 2k+2 (high nibbles, shifted up) of v. The index
// of a nibble at byte position k is the nibble with k in bits 4 and 5, so
// one permute does all low nibbles of sixteen words and one the high ones.
struct alignas(64) PermuteTables {
  uint8_t low[64];
  uint8_t high[64];
};

constexpr PermuteTables MakePermuteTables() {
  PermuteTables t{};
  for (int k = 0; k < 4; ++k)
    for (int v = 0; v < 16; ++v) {
      t.low[16 * k + v] = kSBox[2 * k][v];
      t.high[16 * k + v] = static_cast<uint8_t>(kSBox[2 * k + 1][v] << 4);
    }
  return t;
}
constexpr PermuteTables kPermute = MakePermuteTables();

#define QUORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// GCC's AVX-512 headers fill the unused merge operand of their unmasked
// intrinsics with a deliberately undefined value, which its flow analysis then
// reports as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Avx512Tables {
  __m512i low, high, nibble_mask, position, odd_words, even_words, first_half, second_half;
};

QUORVEL_AVX512 inline Avx512Tables LoadAvx512Tables() {
  Avx512Tables t;
  t.low = _mm512_load_si512(kPermute.low);
  t.high = _mm512_load_si512(kPermute.high);
  t.nibble_mask = _mm512_set1_epi8(0x0F);
  t.position = _mm512_set1_epi32(0x30201000);
  t.even_words = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  t.odd_words = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  t.first_half = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  t.second_half = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  return t;
}

// The round function on sixteen words.
QUORVEL_AVX512 inline __m512i F16(const Avx512Tables& t, __m512i x) {
  // (x AND mask) OR position, in one ternary logic step.
  const __m512i lo = _mm512_ternarylogic_epi32(x, t.nibble_mask, t.position, 0xEA);
  const __m512i hi =
      _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 4), t.nibble_mask, t.position, 0xEA);
  const __m512i s =
      _mm512_or_si512(_mm512_permutexvar_epi8(lo, t.low), _mm512_permutexvar_epi8(hi, t.high));
  return _mm512_rol_epi32(s, 11);
}

template <int G>
QUORVEL_AVX512 inline void Avx512Groups(const Avx512Tables& t, const uint32_t* ks, uint8_t* p,
                                        const uint8_t* pre, const uint8_t* post) {
  __m512i a[G], b[G];
  for (int g = 0; g < G; ++g) {
    __m512i v0 = _mm512_loadu_si512(p + 128 * g), v1 = _mm512_loadu_si512(p + 128 * g + 64);
    if (pre) {
      v0 = _mm512_xor_si512(v0, _mm512_loadu_si512(pre + 128 * g));
      v1 = _mm512_xor_si512(v1, _mm512_loadu_si512(pre + 128 * g + 64));
    }
    a[g] = _mm512_permutex2var_epi32(v0, t.even_words, v1);
    b[g] = _mm512_permutex2var_epi32(v0, t.odd_words, v1);
  }
  for (int r = 0; r < 32; r += 2) {
    const __m512i k0 = _mm512_set1_epi32(static_cast<int>(ks[r]));
    const __m512i k1 = _mm512_set1_epi32(static_cast<int>(ks[r + 1]));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) b[g] = _mm512_xor_si512(b[g], F16(t, _mm512_add_epi32(a[g], k0)));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) a[g] = _mm512_xor_si512(a[g], F16(t, _mm512_add_epi32(b[g], k1)));
  }
  for (int g = 0; g < G; ++g) {
    __m512i v0 = _mm512_permutex2var_epi32(b[g], t.first_half, a[g]);
    __m512i v1 = _mm512_permutex2var_epi32(b[g], t.second_half, a[g]);
    if (post) {
      v0 = _mm512_xor_si512(v0, _mm512_loadu_si512(post + 128 * g));
      v1 = _mm512_xor_si512(v1, _mm512_loadu_si512(post + 128 * g + 64));
    }
    _mm512_storeu_si512(p + 128 * g, v0);
    _mm512_storeu_si512(p + 128 * g + 64, v1);
  }
}

// Sixty-four blocks at a time (four chains of rounds keep the byte permutes
// busy), then thirty-two, then sixteen; answers how many blocks it did.
QUORVEL_AVX512 size_t Avx512Blocks(const uint32_t* ks, uint8_t* data, size_t n, const uint8_t* pre,
                                   const uint8_t* post) {
  const Avx512Tables t = LoadAvx512Tables();
  size_t i = 0;
  auto at = [](const uint8_t* q, size_t i) { return q ? q + 8 * i : nullptr; };
  for (; i + 64 <= n; i += 64) Avx512Groups<4>(t, ks, data + 8 * i, at(pre, i), at(post, i));
  for (; i + 32 <= n; i += 32) Avx512Groups<2>(t, ks, data + 8 * i, at(pre, i), at(post, i));
  for (; i + 16 <= n; i += 16) Avx512Groups<1>(t, ks, data + 8 * i, at(pre, i), at(post, i));
  return i;
}

// The blocks [0, count) (count <= 64) of a record sorted for the kernel, as
// SortBlocks does (below), eight at a time.
QUORVEL_AVX512 uint64_t Avx512SortBlocks(uint8_t* rec, const uint8_t* gamma, size_t count,
                                         uint64_t known, uint64_t image, uint8_t* gather,
                                         size_t& n) {
  const __m512i k = _mm512_set1_epi64(int64_t(known)), im = _mm512_set1_epi64(int64_t(image));
  uint64_t m = 0;
  for (size_t b = 0; b < count; b += 8) {
    const __mmask8 lanes = count - b >= 8 ? __mmask8(0xFF) : __mmask8((1u << (count - b)) - 1);
    __m512i v = _mm512_maskz_loadu_epi64(lanes, rec + 8 * b);
    if (gamma != nullptr) v = _mm512_xor_si512(v, _mm512_maskz_loadu_epi64(lanes, gamma + 8 * b));
    const __mmask8 blank = _mm512_mask_cmpeq_epi64_mask(lanes, v, k);
    const __mmask8 keep = __mmask8(lanes & ~blank);
    _mm512_mask_storeu_epi64(rec + 8 * b, lanes, _mm512_mask_blend_epi64(blank, v, im));
    _mm512_storeu_si512(gather + 8 * n, _mm512_maskz_compress_epi64(keep, v));
    n += size_t(std::popcount(unsigned(keep)));
    m |= uint64_t(keep) << b;
  }
  return m;
}

// Puts back the blocks Avx512SortBlocks took, as PutBackBlocks does.
QUORVEL_AVX512 void Avx512PutBackBlocks(uint8_t* rec, size_t count, uint64_t m,
                                        const uint8_t* gather, size_t& n) {
  for (size_t b = 0; b < count; b += 8) {
    const __mmask8 keep = __mmask8(m >> b);
    if (keep == 0) continue;
    const __m512i v = _mm512_maskz_expand_epi64(keep, _mm512_loadu_si512(gather + 8 * n));
    _mm512_mask_storeu_epi64(rec + 8 * b, keep, v);
    n += size_t(std::popcount(unsigned(keep)));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool DetectAvx2() {
#ifdef QUORVEL_GOST_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool DetectAvx512() {
#ifdef QUORVEL_GOST_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

// The best kernel not above `k` that the processor runs.
TGostCrypt::Kernel Runnable(TGostCrypt::Kernel k) {
  if (k == TGostCrypt::Kernel::kAvx512 && !DetectAvx512()) k = TGostCrypt::Kernel::kAvx2;
  if (k == TGostCrypt::Kernel::kAvx2 && !DetectAvx2()) k = TGostCrypt::Kernel::kScalar;
  return k;
}

std::atomic<TGostCrypt::Kernel>& KernelChoice() {
  static std::atomic<TGostCrypt::Kernel> choice{Runnable(TGostCrypt::Kernel::kAvx512)};
  return choice;
}

// XORs n bytes of p with the bytes of g.
inline void XorBytes(uint8_t* p, const uint8_t* g, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, g + i, 8);
    a ^= b;
    std::memcpy(p + i, &a, 8);
  }
  for (; i < n; ++i) p[i] ^= g[i];
}

// The eight bytes at p as one word (in memory order).
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The bits of the first n (1 to 64) blocks of a word of blocks.
inline uint64_t AllBlocks(size_t n) { return n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Sorts the blocks [0, count) (count <= 64) of a record for the kernel: each
// block, with `gamma`'s block taken off when it is given, is `known` (the
// record then holds `image` there) or goes through the kernel (the record
// holds it with the gamma taken off, and it is appended to `gather` at block
// n, n counting on). Answers the blocks that go through the kernel (bit b:
// block b). `gather` has room for 64 bytes past the blocks appended.
uint64_t SortBlocks(uint8_t* rec, const uint8_t* gamma, size_t count, uint64_t known,
                    uint64_t image, uint8_t* gather, size_t& n) {
  uint64_t m = 0;
  for (size_t b = 0; b < count; ++b) {
    uint64_t v = Load64(rec + 8 * b);
    if (gamma != nullptr) v ^= Load64(gamma + 8 * b);
    const bool same = v == known;
    const uint64_t out = same ? image : v;
    std::memcpy(rec + 8 * b, &out, 8);
    m |= uint64_t(!same) << b;
  }
  if (m == AllBlocks(count)) {
    std::memcpy(gather + 8 * n, rec, 8 * count);
    n += count;
  } else {
    for (uint64_t left = m; left != 0; left &= left - 1, ++n)
      std::memcpy(gather + 8 * n, rec + 8 * size_t(std::countr_zero(left)), 8);
  }
  return m;
}

// Puts back into the record the blocks `m` (as SortBlocks answered) from
// `gather` at block n on, n counting on.
void PutBackBlocks(uint8_t* rec, size_t count, uint64_t m, const uint8_t* gather, size_t& n) {
  if (m == AllBlocks(count)) {
    std::memcpy(rec, gather + 8 * n, 8 * count);
    n += count;
    return;
  }
  for (; m != 0; m &= m - 1, ++n)
    std::memcpy(rec + 8 * size_t(std::countr_zero(m)), gather + 8 * n, 8);
}

// Blocks a vector kernel does in one pass.
size_t KernelLanes(TGostCrypt::Kernel k) {
  switch (k) {
    case TGostCrypt::Kernel::kAvx512:
      return 16;
    case TGostCrypt::Kernel::kAvx2:
      return 8;
    default:
      return 1;
  }
}

void RunBlocks(const uint32_t* ks, uint8_t* data, size_t n, const uint8_t* pre,
               const uint8_t* post) {
  size_t done = 0;
#ifdef QUORVEL_GOST_AVX2
  const TGostCrypt::Kernel kernel = KernelChoice().load(std::memory_order_relaxed);
  if (n >= 2 && kernel != TGostCrypt::Kernel::kScalar) {
    auto bulk = kernel == TGostCrypt::Kernel::kAvx512 ? Avx512Blocks : Avx2Blocks;
    done = bulk(ks, data, n, pre, post);
    if (done < n && n - done >= 2) {
      // A short run (a field of a few blocks): one pass of the vector kernel
      // is still quicker than the blocks one by one. The gamma is applied
      // here, the pass padded with zero blocks.
      const size_t rest = n - done, lanes = KernelLanes(kernel);
      alignas(64) uint8_t group[128] = {};
      std::memcpy(group, data + 8 * done, 8 * rest);
      if (pre) XorBytes(group, pre + 8 * done, 8 * rest);
      bulk(ks, group, lanes, nullptr, nullptr);
      if (post) XorBytes(group, post + 8 * done, 8 * rest);
      std::memcpy(data + 8 * done, group, 8 * rest);
      done = n;
    }
  }
#endif
  if (done < n)
    ScalarBlocks(ks, data + 8 * done, n - done, pre ? pre + 8 * done : nullptr,
                 post ? post + 8 * done : nullptr);
}

// A CRC-32 over the characters at positions p (1-based) for which Take(p) holds,
// first to last or last to first.
template <typename Take>
uint32_t CrcOf(const std::string& s, bool reverse, Take take) {
  uint32_t reg = 0xFFFFFFFFu;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    size_t pos = reverse ? n - i : i + 1;
    if (!take(pos)) continue;
    uint8_t c = static_cast<uint8_t>(s[pos - 1]);
    reg = kCrc[(c ^ reg) & 255] ^ (reg >> 8);
  }
  return ~reg;
}

bool All(size_t) { return true; }
bool Even(size_t p) { return p % 2 == 0; }
bool Odd(size_t p) { return p % 2 == 1; }
bool Third(size_t p) { return p % 3 == 0; }
bool NotThird(size_t p) { return p % 3 != 0; }

}  // namespace

uint32_t TGostCrypt::CrcTable(uint8_t i) { return kCrc[i]; }
uint32_t TGostCrypt::CRC32(const std::string& s) { return CrcOf(s, false, All); }
uint32_t TGostCrypt::CRC32Reverse(const std::string& s) { return CrcOf(s, true, All); }
uint32_t TGostCrypt::CRC32Even(const std::string& s) { return CrcOf(s, false, Even); }
uint32_t TGostCrypt::CRC32Odd(const std::string& s) { return CrcOf(s, false, Odd); }
uint32_t TGostCrypt::CRC32ReverseEven(const std::string& s) { return CrcOf(s, true, Even); }
uint32_t TGostCrypt::CRC32ReverseOdd(const std::string& s) { return CrcOf(s, true, Odd); }
uint32_t TGostCrypt::CRC32Third(const std::string& s) { return CrcOf(s, false, Third); }
uint32_t TGostCrypt::CRC32NotThird(const std::string& s) { return CrcOf(s, false, NotThird); }

void TGostCrypt::EncryptBlock(uint32_t& w1, uint32_t& w2) const {
  uint32_t n1 = w1, n2 = w2;
  const uint32_t* k = k_.data();
  GOST_ROUNDS_UP(n1, n2, k)
  GOST_ROUNDS_UP(n1, n2, k)
  GOST_ROUNDS_UP(n1, n2, k)
  GOST_ROUNDS_DOWN(n1, n2, k)
  w1 = n2;
  w2 = n1;
}

void TGostCrypt::DecryptBlock(uint32_t& w1, uint32_t& w2) const {
  uint32_t n1 = w1, n2 = w2;
  const uint32_t* k = k_.data();
  GOST_ROUNDS_UP(n1, n2, k)
  GOST_ROUNDS_DOWN(n1, n2, k)
  GOST_ROUNDS_DOWN(n1, n2, k)
  GOST_ROUNDS_DOWN(n1, n2, k)
  w1 = n2;
  w2 = n1;
}

void TGostCrypt::EncryptBlock(void* block8) const {
  auto* p = static_cast<uint8_t*>(block8);
  uint32_t w1 = LoadLE32(p), w2 = LoadLE32(p + 4);
  EncryptBlock(w1, w2);
  StoreLE32(p, w1);
  StoreLE32(p + 4, w2);
}

void TGostCrypt::DecryptBlock(void* block8) const {
  auto* p = static_cast<uint8_t*>(block8);
  uint32_t w1 = LoadLE32(p), w2 = LoadLE32(p + 4);
  DecryptBlock(w1, w2);
  StoreLE32(p, w1);
  StoreLE32(p + 4, w2);
}

void TGostCrypt::StepGamma(uint32_t& g1, uint32_t& g2) {
  g1 += 0x01010101u;
  uint32_t before = g2;
  g2 += 0x01010104u;
  if (g2 < before) ++g2;  // carry out of 32 bits: addition modulo 2^32 - 1
}

std::unique_ptr<TGostCrypt> TGostCrypt::Create(const std::string& password) {
  std::unique_ptr<TGostCrypt> c(new TGostCrypt);
  c->password_ = password;
  c->ScheduleA();
  c->ExpandKey();
  return c;
}

std::unique_ptr<TGostCrypt> TGostCrypt::CreateGost1(const std::string& password) {
  std::unique_ptr<TGostCrypt> c(new TGostCrypt);
  c->password_ = password;
  c->ScheduleB();
  c->ExpandKey();
  return c;
}

std::unique_ptr<TGostCrypt> TGostCrypt::FromKey(const Key& key) {
  std::unique_ptr<TGostCrypt> c(new TGostCrypt);
  c->k_ = key;
  c->ExpandKey();
  return c;
}

void TGostCrypt::ScheduleA() {
  k_.fill(0);
  g1_ = password_crc_ = CRC32(password_);
  g2_ = g1_ ^ kGostScheduleAConstant;
  uint32_t p1 = g1_, p2 = g2_;
  for (int i = 0; i < 8; i += 2) {
    StepGamma(p1, p2);
    EncryptBlock(p1, p2);
    k_[i] = p1;
    k_[i + 1] = p2;
  }
}

void TGostCrypt::ScheduleB() {
  using Variant = uint32_t (*)(const std::string&);
  static constexpr Variant kVariants[7] = {CRC32Reverse,     CRC32Even,       CRC32Odd,
                                           CRC32ReverseEven, CRC32ReverseOdd, CRC32Third,
                                           CRC32NotThird};
  k_.fill(0);
  g1_ = password_crc_ = CRC32(password_);
  g2_ = CRC32ReverseOdd(password_) ^ kGostScheduleBConstant;
  uint32_t p1 = g1_, p2 = g2_;
  StepGamma(p1, p2);
  EncryptBlock(p1, p2);
  k_[0] = p1;
  for (int i = 1; i < 8; ++i) {
    p2 ^= kVariants[i - 1](password_);
    StepGamma(p1, p2);
    EncryptBlock(p1, p2);
    k_[i] = p1;
  }
}

void TGostCrypt::InitialGamma(uint32_t context) {
  const uint8_t c = static_cast<uint8_t>(context & 255);
  g2_ = kCrc[c];
  g1_ = g2_ ^ kCrc[GostContextPartner(c)];
}

// The gamma always runs forward: encrypt it, then take the counter step.
inline void TGostCrypt::NextGamma() {
  EncryptBlock(g1_, g2_);
  StepGamma(g1_, g2_);
}

void TGostCrypt::ExpandKey() {
  for (int r = 0; r < 32; ++r) {
    enc_rounds_[r] = k_[kEncOrder[r]];
    dec_rounds_[r] = k_[kDecOrder[r]];
  }
  gamma_.clear();
  gamma_blocks_ = 0;
  uint8_t blank[8];
  std::memcpy(blank, &kBlankBlock, 8);
  EncryptBlock(blank);
  std::memcpy(&sealed_blank_, blank, 8);
}

bool TGostCrypt::Avx2Available() { return DetectAvx2(); }
bool TGostCrypt::Avx512Available() { return DetectAvx512(); }
std::vector<TGostCrypt::Kernel> TGostCrypt::AvailableKernels() {
  std::vector<Kernel> kernels{Kernel::kScalar};
  if (DetectAvx2()) kernels.push_back(Kernel::kAvx2);
  if (DetectAvx512()) kernels.push_back(Kernel::kAvx512);
  return kernels;
}
const char* TGostCrypt::KernelName(Kernel k) {
  switch (k) {
    case Kernel::kAvx512:
      return "avx512";
    case Kernel::kAvx2:
      return "avx2";
    default:
      return "scalar";
  }
}
size_t TGostCrypt::KernelBlocks() { return KernelLanes(ActiveKernel()); }
TGostCrypt::Kernel TGostCrypt::ActiveKernel() { return KernelChoice().load(); }
void TGostCrypt::SelectKernel(Kernel k) { KernelChoice().store(Runnable(k)); }

void TGostCrypt::EncryptBlocks(void* data, size_t n) const {
  RunBlocks(enc_rounds_.data(), static_cast<uint8_t*>(data), n, nullptr, nullptr);
}

void TGostCrypt::DecryptBlocks(void* data, size_t n) const {
  RunBlocks(dec_rounds_.data(), static_cast<uint8_t*>(data), n, nullptr, nullptr);
}

void TGostCrypt::PrepareGamma(int32_t size) {
  if (size <= 0 || size > kMaxGammaBytes) return;
  const int32_t blocks = (size + 7) / 8;
  if (blocks <= gamma_blocks_) return;
  // The 256 sequences advance side by side: one bulk call a block position.
  std::vector<uint8_t> table(size_t(256) * size_t(blocks) * 8);
  uint8_t cur[256 * 8];
  for (int c = 0; c < 256; ++c) {
    const uint32_t g2 = kCrc[c], g1 = g2 ^ kCrc[GostContextPartner(uint8_t(c))];
    StoreLE32(cur + 8 * c, g1);
    StoreLE32(cur + 8 * c + 4, g2);
  }
  for (int32_t i = 0; i < blocks; ++i) {
    EncryptBlocks(cur, 256);
    for (int c = 0; c < 256; ++c) {
      uint8_t* g = cur + 8 * c;
      uint32_t g1 = LoadLE32(g), g2 = LoadLE32(g + 4);
      StepGamma(g1, g2);
      StoreLE32(g, g1);
      StoreLE32(g + 4, g2);
      std::memcpy(&table[(size_t(c) * size_t(blocks) + size_t(i)) * 8], g, 8);
    }
  }
  gamma_ = std::move(table);
  gamma_blocks_ = blocks;
}

const uint8_t* TGostCrypt::GammaRow(uint32_t context, size_t count,
                                    std::vector<uint8_t>& scratch) const {
  const uint8_t c = static_cast<uint8_t>(context & 255);
  if (count <= size_t(gamma_blocks_)) return &gamma_[size_t(c) * size_t(gamma_blocks_) * 8];
  scratch.resize(count * 8);
  uint32_t g2 = kCrc[c], g1 = g2 ^ kCrc[GostContextPartner(c)];
  for (size_t i = 0; i < count; ++i) {
    EncryptBlock(g1, g2);
    StepGamma(g1, g2);
    StoreLE32(&scratch[8 * i], g1);
    StoreLE32(&scratch[8 * i + 4], g2);
  }
  return scratch.data();
}

namespace {
// XORs the first n (< 8) bytes of p with the bytes of the gamma (g1, g2).
inline void XorTail(uint8_t* p, size_t n, uint32_t g1, uint32_t g2) {
  uint8_t g[8];
  StoreLE32(g, g1);
  StoreLE32(g + 4, g2);
  for (size_t i = 0; i < n; ++i) p[i] ^= g[i];
}

// The blocks [first, end) holding bytes [from, to) of a buffer of `size`
// bytes; end may take in the partial last block.
inline bool BlockRange(int32_t size, int32_t from, int32_t to, size_t& first, size_t& end) {
  if (size <= 0) return false;
  from = std::max(from, 0);
  to = std::min(to, size);
  if (from >= to) return false;
  first = size_t(from) / 8;
  end = (size_t(to) + 7) / 8;
  return true;
}
}  // namespace

bool TGostCrypt::WithPreparedGamma(uint32_t context, void* buff, int32_t size, bool decrypt) {
  const size_t blocks = size_t(size) / 8, tail = size_t(size) % 8;
  const size_t steps = blocks + (tail ? 1 : 0);
  if (steps > size_t(gamma_blocks_)) return false;
  // C = E(P) XOR G and P = D(C XOR G) for every block, the blocks independent.
  auto* p = static_cast<uint8_t*>(buff);
  const uint8_t* row = &gamma_[size_t(context & 255) * size_t(gamma_blocks_) * 8];
  if (decrypt)
    RunBlocks(dec_rounds_.data(), p, blocks, row, nullptr);
  else
    RunBlocks(enc_rounds_.data(), p, blocks, nullptr, row);
  if (tail) XorBytes(p + 8 * blocks, row + 8 * blocks, tail);
  LeaveGamma(row, steps);
  return true;
}

void TGostCrypt::LeaveGamma(const uint8_t* row, size_t steps) {
  g1_ = LoadLE32(row + 8 * (steps - 1));
  g2_ = LoadLE32(row + 8 * (steps - 1) + 4);
}

void TGostCrypt::EncryptBuffer(uint32_t context, void* buff, int32_t size) {
  if (size <= 0 || WithPreparedGamma(context, buff, size, false)) return;
  auto* p = static_cast<uint8_t*>(buff);
  size_t blocks = static_cast<size_t>(size) / 8, tail = static_cast<size_t>(size) % 8;
  InitialGamma(context);
  const uint32_t* k = k_.data();
  for (size_t b = 0; b < blocks; ++b, p += 8) {
    // G = E(G) and E(block) are independent: run them side by side.
    uint32_t w1 = LoadLE32(p), w2 = LoadLE32(p + 4);
    TwoBlocks<false>(k, g1_, g2_, w1, w2);
    StepGamma(g1_, g2_);
    StoreLE32(p, w1 ^ g1_);
    StoreLE32(p + 4, w2 ^ g2_);
  }
  if (tail) {
    NextGamma();
    XorTail(p, tail, g1_, g2_);
  }
}

void TGostCrypt::DecryptBuffer(uint32_t context, void* buff, int32_t size) {
  if (size <= 0 || WithPreparedGamma(context, buff, size, true)) return;
  auto* p = static_cast<uint8_t*>(buff);
  size_t blocks = static_cast<size_t>(size) / 8, tail = static_cast<size_t>(size) % 8;
  InitialGamma(context);
  const uint32_t* k = k_.data();
  if (blocks > 0) NextGamma();
  for (size_t b = 0; b < blocks; ++b, p += 8) {
    // D(block XOR G) runs side by side with the next gamma step E(G).
    uint32_t w1 = LoadLE32(p) ^ g1_, w2 = LoadLE32(p + 4) ^ g2_;
    const bool more = b + 1 < blocks || tail != 0;
    if (more) {
      TwoBlocks<true>(k, g1_, g2_, w1, w2);
      StepGamma(g1_, g2_);
    } else {
      DecryptBlock(w1, w2);
    }
    StoreLE32(p, w1);
    StoreLE32(p + 4, w2);
  }
  if (tail) {
    if (blocks == 0) NextGamma();  // else the last block's step made it
    XorTail(p, tail, g1_, g2_);
  }
}

void TGostCrypt::DecryptRecords(uint32_t first, void* buff, size_t count, int32_t size) {
  CryptRecords(false, first, buff, count, size);
}

void TGostCrypt::EncryptRecords(uint32_t first, void* buff, size_t count, int32_t size) {
  CryptRecords(true, first, buff, count, size);
}

// C = E(P) XOR G per record. The full blocks of many records go through the
// kernel together, gathered and put back. Encrypting runs the kernel first
// and then adds the gamma; decrypting takes the gamma off first. The partial
// last block of a record takes the gamma alone. A blank block (the padding
// of text fields, most of a record of them) is not run through the kernel:
// its image is known (see sealed_blank_).
void TGostCrypt::CryptRecords(bool encrypt, uint32_t first, void* buff, size_t count,
                              int32_t size) {
  if (size <= 0 || count == 0) return;
  auto* p = static_cast<uint8_t*>(buff);
  const size_t full = size_t(size) / 8, tail = size_t(size) % 8, steps = full + (tail ? 1 : 0);
  if (steps > size_t(gamma_blocks_) || full == 0) {
    for (size_t r = 0; r < count; ++r) {
      uint8_t* rec = p + r * size_t(size);
      if (encrypt)
        EncryptBuffer(uint32_t(first + r), rec, size);
      else
        DecryptBuffer(uint32_t(first + r), rec, size);
    }
    return;
  }
  auto row = [&](size_t r) {
    return &gamma_[size_t((first + r) & 255) * size_t(gamma_blocks_) * 8];
  };
  // The blank block and its image: what a block is (after the gamma is
  // taken off, when decrypting) to be passed over, and what it becomes.
  const uint64_t known = encrypt ? kBlankBlock : sealed_blank_;
  const uint64_t image = encrypt ? sealed_blank_ : kBlankBlock;
  // A record's blocks in words of 64; a set bit: the block goes through the
  // kernel.
  const size_t words = (full + 63) / 64;
  constexpr size_t kChunkBlocks = 2048;
  const size_t per_chunk = std::max<size_t>(1, kChunkBlocks / full);
  auto sort = &SortBlocks;
  auto put_back = &PutBackBlocks;
#ifdef QUORVEL_GOST_AVX2
  if (KernelChoice().load(std::memory_order_relaxed) == Kernel::kAvx512) {
    sort = &Avx512SortBlocks;
    put_back = &Avx512PutBackBlocks;
  }
#endif
  // Room for a vector past the last block gathered.
  gather_.resize(std::min(count, per_chunk) * full * 8 + 64);
  kernel_blocks_.resize(std::min(count, per_chunk) * words);
  for (size_t r0 = 0; r0 < count; r0 += per_chunk) {
    const size_t k = std::min(per_chunk, count - r0);
    size_t n = 0;
    for (size_t r = r0; r < r0 + k; ++r) {
      uint8_t* rec = p + r * size_t(size);
      const uint8_t* g = row(r);
      for (size_t w = 0; w < words; ++w) {
        const size_t b0 = 64 * w;
        kernel_blocks_[(r - r0) * words + w] =
            sort(rec + 8 * b0, encrypt ? nullptr : g + 8 * b0, std::min<size_t>(full - b0, 64),
                 known, image, gather_.data(), n);
      }
      if (!encrypt) XorBytes(rec + 8 * full, g + 8 * full, tail);
    }
    RunBlocks(encrypt ? enc_rounds_.data() : dec_rounds_.data(), gather_.data(), n, nullptr,
              nullptr);
    n = 0;
    for (size_t r = r0; r < r0 + k; ++r) {
      uint8_t* rec = p + r * size_t(size);
      for (size_t w = 0; w < words; ++w) {
        const size_t b0 = 64 * w;
        put_back(rec + 8 * b0, std::min<size_t>(full - b0, 64),
                 kernel_blocks_[(r - r0) * words + w], gather_.data(), n);
      }
      if (encrypt) XorBytes(rec, row(r), size_t(size));
    }
  }
  LeaveGamma(row(count - 1), steps);
}

void TGostCrypt::FlushGathered(const uint32_t* rounds) {
  RunBlocks(rounds, gather_.data(), gathered_, nullptr, nullptr);
  for (size_t i = 0; i < gathered_; ++i) std::memcpy(gather_to_[i], &gather_[8 * i], 8);
  gathered_ = 0;
}

void TGostCrypt::DecryptGathered(int32_t size, size_t count, const uint32_t* contexts,
                                 uint8_t* const* records, const uint8_t* masks, size_t stride) {
  if (size <= 0 || count == 0) return;
  const size_t full = size_t(size) / 8, tail = size_t(size) % 8, steps = full + (tail ? 1 : 0);
  if (steps > size_t(gamma_blocks_)) {
    // No prepared gamma: each run of chosen blocks on its own.
    for (size_t i = 0; i < count; ++i)
      ForEachBlockRun(masks + i * stride, steps, [&](size_t b, size_t e) {
        DecryptPart(contexts[i], records[i], size, int32_t(8 * b),
                    int32_t(std::min(8 * e, size_t(size))));
      });
    return;
  }
  // The chosen blocks are gathered with the gamma taken off, decrypted
  // together and put back; a block that is then the blank block's image
  // becomes the blank block without the kernel.
  gather_.resize(kGatherBlocks * 8);
  gather_to_.resize(kGatherBlocks);
  gathered_ = 0;
  const uint64_t sealed = sealed_blank_;
  // Buffers that share one mask (stride 0) share its runs, found once.
  shared_runs_.clear();
  if (stride == 0)
    ForEachBlockRun(masks, full, [&](size_t b, size_t e) { shared_runs_.emplace_back(b, e); });
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* m = masks + i * stride;
    uint8_t* rec = records[i];
    const uint8_t* row = &gamma_[size_t(contexts[i] & 255) * size_t(gamma_blocks_) * 8];
    auto take = [&](size_t b, size_t e) {
      for (size_t x = b; x < e; ++x) {
        uint8_t* at = rec + 8 * x;
        const uint64_t v = Load64(at) ^ Load64(row + 8 * x);
        if (v == sealed) {
          std::memcpy(at, &kBlankBlock, 8);
          continue;
        }
        if (gathered_ == kGatherBlocks) FlushGathered(dec_rounds_.data());
        std::memcpy(&gather_[8 * gathered_], &v, 8);
        gather_to_[gathered_++] = at;
      }
    };
    if (stride == 0)
      for (const auto& [b, e] : shared_runs_) take(b, e);
    else
      ForEachBlockRun(m, full, take);
    if (tail && ((m[full >> 3] >> (full & 7)) & 1)) XorBytes(rec + 8 * full, row + 8 * full, tail);
  }
  if (gathered_ > 0) FlushGathered(dec_rounds_.data());
}

void TGostCrypt::DecryptPart(uint32_t context, void* buff, int32_t size, int32_t from, int32_t to) {
  size_t first, end;
  if (!BlockRange(size, from, to, first, end)) return;
  auto* p = static_cast<uint8_t*>(buff);
  const size_t full = size_t(size) / 8;
  std::vector<uint8_t> scratch;
  const uint8_t* row = GammaRow(context, end, scratch);
  const size_t whole_end = std::min(end, full);
  if (whole_end > first)
    RunBlocks(dec_rounds_.data(), p + 8 * first, whole_end - first, row + 8 * first, nullptr);
  if (end > full) XorBytes(p + 8 * full, row + 8 * full, size_t(size) % 8);
}

void TGostCrypt::XorPart(uint32_t context, void* buff, int32_t size, int32_t from,
                         int32_t to) const {
  size_t first, end;
  if (!BlockRange(size, from, to, first, end)) return;
  const uint8_t c = static_cast<uint8_t>(context & 255);
  uint32_t x1 = password_crc_ ^ kCrc[c], x2 = kCrc[c];
  for (size_t i = 0; i < first; ++i) StepGamma(x1, x2);
  auto* p = static_cast<uint8_t*>(buff) + 8 * first;
  for (size_t i = first; i < end; ++i, p += 8) {
    const size_t n = std::min<size_t>(8, size_t(size) - 8 * i);
    XorTail(p, n, x1, x2);
    StepGamma(x1, x2);
  }
}

void TGostCrypt::XorBuffer(uint32_t context, void* buff, int32_t size) const {
  if (size <= 0) return;
  const uint8_t c = static_cast<uint8_t>(context & 255);
  uint32_t x1 = password_crc_ ^ kCrc[c], x2 = kCrc[c];
  auto* p = static_cast<uint8_t*>(buff);
  size_t n = static_cast<size_t>(size);
  while (n >= 8) {
    StoreLE32(p, LoadLE32(p) ^ x1);
    StoreLE32(p + 4, LoadLE32(p + 4) ^ x2);
    StepGamma(x1, x2);
    p += 8;
    n -= 8;
  }
  XorTail(p, n, x1, x2);
}
