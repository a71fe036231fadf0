// The cursor of the table component: block-wise reads in both directions
// (watched through a stream that counts its reads), deleted records skipped
// or shown, record numbers as bookmarks, an empty table, the trailing 0x1A,
// and the files the open refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys/exceptions.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// C(9) + deleted flag = 10-byte records; 4 per block with BufferSize 40.
const std::vector<FieldSpec> kNameField = {{"NAME", 'C', 9, 0}};

void AppendNames(TXBSmartDBF& t, int count) {
  for (int i = 1; i <= count; ++i) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("R" + std::to_string(i));
    t.Post();
  }
}

// A new table of kNameField with `count` records R1, R2, ...
void WriteNames(const std::string& path, int count, const TableOptions& o = {}) {
  CreateTable(path, kNameField, o);
  TXBDBFNTX t;
  Configure(t, path, o);
  t.Open();
  AppendNames(t, count);
  t.Close();
}

// Open fails with `message` and leaves the table closed.
void ExpectOpenFails(TXBDBFNTX& t, const std::string& message) {
  try {
    t.Open();
    ADD_FAILURE() << "opened; expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  EXPECT_FALSE(t.Active());
}

struct WalkFixture {
  explicit WalkFixture(int records, bool cipher = false) {
    std::string path = dir.File("walk.dbf");
    TableOptions o;
    o.cipher = cipher;
    WriteNames(path, records, o);
    std::string bytes = ReadFileBytes(path);
    stream.Bytes().assign(bytes.begin(), bytes.end());
    Configure(table, "walk.dbf", o);
    table.SetStorageType(pstOuterStream);
    table.SetOuterStream(&stream);
    table.SetBufferSize(40);
  }
  std::vector<std::string> Forward() {
    std::vector<std::string> seen;
    for (table.First(); !table.Eof(); table.Next())
      seen.push_back(table.FieldByName("NAME")->AsString());
    return seen;
  }
  std::vector<std::string> Backward() {
    std::vector<std::string> seen;
    for (table.Last(); !table.Bof(); table.Prior())
      seen.push_back(table.FieldByName("NAME")->AsString());
    return seen;
  }
  // Reads of whole blocks (4 records of 10 bytes) since the last reset.
  int BlockReads() const {
    int n = 0;
    for (int64_t size : stream.read_sizes) n += size == 40;
    return n;
  }
  TempDir dir;
  CountingStream stream;
  TXBDBFNTX table;
};

TEST(DatasetCursor, ForwardWalkReadsOneBlockPerFourRecords) {
  for (bool cipher : {false, true}) {
    WalkFixture f(10, cipher);
    f.table.Open();
    f.stream.ResetCounts();
    std::vector<std::string> expected{"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10"};
    EXPECT_EQ(f.Forward(), expected) << "cipher " << cipher;
    // 1-4, 5-8, 9-10, and one read that finds the end (the first block was
    // read again by First).
    EXPECT_EQ(f.BlockReads(), 4) << "cipher " << cipher;
    EXPECT_EQ(f.stream.reads, 4);
  }
}

TEST(DatasetCursor, BackwardWalkReadsBlockWiseFromTheEnd) {
  WalkFixture f(10);
  f.table.Open();
  f.stream.ResetCounts();
  std::vector<std::string> expected{"R10", "R9", "R8", "R7", "R6", "R5", "R4", "R3", "R2", "R1"};
  EXPECT_EQ(f.Backward(), expected);
  // 7-10, 3-6, 1-2 (a short read: two records).
  EXPECT_EQ(f.BlockReads(), 2);
  EXPECT_EQ(f.stream.reads, 3);
}

TEST(DatasetCursor, DeletedRecordsAreSkippedOnlyWithSetDeleted) {
  TempDir dir;
  std::string path = dir.File("del.dbf");
  CreateTable(path, kNameField);
  TXBDBFNTX t;
  Configure(t, path, {});
  t.SetBufferSize(30);  // 3 records per block: deleted ones at block edges
  t.Open();
  AppendNames(t, 8);
  for (int n : {1, 3, 4, 8}) {
    t.SetRecNo(n);
    t.MarkDeleted();
  }
  auto walk = [&](bool forward) {
    std::vector<int> seen;
    if (forward)
      for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.RecNo());
    else
      for (t.Last(); !t.Bof(); t.Prior()) seen.push_back(t.RecNo());
    return seen;
  };
  EXPECT_EQ(walk(true), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  t.SetSetDeleted(true);
  EXPECT_EQ(walk(true), (std::vector<int>{2, 5, 6, 7}));
  EXPECT_EQ(walk(false), (std::vector<int>{7, 6, 5, 2}));
  EXPECT_EQ(t.RecordCount(), 8);  // the count includes deleted records
}

TEST(DatasetCursor, AForeignDeletedFlagIsNotSkipped) {
  TempDir dir;
  std::string path = dir.File("flag.dbf");
  WriteNames(path, 3);
  std::string bytes = ReadFileBytes(path);
  uint32_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
  bytes[header + 10] = '#';  // record 2
  WriteFileBytes(path, bytes);
  TXBDBFNTX t;
  Configure(t, path, {});
  t.SetSetDeleted(true);
  t.Open();
  int count = 0;
  for (t.First(); !t.Eof(); t.Next()) ++count;
  EXPECT_EQ(count, 3);
}

TEST(DatasetCursor, RecordNumbersServeAsBookmarks) {
  TempDir dir;
  std::string path = dir.File("bm.dbf");
  CreateTable(path, kNameField);
  TXBDBFNTX t;
  Configure(t, path, {});
  t.SetBufferSize(20);
  t.Open();
  AppendNames(t, 6);
  t.SetRecNo(4);
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "R4");
  TBookmark bm = t.GetBookmark();
  t.First();
  t.GotoBookmark(bm);
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "R4");

  // A hidden record cannot be reached: the cursor stays.
  t.SetRecNo(2);
  t.MarkDeleted();
  t.SetSetDeleted(true);
  t.SetRecNo(5);
  t.SetRecNo(2);
  EXPECT_EQ(t.RecNo(), 5);

  auto mark = [](uint32_t n) {
    TBookmark b(4);
    std::memcpy(b.data(), &n, 4);
    return b;
  };
  EXPECT_EQ(t.CompareBookmarks(mark(256), mark(1)), 1);
  EXPECT_EQ(t.CompareBookmarks(mark(2), mark(512)), -1);
  EXPECT_EQ(t.CompareBookmarks(mark(7), mark(7)), 0);
  EXPECT_EQ(t.CompareBookmarks(TBookmark(), mark(1)), -1);
  EXPECT_EQ(t.CompareBookmarks(mark(1), TBookmark()), 1);
  EXPECT_EQ(t.CompareBookmarks(TBookmark(), TBookmark()), 0);
  t.RecordCount();
  EXPECT_TRUE(t.BookmarkValid(mark(6)));
  EXPECT_FALSE(t.BookmarkValid(mark(7)));
  EXPECT_FALSE(t.BookmarkValid(mark(0)));
}

TEST(DatasetCursor, EmptyTableIsAtBothEnds) {
  TempDir dir;
  std::string path = dir.File("empty.dbf");
  CreateTable(path, kNameField);
  const std::string made = ReadFileBytes(path);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    EXPECT_TRUE(t.Bof());
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RecNo(), -1);
    t.Last();
    EXPECT_TRUE(t.Bof());
    EXPECT_TRUE(t.Eof());
    t.Close();
  }
  // The header's own last byte is the end byte: closing adds no second one,
  // nor after the table was filled and emptied again.
  EXPECT_EQ(ReadFileBytes(path), made);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    AppendNames(t, 1);
    t.EmptyTable();
    t.Close();
  }
  EXPECT_EQ(ReadFileBytes(path), made);
}

TEST(DatasetCursor, TrailingEndByteIsReadOverAndKept) {
  TempDir dir;
  std::string path = dir.File("eof.dbf");
  WriteNames(path, 3);
  std::string bytes = ReadFileBytes(path);
  uint32_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
  ASSERT_EQ(bytes.size(), header + 30 + 1);
  EXPECT_EQ(bytes.back(), '\x1A');

  // Opening and closing changes nothing; exactly three records are read.
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    EXPECT_EQ(n, 3);
    t.Close();
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);

  // Without the end byte: read-write adds it, read-only leaves the file alone.
  WriteFileBytes(path, bytes.substr(0, bytes.size() - 1));
  {
    TXBDBFNTX t;
    TableOptions ro;
    ro.access_mode = 0x00;
    Configure(t, path, ro);
    t.Open();
    t.Close();
  }
  EXPECT_EQ(ReadFileBytes(path).size(), bytes.size() - 1);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    t.Close();
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(DatasetCursor, OpenRefusesWhatIsNotATableItCanRead) {
  TempDir dir;
  std::string path = dir.File("t.dbf");
  // No file at all.
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    ExpectOpenFails(t, "TXBSmartDBF.InternalOpen: Open error \"" + path + "\"");
  }
  // A foreign version byte.
  CreateTable(path, {{"NAME", 'C', 101, 0}});
  std::string bytes = ReadFileBytes(path);
  bytes[0] = 0x02;
  WriteFileBytes(path, bytes);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    ExpectOpenFails(t, "TXBSmartDBF.InternalOpen: File \"" + path + "\" is not DBF file");
  }
  // A block smaller than one record (102 bytes).
  bytes[0] = 0x03;
  WriteFileBytes(path, bytes);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.SetBufferSize(100);
    ExpectOpenFails(t, "TXBSmartDBF.InternalOpen: BufferSize too small!");
    // The file is free again: another open works.
    t.SetBufferSize(4096);
    t.Open();
    EXPECT_TRUE(t.Active());
  }
}

}  // namespace
}  // namespace dataset_test
