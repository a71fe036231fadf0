#include "packages/document_page.h"

namespace qv {

DocumentPage::DocumentPage(RecordContext& context)
    : GridPage(context, TableId::docdb, "docgrid", "ableSetup6") {
  NewVersionControlledDocument1 =
      new QAction(QStringLiteral("New Version Controlled Document"), Widget());
  NewVersionControlledDocument1->setObjectName(QStringLiteral("NewVersionControlledDocument1"));
}

}  // namespace qv
