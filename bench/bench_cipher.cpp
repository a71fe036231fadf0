// The table cipher over 1 MiB buffers: GOST gamma encrypt and decrypt, the XOR
// gamma, and libgcrypt's GOST 28147-89 ECB on the same bytes as a yardstick.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tables/format/dbf_crypt.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> RandomBytes() {
  std::vector<uint8_t> b(kSize);
  std::mt19937 rng(1);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void RunMethod(benchmark::State& state, TCryptMethod method, bool encrypt) {
  TXBDBFCrypt crypt;
  crypt.SetCryptMethod(method);
  crypt.SetPassword("benchmark password");
  crypt.SetActive(true);
  auto buf = RandomBytes();
  for (auto _ : state) {
    if (encrypt)
      crypt.Encrypt(1, buf.data(), static_cast<int32_t>(buf.size()));
    else
      crypt.Decrypt(1, buf.data(), static_cast<int32_t>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_GostEncryptBuffer(benchmark::State& s) { RunMethod(s, cmGost, true); }
void BM_GostDecryptBuffer(benchmark::State& s) { RunMethod(s, cmGost, false); }
void BM_XorBuffer(benchmark::State& s) { RunMethod(s, cmXOR, true); }

void BM_LibgcryptGost28147Ecb(benchmark::State& state) {
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
      gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, (void*)"1.2.643.2.2.30.0", 0) != 0) {
    state.SkipWithError("libgcrypt GOST28147 unavailable");
    return;
  }
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 37 + 5);
  gcry_cipher_setkey(h, key, sizeof key);
  auto buf = RandomBytes();
  for (auto _ : state) {
    gcry_cipher_encrypt(h, buf.data(), buf.size(), nullptr, 0);
    benchmark::DoNotOptimize(buf.data());
  }
  gcry_cipher_close(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_GostEncryptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GostDecryptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XorBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgcryptGost28147Ecb)->Unit(benchmark::kMillisecond);
