// The table cipher: GOST 28147-89 with the S-boxes of the GOST R 34.11-94 test
// parameter set, used in a gamma mode of its own, and a plain XOR gamma.
//
// A buffer call is seeded by a 32-bit Context (the record number, or the byte
// offset of a memo value or index page); only its low byte counts. The key is
// derived from the table password by one of two key schedules:
//   schedule A (Create)      for the XOR gamma and the GOST method,
//   schedule B (CreateGost1) for the second GOST method.
// Both schedules and the initial gamma use fixed values of this program
// (kGostScheduleAConstant, kGostScheduleBConstant, GostContextPartner): tables
// written with one choice read only with the same choice, so they never change.
//
// Block layout: the 8 bytes of a block are two little-endian 32-bit words; the
// first four bytes are word 1 (N1), the last four word 2 (N2). The gamma G1, G2
// is laid onto the data in the same layout.
//
// The gamma of a buffer call depends only on the Context's low byte and the
// block position, so for records of a known size the object can keep the 256
// gamma sequences (PrepareGamma); every block of a record is then decrypted
// on its own, and several blocks side by side. The block function runs on
// many blocks at once with AVX2 or AVX-512 when the processor has them.
//
// Calls on one object must not overlap: each buffer call overwrites G1, G2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The first key-schedule constant (schedule A): G2 = CRC32(password) XOR it.
inline constexpr uint32_t kGostScheduleAConstant = 0x6C3E9A51u;
// The second key-schedule constant (schedule B): G2 = CRC32ReverseOdd XOR it.
inline constexpr uint32_t kGostScheduleBConstant = 0xB7D4208Fu;

// The mapping r of the Context's low byte to the second CRC-table index of the
// initial gamma: an affine permutation of the bytes without a fixed point
// (167c + 59 = c has no solution modulo 256, since 166c is even and -59 odd).
constexpr uint8_t GostContextPartner(uint8_t c) { return static_cast<uint8_t>(167u * c + 59u); }

// Calls run(b, e) for each run [b, e) of blocks below `blocks` whose bits
// are set in `mask` (block b is bit b % 8 of byte b / 8); bytes without a set
// bit are passed over at once.
template <typename Run>
inline void ForEachBlockRun(const uint8_t* mask, size_t blocks, Run run) {
  auto set = [mask](size_t b) { return (mask[b >> 3] >> (b & 7)) & 1; };
  for (size_t b = 0; b < blocks;) {
    if ((b & 7) == 0 && mask[b >> 3] == 0) {
      b += 8;
      continue;
    }
    if (!set(b)) {
      ++b;
      continue;
    }
    size_t e = b + 1;
    while (e < blocks && set(e)) ++e;
    run(b, e);
    b = e;
  }
}

class TGostCrypt {
 public:
  using Key = std::array<uint32_t, 8>;

  // Key schedule A (methods cmXOR and cmGost).
  static std::unique_ptr<TGostCrypt> Create(const std::string& password);
  // Key schedule B (method cmGost1).
  static std::unique_ptr<TGostCrypt> CreateGost1(const std::string& password);
  // An object with a given key and zero gamma; lets the block function be
  // checked against other implementations of the standard.
  static std::unique_ptr<TGostCrypt> FromKey(const Key& key);

  // The GOST gamma mode, in place. Size <= 0 changes nothing. After a call
  // G1, G2 hold the gamma of the buffer's last (partial) block.
  void EncryptBuffer(uint32_t context, void* buff, int32_t size);
  void DecryptBuffer(uint32_t context, void* buff, int32_t size);
  // Decrypts, in a buffer of `size` bytes encrypted as a whole, only the
  // 8-byte blocks holding bytes [from, to); the other bytes stay as they
  // are. Leaves G1, G2 unchanged.
  void DecryptPart(uint32_t context, void* buff, int32_t size, int32_t from, int32_t to);
  // Encrypts `count` records of `size` bytes laid one after the other, record
  // i with context first + i, as that many EncryptBuffer calls in order would
  // (G1, G2 end as the last call leaves them); with the prepared gamma the
  // blocks of all the records go through the block kernel together.
  void EncryptRecords(uint32_t first, void* buff, size_t count, int32_t size);
  // Decrypts `count` records of `size` bytes laid one after the other, record
  // i encrypted with context first + i, as that many DecryptBuffer calls in
  // order would (G1, G2 end as the last call leaves them); with the prepared
  // gamma the blocks of all the records go through the block kernel together.
  void DecryptRecords(uint32_t first, void* buff, size_t count, int32_t size);
  // Decrypts chosen blocks of `count` buffers of `size` bytes, each encrypted
  // as a whole: in buffer i (context contexts[i], bytes at records[i]) the
  // blocks whose bits are set in masks + i x stride (block b is bit b % 8 of
  // byte b / 8; the partial last block counts as a block). With the prepared
  // gamma the blocks of all the buffers go through the kernel together.
  // Leaves G1, G2 unchanged.
  void DecryptGathered(int32_t size, size_t count, const uint32_t* contexts,
                       uint8_t* const* records, const uint8_t* masks, size_t stride);
  // The XOR gamma on the blocks holding bytes [from, to) of a buffer of
  // `size` bytes.
  void XorPart(uint32_t context, void* buff, int32_t size, int32_t from, int32_t to) const;
  // Keeps the 256 gamma sequences for buffers of up to `size` bytes (the
  // record size of a table), so that buffer calls of that size need one block
  // function a block instead of two and any block can be decrypted alone.
  // Sizes above kMaxGammaBytes are left to the plain way.
  void PrepareGamma(int32_t size);
  int32_t PreparedGammaBlocks() const { return gamma_blocks_; }
  static constexpr int32_t kMaxGammaBytes = 16384;

  // The block function over `n` independent 8-byte blocks (electronic code
  // book), in place.
  void EncryptBlocks(void* data, size_t n) const;
  void DecryptBlocks(void* data, size_t n) const;

  // Which block kernel runs the bulk operations: the portable one, AVX2
  // (eight blocks a pass) or AVX-512 with byte permutes (sixteen blocks a
  // pass). The best the processor has is chosen at start; tests switch to
  // run each.
  enum class Kernel { kScalar, kAvx2, kAvx512 };
  static bool Avx2Available();
  static bool Avx512Available();
  // The kernels this processor runs, the portable one first.
  static std::vector<Kernel> AvailableKernels();
  static const char* KernelName(Kernel k);
  static Kernel ActiveKernel();
  // Selecting a kernel the processor lacks selects the best one below it.
  static void SelectKernel(Kernel k);
  // Blocks the active kernel does in one pass (1 for the portable one).
  static size_t KernelBlocks();
  // The XOR gamma, in place; the same call encrypts and decrypts.
  void XorBuffer(uint32_t context, void* buff, int32_t size) const;

  // One 8-byte block in place (words as laid out above).
  void EncryptBlock(uint32_t& w1, uint32_t& w2) const;
  void DecryptBlock(uint32_t& w1, uint32_t& w2) const;
  void EncryptBlock(void* block8) const;
  void DecryptBlock(void* block8) const;

  // Counter step of a two-word gamma (the standard's constants C2 and C1;
  // the second word adds modulo 2^32 - 1).
  static void StepGamma(uint32_t& g1, uint32_t& g2);

  // The eight CRC-32 variants of a password (positions counted from 1).
  static uint32_t CRC32(const std::string& s);
  static uint32_t CRC32Reverse(const std::string& s);
  static uint32_t CRC32Even(const std::string& s);
  static uint32_t CRC32Odd(const std::string& s);
  static uint32_t CRC32ReverseEven(const std::string& s);
  static uint32_t CRC32ReverseOdd(const std::string& s);
  static uint32_t CRC32Third(const std::string& s);
  static uint32_t CRC32NotThird(const std::string& s);
  // Entry i of the standard reflected CRC-32 table.
  static uint32_t CrcTable(uint8_t i);

  const Key& KeyWords() const { return k_; }
  uint32_t G1() const { return g1_; }
  uint32_t G2() const { return g2_; }
  const std::string& Password() const { return password_; }

 private:
  TGostCrypt() = default;
  void ScheduleA();
  void ScheduleB();
  void InitialGamma(uint32_t context);
  void NextGamma();
  void ExpandKey();
  // Gamma blocks 1 .. count of a context: from the prepared sequences when they
  // reach, else computed into `scratch`.
  const uint8_t* GammaRow(uint32_t context, size_t count, std::vector<uint8_t>& scratch) const;
  // A buffer call through the prepared sequences; false when they do not
  // reach (the caller then runs the gamma itself).
  bool WithPreparedGamma(uint32_t context, void* buff, int32_t size, bool decrypt);
  // G1, G2 as a buffer call of `steps` blocks through this row leaves them.
  void LeaveGamma(const uint8_t* row, size_t steps);

  uint32_t g1_ = 0, g2_ = 0;
  // CRC32 of the password, the XOR gamma's seed; kept apart from G1, which
  // every GOST buffer call overwrites.
  uint32_t password_crc_ = 0;
  Key k_{};
  // The key words in round order, for encryption and for decryption.
  std::array<uint32_t, 32> enc_rounds_{}, dec_rounds_{};
  std::string password_;
  // 256 rows of gamma_blocks_ blocks; row c holds the gamma of context c.
  std::vector<uint8_t> gamma_;
  int32_t gamma_blocks_ = 0;
  // The skeleton of EncryptRecords and DecryptRecords.
  void CryptRecords(bool encrypt, uint32_t first, void* buff, size_t count, int32_t size);
  // Eight blanks, the block that fills most of a record of text fields, and
  // its image under the block function (in memory order): a blank block is
  // sealed, and the image opened, without running the kernel.
  static constexpr uint64_t kBlankBlock = 0x2020202020202020u;
  uint64_t sealed_blank_ = 0;
  // The blocks of several records gathered for one kernel call. DecryptGathered
  // gathers at most kGatherBlocks and keeps where each goes back to;
  // FlushGathered runs them through the block function with `rounds` and
  // puts them back. CryptRecords keeps which blocks of each record it
  // gathered (a bit a block, words of 64).
  static constexpr size_t kGatherBlocks = 2048;
  void FlushGathered(const uint32_t* rounds);
  std::vector<uint8_t> gather_;
  std::vector<uint8_t*> gather_to_;
  size_t gathered_ = 0;
  std::vector<uint64_t> kernel_blocks_;
  std::vector<std::pair<size_t, size_t>> shared_runs_;
};
