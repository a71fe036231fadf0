// The start-up's one-time build of the document reference table, on the
// real main window: it runs for real, is remembered only after it
// succeeded, and runs once more when the table was lost.
#include "app/logic/record_fields.h"
#include "packages/logic/package_file.h"
#include "tests/app/shell/shell_fixture.h"

namespace {

using shell_test::ShellFixture;

// Fixture: three product rows, P-2 marked inactive, with package files for P-1 version 1 and P-2
// version 3 only, so P-3 has none. The first column of kBuilt is each package file's base name,
// part number and version.
class ReferenceBuildAtStart : public ShellFixture {
 public:
  void SetUp() override {
    MakeInstallation();
    AppendRecord(Table("product_v1.dbf"), {{qv::product_fields::PARTNUMBER, "P-1"},
                                           {qv::product_fields::VERSION, "1"},
                                           {qv::product_fields::ACTIVE, "T"}});
    AppendRecord(Table("product_v1.dbf"), {{qv::product_fields::PARTNUMBER, "P-2"},
                                           {qv::product_fields::VERSION, "3"},
                                           {qv::product_fields::ACTIVE, "F"}});
    AppendRecord(Table("product_v1.dbf"), {{qv::product_fields::PARTNUMBER, "P-3"},
                                           {qv::product_fields::VERSION, "1"},
                                           {qv::product_fields::ACTIVE, "T"}});
    qv::PackageRow doc;
    doc.group_name = "Drawing";
    doc.item_name = "Design records";
    doc.file_name = "\\d.pdf";
    doc.vcd_id = "vcd_1_1";
    // A copy with its reference ID cleared adds no row: kBuilt holds only one row from P-1_1.
    qv::PackageRow plain = doc;
    plain.vcd_id.clear();
    qv::PackageRow second = doc;
    second.vcd_id = "vcd_2_4";
    second.group_name = "Control plan";
    qv::WritePackageFile({doc, plain}, File("packages/P-1_1.ppap"), formats_);
    qv::WritePackageFile({second}, File("packages/P-2_3.ppap"), formats_);
  }
  // Reads the reference table's file; each test closes the table in state_ first.
  std::vector<std::vector<std::string>> Store() { return Records(Table("vcdstore.dbf")); }
  // P-2's row is expected even though P-2 is inactive, and P-3 adds nothing because it has no
  // package file.
  const std::vector<std::vector<std::string>> kBuilt = {
      {"P-1_1", "vcd_1_1", "Drawing", "Design records"},
      {"P-2_3", "vcd_2_4", "Control plan", "Design records"}};
};

TEST_F(ReferenceBuildAtStart, FirstStartBuildsFromEveryPackageAndRemembersIt) {
  Tmainfrm& w = Start();
  // Drops the start-up's boxes so that only what the start timer shows is checked.
  ui_.Clear();
  Fire(w.starttimer);
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(54)}));
  EXPECT_TRUE(Config().Read(qv::keys::BuildVcdDb));
  // Closed so that Store() reads the rows as written to the file.
  state_->Tables().Close(qv::TableId::vcdstore);
  EXPECT_EQ(Store(), kBuilt);

  // The next start builds nothing and asks nothing.
  ui_.Clear();
  // The flag is now set and the table holds rows, so no box appears.
  Tmainfrm& again = Restart();
  ui_.Clear();
  Fire(again.starttimer);
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());
}

TEST_F(ReferenceBuildAtStart, FlagSetWithAnEmptyTableBuildsOnceMore) {
  // The flag is set before the first start, but the table is empty: the build still runs and shows
  // message 54.
  Config().Write(qv::keys::BuildVcdDb, true);
  Tmainfrm& w = Start();
  ui_.Clear();
  Fire(w.starttimer);
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(54)}));
  state_->Tables().Close(qv::TableId::vcdstore);
  EXPECT_EQ(Store(), kBuilt);

  ui_.Clear();
  Tmainfrm& again = Restart();
  ui_.Clear();
  Fire(again.starttimer);
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());  // the table holds rows now
}

TEST_F(ReferenceBuildAtStart, UnreadablePackageLeavesTheBuildForTheNextStart) {
  // A third package whose numeric field cannot be converted: the build reports the EConvertError
  // as a second box, leaves the flag unset and logs a RunVCDstore2 line.
  WriteBytes("packages/P-3_1.ppap", QByteArray("1;False;G;I;\\f;;;vcd_9;;;no number;\r\n"));
  Tmainfrm& w = Start();
  ui_.Clear();
  Fire(w.starttimer);
  ASSERT_EQ(ui_.BoxTexts().size(), 2);
  EXPECT_EQ(ui_.BoxTexts()[1], "EConvertError: 'no number' is not a valid floating point value");
  EXPECT_FALSE(Config().Read(qv::keys::BuildVcdDb));
  ASSERT_FALSE(ErrorLogLines().isEmpty());
  EXPECT_TRUE(ErrorLogLines().last().startsWith("RunVCDstore2/"));
  state_->Tables().Close(qv::TableId::vcdstore);
  // Not even the rows from the two readable packages are kept.
  EXPECT_TRUE(Store().empty());
}

// Packages without document rows give the reference table nothing to hold:
// the first start builds (message 54) and adds no row, and no later start
// asks again.
TEST_F(ReferenceBuildAtStart, PackagesWithoutDocumentRowsAskOnceOnly) {
  qv::PackageRow plain;
  plain.group_name = "Drawing";
  plain.file_name = "\\d.pdf";
  qv::WritePackageFile({plain}, File("packages/P-1_1.ppap"), formats_);
  qv::WritePackageFile({plain, plain}, File("packages/P-2_3.ppap"), formats_);
  Tmainfrm& w = Start();
  ui_.Clear();
  Fire(w.starttimer);
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(54)}));
  EXPECT_TRUE(Config().Read(qv::keys::BuildVcdDb));
  // Two restarts with the flag set and the table still empty ask nothing, unlike the
  // flag-set-empty-table case above, where the build ran again.
  for (int start = 0; start < 2; ++start) {
    ui_.Clear();
    Tmainfrm& again = Restart();
    ui_.Clear();
    Fire(again.starttimer);
    EXPECT_TRUE(ui_.BoxTexts().isEmpty()) << ui_.BoxTexts().join(" | ").toStdString();
  }
  state_->Tables().Close(qv::TableId::vcdstore);
  EXPECT_TRUE(Store().empty());
}

}  // namespace
