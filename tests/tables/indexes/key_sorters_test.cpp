// Every key sorter against std::stable_sort by (key, record number): random,
// sorted, reversed and few-distinct keys, small and large, with and without
// Unique; then the documented cases of each sorter family.
#include "tables/indexes/key_sorters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/sys/exceptions.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/trie_sorter.h"
#include "tests/tables/indexes/sorter_fixture.h"

using namespace sorter_test;

namespace {

// An order-keeping bucket hash: the first three key bytes (zeros past the key).
void ThreeByteHash(void* sender, const uint8_t* item, int32_t& code) {
  // The key starts 8 bytes into an item. The first three key bytes are packed high byte first, so
  // codes keep the byte order of the keys. For example, a two-byte key "AB" gives 0x414200. The
  // 24-bit result matches MaxBitsInHashCode in Hashed.
  uint16_t n = static_cast<TXBSorterAbstract*>(sender)->KeySize();
  code = 0;
  for (int i = 0; i < 3; ++i) code = code << 8 | (i < n ? item[8 + i] : 0);
}

// Each entry is one instance of the parameterised suite: the class to create, whether Unique is
// also tried, and a function that adjusts the settings before creation. Quicksort refuses Unique,
// so configurations built on it set can_be_unique to false.
struct Config {
  const char* name;
  const xb::sorter::SorterClass* cls;
  bool can_be_unique;
  void (*adjust)(xb::sorter::SorterSettings&);
};

void Plain(xb::sorter::SorterSettings&) {}
void KeepBuckets(xb::sorter::SorterSettings& s) { s.KeepBucketTree = true; }
// The 24 code bits cover the three packed bytes. By the rule the hash-code test below checks, the
// bucket is the top 12 of those bits, which is the first key byte and the high half of the second.
void Hashed(xb::sorter::SorterSettings& s) {
  s.OnHash = &ThreeByteHash;
  s.HashTableSizeBits = 12;
  s.MaxBitsInHashCode = 24;
}
void SmallRuns(xb::sorter::SorterSettings& s) {
  // An item takes KeySize + 4 bytes, as the refusal message "item of 14 bytes" for key size 10
  // shows. With key size 10 the buffer is 8 + 37 * 14 + 5 = 531 bytes. The 300-item runs make the
  // larger shapes spill into many runs that must be merged.
  s.BufferSize = 8 + 37 * (s.KeySize + 4) + 5;  // 37 items per block, a ragged tail
  s.SortItemPerInnerSorter = 300;
}
void BlockRuns(xb::sorter::SorterSettings& s) {
  s.BufferSize = 1024;
  // A negative run size counts in blocks: the refusal case below reads -2000000000 as 2000000000
  // times 292 items. Here each run is three blocks of this 1024-byte buffer, sorted by the trie.
  s.SortItemPerInnerSorter = -3;
  s.InnerSorterClass = &TXBTrieTreeSorter::Class;
}
void AvlRuns(xb::sorter::SorterSettings& s) {
  SmallRuns(s);
  s.InnerSorterClass = &TXBAVLTreeSorter::Class;
  s.KeepBucketTree = true;
}
void QuickRuns(xb::sorter::SorterSettings& s) {
  SmallRuns(s);
  s.InnerSorterClass = &TXBQuickSorter::Class;
}

// Every configuration runs every TEST_P test below. The merge configurations differ in path count,
// inner sorter and run sizes, so run boundaries and merges fall at different places.
const Config kConfigs[] = {
    {"Quick", &TXBQuickSorter::Class, false, Plain},
    {"BinaryTree", &TXBBinaryTreeSorter::Class, true, Plain},
    {"BinaryTreeKeep", &TXBBinaryTreeSorter::Class, true, KeepBuckets},
    {"RedBlack", &TXBRedBlackTreeSorter::Class, true, Plain},
    {"RedBlackKeep", &TXBRedBlackTreeSorter::Class, true, KeepBuckets},
    {"RedBlackHashed", &TXBRedBlackTreeSorter::Class, true, Hashed},
    {"AVL", &TXBAVLTreeSorter::Class, true, Plain},
    {"AVLKeepHashed", &TXBAVLTreeSorter::Class, true,
     [](xb::sorter::SorterSettings& s) {
       Hashed(s);
       s.KeepBucketTree = true;
     }},
    {"Trie", &TXBTrieTreeSorter::Class, true, Plain},
    {"TrieKeep", &TXBTrieTreeSorter::Class, true, KeepBuckets},
    {"TrieHashed", &TXBTrieTreeSorter::Class, true, Hashed},
    {"Merge2", &TXBMergeSorter::Class, true, SmallRuns},
    {"Merge4Trie", &TXB4PathMergeSorter::Class, true, BlockRuns},
    {"Merge8AVL", &TXB8PathMergeSorter::Class, true, AvlRuns},
    {"Merge8", &TXB8PathMergeSorter::Class, true, SmallRuns},
    {"Merge2Quick", &TXBMergeSorter::Class, false, QuickRuns},
};

class SorterTest : public ::testing::TestWithParam<Config> {
 protected:
  // The adjust function runs after KeySize is set because SmallRuns computes BufferSize from it.
  // It also runs before the stream is added. Only outer sorters are given the fixture's temporary
  // stream.
  std::unique_ptr<TXBSorterAbstract> Make(uint32_t capacity, uint16_t key_size, bool unique) {
    xb::sorter::SorterSettings s;
    s.Capacity = capacity;
    s.KeySize = key_size;
    s.Unique = unique;
    GetParam().adjust(s);
    if (GetParam().cls->IsOuterSorter) s.TmpStream = file_.stream();
    return GetParam().cls->Create(s);
  }

  // The seed is derived from n and width, so each case gets different keys that can be reproduced.
  // For example, n 257 and width 10 give 257 * 31 + 10 = 7977.
  void Check(Shape shape, size_t n, size_t width, bool unique) {
    SCOPED_TRACE(::testing::Message() << "shape " << int(shape) << " n " << n << " width " << width
                                      << " unique " << unique);
    std::vector<Item> items = MakeKeys(shape, n, width, uint32_t(n * 31 + width));
    auto sorter = Make(uint32_t(n), uint16_t(width), unique);
    std::vector<Item> want = Expected(items, unique);
    size_t accepted = AddAll(*sorter, items);
    if (!GetParam().cls->IsOuterSorter || !unique) {
      // A merge sorter accepts a key that an earlier run already holds; it
      // drops it while merging.
      EXPECT_EQ(accepted, want.size());
    }
    sorter->Sort();
    std::vector<Item> got = ReadAll(*sorter);
    ASSERT_EQ(got.size(), want.size());
    // ASSERT stops at the first mismatch and reports its index, instead of flooding the log for a
    // shifted sequence.
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << "at " << i;
    }
  }

  TmpBlockFile file_;
};

// Sizes run from empty through one to three items up to 5000. Unique is skipped for configurations
// whose class refuses it.
TEST_P(SorterTest, GivesStableSortOrderForEveryShape) {
  for (bool unique : {false, true}) {
    if (unique && !GetParam().can_be_unique) continue;
    for (Shape shape : {Shape::kRandom, Shape::kRandomDigits, Shape::kSorted, Shape::kReversed,
                        Shape::kFewDistinct}) {
      for (size_t n : {0, 1, 2, 3, 257, 5000}) {
        Check(shape, n, 10, unique);
      }
    }
    Check(Shape::kRandom, 3000, 1, unique);   // one-byte keys: many duplicates
    Check(Shape::kRandom, 2000, 37, unique);  // long keys
    Check(Shape::kFewDistinct, 2000, 2, unique);
  }
}

TEST_P(SorterTest, AMillionKeys) {
  // The trie walks sibling chains: a million keys of random bytes (chains of
  // 256 bytes) take it several seconds, so that case is left to the
  // benchmark and the trie sorts a million random decimal keys here.
  bool trie = std::string(GetParam().name).find("Trie") != std::string::npos;
  Check(trie ? Shape::kRandomDigits : Shape::kRandom, 1000000, 10, false);
  // Only the few-distinct shape is sorted as Unique at this size, so most of the million keys are
  // duplicates that must be dropped.
  if (GetParam().can_be_unique) Check(Shape::kFewDistinct, 1000000, 10, true);
}

// FirstSortItem answers true when there is no item, both right after Clear and after sorting the
// emptied sorter. The second batch has different keys and a different order, so any item left over
// from the first batch would show in the result.
TEST_P(SorterTest, ClearMakesTheSorterNew) {
  auto sorter = Make(100, 4, false);
  AddAll(*sorter, MakeKeys(Shape::kRandom, 100, 4, 1));
  sorter->Sort();
  ReadAll(*sorter);
  sorter->Clear();
  EXPECT_EQ(sorter->Count(), 0u);
  sorter->Sort();
  EXPECT_TRUE(sorter->FirstSortItem());
  std::vector<Item> second = MakeKeys(Shape::kReversed, 60, 4, 2);
  AddAll(*sorter, second);
  sorter->Sort();
  EXPECT_EQ(ReadAll(*sorter), Expected(second, false));
}

// The capacity of 10 is not a limit: all 5000 additions are accepted, and Count stays within the
// larger of the current capacity and the number added.
TEST_P(SorterTest, MoreItemsThanCapacityStillSort) {
  auto sorter = Make(10, 6, false);
  std::vector<Item> items = MakeKeys(Shape::kRandom, 5000, 6, 3);
  EXPECT_EQ(AddAll(*sorter, items), items.size());
  EXPECT_LE(sorter->Count(), std::max<uint32_t>(sorter->Capacity(), 5000));
  sorter->Sort();
  EXPECT_EQ(ReadAll(*sorter), Expected(items, false));
}

// Test names take the configuration name, for example AllSorters/SorterTest.AMillionKeys/Merge8.
INSTANTIATE_TEST_SUITE_P(AllSorters, SorterTest, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The documented cases.

std::vector<Item> SortWith(TXBSorterAbstract& s, const std::vector<Item>& items,
                           std::vector<bool>* accepted = nullptr) {
  // The answer of AddItem is recorded when asked, which lets callers see the duplicates that a
  // Unique sorter rejects.
  for (const Item& i : items) {
    bool ok = s.AddItem(MakeItem(i.key, i.recno).data());
    if (accepted) accepted->push_back(ok);
  }
  s.Sort();
  return ReadAll(s);
}

// Items and keys are copied without the library for the sizes index builds
// use: every size copies its bytes exactly and touches nothing behind them.
TEST(SorterItems, CopyBytesCopiesExactlyTheBytesAsked) {
  uint8_t from[48];
  for (int i = 0; i < 48; ++i) from[i] = uint8_t(i + 1);
  for (uint32_t n = 0; n <= 40; ++n) {
    uint8_t to[48];
    std::memset(to, 0xEE, sizeof to);
    // The destination is shifted by one byte so the copy also goes to an unaligned address. The
    // 0xEE bytes on both sides catch any write outside the n bytes, for each n from 0 to 40.
    TXBSorterAbstract::CopyBytes(to + 1, from, n);
    EXPECT_EQ(to[0], 0xEE) << n;
    EXPECT_EQ(std::memcmp(to + 1, from, n), 0) << n;
    for (uint32_t i = n + 1; i < sizeof to; ++i) ASSERT_EQ(to[i], 0xEE) << n << " at " << i;
  }
}

TEST(TreeSorters, EqualKeysComeOutByRecordNumberAndUniqueKeepsTheFirst) {
  // The key B appears with records 1 and 3, so equal keys must come out by record number. Under
  // Unique the second B is refused: it is the third AddItem that answers false, and Count is 3.
  const std::vector<Item> in = {{"B", 1}, {"A", 2}, {"B", 3}, {"C", 4}};
  for (const xb::sorter::SorterClass* cls :
       {&TXBBinaryTreeSorter::Class, &TXBRedBlackTreeSorter::Class, &TXBAVLTreeSorter::Class,
        &TXBTrieTreeSorter::Class}) {
    SCOPED_TRACE(cls->ClassName);
    xb::sorter::SorterSettings s;
    s.Capacity = 4;
    s.KeySize = 1;
    auto plain = cls->Create(s);
    EXPECT_EQ(SortWith(*plain, in), (std::vector<Item>{{"A", 2}, {"B", 1}, {"B", 3}, {"C", 4}}));
    s.Unique = true;
    auto unique = cls->Create(s);
    std::vector<bool> accepted;
    EXPECT_EQ(SortWith(*unique, in, &accepted), (std::vector<Item>{{"A", 2}, {"B", 1}, {"C", 4}}));
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(unique->Count(), 3u);
  }
}

TEST(TreeSorters, BucketOrderFollowsTheCompareMethod) {
  // "Apple" and "apple" fall into buckets 65 and 97; a descending compare
  // method puts bucket 97 first.
  xb::sorter::SorterSettings s;
  s.Capacity = 2;
  s.KeySize = 5;
  // The compare callback receives whole items, so it skips the 8 bytes in front of the key.
  // Negating memcmp reverses the byte order.
  s.OnCompare = [](void*, const uint8_t* a, const uint8_t* b, uint16_t n) {
    return -std::memcmp(a + 8, b + 8, n);
  };
  for (const xb::sorter::SorterClass* cls :
       {&TXBRedBlackTreeSorter::Class, &TXBTrieTreeSorter::Class}) {
    SCOPED_TRACE(cls->ClassName);
    auto sorter = cls->Create(s);
    EXPECT_EQ(sorter->Hash(MakeItem("Apple", 1).data()), 65u);
    EXPECT_EQ(sorter->Hash(MakeItem("apple", 2).data()), 97u);
    if (cls == &TXBTrieTreeSorter::Class) {
      // The trie orders bytes within a bucket by the byte-compare method.
      continue;
    }
    // With the descending compare, the red-black sorter puts apple (bucket 97) before Apple
    // (bucket 65).
    EXPECT_EQ(SortWith(*sorter, {{"Apple", 1}, {"apple", 2}}),
              (std::vector<Item>{{"apple", 2}, {"Apple", 1}}));
  }
}

TEST(TreeSorters, TieBreakMethodOrdersEqualKeys) {
  xb::sorter::SorterSettings s;
  s.Capacity = 4;
  s.KeySize = 1;
  // Among equal keys the higher record number wins, so the X items come out as 3, 2, 1. The record
  // 3 of A does not interfere because its key differs.
  s.OnTieBreak = [](void*, uint32_t a, uint32_t b) { return a > b ? -1 : 1; };
  for (const xb::sorter::SorterClass* cls :
       {&TXBQuickSorter::Class, &TXBRedBlackTreeSorter::Class, &TXBAVLTreeSorter::Class}) {
    SCOPED_TRACE(cls->ClassName);
    auto sorter = cls->Create(s);
    EXPECT_EQ(SortWith(*sorter, {{"X", 1}, {"X", 2}, {"A", 3}, {"X", 3}}),
              (std::vector<Item>{{"A", 3}, {"X", 3}, {"X", 2}, {"X", 1}}));
  }
}

TEST(TreeSorters, EqualKeysThatTheTieBreakCallsEqualAllComeOut) {
  // Successors are found by structure: items that compare equal in full are
  // never skipped.
  xb::sorter::SorterSettings s;
  s.Capacity = 8;
  s.KeySize = 1;
  // The tie break calls every pair of equal keys equal, and J and K each hold four records. All
  // eight must still be read back.
  s.OnTieBreak = [](void*, uint32_t, uint32_t) { return 0; };
  auto sorter = TXBRedBlackTreeSorter::Class.Create(s);
  std::vector<Item> in;
  for (uint32_t r = 1; r <= 8; ++r) in.push_back({r % 2 ? "K" : "J", r});
  EXPECT_EQ(SortWith(*sorter, in).size(), 8u);
}

TEST(Sorters, EmptySorterHasNothingToGive) {
  TmpBlockFile file;
  for (const xb::sorter::SorterClass* cls :
       {&TXBQuickSorter::Class, &TXBBinaryTreeSorter::Class, &TXBRedBlackTreeSorter::Class,
        &TXBAVLTreeSorter::Class, &TXBTrieTreeSorter::Class, &TXBMergeSorter::Class,
        &TXB4PathMergeSorter::Class, &TXB8PathMergeSorter::Class}) {
    SCOPED_TRACE(cls->ClassName);
    xb::sorter::SorterSettings s;
    s.KeySize = 10;
    // Every class is given a stream so the merge sorters can be created. The in-memory sorters
    // receive it too.
    s.TmpStream = file.stream();
    auto sorter = cls->Create(s);
    EXPECT_TRUE(sorter->FirstSortItem());
    sorter->Sort();
    EXPECT_TRUE(sorter->FirstSortItem());
    // Without any item there is no current item to read.
    EXPECT_EQ(sorter->CurrentSortItem(), nullptr);
  }
}

TEST(Sorters, UnreasonableSettingsAreRefused) {
  struct Case {
    const char* what;
    const xb::sorter::SorterClass* cls;
    void (*adjust)(xb::sorter::SorterSettings&);
    std::string message;
  };
  auto hash = [](void*, const uint8_t*, int32_t& c) { c = 0; };
  const Case cases[] = {
      {"hash bits above the code bits", &TXBRedBlackTreeSorter::Class,
       [](xb::sorter::SorterSettings& s) {
         s.OnHash = [](void*, const uint8_t*, int32_t& c) { c = 0; };
         s.HashTableSizeBits = 12;
         // Eight code bits cannot hold a bucket index of 12 bits.
         s.MaxBitsInHashCode = 8;
       },
       "TXBSorterAbstract.Create: MaxBitsInHashCode must be greater then number of bits used "
       "for HashTableSize!"},
      {"a huge hash table", &TXBTrieTreeSorter::Class,
       [](xb::sorter::SorterSettings& s) {
         s.OnHash = [](void*, const uint8_t*, int32_t& c) { c = 0; };
         // Thirty table bits exceed the limit of 24 even though the code has 32 bits.
         s.HashTableSizeBits = 30;
         s.MaxBitsInHashCode = 32;
       },
       "TXBSorterAbstract.Create: HashTableSizeBits must not be greater than 24!"},
      {"more code bits than a code has", &TXBRedBlackTreeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.MaxBitsInHashCode = 40; },
       "TXBSorterAbstract.Create: MaxBitsInHashCode must not be greater than 32!"},
      {"a unique quicksort", &TXBQuickSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.Unique = true; },
       "TXBQuickSorter.Create: TXBQuickSorter not support Unique feature!"},
      {"a block too small for one item", &TXBMergeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.BufferSize = 20; },
       "TXBMergeSorter.Create: BufferSize 20 does not hold one item of 14 bytes!"},
      {"a huge block", &TXBMergeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.BufferSize = 0x80000000u; },
       "TXBMergeSorter.Create: BufferSize 2147483648 is larger than 67108864!"},
      {"a huge run", &TXB4PathMergeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.SortItemPerInnerSorter = -2000000000; },
       "TXBMergeSorter.Create: A run of 584000000000 items is larger than 238609294!"},
      {"a merge sorter inside a merge sorter", &TXBMergeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.InnerSorterClass = &TXBMergeSorter::Class; },
       "TXBMergeSorter.Create: The inner sorter must be an in-memory sorter!"},
      {"a merge sorter without a stream", &TXBMergeSorter::Class,
       [](xb::sorter::SorterSettings& s) { s.TmpStream = nullptr; },
       "TXBMergeSorter.Create: No temporary stream!"},
  };
  (void)hash;
  // Each case starts from key size 10, which gives the 14-byte item named in the block-size
  // message. Each case must fail inside Create, with the exact message and the plain Exception
  // class.
  TmpBlockFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xb::sorter::SorterSettings s;
    s.KeySize = 10;
    s.TmpStream = file.stream();
    c.adjust(s);
    try {
      c.cls->Create(s);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ClassName(), "Exception");
    }
  }
}

TEST(Sorters, HashCodesOutsideTheCodeBitsAreRefused) {
  xb::sorter::SorterSettings s;
  s.KeySize = 2;
  s.HashTableSizeBits = 4;
  s.MaxBitsInHashCode = 8;
  int32_t code = 0;
  s.OnHash = [&code](void*, const uint8_t*, int32_t& c) { c = code; };
  auto sorter = TXBRedBlackTreeSorter::Class.Create(s);
  auto item = MakeItem("ab", 1);
  struct Case {
    int32_t code;
    std::string error;  // empty: the bucket below
    uint32_t bucket;
  };
  // Eight code bits and four table bits make 16 buckets, and the bucket is the top four of the
  // eight bits: 255 gives 15 and 0x10 gives 1. A negative code is taken as its low byte: -127 is
  // 0x81, which gives 8. Codes above 255 are refused, and so is -128, whose magnitude 128 is
  // reported against the limit 127.
  const Case cases[] = {
      {300, "TXBSorterAbstract.Hash: Hash value (300) must be less than 255", 0},
      {255, "", 15},
      {0x10, "", 1},
      {-5, "", 15},  // 0xFB: the top four of the eight bits
      {-127, "", 8},
      {-128, "TXBSorterAbstract.Hash: Hash value (128) must be less than 127", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    code = c.code;
    if (c.error.empty()) {
      EXPECT_EQ(sorter->Hash(item.data()), c.bucket);
    } else {
      try {
        sorter->Hash(item.data());
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
  }
  // 32 code bits and no table bits: every code is bucket 0 (no 32-bit shift).
  s.HashTableSizeBits = 0;
  s.MaxBitsInHashCode = 32;
  code = 0x7FFFFFFF;
  auto one_bucket = TXBRedBlackTreeSorter::Class.Create(s);
  // No table bits make a table of 2^0 = 1 bucket.
  EXPECT_EQ(one_bucket->TableSize(), 1u);
  EXPECT_EQ(one_bucket->Hash(item.data()), 0u);
}

// ---------------------------------------------------------------------------
// Deletion from the tree sorters, checked against a multiset and against the
// trees' own invariants.

template <class Base>
class TreeProbe : public Base {
 public:
  using Base::Base;
  // Every bucket tree ordered; answers the black height (red-black) or the
  // height (others) of the tallest bucket tree, -1 on a broken invariant.
  int CheckTrees() {
    // Each bucket root is checked with kNone as its expected parent, so a stale parent link on a
    // root also fails.
    int tallest = 0;
    for (uint64_t b = 0; b < this->TableSize(); ++b) {
      int h = Check(this->Roots()[b], TXBBinaryTreeSorterAbstract::kNone);
      if (h < 0) return -1;
      tallest = std::max(tallest, h);
    }
    return tallest;
  }

 private:
  // Each node is checked for its parent link and against its immediate children: a left child may
  // not sort after it and a right child may not sort before it. A red-black node with colour 1
  // (red) may not have a red child, and both sides need equal black height; a colour-0 node adds
  // one. An AVL node must store right height minus left height as its Balance, within -1..1. For
  // example, an AVL leaf returns 1.
  int Check(uint32_t x, uint32_t parent) {
    constexpr uint32_t kNone = TXBBinaryTreeSorterAbstract::kNone;
    if (x == kNone) return 0;
    if (this->Parent()[x] != parent) return -1;
    uint32_t l = this->Left()[x], r = this->Right()[x];
    int kr;
    if (l != kNone && this->CompareItems(this->ItemAt(l), this->ItemAt(x), kr) > 0) return -1;
    if (r != kNone && this->CompareItems(this->ItemAt(r), this->ItemAt(x), kr) < 0) return -1;
    int hl = Check(l, x), hr = Check(r, x);
    if (hl < 0 || hr < 0) return -1;
    if constexpr (std::is_same_v<Base, TXBRedBlackTreeSorter>) {
      const uint8_t* colour = this->Colour();
      if (colour[x] == 1 && ((l != kNone && colour[l] == 1) || (r != kNone && colour[r] == 1)))
        return -1;
      if (hl != hr) return -1;
      return hl + (colour[x] == 0);
    } else if constexpr (std::is_same_v<Base, TXBAVLTreeSorter>) {
      if (hr - hl != this->Balance()[x] || hr - hl > 1 || hl - hr > 1) return -1;
      return std::max(hl, hr) + 1;
    } else {
      return std::max(hl, hr) + 1;
    }
  }
};

template <class Sorter>
void RandomInsertDelete(bool keep) {
  xb::sorter::SorterSettings s;
  s.Capacity = 4000;
  s.KeySize = 3;
  s.KeepBucketTree = keep;
  TreeProbe<Sorter> sorter(s);
  std::mt19937 rng(11);
  std::multiset<std::pair<std::string, uint32_t>> model;
  std::vector<uint32_t> live;
  for (uint32_t r = 1; r <= 4000; ++r) {
    std::string key = {char('A' + rng() % 4), char('a' + rng() % 26), char('0' + rng() % 3)};
    ASSERT_TRUE(sorter.AddItem(MakeItem(key, r).data()));
    model.insert({key, r});
    live.push_back(r - 1);
    if (rng() % 3 == 0) {  // delete a random live item
      size_t pick = rng() % live.size();
      uint32_t i = live[pick];
      live.erase(live.begin() + long(pick));
      const uint8_t* item = sorter.GetPSortItem(i);
      model.erase(model.find({std::string(reinterpret_cast<const char*>(item + 8), 3),
                              TXBSorterAbstract::RecNoOf(item)}));
      sorter.RemoveItem(i);
    }
    // The trees are checked every 500 additions, so a broken invariant is caught near the change
    // that caused it.
    if (r % 500 == 0) ASSERT_GE(sorter.CheckTrees(), 0) << "after " << r;
  }
  if constexpr (std::is_same_v<Sorter, TXBRedBlackTreeSorter>) {
    EXPECT_LE(sorter.CheckTrees(), 12);  // black height of ~1000 items a bucket
  } else if constexpr (std::is_same_v<Sorter, TXBAVLTreeSorter>) {
    EXPECT_LE(sorter.CheckTrees(), 15);
  }
  sorter.Sort();
  uint32_t last;
  // GetLastSortItem answers false when a last item exists, and gives its index. Its record must be
  // the greatest pair in the model.
  ASSERT_FALSE(sorter.GetLastSortItem(last));
  EXPECT_EQ(TXBSorterAbstract::RecNoOf(sorter.GetPSortItem(last)), model.rbegin()->second);
  EXPECT_EQ(sorter.Count(), model.size());
  std::vector<Item> got = ReadAll(sorter);
  std::vector<Item> want;
  for (const auto& [k, r] : model) want.push_back({k, r});
  EXPECT_EQ(got, want);
}

TEST(TreeSorters, RemoveItemKeepsEveryTreeSound) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    RandomInsertDelete<TXBBinaryTreeSorter>(keep);
    RandomInsertDelete<TXBRedBlackTreeSorter>(keep);
    RandomInsertDelete<TXBAVLTreeSorter>(keep);
  }
}

// The three one-byte keys fall into separate buckets. After the middle item is removed, the order
// is read again without sorting again. Once all three are removed, both GetLastSortItem and
// FirstSortItem answer true, as on an empty sorter.
TEST(TreeSorters, RemovingTheLastItemOfABucketTakesTheBucketOut) {
  xb::sorter::SorterSettings s;
  s.Capacity = 3;
  s.KeySize = 1;
  s.KeepBucketTree = true;
  TXBRedBlackTreeSorter sorter(s);
  SortWith(sorter, {{"A", 1}, {"B", 2}, {"C", 3}});
  sorter.RemoveItem(1);
  EXPECT_EQ(ReadAll(sorter), (std::vector<Item>{{"A", 1}, {"C", 3}}));
  sorter.RemoveItem(0);
  sorter.RemoveItem(2);
  uint32_t last;
  EXPECT_TRUE(sorter.GetLastSortItem(last));
  EXPECT_TRUE(sorter.FirstSortItem());
}

TEST(TreeSorters, SortedInputKeepsTheTreesShallow) {
  // A million sorted keys in one bucket: the balanced trees stay about 20
  // levels deep; the plain tree degenerates but still sorts without deep
  // recursion anywhere.
  xb::sorter::SorterSettings s;
  s.Capacity = 200000;
  s.KeySize = 8;
  std::vector<Item> items = MakeKeys(Shape::kSorted, 200000, 8);
  TreeProbe<TXBAVLTreeSorter> avl(s);
  AddAll(avl, items);
  // An AVL tree of n items is at most about 1.44 * log2(n) high. For 200000 items log2 is about
  // 17.6, which gives roughly 25.
  EXPECT_LE(avl.CheckTrees(), 25);
  TXBBinaryTreeSorter plain(s);
  // Only 5000 sorted keys go into the unbalanced tree, which becomes a single chain 5000 deep.
  // Sorting and reading it back must not depend on recursion over that depth.
  AddAll(plain, MakeKeys(Shape::kSorted, 5000, 8));
  plain.Sort();
  EXPECT_EQ(ReadAll(plain), Expected(MakeKeys(Shape::kSorted, 5000, 8), false));
}

}  // namespace

namespace {

// Text keys end at their first NUL: keys equal up to a common NUL are equal,
// whatever follows it, and come out by record number. The quicksort of
// 300,000 keys sorts its prefixes on helper threads.
TEST(Sorters, TextKeysEndAtTheirFirstNul) {
  for (uint32_t n : {3000u, 300000u}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(17);
    std::vector<Item> items;
    // The NUL and the byte 0xE9 are in the alphabet, so keys often end early, and one byte sorts
    // above 'B' when bytes are compared unsigned.
    const char alphabet[] = {'\0', 'A', 'B', ' ', '\xE9'};
    for (uint32_t r = 1; r <= n; ++r) {
      std::string key(11, '\0');
      for (char& c : key) c = alphabet[rng() % 5];
      items.push_back({key, r});
    }
    auto text = [](const std::string& k) { return k.substr(0, k.find('\0')); };
    std::vector<Item> want = items;
    // The reference cuts each key at its first NUL and compares the bytes unsigned, then orders by
    // record number. For example, "AB\0A..." and "AB\0B..." are equal keys.
    std::stable_sort(want.begin(), want.end(), [&](const Item& a, const Item& b) {
      std::string ta = text(a.key), tb = text(b.key);
      if (ta != tb) {
        return std::lexicographical_compare(ta.begin(), ta.end(), tb.begin(), tb.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
      }
      return a.recno < b.recno;
    });
    TmpBlockFile file;
    for (const xb::sorter::SorterClass* cls :
         {&TXBQuickSorter::Class, &TXBRedBlackTreeSorter::Class, &TXBAVLTreeSorter::Class,
          &TXB4PathMergeSorter::Class}) {
      // Only quicksort is run on the 300,000 keys. The other classes are checked on the 3000 keys.
      if (n > 3000 && cls != &TXBQuickSorter::Class) continue;
      SCOPED_TRACE(cls->ClassName);
      xb::sorter::SorterSettings s;
      s.Capacity = n;
      s.KeySize = 11;
      s.TextKeys = true;
      s.TmpStream = file.stream();
      s.BufferSize = 1024;
      auto sorter = cls->Create(s);
      std::vector<Item> got = SortWith(*sorter, items);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        // Only the text before the NUL is compared, because equal keys may differ after it. The
        // record number pins each item exactly.
        ASSERT_EQ(text(got[i].key), text(want[i].key)) << i;
        ASSERT_EQ(got[i].recno, want[i].recno) << i;
      }
    }
  }
}

}  // namespace
