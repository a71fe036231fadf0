// The NTX page cache on a file of numbered pages: pages found in their
// blocks at any cache size, least-recently-used recycling of a limited cache
// (pins respected, dirty pages written first), the limits' messages, the
// dirty range of a block written in one write, the use clock going round,
// the block list in file order and the cipher kept out of cached pages.
#include "tables/indexes/ntx_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_files.h"

namespace {

constexpr uint32_t kPage = 1024;
const char kNoBuffers[] =
    "TXBNTXBuffers.GetNTXBuffer: There is no enough free NTX page buffers! Increase LimitPages "
    "property.";

// A file of `pages` pages; page p holds p in its first four bytes.
struct PageFile {
  explicit PageFile(int pages) {
    stream.SetFileName(dir.File("pages.ntx"));
    stream.CreateProxyStream();
    std::vector<uint8_t> page(kPage, 0);
    for (int p = 0; p < pages; ++p) {
      std::memcpy(page.data(), &p, 4);
      xb::WriteAt(stream, int64_t(p) * kPage, page.data(), kPage);
    }
  }
  // The number page `offset` holds through the cache, its block unpinned.
  uint32_t Number(TXBNTXBuffers& cache, uint32_t offset) {
    uint8_t* page = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(stream, offset, true, &page);
    uint32_t n = 0;
    std::memcpy(&n, page, 4);
    EXPECT_EQ(node->offset, offset);
    EXPECT_EQ(node->page(), page);
    cache.FreeNTXBuffer(node->block);
    return n;
  }
  // Sets the number page `offset` holds through the cache (read false: a
  // new page, not read), marked dirty and unpinned.
  void Change(TXBNTXBuffers& cache, uint32_t offset, uint32_t value, bool read = true) {
    uint8_t* page = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(stream, offset, read, &page);
    std::memcpy(page, &value, 4);
    node->dirty = true;
    cache.FreeNTXBuffer(node->block);
  }
  uint32_t OnDisk(uint32_t offset) {
    uint32_t n = 0;
    xb::ReadAt(stream, offset, &n, 4);
    return n;
  }
  test_support::TempDir dir;
  TProxyStream stream;
};

std::vector<uint32_t> BlockOffsets(const TXBNTXBuffers& cache) {
  std::vector<uint32_t> out;
  for (int i = 0; i < cache.Count(); ++i) out.push_back(cache.Block(i)->offset());
  return out;
}

TEST(NtxCache, FindsEveryPageInItsBlockInAnyOrder) {
  for (int per_block : {1, 4, 7}) {
    PageFile f(300);
    TXBNTXBuffers cache;
    cache.SetPagesPerBuffer(per_block);
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
      uint32_t p = 1 + rng() % 299;
      ASSERT_EQ(f.Number(cache, p * kPage), p) << per_block;
    }
    // Unlimited: one block for every block of the file touched, none twice,
    // listed in file order.
    std::vector<uint32_t> offsets = BlockOffsets(cache);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());
    for (uint32_t o : offsets) EXPECT_EQ(o % (uint32_t(per_block) * kPage), 0u);
  }
}

TEST(NtxCache, LimitedCacheRecyclesTheLeastRecentlyUsedUnpinnedBlock) {
  PageFile f(64);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 3;
  cache.SetPagesPerBuffer(4);
  f.Number(cache, 4 * kPage);   // block 4096
  f.Number(cache, 8 * kPage);   // block 8192
  f.Number(cache, 12 * kPage);  // block 12288
  f.Number(cache, 5 * kPage);   // 4096 used again: 8192 is now the oldest
  f.Number(cache, 16 * kPage);  // recycles 8192
  EXPECT_EQ(BlockOffsets(cache), (std::vector<uint32_t>{4096, 12288, 16384}));

  // A pinned oldest block is passed over; the next oldest goes.
  uint8_t* page = nullptr;
  TXBNTXNode* pinned = cache.GetNTXBuffer(f.stream, 13 * kPage, true, &page);
  f.Number(cache, 4 * kPage);
  f.Number(cache, 16 * kPage);
  // Use order now: 12288 (pinned), 4096, 16384; asking for 20480 takes 4096.
  f.Number(cache, 20 * kPage);
  EXPECT_EQ(BlockOffsets(cache), (std::vector<uint32_t>{12288, 16384, 20480}));

  // Every block pinned: the message, and nothing changes.
  uint8_t* p2 = nullptr;
  TXBNTXNode* n2 = cache.GetNTXBuffer(f.stream, 16 * kPage, true, &p2);
  uint8_t* p3 = nullptr;
  TXBNTXNode* n3 = cache.GetNTXBuffer(f.stream, 20 * kPage, true, &p3);
  try {
    f.Number(cache, 24 * kPage);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), kNoBuffers);
  }
  EXPECT_EQ(BlockOffsets(cache), (std::vector<uint32_t>{12288, 16384, 20480}));
  cache.FreeNTXBuffer(n3->block);
  f.Number(cache, 24 * kPage);  // 20480 was unpinned: recycled
  EXPECT_EQ(BlockOffsets(cache), (std::vector<uint32_t>{12288, 16384, 24576}));
  cache.FreeNTXBuffer(n2->block);
  cache.FreeNTXBuffer(pinned->block);
}

TEST(NtxCache, NoBlockAtAllFailsAtTheFirstPage) {
  PageFile f(8);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 0;
  try {
    f.Number(cache, kPage);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), kNoBuffers);
  }
  EXPECT_EQ(cache.Count(), 0);
}

TEST(NtxCache, DirtyPagesReachTheFileInOneWriteABlockAndBeforeRecycling) {
  PageFile f(32);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 2;
  std::vector<std::pair<uint32_t, int>> writes;
  cache.on_write = [&](uint32_t offset, int pages) { writes.emplace_back(offset, pages); };
  auto change = [&](uint32_t offset, uint32_t value) { f.Change(cache, offset, value); };
  change(9 * kPage, 900);  // block 8192: pages 1 and 3 of it
  change(11 * kPage, 1100);
  change(4 * kPage, 400);  // block 4096
  cache.MarkDirty(5 * kPage);
  cache.MarkDirty(30 * kPage);  // not cached: nothing
  EXPECT_TRUE(writes.empty());
  // A third block recycles block 8192, the oldest: pages 1 to 3 go in one write.
  EXPECT_EQ(f.Number(cache, 20 * kPage), 20u);
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, int>>{{9 * kPage, 3}}));
  EXPECT_EQ(f.OnDisk(9 * kPage), 900u);
  EXPECT_EQ(f.OnDisk(10 * kPage), 10u);
  EXPECT_EQ(f.OnDisk(11 * kPage), 1100u);
  writes.clear();
  cache.Flush(f.stream);
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, int>>{{4 * kPage, 2}}));
  EXPECT_EQ(f.OnDisk(4 * kPage), 400u);
  // Read back through a fresh cache.
  TXBNTXBuffers again;
  EXPECT_EQ(f.Number(again, 11 * kPage), 1100u);
}

TEST(NtxCache, TheUseClockGoingRoundKeepsTheNewestBlocks) {
  PageFile f(64);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 7;
  cache.SetPagesPerBuffer(1);
  for (uint32_t p = 1; p <= 7; ++p) f.Number(cache, p * kPage);
  // Pages 1..7 touched in that order; the clock wraps at the next touch.
  cache.set_clock(0xFFFFFFFEu - 1);
  f.Number(cache, 2 * kPage);  // stamp 0xFFFFFFFE
  f.Number(cache, 1 * kPage);  // the wrap: renumbered, page 1 gets 6
  EXPECT_EQ(cache.clock(), 6u);
  // Page 2 holds 5; pages 3..7 hold 0 and go first, the last of them in
  // file order first.
  f.Number(cache, 10 * kPage);
  std::vector<uint32_t> offsets = BlockOffsets(cache);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1 * kPage, 2 * kPage, 3 * kPage, 4 * kPage, 5 * kPage,
                                            6 * kPage, 10 * kPage}));
  for (int i = 0; i < 4; ++i) f.Number(cache, uint32_t(20 + i) * kPage);
  offsets = BlockOffsets(cache);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1 * kPage, 2 * kPage, 10 * kPage, 20 * kPage,
                                            21 * kPage, 22 * kPage, 23 * kPage}));
}

// An unlimited cache lays its blocks out as an image of the file. A block
// that is recycled once the cache is limited keeps its memory, and blocks
// made for another block size overlap the image: after either, no new block
// may take its place in the image, and no page may be handed out from the
// image unless its block lies there. Every page must then still read as the
// file holds it, through the cache and through Peek, and a dirty page must
// reach the file.
TEST(NtxCache, PagesOfAnUnlimitedCacheStayTheirsWhenItRecyclesOrResizes) {
  // 5,000 pages: the image takes two 4 MiB pieces.
  PageFile f(5000);
  auto check_all = [&](TXBNTXBuffers& cache, const std::string& when) {
    for (uint32_t p = 1; p < 5000; p += 7) {
      ASSERT_EQ(f.Number(cache, p * kPage), p) << when << ", page " << p;
      uint8_t* page = nullptr;
      TXBNTXNode* node = cache.GetNTXBuffer(f.stream, p * kPage, true, &page);
      cache.SetChecked(node);
      cache.FreeNTXBuffer(node->block);
      const uint8_t* peeked = cache.Peek(p * kPage);
      ASSERT_NE(peeked, nullptr) << when << ", page " << p;
      uint32_t n = 0;
      std::memcpy(&n, peeked, 4);
      ASSERT_EQ(n, p) << when << ", page " << p;
    }
  };
  {
    TXBNTXBuffers cache;
    for (uint32_t p = 1; p < 2500; ++p) f.Number(cache, p * kPage);
    EXPECT_EQ(cache.ImageBlocks(), size_t(cache.Count()));
    // Limited now: every new block recycles one of the image.
    cache.limit_type = lbtLimited;
    cache.LimitBuffers = cache.Count();
    for (uint32_t p = 2500; p < 5000; p += 4) f.Number(cache, p * kPage);
    EXPECT_LT(cache.ImageBlocks(), size_t(cache.Count()));
    // Unlimited again: the pages the moved blocks held come back into
    // blocks of their own, not into the image that the moved ones use.
    cache.limit_type = lbtUnlimited;
    check_all(cache, "after recycling");
  }
  {
    TXBNTXBuffers cache;
    for (uint32_t p = 1; p < 5000; ++p) f.Number(cache, p * kPage);
    // A change no one has written yet, then blocks of one page.
    uint8_t* page = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(f.stream, 1234 * kPage, true, &page);
    const uint32_t changed = 777777;
    std::memcpy(page, &changed, 4);
    node->dirty = true;
    cache.FreeNTXBuffer(node->block);
    cache.SetPagesPerBuffer(1);
    for (uint32_t p = 1230; p < 1240; ++p)
      if (p != 1234) EXPECT_EQ(f.Number(cache, p * kPage), p);
    f.Number(cache, 1234 * kPage);
    cache.Flush(f.stream);
    EXPECT_EQ(f.OnDisk(1234 * kPage), changed);
  }
}

// A directory of a page is room the cache gives only for a checked page of
// an unlimited cache's image while no page is pinned, and it goes whenever
// the page may change or leave: handed out again, the cache cleared, its
// pages dropped for another writer's change, its block size changed.
TEST(NtxCache, ADirectoryGoesWhenItsPageMayChangeOrLeave) {
  PageFile f(40);
  auto checked = [&](TXBNTXBuffers& cache, uint32_t offset) {
    uint8_t* page = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(f.stream, offset, true, &page);
    cache.SetChecked(node);
    cache.FreeNTXBuffer(node->block);
  };
  {
    // A limited cache, and a page that was never checked, give no room.
    TXBNTXBuffers limited;
    limited.limit_type = lbtLimited;
    limited.LimitBuffers = 4;
    checked(limited, 4 * kPage);
    EXPECT_EQ(limited.NewDirectory(4 * kPage, 200), nullptr);
    TXBNTXBuffers cache;
    EXPECT_EQ(cache.NewDirectory(4 * kPage, 200), nullptr);
    f.Number(cache, 4 * kPage);
    EXPECT_EQ(cache.NewDirectory(4 * kPage, 200), nullptr);
  }
  TXBNTXBuffers cache;
  for (uint32_t p = 1; p < 12; ++p) checked(cache, p * kPage);
  {
    // None while a page is pinned: it may be changed after the directory
    // is made.
    uint8_t* page = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(f.stream, 9 * kPage, true, &page);
    EXPECT_EQ(cache.NewDirectory(3 * kPage, 200), nullptr);
    cache.FreeNTXBuffer(node->block);
  }
  auto make = [&](uint32_t offset) {
    uint8_t* d = cache.NewDirectory(offset, 200);
    EXPECT_NE(d, nullptr);
    if (d != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 64, 0u);
      std::memset(d, int(offset / kPage), 200);
    }
    return d;
  };
  struct Drop {
    const char* what;
    std::function<void()> drop;
    std::vector<uint32_t> left;  // pages of 3..5 that keep their directory
  };
  const Drop drops[] = {
      {"the page handed out", [&] { f.Number(cache, 4 * kPage); }, {3, 5}},
      {"cleared", [&] { cache.Clear(); }, {}},
      {"dropped", [&] { cache.DropPages(int64_t(40) * kPage); }, {}},
      {"block size changed", [&] { cache.SetPagesPerBuffer(8); }, {}},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.what);
    for (uint32_t p = 3; p <= 5; ++p) {
      checked(cache, p * kPage);
      make(p * kPage);
    }
    EXPECT_EQ(cache.DirectoryCount(), 3u);
    EXPECT_EQ(cache.Directory(4 * kPage)[0], 4);
    d.drop();
    for (uint32_t p = 3; p <= 5; ++p) {
      const bool kept = std::find(d.left.begin(), d.left.end(), p) != d.left.end();
      EXPECT_EQ(cache.Directory(p * kPage) != nullptr, kept) << "page " << p;
      if (kept) EXPECT_EQ(cache.Directory(p * kPage)[199], p);
    }
    EXPECT_EQ(cache.DirectoryCount(), d.left.size());
    for (uint32_t p : d.left) f.Number(cache, p * kPage);
  }
}

TEST(NtxCache, CachedPagesArePlainWithTheCipherOn) {
  PageFile f(8);
  TXBDBFCrypt crypt;
  crypt.SetCryptMethod(cmGost);
  crypt.SetPassword("cache password");
  crypt.SetActive(true);
  TXBNTXBuffers cache;
  cache.crypt = &crypt;
  uint8_t* page = nullptr;
  TXBNTXNode* node = cache.GetNTXBuffer(f.stream, 2 * kPage, false, &page);
  std::memset(page, 'P', kPage);
  node->dirty = true;
  cache.FreeNTXBuffer(node->block);
  cache.Flush(f.stream);
  EXPECT_EQ(page[0], 'P');  // still plain after the write
  std::vector<uint8_t> raw(kPage);
  xb::ReadAt(f.stream, 2 * kPage, raw.data(), kPage);
  EXPECT_NE(raw, std::vector<uint8_t>(kPage, 'P'));
  crypt.Decrypt(2 * kPage, raw.data(), int32_t(kPage));
  EXPECT_EQ(raw, std::vector<uint8_t>(kPage, 'P'));
  for (bool mapped : {false, true}) {
    TXBNTXBuffers again;
    again.crypt = &crypt;
    again.SetMappedReads(mapped);
    node = again.GetNTXBuffer(f.stream, 2 * kPage, true, &page);
    EXPECT_EQ(page[kPage - 1], 'P');
    EXPECT_EQ(again.Mapped(), mapped);
    again.FreeNTXBuffer(node->block);
  }
}

// Blocks read through a mapping of the file hold what a read would give at
// that moment: bytes written to the file meanwhile, pages past the end the
// file had when it was mapped (written by others or by the cache itself),
// and zeros past the end of a file cut shorter since (no fault).
TEST(NtxCache, MappedReadsShowWhatTheFileHoldsWhenItGrowsOrShrinks) {
  PageFile f(40);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 2;
  cache.SetMappedReads(true);
  EXPECT_EQ(f.Number(cache, 5 * kPage), 5u);
  EXPECT_TRUE(cache.Mapped());
  const uint32_t written = 77;
  xb::WriteAt(f.stream, 30 * kPage, &written, 4);
  EXPECT_EQ(f.Number(cache, 30 * kPage), 77u);

  // Grown past the mapping: every new page is found, however often.
  std::vector<uint8_t> page(kPage, 0);
  for (uint32_t p = 40; p < 400; ++p) {
    std::memcpy(page.data(), &p, 4);
    xb::WriteAt(f.stream, int64_t(p) * kPage, page.data(), kPage);
  }
  for (int round = 0; round < 3; ++round)
    for (uint32_t p = 38; p < 400; p += 5) ASSERT_EQ(f.Number(cache, p * kPage), p);
  // New pages written back by the cache, read again after their blocks left.
  for (uint32_t p = 400; p < 440; ++p) {
    uint8_t* bytes = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(f.stream, p * kPage, false, &bytes);
    const uint32_t n = p + 1000;
    std::memcpy(bytes, &n, 4);
    node->dirty = true;
    cache.FreeNTXBuffer(node->block);
  }
  for (uint32_t p = 400; p < 440; p += 3) ASSERT_EQ(f.Number(cache, p * kPage), p + 1000);

  // Cut short under the cache: pages past the new end read as zeros.
  ASSERT_TRUE(xb::TruncateFile(f.stream.Handle(), 18 * kPage));
  for (uint32_t p : {300u, 28u, 19u, 17u, 9u, 350u, 12u}) {
    SCOPED_TRACE("page " + std::to_string(p));
    uint8_t* bytes = nullptr;
    TXBNTXNode* node = cache.GetNTXBuffer(f.stream, p * kPage, true, &bytes);
    const std::vector<uint8_t> got(bytes, bytes + kPage);
    cache.FreeNTXBuffer(node->block);
    std::vector<uint8_t> want(kPage, 0);
    if (p < 18) std::memcpy(want.data(), &p, 4);
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(cache.Mapped());
  cache.Clear();
  EXPECT_FALSE(cache.Mapped());
}

// A limited cache reading through the mapping takes only the page asked
// for into a block, and each other page when it is first asked for; what a
// block writes back is what one read of the whole block would have given:
// a page never asked for between two dirty ones is read before the write,
// and one marked dirty without ever being read is left as the file holds it.
// In the clear and with the cipher on; a cache reading by system calls
// reads whole blocks.
TEST(NtxCache, AMappedLimitedCacheReadsThePagesAskedForAndWritesWholeRanges) {
  for (bool ciphered : {false, true}) {
    SCOPED_TRACE(ciphered ? "cipher on" : "in the clear");
    PageFile f(32);
    TXBDBFCrypt crypt;
    if (ciphered) {
      crypt.SetCryptMethod(cmGost);
      crypt.SetPassword("cache password");
      crypt.SetActive(true);
      // The file's pages as the cipher writes them.
      TXBNTXBuffers writer;
      writer.crypt = &crypt;
      for (uint32_t p = 1; p < 32; ++p) f.Change(writer, p * kPage, p);
      writer.Flush(f.stream);
    }
    auto on_disk = [&](uint32_t p) {
      std::vector<uint8_t> raw(kPage);
      xb::ReadAt(f.stream, p * kPage, raw.data(), kPage);
      if (ciphered) crypt.Decrypt(p * kPage, raw.data(), int32_t(kPage));
      uint32_t n = 0;
      std::memcpy(&n, raw.data(), 4);
      return n;
    };
    TXBNTXBuffers cache;
    cache.crypt = &crypt;
    cache.limit_type = lbtLimited;
    cache.LimitBuffers = 2;
    cache.SetMappedReads(true);
    std::vector<std::pair<uint32_t, int>> reads, writes;
    cache.on_read = [&](uint32_t offset, int pages) { reads.emplace_back(offset, pages); };
    cache.on_write = [&](uint32_t offset, int pages) { writes.emplace_back(offset, pages); };
    auto change = [&](uint32_t offset, uint32_t value) { f.Change(cache, offset, value); };
    using Ranges = std::vector<std::pair<uint32_t, int>>;
    EXPECT_EQ(f.Number(cache, 13 * kPage), 13u);
    EXPECT_EQ(f.Number(cache, 14 * kPage), 14u);
    EXPECT_EQ(f.Number(cache, 13 * kPage), 13u);
    EXPECT_EQ(reads, (Ranges{{13 * kPage, 1}, {14 * kPage, 1}}));
    EXPECT_TRUE(cache.Mapped());

    // Block 16384: pages 16 and 19 changed, 17 and 18 never asked for.
    reads.clear();
    change(16 * kPage, 1600);
    change(19 * kPage, 1900);
    cache.MarkDirty(17 * kPage);  // never read: nothing to write
    EXPECT_EQ(reads, (Ranges{{16 * kPage, 1}, {19 * kPage, 1}}));
    reads.clear();
    cache.Flush(f.stream);
    EXPECT_EQ(reads, (Ranges{{17 * kPage, 2}}));
    EXPECT_EQ(writes, (Ranges{{16 * kPage, 4}}));
    EXPECT_EQ(on_disk(16), 1600u);
    EXPECT_EQ(on_disk(17), 17u);
    EXPECT_EQ(on_disk(18), 18u);
    EXPECT_EQ(on_disk(19), 1900u);
    // The pages read for the write are the block's now.
    reads.clear();
    EXPECT_EQ(f.Number(cache, 18 * kPage), 18u);
    EXPECT_TRUE(reads.empty());

    // A page marked dirty and never read is not written.
    writes.clear();
    change(4 * kPage, 400);  // recycles block 12288
    cache.MarkDirty(6 * kPage);
    cache.Flush(f.stream);
    EXPECT_EQ(writes, (Ranges{{4 * kPage, 1}}));
    EXPECT_EQ(on_disk(6), 6u);

    // By system calls: the whole block.
    TXBNTXBuffers by_reads;
    by_reads.crypt = &crypt;
    by_reads.limit_type = lbtLimited;
    by_reads.LimitBuffers = 2;
    reads.clear();
    by_reads.on_read = cache.on_read;
    EXPECT_EQ(f.Number(by_reads, 17 * kPage), 17u);
    EXPECT_EQ(f.Number(by_reads, 19 * kPage), 1900u);
    EXPECT_EQ(reads, (Ranges{{16 * kPage, 4}}));
  }
}

// A block that cannot be written back (a full disk) fails the call that
// gives it up; the block stays with its changes, and they reach the file
// with the next write that succeeds. A page between its dirty pages, never
// asked for and past the end of the file, is written as zeros (not as what
// the recycled block's memory held).
TEST(NtxCache, AWriteBackThatFailsFailsTheCallThatGivesUpTheBlock) {
  PageFile f(8);
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 1;
  cache.SetMappedReads(true);
  auto add = [&](uint32_t offset, uint32_t value) { f.Change(cache, offset, value, false); };
  EXPECT_EQ(f.Number(cache, 1 * kPage), 1u);  // block 0 then recycled:
  add(8 * kPage, 800);                        // new pages at the end of the file
  add(10 * kPage, 1000);
  {
    test_support::FileSizeLimit full(8 * kPage);
    uint8_t* page = nullptr;
    EXPECT_THROW(cache.GetNTXBuffer(f.stream, 2 * kPage, true, &page), Exception);
    EXPECT_THROW(cache.Flush(f.stream), Exception);
  }
  EXPECT_EQ(f.stream.GetSize(), int64_t(8 * kPage));
  EXPECT_EQ(BlockOffsets(cache), (std::vector<uint32_t>{8 * kPage}));
  cache.Flush(f.stream);
  EXPECT_EQ(f.stream.GetSize(), int64_t(11 * kPage));
  EXPECT_EQ(f.OnDisk(8 * kPage), 800u);
  EXPECT_EQ(f.OnDisk(9 * kPage), 0u);
  EXPECT_EQ(f.OnDisk(10 * kPage), 1000u);
  EXPECT_EQ(f.Number(cache, 2 * kPage), 2u);
}

}  // namespace
