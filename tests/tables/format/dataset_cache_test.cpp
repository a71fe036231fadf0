// The read cache on its own: block-wise fills in both directions, the end
// flags, positioned fills and lookups, over a source that records its reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "tables/format/dbf_cache.h"
#include "tests/tables/format/physical_filler.h"

namespace {

// N records of 4 bytes; record n holds n in its bytes. Remembers each read.
class FakeSource : public xb::RecordSource {
 public:
  explicit FakeSource(uint32_t n) : n_(n) {}
  uint32_t ReadRecords(uint32_t first, uint32_t count, uint8_t* dest) override {
    reads.emplace_back(first, count);
    uint32_t k = 0;
    for (uint32_t r = first; r < first + count && r <= n_; ++r, ++k)
      std::memcpy(dest + k * 4, &r, 4);
    return k;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  uint32_t n_;
};

using test_support::PhysicalFiller;

struct CacheFixture {
  explicit CacheFixture(uint32_t records, uint32_t per_block = 4)
      : a(per_block * 4), b(per_block * 4), src(records), filler(cache, src) {
    cache.Attach(a.data(), b.data(), per_block, 4);
  }
  uint32_t CurrentValue() {
    uint32_t v = 0;
    std::memcpy(&v, cache.current(), 4);
    return v;
  }
  std::vector<uint8_t> a, b;
  xb::ReadCache cache;
  FakeSource src;
  PhysicalFiller filler;
};

TEST(DatasetCache, ForwardWalkReadsBlockWiseAndFindsTheEnd) {
  CacheFixture f(10);
  f.cache.FillFirst(f.src);
  std::vector<uint32_t> seen;
  for (;;) {
    f.cache.Next(f.filler);
    if (f.cache.at_eof()) break;
    EXPECT_EQ(f.CurrentValue(), f.cache.current_recno());
    seen.push_back(f.cache.current_recno());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // 1-4, 5-8, 9-10, then one read that finds nothing.
  std::vector<std::pair<uint32_t, uint32_t>> expected{{1, 4}, {5, 4}, {9, 4}, {11, 4}};
  EXPECT_EQ(f.src.reads, expected);
  // After the end, one step back gives the last record again without a read.
  f.cache.Prior(f.filler);
  EXPECT_FALSE(f.cache.at_eof());
  EXPECT_EQ(f.cache.current_recno(), 10u);
  EXPECT_EQ(f.CurrentValue(), 10u);
  EXPECT_EQ(f.src.reads.size(), 4u);
}

TEST(DatasetCache, BackwardWalkFromTheEndReadsBlockWise) {
  CacheFixture f(10);
  f.cache.FillLast(f.src, 10);
  std::vector<uint32_t> seen;
  for (;;) {
    f.cache.Prior(f.filler);
    if (f.cache.at_bof()) break;
    EXPECT_EQ(f.CurrentValue(), f.cache.current_recno());
    seen.push_back(f.cache.current_recno());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  std::vector<std::pair<uint32_t, uint32_t>> expected{{7, 4}, {3, 4}, {1, 2}};
  EXPECT_EQ(f.src.reads, expected);
  f.cache.Next(f.filler);
  EXPECT_EQ(f.cache.current_recno(), 1u);
}

TEST(DatasetCache, EmptySourceGivesBothEndsAtOnce) {
  CacheFixture f(0);
  f.cache.FillFirst(f.src);
  EXPECT_TRUE(f.cache.at_bof());
  EXPECT_TRUE(f.cache.at_eof());
  f.cache.FillLast(f.src, 0);
  EXPECT_TRUE(f.cache.at_bof());
  EXPECT_TRUE(f.cache.at_eof());
  f.cache.FillAt(f.src, 3);
  EXPECT_TRUE(f.cache.at_bof());
  EXPECT_TRUE(f.cache.at_eof());
}

TEST(DatasetCache, PositionedFillCentresTheBlock) {
  CacheFixture f(100, 8);
  f.cache.FillAt(f.src, 50);
  EXPECT_EQ(f.src.reads.back(), (std::pair<uint32_t, uint32_t>{46, 8}));
  EXPECT_EQ(f.cache.current_recno(), 50u);
  EXPECT_EQ(f.CurrentValue(), 50u);
  // Near the start the block begins at record 1.
  f.cache.FillAt(f.src, 2);
  EXPECT_EQ(f.src.reads.back(), (std::pair<uint32_t, uint32_t>{1, 8}));
  EXPECT_EQ(f.cache.current_recno(), 2u);
  // Past the end: the block that could be read, position on its first slot.
  f.cache.FillAt(f.src, 103);
  EXPECT_EQ(f.cache.current_recno(), 99u);
}

TEST(DatasetCache, IndexOfTellsNotCachedApartFromSlotZero) {
  CacheFixture f(10);
  f.cache.FillFirst(f.src);
  EXPECT_EQ(f.cache.IndexOf(1), 0);
  EXPECT_EQ(f.cache.IndexOf(4), 3);
  EXPECT_EQ(f.cache.IndexOf(5), -1);
  f.cache.FillLast(f.src, 10);  // tail-aligned 7..10
  EXPECT_EQ(f.cache.IndexOf(7), 0);
  EXPECT_EQ(f.cache.IndexOf(6), -1);
  EXPECT_TRUE(f.cache.Seek(9));
  EXPECT_EQ(f.cache.current_recno(), 9u);
  EXPECT_FALSE(f.cache.Seek(2));
}

// A block an index filled holds numbers in key order, even one number twice
// (a damaged index): the lookup answers the first slot that holds it, also
// where a run of consecutive numbers would put it elsewhere.
TEST(DatasetCache, IndexOfInABlockInKeyOrderAnswersTheFirstSlot) {
  CacheFixture f(10);
  f.cache.FillFirst(f.src);
  const uint32_t key_order[] = {1, 3, 3, 2};
  std::copy(std::begin(key_order), std::end(key_order), f.cache.recnos());
  f.cache.SetContent(4, false, 0);
  EXPECT_EQ(f.cache.IndexOf(3), 1);
  EXPECT_EQ(f.cache.IndexOf(2), 3);
  EXPECT_EQ(f.cache.IndexOf(1), 0);
  EXPECT_EQ(f.cache.IndexOf(4), -1);
  // A fill in physical order again: consecutive numbers.
  f.cache.FillAt(f.src, 6);
  EXPECT_EQ(f.cache.IndexOf(5), 1);
  EXPECT_EQ(f.cache.IndexOf(3), -1);
}

TEST(DatasetCache, FailedForwardReadKeepsTheCachedRecords) {
  // One record per block: the read past the end must not touch the slot.
  CacheFixture f(1, 1);
  f.cache.FillFirst(f.src);
  f.cache.Next(f.filler);
  EXPECT_EQ(f.cache.current_recno(), 1u);
  f.cache.Next(f.filler);
  EXPECT_TRUE(f.cache.at_eof());
  f.cache.Prior(f.filler);
  EXPECT_EQ(f.cache.current_recno(), 1u);
  EXPECT_EQ(f.CurrentValue(), 1u);
}

}  // namespace

namespace {

TEST(DatasetCache, AnAppendedRecordJoinsTheRunAtTheTail) {
  CacheFixture f(10);
  f.cache.FillLast(f.src, 10);  // 7..10, full
  uint32_t eleven = 11;
  f.cache.AppendRecord(11, reinterpret_cast<uint8_t*>(&eleven));
  EXPECT_EQ(f.cache.count(), 4u);
  EXPECT_EQ(f.cache.IndexOf(7), -1);
  EXPECT_EQ(f.cache.IndexOf(8), 0);
  EXPECT_EQ(f.cache.current_recno(), 11u);
  EXPECT_EQ(f.CurrentValue(), 11u);
  f.cache.Prior(f.filler);
  EXPECT_EQ(f.cache.current_recno(), 10u);
  EXPECT_EQ(f.CurrentValue(), 10u);
  // Not following the cached run: the new record is cached alone.
  f.cache.FillFirst(f.src);
  uint32_t twenty = 20;
  f.cache.AppendRecord(20, reinterpret_cast<uint8_t*>(&twenty));
  EXPECT_EQ(f.cache.count(), 1u);
  EXPECT_EQ(f.CurrentValue(), 20u);
  EXPECT_TRUE(f.cache.EndsWith(20));
}

}  // namespace
