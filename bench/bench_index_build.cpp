// Index builds on 1,000,000 random 10-byte keys: every build path of an NTX
// index over a table whose NAME C(10) field holds the keys (records read and
// keys evaluated by the engine, the NTX file written and renamed into place),
// and every key sorter alone (add, sort, read back in order); beside two
// references measured in the same run: SQLite's CREATE INDEX on a table of
// the same keys (C API, the table filled before the clock starts) and
// std::stable_sort of the same items by (key, record number).
//
// Only the ratios mean something on a shared machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tables/component/dbf_dataset.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/key_sorters.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/ntx_index.h"
#include "tables/indexes/trie_sorter.h"

namespace {

constexpr int kKeys = 1000000;
constexpr int kKeySize = 10;
constexpr int kItemSize = kKeySize + 8;

// The folder of this run, removed when the program ends; QUORVEL_BENCH_DIR
// names a folder to keep instead (the key tables are then made only once,
// which keeps them out of a profile).
struct BenchFolder {
  BenchFolder() {
    const char* keep = std::getenv("QUORVEL_BENCH_DIR");
    keep_ = keep != nullptr && *keep != 0;
    path = keep_ ? std::string(keep)
                 : (std::filesystem::temp_directory_path() /
                    ("quorvel_bench_index_" + std::to_string(::getpid())))
                       .string();
    std::filesystem::create_directories(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!keep_) std::filesystem::remove_all(path, ec);
  }
  std::string path;

 private:
  bool keep_ = false;
};

const std::string& Folder() {
  static BenchFolder folder;
  return folder.path;
}

// The items: u32 hash 0, u32 record number 1..n, 10 random key bytes.
const std::vector<uint8_t>& Items() {
  static std::vector<uint8_t> items = [] {
    std::vector<uint8_t> v(size_t(kKeys) * kItemSize, 0);
    std::mt19937 rng(42);
    for (uint32_t i = 0; i < kKeys; ++i) {
      uint8_t* p = v.data() + size_t(i) * kItemSize;
      uint32_t recno = i + 1;
      std::memcpy(p + 4, &recno, 4);
      for (int k = 0; k < kKeySize; ++k) p[8 + k] = uint8_t(rng());
    }
    return v;
  }();
  return items;
}

// The key of an item as a character field holds it: 10 of 64 printable
// symbols (the table and SQLite index the same texts).
std::string PrintableKey(const uint8_t* item) {
  std::string key(kKeySize, ' ');
  for (int k = 0; k < kKeySize; ++k) key[size_t(k)] = char('0' + item[8 + k] % 64);
  return key;
}

void RunSorter(benchmark::State& state, const xb::sorter::SorterClass& cls, bool outer) {
  const std::vector<uint8_t>& items = Items();
  for (auto _ : state) {
    TProxyStream stream;
    std::string tmp = Folder() + "/blocks.tmp";
    xb::sorter::SorterSettings s;
    s.Capacity = kKeys;
    s.KeySize = kKeySize;
    if (outer) {
      stream.SetFileName(tmp);
      stream.CreateProxyStream();
      s.TmpStream = &stream;
      s.BufferSize = 65536;
      s.SortItemPerInnerSorter = -32;
      s.InnerSorterClass = &TXBRedBlackTreeSorter::Class;
    }
    auto sorter = cls.Create(s);
    for (int i = 0; i < kKeys; ++i) sorter->AddItem(items.data() + size_t(i) * kItemSize);
    sorter->Sort();
    uint64_t sum = 0;
    for (bool end = sorter->FirstSortItem(); !end; end = sorter->NextSortItem()) {
      sum += sorter->CurrentSortItem()[8];
    }
    benchmark::DoNotOptimize(sum);
    sorter.reset();
    stream.Close();
    std::filesystem::remove(tmp);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_QuickSorter(benchmark::State& s) { RunSorter(s, TXBQuickSorter::Class, false); }
void BM_BinaryTreeSorter(benchmark::State& s) { RunSorter(s, TXBBinaryTreeSorter::Class, false); }
void BM_RedBlackTreeSorter(benchmark::State& s) {
  RunSorter(s, TXBRedBlackTreeSorter::Class, false);
}
void BM_AVLTreeSorter(benchmark::State& s) { RunSorter(s, TXBAVLTreeSorter::Class, false); }
void BM_TrieTreeSorter(benchmark::State& s) { RunSorter(s, TXBTrieTreeSorter::Class, false); }
void BM_MergeSorter(benchmark::State& s) { RunSorter(s, TXBMergeSorter::Class, true); }
void BM_4PathMergeSorter(benchmark::State& s) { RunSorter(s, TXB4PathMergeSorter::Class, true); }
void BM_8PathMergeSorter(benchmark::State& s) { RunSorter(s, TXB8PathMergeSorter::Class, true); }

// Reference: the same items in a vector, std::stable_sort by key then record.
void BM_Reference_StdStableSort(benchmark::State& state) {
  struct Item {
    uint8_t bytes[kItemSize];
  };
  const std::vector<uint8_t>& items = Items();
  for (auto _ : state) {
    std::vector<Item> v(kKeys);
    std::memcpy(v.data(), items.data(), items.size());
    std::stable_sort(v.begin(), v.end(), [](const Item& a, const Item& b) {
      int c = std::memcmp(a.bytes + 8, b.bytes + 8, kKeySize);
      if (c != 0) return c < 0;
      uint32_t ra, rb;
      std::memcpy(&ra, a.bytes + 4, 4);
      std::memcpy(&rb, b.bytes + 4, 4);
      return ra < rb;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

// Reference: SQLite's CREATE INDEX over the same keys (the table's texts) in
// a file database.
void BM_Reference_SQLiteCreateIndex(benchmark::State& state) {
  const std::vector<uint8_t>& items = Items();
  std::string path = Folder() + "/keys.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Arg 0: no journal and no flush to disk; arg 1: SQLite's own defaults
    // (journal, synchronous FULL), durable like our builds, which flush the
    // new index file before renaming it into place.
    if (state.range(0) == 0) {
      sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr,
                   nullptr);
    }
    sqlite3_exec(db, "CREATE TABLE t(k TEXT, r INTEGER); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      const uint8_t* p = items.data() + size_t(i) * kItemSize;
      std::string key = PrintableKey(p);
      sqlite3_bind_text(insert, 1, key.data(), kKeySize, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, i + 1);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // Timed with the database closed, as the builds are timed with the new
    // index file written, closed and in place.
    sqlite3_exec(db, "CREATE INDEX ik ON t(k);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.SetLabel(state.range(0) == 0 ? "no journal, no sync" : "defaults (journal, sync)");
}

// Opens the key table read-write, with the cipher or without.
void OpenKeyTable(TXBDBFNTX& t, const std::string& path, bool cipher) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  if (cipher) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword("bench password");
    t.Crypt().SetActive(true);
  }
  t.Open();
}

// A table of the same keys (record n holds key n), cipher off or on, made
// once per run.
std::string KeyTable(bool cipher) {
  std::string path = Folder() + (cipher ? "/keys_gost.dbf" : "/keys_plain.dbf");
  if (std::filesystem::exists(path)) return path;
  {
    TXBDBFNTX t;
    t.SetDBFFileName(path);
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName("NAME");
    d.Setfield_type('C');
    d.Setlen(kKeySize);
    d.Setdec(0);
    t.CreateTable();
  }
  TXBDBFNTX t;
  OpenKeyTable(t, path, cipher);
  t.DisableControls();
  TField* name = t.FieldByName("NAME");
  const std::vector<uint8_t>& items = Items();
  for (int i = 0; i < kKeys; ++i) {
    t.Append();
    name->SetAsString(PrintableKey(items.data() + size_t(i) * kItemSize));
    t.Post();
  }
  t.Close();
  return path;
}

void RunBuild(benchmark::State& state, const std::function<void(TXBNTXIndex&)>& build) {
  bool cipher = state.range(0) != 0;
  std::string table = KeyTable(cipher);
  TXBDBFNTX t;
  OpenKeyTable(t, table, cipher);
  std::string file = Folder() + "/keys.ntx";
  for (auto _ : state) {
    state.PauseTiming();
    t.Indexes()->Clear();
    std::filesystem::remove(file);
    auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    ix->SetNTXFileName(file);
    ix->SetKeyExpresion("NAME");
    state.ResumeTiming();
    build(*ix);
  }
  t.Close();
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.SetLabel(cipher ? "cipher on" : "cipher off");
}

void BM_Build_CreateIndex(benchmark::State& s) {
  RunBuild(s, [](TXBNTXIndex& i) { i.CreateIndex(false, 65536); });
}
void BM_Build_CreateCompactIndex(benchmark::State& s) {
  RunBuild(s, [](TXBNTXIndex& i) { i.CreateCompactIndex(60000, false, true); });
}
void SorterBuild(benchmark::State& s, const xb::sorter::SorterClass& cls) {
  RunBuild(s, [&cls](TXBNTXIndex& i) { i.CreateIndexUsingSorter(cls, false); });
}
void BM_Build_QuickSorter(benchmark::State& s) { SorterBuild(s, TXBQuickSorter::Class); }
void BM_Build_RedBlackTreeSorter(benchmark::State& s) {
  SorterBuild(s, TXBRedBlackTreeSorter::Class);
}
void BM_Build_AVLTreeSorter(benchmark::State& s) { SorterBuild(s, TXBAVLTreeSorter::Class); }
void BM_Build_BinaryTreeSorter(benchmark::State& s) { SorterBuild(s, TXBBinaryTreeSorter::Class); }
void BM_Build_TrieTreeSorter(benchmark::State& s) { SorterBuild(s, TXBTrieTreeSorter::Class); }
void BM_Build_MergeSorter(benchmark::State& s) { SorterBuild(s, TXBMergeSorter::Class); }
void BM_Build_4PathMergeSorter(benchmark::State& s) { SorterBuild(s, TXB4PathMergeSorter::Class); }
void BM_Build_8PathMergeSorter(benchmark::State& s) { SorterBuild(s, TXB8PathMergeSorter::Class); }

}  // namespace

BENCHMARK(BM_Build_CreateIndex)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_CreateCompactIndex)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_QuickSorter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_RedBlackTreeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_AVLTreeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_BinaryTreeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_TrieTreeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_MergeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_4PathMergeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_8PathMergeSorter)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_StdStableSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SQLiteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryTreeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedBlackTreeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AVLTreeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrieTreeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_4PathMergeSorter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_8PathMergeSorter)->Unit(benchmark::kMillisecond);
