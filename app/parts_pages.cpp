#include "app/parts_pages.h"

#include <QMenu>

#include "app/record_access.h"
#include "platform/ui/ansi_text.h"

namespace qv {

namespace {

QMenu* AdministrationMenu(DataGrid* grid, QAction*& setup) {
  auto* menu = new QMenu(grid);
  QMenu* admin = menu->addMenu(QStringLiteral("Administration"));
  setup = admin->addAction(QStringLiteral("Table Setup"));
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(grid, &QWidget::customContextMenuRequested, grid,
                   [menu, grid](const QPoint& at) { menu->popup(grid->mapToGlobal(at)); });
  return admin;
}

const QDate kDayZero(1899, 12, 30);

}  // namespace

PartsPages::PartsPages(AppState& state, QWidget* dialog_parent)
    : context(state),
      listfrm(context, dialog_parent),
      peoplefrm(context, dialog_parent),
      productfrm(context, dialog_parent),
      lists(context, listfrm),
      people(context, peoplefrm),
      products(context, productfrm) {
  context.new_list_item = [this] { lists.newlistbtnClick(); };
  context.new_person = [this] { people.addpeoplebtnClick(); };

  productgrid = new DataGrid;
  productgrid->setObjectName(QStringLiteral("productgrid"));
  listgrid = new DataGrid;
  listgrid->setObjectName(QStringLiteral("listgrid"));
  peoplegrid = new DataGrid;
  peoplegrid->setObjectName(QStringLiteral("peoplegrid"));
  products.SetGrid(productgrid);
  lists.SetGrid(listgrid);
  people.SetGrid(peoplegrid);
  WireProductGrid();

  listgrid->OnCellClick = [this](DataGrid&, int) { lists.listgridCellClick(); };
  listgrid->OnDblClick = [this](DataGrid&) { lists.editlistbtnClick(); };
  QMenu* list_admin = AdministrationMenu(listgrid, ableSetup2);
  OpeninAdvancedMode1 = list_admin->addAction(QStringLiteral("Open in Advanced Mode"));
  QObject::connect(OpeninAdvancedMode1, &QAction::triggered, listgrid,
                   [this] { lists.OpeninAdvancedMode1Click(); });
  peoplegrid->OnCellClick = [this](DataGrid&, int) { people.peoplegridCellClick(); };
  peoplegrid->OnDblClick = [this](DataGrid&) { people.editpeoplebtnClick(); };
  AdministrationMenu(peoplegrid, ableSetup3);
}

PartsPages::~PartsPages() {
  productgrid->SetDataSource(nullptr);
  listgrid->SetDataSource(nullptr);
  peoplegrid->SetDataSource(nullptr);
}

void PartsPages::BindTables() {
  const std::pair<TDataSource*, TableId> sources[] = {
      {&productsource_, TableId::productdb}, {&listsource_, TableId::listdb},
      {&peoplesource_, TableId::peopledb}};
  for (const auto& [source, id] : sources) source->SetDataSet(context.OpenTable(id));
  productgrid->SetDataSource(&productsource_);
  listgrid->SetDataSource(&listsource_);
  peoplegrid->SetDataSource(&peoplesource_);
}

void PartsPages::WireProductGrid() {
  productgrid->OnCellClick = [this](DataGrid&, int) { products.productgridCellClick(); };
  productgrid->OnDblClick = [this](DataGrid&) { products.editproductbtnClick(); };
  productgrid->OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    PaintProductCell(cell);
  };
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
