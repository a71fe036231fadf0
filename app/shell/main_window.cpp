/*
 * Builds the main window and ties its pages together: the constructor makes the status bar, then
 * the shared record context, the record dialogs and the pages, then the window's own commands, the
 * menu, the top panel, the tabs and the settings hooks. Each build step uses what the steps before
 * it made, so their order in the constructor matters. Pages and dialogs are held by unique
 * pointers and reach each other through callbacks that capture `this`, so each call looks up the
 * member it needs at that moment. The destructor tears the pieces down dependants first, and
 * closeEvent sends a window close either to the close question or to an end already running.
 */
#include "app/shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/action_plan.h"
#include "app/administration_page.h"
#include "app/audit_log.h"
#include "app/grid_layouts.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "app/interface_language.h"
#include "app/lists_people.h"
#include "app/log_page.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "app/settings_dialog.h"
#include "packages/change_dialog.h"
#include "packages/document_page.h"
#include "packages/package_grid.h"
#include "packages/package_page.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/flow_layout.h"

// Set to the window in main once it is made; the destructor clears it only while it still points
// at the window being destroyed, so a later window's pointer is left alone.
Tmainfrm* mainfrm = nullptr;

namespace {

// One width in pixels for each of the five status bar panels, indexed by panel number.
constexpr int kPanelWidths[5] = {150, 70, 150, 50, 50};
// Milliseconds between timeouts of the login and start-up timers.
constexpr int kTimerInterval = 2000;

QTimer* MakeTimer(QObject* owner, const char* name) {
  auto* timer = new QTimer(owner);
  timer->setObjectName(QLatin1String(name));
  timer->setInterval(kTimerInterval);
  return timer;  // disabled until the start-up enables it
}

QAction* NamedAction(QObject* owner, const char* name, const QString& caption) {
  auto* action = new QAction(caption, owner);
  action->setObjectName(QLatin1String(name));
  return action;
}

QMenu* NamedMenu(QMenuBar* bar, const char* name, const QString& title) {
  // The menu belongs to the menu bar that addMenu created it in; the window does not delete it
  // itself.
  QMenu* menu = bar->addMenu(title);
  menu->setObjectName(QLatin1String(name));
  return menu;
}

}  // namespace

// The build steps depend on each other: MakeOwnCommands needs the products page's quit button,
// BuildMenu and BuildTopPanel need the actions made before them, and BindSettingsDialog needs the
// top panel. Moving a step earlier would dereference a null pointer.
Tmainfrm::Tmainfrm(qv::AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setObjectName(QStringLiteral("mainfrm"));
  setWindowTitle(QStringLiteral("Quorvel"));
  // The opening size, no larger than the screen's free area.
  QSize opening(1100, 720);
  // With a 1024x768 screen whose free area is 1024x740, the opening size becomes 1024x720: each
  // side is the smaller of the two.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    opening = opening.boundedTo(screen->availableGeometry().size());
  resize(opening);
  BuildStatusBar();
  MakePages();
  MakeOwnCommands();
  BuildMenu();
  BuildTopPanel();
  BuildTabs();
  BindSettingsDialog();
  TakePageWidgets();

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(toppanel);
  layout->addWidget(tabs, 1);
  // The pages keep their room while a required login hides them.
  QSizePolicy keep_room = tabs->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  tabs->setSizePolicy(keep_room);
  setCentralWidget(central);

  // Both timers start disabled; only their timeout handlers are connected here.
  logintimer = MakeTimer(this, "logintimer");
  starttimer = MakeTimer(this, "starttimer");
  connect(logintimer, &QTimer::timeout, this, [this] { logintimerTimer(); });
  connect(starttimer, &QTimer::timeout, this, [this] { starttimerTimer(); });
}

Tmainfrm::~Tmainfrm() {
  if (mainfrm == this) mainfrm = nullptr;
  // Pages leaving the tabs are no page changes of the user.
  if (tabs) disconnect(tabs, nullptr, this, nullptr);
  // The pages go before the window's widgets: each takes its widget with it.
  administration.reset();
  logpage.reset();
  package.reset();
  documents.reset();
  people.reset();
  lists.reset();
  actionplan.reset();
  products.reset();
  help.reset();
  imports.reset();
  aboutfrm.reset();
  setfrm.reset();
  actionfrm.reset();
  productfrm.reset();
  peoplefrm.reset();
  listfrm.reset();
  context.reset();
}

// The pages and their record dialogs; the dialogs are children of this
// window.
void Tmainfrm::MakePages() {
  // The context is made first, because every dialog and page constructor takes it by reference and
  // keeps it.
  context = std::make_unique<qv::RecordContext>(state_);
  qv::RecordContext& context = *this->context;
  context.set_status_text = [this](int panel, const QString& text) {
    // Panel numbers outside 0 to 4, or a panel not yet made, are ignored: a call with panel 5
    // changes nothing.
    if (panel < 0 || panel >= int(panels.size()) || !panels[panel]) return;
    panels[panel]->setText(text);
    // A panel too narrow for its text shows the whole of it as a tip.
    panels[panel]->setToolTip(text);
  };
  context.audit = [this](const QString& category, const QString& text) {
    qv::WriteAuditRecord(state_, category, text);
  };
  // The dialogs come before the pages, since each page takes its dialog by reference; help
  // likewise needs aboutfrm.
  listfrm = std::make_unique<qv::Tlistfrm>(context, this);
  peoplefrm = std::make_unique<qv::Tpeoplefrm>(context, this);
  productfrm = std::make_unique<qv::Tproductfrm>(context, this);
  actionfrm = std::make_unique<qv::Tactionfrm>(context, this);
  setfrm = std::make_unique<qv::Tsetfrm>(context, this);
  aboutfrm = std::make_unique<qv::Taboutfrm>(context, this);
  imports = std::make_unique<qv::Imports>(context, this);
  help = std::make_unique<qv::HelpMenu>(context, *aboutfrm, this);
  lists = std::make_unique<qv::ListManagerPage>(context, *listfrm);
  people = std::make_unique<qv::PeoplePage>(context, *peoplefrm);
  products = std::make_unique<qv::ProductPage>(context, *productfrm);
  actionplan = std::make_unique<qv::ActionPlanPage>(context, *actionfrm);
  // "Add List Item" and "Add Person" of the record dialogs.
  context.new_list_item = [this] { lists->newlistbtnClick(); };
  context.new_person = [this] { people->addpeoplebtnClick(); };
  documents = std::make_unique<qv::DocumentPage>(context, this);
  // The package page shows the document list on a grid of the document page's
  // table, with the document page's handlers.
  qv::DataGrid* docgrid2 = documents->MakeGridOnTable("docgrid2");
  documents->UseGrid(*docgrid2);
  package = std::make_unique<qv::PackagePage>(context, *docgrid2, this);
  products->package = package->Seam();
  qv::ShownPackageSeam& shown = documents->changefrm().shown_package;
  shown.key = [this] {
    // With no part number selected the key is an empty string, so callers see that no package is
    // shown.
    return state_.Selected.part_number.isEmpty() ? QString() : state_.Selected.Key();
  };
  shown.unsaved = [this] { return package->HasUnsavedRows(); };
  shown.save = [this] { package->savepackagebtnClick(); };
  shown.reload = [this] { package->ReloadPackage(); };
  documents->changefrm().main_activelist = [this] { return products->activelist(); };
  people->OnCreatorChoices = [this](const QStringList& names) {
    package->SetCreatorChoices(names);
  };
  context.reset_list_filter = [this] { lists->ResetListFilter(); };
  logpage = std::make_unique<qv::LogPage>(context);
  administration = std::make_unique<qv::AdministrationPage>(context, *imports, *help);
  // The help menu keeps pointers to the window's server list and index, so both must live as long
  // as the help object; the destructor resets help before the window's members go.
  help->BindServerList(&serverlist, &serverlistIndex);
  administration->save_on_end = [this](const QString& tag) { SaveRemarksAndActivity(tag); };
}

// The window's own commands: Preferences, Exit (also the Exit buttons of the
// Partnumbers and Administration pages), the top panel's visibility and
// the company logo.
void Tmainfrm::MakeOwnCommands() {
  Preferences1 = NamedAction(this, "Preferences1", QStringLiteral("Pr&eferences"));
  connect(Preferences1, &QAction::triggered, this, [this] { settingsbtnClick(); });
  Exit1 = NamedAction(this, "Exit1", QStringLiteral("E&xit"));
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  // The products page's quit button triggers Exit1, so it takes the same path as the menu item.
  connect(products->quitbtn, &QPushButton::clicked, Exit1, &QAction::trigger);
  HideorShowbuttonsontheTop1 =
      NamedAction(this, "HideorShowbuttonsontheTop1", QStringLiteral("Show &buttons on the Top"));
  HideorShowbuttonsontheTop1->setCheckable(true);
  // Starts checked to match the top panel, which is visible when built.
  HideorShowbuttonsontheTop1->setChecked(true);
  connect(HideorShowbuttonsontheTop1, &QAction::triggered, this,
          [this] { HideorShowbuttonsontheTop1Click(); });
}

void Tmainfrm::BuildMenu() {
  qv::HelpMenu& help = *this->help;
  File1 = NamedMenu(menuBar(), "File1", QStringLiteral("&File"));
  // Each of these actions is owned by its page; adding it to the menu does not move it.
  File1->addAction(products->Newproduct1);
  File1->addAction(lists->Newlistitem1);
  File1->addAction(people->Newperson1);
  File1->addAction(documents->NewVersionControlledDocument1);
  File1->addSeparator();
  File1->addAction(Preferences1);
  File1->addSeparator();
  File1->addAction(Exit1);

  View1 = NamedMenu(menuBar(), "View1", QStringLiteral("&View"));
  View1->addAction(HideorShowbuttonsontheTop1);
  View1->addAction(package->ShowVCDdatabaseonPackagePage1);

  Extra1 = NamedMenu(menuBar(), "Extra1", QStringLiteral("E&xtra"));
  DatabaseImport1 = Extra1->addMenu(QStringLiteral("&Database Import"));
  DatabaseImport1->setObjectName(QStringLiteral("DatabaseImport1"));
  DatabaseImport1->addAction(imports->Importfromproductdbftoproductv1dbf1);

  Help1 = NamedMenu(menuBar(), "Help1", QStringLiteral("&Help"));
  for (QAction* item : {help.Website1, help.Email1, help.Reportabug1, help.Checkforupdates1,
                        help.Errors1, help.Readme1})
    Help1->addAction(item);
  Help1->addSeparator();
  Help1->addAction(help.About1);
}

void Tmainfrm::BuildTopPanel() {
  toppanel = new QWidget;
  toppanel->setObjectName(QStringLiteral("toppanel"));
  auto* panel = new QHBoxLayout(toppanel);
  panel->setContentsMargins(0, 0, 0, 0);
  // The buttons wrap onto a second row in a narrow window.
  auto* buttons = new QWidget;
  auto* row = new qv::FlowLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(buttons, 1, Qt::AlignVCenter);
  row->addWidget(products->tb_newproduct);
  row->addWidget(products->tb_makenew);
  row->addWidget(lists->tb_newlist);
  row->addWidget(actionplan->actionbtn);
  row->addWidget(people->tb_newperson);
  // Each button triggers its action, so a button and its menu item run the same handler.
  const auto button = [row](const char* name, const QString& caption, QAction* command) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QLatin1String(name));
    row->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, command, &QAction::trigger);
    return b;
  };
  settingsbtn = button("settingsbtn", QStringLiteral("Settings"), Preferences1);
  aboutbtn = button("aboutbtn", QStringLiteral("About"), help->About1);
  exitbtn = button("exitbtn", QStringLiteral("Exit"), Exit1);

  companylogo = new QLabel;
  companylogo->setObjectName(QStringLiteral("companylogo"));
  companylogo->setFixedSize(160, 48);
  companylogo->setScaledContents(true);
  // Right-clicking the logo shows its actions, so the Set Company Logo action is reached there.
  companylogo->setContextMenuPolicy(Qt::ActionsContextMenu);
  SelectCompanyLogo1 =
      NamedAction(companylogo, "SelectCompanyLogo1", QStringLiteral("&Set Company Logo"));
  companylogo->addAction(SelectCompanyLogo1);
  connect(SelectCompanyLogo1, &QAction::triggered, this, [this] { SelectCompanyLogo1Click(); });
  panel->addWidget(companylogo, 0, Qt::AlignTop);
}

void Tmainfrm::BuildTabs() {
  tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->addTab(products->Widget(), QStringLiteral("Partnumbers"));
  tabs->addTab(package->Widget(), QStringLiteral("PPAP / PPF Package"));
  tabs->addTab(documents->Widget(), QStringLiteral("Version Controlled Documents (VCD)"));
  tabs->addTab(actionplan->Widget(), QStringLiteral("Action Plan"));
  tabs->addTab(lists->Widget(), QStringLiteral("List Manager"));
  tabs->addTab(people->Widget(), QStringLiteral("People"));
  tabs->addTab(logpage->Widget(), QStringLiteral("Log"));
  tabs->addTab(administration->Widget(), QStringLiteral("Administration"));
  // The package page asks for a selection when it is shown and saves a
  // changed package (after the question) when it is left.
  connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
    QWidget* shown = tabs->widget(index);
    if (shown_page_ == package->Widget() && shown != shown_page_) package->TntTabSheet6Exit();
    shown_page_ = shown;
    if (shown == package->Widget()) package->TntTabSheet6Show();
  });
  // Adding the first tab made it current before this connection existed, so the initial page is
  // recorded here by hand.
  shown_page_ = tabs->currentWidget();
}

void Tmainfrm::BuildStatusBar() {
  statbar = statusBar();
  statbar->setObjectName(QStringLiteral("statbar"));
  statbar->setSizeGripEnabled(false);
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel;
    panel->setObjectName(QStringLiteral("statbarpanel%1").arg(i));
    // Texts set on the panels are shown as plain text, never read as markup.
    panel->setTextFormat(Qt::PlainText);
    panel->setFixedWidth(kPanelWidths[i]);
    // Panels 0 to 3 are centred; panel 4 is aligned left and centred vertically.
    panel->setAlignment(i < 4 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    panel->setFrameShape(QFrame::StyledPanel);
    statbar->addWidget(panel);
    panels[i] = panel;
  }
}

// The settings dialog's hold on the window and the pages.
void Tmainfrm::BindSettingsDialog() {
  qv::Tsetfrm& setfrm = *this->setfrm;
  // Keeps the View menu's check mark in step with the panel's visibility when the dialog changes
  // it.
  setfrm.OnTopPanel = [this](bool shown) {
    toppanel->setVisible(shown);
    HideorShowbuttonsontheTop1->setChecked(shown);
  };
  setfrm.OnResetListFilter = [this] { lists->ResetListFilter(); };
  setfrm.OnLanguage = [this](const QString& chosen) {
    // The chosen language is stored before it is applied.
    language = chosen;
    qv::ApplyInterfaceLanguage(state_.ProgramFolder(), chosen);
  };
}

// The pages' widgets that start-up and shutdown reach by their names.
void Tmainfrm::TakePageWidgets() {
  productgrid = products->Grid();
  listgrid = lists->Grid();
  peoplegrid = people->Grid();
  actiongrid = actionplan->Grid();
  loggrid = logpage->Grid();
  docgrid = documents->Grid();
  docgrid2 = package->docgrid2;
  NextGrid1 = package->NextGrid1;
  remark = products->remark;
  showall = products->showall;
  showactive = products->showactive;
  showinactive = products->showinactive;
  // Any click on an activity button marks the choice as known, so it may be written at shutdown.
  for (QRadioButton* choice : {showall, showactive, showinactive})
    connect(choice, &QRadioButton::clicked, this, [this] { activity_known_ = true; });
  bottomgroupbox = package->bottomgroupbox;
  Splitter1 = package->Splitter1;
  // These pointers are copies of the pages' members; the pages own the widgets and the destructor
  // frees them with the pages.
  ShowVCDdatabaseonPackagePage1 = package->ShowVCDdatabaseonPackagePage1;
  qv::AdministrationPage& admin = *administration;
  productdblocation = admin.productdblocation;
  listdblocation = admin.listdblocation;
  peopledblocation = admin.peopledblocation;
  actiondblocation = admin.actiondblocation;
  vdocdblocation = admin.vdocdblocation;
  usermanagementbtn = admin.usermanagementbtn;
  updatebtn = admin.updatebtn;
  usermanualbtn = admin.usermanualbtn;
  Checkforupdates1 = help->Checkforupdates1;
  Errors1 = help->Errors1;
  Readme1 = help->Readme1;
}

std::vector<qv::GridPage*> Tmainfrm::GridPages() const {
  // The package page and the administration page are not among them; the package page's layout is
  // loaded separately in LoadGridLayouts.
  return {products.get(),   lists.get(),   people.get(),
          actionplan.get(), logpage.get(), documents.get()};
}

// Start-up: each grid takes the layout of its file when the file exists;
// vcdgrd.dat serves both document grids. A file that can't be read fails
// its own grid alone (error box and error-log line under the start-up's
// tag): the grid keeps one column per field and the tables still open.
void Tmainfrm::LoadGridLayouts() {
  // Each grid's load runs in its own guard, so a failure in one grid does not stop the grids after
  // it.
  for (qv::GridPage* page : GridPages())
    for (qv::DataGrid* grid : page->Grids())
      state_.Guarded(QStringLiteral("MainFromCreate/"), [&] {
        // The layout file is found from the program folder and the grid's object name, which is
        // why the grids are given object names.
        qv::LoadGridLayout(
            *grid, qv::GridLayoutPath(state_.ProgramFolder(), grid->objectName().toStdString()));
      });
  state_.Guarded(QStringLiteral("MainFromCreate/"), [this] { package->LoadLayout(); });
}

void Tmainfrm::settingsbtnClick() { setfrm->ShowModal(); }

void Tmainfrm::CheckUpdate() { help->CheckUpdate(); }

void Tmainfrm::CheckProdVersions() { products->CheckProdVersions(); }

void Tmainfrm::ProductActivityClick() { products->ApplyActivityFilter(); }

void Tmainfrm::LoadPeopleList() { people->LoadPeopleList(); }

void Tmainfrm::closeEvent(QCloseEvent* event) {
  // A close while the program ends on a request (the session's end may
  // close the windows too) is left to that end's own steps.
  if (ending_ && !state_.TerminateRequested()) {
    event->ignore();
    return;
  }
  // Once termination is requested, the close is accepted without the question; otherwise the
  // answer of FormCloseQuery decides.
  if (state_.TerminateRequested() || FormCloseQuery())
    event->accept();
  else
    event->ignore();
}
