// Package files and the document reference table.
//
// Saving and reloading a package of 1,000 rows (WritePackageFile, which
// replaces the file through a temporary file and a rename, and
// ReadPackageFile), beside a plain write() + fsync() + rename() + fsync() of
// the folder (the same durability: the new name is on disk too) and a plain
// read() of the same bytes.
//
// The start-up's build of the reference table over 10,000 part versions,
// each with a package of 20 document rows (200,000 reference rows), beside
// SQLite's C API inserting the same 200,000 rows in one transaction with its
// default durability (rollback journal, synchronous=FULL: the commit syncs
// the journal, the database and the folder). The like reference is SQLite's
// table without an index, as vcdstore.dbf has none; the same table with an
// index on the part version is timed too. The build is timed as the program
// runs it and once more followed by an fsync() of vcdstore.dbf, the
// durability SQLite's commit gives; BesideSqlite takes the build and SQLite's
// in turn and reports their ratio. The installation is kept in a cache folder
// (see Installation); every build starts from an empty vcdstore.dbf.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/installation.h"
#include "app/logic/app_tables.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "bench/bench_cache.h"
#include "packages/logic/package_file.h"
#include "packages/logic/reference_table.h"
#include "tables/component/dbf_dataset.h"

namespace {

constexpr int kPackageRows = 1000;
constexpr int kPartVersions = 10000;
constexpr int kRowsPerPackage = 20;
constexpr const char* kPassword = "bench packages key";

FormatSettings Formats() {
  FormatSettings f;
  f.DateSeparator = '.';
  f.ShortDateFormat = "dd/mm/yyyy";
  return f;
}

qv::PackageRows MakeRows(int count, const QString& key) {
  qv::PackageRows rows(count);
  for (int i = 0; i < count; ++i) {
    qv::PackageRow& r = rows[i];
    r.marked = i % 3 == 0;
    r.group_name = QStringLiteral("PPAP Element %1").arg(i % 18);
    r.item_name = QStringLiteral("Item name %1").arg(i);
    r.file_name = QStringLiteral("\\drawings\\%1\\p%2.pdf").arg(key).arg(i);
    r.file_date = 40494 + i;
    r.file_version = QString::number(i % 7);
    r.vcd_id = QStringLiteral("vcd_%1_%2").arg(i).arg(i % 7);
    r.created_by = QStringLiteral("QA engineer");
    r.created_on = 40494;
    r.complete = 100;
    r.comment = i % 10 == 0 ? QStringLiteral("rev B; see \"notes\"\r\nline 2") : QString();
  }
  return rows;
}

std::string TempFolder(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (std::string(name) + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

void BM_SavePackage(benchmark::State& state) {
  const std::string dir = TempFolder("quorvel_bench_save");
  const QString path = QString::fromStdString(dir + "/P1_1.ppap");
  const qv::PackageRows rows = MakeRows(kPackageRows, "P1_1");
  for (auto _ : state) qv::WritePackageFile(rows, path, Formats());
  state.SetItemsProcessed(state.iterations() * kPackageRows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SavePackage)->Unit(benchmark::kMicrosecond);

// The save's own work, without the file: the rows' bytes.
void BM_EncodePackage(benchmark::State& state) {
  const qv::PackageRows rows = MakeRows(kPackageRows, "P1_1");
  const FormatSettings formats = Formats();
  for (auto _ : state) benchmark::DoNotOptimize(qv::EncodePackageFile(rows, formats).size());
  state.SetItemsProcessed(state.iterations() * kPackageRows);
}
BENCHMARK(BM_EncodePackage)->Unit(benchmark::kMicrosecond);

// Reference: the same bytes through write(), fsync(), rename() and the
// folder's fsync().
void BM_SavePackageReferenceWrite(benchmark::State& state) {
  const std::string dir = TempFolder("quorvel_bench_save_ref");
  const std::string path = dir + "/P1_1.ppap";
  const std::string tmp = path + ".tmp";
  const QByteArray bytes = qv::EncodePackageFile(MakeRows(kPackageRows, "P1_1"), Formats());
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, bytes.constData(), bytes.size()) != bytes.size()) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
  }
  state.SetItemsProcessed(state.iterations() * kPackageRows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SavePackageReferenceWrite)->Unit(benchmark::kMicrosecond);

// The save and its reference taken in turn, so that both meet the same
// load: the iteration's time is the save's; reference_us is the
// reference's and ratio the save's time over it.
void BM_SavePackageBesideReference(benchmark::State& state) {
  const std::string dir = TempFolder("quorvel_bench_save_pair");
  const QString path = QString::fromStdString(dir + "/P1_1.ppap");
  const std::string ref_path = dir + "/P2_1.ppap", tmp = ref_path + ".tmp";
  const qv::PackageRows rows = MakeRows(kPackageRows, "P1_1");
  const FormatSettings formats = Formats();
  const QByteArray bytes = qv::EncodePackageFile(rows, formats);
  using Clock = std::chrono::steady_clock;
  double save = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    qv::WritePackageFile(rows, path, formats);
    const auto t1 = Clock::now();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, bytes.constData(), bytes.size()) != bytes.size()) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), ref_path.c_str());
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
    const auto t2 = Clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    save += s;
    reference += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(s);
  }
  state.counters["reference_us"] = 1e6 * reference / double(state.iterations());
  state.counters["ratio"] = save / reference;
  state.SetItemsProcessed(state.iterations() * kPackageRows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SavePackageBesideReference)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReloadPackage(benchmark::State& state) {
  const std::string dir = TempFolder("quorvel_bench_load");
  const QString path = QString::fromStdString(dir + "/P1_1.ppap");
  qv::WritePackageFile(MakeRows(kPackageRows, "P1_1"), path, Formats());
  qv::PackageRows rows;
  for (auto _ : state) {
    qv::ReadPackageFile(path, Formats(), rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kPackageRows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReloadPackage)->Unit(benchmark::kMicrosecond);

// Reference: the same file through open() and read().
void BM_ReloadPackageReferenceRead(benchmark::State& state) {
  const std::string dir = TempFolder("quorvel_bench_load_ref");
  const std::string path = dir + "/P1_1.ppap";
  qv::WritePackageFile(MakeRows(kPackageRows, "P1_1"), QString::fromStdString(path), Formats());
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = 0, total = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPackageRows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReloadPackageReferenceRead)->Unit(benchmark::kMicrosecond);

// 10,000 part versions with their package files. Made once (writing 10,000
// package files with their syncs takes minutes) into the cache folder and
// reused by later runs: $QUORVEL_BENCH_CACHE, else $XDG_CACHE_HOME or
// ~/.cache, under quorvel_bench/packages_10000; it is made beside and renamed
// into place when complete, so a run stopped while making it leaves nothing
// that a later run would take.
class Installation {
 public:
  static Installation& Get() {
    static Installation installation;
    return installation;
  }
  std::string Database() const { return folder_ + "/database"; }
  QString Packages() const { return QString::fromStdString(folder_ + "/packages"); }

 private:
  Installation() {
    folder_ = CachedFolder("packages_" + std::to_string(kPartVersions), Make).string();
  }

  static void Make(const std::string& folder) {
    const std::string database = folder + "/database";
    const QString packages = QString::fromStdString(folder + "/packages");
    std::filesystem::create_directories(folder + "/packages");
    std::filesystem::create_directories(database);
    qv::CreateProgramTable(database + "/product_v1.dbf", "product_v1.dbf", kPassword);
    qv::AppTables tables;
    tables.SetPassword(kPassword);
    tables.Open(qv::TableId::productdb, QString::fromStdString(database + "/product_v1.dbf"));
    TXBDBFNTX& products = tables.Table(qv::TableId::productdb);
    products.DisableControls();
    for (int i = 0; i < kPartVersions; ++i) {
      const QString part = QStringLiteral("PN-%1").arg(i, 6, 10, QChar('0'));
      qv::WriteRecord(products, true, [&] {
        qv::SetFieldText(products, qv::product_fields::PARTNUMBER, part);
        qv::SetFieldText(products, qv::product_fields::VERSION, QString::number(1 + i % 3));
      });
      const QString key = part + u'_' + QString::number(1 + i % 3);
      qv::WritePackageFile(MakeRows(kRowsPerPackage, key), packages + u'/' + key + ".ppap",
                           Formats());
    }
    products.EnableControls();
  }
  std::string folder_;
};

// The CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One build into an empty vcdstore.dbf; answers its seconds, and in
// `cpu_seconds` the CPU time of the calling thread in it. `durable`: the
// build's file is synced to the disk before the time stops.
double TimeBuild(bool durable, double* cpu_seconds = nullptr) {
  Installation& inst = Installation::Get();
  const QString store = QString::fromStdString(inst.Database() + "/vcdstore.dbf");
  QFile::remove(store);
  qv::CreateProgramTable(store.toStdString(), "vcdstore.dbf", kPassword);
  qv::AppTables tables;
  tables.SetPassword(kPassword);
  tables.Open(qv::TableId::productdb, QString::fromStdString(inst.Database() + "/product_v1.dbf"));
  tables.Open(qv::TableId::vcdstore, store);
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  qv::BuildReferenceTable(tables.Table(qv::TableId::productdb), tables.Table(qv::TableId::vcdstore),
                          inst.Packages(), Formats());
  if (durable) {
    const int fd = ::open(QFile::encodeName(store).constData(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (cpu_seconds != nullptr) *cpu_seconds = ThreadCpuSeconds() - cpu0;
  return seconds;
}

void BuildReferenceTable(benchmark::State& state, bool durable) {
  for (auto _ : state) state.SetIterationTime(TimeBuild(durable));
  state.SetItemsProcessed(state.iterations() * kPartVersions * kRowsPerPackage);
}
void BM_BuildReferenceTable(benchmark::State& state) { BuildReferenceTable(state, false); }
BENCHMARK(BM_BuildReferenceTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_BuildReferenceTableSynced(benchmark::State& state) { BuildReferenceTable(state, true); }
BENCHMARK(BM_BuildReferenceTableSynced)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Reference: SQLite inserting the same 200,000 rows in one transaction with
// the default durability, into a table without an index (`indexed` false)
// or with one on the part version. The four texts of a row are handed over
// as the package files hold them, in UTF-16 (SQLite stores them in UTF-8),
// as the build takes them from the files and stores them in the table's
// code page.
class SqliteBuild {
 public:
  SqliteBuild()
      : dir_(TempFolder("quorvel_bench_build_sqlite")),
        path_(dir_ + "/vcdstore.sqlite"),
        rows_(MakeRows(kRowsPerPackage, "x")) {
    for (int i = 0; i < kPartVersions; ++i)
      keys_.push_back(QStringLiteral("PN-%1_%2").arg(i, 6, 10, QChar('0')).arg(1 + i % 3));
  }
  ~SqliteBuild() { std::filesystem::remove_all(dir_); }
  SqliteBuild(const SqliteBuild&) = delete;
  SqliteBuild& operator=(const SqliteBuild&) = delete;

  // One build into a new database; answers its seconds, or a negative
  // number when the commit failed.
  double Time(bool indexed) {
    const auto bind = [](sqlite3_stmt* insert, int column, const QString& text) {
      sqlite3_bind_text16(insert, column, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
    };
    std::filesystem::remove(path_);
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db,
                 indexed ? "CREATE TABLE vcdstore(product TEXT, vcd_id TEXT, groupname TEXT, "
                           "itemname TEXT); CREATE INDEX by_product ON vcdstore(product);"
                         : "CREATE TABLE vcdstore(product TEXT, vcd_id TEXT, groupname TEXT, "
                           "itemname TEXT);",
                 nullptr, nullptr, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vcdstore VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (const QString& key : keys_) {
      for (const qv::PackageRow& r : rows_) {
        bind(insert, 1, key);
        bind(insert, 2, r.vcd_id);
        bind(insert, 3, r.group_name);
        bind(insert, 4, r.item_name);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    }
    sqlite3_finalize(insert);
    const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return committed ? seconds : -1;
  }

 private:
  std::string dir_, path_;
  qv::PackageRows rows_;
  std::vector<QString> keys_;
};

void BuildReferenceTableSqlite(benchmark::State& state, bool indexed) {
  SqliteBuild sqlite;
  for (auto _ : state) {
    const double seconds = sqlite.Time(indexed);
    if (seconds < 0) {
      state.SkipWithError("the commit failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kPartVersions * kRowsPerPackage);
}
void BM_BuildReferenceTableSqlite(benchmark::State& state) {
  BuildReferenceTableSqlite(state, false);
}
BENCHMARK(BM_BuildReferenceTableSqlite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
void BM_BuildReferenceTableSqliteIndexed(benchmark::State& state) {
  BuildReferenceTableSqlite(state, true);
}
BENCHMARK(BM_BuildReferenceTableSqliteIndexed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The build and SQLite's (without an index) taken in turn, so that each pair
// meets the same load: the iteration's time is the build's; sqlite_ms is
// SQLite's, ratio the build's time over it, and ratio_median the median of
// the pairs' ratios; caller_cpu_ms is the CPU time of the thread that runs
// the build (the other threads only read package files).
void BM_BuildReferenceTableBesideSqlite(benchmark::State& state) {
  SqliteBuild sqlite;
  double build = 0, reference = 0, cpu = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    double c = 0;
    const double b = TimeBuild(false, &c);
    cpu += c;
    const double r = sqlite.Time(false);
    if (r < 0) {
      state.SkipWithError("the commit failed");
      break;
    }
    state.SetIterationTime(b);
    build += b;
    reference += r;
    ratios.push_back(b / r);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.counters["sqlite_ms"] = 1e3 * reference / double(ratios.size());
  state.counters["caller_cpu_ms"] = 1e3 * cpu / double(ratios.size());
  state.counters["ratio"] = build / reference;
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_BuildReferenceTableBesideSqlite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
