// NTX key maintenance and key search beside SQLite's C API on the same work:
//
//   Insert   1,000,000 random 10-byte keys added one by one to an empty NTX
//            file (record numbers 1..n), pages reaching the file when the
//            update bracket ends; SQLite: the same rows inserted into a table
//            with an index on the key, in one transaction.
//   Find     100,000 random keys looked up in the warm tree (each key and its
//            record); SQLite: a prepared SELECT on the indexed column.
//   Lookup   the same over trees of 10k, 100k, 1M and 10M keys made once into
//            a cache folder (QUORVEL_BENCH_CACHE, default quorvel_bench_cache
//            in the system's temporary folder) and opened afresh, every page
//            in memory before the clock starts; SQLite: the record number of
//            the key from an index on (key, record number), its whole index in
//            its page cache and its file lock kept (exclusive locking mode).
//            The keys looked up lie one after the other in one buffer, in
//            the order of the lookups, on both sides.
//   Floor    the memory floor under Lookup: for the same keys, one load of
//            eight bytes from each page the search passes through, each load
//            waiting for the one before it (no search within the pages). A
//            search reads one page per level, each found from the page
//            above, so it cannot wait less than this for memory.
//   PageFloor the same with every line of each page asked for at once before
//            its load, as a search within the page needs them (no search).
//
// Both run on files in the system's temporary folder in the same process;
// only the ratio of the two means something on a shared machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/random_keys.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"
#include "tests/support/ntx_tree_file.h"

namespace {

constexpr int kKeySize = 10;

std::vector<std::string> RandomKeys(size_t n, uint32_t seed) {
  return bench::RandomKeys(n, seed, kKeySize);
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = RandomKeys(1000000, 42);
  return keys;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("quorvel_bench_") + std::to_string(::getpid()) + "_" + name))
      .string();
}

// An empty NTX file and its tree, removed at the end.
struct NtxBench : test_support::NtxTreeFile {
  explicit NtxBench(const std::string& path) : NtxTreeFile(path, kKeySize, false, "KEY") {}
  ~NtxBench() {
    tree.reset();
    cache.Clear();
    stream.Close();
    std::remove(path_.c_str());
  }
};

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

struct SqliteBench {
  explicit SqliteBench(const std::string& path) : path_(path) {
    std::remove(path.c_str());
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                       "CREATE TABLE t(k BLOB, r INTEGER); CREATE INDEX tk ON t(k);",
                       nullptr, nullptr, nullptr),
          db);
  }
  ~SqliteBench() {
    sqlite3_close(db);
    std::remove(path_.c_str());
  }
  void InsertAll(const std::vector<std::string>& keys) {
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr), db);
    for (size_t i = 0; i < keys.size(); ++i) {
      sqlite3_bind_blob(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, int64_t(i + 1));
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  std::string path_;
  sqlite3* db = nullptr;
};

void BM_NtxAddKey1M(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    NtxBench b(TempPath("insert.ntx"));
    for (size_t i = 0; i < keys.size(); ++i)
      b.tree->AddItem(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(keys[i].data()));
    b.Flush();
    benchmark::DoNotOptimize(b.header.root());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_NtxAddKey1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteInsert1M(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    SqliteBench b(TempPath("insert.db"));
    b.InsertAll(keys);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_SqliteInsert1M)->Unit(benchmark::kMillisecond)->Iterations(1);

// Lookups of 100,000 keys that are in the index, in random order.
std::vector<size_t> Probes() {
  std::mt19937 rng(9);
  std::vector<size_t> p(100000);
  for (auto& i : p) i = rng() % Keys().size();
  return p;
}

void BM_NtxFindKeyWarm(benchmark::State& state) {
  const auto& keys = Keys();
  static NtxBench* b = [&] {
    auto* nb = new NtxBench(TempPath("find.ntx"));
    for (size_t i = 0; i < keys.size(); ++i)
      nb->tree->AddItem(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(keys[i].data()));
    nb->Flush();
    return nb;
  }();
  const std::vector<size_t> probes = Probes();
  for (auto _ : state) {
    uint64_t found = 0;
    ntx::Tree::Path path;
    for (size_t i : probes) {
      ntx::KeyBuffer k = ntx::PadKey(keys[i], kKeySize);
      if (b->tree->SeekPath(path, k.data(), kKeySize, 0, false)) {
        uint32_t r = 0;
        b->tree->ItemAt(path, nullptr, &r);
        found += r;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size()));
}
BENCHMARK(BM_NtxFindKeyWarm)->Unit(benchmark::kMillisecond);

void BM_SqliteFindWarm(benchmark::State& state) {
  const auto& keys = Keys();
  static SqliteBench* b = [&] {
    auto* sb = new SqliteBench(TempPath("find.db"));
    sb->InsertAll(keys);
    sqlite3_exec(sb->db, "PRAGMA cache_size=-200000", nullptr, nullptr, nullptr);
    return sb;
  }();
  const std::vector<size_t> probes = Probes();
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(b->db, "SELECT r FROM t WHERE k = ? LIMIT 1", -1, &st, nullptr), b->db);
  for (auto _ : state) {
    uint64_t found = 0;
    for (size_t i : probes) {
      sqlite3_bind_blob(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) found += uint64_t(sqlite3_column_int64(st, 0));
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size()));
}
BENCHMARK(BM_SqliteFindWarm)->Unit(benchmark::kMillisecond);

// --- lookups over tree sizes ----------------------------------------------------------

const std::string& CacheFolder() {
  static const std::string folder = [] {
    const char* named = std::getenv("QUORVEL_BENCH_CACHE");
    std::string f = named != nullptr && *named != 0
                        ? std::string(named)
                        : (std::filesystem::temp_directory_path() / "quorvel_bench_cache").string();
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// Keys of the sized trees: key i of seed 77, the first n of them.
const std::vector<std::string>& SizedKeys() {
  static const std::vector<std::string> keys = RandomKeys(10000000, 77);
  return keys;
}

std::string SizedPath(size_t n, const char* ext) {
  return CacheFolder() + "/lookup_" + std::to_string(n) + ext;
}

// The NTX file of the first n keys (record numbers 1..n), made once.
std::string SizedNtx(size_t n) {
  const std::string path = SizedPath(n, ".ntx");
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part";
  {
    NtxBench b(part);
    const auto& keys = SizedKeys();
    for (size_t i = 0; i < n; ++i)
      b.tree->AddItem(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(keys[i].data()));
    b.Flush();
    b.stream.Close();
    std::filesystem::rename(part, path);
    b.path_ = part;  // nothing left to remove
  }
  return path;
}

std::string SizedSqlite(size_t n) {
  const std::string path = SizedPath(n, ".sqlite");
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part";
  std::remove(part.c_str());
  sqlite3* db = nullptr;
  Check(sqlite3_open(part.c_str(), &db), db);
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE t(k BLOB, r INTEGER); BEGIN;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr), db);
  const auto& keys = SizedKeys();
  for (size_t i = 0; i < n; ++i) {
    sqlite3_bind_blob(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, int64_t(i + 1));
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT; CREATE INDEX tkr ON t(k, r);", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  std::filesystem::rename(part, path);
  return path;
}

// An existing NTX file opened for reading, its tree over an unlimited cache.
struct OpenNtx {
  explicit OpenNtx(const std::string& path) {
    stream.SetFileName(path);
    stream.AccessMode().SetAccessMode(0x00);
    if (stream.Open() < 0) std::abort();
    xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize);
    order.key_size = header.key_size();
    tree = std::make_unique<ntx::Tree>(header, cache, order);
    tree->stream = &stream;
    tree->g = header.geometry();
    tree->eof = uint32_t(stream.GetSize());
    tree->file_name = path;
  }
  TProxyStream stream;
  ntx::Header header;
  TXBNTXBuffers cache;
  ntx::KeyOrder order;
  std::unique_ptr<ntx::Tree> tree;
};

// 100,000 keys of the first n, in random order, one after the other in one
// buffer (kKeySize bytes each): both sides read the keys they look up in
// the order they look them up, so that neither waits for a key to come
// from the 10M keys in memory.
std::string SizedProbes(size_t n) {
  std::mt19937 rng(11);
  const auto& keys = SizedKeys();
  std::string p;
  p.reserve(size_t(100000) * kKeySize);
  for (int j = 0; j < 100000; ++j) p += keys[rng() % n];
  return p;
}
constexpr size_t kSizedProbes = 100000;

uint64_t NtxLookups(OpenNtx& x, const std::string& probes) {
  uint64_t found = 0;
  ntx::Tree::Path path;
  ntx::KeyBuffer k{};
  for (size_t at = 0; at < probes.size(); at += kKeySize) {
    std::memcpy(k.data(), probes.data() + at, kKeySize);
    if (x.tree->SeekPath(path, k.data(), kKeySize, 0, false)) {
      uint32_t r = 0;
      x.tree->ItemAt(path, nullptr, &r);
      found += r;
    }
  }
  return found;
}

void BM_NtxLookup(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  OpenNtx x(SizedNtx(n));
  // Every page into the cache first: a walk over the whole tree.
  ntx::Tree::Path walk;
  for (bool ok = x.tree->WalkFirst(walk); ok; ok = x.tree->StepForward(walk)) {
  }
  const std::string probes = SizedProbes(n);
  benchmark::DoNotOptimize(NtxLookups(x, probes));
  for (auto _ : state) benchmark::DoNotOptimize(NtxLookups(x, probes));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSizedProbes));
}
BENCHMARK(BM_NtxLookup)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

// The floor: the pages of each lookup's path, root first, read with one
// dependent load each. kWholePage: every line of each page asked for at once
// before that load, as a search in the page must have them (its items are
// reached through offsets that come with its first line, so which of its
// lines a search compares is known only after that line arrives).
template <bool kWholePage>
void LookupFloor(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  OpenNtx x(SizedNtx(n));
  ntx::Tree::Path walk;
  for (bool ok = x.tree->WalkFirst(walk); ok; ok = x.tree->StepForward(walk)) {
  }
  const std::string probes = SizedProbes(n);
  // The page addresses of every path, a lookup's levels one after another.
  std::vector<const uint8_t*> pages;
  std::vector<uint8_t> depth;
  ntx::Tree::Path path;
  ntx::KeyBuffer k{};
  for (size_t at = 0; at < probes.size(); at += kKeySize) {
    std::memcpy(k.data(), probes.data() + at, kKeySize);
    if (!x.tree->SeekPath(path, k.data(), kKeySize, 0, false)) std::abort();
    for (const auto& f : path) {
      const uint8_t* p = x.cache.Peek(f.off);
      if (p == nullptr) std::abort();
      pages.push_back(p);
    }
    depth.push_back(uint8_t(path.size()));
  }
  auto run = [&] {
    uint64_t v = 0;
    size_t at = 0;
    for (uint8_t d : depth) {
      for (uint8_t l = 0; l < d; ++l, ++at) {
        // The next address waits for the value before it (which is never
        // this pattern, so nothing is added).
        const uint8_t* p = pages[at] + (v == 0x5A5A5A5A5A5A5A5Aull ? 64 : 0);
        if constexpr (kWholePage)
          for (uint32_t line = 0; line < ntx::kPageSize; line += 64) __builtin_prefetch(p + line);
        std::memcpy(&v, p, 8);
      }
    }
    return v;
  };
  benchmark::DoNotOptimize(run());
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSizedProbes));
}

void BM_Reference_LookupMemoryFloor(benchmark::State& state) { LookupFloor<false>(state); }
void BM_Reference_LookupPageFloor(benchmark::State& state) { LookupFloor<true>(state); }
BENCHMARK(BM_Reference_LookupMemoryFloor)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_LookupPageFloor)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

void BM_Reference_SqliteLookup(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  sqlite3* db = nullptr;
  Check(sqlite3_open(SizedSqlite(n).c_str(), &db), db);
  // Its pages in its cache and its lock kept, as the tree's are: no file
  // access at all while the clock runs.
  Check(sqlite3_exec(db, "PRAGMA cache_size=-2000000; PRAGMA locking_mode=EXCLUSIVE", nullptr,
                     nullptr, nullptr),
        db);
  // Every page of the index into SQLite's cache first.
  Check(sqlite3_exec(db, "SELECT count(*) FROM t INDEXED BY tkr WHERE k >= x''", nullptr, nullptr,
                     nullptr),
        db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ? LIMIT 1", -1, &st, nullptr), db);
  const std::string probes = SizedProbes(n);
  auto run = [&] {
    uint64_t found = 0;
    for (size_t at = 0; at < probes.size(); at += kKeySize) {
      sqlite3_bind_blob(st, 1, probes.data() + at, kKeySize, SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) found += uint64_t(sqlite3_column_int64(st, 0));
      sqlite3_reset(st);
    }
    return found;
  };
  benchmark::DoNotOptimize(run());
  for (auto _ : state) benchmark::DoNotOptimize(run());
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSizedProbes));
}
BENCHMARK(BM_Reference_SqliteLookup)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
