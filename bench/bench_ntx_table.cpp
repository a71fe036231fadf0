// NTX indexes through the table component beside SQLite's C API on the same
// work, each measured in the same run (only the ratios mean something on a
// shared machine):
//
//   FindKey  100,000 random keys searched through the index of an open
//            table of 1,000,000 records (KEY C(10), NAME C(30), QTY N(8)):
//            the tree is searched and the record found is read and accepted
//            by the table; SQLite: a prepared SELECT * FROM t WHERE key = ?
//            on the indexed column, the row stepped and its columns read.
//            FindKeyAndGo: the table moved to the record found as well.
//   Append   200,000 records appended to a table of 100,000 records with one
//            index (active), closed at the end; SQLite: the same rows
//            inserted into a table of 100,000 rows with an index on the key,
//            in one transaction, with its default settings. Beside it, the
//            system calls each append cannot do without in each open mode,
//            timed alone (BM_Reference_AppendSystemCalls). AppendRun: the
//            same records appended by one run of the table's.
//
// Both of ours run on the table opened for read and write without share
// bits (exclusive:0, open:0, access mode $02: every search and every append
// takes the index's file lock and re-reads its header, as the index does
// unless the share bits are $10 or $20; each append writes its index pages
// and header before the next) and opened exclusively (exclusive:1, open:1,
// $12: no file locks, and the index's pages reach the file when the cache
// gives them up or the table closes). Without share bits the file layer
// lets nobody else open the files, so appends also run on the table opened
// deny-none (open:2, $42), where other processes may open and write both
// files meanwhile: each append then also takes the table's header and
// record locks and re-reads the table's header. The index's page cache is
// sized as the index sizes it by default (a few blocks per tree level).
//
// The big tables are made once into a cache folder and reused by later runs:
// QUORVEL_BENCH_CACHE names it (default: quorvel_bench_cache in the system's
// temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/random_keys.h"
#include "tables/component/dbf_dataset.h"
#include "tables/indexes/ntx_index.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeySize = 10;
constexpr int kSearchRows = 1000000;
constexpr int kSearches = 100000;
constexpr int kBaseRows = 100000;
constexpr int kAppends = 200000;

const std::string& CacheFolder() {
  static const std::string folder = [] {
    const char* named = std::getenv("QUORVEL_BENCH_CACHE");
    std::string f = named != nullptr && *named != 0
                        ? std::string(named)
                        : (fs::temp_directory_path() / "quorvel_bench_cache").string();
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// A folder for the files a run changes, removed when the program ends.
struct RunFolder {
  RunFolder()
      : path((fs::temp_directory_path() / ("quorvel_bench_ntx_table_" + std::to_string(::getpid())))
                 .string()) {
    fs::create_directories(path);
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

const std::string& WorkFolder() {
  static RunFolder folder;
  return folder.path;
}

// Random keys of 10 capital letters.
std::vector<std::string> RandomKeys(size_t n, uint32_t seed) {
  return bench::RandomKeys(n, seed, kKeySize);
}

const std::vector<std::string>& SearchKeys() {
  static const std::vector<std::string> keys = RandomKeys(kSearchRows, 42);
  return keys;
}

std::string NameOf(size_t i) { return "Part number " + std::to_string(i); }

void Setup(TXBDBFNTX& t, const std::string& dbf) {
  t.SetDBFFileName(dbf);
  t.AccessMode().SetAccessMode(0x02);
}

// Table `dbf` with `keys`, one record each, and its index `ntx` on KEY.
void MakeTable(const std::string& dbf, const std::string& ntx,
               const std::vector<std::string>& keys) {
  const std::string tmp_dbf = dbf + ".part", tmp_ntx = ntx + ".part";
  {
    TXBDBFNTX t;
    Setup(t, tmp_dbf);
    struct F {
      const char* name;
      char type;
      int len;
    };
    for (const F& f : {F{"KEY", 'C', kKeySize}, F{"NAME", 'C', 30}, F{"QTY", 'N', 8}}) {
      TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
      d.SetName(f.name);
      d.Setfield_type(f.type);
      d.Setlen(f.len);
      d.Setdec(0);
    }
    t.CreateTable();
  }
  TXBDBFNTX t;
  Setup(t, tmp_dbf);
  t.Open();
  t.DisableControls();
  TField* key = t.FieldByName("KEY");
  TField* name = t.FieldByName("NAME");
  TField* qty = t.FieldByName("QTY");
  for (size_t i = 0; i < keys.size(); ++i) {
    t.Append();
    key->SetAsString(keys[i]);
    name->SetAsString(NameOf(i));
    qty->SetAsInteger(int(i % 100000));
    t.Post();
  }
  auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
  ix->SetNTXFileName(tmp_ntx);
  ix->SetKeyExpresion("KEY");
  ix->CreateIndex(false, 65536);
  t.Close();
  fs::rename(tmp_dbf, dbf);
  fs::rename(tmp_ntx, ntx);
}

struct Files {
  std::string dbf, ntx;
};

// The cached table of `rows` keys made from seed `seed`.
Files CachedTable(const char* name, const std::vector<std::string>& keys) {
  Files f{CacheFolder() + "/" + name + ".dbf", CacheFolder() + "/" + name + ".ntx"};
  if (!fs::exists(f.dbf) || !fs::exists(f.ntx)) MakeTable(f.dbf, f.ntx, keys);
  return f;
}

// A table opened with its one index, made active, with access mode `mode`:
// $02 (read and write, no share bits), $12 (exclusive) or $42 (deny none).
struct OpenTable {
  // cache: 0 the index's default page cache, 1 one without a limit, 2 one of
  // SQLite's default page cache size (2,000 KiB: 500 blocks of 4 pages).
  explicit OpenTable(const Files& f, uint32_t mode, int cache = 0) {
    Setup(t, f.dbf);
    t.AccessMode().SetAccessMode(mode);
    t.SetTrimCType(true);
    t.SetSetDeleted(true);
    index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(f.ntx);
    if (cache == 1) index->LimitPages().LimitPagesType = lbtUnlimited;
    if (cache == 2) {
      index->LimitPages().LimitPagesType = lbtLimited;
      index->LimitPages().LimitBuffers = 500;
      index->LimitPages().PagesPerBuffer = 4;
    }
    t.Open();
    t.DisableControls();
    index->SetActive(true);
  }
  TXBDBFNTX t;
  TXBNTXIndex* index = nullptr;
};

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// An SQLite database of the same rows with an index on the key.
void MakeSqlite(const std::string& path, const std::vector<std::string>& keys) {
  const std::string tmp = path + ".part";
  std::remove(tmp.c_str());
  sqlite3* db = nullptr;
  Check(sqlite3_open(tmp.c_str(), &db), db);
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE t(key TEXT, name TEXT, qty INTEGER); BEGIN;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr), db);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_text(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, int(i % 100000));
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT; CREATE INDEX tk ON t(key);", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  fs::rename(tmp, path);
}

std::string CachedSqlite(const char* name, const std::vector<std::string>& keys) {
  std::string path = CacheFolder() + "/" + name + ".sqlite";
  if (!fs::exists(path)) MakeSqlite(path, keys);
  return path;
}

// The keys searched: 100,000 keys of the table, in random order.
std::vector<size_t> Probes() {
  std::mt19937 rng(9);
  std::vector<size_t> p(kSearches);
  for (auto& i : p) i = rng() % kSearchRows;
  return p;
}

// state.range(0): 1 for a table opened exclusively.
void BM_TableFindKey(benchmark::State& state) {
  OpenTable x(CachedTable("search_1m", SearchKeys()), state.range(0) == 1 ? 0x12 : 0x02);
  const auto& keys = SearchKeys();
  const std::vector<size_t> probes = Probes();
  for (auto _ : state) {
    uint64_t found = 0;
    for (size_t i : probes) found += x.index->FindKey(keys[i], false, false, 0);
    if (found == 0) state.SkipWithError("no key found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}
BENCHMARK(BM_TableFindKey)->ArgName("exclusive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The table moved to each key found (FindKeyAndGo): the search, and the
// table's record window filled from the record found on in index order, as
// a grid shows it. 10,000 of the keys above; time per search is the figure.
void BM_TableFindKeyAndGo(benchmark::State& state) {
  OpenTable x(CachedTable("search_1m", SearchKeys()), state.range(0) == 1 ? 0x12 : 0x02);
  const auto& keys = SearchKeys();
  std::vector<size_t> probes = Probes();
  probes.resize(kSearches / 10);
  for (auto _ : state) {
    uint64_t found = 0;
    for (size_t i : probes) found += x.index->FindKeyAndGo(keys[i], false);
    if (found == 0) state.SkipWithError("no key found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size()));
}
BENCHMARK(BM_TableFindKeyAndGo)
    ->ArgName("exclusive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_Reference_SqliteSelectByKey(benchmark::State& state) {
  const auto& keys = SearchKeys();
  const std::string path = CachedSqlite("search_1m", keys);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT * FROM t WHERE key = ?", -1, &st, nullptr), db);
  const std::vector<size_t> probes = Probes();
  for (auto _ : state) {
    uint64_t found = 0;
    for (size_t i : probes) {
      sqlite3_bind_text(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
      while (sqlite3_step(st) == SQLITE_ROW) {
        found += uint64_t(sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1)) +
                 uint64_t(sqlite3_column_int64(st, 2));
      }
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}
BENCHMARK(BM_Reference_SqliteSelectByKey)->Unit(benchmark::kMillisecond);

// The system calls a search of a table opened shared cannot do without,
// timed alone: the index's file lock, the read of the header bytes that tell
// whether another writer changed the file, the read of the record found and
// the unlock (mapped:0). The floor under BM_TableFindKey/exclusive:0 where
// the files lie on a network file system, which also reads the leaf page
// unless its block is cached. Where they lie on a local file system the
// index reads its header bytes and pages, and the table the record found,
// through mappings of the files (a mapping there shows every process's
// writes as a read would): the lock and the unlock are the only system
// calls, and the header bytes and the record are copied from the mappings
// (mapped:1).
void BM_Reference_SharedSearchSystemCalls(benchmark::State& state) {
  const bool mapped = state.range(0) == 1;
  const Files f = CachedTable("search_1m", SearchKeys());
  const int dbf = ::open(f.dbf.c_str(), O_RDWR);
  const int ntx = ::open(f.ntx.c_str(), O_RDWR);
  uint8_t head[32] = {};
  if (dbf < 0 || ntx < 0 || ::pread(dbf, head, sizeof head, 0) != ssize_t(sizeof head))
    std::abort();
  const uint32_t header_size = uint32_t(head[8] | head[9] << 8);
  const uint32_t record_size = uint32_t(head[10] | head[11] << 8);
  const size_t dbf_size = size_t(::lseek(dbf, 0, SEEK_END));
  const uint8_t* dbf_view = nullptr;
  const uint8_t* ntx_view = nullptr;
  if (mapped) {
    dbf_view =
        static_cast<const uint8_t*>(::mmap(nullptr, dbf_size, PROT_READ, MAP_SHARED, dbf, 0));
    ntx_view = static_cast<const uint8_t*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ntx, 0));
    if (dbf_view == MAP_FAILED || ntx_view == MAP_FAILED) std::abort();
  }
  const std::vector<size_t> probes = Probes();
  std::vector<uint8_t> record(record_size);
  struct flock lock = {};
  lock.l_whence = SEEK_SET;
  lock.l_start = 1000000000;
  lock.l_len = 1;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i : probes) {
      lock.l_type = F_WRLCK;
      if (::fcntl(ntx, F_OFD_SETLK, &lock) != 0) std::abort();
      uint8_t changing[12];
      const off_t at = off_t(header_size) + off_t(i) * record_size;
      if (mapped) {
        std::memcpy(changing, ntx_view, sizeof changing);
        std::memcpy(record.data(), dbf_view + at, record_size);
        sum += changing[4] + record[record_size - 1];
      } else {
        sum += uint64_t(::pread(ntx, changing, sizeof changing, 0));
        sum += uint64_t(::pread(dbf, record.data(), record_size, at));
      }
      lock.l_type = F_UNLCK;
      ::fcntl(ntx, F_OFD_SETLK, &lock);
    }
    benchmark::DoNotOptimize(sum);
  }
  if (mapped) {
    ::munmap(const_cast<uint8_t*>(dbf_view), dbf_size);
    ::munmap(const_cast<uint8_t*>(ntx_view), 4096);
  }
  ::close(dbf);
  ::close(ntx);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}
BENCHMARK(BM_Reference_SharedSearchSystemCalls)
    ->ArgName("mapped")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// --- appends ---------------------------------------------------------------------------

const std::vector<std::string>& BaseKeys() {
  static const std::vector<std::string> keys = RandomKeys(kBaseRows, 7);
  return keys;
}
const std::vector<std::string>& AppendKeys() {
  static const std::vector<std::string> keys = RandomKeys(kAppends, 8);
  return keys;
}

// state.range(0): 0, 1 or 2 for the access modes $02, $12 and $42.
// state.range(1): 0 for the page cache the index sizes by default (a few
// blocks a tree level), 1 for a cache without a limit (LimitPages
// lbtUnlimited), which keeps every page it has read and, on a table held
// alone, writes the changed ones at close, 2 for a cache of the size of
// SQLite's own by default (2,000 KiB).
constexpr uint32_t kAppendModes[] = {0x02, 0x12, 0x42};

// `run`: the appends as one AppendRun, the engine's counterpart of the one
// transaction SQLite's side takes: on a table held alone the records reach
// the file about 256 KiB at a time and every one of them before the run
// returns, each key filed after its record's write; elsewhere each record is
// appended on its own. Otherwise Append, the fields and Post for each.
void AppendIndexed(benchmark::State& state, bool run) {
  const Files base = CachedTable("append_base_100k", BaseKeys());
  const Files work{WorkFolder() + "/append.dbf", WorkFolder() + "/append.ntx"};
  const auto& keys = AppendKeys();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(base.dbf, work.dbf, fs::copy_options::overwrite_existing);
    fs::copy_file(base.ntx, work.ntx, fs::copy_options::overwrite_existing);
    {
      OpenTable x(work, kAppendModes[state.range(0)], int(state.range(1)));
      TField* key = x.t.FieldByName("KEY");
      TField* name = x.t.FieldByName("NAME");
      TField* qty = x.t.FieldByName("QTY");
      auto fill = [&](size_t i) {
        key->SetAsString(keys[i]);
        name->SetAsString(NameOf(kBaseRows + i));
        qty->SetAsInteger(int(i % 100000));
      };
      state.ResumeTiming();
      if (run) {
        x.t.AppendRun(keys.size(), fill);
      } else {
        for (size_t i = 0; i < keys.size(); ++i) {
          x.t.Append();
          fill(i);
          x.t.Post();
        }
      }
      x.t.Close();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
}

void BM_TableAppendIndexed(benchmark::State& state) { AppendIndexed(state, false); }
void BM_TableAppendRunIndexed(benchmark::State& state) { AppendIndexed(state, true); }
BENCHMARK(BM_TableAppendIndexed)
    ->ArgNames({"open", "cache"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TableAppendRunIndexed)
    ->ArgNames({"open", "cache"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The system calls an append cannot do without, timed alone for each open
// of BM_TableAppendIndexed (state.range(0) alike), on copies of the same
// files: every Post writes its record before it returns; a table held alone
// has its header mapped, so the new count needs no call of its own. Without
// share bits ($02) the index also takes its file lock, reads the 12 header
// bytes that tell whether another writer changed it, writes the page its
// key went into and its 12 header bytes, and unlocks. Deny-none ($42) adds
// the table's header lock, its header read and write, and the record lock,
// each lock with its unlock. The index blocks a small page cache must read
// and write back come on top (the floor counts none), as do the pages a
// split changes. open:3 is $12 with the one write back each append costs
// there: a key going into a random leaf finds its block gone from a cache
// of a few blocks, so the block given up for it (dirty from the append
// before) writes its page: the floor of the file held alone with its cache
// at the size the index gives it.
void BM_Reference_AppendSystemCalls(benchmark::State& state) {
  const Files base = CachedTable("append_base_100k", BaseKeys());
  const Files work{WorkFolder() + "/floor.dbf", WorkFolder() + "/floor.ntx"};
  const int open = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(base.dbf, work.dbf, fs::copy_options::overwrite_existing);
    fs::copy_file(base.ntx, work.ntx, fs::copy_options::overwrite_existing);
    const int dbf = ::open(work.dbf.c_str(), O_RDWR);
    const int ntx = ::open(work.ntx.c_str(), O_RDWR);
    uint8_t head[32] = {};
    if (dbf < 0 || ntx < 0 || ::pread(dbf, head, sizeof head, 0) != ssize_t(sizeof head))
      std::abort();
    const uint32_t header_size = uint32_t(head[8] | head[9] << 8);
    const uint32_t record_size = uint32_t(head[10] | head[11] << 8);
    const off_t pages = off_t(fs::file_size(work.ntx) / 1024);
    std::vector<uint8_t> record(record_size, ' '), page(1024, 0);
    std::mt19937 rng(3);
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    auto byte_lock = [&](int fd, off_t at, short type) {
      lock.l_start = at;
      lock.l_type = type;
      if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) std::abort();
    };
    uint64_t sum = 0;
    state.ResumeTiming();
    for (uint32_t i = 0; i < uint32_t(kAppends); ++i) {
      const uint32_t n = uint32_t(kBaseRows) + i + 1;
      if (open == 2) {
        byte_lock(dbf, 1000000000, F_WRLCK);
        sum += uint64_t(::pread(dbf, head, sizeof head, 0));
        byte_lock(dbf, 1000000000 + off_t(n), F_WRLCK);
      }
      sum += uint64_t(::pwrite(dbf, record.data(), record_size,
                               off_t(header_size) + off_t(n - 1) * record_size));
      if (open == 2) sum += uint64_t(::pwrite(dbf, head, sizeof head, 0));
      if (open == 3)
        sum += uint64_t(
            ::pwrite(ntx, page.data(), 1024, 1024 * (1 + off_t(rng() % uint32_t(pages - 1)))));
      if (open == 0 || open == 2) {
        uint8_t changing[12];
        byte_lock(ntx, 1000000000, F_WRLCK);
        sum += uint64_t(::pread(ntx, changing, sizeof changing, 0));
        sum += uint64_t(
            ::pwrite(ntx, page.data(), 1024, 1024 * (1 + off_t(rng() % uint32_t(pages - 1)))));
        sum += uint64_t(::pwrite(ntx, changing, sizeof changing, 0));
        byte_lock(ntx, 1000000000, F_UNLCK);
      }
      if (open == 2) {
        byte_lock(dbf, 1000000000 + off_t(n), F_UNLCK);
        byte_lock(dbf, 1000000000, F_UNLCK);
      }
    }
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    ::close(dbf);
    ::close(ntx);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
}
BENCHMARK(BM_Reference_AppendSystemCalls)
    ->ArgName("open")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Reference_SqliteInsertIndexed(benchmark::State& state) {
  const std::string base = CachedSqlite("append_base_100k", BaseKeys());
  const std::string work = WorkFolder() + "/append.sqlite";
  const auto& keys = AppendKeys();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(base, work, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    Check(sqlite3_open(work.c_str(), &db), db);
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr), db);
    state.ResumeTiming();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string name = NameOf(kBaseRows + i);
      sqlite3_bind_text(st, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, int(i % 100000));
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
  state.SetLabel("defaults (journal, sync), one transaction");
}
BENCHMARK(BM_Reference_SqliteInsertIndexed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
