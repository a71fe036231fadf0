// Whether the program asks for a login, grants no rights at all, or runs
// without a login, decided once at start-up.
//
// A login is required when the installation's own settings say so
// ([Settings] LoginRequired in quorvel.ini) or when the settings record of
// the user table (record 1, its UADMIN) does. The installation remembers the
// requirement, so a user table that is missing, damaged, held by another copy
// of the program, or replaced by an older copy without the switch never
// turns a required login off: the program then fails closed.
#pragma once

#include <QString>

namespace qv {

// What start-up knows about the user table.
struct LoginFacts {
  bool setting_required = false;  // [Settings] LoginRequired
  bool table_open = false;        // user.dbf was opened and has the program's fields
  bool table_required = false;    // the settings record's switch (when opened)
  bool has_users = false;         // a named record besides record 1 (when open)
  // Why an opened user table can't serve (its fields are not the program's);
  // its switch is then read from the field of its name.
  QString table_fault;
};

enum class LoginGate {
  NoLogin,    // no login is required: the rights of a program without login
  AskLogin,   // no rights until the login dialog succeeds
  FailClosed  // a login is required but nobody can log in: no rights, no data, end
};

// A required login with an unreadable user table fails closed, also when
// only that table's own switch asks for it (a table whose fields are not the
// program's). A table whose switch is on but which holds no user asks no
// login (the user table alone asked for it); when the installation's
// settings require the login, the same table fails closed instead.
LoginGate DecideLoginGate(const LoginFacts& facts);

}  // namespace qv
