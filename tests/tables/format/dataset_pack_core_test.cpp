// The record copy of Pack over raw table images: kept records, new numbers
// and re-encryption, an all-deleted table, and the refusal of a table whose
// records do not decrypt to valid deleted flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_pack.h"
#include "tables/format/proxy_stream.h"
#include "tests/support/fault_stream.h"

namespace {

// A table of one C(4) field: header 32 + descriptor 32 + 0x0D = 65 bytes,
// record size 5.
constexpr uint32_t kHeader = 65;
constexpr uint32_t kRecord = 5;

// Builds a table image: record count at offset 4, header size at 8, record size at 10, and one
// field descriptor from offset 32 ended by 0x0D at 64.
std::string Image(const std::vector<std::string>& records, TXBDBFCrypt* crypt) {
  std::string img(kHeader, '\0');
  img[0] = 0x03;
  uint32_t n = records.size();
  std::memcpy(&img[4], &n, 4);
  img[8] = char(kHeader);
  img[10] = char(kRecord);
  std::memcpy(&img[32], "NAME", 4);
  img[32 + 11] = 'C';
  img[32 + 16] = 4;
  img[64] = 0x0D;
  for (size_t i = 0; i < records.size(); ++i) {
    std::string r = records[i];
    // Each record is encrypted with its 1-based number, so the same bytes encrypt differently at
    // different positions.
    if (crypt) crypt->Encrypt(uint32_t(i + 1), r.data(), kRecord);
    img += r;
  }
  return img;
}

struct Fixture {
  explicit Fixture(const std::vector<std::string>& records, bool cipher) {
    if (cipher) {
      crypt.SetCryptMethod(cmGost);
      crypt.SetPassword("secret");
      crypt.SetActive(true);
    }
    src.SetProxyStreamType(pstInnerStream);
    src.CreateProxyStream();
    std::string img = Image(records, cipher ? &crypt : nullptr);
    src.Write(img.data(), img.size());
    dst.SetProxyStreamType(pstInnerStream);
    dst.CreateProxyStream();
    io.Bind(&src, &crypt, kHeader, kRecord);
    // Room for two records, so five records are read in blocks of 2, 2 and 1, crossing block
    // borders.
    block.resize(kRecord * 2);  // two records per block: several blocks
  }
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    const auto& bytes = dst.InnerStream().Bytes();
    for (size_t off = kHeader; off + kRecord <= bytes.size(); off += kRecord) {
      std::string r(bytes.begin() + off, bytes.begin() + off + kRecord);
      uint32_t n = uint32_t((off - kHeader) / kRecord + 1);
      // Decrypts with the record's new position number, so the check only passes if Pack
      // re-encrypted each kept record under its new number.
      if (crypt.GetActive()) crypt.Decrypt(n, r.data(), kRecord);
      out.push_back(r);
    }
    return out;
  }
  uint32_t HeaderCount() {
    uint32_t n = 0;
    std::memcpy(&n, dst.InnerStream().Bytes().data() + 4, 4);
    return n;
  }
  TXBDBFCrypt crypt;
  TProxyStream src, dst;
  xb::TableIo io;
  std::vector<uint8_t> block;
};

TEST(DatasetPackCore, KeepsLiveRecordsUnderNewNumbersWithAndWithoutCipher) {
  for (bool cipher : {false, true}) {
    Fixture f({" AAAA", "*BBBB", " CCCC", "*DDDD", " EEEE"}, cipher);
    std::vector<std::pair<uint32_t, uint32_t>> moves;
    xb::PackCallbacks cb;
    // keep receives each kept record's old and new numbers, so the deleted records 2 and 4 leave
    // gaps in the old numbers only.
    cb.keep = [&](uint8_t*, uint32_t o, uint32_t n) { moves.emplace_back(o, n); };
    EXPECT_EQ(xb::PackRecords(f.io, f.dst, f.block.data(), 2, cb), 3u);
    EXPECT_EQ(f.Records(), (std::vector<std::string>{" AAAA", " CCCC", " EEEE"})) << cipher;
    EXPECT_EQ(f.HeaderCount(), 3u);
    EXPECT_EQ(f.dst.InnerStream().Bytes().size(), kHeader + 3 * kRecord);
    std::vector<std::pair<uint32_t, uint32_t>> expected{{1, 1}, {3, 2}, {5, 3}};
    EXPECT_EQ(moves, expected);
  }
}

TEST(DatasetPackCore, AllDeletedLeavesTheHeaderAlone) {
  Fixture f({"*AAAA", "*BBBB"}, true);
  EXPECT_EQ(xb::PackRecords(f.io, f.dst, f.block.data(), 2, {}), 0u);
  // With nothing kept, the output holds only the header, and the count written in it is zero.
  EXPECT_EQ(f.dst.InnerStream().Bytes().size(), kHeader);
  EXPECT_EQ(f.HeaderCount(), 0u);
}

TEST(DatasetPackCore, RefusesRecordsWithAForeignDeletedFlag) {
  // Encrypted under one password, packed under another: the flags decrypt to
  // other bytes and the copy stops.
  Fixture f({" AAAA", " BBBB", " CCCC"}, true);
  // The cipher is switched off around the password change and on again, so the pack decrypts the
  // stored records under the other password.
  f.crypt.SetActive(false);
  f.crypt.SetPassword("wrong");
  f.crypt.SetActive(true);
  EXPECT_THROW(xb::PackRecords(f.io, f.dst, f.block.data(), 2, {}), Exception);
}

TEST(DatasetPackCore, AFailingWriteStopsTheCopy) {
  for (const bool short_write : {false, true}) {
    SCOPED_TRACE(short_write ? "short write" : "failed write");
    Fixture f({" AAAA", " BBBB", " CCCC"}, false);
    test_support::FaultStream disk;
    // The fake disk counts writes and fails from the set count on, either refusing the write or,
    // with short_writes, writing less than asked.
    disk.fail_writes_from = 2;
    disk.short_writes = short_write;
    f.dst.Close();
    // The output is switched from the in-memory stream to the faulty disk before the pack runs.
    f.dst.SetProxyStreamType(pstOuterStream);
    f.dst.SetOuterStream(&disk);
    f.dst.CreateProxyStream();
    EXPECT_THROW(xb::PackRecords(f.io, f.dst, f.block.data(), 2, {}), Exception);
    EXPECT_EQ(disk.writes, 2);  // nothing more after the failed write
  }
}

}  // namespace
