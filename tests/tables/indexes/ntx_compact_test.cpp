// The bottom-up NTX writer and the run iterators: exact page layout of the
// small cases, sound trees (every page but the root at least half full, all
// leaves at one depth, no page unused) for many sizes, encryption, batched
// writes, write failures, and Perl XBase reading what we wrote.
#include "tables/indexes/ntx_compact.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/sys/exceptions.h"
#include "platform/sys/stream.h"
#include "tables/format/dbf_crypt.h"
#include "tables/indexes/ntx_bulk.h"
#include "tests/support/fault_stream.h"
#include "tests/tables/indexes/sorter_fixture.h"

using namespace ntx_build;

namespace {

// A header for `key_size`-byte keys with the expression "KEY".
std::vector<uint8_t> MakeHeader(uint16_t key_size) {
  std::vector<uint8_t> h(kPageSize, 0);
  xb::StoreLE16(h.data(), 6);
  uint16_t item = uint16_t(key_size + 8);
  uint16_t max_item = uint16_t(((1020 - item) / (item + 2)) & ~1);
  xb::StoreLE16(h.data() + 12, item);
  xb::StoreLE16(h.data() + 14, key_size);
  xb::StoreLE16(h.data() + 18, max_item);
  xb::StoreLE16(h.data() + 20, uint16_t(max_item / 2));
  std::memcpy(h.data() + 22, "KEY", 3);
  return h;
}

std::string Key(int i, uint16_t width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%02d", i);
  std::string k = buf;
  if (width > 3) k.resize(width, ' ');
  return k;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Tree {
  std::vector<std::pair<std::string, uint32_t>> items;  // in order
  std::string fault;
};

// Walks a written file (pages decrypted with `crypt` when given) and checks
// the tree: page bounds, every page but the root at least half full, leaves
// at one depth, every page reached once.
Tree Walk(const std::string& bytes, TXBDBFCrypt* crypt = nullptr) {
  Tree t;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
  PageGeometry g = PageGeometry::FromHeader(h);
  size_t pages = bytes.size() / kPageSize;
  if (bytes.size() % kPageSize != 0) t.fault = "ragged file";
  std::vector<int> seen(pages, 0);
  int leaf_depth = -1;
  std::function<void(uint32_t, int, bool)> walk = [&](uint32_t off, int depth, bool root) {
    if (!t.fault.empty()) return;
    if (off % kPageSize || off / kPageSize >= pages || off == 0 || seen[off / kPageSize]++) {
      t.fault = "bad or repeated page " + std::to_string(off);
      return;
    }
    std::vector<uint8_t> p(bytes.begin() + off, bytes.begin() + off + kPageSize);
    if (crypt) crypt->Decrypt(off, p.data(), kPageSize);
    int count = xb::LoadLE16(p.data());
    if (count > g.max_item || (!root && count < g.half_page)) {
      t.fault = "page " + std::to_string(off) + " holds " + std::to_string(count);
      return;
    }
    auto slot = [&](int i) { return p.data() + xb::LoadLE16(p.data() + 2 + 2 * i); };
    bool leaf = xb::LoadLE32(slot(0)) == 0;
    if (xb::LoadLE32(slot(count) + 4) != 0)
      t.fault = "right-most slot of " + std::to_string(off) + " has a record";
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) t.fault = "leaves at two depths";
    }
    for (int i = 0; i <= count; ++i) {
      if (!leaf) walk(xb::LoadLE32(slot(i)), depth + 1, false);
      if (i < count) {
        t.items.push_back({std::string(reinterpret_cast<const char*>(slot(i) + 8), g.key_size),
                           xb::LoadLE32(slot(i) + 4)});
      }
    }
  };
  walk(xb::LoadLE32(h + 4), 0, true);
  for (size_t i = 1; i < pages && t.fault.empty(); ++i)
    if (!seen[i]) t.fault = "page " + std::to_string(i * kPageSize) + " unused";
  return t;
}

class NtxWriter : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::string>& keys,
                    uint16_t key_size, uint32_t batch = 0, TXBDBFCrypt* crypt = nullptr) {
    std::string path = (file_.dir() / name).string();
    TXBNTXCompactIndex w(batch);
    w.SetFileName(path);
    w.SetCrypt(crypt);
    w.CreateEmptyIndex(MakeHeader(key_size).data());
    uint32_t recno = 1;
    for (const std::string& k : keys)
      w.AddItem(0, recno++, reinterpret_cast<const uint8_t*>(k.data()));
    w.Close();
    return path;
  }
  sorter_test::TmpBlockFile file_;
};

TEST_F(NtxWriter, FiftyOneKeysGiveTwoHalfLeavesUnderARoot) {
  std::vector<std::string> keys;
  for (int i = 0; i <= 50; ++i) keys.push_back(Key(i, 10));
  std::string b = Bytes(Write("k51.ntx", keys, 10));
  ASSERT_EQ(b.size(), 4u * kPageSize);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
  EXPECT_EQ(xb::LoadLE32(p + 4), 3072u);  // root
  EXPECT_EQ(xb::LoadLE16(p + 2), 0u);     // version
  auto page = [&](uint32_t off) { return p + off; };
  auto key_at = [&](uint32_t off, int i) {
    const uint8_t* s = page(off) + xb::LoadLE16(page(off) + 2 + 2 * i);
    return std::string(reinterpret_cast<const char*>(s + 8), 3);
  };
  EXPECT_EQ(xb::LoadLE16(page(1024)), 25);
  EXPECT_EQ(key_at(1024, 0), "K00");
  EXPECT_EQ(key_at(1024, 24), "K24");
  EXPECT_EQ(xb::LoadLE16(page(2048)), 25);
  EXPECT_EQ(key_at(2048, 0), "K26");
  EXPECT_EQ(key_at(2048, 24), "K50");
  EXPECT_EQ(xb::LoadLE16(page(3072)), 1);
  EXPECT_EQ(key_at(3072, 0), "K25");
  const uint8_t* root = page(3072);
  EXPECT_EQ(xb::LoadLE32(root + xb::LoadLE16(root + 2)), 1024u);  // child left of K25
  EXPECT_EQ(xb::LoadLE32(root + xb::LoadLE16(root + 4)), 2048u);  // right-most child
  Tree t = Walk(b);
  EXPECT_EQ(t.fault, "");
  ASSERT_EQ(t.items.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(t.items[size_t(i)].second, uint32_t(i + 1));
}

TEST_F(NtxWriter, FiftyKeysMakeOneLeafAndNoKeysAnEmptyRoot) {
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) keys.push_back(Key(i, 10));
  std::string full = Bytes(Write("k50.ntx", keys, 10));
  ASSERT_EQ(full.size(), 2u * kPageSize);
  EXPECT_EQ(xb::LoadLE32(reinterpret_cast<const uint8_t*>(full.data()) + 4), 1024u);
  EXPECT_EQ(xb::LoadLE16(reinterpret_cast<const uint8_t*>(full.data()) + 1024), 50);
  std::string empty = Bytes(Write("k0.ntx", {}, 10));
  ASSERT_EQ(empty.size(), 2u * kPageSize);
  EXPECT_EQ(xb::LoadLE32(reinterpret_cast<const uint8_t*>(empty.data()) + 4), 1024u);
  EXPECT_EQ(xb::LoadLE16(reinterpret_cast<const uint8_t*>(empty.data()) + 1024), 0);
}

TEST_F(NtxWriter, EverySizeGivesASoundTreeThatReadsBackInOrder) {
  for (uint16_t key_size : {uint16_t(1), uint16_t(10), uint16_t(100), uint16_t(330)}) {
    for (int n : {1, 2, 49, 51, 52, 76, 77, 100, 101, 1275, 1276, 1300, 2601, 20000}) {
      SCOPED_TRACE(::testing::Message() << "key size " << key_size << " keys " << n);
      std::vector<std::string> keys;
      for (int i = 0; i < n; ++i) {
        std::string k(key_size, ' ');
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06d", i);
        for (size_t c = 0; c < k.size() && c < 6; ++c)
          k[c] = buf[key_size >= 6 ? c : 6 - key_size + c];
        keys.push_back(k);
      }
      std::string path = Write("sizes.ntx", keys, key_size);
      Tree t = Walk(Bytes(path));
      ASSERT_EQ(t.fault, "");
      ASSERT_EQ(t.items.size(), keys.size());
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(t.items[size_t(i)].first, keys[size_t(i)]);
        ASSERT_EQ(t.items[size_t(i)].second, uint32_t(i + 1));
      }
      // The intermediate-file iterator gives the same, then deletes the file.
      TXBNTXIterator it(path);
      it.Open();
      for (int i = 0; i < n; ++i, it.Next()) {
        ASSERT_FALSE(it.Eof());
        ASSERT_EQ(it.RecNo(), uint32_t(i + 1));
        ASSERT_EQ(std::memcmp(it.Key(), keys[size_t(i)].data(), key_size), 0);
      }
      EXPECT_TRUE(it.Eof());
      it.Close();
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(NtxWriter, BatchesAndEncryptionWriteTheSamePages) {
  std::vector<std::string> keys;
  for (int i = 0; i < 7777; ++i) keys.push_back(Key(i % 97, 10) + char('0' + i % 7));
  for (auto& k : keys) k.resize(10, ' ');
  std::sort(keys.begin(), keys.end());
  std::string plain = Bytes(Write("plain.ntx", keys, 10, 0));
  EXPECT_EQ(Bytes(Write("batch4.ntx", keys, 10, 4)), plain);
  EXPECT_EQ(Bytes(Write("batch510.ntx", keys, 10, 510)), plain);
  TXBDBFCrypt crypt;
  crypt.SetCryptMethod(cmGost);
  crypt.SetPassword("index pages");
  crypt.SetActive(true);
  std::string secret = Bytes(Write("secret.ntx", keys, 10, 8, &crypt));
  ASSERT_EQ(secret.size(), plain.size());
  EXPECT_EQ(secret.substr(0, kPageSize), plain.substr(0, kPageSize));  // header in the clear
  for (size_t off = kPageSize; off < plain.size(); off += kPageSize) {
    std::string page = secret.substr(off, kPageSize);
    EXPECT_NE(page, plain.substr(off, kPageSize));
    crypt.Decrypt(uint32_t(off), page.data(), kPageSize);
    ASSERT_EQ(page, plain.substr(off, kPageSize)) << "page " << off;
  }
  EXPECT_EQ(Walk(secret, &crypt).fault, "");
}

TEST_F(NtxWriter, UnreasonableSettingsAndFailuresAreReported) {
  try {
    TXBNTXCompactIndex w(511);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TXBNTXCompactIndex.Create: PagesPerBuffer 511 is larger than 510!");
  }
  {
    TXBNTXCompactIndex w(0);
    w.SetFileName((file_.dir() / "no" / "such" / "x.ntx").string());
    try {
      w.CreateEmptyIndex(MakeHeader(10).data());
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TXBNTXCompactIndex.CreateEmptyIndex: Index create error");
    }
  }
  // A stream that takes 20 pages and then fails.
  test_support::FaultStream backing;
  backing.size_limit = 21 * 1024;
  TProxyStream out;
  out.SetProxyStreamType(pstOuterStream);
  out.SetOuterStream(&backing);
  TXBNTXCompactIndex w(0);
  w.SetStream(&out);
  w.CreateEmptyIndex(MakeHeader(10).data());
  try {
    for (int i = 0; i < 5000; ++i)
      w.AddItem(0, i + 1, reinterpret_cast<const uint8_t*>("0123456789"));
    w.Close();
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message().rfind("TXBNTXCompactIndex: Can not write the index at offset ", 0), 0u);
  }
}

TEST_F(NtxWriter, BlockIteratorReadsASortBlockAndDeletesItsFile) {
  const uint16_t key_size = 4;
  const uint32_t block = 256;
  uint32_t m = SortBlockItems(block, key_size);
  EXPECT_EQ(m, (256u - 8 - 4) / 10 & ~1u);
  std::vector<uint8_t> b(block, 0);
  for (uint32_t i = 0; i <= m; ++i)
    xb::StoreLE16(b.data() + 2 + 2 * i, uint16_t(2 * m + 4 + i * 8));
  // Three items stored out of order, kept in order by the offsets.
  const char* keys[] = {"CCCC", "AAAA", "BBBB"};
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* slot = b.data() + 2 * m + 4 + i * 8;
    xb::StoreLE32(slot, 10 + i);
    std::memcpy(slot + 4, keys[i], 4);
  }
  uint16_t order[] = {uint16_t(2 * m + 4 + 8), uint16_t(2 * m + 4 + 16), uint16_t(2 * m + 4)};
  for (int i = 0; i < 3; ++i) xb::StoreLE16(b.data() + 2 + 2 * i, order[i]);
  xb::StoreLE16(b.data(), 3);
  std::string path = (file_.dir() / "block.tmp").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), block);
  {
    TXBNTXBlockIterator it(path, block, key_size);
    it.Open();
    std::string got;
    for (; !it.Eof(); it.Next())
      got += std::string(reinterpret_cast<const char*>(it.Key()), 4) + std::to_string(it.RecNo()) +
             " ";
    EXPECT_EQ(got, "AAAA11 BBBB12 CCCC10 ");
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // the destructor deleted it
  // A count beyond the block's items is refused; a missing file too.
  xb::StoreLE16(b.data(), uint16_t(m + 1));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), block);
  TXBNTXBlockIterator bad(path, block, key_size);
  EXPECT_THROW(bad.Open(), EReadError);
  // A block too small for its count field is refused before it is read.
  std::ofstream(path, std::ios::binary).write("\0", 1);
  TXBNTXBlockIterator tiny(path, 1, key_size);
  EXPECT_THROW(tiny.Open(), EReadError);
  TXBNTXBlockIterator missing((file_.dir() / "gone.tmp").string(), block, key_size);
  try {
    missing.Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TXBNTXBlockIterator.Open: Open Error \"" +
                               (file_.dir() / "gone.tmp").string() + "\"");
  }
}

TEST_F(NtxWriter, PerlXBaseListsTheKeysInOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "P%05d", i / 2);
    keys.push_back(std::string(buf) + "    ");
  }
  std::string path = Write("perl.ntx", keys, 10);
  std::string script = (file_.dir() / "list.pl").string();
  std::ofstream(script)
      << "use XBase::Index;\n"
         "my $i = XBase::Index->new($ARGV[0], type => \"C\") or die XBase::Index->errstr;\n"
         "$i->prepare_select;\n"
         "while (my @r = $i->fetch) { print \"$r[0]|$r[1]\\n\"; }\n";
  std::string out = sorter_test::RunCommand("perl " + script + " " + path);
  std::string want;
  for (size_t i = 0; i < keys.size(); ++i)
    want += keys[i].substr(0, 6) + "    |" + std::to_string(i + 1) + "\n";
  // Compared without printing thousands of lines on a failure.
  size_t diff = 0;
  while (diff < out.size() && diff < want.size() && out[diff] == want[diff]) ++diff;
  EXPECT_TRUE(out == want) << "differs at " << diff << ": " << out.substr(diff, 100) << " / "
                           << want.substr(diff, 100);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The compact build: sort blocks, spilled runs and pairwise merges.

class NtxBlocks : public NtxWriter {
 protected:
  // Builds from `keys` (record numbers 1..n) with blocks of `m`-ish items;
  // answers the file's bytes.
  // `text`: keys are texts that end at their first NUL, compared through
  // the comparison given or (`plain`) by the build itself.
  std::string Build(const std::vector<std::string>& keys, uint16_t key_size, uint32_t block,
                    bool unique, size_t* runs = nullptr, bool text = false, bool plain = false,
                    unsigned threads = 0) {
    std::vector<uint8_t> header = MakeHeader(key_size);
    header[278] = unique;
    NtxKeyCompare cmp = [key_size, text](const uint8_t* a, const uint8_t* b) {
      return text ? TXBSorterAbstract::CompareTextKeys(a, b, key_size)
                  : std::memcmp(a, b, key_size);
    };
    std::string folder = (file_.dir() / "tmp").string() + "/";
    std::filesystem::create_directories(folder);
    NtxBlockBuild build("TXBNTXIndex.CreateCompactIndex", block, header.data(), cmp, unique,
                        folder);
    build.SetPlainTextKeys(plain);
    build.SetConcurrentMerges(threads);
    uint32_t recno = 1;
    for (const std::string& k : keys)
      build.Add(recno++, reinterpret_cast<const uint8_t*>(k.data()));
    TXBNTXCompactIndex out(4);
    std::string path = (file_.dir() / "built.ntx").string();
    out.SetFileName(path);
    out.CreateEmptyIndex(header.data());
    build.Finish(out);
    if (runs) *runs = build.RunCount();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "temporary files left behind";
    return Bytes(path);
  }
};

TEST_F(NtxBlocks, GiveTheOrderOfAStableSortAndUniqueKeepsTheFirst) {
  for (bool unique : {false, true}) {
    for (size_t n : {0, 1, 19, 20, 21, 40, 41, 60, 61, 999, 2000}) {
      SCOPED_TRACE(::testing::Message() << "unique " << unique << " n " << n);
      auto items = sorter_test::MakeKeys(sorter_test::Shape::kFewDistinct, n, 6, uint32_t(n));
      auto random = sorter_test::MakeKeys(sorter_test::Shape::kRandomDigits, n, 6, uint32_t(n) + 1);
      for (size_t i = 0; i < n; i += 3) items[i].key = random[i].key.substr(0, 3) + "   ";
      std::vector<std::string> keys;
      for (auto& it : items) keys.push_back(it.key);
      // 20 items a block: (B - 10 - 4) / 12 = 20.
      Tree t = Walk(Build(keys, 6, 14 + 20 * 12 + 11, unique));
      ASSERT_EQ(t.fault, "");
      auto want = sorter_test::Expected(items, unique);
      ASSERT_EQ(t.items.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(t.items[i].first, want[i].key) << i;
        ASSERT_EQ(t.items[i].second, want[i].recno) << i;
      }
    }
  }
}

// Plain text keys are placed in a block by their first eight bytes taken as
// one number: the files are those the key comparison gives, for keys that
// differ only past those bytes, end in NULs early or late (other bytes
// behind a NUL do not count), and for key sizes below, at and above eight.
TEST_F(NtxBlocks, PlainTextKeysGiveTheFilesOfTheKeyComparison) {
  for (uint16_t size : {3, 8, 9, 20}) {
    std::mt19937 rng(size);
    const std::string symbols("AB\0\xFF", 4);
    std::vector<std::string> keys;
    for (int i = 0; i < 700; ++i) {
      std::string key(size, 'A');
      // Mostly a shared head, so that many keys tie on their first bytes.
      for (size_t k = rng() % 3 == 0 ? 0 : size - std::min<size_t>(size, 3); k < size; ++k) {
        key[k] = symbols[rng() % symbols.size()];
      }
      keys.push_back(key);
    }
    for (bool unique : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "key size " << size << " unique " << unique);
      const uint32_t block = 4 + (size + 4) + 40 * (size + 6u);  // 40 items a block
      std::string compared = Build(keys, size, block, unique, nullptr, true, false);
      std::string plain = Build(keys, size, block, unique, nullptr, true, true);
      EXPECT_TRUE(plain == compared);
      ASSERT_EQ(Walk(plain).fault, "");
    }
  }
}

TEST_F(NtxBlocks, ThreeRunsMergeThroughOneIntermediateFile) {
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i) keys.push_back(Key(59 - i, 3));
  size_t runs = 0;
  Tree t = Walk(Build(keys, 3, 4 + 7 + 20 * 9 + 2, false, &runs));
  EXPECT_EQ(runs, 0u);  // all read and gone
  ASSERT_EQ(t.items.size(), 60u);
  EXPECT_EQ(t.items.front().first, "K00");
  EXPECT_EQ(t.items.back().first, "K59");
}

// Merges on helper threads follow the same plan: the same files for every
// number of blocks (odd and even, pairs merged while filling and after),
// with and without Unique, and no temporary file stays behind. Past 8,192
// keys of 4 bytes (a batch) the keys go into the blocks on a thread of
// their own.
TEST_F(NtxBlocks, MergesOnHelperThreadsWriteTheFilesOfOneThread) {
  {
    std::mt19937 rng(11);
    std::vector<std::string> keys;
    for (int i = 0; i < 30001; ++i) keys.push_back(Key(int(rng() % 20000), 4));
    for (bool unique : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "30001 keys, unique " << unique);
      const uint32_t block = 4 + 8 + 700 * 10;  // 700 items a block
      std::string alone = Build(keys, 4, block, unique);
      EXPECT_TRUE(Build(keys, 4, block, unique, nullptr, false, false, 2) == alone);
      EXPECT_TRUE(Build(keys, 4, block, unique, nullptr, true, true, 2) == alone);
    }
  }
  std::mt19937 rng(7);
  for (size_t blocks : {1, 2, 3, 4, 5, 8, 9, 13, 33}) {
    std::vector<std::string> keys;
    // 20 items a block; a few keys repeat, within blocks and across them.
    for (size_t i = 0; i < blocks * 20 - (blocks > 2 ? 7 : 0); ++i) {
      keys.push_back(Key(int(rng() % (blocks * 15)), 4));
    }
    for (bool unique : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "blocks " << blocks << " unique " << unique);
      const uint32_t block = 4 + 8 + 20 * 10;
      std::string alone = Build(keys, 4, block, unique);
      for (unsigned threads : {1u, 2u, 5u}) {
        EXPECT_TRUE(Build(keys, 4, block, unique, nullptr, false, false, threads) == alone)
            << threads << " threads";
      }
      ASSERT_EQ(Walk(alone).fault, "");
    }
  }
}

TEST_F(NtxBlocks, UnreasonableBlocksAndFailuresLeaveNoFiles) {
  std::vector<uint8_t> header = MakeHeader(10);
  NtxKeyCompare cmp = [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 10); };
  try {
    NtxBlockBuild b("TXBNTXIndex.CreateCompactIndex", 2000000, header.data(), cmp, false, "/tmp/");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TXBNTXIndex.CreateCompactIndex: BlockBufferSize too large!");
  }
  // A temporary folder that vanishes while blocks are being spilled, with
  // the merges on this thread and on helpers.
  std::string folder = (file_.dir() / "spill").string() + "/";
  std::filesystem::create_directories(folder);
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    {
      NtxBlockBuild b("TXBNTXIndex.CreateCompactIndex", 4 + 18 + 20 * 16, header.data(), cmp, false,
                      folder);
      b.SetConcurrentMerges(threads);
      for (uint32_t r = 1; r <= 100; ++r) b.Add(r, reinterpret_cast<const uint8_t*>("0123456789"));
      EXPECT_GT(b.RunCount(), 2u);
      std::filesystem::permissions(
          folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      TXBNTXCompactIndex out(0);
      out.SetFileName((file_.dir() / "x.ntx").string());
      out.CreateEmptyIndex(header.data());
      if (::geteuid() != 0) EXPECT_THROW(b.Finish(out), Exception);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  // A pair merged by a helper while the folder turns read-only: whichever of
  // the helper's merge and the last spill fails first, Finish raises; a
  // build dropped half-way, its helper perhaps still merging, leaves no file.
  for (bool finish : {false, true}) {
    SCOPED_TRACE(finish);
    {
      NtxBlockBuild b("TXBNTXIndex.CreateCompactIndex", 4 + 18 + 20 * 16, header.data(), cmp, false,
                      folder);
      b.SetConcurrentMerges(1);
      for (uint32_t r = 1; r <= 41; ++r) b.Add(r, reinterpret_cast<const uint8_t*>("0123456789"));
      if (!finish) continue;
      // Two blocks spilled, the third filling: the pair went to a helper.
      std::filesystem::permissions(
          folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      TXBNTXCompactIndex out(0);
      out.SetFileName((file_.dir() / "y.ntx").string());
      out.CreateEmptyIndex(header.data());
      if (::geteuid() != 0) EXPECT_THROW(b.Finish(out), Exception);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

}  // namespace

namespace {

// An intermediate file whose pages share children (or loop) is reported, not
// walked without end.
TEST_F(NtxWriter, IteratorRefusesPagesReachedTwice) {
  std::vector<uint8_t> header = MakeHeader(10);
  PageGeometry g = PageGeometry::FromHeader(header.data());
  auto page = [&](int count, uint32_t child, uint32_t recno0) {
    std::vector<uint8_t> p(kPageSize, 0);
    xb::StoreLE16(p.data(), uint16_t(count));
    for (int i = 0; i <= g.max_item; ++i) {
      uint16_t off = uint16_t(g.slot_base() + uint32_t(i) * g.item_size);
      xb::StoreLE16(p.data() + 2 + 2 * i, off);
      xb::StoreLE32(p.data() + off, child);
      xb::StoreLE32(p.data() + off + 4, i < count ? recno0 + uint32_t(i) : 0);
      std::memcpy(p.data() + off + 8, "KEYKEYKEYK", 10);
    }
    return p;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> pages;  // at 1024, 2048, ...
    uint32_t root;
  };
  const Case cases[] = {
      {"a page that is its own child", {page(1, 1024, 1)}, 1024},
      {"every child the same page",
       {page(g.max_item, 0, 1), page(g.max_item, 1024, 100), page(g.max_item, 2048, 200)},
       3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = header;
    xb::StoreLE32(bytes.data() + 4, c.root);
    for (const auto& p : c.pages) bytes.insert(bytes.end(), p.begin(), p.end());
    std::string path = (file_.dir() / "loop.ntx").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    TXBNTXIterator it(path);
    try {
      it.Open();
      for (int steps = 0; !it.Eof() && steps < 10000000; ++steps) it.Next();
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find("is damaged"), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
