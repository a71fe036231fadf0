// The users and login forms of the program, made once after the main window:
// the user management dialog, the user record dialog and the login dialog,
// bound to the application state and the main window. The Administration
// page's "User Management" button opens user management; the main window's
// login timer shows the login dialog.
#pragma once

#include <QPointer>

#include "app/login.h"
#include "app/users.h"

class Tmainfrm;

namespace qv {

class AppState;

// The two record forms are children of the main window; the forms go with
// this object or with the main window, whichever goes first.
class UserForms {
 public:
  UserForms(Tmainfrm& main_window, AppState& state);
  ~UserForms();

  UsersContext& Context() { return ctx_; }
  Tuserfrm& userfrm() { return *userfrm_; }
  Tadduserfrm& adduserfrm() { return *adduserfrm_; }
  Tloginfrm& loginfrm() { return *loginfrm_; }

  // The main window's "User Management" command.
  void usermanagementbtnClick();
  // What the login timer does when the user table holds a user: the login
  // dialog with its name and password cleared, shown modally.
  void ShowLoginDialog();

 private:
  QPointer<Tmainfrm> main_window_;
  UsersContext ctx_;
  QPointer<Tadduserfrm> adduserfrm_;
  QPointer<Tuserfrm> userfrm_;
  QPointer<Tloginfrm> loginfrm_;
};

}  // namespace qv
