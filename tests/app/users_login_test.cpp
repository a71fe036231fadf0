// Users and login over a user table made by the installation builder: user
// management, the user record dialog, the login gate, the login dialog and
// the rights of a plain user and an administrator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <deque>
#include <fstream>
#include <sstream>

#include "app/app_tables.h"
#include "app/error_log.h"
#include "app/installation.h"
#include "app/login.h"
#include "app/message_table.h"
#include "app/table_layouts.h"
#include "app/users.h"
#include "platform/db/exceptions.h"
#include "platform/ui/scripted_interaction.h"

#include "tables/dbf_dataset.h"

namespace {

using qv::user_fields::UADMIN;
using qv::user_fields::UCOMMENT;
using qv::user_fields::UNAME;
using qv::user_fields::UNUMBER;
using qv::user_fields::UPASSWORD;

// One QApplication for the whole test program, made on the first call and never deleted; argc and
// argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& App() {
  static int argc = 1;
  static char name[] = "quorvel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// One call of ctx_.audit, stamped with current_user_ as it was at that moment, so a test can tell
// under which login an entry was written.
struct AuditRecord {
  QString user, category, text;
};

// One row of the user table as Stored() reads it, in table order; in these tests row 0 is the
// settings record named DEFAULT, whose admin flag holds the login switch.
struct StoredUser {
  std::string name, password;
  int number;
  bool admin;
  std::string comment;
};

// Each test gets its own user table in a temporary folder and one context whose callbacks write
// into the fixture's fields, so the dialogs' effects on rights, status panels, audit and program
// end can be checked directly.
class UsersTest : public ::testing::Test {
 protected:
  // The fixed clock gives stable log times; log_ is built from dir_, clock_ and formats_, all
  // declared before it, so they exist when it is constructed.
  UsersTest()
      : clock_(QDateTime(QDate(2026, 12, 14), QTime(9, 30, 0))),
        log_(dir_.filePath("error.log"), clock_, formats_) {
    path_ = dir_.filePath("user.dbf");
    // A fresh key for each test; the same key is used to create the table and is set on tables_
    // before the table is opened.
    key_ = qv::NewTableKey();
    qv::CreateProgramTable(path_.toStdString(), "user.dbf", key_);
    tables_.SetPassword(key_);
    tables_.Open(qv::TableId::userdb, path_);

    ctx_.ui = &ui_;
    ctx_.error_log = &log_;
    ctx_.userdb = &UserDb();
    ctx_.current_user = &current_user_;
    ctx_.is_admin = &is_admin_;
    ctx_.message = [this](int n) { return messages_.Message(n); };
    ctx_.status_text = [this](int panel) { return panels_.value(panel); };
    ctx_.set_status_text = [this](int panel, const QString& text) { panels_[panel] = text; };
    ctx_.audit = [this](const QString& category, const QString& text) {
      audit_.push_back({current_user_, category, text});
    };
    ctx_.terminate = [this] { ++terminated_; };
    ctx_.enable_main_window = [this](bool enabled) { main_enabled_ = enabled; };
    // Answers are taken from the front of answers_ in the order they were queued; with none left
    // the test fails and 0 is returned, so the form counts as not accepted. Otherwise the form's
    // result after the answer ran is returned, so an answer that presses OK yields Accepted.
    ctx_.run_modal = [this](QDialog& form) {
      EXPECT_FALSE(answers_.empty()) << "a form was shown that no step answers";
      if (answers_.empty()) return 0;
      auto answer = std::move(answers_.front());
      answers_.pop_front();
      answer(form);
      return form.result();
    };
    ctx_.password_iterations = qv::kPasswordMinIterations;  // fast hashes in tests
    // Panel 0 holds the user name and panel 1 the rights text, ADMIN or USER, as the tests check.
    panels_ = {"winuser", "ADMIN", "", "", ""};
  }

  TXBDBFNTX& UserDb() { return tables_.Table(qv::TableId::userdb); }

  // A restart of the program: the table closed and opened again, the rights
  // of a program without login.
  void Restart() {
    tables_.Close(qv::TableId::userdb);
    tables_.Open(qv::TableId::userdb, path_);
    current_user_ = "winuser";
    is_admin_ = true;
    panels_ = {"winuser", "ADMIN", "", "", ""};
    ui_.Clear();
    audit_.clear();
  }

  // The record dialog answered: fields filled in, OK pressed.
  void AnswerRecord(QString name, QString password, bool admin, QString comment = {}) {
    // The values are captured by copy because the answer only runs later, when the record dialog
    // is shown through run_modal.
    answers_.push_back([this, name, password, admin, comment](QDialog&) {
      record_.username->setText(name);
      record_.password->setText(password);
      record_.admin->setChecked(admin);
      record_.comment->setPlainText(comment);
      record_.okbtnClick();
    });
  }
  void AddUser(const QString& name, const QString& password, bool admin) {
    // The answer must be queued before the click, because the click shows the record dialog and
    // run_modal takes the front answer at once.
    AnswerRecord(name, password, admin);
    users_.adduserbtnClick();
  }
  // Logins tried in order: each fills the dialog and presses OK; a try that
  // fails leaves the dialog open for the next one.
  void AnswerLogin(std::vector<std::pair<QString, QString>> tries, bool cancel_at_end = false) {
    answers_.push_back([this, tries, cancel_at_end](QDialog&) {
      // Stops at the first accepted try; if every try fails and cancel_at_end is false, the dialog
      // returns not accepted without Cancel being pressed.
      for (const auto& [name, password] : tries) {
        login_.username->setEditText(name);
        login_.password->setText(password);
        login_.okbtnClick();
        if (login_.result() == QDialog::Accepted) return;
      }
      if (cancel_at_end) login_.cancelbtnClick();
    });
  }

  std::vector<StoredUser> Stored() {
    std::vector<StoredUser> out;
    TXBDBFNTX& t = UserDb();
    // Walking from First to Eof moves the table's current record, so tests that need a row call
    // SetRecNo again after Stored().
    for (t.First(); !t.Eof(); t.Next())
      out.push_back({t.Fields()[UNAME]->AsString(), t.Fields()[UPASSWORD]->AsString(),
                     t.Fields()[UNUMBER]->AsInteger(), t.Fields()[UADMIN]->AsBoolean(),
                     t.Fields()[UCOMMENT]->AsString()});
    return out;
  }
  QStringList Boxes() const { return ui_.BoxTexts(); }
  QString Msg(int n) const { return messages_.Message(n); }

  // The two users of most tests, the login switched on.
  void SetUpTwoUsersWithLogin() {
    users_.FormShow();
    AddUser("alice", "Alice-1", false);
    AddUser("bob", "Bob-2", true);
    users_.useuser->setChecked(true);
    users_.okbtnClick();
    ASSERT_EQ(users_.result(), QDialog::Accepted);
    Restart();
  }

  // Declared first, so QApplication exists before record_, users_ and login_ are built; members
  // are constructed in declaration order.
  QApplication& app_ = App();  // before any widget
  QTemporaryDir dir_;
  QString path_;
  std::string key_;
  qv::AppTables tables_;
  ScriptedInteraction ui_;
  qv::FixedClock clock_;
  FormatSettings formats_;
  qv::ErrorLog log_;
  qv::MessageTable messages_;
  qv::UsersContext ctx_;
  QString current_user_ = "winuser";
  bool is_admin_ = true;
  QStringList panels_;
  std::vector<AuditRecord> audit_;
  int terminated_ = 0;
  bool main_enabled_ = true;
  std::deque<std::function<void(QDialog&)>> answers_;
  // These widgets are built before the constructor body fills ctx_; record_ comes before users_,
  // which is given it.
  qv::Tadduserfrm record_{ctx_};
  qv::Tuserfrm users_{ctx_, record_};
  qv::Tloginfrm login_{ctx_};
};

// Row 0 is the settings record with number 0, and its admin flag is the login switch; the users
// follow in the order they were added.
TEST_F(UsersTest, UsersAreStoredAfterTheSettingsRecordWithHashedPasswords) {
  SetUpTwoUsersWithLogin();
  const std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].name, "DEFAULT");
  EXPECT_EQ(stored[0].number, 0);
  EXPECT_TRUE(stored[0].admin);  // the login switch
  EXPECT_EQ(stored[1].name, "alice");
  EXPECT_FALSE(stored[1].admin);
  EXPECT_EQ(stored[2].name, "bob");
  EXPECT_TRUE(stored[2].admin);
  EXPECT_TRUE(qv::LoginPending(&UserDb()));

  // No password in any reversible form: the stored text is a salted hash
  // that verifies, holds neither the password nor its bytes in any order,
  // and differs for two users with the same password.
  const std::pair<int, const char*> passwords[] = {{1, "Alice-1"}, {2, "Bob-2"}};
  for (const auto& [row, password] : passwords) {
    const std::string& hash = stored[size_t(row)].password;
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
    EXPECT_TRUE(qv::VerifyPassword(password, QString::fromStdString(hash)));
    EXPECT_EQ(hash.find(password), std::string::npos);
    for (const StoredUser& u : stored) EXPECT_EQ(u.comment.find(password), std::string::npos);
  }
  // The table is closed before its file is read byte by byte, so the whole file as the program
  // leaves it is searched for the plain passwords.
  tables_.Close(qv::TableId::userdb);
  std::ifstream in(path_.toStdString(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  for (const auto& [row, password] : passwords)
    EXPECT_EQ(bytes.str().find(password), std::string::npos);
}

// A salted hash: the same password gives two different stored texts.
TEST_F(UsersTest, SamePasswordGivesDifferentStoredTexts) {
  users_.FormShow();
  AddUser("carol", "same", false);
  AddUser("dave", "same", false);
  const std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_NE(stored[1].password, stored[2].password);
}

TEST_F(UsersTest, PlainUserLogsInAfterWrongPasswordsAndHasNoAdministratorRights) {
  SetUpTwoUsersWithLogin();
  // While a login is pending, the gate takes the administrator rights away, disables the main
  // window and shows USER.
  ASSERT_TRUE(qv::CloseLoginGate(ctx_));
  EXPECT_FALSE(is_admin_);
  EXPECT_FALSE(main_enabled_);
  EXPECT_EQ(panels_[1], "USER");

  // Four failures, each answered by message 21: a wrong password, a password differing only in
  // case, an empty name, and an unknown name. The fifth try succeeds.
  AnswerLogin({{"alice", "wrong"}, {"alice", "alice-1"}, {"", "Alice-1"}, {"mallory", "Alice-1"},
               {"alice", "Alice-1"}});
  QTimer timer;
  timer.start(100000);
  // The login is started from the timer, which is stopped so it doesn't fire again.
  qv::LoginTimerTimer(ctx_, login_, &timer);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(login_.username->count(), 2);  // alice, bob; never the settings record
  EXPECT_EQ(Boxes(), QStringList(4, Msg(21)));
  EXPECT_TRUE(login_.granted());
  EXPECT_EQ(current_user_, "alice");
  EXPECT_FALSE(is_admin_);
  EXPECT_TRUE(main_enabled_);
  EXPECT_EQ(panels_[0], "alice");
  EXPECT_EQ(panels_[1], "USER");
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].user, "alice");
  EXPECT_EQ(audit_[0].category, "Run");
  EXPECT_EQ(audit_[0].text, "Password Login");
  EXPECT_EQ(terminated_, 0);

  // Administrator commands answer message 10 and do nothing else.
  ui_.Clear();
  qv::UserManagementCommand(ctx_, users_);
  EXPECT_EQ(Boxes(), QStringList{Msg(10)});
  EXPECT_EQ(audit_.size(), 1u);
}

TEST_F(UsersTest, AdministratorLogsInAndOpensUserManagement) {
  SetUpTwoUsersWithLogin();
  qv::CloseLoginGate(ctx_);
  AnswerLogin({{"bob", "Bob-2"}});
  // The timer may be null.
  qv::LoginTimerTimer(ctx_, login_, nullptr);
  EXPECT_TRUE(is_admin_);
  EXPECT_EQ(panels_[1], "ADMIN");
  EXPECT_TRUE(Boxes().isEmpty());

  // Cancel on the user management dialog; the empty queue afterwards proves that the dialog was
  // shown.
  answers_.push_back([this](QDialog&) { users_.cancelbtnClick(); });
  qv::UserManagementCommand(ctx_, users_);
  EXPECT_TRUE(answers_.empty());  // the dialog was shown
  ASSERT_EQ(audit_.size(), 2u);
  EXPECT_EQ(audit_[1].user, "bob");
  EXPECT_EQ(audit_[1].text, "User Management");
  EXPECT_TRUE(users_.useuser->isChecked());
}

TEST_F(UsersTest, ClosingTheLoginWithoutSuccessEndsTheProgramOnce) {
  SetUpTwoUsersWithLogin();
  qv::CloseLoginGate(ctx_);
  // One failed try and then Cancel gives message 21 and then message 20, and ends the program
  // once, with rights and the main window still withheld.
  AnswerLogin({{"alice", "nope"}}, true);
  qv::LoginTimerTimer(ctx_, login_, nullptr);
  EXPECT_EQ(Boxes(), (QStringList{Msg(21), Msg(20)}));
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(is_admin_);
  EXPECT_FALSE(main_enabled_);
  // Closing again after Cancel adds neither a message nor a second termination.
  login_.reject();  // the close box after Cancel: no second message
  EXPECT_EQ(terminated_, 1);
  EXPECT_EQ(Boxes().size(), 2);
}

// A login switch that is on but has no user rows behind it asks for no login: nothing is pending,
// the gate stays open and the rights are unchanged.
TEST_F(UsersTest, WithoutUsersNoLoginIsAskedAndTheRightsStay) {
  users_.FormShow();
  users_.useuser->setChecked(true);
  // The switch can be set on a table holding its settings record.
  EXPECT_TRUE(users_.useuser->isChecked());
  users_.okbtnClick();
  Restart();
  EXPECT_FALSE(qv::LoginPending(&UserDb()));
  EXPECT_FALSE(qv::CloseLoginGate(ctx_));
  qv::LoginTimerTimer(ctx_, login_, nullptr);  // shows nothing (no answer queued)
  EXPECT_TRUE(is_admin_);
  EXPECT_TRUE(main_enabled_);
  EXPECT_EQ(panels_[1], "ADMIN");
}

// With two records named erin, only the first is offered and compared: the second record's
// password fails with message 21, and the first record's non-admin rights apply.
TEST_F(UsersTest, OnlyTheFirstRecordOfANameIsOfferedAndCompared) {
  users_.FormShow();
  AddUser("erin", "first", false);
  AddUser("erin", "second", true);
  users_.useuser->setChecked(true);
  users_.okbtnClick();
  Restart();
  qv::CloseLoginGate(ctx_);
  AnswerLogin({{"erin", "second"}, {"erin", "first"}});
  qv::LoginTimerTimer(ctx_, login_, nullptr);
  EXPECT_EQ(login_.username->count(), 1);
  EXPECT_EQ(login_.adminlist(), QStringList{"False"});
  EXPECT_EQ(Boxes(), QStringList{Msg(21)});
  EXPECT_EQ(current_user_, "erin");
  EXPECT_FALSE(is_admin_);
}

// On a table without any record, ticking the switch gives message 19 and clears the tick; the
// first added user is preceded by a settings record at record 1.
TEST_F(UsersTest, EmptyTableGetsItsSettingsRecordBeforeTheFirstUser) {
  UserDb().EmptyTable();
  users_.FormShow();
  users_.useuser->setChecked(true);  // no record at all: message 19, the tick clears
  EXPECT_EQ(Boxes(), QStringList{Msg(19)});
  EXPECT_FALSE(users_.useuser->isChecked());

  AddUser("frank", "pw", false);
  std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "DEFAULT");
  EXPECT_EQ(stored[1].name, "frank");
  UserDb().First();
  EXPECT_EQ(UserDb().RecNo(), 1);

  // OK on a table without records writes the settings record, switch off.
  UserDb().EmptyTable();
  users_.okbtnClick();
  stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "DEFAULT");
  EXPECT_FALSE(stored[0].admin);
}

// With record 1, the settings row, current, edit and delete do nothing even when their buttons are
// enabled, and the edit button is disabled again.
TEST_F(UsersTest, EditAndDeleteNeverTouchTheSettingsRecord) {
  users_.FormShow();
  AddUser("gina", "pw", false);
  UserDb().First();  // record 1
  users_.edituserbtn->setEnabled(true);
  users_.deleteuserbtn->setEnabled(true);
  users_.edituserbtnClick();  // shows nothing: no answer queued
  users_.deleteuserbtnClick();
  EXPECT_TRUE(Boxes().isEmpty());
  EXPECT_FALSE(users_.edituserbtn->isEnabled());
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_EQ(Stored()[0].name, "DEFAULT");

  // A click on the settings row disables both; on a user row enables them.
  UserDb().SetRecNo(2);
  users_.usergridCellClick();
  EXPECT_TRUE(users_.deleteuserbtn->isEnabled());
  UserDb().SetRecNo(1);
  users_.usergridCellClick();
  EXPECT_FALSE(users_.deleteuserbtn->isEnabled());

  // Deleting a user asks message 11; No keeps it, Yes deletes it.
  UserDb().SetRecNo(2);
  users_.usergridCellClick();
  ui_.AnswerBox(mrNo);
  users_.deleteuserbtnClick();
  EXPECT_EQ(Stored().size(), 2u);
  ui_.AnswerBox(mrYes);
  users_.deleteuserbtnClick();
  EXPECT_EQ(Boxes(), QStringList(2, Msg(11)));
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0].name, "DEFAULT");
  EXPECT_FALSE(users_.deleteuserbtn->isEnabled());
}

// An edit with an empty password keeps the stored hash. The comment's line breaks are stored as CR
// LF and shown in the dialog as plain LF.
TEST_F(UsersTest, EditWithAnEmptyPasswordKeepsTheStoredOne) {
  users_.FormShow();
  AddUser("hank", "old", false);
  const std::string old_hash = Stored()[1].password;

  UserDb().SetRecNo(2);
  AnswerRecord("hank", "", true, "line 1\nline 2");
  users_.edituserbtnClick();
  std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].password, old_hash);
  EXPECT_TRUE(stored[1].admin);
  EXPECT_EQ(stored[1].comment, "line 1\r\nline 2");

  UserDb().SetRecNo(2);
  answers_.push_back([this](QDialog&) {
    EXPECT_EQ(record_.comment->toPlainText(), "line 1\nline 2");
    EXPECT_TRUE(record_.password->text().isEmpty());
    record_.password->setText("new");
    record_.okbtnClick();
  });
  users_.edituserbtnClick();
  stored = Stored();
  EXPECT_TRUE(qv::VerifyPassword("new", QString::fromStdString(stored[1].password)));
  EXPECT_TRUE(Boxes().isEmpty());
}

// Cases: a new user without a name, a new user without a password, and an edit without a name;
// each gives message 16, the dialog stays open, and only the settings record is left.
TEST_F(UsersTest, RecordDialogRequiresANameAndANewUsersPassword) {
  struct Case {
    const char* name;
    const char* password;
    bool edit;
  } cases[] = {{"", "pw", false}, {"ivan", "", false}, {"", "", true}};
  for (const Case& c : cases) {
    ui_.Clear();
    record_.username->setText(c.name);
    record_.password->setText(c.password);
    record_.edit->setChecked(c.edit);
    record_.setResult(0);
    record_.okbtnClick();
    EXPECT_EQ(Boxes(), QStringList{Msg(16)}) << c.name << "/" << c.password;
    EXPECT_EQ(record_.result(), 0);
  }
  EXPECT_EQ(Stored().size(), 1u);
}

// BeforePost throws after the record has entered append or edit state. In both cases the dialog
// stays open, the table is back in browse state, one error dialog is shown, and a log line
// starting with AddUserBtn/ is written.
TEST_F(UsersTest, AFailedSaveLeavesNoPendingRecordAndKeepsTheDialogOpen) {
  users_.FormShow();
  AddUser("judy", "pw", false);
  // A post that fails after the record went into append or edit state.
  UserDb().BeforePost = [](TDataSet&) { throw EDatabaseError("disk full"); };
  struct Case {
    bool edit;
    const char* password;
  } cases[] = {{false, "pw2"}, {true, ""}};
  for (const Case& c : cases) {
    ui_.Clear();
    UserDb().SetRecNo(2);
    record_.username->setText("kate");
    record_.password->setText(c.password);
    record_.edit->setChecked(c.edit);
    record_.setResult(0);
    record_.okbtnClick();
    EXPECT_EQ(record_.result(), 0) << c.edit;  // the dialog stays open
    EXPECT_EQ(UserDb().State(), dsBrowse) << c.edit;
    ASSERT_EQ(ui_.CallsOf(InteractionKind::StandardMessageDlg).size(), 1u);
    EXPECT_TRUE(log_.Lines().last().startsWith("AddUserBtn/")) << log_.Lines().last().toStdString();
  }
  UserDb().BeforePost = nullptr;
  // A later post of another command does not carry the failed values.
  users_.okbtnClick();
  const std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, "judy");

  // An iteration count below the minimum makes hashing fail before anything is written.
  ctx_.password_iterations = 5;  // refused by the hash: nothing is written
  record_.edit->setChecked(false);
  record_.password->setText("pw3");
  record_.okbtnClick();
  EXPECT_EQ(record_.result(), 0);
  EXPECT_EQ(Stored().size(), 2u);
}

// When the record belongs to an administrator other than the current user (bob while winuser is
// logged in), name, password and admin flag are disabled. The user's own record and a non-admin
// record keep them enabled, and the comment is always editable.
TEST_F(UsersTest, AnotherAdministratorsRecordOffersOnlyItsComment) {
  struct Case {
    bool admin;
    const char* name;
    bool enabled;
  } cases[] = {{true, "bob", false}, {true, "winuser", true}, {false, "bob", true}};
  for (const Case& c : cases) {
    record_.admin->setChecked(c.admin);
    record_.username->setText(c.name);
    record_.FormShow();
    EXPECT_EQ(record_.username->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(record_.password->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(record_.admin->isEnabled(), c.enabled) << c.name;
    EXPECT_TRUE(record_.comment->isEnabled());
  }
}

}  // namespace
