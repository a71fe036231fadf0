// The base of the main window's pages that show one table in a data grid
// (part versions, lists, people, action plan, log, documents): the page's
// widget with the grid in its place, the grid bound to its table through the
// page's data source, the grid's context menu with "Administration" >
// "Table Setup", and the grid's column layout in its file in the program
// folder (app/grid_layouts.h).
//
// A page makes its own commands (buttons on the page, top-panel buttons,
// menu items) and connects them to its handlers; the main window only puts
// the page on its tab and the page's top-panel buttons and menu items in
// its top panel and menus. Widgets a page makes for the main window and
// nobody takes (a page made without a main window) go with the page.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "app/record_forms.h"
#include "platform/db/dataset.h"
#include "platform/ui/data_grid.h"

class QAbstractButton;
class QBoxLayout;
class QLayout;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace qv {

// A push button with its object name (the name commands are found by).
QPushButton* NamedButton(const char* name, const QString& caption);

class GridPage {
 public:
  // `grid_name` is the grid's object name; it also names its layout file.
  // `setup_name` names the context menu's "Table Setup" item.
  GridPage(RecordContext& context, TableId table, const char* grid_name, const char* setup_name);
  virtual ~GridPage();
  GridPage(const GridPage&) = delete;
  GridPage& operator=(const GridPage&) = delete;

  QWidget* Widget() const { return widget_; }
  DataGrid* Grid() const { return grid_; }
  // The page's table; nullptr when it is closed.
  TDataSet* OpenTable() const;
  // The page's table on its current record; nullptr when it is closed or
  // shows no record.
  TDataSet* CurrentRecord() const;
  // The page's table on its current record for a command only an
  // administrator may give: nullptr after message 10 when the user is not
  // one, and nullptr when the table is closed or shows no record.
  TDataSet* RecordForAdministrator() const;
  // Asks message 11 whether to delete the current record; confirmed, writes
  // the audit line ("Delete" with `audit_text`) and deletes it. True when
  // the record was deleted.
  bool ConfirmDelete(TDataSet& table, const QString& audit_text) const;

  // The grid's context menu and its "Administration" submenu.
  QMenu* Popup() const { return popup_; }
  QMenu* AdministrationMenu() const { return administration_; }

  // The page's grids: its own first, then those made by MakeGridOnTable.
  // Each keeps its layout in the file its name gives it.
  std::vector<DataGrid*> Grids() const;
  // The grid's "Table Setup" (the items ableSetup1 .. ableSetup6 of the
  // pages): the set-up dialog, then the layout saved to the grid's file
  // whether the user confirmed or cancelled (the grid's setupAfterExecute).
  void TableSetup();
  void SaveLayout();

  // Another grid on the page's table through the same data source (the
  // document list of the package page); its "Table Setup" sets up this
  // page's grid. The grid goes to the caller's layout.
  DataGrid* MakeGridOnTable(const char* name);

 protected:
  // Runs a handler of the page when the button (push or radio) is clicked.
  template <class Page>
  void OnClick(QAbstractButton* button, void (Page::*handler)()) {
    ConnectClick(button, [page = static_cast<Page*>(this), handler] { (page->*handler)(); });
  }
  // Puts commands above or below the grid on the page.
  void AddAboveGrid(QLayout* layout);
  void AddAboveGrid(QWidget* widget);
  void AddBelowGrid(QWidget* widget);
  // Takes the page's widget down now: for a page whose handlers must not
  // run while its own members are gone (a focus change during the widget's
  // deletion ends the editing of a box). The base does it otherwise.
  void DeleteWidget();
  // Keeps a widget made for the main window (a top-panel button) so that
  // it goes with the page when the main window never took it.
  template <class W>
  W* ForMainWindow(W* widget) {
    loose_.emplace_back(widget);
    return widget;
  }

  RecordContext& ctx_;

 private:
  void ConnectClick(QAbstractButton* button, std::function<void()> handler);
  DataGrid* NewGrid(const char* name, const char* setup_name, QMenu** popup,
                    QMenu** administration);

  TableId table_;
  QString grid_name_;
  const char* setup_name_;
  QPointer<QWidget> widget_;
  QVBoxLayout* layout_;
  QPointer<DataGrid> grid_;
  QMenu* popup_ = nullptr;
  QMenu* administration_ = nullptr;
  TDataSource source_;
  std::vector<QPointer<DataGrid>> other_grids_;
  std::vector<QPointer<QWidget>> loose_;
};

}  // namespace qv
