// The Action Plan page, the settings dialog, the imports and the Help menu
// on the main window: the action page takes the window's action grid and
// its tab, the CSV import its button and grid on the Administration page,
// and the window's buttons and menu items run their commands.
#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/action_pages.h"
#include "app/interface_language.h"
#include "app/main_window.h"
#include "app/parts_pages.h"

namespace {

// A menu item by its caption, in any menu or submenu of the bar.
QAction* MenuItem(const QList<QAction*>& actions, const QString& text) {
  for (QAction* action : actions) {
    if (action->menu()) {
      if (QAction* found = MenuItem(action->menu()->actions(), text)) return found;
    } else if (action->text() == text) {
      return action;
    }
  }
  return nullptr;
}

// The layout of `parent` that holds `widget` directly, searched through the
// nested layouts.
QBoxLayout* LayoutHolding(QLayout* layout, QWidget* widget) {
  if (layout == nullptr) return nullptr;
  if (layout->indexOf(widget) >= 0) return qobject_cast<QBoxLayout*>(layout);
  for (int i = 0; i < layout->count(); ++i)
    if (QBoxLayout* inner = LayoutHolding(layout->itemAt(i)->layout(), widget)) return inner;
  return nullptr;
}

}  // namespace

void Tmainfrm::InstallActionPages() {
  actions = std::make_unique<qv::ActionPages>(parts->context, this);
  qv::ActionPages& a = *actions;

  // The Action Plan tab: the page takes the grid's place.
  const int tab = tabs->indexOf(actiongrid);
  const QString caption = tabs->tabText(tab);
  tabs->removeTab(tab);
  a.actionplan.SetGrid(actiongrid);
  tabs->insertTab(tab, a.actionplan.Widget(), caption);
  a.actionplan.BindCountLabels(parts->products.opens, parts->products.expireds);
  QPushButton* actionbtn = toppanel->findChild<QPushButton*>(QStringLiteral("actionbtn"));
  if (actionbtn) {
    actionbtn->setEnabled(false);
    connect(actionbtn, &QPushButton::clicked, this, [&a] { a.actionplan.addactionbtnClick(); });
  }
  auto selection_commands = parts->products.OnSelectionCommands;
  parts->products.OnSelectionCommands = [selection_commands, actionbtn, &a](bool enabled) {
    if (selection_commands) selection_commands(enabled);
    a.actionplan.PartVersionSelected(enabled);
    if (actionbtn) actionbtn->setEnabled(enabled);
  };

  // The settings dialog's hold on the window.
  a.setfrm.OnTopPanel = [this](bool shown) {
    toppanel->setVisible(shown);
    HideorShowbuttonsontheTop1->setChecked(shown);
  };
  a.setfrm.OnResetListFilter = [this] {
    if (parts->lists.listfilter->count() > 0) parts->lists.listfilter->setCurrentIndex(0);
  };
  a.setfrm.OnLanguage = [this](const QString& chosen) {
    language = chosen;
    qv::ApplyInterfaceLanguage(state_.ProgramFolder(), chosen);
  };

  // The CSV import on the Administration page, the old-table import in the
  // Extra menu.
  if (QBoxLayout* commands = LayoutHolding(updatebtn->parentWidget()->layout(), updatebtn)) {
    commands->insertWidget(commands->indexOf(updatebtn), a.importcsvbtn);
    auto* box = new QGroupBox(QStringLiteral("CSV Import"));
    box->setObjectName(QStringLiteral("importbox"));
    (new QVBoxLayout(box))->addWidget(a.importgrid);
    if (auto* page = qobject_cast<QBoxLayout*>(updatebtn->parentWidget()->layout()))
      page->insertWidget(page->count() - 1, box, 1);
  }
  if (QAction* item = MenuItem(menuBar()->actions(),
                               QStringLiteral("Import from product.dbf to product_v1.dbf")))
    connect(item, &QAction::triggered, this,
            [&a] { a.imports.Importfromproductdbftoproductv1dbf1Click(); });

  // The Help menu and the help buttons.
  a.help.BindServerList(&serverlist, &serverlistIndex);
  const std::pair<const char*, void (qv::HelpMenu::*)()> items[] = {
      {"Website", &qv::HelpMenu::Website1Click},     {"Email", &qv::HelpMenu::Email1Click},
      {"Report a bug", &qv::HelpMenu::Reportabug1Click}, {"About", &qv::HelpMenu::About1Click}};
  for (const auto& [text, handler] : items)
    if (QAction* item = MenuItem(menuBar()->actions(), QLatin1String(text)))
      connect(item, &QAction::triggered, this, [&a, handler] { (a.help.*handler)(); });
  connect(CheckForUpdates1, &QAction::triggered, this, [&a] { a.help.Checkforupdates1Click(); });
  connect(Errors1, &QAction::triggered, this, [&a] { a.help.Errors1Click(); });
  connect(Readme1, &QAction::triggered, this, [&a] { a.help.Readme1Click(); });
  connect(updatebtn, &QPushButton::clicked, this, [&a] { a.help.Checkforupdates1Click(); });
  connect(usermanualbtn, &QPushButton::clicked, this, [&a] { a.help.usermanualbtnClick(); });
  if (auto* about = toppanel->findChild<QPushButton*>(QStringLiteral("aboutbtn")))
    connect(about, &QPushButton::clicked, this, [&a] { a.help.About1Click(); });
}

void Tmainfrm::settingsbtnClick() {
  if (actions) actions->setfrm.ShowModal();
}

void Tmainfrm::CheckUpdate() {
  if (actions) actions->help.CheckUpdate();
}
