// Walks over the columns a table holds in memory (SetResidentFields), also
// by distinct values, against the walks through the file, on random tables: every cipher, odd
// record sizes, narrow and wide columns, deleted records, filters that read only held fields and
// filters that read others, with appends, edits, deletion flags, Pack, truncation, a failed write
// and a new cipher in between. A table shared with others holds nothing and sees the writes of
// another process.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tables/format/column_scan.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/resident_columns.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// The record numbers and the held fields' texts a walk through the file
// shows, the cursor's own way.
struct Seen {
  std::vector<int> recnos;
  std::vector<std::string> values;
  bool operator==(const Seen&) const = default;
};

std::string Text(TField* f) { return f->IsNull() ? std::string("<null>") : f->AsString(); }

Seen CursorWalk(TXBSmartDBF& t, const std::vector<TField*>& fields) {
  Seen seen;
  for (t.First(); !t.Eof(); t.Next()) {
    seen.recnos.push_back(t.RecNo());
    for (TField* f : fields) seen.values.push_back(Text(f));
  }
  return seen;
}

Seen UnfilteredCursorWalk(TXBSmartDBF& t, const std::vector<TField*>& fields) {
  const bool filtered = t.Filtered();
  t.SetFiltered(false);
  Seen seen = CursorWalk(t, fields);
  t.SetFiltered(filtered);
  return seen;
}

// What a resident walk shows, or nothing when the table would not.
bool ResidentWalk(TXBSmartDBF& t, const std::vector<TField*>& fields, Seen& seen) {
  seen = {};
  return t.WalkResident(fields, [&](uint32_t n) {
    seen.recnos.push_back(int(n));
    EXPECT_EQ(t.RecNo(), int(n));
    for (TField* f : fields) seen.values.push_back(Text(f));
  });
}

// What the walk by distinct values shows: each field's value read once, at
// its first meeting, and given again to every record with its number; the
// stored bytes given with it are the record's, without the blanks at their
// end, and differ between the numbers of a field.
bool DistinctWalk(TXBSmartDBF& t, const std::vector<TField*>& fields, Seen& seen) {
  seen = {};
  std::vector<std::vector<std::string>> values(fields.size());
  struct First {
    size_t field;
    std::string stored;
    int recno = 0;
  };
  std::vector<First> firsts;
  size_t pending = 0;
  const bool walked = t.WalkResidentDistinct(
      fields,
      [&](size_t i, uint32_t id, std::string_view stored) {
        EXPECT_EQ(id, values[i].size());
        values[i].push_back(Text(fields[i]));
        firsts.push_back({i, std::string(stored)});
      },
      [&](uint32_t n, const uint32_t* ids) {
        seen.recnos.push_back(int(n));
        for (size_t i = 0; i < fields.size(); ++i) seen.values.push_back(values[i][ids[i]]);
        for (; pending < firsts.size(); ++pending) firsts[pending].recno = int(n);
      });
  if (!walked) return false;
  std::vector<std::set<std::string>> distinct(fields.size());
  std::vector<uint8_t> record(t.RecordSize());
  for (const First& f : firsts) {
    EXPECT_TRUE(t.ReadSingleRecord(uint32_t(f.recno), record.data()));
    const TXBDBFFieldDef* def = t.FieldDefOf(fields[f.field]);
    std::string bytes(reinterpret_cast<const char*>(record.data()) + def->GetOffset(),
                      def->RecordWidth);
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    EXPECT_EQ(f.stored, bytes) << "record " << f.recno;
    distinct[f.field].insert(f.stored);
  }
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(distinct[i].size(), values[i].size());
  return true;
}

void SetRandom(TField* f, std::mt19937& rng) {
  switch (f->DataType()) {
    case ftString:
    case ftFixedChar: {
      // Few distinct values, some with blanks at the end and inside.
      static const char* kTexts[] = {"", "A", "MB", "Mz z", "ZZZZZZZZZZZZZZZZZZZZZ", "q  "};
      std::string s = kTexts[rng() % 6];
      if (rng() % 4 == 0) s += std::to_string(rng() % 50);
      f->SetAsString(s);
      break;
    }
    case ftBoolean:
      if (rng() % 5 == 0)
        f->Clear();
      else
        f->SetAsBoolean(rng() % 2 == 0);
      break;
    case ftDate:
      f->SetAsDateTime(EncodeDate(2020 + int(rng() % 5), 1 + int(rng() % 12), 1));
      break;
    case ftMemo:
      f->SetAsString(std::string(rng() % 3, 'm'));
      break;
    default:
      if (rng() % 7 == 0)
        f->Clear();
      else
        f->SetAsInteger(int(rng() % 40));
      break;
  }
}

struct Layout {
  std::vector<FieldSpec> fields;
  std::vector<std::string> names;
};

// C, L and N fields of odd lengths, a date and a memo; the first three
// fields (a wide text, a flag, a number) are held.
Layout RandomLayout(std::mt19937& rng) {
  Layout l;
  l.names = {"WIDE", "FLAG", "NUM", "OTHER", "DAY", "NOTE", "TAIL"};
  l.fields = {{"WIDE", 'C', 5 + int(rng() % 60), 0},
              {"FLAG", 'L', 1, 0},
              {"NUM", 'N', 2 + int(rng() % 3), 0},
              {"OTHER", 'C', 1 + int(rng() % 30), 0},
              {"DAY", 'D', 8, 0},
              {"NOTE", 'M', 10, 0},
              {"TAIL", 'C', 1 + int(rng() % 200), 0}};
  // The held fields at other places of the record.
  std::shuffle(l.fields.begin(), l.fields.end(), rng);
  return l;
}

class Table {
 public:
  Table(const std::string& path, TCryptMethod method, uint32_t access = 0x02) {
    t.SetDBFFileName(path);
    t.AccessMode().SetAccessMode(access);
    t.SetDbfVersion(xBaseIV);
    t.SetTrimCType(true);
    if (method != cmNone) {
      t.Crypt().SetCryptMethod(method);
      t.Crypt().SetPassword("resident");
      t.Crypt().SetActive(true);
    }
  }
  TXBDBFNTX t;
};

void Create(const std::string& path, const std::vector<FieldSpec>& fields, TCryptMethod method) {
  Table table(path, method);
  AddFieldDefs(table.t, fields);
  table.t.CreateTable();
}

// One random write through the table.
void RandomWrite(TXBSmartDBF& t, std::mt19937& rng) {
  const int count = t.RecordCount();
  const unsigned what = count == 0 ? 0 : rng() % 10;
  if (what < 3) {
    t.Append();
    for (TField* f : t.Fields()) SetRandom(f, rng);
    t.Post();
    return;
  }
  const bool filtered = t.Filtered();
  t.SetFiltered(false);
  t.SetRecNo(1 + int(rng() % uint32_t(count)));
  if (what < 7) {
    t.Edit();
    SetRandom(t.Fields()[int(rng() % uint32_t(t.Fields().Count()))], rng);
    t.Post();
  } else {
    t.WriteDeletedFlag(what < 9);
  }
  t.SetFiltered(filtered);
}

// The resident walks against the cursor's under every switch: deleted
// records shown or not, no filter, a filter on held fields, one on a field
// not held (the table then says it cannot tell).
void ExpectSameWalks(TXBSmartDBF& t, const std::vector<TField*>& held, const std::string& when) {
  SCOPED_TRACE(when);
  for (const bool hide_deleted : {false, true}) {
    t.SetSetDeleted(hide_deleted);
    Seen resident;
    ASSERT_TRUE(ResidentWalk(t, held, resident));
    const Seen walked = UnfilteredCursorWalk(t, held);
    EXPECT_EQ(resident.recnos, walked.recnos);
    EXPECT_EQ(resident.values, walked.values);
    // By distinct values, in another order of the fields too.
    Seen distinct;
    ASSERT_TRUE(DistinctWalk(t, held, distinct));
    EXPECT_EQ(distinct, walked);
    const std::vector<TField*> reversed(held.rbegin(), held.rend());
    ASSERT_TRUE(DistinctWalk(t, reversed, distinct));
    ASSERT_TRUE(ResidentWalk(t, reversed, resident));
    EXPECT_EQ(distinct, resident);
    const struct {
      const char* filter;
      bool held_only;
    } filters[] = {{"", true},
                   {"FLAG=True", true},
                   {"FLAG=False", true},
                   {"WIDE >= 'M' .AND. NUM > 10", true},
                   {"(FLAG=True AND NUM > 2) OR WIDE = 'A'", true},
                   {"OTHER = 'A'", false}};
    for (const auto& f : filters) {
      SCOPED_TRACE(std::string("filter ") + f.filter + (hide_deleted ? ", deleted hidden" : ""));
      t.SetFiltered(false);
      t.SetFilter(f.filter);
      t.SetFiltered(true);
      std::vector<int> collected;
      const bool told = t.CollectVisibleRecNos(collected);
      // (An empty table reads no field at all.)
      if (f.held_only || t.RecordCount() == 0)
        EXPECT_TRUE(told);
      else
        EXPECT_FALSE(told);
      if (told) EXPECT_EQ(collected, CursorWalk(t, {}).recnos);
      // The walk over held fields takes no notice of the filter.
      ASSERT_TRUE(ResidentWalk(t, held, resident));
      EXPECT_EQ(resident.recnos, walked.recnos);
    }
    t.SetFiltered(false);
    t.SetFilter("");
  }
  t.SetSetDeleted(false);
}

class ResidentWalks : public ::testing::TestWithParam<TCryptMethod> {};

TEST_P(ResidentWalks, ShowWhatTheWalksThroughTheFileShow) {
  const TCryptMethod method = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 104729);
    // Walks through the file by whole records too, which the columns are
    // then made from; or the columns read by threads in pieces of one to
    // three records.
    xb::SelectLeanWalks(seed % 2 == 1);
    xb::SelectColumnScan(seed >= 3, seed == 3 ? 1 : 3 * 120);
    const Layout layout = RandomLayout(rng);
    std::filesystem::remove(path);
    std::filesystem::remove(dir.File("t.dbt"));
    Create(path, layout.fields, method);
    Table table(path, method);
    TXBSmartDBF& t = table.t;
    t.SetResidentFields({"WIDE", "FLAG", "NUM", "NOSUCH"});
    t.Open();
    // (Field objects are made anew at each open.)
    auto fields = [&t] {
      return std::vector<TField*>{t.FieldByName("WIDE"), t.FieldByName("FLAG"),
                                  t.FieldByName("NUM")};
    };
    std::vector<TField*> held = fields();
    // Nothing asked of the columns while the table is empty and after.
    ExpectSameWalks(t, held, "empty");
    const int records = 150 + int(rng() % 250);
    for (int i = 0; i < records; ++i) RandomWrite(t, rng);
    ExpectSameWalks(t, held, "first writes");
    for (int round = 0; round < 6; ++round) {
      const std::string when = "round " + std::to_string(round);
      // Each write is seen at once by the walks over the columns.
      t.SetFilter("FLAG=True");
      t.SetFiltered(true);
      for (int i = 0; i < 40; ++i) {
        RandomWrite(t, rng);
        Seen resident, distinct;
        ASSERT_TRUE(ResidentWalk(t, held, resident));
        const Seen walked = UnfilteredCursorWalk(t, held);
        ASSERT_EQ(resident.values, walked.values) << when << " write " << i;
        ASSERT_TRUE(DistinctWalk(t, held, distinct));
        ASSERT_EQ(distinct.recnos, walked.recnos) << when << " write " << i;
        ASSERT_EQ(distinct.values, walked.values) << when << " write " << i;
        std::vector<int> collected;
        ASSERT_TRUE(t.CollectVisibleRecNos(collected));
        ASSERT_EQ(collected, CursorWalk(t, {}).recnos) << when << " write " << i;
      }
      t.SetFiltered(false);
      ExpectSameWalks(t, held, when + " after writes");
      switch (round) {
        case 1:
          t.Pack();
          ExpectSameWalks(t, held, when + " after Pack");
          break;
        case 2: {
          // Reopened under another cipher key, the columns hold what that
          // key reads; the right key again, while open, reads the file anew.
          if (method == cmNone) break;
          t.Close();
          t.Crypt().SetPassword("another");
          t.Open();
          held = fields();
          std::vector<int> any;
          t.CollectVisibleRecNos(any);
          t.Crypt().SetActive(false);
          t.Crypt().SetPassword("resident");
          t.Crypt().SetActive(true);
          t.First();
          ExpectSameWalks(t, held, when + " after a new cipher");
          break;
        }
        case 4:
          t.EmptyTable();
          ExpectSameWalks(t, held, when + " after truncation");
          break;
        default:
          break;
      }
    }
    // A walk over a field not held, or a table in edit state, is left to
    // the cursor.
    Seen unused;
    EXPECT_FALSE(ResidentWalk(t, {t.FieldByName("OTHER")}, unused));
    EXPECT_FALSE(DistinctWalk(t, {t.FieldByName("OTHER")}, unused));
    t.Append();
    EXPECT_FALSE(ResidentWalk(t, held, unused));
    EXPECT_FALSE(DistinctWalk(t, held, unused));
    std::vector<int> none;
    EXPECT_FALSE(t.CollectVisibleRecNos(none));
    t.Cancel();
    t.Close();
  }
  xb::SelectLeanWalks(true);
  xb::SelectColumnScan(true);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ResidentWalks, ::testing::Values(cmNone, cmXOR, cmGost, cmGost1),
                         [](const ::testing::TestParamInfo<TCryptMethod>& info) {
                           switch (info.param) {
                             case cmXOR:
                               return std::string("Xor");
                             case cmGost:
                               return std::string("Gost");
                             case cmGost1:
                               return std::string("Gost1");
                             default:
                               return std::string("Off");
                           }
                         });

// A table shared with other openers holds no columns: its walks go to the
// file and see what another process wrote.
TEST(ResidentWalksShared, HoldNothingAndSeeAnotherProcesssWrites) {
  TempDir dir;
  const std::string path = dir.File("s.dbf");
  Create(path, {{"WIDE", 'C', 20, 0}, {"FLAG", 'L', 1, 0}}, cmGost);
  Table table(path, cmGost, 0x42);
  TXBSmartDBF& t = table.t;
  t.SetResidentFields({"WIDE", "FLAG"});
  t.Open();
  const std::vector<TField*> held = {t.FieldByName("WIDE"), t.FieldByName("FLAG")};
  auto write_elsewhere = [&](const std::string& text, bool flag, int edit) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int rc = 1;
      try {
        Table other(path, cmGost, 0x42);
        other.t.Open();
        if (edit > 0) {
          other.t.SetRecNo(edit);
          other.t.Edit();
        } else {
          other.t.Append();
        }
        other.t.FieldByName("WIDE")->SetAsString(text);
        other.t.FieldByName("FLAG")->SetAsBoolean(flag);
        other.t.Post();
        other.t.Close();
        rc = 0;
      } catch (...) {
      }
      ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  write_elsewhere("one", true, 0);
  write_elsewhere("two", false, 0);
  Seen seen;
  EXPECT_FALSE(ResidentWalk(t, held, seen));
  t.SetFilter("FLAG=True");
  t.SetFiltered(true);
  std::vector<int> recnos;
  EXPECT_FALSE(t.CollectVisibleRecNos(recnos));
  EXPECT_EQ(CursorWalk(t, {held[0]}).values, std::vector<std::string>({"one"}));
  write_elsewhere("three", true, 2);
  EXPECT_FALSE(t.CollectVisibleRecNos(recnos));
  EXPECT_EQ(CursorWalk(t, {held[0]}).values, std::vector<std::string>({"one", "three"}));
  write_elsewhere("four", true, 0);
  t.SetFiltered(false);
  EXPECT_EQ(CursorWalk(t, {held[0]}).values, std::vector<std::string>({"one", "three", "four"}));
  t.Close();
}

// The columns themselves: narrow ones as they are, wide ones by value,
// trailing blanks given back, records put, appended and out of order.
TEST(ResidentColumnsStore, GiveBackTheBytesPut) {
  xb::ResidentColumns c;
  c.SetRanges({{0, 1}, {1, 3}, {4, 6}});
  EXPECT_FALSE(c.valid());
  const std::vector<std::string> records = {" abcXY    ", "*abcXY    ", " zz Q  Q  ", " abcXY   Z"};
  c.Begin(2);
  for (const std::string& r : records) c.Add(reinterpret_cast<const uint8_t*>(r.data()));
  c.End();
  auto record = [&](uint32_t n) {
    std::string out(10, '?');
    for (size_t k = 0; k < 3; ++k) c.Place(k, n, reinterpret_cast<uint8_t*>(out.data()));
    return out;
  };
  for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(record(n), records[n - 1]) << n;
  EXPECT_EQ(c.Code(2, 1), c.Code(2, 2));
  EXPECT_NE(c.Code(2, 1), c.Code(2, 4));
  EXPECT_EQ(c.FirstByte(0, 2), '*');
  const std::string changed = "*xyzAB    ", appended = " 123      ";
  c.Put(1, reinterpret_cast<const uint8_t*>(changed.data()));
  c.Put(5, reinterpret_cast<const uint8_t*>(appended.data()));
  EXPECT_EQ(record(1), changed);
  EXPECT_EQ(record(5), appended);
  EXPECT_EQ(c.count(), 5u);
  // Appended records that repeat the wide value of the record before, begin
  // like it, or repeat it after the record before was changed.
  const std::vector<std::string> more = {" 123  ABC ", " 123  ABC ", " 123  AB  ", " 123  AB Q"};
  for (const std::string& r : more)
    c.Put(c.count() + 1, reinterpret_cast<const uint8_t*>(r.data()));
  c.Put(9, reinterpret_cast<const uint8_t*>(records[0].data()));
  c.Put(10, reinterpret_cast<const uint8_t*>(records[0].data()));
  EXPECT_EQ(c.count(), 10u);
  for (uint32_t n = 6; n <= 8; ++n) EXPECT_EQ(record(n), more[n - 6]) << n;
  EXPECT_EQ(record(9), records[0]);
  EXPECT_EQ(record(10), records[0]);
  EXPECT_EQ(c.Code(2, 6), c.Code(2, 7));
  EXPECT_NE(c.Code(2, 7), c.Code(2, 8));
  EXPECT_EQ(c.Code(2, 10), c.Code(2, 2));
  EXPECT_TRUE(c.Covers(0, 10));
  c.SetRanges({{0, 1}, {4, 2}});
  EXPECT_TRUE(c.Covers(0, 1));
  EXPECT_FALSE(c.Covers(0, 2));
  EXPECT_TRUE(c.Covers(4, 6));
  EXPECT_FALSE(c.Covers(5, 7));
  // A record beyond the next one cannot be held: the columns give up.
  c.Begin(1);
  c.Add(reinterpret_cast<const uint8_t*>(records[0].data()));
  c.End();
  c.Put(3, reinterpret_cast<const uint8_t*>(records[0].data()));
  EXPECT_FALSE(c.valid());
}

// Records added in runs of packed bytes (as the scan gives them) hold what
// records added one by one hold: every width around the eight-byte steps
// of the trimming, values repeated within a run, across runs and later,
// values that differ only in blanks inside or at the end, all blanks.
TEST(ResidentColumnsStore, RunsOfPackedRecordsHoldWhatSingleRecordsHold) {
  std::mt19937 rng(7);
  for (const uint32_t wide : {5u, 8u, 9u, 15u, 16u, 17u, 24u, 50u, 67u}) {
    SCOPED_TRACE("wide " + std::to_string(wide));
    const std::vector<xb::ResidentColumns::Range> ranges = {
        {0, 1}, {1, wide}, {1 + wide, 3}, {4 + wide, 2}, {6 + wide, 4}};
    const uint32_t size = 10 + wide;
    std::vector<std::string> pool = {"", "A", "A ", " A", "PN-1000", "PN-1000 x", "PN-1001"};
    for (int i = 0; i < 30; ++i) pool.push_back("V" + std::to_string(rng() % 1000));
    const uint32_t count = 700;
    std::string records, value;
    for (uint32_t n = 0; n < count; ++n) {
      std::string r(size, ' ');
      r[0] = rng() % 5 == 0 ? '*' : ' ';
      // Runs of one value, as the versions of a part follow each other.
      if (n == 0 || rng() % 3 == 0) value = pool[rng() % pool.size()];
      if (rng() % 9 == 0) value = std::string(wide, 'w').substr(0, 1 + rng() % wide);
      r.replace(1, std::min<size_t>(value.size(), wide), value.substr(0, wide));
      for (uint32_t b = 1 + wide; b < size; ++b) r[b] = char('0' + rng() % 3);
      records += r;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
    xb::ResidentColumns single, runs;
    single.SetRanges(ranges);
    runs.SetRanges(ranges);
    single.Begin(count);
    runs.Begin(count / 2);
    for (uint32_t n = 0; n < count; ++n) single.Add(bytes + size_t(n) * size);
    // Packed: the ranges' bytes one after the other, here the record's own.
    for (uint32_t n = 0; n < count;) {
      const uint32_t k = std::min(count - n, 1 + uint32_t(rng() % 40));
      runs.AddPacked(bytes + size_t(n) * size, k);
      n += k;
    }
    single.End();
    runs.End();
    ASSERT_EQ(runs.count(), count);
    std::map<std::string, uint32_t> code_of;
    for (uint32_t n = 1; n <= count; ++n) {
      std::string a(size, '?'), b(size, '?');
      for (size_t c = 0; c < ranges.size(); ++c) {
        single.Place(c, n, reinterpret_cast<uint8_t*>(a.data()));
        runs.Place(c, n, reinterpret_cast<uint8_t*>(b.data()));
        EXPECT_EQ(runs.FirstByte(c, n), single.FirstByte(c, n));
      }
      ASSERT_EQ(b, records.substr(size_t(n - 1) * size, size)) << n;
      ASSERT_EQ(a, b) << n;
      // Equal values, equal codes; different values, different codes.
      const auto [it, added] = code_of.emplace(b.substr(1, wide), runs.Code(1, n));
      EXPECT_EQ(it->second, runs.Code(1, n)) << n;
      EXPECT_LT(runs.Code(1, n), runs.CodeLimit(1));
    }
    EXPECT_EQ(code_of.size(), size_t(runs.CodeLimit(1)));
    // Records put afterwards find the values the runs added.
    runs.Put(count + 1, bytes);
    EXPECT_EQ(runs.Code(1, count + 1), runs.Code(1, 1));
    EXPECT_EQ(runs.CodeLimit(1), code_of.size());
  }
}

}  // namespace
}  // namespace dataset_test
