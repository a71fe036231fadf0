// A required login fails closed: whatever keeps the login from being done
// (the user table removed, damaged, replaced by an older copy, held by a
// second copy of the program), the start-up grants no right and shows no
// table data. Each case runs the start-up as the program does: the users
// and login forms made, then the main window's FormCreate.
#include <QLabel>
#include <QTabWidget>
#include <optional>

#include "app/logic/table_layouts.h"
#include "app/program_texts.h"
#include "app/shell/users_forms.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/process_holdings.h"

namespace {

using qv::TableId;
using shell_test::ShellFixture;

class LoginFailClosed : public ShellFixture {
 protected:
  ~LoginFailClosed() override { forms_.reset(); }

  // The program's start: the users and login forms exist before FormCreate.
  Tmainfrm& StartProgram() { return StartWithUserForms(forms_); }

  // user.dbf with its settings record switched to `required` and the users.
  void WriteUsers(bool required, const std::vector<std::string>& users) {
    TXBDBFNTX table;
    OpenWithKey(table, Table("user.dbf"));
    table.First();
    ASSERT_EQ(table.RecNo(), 1);
    table.Edit();
    table.Fields()[qv::user_fields::UADMIN]->SetAsBoolean(required);
    table.Post();
    for (const std::string& name : users) {
      table.Append();
      table.Fields()[qv::user_fields::UNAME]->SetAsString(name);
      table.Post();
    }
    table.Close();
  }
  void OpenWithKey(TXBDBFNTX& table, const QString& path) {
    table.SetDBFFileName(path.toStdString());
    table.AccessMode().SetAccessMode(0x02);
    table.Crypt().SetCryptMethod(cmGost);
    table.Crypt().SetPassword(Key());
    table.Crypt().SetActive(true);
    table.Open();
  }

  // An installation whose login is required, as one start of the program
  // with a user table asking for it leaves it: the installation remembers.
  void MakeLoginInstallation() {
    MakeInstallation();
    WriteUsers(true, {"anna"});
    Tmainfrm& w = StartProgram();
    ASSERT_TRUE(w.logintimer->isActive());
    ASSERT_TRUE(Config().Read(qv::keys::LoginRequired));
    Stop();
  }
  // The program ended: its forms, window and tables gone.
  void Stop() {
    forms_.reset();
    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    ui_.Clear();
  }

  // Nothing of the tables shown, no right, the window disabled.
  void ExpectNoDataNoRights(Tmainfrm& w) {
    EXPECT_FALSE(state_->IsAdmin);
    EXPECT_TRUE(state_->RightsWithheld());
    EXPECT_FALSE(w.isEnabled());
    EXPECT_TRUE(w.tabs->isHidden());
    for (size_t i = 2; i < w.panels.size(); ++i) EXPECT_TRUE(w.panels[i]->isHidden()) << i;
    EXPECT_EQ(w.panels[1]->text(), "USER");
  }
  // ... and the program ended at start-up with every table closed.
  void ExpectEnded(Tmainfrm& w) {
    ExpectNoDataNoRights(w);
    EXPECT_TRUE(state_->TerminateRequested());
    EXPECT_FALSE(w.logintimer->isActive());
    EXPECT_FALSE(w.starttimer->isActive());
    for (int i = 0; i < qv::kTableCount; ++i)
      EXPECT_FALSE(state_->Tables().IsOpen(TableId(i))) << qv::InfoOf(TableId(i)).component;
    // Nothing of the tables' files is held (beyond what a test holds as
    // another copy of the program): another copy may open them.
    const std::string database = File("database").toStdString();
    if (others_hold_)
      test_support::ExpectHoldsNothingMore(database, *others_hold_);
    else
      test_support::ExpectHoldsNothing(database);
  }

  // A copy of a table and its memo file in the program folder, and back.
  void SaveCopy(const QString& table, const QString& copy) {
    for (const char* ext : {".dbf", ".dbt"})
      ASSERT_TRUE(QFile::copy(File("database/" + table + ext), File(copy + ext)));
  }
  void PutBack(const QString& copy, const QString& table) {
    for (const char* ext : {".dbf", ".dbt"}) {
      QFile::remove(File("database/" + table + ext));
      ASSERT_TRUE(QFile::copy(File(copy + ext), File("database/" + table + ext)));
    }
  }

  QString LoginNotPossible() const { return qv::Translated(qv::texts::LoginNotPossible); }

  std::unique_ptr<qv::UserForms> forms_;
  std::optional<test_support::Holdings> others_hold_;
};

TEST_F(LoginFailClosed, UserTableRemoved) {
  MakeLoginInstallation();
  QFile::remove(Table("user.dbf"));
  QFile::remove(Table("user.dbt"));
  Tmainfrm& w = StartProgram();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(8), LoginNotPossible()}));
  ExpectEnded(w);
}

TEST_F(LoginFailClosed, UserTableCutTo100Bytes) {
  MakeLoginInstallation();
  QByteArray bytes = ReadBytes("database/user.dbf");
  bytes.truncate(100);
  WriteBytes("database/user.dbf", bytes);
  Tmainfrm& w = StartProgram();
  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 2) << boxes.join(" | ").toStdString();
  EXPECT_TRUE(boxes[0].contains("user.dbf")) << boxes[0].toStdString();  // the engine's error
  EXPECT_EQ(boxes[1], LoginNotPossible());
  ExpectEnded(w);
}

// The older copy has the user but not the switch: the login is asked all
// the same, and nothing is granted before it.
TEST_F(LoginFailClosed, OlderUserTableWithoutTheSwitchStillAsks) {
  MakeInstallation();
  WriteUsers(false, {"anna"});
  SaveCopy("user", "older-user");
  WriteUsers(true, {});
  StartProgram();
  ASSERT_TRUE(Config().Read(qv::keys::LoginRequired));
  Stop();
  PutBack("older-user", "user");
  ui_.Clear();
  Tmainfrm& w = StartProgram();
  EXPECT_TRUE(ui_.BoxTexts().isEmpty()) << ui_.BoxTexts().join(" | ").toStdString();
  ExpectNoDataNoRights(w);
  EXPECT_FALSE(state_->TerminateRequested());
  EXPECT_TRUE(w.logintimer->isActive());
  int shown = 0;
  w.ShowLoginDialog = [&] { ++shown; };
  Fire(w.logintimer);
  EXPECT_EQ(shown, 1);
  ExpectNoDataNoRights(w);
}

// An older copy that holds no user at all: nobody can log in, so nobody
// gets in.
TEST_F(LoginFailClosed, OlderUserTableWithoutUsersEnds) {
  MakeInstallation();
  SaveCopy("user", "empty-user");
  MakeLoginInstallation();
  PutBack("empty-user", "user");
  Tmainfrm& w = StartProgram();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({LoginNotPossible()}));
  ExpectEnded(w);
}

// A second copy of the program on the same installation: one plain message,
// no engine error text, no right, no data.
TEST_F(LoginFailClosed, SecondCopyOfTheProgram) {
  for (bool login : {true, false}) {
    SCOPED_TRACE(login ? "login required" : "no login");
    ShellFixture::dir_.remove();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    if (login)
      MakeLoginInstallation();
    else
      MakeInstallation();
    // The first copy holds every table, as the running program does.
    std::vector<std::unique_ptr<TXBDBFNTX>> first_copy;
    for (int i = 0; i < qv::kTableCount - 1; ++i) {
      first_copy.push_back(std::make_unique<TXBDBFNTX>());
      OpenWithKey(*first_copy.back(), Table(qv::InfoOf(TableId(i)).file));
    }
    others_hold_ = test_support::HoldingsIn(File("database").toStdString());
    ui_.Clear();
    Tmainfrm& w = StartProgram();
    const QStringList boxes = ui_.BoxTexts();
    EXPECT_EQ(boxes, QStringList({qv::Translated(qv::texts::TablesInUse)
                                      .arg(QDir::toNativeSeparators(File("database")))}));
    EXPECT_FALSE(boxes.join("").contains("Open error"));
    ExpectEnded(w);
    // The engine's error is kept in the error log for the administrator.
    const QStringList log = ErrorLogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().startsWith("MainFromCreate/")) << log.back().toStdString();
    EXPECT_TRUE(log.back().contains("in use by another process")) << log.back().toStdString();
    Stop();
    others_hold_.reset();
  }
}

// Start-up that stops before the user table is read (here the table key is
// missing) leaves no right when the installation requires a login.
TEST_F(LoginFailClosed, StartUpStoppedBeforeTheLogin) {
  MakeLoginInstallation();
  QFile::remove(File(qv::kTableKeyFileName));
  Tmainfrm& w = StartProgram();
  const QStringList boxes = ui_.BoxTexts();
  ASSERT_EQ(boxes.size(), 2) << boxes.join(" | ").toStdString();
  EXPECT_TRUE(boxes[0].startsWith("EFOpenError: "));
  EXPECT_EQ(boxes[1], LoginNotPossible());
  ExpectEnded(w);
}

}  // namespace
