// The state every form and command of the program shares, in one object
// instead of globals: the program folder, the settings file, who works with
// the program and with which rights, the five data folders, the nine tables,
// the message table, the error log and the part version chosen on the
// product page (the Selection).
//
// The program folder is the folder of the executable; tests construct the
// state with a folder of their own. Everything modal or external goes
// through the Interaction the state is given.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "app/error_log.h"
#include "app/logic/app_tables.h"
#include "app/message_table.h"
#include "app/selection_events.h"
#include "app/settings.h"
#include "platform/text/ini_file.h"
#include "platform/ui/clock.h"
#include "platform/ui/interaction.h"

namespace qv {

// The table password of the installation lives in this file in the program
// folder. The installation builder writes it (mode 0600); the program reads
// it at start and never shows or logs it; backup copies it with the tables.
//
// File form: the password bytes (single-byte text, no NUL), at most
// kTableKeyMaxBytes of them, optionally followed by one line end (LF or
// CR LF), which is not part of the password.
inline constexpr const char* kTableKeyFileName = "quorvel.key";
inline constexpr int kTableKeyMaxBytes = 256;

// Reads the password from the key file at `path`. Raises EFOpenError when the
// file can't be read and EReadError when its content is not a password of
// the form above; no message ever holds the content.
std::string ReadTableKey(const QString& path);

class AppState {
 public:
  AppState(QString program_folder, Interaction& ui, const Clock& clock,
           const FormatSettings& formats);

  // The program folder without a trailing separator, and a file in it.
  const QString& ProgramFolder() const { return program_folder_; }
  QString ProgramFile(const QString& name) const { return program_folder_ + u'/' + name; }

  Interaction& Ui() { return ui_; }
  const Clock& ClockNow() const { return clock_; }
  const FormatSettings& Formats() const { return formats_; }

  // quorvel.ini in the program folder; every write goes to the file at once.
  IniFile& Ini() { return ini_; }
  Settings& Config() { return settings_; }

  AppTables& Tables() { return tables_; }
  MessageTable& Messages() { return messages_; }
  ErrorLog& Errors() { return errors_; }

  // Message `number` of the message table through the program's message
  // dialog; answers the modal result.
  int ShowMessage(int number, TMsgDlgType type, TMsgDlgButtons buttons);
  // Runs an event handler's body under the guard of the error log.
  bool Guarded(const QString& tag, const std::function<void()>& body);

  // Who works with the program.
  QString WinUserName;
  QString CurrentUser;
  bool IsAdmin = false;
  bool WinAdmin = false;

  // The login: while a required login has not succeeded, the program grants
  // no rights (IsAdmin stays false and the main window stays disabled).
  void WithholdRights();
  // A successful login: the user and the rights of the user's record.
  void GrantLogin(const QString& user, bool admin);
  // No login is asked after all (no user in the user table): the rights of
  // a program without login come back.
  void RestoreRightsWithoutLogin();
  bool RightsWithheld() const { return rights_withheld_; }

  // Tells the application to terminate: the message loop ends after the
  // running handler, without the close question. main() connects OnTerminate
  // to the application; tests read TerminateRequested.
  void Terminate();
  bool TerminateRequested() const { return terminate_requested_; }
  std::function<void()> OnTerminate;

  DataFolders Folders;
  Selection Selected;
  // Announces changes of Selected; pages listen.
  SelectionEvents& SelectionSignals() { return selection_events_; }

 private:
  QString program_folder_;
  Interaction& ui_;
  const Clock& clock_;
  const FormatSettings& formats_;
  IniFile ini_;
  Settings settings_;
  AppTables tables_;
  MessageTable messages_;
  ErrorLog errors_;
  SelectionEvents selection_events_;
  bool rights_withheld_ = false;
  bool terminate_requested_ = false;
};

}  // namespace qv
