// Start-up of the main window over a product table of 100,000 and of
// 1,000,000 part versions, switching the product page's activity filter and
// rewriting the active-product list.
//
// An installation is made by the installation builder; the part versions are
// appended through the table engine with the installation's key (a third of
// them inactive, every 1000th key repeated so the duplicate check has
// something to say). The 100,000 one is made once per run in a temporary
// folder. The 1,000,000 one (about 2 GB) is made once into a cache folder
// and reused by later runs: $QUORVEL_BENCH_CACHE, else $XDG_CACHE_HOME or
// ~/.cache, under quorvel_bench/startup_1000000; it is made beside and
// renamed into place when complete, so a run stopped while making it leaves
// nothing that a later run would take.
//
// A start runs the whole start-up of the window (settings, tables, the
// duplicate check over all part versions, the activity filter, the people
// choices) and ends when the product grid has read its rows; its counters
// tell the resident memory after the start (rss_MiB) and the process's peak
// so far (peak_MiB). scan:1 reads the product table's columns held in memory
// with the column scan's threads, scan:0 with the walk through the read-ahead
// window as before. Switching the filter ends likewise.
//
// The reference, measured in the same run: the product table's file read
// once from start to end through read() in pieces of the read-ahead window's
// size; a walk over all part versions cannot take less than that.
//
// QUORVEL_BENCH_WHOLE_WALKS=1 makes the walks take whole records from the
// read-ahead window instead of reading fields in place, for comparison.
// QUORVEL_BENCH_NO_RESIDENT=1 keeps no field of the product table in memory:
// the grid, the duplicate check and the product list walk the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/installation.h"
#include "app/lists_people.h"
#include "app/logic/record_fields.h"
#include "app/prodactive.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "app/shell/main_window.h"
#include "bench/bench_cache.h"
#include "platform/ui/clock.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/scripted_interaction.h"
#include "tables/component/dbf_dataset.h"
#include "tables/format/column_scan.h"
#include "tables/format/dbf_table_io.h"

namespace {

constexpr int kSmall = 100000;
constexpr int kLarge = 1000000;

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double StatusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0)
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024;
  return 0;
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench-startup";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIntValue("QUORVEL_BENCH_WHOLE_WALKS") == 1) xb::SelectLeanWalks(false);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The program folder with its part versions: per run in a temporary folder
// for 100,000, kept in the cache folder for 1,000,000.
class Installation {
 public:
  static Installation& Get(int part_versions) {
    static std::map<int, std::unique_ptr<Installation>> made;
    auto& installation = made[part_versions];
    if (!installation) installation.reset(new Installation(part_versions));
    return *installation;
  }
  const QString& Folder() const { return folder_; }
  ~Installation() {
    if (!kept_) std::filesystem::remove_all(folder_.toStdString());
  }

 private:
  explicit Installation(int part_versions) : part_versions_(part_versions) {
    App();
    kept_ = part_versions >= kLarge;
    if (!kept_) {
      const auto dir = std::filesystem::temp_directory_path() /
                       ("quorvel_bench_startup_" + std::to_string(::getpid()));
      Make(dir);
      folder_ = QString::fromStdString(dir.string());
      return;
    }
    const auto dir = CachedFolder("startup_" + std::to_string(part_versions),
                                  [this](const std::string& making) { Make(making); });
    folder_ = QString::fromStdString(dir.string());
  }

  void Make(const std::filesystem::path& dir) {
    qv::BuildInstallation({dir.string(), ""});
    AddPartVersions(QString::fromStdString(dir.string()));
  }

  // Appended through the engine, as the program stores them.
  void AddPartVersions(const QString& folder) {
    using namespace qv::product_fields;
    qv::AppTables tables;
    tables.SetPassword(qv::ReadTableKey(folder + "/" + qv::kTableKeyFileName));
    tables.Open(qv::TableId::productdb, folder + "/database/product_v1.dbf");
    TXBDBFNTX& t = tables.Table(qv::TableId::productdb);
    const char* statuses[] = {"Approved", "Interim", "Rejected"};
    t.DisableControls();
    for (int i = 0; i < part_versions_; ++i) {
      const int part = (i % 1000 == 999) ? i - 1 : i;  // every 1000th key repeats
      t.Append();
      t.Fields()[RECID]->SetAsString(std::to_string(i + 1) + "800");
      t.Fields()[PARTNUMBER]->SetAsString("PN-" + std::to_string(100000 + part / 3));
      t.Fields()[VERSION]->SetAsInteger(part % 3);
      t.Fields()[STATUS]->SetAsString(statuses[i % 3]);
      t.Fields()[NAME]->SetAsString("Family " + std::to_string(i % 50));
      t.Fields()[CUSTOMER]->SetAsString("Customer " + std::to_string(i % 200));
      t.Fields()[ACTIVE]->SetAsBoolean(i % 3 != 0);
      t.Post();
    }
    t.EnableControls();
    tables.Close(qv::TableId::productdb);
  }

  int part_versions_;
  bool kept_ = false;
  QString folder_;
};

// One run of the program on the installation: state, window, start-up.
struct Program {
  explicit Program(int part_versions)
      : clock(QDateTime(QDate(2026, 12, 14), QTime(8, 0, 0))),
        state(Installation::Get(part_versions).Folder(), ui, clock, formats),
        window(state) {
    if (qEnvironmentVariableIntValue("QUORVEL_BENCH_NO_RESIDENT") == 1)
      state.Tables().Table(qv::TableId::productdb).SetResidentFields({});
    window.FormCreate();
    window.productgrid->Model().SyncNow();
  }
  ~Program() {
    for (int i = 0; i < qv::kTableCount; ++i) state.Tables().Close(qv::TableId(i));
  }
  ScriptedInteraction ui;
  qv::FixedClock clock;
  FormatSettings formats = DefaultFormatSettings();
  qv::AppState state;
  Tmainfrm window;
};

void BM_StartupToReadyWindow(benchmark::State& state) {
  const int part_versions = int(state.range(0));
  Installation::Get(part_versions);
  xb::SelectColumnScan(state.range(1) != 0);
  int rows = 0;
  double rss = 0;
  for (auto _ : state) {
    auto program = std::make_unique<Program>(part_versions);
    rows = program->window.productgrid->Model().RowCount();
    state.PauseTiming();
    rss = std::max(rss, StatusMiB("VmRSS"));
    program.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["rss_MiB"] = rss;
  state.counters["peak_MiB"] = StatusMiB("VmHWM");
  state.SetItemsProcessed(state.iterations() * part_versions);
  xb::SelectColumnScan(true);
}
BENCHMARK(BM_StartupToReadyWindow)
    ->ArgsProduct({{kSmall, kLarge}, {1, 0}})
    ->ArgNames({"parts", "scan"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// 0: All, 1: Active, 2: Inactive; each iteration switches from the previous
// choice to this one and back, so the grid reads its rows twice.
void BM_SwitchActivityFilter(benchmark::State& state) {
  const int part_versions = int(state.range(1));
  Program program(part_versions);
  Tmainfrm& w = program.window;
  QRadioButton* target[] = {w.showall, w.showactive, w.showinactive};
  QRadioButton* to = target[state.range(0)];
  QRadioButton* back = state.range(0) == 0 ? w.showactive : w.showall;
  int rows = 0;
  for (auto _ : state) {
    to->click();
    w.productgrid->Model().SyncNow();
    rows = w.productgrid->Model().RowCount();
    back->click();
    w.productgrid->Model().SyncNow();
  }
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * 2 * part_versions);
}
BENCHMARK(BM_SwitchActivityFilter)
    ->ArgsProduct({{0, 1, 2}, {kSmall, kLarge}})
    ->ArgNames({"choice", "parts"})
    ->Unit(benchmark::kMillisecond);

// Reference: the product table's file through read(), start to end.
void BM_PlainReadOfProductTable(benchmark::State& state) {
  const int part_versions = int(state.range(0));
  const std::string path =
      Installation::Get(part_versions).Folder().toStdString() + "/database/product_v1.dbf";
  std::vector<char> buffer(size_t(xb::TableIo::kReadAhead));
  int64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open");
      break;
    }
    total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
    ::close(fd);
  }
  state.counters["MiB"] = double(total) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_PlainReadOfProductTable)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->ArgNames({"parts"})
    ->Unit(benchmark::kMillisecond);

// The active-product list: a walk over all part versions and the file.
// changed:0 writes the list the file holds already (a save that changed no
// active key); changed:1 alters the file's last key before each call, its
// size kept, so the call compares the whole file, finds it differs and
// replaces it (a save that changed a key).
void BM_MakeProductList(benchmark::State& state) {
  const int part_versions = int(state.range(0));
  const bool changed = state.range(1) != 0;
  Program program(part_versions);
  const std::string path =
      program.state.ProgramFile(QString::fromLatin1(qv::kActiveProductFileName)).toStdString();
  program.window.products->MakeProductList();
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      const off_t at = ::lseek(fd, 0, SEEK_END) - 6;  // the last key's last character
      if (fd < 0 || at < 2 || ::pwrite(fd, "~", 1, at) != 1) state.SkipWithError("alter");
      ::close(fd);
      state.ResumeTiming();
    }
    program.window.products->MakeProductList();
  }
  state.counters["keys"] = program.window.products->activelist().size();
  state.SetItemsProcessed(state.iterations() * part_versions);
}
BENCHMARK(BM_MakeProductList)
    ->ArgsProduct({{kSmall, kLarge}, {0, 1}})
    ->ArgNames({"parts", "changed"})
    ->Unit(benchmark::kMillisecond);

// Reference: the bytes of the active-product list through write(), fsync(),
// rename() and the folder's fsync() (the durability of the list's
// replacement); fsync_ms is the two fsyncs' share.
void BM_ProductListReferenceWrite(benchmark::State& state) {
  const int part_versions = int(state.range(0));
  Program program(part_versions);
  program.window.products->MakeProductList();
  const std::string path =
      program.state.ProgramFile(QString::fromLatin1(qv::kActiveProductFileName)).toStdString();
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const std::string tmp = dir + "/reference.tmp", target = dir + "/reference.dat";
  double fsync_seconds = 0;
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      state.SkipWithError("write");
    const auto t0 = std::chrono::steady_clock::now();
    ::fsync(fd);
    fsync_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto t1 = std::chrono::steady_clock::now();
    ::fsync(folder);
    fsync_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    ::close(folder);
  }
  ::unlink(target.c_str());
  state.counters["fsync_ms"] = 1000 * fsync_seconds / double(state.iterations());
  state.counters["MiB"] = double(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_ProductListReferenceWrite)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->ArgNames({"parts"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
