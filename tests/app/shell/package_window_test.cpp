// The package page on the real main window: rows from documents and from
// files, save and reload after a restart, templates, another package, the
// ZIP export, the column layout, and what a failed write or read leaves.
#include <sys/wait.h>
#include <unistd.h>

#include <QHeaderView>
#include <csignal>
#include <cstdio>

#include "packages/logic/documents.h"
#include "packages/logic/package_layout.h"
#include "packages/logic/reference_table.h"
#include "packages/logic/zip_export.h"
#include "packages/package_item_dialog.h"
#include "tests/app/shell/window_fixture.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/process_holdings.h"

namespace {

using namespace qv;
using pkgwin::WindowFixture;

class PackageWindow : public WindowFixture {
 protected:
  // A document version in documents.dbf and its file.
  QString AddDocument(const QString& name, const QString& version, const QString& file) {
    PutFile("vcdocuments" + QString(file).replace('\\', '/'), name.toUtf8());
    DocumentInput in;
    in.name = name;
    in.version = version;
    in.file_path = file;
    in.created_by = "Anna";
    in.created_on = QDate(2026, 12, 1);
    TDataSet& docs = Tbl(TableId::docdb);
    StoreDocument(docs, in, {}, {clock_.Now(), "tester", 1});
    return VcdIdOf(FieldText(docs, kDocRecIdField), version);
  }
  // The selected part version gets a document row and a file row whose
  // comment holds a ";", quotes and a line break.
  void FillPackage() {
    vcd_ = AddDocument("Drawing", "3", "\\drawings\\d1.pdf");
    PutFile("packages/P-1_1/plan.pdf", "plan");
    ClickRow(Package().docgrid2, 0);
    Then<Tpackagefrm>([](Tpackagefrm& f) {
      f.groupname->setEditText("Design Records");
      f.itemname->setEditText("Drawing");
      f.okbtnClick();
    });
    Package().TntSpeedButton1->click();
    ui_.AnswerChooser(Folder("packages") + "/P-1_1/plan.pdf");
    Then<Tpackagefrm>([](Tpackagefrm& f) {
      f.groupname->setEditText("Control Plan");
      f.itemname->setEditText("Plan");
      f.addppapdocbtn->click();
      f.filedate->setDate(QDate(2026, 11, 30));  // a date the user picks is kept
      f.readiness->setValue(57);
      f.okbtnClick();
    });
    Package().newitembtn->click();
    Grid().Model().setData(Grid().Model().index(1, kCommentColumn),
                           QStringLiteral("rev; \"B\"\r\nsee plan"), Qt::EditRole);
  }
  void UnMark() { Package().UnMarkAll1->trigger(); }
  void Save() {
    ui_.AnswerBox(mrYes);
    Package().savepackagebtn->click();
  }
  QString vcd_;
};

TEST_F(PackageWindow, SavedPackageReadsBackIdenticalAfterRestart) {
  Open();
  Select(0);
  EXPECT_EQ(state_->Selected.Key(), "P-1_1");
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
  FillPackage();
  ASSERT_EQ(Grid().Model().RowCount(), 2);
  EXPECT_TRUE(Package().Changed());
  EXPECT_TRUE(Package().savepackagebtn->isEnabled());
  const PackageRows rows = Grid().Model().Rows();
  EXPECT_EQ(rows[0].file_name, "\\drawings\\d1.pdf");
  EXPECT_EQ(rows[0].vcd_id, vcd_);
  EXPECT_EQ(rows[0].created_on, EncodeDate(2026, 12, 1));
  EXPECT_EQ(rows[0].file_date, EncodeDate(2026, 12, 14));  // not picked: today
  EXPECT_EQ(rows[1].file_name, "\\P-1_1\\plan.pdf");
  EXPECT_EQ(rows[1].file_date, EncodeDate(2026, 11, 30));
  EXPECT_EQ(rows[1].complete, 57);

  ui_.Clear();
  Save();
  const QString file = Folder("packages") + "/P-1_1.ppap";
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(36) + file + "\r\n" + Message(24)});
  EXPECT_FALSE(Package().Changed());
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
  EXPECT_EQ(Package().ppapfilelbl->text(), file);
  const QByteArray bytes = ReadBytes("packages/P-1_1.ppap");
  EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
  const QStringList lines = DecodeText(bytes).split("\r\n");
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "1;False;Design Records;Drawing;\\drawings\\d1.pdf;14.12.2026;3;" + vcd_ +
                          ";Anna;01.12.2026;100;");
  EXPECT_EQ(lines[1],
            "2;False;Control Plan;Plan;\\P-1_1\\plan.pdf;30.11.2026;;;;14.12.2026;57;"
            "\"rev; \"\"B\"\"|see plan\"");
  EXPECT_EQ(ReferenceRows(),
            (std::vector<std::vector<QString>>{{"P-1_1", vcd_, "Design Records", "Drawing"}}));
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Save", "Package - P-1_1"}));

  Relaunch();
  Select(0);
  EXPECT_EQ(Grid().Model().Rows(), rows);
  EXPECT_EQ(Grid().Model().Rows()[1].comment, "rev; \"B\"\r\nsee plan");
  EXPECT_FALSE(Package().Changed());
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
  EXPECT_EQ(Package().ppapfilelbl->text(), file);
  // The page as the user sees it: the grid with its rows, the documents under it.
  window_->tabs->setCurrentWidget(Package().Widget());
  window_->show();
  shell_test::App().processEvents();
  EXPECT_TRUE(Grid().isVisible());
  EXPECT_TRUE(Package().docgrid2->isVisible());
  EXPECT_EQ(Grid().model()->index(1, kGroupNameColumn).data().toString(), "Control Plan");
  window_->hide();
}

TEST_F(PackageWindow, TemplateSavedAndLoadedIntoAnotherPartVersionAndAnotherPackage) {
  Open();
  Select(0);
  FillPackage();
  ui_.AnswerPrompt(QStringLiteral("standard"));
  Package().saveastemplatebtn->click();
  const QString templ = Folder("database") + "/standard.ppaptemp";
  EXPECT_TRUE(ui_.BoxTexts().contains(templ));
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Save", "Template - standard"}));
  const PackageRows rows = Grid().Model().Rows();
  Save();

  // Another part version: its empty package, then the template.
  Select(1);
  EXPECT_EQ(state_->Selected.Key(), "P-2_1");
  EXPECT_EQ(Grid().Model().RowCount(), 0);
  ui_.AnswerChooser(templ);
  Package().loadtemplatebtn->click();
  EXPECT_EQ(ui_.CallsOf(InteractionKind::OpenFileName).back().file_request.initial_dir,
            Folder("database"));
  EXPECT_EQ(Grid().Model().Rows(), rows);
  EXPECT_EQ(Package().ppapfilelbl->text(), templ);
  EXPECT_TRUE(Package().Changed());
  Save();
  PackageRows saved;
  ReadPackageFile(Folder("packages") + "/P-2_1.ppap", formats_, saved);
  EXPECT_EQ(saved, rows);
  EXPECT_EQ(ReferenceRows().size(), 2u);

  // Open another package: P-1's rows replace the grid.
  Grid().Model().RemoveRow(0);
  ui_.AnswerChooser(Folder("packages") + "/P-1_1.ppap");
  Package().openpackagebtn->click();
  EXPECT_EQ(Grid().Model().Rows(), rows);

  // Template names are one file-name component; empty or cancelled: nothing.
  ui_.Clear();
  const size_t audits = Audit().size();
  ui_.AnswerPrompt(QStringLiteral("../escape"));
  Package().saveastemplatebtn->click();
  EXPECT_EQ(ui_.BoxTexts().back(), Message(32));
  ui_.AnswerPrompt(std::nullopt);
  Package().saveastemplatebtn->click();
  ui_.AnswerPrompt(QString());
  Package().saveastemplatebtn->click();
  EXPECT_EQ(Audit().size(), audits);
  EXPECT_FALSE(QFileInfo::exists(Folder("escape.ppaptemp")));
}

TEST_F(PackageWindow, ZipOfMarkedRowsWithAMissingFile) {
  Open();
  Select(0);
  FillPackage();
  // A third row whose file has the same bare name as the first, in the
  // package folder, and a fourth whose file is missing.
  PutFile("packages/d1.pdf", "other d1");
  PackageGridModel& m = Grid().Model();
  for (const char* name : {"\\d1.pdf", "\\gone.pdf"}) {
    const int r = m.AddRow();
    m.SetCell(kGroupNameColumn, r, "Extra");
    m.SetCell(kFileNameColumn, r, QString::fromLatin1(name));
  }
  m.SetMarked(0, true);
  m.SetMarked(2, true);
  m.SetMarked(3, true);
  ui_.Clear();
  Package().makezipbtn->click();
  const QString archive = Folder("packages") + "/P-1_1/P-1_1.zip";
  EXPECT_EQ(ui_.BoxTexts(), (QStringList{Message(31) + " > " + Folder("packages") + "/gone.pdf",
                                         archive + "\r\n2  " + Message(51)}));
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Save", "Zip Package - P-1_1"}));
  const pkgtest::RunResult listing = pkgtest::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
       "print(','.join(i.filename + '=' + z.read(i).decode() for i in z.infolist()))",
       archive});
  EXPECT_EQ(listing.code, 0) << listing.output.toStdString();
  EXPECT_EQ(listing.output.trimmed(), "d1.pdf=Drawing,d1 (2).pdf=other d1");
  const pkgtest::RunResult test = pkgtest::RunProgram("unzip", {"-t", archive});
  EXPECT_EQ(test.code, 0) << test.output.toStdString();

  // Exporting again replaces the entries; no marked row: the empty archive.
  UnMark();
  m.SetMarked(1, true);
  Package().makezipbtn->click();
  EXPECT_EQ(
      pkgtest::RunProgram("/usr/bin/python3", {"-c",
                                               "import sys, zipfile\n"
                                               "print(zipfile.ZipFile(sys.argv[1]).namelist())",
                                               archive})
          .output.trimmed(),
      "['plan.pdf']");
  UnMark();
  Package().makezipbtn->click();
  EXPECT_EQ(ReadBytes("packages/P-1_1/P-1_1.zip"), EmptyZipArchive());
  EXPECT_EQ(ReadBytes("packages/P-1_1/P-1_1.zip").size(), 22);
}

// A row naming a symbolic link in the package folder that leads out of it:
// the export leaves it out with message 32, and it is never opened.
TEST_F(PackageWindow, LinkOutOfThePackageFolderIsNeverZippedOrOpened) {
  Open();
  Select(0);
  FillPackage();
  PutFile("private/salaries.txt", "secret");
  ASSERT_TRUE(QFile::link(File("private/salaries.txt"), Folder("packages") + "/P-1_1/link.txt"));
  PackageGridModel& m = Grid().Model();
  const int r = m.AddRow();
  m.SetCell(kGroupNameColumn, r, "Extra");
  m.SetCell(kFileNameColumn, r, "\\P-1_1\\link.txt");
  UnMark();
  m.SetMarked(1, true);
  m.SetMarked(r, true);
  ui_.Clear();
  Package().makezipbtn->click();
  const QString archive = Folder("packages") + "/P-1_1/P-1_1.zip";
  EXPECT_EQ(ui_.BoxTexts(),
            (QStringList{Message(32) + " > \\P-1_1\\link.txt", archive + "\r\n1  " + Message(51)}));
  const pkgtest::RunResult listing = pkgtest::RunProgram(
      "/usr/bin/python3",
      {"-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())", archive});
  EXPECT_EQ(listing.output.trimmed(), "['plan.pdf']");
  EXPECT_FALSE(ReadBytes("packages/P-1_1/P-1_1.zip").contains("secret"));

  ui_.Clear();
  Grid().SelectRow(r);
  Package().openppapfilebtn->click();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(32)});
  for (const auto& call : ui_.Calls()) EXPECT_NE(call.kind, InteractionKind::OpenDocument);
}

// Names stored by the Windows program: relative names with backslashes are
// found; a drive letter or a network path can't be followed here, and the
// export names each such row in its refusal instead of leaving it out
// unseen or taking another file for it.
TEST_F(PackageWindow, ZipOfNamesStoredOnWindows) {
  Open();
  Select(0);
  FillPackage();
  PutFile("packages/P-1_1/sub/d1.pdf", "sub d1");
  PackageGridModel& m = Grid().Model();
  UnMark();
  for (const char* name :
       {"\\P-1_1\\sub\\d1.pdf", "C:\\Quorvel\\packages\\d1.pdf", "\\\\server\\share\\d1.pdf"}) {
    const int r = m.AddRow();
    m.SetCell(kGroupNameColumn, r, "Extra");
    m.SetCell(kFileNameColumn, r, QString::fromLatin1(name));
    m.SetMarked(r, true);
  }
  ui_.Clear();
  Package().makezipbtn->click();
  const QString archive = Folder("packages") + "/P-1_1/P-1_1.zip";
  EXPECT_EQ(ui_.BoxTexts(), (QStringList{Message(32) + " > C:\\Quorvel\\packages\\d1.pdf",
                                         Message(32) + " > \\\\server\\share\\d1.pdf",
                                         archive + "\r\n1  " + Message(51)}));
  const pkgtest::RunResult listing = pkgtest::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
       "print(','.join(i.filename + '=' + z.read(i).decode() for i in z.infolist()))",
       archive});
  EXPECT_EQ(listing.output.trimmed(), "d1.pdf=sub d1");
}

// The package file is saved but its reference rows can't be written: the
// next start builds the reference table again, so it holds the package's
// document row after all.
TEST_F(PackageWindow, ReferenceRowsThatFailedAreBuiltAtTheNextStart) {
  Open();
  Select(0);
  FillPackage();
  TDataSet& store = Tbl(TableId::vcdstore);
  store.Fields()[kRefVcdIdField]->SetReadOnly(true);  // every write of a row fails
  ui_.Clear();
  Save();
  EXPECT_TRUE(QFileInfo::exists(Folder("packages") + "/P-1_1.ppap"));
  ASSERT_EQ(ui_.BoxTexts().size(), 2);
  EXPECT_TRUE(ui_.BoxTexts()[1].contains("cannot be modified")) << ui_.BoxTexts()[1].toStdString();
  EXPECT_TRUE(ReferenceRows().empty());
  EXPECT_FALSE(Config().Read(keys::BuildVcdDb));

  window_.reset();
  state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
  Tmainfrm& w = Start();
  ui_.Clear();
  Fire(w.starttimer);
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(54)});
  EXPECT_TRUE(Config().Read(keys::BuildVcdDb));
  EXPECT_EQ(ReferenceRows(),
            (std::vector<std::vector<QString>>{{"P-1_1", vcd_, "Design Records", "Drawing"}}));
}

// A save whose process is killed after the package file was written and
// before its reference rows followed (here in the reference table's pack,
// at its first block and at its flush): the next start builds the reference
// table again, so it never silently misses rows of a saved package.
TEST_F(PackageWindow, SaveKilledBeforeItsReferenceRowsIsBuiltAtTheNextStart) {
  Open();
  Select(0);
  FillPackage();
  Save();
  std::vector<std::vector<QString>> expected = ReferenceRows();
  ASSERT_EQ(expected.size(), 1u);
  for (int killed_at : {1, 2}) {
    SCOPED_TRACE(killed_at);
    const QString vcd = QStringLiteral("vcd_9_%1").arg(killed_at);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int r = Grid().Model().AddRow();
      Grid().Model().SetCell(kGroupNameColumn, r, QStringLiteral("Group"));
      Grid().Model().SetCell(kItemNameColumn, r, vcd);
      Grid().Model().SetCell(kVcdIdColumn, r, vcd);
      int writes = 0;
      state_->Tables().Table(TableId::vcdstore).pack_write_hook = [&] {
        if (++writes == killed_at) ::raise(SIGKILL);
      };
      ui_.AnswerBox(mrYes);
      Package().savepackagebtnClick();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    Tmainfrm& w = Start();
    w.context->run_modal = [this](QDialog& form) { return steps_.Answer(form); };
    ui_.Clear();
    Fire(w.starttimer);
    EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(54)});
    expected.push_back({"P-1_1", vcd, "Group", vcd});
    EXPECT_EQ(ReferenceRows(), expected);
    Select(0);
    ASSERT_EQ(Grid().Model().RowCount(), int(expected.size()) + 1);
  }
}

// The settings file after a save is byte for byte what it was before: after
// a save that stored its reference rows, and after one whose package file
// can't be written (a full disk), which changed nothing. The next start
// then builds nothing again.
TEST_F(PackageWindow, SaveLeavesTheSettingsFileAsItWas) {
  const QString ini = Config().Ini().FileName();
  const auto bytes_of = [](const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  Open();
  Select(0);
  FillPackage();
  const QByteArray settings = bytes_of(ini);
  ASSERT_TRUE(Config().Read(keys::BuildVcdDb));
  Save();
  ASSERT_EQ(ReferenceRows().size(), 1u);
  EXPECT_EQ(bytes_of(ini), settings);

  for (int i = 0; i < 400; ++i) {
    const int r = Grid().Model().AddRow();
    Grid().Model().SetCell(kGroupNameColumn, r,
                           QStringLiteral("Group of the long package %1").arg(i));
  }
  const QByteArray package = ReadBytes("packages/P-1_1.ppap");
  constexpr int kLimit = 8192;  // room for the settings file, not for the package
  ASSERT_LT(settings.size(), kLimit);
  {
    test_support::FileSizeLimit limit(kLimit);
    Save();
  }
  EXPECT_TRUE(state_->Errors().Lines().last().startsWith("SavepackageBtn/"));
  EXPECT_EQ(ReadBytes("packages/P-1_1.ppap"), package);
  EXPECT_EQ(bytes_of(ini), settings);
  EXPECT_TRUE(Package().Changed());
}

TEST_F(PackageWindow, ColumnLayoutSurvivesARestart) {
  Open();
  Grid().setColumnWidth(kCommentColumn, 222);
  Grid().setColumnHidden(kVcdIdColumn, true);
  Grid().horizontalHeader()->moveSection(kCommentColumn, 2);
  const std::vector<PackageColumnLayout> layout = Grid().Layout();
  Package().SaveTableSettings1->trigger();
  EXPECT_TRUE(QFileInfo::exists(File("ppaptable.ini")));
  Relaunch();
  EXPECT_EQ(Grid().Layout(), layout);
  EXPECT_EQ(Grid().columnWidth(kCommentColumn), 222);
  EXPECT_TRUE(Grid().isColumnHidden(kVcdIdColumn));
  EXPECT_EQ(Grid().horizontalHeader()->visualIndex(kCommentColumn), 2);
}

TEST_F(PackageWindow, FailedWritesLeaveThePreviousFilesWhole) {
  Open();
  Select(0);
  FillPackage();
  Save();
  ui_.AnswerPrompt(QStringLiteral("standard"));
  Package().saveastemplatebtn->click();
  Grid().Model().SetMarked(1, true);
  Package().makezipbtn->click();
  const QByteArray package = ReadBytes("packages/P-1_1.ppap");
  const QByteArray templ = ReadBytes("database/standard.ppaptemp");
  const QByteArray archive = ReadBytes("packages/P-1_1/P-1_1.zip");
  // More rows than the limit lets through.
  for (int i = 0; i < 40; ++i) {
    const int r = Grid().Model().AddRow();
    Grid().Model().SetCell(kGroupNameColumn, r, QStringLiteral("Group %1").arg(i));
  }
  QByteArray noise(200000, '\0');
  uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  PutFile("packages/P-1_1/big.bin", noise);
  Grid().Model().SetCell(kFileNameColumn, 5, "\\P-1_1\\big.bin");
  Grid().Model().SetMarked(5, true);
  ui_.Clear();
  {
    test_support::FileSizeLimit limit(256);
    Save();
    ui_.AnswerPrompt(QStringLiteral("standard"));
    Package().saveastemplatebtn->click();
    Package().makezipbtn->click();
  }
  EXPECT_EQ(ReadBytes("packages/P-1_1.ppap"), package);
  EXPECT_EQ(ReadBytes("database/standard.ppaptemp"), templ);
  EXPECT_EQ(ReadBytes("packages/P-1_1/P-1_1.zip"), archive);
  // Each failure reported, the package still marked changed.
  const QStringList errors = state_->Errors().Lines();
  ASSERT_GE(errors.size(), 3);
  EXPECT_TRUE(errors[errors.size() - 3].startsWith("SavepackageBtn/"));
  EXPECT_TRUE(errors[errors.size() - 2].startsWith("SaveAsTemplate/"));
  EXPECT_TRUE(errors[errors.size() - 1].startsWith("MakeZipBtn/"));
  EXPECT_TRUE(Package().Changed());
  EXPECT_TRUE(Package().savepackagebtn->isEnabled());
  EXPECT_EQ(QDir(Folder("packages")).entryList(QDir::Files), QStringList{"P-1_1.ppap"});
}

// The page's commands, run again and again, and failing on their writes:
// afterwards the program holds no more of its folder's files than after
// the first round (descriptors, mappings, locks), and no file is left over.
TEST_F(PackageWindow, RepeatedAndFailedCommandsHoldNoMoreFiles) {
  Open();
  Select(0);
  FillPackage();
  Grid().Model().SetMarked(1, true);
  const auto round = [&] {
    for (int row : {0, 1, 2, 0}) Select(row);
    Grid().Model().setData(Grid().Model().index(1, kCommentColumn), QStringLiteral("round"),
                           Qt::EditRole);
    Save();
    ui_.AnswerPrompt(QStringLiteral("standard"));
    Package().saveastemplatebtn->click();
    Package().makezipbtn->click();
    ui_.AnswerChooser(Folder("packages") + "/P-1_1.ppap");
    Package().openpackagebtn->click();
    Grid().SelectRow(0);
    Then<Tpackagefrm>([](Tpackagefrm& f) { f.cancelbtnClick(); });
    Package().editpackageitembtn->click();
    Package().ReloadPackage();
    window_->showinactive->click();
    window_->showall->click();
  };
  round();
  const test_support::Holdings before = test_support::HoldingsIn(dir_.path().toStdString());
  for (int i = 0; i < 5; ++i) round();
  test_support::ExpectHoldsNothingMore(dir_.path().toStdString(), before, "repeated");
  // What the window holds open stays its own: a program it starts for the
  // user (an updater, a viewer) does not inherit it.
  EXPECT_EQ(test_support::InheritedByChildren(dir_.path().toStdString()),
            std::vector<std::string>{});
  {
    test_support::FileSizeLimit limit(256);
    for (int i = 0; i < 3; ++i) round();
  }
  QFile::remove(File(qv::kErrorLogFileName));  // the failures' report, not a leftover
  test_support::ExpectHoldsNothingMore(dir_.path().toStdString(), before, "failing");
}

TEST_F(PackageWindow, UnreadablePackageLeavesThePageConsistent) {
  Open();
  Select(0);
  FillPackage();
  Save();
  WriteBytes("packages/P-2_1.ppap",
             pkgtest::Utf16File("1;False;G;I;\\f.pdf;;;;;;not a number;\r\n"));
  ui_.Clear();
  Select(1);
  EXPECT_EQ(state_->Selected.Key(), "P-2_1");
  EXPECT_EQ(Grid().Model().RowCount(), 0);
  EXPECT_FALSE(Package().Changed());
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
  EXPECT_EQ(Package().ppapfilelbl->text(), "");
  ASSERT_EQ(ui_.BoxTexts().size(), 1);
  EXPECT_EQ(ui_.BoxTexts()[0], "EConvertError: 'not a number' is not a valid floating point value");

  // The same file as a template: the grid cleared, nothing changed.
  Select(0);
  ui_.AnswerChooser(Folder("packages") + "/P-2_1.ppap");
  Package().openpackagebtn->click();
  EXPECT_EQ(Grid().Model().RowCount(), 0);
  EXPECT_FALSE(Package().Changed());
  EXPECT_FALSE(Package().savepackagebtn->isEnabled());
}

TEST_F(PackageWindow, RowCommandsInactivePartVersionsAndTheQuestionOnExit) {
  Open();
  Select(0);
  FillPackage();
  Save();
  // Moving the first row up or the last row down does nothing.
  const PackageRows rows = Grid().Model().Rows();
  Grid().SelectRow(0);
  Package().rowupbtn->click();
  Grid().SelectRow(1);
  Package().rowdownbtn->click();
  EXPECT_EQ(Grid().Model().Rows(), rows);
  EXPECT_FALSE(Package().Changed());
  Package().rowupbtn->click();
  EXPECT_EQ(Grid().Model().Row(0), rows[1]);
  EXPECT_EQ(Grid().SelectedRow(), 0);
  EXPECT_TRUE(Package().Changed());

  // Deleting a row needs an administrator.
  state_->IsAdmin = false;
  ui_.Clear();
  Package().delrowbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(10)});
  EXPECT_EQ(Grid().Model().RowCount(), 2);
  state_->IsAdmin = true;
  Package().delrowbtn->click();
  EXPECT_EQ(Grid().Model().RowCount(), 1);

  // Exit asks the save question; No leaves the file as it was.
  const QByteArray before = ReadBytes("packages/P-1_1.ppap");
  ui_.Clear();
  ui_.AnswerBox(mrYes);  // exit
  ui_.AnswerBox(mrNo);   // save
  window_->Exit1Click();
  ASSERT_EQ(ui_.BoxTexts().size(), 2);
  EXPECT_EQ(ui_.BoxTexts()[1], Message(36) + Folder("packages") + "/P-1_1.ppap\r\n" + Message(24));
  EXPECT_EQ(ReadBytes("packages/P-1_1.ppap"), before);
}

TEST_F(PackageWindow, InactivePartVersionIsShownButNeverChanged) {
  Open();
  WriteBytes("packages/P-3_2.ppap", pkgtest::Utf16File("1;False;G;I;\\f.pdf;;;;;;10;\r\n"));
  Select(2);
  EXPECT_EQ(state_->Selected.Key(), "P-3_2");
  EXPECT_FALSE(state_->Selected.active);
  ASSERT_EQ(Grid().Model().RowCount(), 1);
  Package().MarkAll1->trigger();
  EXPECT_TRUE(Grid().Model().Row(0).marked);
  EXPECT_FALSE(Package().Changed());
  ui_.Clear();
  Package().savepackagebtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(46)});
  Package().newitembtn->click();  // no form for an inactive part version
  Package().rowdownbtn->click();
  EXPECT_FALSE(Package().Changed());
}

}  // namespace

namespace {

using namespace qv;

class PackageItemDialog : public pkgwin::WindowFixture {};

TEST_F(PackageItemDialog, EditKeepsMarkedTakesPickedDatesAndRoundsReadiness) {
  Open();
  Select(0);
  PutFile("packages/spec.pdf", "spec");
  WriteBytes(
      "packages/P-1_1.ppap",
      pkgtest::Utf16File("1;True;G;I;\\spec.pdf;01.02.2026;;;Anna;01.02.2026;62.5;c\r\n"
                         "2;False;G2;I2;\\spec.pdf;01.02.2026;;;Anna;01.02.2026;63.5;c\r\n"));
  formats_.DecimalSeparator = '.';
  Select(0);
  ASSERT_EQ(Grid().Model().RowCount(), 2);
  // Readiness opens rounded, halves to the even neighbour.
  for (const auto& [row, readiness] : {std::pair{0, 62}, std::pair{1, 64}}) {
    Grid().SelectRow(row);
    Then<Tpackagefrm>([readiness = readiness](Tpackagefrm& f) {
      EXPECT_EQ(f.readiness->value(), readiness);
      // Dates read as in every other date box, not in a locale's words.
      EXPECT_EQ(f.filedate->text(), "01.02.2026");
      EXPECT_EQ(f.createdon->text(), "01.02.2026");
      f.cancelbtnClick();
    });
    Package().editpackageitembtn->click();
  }
  EXPECT_FALSE(Package().Changed());
  // An edit: the picked date is stored, Marked kept, the audit names the new group.
  Grid().SelectRow(0);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    EXPECT_TRUE(f.okbtn->isEnabled());
    f.groupname->setEditText("New group");
    f.createdon->setDate(QDate(2026, 3, 4));
    f.okbtnClick();
  });
  Package().NextGrid1DblClick();
  const PackageRow& r = Grid().Model().Row(0);
  EXPECT_TRUE(r.marked);
  EXPECT_EQ(r.created_on, EncodeDate(2026, 3, 4));
  EXPECT_EQ(r.file_date, EncodeDate(2026, 2, 1));
  EXPECT_EQ(r.complete, 62);
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Modify", "Package - P-1_1 - New group"}));
  EXPECT_TRUE(Package().Changed());

  // Missing data and a file in neither folder keep the dialog open.
  ui_.Clear();
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    f.okbtnClick();
    f.groupname->setEditText("G");
    f.itemname->setEditText("I");
    f.filename->setText("\\nowhere.pdf");
    f.okbtnClick();
    f.filename->setText("\\..\\quorvel.key");
    f.okbtnClick();
    EXPECT_EQ(f.result(), 0);
    f.cancelbtnClick();
  });
  Package().newitembtn->click();
  EXPECT_EQ(ui_.BoxTexts(),
            (QStringList{Message(16) + "\n\nGroup Name", Message(31), Message(32)}));
  EXPECT_EQ(Grid().Model().RowCount(), 2);
}

// An edit that leaves the dates alone keeps them, also when they are older
// than the day zero of the grid's dates or than the year 100, which the
// editor can't show.
TEST_F(PackageItemDialog, EditKeepsOldDatesTheUserLeftAlone) {
  Open();
  Select(0);
  PutFile("packages/spec.pdf", "spec");
  WriteBytes("packages/P-1_1.ppap",
             pkgtest::Utf16File("1;False;G;I;\\spec.pdf;01.02.1850;;;Anna;03.04.0050;100;c\r\n"));
  Select(0);
  ASSERT_EQ(Grid().Model().RowCount(), 1);
  Grid().SelectRow(0);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    EXPECT_EQ(f.filedate->text(), "01.02.1850");
    f.comment->setText("new");
    f.okbtnClick();
  });
  Package().editpackageitembtn->click();
  const PackageRow& r = Grid().Model().Row(0);
  EXPECT_EQ(r.file_date, EncodeDate(1850, 2, 1));
  EXPECT_EQ(r.created_on, EncodeDate(50, 4, 3));
}

// OK of a new item as midnight passes: FileDate and CreatedOn, both taken
// from today, name the same day.
TEST_F(PackageItemDialog, NewItemAtMidnightGetsOneDayInBothDates) {
  Open();
  Select(0);
  PutFile("packages/spec.pdf", "spec");
  Then<Tpackagefrm>([this](Tpackagefrm& f) {
    f.groupname->setEditText("G");
    f.itemname->setEditText("I");
    f.filename->setText("\\spec.pdf");
    clock_.Queue({QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)),
                  QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0))});
    f.okbtnClick();
  });
  Package().newitembtn->click();
  ASSERT_EQ(Grid().Model().RowCount(), 1);
  const PackageRow& r = Grid().Model().Row(0);
  EXPECT_EQ(r.file_date, EncodeDate(2026, 12, 14));
  EXPECT_EQ(r.created_on, EncodeDate(2026, 12, 14));
}

// A row as another program left it: a group, item and creator that are no
// choice of their boxes, text beyond ASCII, a date cell without a date, the
// first day of the calendar, a comment of two lines. OK without a change
// keeps every cell; the dialog shows the row again as stored.
TEST_F(PackageItemDialog, OkWithoutAChangeKeepsEveryCell) {
  Open();
  AddInvolvedPeople({"Anna"});
  PutFile("packages/spec.pdf", "spec");
  WriteBytes("packages/P-1_1.ppap",
             pkgtest::Utf16File("1;True;Gruppe ß;Élément €;\\spec.pdf;30.12.1899;v2 ö;;Left "
                                "Person;not a date;40;line 1|line 2\r\n"));
  Select(0);
  ASSERT_EQ(Grid().Model().RowCount(), 1);
  const PackageRow before = Grid().Model().Row(0);
  ASSERT_EQ(before.comment, "line 1\r\nline 2");
  Grid().SelectRow(0);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    f.show();
    EXPECT_EQ(f.groupname->currentText(), "Gruppe ß");
    EXPECT_EQ(f.itemname->currentText(), "Élément €");
    EXPECT_EQ(f.createdby->currentText(), "Left Person");
    f.okbtnClick();
  });
  Package().editpackageitembtn->click();
  const PackageRow after = Grid().Model().Row(0);
  EXPECT_EQ(after.group_name, before.group_name);
  EXPECT_EQ(after.item_name, before.item_name);
  EXPECT_EQ(after.file_date, before.file_date);
  EXPECT_EQ(after.file_version, before.file_version);
  EXPECT_EQ(after.created_by, before.created_by);
  EXPECT_EQ(after.created_on_text, before.created_on_text);
  EXPECT_EQ(after.complete, before.complete);
  EXPECT_EQ(after.comment, before.comment);
  EXPECT_TRUE(after == before);
}

// The creator box shows the row's creator (a new row: nobody); the refill of
// its choices with the involved people puts nobody in it, so OK stores the
// name the user saw.
TEST_F(PackageItemDialog, CreatorShownIsTheRowsAndIsStoredUnchanged) {
  Open();
  AddInvolvedPeople({"Anna", "Bruno"});
  PutFile("packages/spec.pdf", "spec");
  WriteBytes(
      "packages/P-1_1.ppap",
      pkgtest::Utf16File("1;False;G;I;\\spec.pdf;01.02.2026;;;AutoUpgrade;01.02.2026;100;\r\n"));
  Select(0);
  ASSERT_EQ(Grid().Model().RowCount(), 1);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    f.show();
    EXPECT_EQ(f.createdby->currentText(), "");
    EXPECT_EQ(f.createdby->count(), 2);
    f.groupname->setEditText("G2");
    f.itemname->setEditText("I2");
    f.filename->setText("\\spec.pdf");
    f.okbtnClick();
  });
  Package().newitembtn->click();
  Grid().SelectRow(0);
  Then<Tpackagefrm>([](Tpackagefrm& f) {
    f.show();
    EXPECT_EQ(f.createdby->currentText(), "AutoUpgrade");
    f.comment->setText("checked");
    f.okbtnClick();
  });
  Package().editpackageitembtn->click();
  ASSERT_EQ(Grid().Model().RowCount(), 2);
  EXPECT_EQ(Grid().Model().Row(0).created_by, "AutoUpgrade");
  EXPECT_EQ(Grid().Model().Row(1).created_by, "");
}

}  // namespace

namespace {

using namespace qv;

class PackagePageEvents : public pkgwin::WindowFixture {};

// Leaving the page asks the save question, showing it without a selection
// gives message 46; the document list's visibility is a setting; a save
// names the selected part version even when the product table stands on
// another record.
TEST_F(PackagePageEvents, TabsDocumentListAndTheSelectionOfASave) {
  Tmainfrm& w = Open();
  w.tabs->setCurrentWidget(Package().Widget());
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(46)});
  w.tabs->setCurrentIndex(0);
  Select(0);
  ui_.Clear();
  w.tabs->setCurrentWidget(Package().Widget());
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());
  const int r = Grid().Model().AddRow();
  Grid().Model().SetCell(kGroupNameColumn, r, "G");
  ASSERT_TRUE(Package().Changed());
  // The product table moves to another record without a selection.
  TDataSet& products = Tbl(TableId::productdb);
  products.Last();
  ui_.AnswerBox(mrYes);
  w.tabs->setCurrentIndex(0);  // leaving the page saves, after the question
  EXPECT_EQ(ui_.BoxTexts().back(),
            Message(36) + Folder("packages") + "/P-1_1.ppap\r\n" + Message(24));
  EXPECT_FALSE(Package().Changed());
  EXPECT_TRUE(QFileInfo::exists(Folder("packages") + "/P-1_1.ppap"));
  EXPECT_FALSE(QFileInfo::exists(Folder("packages") + "/P-3_2.ppap"));
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Save", "Package - P-1_1"}));

  EXPECT_TRUE(Package().bottomgroupbox->isVisibleTo(Package().Widget()));
  Package().ShowVCDdatabaseonPackagePage1->trigger();
  EXPECT_FALSE(Package().bottomgroupbox->isVisibleTo(Package().Widget()));
  EXPECT_FALSE(Config().Read(keys::HideVCDPanel));
  Relaunch();
  EXPECT_FALSE(Package().bottomgroupbox->isVisibleTo(Package().Widget()));
  EXPECT_FALSE(Package().ShowVCDdatabaseonPackagePage1->isChecked());
}

}  // namespace

namespace {

using namespace qv;

class PartFolder : public pkgwin::WindowFixture {};

TEST_F(PartFolder, CreateOpenAndWhereTheArchiveGoes) {
  Open();
  Select(1);
  // Without a part folder the archive goes to the package folder.
  Package().makezipbtn->click();
  EXPECT_EQ(ReadBytes("packages/P-2_1.zip"), EmptyZipArchive());
  ui_.Clear();
  Package().makedirbtn->click();
  Package().makedirbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), (QStringList{Message(34), Message(33)}));
  EXPECT_TRUE(QFileInfo(Folder("packages") + "/P-2_1").isDir());
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Save", "Directory - P-2_1"}));
  Package().makezipbtn->click();
  EXPECT_TRUE(QFileInfo::exists(Folder("packages") + "/P-2_1/P-2_1.zip"));
  EXPECT_TRUE(QFileInfo::exists(Folder("packages") + "/P-2_1.zip"));  // the old one stays

  // Open Pack folder makes a missing part folder first, then opens it.
  Select(0);
  ui_.Clear();
  Package().openpackfolderbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(34)});
  ASSERT_EQ(ui_.CallsOf(InteractionKind::OpenDocument).size(), 1u);
  EXPECT_EQ(ui_.CallsOf(InteractionKind::OpenDocument)[0].text, Folder("packages") + "/P-1_1");

  // With the package folder gone: message 35 with the system's reason, then 30.
  QDir(Folder("packages")).removeRecursively();
  ui_.Clear();
  Package().openpackfolderbtn->click();
  ASSERT_EQ(ui_.BoxTexts().size(), 2);
  EXPECT_TRUE(ui_.BoxTexts()[0].startsWith(Message(35) + " ")) << ui_.BoxTexts()[0].toStdString();
  EXPECT_EQ(ui_.BoxTexts()[1], Message(30));

  ui_.Clear();
  Package().makerarbtn->click();
  Package().makepdfbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), (QStringList{"Does not work", "Does not work"}));
}

}  // namespace
