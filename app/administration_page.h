// The "Administration" page of the main window: where the tables were
// found, backup, database repair, emptying the audit log, user management,
// the CSV import with its small grid, the update check, the user manual and
// Exit. The page makes these commands and handles those of its own (backup,
// repair, the log; backup.cpp); the CSV import and the help commands are
// the imports' and the help menu's handlers. "User Management" is connected
// by the user forms, "Exit" by the main window (its Exit command).
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "app/record_forms.h"
#include "platform/db/dataset.h"

namespace qv {

class DataGrid;
class HelpMenu;
class Imports;

class AdministrationPage {
 public:
  AdministrationPage(RecordContext& context, Imports& imports, HelpMenu& help);
  ~AdministrationPage();
  AdministrationPage(const AdministrationPage&) = delete;
  AdministrationPage& operator=(const AdministrationPage&) = delete;

  QWidget* Widget() const { return widget_; }

  // The table files found at start.
  QLineEdit* productdblocation;
  QLineEdit* listdblocation;
  QLineEdit* peopledblocation;
  QLineEdit* actiondblocation;
  QLineEdit* vdocdblocation;

  QPushButton* backupbtn;
  QPushButton* dbrepairbtn;
  QPushButton* deletelogbtn;
  QPushButton* usermanagementbtn;
  QPushButton* importcsvbtn;
  QPushButton* updatebtn;
  QPushButton* usermanualbtn;
  // The CSV data set of the import.
  DataGrid* importgrid;

  // Backup and repair end the program (the application state's Terminate),
  // saving first what Exit saves (the notes box and the activity filter,
  // through save_on_end, set by the main window); the log command empties
  // log.dbf.
  std::function<void(const QString& tag)> save_on_end;
  void backupbtnClick();
  void dbrepairbtnClick();
  void deletelogbtnClick();

 private:
  RecordContext& ctx_;
  QPointer<QWidget> widget_;
  TDataSource importsrc_;
};

}  // namespace qv
