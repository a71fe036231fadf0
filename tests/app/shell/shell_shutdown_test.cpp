#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "app/logic/record_fields.h"
#include "platform/sys/files.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/close_fault.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process_holdings.h"
#include "tests/support/strange_files.h"
#include "tests/support/unreadable_file.h"

namespace {

using shell_test::ShellFixture;

class ShellShutdown : public ShellFixture {};

struct ExitPath {
  const char* name;
  // Runs the command; answers whether the window may close.
  bool (*run)(Tmainfrm&);
};

bool ByCommand(Tmainfrm& w) {
  w.Exit1Click();
  return w.State().TerminateRequested();
}
bool ByCloseBox(Tmainfrm& w) {
  QCloseEvent event;
  QCoreApplication::sendEvent(&w, &event);
  return event.isAccepted();
}

const ExitPath kExitPaths[] = {{"Exit command", ByCommand}, {"close box", ByCloseBox}};

// No keeps the program running and touches nothing; Yes saves the notes and
// the activity choice (the command also ends the message loop).
TEST_F(ShellShutdown, ExitAsksAndNoKeepsTheProgramRunning) {
  for (const ExitPath& path : kExitPaths) {
    SCOPED_TRACE(path.name);
    MakeInstallation();
    QFile::remove(File("remarks.dat"));
    QFile::remove(File("quorvel.ini"));
    Tmainfrm& w = Restart();
    w.remark->setPlainText("line one\nline two");
    w.showactive->setChecked(true);

    ui_.Clear();
    ui_.AnswerBox(mrNo);
    EXPECT_FALSE(path.run(w));
    const auto boxes = ui_.CallsOf(InteractionKind::MessageDlg);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Message(9));
    EXPECT_EQ(boxes[0].type, mtConfirmation);
    EXPECT_EQ(boxes[0].buttons, TMsgDlgButtons({mbYes, mbNo}));
    EXPECT_FALSE(Exists("remarks.dat"));
    EXPECT_TRUE(Config().Read(qv::keys::ShowAll));

    ui_.AnswerBox(mrYes);
    EXPECT_TRUE(path.run(w));
    EXPECT_EQ(qv::ReadTextLines(File("remarks.dat")), QStringList({"line one", "line two"}));
    EXPECT_TRUE(ReadBytes("remarks.dat").startsWith("\xFF\xFE"));
    EXPECT_FALSE(Config().Read(qv::keys::ShowAll));
    EXPECT_TRUE(Config().Read(qv::keys::ShowActive));
    EXPECT_TRUE(ErrorLogLines().isEmpty());
  }
}

TEST_F(ShellShutdown, NoQuestionWhenConfirmExitIsOff) {
  MakeInstallation();
  Config().Write(qv::keys::ConfirmExit, false);
  Tmainfrm& w = Start();
  ui_.Clear();
  w.Exit1Click();
  EXPECT_TRUE(state_->TerminateRequested());
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::MessageDlg).empty());
}

// One step that fails does not keep the others from running.
TEST_F(ShellShutdown, AFailingStepStillSavesTheRest) {
  MakeInstallation();
  Tmainfrm& w = Start();
  QDir(Folder()).mkdir("remarks.dat");  // a folder where the notes go: the save fails
  w.showinactive->setChecked(true);
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.Exit1Click();
  EXPECT_TRUE(state_->TerminateRequested());
  EXPECT_TRUE(Config().Read(qv::keys::ShowInActive));
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("Exit/14.12.2026/09:30:05/EFCreateError/")) << log[0].toStdString();
}

// Notes that could not be read at start are never replaced at the end by
// the empty box the failed start left: an untouched box saves nothing, and
// notes typed into it are refused with an error, the file kept as it was.
TEST_F(ShellShutdown, NotesThatCouldNotBeReadAreKept) {
  struct Case {
    const char* name;
    const char* typed;
    bool refused;
  };
  const Case cases[] = {{"box left empty", "", false}, {"notes typed", "typed later", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeInstallation();
    QFile::remove(File(qv::kErrorLogFileName));
    qv::WriteTextLines(File("remarks.dat"), {"kept note"});
    const QByteArray before = ReadBytes("remarks.dat");
    {
      test_support::UnreadableFile unreadable(QFile::encodeName(File("remarks.dat")).toStdString());
      ui_.Clear();
      Tmainfrm& w = Restart();
      ASSERT_EQ(ErrorLogLines().size(), 1);
      EXPECT_TRUE(ErrorLogLines()[0].startsWith("MainFromCreate/"));
      w.remark->setPlainText(c.typed);
      ui_.AnswerBox(mrYes);
      w.Exit1Click();
      EXPECT_TRUE(state_->TerminateRequested());
    }
    EXPECT_EQ(ReadBytes("remarks.dat"), before);
    const QStringList log = ErrorLogLines();
    ASSERT_EQ(log.size(), c.refused ? 2 : 1);
    if (c.refused) {
      EXPECT_TRUE(log[1].startsWith("Exit/14.12.2026/09:30:05/EFCreateError/"))
          << log[1].toStdString();
      EXPECT_TRUE(log[1].contains("remarks.dat")) << log[1].toStdString();
    }
  }
}

// A start-up that ended before it read the activity choice (here at a
// table that can't be opened) leaves the saved choice as it was at the end;
// a choice the user clicked meanwhile is saved.
TEST_F(ShellShutdown, AnActivityChoiceTheStartDidNotReadIsKept) {
  struct Case {
    const char* name;
    QRadioButton* Tmainfrm::*clicked;  // none: the buttons left alone
    bool active, inactive;             // saved at the end
  };
  const Case cases[] = {{"buttons left alone", nullptr, true, false},
                        {"inactive clicked", &Tmainfrm::showinactive, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeInstallation();
    Config().Write(qv::keys::ShowAll, false);
    Config().Write(qv::keys::ShowActive, true);
    Config().Write(qv::keys::ShowInActive, false);
    const QByteArray lists = ReadBytes("database/lists.dbf");
    WriteBytes("database/lists.dbf", "not a table");
    Tmainfrm& w = Restart();
    ASSERT_FALSE(state_->Tables().IsOpen(qv::TableId::listdb));
    if (c.clicked != nullptr) (w.*c.clicked)->click();
    ui_.AnswerBox(mrYes);
    w.Exit1Click();
    WriteBytes("database/lists.dbf", lists);
    EXPECT_EQ(Config().Read(qv::keys::ShowAll), false);
    EXPECT_EQ(Config().Read(qv::keys::ShowActive), c.active);
    EXPECT_EQ(Config().Read(qv::keys::ShowInActive), c.inactive);
  }
}

// Such a failure reaches the user at the end (error box and log line) instead
// of the program ending as if every change were stored; the other tables
// still close.
TEST_F(ShellShutdown, AFailedTableCloseIsReported) {
  MakeInstallation();
  Tmainfrm& w = Start();
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  {
    test_support::FailingClose failing("/product_v1.dbf");
    w.Exit1Click();
  }
  EXPECT_TRUE(state_->TerminateRequested());
  const QString expected = QString::fromStdString("TXBSmartDBF: " + xb::ErrorText(EIO));
  EXPECT_TRUE(ui_.BoxTexts().contains("Exception: " + expected))
      << ui_.BoxTexts().join('|').toStdString();
  EXPECT_EQ(ErrorLogLines(), QStringList({"Exit/14.12.2026/09:30:05/Exception/" + expected}));
  for (int i = 0; i < qv::kTableCount; ++i) EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId(i)));
}

class ShellBackup : public ShellFixture {};

// A copy that fails is reported (error box and log line), the program does
// not claim the backup finished, and it ends as every backup does.
TEST_F(ShellBackup, FailedCopiesAreReported) {
  MakeInstallation();
  Tmainfrm& w = Start();
  QDir(Folder()).mkpath("backup/lists.dbf");  // the copy can't replace a folder
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.administration->backupbtnClick();

  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[1].startsWith("EInOutError: Backup incomplete: ")) << boxes[1].toStdString();
  EXPECT_TRUE(boxes[1].contains("lists.dbf"));
  EXPECT_FALSE(boxes.contains(Message(15)));
  EXPECT_TRUE(Exists("backup/people.dbf"));  // the others are still copied
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("BackupBtn/14.12.2026/09:30:05/EInOutError/Backup incomplete"));
  EXPECT_TRUE(state_->TerminateRequested());
}

// What is no regular file where a file to back up is expected (a FIFO, a
// folder, a link to /dev/zero, a link loop) is a copy that could not be
// made: each is named with its reason, and the backup is not called
// finished. Nothing waits for a FIFO's writer or copies /dev/zero without
// end.
TEST_F(ShellBackup, WhatIsNoRegularFileIsReportedNotPassedOver) {
  MakeInstallation();
  Tmainfrm& w = Start();
  const char* names[] = {"actiongrd.dat", "listgrd.dat", "peoplegrd.dat", "loggrd.dat"};
  const auto& kinds = test_support::StrangeFiles();
  ASSERT_EQ(kinds.size(), std::size(names));
  for (size_t k = 0; k < kinds.size(); ++k) {
    QFile::remove(File(names[k]));
    ASSERT_TRUE(kinds[k].make(QFile::encodeName(File(names[k])).toStdString())) << names[k];
  }
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.administration->backupbtnClick();

  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[1].startsWith("EInOutError: Backup incomplete: ")) << boxes[1].toStdString();
  const std::string reasons[] = {xb::OpenErrorText(ENXIO), xb::OpenErrorText(EISDIR),
                                 xb::OpenErrorText(ENXIO), xb::ErrorText(ELOOP)};
  for (size_t k = 0; k < kinds.size(); ++k) {
    const QString expected = QStringLiteral("Cannot open file \"%1\". %2")
                                 .arg(File(names[k]), QString::fromStdString(reasons[k]));
    EXPECT_TRUE(boxes[1].contains(expected)) << kinds[k].kind << ": " << boxes[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(File(QString("backup/") + names[k]))) << names[k];
  }
  EXPECT_TRUE(Exists("backup/people.dbf"));  // the others are still copied
  EXPECT_TRUE(state_->TerminateRequested());
}

// A backup that fails on the way (here the disk fills while the product
// table's memo file is copied) never pairs a table with a memo file of
// another moment: the product table's previous copies stay together, the
// other tables are copied. It is reported, no temporary file stays, and once
// there is room the backup runs again and completes.
TEST_F(ShellBackup, FailedCopyKeepsTheTableWithItsMemoFile) {
  MakeInstallation();
  AppendRecord(Table("product_v1.dbf"), {{qv::product_fields::PARTNUMBER, "P-1"}});
  Tmainfrm& first = Start();
  ui_.AnswerBox(mrYes);
  first.administration->backupbtnClick();
  ASSERT_TRUE(ui_.BoxTexts().contains(Message(15)));

  for (int i = 0; i < 3; ++i)
    AppendRecord(Table("product_v1.dbf"),
                 {{qv::product_fields::PARTNUMBER, "P-" + std::to_string(i + 2)},
                  {qv::product_fields::COMMENT, std::string(20000, 'c')}});
  ASSERT_GT(QFileInfo(Table("product_v1.dbt")).size(), 48000);
  ASSERT_LT(QFileInfo(Table("product_v1.dbf")).size(), 24000);
  const QStringList names = QDir(File("backup")).entryList(QDir::Files, QDir::Name);
  const QByteArray product = ReadBytes("backup/product_v1.dbf");
  const QByteArray memo = ReadBytes("backup/product_v1.dbt");
  Tmainfrm& w = Restart();
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  {
    test_support::FileSizeLimit full_disk(24000);
    w.administration->backupbtnClick();
  }
  EXPECT_TRUE(ReadBytes("backup/product_v1.dbf") == product) << "the table's copy was replaced";
  EXPECT_TRUE(ReadBytes("backup/product_v1.dbt") == memo) << "the memo file's copy was replaced";
  EXPECT_TRUE(ReadBytes("backup/log.dbf") == ReadBytes("database/log.dbf")) << "not copied";
  EXPECT_EQ(QDir(File("backup")).entryList(QDir::Files, QDir::Name), names);
  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[1].startsWith("EInOutError: Backup incomplete: ")) << boxes[1].toStdString();
  EXPECT_TRUE(boxes[1].contains("product_v1.dbt")) << boxes[1].toStdString();
  const QStringList log = ErrorLogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_TRUE(log.back().startsWith("BackupBtn/14.12.2026/09:30:05/EInOutError/Backup incomplete"));
  EXPECT_TRUE(state_->TerminateRequested());
  // Nothing of the tables or of the copies is held once the backup ended.
  test_support::ExpectHoldsNothing(Folder().toStdString());

  // The next start finds every table whole; the backup then completes.
  ui_.Clear();
  Tmainfrm& again = Restart();
  EXPECT_TRUE(ui_.Calls().empty()) << ui_.BoxTexts().join(" | ").toStdString();
  EXPECT_EQ(Tbl(qv::TableId::productdb).RecordCount(), 4);
  ui_.AnswerBox(mrYes);
  again.administration->backupbtnClick();
  EXPECT_TRUE(ui_.BoxTexts().contains(Message(15)));
  for (const char* name : {"product_v1.dbf", "product_v1.dbt"})
    EXPECT_EQ(ReadBytes(QString("backup/") + name), ReadBytes(QString("database/") + name)) << name;
}

struct RefusalCase {
  const char* name;
  bool admin;
  int answer;           // to the confirmation, when asked
  bool backup_folder;   // backup folder present
  QList<int> messages;  // numbers shown, in order
};

TEST_F(ShellBackup, RefusalsLeaveEverythingAsItWas) {
  const RefusalCase cases[] = {
      {"no rights", false, mrYes, true, {10}},
      {"answered No", true, mrNo, true, {14}},
      {"no backup folder", true, mrYes, false, {14, 1}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeInstallation();
    if (!c.backup_folder) QDir(File("backup")).removeRecursively();
    Tmainfrm& w = Restart();
    state_->IsAdmin = c.admin;
    ui_.Clear();
    ui_.AnswerBox(c.answer);
    w.administration->backupbtnClick();
    QStringList expected;
    for (int n : c.messages) expected.append(Message(n));
    EXPECT_EQ(ui_.BoxTexts(), expected);
    EXPECT_FALSE(state_->TerminateRequested());
    EXPECT_FALSE(Exists("backup/quorvel.key"));
  }
}

TEST_F(ShellBackup, RepairAndDeleteLogNeedRightsAndConfirmation) {
  MakeInstallation();
  Tmainfrm& w = Start();
  state_->IsAdmin = false;
  ui_.Clear();
  w.administration->dbrepairbtnClick();
  w.administration->deletelogbtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(10), Message(10)}));

  state_->IsAdmin = true;
  ui_.Clear();
  ui_.AnswerBox(mrNo);
  ui_.AnswerBox(mrNo);
  w.administration->dbrepairbtnClick();
  w.administration->deletelogbtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(14), Message(24)}));
  EXPECT_FALSE(state_->TerminateRequested());

  // With no table open the repair has nothing to pack and still ends.
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.administration->dbrepairbtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(14), Message(22)}));
  EXPECT_TRUE(state_->TerminateRequested());
}

// Backup and repair close the tables before they end the program: a close
// the system reports failed is reported, every other table still closes,
// the notes are saved and the program ends; the backup then makes no copy,
// so the copies of the last backup stay.
TEST_F(ShellBackup, AFailedTableCloseIsReported) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "backup" : "repair");
    MakeInstallation();
    QFile::remove(File("backup/product_v1.dbf"));
    QFile::remove(File(qv::kErrorLogFileName));
    Tmainfrm& w = Restart();
    w.remark->setPlainText("kept at the end");
    ui_.Clear();
    ui_.AnswerBox(mrYes);
    {
      test_support::FailingClose failing("/product_v1.dbf");
      if (backup)
        w.administration->backupbtnClick();
      else
        w.administration->dbrepairbtnClick();
    }
    const QString failure = QString::fromStdString("TXBSmartDBF: " + xb::ErrorText(EIO));
    EXPECT_TRUE(ui_.BoxTexts().contains("Exception: " + failure))
        << ui_.BoxTexts().join('|').toStdString();
    EXPECT_EQ(ErrorLogLines(),
              QStringList({(backup ? "BackupBtn/" : "DBRepairBtn/") +
                           QStringLiteral("14.12.2026/09:30:05/Exception/") + failure}));
    EXPECT_TRUE(state_->TerminateRequested());
    for (qv::TableId id : {qv::TableId::productdb, qv::TableId::listdb, qv::TableId::logdb})
      EXPECT_FALSE(state_->Tables().IsOpen(id));
    // The backup closes every table (the repair those it packs; the
    // program's end closes the rest).
    if (backup) test_support::ExpectHoldsNothing(File("database").toStdString());
    EXPECT_FALSE(Exists("backup/product_v1.dbf"));
    EXPECT_EQ(qv::ReadTextLines(File("remarks.dat")), QStringList({"kept at the end"}));
  }
}

// Backup and repair end the program as Exit does: the notes box and the
// activity filter are saved.
TEST_F(ShellBackup, BackupAndRepairSaveTheNotesAndTheFilter) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "backup" : "repair");
    MakeInstallation();
    QFile::remove(File("remarks.dat"));
    Tmainfrm& w = Restart();
    w.remark->setPlainText(backup ? "before backup" : "before repair");
    w.showinactive->setChecked(true);
    ui_.Clear();
    ui_.AnswerBox(mrYes);
    if (backup)
      w.administration->backupbtnClick();
    else
      w.administration->dbrepairbtnClick();
    EXPECT_TRUE(state_->TerminateRequested());
    EXPECT_EQ(qv::ReadTextLines(File("remarks.dat")),
              QStringList({backup ? "before backup" : "before repair"}));
    EXPECT_TRUE(Config().Read(qv::keys::ShowInActive));
  }
}

}  // namespace
