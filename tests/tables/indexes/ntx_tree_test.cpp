// The NTX file format and B-tree: page geometry, the exact bytes of a split,
// an outside reader (Perl XBase) listing what the tree wrote, a long random
// run against a std::multimap, freed pages taken again, both deletion
// styles, descending order and damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "platform/sys/exceptions.h"
#include "tests/tables/indexes/ntx_fixture.h"

namespace ntx_test {
namespace {

using ntx::Geometry;
using ntx::kPageSize;

TEST(NtxGeometry, SizesFollowFromTheKeySize) {
  struct Case {
    int key;
    int item, max, half;
  } cases[] = {
      {10, 18, 50, 25}, {1, 9, 90, 45}, {8, 16, 54, 27}, {100, 108, 8, 4}, {330, 338, 2, 1}};
  for (const Case& c : cases) {
    Geometry g = Geometry::ForKeySize(c.key);
    EXPECT_EQ(g.item_size, c.item) << c.key;
    EXPECT_EQ(g.max_item, c.max) << c.key;
    EXPECT_EQ(g.half_page, c.half) << c.key;
    EXPECT_TRUE(g.valid());
    EXPECT_LE(g.slot_base() + uint32_t(g.max_item + 1) * g.item_size, kPageSize);
  }
  EXPECT_FALSE(Geometry::ForKeySize(0).valid());
  EXPECT_FALSE(Geometry::ForKeySize(331).valid());
}

// A page read from a file is used only when its offsets name each item slot
// once: for every key size, every rotation of the slots passes, and an
// offset anywhere else (before the slots, inside one, past the last or the
// page, or on a slot already named) is refused.
TEST(NtxPage, TheLayoutCheckTakesEverySlotPermutationAndNothingElse) {
  for (int key = ntx::kMinKeySize; key <= ntx::kMaxKeySize; ++key) {
    const Geometry g = Geometry::ForKeySize(key);
    const int slots = g.max_item + 1;
    uint8_t bytes[kPageSize] = {};
    ntx::Page p(bytes, g);
    p.set_count(g.max_item);
    auto slot = [&](int s) { return uint16_t(g.slot_base() + uint32_t(s) * g.item_size); };
    for (int turn = 0; turn < slots; ++turn) {
      for (int i = 0; i < slots; ++i) p.set_offset(i, slot((i + turn) % slots));
      ASSERT_TRUE(p.Check()) << "key " << key << " turn " << turn;
    }
    for (int i = 0; i < slots; ++i) p.set_offset(i, slot(i));
    for (uint32_t v = 0; v < 2 * kPageSize; ++v) {
      p.set_offset(0, uint16_t(v));
      ASSERT_EQ(p.Check(), v == slot(0)) << "key " << key << " offset " << v;
    }
    p.set_offset(0, slot(0));
    p.set_count(g.max_item + 1);
    EXPECT_FALSE(p.Check()) << "key " << key;
  }
}

TEST(NtxHeader, ExpressionsAndNamesStayInsideTheHeader) {
  ntx::Header h;
  EXPECT_TRUE(h.set_key_expression(std::string(255, 'A')));
  EXPECT_FALSE(h.set_key_expression(std::string(256, 'A')));
  EXPECT_EQ(h.key_expression(), std::string(255, 'A'));
  h.set_order_name(std::string(2000, 'N'), 2000);
  EXPECT_EQ(h.bytes()[kPageSize - 1], 0);
  h.set_order_name("ABCDEFGHIJKL", ntx::kOrderNameShown);
  EXPECT_EQ(h.order_name(), "ABCDEFGH");
  EXPECT_EQ(h.bytes()[ntx::kOrderName + 8], 0);
}

// The page as the split leaves it, built by hand from the format: item i of
// a page filled in key order sits in slot i + 1, slot 0 is the right-most.
std::string Slot(uint32_t child, uint32_t recno, const std::string& key) {
  std::string s(8, '\0');
  xb::StoreLE32(reinterpret_cast<uint8_t*>(s.data()), child);
  xb::StoreLE32(reinterpret_cast<uint8_t*>(s.data()) + 4, recno);
  return s + key;
}

std::string KeyName(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "K%02d", i);
  return Pad(b, 10);
}

// Plain keys compare like strncmp on unsigned bytes: the first difference
// decides, a NUL reached while both agree ends the comparison. Differences
// and NULs on both sides of an eight-byte boundary, high bytes included.
TEST(NtxKeyOrder, PlainKeysCompareLikeStrncmpOnUnsignedBytes) {
  auto reference = [](const uint8_t* a, const uint8_t* b, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
      if (a[i] != b[i]) return int(a[i]) - int(b[i]);
      if (a[i] == 0) return 0;
    }
    return 0;
  };
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  ntx::KeyOrder order;
  order.key_size = 20;
  std::mt19937 rng(3);
  const uint8_t bytes[] = {0, ' ', 'A', 'B', 0x7F, 0x80, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    uint8_t a[20], b[20];
    for (int i = 0; i < 20; ++i) a[i] = b[i] = uint8_t('A' + rng() % 3);
    // A few changed places on either side, often near byte 8 or 16.
    for (int k = int(rng() % 4); k > 0; --k) {
      const int at = int(rng() % 2 ? 6 + rng() % 4 : rng() % 20);
      (rng() % 2 ? a : b)[at] = bytes[rng() % sizeof bytes];
    }
    const uint32_t len = 1 + rng() % 20;
    ASSERT_EQ(sign(order.CompareKeys(a, b, len)), sign(reference(a, b, len)))
        << "round " << round << " over " << len;
  }
}

TEST(NtxTree, FiftyOneKeysSplitTheRootIntoTwoLeavesExactly) {
  TempDir dir;
  NtxFile f(dir.File("k.ntx"));
  for (int i = 0; i <= 50; ++i) f.Add(KeyName(i), uint32_t(i + 1));
  f.Flush();
  const std::string file = ReadFileBytes(f.path_);
  ASSERT_EQ(file.size(), 4u * kPageSize);
  EXPECT_EQ(f.header.root(), 3072u);
  EXPECT_EQ(f.header.free_head(), 0u);

  auto slot_at = [](int i) { return 104 + 18 * i; };
  auto put_offsets = [](std::string& page, const std::vector<int>& slots) {
    for (size_t j = 0; j < slots.size(); ++j)
      xb::StoreLE16(reinterpret_cast<uint8_t*>(page.data()) + 2 + 2 * j,
                    uint16_t(104 + 18 * slots[j]));
  };
  // The full leaf before the split: items K00..K49 in slots 1..50.
  std::string full(kPageSize, '\0');
  std::vector<int> order;
  for (int j = 0; j < 50; ++j) order.push_back(j + 1);
  order.push_back(0);
  put_offsets(full, order);
  for (int i = 0; i < 50; ++i)
    full.replace(slot_at(i + 1), 18, Slot(0, uint32_t(i + 1), KeyName(i)));

  // The left leaf keeps K00..K24; the slot of K25 becomes its right-most
  // slot and keeps only its child (0), record number and key cleared.
  std::string left = full;
  xb::StoreLE16(reinterpret_cast<uint8_t*>(left.data()), 25);
  left.replace(slot_at(26), 18, Slot(0, 0, std::string(10, '\0')));

  std::string right = full;
  xb::StoreLE16(reinterpret_cast<uint8_t*>(right.data()), 25);
  std::vector<int> right_order;
  for (int j = 27; j <= 50; ++j) right_order.push_back(j);
  right_order.insert(right_order.end(), {2, 0, 26});
  for (int j = 3; j <= 25; ++j) right_order.push_back(j);
  right_order.push_back(1);
  put_offsets(right, right_order);
  right.replace(slot_at(2), 18, Slot(0, 51, KeyName(50)));

  std::string root(kPageSize, '\0');
  xb::StoreLE16(reinterpret_cast<uint8_t*>(root.data()), 1);
  std::vector<int> identity;
  for (int j = 0; j <= 50; ++j) identity.push_back(j);
  put_offsets(root, identity);
  root.replace(slot_at(0), 18, Slot(1024, 26, KeyName(25)));
  xb::StoreLE32(reinterpret_cast<uint8_t*>(root.data()) + slot_at(1), 2048);

  EXPECT_EQ(file.substr(1024, 1024), left);
  EXPECT_EQ(file.substr(2048, 1024), right);
  EXPECT_EQ(file.substr(3072, 1024), root);
  f.Verify();
}

// Perl XBase lists every item of a tree of three levels exactly once, in
// order: right-most slots left by splits, merges, borrowing and the
// non-rebalancing deletion hold only their child, never a stale item.
TEST(NtxTree, PerlXBaseListsEveryKeyOnceOnADeepTree) {
  struct Case {
    const char* what;
    ntx::DeleteStyle style;
    uint32_t delete_every;  // 0: insertion only
  } cases[] = {
      {"insertion only", ntx::DeleteStyle::kClipper, 0},
      {"balanced deletion", ntx::DeleteStyle::kClipper, 3},
      {"deletion without rebalancing", ntx::DeleteStyle::kApolloHalcyon, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    NtxFile f(dir.File("names.ntx"));
    f.tree->delete_style = c.style;
    std::mt19937 rng(7);
    std::multimap<std::string, uint32_t> model;
    for (uint32_t r = 1; r <= 6000; ++r) {
      std::string k;
      for (int i = 0; i < 6; ++i) k += char('A' + rng() % 26);
      k = Pad(k, 10);
      f.Add(k, r);
      model.emplace(k, r);
    }
    ntx::Tree::Path path;
    ASSERT_TRUE(f.tree->WalkFirst(path));
    ASSERT_GE(path.size(), 3u) << "the tree should have three levels";
    for (uint32_t r = 1; c.delete_every != 0 && r <= 6000; r += c.delete_every) {
      auto it = std::find_if(model.begin(), model.end(), [r](auto& e) { return e.second == r; });
      ASSERT_TRUE(f.Delete(it->first, r));
      model.erase(it);
    }
    f.Flush();
    // Perl XBase keeps trailing blanks of character keys; equal keys come in
    // record order in both.
    std::string want;
    for (auto& [k, r] : model) want += k + "\t" + std::to_string(r) + "\n";
    std::string got = PerlListing(f.path_, 'C');
    size_t d = 0;
    while (d < got.size() && d < want.size() && got[d] == want[d]) ++d;
    EXPECT_TRUE(got == want) << "Perl listed " << got.size() << " bytes, want " << want.size()
                             << "; first difference: " << got.substr(d > 40 ? d - 40 : 0, 100);
  }
}

// 100,000 random inserts and deletes checked against a multimap of
// (key, record) pairs: walks in both directions and the structural check.
TEST(NtxTree, RandomInsertsAndDeletesMatchAModel) {
  TempDir dir;
  NtxFile f(dir.File("model.ntx"));
  std::mt19937 rng(20261214);
  std::map<std::pair<std::string, uint32_t>, int> model;
  std::vector<std::pair<std::string, uint32_t>> live;
  uint32_t next_rec = 1;
  for (int step = 1; step <= 100000; ++step) {
    bool insert = live.empty() || rng() % 100 < 60;
    if (insert) {
      std::string k(10, ' ');
      int len = 1 + int(rng() % 4);
      for (int i = 0; i < len; ++i) k[size_t(i)] = char('a' + rng() % 6);  // many equal keys
      uint32_t r = next_rec++;
      f.Add(k, r);
      model[{k, r}] = 1;
      live.emplace_back(k, r);
    } else {
      size_t at = rng() % live.size();
      auto victim = live[at];
      live[at] = live.back();
      live.pop_back();
      ASSERT_TRUE(f.Delete(victim.first, victim.second)) << "step " << step;
      model.erase(victim);
      // A key stored under another record number is left alone.
      EXPECT_FALSE(f.Delete(victim.first, victim.second));
    }
    if (step % 25000 == 0) {
      Items want;
      for (auto& [kr, unused] : model) want.push_back(kr);
      ASSERT_EQ(f.Walk(), want) << "step " << step;
      Items back = f.WalkBack();
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, want);
      f.Verify();
    }
  }
}

// A limited cache recycles its few blocks all the time and keeps copies of
// the inner pages that searches pass through. Random inserts and deletes,
// each followed by a search, must find what a multimap finds, and the file
// must hold the same tree when read afresh: a kept copy never outlives a
// change of its page. With one and with four pages a block, and with the
// blocks read through a mapping of the file (a block written back and read
// again shows what was written, also past the end the file had when it was
// mapped).
TEST(NtxTree, ALimitedCacheKeepingInnerPagesAnswersLikeAModel) {
  struct Run {
    int pages_per_block;
    bool mapped;
  };
  // The file each run leaves: the same whatever the cache read and when.
  std::string first_file;
  for (const Run& run : {Run{1, false}, Run{4, false}, Run{4, true}}) {
    const int pages_per_block = run.pages_per_block;
    const bool mapped = run.mapped;
    SCOPED_TRACE("pages per block: " + std::to_string(pages_per_block) +
                 (mapped ? ", mapped" : ""));
    TempDir dir;
    NtxFile f(dir.File("kept.ntx"));
    f.cache.limit_type = lbtLimited;
    f.cache.LimitBuffers = 8;
    f.cache.SetPagesPerBuffer(pages_per_block);
    f.cache.SetMappedReads(mapped);
    std::mt19937 rng(20261215);
    std::map<std::pair<std::string, uint32_t>, int> model;
    std::vector<std::pair<std::string, uint32_t>> live;
    auto random_key = [&] {
      std::string k(10, ' ');
      int len = 1 + int(rng() % 5);
      for (int i = 0; i < len; ++i) k[size_t(i)] = char('a' + rng() % 8);
      return k;
    };
    uint32_t next_rec = 1;
    for (int step = 1; step <= 40000; ++step) {
      if (live.empty() || rng() % 100 < 65) {
        std::string k = random_key();
        f.Add(k, next_rec);
        model[{k, next_rec}] = 1;
        live.emplace_back(k, next_rec++);
      } else {
        size_t at = rng() % live.size();
        auto victim = live[at];
        live[at] = live.back();
        live.pop_back();
        ASSERT_TRUE(f.Delete(victim.first, victim.second)) << "step " << step;
        model.erase(victim);
      }
      const std::string probe =
          !live.empty() && rng() % 2 ? live[rng() % live.size()].first : random_key();
      ntx::KeyBuffer k = ntx::PadKey(probe, 10);
      ntx::Tree::Path path;
      const bool found = f.tree->SeekPath(path, k.data(), 0, 0, false);
      auto want = model.lower_bound({probe, 0});
      ASSERT_EQ(found, want != model.end()) << "step " << step << ", key " << probe;
      if (found) {
        ntx::KeyBuffer stored;
        uint32_t r = 0;
        f.tree->ItemAt(path, &stored, &r);
        ASSERT_EQ(std::make_pair(f.Key(stored), r), want->first) << "step " << step;
      }
      if (step % 10000 == 0) {
        Items want_all;
        for (auto& [kr, unused] : model) want_all.push_back(kr);
        ASSERT_EQ(f.Walk(), want_all) << "step " << step;
        // What the file holds, read by a tree of its own.
        f.Flush();
        ntx::Header header = f.header;
        TXBNTXBuffers fresh;
        ntx::Tree reader(header, fresh, f.order);
        reader.stream = &f.stream;
        reader.g = f.g;
        reader.eof = f.tree->eof;
        reader.file_name = f.path_;
        Items read;
        ntx::Tree::Path p;
        for (bool ok = reader.WalkFirst(p); ok; ok = reader.StepForward(p)) {
          ntx::KeyBuffer stored;
          uint32_t r = 0;
          reader.ItemAt(p, &stored, &r);
          read.emplace_back(f.Key(stored), r);
        }
        ASSERT_EQ(read, want_all) << "step " << step;
      }
    }
    EXPECT_GT(f.cache.KeptCount(), 0u);
    EXPECT_EQ(f.cache.Mapped(), mapped);
    f.Flush();
    const std::string file = ReadFileBytes(f.path_);
    if (first_file.empty())
      first_file = file;
    else
      EXPECT_TRUE(file == first_file) << "the file differs from the first run's";
  }
}

// Searches against a model of the key order (strncmp over the length
// searched, reversed when descending, equal keys in walk order): keys that
// share their first eight bytes and differ after them, keys with NUL bytes
// (short keys padded, and NULs inside), search keys with and without NUL
// bytes, partial lengths from 1 to the key size, lower and upper bounds.
// Key sizes from 8 to 16 take the quick comparison of whole numbers, the
// others (and lengths under 8) the comparison byte by byte; size 8 holds
// only four keys, each many times over, with record numbers in any order.
TEST(NtxTree, SearchesOverSharedPrefixesAndNulBytesFindTheModelsItem) {
  for (int key_size : {8, 9, 10, 12, 16, 17, 20}) {
    for (bool desc : {false, true}) {
      SCOPED_TRACE(std::to_string(key_size) + (desc ? " descending" : " ascending"));
      TempDir dir;
      NtxFile f(dir.File("prefix.ntx"), key_size, desc);
      const std::string heads[] = {"ABCDEFGH", "ABCDEFGI", std::string("ABCDEFG\0", 8), "ABCDEFGG"};
      const char tails[] = {'\0', 'A', 'M', 'Z', '\xC4'};
      std::mt19937 rng(4711 + uint32_t(key_size));
      auto random_key = [&] {
        std::string k = heads[rng() % 4];
        for (int i = 8; i < key_size; ++i) k += tails[rng() % 5];
        return k;
      };
      // `probes` searches against the tree's walk.
      auto check = [&](int probes) {
        const Items items = f.Walk();
        for (int probe = 0; probe < probes; ++probe) {
          const std::string key = random_key();
          const uint32_t len = probe % 8 == 0 ? 1 + rng() % 7 : 8 + rng() % uint32_t(key_size - 7);
          const bool upper = rng() % 2 == 1;
          auto after_item = [&](const std::string& item) {
            int c = std::strncmp(key.data(), item.data(), len);
            if (desc) c = -c;
            return upper ? c >= 0 : c > 0;
          };
          size_t want = 0;
          while (want < items.size() && after_item(items[want].first)) ++want;
          ntx::KeyBuffer k = ntx::PadKey(key, key_size);
          ntx::Tree::Path path;
          const bool found = f.tree->SeekPath(path, k.data(), len, 0, upper);
          ASSERT_EQ(found, want < items.size()) << "probe " << probe;
          if (!found) continue;
          ntx::KeyBuffer stored;
          uint32_t r = 0;
          f.tree->ItemAt(path, &stored, &r);
          ASSERT_EQ(std::make_pair(f.Key(stored), r), items[want])
              << "probe " << probe << ", length " << len << (upper ? ", upper" : "") << ", "
              << items.size() << " items";
        }
      };
      std::vector<uint32_t> recnos(3000);
      for (uint32_t r = 0; r < recnos.size(); ++r) recnos[r] = r + 1;
      std::shuffle(recnos.begin(), recnos.end(), rng);
      // Pages of every item count from none up, then a tree of three levels.
      check(20);
      for (size_t i = 0; i < recnos.size(); ++i) {
        f.Add(random_key(), recnos[i]);
        if (i < 60) check(20);
      }
      ASSERT_EQ(f.Walk().size(), 3000u);
      check(3000);
    }
  }
}

// An unlimited cache keeps a directory of each inner page a search passes
// (the items' first eight bytes and the children) and searches through it
// instead of the page. Random inserts and deletes, each followed by
// searches (keys that are there, keys that are not, shorter lengths, lower
// and upper bounds, many keys sharing their first eight bytes), and now and
// then another writer changing the file, must find what a sorted model
// finds: a directory never outlives a change of its page. Every search is
// made twice, the first perhaps without a directory and the second with.
// Each comparison this processor has is taken in turn.
TEST(NtxTree, SearchesThroughInnerPageDirectoriesFindTheModelsItem) {
  struct Widest {
    ~Widest() { ntx::LimitDirectoryVectors(2); }
  } restore;
  int run = 0;
  for (int key_size : {10, 16}) {
    for (bool desc : {false, true}) {
      const int widest = ntx::LimitDirectoryVectors(2 - run++ % 3);
      SCOPED_TRACE(std::to_string(key_size) + (desc ? " descending" : " ascending") + ", vectors " +
                   std::to_string(widest));
      TempDir dir;
      NtxFile f(dir.File("directory.ntx"), key_size, desc);
      std::mt19937 rng(20261216 + uint32_t(key_size) + (desc ? 1 : 0));
      // Few first-eight-byte heads besides random ones: many items of a page
      // tie with a key there.
      // Bytes from 0x80 up sort after the letters (unsigned order).
      const std::string heads[] = {"MMMMMMMM", "MMMMMMMN", "\xC4QRSTUVW"};
      const std::string bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x80\xC4\xFF";
      auto random_key = [&] {
        std::string k = rng() % 2 ? heads[rng() % 3] : std::string();
        while (k.size() < size_t(key_size)) k += bytes[rng() % bytes.size()];
        return k;
      };
      // Keys are unique, so the model's order is the tree's.
      std::map<std::string, uint32_t> model;
      std::vector<std::string> live;
      uint32_t next_rec = 1;
      auto add = [&](ntx::Tree& tree, const std::string& k) {
        if (!model.emplace(k, next_rec).second) return;
        ntx::KeyBuffer b = ntx::PadKey(k, key_size);
        tree.AddItem(next_rec++, b.data());
        live.push_back(k);
      };
      auto remove = [&](ntx::Tree& tree) {
        const size_t at = rng() % live.size();
        const std::string k = live[at];
        live[at] = live.back();
        live.pop_back();
        ntx::KeyBuffer b = ntx::PadKey(k, key_size);
        ASSERT_TRUE(tree.DeleteItem(b.data(), model[k]));
        model.erase(k);
      };
      auto search = [&](int step) {
        std::string key = !live.empty() && rng() % 2 ? live[rng() % live.size()] : random_key();
        const uint32_t len = rng() % 4 == 0 ? 8 + rng() % uint32_t(key_size - 7) : 0;
        const uint32_t over = len == 0 ? uint32_t(key_size) : len;
        const bool upper = rng() % 3 == 0;
        // The model's answer: the first item in index order not before the
        // key (upper: after it) over `over` bytes.
        auto after_item = [&](const std::string& item) {
          int c = std::memcmp(key.data(), item.data(), over);
          if (desc) c = -c;
          return upper ? c >= 0 : c > 0;
        };
        std::optional<std::pair<std::string, uint32_t>> want;
        if (!desc) {
          for (auto& [k, r] : model)
            if (!after_item(k)) {
              want = std::make_pair(k, r);
              break;
            }
        } else {
          for (auto it = model.rbegin(); it != model.rend(); ++it)
            if (!after_item(it->first)) {
              want = *it;
              break;
            }
        }
        ntx::KeyBuffer k = ntx::PadKey(key, key_size);
        for (int round = 0; round < 2; ++round) {
          ntx::Tree::Path path;
          const bool found = f.tree->SeekPath(path, k.data(), len, 0, upper);
          ASSERT_EQ(found, want.has_value()) << "step " << step << ", key " << key;
          if (!found) continue;
          ntx::KeyBuffer stored;
          uint32_t r = 0;
          f.tree->ItemAt(path, &stored, &r);
          ASSERT_EQ(std::make_pair(f.Key(stored), r), *want)
              << "step " << step << ", key " << key << ", length " << len
              << (upper ? ", upper" : "") << ", round " << round;
        }
      };
      size_t most_directories = 0;
      for (int step = 1; step <= 6000; ++step) {
        if (live.empty() || rng() % 100 < (step < 3000 ? 75 : 45))
          add(*f.tree, random_key());
        else
          remove(*f.tree);
        if (HasFatalFailure()) return;
        for (int probe = 0; probe < 3; ++probe) {
          search(step);
          if (HasFatalFailure()) return;
        }
        most_directories = std::max(most_directories, f.cache.DirectoryCount());
        if (step % 500 == 0) {
          // Another writer changes the file: the header tells, and every
          // page this cache holds is dropped.
          f.Flush();
          {
            // Its own header, cache and tree over the same file.
            ntx::Header header;
            xb::ReadAt(f.stream, 0, header.bytes(), ntx::kPageSize);
            TXBNTXBuffers cache;
            ntx::Tree other(header, cache, f.order);
            other.stream = &f.stream;
            other.g = f.g;
            other.eof = uint32_t(f.stream.GetSize());
            other.file_name = f.path_;
            for (int i = 0; i < 40; ++i) {
              if (i % 3 == 2 && !live.empty())
                remove(other);
              else
                add(other, random_key());
              if (HasFatalFailure()) return;
            }
            cache.Flush(f.stream);
            xb::WriteAt(f.stream, 0, header.bytes(), ntx::kPageSize);
          }
          xb::ReadAt(f.stream, 0, f.header.bytes(), ntx::kPageSize);
          const int64_t size = f.stream.GetSize();
          f.tree->eof = uint32_t(size);
          f.cache.DropPages(size);
          EXPECT_EQ(f.cache.DirectoryCount(), 0u);
        }
      }
      // The searches went through directories.
      EXPECT_GT(most_directories, 0u);
      Items want_all;
      for (auto& [k, r] : model) want_all.emplace_back(k, r);
      if (desc) std::reverse(want_all.begin(), want_all.end());
      ASSERT_EQ(f.Walk(), want_all);
      f.Verify();
    }
  }
}

// The pages a split adds at the end of the file are written before the
// pages that point to them (the parent, a new root, the split leaf): stopped
// between two writes, the file holds no pointer past its end.
TEST(NtxTree, PagesAddedAtTheEndAreWrittenBeforeThePagesPointingToThem) {
  TempDir dir;
  NtxFile f(dir.File("t.ntx"));
  uint32_t recno = 0;
  for (int round = 0; round < 6; ++round) {
    const int64_t old_end = f.stream.GetSize();
    std::vector<uint32_t> written;
    f.cache.on_write = [&](uint32_t offset, int) { written.push_back(offset); };
    // Enough keys for a split of a leaf (and, in later rounds, of inner
    // pages and the root), ascending so they land in the right-most leaf.
    for (int i = 0; i < 60 + 200 * round; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%07u", ++recno);
      f.Add(key, recno);
    }
    f.Flush();
    f.cache.on_write = nullptr;
    ASSERT_GT(f.stream.GetSize(), old_end) << "no page was added";
    bool below_end_seen = false;
    for (uint32_t offset : written) {
      if (offset < old_end)
        below_end_seen = true;
      else
        EXPECT_FALSE(below_end_seen) << "page " << offset << " written after a page it hangs from";
    }
    f.Verify();
  }
}

TEST(NtxTree, FreedPagesAreTakenBeforeTheFileGrows) {
  for (auto style : {ntx::DeleteStyle::kClipper, ntx::DeleteStyle::kApolloHalcyon}) {
    TempDir dir;
    NtxFile f(dir.File("reuse.ntx"));
    f.tree->delete_style = style;
    for (uint32_t r = 1; r <= 2000; ++r) f.Add(Pad("K" + std::to_string(r * 7919 % 2000), 10), r);
    const uint32_t grown = f.tree->eof;
    for (uint32_t r = 1; r <= 2000; ++r)
      ASSERT_TRUE(f.Delete(Pad("K" + std::to_string(r * 7919 % 2000), 10), r));
    EXPECT_NE(f.header.free_head(), 0u);
    EXPECT_TRUE(f.Walk().empty());
    for (uint32_t r = 1; r <= 2000; ++r) f.Add(Pad("K" + std::to_string(r * 7919 % 2000), 10), r);
    EXPECT_EQ(f.tree->eof, grown);  // every new page came off the free list
    EXPECT_EQ(f.Walk().size(), 2000u);
    if (style == ntx::DeleteStyle::kClipper) f.Verify();
  }
}

// An insertion whose splits take more new pages than the free list holds
// sound ones (a leaf and a new root: two; a leaf, its parent and a new root:
// three) is refused before any page changes: the tree keeps every key and
// its root, and the free list and the file's end stay as they were.
TEST(NtxTree, AnInsertRefusedForADamagedFreeListChangesNoPage) {
  auto key = [](int i) { return Pad("K" + std::to_string(1000 + i), 330); };  // two keys a page
  for (const uint32_t pages : {2u, 3u}) {
    SCOPED_TRACE(pages);
    // The keys before the first insertion that takes `pages` new pages.
    int keys = 0;
    {
      TempDir dir;
      NtxFile f(dir.File("probe.ntx"), 330);
      for (;; ++keys) {
        ASSERT_LT(keys, 100);
        const uint32_t before = f.tree->eof;
        f.Add(key(keys), uint32_t(keys + 1));
        if (f.tree->eof - before == pages * kPageSize) break;
      }
    }
    TempDir dir;
    NtxFile f(dir.File("free.ntx"), 330);
    for (int i = 0; i < keys; ++i) f.Add(key(i), uint32_t(i + 1));
    const Items kept = f.Walk();
    // The free list: pages - 1 sound pages, then one that holds an item.
    std::vector<uint32_t> free;
    for (uint32_t i = 0; i < pages; ++i) free.push_back(f.tree->AddNewPage());
    for (auto it = free.rbegin(); it != free.rend(); ++it) f.tree->AddFreePage(*it);
    {
      PagePin pin = f.tree->Pin(free.back());
      ntx::Page(pin.page(), f.g).set_count(1);
      pin.MarkDirty();
    }
    const uint32_t root = f.header.root(), eof = f.tree->eof;
    try {
      f.Add(key(keys), uint32_t(keys + 1));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged at page " + std::to_string(free.back())),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(f.header.root(), root);
    EXPECT_EQ(f.header.free_head(), free.front());
    EXPECT_EQ(f.tree->eof, eof);
    EXPECT_EQ(f.Walk(), kept);
    EXPECT_EQ(f.WalkBack().size(), kept.size());
  }
}

TEST(NtxTree, ClipperDeletionMergesAndTheRootLosesALevel) {
  TempDir dir;
  NtxFile f(dir.File("merge.ntx"));
  for (int i = 0; i <= 50; ++i) f.Add(KeyName(i), uint32_t(i + 1));
  ASSERT_EQ(f.header.root(), 3072u);
  ASSERT_TRUE(f.Delete(KeyName(0), 1));  // the left leaf falls below half a page
  EXPECT_EQ(f.header.root(), 1024u);     // merged with its sibling and the separator
  EXPECT_EQ(f.header.free_head(), 3072u);
  Items items = f.Walk();
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items.front().first, KeyName(1));
  f.Verify();
}

TEST(NtxTree, ApolloDeletionFreesEmptyLeavesWithoutRebalancing) {
  TempDir dir;
  NtxFile f(dir.File("apollo.ntx"));
  f.tree->delete_style = ntx::DeleteStyle::kApolloHalcyon;
  for (int i = 0; i <= 50; ++i) f.Add(KeyName(i), uint32_t(i + 1));
  for (int i = 26; i <= 50; ++i) ASSERT_TRUE(f.Delete(KeyName(i), uint32_t(i + 1)));
  EXPECT_EQ(f.header.free_head(), 2048u);  // the emptied right leaf
  EXPECT_EQ(f.header.root(), 3072u);       // the tree keeps its height
  Items items = f.Walk();
  ASSERT_EQ(items.size(), 26u);
  EXPECT_EQ(items.back().first, KeyName(25));
  f.Add(KeyName(60), 61);
  EXPECT_EQ(f.header.free_head(), 2048u);  // the new key fits where the branch ended
  EXPECT_EQ(f.Walk().back().first, KeyName(60));
}

TEST(NtxTree, EqualKeysKeepRecordOrderAlsoDescending) {
  for (bool desc : {false, true}) {
    TempDir dir;
    NtxFile f(dir.File("eq.ntx"), 10, desc);
    for (uint32_t r : {5u, 3u, 9u, 1u}) f.Add(Pad("SAME", 10), r);
    f.Add(Pad("AAA", 10), 7);
    f.Add(Pad("ZZZ", 10), 8);
    Items items = f.Walk();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[desc ? 0 : 5].first, Pad("ZZZ", 10));
    std::vector<uint32_t> same;
    for (auto& [k, r] : items)
      if (k == Pad("SAME", 10)) same.push_back(r);
    EXPECT_EQ(same, (std::vector<uint32_t>{1, 3, 5, 9}));
    f.Verify();
  }
}

// Damaged pages: each fault raises the corruption error naming the file.
// The check counts every page once: a page of the tree that is also on the
// free list, or that two items lead to, is refused even where the number of
// pages agrees with the file's size (another page then belongs nowhere, and
// the next split would take a page still in use).
TEST(NtxTree, TheCheckRefusesAPageCountedTwice) {
  struct Case {
    const char* what;
    std::function<void(NtxFile&)> damage;
  } cases[] = {
      {"the empty root on the free list",
       [](NtxFile& f) {
         f.tree->AddFreePage(f.tree->AddNewPage());
         f.Verify();  // sound so far
         f.header.set_free_head(f.header.root());
       }},
      {"a leaf reached twice",
       [](NtxFile& f) {
         for (uint32_t r = 1; r <= 51; ++r) f.Add("SAME", r);  // two leaves and a root
         f.Verify();
         PagePin pin = f.tree->Pin(f.header.root());
         ntx::Page root(pin.page(), f.g);
         ASSERT_EQ(root.count(), 1);
         root.set_child(1, root.child(0));
         pin.MarkDirty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    NtxFile f(dir.File("twice.ntx"));
    c.damage(f);
    try {
      f.Verify();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged at page"), std::string::npos) << e.what();
    }
  }
}

TEST(NtxTree, DamagedPagesRaiseClearErrors) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"count above max_item",
       [](std::string& b) { xb::StoreLE16((uint8_t*)b.data() + 3072, 51); }},
      {"offset outside the page",
       [](std::string& b) { xb::StoreLE16((uint8_t*)b.data() + 3072 + 2, 1020); }},
      {"two offsets on one slot",
       [](std::string& b) {
         xb::StoreLE16((uint8_t*)b.data() + 3072 + 4, xb::LoadLE16((uint8_t*)b.data() + 3072 + 2));
       }},
      {"child off a page boundary",
       [](std::string& b) { xb::StoreLE32((uint8_t*)b.data() + 3072 + 104, 1500); }},
      {"child past the end",
       [](std::string& b) { xb::StoreLE32((uint8_t*)b.data() + 3072 + 104, 1 << 20); }},
      {"page loop", [](std::string& b) { xb::StoreLE32((uint8_t*)b.data() + 3072 + 104, 3072); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("bad.ntx");
    {
      NtxFile f(path);
      for (int i = 0; i <= 50; ++i) f.Add(KeyName(i), uint32_t(i + 1));
      f.Flush();
    }
    std::string bytes = ReadFileBytes(path);
    c.damage(bytes);
    WriteFileBytes(path, bytes);
    FileTree f(path);
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(f.header.Check(bytes.size()), "") << c.what;
    ntx::Tree& t = f.tree;
    try {
      ntx::Tree::Path p;
      for (bool ok = t.WalkFirst(p); ok; ok = t.StepForward(p)) {
      }
      ntx::KeyBuffer k = ntx::PadKey(KeyName(3), 10);
      t.AddItem(99, k.data());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged at page"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// A kept copy is renewed only from a page whose layout has been checked: a
// root damaged in the file (by another program, its version counter left as
// it was) that came into the cache unread with its block, and left it, is
// never searched: a search finds its key through the root as it was, or
// raises the corruption error.
TEST(NtxTree, AKeptCopyIsNeverRenewedFromAnUncheckedPage) {
  TempDir dir;
  std::string path = dir.File("kept.ntx");
  {
    NtxFile f(path);
    for (int i = 0; i <= 50; ++i) f.Add(KeyName(i), uint32_t(i + 1));
    f.Flush();
  }
  // Leaves at 1024 and 2048, the root at 3072: blocks of two pages, one
  // block at a time, so the root shares its block with the second leaf.
  FileTree f(path, 4 * kPageSize, [](TXBNTXBuffers& cache) {
    cache.limit_type = lbtLimited;
    cache.LimitBuffers = 1;
    cache.SetPagesPerBuffer(2);
  });
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(f.header.root(), 3072u);
  TProxyStream& s = f.stream;
  TXBNTXBuffers& cache = f.cache;
  ntx::Tree& t = f.tree;
  auto seek = [&](int i) {
    ntx::KeyBuffer k = ntx::PadKey(KeyName(i), 10);
    ntx::Tree::Path p;
    if (!t.SeekPath(p, k.data(), 0, 0, false)) return uint32_t(0);
    uint32_t r = 0;
    t.ItemAt(p, nullptr, &r);
    return r;
  };
  ASSERT_EQ(seek(3), 4u);  // the root is kept, its block leaves for the first leaf's
  ASSERT_GT(cache.KeptCount(), 0u);
  // Another program damages the root: its first offset points outside the page.
  uint8_t root[kPageSize];
  xb::ReadAt(s, 3072, root, kPageSize);
  xb::StoreLE16(root + 2, 1020);
  xb::WriteAt(s, 3072, root, kPageSize);
  // A search through the kept root brings the second leaf's block, and with
  // it the damaged root, unread; a read of the first leaf sends it away.
  ASSERT_EQ(seek(40), 41u);
  ntx::Tree::Path first{{1024, 0}};
  uint32_t r = 0;
  t.ItemAt(first, nullptr, &r);
  ASSERT_EQ(r, 1u);
  // Each search finds its key through the root as it was, or raises.
  for (int i : {3, 45, 7, 25, 26, 0, 50}) {
    try {
      EXPECT_EQ(seek(i), uint32_t(i + 1)) << "key " << i;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged at page 3072"), std::string::npos)
          << e.what();
    }
  }
}

// A tree of 2000 items "N<k>" (k = 7919 i mod 2000, record i + 1), added in
// that scattered order, written to `path`; answers the file's bytes.
std::string WriteScatteredTree(const std::string& path) {
  {
    NtxFile f(path);
    for (int i = 0; i < 2000; ++i) f.Add("N" + std::to_string(i * 7919 % 2000), uint32_t(i + 1));
    f.Flush();
  }
  return ReadFileBytes(path);
}

// A change taken back leaves the file as it was before the change: pages
// the change altered go back to what they held, also those a small cache
// wrote on its way (their blocks recycled), pages it added at the end are
// not written (unless a recycled block already wrote them: they then lie
// past the end of the tree, as pages of no use), and changes made before it
// stay.
TEST(NtxTree, AChangeTakenBackLeavesTheFileAsBefore) {
  TempDir dir;
  const std::string path = dir.File("back.ntx");
  const std::string original = WriteScatteredTree(path);
  struct Case {
    const char* what;
    bool small;          // a cache of four one-page blocks, else unlimited
    bool change_before;  // an item added (in the cache only) before the change
  } cases[] = {
      {"every page in the cache", false, false},
      {"pages the cache wrote on its way", true, false},
      {"after a change the cache holds unwritten", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, original);
    std::string header_before;
    {
      FileTree f(path, 0, [&](TXBNTXBuffers& cache) {
        cache.limit_type = c.small ? lbtLimited : lbtUnlimited;
        cache.LimitBuffers = 4;
        cache.SetPagesPerBuffer(1);
      });
      ASSERT_TRUE(f.opened);
      ntx::Tree& t = f.tree;
      auto add = [&](const std::string& key, uint32_t r) {
        ntx::KeyBuffer k = ntx::PadKey(key, 10);
        t.AddItem(r, k.data());
      };
      if (c.change_before) add("A", 5000);
      header_before.assign(reinterpret_cast<const char*>(f.header.bytes()), 12);
      t.BeginChange();
      // Deletions and insertions all over the tree, splits (new pages at the
      // end of the file, a new root) among them.
      for (int i = 0; i < 1500; ++i) {
        ntx::KeyBuffer k = ntx::PadKey("N" + std::to_string(i * 7919 % 2000), 10);
        if (i % 3 == 0) ASSERT_TRUE(t.DeleteItem(k.data(), uint32_t(i + 1)));
        add("M" + std::to_string(i), uint32_t(3000 + i));
      }
      EXPECT_GT(t.eof, uint32_t(original.size()));
      EXPECT_EQ(f.cache.writes() > 0, c.small);
      EXPECT_EQ(t.TakeBackChange(), !c.small);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.header.bytes()), 12), header_before);
      EXPECT_EQ(t.eof, uint32_t(original.size()));
      f.cache.Flush(f.stream);
      xb::WriteAt(f.stream, 0, f.header.bytes(), kPageSize);
    }
    const std::string now = ReadFileBytes(path);
    if (!c.change_before) {
      EXPECT_TRUE(now.substr(0, original.size()) == original) << "pages changed";
      if (!c.small) EXPECT_EQ(now.size(), original.size()) << "pages added";
      continue;
    }
    // The change before stays, nothing of the one taken back.
    FileTree after(path);
    ASSERT_TRUE(after.opened);
    Items items = after.Walk();
    ASSERT_EQ(items.size(), 2001u);
    EXPECT_EQ(items.front(), std::make_pair(std::string("A") + std::string(9, '\0'), 5000u));
  }
}

// A change that looked at more pages than a small cache holds, changing
// only the last of them, is taken back through that cache: putting the
// first pages back recycles the block of the changed page, which writes it,
// so that page goes back to the file as it was too.
TEST(NtxTree, AChangeTakenBackThroughASmallCacheLeavesTheFileAsBefore) {
  TempDir dir;
  const std::string path = dir.File("small.ntx");
  const std::string original = WriteScatteredTree(path);
  {
    FileTree f(path, 0, [](TXBNTXBuffers& cache) {
      cache.limit_type = lbtLimited;
      cache.LimitBuffers = 3;
      cache.SetPagesPerBuffer(1);
    });
    ASSERT_TRUE(f.opened);
    ntx::Tree& t = f.tree;
    auto remove = [&](int i, uint32_t recno) {
      ntx::KeyBuffer k = ntx::PadKey("N" + std::to_string(i * 7919 % 2000), 10);
      return t.DeleteItem(k.data(), recno);
    };
    t.BeginChange();
    // Keys looked for under record numbers they are not filed under: the
    // leaves on their way are only read.
    for (int i = 0; i < 2000; i += 150) EXPECT_FALSE(remove(i, 99999));
    EXPECT_TRUE(remove(7, 8));
    ASSERT_EQ(f.cache.writes(), 0u) << "the change itself wrote nothing";
    t.TakeBackChange();
    f.cache.Flush(f.stream);
  }
  EXPECT_TRUE(ReadFileBytes(path) == original) << "pages changed";
  FileTree after(path);
  ASSERT_TRUE(after.opened);
  EXPECT_EQ(after.Walk().size(), 2000u);
}

}  // namespace
}  // namespace ntx_test
