// The main window Tmainfrm (instance mainfrm): it composes the pages of the
// program into its tabs, their commands into its top button panel (with the
// company logo) and its main menu, and keeps the status bar and the two
// start-up timers. Each page makes its own grid, commands and handlers
// (app/product_page.h, app/action_plan.h, app/lists_people.h, app/log_page.h,
// app/administration_page.h, packages/); the main window owns each page and
// record dialog and wires them to each other; the window's own commands are
// Exit, Preferences, the top panel's visibility and the company logo.
// Start-up and shutdown are in startup.cpp.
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
#include "app/logic/login_gate.h"

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
namespace qv {
class ActionPlanPage;
class AdministrationPage;
class DataGrid;
class DocumentPage;
class GridPage;
class HelpMenu;
class Imports;
class ListManagerPage;
class LogPage;
class PackagePage;
class PeoplePage;
class ProductPage;
struct RecordContext;
class Taboutfrm;
class Tactionfrm;
class Tlistfrm;
class Tpeoplefrm;
class Tproductfrm;
class Tsetfrm;
}  // namespace qv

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
  // A request to end from outside (a signal, the session's end;
  // end_requests.h): any modal dialog or menu is closed as Cancel (Escape)
  // closes it, then, once its modal loop has returned, Exit's steps run
  // without the question: the "Logout" record, the tables closed in Exit's
  // order, remarks.dat and the activity choice written, the message loop
  // ended. Unsaved package rows are not saved (that save asks first, and
  // nobody is there to answer). A second request changes nothing; during
  // the start-up the steps wait until it is over.
  void EndOnRequest();
  // The steps of a request whose message loop ended before they ran (a
  // login closed by the request ends the loop itself); nothing otherwise.
  void FinishEndOnRequest();
  void HideorShowbuttonsontheTop1Click();
  void SelectCompanyLogo1Click();
  void settingsbtnClick();
  // Panels 0 and 1 and the window's enabled state from the state's user
  // and rights (start-up and login). While a required login is pending the
  // window is disabled and shows nothing of the tables: the pages and the
  // part-version panels are hidden until the login succeeds.
  void ShowUser();

  // The login dialog, shown by the login timer when the user table holds a
  // user (set by the users and login forms).
  std::function<void()> ShowLoginDialog;

  // --- the pages and their dialogs ------------------------------------------------
  // What every page and record dialog shares: the program's state and the
  // window's answers (status panels, audit, modal forms).
  std::unique_ptr<qv::RecordContext> context;
  // The record dialogs, children of this window (made before the pages that
  // show them, gone after them).
  std::unique_ptr<qv::Tlistfrm> listfrm;
  std::unique_ptr<qv::Tpeoplefrm> peoplefrm;
  std::unique_ptr<qv::Tproductfrm> productfrm;
  std::unique_ptr<qv::Tactionfrm> actionfrm;
  std::unique_ptr<qv::Tsetfrm> setfrm;
  std::unique_ptr<qv::Taboutfrm> aboutfrm;
  // The imports and the help menu (their commands sit on the administration
  // page and in the menu).
  std::unique_ptr<qv::Imports> imports;
  std::unique_ptr<qv::HelpMenu> help;
  // The pages (BuildTabs puts them on the tabs in the documented order).
  std::unique_ptr<qv::ProductPage> products;
  std::unique_ptr<qv::DocumentPage> documents;
  std::unique_ptr<qv::PackagePage> package;
  std::unique_ptr<qv::ActionPlanPage> actionplan;
  std::unique_ptr<qv::ListManagerPage> lists;
  std::unique_ptr<qv::PeoplePage> people;
  std::unique_ptr<qv::LogPage> logpage;
  std::unique_ptr<qv::AdministrationPage> administration;

  // --- the window's own widgets and commands -----------------------------------
  QWidget* toppanel = nullptr;
  QLabel* companylogo = nullptr;
  QTabWidget* tabs = nullptr;
  QStatusBar* statbar = nullptr;
  std::array<QLabel*, 5> panels{};
  QMenu* File1 = nullptr;
  QMenu* View1 = nullptr;
  QMenu* Extra1 = nullptr;
  QMenu* DatabaseImport1 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* Preferences1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* HideorShowbuttonsontheTop1 = nullptr;
  QAction* SelectCompanyLogo1 = nullptr;
  QPushButton* settingsbtn = nullptr;
  QPushButton* aboutbtn = nullptr;
  QPushButton* exitbtn = nullptr;

  // --- the pages' widgets that start-up and shutdown use (owned by the pages)
  qv::DataGrid* productgrid = nullptr;
  qv::DataGrid* listgrid = nullptr;
  qv::DataGrid* peoplegrid = nullptr;
  qv::DataGrid* actiongrid = nullptr;
  qv::DataGrid* loggrid = nullptr;
  qv::DataGrid* docgrid = nullptr;
  qv::DataGrid* docgrid2 = nullptr;
  QWidget* NextGrid1 = nullptr;
  QPlainTextEdit* remark = nullptr;
  QRadioButton* showall = nullptr;
  QRadioButton* showactive = nullptr;
  QRadioButton* showinactive = nullptr;
  QWidget* bottomgroupbox = nullptr;
  QSplitter* Splitter1 = nullptr;
  QAction* ShowVCDdatabaseonPackagePage1 = nullptr;
  QLineEdit* productdblocation = nullptr;
  QLineEdit* listdblocation = nullptr;
  QLineEdit* peopledblocation = nullptr;
  QLineEdit* actiondblocation = nullptr;
  QLineEdit* vdocdblocation = nullptr;
  QPushButton* usermanagementbtn = nullptr;
  QPushButton* updatebtn = nullptr;
  QPushButton* usermanualbtn = nullptr;
  QAction* Checkforupdates1 = nullptr;
  QAction* Errors1 = nullptr;
  QAction* Readme1 = nullptr;

  QTimer* logintimer = nullptr;
  QTimer* starttimer = nullptr;

  // Hidden data: update server addresses, the interface language in force.
  // (The package-changed tick is the package page's.)
  QStringList serverlist;
  int serverlistIndex = -1;
  QString language;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The page whose tab was shown last (the package page saves when left).
  QWidget* shown_page_ = nullptr;
  // Shows or hides all that shows table data (ShowUser).
  void ShowTableData(bool shown);
  void MakePages();
  void MakeOwnCommands();
  void BuildMenu();
  void BuildTopPanel();
  void BuildTabs();
  void BuildStatusBar();
  void BindSettingsDialog();
  void TakePageWidgets();
  // The pages that show a table in a grid.
  std::vector<qv::GridPage*> GridPages() const;

  // Start-up steps (startup.cpp).
  void LoadCompanyLogo(const QString& path);
  void LoadRemarks();
  void ApplyPanelSettings();
  void LoadGridLayouts();
  void ChooseDataFolders();
  // False when a table is held by another copy of the program (its message
  // shown): start-up stops there.
  bool OpenTables();
  bool TableFilesFree();
  QString NativeDataFolder() const;
  bool OpenTable(qv::TableId id, int missing_message, QLineEdit* location);
  // After the start-up steps (also after one failed): the login is asked,
  // or not needed, or impossible (app/logic/login_gate.h).
  void ApplyLoginGate(bool held_by_another_copy);
  // No rights, nothing of the tables shown, every table closed, `message`
  // shown (when not empty), and the program ends.
  void EndWithoutRights(const QString& message);
  qv::LoginFacts ReadLoginFacts();
  QString LoginNotPossibleText(const qv::LoginFacts& facts);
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
  // One turn of the end on request: closes the topmost modal widget, or
  // runs the steps once no modal loop is left (EndOnRequest).
  void ContinueEndOnRequest();
  void RunEndSteps();

  qv::AppState& state_;
  // remarks.dat was read at start (or there was none): the notes box holds
  // what the file held, and saving it loses nothing.
  bool remarks_read_ = false;
  // The activity buttons show the choice read at start or one the user
  // made: saving them loses nothing.
  bool activity_known_ = false;
  // FormCreate has returned (whether or not all its steps ran).
  bool started_ = false;
  // A request to end from outside is being carried out; its steps are
  // queued; they ran.
  bool ending_ = false;
  bool end_steps_queued_ = false;
  bool end_steps_run_ = false;
  QTimer* end_timer_ = nullptr;
  // How long the end has waited for modal loops to return.
  qint64 end_waited_ms_ = 0;
};

// The main window of the running program (the documented instance name).
extern Tmainfrm* mainfrm;
