// The Administration page's commands on the data files as a whole: backup
// (copies of the tables, the grid layouts, the settings and the table key
// in the backup folder), repair (pack of the open tables) and emptying the
// audit log. Backup and repair end the program.
#include <QFileInfo>
#include <exception>
#include <memory>
#include <vector>

#include "app/administration_page.h"
#include "app/audit_log.h"
#include "app/logic/paths.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"

using qv::TableId;

namespace {

// Copied from the database folder, each when it exists, in this order; a
// table goes together with its memo file (second name, if any).
struct BackupGroup {
  const char* file;
  const char* memo;
};
constexpr BackupGroup kBackupTableFiles[] = {{"actions.dbf", "actions.dbt"},
                                             {"lists.dbf", "lists.dbt"},
                                             {"product_v1.dbf", "product_v1.dbt"},
                                             {"people.dbf", "people.dbt"},
                                             {"user.dbf", "user.dbt"},
                                             {"log.dbf", "log.dbt"},
                                             {"vcdstore.dbf", nullptr},
                                             {"documents.dbf", "documents.dbt"}};

// Copied from the program folder the same way, each on its own: the grid
// layouts, the settings and the table key (without it the copied tables
// can't be read).
constexpr BackupGroup kBackupProgramFiles[] = {
    {"actiongrd.dat", nullptr},   {"listgrd.dat", nullptr},        {"peoplegrd.dat", nullptr},
    {"quorvel.ini", nullptr},     {"productgrd.dat", nullptr},     {"loggrd.dat", nullptr},
    {"vcdstoregrd.dat", nullptr}, {qv::kTableKeyFileName, nullptr}};

// Copies the files of `group` from `from` to `to`, each when its source
// exists. Both copies are made beside their targets first and replace the
// old ones only when both were made: a backup that fails on the way (a full
// disk, a removed share) never pairs a table with a memo file of another
// moment, whose blocks its records would misread. A failure is added to
// `failed`; the group's old copies then stay as they were.
void CopyGroup(const QString& from, const QString& to, const BackupGroup& group,
               QStringList& failed) {
  try {
    std::vector<std::unique_ptr<xb::ReplacementFile>> copies;
    for (const char* name : {group.file, group.memo}) {
      if (name == nullptr) continue;
      const QString source = qv::InDataFolder(from, QLatin1String(name));
      // Only what is not there at all is passed over: a folder, pipe or
      // device in a file's place, or a link that leads nowhere, is a copy
      // that could not be made.
      if (source.isEmpty() || !(QFileInfo::exists(source) || QFileInfo(source).isSymLink()))
        continue;
      copies.push_back(xb::PrepareCopy(source.toStdString(),
                                       qv::InDataFolder(to, QLatin1String(name)).toStdString()));
    }
    for (const auto& copy : copies) copy->Commit();
  } catch (const std::exception& e) {
    failed.append(QString::fromStdString(e.what()));
  }
}

// Closes every table of `ids`, each whatever the others do; answers the
// first failure (a close the system reports failed), if any.
std::exception_ptr CloseEach(qv::AppState& state, std::initializer_list<TableId> ids) {
  std::exception_ptr failed;
  for (TableId id : ids) {
    try {
      state.Tables().Close(id);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  return failed;
}

bool Confirmed(qv::AppState& state, int message) {
  return state.ShowMessage(message, mtConfirmation, {mbYes, mbNo}) == mrYes;
}

bool AdminOrWarn(qv::AppState& state) {
  if (state.IsAdmin) return true;
  state.ShowMessage(10, mtWarning, {mbOK});
  return false;
}

}  // namespace

namespace qv {

void AdministrationPage::backupbtnClick() {
  bool tables_closed = false;
  ctx_.state.Guarded(QStringLiteral("BackupBtn/"), [this, &tables_closed] {
    if (!AdminOrWarn(ctx_.state) || !Confirmed(ctx_.state, 14)) return;
    const QString backup = ctx_.state.Folders.BackupLoc;
    if (backup.isEmpty() || !QFileInfo(backup).isDir()) {
      ctx_.state.ShowMessage(1, mtError, {mbOK});
      return;
    }
    qv::WriteAuditRecord(ctx_.state, qv::audit::Run, QStringLiteral("Backup"));
    tables_closed = true;
    const std::exception_ptr closing = CloseEach(
        ctx_.state, {TableId::productdb, TableId::listdb, TableId::peopledb, TableId::actiondb,
                     TableId::userdb, TableId::logdb, TableId::vcdstore, TableId::docdb});
    // The notes box and the activity filter, as Exit saves them (the
    // settings file with the filter goes into this backup).
    if (save_on_end) save_on_end(QStringLiteral("BackupBtn/"));
    // A table whose close failed may not hold what was stored in it: no
    // copy is made, and the program ends with the failure reported.
    if (closing) std::rethrow_exception(closing);

    QStringList failed;
    for (const BackupGroup& group : kBackupTableFiles)
      CopyGroup(ctx_.state.Folders.DBaseLoc, backup, group, failed);
    for (const BackupGroup& group : kBackupProgramFiles)
      CopyGroup(ctx_.state.ProgramFolder(), backup, group, failed);
    // A backup with missing copies is no backup: say which instead of "finished".
    if (!failed.isEmpty())
      throw EInOutError("Backup incomplete: " + failed.join(QStringLiteral("; ")).toStdString());

    ctx_.state.ShowMessage(15, mtInformation, {mbOK});
  });
  // Once the tables are closed the program ends, also after a reported failure:
  // a window without open tables would only fail on every command.
  if (tables_closed) ctx_.state.Terminate();
}

void AdministrationPage::dbrepairbtnClick() {
  bool tables_closed = false;
  ctx_.state.Guarded(QStringLiteral("DBRepairBtn/"), [this, &tables_closed] {
    if (!AdminOrWarn(ctx_.state) || !Confirmed(ctx_.state, 14)) return;
    const TableId packed[] = {TableId::productdb, TableId::listdb,   TableId::peopledb,
                              TableId::userdb,    TableId::actiondb, TableId::logdb};
    for (TableId id : packed)
      if (ctx_.state.Tables().IsOpen(id)) ctx_.state.Tables().Pack(id);
    ctx_.state.ShowMessage(22, mtInformation, {mbOK});
    qv::WriteAuditRecord(ctx_.state, qv::audit::Run, QStringLiteral("Database Repair"));
    tables_closed = true;
    const std::exception_ptr closing =
        CloseEach(ctx_.state, {TableId::productdb, TableId::listdb, TableId::peopledb,
                               TableId::actiondb, TableId::userdb, TableId::logdb});
    if (save_on_end) save_on_end(QStringLiteral("DBRepairBtn/"));
    if (closing) std::rethrow_exception(closing);
  });
  if (tables_closed) ctx_.state.Terminate();
}

// Catches nothing of its own: a failure goes to the default error display.
void AdministrationPage::deletelogbtnClick() {
  try {
    if (!AdminOrWarn(ctx_.state) || !Confirmed(ctx_.state, 24)) return;
    if (!ctx_.state.Tables().IsOpen(TableId::logdb)) return;
    ctx_.state.Tables().EmptyTable(TableId::logdb);
    qv::WriteAuditRecord(ctx_.state, qv::audit::Run, QStringLiteral("Delete Log Database"));
  } catch (...) {
    qv::ShowUncaughtException(ctx_.state.Ui());
  }
}

}  // namespace qv
