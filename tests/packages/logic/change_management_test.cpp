// The change run over three part versions: A_1 active with a package, B_1
// inactive with a package, C_1 active without a package file. Each package
// and the reference table hold the replaced version vcd_1_1 once; A_1 also
// holds another document (vcd_2_1) that no run may touch.
#include "packages/logic/change_management.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "packages/logic/documents.h"
#include "packages/logic/reference_table.h"
#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/replacement_fault.h"

namespace {

using pkgtest::Utf16File;
using pkgtest::YearFirstFormats;
using qv::ChangeMode;
using qv::PackageRow;
using qv::PackageRows;
using qv::TableId;

using Rows = std::vector<std::vector<QString>>;
using AuditLines = std::vector<std::pair<QString, QString>>;

const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 30, 5));
const TDateTime kToday = EncodeDate(2026, 12, 14);

PackageRow Row(const QString& group, const QString& item, const QString& vcd,
               const QString& file = "\\d\\v1.pdf", const QString& version = "1") {
  PackageRow r;
  r.group_name = group;
  r.item_name = item;
  r.vcd_id = vcd;
  r.file_name = file;
  r.file_version = version;
  r.created_by = "QA";
  r.complete = 50;
  r.marked = true;
  return r;
}

// The row a run writes for the new version (vcd_1_2, "\d\v2.pdf").
PackageRow NewRow(const QString& group, const QString& item) {
  PackageRow r;
  r.group_name = group;
  r.item_name = item;
  r.file_name = "\\d\\v2.pdf";
  r.file_date = kToday;
  r.file_version = "2";
  r.vcd_id = "vcd_1_2";
  r.created_by = "AutoUpgrade";
  r.created_on = kToday;
  r.complete = 100;
  return r;
}

const PackageRow kOldA = Row("Drawing", "Sheet", "vcd_1_1");
const PackageRow kOtherA = Row("Spec", "Text", "vcd_2_1", "\\d\\s.pdf");
const PackageRow kOldB = Row("Control plan", "Plan", "vcd_1_1");

class ChangeRun : public pkgtest::TablesFixture {
 public:
  void SetUp() override {
    TablesFixture::SetUp();
    QDir().mkpath(Path("packages"));
    Open(TableId::vcdstore);
    Open(TableId::productdb);
    AddProduct("A", "1", true);
    AddProduct("B", "1", false);
    AddProduct("C", "1", true);
    WritePackage("A_1", {kOldA, kOtherA});
    WritePackage("B_1", {kOldB});
    Reference("A_1", {kOldA, kOtherA});
    Reference("B_1", {kOldB});
    Reference("C_1", {Row("Drawing", "Sheet", "vcd_1_1")});
  }

  TXBDBFNTX& Store() { return tables_.Table(TableId::vcdstore); }
  TXBDBFNTX& Products() { return tables_.Table(TableId::productdb); }

  void AddProduct(const QString& part, const QString& version, bool active) {
    TXBDBFNTX& p = Products();
    qv::WriteRecord(p, true, [&] {
      qv::SetFieldText(p, qv::product_fields::PARTNUMBER, part);
      qv::SetFieldText(p, qv::product_fields::VERSION, version);
      qv::SetFieldFlag(p, qv::product_fields::ACTIVE, active);
      qv::SetFieldText(p, qv::product_fields::COMMENT, "note");
    });
  }
  QString PackagePath(const QString& key) { return Path("packages/" + key + ".ppap"); }
  void WritePackage(const QString& key, const PackageRows& rows) {
    qv::WritePackageFile(rows, PackagePath(key), YearFirstFormats());
  }
  PackageRows Package(const QString& key) {
    PackageRows rows;
    qv::ReadPackageFile(PackagePath(key), YearFirstFormats(), rows);
    return rows;
  }
  void Reference(const QString& key, const PackageRows& rows) {
    qv::ReplaceReferenceRows(Store(), key, rows);
  }
  // PRODUCT and VCD_ID of every reference row, whatever the filter shows.
  Rows References() {
    Rows rows;
    qv::WalkAllRecords(Store(), [&] {
      rows.push_back({qv::FieldText(Store(), qv::kRefProductField),
                      qv::FieldText(Store(), qv::kRefVcdIdField)});
    });
    return rows;
  }
  // COMMENT of the three part versions.
  QStringList Comments() {
    QStringList out;
    qv::WalkAllRecords(Products(),
                       [&] { out << qv::FieldText(Products(), qv::product_fields::COMMENT); });
    return out;
  }

  qv::ChangeRequest Request(ChangeMode mode, bool only_active) {
    qv::ChangeRequest r;
    r.recid = "vcd_1";
    r.old_version = "1";
    r.new_version = {"2", "\\d\\v2.pdf"};
    r.mode = mode;
    r.only_active = only_active;
    r.comment = "Drawing (vcd_1_1 > 2)";
    r.active_list = {"A_1", "C_1"};
    r.package_folder = Path("packages");
    r.report_path = Path("changereport.txt");
    r.user = "anna";
    r.now = kNow;
    return r;
  }
  qv::ChangeResult Run(const qv::ChangeRequest& request) {
    return qv::RunChange(request, Store(), &Products(), YearFirstFormats(),
                         [this](const QString& category, const QString& text) {
                           audit_.push_back({category, text});
                         });
  }
  // A run in a child process that is killed (SIGKILL) at its n-th audit
  // record, right after the package it reports; the tables are open again
  // afterwards.
  void KilledRun(const qv::ChangeRequest& request, int killed_at) {
    tables_.Close(TableId::vcdstore);
    tables_.Close(TableId::productdb);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Open(TableId::vcdstore);
      Open(TableId::productdb);
      int audits = 0;
      qv::RunChange(request, Store(), &Products(), YearFirstFormats(),
                    [&](const QString&, const QString&) {
                      if (++audits == killed_at) ::raise(SIGKILL);
                    });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    Open(TableId::vcdstore);
    Open(TableId::productdb);
  }
  // The report file as it must be: the heading, then the products.
  QByteArray ReportBytes(const QString& mode_line, bool only_active, const QStringList& products) {
    QString text =
        "Version Controlled Document Change Report\r\n"
        "Date : 2026.12.14. 09:30:05\r\n"
        "User : anna\r\n"
        "\r\n"
        "Changed Document : vcd_1_1\r\n"
        "New Document : vcd_1_2\r\n"
        "\r\n" +
        mode_line + "\r\n" +
        (only_active ? "Updated Records : Only Active Records\r\n"
                     : "Updated Records : All Records\r\n") +
        "\r\nUpdated Products\r\n";
    for (const QString& p : products) text += p + "\r\n";
    return Utf16File(text);
  }

  AuditLines audit_;
};

struct RunCase {
  const char* name;
  ChangeMode mode;
  bool only_active;
  PackageRows a_after;
  PackageRows b_after;
  QStringList products;  // report lines and audit records, in order
  Rows references;
  QStringList comments;
};

const char* ModeLine(ChangeMode mode) {
  switch (mode) {
    case ChangeMode::AddNewVersion:
      return "Update Mode : Add new version to the package file";
    case ChangeMode::ReplaceOldVersion:
      return "Update Mode : Replace old version with a new one in the package file";
    case ChangeMode::AddComment:
      return "Update Mode : Add comment to the Product Datasheet";
  }
  return "";
}

std::vector<RunCase> SixRuns() {
  const QString note = "note\r\nDrawing (vcd_1_1 > 2)";
  const Rows unchanged = {
      {"A_1", "vcd_1_1"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_1"}, {"C_1", "vcd_1_1"}};
  return {
      {"1a",
       ChangeMode::AddNewVersion,
       true,
       {kOldA, kOtherA, NewRow("Drawing", "Sheet")},
       {kOldB},
       {"A_1"},
       {{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_1"}, {"C_1", "vcd_1_1"}},
       {"note", "note", "note"}},
      {"1b",
       ChangeMode::AddNewVersion,
       false,
       {kOldA, kOtherA, NewRow("Drawing", "Sheet")},
       {kOldB, NewRow("Control plan", "Plan")},
       {"A_1", "B_1"},
       {{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_2"}, {"C_1", "vcd_1_1"}},
       {"note", "note", "note"}},
      {"2a",
       ChangeMode::ReplaceOldVersion,
       true,
       {NewRow("Drawing", "Sheet"), kOtherA},
       {kOldB},
       {"A_1"},
       {{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_1"}, {"C_1", "vcd_1_1"}},
       {"note", "note", "note"}},
      {"2b",
       ChangeMode::ReplaceOldVersion,
       false,
       {NewRow("Drawing", "Sheet"), kOtherA},
       {NewRow("Control plan", "Plan")},
       {"A_1", "B_1"},
       {{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_2"}, {"C_1", "vcd_1_1"}},
       {"note", "note", "note"}},
      {"3a",
       ChangeMode::AddComment,
       true,
       {kOldA, kOtherA},
       {kOldB},
       {"A_1", "C_1"},
       unchanged,
       {note, "note", note}},
      {"3b",
       ChangeMode::AddComment,
       false,
       {kOldA, kOtherA},
       {kOldB},
       {"A_1", "B_1", "C_1"},
       unchanged,
       {note, note, note}},
  };
}

class SixRunKinds : public ChangeRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SixRunKinds, PackagesReferencesCommentsAuditAndReport) {
  const RunCase& c = GetParam();
  const qv::ChangeResult result = Run(Request(c.mode, c.only_active));
  EXPECT_EQ(Package("A_1"), c.a_after);
  EXPECT_EQ(Package("B_1"), c.b_after);
  EXPECT_FALSE(QFile::exists(PackagePath("C_1")));
  EXPECT_EQ(References(), c.references);
  EXPECT_EQ(Comments(), c.comments);
  AuditLines expected;
  for (const QString& p : c.products)
    expected.push_back(
        {"Save", QStringLiteral("AutoUpgrade ") + c.name + " " + p + " vcd_1_1 > 2"});
  EXPECT_EQ(audit_, expected);
  EXPECT_EQ(pkgtest::Bytes(Path("changereport.txt")),
            ReportBytes(ModeLine(c.mode), c.only_active, c.products));
  EXPECT_TRUE(result.skipped_names.isEmpty());
  // The reference table ends on the rows that still name the replaced version.
  EXPECT_TRUE(Store().Filtered());
  EXPECT_EQ(Store().Filter(), "VCD_ID='vcd_1_1'");
}

INSTANTIATE_TEST_SUITE_P(Runs, SixRunKinds, ::testing::ValuesIn(SixRuns()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string("Run") + info.param.name;
                         });

TEST_F(ChangeRun, PackageHoldingTheReplacedVersionTwice) {
  WritePackage("A_1", {kOldA, kOtherA, Row("Drawing", "Sheet 2", "vcd_1_1")});
  Reference("A_1", {kOldA, kOtherA, Row("Drawing", "Sheet 2", "vcd_1_1")});
  // Mode 1: one new row per reference row, under the last row of the old version.
  Run(Request(ChangeMode::AddNewVersion, true));
  const PackageRow added = NewRow("Drawing", "Sheet 2");
  EXPECT_EQ(Package("A_1"),
            (PackageRows{kOldA, kOtherA, Row("Drawing", "Sheet 2", "vcd_1_1"), added, added}));
  EXPECT_EQ(qv::ReadTextLines(Path("changereport.txt")).mid(11), (QStringList{"A_1", "A_1"}));

  // Mode 2: both rows in the first pass; the second pass writes the file unchanged.
  audit_.clear();
  WritePackage("A_1", {kOldA, kOtherA, Row("Drawing", "Sheet 2", "vcd_1_1")});
  Reference("A_1", {kOldA, kOtherA, Row("Drawing", "Sheet 2", "vcd_1_1")});
  const qv::ChangeResult result = Run(Request(ChangeMode::ReplaceOldVersion, true));
  EXPECT_EQ(Package("A_1"),
            (PackageRows{NewRow("Drawing", "Sheet"), kOtherA, NewRow("Drawing", "Sheet 2")}));
  EXPECT_EQ(result.report.mid(11), (QStringList{"A_1", "A_1"}));
  EXPECT_EQ(audit_.size(), 2u);
  EXPECT_EQ(result.rewritten, QStringList{"A_1"});
  EXPECT_EQ(References(), (Rows{{"B_1", "vcd_1_1"},
                                {"C_1", "vcd_1_1"},
                                {"A_1", "vcd_1_2"},
                                {"A_1", "vcd_2_1"},
                                {"A_1", "vcd_1_2"}}));
}

TEST_F(ChangeRun, PackageChangedSinceItsLastSave) {
  // The file no longer holds the replaced version its reference row names.
  WritePackage("A_1", {kOtherA});
  Run(Request(ChangeMode::AddNewVersion, true));
  EXPECT_EQ(Package("A_1"), (PackageRows{kOtherA, NewRow("", "")}));

  WritePackage("A_1", {kOtherA});
  audit_.clear();
  const qv::ChangeResult result = Run(Request(ChangeMode::ReplaceOldVersion, false));
  EXPECT_EQ(Package("A_1"), PackageRows{kOtherA});
  // Nothing is reported for A_1, and its reference row keeps the old version.
  EXPECT_EQ(result.report.mid(11), QStringList{"B_1"});
  EXPECT_EQ(result.changed, QStringList{"B_1"});
  EXPECT_EQ(References()[0], (std::vector<QString>{"A_1", "vcd_1_2"}));  // from the mode 1 run
  EXPECT_EQ(References()[2], (std::vector<QString>{"B_1", "vcd_1_2"}));
}

// Documents made before new RECIDs were kept to 16 characters can have
// VCD_IDs longer than the reference table's field: the table holds their
// first 20 characters, so that two versions can read alike there. A run
// finds the packages of the replaced version by that form and changes only
// those that hold the version itself.
TEST_F(ChangeRun, OlderLongRecidsFindTheirPackagesAndNoOther) {
  struct Case {
    QString recid;
    QString old_version;
    QString other_version;                           // held by B_1, alike in the table
  } cases[] = {{"vcd_12345678901234", "1", "10"},    // 18 characters: _10 reads as _1
               {"vcd_9876543210123456", "1", "3"}};  // 20 characters: every id is cut
  for (const Case& c : cases) {
    for (ChangeMode mode : {ChangeMode::AddNewVersion, ChangeMode::ReplaceOldVersion}) {
      SCOPED_TRACE(c.recid.toStdString() + " mode " + std::to_string(int(mode)));
      const QString old_id = c.recid + "_" + c.old_version;
      const QString other_id = c.recid + "_" + c.other_version;
      ASSERT_EQ(qv::StoredVcdId(old_id), qv::StoredVcdId(other_id));
      const PackageRow old_row = Row("Drawing", "Sheet", old_id);
      const PackageRow other_row = Row("Control plan", "Plan", other_id);
      WritePackage("A_1", {old_row});
      WritePackage("B_1", {other_row});
      Reference("A_1", {old_row});
      Reference("B_1", {other_row});
      const QByteArray b_before = pkgtest::Bytes(PackagePath("B_1"));

      qv::ChangeRequest request = Request(mode, false);
      request.recid = c.recid;
      request.old_version = c.old_version;
      const qv::ChangeResult result = Run(request);

      PackageRow added = NewRow("Drawing", "Sheet");
      added.vcd_id = c.recid + "_2";
      EXPECT_EQ(Package("A_1"), mode == ChangeMode::AddNewVersion ? (PackageRows{old_row, added})
                                                                  : PackageRows{added});
      EXPECT_EQ(pkgtest::Bytes(PackagePath("B_1")), b_before);
      EXPECT_EQ(result.changed, QStringList{"A_1"});
      EXPECT_EQ(result.report.mid(11), QStringList{"A_1"});
      Rows got = References();
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (Rows{{"A_1", qv::StoredVcdId(added.vcd_id)},
                           {"B_1", qv::StoredVcdId(other_id)},
                           {"C_1", "vcd_1_1"}}));
    }
  }
}

TEST_F(ChangeRun, ProductNamesThatCannotNameAFileAreSkippedAndReported) {
  for (const QString& bad : {QString("../A_1"), QString("x/y_1"), QString("..")})
    Reference(bad, {Row("Drawing", "Sheet", "vcd_1_1")});
  qv::ChangeRequest request = Request(ChangeMode::ReplaceOldVersion, false);
  const QByteArray outside = "outside";
  pkgtest::PutBytes(Path("A_1.ppap"), outside);
  const qv::ChangeResult result = Run(request);
  EXPECT_EQ(result.skipped_names, (QStringList{"../A_1", "x/y_1", ".."}));
  EXPECT_EQ(result.report.mid(11), (QStringList{"A_1", "B_1"}));
  EXPECT_EQ(pkgtest::Bytes(Path("A_1.ppap")), outside);
  EXPECT_FALSE(QFile::exists(Path("x")));
}

TEST_F(ChangeRun, CommentWithTwoRecordsOfOnePartVersion) {
  AddProduct("A", "1", false);
  Run(Request(ChangeMode::AddComment, true));
  EXPECT_EQ(Comments()[3], "note");
  EXPECT_EQ(Comments()[0], "note\r\nDrawing (vcd_1_1 > 2)");
  audit_.clear();
  const qv::ChangeResult result = Run(Request(ChangeMode::AddComment, false));
  EXPECT_EQ(Comments()[3], "note\r\nDrawing (vcd_1_1 > 2)");
  EXPECT_EQ(result.report.mid(11), (QStringList{"A_1", "A_1", "B_1", "C_1"}));
}

TEST_F(ChangeRun, ProductTableKeepsItsFilterAndRecord) {
  TXBDBFNTX& p = Products();
  qv::ApplyFilter(p, "ACTIVE=True");
  p.Last();
  const int at = p.RecNo();
  ASSERT_EQ(at, 3);
  Run(Request(ChangeMode::AddComment, false));
  EXPECT_TRUE(p.Filtered());
  EXPECT_EQ(p.Filter(), "ACTIVE=True");
  EXPECT_EQ(p.RecNo(), at);
  // Without a product table, mode 3 changes nothing and reports nothing.
  audit_.clear();
  const qv::ChangeResult result = qv::RunChange(Request(ChangeMode::AddComment, false), Store(),
                                                nullptr, YearFirstFormats(), {});
  EXPECT_EQ(result.report.size(), 11);
}

TEST_F(ChangeRun, FailedPackageWriteStopsTheRunAndKeepsTheFileWhole) {
  // B_1's package is large; writing it fails as on a full disk.
  PackageRows big{kOldB};
  for (int i = 0; i < 3000; ++i) big.push_back(Row("Filler", QString::number(i), ""));
  WritePackage("B_1", big);
  const QByteArray before = pkgtest::Bytes(PackagePath("B_1"));
  ASSERT_GT(before.size(), 150000);
  {
    test_support::FileSizeLimit limit(100000);
    EXPECT_THROW(Run(Request(ChangeMode::ReplaceOldVersion, false)), EFCreateError);
  }
  EXPECT_EQ(pkgtest::Bytes(PackagePath("B_1")), before);
  EXPECT_EQ(Package("A_1"), (PackageRows{NewRow("Drawing", "Sheet"), kOtherA}));
  // A_1 was rewritten: its reference row follows, so a second run doesn't miss it.
  EXPECT_EQ(References(),
            (Rows{{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_1"}, {"C_1", "vcd_1_1"}}));
  EXPECT_EQ(audit_.size(), 1u);
  EXPECT_FALSE(QFile::exists(Path("changereport.txt")));
  EXPECT_EQ(QDir(Path("packages")).entryList(QDir::Files), (QStringList{"A_1.ppap", "B_1.ppap"}));
}

TEST_F(ChangeRun, ReportThatCannotBeWrittenFailsTheRun) {
  qv::ChangeRequest request = Request(ChangeMode::AddNewVersion, true);
  request.report_path = Path("missing/changereport.txt");
  EXPECT_THROW(Run(request), EFCreateError);
  EXPECT_EQ(Package("A_1").size(), 3u);
  EXPECT_EQ(References()[0], (std::vector<QString>{"A_1", "vcd_1_2"}));
}

// The report is written last, by a whole-file replacement: a run that has
// no package to touch and can't write its report leaves the old report as
// it was.
TEST_F(ChangeRun, FailedReportWriteKeepsTheOldReport) {
  QDir(Path("")).mkpath("program");
  qv::ChangeRequest request = Request(ChangeMode::AddNewVersion, true);
  request.recid = "vcd_9";
  request.report_path = Path("program/changereport.txt");
  qv::WriteTextLines(request.report_path, QStringList(40, QStringLiteral("an older report")));
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(Path("").toStdString(), 100,
                                                                       [&] { Run(request); });
  EXPECT_EQ(error, "Cannot create file \"" + request.report_path.toStdString() + "\". " +
                       test_support::FileTooLargeText());
}

// A run killed on its way (the process ended by SIGKILL right after the
// n-th package it rewrote) and then run again: every package holds the new
// version once, however far the first run got, and every reference row of a
// package that holds it names it.
TEST_F(ChangeRun, RunKilledOnItsWayIsCompletedByTheNextRun) {
  const QStringList keys = {"A_1", "B_1", "D_1", "E_1"};
  for (int killed_after = 1; killed_after <= 3; ++killed_after) {
    SCOPED_TRACE(killed_after);
    for (const QString& key : keys) {
      const PackageRows rows{Row("Drawing", key, "vcd_1_1")};
      WritePackage(key, rows);
      Reference(key, rows);
    }
    ASSERT_NO_FATAL_FAILURE(KilledRun(Request(ChangeMode::AddNewVersion, false), killed_after));
    audit_.clear();
    const qv::ChangeResult result = Run(Request(ChangeMode::AddNewVersion, false));
    EXPECT_EQ(result.report.mid(11), keys.mid(killed_after));
    for (const QString& key : keys) {
      const PackageRows rows = Package(key);
      EXPECT_EQ(rows.size(), 2u) << key.toStdString();
      EXPECT_TRUE(rows == (PackageRows{Row("Drawing", key, "vcd_1_1"), NewRow("Drawing", key)}))
          << key.toStdString();
    }
    for (const auto& row : References())
      if (keys.contains(row[0])) EXPECT_EQ(row[1], "vcd_1_2") << row[0].toStdString();
  }
}

// A package that holds the replaced version in two rows: a replace run
// rewrites both in its first pass over the package, and a run killed right
// after that pass leaves both reference rows naming what the file holds.
TEST_F(ChangeRun, RunKilledAfterAPackageOfTwoRowsLeavesBothItsRowsInStep) {
  const PackageRow second = Row("Drawing", "Sheet 2", "vcd_1_1");
  WritePackage("A_1", {kOldA, kOtherA, second});
  Reference("A_1", {kOldA, kOtherA, second});
  ASSERT_NO_FATAL_FAILURE(KilledRun(Request(ChangeMode::ReplaceOldVersion, true), 1));
  EXPECT_EQ(Package("A_1"),
            (PackageRows{NewRow("Drawing", "Sheet"), kOtherA, NewRow("Drawing", "Sheet 2")}));
  Rows got = References();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Rows{{"A_1", "vcd_1_2"},
                       {"A_1", "vcd_1_2"},
                       {"A_1", "vcd_2_1"},
                       {"B_1", "vcd_1_1"},
                       {"C_1", "vcd_1_1"}}));
}

// The reference row of B_1 can't be written (the post fails, as on a lost
// share) right after the run rewrote B_1's package: the run stops there, and
// the package it rewrote is recorded as rewritten (audit record, report
// line, the part versions changed), as every other package file it wrote.
TEST_F(ChangeRun, ReferenceRowThatCannotBeWrittenStillRecordsItsPackage) {
  struct Case {
    ChangeMode mode;
    const char* audit_prefix;
    PackageRows b_after;
  } cases[] = {
      {ChangeMode::AddNewVersion, "AutoUpgrade 1b ", {kOldB, NewRow("Control plan", "Plan")}},
      {ChangeMode::ReplaceOldVersion, "AutoUpgrade 2b ", {NewRow("Control plan", "Plan")}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    WritePackage("A_1", {kOldA, kOtherA});
    WritePackage("B_1", {kOldB});
    Reference("A_1", {kOldA, kOtherA});
    Reference("B_1", {kOldB});
    Store().BeforePost = [](TDataSet& table) {
      if (qv::FieldText(table, qv::kRefProductField) == "B_1")
        throw EInOutError("write error on vcdstore.dbf");
    };
    audit_.clear();
    qv::ChangeResult result;
    EXPECT_THROW(qv::RunChange(
                     Request(c.mode, false), Store(), &Products(), YearFirstFormats(),
                     [this](const QString& category, const QString& text) {
                       audit_.push_back({category, text});
                     },
                     result),
                 EInOutError);
    Store().BeforePost = nullptr;

    EXPECT_EQ(Package("B_1"), c.b_after);
    EXPECT_EQ(result.rewritten, (QStringList{"A_1", "B_1"}));
    EXPECT_EQ(result.changed, (QStringList{"A_1", "B_1"}));
    EXPECT_EQ(result.report.mid(11), (QStringList{"A_1", "B_1"}));
    EXPECT_EQ(audit_, (AuditLines{{"Save", QString(c.audit_prefix) + "A_1 vcd_1_1 > 2"},
                                  {"Save", QString(c.audit_prefix) + "B_1 vcd_1_1 > 2"}}));
    EXPECT_FALSE(QFile::exists(Path("changereport.txt")));
    // A_1's row follows its package; B_1's could not.
    Rows got = References();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(
        got,
        (Rows{{"A_1", "vcd_1_2"}, {"A_1", "vcd_2_1"}, {"B_1", "vcd_1_1"}, {"C_1", "vcd_1_1"}}));
  }
}

TEST_F(ChangeRun, PackagesTouchedBeforeTheRun) {
  EXPECT_EQ(qv::PackagesTouchedBy(Request(ChangeMode::AddNewVersion, true), Store()),
            QStringList{"A_1"});
  EXPECT_EQ(qv::PackagesTouchedBy(Request(ChangeMode::ReplaceOldVersion, false), Store()),
            (QStringList{"A_1", "B_1"}));
  EXPECT_TRUE(qv::PackagesTouchedBy(Request(ChangeMode::AddComment, false), Store()).isEmpty());
}

class ChangeChoices : public pkgtest::TablesFixture {};

TEST_F(ChangeChoices, NewVersionsAreTheActiveVersionsOfTheDocument) {
  TXBDBFNTX& docs = Open(TableId::docdb);
  const auto add = [&](const char* recid, const char* version, bool active, const char* path) {
    qv::WriteRecord(docs, true, [&] {
      qv::SetFieldText(docs, qv::kDocRecIdField, recid);
      qv::SetFieldText(docs, qv::kDocVersionField, version);
      qv::SetFieldFlag(docs, qv::kDocStatusField, active);
      qv::SetFieldText(docs, qv::kDocFilePathField, path);
    });
  };
  add("vcd_1", "1", false, "\\v1.pdf");
  add("vcd_1", "2", true, "\\v2.pdf");
  add("vcd_9", "1", true, "\\o.pdf");
  add("vcd_1", "3", true, "\\v3.pdf");
  add("vcd_7", "1", false, "\\x.pdf");
  docs.SetRecNo(2);
  const auto choices = qv::NewVersionChoices(docs, "vcd_1");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].version, "2");
  EXPECT_EQ(choices[1].file_path, "\\v3.pdf");
  EXPECT_EQ(docs.RecNo(), 2);
  // A document without active versions offers none.
  EXPECT_TRUE(qv::NewVersionChoices(docs, "vcd_7").empty());
}

TEST(ChangeDialogRules, OkEnablingAndTheDefaultComment) {
  using E = qv::ChangeDialogEvent;
  struct Case {
    E event;
    bool current, version, mode, comment_empty, expected;
  } cases[] = {
      {E::VersionChosen, false, true, true, true, true},
      {E::VersionChosen, false, false, true, false, false},
      {E::VersionChosen, true, true, false, false, true},  // keeps its state
      {E::ModeAddOrReplace, false, true, true, true, true},
      {E::ModeAddOrReplace, true, false, true, false, true},
      {E::ModeComment, true, true, true, true, false},  // a comment is required
      {E::ModeComment, false, true, true, false, true},
      {E::CommentEdited, true, false, true, false, false},
      {E::CommentEdited, true, true, true, true, false},
      {E::CommentEdited, false, true, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::ChangeOkEnabled(c.event, c.current, c.version, c.mode, c.comment_empty),
              c.expected)
        << int(c.event) << c.current << c.version << c.mode << c.comment_empty;

  EXPECT_EQ(
      qv::DefaultChangeComment("Drawing", "vcd_1", "1", "2", kNow, "anna", YearFirstFormats()),
      "Drawing (vcd_1_1 > 2), 2026.12.14. 09:30:05, anna");
  EXPECT_EQ(qv::ReferenceFilterOf("O'B_1"), "VCD_ID='O''B_1'");
}

}  // namespace
