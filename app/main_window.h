// The main window Tmainfrm (instance mainfrm): the pages of the program, the
// top button panel with the company logo, the main menu, the status bar and
// the two start-up timers. It works on the application state it is given;
// start-up and shutdown are in startup.cpp, backup, repair and the Log page
// commands in backup.cpp.
//
// Status bar panels: 0 the program user, 1 the role ("ADMIN" or "USER"),
// 2 part number and 3 version of the selected part version, 4 its package
// file; widths 150, 70, 150, 50 and 50 pixels, the first four centred.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "platform/db/dataset.h"

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
namespace qv {
class PartsPages;
class ActionPages;
class DataGrid;
}

class Tmainfrm : public QMainWindow {
  Q_OBJECT

 public:
  // The form as its resource makes it; FormCreate runs the start-up.
  explicit Tmainfrm(qv::AppState& state, QWidget* parent = nullptr);
  ~Tmainfrm() override;

  qv::AppState& State() { return state_; }

  // --- start-up and shutdown (startup.cpp) ---------------------------------
  void FormCreate();
  void GetWindowsUserName();
  bool IsWindowsAdministrator();
  void CreateSettingsIni();
  void starttimerTimer();
  void logintimerTimer();
  // The close question; answers CanClose.
  bool FormCloseQuery();
  void Exit1Click();
  void HideorShowbuttonsontheTop1Click();
  void SelectCompanyLogo1Click();
  void settingsbtnClick();
  // Panels 0 and 1 and the window's enabled state from the state's user
  // and rights (start-up and login).
  void ShowUser();

  // --- backup, repair and the audit log (backup.cpp) -------------------------
  void backupbtnClick();
  void dbrepairbtnClick();
  void deletelogbtnClick();

  // The login dialog, shown by the login timer when the user table holds a
  // user (set by the users and login forms).
  std::function<void()> ShowLoginDialog;

  // --- widgets ----------------------------------------------------------------
  QWidget* toppanel = nullptr;
  QLabel* companylogo = nullptr;
  QTabWidget* tabs = nullptr;
  QStatusBar* statbar = nullptr;
  std::array<QLabel*, 5> panels{};
  QPlainTextEdit* remark = nullptr;
  QRadioButton* showall = nullptr;
  QRadioButton* showactive = nullptr;
  QRadioButton* showinactive = nullptr;
  QWidget* bottomgroupbox = nullptr;
  QSplitter* Splitter1 = nullptr;

  // The data grids over the tables (main_window_grids.cpp) and their data
  // sources; both document grids show docdb through docsrc. The package
  // grid is a placeholder until it is in place (MakeGrid).
  qv::DataGrid* productgrid = nullptr;
  qv::DataGrid* listgrid = nullptr;
  qv::DataGrid* peoplegrid = nullptr;
  qv::DataGrid* actiongrid = nullptr;
  qv::DataGrid* loggrid = nullptr;
  qv::DataGrid* docgrid = nullptr;
  qv::DataGrid* docgrid2 = nullptr;
  QWidget* NextGrid1 = nullptr;
  TDataSource productsrc, listsrc, peoplesrc, actionsrc, logsrc, docsrc;

  // The Partnumbers, List Manager and People pages with their record
  // dialogs, on the grids above (main_window_parts.cpp).
  std::unique_ptr<qv::PartsPages> parts;
  // The Action Plan page, the settings dialog, the imports and the help
  // menu (main_window_actions.cpp).
  std::unique_ptr<qv::ActionPages> actions;

  // Administration > Table Setup of each grid, and the saving of its layout
  // after the set-up dialog (main_window_grids.cpp).
  void ableSetup1Click();
  void productgridsetupAfterExecute();
  void ableSetup2Click();
  void listgridsetupAfterExecute();
  void ableSetup3Click();
  void peoplegridsetupAfterExecute();
  void ableSetup4Click();
  void actiongridsetupAfterExecute();
  void ableSetup5Click();
  void loggridsetupAfterExecute();
  void ableSetup6Click();
  void vdocgridsetupAfterExecute();

  // Administration page.
  QLineEdit* productdblocation = nullptr;
  QLineEdit* listdblocation = nullptr;
  QLineEdit* peopledblocation = nullptr;
  QLineEdit* actiondblocation = nullptr;
  QLineEdit* vdocdblocation = nullptr;
  QPushButton* backupbtn = nullptr;
  QPushButton* dbrepairbtn = nullptr;
  QPushButton* deletelogbtn = nullptr;
  QPushButton* usermanagementbtn = nullptr;
  QPushButton* updatebtn = nullptr;
  QPushButton* usermanualbtn = nullptr;
  QPushButton* exitbtn = nullptr;
  QPushButton* quitbtn = nullptr;

  // Menu items named by the start-up.
  QAction* Exit1 = nullptr;
  QAction* HideorShowbuttonsontheTop1 = nullptr;
  QAction* ShowVCDdatabaseonPackagePage1 = nullptr;
  QAction* CheckForUpdates1 = nullptr;
  QAction* Errors1 = nullptr;
  QAction* Readme1 = nullptr;
  QAction* SelectCompanyLogo1 = nullptr;

  QTimer* logintimer = nullptr;
  QTimer* starttimer = nullptr;

  // Hidden data: update server addresses, the package-changed tick, the
  // interface language in force.
  QStringList serverlist;
  int serverlistIndex = -1;
  bool changed = false;
  QString language;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void BuildTopPanel();
  void BuildPages();
  void BuildStatusBar();
  QWidget* BuildPartnumbersPage();
  QWidget* BuildPackagePage();
  QWidget* BuildAdministrationPage();
  QWidget* MakeGrid(const char* name);
  void InstallPartsPages();
  void InstallActionPages();
  // A data grid on a table through the data source, with its context menu.
  qv::DataGrid* MakeDataGrid(const char* name, qv::TableId table, TDataSource& source,
                             void (Tmainfrm::*table_setup)());

  // Start-up steps (startup.cpp).
  void LoadCompanyLogo(const QString& path);
  void LoadRemarks();
  void ApplyPanelSettings();
  void LoadGridLayouts();
  void ChooseDataFolders();
  void OpenTables();
  void OpenTable(qv::TableId id, int missing_message, QLineEdit* location);
  void EnableHelpFiles();
  void LoadServerList();
  void ChooseLanguage();
  void LoadMessageTable();
  void ApplyActivityChoice();
  // Calls into the pages that fill their parts of start-up and shutdown.
  void CheckProdVersions();
  void ProductActivityClick();
  void LoadPeopleList();
  void CheckUpdate();
  void savepackagebtnClick();
  void BuildDocumentReferenceTable();
  bool ReferenceTableLost();
  // Shutdown steps, each under its own guard.
  // The exit question (message 9) when [Settings] ConfirmExit asks for it;
  // true: go on with the exit.
  bool ExitConfirmed(const QString& tag);
  void WriteLogout(const QString& tag);
  void CloseTables(const std::vector<qv::TableId>& order, const QString& tag);
  void SaveRemarksAndActivity(const QString& tag);

  qv::AppState& state_;
  // Set by the Exit command: the window then closes without the question.
  bool closing_without_question_ = false;
};

// The main window of the running program (the documented instance name).
extern Tmainfrm* mainfrm;
