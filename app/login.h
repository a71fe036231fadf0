// The login: the login dialog (Tloginfrm), the login timer's handler and the
// gate that keeps a program whose login is required without rights until a
// user logged in.
//
// The dialog offers the names of the users of user.dbf (the first record of
// each name, the settings record left out) and checks the typed password
// against the stored hash of that record when OK is pressed; no password is
// held in memory. A wrong password shows message 21 and lets the user try
// again; closing the dialog without a successful login shows message 20 and
// ends the program.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "app/users.h"

namespace qv {

// The login dialog "Login Form", centred on the screen.
class Tloginfrm : public UsersForm {
 public:
  explicit Tloginfrm(UsersContext& context, QWidget* parent = nullptr);

  QComboBox* username;
  QLineEdit* password;
  QPushButton* okbtn;
  QPushButton* cancelbtn;

  // Hidden parts: the administrator flag of every offered name ("True" or
  // "False") and whether the login succeeded.
  const QStringList& adminlist() const { return adminlist_; }
  bool granted() const { return granted_; }

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  // Every way of closing the dialog comes here; without a successful login
  // it shows message 20 once and ends the program.
  void FormCloseQuery();

  void reject() override;

 private:
  QStringList adminlist_;
  std::vector<int> records_;  // record number of each offered name
  bool granted_ = false;
  bool ending_ = false;
};

// Start-up: when the login is required and a user exists, the program has no
// rights until the login succeeds: IsAdmin is false, the role panel says
// "USER" and the main window is disabled. Answers whether the gate is closed.
bool CloseLoginGate(UsersContext& context);

// The login timer's handler (2000 ms after start-up when the login is
// required): stops the timer, then shows the login dialog when the table
// holds a user; without users the program goes on without a login.
void LoginTimerTimer(UsersContext& context, Tloginfrm& form, QTimer* timer);

}  // namespace qv
