// The table cipher over 1 MiB buffers: GOST gamma encrypt and decrypt, the XOR
// gamma, the bulk block function on the portable, the AVX2 and the AVX-512
// kernel (argument kernel 0, 1, 2), and libgcrypt's GOST 28147-89 ECB on the
// same bytes as a yardstick.
//
// "Records" decrypts the megabyte as product-sized records (1,964 bytes) with
// their record numbers as contexts, as a table scan does, with the gamma
// sequences prepared for that size.
//
// "EncryptRecords" encrypts the megabyte as reference-table records (321
// bytes) together, as the flush of gathered appends does: text:1 holds
// short texts in blank-padded fields, as the table's records do, text:0
// random bytes.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tables/format/dbf_crypt.h"
#include "tables/format/gost_crypt.h"

namespace {

constexpr size_t kSize = 1 << 20;
constexpr int32_t kRecordSize = 1964;

std::vector<uint8_t> RandomBytes() {
  std::vector<uint8_t> b(kSize);
  std::mt19937 rng(1);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Runs the body with the given block kernel, restoring the choice after.
struct KernelScope {
  explicit KernelScope(benchmark::State& state, TGostCrypt::Kernel k)
      : saved(TGostCrypt::ActiveKernel()) {
    TGostCrypt::SelectKernel(k);
    if (TGostCrypt::ActiveKernel() != k) state.SkipWithError("kernel not on this processor");
    state.SetLabel(TGostCrypt::KernelName(k));
  }
  ~KernelScope() { TGostCrypt::SelectKernel(saved); }
  TGostCrypt::Kernel saved;
};

TGostCrypt::Kernel KernelArg(const benchmark::State& s) {
  return static_cast<TGostCrypt::Kernel>(s.range(0));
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

// 1 MiB as records of the product table's size, gamma sequences prepared.
void BM_GostDecryptRecords(benchmark::State& state) {
  KernelScope scope(state, KernelArg(state));
  TXBDBFCrypt crypt;
  crypt.SetCryptMethod(cmGost);
  crypt.SetPassword("benchmark password");
  crypt.SetRecordSize(kRecordSize);
  crypt.SetActive(true);
  auto buf = RandomBytes();
  const size_t records = kSize / kRecordSize;
  for (auto _ : state) {
    for (size_t r = 0; r < records; ++r)
      crypt.Decrypt(uint32_t(r + 1), buf.data() + r * kRecordSize, kRecordSize);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records * kRecordSize));
}

// 1 MiB as reference-table records, encrypted together with their numbers as
// contexts, gamma sequences prepared.
void BM_GostEncryptRecords(benchmark::State& state) {
  constexpr int32_t kRefRecord = 321;
  TXBDBFCrypt crypt;
  crypt.SetCryptMethod(cmGost);
  crypt.SetPassword("benchmark password");
  crypt.SetRecordSize(kRefRecord);
  crypt.SetActive(true);
  const size_t records = kSize / kRefRecord;
  std::vector<uint8_t> plain = RandomBytes();
  if (state.range(0) != 0) {
    // A blank deleted flag, then PRODUCT C 100, VCD_ID C 20, GROUPNAME C 100
    // and ITEMNAME C 100, each with a short text.
    std::fill(plain.begin(), plain.end(), uint8_t(' '));
    const std::pair<int, std::string> texts[] = {
        {1, "PN-004711_2"}, {101, "vcd_17_3"}, {121, "PPAP Element 11"}, {221, "Item name 17"}};
    for (size_t r = 0; r < records; ++r)
      for (const auto& [at, text] : texts)
        std::copy(text.begin(), text.end(), plain.begin() + r * kRefRecord + at);
  }
  std::vector<uint8_t> buf(records * kRefRecord);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(plain.begin(), plain.begin() + buf.size(), buf.begin());
    state.ResumeTiming();
    crypt.EncryptRecords(1, buf.data(), uint32_t(records), kRefRecord);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}

// The bare block function over 1 MiB of independent blocks (ECB).
void BM_GostDecryptBlocks(benchmark::State& state) {
  KernelScope scope(state, KernelArg(state));
  auto gost = TGostCrypt::Create("benchmark password");
  auto buf = RandomBytes();
  for (auto _ : state) {
    gost->DecryptBlocks(buf.data(), kSize / 8);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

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
    gcry_cipher_decrypt(h, buf.data(), buf.size(), nullptr, 0);
    benchmark::DoNotOptimize(buf.data());
  }
  gcry_cipher_close(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_GostEncryptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GostDecryptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XorBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GostDecryptRecords)
    ->DenseRange(0, 2)
    ->ArgNames({"kernel"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GostEncryptRecords)
    ->DenseRange(0, 1)
    ->ArgNames({"text"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GostDecryptBlocks)
    ->DenseRange(0, 2)
    ->ArgNames({"kernel"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgcryptGost28147Ecb)->Unit(benchmark::kMillisecond);
