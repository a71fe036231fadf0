/*
 * Shows the rows of one package in a flat Qt table. PackageGridModel owns the row vector and turns
 * each cell into display text, a check state or, for date columns, a QDate. PackageCellDelegate
 * supplies the date and choice-list editors and paints the completion bar. PackageGrid is the view
 * that joins them and keeps the column layout and the CreatedBy sort state. An edit goes from an
 * editor through setModelData into setData, which changes the row and calls ChangedCell so views
 * and listeners hear of it. A dragged row carries only its index as text, and the drop moves it
 * inside the model.
 */
#include "packages/package_grid.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "platform/ui/date_box.h"

namespace qv {

namespace {

// Drag data is the dragged row's index as decimal text under this type; mimeTypes offers no other,
// and dropMimeData turns down data without it.
constexpr const char* kRowMime = "application/x-quorvel-package-row";
// Day counts are measured from this date: 0 is this day, 1.0 is 1899-12-31, 2.0 is 1900-01-01.
const QDate kDayZero(1899, 12, 30);

bool IsDateColumn(int column) { return IsPackageDateColumn(column); }
// Marked is listed too, but flags gives it the check-box flag, not the editable one; setData
// consults this list before taking an edit.
bool IsEditableColumn(int column) {
  return column == kMarkedColumn || IsDateColumn(column) || column == kCreatedByColumn ||
         column == kCommentColumn;
}

// Only the whole day counts: floor drops the time of day and rounds negatives down, so 1.75 gives
// 1899-12-31 and -0.5 gives 1899-12-29.
QDate DateOfValue(TDateTime value) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(value)));
}
// Inverse of DateOfValue for whole days, e.g. 1900-01-01 gives 2.0; the time of day is always
// zero.
TDateTime ValueOfDate(const QDate& date) { return static_cast<TDateTime>(kDayZero.daysTo(date)); }

// The in-cell editor of a date: the date box of the program's format with
// "None" (the cell holds no date) and "Today" beside it, as the item
// dialog's date boxes offer them. "Today" is the day it is pressed on, also
// when the editor was opened before midnight.
class DateCellEditor : public QWidget {
 public:
  DateCellEditor(QWidget* parent, const PackageGrid& grid) : QWidget(parent), grid_(grid) {
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    edit = new DateEdit(this);
    edit->setObjectName(QStringLiteral("dateEdit"));
    // Any change of the shown date, by typing or by "Today", drops kept, so the shown date is what
    // gets written.
    connect(edit, &QDateEdit::dateChanged, this, [this] { kept.reset(); });
    none = new QToolButton(this);
    none->setObjectName(QStringLiteral("noneButton"));
    none->setText(QStringLiteral("None"));
    now = new QToolButton(this);
    now->setObjectName(QStringLiteral("todayButton"));
    now->setText(QStringLiteral("Today"));
    layout->addWidget(edit, 1);
    layout->addWidget(none);
    layout->addWidget(now);
    // Focus goes to the inner date box, so typing after the editor opens edits the date directly.
    setFocusProxy(edit);
  }
  DateEdit* edit;
  QToolButton* none;
  QToolButton* now;
  // Asks the grid, so a clock given through PackageGrid::SetToday also drives the "Today" button
  // and the opening date.
  QDate Today() const { return grid_.Today(); }
  // Set by "None" and reset by "Today"; while true, setModelData writes no date.
  bool cleared = false;
  // The cell's date when the editor can't show it (before the year 100):
  // written back as it is unless another date is chosen.
  std::optional<QDate> kept;

 private:
  const PackageGrid& grid_;
};

QFont GridFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  return font;
}

// Editors of the editable columns and the bar of "% Complete".
class PackageCellDelegate : public QStyledItemDelegate {
 public:
  explicit PackageCellDelegate(PackageGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  // Date cells get the composite editor whose buttons commit at once; CreatedBy gets an editable
  // combo, so names outside the choices can be typed; other editable columns use the default
  // editor.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (IsDateColumn(index.column())) {
      auto* editor = new DateCellEditor(parent, grid_);
      // commitData and closeEditor are signals while this method is const, hence the cast;
      // commitData comes first so setModelData reads the editor before it is closed.
      auto* self = const_cast<PackageCellDelegate*>(this);
      const auto commit = [self, editor] {
        emit self->commitData(editor);
        emit self->closeEditor(editor);
      };
      // "None" commits with cleared set, so setModelData passes an empty QVariant and setData
      // clears the date.
      QObject::connect(editor->none, &QToolButton::clicked, editor, [editor, commit] {
        editor->cleared = true;
        commit();
      });
      // setDate fires dateChanged, which drops any kept date, so today is written even when the
      // cell held a date the box could not show.
      QObject::connect(editor->now, &QToolButton::clicked, editor, [editor, commit] {
        editor->cleared = false;
        editor->edit->setDate(editor->Today());
        commit();
      });
      return editor;
    }
    if (index.column() == kCreatedByColumn) {
      auto* box = new QComboBox(parent);
      box->setEditable(true);
      box->addItems(grid_.CreatorChoices());
      return box;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* date = dynamic_cast<DateCellEditor*>(editor)) {
      // A cell without a date opens on today.
      const QDate stored = index.data(Qt::EditRole).toDate();
      date->edit->setDate(stored.isValid() ? stored : date->Today());
      // This follows setDate because the dateChanged it fires clears kept; closing without a
      // change then writes the stored date back unchanged.
      if (stored.isValid() && date->edit->date() != stored) date->kept = stored;
      return;
    }
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      // The combo shows the cell's text even when it is not one of the choices.
      box->setCurrentText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* date = dynamic_cast<DateCellEditor*>(editor)) {
      // Precedence: cleared beats kept, and kept beats the shown date.
      model->setData(index,
                     date->cleared ? QVariant() : QVariant(date->kept.value_or(date->edit->date())),
                     Qt::EditRole);
      return;
    }
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, box->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
  // Only the Complete column is drawn here; the bar follows the row's number, and the display text
  // is only drawn over it.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.column() != kCompleteColumn) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const double value = grid_.Model().Row(index.row()).complete;
    // Colour bands: 50 or less red (0 and negatives too), 100 or more lime, so 75 is yellow.
    QColor bar = value <= 50    ? QColor(Qt::red)
                 : value >= 100 ? QColor(0, 255, 0)
                                : QColor(Qt::yellow);
    const QRect cell = option.rect.adjusted(1, 1, -1, -1);
    // save and restore keep the font and pen set below from reaching later painting.
    painter->save();
    // The whole cell gets the button colour first, so the part right of the bar matches the other
    // cells.
    painter->fillRect(option.rect, option.palette.button());
    // Bar width is the clamped share of the inner width, truncated: inner width 80 and value 37.5
    // give 30 pixels; 150 fills the cell.
    const double share = std::clamp(value, 0.0, 100.0) / 100.0;
    painter->fillRect(
        QRect(cell.left(), cell.top(), static_cast<int>(cell.width() * share), cell.height()), bar);
    painter->setFont(GridFont());
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(cell, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  PackageGrid& grid_;
};

}  // namespace

// --- the model -------------------------------------------------------------------

PackageGridModel::PackageGridModel(const FormatSettings& formats, QObject* parent)
    : QAbstractTableModel(parent), formats_(formats) {}

// A reset makes the view drop its indexes and selection; no cellChanged is sent for the new rows.
void PackageGridModel::SetRows(PackageRows rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// Both signals go out for each changed cell: dataChanged repaints, cellChanged tells listeners
// which cell (column first).
void PackageGridModel::ChangedCell(int column, int row) {
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
  emit cellChanged(column, row);
}

// Out-of-range rows are ignored; SetPackageCell turns the text into the cell's value using the
// format settings.
void PackageGridModel::SetCell(int column, int row, const QString& text) {
  if (row < 0 || row >= RowCount()) return;
  SetPackageCell(rows_[static_cast<size_t>(row)], column, text, formats_);
  ChangedCell(column, row);
}

void PackageGridModel::SetMarked(int row, bool marked) {
  if (row < 0 || row >= RowCount()) return;
  rows_[static_cast<size_t>(row)].marked = marked;
  ChangedCell(kMarkedColumn, row);
}

// The new row is value-initialized; callers fill it with SetCell, which announces each cell.
int PackageGridModel::AddRow() {
  const int row = RowCount();
  beginInsertRows({}, row, row);
  rows_.emplace_back();
  endInsertRows();
  return row;
}

void PackageGridModel::RemoveRow(int row) {
  if (row < 0 || row >= RowCount()) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

bool PackageGridModel::MoveRow(int from, int to) {
  if (from < 0 || from >= RowCount() || to < 0 || to >= RowCount() || from == to) return false;
  // beginMoveRows names the place before which the row goes.
  beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
  // After the erase the rows above from have shifted down, so inserting at to leaves the row at
  // index to either way: from 1 to 3 passes 4 to beginMoveRows and ends at 3.
  PackageRow moving = std::move(rows_[static_cast<size_t>(from)]);
  rows_.erase(rows_.begin() + from);
  rows_.insert(rows_.begin() + to, std::move(moving));
  endMoveRows();
  return true;
}

// The stable sort keeps rows with equal CreatedBy in their previous order; QString < compares
// UTF-16 code units, so "Zoe" sorts before "adam".
void PackageGridModel::SortByCreatedBy(bool ascending) {
  beginResetModel();
  std::stable_sort(rows_.begin(), rows_.end(),
                   [ascending](const PackageRow& a, const PackageRow& b) {
                     return ascending ? a.created_by < b.created_by : b.created_by < a.created_by;
                   });
  endResetModel();
}

// The table is flat: a valid parent has no rows or columns.
int PackageGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int PackageGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kPackageColumnCount;
}

QVariant PackageGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount()) return {};
  const PackageRow& row = Row(index.row());
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      // Marked shows only its check box, no text.
      if (column == kMarkedColumn) return {};
      return PackageCellText(row, column, index.row(), formats_);
    case Qt::EditRole:
      // Date cells edit as a QDate, or as an invalid QVariant when the row has no date, which the
      // editor opens on today.
      if (IsDateColumn(column)) {
        const std::optional<TDateTime> date = PackageDate(row, column);
        return date ? QVariant(DateOfValue(*date)) : QVariant();
      }
      return PackageCellText(row, column, index.row(), formats_);
    case Qt::CheckStateRole:
      if (column == kMarkedColumn) return row.marked ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::FontRole:
      return GridFont();
    case Qt::BackgroundRole:
      // Every cell uses the application palette's button brush, matching the background painted
      // for Complete.
      return QGuiApplication::palette().button();
    default:
      return {};
  }
}

// A title set through setHeaderData wins; an empty one falls back to the column's fixed caption.
QVariant PackageGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section >= 0 && section < kPackageColumnCount && !titles_[size_t(section)].isEmpty())
    return titles_[size_t(section)];
  return QString::fromLatin1(PackageColumnCaption(section));
}

bool PackageGridModel::setHeaderData(int section, Qt::Orientation orientation,
                                     const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) ||
      section < 0 || section >= kPackageColumnCount)
    return false;
  titles_[size_t(section)] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

// The invalid index is the space outside the rows; it accepts drops so a row can be dropped below
// the last one, which dropMimeData treats as the end.
Qt::ItemFlags PackageGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  // Marked toggles by check state, not through an editor.
  if (index.column() == kMarkedColumn)
    f |= Qt::ItemIsUserCheckable;
  else if (IsEditableColumn(index.column()))
    f |= Qt::ItemIsEditable;
  return f;
}

bool PackageGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= RowCount()) return false;
  PackageRow& row = rows_[static_cast<size_t>(index.row())];
  const int column = index.column();
  if (column == kMarkedColumn && role == Qt::CheckStateRole) {
    // Any check value other than Qt::Checked, partial included, unmarks the row.
    row.marked = value.toInt() == Qt::Checked;
  } else if (role != Qt::EditRole || !IsEditableColumn(column)) {
    return false;
  } else if (IsDateColumn(column)) {
    // No value: the date is cleared ("None" of the cell's editor).
    const QDate date = value.toDate();
    // A valid value that does not convert to a date is turned down unchanged; an empty one clears
    // the date.
    if (value.isValid() && !date.isValid()) return false;
    SetPackageDate(row, column,
                   date.isValid() ? std::optional<TDateTime>(ValueOfDate(date)) : std::nullopt);
  } else if (column == kCreatedByColumn) {
    row.created_by = value.toString();
  } else {
    row.comment = value.toString();
  }
  // Reached only after a change was stored; turned-down edits return earlier and announce nothing.
  ChangedCell(column, index.row());
  return true;
}

// Only copy is offered, so QAbstractItemView never removes the source row after a drop.
Qt::DropActions PackageGridModel::supportedDropActions() const { return Qt::CopyAction; }
Qt::DropActions PackageGridModel::supportedDragActions() const { return Qt::CopyAction; }
QStringList PackageGridModel::mimeTypes() const { return {QString::fromLatin1(kRowMime)}; }

QMimeData* PackageGridModel::mimeData(const QModelIndexList& indexes) const {
  // The view allows a single selection, so the first index's row is the dragged row.
  if (indexes.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowMime), QByteArray::number(indexes.first().row()));
  return data;
}

// A dragged row lands where it was dropped; the view removes nothing, the
// model moves the row itself.
bool PackageGridModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                    const QModelIndex& parent) {
  if (!data || !data->hasFormat(QString::fromLatin1(kRowMime))) return false;
  const int from = data->data(QString::fromLatin1(kRowMime)).toInt();
  // Target: a drop onto a cell takes that cell's row, a drop outside the rows takes the last row,
  // a drop between rows takes the row before which it landed.
  int to = parent.isValid() ? parent.row() : row < 0 ? RowCount() - 1 : row;
  // A gap below the source counts the source itself, so one is taken off: dragging row 1 to the
  // gap before row 4 gives 3, between the old rows 3 and 4 after the move.
  if (!parent.isValid() && row >= 0 && row > from) to = row - 1;
  // Clamping keeps a stray index inside the grid; with no rows it gives 0, which MoveRow turns
  // down.
  to = std::clamp(to, 0, std::max(0, RowCount() - 1));
  // A drop onto its own place moves nothing and sends no rowMoved.
  if (!MoveRow(from, to)) return false;
  // Reports the indices before and after, e.g. (1, 3) for the gap example above.
  emit rowMoved(from, to);
  return true;
}

// --- the view ----------------------------------------------------------------------

PackageGrid::PackageGrid(const FormatSettings& formats, QWidget* parent)
    : QTableView(parent), model_(new PackageGridModel(formats, this)) {
  // The model is a child of this view.
  setModel(model_);
  setItemDelegate(new PackageCellDelegate(*this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing starts on a click into an already selected cell or with the platform edit key; a
  // double click is taken by mouseDoubleClickEvent.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  setFont(GridFont());
  verticalHeader()->hide();
  // Users may reorder columns; Layout reads the result back as visual indexes.
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionsClickable(true);
  // Sorting is not enabled on the view, so header clicks reorder rows only through HeaderClicked.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { HeaderClicked(section); });
}

// The fallback counts the current index only when it is selected, so a focused but unselected row
// gives -1.
int PackageGrid::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (!rows.isEmpty()) return rows.first().row();
  const QModelIndex current = currentIndex();
  return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

// An out-of-range row, -1 included, clears the selection; otherwise the current index goes to
// column 0 of the row.
void PackageGrid::SelectRow(int row) {
  if (row < 0 || row >= model_->RowCount()) {
    clearSelection();
    return;
  }
  selectRow(row);
  setCurrentIndex(model_->index(row, 0));
}

// Sort flags are reported for CreatedBy only; every other column reads unsorted and ascending.
std::vector<PackageColumnLayout> PackageGrid::Layout() const {
  std::vector<PackageColumnLayout> layout(kPackageColumnCount);
  for (int i = 0; i < kPackageColumnCount; ++i) {
    PackageColumnLayout& c = layout[static_cast<size_t>(i)];
    c.visible = !isColumnHidden(i);
    c.position = horizontalHeader()->visualIndex(i);
    c.width = columnWidth(i);
    c.sorted = sorted_ && i == kCreatedByColumn;
    c.ascending = i == kCreatedByColumn ? ascending_ : true;
  }
  return layout;
}

// Entries beyond the column count are ignored; a shorter list leaves the remaining columns as they
// are.
void PackageGrid::ApplyLayout(const std::vector<PackageColumnLayout>& layout) {
  for (int i = 0; i < kPackageColumnCount && i < static_cast<int>(layout.size()); ++i) {
    const PackageColumnLayout& c = layout[static_cast<size_t>(i)];
    setColumnHidden(i, !c.visible);
    // A width of 0 or less keeps the current width.
    if (c.width > 0) setColumnWidth(i, c.width);
    // A position outside the columns leaves the column where it is.
    if (c.position >= 0 && c.position < kPackageColumnCount)
      horizontalHeader()->moveSection(horizontalHeader()->visualIndex(i), c.position);
    // Only the sort state is restored; the rows are not reordered here, and the next header click
    // toggles from it.
    if (i == kCreatedByColumn) {
      sorted_ = c.sorted;
      ascending_ = c.ascending;
    }
  }
}

void PackageGrid::HeaderClicked(int section) {
  if (section != kCreatedByColumn) return;
  // The first click sorts ascending; each later click flips the direction.
  ascending_ = sorted_ ? !ascending_ : true;
  sorted_ = true;
  model_->SortByCreatedBy(ascending_);
}

// A double click opens the row in the item dialog; the editable cells
// edit on a click into the selected row or with F2.
void PackageGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler is not called, so no double-click edit and no doubleClicked signal occur;
  // dblClicked is the only notice.
  event->accept();
  emit dblClicked();
}

}  // namespace qv
