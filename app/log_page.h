// The "Log" page of the main window: the audit log (log.dbf) in the grid
// `loggrid`. Its commands on the file as a whole (emptying it) are on the
// Administration page.
#pragma once

#include "app/grid_page.h"

namespace qv {

class LogPage : public GridPage {
 public:
  explicit LogPage(RecordContext& context) : GridPage(context, TableId::logdb, "loggrid", "ableSetup5") {}
};

}  // namespace qv
