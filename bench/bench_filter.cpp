// Record filters: the expression "ACTIVE=True" evaluated per record. The
// evaluator alone over values held in memory shows the cost of one
// evaluation; the table scans (added with the table component) show what a
// filtered scan costs beside an unfiltered one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tables/expr_parser.h"

namespace {

// One logical and one character field whose values change per "record".
class MemoryRecord : public TExprFieldSource {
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
    if (f == 0) out.SetBool(record % 3 != 0);
    else out.SetText(products[record % products.size()]);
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

}  // namespace

BENCHMARK(BM_EvaluateActiveTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateProductText)->Unit(benchmark::kMillisecond);
