// The data grid over a table of 100,000 encrypted records: reading the rows
// (the walk that collects record numbers, with and without a filter), the
// first screen of values, and fetching a block of values while scrolling,
// against the bare walk of the table as the lower bound.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/data_grid_model.h"
#include "tests/support/engine_table.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kScreenRows = 40;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "bench-grid";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The product-like table, made once per run in the temporary folder.
class BigTable {
 public:
  static BigTable& Get() {
    static BigTable table;
    return table;
  }
  TXBDBFNTX& Table() { return table_; }
  ~BigTable() {
    table_.Close();
    std::filesystem::remove_all(dir_);
  }

 private:
  BigTable() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel_bench_grid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string path = (dir_ / "product_v1.dbf").string();
    qvtest::CreateEngineTable(path, {{"PARTNUMBER", 'C', 30, 0},
                                     {"VERSION", 'N', 5, 0},
                                     {"STATUS", 'C', 15, 0},
                                     {"CUSTOMER", 'C', 40, 0},
                                     {"ACTIVE", 'L', 1, 0},
                                     {"DEADLINE", 'D', 8, 0}});
    qvtest::ConfigureEngineTable(table_, path);
    table_.Open();
    table_.DisableControls();
    const char* statuses[] = {"Approved", "Interim", "Rejected"};
    for (int i = 0; i < kRecords; ++i) {
      table_.Append();
      table_.FieldByName("PARTNUMBER")->SetAsString("PN-" + std::to_string(100000 + i));
      table_.FieldByName("VERSION")->SetAsInteger(i % 7);
      table_.FieldByName("STATUS")->SetAsString(statuses[i % 3]);
      table_.FieldByName("CUSTOMER")->SetAsString("Customer " + std::to_string(i % 250));
      table_.FieldByName("ACTIVE")->SetAsBoolean(i % 4 != 0);
      table_.Post();
    }
    table_.EnableControls();
    table_.First();
  }
  std::filesystem::path dir_;
  TXBDBFNTX table_;
};

void SetFilter(TXBDBFNTX& t, const char* filter) {
  t.SetFiltered(false);
  t.SetFilter(filter);
  if (*filter) t.SetFiltered(true);
}

// The table's own walk from the first record to the end.
void BM_TableWalk(benchmark::State& state) {
  App();
  TXBDBFNTX& t = BigTable::Get().Table();
  SetFilter(t, "");
  for (auto _ : state) {
    int count = 0;
    t.DisableControls();
    for (t.First(); !t.Eof(); t.Next()) benchmark::DoNotOptimize(count += t.RecNo());
    t.EnableControls();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TableWalk)->Unit(benchmark::kMillisecond);

// The grid reads its rows (record numbers of every visible record).
void BM_GridRebuild(benchmark::State& state) {
  App();
  TXBDBFNTX& t = BigTable::Get().Table();
  SetFilter(t, state.range(0) ? "ACTIVE=True" : "");
  TDataSource source;
  source.SetDataSet(&t);
  qv::DataGridModel model;
  model.SetDataSource(&source);
  model.SyncNow();
  for (auto _ : state) model.Rebuild();
  state.counters["rows"] = model.RowCount();
  state.SetItemsProcessed(state.iterations() * kRecords);
  SetFilter(t, "");
}
BENCHMARK(BM_GridRebuild)->Arg(0)->Arg(1)->ArgNames({"filtered"})->Unit(benchmark::kMillisecond);

// Filling a new grid: the rows and the values of the first screen.
void BM_GridFillFirstScreen(benchmark::State& state) {
  App();
  TXBDBFNTX& t = BigTable::Get().Table();
  TDataSource source;
  source.SetDataSet(&t);
  for (auto _ : state) {
    qv::DataGridModel model;
    model.SetDataSource(&source);
    model.SyncNow();
    for (int r = 0; r < kScreenRows; ++r)
      for (int c = 0; c < model.columnCount(); ++c)
        benchmark::DoNotOptimize(model.index(r, c).data());
  }
}
BENCHMARK(BM_GridFillFirstScreen)->Unit(benchmark::kMillisecond);

// Scrolling: one block of values fetched (the cache misses every time).
void BM_GridFetchBlock(benchmark::State& state) {
  App();
  TXBDBFNTX& t = BigTable::Get().Table();
  TDataSource source;
  source.SetDataSet(&t);
  qv::DataGridModel model;
  model.SetDataSource(&source);
  model.SyncNow();
  t.SetRecNo(kRecords / 2);
  const int blocks = model.RowCount() / qv::DataGridModel::kBlockRows;
  int block = 0;
  for (auto _ : state) {
    block = (block + 97) % blocks;  // far apart: never cached
    benchmark::DoNotOptimize(model.Row(block * qv::DataGridModel::kBlockRows));
  }
  state.SetItemsProcessed(state.iterations() * qv::DataGridModel::kBlockRows);
}
BENCHMARK(BM_GridFetchBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
