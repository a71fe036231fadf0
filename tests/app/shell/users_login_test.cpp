// Users and login over a user table made by the installation builder: user
// management, the user record dialog, the login gate, the login dialog and
// the rights of a plain user and an administrator.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <deque>
#include <fstream>
#include <sstream>

#include "app/audit_log.h"
#include "app/lists_people.h"
#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "app/shell/users_forms.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tests/app/shell/shell_fixture.h"

namespace {

using qv::user_fields::UADMIN;
using qv::user_fields::UCOMMENT;
using qv::user_fields::UNAME;
using qv::user_fields::UNUMBER;
using qv::user_fields::UPASSWORD;

struct StoredUser {
  std::string name, password;
  int number;
  bool admin;
  std::string comment;
};

// The program started on a fresh installation with its users and login
// forms; every form a step shows is answered by the next queued answer.
class UsersTest : public shell_test::ShellFixture {
 protected:
  UsersTest() {
    MakeInstallation();
    StartProgram(false);
  }

  void StartProgram(bool restart) {
    forms_.reset();
    Tmainfrm& w = restart ? ShellFixture::Restart() : Start();
    forms_ = std::make_unique<qv::UserForms>(w, *state_);
    Ctx().run_modal = [this](QDialog& form) {
      EXPECT_FALSE(answers_.empty()) << "a form was shown that no step answers";
      if (answers_.empty()) return 0;
      auto answer = std::move(answers_.front());
      answers_.pop_front();
      answer(form);
      return form.result();
    };
    Ctx().password_iterations = qv::kPasswordMinIterations;  // fast hashes in tests
    ui_.Clear();
  }
  // The next start of the program on the same folder.
  void Restart() { StartProgram(true); }

  qv::UsersContext& Ctx() { return forms_->Context(); }
  Tmainfrm& Window() { return *window_; }
  TXBDBFNTX& UserDb() { return state_->Tables().Table(qv::TableId::userdb); }
  qv::Tadduserfrm& Record() { return forms_->adduserfrm(); }
  qv::Tuserfrm& Users() { return forms_->userfrm(); }
  qv::Tloginfrm& Login() { return forms_->loginfrm(); }
  QString Panel(int i) { return Window().panels[size_t(i)]->text(); }

  // The record dialog answered: fields filled in, OK pressed.
  void AnswerRecord(QString name, QString password, bool admin, QString comment = {}) {
    answers_.push_back([this, name, password, admin, comment](QDialog&) {
      Record().username->setText(name);
      Record().password->setText(password);
      Record().admin->setChecked(admin);
      Record().comment->setPlainText(comment);
      Record().okbtnClick();
    });
  }
  void AddUser(const QString& name, const QString& password, bool admin) {
    AnswerRecord(name, password, admin);
    Users().adduserbtnClick();
  }
  // Logins tried in order: each fills the dialog and presses OK; a try that
  // fails leaves the dialog open for the next one.
  void AnswerLogin(std::vector<std::pair<QString, QString>> tries, bool cancel_at_end = false) {
    answers_.push_back([this, tries, cancel_at_end](QDialog&) {
      for (const auto& [name, password] : tries) {
        Login().username->setEditText(name);
        Login().password->setText(password);
        Login().okbtnClick();
        if (Login().result() == QDialog::Accepted) return;
      }
      if (cancel_at_end) Login().cancelbtnClick();
    });
  }
  // The login timer's interval has passed.
  void FireLoginTimer() { Fire(Window().logintimer); }

  std::vector<StoredUser> Stored() {
    std::vector<StoredUser> out;
    TXBDBFNTX& t = UserDb();
    for (t.First(); !t.Eof(); t.Next())
      out.push_back({t.Fields()[UNAME]->AsString(), t.Fields()[UPASSWORD]->AsString(),
                     t.Fields()[UNUMBER]->AsInteger(), t.Fields()[UADMIN]->AsBoolean(),
                     t.Fields()[UCOMMENT]->AsString()});
    return out;
  }
  // Audit records of the open log table: user, category, text.
  std::vector<std::vector<std::string>> OpenAudit() {
    std::vector<std::vector<std::string>> out;
    TXBDBFNTX& t = state_->Tables().Table(qv::TableId::logdb);
    for (t.First(); !t.Eof(); t.Next())
      out.push_back({t.Fields()[qv::kLogUserField]->AsString(),
                     t.Fields()[qv::kLogCategoryField]->AsString(),
                     t.Fields()[qv::kLogTextField]->AsString()});
    return out;
  }
  QStringList Boxes() const { return ui_.BoxTexts(); }
  QString Msg(int n) const { return Message(n); }

  // The two users of most tests, the login switched on, then a restart.
  void SetUpTwoUsersWithLogin() {
    Users().FormShow();
    AddUser("alice", "Alice-1", false);
    AddUser("bob", "Bob-2", true);
    Users().useuser->setChecked(true);
    Users().okbtnClick();
    ASSERT_EQ(Users().result(), QDialog::Accepted);
    Restart();
  }

  std::deque<std::function<void(QDialog&)>> answers_;
  std::unique_ptr<qv::UserForms> forms_;
};

// What the user can see on the screen: the texts of every shown widget of
// every shown window but `except` (labels with their tips, boxes, buttons,
// window titles, grid cells) and the grids that show rows.
struct OnScreen {
  QStringList texts;
  QStringList grids_with_rows;

  bool Shows(const QString& text) const { return texts.filter(text).size() > 0; }
};

OnScreen WhatTheUserSees(const QWidget* except) {
  QApplication::processEvents();
  OnScreen seen;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == except || !window->isVisible()) continue;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
      if (!w->isVisible()) continue;
      seen.texts << w->windowTitle() << w->toolTip();
      if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (qobject_cast<QHeaderView*>(w) || view->model() == nullptr) continue;
        const QAbstractItemModel& m = *view->model();
        if (m.rowCount() > 0) seen.grids_with_rows << view->objectName();
        for (int r = 0; r < m.rowCount(); ++r)
          for (int c = 0; c < m.columnCount(); ++c) seen.texts << m.index(r, c).data().toString();
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        seen.texts << label->text();
      } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        seen.texts << line->text();
      } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        seen.texts << memo->toPlainText();
      } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        seen.texts << box->currentText();
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        seen.texts << button->text();
      }
    }
  }
  return seen;
}

// Values that only the tables (and the notes box) hold.
const char* const kTableValues[] = {"PN-HIDDEN-7", "LIST-HIDDEN", "PERSON-HIDDEN", "NOTE-HIDDEN"};

// The program with the login required and a record in the product, list
// and people tables and a line in the notes box, started again and shown.
class LoginGateTest : public UsersTest {
 protected:
  void SetUp() override {
    SetUpTwoUsersWithLogin();
    forms_.reset();
    window_.reset();
    state_.reset();  // the program ends: the tables are closed
    using namespace qv;
    AppendRecord(Table("product_v1.dbf"), {{product_fields::PARTNUMBER, "PN-HIDDEN-7"},
                                           {product_fields::VERSION, "1"},
                                           {product_fields::STATUS, "Open"}});
    AppendRecord(Table("lists.dbf"), {{list_fields::LISTID, "0"},
                                      {list_fields::LGROUP, "Status"},
                                      {list_fields::LITEM, "LIST-HIDDEN"}});
    AppendRecord(Table("people.dbf"), {{people_fields::PNAME, "PERSON-HIDDEN"}});
    WriteTextLines(File("remarks.dat"), {"NOTE-HIDDEN"});
    Restart();
    Window().resize(1200, 800);
    Window().show();
  }
  void TearDown() override {
    if (window_) window_->hide();
  }

  // Nothing of the tables on the screen, only the empty disabled window
  // (and what `except` shows).
  void ExpectNothingOfTheTables(const QWidget* except, const char* when) {
    const OnScreen seen = WhatTheUserSees(except);
    EXPECT_TRUE(seen.grids_with_rows.isEmpty())
        << when << ": " << seen.grids_with_rows.join(", ").toStdString();
    for (const char* value : kTableValues) EXPECT_FALSE(seen.Shows(value)) << when << ": " << value;
    EXPECT_FALSE(Window().isEnabled()) << when;
    EXPECT_FALSE(Window().tabs->isVisible()) << when;
  }
};

TEST_F(LoginGateTest, TheTablesShowOnlyAfterTheLoginSucceeds) {
  ExpectNothingOfTheTables(nullptr, "before the login dialog");
  // The user and the role panel show; the part-version panels don't.
  EXPECT_TRUE(Window().panels[0]->isVisible());
  EXPECT_TRUE(Window().panels[1]->isVisible());
  EXPECT_FALSE(Window().panels[2]->isVisible());

  answers_.push_back([this](QDialog& form) {
    form.show();
    ExpectNothingOfTheTables(&form, "while the login dialog is up");
    Login().username->setEditText("alice");
    Login().password->setText("wrong");
    Login().okbtnClick();
    ExpectNothingOfTheTables(&form, "after a wrong password");
    Login().password->setText("Alice-1");
    Login().okbtnClick();
    form.hide();
  });
  FireLoginTimer();
  ASSERT_TRUE(answers_.empty());
  ASSERT_TRUE(Login().granted());

  const OnScreen seen = WhatTheUserSees(nullptr);
  EXPECT_TRUE(Window().isEnabled());
  EXPECT_TRUE(Window().tabs->isVisible());
  EXPECT_TRUE(seen.grids_with_rows.contains("productgrid"))
      << seen.grids_with_rows.join(", ").toStdString();
  EXPECT_TRUE(seen.Shows("PN-HIDDEN-7"));
  EXPECT_TRUE(seen.Shows("NOTE-HIDDEN"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Window().panels[size_t(i)]->isVisible()) << i;
  Window().tabs->setCurrentWidget(Window().lists->Widget());
  EXPECT_TRUE(WhatTheUserSees(nullptr).Shows("LIST-HIDDEN"));
}

TEST_F(LoginGateTest, ACancelledLoginEndsTheProgramWithoutShowingTheTables) {
  answers_.push_back([this](QDialog& form) {
    form.show();
    Login().cancelbtnClick();
    form.hide();
  });
  FireLoginTimer();
  EXPECT_TRUE(state_->TerminateRequested());
  EXPECT_EQ(Boxes(), QStringList{Msg(20)});
  ExpectNothingOfTheTables(nullptr, "after the cancelled login");
}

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

  // No password in any reversible form: the stored text is a salted hash
  // that verifies and does not hold the password; the file holds neither
  // the password nor the hash in the clear.
  const std::pair<int, const char*> passwords[] = {{1, "Alice-1"}, {2, "Bob-2"}};
  for (const auto& [row, password] : passwords) {
    const std::string& hash = stored[size_t(row)].password;
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
    EXPECT_TRUE(qv::VerifyPassword(password, QString::fromStdString(hash)));
    EXPECT_EQ(hash.find(password), std::string::npos);
    for (const StoredUser& u : stored) EXPECT_EQ(u.comment.find(password), std::string::npos);
  }
  window_.reset();  // the program ends: the tables are closed
  const QByteArray file = ReadBytes("database/user.dbf") + ReadBytes("database/user.dbt");
  for (const auto& [row, password] : passwords) {
    EXPECT_FALSE(file.contains(password));
    EXPECT_FALSE(file.contains(QByteArray::fromStdString(stored[size_t(row)].password)));
  }
}

TEST_F(UsersTest, SamePasswordGivesDifferentStoredTexts) {
  Users().FormShow();
  AddUser("carol", "same", false);
  AddUser("dave", "same", false);
  const std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_NE(stored[1].password, stored[2].password);
}

TEST_F(UsersTest, PlainUserLogsInAfterWrongPasswordsAndHasNoAdministratorRights) {
  SetUpTwoUsersWithLogin();
  // Until the login succeeds the program grants no rights.
  EXPECT_FALSE(state_->IsAdmin);
  EXPECT_FALSE(Window().isEnabled());
  EXPECT_EQ(Panel(1), "USER");

  AnswerLogin({{"alice", "wrong"},
               {"alice", "alice-1"},
               {"", "Alice-1"},
               {"mallory", "Alice-1"},
               {"alice", "Alice-1"}});
  FireLoginTimer();
  EXPECT_TRUE(answers_.empty());  // the login dialog was shown
  EXPECT_FALSE(Window().logintimer->isActive());
  EXPECT_EQ(Login().username->count(), 2);  // alice, bob; never the settings record
  EXPECT_EQ(Boxes(), QStringList(4, Msg(21)));
  EXPECT_TRUE(Login().granted());
  EXPECT_EQ(state_->CurrentUser, "alice");
  EXPECT_FALSE(state_->IsAdmin);
  EXPECT_TRUE(Window().isEnabled());
  EXPECT_EQ(Panel(0), "alice");
  EXPECT_EQ(Panel(1), "USER");
  EXPECT_EQ(OpenAudit().back(), (std::vector<std::string>{"alice", "Run", "Password Login"}));
  EXPECT_FALSE(state_->TerminateRequested());

  // Administrator commands answer message 10 and do nothing else.
  const size_t records = OpenAudit().size();
  const std::function<void()> commands[] = {[&] { Window().usermanagementbtn->click(); },
                                            [&] { Window().administration->backupbtnClick(); },
                                            [&] { Window().administration->dbrepairbtnClick(); },
                                            [&] { Window().administration->deletelogbtnClick(); }};
  for (const auto& command : commands) {
    ui_.Clear();
    command();
    EXPECT_EQ(Boxes(), QStringList{Msg(10)});
  }
  EXPECT_EQ(OpenAudit().size(), records);
  EXPECT_FALSE(state_->TerminateRequested());
}

TEST_F(UsersTest, AdministratorLogsInAndOpensUserManagement) {
  SetUpTwoUsersWithLogin();
  AnswerLogin({{"bob", "Bob-2"}});
  FireLoginTimer();
  EXPECT_TRUE(state_->IsAdmin);
  EXPECT_EQ(Panel(0), "bob");
  EXPECT_EQ(Panel(1), "ADMIN");
  EXPECT_TRUE(Boxes().isEmpty());

  answers_.push_back([this](QDialog&) { Users().cancelbtnClick(); });
  Window().usermanagementbtn->click();
  EXPECT_TRUE(answers_.empty());  // the dialog was shown
  EXPECT_EQ(OpenAudit().back(), (std::vector<std::string>{"bob", "Run", "User Management"}));
  EXPECT_TRUE(Users().useuser->isChecked());
}

TEST_F(UsersTest, ClosingTheLoginWithoutSuccessEndsTheProgramOnce) {
  SetUpTwoUsersWithLogin();
  AnswerLogin({{"alice", "nope"}}, true);
  FireLoginTimer();
  EXPECT_EQ(Boxes(), (QStringList{Msg(21), Msg(20)}));
  EXPECT_TRUE(state_->TerminateRequested());
  EXPECT_FALSE(state_->IsAdmin);
  EXPECT_FALSE(Window().isEnabled());
  ui_.Clear();
  Login().reject();  // the close box after Cancel: no second message
  EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(UsersTest, WithoutUsersNoLoginIsAskedAndTheRightsStay) {
  Users().FormShow();
  Users().useuser->setChecked(true);
  // The switch can be set on a table holding its settings record.
  EXPECT_TRUE(Users().useuser->isChecked());
  Users().okbtnClick();
  Restart();
  EXPECT_TRUE(Window().logintimer->isActive());
  FireLoginTimer();  // shows nothing (no answer queued)
  EXPECT_TRUE(state_->IsAdmin);
  EXPECT_TRUE(Window().isEnabled());
  EXPECT_EQ(Panel(1), "ADMIN");
}

TEST_F(UsersTest, OnlyTheFirstRecordOfANameIsOfferedAndCompared) {
  Users().FormShow();
  AddUser("erin", "first", false);
  AddUser("erin", "second", true);
  Users().useuser->setChecked(true);
  Users().okbtnClick();
  Restart();
  AnswerLogin({{"erin", "second"}, {"erin", "first"}});
  FireLoginTimer();
  EXPECT_EQ(Login().username->count(), 1);
  EXPECT_EQ(Login().adminlist(), QStringList{"False"});
  EXPECT_EQ(Boxes(), QStringList{Msg(21)});
  EXPECT_EQ(state_->CurrentUser, "erin");
  EXPECT_FALSE(state_->IsAdmin);
}

TEST_F(UsersTest, EmptyTableGetsItsSettingsRecordBeforeTheFirstUser) {
  UserDb().EmptyTable();
  Users().FormShow();
  Users().useuser->setChecked(true);  // no record at all: message 19, the tick clears
  EXPECT_EQ(Boxes(), QStringList{Msg(19)});
  EXPECT_FALSE(Users().useuser->isChecked());

  AddUser("frank", "pw", false);
  std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "DEFAULT");
  EXPECT_EQ(stored[1].name, "frank");
  UserDb().First();
  EXPECT_EQ(UserDb().RecNo(), 1);

  // OK on a table without records writes the settings record, switch off.
  UserDb().EmptyTable();
  Users().okbtnClick();
  stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "DEFAULT");
  EXPECT_FALSE(stored[0].admin);
}

TEST_F(UsersTest, EditAndDeleteNeverTouchTheSettingsRecord) {
  Users().FormShow();
  AddUser("gina", "pw", false);
  UserDb().First();  // record 1
  Users().edituserbtn->setEnabled(true);
  Users().deleteuserbtn->setEnabled(true);
  Users().edituserbtnClick();  // shows nothing: no answer queued
  Users().deleteuserbtnClick();
  EXPECT_TRUE(Boxes().isEmpty());
  EXPECT_FALSE(Users().edituserbtn->isEnabled());
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_EQ(Stored()[0].name, "DEFAULT");

  // A click on the settings row disables both; on a user row enables them.
  UserDb().SetRecNo(2);
  Users().usergridCellClick();
  EXPECT_TRUE(Users().deleteuserbtn->isEnabled());
  UserDb().SetRecNo(1);
  Users().usergridCellClick();
  EXPECT_FALSE(Users().deleteuserbtn->isEnabled());

  // Deleting a user asks message 11; No keeps it, Yes deletes it.
  UserDb().SetRecNo(2);
  Users().usergridCellClick();
  ui_.AnswerBox(mrNo);
  Users().deleteuserbtnClick();
  EXPECT_EQ(Stored().size(), 2u);
  ui_.AnswerBox(mrYes);
  Users().deleteuserbtnClick();
  EXPECT_EQ(Boxes(), QStringList(2, Msg(11)));
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0].name, "DEFAULT");
  EXPECT_FALSE(Users().deleteuserbtn->isEnabled());
}

TEST_F(UsersTest, EditWithAnEmptyPasswordKeepsTheStoredOne) {
  Users().FormShow();
  AddUser("hank", "old", false);
  const std::string old_hash = Stored()[1].password;

  UserDb().SetRecNo(2);
  AnswerRecord("hank", "", true, "line 1\nline 2");
  Users().edituserbtnClick();
  std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].password, old_hash);
  EXPECT_TRUE(stored[1].admin);
  EXPECT_EQ(stored[1].comment, "line 1\r\nline 2");

  UserDb().SetRecNo(2);
  answers_.push_back([this](QDialog&) {
    EXPECT_EQ(Record().comment->toPlainText(), "line 1\nline 2");
    EXPECT_TRUE(Record().password->text().isEmpty());
    Record().password->setText("new");
    Record().okbtnClick();
  });
  Users().edituserbtnClick();
  stored = Stored();
  EXPECT_TRUE(qv::VerifyPassword("new", QString::fromStdString(stored[1].password)));
  EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(UsersTest, RecordDialogRequiresANameAndANewUsersPassword) {
  struct Case {
    const char* name;
    const char* password;
    bool edit;
    const char* field;  // as the dialog labels it, and what it can't store
  } cases[] = {{"", "pw", false, "User Name"},
               {"ivan", "", false, "Password"},
               {"", "", true, "User Name"},
               {"Łukasz", "pw", false, "User Name: Ł"}};
  for (const Case& c : cases) {
    ui_.Clear();
    Record().username->setText(QString::fromUtf8(c.name));
    Record().password->setText(c.password);
    Record().edit->setChecked(c.edit);
    Record().setResult(0);
    Record().okbtnClick();
    EXPECT_EQ(Boxes(), QStringList{Msg(16) + "\n\n" + QString::fromUtf8(c.field)})
        << c.name << "/" << c.password;
    EXPECT_EQ(Record().result(), 0);
  }
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(UsersTest, AFailedSaveLeavesNoPendingRecordAndKeepsTheDialogOpen) {
  Users().FormShow();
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
    Record().username->setText("kate");
    Record().password->setText(c.password);
    Record().edit->setChecked(c.edit);
    Record().setResult(0);
    Record().okbtnClick();
    EXPECT_EQ(Record().result(), 0) << c.edit;  // the dialog stays open
    EXPECT_EQ(UserDb().State(), dsBrowse) << c.edit;
    ASSERT_EQ(ui_.CallsOf(InteractionKind::StandardMessageDlg).size(), 1u);
    EXPECT_TRUE(state_->Errors().Lines().last().startsWith("AddUserBtn/"))
        << state_->Errors().Lines().last().toStdString();
  }
  UserDb().BeforePost = nullptr;
  // A later post of another command does not carry the failed values.
  Users().okbtnClick();
  const std::vector<StoredUser> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, "judy");

  Ctx().password_iterations = 5;  // refused by the hash: nothing is written
  Record().edit->setChecked(false);
  Record().password->setText("pw3");
  Record().okbtnClick();
  EXPECT_EQ(Record().result(), 0);
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(UsersTest, AnotherAdministratorsRecordOffersOnlyItsComment) {
  const QString me = Panel(0);  // the user working with the program
  struct Case {
    bool admin;
    QString name;
    bool enabled;
  } cases[] = {{true, me + "x", false}, {true, me, true}, {false, me + "x", true}};
  for (const Case& c : cases) {
    Record().admin->setChecked(c.admin);
    Record().username->setText(c.name);
    Record().FormShow();
    EXPECT_EQ(Record().username->isEnabled(), c.enabled) << c.name.toStdString();
    EXPECT_EQ(Record().password->isEnabled(), c.enabled) << c.name.toStdString();
    EXPECT_EQ(Record().admin->isEnabled(), c.enabled) << c.name.toStdString();
    EXPECT_TRUE(Record().comment->isEnabled());
  }
}

}  // namespace
