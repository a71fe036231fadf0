// Damaged NTX files read straight through the tree: every cut, flipped
// header byte, extreme header or page value, seeded noise and grown file
// either passes the header check and then walks, searches, changes and
// verifies with at most the corruption error, or is refused by the header
// check (never a crash, a loop or an access out of bounds; the suite also
// runs under the address sanitizer).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_compact.h"
#include "tests/support/damaged_bytes.h"
#include "tests/support/ntx_tree_walk.h"
#include "tests/tables/indexes/ntx_fixture.h"

namespace ntx_test {
namespace {

TEST(DamagedNtxFiles, TheTreeReadsOrRaisesTheCorruptionError) {
  TempDir dir;
  const std::string path = dir.File("good.ntx");
  {
    NtxFile f(path);
    for (int i = 0; i < 300; ++i) f.Add("K" + std::to_string((i * 7919) % 1000), uint32_t(i + 1));
    f.Flush();
  }
  const std::string good = ReadFileBytes(path);
  ASSERT_GT(good.size(), 3u * ntx::kPageSize);  // two levels of pages

  test_support::DamageOptions o;
  o.header_size = 64;
  o.fields = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 2}};
  for (size_t page = ntx::kPageSize; page <= good.size(); page += ntx::kPageSize) {
    o.boundaries.push_back(page);
    if (page + 8 > good.size()) continue;
    o.fields.push_back({page, 2});      // item count
    o.fields.push_back({page + 2, 2});  // offset of the first item
    o.fields.push_back(
        {page + xb::LoadLE16(reinterpret_cast<const uint8_t*>(good.data()) + page + 2), 4});
  }
  o.noise_rounds = 400;
  int checked = 0;
  const auto counts =
      test_support::ExpectReadOrRefused<Exception>(good, o, [&](const std::string& bytes) {
        TProxyStream stream;
        stream.SetProxyStreamType(pstInnerStream);
        stream.CreateProxyStream();
        stream.Write(bytes.data(), int64_t(bytes.size()));
        ntx::Header header;
        if (xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize) != ntx::kPageSize ||
            !header.Check(bytes.size()).empty())
          throw Exception("not an NTX file");  // refused where the index opens
        ++checked;
        test_support::ExerciseNtxTree(
            stream, header, bytes.size(), "damaged.ntx", "K500", [](int steps) {
              EXPECT_LT(steps, 200000);  // a damaged tree never walks without end
            });
      });
  EXPECT_GT(checked, 0);
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

// The sorted runs of an index build read back: an intermediate NTX file
// through its page stack, and a spilled sort block. Either gives its items in
// order to the end or raises the read error.
TEST(DamagedNtxFiles, SortedRunsReadOrRaiseReadErrors) {
  TempDir dir;
  const std::string path = dir.File("run.tmp");
  {
    NtxFile f(path);
    for (int i = 0; i < 300; ++i) f.Add("K" + std::to_string((i * 7919) % 1000), uint32_t(i + 1));
    f.Flush();
  }
  const std::string good_run = ReadFileBytes(path);
  test_support::DamageOptions o;
  o.fields = {{4, 4}, {12, 2}, {14, 2}, {18, 2}, {20, 2}};
  for (size_t page = ntx::kPageSize; page <= good_run.size(); page += ntx::kPageSize) {
    o.boundaries.push_back(page);
    if (page + 4 <= good_run.size()) o.fields.push_back({page, 2});
  }
  auto walk = [](TXBNTXIndexIterator& it) {
    it.Open();
    int steps = 0;
    for (; !it.Eof() && steps < 1000000; ++steps) it.Next();
    EXPECT_LT(steps, 1000000);
  };
  const auto runs =
      test_support::ExpectReadOrRefused<EReadError>(good_run, o, [&](const std::string& bytes) {
        WriteFileBytes(path, bytes);
        TXBNTXIterator it(path);
        walk(it);
      });
  EXPECT_GT(runs.read, 0);
  EXPECT_GT(runs.refused, 0);

  // A sort block of key size 4: count, offsets, then record number and key
  // per item.
  const uint16_t key_size = 4;
  const uint32_t block = 256;
  const uint32_t m = ntx_build::SortBlockItems(block, key_size);
  std::string good_block(block, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    xb::StoreLE16(reinterpret_cast<uint8_t*>(good_block.data()) + at, v);
  };
  for (uint32_t i = 0; i <= m; ++i) put16(2 + 2 * i, uint16_t(2 * m + 4 + i * 8));
  for (uint32_t i = 0; i < 5; ++i) {
    const size_t slot = 2 * m + 4 + i * 8;
    xb::StoreLE32(reinterpret_cast<uint8_t*>(good_block.data()) + slot, 10 + i);
    const std::string key = "KEY" + std::to_string(i);
    std::memcpy(good_block.data() + slot + 4, key.data(), 4);
  }
  put16(0, 5);
  test_support::DamageOptions b;
  b.fields = {{0, 2}};
  for (uint32_t i = 0; i < 6; ++i) b.fields.push_back({2 + 2 * i, 2});
  b.boundaries = {2, 2 * m + 4};
  const auto blocks =
      test_support::ExpectReadOrRefused<EReadError>(good_block, b, [&](const std::string& bytes) {
        WriteFileBytes(path, bytes);
        TXBNTXBlockIterator it(path, block, key_size);
        walk(it);
      });
  EXPECT_GT(blocks.read, 0);
  EXPECT_GT(blocks.refused, 0);
}

}  // namespace
}  // namespace ntx_test
