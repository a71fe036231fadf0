// Files at the edge of their formats: the record count of a table is 32
// bits, so a table holds at most 4294967295 records; an index file's pages
// lie at 32-bit offsets, so it ends below 4 GiB. Sparse files stand in for
// files of that size (two bytes a record, some 8 GiB that take no room).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

constexpr uint32_t kMostRecords = 0xFFFFFFFFu;

std::string BytesAt(const std::string& path, uint64_t offset, size_t n) {
  std::string s(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? ::pread(fd, s.data(), n, off_t(offset)) : -1;
  if (fd >= 0) ::close(fd);
  s.resize(got > 0 ? size_t(got) : 0);
  return s;
}

std::string HeadOf(const std::string& path, size_t n) { return BytesAt(path, 0, n); }

void PutCount(const std::string& path, uint32_t count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint8_t b[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  ASSERT_EQ(::pwrite(fd, b, 4, 4), 4);
  ::close(fd);
}

uint32_t CountIn(const std::string& head) {
  uint32_t n = 0;
  std::memcpy(&n, head.data() + 4, 4);
  return n;
}

// A record appended to a table that holds as many records as its header can
// count is refused with a clear message before anything is written: the
// record number would wrap to 0, the record land some 8 GiB past the end and
// the count read 0. One record short of full, the append still goes.
TEST(TableLimits, AnAppendToAFullTableIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    uint64_t records;       // whole records in the file
    uint32_t header_count;  // what the header says
    uint32_t tail;          // bytes of a cut record after them
    uint32_t access_mode;
    bool appends;
  };
  const Case cases[] = {
      {"one short of full", kMostRecords - 1, kMostRecords - 1, 0, 0x02, true},
      {"one short of full, shared", kMostRecords - 1, kMostRecords - 1, 1, 0x42, true},
      {"full", kMostRecords, kMostRecords, 0, 0x02, false},
      {"full, shared", kMostRecords, kMostRecords, 0, 0x42, false},
      {"full, a header that counts none", kMostRecords, 0, 0, 0x02, false},
      {"more records than the header counts", uint64_t(kMostRecords) + 2, 7, 1, 0x02, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("full.dbf");
    CreateTable(path, {{"A", 'C', 1, 0}});
    const std::string created = HeadOf(path, 2048);
    const uint32_t header_size = uint8_t(created[8]) | uint8_t(created[9]) << 8;
    ASSERT_EQ(uint8_t(created[10]), 2);  // record size
    const uint64_t size = header_size + 2 * c.records + c.tail;
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
    PutCount(path, c.header_count);
    const std::string before = HeadOf(path, header_size);

    TableOptions options;
    options.access_mode = c.access_mode;
    TXBDBFNTX t;
    Configure(t, path, options);
    t.Open();
    t.Append();
    t.FieldByName("A")->SetAsString("X");
    if (c.appends) {
      t.Post();
      const uint64_t at = header_size + 2 * (uint64_t(kMostRecords) - 1);
      EXPECT_EQ(BytesAt(path, at, 8), " X");
      EXPECT_EQ(std::filesystem::file_size(path), at + 2);
      EXPECT_EQ(CountIn(HeadOf(path, 32)), kMostRecords);
      EXPECT_EQ(t.FieldByName("A")->AsString(), "X");
      t.Append();
      t.FieldByName("A")->SetAsString("Y");
    }
    const uint64_t size_now = std::filesystem::file_size(path);
    const std::string head_now = HeadOf(path, header_size);
    try {
      t.Post();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "TXBSmartDBF.InternalAddRecord: The table \"" + path +
                                           "\" holds 4294967295 records, the most its header "
                                           "can count.");
    }
    t.Cancel();
    EXPECT_EQ(std::filesystem::file_size(path), size_now);
    EXPECT_EQ(HeadOf(path, header_size), head_now);
    if (!c.appends) EXPECT_EQ(head_now, before);
    t.Close();
  }
}

// A run of appends stops at the full table the same way, whether its
// records are gathered and written without the data set's steps (controls
// disabled) or each goes through Append and Post: the records before the
// limit are in the file, nothing after them.
TEST(TableLimits, AnAppendRunStopsWhereTheTableIsFull) {
  for (bool lean : {true, false}) {
    SCOPED_TRACE(lean ? "lean" : "with the steps");
    TempDir dir;
    const std::string path = dir.File("run.dbf");
    CreateTable(path, {{"A", 'C', 1, 0}});
    const std::string created = HeadOf(path, 32);
    const uint32_t header_size = uint8_t(created[8]) | uint8_t(created[9]) << 8;
    const uint64_t end = header_size + 2 * (uint64_t(kMostRecords) - 1);
    ASSERT_EQ(::truncate(path.c_str(), off_t(end)), 0);
    TXBDBFNTX t;
    Configure(t, path, TableOptions{});
    t.Open();
    if (lean) t.DisableControls();
    try {
      t.AppendRun(3, [&t](size_t i) { t.FieldByName("A")->SetAsString(std::string(1, 'P' + i)); });
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("holds 4294967295 records"), std::string::npos)
          << e.what();
    }
    if (lean) t.EnableControls();
    EXPECT_EQ(std::filesystem::file_size(path), end + 2);
    EXPECT_EQ(BytesAt(path, end, 8), " P");
    EXPECT_EQ(CountIn(HeadOf(path, 32)), kMostRecords);
    t.Close();
  }
}

// An index file with no room left below 4 GiB for the pages a split takes
// refuses the key that needs them: the append is taken back whole (the
// record, its count, the index untouched) with a clear message, and the
// index still holds every key it held.
TEST(TableLimits, AnIndexFileWithNoRoomBelow4GiBRefusesTheKeyThatNeedsAPage) {
  struct Case {
    const char* what;
    uint64_t ntx_size;
  } cases[] = {
      {"the last page taken", 0xFFFFFC00u},
      {"one page left, a root split takes two", 0xFFFFF800u},
      {"a file grown past 4 GiB", (uint64_t(5) << 30) + 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
    TableOptions options;
    std::vector<std::string> names;
    {
      TXBDBFNTX t;
      Configure(t, dbf, options);
      AddFieldDefs(t, {{"NAME", 'C', 10, 0}});
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx);
      bag->AddOrder()->KeyExpresion = "NAME";
      t.CreateTable();
      t.Open();
      // 50 ten-byte keys fill the root page: the next one splits it.
      for (int i = 0; i < 50; ++i) {
        names.push_back("K" + std::to_string(100 + i));
        t.Append();
        t.FieldByName("NAME")->SetAsString(names.back());
        t.Post();
      }
      t.Close();
    }
    ASSERT_EQ(::truncate(ntx.c_str(), off_t(c.ntx_size)), 0);
    const std::string dbf_before = ReadFileBytes(dbf);
    const std::string ntx_before = HeadOf(ntx, 4096);

    TXBDBFNTX t;
    Configure(t, dbf, options);
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
    t.Append();
    t.FieldByName("NAME")->SetAsString("K050");
    try {
      t.Post();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "TXBNTXIndex: Index file \"" + ntx + "\" is full");
    }
    t.Cancel();
    std::vector<std::string> shown;
    for (t.First(); !t.Eof(); t.Next()) shown.push_back(t.FieldByName("NAME")->AsString());
    EXPECT_EQ(shown, names);
    t.Close();
    EXPECT_EQ(std::filesystem::file_size(ntx), c.ntx_size);
    EXPECT_EQ(HeadOf(ntx, 4096), ntx_before);
    std::string dbf_after = ReadFileBytes(dbf);
    EXPECT_EQ(dbf_after, dbf_before);
  }
}

// Header and record sizes are 16-bit fields: a table whose record takes
// 65,535 bytes, or whose header holds as many fields as fit, is made, written
// and read back whole, with the cipher off and on; past the limit the table
// is refused when it is made.
TEST(TableLimits, HeaderAndRecordSizesAtTheir16BitLimits) {
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
    uint32_t header_size, record_size;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 2046; ++i) names.push_back("F" + std::to_string(i));
  std::vector<FieldSpec> many;
  for (const std::string& n : names) many.push_back({n.c_str(), 'C', 1, 0});
  const Case cases[] = {
      {"a record of 65,535 bytes", {{"A", 'C', 65000, 0}, {"B", 'C', 534, 0}}, 98, 65535},
      {"a header of 2,046 fields", many, 32 + 2046 * 32 + 2, 2047},
  };
  for (bool cipher : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (cipher ? ", cipher" : ""));
      TempDir dir;
      const std::string path = dir.File("wide.dbf");
      TableOptions options;
      options.cipher = cipher;
      options.buffer_size = 3 * 65536;
      CreateTable(path, c.fields, options);
      const std::string head = HeadOf(path, 32);
      EXPECT_EQ(uint8_t(head[8]) | uint8_t(head[9]) << 8, c.header_size);
      EXPECT_EQ(uint8_t(head[10]) | uint8_t(head[11]) << 8, c.record_size);
      std::vector<std::string> values;
      {
        TXBDBFNTX t;
        Configure(t, path, options);
        t.Open();
        for (int r = 0; r < 3; ++r) {
          t.Append();
          for (int f = 0; f < t.FieldCount(); ++f) {
            TField* field = t.Fields()[f];
            std::string v(size_t(field->Size()), char('a' + (r + f) % 26));
            field->SetAsString(v);
          }
          t.Post();
        }
        t.Close();
      }
      EXPECT_EQ(std::filesystem::file_size(path), uint64_t(c.header_size) + 3 * c.record_size + 1);
      TXBDBFNTX t;
      Configure(t, path, options);
      t.Open();
      int r = 0;
      for (t.First(); !t.Eof(); t.Next(), ++r) {
        for (int f = 0; f < t.FieldCount(); ++f) {
          TField* field = t.Fields()[f];
          ASSERT_EQ(field->AsString(), std::string(size_t(field->Size()), char('a' + (r + f) % 26)))
              << r << " " << f;
        }
      }
      EXPECT_EQ(r, 3);
    }
  }
  const std::string past = "TXBSmartDBF.CreateTable: Record size or header size too large";
  TempDir dir;
  try {
    CreateTable(dir.File("long.dbf"), {{"A", 'C', 65000, 0}, {"B", 'C', 535, 0}});
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), past);
  }
  many.push_back({"LAST", 'C', 1, 0});
  try {
    CreateTable(dir.File("wide.dbf"), many);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), past);
  }
}

}  // namespace
}  // namespace dataset_test
