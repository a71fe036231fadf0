// Tables kept whole in a data-set field of another table: records posted,
// deleted and packed in the nested table are written back into the master's
// memo file and read again after reopening; the master moving shows its new
// record's value; an encrypted master encrypts the nested records too. The
// nested table's own memo values live in the master's memo file: they read
// back exactly, survive edits, deletes and both tables' packs, follow the
// master's post and cancel, and a write that fails loses nothing stored. Two
// levels deep the inner table follows the master and keeps its values. A
// save into a master that another process writes keeps that process's
// writes and frees no block another value uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tables/component/dbf_nested.h"
#include "tables/format/nested_image.h"
#include "tests/support/fault_stream.h"
#include "tests/support/table_fields.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/forked_child.h"

namespace dataset_test {
namespace {

using test_support::AddField;

// The nested table: ITEM C(8), QTY N(5), NOTE memo, DATA binary blob.
void AddNestedFields(TXBDBFFieldDefs& defs) {
  AddField(defs, "ITEM", 'C', 8);
  AddField(defs, "QTY", 'N', 5);
  AddField(defs, "NOTE", 'M', 10);
  AddField(defs, "DATA", 'E', 0, dbftBlob);
}

// The master: NAME C(10), NOTE memo, KIDS the nested table; two records.
void CreateMaster(TXBDBFNTX& t, TXBDBFType kind) {
  AddField(t.DBFFieldDefs(), "NAME", 'C', 10);
  AddField(t.DBFFieldDefs(), "NOTE", 'M', 10);
  // The nested table's structure is described in the master's header too.
  AddNestedFields(AddField(t.DBFFieldDefs(), "KIDS", 'E', 0, kind).DBFFieldDefs());
  t.CreateTable();
  t.Open();
  for (const char* n : {"FIRST", "SECOND"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(n);
    t.Post();
  }
}

void Attach(TXBNestedDBF& nested, TXBSmartDBF& master) {
  if (nested.DBFFieldDefs().Count() == 0) AddNestedFields(nested.DBFFieldDefs());
  nested.SetTrimCType(true);
  auto* field = dynamic_cast<TDataSetField*>(master.FieldByName("KIDS"));
  ASSERT_NE(field, nullptr);
  nested.SetDataSetField(field);
}

// One nested row as the tests write and read it.
struct Row {
  std::string item;
  std::string note;
  std::string data;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.item << ", note " << r.note.size() << " bytes, data " << r.data.size()
      << " bytes}";
}

void SetRow(TXBNestedDBF& nested, const Row& row) {
  nested.FieldByName("ITEM")->SetAsString(row.item);
  nested.FieldByName("QTY")->SetAsInteger(int(row.item.size()));
  nested.FieldByName("NOTE")->SetAsString(row.note);
  nested.FieldByName("DATA")->SetAsString(row.data);
}

void AddRows(TXBNestedDBF& nested, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    nested.Append();
    SetRow(nested, row);
    nested.Post();
  }
}

void AddItems(TXBNestedDBF& nested, const std::vector<std::string>& items) {
  for (const std::string& item : items) AddRows(nested, {Row{item, "", ""}});
}

// The rows in record order, memo values included; a deleted row's item
// begins with "*".
std::vector<Row> ReadRows(TXBNestedDBF& nested) {
  std::vector<Row> rows;
  for (nested.First(); !nested.Eof(); nested.Next())
    rows.push_back(
        {(nested.IsActiveRecordDeleted() ? "*" : "") + nested.FieldByName("ITEM")->AsString(),
         nested.FieldByName("NOTE")->AsString(), nested.FieldByName("DATA")->AsString()});
  return rows;
}

// The items alone.
std::vector<std::string> Rows(TXBNestedDBF& nested) {
  std::vector<std::string> items;
  for (const Row& row : ReadRows(nested)) items.push_back(row.item);
  return items;
}

// Values for the memo tests: text without the dBase III end byte, and binary
// bytes of every value.
std::string LargeText(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of a long note\r\n";
  s.resize(n);
  return s;
}

std::string AllBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 256) & 0xFF);
  return s;
}

// A master opened on one of its records, with the nested table of that record
// open (the nested table goes first when the view is destroyed).
struct View {
  TXBDBFNTX master;
  TXBNestedDBF nested;
};

struct Case {
  const char* name;
  TXBDBFType kind;
  xBaseVersion version;
  bool cipher;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NestedTable : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    options_.version = GetParam().version;
    options_.cipher = GetParam().cipher;
    path_ = dir_.File("master.dbf");
    TXBDBFNTX master;
    Configure(master, path_, options_);
    CreateMaster(master, GetParam().kind);
  }
  // The master's memo file (the only other file in the folder).
  std::string MemoPath() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().string() != path_) return e.path().string();
    return {};
  }
  uintmax_t MemoSize() const { return std::filesystem::file_size(MemoPath()); }
  void OpenMaster(TXBDBFNTX& master, const TableOptions& options) {
    Configure(master, path_, options);
    master.Open();
  }
  void OpenMaster(TXBDBFNTX& master) { OpenMaster(master, options_); }
  // The master on record `recno` and its nested table, both open.
  std::unique_ptr<View> Open(int recno = 1) {
    auto view = std::make_unique<View>();
    OpenMaster(view->master);
    view->master.SetRecNo(recno);
    Attach(view->nested, view->master);
    view->nested.Open();
    return view;
  }
  bool Dbase4() const { return xb::MemoLayoutOf(GetParam().version) == xb::MemoLayout::kDBase4; }

  TempDir dir_;
  TableOptions options_;
  std::string path_;
};

TEST_P(NestedTable, PostedRowsReadBackAfterReopening) {
  {
    auto v = Open();
    EXPECT_EQ(v->nested.RecordCount(), 0);
    const uintmax_t memo_before = MemoSize();
    AddItems(v->nested, {"APPLE"});
    // The image went to a new place at the end of the memo file.
    EXPECT_GE(MemoSize(), memo_before + v->nested.DBFStream()->InnerStream().Bytes().size());
    AddItems(v->nested, {"PEAR", "PLUM"});
  }
  auto v = Open();
  EXPECT_EQ(Rows(v->nested), (std::vector<std::string>{"APPLE", "PEAR", "PLUM"}));
  v->nested.Last();
  EXPECT_EQ(v->nested.FieldByName("QTY")->AsInteger(), 4);
  // The second master record has no value: an empty nested table.
  v->master.Next();
  EXPECT_EQ(v->nested.RecordCount(), 0);
}

TEST_P(NestedTable, DeleteWritesTheImageOverItsOldPlace) {
  {
    auto v = Open();
    AddItems(v->nested, {"APPLE", "PEAR", "PLUM"});
    const uintmax_t size = MemoSize();
    TXBDBFNTX& master = v->master;
    std::vector<uint8_t> record_before(master.GetActiveRecBuf(),
                                       master.GetActiveRecBuf() + master.RecordSize());
    v->nested.SetRecNo(2);
    v->nested.Delete();
    EXPECT_EQ(MemoSize(), size);
    // The master's reference still points to the same place.
    EXPECT_EQ(std::vector<uint8_t>(master.GetActiveRecBuf(),
                                   master.GetActiveRecBuf() + master.RecordSize()),
              record_before);
  }
  auto v = Open();
  EXPECT_EQ(Rows(v->nested), (std::vector<std::string>{"APPLE", "*PEAR", "PLUM"}));
}

TEST_P(NestedTable, ParentScrollShowsTheNewMasterRecordsValue) {
  auto v = Open();
  AddItems(v->nested, {"APPLE", "PEAR"});
  v->master.Next();
  EXPECT_EQ(Rows(v->nested), std::vector<std::string>{});
  AddRows(v->nested, {Row{"FIG", "fig note", "\x01\x1A"}});
  v->master.First();
  EXPECT_EQ(Rows(v->nested), (std::vector<std::string>{"APPLE", "PEAR"}));
  v->master.Last();
  EXPECT_EQ(ReadRows(v->nested), (std::vector<Row>{{"FIG", "fig note", "\x01\x1A"}}));
}

// A row still being edited or appended when the master moves, posts, or is
// refreshed is posted first, with the master's record it belongs to.
TEST_P(NestedTable, APendingRowIsPostedBeforeTheMasterLeavesItsRecord) {
  struct Step {
    const char* name;
    void (*act)(TXBDBFNTX&);
  };
  const Step steps[] = {
      {"move", [](TXBDBFNTX& m) { m.Next(); }},
      {"post",
       [](TXBDBFNTX& m) {
         m.Edit();
         m.FieldByName("NOTE")->SetAsString("master");
         m.Post();
       }},
      {"refresh", [](TXBDBFNTX& m) { m.Refresh(); }},
  };
  std::vector<Row> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    {
      auto v = Open();
      const Row row{step.name, "note of " + std::string(step.name), AllBytes(600)};
      v->nested.Append();
      SetRow(v->nested, row);
      step.act(v->master);
      expected.push_back(row);
      v->master.First();
      EXPECT_EQ(ReadRows(v->nested), expected);
      // An edit of a stored row likewise.
      v->nested.Last();
      v->nested.Edit();
      v->nested.FieldByName("NOTE")->SetAsString("edited " + std::string(step.name));
      expected.back().note = "edited " + std::string(step.name);
      step.act(v->master);
    }
    auto v = Open();
    EXPECT_EQ(ReadRows(v->nested), expected);
  }
}

TEST_P(NestedTable, PackIsWrittenBackIntoTheMaster) {
  {
    auto v = Open();
    AddItems(v->nested, {"APPLE", "PEAR", "PLUM", "FIG"});
    for (int n : {2, 4}) {
      v->nested.SetRecNo(n);
      v->nested.MarkDeleted();
    }
    v->nested.Pack();
    EXPECT_EQ(Rows(v->nested), (std::vector<std::string>{"APPLE", "PLUM"}));
  }
  auto v = Open();
  EXPECT_EQ(v->nested.RecordCount(), 2);
  EXPECT_EQ(Rows(v->nested), (std::vector<std::string>{"APPLE", "PLUM"}));
}

TEST_P(NestedTable, EmptyTableIsStoredInTheMaster) {
  {
    auto v = Open();
    AddRows(v->nested, {Row{"APPLE", "note", "data"}, Row{"PEAR", "", ""}});
    v->nested.EmptyTable();
    EXPECT_EQ(v->nested.RecordCount(), 0);
  }
  {
    auto v = Open();
    EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{});
    AddRows(v->nested, {Row{"FIG", "fig", "f"}});
  }
  auto v = Open();
  EXPECT_EQ(ReadRows(v->nested), (std::vector<Row>{{"FIG", "fig", "f"}}));
}

TEST_P(NestedTable, NestedRecordsUseTheMastersCipher) {
  {
    auto v = Open();
    EXPECT_EQ(v->nested.GetCrypt(), v->master.GetCrypt());
    AddItems(v->nested, {"APPLESEED"});
    // The image holds the record as the master's cipher wrote it.
    const auto& image = v->nested.DBFStream()->InnerStream().Bytes();
    const std::string bytes(image.begin(), image.end());
    EXPECT_EQ(bytes.find("APPLESEE") == std::string::npos, GetParam().cipher);
  }
  const std::string memo = ReadFileBytes(MemoPath());
  EXPECT_EQ(memo.find("APPLESEE") == std::string::npos, GetParam().cipher);
  // A master opened with the wrong password does not read the rows.
  if (GetParam().cipher) {
    TableOptions wrong = options_;
    wrong.password = "other";
    View v;
    OpenMaster(v.master, wrong);
    v.master.First();
    Attach(v.nested, v.master);
    bool readable = false;
    try {
      v.nested.Open();
      readable = Rows(v.nested) == std::vector<std::string>{"APPLESEE"};
    } catch (const Exception&) {
    }
    EXPECT_FALSE(readable);
  }
  auto v = Open();
  EXPECT_EQ(Rows(v->nested), std::vector<std::string>{"APPLESEE"});
}

TEST_P(NestedTable, WhileTheMasterIsEditedTheImageWaitsForItsPost) {
  for (bool post : {true, false}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    {
      auto v = Open(2);
      v->master.Edit();
      v->master.FieldByName("NAME")->SetAsString(post ? "POSTED" : "CANCELLED");
      AddRows(v->nested, {Row{post ? "KEPT" : "DROPPED", post ? "kept note" : "dropped note",
                              post ? AllBytes(700) : "dropped data"}});
      if (post)
        v->master.Post();
      else
        v->master.Cancel();
    }
    auto v = Open(2);
    EXPECT_EQ(ReadRows(v->nested), (std::vector<Row>{{"KEPT", "kept note", AllBytes(700)}}));
    EXPECT_EQ(v->master.FieldByName("NAME")->AsString(), "POSTED");
  }
}

// A row's value changed while the master is edited: the master's Cancel
// brings the old image back, and with it the old value, whose blocks were not
// given away meanwhile.
TEST_P(NestedTable, MasterCancelBringsBackTheOldValues) {
  const Row old{"OLD", LargeText(1500), AllBytes(1500)};
  {
    auto v = Open(2);
    AddRows(v->nested, {old});
    v->master.Edit();
    v->nested.First();
    v->nested.Edit();
    SetRow(v->nested, Row{"OLD", "changed", "changed"});
    v->nested.Post();
    v->master.Cancel();
    // Later values must find other blocks.
    v->master.First();
    AddRows(v->nested, {Row{"LATER", LargeText(1500), AllBytes(1500)}});
  }
  auto v = Open(2);
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{old});
}

TEST_P(NestedTable, MemoValuesOfRowsReadBackExactly) {
  const std::vector<Row> rows = {
      {"EMPTY", "", ""},
      {"SMALL", "a note", std::string("\x1A\x00\xFF", 3)},
      {"LARGE", LargeText(70000), AllBytes(90000)},
      {"ONEBLOCK", LargeText(509), AllBytes(512)},
  };
  {
    auto v = Open();
    const uintmax_t memo_before = MemoSize();
    AddRows(v->nested, rows);
    // The values went to the master's memo file; the image holds references.
    EXPECT_GE(MemoSize(), memo_before + 70000 + 90000);
    EXPECT_LT(v->nested.DBFStream()->InnerStream().Bytes().size(), 4096u);
    EXPECT_EQ(ReadRows(v->nested), rows);
  }
  // The binary value is stored under the master's cipher.
  const std::string memo = ReadFileBytes(MemoPath());
  EXPECT_EQ(memo.find(AllBytes(90000).substr(1000, 64)) == std::string::npos, GetParam().cipher);
  auto v = Open();
  EXPECT_EQ(ReadRows(v->nested), rows);
  v->master.Next();
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{});
}

TEST_P(NestedTable, EditsDeletesAndPacksKeepEveryOtherValue) {
  {
    auto v = Open();
    AddRows(v->nested, {{"ONE", "one", "1"}, {"TWO", "two", "2"}, {"THREE", "three", "3"}});
    v->nested.SetRecNo(2);
    v->nested.Edit();
    v->nested.FieldByName("NOTE")->SetAsString(LargeText(3000));
    v->nested.FieldByName("DATA")->SetAsString("");
    v->nested.Post();
    v->nested.SetRecNo(1);
    v->nested.Edit();
    v->nested.FieldByName("NOTE")->SetAsString("cancelled");
    v->nested.Cancel();
    v->nested.SetRecNo(3);
    v->nested.Delete();
  }
  const std::vector<Row> edited = {
      {"ONE", "one", "1"}, {"TWO", LargeText(3000), ""}, {"*THREE", "three", "3"}};
  {
    auto v = Open();
    EXPECT_EQ(ReadRows(v->nested), edited);
    v->nested.Pack();
    EXPECT_EQ(ReadRows(v->nested), (std::vector<Row>{edited[0], edited[1]}));
  }
  auto v = Open();
  EXPECT_EQ(ReadRows(v->nested), (std::vector<Row>{edited[0], edited[1]}));
}

// Packing the master rebuilds its memo file: the values the nested rows refer
// to come along, and the references inside the image are rewritten. The
// nested tables are packed too: their deleted rows and values are dropped.
TEST_P(NestedTable, MasterPackCarriesTheNestedValues) {
  const std::vector<Row> rows = {{"KEEP", LargeText(2000), AllBytes(3000)},
                                 {"ALSO", "", AllBytes(10)}};
  {
    auto v = Open(2);
    AddRows(v->nested, {rows[0], {"DROP", LargeText(30000), AllBytes(30000)}, rows[1]});
    v->nested.SetRecNo(2);
    v->nested.Delete();
    v->master.Edit();
    v->master.FieldByName("NOTE")->SetAsString("master note");
    v->master.Post();
    // Old values to be dropped by the pack: edits, and the first record.
    for (int i = 0; i < 3; ++i) {
      v->nested.First();
      v->nested.Edit();
      v->nested.FieldByName("NOTE")->SetAsString(LargeText(2000 + i));
      v->nested.Post();
    }
    v->nested.First();
    v->nested.Edit();
    v->nested.FieldByName("NOTE")->SetAsString(rows[0].note);
    v->nested.Post();
    v->master.First();
    AddRows(v->nested, {Row{"GONE", LargeText(40000), AllBytes(40000)}});
    v->master.MarkDeleted();
  }
  const uintmax_t before = MemoSize();
  {
    TXBDBFNTX master;
    OpenMaster(master);
    master.Pack();
  }
  EXPECT_LT(MemoSize(), before - 140000);
  auto v = Open(1);
  EXPECT_EQ(v->master.RecordCount(), 1);
  EXPECT_EQ(v->master.FieldByName("NAME")->AsString(), "SECOND");
  EXPECT_EQ(v->master.FieldByName("NOTE")->AsString(), "master note");
  EXPECT_EQ(ReadRows(v->nested), rows);
  // The nested table goes on working on the packed file.
  AddRows(v->nested, {Row{"AFTER", "after", "x"}});
  v->nested.SetRecNo(2);
  v->nested.Delete();
  EXPECT_EQ(
      ReadRows(v->nested),
      (std::vector<Row>{rows[0], {"*ALSO", rows[1].note, rows[1].data}, {"AFTER", "after", "x"}}));
}

// dBase IV gives old blocks back: the memo file does not grow with edits of
// a value that keeps its size, and no value is overwritten.
TEST_P(NestedTable, Dbase4ReusesTheBlocksOfReplacedValues) {
  if (!Dbase4()) GTEST_SKIP() << "only the dBase IV layout frees blocks";
  auto v = Open();
  AddRows(v->nested, {{"A", LargeText(1500), "a"}, {"B", LargeText(1400), "b"}});
  const uintmax_t size = MemoSize();
  for (int i = 0; i < 20; ++i) {
    v->nested.SetRecNo(1 + i % 2);
    v->nested.Edit();
    v->nested.FieldByName("NOTE")->SetAsString(LargeText(1500 - i));
    v->nested.Post();
  }
  EXPECT_LE(MemoSize(), size + 3 * 2048);
  EXPECT_EQ(ReadRows(v->nested),
            (std::vector<Row>{{"A", LargeText(1482), "a"}, {"B", LargeText(1481), "b"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NestedTable,
    ::testing::Values(Case{"dBase3", dbftDBFDataSet, xBaseIII, false},
                      Case{"dBase3Cipher", dbftDBFDataSet, xBaseIII, true},
                      Case{"dBase3NBCipher", dbftDBFDataSet_NB, xBaseIII, true},
                      Case{"dBase4NB", dbftDBFDataSet_NB, xBaseIV, false},
                      Case{"dBase4NBCipher", dbftDBFDataSet_NB, xBaseIV, true},
                      Case{"FoxPro", dbftDBFDataSet, xVisualFoxPro, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The bytes of a first nested row in a new dBase III memo file: the row's
// note and blob in the master's layout, then the image whose record refers
// to them by block number, and the master's record referring to the image.
TEST(NestedTableBytes, ValuesImageAndReferencesInTheMastersMemoFile) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  {
    TXBDBFNTX master;
    Configure(master, path, TableOptions{});
    CreateMaster(master, dbftDBFDataSet);
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    AddRows(nested, {Row{"ITEM", "abc", "xyz"}});
  }
  const std::string memo = ReadFileBytes(dir.File("master.dbt"));
  // The note: block 1, its bytes and two end bytes; the blob: block 2, a
  // 4-byte length and its bytes; the image: block 3, its length and bytes.
  ASSERT_GE(memo.size(), 1536u + 4 + 32);
  EXPECT_EQ(memo.substr(512, 5), "abc\x1A\x1A");
  EXPECT_EQ(memo.substr(1024, 7), std::string("\x03\x00\x00\x00xyz", 7));
  const uint32_t image_size = uint8_t(memo[1536]) | uint32_t(uint8_t(memo[1537])) << 8 |
                              uint32_t(uint8_t(memo[1538])) << 16 |
                              uint32_t(uint8_t(memo[1539])) << 24;
  ASSERT_EQ(memo.size(), 1540u + image_size);
  const std::string image = memo.substr(1540);
  EXPECT_EQ(uint8_t(image[0]), 0x83);  // a dBase III table with memo fields
  EXPECT_EQ(uint8_t(image[4]), 1);     // one record
  const size_t header = uint8_t(image[8]) | size_t(uint8_t(image[9])) << 8;
  // Deleted flag, ITEM C(8), QTY N(5), NOTE and DATA block numbers.
  EXPECT_EQ(image.substr(header, 34),
            std::string(" ITEM    ") + "    4" + "         1" + "         2");
  // The master's first record: NAME, NOTE (no value), KIDS at block 3.
  const std::string table = ReadFileBytes(path);
  const size_t master_header = uint8_t(table[8]) | size_t(uint8_t(table[9])) << 8;
  EXPECT_EQ(table.substr(master_header, 31),
            std::string(" FIRST     ") + std::string(10, ' ') + "         3");
}

// The packing walk over an image on its own: deleted records are dropped and
// not visited, the header counts the rest and the image ends after them; an
// image with a record whose flag is damaged keeps every record.
TEST(NestedImagePack, DropsDeletedRecordsUnlessAFlagIsDamaged) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  std::vector<char> image;
  {
    TXBDBFNTX master;
    Configure(master, path, TableOptions{});
    CreateMaster(master, dbftDBFDataSet);
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    AddRows(nested, {{"ONE", "1", ""}, {"TWO", "2", ""}, {"THREE", "3", ""}});
    nested.SetRecNo(2);
    nested.Delete();
    image = nested.DBFStream()->InnerStream().Bytes();
  }
  const size_t header = uint8_t(image[8]) | size_t(uint8_t(image[9])) << 8;
  const size_t record = uint8_t(image[10]) | size_t(uint8_t(image[11])) << 8;
  ASSERT_EQ(image.size(), header + 3 * record);
  struct Case {
    const char* name;
    char second_flag;
    std::vector<std::string> visited;  // the NOTE references, in order
    uint8_t count;
  };
  for (const Case& c : {Case{"deleted", '*', {"         1", "         5"}, 2},
                        Case{"damaged", 'X', {"         1", "         3", "         5"}, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<char> bytes = image;
    bytes[header + record] = c.second_flag;
    std::vector<std::string> visited;
    xb::VisitNestedImageLobs(bytes, nullptr, xBaseIII, true,
                             [&](const xb::MemoField& kind, std::span<uint8_t> ref) {
                               if (kind.field_type == 'M')
                                 visited.emplace_back(ref.begin(), ref.end());
                             });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(uint8_t(bytes[4]), c.count);
    ASSERT_EQ(bytes.size(), header + c.count * record);
    EXPECT_EQ(std::string(&bytes[header + (c.count - 1) * record + 1], 5), "THREE");
  }
}

// Two levels: the master (NAME, KIDS), the middle table (ITEM, PARTS) kept in
// KIDS, and the inner table (PART, NOTE memo) kept in PARTS.
void AddInnerFields(TXBDBFFieldDefs& defs) {
  AddField(defs, "PART", 'C', 6);
  AddField(defs, "NOTE", 'M', 10);
}

void AddMiddleFields(TXBDBFFieldDefs& defs) {
  AddField(defs, "ITEM", 'C', 8);
  AddInnerFields(AddField(defs, "PARTS", 'E', 0, dbftDBFDataSet).DBFFieldDefs());
}

// Creates the master with one record for each name.
void CreateChainMaster(const std::string& path, const TableOptions& options,
                       const std::vector<std::string>& names) {
  TXBDBFNTX master;
  Configure(master, path, options);
  AddField(master.DBFFieldDefs(), "NAME", 'C', 10);
  AddMiddleFields(AddField(master.DBFFieldDefs(), "KIDS", 'E', 0, dbftDBFDataSet).DBFFieldDefs());
  master.CreateTable();
  master.Open();
  for (const std::string& name : names) {
    master.Append();
    master.FieldByName("NAME")->SetAsString(name);
    master.Post();
  }
}

struct Chain {
  TXBDBFNTX master;
  TXBNestedDBF middle;
  TXBNestedDBF inner;
};

// All three open, the master on record `recno`.
void OpenChain(Chain& c, const std::string& path, const TableOptions& options, int recno) {
  Configure(c.master, path, options);
  c.master.Open();
  c.master.SetRecNo(recno);
  AddMiddleFields(c.middle.DBFFieldDefs());
  c.middle.SetTrimCType(true);
  c.middle.SetDataSetField(dynamic_cast<TDataSetField*>(c.master.FieldByName("KIDS")));
  c.middle.Open();
  AddInnerFields(c.inner.DBFFieldDefs());
  c.inner.SetTrimCType(true);
  c.inner.SetDataSetField(dynamic_cast<TDataSetField*>(c.middle.FieldByName("PARTS")));
  c.inner.Open();
}

void AddMiddleRow(Chain& c, const std::string& item) {
  c.middle.Append();
  c.middle.FieldByName("ITEM")->SetAsString(item);
  c.middle.Post();
}

void AddPart(Chain& c, const std::string& part, const std::string& note) {
  c.inner.Append();
  c.inner.FieldByName("PART")->SetAsString(part);
  c.inner.FieldByName("NOTE")->SetAsString(note);
  c.inner.Post();
}

// The inner table's rows as PART=NOTE.
std::vector<std::string> Parts(TXBNestedDBF& inner) {
  std::vector<std::string> out;
  for (inner.First(); !inner.Eof(); inner.Next())
    out.push_back(inner.FieldByName("PART")->AsString() + "=" +
                  inner.FieldByName("NOTE")->AsString());
  return out;
}

// The innermost rows' values and image go into the outermost master's memo
// file, each level's record is stored up the chain, and the master's Pack
// carries all of it along.
TEST(NestedTwoLevels, ValuesOfTheInnerTableAreStoredAndPacked) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  TableOptions options;
  options.cipher = true;
  CreateChainMaster(path, options, {"GONE", "KEPT"});
  const std::vector<std::string> expected = {"P1=" + LargeText(1200), "P2=second"};
  {
    Chain c;
    OpenChain(c, path, options, 2);
    AddMiddleRow(c, "ITEM");
    AddPart(c, "P1", "first");
    AddPart(c, "P2", "second");
    c.inner.First();
    c.inner.Edit();
    c.inner.FieldByName("NOTE")->SetAsString(LargeText(1200));
    c.inner.Post();
    EXPECT_EQ(Parts(c.inner), expected);
  }
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "after the master's pack" : "reopened");
    if (pack) {
      TXBDBFNTX master;
      Configure(master, path, options);
      master.Open();
      master.First();
      master.MarkDeleted();
      master.Pack();
    }
    Chain c;
    OpenChain(c, path, options, pack ? 1 : 2);
    EXPECT_EQ(c.master.FieldByName("NAME")->AsString(), "KEPT");
    EXPECT_EQ(c.middle.RecordCount(), 1);
    EXPECT_EQ(Parts(c.inner), expected);
  }
}

// The master moving reopens the middle table on the new record's value, and
// the inner table follows it there; so does every later move of either.
TEST(NestedTwoLevels, TheInnerTableFollowsTheMasterMoving) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  CreateChainMaster(path, TableOptions{}, {"FIRST", "SECOND"});
  {
    Chain c;
    OpenChain(c, path, TableOptions{}, 1);
    AddMiddleRow(c, "ONE");
    AddPart(c, "P1", "one");
    AddMiddleRow(c, "TWO");
    AddPart(c, "P2", "two");
    c.master.Last();
    ASSERT_TRUE(c.middle.Active());
    ASSERT_TRUE(c.inner.Active());
    EXPECT_EQ(c.middle.RecordCount(), 0);
    EXPECT_EQ(Parts(c.inner), std::vector<std::string>{});
    AddMiddleRow(c, "THREE");
    AddPart(c, "P3", "three");
    c.master.First();
    ASSERT_TRUE(c.inner.Active());
    c.middle.First();
    EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P1=one"});
    c.middle.Next();
    EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P2=two"});
    c.master.Last();
    EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P3=three"});
    // A row added after the moves is stored with its own middle row.
    AddPart(c, "P4", "four");
  }
  Chain again;
  OpenChain(again, path, TableOptions{}, 2);
  EXPECT_EQ(Parts(again.inner), (std::vector<std::string>{"P3=three", "P4=four"}));
}

// dBase IV: an inner value replaced while the master was edited keeps its
// blocks when the master's edit is cancelled (the master's stored value
// still leads to it), however the tables are written afterwards.
TEST(NestedTwoLevels, ACancelledMasterEditKeepsTheInnerValuesBlocks) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  TableOptions options;
  options.version = xBaseIV;
  CreateChainMaster(path, options, {"FIRST", "SECOND"});
  const std::string kept = LargeText(1500);
  const std::string other(1500, 'x'), third(1500, 'y');
  {
    Chain c;
    OpenChain(c, path, options, 2);
    AddMiddleRow(c, "ONE");
    AddPart(c, "P1", kept);
    c.master.Edit();
    c.inner.Edit();
    c.inner.FieldByName("NOTE")->SetAsString("changed");
    c.inner.Post();
    c.master.Cancel();
    // More writes through the middle table, and new values of the same size.
    AddMiddleRow(c, "TWO");
    AddPart(c, "P2", other);
    c.master.First();
    AddMiddleRow(c, "OTHER");
    AddPart(c, "P3", third);
  }
  Chain c;
  OpenChain(c, path, options, 2);
  c.middle.First();
  EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P1=" + kept});
  c.middle.Next();
  EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P2=" + other});
  c.master.First();
  EXPECT_EQ(Parts(c.inner), std::vector<std::string>{"P3=" + third});
}

// The master held in memory streams that refuse to grow past a limit: a post
// whose values or image cannot be stored fails, the stored rows stay as they
// were, the nested table shows them again, and a second Post stores the row
// once.
class NestedWriteFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    options_.cipher = GetParam();
    TXBDBFNTX master;
    ConfigureMaster(master);
    CreateMaster(master, dbftDBFDataSet);
  }
  void ConfigureMaster(TXBDBFNTX& t) {
    Configure(t, "master.dbf", options_);
    t.SetStorageType(pstOuterStream);
    t.SetOuterStream(&dbf_);
    t.SetLobOuterStream(&memo_);
  }
  std::unique_ptr<View> Open() {
    auto view = std::make_unique<View>();
    ConfigureMaster(view->master);
    view->master.Open();
    view->master.First();
    Attach(view->nested, view->master);
    view->nested.Open();
    return view;
  }

  TableOptions options_;
  test_support::FaultStream dbf_, memo_;
};

TEST_P(NestedWriteFaults, AFailedPostLosesNothingStored) {
  const std::vector<Row> stored = {{"ONE", LargeText(600), AllBytes(600)}, {"TWO", "two", ""}};
  {
    auto v = Open();
    AddRows(v->nested, stored);
  }
  const Row added{"NEW", LargeText(20000), AllBytes(3000)};
  struct Step {
    const char* name;
    bool values_fit;  // the row's values are written, the image is not
    bool retry;       // Post again once the memo file may grow, else Cancel
  };
  std::vector<Row> expected = stored;
  for (const Step& step : {Step{"value", false, true}, Step{"image", true, false},
                           Step{"image then retry", true, true}}) {
    SCOPED_TRACE(step.name);
    auto v = Open();
    v->nested.Append();
    SetRow(v->nested, added);
    // dBase III: each value starts on a block; the note ends with two 0x1A,
    // the blob has a 4-byte length.
    auto block_end = [](int64_t n) { return (n + 511) / 512 * 512; };
    const int64_t note_end = block_end(memo_.GetSize()) + int64_t(added.note.size()) + 2;
    const int64_t data_end = block_end(note_end) + 4 + int64_t(added.data.size());
    memo_.size_limit = step.values_fit ? data_end : memo_.GetSize();
    EXPECT_THROW(v->nested.Post(), Exception);
    memo_.size_limit = -1;
    EXPECT_EQ(v->nested.State(), dsInsert);
    if (step.retry) {
      v->nested.Post();
      expected.push_back(added);
    } else {
      v->nested.Cancel();
    }
    EXPECT_EQ(ReadRows(v->nested), expected);
    v.reset();
    v = Open();
    EXPECT_EQ(ReadRows(v->nested), expected);
  }
}

// Changing a row's value: the old value stays readable when the new image
// cannot be stored, and so does the row when its deleted flag or the emptied
// table could not be stored.
TEST_P(NestedWriteFaults, AFailedEditDeleteOrEmptyKeepsTheStoredRow) {
  const Row row{"ROW", LargeText(900), AllBytes(900)};
  {
    auto v = Open();
    AddRows(v->nested, {row});
  }
  auto v = Open();
  v->nested.Edit();
  v->nested.FieldByName("NOTE")->SetAsString("edited");
  // The short note fits (at the next block, with its two end bytes), the image not.
  memo_.size_limit = (memo_.GetSize() + 511) / 512 * 512 + 6 + 2;
  EXPECT_THROW(v->nested.Post(), Exception);
  v->nested.Cancel();
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{row});
  memo_.fail_writes = true;
  EXPECT_THROW(v->nested.Delete(), Exception);
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{row});
  EXPECT_THROW(v->nested.EmptyTable(), Exception);
  EXPECT_EQ(v->nested.RecordCount(), 1);
  memo_.fail_writes = false;
  memo_.size_limit = -1;
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{row});
  v.reset();
  v = Open();
  EXPECT_EQ(ReadRows(v->nested), std::vector<Row>{row});
}

// The master's table file refusing writes: a deleted flag stored over the
// image's old place needs no new record in the master, so it is kept; the
// rows shown are the rows stored either way.
TEST_P(NestedWriteFaults, ADeleteStoredInPlaceNeedsNoMasterRecordWrite) {
  {
    auto v = Open();
    AddRows(v->nested, {{"A", "a", "1"}, {"B", "b", "2"}});
  }
  auto v = Open();
  v->nested.SetRecNo(2);
  dbf_.fail_writes = true;
  v->nested.Delete();
  dbf_.fail_writes = false;
  const std::vector<Row> expected = {{"A", "a", "1"}, {"*B", "b", "2"}};
  EXPECT_EQ(ReadRows(v->nested), expected);
  v.reset();
  v = Open();
  EXPECT_EQ(ReadRows(v->nested), expected);
}

// A pack whose image the master cannot store fails and changes nothing: the
// deleted row is still there, also for the next post that is stored.
TEST_P(NestedWriteFaults, AFailedPackKeepsTheDeletedRows) {
  const std::vector<Row> rows = {{"A", "a", "1"}, {"*B", "b", "2"}, {"C", "c", "3"}};
  {
    auto v = Open();
    AddRows(v->nested, {{"A", "a", "1"}, {"B", "b", "2"}, {"C", "c", "3"}});
    v->nested.SetRecNo(2);
    v->nested.Delete();
  }
  auto v = Open();
  memo_.fail_writes = true;
  EXPECT_THROW(v->nested.Pack(), Exception);
  memo_.fail_writes = false;
  EXPECT_EQ(ReadRows(v->nested), rows);
  AddRows(v->nested, {{"D", "d", "4"}});
  std::vector<Row> expected = rows;
  expected.push_back({"D", "d", "4"});
  EXPECT_EQ(ReadRows(v->nested), expected);
  v.reset();
  v = Open();
  EXPECT_EQ(ReadRows(v->nested), expected);
}

INSTANTIATE_TEST_SUITE_P(Cipher, NestedWriteFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "On" : "Off");
                         });

// python3-dbfread reads the master's own memo values from a memo file that
// also holds the nested table's image and values.
TEST(NestedTableOutsideReaders, DbfreadReadsTheMastersMemoValues) {
  TempDir dir;
  const std::string path = dir.File("master.dbf");
  {
    TXBDBFNTX master;
    Configure(master, path, TableOptions{});
    // The reader does not know the extended fields: it is told their width
    // (10, a block number), takes the nested descriptors that follow the
    // data-set field for more fields of the master (they have their room in
    // its records) and so is read by position.
    CreateMaster(master, dbftDBFDataSet);
    master.Close();
  }
  {
    TXBDBFNTX master;
    Configure(master, path, TableOptions{});
    master.Open();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    for (int n : {1, 2}) {
      master.SetRecNo(n);
      master.Edit();
      master.FieldByName("NOTE")->SetAsString("master note " + std::to_string(n));
      master.Post();
      AddRows(nested, {Row{"ROW" + std::to_string(n), LargeText(700), AllBytes(700)}});
      master.Edit();
      master.FieldByName("NOTE")->SetAsString("note " + std::to_string(n) + " again");
      master.Post();
    }
  }
  {
    TXBDBFNTX master;
    Configure(master, path, TableOptions{});
    master.Open();
    for (int n : {1, 2}) {
      master.SetRecNo(n);
      EXPECT_EQ(master.FieldByName("NOTE")->AsString(), "note " + std::to_string(n) + " again");
    }
  }
  const std::string script =
      "import sys, dbfread\n"
      "class P(dbfread.FieldParser):\n"
      "    def parseE(self, field, data): return None\n"
      "t = dbfread.DBF(sys.argv[1], encoding='cp1252', parserclass=P, recfactory=list)\n"
      "for f in t.fields:\n"
      "    if f.type == 'E': f.length = 10\n"
      "for r in t.records: print(r[0][1] + '|' + r[1][1])\n";
  EXPECT_EQ(RunScriptOn(path, "/usr/bin/python3", ".read.py", script),
            "FIRST|note 1 again\nSECOND|note 2 again\n");
}

// A master opened shared while another process writes it. That process
// stores the nested value of record 1 anew (the old value's blocks are free
// then), gives record 2 a note (in dBase IV it takes those blocks) and
// renames record 1. This process, still holding record 1 as it read it
// before, then stores its nested table: over the value's place (a delete)
// or in a new place (an append). The save puts only the new reference into
// the record as the file holds it: the other process's name stays, the value
// it replaces is the one the file's record refers to, and the blocks of
// record 2's note are neither written over nor freed for a later value.
TEST(NestedSharedMaster, ASaveKeepsAnotherProcesssWritesOfTheMaster) {
  struct Save {
    const char* name;
    void (*act)(TXBNestedDBF&);
    std::vector<std::string> rows;
  };
  const Save saves[] = {
      {"over the old place", [](TXBNestedDBF& n) { n.Delete(); }, {"*APPLE"}},
      {"in a new place", [](TXBNestedDBF& n) { AddItems(n, {"PEAR"}); }, {"APPLE", "PEAR"}},
  };
  const std::pair<xBaseVersion, TXBDBFType> layouts[] = {{xBaseIII, dbftDBFDataSet},
                                                         {xBaseIV, dbftDBFDataSet_NB}};
  const std::string note2 = "the note of the second record", note3(note2.size(), 'z');
  for (const auto& [version, kind] : layouts) {
    for (const Save& save : saves) {
      SCOPED_TRACE(std::string(version == xBaseIV ? "dBase IV, " : "dBase III, ") + save.name);
      TempDir dir;
      const std::string path = dir.File("master.dbf");
      TableOptions options;
      options.version = version;
      {
        TXBDBFNTX master;
        Configure(master, path, options);
        CreateMaster(master, kind);
      }
      options.access_mode = 0x42;  // shared
      auto open_master = [&](TXBDBFNTX& master, int recno) {
        Configure(master, path, options);
        master.SetWaitBusyRes(kPatientTries);
        master.Open();
        master.SetRecNo(recno);
      };
      {
        TXBDBFNTX master;
        open_master(master, 1);
        TXBNestedDBF nested;
        Attach(nested, master);
        nested.Open();
        AddItems(nested, {"APPLE"});
        Child other([&] {
          TXBDBFNTX m;
          open_master(m, 1);
          TXBNestedDBF kids;
          Attach(kids, m);
          kids.Open();
          AddItems(kids, {"CHILD"});
          m.Edit();
          m.FieldByName("NAME")->SetAsString("EDITED");
          m.Post();
          m.SetRecNo(2);
          m.Edit();
          m.FieldByName("NOTE")->SetAsString(note2);
          m.Post();
          return 0;
        });
        ASSERT_EQ(other.Wait(), 0);
        nested.First();
        save.act(nested);
      }
      // A later value goes where free blocks are.
      {
        TXBDBFNTX master;
        open_master(master, 1);
        master.Append();
        master.FieldByName("NAME")->SetAsString("THIRD");
        master.FieldByName("NOTE")->SetAsString(note3);
        master.Post();
      }
      TXBDBFNTX master;
      open_master(master, 1);
      TXBNestedDBF nested;
      Attach(nested, master);
      nested.Open();
      EXPECT_EQ(master.FieldByName("NAME")->AsString(), "EDITED");
      EXPECT_EQ(Rows(nested), save.rows);
      master.SetRecNo(2);
      EXPECT_EQ(master.FieldByName("NOTE")->AsString(), note2);
      master.SetRecNo(3);
      EXPECT_EQ(master.FieldByName("NOTE")->AsString(), note3);
    }
  }
}
}  // namespace
}  // namespace dataset_test
