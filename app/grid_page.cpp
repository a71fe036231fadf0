/*
 * Builds a page widget whose vertical layout holds one data grid, and binds every grid the page
 * makes to the page's single data source. NewGrid wires each grid's model errors into the app's
 * guarded error reporting. It also gives each grid a context menu whose "Table Setup" item runs
 * the setup dialog on the page's own grid and then saves that grid's layout. Extra grids and
 * widgets meant for the main window are held by QPointer, so deleted ones drop out. Teardown
 * detaches every live grid from the source before any widget is deleted.
 */
#include "app/grid_page.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/grid_layouts.h"
#include "app/logic/record_access.h"
#include "platform/ui/data_grid.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

// A grid that can't walk its table or read a record reports the failure
// while it paints, often once per record. The first failure of such a burst
// goes to the error box and the error log (tag: the grid's name) once the
// painting is over; the failures that come before that report is dismissed
// go with it.
void RouteGridErrors(DataGrid& grid, AppState& state, const QString& tag) {
  // Shared by the callback stored in the model and the queued report. While it is non-null a
  // report is already queued, so later failures in the same burst are dropped.
  auto pending = std::make_shared<std::exception_ptr>();
  grid.Model().OnError = [&grid, &state, tag, pending](const std::exception& error) {
    if (*pending) return;
    *pending = std::current_exception();  // the model reports from its catch blocks
    // Outside a catch block current_exception() is empty; a runtime_error carrying the same what()
    // text is reported instead.
    if (!*pending) *pending = std::make_exception_ptr(std::runtime_error(error.what()));
    // Queued on the grid, so the report runs from the event loop after painting has returned.
    QMetaObject::invokeMethod(
        &grid,
        [&state, tag, pending] {
          // Copied out before the rethrow. The pointer is reset only after Guarded returns, so
          // failures raised while the report is up are dropped, and the next burst is reported
          // again.
          const std::exception_ptr failure = *pending;
          state.Guarded(tag, [failure] { std::rethrow_exception(failure); });
          *pending = nullptr;
        },
        Qt::QueuedConnection);
  };
}

}  // namespace

// The button has no parent; whoever adds it to a layout or widget takes it.
QPushButton* NamedButton(const char* name, const QString& caption) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QLatin1String(name));
  return button;
}

GridPage::GridPage(RecordContext& context, TableId table, const char* grid_name,
                   const char* setup_name)
    : ctx_(context), table_(table), grid_name_(QLatin1String(grid_name)), setup_name_(setup_name) {
  // Parentless; the page owns it until the main window reparents it.
  widget_ = new QWidget;
  layout_ = new QVBoxLayout(widget_);
  source_.SetDataSet(&ctx_.state.Tables().Table(table));
  grid_ = NewGrid(grid_name, setup_name, &popup_, &administration_);
  // Stretch 1 gives the grid all spare height; widgets added above or below keep their size hints.
  layout_->addWidget(grid_, 1);
}

GridPage::~GridPage() { DeleteWidget(); }

// Once it has run, widget_ and grid_ read null (QPointer), so the destructor's second call finds
// little left to do.
void GridPage::DeleteWidget() {
  // The grids leave the data source before it goes.
  if (grid_) grid_->SetDataSource(nullptr);
  for (const QPointer<DataGrid>& grid : other_grids_)
    if (grid) grid->SetDataSource(nullptr);
  for (const QPointer<QWidget>& widget : loose_)
    if (widget && widget->parent() == nullptr) delete widget.data();
  loose_.clear();
  // Deletes grid_, its popup and every widget the layout parented along with it.
  delete widget_.data();
}

DataGrid* GridPage::NewGrid(const char* name, const char* setup_name, QMenu** popup_out,
                            QMenu** administration_out) {
  auto* grid = new DataGrid;
  grid->setObjectName(QLatin1String(name));
  grid->SetDataSource(&source_);
  RouteGridErrors(*grid, ctx_.state, QLatin1String(name) + u'/');

  auto* popup = new QMenu(grid);
  popup->setObjectName(QLatin1String(name) + QStringLiteral("popup"));
  QMenu* administration = popup->addMenu(QStringLiteral("&Administration"));
  // "Administration<n>" beside its "ableSetup<n>".
  administration->setObjectName(QStringLiteral("Administration") +
                                QLatin1String(setup_name).mid(qsizetype(strlen("ableSetup"))));
  QAction* setup = administration->addAction(QStringLiteral("&Table Setup"));
  setup->setObjectName(QLatin1String(setup_name));
  // For every grid this runs TableSetup on grid_, not on the grid that was clicked. Exceptions are
  // caught here because they cannot leave a Qt slot.
  QObject::connect(setup, &QAction::triggered, grid, [this] {
    try {
      TableSetup();
    } catch (...) {
      ShowUncaughtException(ctx_.state.Ui());
    }
  });
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      grid, &QWidget::customContextMenuRequested, popup,
      [grid, popup](const QPoint& at) { popup->popup(grid->viewport()->mapToGlobal(at)); });
  if (popup_out) *popup_out = popup;
  if (administration_out) *administration_out = administration;
  return grid;
}

DataGrid* GridPage::MakeGridOnTable(const char* name) {
  DataGrid* grid = NewGrid(name, setup_name_, nullptr, nullptr);
  // The extra grid reuses setup_name_, so its "Table Setup" item carries the same object name as
  // the page grid's.
  other_grids_.emplace_back(grid);
  return grid;
}

TDataSet* GridPage::OpenTable() const { return ctx_.OpenTable(table_); }

TDataSet* GridPage::CurrentRecord() const {
  TDataSet* db = OpenTable();
  // A record number of 0 means the table has no current record.
  return db != nullptr && CurrentRecNo(*db) > 0 ? db : nullptr;
}

TDataSet* GridPage::RecordForAdministrator() const {
  // Checked first, so message 10 appears even when the table is closed.
  if (!ctx_.state.IsAdmin) {
    ctx_.Box(10, mtWarning, {mbOK});
    return nullptr;
  }
  return CurrentRecord();
}

void GridPage::ConnectClick(QAbstractButton* button, std::function<void()> handler) {
  // The page widget is the context, so the connection ends when that widget is deleted.
  QObject::connect(button, &QAbstractButton::clicked, Widget(), std::move(handler));
}

bool GridPage::ConfirmDelete(TDataSet& table, const QString& audit_text) const {
  if (ctx_.Box(11, mtConfirmation, {mbYes, mbNo}) != mrYes) return false;
  // The audit line is written before Delete, so it stays even if Delete throws.
  ctx_.Audit(QString::fromLatin1(audit::Delete), audit_text);
  table.Delete();
  return true;
}

std::vector<DataGrid*> GridPage::Grids() const {
  std::vector<DataGrid*> grids;
  if (grid_) grids.push_back(grid_);
  for (const QPointer<DataGrid>& grid : other_grids_)
    if (grid) grids.push_back(grid);
  return grids;
}

void GridPage::TableSetup() {
  if (!grid_) return;
  ExecuteGridSetup(*grid_);
  SaveLayout();
}

void GridPage::SaveLayout() {
  if (grid_)
    SaveGridLayout(*grid_, GridLayoutPath(ctx_.state.ProgramFolder(), grid_name_.toStdString()));
}

void GridPage::AddAboveGrid(QLayout* layout) {
  // Inserts just above the grid and below earlier additions. With [grid], adding A at index 0
  // gives [A, grid]; adding B at indexOf(grid) = 1 gives [A, B, grid].
  layout_->insertLayout(layout_->indexOf(grid_), layout);
}

void GridPage::AddAboveGrid(QWidget* widget) {
  layout_->insertWidget(layout_->indexOf(grid_), widget);
}

// Appends at the end, below the grid and anything added below it before.
void GridPage::AddBelowGrid(QWidget* widget) { layout_->addWidget(widget); }

}  // namespace qv
