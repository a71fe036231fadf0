// The trie sorter's cells and the merge sorters' runs and block file.
#include <gtest/gtest.h>

#include "platform/sys/exceptions.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/trie_sorter.h"
#include "tests/support/error_messages.h"
#include "tests/support/fault_stream.h"
#include "tests/tables/indexes/sorter_fixture.h"

using namespace sorter_test;

namespace {

// A chain of cells as text: plain cells as their byte followed by their
// children in brackets, packed cells as <bytes>, leaves as #record numbers in
// ring order; siblings separated by |.
std::string Dump(const TXBMemSourceList& cells, uint32_t ref) {
  std::string out;
  // A reference of 0 ends the chain, so a cell with no child dumps as "()" and an empty bucket
  // gives an empty string.
  while (ref != 0) {
    const uint8_t* c = cells.Cell(ref);
    uint32_t child, next;
    // Every cell keeps its child reference in bytes 1-4 and its sibling reference in bytes 5-8;
    // memcpy reads them without assuming the cell is aligned.
    std::memcpy(&child, c + 1, 4);
    std::memcpy(&next, c + 5, 4);
    // Tag 0x80 marks a leaf, whose bytes 1-4 hold a record number rather than a child.
    if (c[0] == 0x80) {
      // A ring: the key's last cell points at the newest leaf.
      uint32_t r = next;
      // The walk starts at the cell after ref and stops once ref itself is printed, so each leaf
      // of the ring appears once and ref comes last.
      for (;;) {
        const uint8_t* leaf = cells.Cell(r);
        uint32_t recno, following;
        std::memcpy(&recno, leaf + 1, 4);
        std::memcpy(&following, leaf + 5, 4);
        out += "#" + std::to_string(recno);
        if (r == ref) break;
        r = following;
      }
      // A leaf ends its chain, because its bytes 5-8 are the ring link and not a sibling.
      return out;
    }
    // Tag 0 is a plain cell holding one key byte at byte 9.
    if (c[0] == 0) {
      out += char(c[9]);
    } else {
      // Otherwise the low three bits count the packed key bytes and bits 3-5 give how far past
      // byte 5 they start; a tag of 5 gives the five bytes 5-9.
      out += "<" + std::string(reinterpret_cast<const char*>(c + 5 + ((c[0] >> 3) & 7)), c[0] & 7) +
             ">";
      next = 0;  // packed cells have no siblings; bytes 5-8 hold key bytes
    }
    // The children print in brackets through a recursive call, and a plain cell's siblings follow
    // after |.
    out += "(" + Dump(cells, child) + ")";
    if (next) out += "|";
    ref = next;
  }
  return out;
}

TEST(TrieSorter, PackedCellsSplitOneByteAtATime) {
  xb::sorter::SorterSettings s;
  s.Capacity = 4;
  s.KeySize = 7;
  TXBTrieTreeSorter trie(s);
  trie.AddItem(MakeItem("ABCDEFG", 1).data());
  // A lone key is stored as packed cells only, five bytes and then two, ending at its leaf.
  EXPECT_EQ(Dump(trie.Cells(), trie.BucketRoot('A')), "<ABCDE>(<FG>(#1))");
  trie.AddItem(MakeItem("ABXDEFG", 2).data());
  // The second key first differs at its third byte, so A, B and C split out as plain cells, the
  // old remainder stays as <DE><FG> and X takes a fresh <DEFG>.
  EXPECT_EQ(Dump(trie.Cells(), trie.BucketRoot('A')), "A(B(C(<DE>(<FG>(#1)))|X(<DEFG>(#2))))");
  // A key that repeats a stored one passes packed cells whole.
  trie.AddItem(MakeItem("ABXDEFG", 3).data());
  trie.AddItem(MakeItem("ABXDEFG", 4).data());
  // The leaves of one key keep the order the records were added in.
  EXPECT_EQ(Dump(trie.Cells(), trie.BucketRoot('A')), "A(B(C(<DE>(<FG>(#1)))|X(<DEFG>(#2#3#4))))");
  // A byte below the chain's first goes in front of it.
  trie.AddItem(MakeItem("AAAAAAA", 5).data());
  EXPECT_EQ(Dump(trie.Cells(), trie.BucketRoot('A')),
            "A(A(<AAAAA>(#5))|B(C(<DE>(<FG>(#1)))|X(<DEFG>(#2#3#4))))");
  trie.Sort();
  EXPECT_EQ(ReadAll(trie),
            (std::vector<Item>{
                {"AAAAAAA", 5}, {"ABCDEFG", 1}, {"ABXDEFG", 2}, {"ABXDEFG", 3}, {"ABXDEFG", 4}}));
}

TEST(TrieSorter, DuplicatesKeepTheirOrderAndUniqueRefusesThem) {
  const std::vector<Item> in = {{"ABC", 1}, {"ABD", 2}, {"ABC", 3}};
  xb::sorter::SorterSettings s;
  s.Capacity = 3;
  s.KeySize = 3;
  TXBTrieTreeSorter plain(s);
  AddAll(plain, in);
  plain.Sort();
  // Record 3 follows record 1 under the same key.
  EXPECT_EQ(ReadAll(plain), (std::vector<Item>{{"ABC", 1}, {"ABC", 3}, {"ABD", 2}}));
  s.Unique = true;
  TXBTrieTreeSorter unique(s);
  EXPECT_TRUE(unique.AddItem(MakeItem("ABC", 1).data()));
  EXPECT_TRUE(unique.AddItem(MakeItem("ABD", 2).data()));
  // With Unique set, a repeated key is refused by a false return and is not counted.
  EXPECT_FALSE(unique.AddItem(MakeItem("ABC", 3).data()));
  EXPECT_EQ(unique.Count(), 2u);
  unique.Sort();
  EXPECT_EQ(ReadAll(unique), (std::vector<Item>{{"ABC", 1}, {"ABD", 2}}));

  // Buckets by the first byte: "B1" in 66, "A1" in 65, read A1 first.
  s.KeySize = 2;
  s.Unique = false;
  TXBTrieTreeSorter buckets(s);
  AddAll(buckets, {{"B1", 1}, {"A1", 2}});
  // A nonzero root means the bucket for that first byte holds a chain.
  EXPECT_NE(buckets.BucketRoot(66), 0u);
  EXPECT_NE(buckets.BucketRoot(65), 0u);
  buckets.Sort();
  // Reading goes by bucket byte value, so A1 in bucket 65 comes out before B1 although it was
  // added later.
  EXPECT_EQ(ReadAll(buckets), (std::vector<Item>{{"A1", 2}, {"B1", 1}}));
}

TEST(TrieSorter, ProtocolOperationsWithoutAnItemStoreAreRefused) {
  xb::sorter::SorterSettings s;
  s.KeySize = 2;
  TXBTrieTreeSorter trie(s);
  uint8_t buffer[10] = {};
  // GetPSortItem answers with null, while the other four item-store calls throw with their own
  // messages.
  EXPECT_EQ(trie.GetPSortItem(0), nullptr);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { trie.GetSortArray(0); }, "TXBTrieTreeSorter.GetSortArray: Not implemented!"},
      {[&] { trie.SetSortArray(0, 0); }, "TXBTrieTreeSorter.SetSortArray: Not implemented!"},
      {[&] { trie.GetSortItem(0, buffer); }, "TXBTrieTreeSorter.GetSortItem: Not implemented!"},
      {[&] { trie.SetSortItem(0, buffer); }, "TXBTrieTreeSorter.SetSortItem: Not implemented!"},
  };
  test_support::ExpectErrorMessages(cases);
}

TEST(TrieSorter, CellChunksShrinkByAQuarterDownToTheMinimum) {
  // The constructor refuses an item size of 9.
  EXPECT_THROW(TXBMemSourceItem(9), Exception);
  // The list starts with a 40960-byte chunk and is given 4096 as its least chunk size.
  TXBMemSourceList list(40960, 4096);
  EXPECT_EQ(list.CurrentChunkSize(), 40960u);
  std::vector<uint32_t> refs;
  // 20000 new cells fill several chunks, and by then the current chunk has come down to the 4096
  // minimum.
  for (int i = 0; i < 20000; ++i) refs.push_back(list.NewCell());
  EXPECT_GT(list.ChunkCount(), 5u);
  EXPECT_EQ(list.CurrentChunkSize(), 4096u);
  // Every reference names its own zeroed cell, across chunk borders.
  for (uint32_t r : refs) {
    uint8_t* c = list.Cell(r);
    EXPECT_EQ(c[3], 0);
    // Each cell gets its own reference written into it; reading them all back afterwards shows
    // that no two references share bytes.
    std::memcpy(c, &r, 4);
  }
  for (uint32_t r : refs) {
    uint32_t back;
    std::memcpy(&back, list.Cell(r), 4);
    ASSERT_EQ(back, r);
  }
  // Clear drops all but one chunk and returns to the starting chunk size.
  list.Clear();
  EXPECT_EQ(list.ChunkCount(), 1u);
  EXPECT_EQ(list.CurrentChunkSize(), 40960u);
}

// ---------------------------------------------------------------------------
// Merge sorters

std::unique_ptr<TXBMergeSorter> MakeMerge(const xb::sorter::SorterClass& cls, TProxyStream* stream,
                                          uint16_t key_size, uint32_t buffer_size, int32_t per_run,
                                          bool unique = false) {
  xb::sorter::SorterSettings s;
  s.Capacity = 100;
  s.KeySize = key_size;
  s.Unique = unique;
  s.TmpStream = stream;
  s.BufferSize = buffer_size;
  s.SortItemPerInnerSorter = per_run;
  auto sorter = cls.Create(s);
  // Each class passed in makes a merge sorter, so the general pointer from Create is moved into
  // the narrower owner.
  return std::unique_ptr<TXBMergeSorter>(static_cast<TXBMergeSorter*>(sorter.release()));
}

TEST(MergeSorter, RunSizesFollowTheBlockSize) {
  TmpBlockFile file;
  struct Case {
    int32_t per_run;
    uint32_t run;
  };
  // A negative count means that many blocks, so -32 gives 32 * 4680 = 149760; zero gives one
  // block; a positive count is taken as items.
  for (Case c : {Case{-32, 149760}, Case{0, 4680}, Case{1000, 1000}}) {
    auto m = MakeMerge(TXBMergeSorter::Class, file.stream(), 10, 65536, c.per_run);
    // 4680 is (65536 - 8) / (10 + 4) rounded down, the same 8 bytes plus key-and-4-byte items that
    // the 8 + n * 8 buffers below use with four-byte keys.
    EXPECT_EQ(m->ItemsPerBlock(), 4680u);
    EXPECT_EQ(m->RunSize(), c.run);
    EXPECT_EQ(m->InnerSorter().Capacity(), c.run);  // the inner sorter holds one run
  }
}

TEST(MergeSorter, RunsAreMergedDownToTheFanIn) {
  TmpBlockFile file;
  struct Case {
    const xb::sorter::SorterClass* cls;
    uint32_t runs;
    uint32_t left;
  };
  const Case cases[] = {
      {&TXBMergeSorter::Class, 1, 1},       {&TXBMergeSorter::Class, 3, 2},
      {&TXBMergeSorter::Class, 8, 2},       {&TXB4PathMergeSorter::Class, 6, 2},
      {&TXB4PathMergeSorter::Class, 7, 2},  {&TXB4PathMergeSorter::Class, 16, 4},
      {&TXB8PathMergeSorter::Class, 9, 2},  {&TXB8PathMergeSorter::Class, 15, 2},
      {&TXB8PathMergeSorter::Class, 70, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cls->ClassName << " " << c.runs);
    // Blocks hold three items and each run ten, so runs * 10 - 3 items make c.runs runs, the last
    // with only seven.
    auto m = MakeMerge(*c.cls, file.stream(), 4, 8 + 3 * 8, 10);
    std::vector<Item> items = MakeKeys(Shape::kRandom, c.runs * 10 - 3, 4, c.runs);
    AddAll(*m, items);
    // Only full runs are written before Sort; the seven-item last run is still in the inner
    // sorter.
    EXPECT_EQ(m->RunCount(), c.runs - 1);
    m->Sort();
    // Sort stops merging at this many runs, and these are merged as the items are read.
    EXPECT_EQ(m->RunCount(), c.left);
    EXPECT_EQ(ReadAll(*m), Expected(items, false));
    // The runs were freed while they were read.
    EXPECT_TRUE(m->FirstSortItem());
    m->Clear();
  }
}

TEST(MergeSorter, EqualKeysComeOutInRunOrderAndUniqueKeepsTheEarliest) {
  TmpBlockFile file;
  std::vector<Item> items;
  // Every third record has key A and the rest K; with 11 items per 64-byte block and 4 per run,
  // equal keys spread over many runs.
  for (uint32_t r = 1; r <= 45; ++r) items.push_back({r % 3 ? "K" : "A", r});
  for (const xb::sorter::SorterClass* cls :
       {&TXBMergeSorter::Class, &TXB4PathMergeSorter::Class, &TXB8PathMergeSorter::Class}) {
    SCOPED_TRACE(cls->ClassName);
    auto plain = MakeMerge(*cls, file.stream(), 1, 64, 4);
    AddAll(*plain, items);
    plain->Sort();
    // Equal keys keep their adding order across runs.
    EXPECT_EQ(ReadAll(*plain), Expected(items, false));
    // The plain sorter is released before the unique one is made on the same file.
    plain.reset();
    auto unique = MakeMerge(*cls, file.stream(), 1, 64, 4, true);
    AddAll(*unique, items);
    unique->Sort();
    // Unique keeps the first record added for each key: 3 is the first multiple of three and 1 the
    // first other.
    EXPECT_EQ(ReadAll(*unique), (std::vector<Item>{{"A", 3}, {"K", 1}}));
  }
}

TEST(MergeSorter, AFullLastBlockIsFollowedByAnEmptyOne) {
  TmpBlockFile file;
  auto m = MakeMerge(TXBMergeSorter::Class, file.stream(), 4, 8 + 5 * 8, 10);
  std::vector<Item> items = MakeKeys(Shape::kReversed, 10, 4);
  AddAll(*m, items);
  // The inner sorter fills at the tenth item, so this run is written before Sort.
  EXPECT_EQ(m->RunCount(), 1u);
  EXPECT_EQ(m->BlockCount(), 3u);  // two full blocks and the empty end
  m->Sort();
  EXPECT_EQ(ReadAll(*m), Expected(items, false));
}

TEST(MergeSorter, FreedBlocksAreReusedSoTheFileStaysSmall) {
  TmpBlockFile file;
  auto m = MakeMerge(TXBMergeSorter::Class, file.stream(), 4, 8 + 20 * 8, 100);
  std::vector<Item> items = MakeKeys(Shape::kRandom, 6400, 4);
  AddAll(*m, items);
  m->Sort();  // 64 runs: five passes of pairwise merges
  // 6400 items are 320 full blocks; each run adds its empty end block and a
  // merge keeps at most its two input runs' current blocks unfreed.
  EXPECT_LT(m->BlockCount(), 320u + 64u + 16u);
  EXPECT_EQ(ReadAll(*m), Expected(items, false));
}

TEST(MergeSorter, OperationsWithoutAnItemStoreAreRefused) {
  TmpBlockFile file;
  // With zero per run, the run is one block, and every array and item call is still refused,
  // GetPSortItem included, unlike the trie sorter's null.
  auto m = MakeMerge(TXBMergeSorter::Class, file.stream(), 4, 4096, 0);
  uint8_t buffer[12] = {};
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { m->GetSortArray(0); }, "TXBMergeSorter.GetSortArray: Not implemented!"},
      {[&] { m->SetSortArray(0, 0); }, "TXBMergeSorter.SetSortArray: Not implemented!"},
      {[&] { m->GetSortItem(0, buffer); }, "TXBMergeSorter.GetSortItem: Not implemented!"},
      {[&] { m->SetSortItem(0, buffer); }, "TXBMergeSorter.SetSortItem: Not implemented!"},
      {[&] { m->GetPSortItem(0); }, "TXBMergeSorter.GetPSortItem: Not implemented!"},
  };
  test_support::ExpectErrorMessages(cases);
}

TEST(MergeSorter, EveryTemporaryTransferIsChecked) {
  std::vector<Item> items = MakeKeys(Shape::kRandom, 500, 4);
  struct Case {
    const char* what;
    int64_t write_budget, read_budget;
    const char* message_start;
    bool on_read;  // the failure shows while the items are read back
  };
  const Case cases[] = {
      {"first run write", 0, INT64_MAX, "TXBMergeSorter: Can not write block", false},
      {"a later run write", 5000, INT64_MAX, "TXBMergeSorter: Can not write block", false},
      {"a merge read", INT64_MAX, 3000, "TXBMergeSorter: Can not read block", false},
      {"the final read", INT64_MAX, 9000, "TXBMergeSorter: Can not read block", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FaultStream backing;
    TProxyStream stream;
    stream.SetProxyStreamType(pstOuterStream);
    stream.SetOuterStream(&backing);
    stream.CreateProxyStream();
    auto m = MakeMerge(TXBMergeSorter::Class, &stream, 4, 8 + 20 * 8, 100);
    // Each budget limits the backing stream from here on, and INT64_MAX leaves that direction
    // unlimited.
    backing.write_budget = c.write_budget;
    backing.read_budget = c.read_budget;
    try {
      AddAll(*m, items);
      m->Sort();
      if (c.on_read) {
        // Only the reading may fail in this case.
        backing.read_budget = 0;
      }
      ReadAll(*m);
      // Reaching this line means every transfer succeeded.
      ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
      // Only the start of the message is fixed, and rfind at 0 tests for that prefix.
      EXPECT_EQ(e.Message().rfind(c.message_start, 0), 0u) << e.Message();
    }
  }
}

TEST(MergeSorter, ADamagedBlockIsReportedNotFollowed) {
  test_support::FaultStream backing;
  TProxyStream stream;
  stream.SetProxyStreamType(pstOuterStream);
  stream.SetOuterStream(&backing);
  stream.CreateProxyStream();
  auto m = MakeMerge(TXBMergeSorter::Class, &stream, 4, 8 + 20 * 8, 100);
  AddAll(*m, MakeKeys(Shape::kRandom, 150, 4));
  m->Sort();
  // Block 0 claims more items than a block holds.
  uint32_t huge = 1000;
  // The count is overwritten in the backing bytes after Sort, so only the final read meets a value
  // far above the twenty a block holds.
  std::memcpy(backing.Bytes().data() + 4, &huge, 4);
  try {
    ReadAll(*m);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    // The bad count is raised as an EReadError naming the block instead of being followed.
    EXPECT_EQ(e.Message(), "TXBMergeSorter: Block 0 of the temporary file is damaged");
  }
}

}  // namespace
