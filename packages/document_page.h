// The "Version Controlled Documents (VCD)" page of the main window: the
// document register (documents.dbf) in the grid `docgrid`, and File > "New
// Version Controlled Document". The package page shows the same register in
// `docgrid2` through this page's data source.
#pragma once

#include <QAction>

#include "app/grid_page.h"

namespace qv {

class DocumentPage : public GridPage {
 public:
  explicit DocumentPage(RecordContext& context);

  // File > "New Version Controlled Document".
  QAction* NewVersionControlledDocument1;
};

}  // namespace qv
