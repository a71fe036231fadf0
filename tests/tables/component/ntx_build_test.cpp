// Index builds on a real table: every build path gives the same keys and
// record numbers in order as an index kept up to date key by key while the
// records were appended, passes VerifyIndex and reads right in Perl XBase;
// a failed build leaves the old index file byte for byte and no temporary
// file; builds stop at the table's record count.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/sys/exceptions.h"
#include "tables/indexes/key_sorters.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/ntx_index.h"
#include "tables/indexes/trie_sorter.h"
#include "tests/support/error_messages.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/replacement_fault.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

using Listing = std::vector<std::pair<std::string, uint32_t>>;

// Each build path pairs a trace label with a call that builds the index passed in. For the sorter
// paths the label is the class's ClassName. The tests match labels as text, against
// "TXBQuickSorter" and against the names in the digest table.
struct BuildPath {
  const char* name;
  std::function<void(TXBNTXIndex&)> build;
};

// Returns a fresh list on each call, 14 paths in a fixed order: four direct builds, two
// hash-bucket sorter builds, then one build per sorter class. Tests number their files by this
// order, and the digest test expects exactly these labels.
std::vector<BuildPath> Paths() {
  std::vector<BuildPath> paths = {
      {"CreateIndex", [](TXBNTXIndex& i) { i.CreateIndex(false, 65536); }},
      {"CreateIndexSmallBatches", [](TXBNTXIndex& i) { i.CreateIndex(false, 300); }},
      {"CreateCompactIndex", [](TXBNTXIndex& i) { i.CreateCompactIndex(600, false, true); }},
      {"CreateCompactIndexOneBlock",
       [](TXBNTXIndex& i) { i.CreateCompactIndex(60000, false, false); }},
  };
  // Every class below is built through the same outer sorter settings, so the paths differ only in
  // the inner sorting algorithm.
  const xb::sorter::SorterClass* classes[] = {
      &TXBQuickSorter::Class,      &TXBBinaryTreeSorter::Class, &TXBRedBlackTreeSorter::Class,
      &TXBAVLTreeSorter::Class,    &TXBTrieTreeSorter::Class,   &TXBMergeSorter::Class,
      &TXB4PathMergeSorter::Class, &TXB8PathMergeSorter::Class};
  // Buckets by the key hash the index gives (256 of them).
  paths.push_back({"RedBlackByKeyHash", [](TXBNTXIndex& i) {
                     // Set on the index before the build, so the tree sorter groups keys by their
                     // hash code.
                     i.HashTypeForTreeSorters = htts256;
                     i.MaxBitsInHashCode = 32;
                     i.CreateIndexUsingSorter(TXBRedBlackTreeSorter::Class, false);
                   }});
  paths.push_back({"TrieByKeyHash", [](TXBNTXIndex& i) {
                     // Same as above but with the trie sorter and the larger bucket setting; both
                     // paths ask for 32 hash bits.
                     i.HashTypeForTreeSorters = htts4096;
                     i.MaxBitsInHashCode = 32;
                     i.CreateIndexUsingSorter(TXBTrieTreeSorter::Class, false);
                   }});
  for (const xb::sorter::SorterClass* cls : classes) {
    // cls is captured by value, so each lambda keeps its own class pointer after the loop variable
    // moves on.
    paths.push_back({cls->ClassName, [cls](TXBNTXIndex& i) {
                       // Small buffer and batch sizes next to the hundreds to thousands of records
                       // the tests append.
                       TXBOuterSorterProperties p;
                       p.BufferSize = 512;
                       p.SortItemPerInnerSorter = 70;
                       i.SetOuterSorterProperties(p);
                       i.CreateIndexUsingSorter(*cls, false);
                     }});
  }
  return paths;
}

// The bool parameter switches the table cipher. With the suite instantiated below, every test runs
// once as "Plain" and once as "Gost".
class NtxBuild : public ::testing::TestWithParam<bool> {
 protected:
  // options_.cipher must be set before CreateTable and Configure, since both read options_. The
  // table has a 10-wide character NAME and an 8-wide numeric NUM.
  void SetUp() override {
    options_.cipher = GetParam();
    CreateTable(dir_.File("t.dbf"), {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 0}}, options_);
    Configure(t_, dir_.File("t.dbf"), options_);
    t_.Open();
  }

  // Only adds and describes an index on NAME without building it; each test or path builds it
  // afterwards. The pointer comes from the table's own index list.
  TXBNTXIndex* AddIndex(const std::string& file, bool unique) {
    auto* ix = static_cast<TXBNTXIndex*>(t_.Indexes()->Add());
    ix->SetNTXFileName(dir_.File(file));
    ix->SetKeyExpresion("NAME");
    ix->SetUnique(unique);
    return ix;
  }

  // NUM continues from the current record count. On a table holding 300 records, the next appended
  // record gets NUM "301". That makes NUM equal to the record number when the table started empty.
  void Append(const std::vector<std::string>& names) {
    int n = t_.RecordCount();
    for (const std::string& name : names) {
      t_.Append();
      t_.FieldByName("NAME")->SetAsString(name);
      t_.FieldByName("NUM")->SetAsString(std::to_string(++n));
      t_.Post();
    }
  }

  // Walks the index in key order; a nonzero return from First or Next ends the walk. An empty
  // index gives an empty listing.
  static Listing List(TXBNTXIndex& ix) {
    Listing out;
    for (int r = ix.First(); r == 0; r = ix.Next()) {
      std::string key;
      ix.GetCurrentKey(key);
      out.emplace_back(key, ix.GetCurrentRec());
    }
    return out;
  }

  // Lists the file through Perl XBase as one "key|record" line per entry, in the reader's own key
  // order.
  std::string PerlListing(const std::string& file) {
    return dataset_test::Run(
        "perl -MXBase::Index -e '$i = XBase::Index->new($ARGV[0], type => \"C\") or die; "
        "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print \"$k|$v\\n\" }' " +
        Quote(dir_.File(file)));
  }

  // Deterministic for a given seed. A name is one of six words, and two times in three it is
  // followed by a number below 400. That gives at most 6 + 6×400 = 2406 distinct names, so long
  // runs repeat names. The longest, such as "WASHER399", is 9 bytes and fits the 10-wide NAME
  // field.
  static std::vector<std::string> Names(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"BOLT", "NUT", "WASHER", "SCREW", "RIVET", "PIN"};
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      std::string name = words[rng() % 6];
      if (rng() % 3) name += std::to_string(rng() % 400);
      names.push_back(name);
    }
    return names;
  }

  // Any entry whose name starts with "XBT" counts as a left-over temporary file; rfind(…, 0) == 0
  // is a prefix test.
  bool NoTemporaryFiles() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("XBT", 0) == 0) return false;
    return true;
  }

  // Declared before t_, so t_ is destroyed first and the table closes before the folder goes away.
  TempDir dir_;
  TableOptions options_;
  TXBDBFNTX t_;
};

TEST_P(NtxBuild, EveryPathGivesTheTreeOfKeyByKeyInsertion) {
  // The references: indexes made on the empty table and kept up to date by
  // every append, key by key.
  TXBNTXIndex* refs[2] = {AddIndex("ref.ntx", false), AddIndex("ref_u.ntx", true)};
  // Built while the table is still empty, so every later Post inserts its key into both references
  // one by one.
  for (TXBNTXIndex* ref : refs) ref->CreateIndex(false, 65536);
  Append(Names(2500, 5));
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique ? "unique" : "plain");
    // Indexing with the bool picks refs[0], the plain index, or refs[1], the unique one.
    TXBNTXIndex* ref = refs[unique];
    Listing want = List(*ref);
    // A plain index keeps all 2500 keys. A unique one keeps one entry per distinct name, far fewer
    // but still more than 100.
    ASSERT_GT(want.size(), unique ? 100u : 2000u);
    int n = 0;
    for (const BuildPath& path : Paths()) {
      SCOPED_TRACE(path.name);
      // The "p" and "u" prefixes keep the two passes from reusing a file name.
      std::string file = std::string(unique ? "u" : "p") + std::to_string(n++) + ".ntx";
      TXBNTXIndex* ix = AddIndex(file, unique);
      if (unique && std::string(path.name) == "TXBQuickSorter") {
        // The quicksort keeps every key: it refuses to build a Unique index.
        EXPECT_THROW(path.build(*ix), Exception);
        continue;
      }
      path.build(*ix);
      ASSERT_TRUE(ix->IsOpen());
      EXPECT_EQ(List(*ix), want);
      EXPECT_NO_THROW(ix->VerifyIndex());
      // Only plain files are held against the outside reader.
      if (!options_.cipher) {
        // Every file, built bottom-up or key by key, as an outside reader lists it.
        std::string perl;
        for (const auto& [k, r] : want) {
          std::string key = k;
          // Pads each key to the 10-wide field before comparing with the Perl output. A key such
          // as "NUT" becomes "NUT" plus seven spaces.
          key.resize(10, ' ');
          perl += key + "|" + std::to_string(r) + "\n";
        }
        std::string got = PerlListing(file);
        // d ends at the first differing byte. The message then shows 100 bytes from 40 before it;
        // d = 100 shows bytes 60 to 159.
        size_t d = 0;
        while (d < got.size() && d < perl.size() && got[d] == perl[d]) ++d;
        EXPECT_TRUE(got == perl) << "differs at " << d << ": "
                                 << got.substr(d > 40 ? d - 40 : 0, 100) << " / "
                                 << perl.substr(d > 40 ? d - 40 : 0, 100);
      }
      // Rebuilding the same file in place must keep the listing.
      ix->Reindex(false);
      EXPECT_EQ(List(*ix), want) << "after Reindex";
    }
    // Checked after all paths of a pass, so a temporary file left by any of them fails the test.
    EXPECT_TRUE(NoTemporaryFiles());
  }
}

TEST_P(NtxBuild, AnEmptyTableGivesAHeaderAndAnEmptyRoot) {
  int n = 0;
  for (const BuildPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    std::string file = "e" + std::to_string(n++) + ".ntx";
    TXBNTXIndex* ix = AddIndex(file, false);
    path.build(*ix);
    // Every path writes the same fixed size for an empty table, whatever its sorter.
    EXPECT_EQ(std::filesystem::file_size(dir_.File(file)), 2048u);
    EXPECT_TRUE(List(*ix).empty());
  }
}

TEST_P(NtxBuild, AFailedBuildLeavesTheOldIndexAndNoTemporaryFile) {
  Append(Names(3000, 9));
  // The old file is built and closed first; its bytes are the reference for each failed build
  // below.
  TXBNTXIndex* ix = AddIndex("old.ntx", false);
  ix->CreateIndex(false, 65536);
  ix->Close();
  const std::string old_bytes = ReadFileBytes(dir_.File("old.ntx"));
  // 20000 is more than the 16 KiB write limit below, so rebuilding this file must write past the
  // limit and fail.
  ASSERT_GT(old_bytes.size(), 20000u);

  // Writes past 16 KiB fail in this process (the old file is only read):
  // every file of the folder stays as it was, no temporary file is left.
  for (const BuildPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    test_support::ExpectFailedWriteKeepsFolder(dir_.path(), 16 * 1024, [&] { path.build(*ix); });
    EXPECT_EQ(ReadFileBytes(dir_.File("old.ntx")), old_bytes);
  }
  // A key that cannot be evaluated stops a build the same way.
  ix->OnEvaluteKey = [count = 0](void*, std::string& key) mutable {
    if (++count > 1500) throw Exception("key failed");
    key = "K";
  };
  for (const BuildPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    EXPECT_THROW(path.build(*ix), Exception);
    EXPECT_EQ(ReadFileBytes(dir_.File("old.ntx")), old_bytes);
    EXPECT_TRUE(NoTemporaryFiles());
  }
}

TEST_P(NtxBuild, BuildsReadRecordsOnlyUpToTheRecordCount) {
  Append(Names(300, 3));
  TXBNTXIndex* ref = AddIndex("ref.ntx", false);
  ref->CreateIndex(false, 65536);
  Listing want = List(*ref);
  // Closed so the file can be extended outside the table.
  t_.Close();
  // Bytes of part of a record after the last whole one: the table counts
  // whole records only, and so does every build.
  {
    // 12 bytes are fewer than the 10 + 8 bytes of the two fields alone, so they never make up a
    // whole record.
    std::ofstream out(dir_.File("t.dbf"), std::ios::binary | std::ios::app);
    out << std::string(12, 'A');
  }
  t_.Open();
  int n = 0;
  for (const BuildPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    // Each path must list exactly the 300 records of the reference, ignoring the trailing bytes.
    TXBNTXIndex* ix = AddIndex("c" + std::to_string(n++) + ".ntx", false);
    path.build(*ix);
    EXPECT_EQ(List(*ix), want);
  }
}

TEST_P(NtxBuild, ATableThatIsNotOpenIsRefused) {
  TXBNTXIndex* ix = AddIndex("x.ntx", false);
  t_.Close();
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { ix->CreateIndex(false, 65536); },
       "TXBNTXIndex.CreateIndex: Create index only on active DataSet"},
      {[&] { ix->CreateCompactIndex(65536, false, true); },
       "TXBNTXIndex.CreateCompactIndex: Create index only on active DataSet"},
      {[&] { ix->CreateIndexUsingSorter(TXBQuickSorter::Class, false); },
       "TXBNTXIndex.CreateIndexUsingSorter: Create index only on active DataSet"},
  };
  test_support::ExpectErrorMessages(cases);
  // The refused calls create no file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.ntx")));
}

TEST_P(NtxBuild, ReindexKeepsExpressionOrderNameAndFlags) {
  Append(Names(200, 4));
  // Unique, descending and with an order name, so Reindex has flags to lose.
  TXBNTXIndex* ix = AddIndex("keep.ntx", true);
  ix->SetDesc(true);
  ix->SetOrder("PARTS");
  ix->CreateIndex(false, 65536);
  Listing before = List(*ix);
  ASSERT_FALSE(before.empty());
  // Descending means the first key listed is greater than the last one.
  EXPECT_GT(before.front().first, before.back().first);  // descending
  ix->Reindex(true);
  EXPECT_TRUE(ix->Active());
  EXPECT_EQ(ix->Order(), "PARTS");
  EXPECT_TRUE(ix->Unique());
  EXPECT_TRUE(ix->Desc());
  EXPECT_EQ(ix->KeyExpresion(), "NAME");
  EXPECT_EQ(List(*ix), before);
  // CreateNow builds and reads back false.
  TXBNTXIndex* now = AddIndex("now.ntx", false);
  // Setting CreateNow builds at once. The build is seen only through IsOpen and the listing;
  // CreateNow itself reads back false.
  now->SetCreateNow(true);
  EXPECT_FALSE(now->CreateNow());
  EXPECT_TRUE(now->IsOpen());
  // 200, because the index is not unique and the table holds 200 records.
  EXPECT_EQ(List(*now).size(), 200u);
}

TEST_P(NtxBuild, KeyHashCodesFollowTheKeyType) {
  Append({"AB", "ABCDEF"});
  TXBNTXIndex* num = AddIndex("num.ntx", false);
  num->SetKeyExpresion("NUM");
  num->CreateIndex(false, 65536);
  TXBNTXIndex* name = AddIndex("name.ntx", false);
  name->CreateIndex(false, 65536);
  TXBNTXIndex* flag = AddIndex("flag.ntx", false);
  flag->SetKeyExpresion("NUM > 1");
  flag->CreateIndex(false, 65536);
  // Builds an item with 8 bytes before the key, the first four set to fixed values, and 8 bytes of
  // 0xEE after it. The key starts at offset 8, so a hash that read any other bytes would show it.
  auto hash = [](TXBNTXIndex* ix, const std::string& key) {
    std::vector<uint8_t> item(8 + key.size() + 8, 0xEE);  // bytes past the key: 0xEE
    std::memcpy(item.data(), "\x01\x02\x03\x04", 4);
    std::memcpy(item.data() + 8, key.data(), key.size());
    uint32_t h = 0;
    ix->GetKeyHashCode(item.data(), h);
    return h;
  };
  // -5 in an 8-wide numeric key: every digit c stored as 92 - c.
  EXPECT_EQ(hash(num, ",,,,,,,'"), 0xFFFFFFFBu);
  // Numeric keys hash to their value: "00000042" gives 42.
  EXPECT_EQ(hash(num, "00000042"), 42u);
  // Logical keys hash to all ones for true and to zero for false.
  EXPECT_EQ(hash(flag, "T"), 0xFFFFFFFFu);
  EXPECT_EQ(hash(flag, "F"), 0u);
  // Texts: the first four bytes, most significant first; a key shorter than
  // four bytes counts as followed by zeros, whatever lies past it.
  EXPECT_EQ(hash(name, "ABCDEFGHIJ"), 0x41424344u);
  // LEFT(NAME,2) makes the key two bytes long, so the 0xEE bytes from offset 10 lie past the key
  // and must hash as zeros.
  TXBNTXIndex* two = AddIndex("two.ntx", false);
  two->SetKeyExpresion("LEFT(NAME,2)");
  two->CreateIndex(false, 65536);
  EXPECT_EQ(hash(two, "AB"), 0x41420000u);
  // While a build runs, the hash stored in the item is the answer.
  uint32_t seen = 0;
  two->HashTypeForTreeSorters = htts16;
  two->MaxBitsInHashCode = 32;
  // Adds 1 for each comparison made while Building() is true and compares with strncmp. seen > 0
  // shows the callback runs during the sorter build.
  two->OnCompareKeys = [&seen, two](TXBNTXIndex*, const char* a, const char* b, uint32_t n,
                                    int& c) {
    seen += two->Building();
    c = std::strncmp(a, b, n);
  };
  two->CreateIndexUsingSorter(TXBRedBlackTreeSorter::Class, false);
  EXPECT_GT(seen, 0u);
}

// The bytes every build path writes, held against digests of files the
// paths wrote before their speed work: faster builds must write the same
// files, byte for byte (page layout, split points, free slots, the right
// edge, the header, the cipher text).
TEST_P(NtxBuild, EveryPathWritesTheSameBytesAsBefore) {
  // 12000 records, enough for many pages on every path.
  Append(Names(12000, 27));
  auto digest = [](const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    // 16 hex digits plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return std::string(text);
  };
  struct Case {
    std::string name;
    bool unique;
    bool desc;
    std::function<void(TXBNTXIndex&)> build;
  };
  std::vector<Case> cases;
  // Every path plain, then every path unique except the quick sorter, which refuses Unique: 14 +
  // 13 = 27 cases.
  for (bool unique : {false, true}) {
    for (const BuildPath& path : Paths()) {
      if (unique && std::string(path.name) == "TXBQuickSorter") continue;
      cases.push_back(
          {std::string(unique ? "unique " : "") + path.name, unique, false, path.build});
    }
  }
  // Adds five descending cases, then one Reindex case, for 33 in all; the digest table holds one
  // entry per case name.
  for (const BuildPath& path : Paths()) {
    const std::string name = path.name;
    if (name == "CreateIndex" || name == "CreateCompactIndex" || name == "TXBQuickSorter" ||
        name == "TXBRedBlackTreeSorter" || name == "TXB4PathMergeSorter") {
      cases.push_back({"desc " + name, false, true, path.build});
    }
  }
  cases.push_back({"Reindex", false, false, [](TXBNTXIndex& i) {
                     i.CreateIndex(false, 65536);
                     i.Reindex(false);
                   }});
  // Digests without and with the cipher, in the order of `cases`.
  const std::vector<std::pair<std::string, std::string>> want[2] = {
      {
          {"CreateIndex", "c750eab10acb5534"},
          {"CreateIndexSmallBatches", "c4004243859fbc45"},
          {"CreateCompactIndex", "6492afac256b3950"},
          {"CreateCompactIndexOneBlock", "6492afac256b3950"},
          {"RedBlackByKeyHash", "6492afac256b3950"},
          {"TrieByKeyHash", "6492afac256b3950"},
          {"TXBQuickSorter", "6492afac256b3950"},
          {"TXBBinaryTreeSorter", "6492afac256b3950"},
          {"TXBRedBlackTreeSorter", "6492afac256b3950"},
          {"TXBAVLTreeSorter", "6492afac256b3950"},
          {"TXBTrieTreeSorter", "6492afac256b3950"},
          {"TXBMergeSorter", "6492afac256b3950"},
          {"TXB4PathMergeSorter", "6492afac256b3950"},
          {"TXB8PathMergeSorter", "6492afac256b3950"},
          {"unique CreateIndex", "5b7c2d1c5a489374"},
          {"unique CreateIndexSmallBatches", "46a1f3e34c2eb418"},
          {"unique CreateCompactIndex", "6e8aea77a5f8569a"},
          {"unique CreateCompactIndexOneBlock", "6e8aea77a5f8569a"},
          {"unique RedBlackByKeyHash", "6e8aea77a5f8569a"},
          {"unique TrieByKeyHash", "6e8aea77a5f8569a"},
          {"unique TXBBinaryTreeSorter", "6e8aea77a5f8569a"},
          {"unique TXBRedBlackTreeSorter", "6e8aea77a5f8569a"},
          {"unique TXBAVLTreeSorter", "6e8aea77a5f8569a"},
          {"unique TXBTrieTreeSorter", "6e8aea77a5f8569a"},
          {"unique TXBMergeSorter", "6e8aea77a5f8569a"},
          {"unique TXB4PathMergeSorter", "6e8aea77a5f8569a"},
          {"unique TXB8PathMergeSorter", "6e8aea77a5f8569a"},
          {"desc CreateIndex", "5b34b8e17e38cdf6"},
          {"desc CreateCompactIndex", "dfd910e08edf352d"},
          {"desc TXBQuickSorter", "dfd910e08edf352d"},
          {"desc TXBRedBlackTreeSorter", "dfd910e08edf352d"},
          {"desc TXB4PathMergeSorter", "dfd910e08edf352d"},
          {"Reindex", "c750eab10acb5534"},
      },
      {
          {"CreateIndex", "e79a2ee14e41afd7"},
          {"CreateIndexSmallBatches", "c1c556b8d4affe33"},
          {"CreateCompactIndex", "246fabdf184cdaed"},
          {"CreateCompactIndexOneBlock", "246fabdf184cdaed"},
          {"RedBlackByKeyHash", "246fabdf184cdaed"},
          {"TrieByKeyHash", "246fabdf184cdaed"},
          {"TXBQuickSorter", "246fabdf184cdaed"},
          {"TXBBinaryTreeSorter", "246fabdf184cdaed"},
          {"TXBRedBlackTreeSorter", "246fabdf184cdaed"},
          {"TXBAVLTreeSorter", "246fabdf184cdaed"},
          {"TXBTrieTreeSorter", "246fabdf184cdaed"},
          {"TXBMergeSorter", "246fabdf184cdaed"},
          {"TXB4PathMergeSorter", "246fabdf184cdaed"},
          {"TXB8PathMergeSorter", "246fabdf184cdaed"},
          {"unique CreateIndex", "f8dc0803b4801734"},
          {"unique CreateIndexSmallBatches", "21637356f9b3019e"},
          {"unique CreateCompactIndex", "046d872d03553d8d"},
          {"unique CreateCompactIndexOneBlock", "046d872d03553d8d"},
          {"unique RedBlackByKeyHash", "046d872d03553d8d"},
          {"unique TrieByKeyHash", "046d872d03553d8d"},
          {"unique TXBBinaryTreeSorter", "046d872d03553d8d"},
          {"unique TXBRedBlackTreeSorter", "046d872d03553d8d"},
          {"unique TXBAVLTreeSorter", "046d872d03553d8d"},
          {"unique TXBTrieTreeSorter", "046d872d03553d8d"},
          {"unique TXBMergeSorter", "046d872d03553d8d"},
          {"unique TXB4PathMergeSorter", "046d872d03553d8d"},
          {"unique TXB8PathMergeSorter", "046d872d03553d8d"},
          {"desc CreateIndex", "eab44bce5ec6bd89"},
          {"desc CreateCompactIndex", "1eda6aa8124a1fa5"},
          {"desc TXBQuickSorter", "1eda6aa8124a1fa5"},
          {"desc TXBRedBlackTreeSorter", "1eda6aa8124a1fa5"},
          {"desc TXB4PathMergeSorter", "1eda6aa8124a1fa5"},
          {"Reindex", "e79a2ee14e41afd7"},
      },
  };
  // Collects this run's digests in the table's own syntax, so they can be printed if anything
  // fails.
  std::string got_all;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "d" + std::to_string(n++) + ".ntx";
    TXBNTXIndex* ix = AddIndex(file, c.unique);
    ix->SetDesc(c.desc);
    c.build(*ix);
    // Closed before reading, so everything the build wrote is in the file.
    ix->Close();
    const std::string got = digest(ReadFileBytes(dir_.File(file)));
    got_all += "      {\"" + c.name + "\", \"" + got + "\"},\n";
    // The cipher parameter picks the digest table.
    const auto& table = want[options_.cipher ? 1 : 0];
    const auto it =
        std::find_if(table.begin(), table.end(), [&c](const auto& w) { return w.first == c.name; });
    // A case with no table entry is reported as a failure, and the loop goes on.
    if (it == table.end()) {
      ADD_FAILURE() << "no digest for " << c.name;
      continue;
    }
    EXPECT_EQ(got, it->second);
  }
  // Printed only when a check failed.
  if (HasFailure()) std::printf("Digests of this run:\n%s", got_all.c_str());
}

// CreateIndex holds a new tree that fits in memory as the file's image; it
// must write the file that the page cache writes when the tree goes through
// a small cache that recycles its blocks: deep trees (long keys, a few to a
// page), runs of equal keys, small batches, Unique and descending.
TEST_P(NtxBuild, TheTreeHeldInMemoryWritesWhatThePageCacheWrites) {
  Append(Names(3000, 5));
  // Ten copies of NAME make a 100-byte key, so few keys fit on a page and the tree grows deeper.
  const std::string ten_names = "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME";
  int n = 0;
  for (const std::string& key : {std::string("NAME"), ten_names}) {
    for (bool unique : {false, true}) {
      for (bool desc : {false, true}) {
        // 65536 and 300 give one large batch and many small ones. With 2 keys, Unique, descending
        // and 2 batch sizes, there are 16 combinations and 32 files.
        for (uint32_t memory : {65536u, 300u}) {
          SCOPED_TRACE(key + (unique ? " unique" : "") + (desc ? " desc" : "") + " batch memory " +
                       std::to_string(memory));
          std::string files[2];
          // Pass 0 builds with no page limit; pass 1 builds through the limited page cache. Both
          // files must match byte for byte.
          for (int cached = 0; cached < 2; ++cached) {
            files[cached] = "m" + std::to_string(n++) + ".ntx";
            TXBNTXIndex* ix = AddIndex(files[cached], unique);
            ix->SetKeyExpresion(key);
            ix->SetDesc(desc);
            if (cached) ix->SetLimitPages({lbtLimited, 16, 1});
            ix->CreateIndex(false, memory);
            ix->Close();
          }
          const std::string image = ReadFileBytes(dir_.File(files[0]));
          // Over 20 KiB, so the image holds several pages and not just a root.
          EXPECT_GT(image.size(), 20u * 1024u);
          EXPECT_EQ(image, ReadFileBytes(dir_.File(files[1])));
        }
      }
    }
  }
}

// The same for the key orders that compare through the key order rather than
// byte by byte (a collation, OEM translation, a comparison of the caller's
// own) and for keys that end early (NUL bytes after a trimmed text), with a
// FOR condition too: names with accented first letters and empty names.
TEST_P(NtxBuild, TheTreeHeldInMemoryWritesWhatThePageCacheWritesInEveryKeyOrder) {
  std::vector<std::string> names = Names(4000, 11);
  std::mt19937 rng(3);
  // Replaces the first letter of every 7th name with one byte picked from the table by a generator
  // seeded with 3.
  for (size_t i = 0; i < names.size(); i += 7)
    names[i][0] = "\xC4\xE4\xD6\xE9\xE0\xFC\x61\x62"[rng() % 8];
  // Every 50th name, from the fourth on, is empty.
  for (size_t i = 3; i < names.size(); i += 50) names[i].clear();
  Append(names);
  // A blank name keeps its 10 spaces. Any other name is trimmed, so its key ends early.
  const std::string trimmed = "IIF(NAME = SPACE(10), SPACE(10), TRIM(NAME))";
  struct Setup {
    const char* name;
    std::string key, for_expr;
    int collation;
    bool oem, on_compare;
  };
  const Setup setups[] = {
      {"german", "NAME", "", cltGermanCollation, false, false},
      {"german oem", "NAME", "", cltGermanCollation, true, false},
      {"oem", "NAME", "", cltNone, true, false},
      {"own comparison", "NAME", "", cltNone, false, true},
      {"trimmed", trimmed, "", cltNone, false, false},
      {"trimmed german", trimmed, "", cltGermanCollation, false, false},
      {"trimmed and a digit", trimmed + "+RIGHT(STR(NUM),1)", "", cltNone, false, false},
      {"for", "NAME", "RIGHT(STR(NUM),1) <> '3'", cltNone, false, false},
  };
  int n = 0;
  for (const Setup& su : setups) {
    for (bool unique : {false, true}) {
      for (bool desc : {false, true}) {
        for (uint32_t memory : {65536u, 300u}) {
          SCOPED_TRACE(std::string(su.name) + (unique ? " unique" : "") + (desc ? " desc" : "") +
                       " batch memory " + std::to_string(memory));
          // OEM translation is a table setting, set for each combination and cleared again at the
          // end of it.
          t_.SetOEM(su.oem);
          std::string files[2];
          for (int cached = 0; cached < 2; ++cached) {
            files[cached] = "o" + std::to_string(n++) + ".ntx";
            TXBNTXIndex* ix = AddIndex(files[cached], unique);
            ix->SetKeyExpresion(su.key);
            if (!su.for_expr.empty()) ix->SetForExpresion(su.for_expr);
            ix->SetCollationType(su.collation);
            if (su.on_compare) {
              // A case-insensitive comparison of the caller's own.
              ix->OnCompareKeys = [](TXBNTXIndex*, const char* a, const char* b, uint32_t len,
                                     int& c) { c = strncasecmp(a, b, len); };
            }
            ix->SetDesc(desc);
            if (cached) ix->SetLimitPages({lbtLimited, 16, 1});
            ix->CreateIndex(false, memory);
            // VerifyIndex is skipped for the caller's own comparison.
            if (!su.on_compare) EXPECT_NO_THROW(ix->VerifyIndex());
            ix->Close();
          }
          const std::string image = ReadFileBytes(dir_.File(files[0]));
          EXPECT_GT(image.size(), 20u * 1024u);
          EXPECT_EQ(image, ReadFileBytes(dir_.File(files[1])));
          t_.SetOEM(false);
        }
      }
    }
  }
}

// The names given here become the test name suffixes.
INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, NtxBuild, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gost" : "Plain"; });

}  // namespace
}  // namespace dataset_test
