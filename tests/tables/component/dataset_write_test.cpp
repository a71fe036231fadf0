// Writing records: append, edit, delete, pack and truncation with the cipher
// off and on. With the cipher off, python3-dbfread and Perl XBase read the
// results (records, deleted flags, memo texts) exactly as the engine wrote
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/sys/exceptions.h"
#include "tests/support/close_fault.h"
#include "tests/support/fault_stream.h"
#include "tests/support/file_access.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/name_fault.h"
#include "tests/support/ntx_table.h"
#include "tests/support/replacement_fault.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 5, 0},
                                        {"PRICE", 'N', 8, 2}, {"DAY", 'D', 8, 0},
                                        {"OK", 'L', 1, 0},    {"NOTE", 'M', 10, 0}};

struct Row {
  std::string name;
  int qty;
  double price;
  TDateTime day;
  bool ok;
  std::string note;
};

void Fill(TXBSmartDBF& t, const Row& r) {
  t.FieldByName("NAME")->SetAsString(r.name);
  t.FieldByName("QTY")->SetAsInteger(r.qty);
  t.FieldByName("PRICE")->SetAsFloat(r.price);
  t.FieldByName("DAY")->SetAsDateTime(r.day);
  t.FieldByName("OK")->SetAsBoolean(r.ok);
  t.FieldByName("NOTE")->SetAsString(r.note);
}

std::string Describe(TXBSmartDBF& t) {
  return t.FieldByName("NAME")->AsString() + "," + t.FieldByName("QTY")->AsString() + "," +
         t.FieldByName("PRICE")->Value().AsString() + "," + t.FieldByName("OK")->AsString() + "," +
         t.FieldByName("NOTE")->AsString();
}

std::vector<std::string> All(TXBSmartDBF& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(std::to_string(t.RecNo()) + (t.IsActiveRecordDeleted() ? "*" : " ") +
                  Describe(t));
  return out;
}

// The message of a Pack expected to fail.
std::string RefusedPackMessage(TXBSmartDBF& t) {
  try {
    t.Pack();
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "the pack succeeded";
  return std::string();
}

uint32_t HeaderCount(const std::string& path) {
  std::string b = ReadFileBytes(path);
  uint32_t n = 0;
  std::memcpy(&n, b.data() + 4, 4);
  return n;
}

uint32_t HeaderSize(const std::string& path) {
  std::string b = ReadFileBytes(path);
  return uint8_t(b[8]) | uint8_t(b[9]) << 8;
}

class DatasetWrite : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path = dir.File("parts.dbf");
    memo = dir.File("parts.dbt");
    options.cipher = GetParam();
    CreateTable(path, kFields, options);
  }
  void OpenTable(TXBSmartDBF& t) {
    Configure(t, path, options);
    t.SetTrimCType(true);
    t.Open();
  }
  void AppendRows(TXBSmartDBF& t, int n) {
    for (int i = 1; i <= n; ++i) {
      t.Append();
      Fill(t, {"PART" + std::to_string(i), i * 10, i + 0.25, EncodeDate(2024, 2, i), i % 2 == 1,
               "note of part " + std::to_string(i)});
      t.Post();
    }
  }
  // Six records whose notes take several blocks each, the first and the
  // fourth deleted: once packed, the old references point into other
  // records' values (or past the end) of the packed memo.
  void AppendLongNotesToPack(TXBSmartDBF& t) {
    AppendRows(t, 6);
    for (int n = 1; n <= 6; ++n) {
      t.SetRecNo(n);
      t.Edit();
      t.FieldByName("NOTE")->SetAsString(std::string(300 * n, char('a' + n)));
      t.Post();
    }
    for (int n : {1, 4}) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
  }
  TempDir dir;
  std::string path, memo;
  TableOptions options;
};

TEST_P(DatasetWrite, AppendWritesRecordOneAtTheHeaderEnd) {
  uint32_t header = HeaderSize(path);
  {
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 1);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(ReadFileBytes(path).size(), header + t.RecordSize());
    EXPECT_EQ(HeaderCount(path), 1u);
    t.Close();
    EXPECT_EQ(ReadFileBytes(path).size(), header + t.RecordSize() + 1);
    EXPECT_EQ(ReadFileBytes(path).back(), '\x1A');
  }
  TXBDBFNTX t;
  OpenTable(t);
  EXPECT_EQ(All(t), (std::vector<std::string>{"1 PART1,10,1.25,True,note of part 1"}));
}

TEST_P(DatasetWrite, EditKeepsTheRecordNumberAndDeleteMarksTheFlag) {
  TXBDBFNTX t;
  OpenTable(t);
  AppendRows(t, 3);
  std::string before = ReadFileBytes(path);
  t.SetRecNo(2);
  t.Edit();
  t.FieldByName("NAME")->SetAsString("CHANGED");
  t.FieldByName("NOTE")->SetAsString("a longer note that was changed");
  t.Post();
  EXPECT_EQ(t.RecNo(), 2);
  std::string after = ReadFileBytes(path);
  EXPECT_EQ(after.size(), before.size());
  uint32_t header = HeaderSize(path), rs = t.RecordSize();
  // Records 1 and 3 are untouched; record 2 is rewritten in its place.
  EXPECT_EQ(after.substr(header, rs), before.substr(header, rs));
  EXPECT_EQ(after.substr(header + 2 * rs, rs), before.substr(header + 2 * rs, rs));
  EXPECT_NE(after.substr(header + rs, rs), before.substr(header + rs, rs));

  t.SetRecNo(3);
  t.Delete();
  EXPECT_EQ(All(t),
            (std::vector<std::string>{"1 PART1,10,1.25,True,note of part 1",
                                      "2 CHANGED,20,2.25,False,a longer note that was changed",
                                      "3*PART3,30,3.25,True,note of part 3"}));
  EXPECT_EQ(HeaderCount(path), 3u);
}

TEST_P(DatasetWrite, PackDropsDeletedRecordsAndTheirMemos) {
  {
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 5);
    for (int n : {2, 4}) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
    t.Pack();
    EXPECT_EQ(All(t), (std::vector<std::string>{"1 PART1,10,1.25,True,note of part 1",
                                                "2 PART3,30,3.25,True,note of part 3",
                                                "3 PART5,50,5.25,True,note of part 5"}));
    EXPECT_EQ(HeaderCount(path), 3u);
    EXPECT_EQ(ReadFileBytes(path).size(), HeaderSize(path) + 3 * t.RecordSize());
    t.Close();
  }
  // The memo file holds the header and three values only.
  EXPECT_EQ(ReadFileBytes(memo).size(), 512u * 3 + std::string("note of part 5").size() + 2);
  // No temporary file is left beside the table.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().substr(0, 3), "XBT") << e.path();
}

TEST_P(DatasetWrite, PackOfOnlyDeletedRecordsLeavesTheHeader) {
  TXBDBFNTX t;
  OpenTable(t);
  AppendRows(t, 2);
  for (int n : {1, 2}) {
    t.SetRecNo(n);
    t.MarkDeleted();
  }
  t.Pack();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(HeaderCount(path), 0u);
  EXPECT_EQ(ReadFileBytes(path).size(), HeaderSize(path));
}

TEST_P(DatasetWrite, TruncateEmptiesTableAndMemo) {
  TXBDBFNTX t;
  OpenTable(t);
  AppendRows(t, 3);
  t.EmptyTable();
  EXPECT_EQ(ReadFileBytes(path).size(), HeaderSize(path));
  EXPECT_EQ(ReadFileBytes(memo).size(), 512u);
  EXPECT_EQ(ReadFileBytes(memo).substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(HeaderCount(path), 0u);
  EXPECT_TRUE(t.Eof());
  AppendRows(t, 1);
  EXPECT_EQ(t.RecNo(), 1);
}

// Emptying a table whose memo file refuses the write of its new header
// fails and leaves the memo file its old header: the table opens again with
// its memo file, and new values are stored after the header and read back.
// (The memo file was cut to nothing before its new header was written, and
// the next value went where the header belongs.)
TEST_P(DatasetWrite, AFailedEmptyLeavesTheMemoFileItsHeader) {
  for (xBaseVersion version : {xBaseIII, xBaseIV}) {
    SCOPED_TRACE(version == xBaseIII ? "dBase III" : "dBase IV");
    test_support::FaultStream dbf, lob;
    TableOptions o = options;
    o.version = version;
    auto configure = [&](TXBSmartDBF& t) {
      Configure(t, dir.File("held.dbf"), o);
      t.SetStorageType(pstOuterStream);
      t.SetOuterStream(&dbf);
      t.SetLobOuterStream(&lob);
    };
    std::string header;
    {
      TXBDBFNTX t;
      configure(t);
      AddFieldDefs(t, kFields);
      t.CreateTable();
      t.Open();
      AppendRows(t, 3);
      header.assign(lob.Bytes().data(), 512);
      lob.fail_writes = true;
      EXPECT_THROW(t.EmptyTable(), Exception);
      lob.fail_writes = false;
    }
    ASSERT_GE(lob.GetSize(), 512);
    EXPECT_EQ(std::string(lob.Bytes().data(), 512), header);
    {
      TXBDBFNTX t;
      configure(t);
      t.Open();
      EXPECT_EQ(t.RecordCount(), 0);
      AppendRows(t, 2);
    }
    // The first word (the next free block) moves on with the values.
    EXPECT_EQ(std::string(lob.Bytes().data() + 4, 508), header.substr(4));
    TXBDBFNTX t;
    configure(t);
    t.Open();
    t.Last();
    EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "note of part 2");
  }
}

TEST_P(DatasetWrite, OutsideReadersSeeExactlyWhatWasWritten) {
  if (GetParam()) GTEST_SKIP() << "outside readers cannot read encrypted records";
  {
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 4);
    t.SetRecNo(2);
    t.Edit();
    t.FieldByName("NOTE")->SetAsString("edited twice: first");
    t.Post();
    t.Edit();
    t.FieldByName("NOTE")->SetAsString("edited twice: second");
    t.Post();
    t.SetRecNo(3);
    t.Delete();
    t.Close();
  }
  EXPECT_EQ(DbfreadDump(path),
            " |'PART1'|10|1.25|datetime.date(2024, 2, 1)|True|'note of part 1'\n"
            " |'PART2'|20|2.25|datetime.date(2024, 2, 2)|False|'edited twice: second'\n"
            " |'PART4'|40|4.25|datetime.date(2024, 2, 4)|False|'note of part 4'\n"
            "*|'PART3'|30|3.25|datetime.date(2024, 2, 3)|True|'note of part 3'\n");
  EXPECT_EQ(XBaseDump(path),
            " |PART1|10|1.25|20240201|1|note of part 1\n"
            " |PART2|20|2.25|20240202|0|edited twice: second\n"
            "*|PART3|30|3.25|20240203|1|note of part 3\n"
            " |PART4|40|4.25|20240204|0|note of part 4\n");
  {
    TXBDBFNTX t;
    OpenTable(t);
    t.Pack();
    t.Close();
  }
  EXPECT_EQ(XBaseDump(path),
            " |PART1|10|1.25|20240201|1|note of part 1\n"
            " |PART2|20|2.25|20240202|0|edited twice: second\n"
            " |PART4|40|4.25|20240204|0|note of part 4\n");
  EXPECT_EQ(DbfreadDump(path),
            " |'PART1'|10|1.25|datetime.date(2024, 2, 1)|True|'note of part 1'\n"
            " |'PART2'|20|2.25|datetime.date(2024, 2, 2)|False|'edited twice: second'\n"
            " |'PART4'|40|4.25|datetime.date(2024, 2, 4)|False|'note of part 4'\n");
}

TEST_P(DatasetWrite, PackInterruptedByAFailedWriteChangesNothing) {
  {
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 6);
    for (int n : {1, 4}) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
    t.Close();
  }
  const std::string table_before = ReadFileBytes(path);
  const std::string memo_before = ReadFileBytes(memo);
  // Fail the first, a middle and the last write of the pack.
  for (int fail_at : {1, 2, 3, 4}) {
    TXBDBFNTX t;
    OpenTable(t);
    int writes = 0;
    t.pack_write_hook = [&] {
      if (++writes == fail_at) {
        errno = ENOSPC;
        xb::ThrowWriteError();
      }
    };
    try {
      t.Pack();
      FAIL() << "pack succeeded with write " << fail_at << " failing";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TXBSmartDBF: No space left on device");
    }
    EXPECT_EQ(All(t).size(), 6u) << fail_at;
    t.Close();
    EXPECT_EQ(ReadFileBytes(path), table_before) << fail_at;
    EXPECT_EQ(ReadFileBytes(memo), memo_before) << fail_at;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().substr(0, 3), "XBT") << e.path();
  }
}

// A pack whose files can't be written (a full disk: writes past the limit
// fail) leaves the table and its memo file byte for byte as they were, with
// their permissions, and no temporary file behind; the limits stop the table
// file, and the memo file after the table file was complete.
TEST_P(DatasetWrite, PackThatCannotWriteItsFilesKeepsTheOldOnes) {
  TXBDBFNTX t;
  OpenTable(t);
  for (int i = 1; i <= 60; ++i) {
    t.Append();
    Fill(t, {"PART" + std::to_string(i), i, i + 0.5, EncodeDate(2024, 1, 1 + i % 28), true,
             std::string(700, char('a' + i % 26))});
    t.Post();
  }
  for (int n = 1; n <= 60; n += 3) {
    t.SetRecNo(n);
    t.MarkDeleted();
  }
  std::filesystem::permissions(memo, std::filesystem::perms(0640));
  const size_t table_size = ReadFileBytes(path).size();
  ASSERT_LT(table_size, 8000u);
  ASSERT_GT(ReadFileBytes(memo).size(), 40000u);
  for (rlim_t limit : {rlim_t(100), rlim_t(table_size / 2), rlim_t(20000)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    test_support::ExpectFailedWriteKeepsFolder(dir.path(), limit, [&] { t.Pack(); });
    EXPECT_EQ(t.RecordCount(), 60);
  }
  t.Pack();
  EXPECT_EQ(t.RecordCount(), 40);
  EXPECT_EQ(std::filesystem::status(memo).permissions(), std::filesystem::perms(0640));
}

// A file system that writes behind (a network share) may report at the
// close a write it could not finish. Close raises it, the table's or the
// memo file's, after both files are closed.
TEST_P(DatasetWrite, AFailedCloseIsReported) {
  int rows = 0;
  for (const char* suffix : {".dbf", ".dbt"}) {
    SCOPED_TRACE(suffix);
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 2);
    rows += 2;
    {
      test_support::FailingClose failing(suffix);
      try {
        t.Close();
        ADD_FAILURE() << "the close reported no failure";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TXBSmartDBF: " + xb::ErrorText(EIO));
      }
    }
    EXPECT_FALSE(t.Active());
    // Both files were let go: the table opens again, alone, with its records.
    TXBDBFNTX again;
    OpenTable(again);
    EXPECT_EQ(again.RecordCount(), rows);
    again.Close();
  }
}

// A new table whose file's close the system reports failed is no table to
// open: CreateTable raises, for the table file and for the memo file.
TEST_P(DatasetWrite, ACreationWhoseCloseFailsIsReported) {
  for (const char* suffix : {"/new.dbf", "/new.dbt"}) {
    SCOPED_TRACE(suffix);
    test_support::FailingClose failing(suffix);
    try {
      CreateTable(dir.File("new.dbf"), kFields, options);
      ADD_FAILURE() << "the creation reported no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TXBSmartDBF: " + xb::ErrorText(EIO));
    }
  }
}

// Pack's new memo file whose close fails never replaces the old one: the
// folder stays as it was and the table keeps its records and notes.
TEST_P(DatasetWrite, APackWhoseNewMemoFailsToCloseKeepsTheOldFiles) {
  TXBDBFNTX t;
  OpenTable(t);
  AppendRows(t, 6);
  for (int n : {2, 5}) {
    t.SetRecNo(n);
    t.MarkDeleted();
  }
  const std::vector<std::string> before = All(t);
  const test_support::FolderState files = test_support::StateOf(dir.path());
  {
    // Every temporary file of the Pack: the new memo file's close is checked.
    test_support::FailingClose failing("/XBT");
    EXPECT_THROW(t.Pack(), Exception);
  }
  test_support::ExpectSameState(files, test_support::StateOf(dir.path()));
  EXPECT_EQ(All(t), before);
}

// Pack puts the packed memo file in place before the packed table. When the
// table's rename is then refused, the old memo file comes back under its name
// through the second name it was given first, and the table goes on with its
// old files. Where the old memo file can't come back (its second name could
// not be made, or the rename back is refused as well), the old table must not
// go on beside the packed memo file, whose values lie where the packed
// records put them: the table is closed, and the message names the file that
// makes the table whole again and the name it must be given. The index is
// built again from the table that stays; a packed table put in place by hand
// needs a rebuild, which the message asks for. A memo file that is a
// symbolic link comes back too: the file it names gets its old bytes back
// and the link stays.
TEST_P(DatasetWrite, APackWhoseTableCannotBeRenamedLeavesNoTableBesideTheWrongMemoFile) {
  struct Case {
    const char* folder;
    bool refuse_link;            // the old memo file gets no second name
    bool refuse_rename_back;     // the second name can't be renamed back
    bool memo_is_link = false;   // the memo file's name is a link to "kept/parts.dbt"
    bool table_is_link = false;  // the table's name is a link to "kept/parts.dbf"
  };
  for (const Case& c :
       {Case{"memo_back", false, false}, Case{"rename_back_refused", false, true},
        Case{"no_second_name", true, false}, Case{"memo_link_back", false, false, true},
        Case{"memo_link_rename_back_refused", false, true, true},
        Case{"table_link_no_second_name", true, false, false, true}}) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = dir.path() / c.folder;
    std::filesystem::create_directory(folder);
    const std::string table = (folder / "parts.dbf").string();
    const std::string memo_file = (folder / "parts.dbt").string();
    const std::string ntx = (folder / "parts.ntx").string();
    {
      TXBDBFNTX made;
      Configure(made, table, options);
      AddFieldDefs(made, kFields);
      TXBNTXBag* bag = made.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx);
      bag->AddOrder()->KeyExpresion = "NAME";
      made.CreateTable();
    }
    std::filesystem::create_directory(folder / "kept");
    for (const auto& [linked, name] :
         {std::pair{c.memo_is_link, memo_file}, {c.table_is_link, table}})
      if (linked) {
        const std::string file_name = std::filesystem::path(name).filename().string();
        std::filesystem::rename(name, folder / "kept" / file_name);
        std::filesystem::create_symlink("kept/" + file_name, name);
      }
    // The files the names lead to.
    const std::string memo_target =
        c.memo_is_link ? std::filesystem::canonical(memo_file).string() : memo_file;
    const std::string table_target =
        c.table_is_link ? std::filesystem::canonical(table).string() : table;
    // Where the packed table is written: beside the file the table's name leads to.
    const std::string table_folder = std::filesystem::path(table_target).parent_path().string();
    TXBDBFNTX t;
    Configure(t, table, options);
    test_support::OpenWithNtx(t, ntx);
    AppendLongNotesToPack(t);
    const std::vector<std::string> before = All(t);
    std::vector<std::string> packed;
    for (t.First(); !t.Eof(); t.Next())
      if (!t.IsActiveRecordDeleted())
        packed.push_back(std::to_string(packed.size() + 1) + " " + Describe(t));
    const std::string memo_before = ReadFileBytes(memo_file);

    std::string message;
    {
      test_support::RefusedNames refused([&](const std::string& from, const std::string& to) {
        if (to == table_target) return true;
        if (to.ends_with(".memo")) return c.refuse_link;
        return from.ends_with(".memo") && to == memo_target && c.refuse_rename_back;
      });
      try {
        t.Pack();
        ADD_FAILURE() << "the pack succeeded";
      } catch (const Exception& e) {
        message = e.Message();
      }
    }
    const std::string refused = "\" to \"" + table + "\": " + xb::ErrorText(EPERM);
    EXPECT_TRUE(
        message.starts_with("TXBSmartDBF.Pack: Can not rename file \"" + table_folder + "/XBT"))
        << message;
    EXPECT_NE(message.find(refused), std::string::npos) << message;

    // Whatever can still be read of the table is what it held.
    for (int n = 1; n <= 6; ++n) {
      try {
        t.SetRecNo(n);
        EXPECT_EQ(std::to_string(t.RecNo()) + (t.IsActiveRecordDeleted() ? "*" : " ") + Describe(t),
                  before[n - 1]);
      } catch (const Exception&) {
      }
    }

    if (!c.refuse_link && !c.refuse_rename_back) {
      EXPECT_TRUE(message.ends_with(refused)) << message;
      EXPECT_TRUE(t.Active());
      EXPECT_EQ(All(t), before);
      EXPECT_EQ(ReadFileBytes(memo_file), memo_before);
      EXPECT_EQ(std::filesystem::is_symlink(memo_file), c.memo_is_link);
      t.Close();
    } else {
      EXPECT_FALSE(t.Active());
      // The file the message names, and the name it must be given.
      const std::string kept_as = "is kept as \"";
      const size_t at = message.find(kept_as);
      ASSERT_NE(at, std::string::npos) << message;
      const size_t from = at + kept_as.size();
      const std::string kept = message.substr(from, message.find('"', from) - from);
      EXPECT_EQ(std::filesystem::path(kept).parent_path().string(), table_folder);
      const std::string name = c.refuse_link ? table_target : memo_target;
      EXPECT_NE(message.find("\"" + kept + "\" and must be renamed to \"" + name + "\""),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("The memo file \"" + memo_file + "\" was already replaced"),
                std::string::npos)
          << message;
      EXPECT_EQ(message.find("(Reindex)") != std::string::npos, c.refuse_link) << message;
      EXPECT_NE(ReadFileBytes(memo_file), memo_before);
      if (c.refuse_rename_back) {
        EXPECT_EQ(ReadFileBytes(kept), memo_before);
      }
      ASSERT_EQ(std::rename(kept.c_str(), name.c_str()), 0);
      EXPECT_EQ(std::filesystem::is_symlink(memo_file), c.memo_is_link);
      EXPECT_EQ(std::filesystem::is_symlink(table), c.table_is_link);
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      EXPECT_NE(e.path().filename().string().substr(0, 3), "XBT") << e.path();
    // The table opens with the files that go together and reads every value,
    // in the index's order too.
    TXBDBFNTX again;
    Configure(again, table, options);
    TXBNTXIndex* index = test_support::OpenWithNtx(again, ntx);
    if (c.refuse_link) again.ReindexAll();
    EXPECT_EQ(All(again), c.refuse_link ? packed : before);
    EXPECT_NO_THROW(index->VerifyIndex());
  }
}

// A table and its memo file kept in a caller's streams: Pack puts the packed
// memo into its stream before the packed table into the table's. Where the
// table's stream then refuses the packed table, the memo stream gets its old
// bytes back and the table goes on as it was. Where a stream refuses its old
// bytes too, the old table must not go on beside what the memo stream holds
// now: the table is closed, and the message says the streams may no longer
// go together.
TEST_P(DatasetWrite, APackIntoStreamsThatRefuseItLeavesNoTableBesideTheWrongMemo) {
  struct Case {
    const char* what;
    bool table_refuses;
    bool memo_refuses;
    bool goes_on;
  };
  const Case cases[] = {
      {"the table's stream refuses", true, false, true},
      {"the memo stream refuses", false, true, false},
      {"both refuse", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FaultStream dbf, lob;
    auto configure = [&](TXBSmartDBF& t) {
      Configure(t, dir.File("held.dbf"), options);
      t.SetStorageType(pstOuterStream);
      t.SetOuterStream(&dbf);
      t.SetLobOuterStream(&lob);
    };
    {
      TXBDBFNTX t;
      configure(t);
      AddFieldDefs(t, kFields);
      t.CreateTable();
    }
    TXBDBFNTX t;
    configure(t);
    t.Open();
    AppendLongNotesToPack(t);
    const std::vector<std::string> before = All(t);
    const std::vector<char> table_before = dbf.Bytes(), memo_before = lob.Bytes();
    dbf.fail_writes = c.table_refuses;
    lob.fail_writes = c.memo_refuses;
    const std::string message = RefusedPackMessage(t);
    dbf.fail_writes = lob.fail_writes = false;
    constexpr std::string_view kApart =
        " The table's stream and its memo stream could not be given their old bytes back, and "
        "may no longer go together. The table is closed.";
    EXPECT_EQ(message.ends_with(kApart), !c.goes_on) << message;
    EXPECT_EQ(t.Active(), c.goes_on);
    if (c.goes_on) {
      EXPECT_EQ(All(t), before);
      EXPECT_EQ(dbf.Bytes(), table_before);
      EXPECT_EQ(lob.Bytes(), memo_before);
    }
  }
}

// A table without a memo file kept in a caller's stream whose write of the
// packed table is cut off part way: the stream gets its old bytes back and
// the table goes on as it was; where the stream refuses those too, the table
// is closed (it would read a table half packed) and the message says so.
TEST_P(DatasetWrite, APackIntoAStreamThatCutsItOffLeavesNoHalfPackedTable) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 5, 0}};
  struct Case {
    const char* what;
    bool refused_from_then_on;
  };
  for (const Case& c : {Case{"only the packed table's write is cut off", false},
                        Case{"every write from the packed table's on is cut off", true}}) {
    SCOPED_TRACE(c.what);
    test_support::FaultStream dbf;
    auto configure = [&](TXBSmartDBF& t) {
      Configure(t, dir.File("held.dbf"), options);
      t.SetStorageType(pstOuterStream);
      t.SetOuterStream(&dbf);
    };
    {
      TXBDBFNTX t;
      configure(t);
      AddFieldDefs(t, fields);
      t.CreateTable();
    }
    TXBDBFNTX t;
    configure(t);
    t.Open();
    for (int i = 1; i <= 40; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("PART" + std::to_string(i));
      t.FieldByName("QTY")->SetAsInteger(i);
      t.Post();
    }
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
    auto all = [&t] {
      std::vector<std::string> out;
      for (t.First(); !t.Eof(); t.Next())
        out.push_back(std::to_string(t.RecNo()) + (t.IsActiveRecordDeleted() ? "*" : " ") +
                      t.FieldByName("NAME")->AsString() + "," + t.FieldByName("QTY")->AsString());
      return out;
    };
    const std::vector<std::string> before = all();
    const std::vector<char> table_before = dbf.Bytes();
    dbf.torn_writes = true;
    (c.refused_from_then_on ? dbf.fail_writes_from : dbf.fail_write_at) = dbf.writes + 1;
    const std::string message = RefusedPackMessage(t);
    dbf.fail_writes_from = dbf.fail_write_at = 0;
    dbf.torn_writes = false;
    constexpr std::string_view kClosed =
        " The table's stream could not be given its old bytes back and may hold the packed "
        "table in part. The table is closed.";
    EXPECT_EQ(message.ends_with(kClosed), c.refused_from_then_on) << message;
    EXPECT_EQ(t.Active(), !c.refused_from_then_on);
    if (!c.refused_from_then_on) {
      EXPECT_EQ(all(), before);
      EXPECT_EQ(dbf.Bytes(), table_before);
    }
  }
}

TEST_P(DatasetWrite, PackRefusesRecordsThatDoNotDecrypt) {
  if (!GetParam()) GTEST_SKIP() << "needs the cipher";
  {
    TXBDBFNTX t;
    OpenTable(t);
    AppendRows(t, 4);
    t.Close();
  }
  const std::string before = ReadFileBytes(path);
  TXBDBFNTX t;
  options.password = "another password";
  OpenTable(t);
  EXPECT_THROW(t.Pack(), Exception);
  t.Close();
  EXPECT_EQ(ReadFileBytes(path), before);
}

using test_support::FileSizeLimit;

// An append whose record write fails part way, on a table held exclusively
// (no locks, the header count stored through the mapped header) and on one
// shared with others (locks, the header written): the error is raised, no
// part of the record stays in the file, the header count stays that of the
// records before, and the next append takes the record number the failed
// one would have had. Outside readers see every record while the table is
// still open and after it is closed.
TEST_P(DatasetWrite, AFailedAppendLeavesTheRecordsBeforeItWhole) {
  for (uint32_t access : {0x02u, 0x42u}) {
    SCOPED_TRACE("access mode " + std::to_string(access));
    const std::string table = dir.File("fail" + std::to_string(access) + ".dbf");
    TableOptions o = options;
    o.access_mode = access;
    CreateTable(table, {{"NAME", 'C', 12, 0}, {"QTY", 'N', 5, 0}, {"DAY", 'D', 8, 0}}, o);
    TXBDBFNTX t;
    Configure(t, table, o);
    t.Open();
    auto append = [&t](int i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("PART" + std::to_string(i));
      t.FieldByName("QTY")->SetAsInteger(i);
      t.FieldByName("DAY")->SetAsDateTime(EncodeDate(2024, 3, i));
      t.Post();
    };
    for (int i = 1; i <= 3; ++i) append(i);
    EXPECT_EQ(HeaderCount(table), 3u);
    const std::string before = ReadFileBytes(table);
    std::string error;
    {
      FileSizeLimit limit(before.size() + t.RecordSize() / 2);
      try {
        append(4);
      } catch (const Exception& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error.rfind("TXBSmartDBF: ", 0), 0u) << error;
    EXPECT_EQ(ReadFileBytes(table), before);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 3);
    append(5);
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_EQ(HeaderCount(table), 4u);
    const std::string expected =
        " |'PART1'|1|datetime.date(2024, 3, 1)\n"
        " |'PART2'|2|datetime.date(2024, 3, 2)\n"
        " |'PART3'|3|datetime.date(2024, 3, 3)\n"
        " |'PART5'|5|datetime.date(2024, 3, 5)\n";
    if (!GetParam()) {
      EXPECT_EQ(DbfreadDump(table), expected);
    }
    t.Close();
    if (!GetParam()) {
      EXPECT_EQ(DbfreadDump(table), expected);
    }
    Configure(t, table, o);
    t.Open();
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME")->AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"PART1", "PART2", "PART3", "PART5"}));
  }
}

Row RunRow(size_t i) {
  const int k = int(i) + 1;
  return {"PART" + std::to_string(k),
          k % 1000,
          k + 0.5,
          EncodeDate(2024, 1 + k % 12, 1 + k % 28),
          k % 3 == 0,
          k % 500 == 0 ? "note " + std::to_string(k) : std::string()};
}

// A run of appends long enough for several long writes: on a table held
// exclusively (gathered) and on a shared one (one write a record), the
// table and memo files get the bytes of appends made one by one; the header
// counts every record as the run ends, and the records read back.
TEST_P(DatasetWrite, AnAppendRunWritesWhatAppendsOneByOneWrite) {
  constexpr size_t kRows = 13000;  // more than two gathered writes of 45-byte records
  for (uint32_t access : {0x02u, 0x42u}) {
    SCOPED_TRACE("access mode " + std::to_string(access));
    TableOptions o = options;
    o.access_mode = access;
    const std::string run = dir.File("run" + std::to_string(access) + ".dbf");
    const std::string single = dir.File("single" + std::to_string(access) + ".dbf");
    CreateTable(run, kFields, o);
    CreateTable(single, kFields, o);
    TXBDBFNTX a, b;
    Configure(a, run, o);
    a.Open();
    a.DisableControls();
    a.AppendRun(kRows, [&a](size_t i) { Fill(a, RunRow(i)); });
    a.EnableControls();
    EXPECT_EQ(HeaderCount(run), kRows);
    EXPECT_EQ(ReadFileBytes(run).size(), HeaderSize(run) + kRows * a.RecordSize());
    EXPECT_EQ(a.RecordCount(), int(kRows));
    a.Last();
    EXPECT_EQ(Describe(a), "PART13000,0,13000.5,False,note 13000");
    a.SetRecNo(500);
    EXPECT_EQ(Describe(a), "PART500,500,500.5,False,note 500");
    a.Close();
    Configure(b, single, o);
    b.Open();
    for (size_t i = 0; i < kRows; ++i) {
      b.Append();
      Fill(b, RunRow(i));
      b.Post();
    }
    b.Close();
    EXPECT_TRUE(ReadFileBytes(run) == ReadFileBytes(single));
    EXPECT_TRUE(ReadFileBytes(dir.File("run" + std::to_string(access) + ".dbt")) ==
                ReadFileBytes(dir.File("single" + std::to_string(access) + ".dbt")));
  }
}

// A run over plain fields with the controls disabled writes its records
// without the data set's steps around each: the file holds the bytes of
// appends made one by one, and the run leaves the data set where such a run
// with the steps leaves it (controls enabled). A handler of those steps
// (here one that fills a field of each new record, one that counts the
// posts, one that looks at each scroll) keeps them for every record.
TEST_P(DatasetWrite, AnAppendRunWithoutStepsToSeeWritesWhatAppendsOneByOneWrite) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 12, 0},
                                         {"QTY", 'N', 5, 0},
                                         {"PRICE", 'N', 8, 2},
                                         {"DAY", 'D', 8, 0},
                                         {"OK", 'L', 1, 0}};
  constexpr size_t kRows = 13000;  // several gathered writes
  const auto fill = [](TXBSmartDBF& t, size_t i) {
    const Row r = RunRow(i);
    t.FieldByName("NAME")->SetAsString(r.name);
    if (i % 7 != 3) t.FieldByName("QTY")->SetAsInteger(r.qty);  // some left as new
    t.FieldByName("PRICE")->SetAsFloat(r.price);
    t.FieldByName("DAY")->SetAsDateTime(r.day);
    t.FieldByName("OK")->SetAsBoolean(r.ok);
  };
  const auto state = [](TXBSmartDBF& t) {
    std::string s = std::to_string(t.RecNo()) + (t.Bof() ? " bof" : "") + (t.Eof() ? " eof" : "") +
                    " " + t.FieldByName("NAME")->AsString() + " " + std::to_string(t.RecordCount());
    t.Prior();
    s += " / " + t.FieldByName("NAME")->AsString();
    t.Next();
    t.Next();
    s += " / " + std::string(t.Eof() ? "eof" : "more");
    return s;
  };
  struct Case {
    const char* name;
    bool controls_disabled;
    int handler;  // 0 none, 1 OnNewRecord, 2 AfterPost, 3 AfterScroll, 4 OnFilterRecord
  };
  const Case cases[] = {{"lean", true, 0},        {"controls enabled", false, 0},
                        {"OnNewRecord", true, 1}, {"AfterPost", true, 2},
                        {"AfterScroll", true, 3}, {"OnFilterRecord", true, 4}};
  std::string one_by_one, one_by_one_with_new;
  {
    for (int with_new : {0, 1}) {
      const std::string single = dir.File("single" + std::to_string(with_new) + ".dbf");
      CreateTable(single, fields, options);
      TXBDBFNTX b;
      Configure(b, single, options);
      b.Open();
      b.Append();  // a record before the run
      b.FieldByName("NAME")->SetAsString("BEFORE");
      b.Post();
      for (size_t i = 0; i < kRows; ++i) {
        b.Append();
        if (with_new) b.FieldByName("QTY")->SetAsInteger(7);
        fill(b, i);
        b.Post();
      }
      b.Close();
      (with_new ? one_by_one_with_new : one_by_one) = ReadFileBytes(single);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = dir.File(std::string("run_") + std::to_string(c.handler) +
                                     (c.controls_disabled ? "d" : "e") + ".dbf");
    CreateTable(run, fields, options);
    TXBDBFNTX a;
    Configure(a, run, options);
    a.Open();
    a.Append();
    a.FieldByName("NAME")->SetAsString("BEFORE");
    a.Post();
    a.First();
    size_t seen = 0;
    if (c.handler == 1) a.OnNewRecord = [](TDataSet& t) { t.FieldByName("QTY")->SetAsInteger(7); };
    if (c.handler == 2) a.AfterPost = [&seen](TDataSet&) { ++seen; };
    if (c.handler == 3) a.AfterScroll = [&seen](TDataSet&) { ++seen; };
    if (c.handler == 4) {
      a.OnFilterRecord = [&seen](TDataSet&, bool& accept) {
        ++seen;
        accept = true;
      };
      a.SetFiltered(true);
    }
    if (c.controls_disabled) a.DisableControls();
    a.AppendRun(kRows, [&](size_t i) { fill(a, i); });
    if (c.controls_disabled) a.EnableControls();
    if (c.handler == 2) EXPECT_EQ(seen, kRows);
    if (c.handler == 3) EXPECT_GE(seen, kRows);
    if (c.handler == 4) EXPECT_GE(seen, kRows);
    a.SetFiltered(false);
    a.OnFilterRecord = nullptr;
    a.OnNewRecord = nullptr;
    a.AfterPost = nullptr;
    a.AfterScroll = nullptr;
    EXPECT_EQ(state(a), std::to_string(kRows + 1) + " PART13000 13001 / PART12999 / eof");
    EXPECT_EQ(HeaderCount(run), kRows + 1);
    a.Close();
    EXPECT_TRUE(ReadFileBytes(run) == (c.handler == 1 ? one_by_one_with_new : one_by_one));
  }
}

// A run that fails keeps the records appended before the failure, whole and
// counted by the header, whether the caller's fill fails or a long write
// does (the file limit between two of them): the table goes on from there,
// and reads back what it holds, also for an outside reader.
TEST_P(DatasetWrite, AnAppendRunThatFailsKeepsTheRecordsBeforeIt) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 40, 0}, {"QTY", 'N', 5, 0}};
  const auto fill = [](TXBSmartDBF& t, size_t i) {
    t.FieldByName("NAME")->SetAsString("PART" + std::to_string(i + 1));
    t.FieldByName("QTY")->SetAsInteger(int(i % 1000));
  };
  for (const bool write_fails : {false, true})
    for (const bool lean : {false, true}) {
      SCOPED_TRACE(write_fails ? "a write fails" : "the fill fails");
      SCOPED_TRACE(lean ? "controls disabled" : "controls enabled");
      const std::string table =
          dir.File(std::string(write_fails ? "write" : "fill") + (lean ? "_lean" : "") + ".dbf");
      CreateTable(table, fields, options);
      TXBDBFNTX t;
      Configure(t, table, options);
      t.Open();
      if (lean) t.DisableControls();
      const int64_t header = HeaderSize(table), size = t.RecordSize();
      std::string error;
      try {
        std::optional<test_support::FileSizeLimit> limit;
        if (write_fails) limit.emplace(header + 9000 * size);
        t.AppendRun(12000, [&](size_t i) {
          if (!write_fails && i == 7000) throw Exception("the fill fails");
          fill(t, i);
        });
      } catch (const Exception& e) {
        error = e.what();
      }
      if (lean) t.EnableControls();
      EXPECT_EQ(error, write_fails ? "TXBSmartDBF: " + test_support::FileTooLargeText()
                                   : "the fill fails");
      // The data set is left browsing on the first record.
      EXPECT_EQ(t.State(), dsBrowse);
      EXPECT_EQ(t.RecNo(), 1);
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "PART1");
      const uint32_t kept = HeaderCount(table);
      if (!write_fails) EXPECT_EQ(kept, 7000u);
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, 9000u);
      EXPECT_EQ(int64_t(ReadFileBytes(table).size()), header + int64_t(kept) * size);
      EXPECT_EQ(t.RecordCount(), int(kept));
      t.Append();
      fill(t, kept);
      t.Post();
      EXPECT_EQ(t.RecNo(), int(kept) + 1);
      t.Close();
      Configure(t, table, options);
      t.Open();
      int n = 0;
      for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName("NAME")->AsString() == "PART" + std::to_string(++n))
          continue;
        else
          ADD_FAILURE() << "record " << n << " holds " << t.FieldByName("NAME")->AsString();
      EXPECT_EQ(n, int(kept) + 1);
      t.Close();
      if (!GetParam()) {
        const std::string dump = RunScriptOn(table, "/usr/bin/python3", ".count.py",
                                             "import sys, dbfread\n"
                                             "print(len(dbfread.DBF(sys.argv[1], load=True)))\n");
        EXPECT_EQ(dump, std::to_string(kept + 1) + "\n");
      }
    }
}

// Records gathered in the clear are encrypted together when they are
// written, under the cipher's activation they were taken with: a run whose
// fill activates the cipher anew fails as a write does, keeping whole the
// records written before and nothing of the others.
TEST_P(DatasetWrite, AnAppendRunFailsWhenTheCipherIsActivatedAnewInIt) {
  if (!GetParam()) GTEST_SKIP() << "a table in the clear";
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 40, 0}};
  for (const bool lean : {false, true}) {
    SCOPED_TRACE(lean ? "controls disabled" : "controls enabled");
    const std::string table = dir.File(lean ? "anew_lean.dbf" : "anew.dbf");
    CreateTable(table, fields, options);
    TXBDBFNTX t;
    Configure(t, table, options);
    t.Open();
    if (lean) t.DisableControls();
    std::string error;
    try {
      t.AppendRun(12000, [&](size_t i) {
        if (i == 9000) {
          t.Crypt().SetActive(false);
          t.Crypt().SetActive(true);
        }
        t.FieldByName("NAME")->SetAsString("PART" + std::to_string(i + 1));
      });
    } catch (const Exception& e) {
      error = e.what();
    }
    if (lean) t.EnableControls();
    EXPECT_EQ(error, "TXBSmartDBF: the cipher changed while records were appended.");
    const uint32_t kept = HeaderCount(table);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 9000u);
    EXPECT_EQ(int64_t(ReadFileBytes(table).size()),
              HeaderSize(table) + int64_t(kept) * t.RecordSize());
    t.Close();
    Configure(t, table, options);
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next())
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "PART" + std::to_string(++n));
    EXPECT_EQ(n, int(kept));
  }
}

// SetTextBytes leaves what SetAsString leaves: the same record bytes (texts
// empty without an address, short, exact, too long, with a zero inside, with high bytes; plain and
// OEM tables), the same OnValidate call, the same refusals (a read-only
// field, a record not being written).
TEST_P(DatasetWrite, SetTextBytesDoesWhatSetAsStringDoes) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 12, 0}, {"CODE", 'C', 5, 0}};
  const std::string_view texts[] = {std::string_view(),
                                    "",
                                    "abc",
                                    "exactly12chr",
                                    "longer than twelve bytes",
                                    std::string_view("ab\0cd", 5),
                                    "\x8E\xE9\x80 high"};
  for (const bool oem : {false, true}) {
    SCOPED_TRACE(oem ? "OEM" : "code page");
    const std::string straight = dir.File(oem ? "s_oem.dbf" : "s.dbf");
    const std::string through = dir.File(oem ? "t_oem.dbf" : "t.dbf");
    CreateTable(straight, fields, options);
    CreateTable(through, fields, options);
    TXBDBFNTX a, b;
    for (auto [t, path] : {std::pair<TXBDBFNTX*, std::string>{&a, straight}, {&b, through}}) {
      Configure(*t, path, options);
      t->SetOEM(oem);
      t->Open();
    }
    std::vector<std::string> seen_a, seen_b;
    a.FieldByName("CODE")->OnValidate = [&](TField& f) { seen_a.push_back(f.AsString()); };
    b.FieldByName("CODE")->OnValidate = [&](TField& f) { seen_b.push_back(f.AsString()); };
    for (const std::string_view text : texts) {
      a.Append();
      a.SetTextBytes(a.FieldByName("NAME"), text);
      a.SetTextBytes(a.FieldByName("CODE"), text);
      a.Post();
      b.Append();
      b.FieldByName("NAME")->SetAsString(std::string(text));
      b.FieldByName("CODE")->SetAsString(std::string(text));
      b.Post();
    }
    EXPECT_EQ(seen_a, seen_b);
    const auto refusal = [](const std::function<void()>& set) {
      try {
        set();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string("none");
    };
    a.FieldByName("NAME")->SetReadOnly(true);
    b.FieldByName("NAME")->SetReadOnly(true);
    a.Append();
    b.Append();
    const std::string read_only = refusal([&] { a.SetTextBytes(a.FieldByName("NAME"), "x"); });
    EXPECT_EQ(read_only, refusal([&] { b.FieldByName("NAME")->SetAsString("x"); }));
    EXPECT_NE(read_only, "none");
    a.Cancel();
    b.Cancel();
    a.FieldByName("NAME")->SetReadOnly(false);
    b.FieldByName("NAME")->SetReadOnly(false);
    const std::string browsing = refusal([&] { a.SetTextBytes(a.FieldByName("NAME"), "x"); });
    EXPECT_EQ(browsing, refusal([&] { b.FieldByName("NAME")->SetAsString("x"); }));
    EXPECT_NE(browsing, "none");
    a.Close();
    b.Close();
    EXPECT_TRUE(ReadFileBytes(straight) == ReadFileBytes(through));
  }
}

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, DatasetWrite, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Gost" : "Plain"; });

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST(DatasetWriteMore, AutoIncrementValuesComeFromTheDescriptorOnDisk) {
  TempDir dir;
  std::string path = dir.File("auto.dbf");
  TableOptions o;
  o.version = xBaseVII;
  CreateTable(path, {{"ID", '+', 4, 0}, {"NAME", 'C', 6, 0}}, o);
  std::vector<int> ids;
  for (int round = 0; round < 2; ++round) {  // the counter survives a reopen
    TXBDBFNTX t;
    Configure(t, path, o);
    t.Open();
    for (int i = 0; i < 2; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N");
      t.FieldByName("ID")->SetAsInteger(99);  // ignored: only the engine sets it
      t.Post();
      ids.push_back(t.FieldByName("ID")->AsInteger());
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DatasetWriteMore, AMarkedRecordComesBackWhenItsFlagIsCleared) {
  TempDir dir;
  std::string path = dir.File("r.dbf");
  CreateTable(path, {{"NAME", 'C', 6, 0}});
  TXBDBFNTX t;
  Configure(t, path, {});
  t.Open();
  t.Append();
  t.FieldByName("NAME")->SetAsString("A");
  t.Post();
  t.MarkDeleted();
  EXPECT_TRUE(t.IsActiveRecordDeleted());
  t.WriteDeletedFlag(false);
  EXPECT_FALSE(t.IsActiveRecordDeleted());
  t.Close();
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes[HeaderSize(path)], ' ');
}

TEST(DatasetWriteMore, PackRefusesAForeignFlagAndKeepsThePermissions) {
  TempDir dir;
  std::string path = dir.File("p.dbf");
  CreateTable(path, {{"NAME", 'C', 6, 0}});
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    for (const char* n : {"A", "B", "C"}) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(n);
      t.Post();
    }
    t.SetRecNo(1);
    t.MarkDeleted();
  }
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  std::string bytes = ReadFileBytes(path);
  std::string foreign = bytes;
  foreign[HeaderSize(path) + 7] = '#';  // record 2
  WriteFileBytes(path, foreign);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    EXPECT_THROW(t.Pack(), Exception);
  }
  EXPECT_EQ(ReadFileBytes(path), foreign);
  WriteFileBytes(path, bytes);
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    t.Pack();
    EXPECT_EQ(t.RecordCount(), 2);
  }
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

// A new table, its memo file and its index, made in a setgid folder with a
// default ACL, get what any program's new file gets there: the folder's
// group, the default ACL's entries with the mask rw-.
TEST(DatasetWriteMore, ANewTablesFilesAreMadeAsAnyCreateMakesThem) {
  TempDir dir;
  const std::string folder = dir.File("database");
  std::filesystem::create_directory(folder);
  if (!test_support::MakeSharedFolder(folder))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
  const test_support::FileAccess expected = test_support::OrdinaryCreateIn(folder);
  ASSERT_EQ(expected.group, test_support::kQualityGroup);
  {
    TXBDBFNTX t;
    Configure(t, folder + "/actions.dbf", {});
    test_support::AddField(t.DBFFieldDefs(), "NOTE", 'M', 10);
    test_support::CreateNamedNtxTable(t, folder + "/actions.ntx");
    t.Close();
  }
  for (const char* file : {"actions.dbf", "actions.dbt", "actions.ntx"})
    EXPECT_EQ(test_support::AccessOf(folder + "/" + file), expected) << file;
}

// A pack replaces the table and its memo file, a reindex the index: each
// keeps the group and the ACL the department gave it.
TEST(DatasetWriteMore, PackAndReindexKeepTheFilesGroupsAndAcls) {
  using test_support::AccessOf;
  TempDir dir;
  const std::string path = dir.File("actions.dbf");
  const std::string memo = dir.File("actions.dbt");
  const std::string ntx = dir.File("actions.ntx");
  {
    TXBDBFNTX t;
    Configure(t, path, {});
    test_support::AddField(t.DBFFieldDefs(), "NOTE", 'M', 10);
    test_support::CreateNamedNtxTable(t, ntx);
    for (const char* n : {"A", "B", "C"}) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(n);
      t.FieldByName("NOTE")->SetAsString(std::string("note ") + n);
      t.Post();
    }
    t.Close();
  }
  std::vector<test_support::FileAccess> shared;
  gid_t group = test_support::kQualityGroup;
  for (const std::string& file : {path, memo, ntx}) {
    if (!test_support::SetAcl(file, test_support::kAccessAclName,
                              test_support::AclWithGroup(test_support::kOtherGroup)))
      GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
    ASSERT_EQ(::chown(file.c_str(), 0, group++), 0);
    shared.push_back(AccessOf(file));
  }
  TXBDBFNTX t;
  Configure(t, path, {});
  test_support::OpenWithNtx(t, ntx);
  t.SetRecNo(2);
  t.MarkDeleted();
  t.Pack();
  t.ReindexAll();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  EXPECT_EQ(AccessOf(path), shared[0]) << "table";
  EXPECT_EQ(AccessOf(memo), shared[1]) << "memo file";
  EXPECT_EQ(AccessOf(ntx), shared[2]) << "index";
}

TEST(DatasetWriteMore, ADetailWithoutMasterFieldsFollowsTheMastersEnds) {
  TempDir dir;
  std::string mpath = dir.File("m.dbf"), dpath = dir.File("d.dbf");
  CreateTable(mpath, {{"NAME", 'C', 6, 0}});
  CreateTable(dpath, {{"NAME", 'C', 6, 0}});
  TXBDBFNTX master, detail;
  Configure(master, mpath, {});
  Configure(detail, dpath, {});
  master.Open();
  detail.Open();
  for (TXBDBFNTX* t : {&master, &detail})
    for (const char* n : {"A", "B", "C", "D"}) {
      t->Append();
      t->FieldByName("NAME")->SetAsString(n);
      t->Post();
    }
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetDataSource(&source);
  master.First();
  EXPECT_EQ(detail.RecNo(), 1);
  master.Next();
  master.Next();
  EXPECT_EQ(detail.RecNo(), 3);  // moved by the master's scroll distance
  master.Last();
  EXPECT_EQ(detail.RecNo(), 4);
  detail.SetDataSource(nullptr);
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST(DatasetWriteMore, ABufferSizeChangedWhileOpenKeepsTheWorkAreaOfTheOpen) {
  TempDir dir;
  std::string path = dir.File("b.dbf");
  CreateTable(path, {{"NAME", 'C', 9, 0}});
  TXBDBFNTX t;
  Configure(t, path, {});
  t.SetBufferSize(20);
  t.Open();
  for (int i = 1; i <= 12; ++i) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("N" + std::to_string(i));
    t.Post();
  }
  t.SetBufferSize(4096);
  EXPECT_TRUE(t.Locate("NAME", Variant("N12"), {}));
  EXPECT_EQ(t.RecNo(), 12);
  t.SetRecNo(3);
  t.MarkDeleted();
  t.Pack();
  EXPECT_EQ(t.RecordCount(), 11);
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST(DatasetWriteMore, AStoredFormCreatesTheTableFirstThenOpensIt) {
  TempDir dir;
  std::string path = dir.File("form.dbf");
  TXBDBFNTX t;
  Configure(t, path, {});
  TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
  d.SetName("NAME");
  d.Setfield_type('C');
  d.Setlen(8);
  t.BeginLoading();
  t.SetActive(true);  // read before CreateNow, as a stored form may
  t.SetCreateNow(true);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(t.Active());
  t.Loaded();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FieldCount(), 1);
}

}  // namespace
}  // namespace dataset_test
