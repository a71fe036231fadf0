#include "app/parts_pages.h"

#include <QMenu>

#include "app/record_access.h"
#include "platform/ui/ansi_text.h"

namespace qv {

namespace {

const QDate kDayZero(1899, 12, 30);

// The grid's context menu: the one its owner gave it, or a new one with
// "Administration".
QMenu* PopupOf(DataGrid* grid) {
  if (auto* menu = grid->findChild<QMenu*>(grid->objectName() + QStringLiteral("popup")))
    return menu;
  auto* menu = new QMenu(grid);
  menu->setObjectName(grid->objectName() + QStringLiteral("popup"));
  menu->addMenu(QStringLiteral("Administration"));
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(grid, &QWidget::customContextMenuRequested, menu, [menu, grid](const QPoint& at) {
    menu->popup(grid->viewport()->mapToGlobal(at));
  });
  return menu;
}

QMenu* AdministrationOf(QMenu* popup) {
  for (QAction* a : popup->actions())
    if (a->menu() && a->text() == QLatin1String("Administration")) return a->menu();
  return popup->addMenu(QStringLiteral("Administration"));
}

DataGrid* NewGrid(const char* name) {
  auto* grid = new DataGrid;
  grid->setObjectName(QLatin1String(name));
  return grid;
}

}  // namespace

PartsPages::PartsPages(AppState& state, QWidget* dialog_parent, DataGrid* product_grid,
                       DataGrid* list_grid, DataGrid* people_grid)
    : context(state),
      listfrm(context, dialog_parent),
      peoplefrm(context, dialog_parent),
      productfrm(context, dialog_parent),
      lists(context, listfrm),
      people(context, peoplefrm),
      products(context, productfrm),
      productgrid(product_grid ? product_grid : NewGrid("productgrid")),
      listgrid(list_grid ? list_grid : NewGrid("listgrid")),
      peoplegrid(people_grid ? people_grid : NewGrid("peoplegrid")),
      own_grids_(product_grid == nullptr) {
  context.new_list_item = [this] { lists.newlistbtnClick(); };
  context.new_person = [this] { people.addpeoplebtnClick(); };
  products.SetGrid(productgrid);
  lists.SetGrid(listgrid);
  people.SetGrid(peoplegrid);
  WireGrids();
}

PartsPages::~PartsPages() {
  if (!own_grids_) return;
  productgrid->SetDataSource(nullptr);
  listgrid->SetDataSource(nullptr);
  peoplegrid->SetDataSource(nullptr);
}

void PartsPages::BindTables() {
  if (!own_grids_) return;
  const std::pair<TDataSource*, TableId> sources[] = {
      {&productsource_, TableId::productdb}, {&listsource_, TableId::listdb},
      {&peoplesource_, TableId::peopledb}};
  for (const auto& [source, id] : sources) source->SetDataSet(context.OpenTable(id));
  productgrid->SetDataSource(&productsource_);
  listgrid->SetDataSource(&listsource_);
  peoplegrid->SetDataSource(&peoplesource_);
}

void PartsPages::WireGrids() {
  productgrid->OnCellClick = [this](DataGrid&, int) { products.productgridCellClick(); };
  productgrid->OnDblClick = [this](DataGrid&) { products.editproductbtnClick(); };
  productgrid->OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    PaintProductCell(cell);
  };
  products.UsePopup(PopupOf(productgrid));

  listgrid->OnCellClick = [this](DataGrid&, int) { lists.listgridCellClick(); };
  listgrid->OnDblClick = [this](DataGrid&) { lists.editlistbtnClick(); };
  OpeninAdvancedMode1 =
      AdministrationOf(PopupOf(listgrid))->addAction(QStringLiteral("Open in Advanced Mode"));
  QObject::connect(OpeninAdvancedMode1, &QAction::triggered, listgrid,
                   [this] { lists.OpeninAdvancedMode1Click(); });

  peoplegrid->OnCellClick = [this](DataGrid&, int) { people.peoplegridCellClick(); };
  peoplegrid->OnDblClick = [this](DataGrid&) { people.editpeoplebtnClick(); };
}

void PartsPages::PaintProductCell(DrawColumnCellArgs& cell) {
  if (!cell.HasRecord()) return;
  context.state.Guarded(QStringLiteral("ProductGridDraw/"), [&] {
    ProductRow row;
    row.recid = cell.FieldText(QStringLiteral("RECID"));
    row.status = cell.FieldText(QStringLiteral("STATUS"));
    const Variant active = cell.FieldValue(QStringLiteral("ACTIVE"));
    row.active = !active.IsEmptyOrNull() && active.AsBoolean();
    const Variant deadline = cell.FieldValue(QStringLiteral("DEADLINE"));
    if (!deadline.IsEmptyOrNull())
      row.deadline = kDayZero.addDays(static_cast<qint64>(deadline.AsDateTime()));
    if (cell.FieldName() == QLatin1String("A_FLAG"))
      row.attachment_exists =
          products.ExistingAttachment(cell.FieldText(QStringLiteral("ATTACHMENT"))).has_value();
    const ProductCellPaint paint = products.CellPaint(cell.FieldName(), row);
    if (paint.font_color) {
      cell.font_color = *paint.font_color;
      cell.DefaultDrawColumnCell();
    }
    if (paint.picture >= 0) {
      cell.brush_color = cell.GridColor();
      cell.FillRect();
      cell.DrawPicture(ProductImages()[paint.picture]);
    }
    if (paint.overdue) {
      cell.brush_color = QColor(255, 0, 0);
      cell.DefaultDrawColumnCell();
    }
  });
}

}  // namespace qv
