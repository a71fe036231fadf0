// The program's own users: the user table user.dbf, the user management
// dialog (Tuserfrm) and the user record dialog (Tadduserfrm).
//
// user.dbf, fields by position (app/logic/table_layouts.h): UNAME, UPASSWORD,
// UNUMBER, UADMIN, UCOMMENT. Record number 1 is the settings record
// (UNAME "DEFAULT", UNUMBER 0): its UADMIN says whether the login is required.
// Every other record with a non-empty UNAME is a user; UADMIN makes a user an
// administrator. UPASSWORD holds the salted hash text of app/password_hash.h,
// never the password: editing a user with an empty password box keeps the
// stored hash. Names and comments are stored in the system code page.
//
// The settings record is never lost: user management appends it to an empty
// table before the first user, and Edit and Delete refuse record 1 inside the
// command, whatever the grid showed. It is record number 1 and no other: when
// another program marked it deleted, the switch is shown off and OK refuses
// to store it rather than turn the first user into the settings record.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "app/password_hash.h"
#include "app/seam_form.h"
#include "platform/db/dataset.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/interaction.h"

namespace qv {

class ErrorLog;

// Status bar panels written by the login.
inline constexpr int kStatusUserPanel = 0;
inline constexpr int kStatusRolePanel = 1;
inline constexpr const char* kRoleAdmin = "ADMIN";
inline constexpr const char* kRoleUser = "USER";

// What users and login read and write of the application: the user table,
// the shared user state, the status bar, the audit log and the seams.
struct UsersContext {
  Interaction* ui = nullptr;
  ErrorLog* error_log = nullptr;
  TDataSet* userdb = nullptr;  // user.dbf; may be closed or missing
  QString* current_user = nullptr;
  bool* is_admin = nullptr;
  std::function<QString(int number)> message;
  std::function<QString(int panel)> status_text;
  std::function<void(int panel, const QString& text)> set_status_text;
  // Writes an audit record (category, description) when logging is on.
  std::function<void(const QString& category, const QString& text)> audit;
  // Ends the program without the exit question.
  std::function<void()> terminate;
  // Enables or disables the main window (the login gate).
  std::function<void(bool enabled)> enable_main_window;
  // The installation's own record that a login is required ([Settings]
  // LoginRequired): read, and written after user management changed the
  // switch or the users (kept only while the user table holds a user, so
  // nobody is ever locked out by it).
  std::function<bool()> login_setting;
  std::function<void(bool required)> remember_login;
  // Runs a form modally; empty: QDialog::exec. Tests answer forms here.
  SeamForm::RunModal run_modal;
  // Cost of new password hashes (tests may lower it).
  int password_iterations = kPasswordIterations;
  // The program folder, where the user grid keeps its layout (usergrd.dat).
  QString program_folder;

  QString Message(int n) const { return message ? message(n) : QString(); }
  bool TableOpen() const;
};

// --- the user table -----------------------------------------------------------

// Why the open user table can't serve as the program's user table (its
// fields by position are not UNAME, UPASSWORD, UNUMBER, UADMIN, UCOMMENT,
// or UPASSWORD is too narrow for a stored password), or empty when it can.
// Such a table is neither read for the login nor written by the forms.
QString UserTableFault(TDataSet& userdb);
// The message that names the fault.
QString UserTableFaultText(TDataSet& userdb, const QString& fault);

// Writes the settings record into the current record (edit) or a new one.
void WriteSettingsRecord(TDataSet& userdb, bool append, bool login_required);

// A form of this family: its show handler runs when it is shown, also when a
// test answers it through UsersContext::run_modal.
class UsersForm : public SeamForm {
 public:
  explicit UsersForm(UsersContext& context, QWidget* parent = nullptr);
  void FormShow() override = 0;

 protected:
  // Runs a handler under the error guard of the record dialogs.
  bool Guard(const char* tag, const std::function<void()>& body, bool save_log = true);
  int Box(int message, TMsgDlgType type, TMsgDlgButtons buttons);
  // A caption above its box.
  void AddCaptioned(QVBoxLayout* layout, const char* caption, QWidget* widget);
  // OK and Cancel at the right of the last row; OK is the default button.
  static void AddButtonRow(QVBoxLayout* layout, QPushButton* ok, QPushButton* cancel);

  UsersContext& ctx_;
};

// A user as the user record dialog shows it; the password is never read
// back from the table.
struct UserRecord {
  QString name;
  bool admin = false;
  QString comment;
};

// The user record dialog "User From".
class Tadduserfrm : public UsersForm {
 public:
  explicit Tadduserfrm(UsersContext& context, QWidget* parent = nullptr);

  QLineEdit* username;
  QLineEdit* password;
  QCheckBox* admin;
  QPlainTextEdit* comment;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  QCheckBox* edit;  // hidden: set, OK edits the current record; clear, it appends

  // The form for a new user, or for a user to edit (the password box
  // empty: OK then keeps the stored password).
  void PrepareNew();
  void PrepareEdit(const UserRecord& user);

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();

 private:
  void Store();
};

// The user management dialog "User Management Form".
class Tuserfrm : public UsersForm {
 public:
  Tuserfrm(UsersContext& context, Tadduserfrm& record_form, QWidget* parent = nullptr);

  QCheckBox* useuser;
  DataGrid* usergrid;  // read-only, whole rows, on the user table
  QPushButton* adduserbtn;
  QPushButton* edituserbtn;
  QPushButton* deleteuserbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;

  void FormShow() override;
  void useuserClick();
  // A row of the grid was clicked (the table is on its record).
  void usergridCellClick();
  void adduserbtnClick();
  void edituserbtnClick();
  void deleteuserbtnClick();
  void okbtnClick();
  void cancelbtnClick();
  // The grid's Administration > Table Setup, and the saving of its layout
  // to usergrd.dat after the set-up dialog.
  void ableSetup1Click();
  void usergridsetupAfterExecute();

 private:
  void MakeUserGridLayout();
  bool CurrentIsUser();
  void SetRowButtons(bool enabled);

  Tadduserfrm& adduserfrm_;
  TDataSource usersource_;
};

// The Administration page's "User Management" command: administrators only
// (message 10 otherwise), refused with a message when the user table is not
// of the program's fields, writes the audit record "Run" / "User
// Management" and shows the dialog.
void UserManagementCommand(UsersContext& context, Tuserfrm& form);

}  // namespace qv
