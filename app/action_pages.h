// The action plan page, the settings dialog, the two imports and the help
// menu with the about box, made together over the record context of the
// main window's pages (the main window composes them; tests construct them
// over a context of their own).
#pragma once

#include "app/action_plan.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "app/settings_dialog.h"

namespace qv {

class ActionPages {
 public:
  // The dialogs are made as children of `dialog_parent` (the main window).
  explicit ActionPages(RecordContext& context, QWidget* dialog_parent = nullptr);

  Tactionfrm actionfrm;
  ActionPlanPage actionplan;
  Tsetfrm setfrm;
  Imports imports;
  Taboutfrm aboutfrm;
  HelpMenu help;
};

}  // namespace qv
