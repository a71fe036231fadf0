/*
 * Builds the main window's widgets: the menu, the top button panel with the logo, the tab pages,
 * the status bar and two timers. The constructor creates these parts in a fixed order, then hands
 * the finished widgets to InstallPartsPages and InstallActionPages, which find many of them by
 * member, caption or object name and connect their commands. Widgets are kept in public members so
 * other code can reach them. The timers are created and connected here but not started. closeEvent
 * routes each window close through the close question unless the Exit command has already decided.
 */
#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/action_pages.h"
#include "app/parts_pages.h"
#include "platform/ui/data_grid.h"

// The destructor clears this pointer only when it still points at the window being destroyed.
Tmainfrm* mainfrm = nullptr;

namespace {

// One width per status bar panel index, so the five entries match the five panels BuildStatusBar
// creates.
constexpr int kPanelWidths[5] = {150, 70, 150, 50, 50};
// Both timers use this interval, in milliseconds.
constexpr int kTimerInterval = 2000;

// The button is made without a parent; the widget the layout is installed on becomes its parent.
// It is returned so the caller can connect or keep it.
QPushButton* AddButton(QLayout* layout, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QLatin1String(name));
  layout->addWidget(button);
  return button;
}

// The field only displays a location, so it is read-only.
QLineEdit* AddLocation(QFormLayout* form, const char* name, const QString& label) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QLatin1String(name));
  edit->setReadOnly(true);
  form->addRow(label, edit);
  return edit;
}

QTimer* MakeTimer(QObject* owner, const char* name) {
  auto* timer = new QTimer(owner);
  timer->setObjectName(QLatin1String(name));
  timer->setInterval(kTimerInterval);
  return timer;  // disabled until the start-up enables it
}

}  // namespace

// InstallPartsPages and InstallActionPages run after every Build step because they look up the
// widgets those steps create; InstallActionPages also uses the parts object, so it must come
// second.
Tmainfrm::Tmainfrm(qv::AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setObjectName(QStringLiteral("mainfrm"));
  setWindowTitle(QStringLiteral("Quorvel"));
  resize(1100, 720);
  BuildMenu();
  BuildTopPanel();
  BuildPages();
  BuildStatusBar();
  InstallPartsPages();
  InstallActionPages();

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(toppanel);
  // The tab widget gets stretch 1, so extra height goes to the pages, not to the top panel.
  layout->addWidget(tabs, 1);
  setCentralWidget(central);

  logintimer = MakeTimer(this, "logintimer");
  starttimer = MakeTimer(this, "starttimer");
  // Both handlers are start-up steps; nothing runs until something starts the timers.
  connect(logintimer, &QTimer::timeout, this, [this] { logintimerTimer(); });
  connect(starttimer, &QTimer::timeout, this, [this] { starttimerTimer(); });
}

Tmainfrm::~Tmainfrm() {
  if (mainfrm == this) mainfrm = nullptr;
}

// Several items here have no handler yet: the actions code finds Website, Email, Report a bug,
// About and the import item by caption, so changing a caption disconnects it.
void Tmainfrm::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->addAction(QStringLiteral("New product"));
  file->addAction(QStringLiteral("New list item"));
  file->addAction(QStringLiteral("New person"));
  file->addAction(QStringLiteral("New Version Controlled Document"));
  file->addSeparator();
  // Preferences and the Settings button both open the same settings dialog.
  connect(file->addAction(QStringLiteral("Preferences")), &QAction::triggered, this,
          [this] { settingsbtnClick(); });
  file->addSeparator();
  Exit1 = file->addAction(QStringLiteral("Exit"));
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
  HideorShowbuttonsontheTop1 = view->addAction(QStringLiteral("Show buttons on the Top"));
  HideorShowbuttonsontheTop1->setCheckable(true);
  // Starts checked to match the top panel, which is visible when built.
  HideorShowbuttonsontheTop1->setChecked(true);
  connect(HideorShowbuttonsontheTop1, &QAction::triggered, this,
          [this] { HideorShowbuttonsontheTop1Click(); });
  ShowVCDdatabaseonPackagePage1 = view->addAction(QStringLiteral("Show VCD database on Package Page"));
  ShowVCDdatabaseonPackagePage1->setCheckable(true);
  ShowVCDdatabaseonPackagePage1->setChecked(true);

  QMenu* extra = menuBar()->addMenu(QStringLiteral("Extra"));
  extra->addMenu(QStringLiteral("Database Import"))
      ->addAction(QStringLiteral("Import from product.dbf to product_v1.dbf"));

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->addAction(QStringLiteral("Website"));
  help->addAction(QStringLiteral("Email"));
  help->addAction(QStringLiteral("Report a bug"));
  CheckForUpdates1 = help->addAction(QStringLiteral("Check for updates"));
  Errors1 = help->addAction(QStringLiteral("Errors"));
  Readme1 = help->addAction(QStringLiteral("Readme"));
  help->addSeparator();
  help->addAction(QStringLiteral("About"));
}

// The actions code looks up actionbtn and aboutbtn by object name, so these names must stay as
// they are.
void Tmainfrm::BuildTopPanel() {
  toppanel = new QWidget;
  toppanel->setObjectName(QStringLiteral("toppanel"));
  auto* row = new QHBoxLayout(toppanel);
  row->setContentsMargins(0, 0, 0, 0);
  AddButton(row, "addnewproductbtn", QStringLiteral("New product"));
  AddButton(row, "makenewversionbtn", QStringLiteral("New version"));
  AddButton(row, "newlistbtn", QStringLiteral("New list item"));
  AddButton(row, "actionbtn", QStringLiteral("New action"));
  AddButton(row, "addpeoplebtn", QStringLiteral("New person"));
  connect(AddButton(row, "settingsbtn", QStringLiteral("Settings")), &QPushButton::clicked, this,
          [this] { settingsbtnClick(); });
  AddButton(row, "aboutbtn", QStringLiteral("About"));
  connect(AddButton(row, "topexitbtn", QStringLiteral("Exit")), &QPushButton::clicked, this,
          [this] { Exit1Click(); });
  row->addStretch(1);

  companylogo = new QLabel;
  companylogo->setObjectName(QStringLiteral("companylogo"));
  companylogo->setFixedSize(160, 48);
  companylogo->setScaledContents(true);
  // With this policy a right click on the logo shows its actions as a context menu, here just
  // SelectCompanyLogo1.
  companylogo->setContextMenuPolicy(Qt::ActionsContextMenu);
  SelectCompanyLogo1 = new QAction(QStringLiteral("Set Company Logo"), companylogo);
  companylogo->addAction(SelectCompanyLogo1);
  connect(SelectCompanyLogo1, &QAction::triggered, this, [this] { SelectCompanyLogo1Click(); });
  row->addWidget(companylogo);
}

// Where the package grid goes; until it is in place an empty view stands in.
QWidget* Tmainfrm::MakeGrid(const char* name) {
  auto* view = new QTableView;
  view->setObjectName(QLatin1String(name));
  // Selection is by whole rows and no edit trigger is set, so the view is read-only.
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return view;
}

QWidget* Tmainfrm::BuildPartnumbersPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // The member pointer passed last is the Table Setup handler for this grid's context menu.
  productgrid = MakeDataGrid("productgrid", qv::TableId::productdb, productsrc,
                             &Tmainfrm::ableSetup1Click);
  layout->addWidget(productgrid, 1);

  auto* bottom = new QWidget;
  bottom->setObjectName(QStringLiteral("bottompanel"));
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(0, 0, 0, 0);
  remark = new QPlainTextEdit;
  remark->setObjectName(QStringLiteral("remark"));
  remark->setMaximumHeight(90);
  row->addWidget(remark, 1);

  auto* activity = new QGroupBox;
  auto* radios = new QVBoxLayout(activity);
  showall = new QRadioButton(QStringLiteral("All"));
  showactive = new QRadioButton(QStringLiteral("Active"));
  showinactive = new QRadioButton(QStringLiteral("Inactive"));
  showall->setObjectName(QStringLiteral("showall"));
  showactive->setObjectName(QStringLiteral("showactive"));
  showinactive->setObjectName(QStringLiteral("showinactive"));
  // The three radio buttons share the group box as parent, so at most one can be checked at a
  // time; none is checked here.
  for (QRadioButton* r : {showall, showactive, showinactive}) radios->addWidget(r);
  row->addWidget(activity);

  auto* buttons = new QVBoxLayout;
  AddButton(buttons, "newproductbtn", QStringLiteral("New"));
  quitbtn = AddButton(buttons, "quitbtn", QStringLiteral("Exit"));
  // quitbtn, exitbtn, topexitbtn and the Exit menu item all run Exit1Click.
  connect(quitbtn, &QPushButton::clicked, this, [this] { Exit1Click(); });
  row->addLayout(buttons);
  layout->addWidget(bottom);
  return page;
}

// A vertical splitter holds NextGrid1 above the document group; docgrid2 shows the same table
// through the same docsrc as the docgrid tab.
QWidget* Tmainfrm::BuildPackagePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  Splitter1 = new QSplitter(Qt::Vertical);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  NextGrid1 = MakeGrid("NextGrid1");
  Splitter1->addWidget(NextGrid1);
  bottomgroupbox = new QGroupBox(QStringLiteral("Version Controlled Documents"));
  bottomgroupbox->setObjectName(QStringLiteral("bottomgroupbox"));
  auto* box = new QVBoxLayout(bottomgroupbox);
  docgrid2 = MakeDataGrid("docgrid2", qv::TableId::docdb, docsrc,
                          &Tmainfrm::ableSetup6Click);
  box->addWidget(docgrid2);
  Splitter1->addWidget(bottomgroupbox);
  layout->addWidget(Splitter1);
  return page;
}

// The actions code finds the layout holding updatebtn, inserts the CSV button there, and puts its
// group box just before the last item of this page layout, which is the command column; changing
// this structure moves or drops those widgets.
QWidget* Tmainfrm::BuildAdministrationPage() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);

  auto* locations = new QGroupBox(QStringLiteral("Database"));
  auto* form = new QFormLayout(locations);
  productdblocation = AddLocation(form, "productdblocation", QStringLiteral("Products"));
  listdblocation = AddLocation(form, "listdblocation", QStringLiteral("Lists"));
  peopledblocation = AddLocation(form, "peopledblocation", QStringLiteral("People"));
  actiondblocation = AddLocation(form, "actiondblocation", QStringLiteral("Actions"));
  vdocdblocation = AddLocation(form, "vdocdblocation", QStringLiteral("Documents"));
  layout->addWidget(locations, 1);

  auto* commands = new QVBoxLayout;
  backupbtn = AddButton(commands, "backupbtn", QStringLiteral("Backup"));
  dbrepairbtn = AddButton(commands, "dbrepairbtn", QStringLiteral("Database Repair"));
  deletelogbtn = AddButton(commands, "deletelogbtn", QStringLiteral("Delete Log Database"));
  usermanagementbtn = AddButton(commands, "usermanagementbtn", QStringLiteral("User Management"));
  // updatebtn and usermanualbtn get their handlers in InstallActionPages, not here.
  updatebtn = AddButton(commands, "updatebtn", QStringLiteral("Check for updates"));
  usermanualbtn = AddButton(commands, "usermanualbtn", QStringLiteral("User Manual"));
  commands->addStretch(1);
  exitbtn = AddButton(commands, "exitbtn", QStringLiteral("Exit"));
  layout->addLayout(commands);

  connect(backupbtn, &QPushButton::clicked, this, [this] { backupbtnClick(); });
  connect(dbrepairbtn, &QPushButton::clicked, this, [this] { dbrepairbtnClick(); });
  connect(deletelogbtn, &QPushButton::clicked, this, [this] { deletelogbtnClick(); });
  connect(exitbtn, &QPushButton::clicked, this, [this] { Exit1Click(); });
  return page;
}

void Tmainfrm::BuildPages() {
  tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->addTab(BuildPartnumbersPage(), QStringLiteral("Partnumbers"));
  tabs->addTab(BuildPackagePage(), QStringLiteral("PPAP / PPF Package"));
  // The Action Plan tab is later removed and replaced by the action page at the same index with
  // the same caption.
  docgrid = MakeDataGrid("docgrid", qv::TableId::docdb, docsrc,
                         &Tmainfrm::ableSetup6Click);
  tabs->addTab(docgrid, QStringLiteral("Version Controlled Documents (VCD)"));
  actiongrid = MakeDataGrid("actiongrid", qv::TableId::actiondb, actionsrc,
                            &Tmainfrm::ableSetup4Click);
  tabs->addTab(actiongrid, QStringLiteral("Action Plan"));
  listgrid = MakeDataGrid("listgrid", qv::TableId::listdb, listsrc,
                          &Tmainfrm::ableSetup2Click);
  tabs->addTab(listgrid, QStringLiteral("List Manager"));
  peoplegrid = MakeDataGrid("peoplegrid", qv::TableId::peopledb, peoplesrc,
                            &Tmainfrm::ableSetup3Click);
  tabs->addTab(peoplegrid, QStringLiteral("People"));
  loggrid = MakeDataGrid("loggrid", qv::TableId::logdb, logsrc,
                         &Tmainfrm::ableSetup5Click);
  tabs->addTab(loggrid, QStringLiteral("Log"));
  tabs->addTab(BuildAdministrationPage(), QStringLiteral("Administration"));
}

void Tmainfrm::BuildStatusBar() {
  statbar = statusBar();
  statbar->setObjectName(QStringLiteral("statbar"));
  statbar->setSizeGripEnabled(false);
  // Panels are stored by index, so code that sets panel text uses 0 to 4 as listed in the header.
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel;
    panel->setObjectName(QStringLiteral("statbarpanel%1").arg(i));
    panel->setTextFormat(Qt::PlainText);
    panel->setFixedWidth(kPanelWidths[i]);
    // Panels 0 to 3 are centred; panel 4 is left-aligned and vertically centred.
    panel->setAlignment(i < 4 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    panel->setFrameShape(QFrame::StyledPanel);
    statbar->addWidget(panel);
    panels[i] = panel;
  }
}

void Tmainfrm::closeEvent(QCloseEvent* event) {
  // closing_without_question_ skips the question; otherwise FormCloseQuery decides, and ignoring
  // the event keeps the window open.
  if (closing_without_question_ || FormCloseQuery())
    event->accept();
  else
    event->ignore();
}
