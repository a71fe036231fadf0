/*
 * Reads the table key file under strict size and content checks, and implements AppState's
 * constructor and its small state changes. Messages and guarded bodies are passed on to MessDlgs
 * and RunGuarded, and the three login methods change IsAdmin and the withheld flag together.
 */
#include "app/app_state.h"

#include <QDir>
#include <QFileInfo>

#include "app/mess_dlgs.h"
#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

QString WithoutTrailingSeparator(QString folder) {
  folder = QDir::cleanPath(folder);
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return folder;
}

}  // namespace

std::string ReadTableKey(const QString& path) {
  // A key file is a few bytes: anything far larger is not read at all.
  const QFileInfo info(path);
  // The limit allows for a two-byte line end: a 258-byte file may pass, while a 259-byte one is
  // refused before it is read.
  if (info.exists() && info.size() > kTableKeyMaxBytes + 2)
    throw EReadError("Table key file " + path.toStdString() + " holds no valid key");
  QByteArray bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const Exception&) {
    throw EFOpenError("Cannot open table key file " + path.toStdString());
  }
  // Only one line end is removed: a key followed by two LFs keeps one of them and is refused
  // below.
  if (bytes.endsWith("\r\n"))
    bytes.chop(2);
  else if (bytes.endsWith('\n'))
    bytes.chop(1);
  if (bytes.isEmpty() || bytes.size() > kTableKeyMaxBytes || bytes.contains('\0') ||
      bytes.contains('\n') || bytes.contains('\r'))
    throw EReadError("Table key file " + path.toStdString() + " holds no valid key");
  return bytes.toStdString();
}

// program_folder_ is declared first, so ProgramFile already works when the ini and the error log
// are initialised.
AppState::AppState(QString program_folder, Interaction& ui, const Clock& clock,
                   const FormatSettings& formats)
    : program_folder_(WithoutTrailingSeparator(std::move(program_folder))),
      ui_(ui),
      clock_(clock),
      formats_(formats),
      ini_(ProgramFile(kSettingsFileName)),
      settings_(ini_),
      errors_(ProgramFile(kErrorLogFileName), clock, formats) {}

int AppState::ShowMessage(int number, TMsgDlgType type, TMsgDlgButtons buttons) {
  return MessDlgs::MessageDlg(ui_, messages_.Message(number), type, buttons, 0);
}

bool AppState::Guarded(const QString& tag, const std::function<void()>& body) {
  return RunGuarded(ui_, errors_, tag, body);
}

void AppState::WithholdRights() {
  IsAdmin = false;
  rights_withheld_ = true;
}

void AppState::GrantLogin(const QString& user, bool admin) {
  CurrentUser = user;
  IsAdmin = admin;
  rights_withheld_ = false;
}

void AppState::RestoreRightsWithoutLogin() {
  if (!rights_withheld_) return;
  IsAdmin = true;
  rights_withheld_ = false;
}

// The flag is set first, so OnTerminate already sees TerminateRequested as true.
void AppState::Terminate() {
  terminate_requested_ = true;
  if (OnTerminate) OnTerminate();
}

}  // namespace qv
