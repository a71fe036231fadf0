/*
 * Builds the Administration page widget in three columns: read-only table locations, the CSV
 * import grid, and a column of command buttons. The grid shows the imports' csvdb through a data
 * source the page owns. Backup, repair and the log command go to this page's handlers; the CSV
 * import, update check and user manual go to the Imports and HelpMenu objects passed in, which are
 * held by reference. User Management is only created here and gets no connection.
 */
#include "app/administration_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/form_captions.h"
#include "app/grid_page.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "platform/ui/data_grid.h"

namespace qv {

namespace {

// Each location is shown in a read-only line edit with a caption, so it can be selected but not
// changed.
QLineEdit* AddLocation(QFormLayout* form, const char* name, const QString& label) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QLatin1String(name));
  edit->setReadOnly(true);
  form->addRow(CaptionFor(edit, label), edit);
  return edit;
}

}  // namespace

AdministrationPage::AdministrationPage(RecordContext& context, Imports& imports, HelpMenu& help)
    : ctx_(context) {
  widget_ = new QWidget;
  QWidget* page = widget_;
  auto* layout = new QHBoxLayout(page);

  auto* locations = new QGroupBox(QStringLiteral("Database"));
  locations->setObjectName(QStringLiteral("databasegrp"));
  auto* form = new QFormLayout(locations);
  productdblocation = AddLocation(form, "productdblocation", QStringLiteral("Products"));
  listdblocation = AddLocation(form, "listdblocation", QStringLiteral("Lists"));
  peopledblocation = AddLocation(form, "peopledblocation", QStringLiteral("People"));
  actiondblocation = AddLocation(form, "actiondblocation", QStringLiteral("Actions"));
  vdocdblocation = AddLocation(form, "vdocdblocation", QStringLiteral("Documents"));
  layout->addWidget(locations, 1);

  importgrid = new DataGrid;
  importgrid->setObjectName(QStringLiteral("importgrid"));
  // The grid reads imports.csvdb through importsrc_, so that Imports object must outlive the page.
  importsrc_.SetDataSet(&imports.csvdb);
  importgrid->SetDataSource(&importsrc_);
  auto* box = new QGroupBox(QStringLiteral("CSV Import"));
  box->setObjectName(QStringLiteral("importbox"));
  (new QVBoxLayout(box))->addWidget(importgrid);
  layout->addWidget(box, 1);

  auto* commands = new QVBoxLayout;
  backupbtn = NamedButton("backupbtn", QStringLiteral("Backup"));
  dbrepairbtn = NamedButton("dbrepairbtn", QStringLiteral("Database Repair"));
  deletelogbtn = NamedButton("deletelogbtn", QStringLiteral("Delete Log Database"));
  usermanagementbtn = NamedButton("usermanagementbtn", QStringLiteral("User Management"));
  importcsvbtn = NamedButton("importcsvbtn", QStringLiteral("CSV Import"));
  updatebtn = NamedButton("updatebtn", QStringLiteral("Check for updates"));
  usermanualbtn = NamedButton("usermanualbtn", QStringLiteral("User Manual"));
  for (QPushButton* b : {backupbtn, dbrepairbtn, deletelogbtn, usermanagementbtn, importcsvbtn,
                         updatebtn, usermanualbtn})
    commands->addWidget(b);
  commands->addStretch(1);
  layout->addLayout(commands);

  // Every click connection uses the page widget as its context, so it ends when the widget is
  // destroyed.
  const auto on = [page](QPushButton* b, std::function<void()> handler) {
    QObject::connect(b, &QPushButton::clicked, page, std::move(handler));
  };
  on(backupbtn, [this] { backupbtnClick(); });
  on(dbrepairbtn, [this] { dbrepairbtnClick(); });
  on(deletelogbtn, [this] { deletelogbtnClick(); });
  on(importcsvbtn, [&imports] { imports.importcsvbtnClick(); });
  on(updatebtn, [&help] { help.Checkforupdates1Click(); });
  on(usermanualbtn, [&help] { help.usermanualbtnClick(); });
}

AdministrationPage::~AdministrationPage() {
  // A null QPointer means the widget, together with the grid inside it, is already gone; otherwise
  // the grid is unhooked from importsrc_ before both are torn down.
  if (widget_) importgrid->SetDataSource(nullptr);
  delete widget_.data();
}

}  // namespace qv
