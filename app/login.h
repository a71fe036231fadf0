// The login dialog (Tloginfrm); the main window's login timer shows it when
// the login is required and the user table holds a user.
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

  // The login timer's showing: name and password emptied.
  void PrepareLogin();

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

}  // namespace qv
