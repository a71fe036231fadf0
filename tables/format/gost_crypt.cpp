// GOST 28147-89 block function, gamma modes and password CRCs of the table cipher.
#include "tables/format/gost_crypt.h"
#include "platform/sys/byte_order.h"

#include <bit>
#include <cstring>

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
  return kFolded[0][x & 255] ^ kFolded[1][(x >> 8) & 255] ^
         kFolded[2][(x >> 16) & 255] ^ kFolded[3][x >> 24];
}

// Eight rounds with the key words in the given order; a and b alternate.
#define GOST_ROUNDS_UP(a, b, k)                                         \
  b ^= F(a + k[0]); a ^= F(b + k[1]); b ^= F(a + k[2]); a ^= F(b + k[3]); \
  b ^= F(a + k[4]); a ^= F(b + k[5]); b ^= F(a + k[6]); a ^= F(b + k[7]);
#define GOST_ROUNDS_DOWN(a, b, k)                                       \
  b ^= F(a + k[7]); a ^= F(b + k[6]); b ^= F(a + k[5]); a ^= F(b + k[4]); \
  b ^= F(a + k[3]); a ^= F(b + k[2]); b ^= F(a + k[1]); a ^= F(b + k[0]);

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
inline void TwoBlocks(const uint32_t* k, uint32_t& a1, uint32_t& a2, uint32_t& b1,
                      uint32_t& b2) {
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
  return c;
}

std::unique_ptr<TGostCrypt> TGostCrypt::CreateGost1(const std::string& password) {
  std::unique_ptr<TGostCrypt> c(new TGostCrypt);
  c->password_ = password;
  c->ScheduleB();
  return c;
}

std::unique_ptr<TGostCrypt> TGostCrypt::FromKey(const Key& key) {
  std::unique_ptr<TGostCrypt> c(new TGostCrypt);
  c->k_ = key;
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

namespace {
// XORs the first n (< 8) bytes of p with the bytes of the gamma (g1, g2).
inline void XorTail(uint8_t* p, size_t n, uint32_t g1, uint32_t g2) {
  uint8_t g[8];
  StoreLE32(g, g1);
  StoreLE32(g + 4, g2);
  for (size_t i = 0; i < n; ++i) p[i] ^= g[i];
}
}  // namespace

void TGostCrypt::EncryptBuffer(uint32_t context, void* buff, int32_t size) {
  if (size <= 0) return;
  InitialGamma(context);
  auto* p = static_cast<uint8_t*>(buff);
  size_t blocks = static_cast<size_t>(size) / 8, tail = static_cast<size_t>(size) % 8;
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
  if (size <= 0) return;
  InitialGamma(context);
  auto* p = static_cast<uint8_t*>(buff);
  size_t blocks = static_cast<size_t>(size) / 8, tail = static_cast<size_t>(size) % 8;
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
