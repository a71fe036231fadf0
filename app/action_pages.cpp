#include "app/action_pages.h"

namespace qv {

ActionPages::ActionPages(RecordContext& context, QWidget* dialog_parent)
    : actionfrm(context, dialog_parent),
      actionplan(context, actionfrm),
      setfrm(context, dialog_parent),
      imports(context),
      aboutfrm(context, dialog_parent),
      help(context, aboutfrm) {
  importgrid = new DataGrid;
  importgrid->setObjectName(QStringLiteral("importgrid"));
  importsrc_.SetDataSet(&imports.csvdb);
  importgrid->SetDataSource(&importsrc_);
  importcsvbtn = new QPushButton(QStringLiteral("CSV Import"));
  importcsvbtn->setObjectName(QStringLiteral("importcsvbtn"));
  QObject::connect(importcsvbtn, &QPushButton::clicked, importcsvbtn,
                   [this] { imports.importcsvbtnClick(); });
}

ActionPages::~ActionPages() {
  importgrid->SetDataSource(nullptr);
  // Widgets the main window did not take are this object's.
  if (importgrid->parent() == nullptr) delete importgrid;
  if (importcsvbtn->parent() == nullptr) delete importcsvbtn;
}

}  // namespace qv
