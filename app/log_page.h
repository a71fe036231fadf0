// The "Log" page of the main window: the audit log (log.dbf) in the grid
// `loggrid`, whose FLAG column shows each record's category icon. Its
// commands on the file as a whole (emptying it) are on the Administration
// page.
#pragma once

#include "app/grid_page.h"

namespace qv {

class LogPage : public GridPage {
 public:
  explicit LogPage(RecordContext& context);

  // Paints the category icon into the FLAG cell of a record with a user.
  void loggridDrawColumnCell(DrawColumnCellArgs& cell);
};

}  // namespace qv
