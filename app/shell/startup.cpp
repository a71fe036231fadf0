// Start-up and shutdown of the main window: FormCreate with its steps, the
// start-up and login timers, the close question and the Exit command, and
// the small commands of the top panel and the View menu.
//
// Files in the program folder that start-up reads: quorvel.ini, the table
// key file, remarks.dat (UTF-16 text, one note line per line), Readme.txt,
// error.log, servers.txt (one update server address per line),
// language/*.lng and language/*.mes, usermanual.pdf.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <cerrno>

#include "app/audit_log.h"
#include "app/interface_language.h"
#include "app/logic/login_gate.h"
#include "app/logic/paths.h"
#include "app/logic/table_layouts.h"
#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "app/shell/end_requests.h"
#include "app/shell/main_window.h"
#include "app/users.h"
#include "packages/logic/reference_table.h"
#include "packages/package_page.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/os_user.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

XB_DECLARE_EXCEPTION(EInvalidGraphic, Exception)

using qv::TableId;
namespace keys = qv::keys;

namespace {

// The logon name is read with room for 253 characters including the NUL.
constexpr int kUserNameLimit = 252;

const QString kStartTag = QStringLiteral("MainFromCreate/");
const QString kCloseTag = QStringLiteral("FormCloseQuery/");
const QString kExitTag = QStringLiteral("Exit/");

// The order in which the Exit command closes the tables.
const std::vector<TableId> kExitOrder{
    TableId::productdb, TableId::listdb, TableId::peopledb, TableId::actiondb,      TableId::userdb,
    TableId::logdb,     TableId::docdb,  TableId::vcdstore, TableId::import_product};

// The data folders in the order start-up decides them, with the message for
// a missing folder (Connection 0, other Connection).
struct FolderStep {
  const qv::TextSetting& key;
  QString qv::DataFolders::*folder;
  int message_local;
  int message_other;
};
const FolderStep kFolderSteps[] = {
    {keys::DBaseLoc, &qv::DataFolders::DBaseLoc, 0, 3},
    {keys::BackupLoc, &qv::DataFolders::BackupLoc, 1, 1},
    {keys::AttachLoc, &qv::DataFolders::AttachLoc, 2, 2},
    {keys::VCDDocLoc, &qv::DataFolders::VCDDocLoc, 30, 30},
    {keys::PackageLoc, &qv::DataFolders::PackageLoc, 30, 30},
};

// Picture decoders by file extension (the company logo).
struct PictureKind {
  const char* extension;
  const char* format;
};
const PictureKind kPictureKinds[] = {{"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"bmp", "bmp"}};

bool IsFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// True when another open of the file (another copy of the program) holds
// it: an exclusive open of it is refused for sharing.
bool IsHeldByAnotherOpen(const QString& path) {
  const int fd = xb::OpenFile(QFile::encodeName(path).toStdString(), xb::kOpenReadWrite);
  if (fd >= 0) {
    xb::CloseFile(fd);
    return false;
  }
  return errno == EBUSY;
}

}  // namespace

// --- start-up ------------------------------------------------------------------

void Tmainfrm::FormCreate() {
  if (mainfrm == nullptr) mainfrm = this;
  // However the start-up ends, an end on request may then run its steps.
  struct MarkStarted {
    bool& started;
    ~MarkStarted() { started = true; }
  } mark_started{started_};
  // The error log's earlier lines are in memory before anything can be
  // logged, so an error of the first steps adds to error.log instead of
  // replacing it. (After the message table is loaded the file is read again,
  // and a failure is reported.)
  try {
    if (IsFile(state_.Errors().FilePath())) state_.Errors().Load();
  } catch (...) {
    state_.Errors().Clear();
  }
  bool held_by_another_copy = false;
  bool end_requested = false;
  state_.Guarded(kStartTag, [this, &held_by_another_copy, &end_requested] {
    GetWindowsUserName();
    state_.IsAdmin = true;
    panels[1]->setText(QStringLiteral("ADMIN"));
    // An installation that requires a login grants no rights from the
    // first step on: a start-up that stops early leaves none.
    if (state_.Config().LoginRequired()) {
      state_.WithholdRights();
      ShowUser();
    }
    IsWindowsAdministrator();
    CreateSettingsIni();
    // A logo that can't be read fails this step alone.
    const QString logo = state_.Config().Read(keys::CompanyLogo);
    if (IsFile(logo)) state_.Guarded(kStartTag, [&] { LoadCompanyLogo(logo); });
    LoadRemarks();
    ApplyPanelSettings();
    LoadGridLayouts();
    ChooseDataFolders();
    // Asked to end before a table is open (the steps above only read):
    // nothing is opened, and the end closes nothing.
    if (qv::EndRequests::Pending()) {
      end_requested = true;
      return;
    }
    if (!OpenTables()) {
      held_by_another_copy = true;
      return;
    }
    if (state_.Config().Read(keys::StartFullScreen))
      setWindowState(windowState() | Qt::WindowMaximized);
    EnableHelpFiles();
    LoadServerList();
    ChooseLanguage();
    LoadMessageTable();
    state_.Errors().Clear();
    if (IsFile(state_.Errors().FilePath())) state_.Errors().Load();
    qv::WriteAuditRecord(state_, qv::audit::Run, QStringLiteral("Login"));
    starttimer->start();
    LoadPeopleList();
    ApplyActivityChoice();
  });
  if (!end_requested) ApplyLoginGate(held_by_another_copy);
}

void Tmainfrm::GetWindowsUserName() {
  const QString name = QString::fromStdString(xb::LogonName()).left(kUserNameLimit);
  state_.WinUserName = name;
  state_.CurrentUser = name;
  panels[0]->setText(name);
  panels[0]->setToolTip(name);
}

bool Tmainfrm::IsWindowsAdministrator() {
  state_.WinAdmin = xb::IsAdministrator();
  if (state_.WinAdmin) setWindowTitle(u'^' + windowTitle());
  return state_.WinAdmin;
}

// The settings file object is made with the state: it only names the file
// (every read and write goes to the file itself), so nothing is left to
// fail here.
void Tmainfrm::CreateSettingsIni() {}

void Tmainfrm::LoadCompanyLogo(const QString& path) {
  const QString extension = QFileInfo(path).suffix().toLower();
  const char* format = nullptr;
  for (const PictureKind& kind : kPictureKinds)
    if (extension == QLatin1String(kind.extension)) format = kind.format;
  if (format == nullptr)
    throw EInvalidGraphic("Unknown picture file extension (." + extension.toStdString() + ")");
  // The bytes are read first, as a regular file only: the picture reader
  // would wait on a FIFO and read a link to /dev/zero without end.
  QByteArray bytes = qv::ReadWholeFile(path);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, format);
  const QImage image = reader.read();
  if (image.isNull())
    throw EInvalidGraphic("Picture file \"" + path.toStdString() +
                          "\" can not be read: " + reader.errorString().toStdString());
  companylogo->setPixmap(QPixmap::fromImage(image));
}

void Tmainfrm::LoadRemarks() {
  const QString path = state_.ProgramFile(QStringLiteral("remarks.dat"));
  if (IsFile(path)) remark->setPlainText(qv::ReadTextLines(path).join(u'\n'));
  remarks_read_ = true;
}

void Tmainfrm::ApplyPanelSettings() {
  const bool top = state_.Config().Read(keys::HideTopPanel);
  const bool documents = state_.Config().Read(keys::HideVCDPanel);
  HideorShowbuttonsontheTop1->setChecked(top);
  ShowVCDdatabaseonPackagePage1->setChecked(documents);
  bottomgroupbox->setVisible(documents);
  toppanel->setVisible(top);
}

void Tmainfrm::ChooseDataFolders() {
  const bool local = state_.Config().Read(keys::Connection) == 0;
  for (const FolderStep& step : kFolderSteps) {
    const QString value = state_.Config().Read(step.key);
    const QString folder = local ? state_.ProgramFolder() + u'/' + value : value;
    QString& target = state_.Folders.*step.folder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
      target = QDir::cleanPath(folder);
    } else {
      target.clear();
      state_.ShowMessage(local ? step.message_local : step.message_other, mtError, {mbOK});
    }
  }
}

QString Tmainfrm::NativeDataFolder() const {
  return QDir::toNativeSeparators(state_.Folders.DBaseLoc);
}

bool Tmainfrm::OpenTables() {
  if (!TableFilesFree()) return false;
  return OpenTable(TableId::productdb, 4, productdblocation) &&
         OpenTable(TableId::listdb, 5, listdblocation) &&
         OpenTable(TableId::peopledb, 6, peopledblocation) &&
         OpenTable(TableId::actiondb, 7, actiondblocation) &&
         OpenTable(TableId::logdb, 23, nullptr) && OpenTable(TableId::docdb, 30, vdocdblocation) &&
         OpenTable(TableId::userdb, 8, nullptr) && OpenTable(TableId::vcdstore, 53, nullptr);
}

// Before any table is opened: a table or memo file that another process
// holds (every file is opened exclusively) ends the start-up with one plain
// message, and nothing of the tables is opened, read or written. Another
// copy of the program holds every table; another program may hold a single
// file, which the message then names. A memo file that can't be opened
// would otherwise leave its table open without it: its memos read empty
// and every write of one fails.
bool Tmainfrm::TableFilesFree() {
  QStringList existing;
  QStringList held;
  for (int i = 0; i < qv::kTableCount; ++i) {
    const TableId id = TableId(i);
    if (id == TableId::import_product) continue;  // opened by the import alone
    const QString table = qv::InDataFolder(state_.Folders.DBaseLoc, qv::InfoOf(id).file);
    if (!IsFile(table)) continue;
    QString memo = table;
    memo.replace(memo.size() - 4, 4, QStringLiteral(".dbt"));
    for (const QString& path : {table, memo}) {
      if (path == memo && !IsFile(memo)) continue;
      existing.append(path);
      if (IsHeldByAnotherOpen(path)) held.append(path);
    }
  }
  if (held.isEmpty()) return true;
  const bool all = held.size() == existing.size();
  // The error log tells the administrator what was held.
  state_.Guarded(kStartTag, [&] {
    const QStringList what =
        all ? QStringList{QStringLiteral("the tables in \"%1\"").arg(NativeDataFolder())} : held;
    for (QString item : what) {
      if (!all) item = u'"' + QDir::toNativeSeparators(item) + u'"';
      state_.Errors().Append(
          kStartTag, QStringLiteral("EFOpenError"),
          QStringLiteral("Cannot open %1: in use by another process.").arg(item));
    }
    state_.Errors().Save();
  });
  const QString message =
      all ? qv::Translated(qv::texts::TablesInUse).arg(NativeDataFolder())
          : qv::Translated(qv::texts::FileInUse).arg(QDir::toNativeSeparators(held.front()));
  MessDlgs::MessageDlg(state_.Ui(), message, mtError, {mbOK}, 0);
  return false;
}

// A table is opened only when its file exists in the database folder; with
// no database folder nothing is looked for and each table gets its warning.
// A table that another copy of the program holds (every table is opened
// exclusively) gets one plain message instead of the engine's open error;
// the engine's error goes to the error log.
bool Tmainfrm::OpenTable(TableId id, int missing_message, QLineEdit* location) {
  qv::AppTables& tables = state_.Tables();
  const QString path = qv::InDataFolder(state_.Folders.DBaseLoc, qv::InfoOf(id).file);
  if (!IsFile(path)) {
    state_.ShowMessage(missing_message, mtWarning, {mbOK});
    return true;
  }
  if (!tables.HasPassword())
    tables.SetPassword(qv::ReadTableKey(state_.ProgramFile(qv::kTableKeyFileName)));
  if (location != nullptr) location->setText(path);
  try {
    tables.Open(id, path);
  } catch (...) {
    if (!IsHeldByAnotherOpen(path)) throw;
    const qv::CaughtError error = qv::DescribeCurrentException();
    state_.Guarded(kStartTag, [&] {
      state_.Errors().Append(kStartTag, error.class_name, error.message);
      state_.Errors().Save();
    });
    MessDlgs::MessageDlg(state_.Ui(),
                         qv::Translated(qv::texts::TablesInUse).arg(NativeDataFolder()), mtError,
                         {mbOK}, 0);
    return false;
  }
  if (id == TableId::productdb && state_.Config().Read(keys::DuplicateCheck)) CheckProdVersions();
  return true;
}

// What the user table says, read once the start-up steps are done; a table
// whose first records can't be read counts as not readable.
qv::LoginFacts Tmainfrm::ReadLoginFacts() {
  qv::LoginFacts facts;
  facts.setting_required = state_.Config().LoginRequired();
  qv::AppTables& tables = state_.Tables();
  if (!tables.IsOpen(TableId::userdb)) return facts;
  TXBDBFNTX& userdb = tables.Table(TableId::userdb);
  try {
    facts.table_fault = qv::UserTableFault(userdb);
    if (!facts.table_fault.isEmpty()) {
      // Not read by position; its switch, where a field of that name holds
      // it, still asks for the login (which then can't be done).
      userdb.First();
      const TField* flag = userdb.Fields().FindField("UADMIN");
      facts.table_required = flag != nullptr && userdb.RecNo() == 1 && flag->AsBoolean();
      return facts;
    }
    facts.table_required = tables.FirstRecordFlag(TableId::userdb, qv::user_fields::UADMIN);
    facts.has_users = tables.HasNamedRecordAfterFirst(TableId::userdb, qv::user_fields::UNAME);
    facts.table_open = true;
  } catch (...) {
    facts.table_open = false;
  }
  return facts;
}

// The reason a required login can't be done, with what is wrong with the
// user table's fields when that is the cause.
QString Tmainfrm::LoginNotPossibleText(const qv::LoginFacts& facts) {
  QString text = qv::Translated(qv::texts::LoginNotPossible);
  if (!facts.table_fault.isEmpty())
    text += QStringLiteral("\n\n") +
            qv::UserTableFaultText(state_.Tables().Table(TableId::userdb), facts.table_fault);
  return text;
}

void Tmainfrm::ApplyLoginGate(bool held_by_another_copy) {
  if (held_by_another_copy) {
    EndWithoutRights(QString());  // its message is shown
    return;
  }
  const qv::LoginFacts facts = ReadLoginFacts();
  switch (qv::DecideLoginGate(facts)) {
    case qv::LoginGate::NoLogin:
      // The user table's switch without a user: the login timer finds no
      // user and the program goes on without the login.
      if (facts.table_required) logintimer->start();
      break;
    case qv::LoginGate::AskLogin:
      // The installation remembers the requirement, so a user table
      // replaced by one without the switch still asks for the login.
      if (!facts.setting_required) state_.Config().Write(keys::LoginRequired, true);
      state_.WithholdRights();
      ShowUser();
      logintimer->start();
      break;
    case qv::LoginGate::FailClosed:
      EndWithoutRights(LoginNotPossibleText(facts));
      break;
  }
}

void Tmainfrm::EndWithoutRights(const QString& message) {
  logintimer->stop();
  starttimer->stop();
  state_.WithholdRights();
  ShowUser();
  for (int i = 0; i < qv::kTableCount; ++i)
    state_.Guarded(kStartTag, [&] { state_.Tables().Close(TableId(i)); });
  if (!message.isEmpty()) MessDlgs::MessageDlg(state_.Ui(), message, mtError, {mbOK}, 0);
  state_.Terminate();
}

void Tmainfrm::EnableHelpFiles() {
  Readme1->setEnabled(IsFile(state_.ProgramFile(QStringLiteral("Readme.txt"))));
  Errors1->setEnabled(IsFile(state_.ProgramFile(QLatin1String(qv::kErrorLogFileName))));
}

void Tmainfrm::LoadServerList() {
  const QString path = state_.ProgramFile(QStringLiteral("servers.txt"));
  if (!IsFile(path)) {
    // The Administration page's button stays enabled: pressed, it says
    // which file is missing.
    serverlist.clear();
    serverlistIndex = -1;
    Checkforupdates1->setEnabled(false);
    return;
  }
  serverlist = qv::ReadTextLines(path);
  const bool any = !serverlist.isEmpty();
  serverlistIndex = any ? 0 : -1;
  Checkforupdates1->setEnabled(any);
  updatebtn->setEnabled(any);
}

void Tmainfrm::ChooseLanguage() {
  const QString folder = state_.ProgramFile(QStringLiteral("language/"));
  const QString chosen = state_.Config().Read(keys::Language);
  if (!chosen.isEmpty() && IsFile(folder + chosen))
    language = chosen.left(chosen.size() - 4);
  else if (IsFile(folder + QStringLiteral("English.lng")))
    language = QStringLiteral("English");
  qv::ApplyInterfaceLanguage(state_.ProgramFolder(), language);
}

void Tmainfrm::LoadMessageTable() {
  const QString folder = state_.ProgramFile(QStringLiteral("language/"));
  const QString english = folder + QStringLiteral("English.mes");
  const QString chosen = state_.Config().Read(keys::LanguageMes);
  QString path = chosen.isEmpty() ? english : folder + chosen;
  if (!IsFile(path)) path = english;
  if (IsFile(path)) state_.Messages().LoadFromFile(path);
}

void Tmainfrm::ApplyActivityChoice() {
  const std::pair<const qv::FlagSetting&, QRadioButton*> choices[] = {
      {keys::ShowAll, showall}, {keys::ShowActive, showactive}, {keys::ShowInActive, showinactive}};
  for (const auto& [key, button] : choices) {
    if (!state_.Config().Read(key) || button->isChecked()) continue;
    button->setChecked(true);
    ProductActivityClick();
  }
  activity_known_ = true;
}

// Calls into the pages that fill their parts of the start-up and shutdown:
// the package save here; the duplicate part-version check, the activity
// filter, the creator choices, the silent update check and the settings
// dialog in main_window.cpp.
void Tmainfrm::savepackagebtnClick() { package->savepackagebtnClick(); }

void Tmainfrm::ShowUser() {
  panels[0]->setText(state_.CurrentUser);
  panels[0]->setToolTip(state_.CurrentUser);
  panels[1]->setText(state_.IsAdmin ? QStringLiteral("ADMIN") : QStringLiteral("USER"));
  const bool withheld = state_.RightsWithheld();
  setEnabled(!withheld);
  ShowTableData(!withheld);
}

// The pages (grids, notes box, counters, document and package views) and
// the status panels of the selected part version; the user and role panels
// always show.
void Tmainfrm::ShowTableData(bool shown) {
  tabs->setVisible(shown);
  for (size_t i = 2; i < panels.size(); ++i) panels[i]->setVisible(shown);
}

// --- the timers ------------------------------------------------------------------

void Tmainfrm::starttimerTimer() {
  starttimer->stop();
  state_.Guarded(QStringLiteral("StartTimer/"), [this] {
    usermanualbtn->setEnabled(IsFile(state_.ProgramFile(QStringLiteral("usermanual.pdf"))));
    if (state_.Config().Read(keys::CheckUpdates)) CheckUpdate();
    if (!state_.Config().Read(keys::BuildVcdDb) || ReferenceTableLost()) {
      state_.ShowMessage(54, mtInformation, {mbOK});
      BuildDocumentReferenceTable();
    }
  });
}

// An installation whose build is remembered while vcdstore.dbf holds no row
// at all although packages hold document rows (a table replaced by an
// empty one) builds the table again. Packages without document rows give
// the table nothing to hold: an empty table is then no loss, and a build
// that added no row is not asked for again.
bool Tmainfrm::ReferenceTableLost() {
  qv::AppTables& tables = state_.Tables();
  return tables.IsOpen(TableId::productdb) && tables.IsOpen(TableId::vcdstore) &&
         qv::IsReferenceTableEmpty(tables.Table(TableId::vcdstore)) &&
         qv::PackagesHoldDocumentRows(tables.Table(TableId::productdb), state_.Folders.PackageLoc,
                                      state_.Formats());
}

// The one-time build of the document reference table from the package file
// of every part version (the whole product table, whatever its filter
// shows; its filter and record are kept). [Settings] BuildVcdDb remembers
// it only when it succeeded, so a failed build runs again at the next start.
void Tmainfrm::BuildDocumentReferenceTable() {
  qv::AppTables& tables = state_.Tables();
  if (!tables.IsOpen(TableId::productdb)) return;
  const bool built = state_.Guarded(QStringLiteral("RunVCDstore2/"), [&] {
    if (!tables.IsOpen(TableId::vcdstore)) return;
    qv::BuildReferenceTable(tables.Table(TableId::productdb), tables.Table(TableId::vcdstore),
                            state_.Folders.PackageLoc, state_.Formats());
  });
  if (built) state_.Config().Write(keys::BuildVcdDb, true);
}

void Tmainfrm::logintimerTimer() {
  state_.Guarded(QStringLiteral("LoginTimer/"), [this] {
    logintimer->stop();
    const qv::LoginFacts facts = ReadLoginFacts();
    if (facts.table_open && facts.has_users) {
      if (ShowLoginDialog) ShowLoginDialog();
      return;
    }
    // No user to log in: the program goes on as without the login, unless
    // the installation requires one.
    if (qv::DecideLoginGate(facts) == qv::LoginGate::FailClosed) {
      EndWithoutRights(LoginNotPossibleText(facts));
      return;
    }
    state_.RestoreRightsWithoutLogin();
    ShowUser();
  });
}

// --- shutdown ------------------------------------------------------------------

void Tmainfrm::WriteLogout(const QString& tag) {
  state_.Guarded(
      tag, [this] { qv::WriteAuditRecord(state_, qv::audit::Run, QStringLiteral("Logout")); });
}

// Every table is closed under its own guard: one that fails to close does
// not keep the others open.
void Tmainfrm::CloseTables(const std::vector<TableId>& order, const QString& tag) {
  for (TableId id : order) state_.Guarded(tag, [&] { state_.Tables().Close(id); });
}

void Tmainfrm::SaveRemarksAndActivity(const QString& tag) {
  state_.Guarded(tag, [this] {
    const QString path = state_.ProgramFile(QStringLiteral("remarks.dat"));
    // Notes the start-up could not read are not replaced by the box it
    // left empty; notes typed into it then are refused, the file kept.
    if (!remarks_read_ && IsFile(path)) {
      if (remark->toPlainText().isEmpty()) return;
      throw EFCreateError("Cannot create file \"" + path.toStdString() +
                          "\". Its notes could not be read at start; it is left as it was.");
    }
    qv::WriteTextLines(path, remark->toPlainText().split(u'\n'));
  });
  // A start-up that ended before the activity choice was read leaves the
  // buttons at their defaults: they don't replace the saved choice.
  if (!activity_known_) return;
  state_.Guarded(tag, [this] {
    state_.Config().Write(keys::ShowAll, showall->isChecked());
    state_.Config().Write(keys::ShowActive, showactive->isChecked());
    state_.Config().Write(keys::ShowInActive, showinactive->isChecked());
  });
}

bool Tmainfrm::ExitConfirmed(const QString& tag) {
  bool go_on = true;
  state_.Guarded(tag, [&] {
    if (state_.Config().Read(keys::ConfirmExit) &&
        state_.ShowMessage(9, mtConfirmation, {mbYes, mbNo}) != mrYes)
      go_on = false;
  });
  return go_on;
}

bool Tmainfrm::FormCloseQuery() {
  if (!ExitConfirmed(kCloseTag)) return false;
  WriteLogout(kCloseTag);
  if (package->Changed()) state_.Guarded(kCloseTag, [this] { savepackagebtnClick(); });
  CloseTables(
      {TableId::productdb, TableId::listdb, TableId::peopledb, TableId::actiondb, TableId::userdb,
       TableId::docdb, TableId::logdb, TableId::vcdstore, TableId::import_product},
      kCloseTag);
  SaveRemarksAndActivity(kCloseTag);
  return true;
}

void Tmainfrm::Exit1Click() {
  if (!ExitConfirmed(kExitTag)) return;
  WriteLogout(kExitTag);
  // Unsaved package rows are never dropped silently: Exit asks as closing
  // the window does.
  if (package->Changed()) state_.Guarded(kExitTag, [this] { savepackagebtnClick(); });
  CloseTables(kExitOrder, kExitTag);
  state_.Terminate();
  SaveRemarksAndActivity(kExitTag);
}

// --- the end on a request from outside ---------------------------------------------

namespace {

// How often the end looks at the modal widgets, and how long it waits for
// modal loops that no closing ends (a loop of a widget it can't see).
constexpr int kEndTurnMs = 10;
constexpr qint64 kEndPatienceMs = 3000;

// Closes the topmost popup menu or modal widget as Escape would; false:
// none is open.
bool CloseTopmostModal() {
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    return true;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) {
    // A modal dialog shown through a native helper has no modal window here.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(top);
      if (dialog != nullptr && dialog->isModal() && dialog->isVisible()) modal = dialog;
    }
  }
  if (modal == nullptr) return false;
  // A box gives the answer of Escape (No of a Yes/No question), not the one
  // of its close box: a caller that refuses only on No must not go on.
  if (auto* box = dynamic_cast<TMessageForm*>(modal))
    box->done(box->CancelResult());
  else if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->escapeButton())
    box->escapeButton()->click();
  else if (auto* dialog = qobject_cast<QDialog*>(modal))
    dialog->reject();  // the way of the Cancel button and Escape
  else
    modal->close();
  return true;
}

// The end's steps wait for every loop above the message loop to return,
// unless one has kept running longer than the end's patience.
bool NestedLoopRuns(qint64 waited_ms) {
  return QThread::currentThread()->loopLevel() > 1 && waited_ms < kEndPatienceMs;
}

}  // namespace

void Tmainfrm::EndOnRequest() {
  if (ending_) return;
  ending_ = true;
  end_timer_ = new QTimer(this);
  end_timer_->setInterval(kEndTurnMs);
  connect(end_timer_, &QTimer::timeout, this, [this] {
    end_waited_ms_ += kEndTurnMs;
    ContinueEndOnRequest();
  });
  end_timer_->start();
  ContinueEndOnRequest();
}

// Each turn closes one modal widget, the topmost: its caller goes on as
// after Cancel (and may show another box, closed at a later turn). The
// steps wait until every modal loop has returned to the message loop, so no
// dialog's caller runs on after the tables are closed. They run from a
// queued call, not from the timer's own call: a timer does not fire inside
// its own call, and the turns still have to close a box that the steps
// show (an error box).
void Tmainfrm::ContinueEndOnRequest() {
  if (CloseTopmostModal() || end_steps_queued_ || !started_) return;
  if (NestedLoopRuns(end_waited_ms_)) return;
  end_steps_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A command that ran before this call (a timer, a click of the same
        // turn) may have opened a dialog whose loop delivers it: the tables
        // stay open under that dialog, and a later turn closes it first.
        if (QApplication::activeModalWidget() != nullptr ||
            QApplication::activePopupWidget() != nullptr || NestedLoopRuns(end_waited_ms_)) {
          end_steps_queued_ = false;
          return;
        }
        RunEndSteps();
      },
      Qt::QueuedConnection);
}

void Tmainfrm::FinishEndOnRequest() {
  if (ending_) RunEndSteps();
}

// Exit's steps, in Exit's order, without the question and the package save.
void Tmainfrm::RunEndSteps() {
  if (end_steps_run_) return;
  end_steps_run_ = true;
  WriteLogout(kExitTag);
  CloseTables(kExitOrder, kExitTag);
  state_.Terminate();
  SaveRemarksAndActivity(kExitTag);
  end_timer_->stop();
}

// --- top panel and View menu ----------------------------------------------------------

void Tmainfrm::HideorShowbuttonsontheTop1Click() {
  const bool show = toppanel->isHidden();
  toppanel->setVisible(show);
  HideorShowbuttonsontheTop1->setChecked(show);
  state_.Config().Write(keys::HideTopPanel, show);
}

// The key is written only after the picture loaded, so a file that is no
// picture never stops the next start-up.
void Tmainfrm::SelectCompanyLogo1Click() {
  try {
    FileDialogRequest request;
    request.initial_dir = state_.ProgramFolder();
    request.filter = qv::Translated(qv::texts::LogoFilter);
    const std::optional<QString> chosen = state_.Ui().OpenFileName(request);
    if (!chosen) return;
    const QString path = QFileInfo(*chosen).absoluteFilePath();
    LoadCompanyLogo(path);
    state_.Config().Write(keys::CompanyLogo, path);
  } catch (...) {
    qv::ShowUncaughtException(state_.Ui());
  }
}
