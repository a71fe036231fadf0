// The table cipher against outside oracles (libgcrypt's GOST 28147-89, zlib's
// CRC-32), a reference model of the gamma modes built on those oracles, pinned
// known answers, and the rules of the crypt settings object.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tables/format/dbf_crypt.h"
#include "tables/format/gost_crypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes Iota(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 7);
  return b;
}

// libgcrypt's GOST 28147-89 in ECB mode with the GOST R 34.11-94 test S-boxes.
class GcryGost {
 public:
  GcryGost() {
    static bool init = [] {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
      return true;
    }();
    (void)init;
    EXPECT_EQ(gcry_cipher_open(&h_, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0), 0u);
    // The macro gcry_cipher_set_sbox ends in a semicolon; call the control directly.
    EXPECT_EQ(gcry_cipher_ctl(h_, GCRYCTL_SET_SBOX, (void*)"1.2.643.2.2.30.0", 0), 0u);
  }
  ~GcryGost() { gcry_cipher_close(h_); }
  void SetKey(const TGostCrypt::Key& k) {
    uint8_t raw[32];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) raw[4 * i + j] = static_cast<uint8_t>(k[i] >> (8 * j));
    ASSERT_EQ(gcry_cipher_setkey(h_, raw, 32), 0u);
  }
  void Encrypt(uint8_t* b8) { ASSERT_EQ(gcry_cipher_encrypt(h_, b8, 8, nullptr, 0), 0u); }
  void Decrypt(uint8_t* b8) { ASSERT_EQ(gcry_cipher_decrypt(h_, b8, 8, nullptr, 0), 0u); }
  // Encrypts the two words (w1 = first four bytes) under key k.
  void EncryptWords(const TGostCrypt::Key& k, uint32_t& w1, uint32_t& w2) {
    SetKey(k);
    uint8_t b[8];
    Put(b, w1, w2);
    Encrypt(b);
    Get(b, w1, w2);
  }
  static void Put(uint8_t* b, uint32_t w1, uint32_t w2) {
    for (int j = 0; j < 4; ++j) {
      b[j] = static_cast<uint8_t>(w1 >> (8 * j));
      b[4 + j] = static_cast<uint8_t>(w2 >> (8 * j));
    }
  }
  static void Get(const uint8_t* b, uint32_t& w1, uint32_t& w2) {
    w1 = w2 = 0;
    for (int j = 0; j < 4; ++j) {
      w1 |= uint32_t(b[j]) << (8 * j);
      w2 |= uint32_t(b[4 + j]) << (8 * j);
    }
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

uint32_t ZCrc(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The characters of s at 1-based positions where take(p) holds, optionally reversed.
template <typename Take>
std::string Select(const std::string& s, bool reverse, Take take) {
  std::string out;
  for (size_t p = 1; p <= s.size(); ++p)
    if (take(p)) out += s[p - 1];
  if (reverse) out.assign(out.rbegin(), out.rend());
  return out;
}

void Step(uint32_t& g1, uint32_t& g2) {
  g1 += 0x01010101u;
  uint64_t s = uint64_t(g2) + 0x01010104u;
  g2 = static_cast<uint32_t>(s + (s >> 32));
}

// Reference model of the key schedules and the gamma modes, written straight
// from the algorithm with libgcrypt as the block function and zlib's CRC table.
struct RefCipher {
  GcryGost gost;
  TGostCrypt::Key key{};
  uint32_t seed1 = 0;

  void ScheduleA(const std::string& pw) {
    key.fill(0);
    uint32_t p1 = ZCrc(pw), p2 = p1 ^ kGostScheduleAConstant;
    seed1 = p1;
    for (int i = 0; i < 8; i += 2) {
      Step(p1, p2);
      gost.EncryptWords(key, p1, p2);
      key[i] = p1;
      key[i + 1] = p2;
    }
  }
  void ScheduleB(const std::string& pw) {
    auto all = [](size_t) { return true; };
    auto even = [](size_t p) { return p % 2 == 0; };
    auto odd = [](size_t p) { return p % 2 == 1; };
    auto third = [](size_t p) { return p % 3 == 0; };
    auto nthird = [](size_t p) { return p % 3 != 0; };
    const uint32_t v[7] = {ZCrc(Select(pw, true, all)),    ZCrc(Select(pw, false, even)),
                           ZCrc(Select(pw, false, odd)),   ZCrc(Select(pw, true, even)),
                           ZCrc(Select(pw, true, odd)),    ZCrc(Select(pw, false, third)),
                           ZCrc(Select(pw, false, nthird))};
    key.fill(0);
    uint32_t p1 = ZCrc(pw), p2 = ZCrc(Select(pw, true, odd)) ^ kGostScheduleBConstant;
    Step(p1, p2);
    gost.EncryptWords(key, p1, p2);
    key[0] = p1;
    for (int i = 1; i < 8; ++i) {
      p2 ^= v[i - 1];
      Step(p1, p2);
      gost.EncryptWords(key, p1, p2);
      key[i] = p1;
    }
  }
  static uint32_t T(uint8_t i) { return static_cast<uint32_t>(get_crc_table()[i]); }

  Bytes Gost(uint32_t context, Bytes data, bool encrypt) {
    gost.SetKey(key);
    uint8_t c = context & 255;
    uint32_t g2 = T(c), g1 = g2 ^ T(GostContextPartner(c));
    for (size_t off = 0; off < data.size(); off += 8) {
      uint8_t g[8];
      GcryGost::Put(g, g1, g2);
      gost.Encrypt(g);
      GcryGost::Get(g, g1, g2);
      Step(g1, g2);
      GcryGost::Put(g, g1, g2);
      size_t n = std::min<size_t>(8, data.size() - off);
      uint8_t* p = data.data() + off;
      if (n < 8) {
        for (size_t i = 0; i < n; ++i) p[i] ^= g[i];
      } else if (encrypt) {
        gost.Encrypt(p);
        for (int i = 0; i < 8; ++i) p[i] ^= g[i];
      } else {
        for (int i = 0; i < 8; ++i) p[i] ^= g[i];
        gost.Decrypt(p);
      }
    }
    return data;
  }
  Bytes Xor(uint32_t context, Bytes data) {
    uint8_t c = context & 255;
    uint32_t x1 = seed1 ^ T(c), x2 = T(c);
    uint8_t g[8];
    GcryGost::Put(g, x1, x2);
    for (size_t i = 0, j = 0; i < data.size(); ++i) {
      data[i] ^= g[j++];
      if (j == 8) {
        Step(x1, x2);
        GcryGost::Put(g, x1, x2);
        j = 0;
      }
    }
    return data;
  }
};

Bytes Apply(TXBDBFCrypt& c, bool encrypt, uint32_t context, Bytes b) {
  if (encrypt)
    c.Encrypt(context, b.data(), static_cast<int32_t>(b.size()));
  else
    c.Decrypt(context, b.data(), static_cast<int32_t>(b.size()));
  return b;
}

void Activate(TXBDBFCrypt& c, TCryptMethod m, const std::string& pw) {
  c.SetCryptMethod(m);
  c.SetPassword(pw);
  c.SetActive(true);
}

}  // namespace

TEST(CryptGost, BlockFunctionEqualsLibgcrypt) {
  GcryGost ref;
  std::mt19937 rng(20261214);
  for (int k = 0; k < 500; ++k) {
    TGostCrypt::Key key;
    for (auto& w : key) w = rng();
    auto mine = TGostCrypt::FromKey(key);
    ref.SetKey(key);
    for (int b = 0; b < 8; ++b) {
      uint8_t plain[8], ours[8], theirs[8];
      for (auto& x : plain) x = static_cast<uint8_t>(rng());
      std::memcpy(ours, plain, 8);
      std::memcpy(theirs, plain, 8);
      mine->EncryptBlock(ours);
      ref.Encrypt(theirs);
      ASSERT_EQ(0, std::memcmp(ours, theirs, 8)) << "key " << k << " block " << b;
      mine->DecryptBlock(ours);
      ASSERT_EQ(0, std::memcmp(ours, plain, 8));
      ref.Decrypt(theirs);
      ASSERT_EQ(0, std::memcmp(theirs, plain, 8));
    }
  }
}

TEST(CryptGost, CrcVariantsEqualZlibOverSelectedCharacters) {
  struct Variant {
    uint32_t (*fn)(const std::string&);
    bool reverse;
    bool (*take)(size_t);
  };
  const Variant variants[] = {
      {TGostCrypt::CRC32, false, [](size_t) { return true; }},
      {TGostCrypt::CRC32Reverse, true, [](size_t) { return true; }},
      {TGostCrypt::CRC32Even, false, [](size_t p) { return p % 2 == 0; }},
      {TGostCrypt::CRC32Odd, false, [](size_t p) { return p % 2 == 1; }},
      {TGostCrypt::CRC32ReverseEven, true, [](size_t p) { return p % 2 == 0; }},
      {TGostCrypt::CRC32ReverseOdd, true, [](size_t p) { return p % 2 == 1; }},
      {TGostCrypt::CRC32Third, false, [](size_t p) { return p % 3 == 0; }},
      {TGostCrypt::CRC32NotThird, false, [](size_t p) { return p % 3 != 0; }},
  };
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 40; ++len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += static_cast<char>(rng());
    for (const auto& v : variants)
      EXPECT_EQ(v.fn(s), ZCrc(Select(s, v.reverse, v.take))) << "length " << len;
  }
  for (const auto& v : variants) EXPECT_EQ(v.fn(""), 0u);
  EXPECT_EQ(TGostCrypt::CRC32Third("ab"), 0u);  // empty selection
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(TGostCrypt::CrcTable(uint8_t(i)), uint32_t(get_crc_table()[i]));
}

TEST(CryptGost, ContextPartnerHasNoFixedPointAndIsAPermutation) {
  std::vector<bool> hit(256);
  for (int c = 0; c < 256; ++c) {
    uint8_t r = GostContextPartner(static_cast<uint8_t>(c));
    EXPECT_NE(r, c);
    hit[r] = true;
  }
  EXPECT_EQ(std::count(hit.begin(), hit.end(), true), 256);
}

// The gamma modes and key schedules equal the reference model on the oracles,
// for several passwords (the empty one included), contexts and every size 0..40.
TEST(CryptGost, BufferModesEqualReferenceModel) {
  const std::string passwords[] = {"", "a", "secret", "Quality-Dept 2026 \xe4\xf6\xfc"};
  const uint32_t contexts[] = {0, 1, 2, 255, 256, 257, 0x12345678u};
  for (const auto& pw : passwords) {
    RefCipher refA, refB;
    refA.ScheduleA(pw);
    refB.ScheduleB(pw);
    auto a = TGostCrypt::Create(pw);
    auto b = TGostCrypt::CreateGost1(pw);
    EXPECT_EQ(a->KeyWords(), refA.key) << pw;
    EXPECT_EQ(b->KeyWords(), refB.key) << pw;
    EXPECT_EQ(a->G1(), ZCrc(pw));
    EXPECT_EQ(a->G2(), ZCrc(pw) ^ kGostScheduleAConstant);
    for (uint32_t ctx : contexts) {
      for (size_t n = 0; n <= 40; ++n) {
        Bytes plain = Iota(n, static_cast<uint8_t>(ctx + n));
        Bytes x = plain, y = plain, z = plain;
        a->EncryptBuffer(ctx, x.data(), int32_t(n));
        b->EncryptBuffer(ctx, y.data(), int32_t(n));
        a->XorBuffer(ctx, z.data(), int32_t(n));
        ASSERT_EQ(x, refA.Gost(ctx, plain, true)) << pw << " ctx " << ctx << " n " << n;
        ASSERT_EQ(y, refB.Gost(ctx, plain, true)) << pw << " ctx " << ctx << " n " << n;
        ASSERT_EQ(z, refA.Xor(ctx, plain)) << pw << " ctx " << ctx << " n " << n;
        ASSERT_EQ(refA.Gost(ctx, x, false), plain);
      }
    }
  }
}

// Pins the program's constants: tables written today must read tomorrow.
TEST(CryptGost, KnownAnswers) {
  struct Case {
    TCryptMethod method;
    const char* password;
    uint32_t context;
    const char* hex;
  };
  const Case cases[] = {
      {cmGost, "", 1, "2588e579e476bfa512168ef58c35820196ee137bf6"},
      {cmGost, "secret", 1, "758e59aab947138b5dac68b2fb81660e3b74a82988"},
      {cmGost1, "secret", 300, "1bbdfbdc69874081eb3ae24dd6b90da6bf0e2b4b47"},
      {cmXOR, "secret", 7, "467ac8d7bfb64eaf7f41818ef3cd07f63808b64127"},
  };
  for (const auto& c : cases) {
    TXBDBFCrypt crypt;
    Activate(crypt, c.method, c.password);
    EXPECT_EQ(Hex(Apply(crypt, true, c.context, Iota(21))), c.hex) << c.method << " " << c.password;
  }
}

TEST(CryptObject, DefaultsAndInactiveChangesNothing) {
  TXBDBFCrypt c;
  EXPECT_FALSE(c.GetActive());
  EXPECT_EQ(c.GetCryptMethod(), cmNone);
  EXPECT_EQ(c.GetPassword(), "");
  int events = 0;
  c.OnEncrypt = c.OnDecrypt = [&](TXBDBFCrypt*, uint32_t, void* b, int32_t) {
    ++events;
    static_cast<uint8_t*>(b)[0] ^= 1;
  };
  for (TCryptMethod m : {cmNone, cmXOR, cmGost, cmGost1, cmCustomer}) {
    c.SetCryptMethod(m);
    Bytes plain = Iota(17);
    EXPECT_EQ(Apply(c, true, 1, plain), plain);
    EXPECT_EQ(Apply(c, false, 1, plain), plain);
  }
  EXPECT_EQ(events, 0);
}

// Every method round-trips every size from 0 to 40; size 0 changes nothing;
// every method but cmNone changes a non-empty buffer.
TEST(CryptObject, RoundTripEveryMethodAndSize) {
  TXBDBFCrypt customer;  // a crypt object serves as a customer cipher object
  customer.SetCryptMethod(cmGost1);
  customer.SetPassword("inner");
  for (TCryptMethod m : {cmNone, cmXOR, cmGost, cmGost1, cmCustomer}) {
    TXBDBFCrypt c;
    c.SetCustomerCrypt(&customer);
    Activate(c, m, "pass word");
    EXPECT_EQ(customer.GetActive(), m == cmCustomer);
    for (uint32_t ctx : {1u, 99u, 70000u}) {
      for (size_t n = 0; n <= 40; ++n) {
        Bytes plain = Iota(n, uint8_t(n));
        Bytes enc = Apply(c, true, ctx, plain);
        if (m == cmNone || n == 0)
          EXPECT_EQ(enc, plain);
        else
          EXPECT_NE(enc, plain) << m << " " << n;
        EXPECT_EQ(Apply(c, false, ctx, enc), plain) << m << " ctx " << ctx << " n " << n;
      }
    }
    c.SetActive(false);
    EXPECT_FALSE(customer.GetActive());
  }
}

TEST(CryptObject, WrongContextOrPasswordDoesNotDecrypt) {
  for (TCryptMethod m : {cmXOR, cmGost, cmGost1}) {
    TXBDBFCrypt a, b;
    Activate(a, m, "one");
    Activate(b, m, "two");
    Bytes plain = Iota(24);
    Bytes enc = Apply(a, true, 5, plain);
    EXPECT_NE(Apply(a, false, 6, enc), plain) << m;
    EXPECT_NE(Apply(b, false, 5, enc), plain) << m;
  }
}

// Records 1 and 257 share the low byte of their number and so their gamma;
// records 1 and 2 do not.
TEST(CryptObject, OnlyTheLowByteOfTheContextCounts) {
  for (TCryptMethod m : {cmXOR, cmGost, cmGost1}) {
    TXBDBFCrypt c;
    Activate(c, m, "secret");
    Bytes plain = Iota(33);
    EXPECT_EQ(Apply(c, true, 1, plain), Apply(c, true, 257, plain)) << m;
    EXPECT_EQ(Apply(c, true, 3, plain), Apply(c, true, 0x7FFFFF03u, plain)) << m;
    EXPECT_NE(Apply(c, true, 1, plain), Apply(c, true, 2, plain)) << m;
  }
}

// A 10-byte record: the first block is block-encrypted (one changed plain bit
// changes the whole block), the 2-byte tail is only XORed with the gamma of
// the second step (a changed tail byte changes the same cipher bit alone).
TEST(CryptObject, TenByteRecordTailIsOnlyXored) {
  for (TCryptMethod m : {cmGost, cmGost1}) {
    TXBDBFCrypt c;
    Activate(c, m, "secret");
    Bytes p = Iota(10);
    Bytes e = Apply(c, true, 4, p);
    Bytes p2 = p;
    p2[9] ^= 0x40;
    p2[8] ^= 0x01;
    Bytes e2 = Apply(c, true, 4, p2);
    EXPECT_TRUE(std::equal(e.begin(), e.begin() + 8, e2.begin()));
    EXPECT_EQ(e2[8] ^ e[8], 0x01);
    EXPECT_EQ(e2[9] ^ e[9], 0x40);
    Bytes p3 = p;
    p3[0] ^= 0x01;
    Bytes e3 = Apply(c, true, 4, p3);
    int changed = 0;
    for (int i = 0; i < 8; ++i) changed += e3[i] != e[i];
    EXPECT_GE(changed, 5);
    EXPECT_TRUE(std::equal(e.begin() + 8, e.end(), e3.begin() + 8));
  }
}

TEST(CryptObject, EventsOverrideTheMethod) {
  TXBDBFCrypt c;
  std::vector<std::string> calls;
  c.OnEncrypt = [&](TXBDBFCrypt* s, uint32_t ctx, void* b, int32_t n) {
    EXPECT_EQ(s, &c);
    calls.push_back("enc " + std::to_string(ctx) + " " + std::to_string(n));
    for (int32_t i = 0; i < n; ++i) static_cast<uint8_t*>(b)[i] += 1;
  };
  c.OnDecrypt = [&](TXBDBFCrypt*, uint32_t ctx, void* b, int32_t n) {
    calls.push_back("dec " + std::to_string(ctx) + " " + std::to_string(n));
    for (int32_t i = 0; i < n; ++i) static_cast<uint8_t*>(b)[i] -= 1;
  };
  Activate(c, cmGost, "secret");
  Bytes plain = Iota(12);
  Bytes enc = Apply(c, true, 9, plain);
  Bytes want = plain;
  for (auto& x : want) x += 1;
  EXPECT_EQ(enc, want);
  EXPECT_EQ(Apply(c, false, 9, enc), plain);
  EXPECT_EQ(calls, (std::vector<std::string>{"enc 9 12", "dec 9 12"}));
}

// Activation events take the place of building a cipher: with no encrypt
// event the buffer stays as it is.
TEST(CryptObject, ActivationEventsReplaceTheCipherObject) {
  TXBDBFCrypt c;
  int activated = 0, deactivated = 0;
  c.OnActivateCrypt = [&](TXBDBFCrypt* s) {
    EXPECT_EQ(s, &c);
    ++activated;
  };
  c.OnDeactivateCrypt = [&](TXBDBFCrypt*) { ++deactivated; };
  Activate(c, cmGost, "secret");
  c.SetActive(true);  // same value: nothing is called
  Bytes plain = Iota(16);
  EXPECT_EQ(Apply(c, true, 1, plain), plain);
  c.SetActive(false);
  c.SetActive(false);
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(deactivated, 1);
}

// Password and method changes take effect only at the next activation.
TEST(CryptObject, ChangesTakeEffectAtNextActivation) {
  TXBDBFCrypt c, ref1, ref2;
  Activate(c, cmGost, "first");
  Activate(ref1, cmGost, "first");
  Activate(ref2, cmGost1, "second");
  Bytes plain = Iota(20);
  c.SetPassword("second");
  c.SetCryptMethod(cmGost1);
  EXPECT_EQ(Apply(c, true, 3, plain), Apply(ref1, true, 3, plain));
  c.SetActive(false);
  c.SetActive(true);
  EXPECT_EQ(Apply(c, true, 3, plain), Apply(ref2, true, 3, plain));
}

TEST(CryptObject, AssignToCopiesSettingsAndBuildsOwnCipher) {
  TXBDBFCrypt src, dest;
  TXBDBFCrypt customer;
  int encrypts = 0;
  src.SetCustomerCrypt(&customer);
  Activate(src, cmGost1, "shared");
  Activate(dest, cmXOR, "other");
  src.AssignTo(dest);
  EXPECT_TRUE(dest.GetActive());
  EXPECT_EQ(dest.GetCryptMethod(), cmGost1);
  EXPECT_EQ(dest.GetPassword(), "shared");
  EXPECT_EQ(dest.GetCustomerCrypt(), &customer);
  Bytes plain = Iota(19);
  EXPECT_EQ(Apply(dest, true, 8, plain), Apply(src, true, 8, plain));
  src.SetActive(false);  // dest keeps its own cipher
  EXPECT_NE(Apply(dest, true, 8, plain), plain);

  src.OnEncrypt = [&](TXBDBFCrypt*, uint32_t, void*, int32_t) { ++encrypts; };
  TXBDBFCrypt third;
  src.AssignTo(third);
  EXPECT_FALSE(third.GetActive());
  third.SetActive(true);
  Apply(third, true, 1, plain);
  EXPECT_EQ(encrypts, 1);
}

TEST(CryptObject, CustomerWithoutObjectLeavesBufferUnchanged) {
  TXBDBFCrypt c;
  Activate(c, cmCustomer, "x");
  Bytes plain = Iota(9);
  EXPECT_EQ(Apply(c, true, 1, plain), plain);
  EXPECT_EQ(Apply(c, false, 1, plain), plain);
}

namespace {

// The block kernels this processor can run: the portable one always, the
// vector ones when present. Restores the choice made at start.
class EachKernel {
 public:
  EachKernel() : saved_(TGostCrypt::ActiveKernel()), kernels_(TGostCrypt::AvailableKernels()) {}
  ~EachKernel() { TGostCrypt::SelectKernel(saved_); }
  template <typename Fn>
  void Run(Fn fn) {
    for (auto k : kernels_) {
      TGostCrypt::SelectKernel(k);
      SCOPED_TRACE(TGostCrypt::KernelName(k));
      fn();
    }
  }

 private:
  TGostCrypt::Kernel saved_;
  std::vector<TGostCrypt::Kernel> kernels_;
};

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Bytes as records of text fields hold them: runs of blanks (the padding,
// whole blank blocks at every position) between short runs of other bytes,
// some of them blanks too.
Bytes RecordLikeBytes(std::mt19937& rng, size_t n) {
  Bytes b(n, ' ');
  for (size_t i = 0; i < n;) {
    i += rng() % 40;
    for (size_t e = std::min(n, i + 1 + rng() % 12); i < e; ++i)
      b[i] = rng() % 4 == 0 ? uint8_t(' ') : static_cast<uint8_t>(rng());
  }
  return b;
}

}  // namespace

// The bulk block function equals libgcrypt's ECB for every count of blocks
// around the kernels' group sizes, in both directions and on both kernels.
TEST(CryptGost, BulkBlocksEqualLibgcryptOnEveryKernel) {
  GcryGost ref;
  std::mt19937 rng(16);
  EachKernel kernels;
  kernels.Run([&] {
    for (size_t n :
         {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 200}) {
      TGostCrypt::Key key;
      for (auto& w : key) w = rng();
      auto mine = TGostCrypt::FromKey(key);
      ref.SetKey(key);
      Bytes plain = RandomBytes(rng, 8 * n), ours = plain, theirs = plain;
      mine->EncryptBlocks(ours.data(), n);
      for (size_t i = 0; i < n; ++i) ref.Encrypt(theirs.data() + 8 * i);
      ASSERT_EQ(ours, theirs) << "blocks " << n;
      mine->DecryptBlocks(ours.data(), n);
      ASSERT_EQ(ours, plain) << "blocks " << n;
    }
  });
}

// With the gamma sequences prepared a buffer call gives the same bytes and
// leaves the same G1, G2 as without them, for sizes with and without a tail,
// record-sized ones included, on both kernels.
TEST(CryptGost, PreparedGammaGivesTheSameBytesAndState) {
  std::mt19937 rng(1964);
  EachKernel kernels;
  kernels.Run([&] {
    for (auto make : {&TGostCrypt::Create, &TGostCrypt::CreateGost1}) {
      auto plain_way = make("Quality 2026");
      auto fast = make("Quality 2026");
      fast->PrepareGamma(1964);
      ASSERT_EQ(fast->PreparedGammaBlocks(), 246);
      for (int32_t size : {1, 7, 8, 9, 16, 63, 64, 100, 129, 255, 1963, 1964}) {
        for (uint32_t ctx : {0u, 1u, 77u, 255u, 256u, 100001u}) {
          Bytes plain = RandomBytes(rng, size_t(size));
          Bytes a = plain, b = plain;
          plain_way->EncryptBuffer(ctx, a.data(), size);
          fast->EncryptBuffer(ctx, b.data(), size);
          ASSERT_EQ(a, b) << "size " << size << " ctx " << ctx;
          EXPECT_EQ(fast->G1(), plain_way->G1());
          EXPECT_EQ(fast->G2(), plain_way->G2());
          plain_way->DecryptBuffer(ctx, a.data(), size);
          fast->DecryptBuffer(ctx, b.data(), size);
          ASSERT_EQ(a, plain) << "size " << size << " ctx " << ctx;
          ASSERT_EQ(b, plain) << "size " << size << " ctx " << ctx;
          EXPECT_EQ(fast->G1(), plain_way->G1());
          EXPECT_EQ(fast->G2(), plain_way->G2());
        }
      }
      // A buffer longer than the prepared sequences takes the plain way.
      Bytes big = RandomBytes(rng, 3000), a = big, b = big;
      plain_way->EncryptBuffer(5, a.data(), 3000);
      fast->EncryptBuffer(5, b.data(), 3000);
      EXPECT_EQ(a, b);
    }
  });
}

// Records encrypted and decrypted together give the bytes and leave the G1,
// G2 of one buffer call a record in order: whole-block and odd record sizes,
// runs that wrap the context's low byte and cross the gathering chunks,
// sizes the prepared sequences do not reach.
TEST(CryptGost, RecordsTogetherEqualOneCallARecord) {
  std::mt19937 rng(2048);
  EachKernel kernels;
  kernels.Run([&] {
    for (auto make : {&TGostCrypt::Create, &TGostCrypt::CreateGost1}) {
      for (int32_t size : {1, 5, 8, 13, 64, 100, 257, 1964}) {
        for (bool prepared : {true, false}) {
          auto one = make("records"), together = make("records");
          if (prepared) together->PrepareGamma(size);
          for (auto [first, count] :
               {std::pair<uint32_t, uint32_t>{1, 1}, {250, 7}, {9, 300}, {65530, 40}}) {
            if (size_t(size) * count > 400000) continue;
            const bool text = count % 2 == 0;
            const Bytes plain = text ? RecordLikeBytes(rng, size_t(size) * count)
                                     : RandomBytes(rng, size_t(size) * count);
            Bytes enc = plain;
            for (uint32_t i = 0; i < count; ++i)
              one->EncryptBuffer(first + i, enc.data() + size_t(i) * size, size);
            Bytes enc_together = plain;
            together->EncryptRecords(first, enc_together.data(), count, size);
            ASSERT_EQ(enc_together, enc)
                << "size " << size << " first " << first << (prepared ? " prepared" : "");
            EXPECT_EQ(together->G1(), one->G1());
            EXPECT_EQ(together->G2(), one->G2());
            Bytes a = enc, b = enc;
            for (uint32_t i = 0; i < count; ++i)
              one->DecryptBuffer(first + i, a.data() + size_t(i) * size, size);
            together->DecryptRecords(first, b.data(), count, size);
            ASSERT_EQ(a, plain) << "size " << size << " first " << first;
            ASSERT_EQ(b, plain) << "size " << size << " first " << first
                                << (prepared ? " prepared" : "");
            EXPECT_EQ(together->G1(), one->G1());
            EXPECT_EQ(together->G2(), one->G2());
          }
        }
      }
    }
  });
}

// The cipher object encrypts and decrypts records together for every
// method, and through its events record by record with each record's own
// number; only the methods without events may encrypt later.
TEST(CryptObject, RecordsTogetherEqualOneCallARecord) {
  std::mt19937 rng(4096);
  for (TCryptMethod m : {cmXOR, cmGost, cmGost1}) {
    TXBDBFCrypt c;
    c.SetRecordSize(45);
    Activate(c, m, "records");
    EXPECT_TRUE(c.EncryptsWithoutEvents()) << m;
    const Bytes plain = RandomBytes(rng, 45 * 20);
    Bytes enc = plain, together = plain;
    for (uint32_t i = 0; i < 20; ++i) c.Encrypt(300 + i, enc.data() + 45 * i, 45);
    c.EncryptRecords(300, together.data(), 20, 45);
    EXPECT_EQ(together, enc) << m;
    c.DecryptRecords(300, enc.data(), 20, 45);
    EXPECT_EQ(enc, plain) << m;
  }
  TXBDBFCrypt events;
  std::vector<uint32_t> contexts;
  const auto record = [&](TXBDBFCrypt*, uint32_t c, void* b, int32_t) {
    contexts.push_back(c);
    static_cast<uint8_t*>(b)[0] ^= 1;
  };
  events.OnDecrypt = record;
  events.OnEncrypt = record;
  Activate(events, cmGost, "x");
  EXPECT_FALSE(events.EncryptsWithoutEvents());
  Bytes three(3 * 10, 0);
  events.DecryptRecords(41, three.data(), 3, 10);
  events.EncryptRecords(7, three.data(), 3, 10);
  EXPECT_EQ(contexts, (std::vector<uint32_t>{41, 42, 43, 7, 8, 9}));
  EXPECT_EQ(three[0] + three[10] + three[20], 0);
  TXBDBFCrypt off;
  EXPECT_FALSE(off.EncryptsWithoutEvents());
}

// Chosen blocks of several records decrypted together give the bytes of the
// whole decrypt in the chosen blocks and leave the others encrypted, with and
// without prepared sequences, for every method and kernel.
TEST(CryptObject, DecryptGatheredOpensTheChosenBlocksOnly) {
  std::mt19937 rng(77);
  EachKernel kernels;
  kernels.Run([&] {
    for (TCryptMethod m : {cmXOR, cmGost, cmGost1}) {
      for (int32_t size : {13, 100, 1964}) {
        for (int32_t prepared : {size, 0}) {
          TXBDBFCrypt c;
          c.SetRecordSize(prepared);
          Activate(c, m, "gathered");
          const size_t blocks = (size_t(size) + 7) / 8, stride = (blocks + 7) / 8;
          const uint32_t count = 9;
          const Bytes plain = prepared == 0 ? RandomBytes(rng, size_t(size) * count)
                                            : RecordLikeBytes(rng, size_t(size) * count);
          Bytes enc = plain;
          std::vector<uint32_t> contexts;
          std::vector<uint8_t*> records;
          for (uint32_t i = 0; i < count; ++i) {
            contexts.push_back(250 + 3 * i);
            c.Encrypt(contexts.back(), enc.data() + size_t(i) * size, size);
          }
          Bytes got = enc;
          for (uint32_t i = 0; i < count; ++i) records.push_back(got.data() + size_t(i) * size);
          Bytes masks(stride * count);
          for (auto& x : masks) x = uint8_t(rng() % 3 == 0 ? 0 : rng());
          c.DecryptGathered(size, count, contexts.data(), records.data(), masks.data(), stride);
          for (uint32_t i = 0; i < count; ++i)
            for (int32_t j = 0; j < size; ++j) {
              const size_t b = size_t(j) / 8, at = size_t(i) * size + size_t(j);
              const bool chosen = (masks[i * stride + b / 8] >> (b % 8)) & 1;
              ASSERT_EQ(got[at], chosen ? plain[at] : enc[at])
                  << m << " size " << size << " record " << i << " byte " << j;
            }
        }
      }
    }
  });
}

// Decrypting part of a record gives exactly the bytes of the whole decrypt in
// every block the part touches, and leaves every other block encrypted; with
// and without prepared sequences, for the XOR gamma too.
TEST(CryptObject, DecryptPartEqualsWholeDecryptOnTheTouchedBlocks) {
  std::mt19937 rng(8);
  EachKernel kernels;
  kernels.Run([&] {
    for (TCryptMethod m : {cmXOR, cmGost, cmGost1}) {
      for (int32_t prepared : {0, 45}) {
        TXBDBFCrypt c;
        c.SetRecordSize(prepared);
        Activate(c, m, "part");
        ASSERT_TRUE(c.CanDecryptPart());
        for (int32_t size : {1, 8, 13, 45}) {
          Bytes plain = RandomBytes(rng, size_t(size));
          Bytes enc = Apply(c, true, 300, plain);
          for (int32_t from = 0; from < size; ++from)
            for (int32_t to = from + 1; to <= size; ++to) {
              Bytes part = enc;
              c.DecryptPart(300, part.data(), size, from, to);
              for (int32_t i = 0; i < size; ++i) {
                const bool touched = i / 8 >= from / 8 && i / 8 <= (to - 1) / 8;
                ASSERT_EQ(part[i], touched ? plain[i] : enc[i])
                    << m << " size " << size << " [" << from << "," << to << ") byte " << i;
              }
            }
        }
      }
    }
  });
  TXBDBFCrypt events;
  events.OnDecrypt = [](TXBDBFCrypt*, uint32_t, void*, int32_t) {};
  Activate(events, cmGost, "x");
  EXPECT_FALSE(events.CanDecryptPart());
  TXBDBFCrypt off;
  EXPECT_FALSE(off.CanDecryptPart());
}
