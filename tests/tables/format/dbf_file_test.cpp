// Table file creation, header checks and the reading of field descriptors,
// with outside readers (python3-dbfread, Perl XBase) as oracles.
#include "tables/format/dbf_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/format/field_values.h"
#include "tables/format/memo_file.h"
#include "tests/support/damaged_bytes.h"

namespace fs = std::filesystem;

namespace {

// Tests the writing of new xBase table files and the reading of their headers and field
// descriptors, checking exact bytes, version rules, type-letter rules and damaged input, with
// python3-dbfread and Perl XBase as outside readers. The DbfFile fixture gives each test its own
// temporary directory and a table path inside it. Create writes a table there. Bytes and PutBytes
// read or replace the raw file, and Read or ExpectNotDbf then open it and run ReadTableHeader
// before ReadFieldDescriptors. The FieldDefsCollection tests work on definitions in memory alone.
struct FieldSpec {
  const char* name;
  char letter;
  uint16_t len, dec;
};

// Every test starts from a fresh directory made by mkdtemp, and TearDown deletes it whole, so memo
// files written next to the table go with it.
class DbfFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qv_dbf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/table.dbf";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Definitions are appended in the order of the specs, and that order fixes both the descriptor
  // positions in the header and the field offsets in the record.
  static void Fill(TXBDBFFieldDefs& defs, const std::vector<FieldSpec>& fields) {
    for (const auto& f : fields) {
      TXBDBFFieldDef& d = defs.Add();
      d.SetName(f.name);
      d.Setfield_type(f.letter);
      d.Setlen(f.len);
      d.Setdec(f.dec);
    }
  }

  // Writes a table with no records at path_ from the given specs under version v. The last
  // argument false leaves names untranslated; the OEM test passes true. The result carries the
  // header, its size, the record size and whether a memo file is needed.
  NewTableResult Create(const std::vector<FieldSpec>& fields, xBaseVersion v = xBaseIII) {
    TXBDBFFieldDefs defs(v);
    Fill(defs, fields);
    TProxyStream s;
    s.SetFileName(path_);
    s.AccessMode().SetAccessMode(2);
    return WriteNewTableFile(s, defs, v, 0, false);
  }

  // The istreambuf_iterator copies every byte, including NUL, 0x0D and 0x1A, so tests can index
  // the raw header.
  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Truncating matters because damaged images are often shorter than the file already on disk, and
  // no old tail may survive.
  void PutBytes(const std::string& bytes) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Opens the table file and reads its header and descriptors.
  DbfFileInfo Read(TXBDBFFieldDefs& defs, bool oem = false) {
    TProxyStream s;
    s.SetFileName(path_);
    s.AccessMode().SetAccessMode(2);
    // A failed open throws the same Exception type the readers throw, so the damage test counts it
    // among the refusals.
    if (s.Open() < 0) throw Exception("open failed");
    // The header must be read first, because the returned info supplies the version and header
    // size that the descriptor reader needs.
    DbfFileInfo info = ReadTableHeader(s, path_);
    ReadFieldDescriptors(s, info, defs, oem, path_);
    return info;
  }

  // Expects the bad-file error, and the table file closed again.
  void ExpectNotDbf() {
    TXBDBFFieldDefs defs;
    TProxyStream s;
    s.SetFileName(path_);
    s.AccessMode().SetAccessMode(2);
    ASSERT_GE(s.Open(), 0);
    try {
      DbfFileInfo info = ReadTableHeader(s, path_);
      ReadFieldDescriptors(s, info, defs, false, path_);
      // This is reached only when both reads accept the file.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "TXBSmartDBF.InternalOpen: File \"" + path_ + "\" is not DBF file");
    }
    // The stream is still in scope here, so this checks that the reader closed it itself when it
    // refused the file.
    EXPECT_FALSE(s.IsOpen());
  }

  // Captures the command's standard output. A failed popen gives an empty string, and a non-zero
  // or abnormal exit appends "<exit rc>", so an oracle failure shows up as a mismatch carrying the
  // status.
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) out += "<exit " + std::to_string(rc) + ">";
    return out;
  }

  std::string dir_, path_;
};

// Memo field comes last so that a test can drop it with end() - 1. Sizes: record 1 + 10 + 3 + 8 +
// 1 + 10 = 33, header 32 + 5 * 32 + 2 = 194.
const std::vector<FieldSpec> kProgramFields = {{"PARTNUMBER", 'C', 10, 0},
                                               {"QTY", 'N', 3, 0},
                                               {"DUE", 'D', 0, 0},
                                               {"ACTIVE", 'L', 0, 0},
                                               {"NOTES", 'M', 0, 0}};

TEST_F(DbfFile, DBaseThreeTableWithMemoHasTheExactLayout) {
  NewTableResult r = Create(kProgramFields);
  const std::string b = Bytes();
  // The table has no records, so the file is exactly the header: 32 fixed bytes, five 32-byte
  // descriptors, then 0x0D and 0x1A.
  ASSERT_EQ(b.size(), 194u);
  EXPECT_EQ(uint8_t(b[0]), 0x83);
  // Bytes 8–9 hold the header size and bytes 10–11 the record size, both little-endian. The 33 is
  // the deletion byte plus widths 10, 3, 8, 1 and 10.
  EXPECT_EQ(uint8_t(b[8]) | uint8_t(b[9]) << 8, 194);
  EXPECT_EQ(uint8_t(b[10]) | uint8_t(b[11]) << 8, 33);
  // Bytes 4–7 hold the record count, which is zero for a new table.
  EXPECT_EQ(b.substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(b.substr(192), "\x0D\x1A");
  EXPECT_EQ(b.substr(12, 16), std::string(16, '\0'));
  // Descriptor of the C field: name, letter, extend_type 59, length.
  EXPECT_EQ(b.substr(32, 11), std::string("PARTNUMBER\0", 11));
  EXPECT_EQ(b[43], 'C');
  EXPECT_EQ(uint8_t(b[44]), 59);
  EXPECT_EQ(uint8_t(b[48]), 10);
  // Today's date.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts years since 1900, which is what header byte 1 is compared against directly.
  EXPECT_EQ(uint8_t(b[1]), local.tm_year);
  EXPECT_EQ(uint8_t(b[2]), local.tm_mon + 1);
  EXPECT_EQ(uint8_t(b[3]), local.tm_mday);
  EXPECT_TRUE(r.has_lob_file);
  EXPECT_EQ(r.lob_version, xBaseIII);
  EXPECT_EQ(r.header_size, 194u);
  EXPECT_EQ(r.record_size, 33u);
}

// Without NOTES the header is 32 + 4 * 32 + 2 = 162 bytes, and the version byte loses the memo bit
// seen in 0x83.
TEST_F(DbfFile, WithoutMemoTheVersionIsThree) {
  std::vector<FieldSpec> fields(kProgramFields.begin(), kProgramFields.end() - 1);
  NewTableResult r = Create(fields);
  const std::string b = Bytes();
  EXPECT_EQ(b.size(), 162u);
  EXPECT_EQ(uint8_t(b[0]), 0x03);
  EXPECT_FALSE(r.has_lob_file);
  EXPECT_EQ(r.lob_version, xUnknown);
}

// The same table is read back by both outside readers, once with the memo field and once without
// it.
TEST_F(DbfFile, OutsideReadersReadTheFieldsBack) {
  for (bool with_memo : {true, false}) {
    SCOPED_TRACE(with_memo);
    std::vector<FieldSpec> fields = kProgramFields;
    if (!with_memo) fields.pop_back();
    NewTableResult r = Create(fields);
    if (r.has_lob_file) {
      xb::MemoFile memo;
      memo.Configure(pstFile, 2, nullptr);
      memo.SetTableFileName(path_);
      // The memo file is made here from the header version, next to the table as table.dbt; the
      // readers need it because the table declares a memo.
      memo.CreateLobFile(r.header.Version(), true);
      ASSERT_EQ(fs::file_size(dir_ + "/table.dbt"), 512u);
    }
    // The readers report D as 8, L as 1 and M as 10 even though these were defined with length 0,
    // so creation filled in the width from the type.
    std::string expected = "PARTNUMBER C 10 0\nQTY N 3 0\nDUE D 8 0\nACTIVE L 1 0\n";
    if (with_memo) expected += "NOTES M 10 0\n";
    // The Python assertion that the table is empty makes the interpreter exit non-zero on failure,
    // which Run turns into an exit marker.
    const std::string py =
        Run("/usr/bin/python3 -c \"import dbfread,sys\n"
            "t=dbfread.DBF(sys.argv[1])\n"
            "assert len(t)==0 and list(t)==[]\n"
            "for f in t.fields: print(f.name,f.type,f.length,f.decimal_count)\" " +
            path_);
    EXPECT_EQ(py, expected);
    if (r.has_lob_file) {
      // Perl XBase insists on a 512-byte memo header, which the engine's
      // 12-byte dBase III memo header is not: give it a minimal dBase III
      // memo file (next free block 1) for this read.
      std::string dbt(512, '\0');
      dbt[0] = 1;
      dbt[16] = 3;
      std::ofstream(dir_ + "/table.dbt", std::ios::binary | std::ios::trunc) << dbt;
    }
    const std::string pl =
        Run("perl -MXBase -e '$t=XBase->new(shift) or die XBase->errstr;"
            "die \"count\" if $t->last_record != -1;"
            "for $n ($t->field_names){print join(\" \",$n,$t->field_type($n),"
            "$t->field_length($n),$t->field_decimal($n)),\"\\n\"}' " +
            path_);
    EXPECT_EQ(pl, expected);
    // The memo file is removed so that the run without a memo starts with no leftover table.dbt.
    fs::remove(dir_ + "/table.dbt");
  }
}

TEST_F(DbfFile, ReadingGivesTypesWidthsAndOffsets) {
  // Record size is 1 + 300 + 9 + 10 + 8 + 8 + 1 + 10 = 347, giving offsets 1, 301, 310, 320, 328,
  // 336 and 337.
  Create({{"NAME", 'C', 300, 0},
          {"SMALL", 'N', 9, 0},
          {"BIG", 'N', 10, 0},
          {"PRICE", 'N', 8, 2},
          {"DUE", 'D', 0, 0},
          {"OK", 'L', 0, 0},
          {"TEXT", 'M', 0, 0}});
  // A C field of length 300 is stored as length byte 44 and decimal byte 1.
  const std::string b = Bytes();
  // The decimal byte carries the high part of a long C length: 1 * 256 + 44 = 300.
  EXPECT_EQ(uint8_t(b[32 + 16]), 44);
  EXPECT_EQ(uint8_t(b[32 + 17]), 1);

  TXBDBFFieldDefs defs;
  DbfFileInfo info = Read(defs);
  EXPECT_EQ(info.dbf_version, xBaseIII);
  EXPECT_EQ(info.lob_version, xBaseIII);
  EXPECT_EQ(info.record_size, 1u + 300 + 9 + 10 + 8 + 8 + 1 + 10);
  // N fields read by width and decimals: length 9 becomes ftInteger, 10 becomes ftLargeint, and
  // any decimals give ftFloat. Only the C field reports a DataSize.
  struct Expect {
    const char* name;
    TFieldType type;
    int size, precision;
    uint32_t width, offset;
    uint16_t len, dec;
  } expected[] = {
      {"NAME", ftString, 300, 0, 300, 1, 300, 0}, {"SMALL", ftInteger, 0, 0, 9, 301, 9, 0},
      {"BIG", ftLargeint, 0, 0, 10, 310, 10, 0},  {"PRICE", ftFloat, 0, 2, 8, 320, 8, 2},
      {"DUE", ftDate, 0, 0, 8, 328, 8, 0},        {"OK", ftBoolean, 0, 0, 1, 336, 1, 0},
      {"TEXT", ftMemo, 0, 0, 10, 337, 10, 0},
  };
  ASSERT_EQ(defs.Count(), 7);
  for (int i = 0; i < 7; ++i) {
    const TXBDBFFieldDef& d = defs.Items(i);
    const Expect& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(d.GetName(), e.name);
    EXPECT_EQ(d.DataType, e.type);
    EXPECT_EQ(d.DataSize, e.size);
    EXPECT_EQ(d.Precision, e.precision);
    EXPECT_EQ(d.RecordWidth, e.width);
    EXPECT_EQ(d.GetOffset(), e.offset);
    // Each 32-byte descriptor follows the 32-byte fixed header, so field i sits at 32 + 32 * i.
    EXPECT_EQ(d.GetOffsetHD(), 32u + 32u * i);
    EXPECT_EQ(d.Getlen(), e.len);
    EXPECT_EQ(d.Getdec(), e.dec);
    // Reading leaves the extend type undefined for every plain letter here, whatever byte creation
    // wrote into the descriptor.
    EXPECT_EQ(d.Getextend_type(), dbftUndefined);
  }
}

// Maps each requested version to its first header byte, without and with a memo field. Each
// created table holds a memo field, so the first byte must be the memo value. Only Visual FoxPro
// sets table flag 0x02, and it uses 0x30 either way.
TEST_F(DbfFile, VersionBytesOfCreation) {
  struct Case {
    xBaseVersion v;
    uint8_t plain, memo;
  } cases[] = {{xUnknown, 0x03, 0x83}, {xClipper, 0x03, 0x83},     {xBaseIII, 0x03, 0x83},
               {xBaseIV, 0x03, 0x8B},  {xBaseV, 0x04, 0x8C},       {xBaseVII, 0x04, 0x8C},
               {xFoxPro, 0x03, 0xF5},  {xVisualFoxPro, 0x30, 0x30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.v));
    EXPECT_EQ(CreationVersionByte(c.v, false), c.plain);
    EXPECT_EQ(CreationVersionByte(c.v, true), c.memo);
    NewTableResult r = Create({{"A", 'C', 5, 0}, {"M", 'M', 0, 0}}, c.v);
    EXPECT_EQ(uint8_t(Bytes()[0]), c.memo);
    EXPECT_EQ(r.header.TableFlag(), c.v == xVisualFoxPro ? 0x02 : 0x00);
  }
}

// VersionFromByte derives both the table version and the memo version from the first byte and the
// table flag. For example, 0x30 with flag 0 has no memo version, while flag 2 gives a Visual
// FoxPro memo. The outputs are compared only when the byte is accepted.
TEST_F(DbfFile, VersionBytesAcceptedOnOpen) {
  struct Case {
    uint8_t byte, flag;
    bool ok;
    xBaseVersion dbf, lob;
  } cases[] = {
      {0x03, 0, true, xBaseIII, xUnknown},
      {0x04, 0, true, xBaseVII, xUnknown},
      {0x07, 0, true, xClipper, xUnknown},
      {0x30, 0, true, xVisualFoxPro, xUnknown},
      {0x30, 2, true, xVisualFoxPro, xVisualFoxPro},
      {0x31, 2, true, xVisualFoxPro, xVisualFoxPro},
      {0x7B, 0, true, xBaseIV, xBaseIV},
      {0x83, 0, true, xBaseIII, xBaseIII},
      {0x8B, 0, true, xBaseIV, xBaseIV},
      {0x8C, 0, true, xBaseVII, xBaseVII},
      {0x8E, 0, true, xBaseIV, xBaseIV},
      {0xF5, 0, true, xFoxPro, xFoxPro},
      {0x02, 0, false, xUnknown, xUnknown},
      {0x05, 0, false, xUnknown, xUnknown},
      {0x00, 0, false, xUnknown, xUnknown},
      {0xFF, 0, false, xUnknown, xUnknown},
  };
  for (const auto& c : cases) {
    xBaseVersion dbf = xUnknown, lob = xUnknown;
    EXPECT_EQ(VersionFromByte(c.byte, c.flag, dbf, lob), c.ok) << int(c.byte);
    if (c.ok) {
      EXPECT_EQ(dbf, c.dbf) << int(c.byte);
      EXPECT_EQ(lob, c.lob) << int(c.byte);
    }
  }
}

// Each damaged copy of a valid file must raise the bad-file error, with the stream closed again
// afterwards.
TEST_F(DbfFile, BadFilesAreRefusedAndClosed) {
  Create({{"A", 'C', 5, 0}, {"B", 'N', 4, 0}});
  const std::string good = Bytes();  // header 98, record 10
  // Overwrites bytes at the given offset without changing the file length, so only the targeted
  // fields differ from good.
  auto with = [&](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // With header 98 and record 10: a record size of 1 fits no field, 0xFF = 255 exceeds the 98-byte
  // file, 0x30 = 48 leaves only 16 bytes after the fixed header, a C length of 255 exceeds the
  // record, a header of 0x50 = 80 ends before the 0x0D at 96, and a 0x0D at 32 ends the list
  // before any field.
  const std::string cases[] = {
      with(0, "\x02"),  // version byte not accepted
      with(0, "\x05"),
      good.substr(0, 20),                    // shorter than a header
      with(10, std::string("\x01\x00", 2)),  // record size 1
      with(8, std::string("\xFF\x00", 2)),   // header larger than the file
      with(8, std::string("\x30\x00", 2)),   // header without room for a field
      with(48, "\xFF"),                      // C field wider than the record
      with(32 + 32 + 16, "\x20"),            // N field wider than the record
      with(8, std::string("\x50\x00", 2)),   // descriptor list leaves the header
      with(32, "\x0D"),                      // no field at all
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    PutBytes(cases[i]);
    ExpectNotDbf();
  }
}

// A foreign header ending must still be accepted when the header size points just past the 0x0D.
TEST_F(DbfFile, ForeignHeaderEndingsAreRead) {
  Create({{"A", 'C', 5, 0}});
  std::string b = Bytes();
  // Header that ends with 0x0D alone (no 0x1A), a 0x1A after the records.
  b.pop_back();
  b[8] = static_cast<char>(b.size());
  b += " hello";
  b += '\x1A';
  PutBytes(b);
  TXBDBFFieldDefs defs;
  DbfFileInfo info = Read(defs);
  EXPECT_EQ(info.header_size, 65u);
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs.Items(0).GetName(), "A");
}

// Trailing spaces are cut and letters upper-cased, while the inner space stays. The leading 0x01
// byte does not survive into the name read back.
TEST_F(DbfFile, NamesAreTrimmedAndUpperCased) {
  Create({{"ab c ", 'C', 5, 0}, {"\x01x", 'C', 3, 0}});
  TXBDBFFieldDefs defs;
  Read(defs);
  EXPECT_EQ(defs.Items(0).GetName(), "AB C");
  EXPECT_EQ(defs.Items(1).GetName(), "X");
}

// Creation refuses each table with a fixed message text. In the last case the record size is 1 +
// 40000 + 40000 = 80001, which cannot fit the 16-bit record size in the header.
TEST_F(DbfFile, CreationErrors) {
  struct Case {
    std::vector<FieldSpec> fields;
    xBaseVersion v;
    std::string message;
  } cases[] = {
      {{},
       xBaseIII,
       "TXBSmartDBF.CreateTable: You should define one field at least to create table!"},
      {{{"I", 'I', 0, 0}},
       xBaseV,
       "TXBSmartDBF.CreateTable: DBF Version must be greater then xBaseVII for fields \"I\", "
       "\"+\", \"O\", \"@\"!"},
      {{{"B", 'B', 0, 0}},
       xBaseIV,
       "TXBSmartDBF.CreateTable: DBF Version must be greater then xBaseIV for field type \"B\" or "
       "\"G\"!"},
      {{{"F", 'F', 5, 1}},
       xBaseIII,
       "TXBSmartDBF.CreateTable: DBF Version must be greater then xBaseIII for field type \"F\"!"},
      {{{"P", 'P', 0, 0}},
       xBaseVII,
       "TXBSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"P\"!"},
      {{{"T", 'T', 0, 0}},
       xFoxPro,
       "TXBSmartDBF.CreateTable: DBF Version must be xVisualFoxPro or greater for field type "
       "\"T\"!"},
      {{{"Q", 'Q', 5, 0}}, xBaseIII, "Field_type incarect!"},
      {{{"C", 'C', 40000, 0}, {"D", 'C', 40000, 0}},
       xBaseIII,
       "TXBSmartDBF.CreateTable: Record size or header size too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Create(c.fields, c.v);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // With no fields the file holds the 32 header bytes alone.
  EXPECT_THROW(Create({}), Exception);
  EXPECT_EQ(Bytes().size(), 32u);
}

// The parent directory does not exist, so opening the new file fails and creation reports a
// generic error without the path.
TEST_F(DbfFile, CreateErrorWhenTheFileCannotBeMade) {
  TXBDBFFieldDefs defs;
  Fill(defs, {{"A", 'C', 1, 0}});
  TProxyStream s;
  s.SetFileName(dir_ + "/missing/t.dbf");
  try {
    WriteNewTableFile(s, defs, xBaseIII, 0, false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF.CreateTable: Create error");
  }
}

// Each letter is read in a version just below the first one that allows it, so the read-side
// version check must throw with its own message.
TEST_F(DbfFile, ReadVersionRules) {
  struct Case {
    char letter;
    xBaseVersion v;
    const char* message;
  } cases[] = {
      {'B', xBaseIII,
       "TXBSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseIII for field type "
       "\"B\" and \"G\"!"},
      {'P', xBaseIV,
       "TXBSmartDBF.HiddenInitFieldDefs: DBF Version must be xFoxPro or greater for field type "
       "\"P\"!"},
      {'Y', xFoxPro,
       "TXBSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for field "
       "type \"Y\"!"},
      {'@', xFoxPro,
       "TXBSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type "
       "\"+\", \"I\", \"O\" and \"@\"!"},
  };
  for (const auto& c : cases) {
    TXBDBFFieldDefs defs(c.v);
    TXBDBFFieldDef& d = defs.Add();
    d.Setfield_type(c.letter);
    try {
      ApplyReadTypeTable(d, c.v, xUnknown, defs);
      ADD_FAILURE() << c.letter;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Every type letter through the paths that ask what it is: creation widths
// and descriptor bytes, reading those bytes back, the memo-file rule, the
// read and create version rules and the fills of new records and of null.
TEST_F(DbfFile, EveryTypeLetterKeepsItsRules) {
  const xBaseVersion kVersions[] = {xBaseIII, xBaseIV, xBaseV, xBaseVII, xFoxPro, xVisualFoxPro};
  constexpr VersionSet kNone = 0;
  // The binary letters '+', 'I', 'O' and '@' read only in dBase VII and Visual FoxPro.
  const VersionSet kBinaryReads = VersionsOnly({xBaseVII, xVisualFoxPro});
  struct Case {
    char letter;
    // Width expected from GetStorageSize for length 12 and 3 decimals, in the other versions and
    // in Visual FoxPro.
    uint32_t width, vfp_width;               // a definition of length 12 with 3 decimals
    TFieldType read, vfp_read, vfp_flagged;  // flagged: a binary column or auto-increment
    VersionSet reads;
    xBaseVersion first_create;
    VersionSet memo;
    uint8_t new_fill, vfp_new_fill, vfp_null_fill;
  } cases[] = {
      {'C', 12, 12, ftString, ftString, ftBytes, kEveryVersion, xBaseIII, kNone, ' ', ' ', ' '},
      {'0', 12, 12, ftBytes, ftBytes, ftBytes, kEveryVersion, xBaseIII, kNone, 0xFF, 0xFF, ' '},
      {'N', 12, 12, ftFloat, ftFloat, ftFloat, kEveryVersion, xBaseIII, kNone, ' ', ' ', ' '},
      {'F', 12, 12, ftFloat, ftFloat, ftFloat, kEveryVersion, xBaseIV, kNone, ' ', ' ', ' '},
      {'D', 8, 8, ftDate, ftDate, ftDate, kEveryVersion, xBaseIII, kNone, ' ', ' ', ' '},
      {'L', 1, 1, ftBoolean, ftBoolean, ftBoolean, kEveryVersion, xBaseIII, kNone, ' ', ' ', ' '},
      {'M', 10, 4, ftMemo, ftMemo, ftBlob, kEveryVersion, xBaseIII, kEveryVersion, ' ', 0, 0},
      {'B', 10, 8, ftBlob, ftFloat, ftFloat, VersionsFrom(xBaseIV), xBaseV,
       VersionsOnly({xBaseIV, xBaseV, xBaseVII}), ' ', 0, ' '},
      {'G', 10, 4, ftGraphic, ftDBaseOle, ftDBaseOle, VersionsFrom(xBaseIV), xBaseV,
       VersionsOnly({xBaseIV, xBaseV, xBaseVII, xFoxPro, xVisualFoxPro}), ' ', 0, 0},
      {'P', 10, 4, ftGraphic, ftGraphic, ftGraphic, VersionsFrom(xFoxPro), xFoxPro,
       VersionsOnly({xFoxPro, xVisualFoxPro}), ' ', 0, 0},
      {'T', 8, 8, ftDateTime, ftDateTime, ftDateTime, VersionsFrom(xVisualFoxPro), xVisualFoxPro,
       kNone, 0, 0, ' '},
      {'Y', 8, 8, ftCurrency, ftCurrency, ftCurrency, VersionsFrom(xVisualFoxPro), xVisualFoxPro,
       kNone, 0, 0, ' '},
      {'+', 4, 4, ftAutoInc, ftAutoInc, ftAutoInc, kBinaryReads, xBaseVII, kNone, 0, 0, 0},
      {'I', 4, 4, ftInteger, ftInteger, ftAutoInc, kBinaryReads, xBaseVII, kNone, 0, 0, 0},
      {'O', 8, 8, ftFloat, ftFloat, ftFloat, kBinaryReads, xBaseVII, kNone, 0, 0, 0},
      {'@', 8, 8, ftDateTime, ftDateTime, ftDateTime, kBinaryReads, xBaseVII, kNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "letter " << c.letter);
    ASSERT_NE(LetterTypeOf(c.letter), nullptr);
    for (xBaseVersion v : kVersions) {
      SCOPED_TRACE(testing::Message() << "version " << int(v));
      const bool vfp = v == xVisualFoxPro;
      for (const bool flagged : {false, true}) {
        TXBDBFFieldDefs defs(v);
        TXBDBFFieldDef& d = defs.Add();
        d.SetName("F");
        d.Setfield_type(c.letter);
        d.Setlen(12);
        d.Setdec(3);
        // The flagged pass marks a binary column, except for 'I', where the auto-increment flag
        // takes its place. Either flag may change the Visual FoxPro read type.
        d.FieldFlag().SetBinaryColumn(flagged && c.letter != 'I');
        d.FieldFlag().SetAutoIncrement(flagged && c.letter == 'I');
        const uint32_t width = d.GetStorageSize();
        EXPECT_EQ(width, vfp ? c.vfp_width : c.width);
        // The descriptor bytes are written from the definition and the field is placed just after
        // the deletion byte, so ApplyReadTypeTable re-derives width and type from those bytes as a
        // one-field record.
        d.FillDescriptorSizes();
        d.SetOffset(1);
        EXPECT_EQ(LivesInMemoFile(c.letter, dbftUndefined, v), InVersions(c.memo, v));
        // A version that cannot read the letter must throw, and nothing further is checked for it.
        if (!InVersions(c.reads, v)) {
          EXPECT_THROW(ApplyReadTypeTable(d, v, v, defs), Exception);
          continue;
        }
        // The descriptor creation wrote reads back to the same width.
        ApplyReadTypeTable(d, v, v, defs);
        EXPECT_EQ(d.RecordWidth, width);
        EXPECT_EQ(d.DataType, !vfp ? c.read : flagged ? c.vfp_flagged : c.vfp_read);
        // Flags change only the read type, so the fills are checked on unflagged definitions
        // alone.
        if (flagged) continue;
        EXPECT_EQ(NewRecordFill(d, v), vfp ? c.vfp_new_fill : c.new_fill);
        if (vfp) {
          FieldValueContext ctx;
          ctx.version = ctx.lob_version = v;
          ctx.generating_auto_inc = true;  // '+' fields take writes only then
          // The buffer holds the deletion byte, the field and one byte after it, all set to 0xEE.
          // The last check proves that writing null stays inside the field.
          std::vector<uint8_t> record(1 + width + 1, 0xEE);
          // A null value pointer writes the letter's null fill over the field's first and last
          // bytes.
          SetFieldValue(d, ctx, record.data(), nullptr);
          EXPECT_EQ(record[1], c.vfp_null_fill);
          EXPECT_EQ(record[width], c.vfp_null_fill);
          EXPECT_EQ(record[1 + width], 0xEE);
        }
      }
    }
    // Creation refuses the versions before the first, with the letter's own
    // message; no letter is created in a version that reading refuses it in.
    for (size_t i = 0; i < std::size(kVersions); ++i) {
      const xBaseVersion v = kVersions[i];
      // Depends on the declared order of xBaseVersion: every version before the letter's first
      // creating version must be refused.
      if (v < c.first_create) {
        try {
          Create({{"F", c.letter, 12, 3}}, v);
          ADD_FAILURE() << "created in version " << int(v);
        } catch (const Exception& e) {
          // Each refusal message must name the letter in quotes, which ties the error to the right
          // rule.
          EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.letter + "\""),
                    std::string::npos)
              << e.what();
        }
      } else {
        EXPECT_NO_THROW(Create({{"F", c.letter, 12, 3}}, v)) << int(v);
      }
    }
  }
  // A letter outside the table: no width, an unknown field on read, never in the memo file.
  EXPECT_EQ(LetterTypeOf('Q'), nullptr);
  // An unknown letter gives no width and no descriptor sizes, reads as ftUnknown with width 0, is
  // never a memo and fills new records with a space.
  TXBDBFFieldDefs defs(xVisualFoxPro);
  TXBDBFFieldDef& q = defs.Add();
  q.Setfield_type('Q');
  EXPECT_THROW(q.GetStorageSize(), Exception);
  EXPECT_THROW(q.FillDescriptorSizes(), Exception);
  ApplyReadTypeTable(q, xVisualFoxPro, xVisualFoxPro, defs);
  EXPECT_EQ(q.DataType, ftUnknown);
  EXPECT_EQ(q.RecordWidth, 0u);
  EXPECT_FALSE(LivesInMemoFile('Q', dbftUndefined, xVisualFoxPro));
  EXPECT_EQ(NewRecordFill(q, xVisualFoxPro), ' ');
}

TEST_F(DbfFile, OtherVersionsRoundTrip) {
  // dBase VII: 48-byte descriptors after a 36-byte area; auto-increment.
  NewTableResult r = Create(
      {{"ID", '+', 0, 0}, {"LONGER_NAME_THAN_TEN", 'C', 4, 0}, {"W", 'O', 0, 0}, {"M", 'M', 0, 0}},
      xBaseVII);
  // dBase VII uses 32 + 36 fixed bytes, then 48-byte descriptors and two closing bytes: 32 + 36 +
  // 192 + 2 = 262. The record is 27 bytes, with '+' 4, C 4, O 8 and M 10.
  EXPECT_EQ(r.header_size, 32u + 36 + 4 * 48 + 2);
  EXPECT_EQ(r.record_size, 1u + 4 + 4 + 8 + 10);
  TXBDBFFieldDefs defs;
  DbfFileInfo info = Read(defs);
  EXPECT_EQ(info.dbf_version, xBaseVII);
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs.Items(0).DataType, ftAutoInc);
  EXPECT_TRUE(defs.AutoIncPresent);
  EXPECT_EQ(defs.Items(1).GetName(), "LONGER_NAME_THAN_TEN");
  // The first descriptor starts at 32 + 36 = 68, so the second one is at 68 + 48 = 116.
  EXPECT_EQ(defs.Items(1).GetOffsetHD(), 68u + 48);
  EXPECT_EQ(defs.Items(2).DataType, ftFloat);
  // The memo follows 1 + 4 + 4 + 8 bytes, so its offset is 17.
  EXPECT_EQ(defs.Items(3).GetOffset(), 17u);

  // Visual FoxPro: nullable fields get a "_NULLFLAGS" field and null bits.
  TXBDBFFieldDefs vdefs(xVisualFoxPro);
  Fill(vdefs, {{"A", 'C', 3, 0}, {"B", 'I', 0, 0}, {"C", 'M', 0, 0}});
  vdefs.Items(0).FieldFlag().SetCanStoreNull(true);
  vdefs.Items(2).FieldFlag().SetCanStoreNull(true);
  TProxyStream s;
  s.SetFileName(path_);
  r = WriteNewTableFile(s, vdefs, xVisualFoxPro, 0, false);
  // Two fields can store null, so a "_NULLFLAGS" field is added as a fourth descriptor. The record
  // becomes 1 + 3 + 4 + 4 + 1 = 13, ending with one byte of null flags.
  EXPECT_EQ(r.header_size, 32u + 4 * 32 + 1 + 1 + 263);
  EXPECT_EQ(r.record_size, 1u + 3 + 4 + 4 + 1);
  EXPECT_EQ(r.header.TableFlag(), 0x02);
  TXBDBFFieldDefs read;
  info = Read(read);
  EXPECT_EQ(info.lob_version, xVisualFoxPro);
  ASSERT_EQ(read.Count(), 4);
  // The null-flags byte follows the deletion byte and the 3 + 4 + 4 bytes of the fields, so it
  // sits at 12.
  EXPECT_EQ(read.NullFlagsOffset, 12u);
  EXPECT_EQ(read.NullFlagsSize, 1u);
  EXPECT_EQ(read.Items(2).DataType, ftMemo);
  EXPECT_EQ(read.Items(2).RecordWidth, 4u);
  // Null bits go in order to the nullable fields only, so A takes 1 and C takes 2, while B, which
  // cannot store null, takes none.
  EXPECT_EQ(read.Items(0).NullBitMask, 1);
  EXPECT_EQ(read.Items(2).NullBitMask, 2);
}

// An 'E' field with the dataset extend type carries its own descriptor list, which creation writes
// inside the header. The table needs a memo file.
TEST_F(DbfFile, NestedListsAreWrittenAndReadWithBoundedDepth) {
  TXBDBFFieldDefs defs(xBaseIV);
  Fill(defs, {{"TOP", 'C', 2, 0}, {"KIDS", 'E', 0, 0}, {"LAST", 'L', 0, 0}});
  TXBDBFFieldDef& kids = defs.Items(1);
  kids.Setextend_type(dbftDBFDataSet);
  Fill(kids.DBFFieldDefs(), {{"INNER", 'C', 4, 0}, {"N2", 'N', 3, 0}});
  TProxyStream s;
  s.SetFileName(path_);
  NewTableResult r = WriteNewTableFile(s, defs, xBaseIV, 0, false);
  EXPECT_TRUE(r.has_lob_file);
  // The header holds three outer descriptors, the two inner ones and another 32 bytes, then the
  // two closing bytes: 32 + 96 + 64 + 32 + 2 = 226.
  EXPECT_EQ(r.header_size, 32u + 3 * 32 + 2 * 32 + 32 + 2);
  TXBDBFFieldDefs read;
  Read(read);
  ASSERT_EQ(read.Count(), 3);
  EXPECT_EQ(read.Items(1).DataType, ftDataSet);
  ASSERT_EQ(read.Items(1).DBFFieldDefs().Count(), 2);
  EXPECT_EQ(read.Items(1).DBFFieldDefs().Items(1).GetName(), "N2");
  EXPECT_EQ(read.Items(2).GetName(), "LAST");
  // LAST is placed after TOP, KIDS, the two inner descriptors and the extra 32 bytes, while in the
  // record it follows TOP (2) and KIDS (10).
  EXPECT_EQ(read.Items(2).GetOffsetHD(), 32u + 2 * 32 + 2 * 32 + 32);
  EXPECT_EQ(read.Items(2).GetOffset(), 1u + 2 + 10);

  // A list nested nine deep is refused on reading.
  TXBDBFFieldDefs deep(xBaseIV);
  TXBDBFFieldDefs* level = &deep;
  // Builds ten nested 'E' levels, E0 to E9, with one C field at the bottom; writing this list
  // throws.
  for (int i = 0; i < 10; ++i) {
    TXBDBFFieldDef& e = level->Add();
    e.SetName("E" + std::to_string(i));
    e.Setfield_type('E');
    e.Setextend_type(dbftDBFDataSet);
    level = &e.DBFFieldDefs();
  }
  Fill(*level, {{"X", 'C', 1, 0}});
  TProxyStream s2;
  s2.SetFileName(path_);
  EXPECT_THROW(WriteNewTableFile(s2, deep, xBaseIV, 0, false), Exception);
}

TEST_F(DbfFile, OemNamesAreTranslated) {
  TXBDBFFieldDefs defs;
  Fill(defs, {{"GR\xD6SSE", 'C', 2, 0}});  // Windows-1252 O with diaeresis
  TProxyStream s;
  s.SetFileName(path_);
  WriteNewTableFile(s, defs, xBaseIII, 0, true);
  // The name starts at byte 32 after "GR", so byte 34 holds the translated letter. The read with
  // oem true turns it back.
  EXPECT_EQ(uint8_t(Bytes()[34]), 0x99);            // its OEM code
  EXPECT_EQ(defs.Items(0).GetName(), "GR\xD6SSE");  // the definition keeps its name
  TXBDBFFieldDefs read;
  Read(read, true);
  EXPECT_EQ(read.Items(0).GetName(), "GR\xD6SSE");
}

// A new definition starts with an empty name, next auto-increment 0, native next 1, step 1, tag 0
// and no flags. The name is cut to the size of the descriptor image in force.
TEST(FieldDefsCollection, DescriptorImagesAndDefaults) {
  TXBDBFFieldDefs defs(xBaseIII);
  TXBDBFFieldDef& d = defs.Add();
  EXPECT_EQ(d.GetName(), "");
  EXPECT_EQ(d.GetNextAutoInc(), 0u);
  EXPECT_EQ(d.GetNativeNextAutoInc(), 1u);
  EXPECT_EQ(d.GetNativeStepAutoInc(), 1);
  EXPECT_EQ(d.GetTag(), 0);
  EXPECT_EQ(d.FieldFlag().GetFieldFlag(), 0);
  d.SetName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  EXPECT_EQ(d.GetName(), "ABCDEFGHIJ");  // 10 characters in the 32-byte image
  d.Setfield_type('C');
  d.SetNativeStepAutoInc(5);
  d.SetNextAutoInc(0x01020304);
  // Changing the collection's version rebuilds each descriptor as a 48-byte image. The name set
  // earlier comes back longer than its earlier 10-character cut, the step returns to 1 and the
  // next auto-increment value survives.
  defs.SetVersion(xBaseVII);  // passed on to the descriptor
  EXPECT_EQ(d.Descriptor().DescriptorSize(), 48);
  EXPECT_EQ(d.GetName(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 31 in the 48-byte image
  EXPECT_EQ(d.Getfield_type(), 'C');
  EXPECT_EQ(d.GetNativeStepAutoInc(), 1);
  EXPECT_EQ(d.GetNextAutoInc(), 0x01020304u);
  EXPECT_EQ(d.Descriptor().Image()[36], 0);
  EXPECT_EQ(d.Descriptor().Image()[38], 0x04);
}

// FindByName ignores case and searches depth-first, so the nested "Name" under A is found before
// the later sibling "NAME".
TEST(FieldDefsCollection, SearchByNameIsDepthFirstWithoutCase) {
  TXBDBFFieldDefs defs;
  TXBDBFFieldDef& a = defs.Add();
  a.SetName("A");
  TXBDBFFieldDef& inner = a.DBFFieldDefs().Add();
  inner.SetName("Name");
  TXBDBFFieldDef& b = defs.Add();
  b.SetName("NAME");
  EXPECT_EQ(defs.FindByName("name"), &inner);
  EXPECT_EQ(defs.FindByName("a"), &a);
  EXPECT_EQ(defs.FindByName("none"), nullptr);
}

// AssignTo copies name, type, length, decimals and the nested list, but not the tag or the system
// flag. IsEqual then compares nested names with case.
TEST(FieldDefsCollection, AssignAndEquality) {
  TXBDBFFieldDefs a, b;
  TXBDBFFieldDef& x = a.Add();
  x.SetName("X");
  x.Setfield_type('N');
  x.Setlen(8);
  x.Setdec(2);
  x.SetTag(7);
  x.FieldFlag().SetSystem(true);
  x.DBFFieldDefs().Add().SetName("Y");
  TXBDBFFieldDef& copy = b.Add();
  x.AssignTo(copy);
  EXPECT_EQ(copy.GetName(), "X");
  EXPECT_EQ(copy.Getfield_type(), 'N');
  EXPECT_EQ(copy.Getlen(), 8);
  EXPECT_EQ(copy.Getdec(), 2);
  EXPECT_EQ(copy.GetTag(), 0);                 // not copied
  EXPECT_FALSE(copy.FieldFlag().GetSystem());  // not copied
  EXPECT_TRUE(a.IsEqual(b));
  b.Items(0).DBFFieldDefs().Items(0).SetName("y");  // names compare with case
  EXPECT_FALSE(a.IsEqual(b));
  // An index past the end raises EListError rather than returning a default.
  EXPECT_THROW(a.Items(5), EListError);
}

// Pairs each letter, or 'E' with an extend type, with its record width and with the length and
// decimal bytes written to the descriptor. Several types store their width with a zero length
// byte, while 'Y' and some 'E' types keep the given length and decimals.
TEST(FieldDefsCollection, StorageSizesAndDescriptorBytes) {
  struct Case {
    char letter;
    TXBDBFType ext;
    uint16_t len, dec;
    xBaseVersion v;
    uint32_t width;
    uint8_t len_byte, dec_byte;
  } cases[] = {
      {'C', dbftUndefined, 300, 0, xBaseIII, 300, 44, 1},
      {'N', dbftUndefined, 8, 2, xBaseIII, 8, 8, 2},
      {'D', dbftUndefined, 0, 0, xBaseIII, 8, 8, 0},
      {'L', dbftUndefined, 0, 0, xBaseIII, 1, 1, 0},
      {'M', dbftUndefined, 0, 0, xBaseIII, 10, 10, 0},
      {'M', dbftUndefined, 0, 0, xVisualFoxPro, 4, 0, 0},
      {'B', dbftUndefined, 0, 0, xVisualFoxPro, 8, 0, 0},
      {'T', dbftUndefined, 0, 0, xVisualFoxPro, 8, 0, 0},
      {'Y', dbftUndefined, 25, 4, xVisualFoxPro, 8, 25, 4},
      {'I', dbftUndefined, 0, 0, xBaseVII, 4, 0, 0},
      {'E', dbftS2_N, 0, 0, xBaseIV, 3, 0, 0},
      {'E', dbftU4_NB, 0, 0, xBaseIV, 4, 0, 0},
      {'E', dbftR10, 0, 0, xBaseIV, 10, 0, 0},
      {'E', dbftString, 20, 0, xBaseIV, 22, 20, 0},
      {'E', dbftCurrency_N, 25, 4, xBaseIV, 9, 25, 4},
      {'E', dbftBCD, 25, 4, xBaseIV, 34, 25, 4},
      {'E', dbftClob, 0, 0, xBaseIV, 10, 0, 0},
      {'E', dbftBlob_NB, 0, 0, xBaseIV, 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << int(c.ext));
    TXBDBFFieldDefs defs(c.v);
    TXBDBFFieldDef& d = defs.Add();
    d.Setfield_type(c.letter);
    d.Setextend_type(c.ext);
    d.Setlen(c.len);
    d.Setdec(c.dec);
    EXPECT_EQ(d.GetStorageSize(), c.width);
    d.FillDescriptorSizes();
    EXPECT_EQ(d.Descriptor().GetLength(), c.len_byte);
    EXPECT_EQ(d.Descriptor().GetDecimals(), c.dec_byte);
  }
  TXBDBFFieldDefs defs;
  TXBDBFFieldDef& e = defs.Add();
  e.Setfield_type('E');
  e.Setextend_type(dbftUndefined);
  // An 'E' field needs a usable extend type: undefined throws, and dbftBytes throws the specific
  // message.
  EXPECT_THROW(e.GetStorageSize(), Exception);
  e.Setextend_type(dbftBytes);
  try {
    e.GetStorageSize();
    ADD_FAILURE();
  } catch (const Exception& ex) {
    EXPECT_STREQ(ex.what(), "Extend_type incarect!");
  }
}

}  // namespace

namespace {

// Damaged headers and descriptor lists either read with every field inside
// the record or raise the bad-file error; nothing is read out of bounds
// (run under the address sanitizer).
TEST_F(DbfFile, DamagedFilesNeverReadOutOfBounds) {
  // The source table mixes plain fields with an 'E' field holding a nested list, so the damage
  // also reaches nested descriptors.
  TXBDBFFieldDefs src(xBaseIV);
  Fill(src, {{"A", 'C', 5, 0}, {"N", 'N', 6, 2}, {"K", 'E', 0, 0}, {"D", 'D', 0, 0}});
  src.Items(2).Setextend_type(dbftDBFDataSet);
  Fill(src.Items(2).DBFFieldDefs(), {{"X", 'C', 2, 0}});
  TProxyStream s;
  s.SetFileName(path_);
  WriteNewTableFile(s, src, xBaseIV, 0, false);
  // Forty trailing spaces give the file bytes past the header, so changed header and record sizes
  // can still find record data.
  const std::string good = Bytes() + std::string(40, ' ');
  // Seeded noise and cuts over the header and descriptors, as many rounds as
  // before, and the structured damage of the helper on top.
  test_support::DamageOptions o;
  o.noise_rounds = 3000;
  o.seed = 7;
  // Damage is limited to the first 200 bytes, or to the whole file if it is shorter.
  o.header_size = std::min<size_t>(good.size(), 200);
  // Targeted ranges, as offset and length: the record count, the header size and the record size.
  o.fields = {{4, 4}, {8, 2}, {10, 2}};
  // Walks the 32-byte descriptors up to the 0x0D terminator, marking each start and its letter,
  // length and decimal bytes for targeted damage.
  for (size_t at = 32; at + 32 < good.size() && good[at] != 0x0D; at += 32) {
    o.boundaries.push_back(at);
    o.fields.push_back({at + 11, 1});
    o.fields.push_back({at + 16, 1});
    o.fields.push_back({at + 17, 1});
  }
  // Every damaged image must either read fully or throw Exception. The counts report how many
  // images fell each way.
  const auto counts =
      test_support::ExpectReadOrRefused<Exception>(good, o, [&](const std::string& b) {
        PutBytes(b);
        TXBDBFFieldDefs defs;
        DbfFileInfo info = Read(defs);
        for (int i = 0; i < defs.Count(); ++i) {
          // A field that was read must lie entirely inside the record, offset plus width.
          EXPECT_LE(defs.Items(i).GetOffset() + defs.Items(i).RecordWidth, info.record_size);
        }
      });
  const int refused = counts.refused, read = counts.read;
  // Both outcomes must occur, so the damage exercises the accepting path as well as the refusing
  // one.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
