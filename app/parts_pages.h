// The part-version, list and people pages of the main window with their
// record dialogs, made and wired together in one place. The main window
// hands over its grids of the three tables (with their data sources and the
// "Administration" > "Table Setup" context menus) and puts the page widgets
// on its tabs; without grids handed over the pages make their own, bound to
// the tables by BindTables.
#pragma once

#include <QAction>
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
  PartsPages(AppState& state, QWidget* dialog_parent = nullptr, DataGrid* productgrid = nullptr,
             DataGrid* listgrid = nullptr, DataGrid* peoplegrid = nullptr);
  ~PartsPages();
  PartsPages(const PartsPages&) = delete;
  PartsPages& operator=(const PartsPages&) = delete;

  // Binds the pages' own grids to the tables; call after the tables were
  // opened (grids handed over are bound by their owner).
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

  // The list grid's "Administration" > "Open in Advanced Mode".
  QAction* OpeninAdvancedMode1 = nullptr;

 private:
  void WireGrids();
  void PaintProductCell(DrawColumnCellArgs& cell);

  bool own_grids_;
  TDataSource productsource_;
  TDataSource listsource_;
  TDataSource peoplesource_;
};

}  // namespace qv
