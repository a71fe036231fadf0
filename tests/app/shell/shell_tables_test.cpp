// The shell over a real installation: the tables the installation builder
// made, opened, written and closed by the start-up, the exit, backup,
// repair and the emptying of the audit log.
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>

#include "app/audit_log.h"
#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"
#include "tests/app/shell/shell_fixture.h"

namespace {

using qv::TableId;
using shell_test::ShellFixture;

class ShellTables : public ShellFixture {
 protected:
  // Returns the names of the `.dbf` files in the installation's `database` folder, sorted by name,
  // so two calls list them in the same order.
  QStringList TableFiles() const {
    return QDir(File("database")).entryList({"*.dbf"}, QDir::Files, QDir::Name);
  }
  // The login switch on the settings record, and users after it.
  void RequireLogin(const std::vector<std::string>& users) {
    TXBDBFNTX table;
    table.SetDBFFileName(Table("user.dbf").toStdString());
    // Opens the user table the same way the program does, with the installation's key, because the
    // table can't be read without it.
    table.AccessMode().SetAccessMode(0x02);
    table.Crypt().SetCryptMethod(cmGost);
    table.Crypt().SetPassword(Key());
    table.Crypt().SetActive(true);
    table.Open();
    table.First();
    // Record 1 must already exist as the settings record; the switch is written there, never on a
    // user's record.
    ASSERT_EQ(table.RecNo(), 1);
    table.Edit();
    // On record 1, UADMIN is the login switch, not a user's administrator right.
    table.Fields()[qv::user_fields::UADMIN]->SetAsBoolean(true);
    table.Post();
    // Each name becomes a user record after the settings record, with only UNAME set.
    for (const std::string& name : users) {
      table.Append();
      table.Fields()[qv::user_fields::UNAME]->SetAsString(name);
      table.Post();
    }
    table.Close();
  }
};

const std::vector<std::string> kRunLogin = {"", "Run", "Login"};

// On a fresh installation the start-up shows no boxes, opens the tables and grants the
// administrator role.
TEST_F(ShellTables, FreshInstallationStartsWithoutWarnings) {
  MakeInstallation();
  Tmainfrm& w = Start();
  EXPECT_TRUE(ui_.Calls().empty()) << ui_.BoxTexts().join(" | ").toStdString();
  EXPECT_TRUE(w.windowTitle().contains("Quorvel"));
  EXPECT_EQ(w.panels[0]->text(), state_->WinUserName);
  EXPECT_EQ(w.panels[1]->text(), "ADMIN");
  // Every table except the last by index must be open after the start-up; import_product is
  // checked separately and must stay closed.
  for (int i = 0; i < qv::kTableCount - 1; ++i)
    EXPECT_TRUE(state_->Tables().IsOpen(TableId(i))) << qv::InfoOf(TableId(i)).component;
  EXPECT_FALSE(state_->Tables().IsOpen(TableId::import_product));
  EXPECT_EQ(w.productdblocation->text(), Table("product_v1.dbf"));
  EXPECT_EQ(w.vdocdblocation->text(), Table("documents.dbf"));
  EXPECT_FALSE(w.logintimer->isActive());

  // About two seconds later: message 54, once per installation.
  Fire(w.starttimer);
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(54)}));
  // Firing the start timer shows message 54 and sets BuildVcdDb, so the restart below shows
  // nothing.
  EXPECT_TRUE(Config().Read(qv::keys::BuildVcdDb));

  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.Exit1Click();
  const auto log = AuditRecords();
  ASSERT_EQ(log.size(), 2u);
  const std::string user = state_->WinUserName.toStdString();
  EXPECT_EQ(log[0], (std::vector<std::string>{user, "Run", "Login"}));
  EXPECT_EQ(log[1], (std::vector<std::string>{user, "Run", "Logout"}));
  // The first audit record must carry the time stamp in day.month.year hours:minutes:seconds form.
  EXPECT_EQ(Records(Table("log.dbf"))[0][2], "14.12.2026 09:30:05");

  ui_.Clear();
  Tmainfrm& again = Restart();
  Fire(again.starttimer);
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());
}

// Yes closes every table, by the command and by the close box; each file
// ends with the end-of-file byte.
TEST_F(ShellTables, ExitClosesEveryTable) {
  // Both passes build a fresh installation, so the second pass doesn't start from tables the first
  // pass already closed.
  for (bool by_command : {true, false}) {
    SCOPED_TRACE(by_command ? "Exit command" : "close box");
    MakeInstallation();
    Tmainfrm& w = Restart();
    ui_.AnswerBox(mrNo);
    w.Exit1Click();
    EXPECT_TRUE(state_->Tables().IsOpen(TableId::logdb));  // No: nothing closed

    ui_.AnswerBox(mrYes);
    if (by_command) {
      w.Exit1Click();
    } else {
      QCloseEvent event;
      QCoreApplication::sendEvent(&w, &event);
      EXPECT_TRUE(event.isAccepted());
    }
    for (int i = 0; i < qv::kTableCount; ++i) EXPECT_FALSE(state_->Tables().IsOpen(TableId(i)));
    // Eight tables: actions, lists, product_v1, people, user, log, vcdstore and documents.
    ASSERT_EQ(TableFiles().size(), 8);
    for (const QString& name : TableFiles())
      EXPECT_TRUE(ReadBytes("database/" + name).endsWith('\x1A')) << name.toStdString();
    EXPECT_EQ(AuditRecords().back()[2], "Logout");
  }
}

TEST_F(ShellTables, NoAuditRecordsWithLoggingOff) {
  MakeInstallation();
  Config().Write(qv::keys::Logging, false);
  Tmainfrm& w = Start();
  ui_.AnswerBox(mrYes);
  w.Exit1Click();
  EXPECT_TRUE(AuditRecords().empty());
}

TEST_F(ShellTables, BackupCopiesTheClosedTablesAndTheKey) {
  MakeInstallation();
  // Even with the exit question switched on, the backup shows exactly messages 14 and 15, and then
  // asks to terminate.
  Config().Write(qv::keys::ConfirmExit, true);
  // Of these three files, only `productgrd.dat` must reach the backup; the other two must be left
  // out.
  WriteBytes("productgrd.dat", "layout");
  WriteBytes("usergrd.dat", "not part of the backup");
  WriteBytes("database/other.dbf", "not a table of the program");
  Tmainfrm& w = Start();
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.administration->backupbtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(14), Message(15)}));
  EXPECT_TRUE(state_->TerminateRequested());

  // Each table file and its memo file must be a byte-for-byte copy, which only holds if the tables
  // were closed before copying.
  for (const char* name :
       {"actions.dbf", "actions.dbt", "lists.dbf", "lists.dbt", "product_v1.dbf", "product_v1.dbt",
        "people.dbf", "people.dbt", "user.dbf", "user.dbt", "log.dbf", "log.dbt", "vcdstore.dbf",
        "documents.dbf", "documents.dbt"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Exists(QString("backup/") + name));
    EXPECT_EQ(ReadBytes(QString("backup/") + name), ReadBytes(QString("database/") + name));
  }
  for (const char* name : {"quorvel.ini", "productgrd.dat", qv::kTableKeyFileName})
    EXPECT_EQ(ReadBytes(QString("backup/") + name), ReadBytes(name)) << name;
  for (const char* left : {"usergrd.dat", "other.dbf"})
    EXPECT_FALSE(Exists(QString("backup/") + left)) << left;
  // In QFile permissions, 0x0077 covers the group and other bits. The copied key must have none of
  // them, leaving access to its owner only.
  EXPECT_EQ(QFile::permissions(File(QString("backup/") + qv::kTableKeyFileName)) & 0x0077, 0);
  // The copied log, read with the copied key, ends with the backup record.
  const auto copied = Records(File("backup/log.dbf"));
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1][3], "Run");
  EXPECT_EQ(copied[1][4], "Backup");
}

TEST_F(ShellTables, RepairPacksTheOpenTablesAndEnds) {
  MakeInstallation();
  AppendRecord(Table("lists.dbf"), {{qv::list_fields::LGROUP, "kept"}});
  // The trailing true appends records that the pack must drop. Only "kept" remains in lists, and
  // actions ends up with no records.
  AppendRecord(Table("lists.dbf"), {{qv::list_fields::LGROUP, "gone"}}, true);
  AppendRecord(Table("actions.dbf"), {{qv::action_fields::PARTNUMBER, "gone"}}, true);
  QFile::remove(Table("people.dbf"));  // missing at start: the others are packed
  QFile::remove(Table("people.dbt"));
  // The size is taken before the start-up so the pack's effect can be measured as a smaller file.
  const qint64 lists_before = QFileInfo(Table("lists.dbf")).size();
  Tmainfrm& w = Start();
  ui_.Clear();
  ui_.AnswerBox(mrYes);
  w.administration->dbrepairbtnClick();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(14), Message(22)}));
  EXPECT_TRUE(state_->TerminateRequested());
  // The repair closes the tables after packing them, and the program then ends.
  EXPECT_FALSE(state_->Tables().IsOpen(TableId::listdb));

  EXPECT_LT(QFileInfo(Table("lists.dbf")).size(), lists_before);
  const QByteArray lists = ReadBytes("database/lists.dbf");
  EXPECT_TRUE(lists.endsWith('\x1A'));
  EXPECT_EQ(Records(Table("lists.dbf")).size(), 1u);
  EXPECT_EQ(Records(Table("actions.dbf")).size(), 0u);
  EXPECT_EQ(AuditRecords().back(), (std::vector<std::string>{state_->CurrentUser.toStdString(),
                                                             "Run", "Database Repair"}));
}

TEST_F(ShellTables, DeleteLogLeavesExactlyOneRecord) {
  MakeInstallation();
  // The three old records must all go; only the delete command's own record remains.
  for (int i = 0; i < 3; ++i)
    AppendRecord(
        Table("log.dbf"),
        {{qv::kLogUserField, "old"}, {qv::kLogCategoryField, "Run"}, {qv::kLogTextField, "x"}});
  Tmainfrm& w = Start();
  state_->CurrentUser = "anna";
  ui_.AnswerBox(mrYes);
  w.administration->deletelogbtnClick();
  EXPECT_TRUE(state_->Tables().IsOpen(TableId::logdb));
  // The log is closed before AuditRecords reads it, as the exit does in the other tests.
  state_->Tables().Close(TableId::logdb);
  EXPECT_EQ(AuditRecords(),
            (std::vector<std::vector<std::string>>{{"anna", "Run", "Delete Log Database"}}));
}

// With the login required and a user in the table, no rights are granted
// before the login: the role is "USER" and the window disabled.
TEST_F(ShellTables, RequiredLoginWithholdsTheRights) {
  MakeInstallation();
  RequireLogin({"anna"});
  Tmainfrm& w = Start();
  // The login timer is only started when the switch is set. Until it fires, no rights are held and
  // the window stays disabled.
  EXPECT_TRUE(w.logintimer->isActive());
  EXPECT_FALSE(state_->IsAdmin);
  EXPECT_TRUE(state_->RightsWithheld());
  EXPECT_FALSE(w.isEnabled());
  EXPECT_EQ(w.panels[1]->text(), "USER");

  int shown = 0;
  // Replacing the dialog with a counter lets the timer fire without a modal dialog and shows how
  // often it was asked for.
  w.ShowLoginDialog = [&] { ++shown; };
  Fire(w.logintimer);
  EXPECT_EQ(shown, 1);
  // The timer stops after one firing, so the dialog is asked for once.
  EXPECT_FALSE(w.logintimer->isActive());
  EXPECT_FALSE(state_->IsAdmin);

  // Granting a non-administrator login and refreshing the user display enables the window. The
  // role stays USER.
  state_->GrantLogin("anna", false);
  w.ShowUser();
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(w.panels[0]->text(), "anna");
  EXPECT_EQ(w.panels[1]->text(), "USER");
}

TEST_F(ShellTables, LoginSwitchWithoutUsersKeepsTheRights) {
  MakeInstallation();
  // The switch is set, but no user follows the settings record. The timer still starts, yet firing
  // it shows no dialog and keeps the administrator rights.
  RequireLogin({});
  Tmainfrm& w = Start();
  EXPECT_TRUE(w.logintimer->isActive());
  EXPECT_TRUE(state_->IsAdmin);
  EXPECT_TRUE(w.isEnabled());
  int shown = 0;
  w.ShowLoginDialog = [&] { ++shown; };
  Fire(w.logintimer);
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(state_->IsAdmin);
  EXPECT_EQ(w.panels[1]->text(), "ADMIN");
}

// Without the key the tables can't be read: the start-up stops there with
// its error, and nothing is opened with a wrong password.
TEST_F(ShellTables, MissingKeyFileStopsAtTheTables) {
  MakeInstallation();
  // Without the key file, the start-up's table opening fails before any table is open.
  QFile::remove(File(qv::kTableKeyFileName));
  Tmainfrm& w = Start();
  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 1);
  // The box starts with the exception's class name, followed by its message.
  EXPECT_TRUE(boxes[0].startsWith("EFOpenError: ")) << boxes[0].toStdString();
  for (int i = 0; i < qv::kTableCount; ++i) EXPECT_FALSE(state_->Tables().IsOpen(TableId(i)));
  // Because the start-up stopped, the start timer is never started, and nothing of a later
  // start-up step runs.
  EXPECT_FALSE(w.starttimer->isActive());
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 1);
  // The error log tags the line with the step that failed.
  EXPECT_TRUE(log[0].startsWith("MainFromCreate/"));
}

}  // namespace

// A walk over every record (the start-up's builds and checks) sees the
// records the page's filter hides, and leaves the table on the record and
// under the filter it found: the grid highlight keeps showing the record
// Edit and Delete act on.
TEST_F(ShellTables, WalkOverATableKeepsItsPositionAndFilter) {
  MakeInstallation();
  for (const char* category : {"Walk", "Other", "Walk"})
    AppendRecord(
        Table("log.dbf"),
        {{qv::kLogUserField, "old"}, {qv::kLogCategoryField, category}, {qv::kLogTextField, "x"}});
  Start();
  TDataSet& log = state_->Tables().Table(TableId::logdb);
  // The filter hides the "Other" record. The walk below must still see it.
  log.SetFilter("LOGCAT = 'Walk'");
  log.SetFiltered(true);
  log.First();
  const int recno = log.RecNo();
  // The first record under the filter is the first "Walk" record appended, at record number 1.
  ASSERT_EQ(recno, 1);

  QStringList seen;
  // Column 3 is the category field, whose text arrives as v[0]. The walk must restore the record
  // number, the filter and its text afterwards.
  state_->Tables().ForEachRecordTexts(TableId::logdb, {3},
                                      [&](const std::vector<QString>& v) { seen << v[0]; });
  EXPECT_TRUE(seen.contains("Other")) << seen.join(",").toStdString();
  EXPECT_EQ(log.RecNo(), recno);
  EXPECT_TRUE(log.Filtered());
  EXPECT_EQ(log.Filter(), "LOGCAT = 'Walk'");
}
