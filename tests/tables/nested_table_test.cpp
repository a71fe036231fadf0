// Tables kept whole in a data-set field of another table: records posted,
// deleted and packed in the nested table are written back into the master's
// memo file and read again after reopening; the master moving shows its new
// record's value; an encrypted master encrypts the nested records too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tables/dbf_nested.h"
#include "tests/tables/dataset_fixture.h"

namespace dataset_test {
namespace {

// The master has a NAME column and a KIDS field of type 'E' whose kind comes from the case and
// whose value holds each record's nested table.
void CreateMaster(const std::string& path, const TableOptions& options, TXBDBFType kind) {
  TXBDBFNTX t;
  Configure(t, path, options);
  TXBDBFFieldDef& name = t.DBFFieldDefs().Add();
  name.SetName("NAME");
  name.Setfield_type('C');
  name.Setlen(10);
  TXBDBFFieldDef& kids = t.DBFFieldDefs().Add();
  kids.SetName("KIDS");
  kids.Setfield_type('E');
  kids.Setextend_type(kind);
  // The nested table's structure is described in the master's header too.
  TXBDBFFieldDef& item = kids.DBFFieldDefs().Add();
  item.SetName("ITEM");
  item.Setfield_type('C');
  item.Setlen(8);
  t.CreateTable();
  t.Open();
  // Two records, FIRST and SECOND, are posted with KIDS left unset.
  for (const char* n : {"FIRST", "SECOND"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(n);
    t.Post();
  }
}

void Attach(TXBNestedDBF& nested, TXBSmartDBF& master) {
  // Fields are defined only once, so a nested table attached again after Close keeps its two
  // fields instead of repeating them.
  if (nested.DBFFieldDefs().Count() == 0) {
    TXBDBFFieldDef& item = nested.DBFFieldDefs().Add();
    item.SetName("ITEM");
    item.Setfield_type('C');
    item.Setlen(8);
    TXBDBFFieldDef& qty = nested.DBFFieldDefs().Add();
    qty.SetName("QTY");
    qty.Setfield_type('N');
    qty.Setlen(5);
  }
  nested.SetTrimCType(true);
  // If KIDS is not a data-set field, ASSERT_NE leaves only this helper early, and the calling test
  // goes on.
  auto* field = dynamic_cast<TDataSetField*>(master.FieldByName("KIDS"));
  ASSERT_NE(field, nullptr);
  nested.SetDataSetField(field);
}

void AddRows(TXBNestedDBF& nested, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    nested.Append();
    nested.FieldByName("ITEM")->SetAsString(item);
    // QTY is the item's length, so PEAR and PLUM get 4.
    nested.FieldByName("QTY")->SetAsInteger(int(item.size()));
    nested.Post();
  }
}

// The rows in record order: "*" for a deleted one, then the item.
std::vector<std::string> Rows(TXBNestedDBF& nested) {
  std::vector<std::string> rows;
  // Deleted rows are still visited, and only the leading mark shows them.
  for (nested.First(); !nested.Eof(); nested.Next())
    rows.push_back((nested.IsActiveRecordDeleted() ? "*" : "") +
                   nested.FieldByName("ITEM")->AsString());
  return rows;
}

struct Case {
  const char* name;
  TXBDBFType kind;
  xBaseVersion version;
  bool cipher;
};

class NestedTable : public ::testing::TestWithParam<Case> {
 protected:
  // Each test starts with a fresh master in its own temporary folder, built for the case's
  // version, cipher and field kind.
  void SetUp() override {
    options_.version = GetParam().version;
    options_.cipher = GetParam().cipher;
    path_ = dir_.File("master.dbf");
    CreateMaster(path_, options_, GetParam().kind);
  }
  // The master's memo file (the only other file in the folder).
  std::string MemoPath() const {
    // An empty string comes back when no other file exists.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().string() != path_) return e.path().string();
    return {};
  }
  void OpenMaster(TXBDBFNTX& master) {
    Configure(master, path_, options_);
    master.Open();
  }

  TempDir dir_;
  TableOptions options_;
  std::string path_;
};

TEST_P(NestedTable, PostedRowsReadBackAfterReopening) {
  uintmax_t memo_before = 0, memo_after_post = 0;
  {
    TXBDBFNTX master;
    OpenMaster(master);
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    EXPECT_EQ(nested.RecordCount(), 0);
    memo_before = std::filesystem::file_size(MemoPath());
    AddRows(nested, {"APPLE"});
    memo_after_post = std::filesystem::file_size(MemoPath());
    // The image went to a new place at the end of the memo file.
    EXPECT_GE(memo_after_post, memo_before + nested.DBFStream()->InnerStream().Bytes().size());
    AddRows(nested, {"PEAR", "PLUM"});
    nested.Close();
  }
  TXBDBFNTX master;
  OpenMaster(master);
  master.First();
  TXBNestedDBF nested;
  Attach(nested, master);
  nested.Open();
  EXPECT_EQ(Rows(nested), (std::vector<std::string>{"APPLE", "PEAR", "PLUM"}));
  nested.Last();
  // The last row is PLUM, stored with QTY 4.
  EXPECT_EQ(nested.FieldByName("QTY")->AsInteger(), 4);
  // The second master record has no value: an empty nested table.
  master.Next();
  // The nested table follows the master's cursor without being reopened.
  EXPECT_EQ(nested.RecordCount(), 0);
}

TEST_P(NestedTable, DeleteWritesTheImageOverItsOldPlace) {
  TXBDBFNTX master;
  OpenMaster(master);
  master.First();
  TXBNestedDBF nested;
  Attach(nested, master);
  nested.Open();
  AddRows(nested, {"APPLE", "PEAR", "PLUM"});
  const std::string memo = MemoPath();
  const uintmax_t size = std::filesystem::file_size(memo);
  // A copy of the master's record buffer is kept to show that the reference in it is left
  // unchanged.
  std::vector<uint8_t> record_before(master.GetActiveRecBuf(),
                                     master.GetActiveRecBuf() + master.RecordSize());
  nested.SetRecNo(2);
  // Deleting only marks the row, so the image keeps its size and is rewritten in its old place.
  nested.Delete();
  EXPECT_EQ(std::filesystem::file_size(memo), size);
  // The master's reference still points to the same place.
  EXPECT_EQ(std::vector<uint8_t>(master.GetActiveRecBuf(),
                                 master.GetActiveRecBuf() + master.RecordSize()),
            record_before);
  nested.Close();
  master.Close();
  OpenMaster(master);
  master.First();
  // The same objects are reused, and Attach sees the fields already there and adds none.
  Attach(nested, master);
  nested.Open();
  // PEAR is still stored, marked deleted.
  EXPECT_EQ(Rows(nested), (std::vector<std::string>{"APPLE", "*PEAR", "PLUM"}));
}

TEST_P(NestedTable, ParentScrollShowsTheNewMasterRecordsValue) {
  TXBDBFNTX master;
  OpenMaster(master);
  master.First();
  TXBNestedDBF nested;
  Attach(nested, master);
  nested.Open();
  AddRows(nested, {"APPLE", "PEAR"});
  // SECOND has no nested value yet, so no rows are shown.
  master.Next();
  EXPECT_EQ(Rows(nested), std::vector<std::string>{});
  // FIG goes into SECOND's value.
  AddRows(nested, {"FIG"});
  master.First();
  EXPECT_EQ(Rows(nested), (std::vector<std::string>{"APPLE", "PEAR"}));
  // Last is SECOND, since the master holds two records.
  master.Last();
  EXPECT_EQ(Rows(nested), std::vector<std::string>{"FIG"});
}

TEST_P(NestedTable, PackIsWrittenBackIntoTheMaster) {
  {
    TXBDBFNTX master;
    OpenMaster(master);
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    AddRows(nested, {"APPLE", "PEAR", "PLUM", "FIG"});
    for (int n : {2, 4}) {
      nested.SetRecNo(n);
      // PEAR and FIG are marked, and Pack then removes them and writes the smaller image back.
      nested.MarkDeleted();
    }
    nested.Pack();
    EXPECT_EQ(Rows(nested), (std::vector<std::string>{"APPLE", "PLUM"}));
  }
  TXBDBFNTX master;
  OpenMaster(master);
  master.First();
  TXBNestedDBF nested;
  Attach(nested, master);
  nested.Open();
  // Only the two kept rows are found after reopening.
  EXPECT_EQ(nested.RecordCount(), 2);
  EXPECT_EQ(Rows(nested), (std::vector<std::string>{"APPLE", "PLUM"}));
}

TEST_P(NestedTable, NestedRecordsUseTheMastersCipher) {
  {
    TXBDBFNTX master;
    OpenMaster(master);
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    // The nested table and the master must report the same cipher through GetCrypt.
    EXPECT_EQ(nested.GetCrypt(), master.GetCrypt());
    AddRows(nested, {"APPLESEED"});
    // The image holds the record as the master's cipher wrote it.
    const auto& image = nested.DBFStream()->InnerStream().Bytes();
    const std::string bytes(image.begin(), image.end());
    // ITEM holds eight characters, so APPLESEED is stored as APPLESEE, and that text is found in
    // plain form only without a cipher.
    EXPECT_EQ(bytes.find("APPLESEE") == std::string::npos, GetParam().cipher);
  }
  const std::string memo = ReadFileBytes(MemoPath());
  // The same holds for the memo file on disk.
  EXPECT_EQ(memo.find("APPLESEE") == std::string::npos, GetParam().cipher);
  // A master opened with the wrong password does not read the rows.
  if (GetParam().cipher) {
    TXBDBFNTX master;
    TableOptions wrong = options_;
    wrong.password = "other";
    Configure(master, path_, wrong);
    master.Open();
    master.First();
    TXBNestedDBF nested;
    Attach(nested, master);
    bool readable = false;
    // A wrong password may either throw or give rows that differ, and both count as unreadable.
    try {
      nested.Open();
      readable = Rows(nested) == std::vector<std::string>{"APPLESEE"};
    } catch (const Exception&) {
    }
    EXPECT_FALSE(readable);
  }
  TXBDBFNTX master;
  OpenMaster(master);
  master.First();
  TXBNestedDBF nested;
  Attach(nested, master);
  nested.Open();
  EXPECT_EQ(Rows(nested), std::vector<std::string>{"APPLESEE"});
}

TEST_P(NestedTable, WhileTheMasterIsEditedTheImageWaitsForItsPost) {
  // Both passes edit the last master record and add a nested row while the master is being edited.
  for (bool post : {true, false}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    {
      TXBDBFNTX master;
      OpenMaster(master);
      master.Last();
      TXBNestedDBF nested;
      Attach(nested, master);
      nested.Open();
      master.Edit();
      master.FieldByName("NAME")->SetAsString(post ? "POSTED" : "CANCELLED");
      AddRows(nested, {post ? "KEPT" : "DROPPED"});
      // Post stores the new name and the nested row together, while Cancel drops both.
      if (post)
        master.Post();
      else
        master.Cancel();
    }
    TXBDBFNTX master;
    OpenMaster(master);
    master.Last();
    TXBNestedDBF nested;
    Attach(nested, master);
    nested.Open();
    // The cancel pass still finds what the post pass stored, since the folder and master file last
    // through both passes.
    EXPECT_EQ(Rows(nested), std::vector<std::string>{"KEPT"});
    EXPECT_EQ(master.FieldByName("NAME")->AsString(), "POSTED");
  }
}

// Each case's name becomes the suffix of its test names.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NestedTable,
    ::testing::Values(Case{"dBase3", dbftDBFDataSet, xBaseIII, false},
                      Case{"dBase3Cipher", dbftDBFDataSet, xBaseIII, true},
                      Case{"dBase4NB", dbftDBFDataSet_NB, xBaseIV, false},
                      Case{"dBase4NBCipher", dbftDBFDataSet_NB, xBaseIV, true},
                      Case{"FoxPro", dbftDBFDataSet, xVisualFoxPro, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dataset_test
