// Dates in tables whatever time zone the machine is in: a D field holds a
// calendar day, so the same values give the same record bytes, index keys,
// index order and filter results in every zone, on the days the clocks
// change and for moments just before and after midnight. Only the header's
// creation date follows the zone: it is the local date.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/time_zone.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}};

using test_support::kTestZones;
using test_support::ZoneScope;

// Year - 1900, month, day of the local date now.
std::string LocalDateBytes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {char(local.tm_year), char(local.tm_mon + 1), char(local.tm_mday)};
}

struct ZoneRun {
  std::string dbf;  // header date bytes blanked
  std::string ntx;
  std::vector<std::string> in_key_order;
  std::vector<std::string> filtered;
  std::vector<std::string> read_back;  // DTOS of each record, in file order
  std::string header_date;
  std::string local_before, local_after;
};

ZoneRun WriteAndRead(const TempDir& dir, const std::string& zone_name) {
  const std::string dbf = dir.File(zone_name + ".dbf");
  const std::string ntx = dir.File(zone_name + ".ntx");
  ZoneRun run;
  run.local_before = LocalDateBytes();
  {
    TXBDBFNTX t;
    Configure(t, dbf, {});
    AddFieldDefs(t, kFields);
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(ntx);
    TXBDBFOrder* order = bag->AddOrder();
    order->KeyExpresion = "DTOS(BORN)";
    t.CreateTable();
  }
  run.local_after = LocalDateBytes();
  // Days the clocks change in the zones tried (Europe, North America,
  // Lord Howe's half hour), 29 February, and moments a millisecond either
  // side of midnight; a day before 1899-12-30 carries its time as well (its
  // fraction counts forward from that day's midnight, so it is subtracted).
  const struct {
    const char* name;
    TDateTime value;
  } rows[] = {
      {"spring_eu", EncodeDate(2026, 3, 29) + EncodeTime(2, 30, 0, 0)},
      {"autumn_eu", EncodeDate(2026, 10, 25) + EncodeTime(2, 30, 0, 0)},
      {"spring_us", EncodeDate(2026, 3, 8) + EncodeTime(2, 30, 0, 0)},
      {"autumn_us", EncodeDate(2026, 11, 1) + EncodeTime(1, 30, 0, 0)},
      {"lord_howe", EncodeDate(2026, 10, 4) + EncodeTime(2, 15, 0, 0)},
      {"leap", EncodeDate(2024, 2, 29)},
      {"late", EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 999)},
      {"early", EncodeDate(2027, 1, 1) + EncodeTime(0, 0, 0, 1)},
      {"old", EncodeDate(1899, 12, 29) - EncodeTime(23, 59, 59, 0)},
  };
  TXBDBFNTX t;
  Configure(t, dbf, {});
  auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
  index->SetNTXFileName(ntx);
  t.Open();
  index->SetActive(true);
  for (const auto& r : rows) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(r.name);
    t.FieldByName("BORN")->SetAsDateTime(r.value);
    t.Post();
  }
  for (t.First(); !t.Eof(); t.Next()) run.in_key_order.push_back(t.FieldByName("NAME")->AsString());
  t.SetFilter("DTOS(BORN) >= '20261101' .AND. YEAR(BORN) = 2026");
  t.SetFiltered(true);
  for (t.First(); !t.Eof(); t.Next()) run.filtered.push_back(t.FieldByName("NAME")->AsString());
  t.SetFiltered(false);
  index->SetActive(false);
  for (t.First(); !t.Eof(); t.Next()) {
    int y = 0, m = 0, d = 0;
    DecodeDate(t.FieldByName("BORN")->AsDateTime(), y, m, d);
    run.read_back.push_back(std::to_string(y * 10000 + m * 100 + d));
  }
  t.Close();
  run.dbf = ReadFileBytes(dbf);
  run.ntx = ReadFileBytes(ntx);
  run.header_date = run.dbf.substr(1, 3);
  run.dbf.replace(1, 3, 3, '\0');
  return run;
}

TEST(TimeZones, DateFieldsIndexesAndFiltersAreTheSameInEveryZone) {
  TempDir dir;
  std::optional<ZoneRun> first;
  for (const char* zone : kTestZones) {
    SCOPED_TRACE(zone);
    ZoneScope scope(zone);
    std::string name = zone;
    for (char& c : name)
      if (c == '/') c = '_';
    const ZoneRun run = WriteAndRead(dir, name);
    // The creation date is the zone's own date (midnight may pass during
    // the creation: then either side of it).
    EXPECT_TRUE(run.header_date == run.local_before || run.header_date == run.local_after);
    EXPECT_EQ(run.read_back,
              (std::vector<std::string>{"20260329", "20261025", "20260308", "20261101", "20261004",
                                        "20240229", "20261231", "20270101", "18991229"}));
    EXPECT_EQ(run.in_key_order,
              (std::vector<std::string>{"old", "leap", "spring_us", "spring_eu", "lord_howe",
                                        "autumn_eu", "autumn_us", "late", "early"}));
    EXPECT_EQ(run.filtered, (std::vector<std::string>{"autumn_us", "late"}));
    if (!first) {
      first = run;
      continue;
    }
    EXPECT_EQ(run.dbf, first->dbf);
    EXPECT_EQ(run.ntx, first->ntx);
  }
}

}  // namespace
}  // namespace dataset_test
