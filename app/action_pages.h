// The action plan page, the settings dialog, the two imports and the help
// menu with the about box, made together over the record context of the
// main window's pages (the main window installs them in
// main_window_actions.cpp; tests construct them over a context of their
// own).
#pragma once

#include "app/action_plan.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "app/settings_dialog.h"
#include "platform/db/dataset.h"
#include "platform/ui/data_grid.h"

namespace qv {

class ActionPages {
 public:
  // The dialogs are made as children of `dialog_parent` (the main window).
  ActionPages(RecordContext& context, QWidget* dialog_parent = nullptr);
  ~ActionPages();

  Tactionfrm actionfrm;
  ActionPlanPage actionplan;
  Tsetfrm setfrm;
  Imports imports;
  Taboutfrm aboutfrm;
  HelpMenu help;
  // The small grid of the CSV data set on the Administration page.
  DataGrid* importgrid;
  QPushButton* importcsvbtn;

 private:
  TDataSource importsrc_;
};

}  // namespace qv
