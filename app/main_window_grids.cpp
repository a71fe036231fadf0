// The data grids of the main window: each shows its table through the
// window's data source for it, keeps its column layout in its file in the
// program folder (app/grid_layouts.h) and has the context menu
// "Administration" > "Table Setup". The pages add their own handlers (cell
// click, double click, painting) and menu items.
#include <QContextMenuEvent>
#include <QMenu>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/error_log.h"
#include "app/grid_layouts.h"
#include "app/main_window.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_setup.h"
#include "tables/dbf_dataset.h"

namespace {

// Runs the set-up dialog on a grid, then its after-execute step: the dialog
// saves whether the user confirmed or cancelled it.
void RunSetupThenSave(qv::DataGrid& grid, Tmainfrm& form, void (Tmainfrm::*after_execute)()) {
  qv::ExecuteGridSetup(grid);
  (form.*after_execute)();
}

// A grid that can't walk its table or read a record reports the failure
// while it paints, often once per record. The first failure of such a burst
// goes to the error box and the error log (tag: the grid's name) once the
// painting is over; the failures that come before that report is dismissed
// go with it.
void RouteGridErrors(qv::DataGrid& grid, qv::AppState& state, const QString& tag) {
  auto pending = std::make_shared<std::exception_ptr>();
  grid.Model().OnError = [&grid, &state, tag, pending](const std::exception& error) {
    if (*pending) return;
    *pending = std::current_exception();  // the model reports from its catch blocks
    if (!*pending) *pending = std::make_exception_ptr(std::runtime_error(error.what()));
    QMetaObject::invokeMethod(
        &grid,
        [&state, tag, pending] {
          const std::exception_ptr failure = *pending;
          state.Guarded(tag, [failure] { std::rethrow_exception(failure); });
          *pending = nullptr;
        },
        Qt::QueuedConnection);
  };
}

}  // namespace

qv::DataGrid* Tmainfrm::MakeDataGrid(const char* name, qv::TableId table, TDataSource& source,
                                     void (Tmainfrm::*table_setup)()) {
  auto* grid = new qv::DataGrid;
  grid->setObjectName(QLatin1String(name));
  source.SetDataSet(&state_.Tables().Table(table));
  grid->SetDataSource(&source);
  RouteGridErrors(*grid, state_, QLatin1String(name) + u'/');

  auto* popup = new QMenu(grid);
  popup->setObjectName(QLatin1String(name) + QStringLiteral("popup"));
  QMenu* administration = popup->addMenu(QStringLiteral("Administration"));
  connect(administration->addAction(QStringLiteral("Table Setup")), &QAction::triggered, this,
          [this, table_setup] {
            try {
              (this->*table_setup)();
            } catch (...) {
              qv::ShowUncaughtException(state_.Ui());
            }
          });
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid, &QWidget::customContextMenuRequested, popup,
          [grid, popup](const QPoint& at) { popup->popup(grid->viewport()->mapToGlobal(at)); });
  return grid;
}

// Start-up: each grid takes the layout of its file when the file exists;
// vcdgrd.dat serves both document grids. A file that can't be read fails
// its own grid alone (error box and error-log line under the start-up's
// tag): the grid keeps one column per field and the tables still open.
void Tmainfrm::LoadGridLayouts() {
  const struct {
    qv::DataGrid* grid;
    const char* name;
  } grids[] = {{productgrid, "productgrid"}, {listgrid, "listgrid"}, {peoplegrid, "peoplegrid"},
               {actiongrid, "actiongrid"},   {loggrid, "loggrid"},   {docgrid, "docgrid"},
               {docgrid2, "docgrid2"}};
  for (const auto& g : grids) {
    if (!g.grid) continue;
    state_.Guarded(QStringLiteral("MainFromCreate/"), [&] {
      qv::LoadGridLayout(*g.grid, qv::GridLayoutPath(state_.ProgramFolder(), g.name));
    });
  }
}

void Tmainfrm::ableSetup1Click() {
  RunSetupThenSave(*productgrid, *this, &Tmainfrm::productgridsetupAfterExecute);
}
void Tmainfrm::productgridsetupAfterExecute() {
  qv::SaveGridLayout(*productgrid, qv::GridLayoutPath(state_.ProgramFolder(), "productgrid"));
}

void Tmainfrm::ableSetup2Click() {
  RunSetupThenSave(*listgrid, *this, &Tmainfrm::listgridsetupAfterExecute);
}
void Tmainfrm::listgridsetupAfterExecute() {
  qv::SaveGridLayout(*listgrid, qv::GridLayoutPath(state_.ProgramFolder(), "listgrid"));
}

void Tmainfrm::ableSetup3Click() {
  RunSetupThenSave(*peoplegrid, *this, &Tmainfrm::peoplegridsetupAfterExecute);
}
void Tmainfrm::peoplegridsetupAfterExecute() {
  qv::SaveGridLayout(*peoplegrid, qv::GridLayoutPath(state_.ProgramFolder(), "peoplegrid"));
}

void Tmainfrm::ableSetup4Click() {
  RunSetupThenSave(*actiongrid, *this, &Tmainfrm::actiongridsetupAfterExecute);
}
void Tmainfrm::actiongridsetupAfterExecute() {
  qv::SaveGridLayout(*actiongrid, qv::GridLayoutPath(state_.ProgramFolder(), "actiongrid"));
}

void Tmainfrm::ableSetup5Click() {
  RunSetupThenSave(*loggrid, *this, &Tmainfrm::loggridsetupAfterExecute);
}
void Tmainfrm::loggridsetupAfterExecute() {
  qv::SaveGridLayout(*loggrid, qv::GridLayoutPath(state_.ProgramFolder(), "loggrid"));
}

// Both document grids set up the first one; the second takes the layout at
// the next start.
void Tmainfrm::ableSetup6Click() {
  RunSetupThenSave(*docgrid, *this, &Tmainfrm::vdocgridsetupAfterExecute);
}
void Tmainfrm::vdocgridsetupAfterExecute() {
  qv::SaveGridLayout(*docgrid, qv::GridLayoutPath(state_.ProgramFolder(), "docgrid"));
}
