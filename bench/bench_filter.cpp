// Record filters. A table of 1,000,000 records in the product table's shape
// (PARTNUMBER C(50), VERSION N(3), STATUS C(50), ACTIVE L: 105 bytes a
// record, two in three active) is scanned from the first to the last record
// without a filter and with the filter "ACTIVE=True", with the cipher off and
// on; items per second count the records of the table, so the two scans
// compare directly. The evaluator alone, over values held in memory, shows
// the cost of one evaluation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tables/component/dbf_dataset.h"
#include "tables/expr/expr_parser.h"

namespace {

// One logical and one character field whose values change per "record".
class MemoryRecord : public xb::ExprFieldSource {
 public:
  std::string ComponentName() const override { return "bench"; }
  int FindField(std::string_view name) const override {
    return name == "ACTIVE" ? 0 : name == "PRODUCT" ? 1 : -1;
  }
  TFieldType FieldType(int f) const override { return f == 0 ? ftBoolean : ftString; }
  int FieldSize(int f) const override { return f == 0 ? 0 : 30; }
  int FieldLen(int f) const override { return f == 0 ? 1 : 30; }
  int FieldDec(int) const override { return 0; }
  int FieldWidth(int f) const override { return FieldLen(f); }
  void ReadField(int f, bool, ExprValue& out) override {
    if (f == 0)
      out.SetBool(record % 3 != 0);
    else
      out.SetText(products[record % products.size()]);
  }
  bool FieldIsNull(int) override { return false; }
  void WriteField(int, const ExprValue&) override {}

  uint32_t record = 0;
  std::vector<std::string> products = {"PN-000123-ALPHA_07", "PN-000124-BETA_01",
                                       "PN-000125-GAMMA_12"};
};

void RunEvaluator(benchmark::State& state, const char* filter) {
  MemoryRecord rec;
  TXBDBFExprParser parser(&rec, filter, {}, xpExtendedSyntax, "");
  constexpr uint32_t kRecords = 1000000;
  for (auto _ : state) {
    uint32_t accepted = 0;
    for (rec.record = 0; rec.record < kRecords; ++rec.record) accepted += parser.EvaluateBool();
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_EvaluateActiveTrue(benchmark::State& s) { RunEvaluator(s, "ACTIVE=True"); }
void BM_EvaluateProductText(benchmark::State& s) {
  RunEvaluator(s, "PRODUCT='PN-000124-BETA_01' AND ACTIVE=True");
}

constexpr int kRecords = 1000000;

std::string Folder() {
  static std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("quorvel_bench_filter_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

void Setup(TXBSmartDBF& t, const std::string& path, bool cipher) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetTrimCType(true);
  t.SetSetDeleted(true);
  if (cipher) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword("bench password");
    t.Crypt().SetActive(true);
  }
}

// The table both scans read, made once per cipher setting.
std::string Prepared(bool cipher) {
  std::string path = Folder() + (cipher ? "/products_gost.dbf" : "/products_plain.dbf");
  if (std::filesystem::exists(path)) return path;
  {
    TXBDBFNTX t;
    Setup(t, path, cipher);
    const struct {
      const char* name;
      char type;
      int len;
    } fields[] = {
        {"PARTNUMBER", 'C', 50}, {"VERSION", 'N', 3}, {"STATUS", 'C', 50}, {"ACTIVE", 'L', 1}};
    for (const auto& f : fields) {
      TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
      d.SetName(f.name);
      d.Setfield_type(f.type);
      d.Setlen(uint16_t(f.len));
    }
    t.CreateTable();
  }
  TXBDBFNTX t;
  Setup(t, path, cipher);
  t.Open();
  t.DisableControls();
  TField* part = t.FieldByName("PARTNUMBER");
  TField* version = t.FieldByName("VERSION");
  TField* status = t.FieldByName("STATUS");
  TField* active = t.FieldByName("ACTIVE");
  for (int i = 0; i < kRecords; ++i) {
    t.Append();
    part->SetAsString("PN-" + std::to_string(i * 7));
    version->SetAsInteger(i % 10);
    status->SetAsString(i % 5 == 0 ? "Approved" : "Interim");
    active->SetAsBoolean(i % 3 != 0);
    t.Post();
  }
  t.Close();
  return path;
}

void Scan(benchmark::State& state, const char* filter) {
  bool cipher = state.range(0) != 0;
  std::string path = Prepared(cipher);
  TXBDBFNTX t;
  Setup(t, path, cipher);
  t.Open();
  t.DisableControls();
  if (filter) {
    t.SetFilter(filter);
    t.SetFiltered(true);
  }
  int64_t shown = 0;
  for (auto _ : state) {
    for (t.First(); !t.Eof(); t.Next()) ++shown;
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["shown"] = double(shown) / double(state.iterations());
  state.SetLabel(cipher ? "cipher on" : "cipher off");
}

void BM_ScanUnfiltered(benchmark::State& s) { Scan(s, nullptr); }
void BM_ScanActiveTrue(benchmark::State& s) { Scan(s, "ACTIVE=True"); }

}  // namespace

BENCHMARK(BM_ScanUnfiltered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanActiveTrue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateActiveTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateProductText)->Unit(benchmark::kMillisecond);
