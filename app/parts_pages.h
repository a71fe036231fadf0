// The part-version, list and people pages of the main window with their
// record dialogs and grids, made and wired together in one place: the main
// window constructs one PartsPages and puts its three page widgets on its
// tabs; tests construct it over an application state of their own.
#pragma once

#include <memory>

#include "app/lists_people.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "platform/db/dataset.h"
#include "platform/ui/data_grid.h"

namespace qv {

class PartsPages {
 public:
  // The dialogs are made as children of `dialog_parent` (the main window).
  PartsPages(AppState& state, QWidget* dialog_parent = nullptr);
  ~PartsPages();

  // Binds the grids to the tables; call after the tables were opened.
  void BindTables();

  RecordContext context;
  Tlistfrm listfrm;
  Tpeoplefrm peoplefrm;
  Tproductfrm productfrm;
  ListManagerPage lists;
  PeoplePage people;
  ProductPage products;
  DataGrid* productgrid;
  DataGrid* listgrid;
  DataGrid* peoplegrid;

  // The "Open in Advanced Mode" item of the list grid's context menu.
  QAction* OpeninAdvancedMode1;
  QAction* ableSetup2;
  QAction* ableSetup3;

 private:
  void WireProductGrid();
  void PaintProductCell(DrawColumnCellArgs& cell);

  TDataSource productsource_;
  TDataSource listsource_;
  TDataSource peoplesource_;
};

}  // namespace qv
