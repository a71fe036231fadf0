// The quick field reads alone over the field texts of the table benchmark's
// records (NAME C(40), PARTNO C(20), CODE C(10) trimmed, QTY N(8), PRICE
// N(12,2), DAY D, ACTIVE L), 4,096 of each kind; and beside them, in the same
// run, the standard library on the same bytes: std::from_chars of the
// integers and numbers after their leading blanks, and a plain copy of each
// text with its terminating zero.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tables/format/quick_reads.h"

namespace {

constexpr int kTexts = 4096;

using xb::quick::Kind;

struct Column {
  Kind kind;
  uint32_t width;
  std::vector<uint8_t> bytes;  // kTexts texts of `width` bytes, one after another
  const uint8_t* At(int i) const { return bytes.data() + size_t(i) * width; }
};

// Text `s` blank-padded to `width`, left-aligned or right-aligned.
void Add(Column& c, const std::string& s, bool right) {
  std::string t(c.width, ' ');
  std::memcpy(t.data() + (right ? c.width - s.size() : 0), s.data(), s.size());
  c.bytes.insert(c.bytes.end(), t.begin(), t.end());
}

Column Make(int which) {
  static const Kind kKinds[] = {Kind::kText,  Kind::kText, Kind::kText,   Kind::kInteger,
                                Kind::kFloat, Kind::kDate, Kind::kLogical};
  static const uint32_t kWidths[] = {40, 20, 10, 8, 12, 8, 1};
  Column c{kKinds[which], kWidths[which], {}};
  for (int i = 0; i < kTexts; ++i) {
    char buf[32];
    switch (which) {
      case 0:
        std::snprintf(buf, sizeof buf, "Part number %d", i * 241);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "PN-%d", i * 7);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "C%d", i % 997);
        break;
      case 3:
        std::snprintf(buf, sizeof buf, "%d", (i * 37) % 100000);
        break;
      case 4:
        std::snprintf(buf, sizeof buf, "%.2f", ((i * 37) % 10000) * 0.25);
        break;
      case 5:
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", 2000 + i % 30, 1 + i % 12, 1 + i % 28);
        break;
      default:
        std::snprintf(buf, sizeof buf, "%s", i % 3 ? "T" : "F");
        break;
    }
    // Numbers right-aligned, the rest left-aligned.
    Add(c, buf, which == 3 || which == 4);
  }
  return c;
}

const char* const kNames[] = {"C(40)", "C(20)", "C(10)", "N(8)", "N(12,2)", "D", "L"};

void BM_QuickRead(benchmark::State& state) {
  const Column c = Make(int(state.range(0)));
  alignas(16) uint8_t out[64];
  for (auto _ : state)
    for (int i = 0; i < kTexts; ++i)
      benchmark::DoNotOptimize(xb::quick::Field(c.kind, c.At(i), c.width, true, out));
  state.SetItemsProcessed(state.iterations() * kTexts);
  state.SetLabel(kNames[state.range(0)]);
}

// The standard library's reads of the same texts: from_chars of the
// numbers (no date or logical form there), a copy of the texts.
void BM_StandardRead(benchmark::State& state) {
  const int which = int(state.range(0));
  const Column c = Make(which);
  alignas(16) char out[64];
  for (auto _ : state)
    for (int i = 0; i < kTexts; ++i) {
      const char* p = reinterpret_cast<const char*>(c.At(i));
      const char* end = p + c.width;
      if (c.kind == Kind::kText) {
        std::memcpy(out, p, c.width);
        out[c.width] = 0;
        benchmark::DoNotOptimize(out);
        continue;
      }
      while (p != end && *p == ' ') ++p;
      if (c.kind == Kind::kInteger) {
        int32_t v = 0;
        benchmark::DoNotOptimize(std::from_chars(p, end, v));
        benchmark::DoNotOptimize(v);
      } else {
        double v = 0;
        benchmark::DoNotOptimize(std::from_chars(p, end, v));
        benchmark::DoNotOptimize(v);
      }
    }
  state.SetItemsProcessed(state.iterations() * kTexts);
  state.SetLabel(kNames[which]);
}

}  // namespace

BENCHMARK(BM_QuickRead)->DenseRange(0, 6);
BENCHMARK(BM_StandardRead)->DenseRange(0, 4);
