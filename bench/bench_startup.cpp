// Start-up of the main window over a product table of 100,000 part versions,
// and switching the product page's activity filter.
//
// The installation is made once per run by the installation builder in a
// temporary folder; the part versions are appended through the table engine
// with the installation's key (a third of them inactive, every 1000th key
// repeated so the duplicate check has something to say). A start runs the
// whole start-up of the window (settings, tables, the duplicate check over
// all part versions, the activity filter, the people choices) and ends when
// the product grid has read its rows. Switching the filter ends likewise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/installation.h"
#include "app/lists_people.h"
#include "app/logic/record_fields.h"
#include "app/main_window.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "platform/ui/clock.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/scripted_interaction.h"
#include "tables/component/dbf_dataset.h"

namespace {

constexpr int kPartVersions = 100000;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench-startup";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The program folder with its 100,000 part versions, made once per run.
class Installation {
 public:
  static Installation& Get() {
    static Installation installation;
    return installation;
  }
  const QString& Folder() const { return folder_; }
  ~Installation() { std::filesystem::remove_all(folder_.toStdString()); }

 private:
  Installation() {
    App();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quorvel_bench_startup_" + std::to_string(::getpid()));
    folder_ = QString::fromStdString(dir.string());
    qv::BuildInstallation({dir.string(), ""});
    AddPartVersions();
  }

  // Appended through the engine, as the program stores them.
  void AddPartVersions() {
    using namespace qv::product_fields;
    qv::AppTables tables;
    tables.SetPassword(qv::ReadTableKey(folder_ + "/" + qv::kTableKeyFileName));
    tables.Open(qv::TableId::productdb, folder_ + "/database/product_v1.dbf");
    TXBDBFNTX& t = tables.Table(qv::TableId::productdb);
    const char* statuses[] = {"Approved", "Interim", "Rejected"};
    t.DisableControls();
    for (int i = 0; i < kPartVersions; ++i) {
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

  QString folder_;
};

// One run of the program on the installation: state, window, start-up.
struct Program {
  Program()
      : clock(QDateTime(QDate(2026, 12, 14), QTime(8, 0, 0))),
        state(Installation::Get().Folder(), ui, clock, formats),
        window(state) {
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
  Installation::Get();
  int rows = 0;
  for (auto _ : state) {
    auto program = std::make_unique<Program>();
    rows = program->window.productgrid->Model().RowCount();
    state.PauseTiming();
    program.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * kPartVersions);
}
BENCHMARK(BM_StartupToReadyWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

// 0: All, 1: Active, 2: Inactive; each iteration switches from the previous
// choice to this one and back, so the grid reads its rows twice.
void BM_SwitchActivityFilter(benchmark::State& state) {
  Installation::Get();
  Program program;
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
  state.SetItemsProcessed(state.iterations() * 2 * kPartVersions);
}
BENCHMARK(BM_SwitchActivityFilter)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"choice"})
    ->Unit(benchmark::kMillisecond);

// The active-product list: a walk over all part versions and the file.
void BM_MakeProductList(benchmark::State& state) {
  Installation::Get();
  Program program;
  for (auto _ : state) program.window.products->MakeProductList();
  state.counters["keys"] = program.window.products->activelist().size();
  state.SetItemsProcessed(state.iterations() * kPartVersions);
}
BENCHMARK(BM_MakeProductList)->Unit(benchmark::kMillisecond);

}  // namespace
