// The Partnumbers, List Manager and People pages on the main window: the
// pages take the window's grids of the three tables, their widgets take the
// grids' places on the tabs, and the window's buttons and menu items of
// these pages run the pages' commands.
#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/main_window.h"
#include "app/parts_pages.h"

namespace {

QAction* FileMenuItem(QMenuBar* bar, const char* text) {
  for (QAction* menu : bar->actions()) {
    if (!menu->menu()) continue;
    for (QAction* item : menu->menu()->actions())
      if (item->text() == QLatin1String(text)) return item;
  }
  return nullptr;
}

}  // namespace

void Tmainfrm::InstallPartsPages() {
  // Where the product grid stands before the page takes it over.
  QWidget* partnumbers = productgrid->parentWidget();
  const int list_tab = tabs->indexOf(listgrid);
  const int people_tab = tabs->indexOf(peoplegrid);
  const QString list_caption = tabs->tabText(list_tab);
  const QString people_caption = tabs->tabText(people_tab);
  tabs->removeTab(people_tab);
  tabs->removeTab(list_tab);
  auto* page_layout = qobject_cast<QVBoxLayout*>(partnumbers ? partnumbers->layout() : nullptr);
  const int grid_at = page_layout ? page_layout->indexOf(productgrid) : -1;
  if (page_layout) page_layout->removeWidget(productgrid);

  parts = std::make_unique<qv::PartsPages>(state_, this, productgrid, listgrid, peoplegrid);
  qv::PartsPages& p = *parts;
  p.context.set_status_text = [this](int panel, const QString& text) {
    if (panel >= 0 && panel < int(panels.size()) && panels[panel]) panels[panel]->setText(text);
  };
  p.context.audit = [this](const QString& category, const QString& text) {
    qv::WriteAuditRecord(state_, category, text);
  };

  // The grids' places go to the pages that now hold them.
  if (page_layout) page_layout->insertWidget(grid_at < 0 ? 0 : grid_at, p.products.Widget(), 1);
  tabs->insertTab(list_tab, p.lists.Widget(), list_caption);
  tabs->insertTab(people_tab, p.people.Widget(), people_caption);
  p.products.BindActivityButtons(showall, showactive, showinactive);

  // The top panel joins the window after the pages are in place.
  const auto click = [this](const char* name, std::function<void()> command) {
    QList<QPushButton*> buttons = findChildren<QPushButton*>(QLatin1String(name));
    for (auto* button : toppanel->findChildren<QPushButton*>(QLatin1String(name)))
      if (!buttons.contains(button)) buttons << button;
    for (auto* button : buttons) connect(button, &QPushButton::clicked, this, command);
  };
  click("addnewproductbtn", [&p] { p.products.addnewproductbtnClick(); });
  click("newproductbtn", [&p] { p.products.addnewproductbtnClick(); });
  click("makenewversionbtn", [&p] { p.products.makenewversionbtnClick(); });
  click("newlistbtn", [&p] { p.lists.newlistbtnClick(); });
  click("addpeoplebtn", [&p] { p.people.addpeoplebtnClick(); });
  const std::pair<const char*, std::function<void()>> items[] = {
      {"New product", [&p] { p.products.addnewproductbtnClick(); }},
      {"New list item", [&p] { p.lists.newlistbtnClick(); }},
      {"New person", [&p] { p.people.addpeoplebtnClick(); }}};
  for (const auto& [text, command] : items)
    if (QAction* item = FileMenuItem(menuBar(), text))
      connect(item, &QAction::triggered, this, command);

  // The top panel's "New version" follows the selection (tb_makenew).
  QPushButton* tb_makenew = nullptr;
  for (auto* button : toppanel->findChildren<QPushButton*>(QStringLiteral("makenewversionbtn")))
    tb_makenew = button;
  if (tb_makenew) tb_makenew->setEnabled(false);
  p.products.OnSelectionCommands = [tb_makenew](bool enabled) {
    if (tb_makenew) tb_makenew->setEnabled(enabled);
  };
}

void Tmainfrm::CheckProdVersions() {
  if (parts) parts->products.CheckProdVersions();
}

void Tmainfrm::ProductActivityClick() {
  if (parts) parts->products.ApplyActivityFilter();
}

void Tmainfrm::LoadPeopleList() {
  if (parts) parts->people.LoadPeopleList();
}
