// Speed of the table component on a table of 1,000,000 records of 100 bytes:
// appending, a full forward scan that reads every field (and the same walk
// reading none), walks forward and backward reading one field, and Pack
// after half the records are deleted, each with the cipher off and on; and a
// plain read of the same file bytes in blocks of the table's buffer size, the
// physical floor of the scan; SQLite's insert of the same rows in one transaction
// through its C API, the yardstick of the append.
//
// Fields: NAME C(40), PARTNO C(20), QTY N(8), PRICE N(12,2), DAY D, ACTIVE L,
// CODE C(10) -> 1 + 40 + 20 + 8 + 12 + 8 + 1 + 10 = 100 bytes a record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "tables/component/dbf_dataset.h"
#include "tables/format/dbf_table_io.h"

namespace {

constexpr int kRecords = 1000000;

// A folder of this run, removed when the program ends.
struct BenchFolder {
  BenchFolder()
      : path((std::filesystem::temp_directory_path() /
              ("quorvel_bench_table_" + std::to_string(::getpid())))
                 .string()) {
    std::filesystem::create_directories(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::string Folder() {
  static BenchFolder folder;
  return folder.path;
}

void Setup(TXBSmartDBF& t, const std::string& path, bool cipher) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetTrimCType(true);
  if (cipher) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword("bench password");
    t.Crypt().SetActive(true);
  }
}

void Create(const std::string& path, bool cipher) {
  TXBDBFNTX t;
  Setup(t, path, cipher);
  struct F {
    const char* name;
    char type;
    int len, dec;
  };
  const F fields[] = {{"NAME", 'C', 40, 0},  {"PARTNO", 'C', 20, 0}, {"QTY", 'N', 8, 0},
                      {"PRICE", 'N', 12, 2}, {"DAY", 'D', 8, 0},     {"ACTIVE", 'L', 1, 0},
                      {"CODE", 'C', 10, 0}};
  for (const F& f : fields) {
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName(f.name);
    d.Setfield_type(f.type);
    d.Setlen(f.len);
    d.Setdec(f.dec);
  }
  t.CreateTable();
}

void AppendAll(TXBSmartDBF& t, int count) {
  TField* name = t.FieldByName("NAME");
  TField* part = t.FieldByName("PARTNO");
  TField* qty = t.FieldByName("QTY");
  TField* price = t.FieldByName("PRICE");
  TField* day = t.FieldByName("DAY");
  TField* active = t.FieldByName("ACTIVE");
  TField* code = t.FieldByName("CODE");
  TDateTime base = EncodeDate(2024, 1, 1);
  for (int i = 0; i < count; ++i) {
    t.Append();
    name->SetAsString("Part number " + std::to_string(i));
    part->SetAsString("PN-" + std::to_string(i * 7));
    qty->SetAsInteger(i % 100000);
    price->SetAsFloat((i % 10000) * 0.25);
    day->SetAsDateTime(base + (i % 1000));
    active->SetAsBoolean(i % 3 != 0);
    code->SetAsString("C" + std::to_string(i % 997));
    t.Post();
  }
}

// The table each scan and pack benchmark starts from, made once per cipher.
std::string Prepared(bool cipher) {
  std::string path = Folder() + (cipher ? "/scan_gost.dbf" : "/scan_plain.dbf");
  if (!std::filesystem::exists(path)) {
    Create(path, cipher);
    TXBDBFNTX t;
    Setup(t, path, cipher);
    t.Open();
    t.DisableControls();
    AppendAll(t, kRecords);
    t.Close();
  }
  return path;
}

void BM_Append(benchmark::State& state) {
  bool cipher = state.range(0) != 0;
  std::string path = Folder() + "/append.dbf";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    Create(path, cipher);
    TXBDBFNTX t;
    Setup(t, path, cipher);
    t.Open();
    t.DisableControls();
    state.ResumeTiming();
    AppendAll(t, kRecords);
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetLabel(cipher ? "cipher on" : "cipher off");
}

// Arg 2 and 3: the same with the walks taking whole records from the
// read-ahead window (lean fills off), for comparison.
void BM_ScanAllFields(benchmark::State& state) {
  bool cipher = (state.range(0) & 1) != 0;
  xb::SelectLeanWalks(state.range(0) < 2);
  std::string path = Prepared(cipher);
  TXBDBFNTX t;
  Setup(t, path, cipher);
  t.Open();
  t.DisableControls();
  std::vector<TField*> fields(t.Fields().begin(), t.Fields().end());
  std::vector<char> buf(64);
  int64_t rows = 0;
  for (auto _ : state) {
    for (t.First(); !t.Eof(); t.Next()) {
      for (TField* f : fields) benchmark::DoNotOptimize(f->GetData(buf.data()));
      ++rows;
    }
  }
  xb::SelectLeanWalks(true);
  state.SetItemsProcessed(rows);
  state.SetLabel(cipher ? "cipher on" : "cipher off");
}

// The same walk reading no field: what moving from record to record costs.
void BM_WalkOnly(benchmark::State& state) {
  std::string path = Prepared(false);
  TXBDBFNTX t;
  Setup(t, path, false);
  t.Open();
  t.DisableControls();
  int64_t rows = 0;
  for (auto _ : state) {
    for (t.First(); !t.Eof(); t.Next()) ++rows;
  }
  state.SetItemsProcessed(rows);
  state.SetLabel("cipher off");
}

// A walk from the last record to the first reading one field, cipher off
// and on: what the read-ahead and the cipher do for a walk going backward
// (the forward walk of the same reads beside it). whole:1 makes the walks
// take whole records from the read-ahead window (lean fills off), for
// comparison in the same run.
void BM_WalkReadingOneField(benchmark::State& state) {
  const bool backward = state.range(0) != 0, cipher = state.range(1) != 0;
  const bool whole = state.range(2) != 0;
  xb::SelectLeanWalks(!whole);
  std::string path = Prepared(cipher);
  TXBDBFNTX t;
  Setup(t, path, cipher);
  t.Open();
  t.DisableControls();
  TField* part = t.FieldByName("PARTNO");
  std::vector<char> buf(64);
  int64_t rows = 0;
  for (auto _ : state) {
    if (backward)
      for (t.Last(); !t.Bof(); t.Prior(), ++rows)
        benchmark::DoNotOptimize(part->GetData(buf.data()));
    else
      for (t.First(); !t.Eof(); t.Next(), ++rows)
        benchmark::DoNotOptimize(part->GetData(buf.data()));
  }
  xb::SelectLeanWalks(true);
  state.SetItemsProcessed(rows);
  state.SetLabel(std::string(backward ? "backward" : "forward") +
                 (cipher ? ", cipher on" : ", cipher off") + (whole ? ", whole records" : ""));
}

// The same bytes read with read() in blocks of the table's buffer size.
void BM_PlainFileRead(benchmark::State& state) {
  std::string path = Prepared(false);
  std::vector<char> buf(4096);
  int64_t bytes = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) bytes += n;
    ::close(fd);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The same rows inserted into SQLite in one transaction with a prepared
// statement, SQLite's default settings.
void BM_SqliteInsertSameRows(benchmark::State& state) {
  std::string path = Folder() + "/append.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      state.SkipWithError("sqlite3_open failed");
      return;
    }
    sqlite3_exec(db,
                 "CREATE TABLE parts(name TEXT, partno TEXT, qty INTEGER, price REAL,"
                 " day TEXT, active INTEGER, code TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO parts VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "Part number " + std::to_string(i);
      const std::string part = "PN-" + std::to_string(i * 7);
      const std::string code = "C" + std::to_string(i % 997);
      char day[9];
      std::snprintf(day, sizeof day, "2024%02d%02d", 1 + (i % 1000) / 84, 1 + i % 28);
      sqlite3_bind_text(insert, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, part.c_str(), int(part.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 100000);
      sqlite3_bind_double(insert, 4, (i % 10000) * 0.25);
      sqlite3_bind_text(insert, 5, day, 8, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 6, i % 3 != 0);
      sqlite3_bind_text(insert, 7, code.c_str(), int(code.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_PackHalfDeleted(benchmark::State& state) {
  bool cipher = state.range(0) != 0;
  std::string source = Prepared(cipher);
  std::string path = Folder() + "/pack.dbf";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    TXBDBFNTX t;
    Setup(t, path, cipher);
    t.SetFastPostRecord(true);
    t.Open();
    t.DisableControls();
    for (int n = 1; n <= kRecords; n += 2) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
    state.ResumeTiming();
    t.Pack();
    state.PauseTiming();
    t.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetLabel(cipher ? "cipher on" : "cipher off");
}

BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanAllFields)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkReadingOneField)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"backward", "cipher", "whole"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSameRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PackHalfDeleted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
