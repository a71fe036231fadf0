/*
 * Paints and drives a read-only table view over a DataGridModel. A private delegate paints each
 * cell through a DrawColumnCellArgs: the grid's default painting first, then the page's
 * OnDrawColumnCell on top. The view's current row and the data set's record follow each other:
 * FollowDataSet puts the view on the model's current row, and currentChanged calls GoToRow when
 * the user moves, with following_ keeping the two from echoing. Column widths go from the layout
 * to the header in ApplyColumns, with applying_ stopping the write-back, and from user resizes
 * back into the layout in SectionResized.
 */
#include "platform/ui/data_grid.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <cmath>

namespace qv {
namespace {

// It is applied on both sides of the text when painting and added twice in DefaultWidthFor, so a
// default width leaves room for it.
constexpr int kTextInset = 2;  // pixels between the cell's edge and its text

// Paints every cell through DrawColumnCellArgs: the grid's own painting, then
// the page's handler.
class CellDelegate : public QAbstractItemDelegate {
 public:
  // The grid is the delegate's QObject parent, so the delegate is deleted with the grid.
  explicit CellDelegate(DataGrid* grid) : QAbstractItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Saving and restoring around the whole cell keeps any pen, font or clip a page's handler sets
    // from carrying over into the next cell painted with the same painter.
    painter->save();
    DrawColumnCellArgs cell(*grid_, *painter, option, index);
    // The default painting comes first so the handler paints over a finished cell; it may change
    // the canvas state and call DefaultDrawColumnCell again.
    cell.DefaultDrawColumnCell();
    if (grid_->OnDrawColumnCell) {
      try {
        grid_->OnDrawColumnCell(*grid_, cell);
      } catch (const std::exception& error) {
        // No exception may leave a paint event; the model reports it.
        if (grid_->Model().OnError)
          grid_->Model().OnError(error);
        else
          qWarning("data grid painting: %s", error.what());
      }
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The height of the font plus 4 matches the row height set on the vertical header in the
    // constructor.
    return QSize(grid_->DefaultColumnWidth(index.column()), option.fontMetrics.height() + 4);
  }

 private:
  DataGrid* grid_;
};

}  // namespace

// ------------------------------------------------------------ cell painting

DrawColumnCellArgs::DrawColumnCellArgs(DataGrid& grid, QPainter& painter,
                                       const QStyleOptionViewItem& option, const QModelIndex& index)
    : grid_(grid),
      painter_(painter),
      rect_(option.rect),
      column_(index.column()),
      row_(index.row()),
      selected_(option.state & QStyle::State_Selected),
      focused_(option.state & QStyle::State_HasFocus),
      values_(grid.Model().Row(index.row())) {
  // ColumnInfo indexes the model's columns by the index's column without a bounds check, so the
  // index must be one of the model's columns.
  const GridColumn& column = ColumnInfo();
  font = FontOfLayout(column.font, option.font);
  const QPalette& palette = option.palette;
  highlight_ = palette.color(QPalette::Highlight);
  highlighted_text_ = palette.color(QPalette::HighlightedText);
  // A selected cell takes the palette's highlight colours, and the layout's cell colours are
  // ignored.
  if (selected_) {
    brush_color = highlight_;
    font_color = highlighted_text_;
    return;
  }
  const QVariant background = index.data(Qt::BackgroundRole);
  const QVariant foreground = index.data(Qt::ForegroundRole);
  // BackgroundRole has no value when the column has no colour of its own or ColorOfLayout rejects
  // it, and the cell then falls back to the grid's Base colour.
  brush_color = background.isValid() ? background.value<QBrush>().color() : GridColor();
  font_color =
      foreground.isValid() ? foreground.value<QBrush>().color() : palette.color(QPalette::Text);
}

const GridColumn& DrawColumnCellArgs::ColumnInfo() const {
  return grid_.Model().Columns()[size_t(column_)];
}

QString DrawColumnCellArgs::FieldText(const QString& name) const {
  const int field = grid_.Model().FieldIndex(name);
  // The result is empty when the row's record was not read, the data set has no field of that name
  // (FieldIndex -1), or the index lies past the texts the row holds.
  if (!HasRecord() || field < 0 || size_t(field) >= values_->texts.size()) return QString();
  return values_->texts[size_t(field)];
}

Variant DrawColumnCellArgs::FieldValue(const QString& name) const {
  const int field = grid_.Model().FieldIndex(name);
  if (!HasRecord() || field < 0 || size_t(field) >= values_->values.size()) return Variant::Null();
  return values_->values[size_t(field)];
}

QString DrawColumnCellArgs::Text() const {
  // The text comes through the model's DisplayRole, so a column whose field is not bound paints as
  // empty whatever the record holds.
  return grid_.Model().index(row_, column_).data(Qt::DisplayRole).toString();
}

QColor DrawColumnCellArgs::GridColor() const { return grid_.palette().color(QPalette::Base); }

namespace {

// Relative luminance (sRGB weights) and the contrast ratio of two colours.
double Luminance(const QColor& c) {
  // Linearises one sRGB channel: 0..255 is scaled to 0..1, the low end is linear and the rest
  // follows the 2.4 power curve, so 255 gives 1.0 and 0 gives 0.
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The ratio runs from 1 for equal colours up to 21 for black on white: (1.0 + 0.05) / (0 +
  // 0.05).
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor DrawColumnCellArgs::ReadableOn(const QColor& text, const QColor& background) {
  // White text on yellow (255,255,0) has a contrast of about 1.07, so black, at about 19.6, is
  // chosen instead.
  if (Contrast(text, background) >= 3.0) return text;
  // When black and white read equally well, black wins.
  return Contrast(Qt::black, background) >= Contrast(Qt::white, background) ? QColor(Qt::black)
                                                                            : QColor(Qt::white);
}

// A selected row always shows as selected: its cells keep the selection's
// colours whatever a page paints them with.
void DrawColumnCellArgs::FillRect() {
  // highlight_ wins over brush_color for a selected cell, whatever brush colour a handler set.
  painter_.fillRect(rect_, selected_ ? highlight_ : brush_color);
}

void DrawColumnCellArgs::DefaultDrawColumnCell() {
  FillRect();
  const QString text = Text();
  // An empty cell is still filled with its background.
  if (text.isEmpty()) return;
  painter_.save();
  // Clipping keeps long text from spilling into the neighbouring cells.
  painter_.setClipRect(rect_);
  painter_.setFont(font);
  // An unselected cell keeps its font colour only when that colour contrasts 3:1 with the brush
  // colour; otherwise black or white is used, even over a colour a handler chose.
  painter_.setPen(selected_ ? highlighted_text_ : ReadableOn(font_color, brush_color));
  const QRect inner = rect_.adjusted(kTextInset, 0, -kTextInset, 0);
  // The alignment is the layout's when set, else the field's; TextSingleLine keeps line breaks in
  // the text from wrapping inside the row.
  painter_.drawText(inner, int(grid_.Model().ColumnAlignment(column_)) | Qt::TextSingleLine, text);
  painter_.restore();
}

void DrawColumnCellArgs::DrawPicture(const QPixmap& picture) {
  if (picture.isNull()) return;
  // The width is in device-independent pixels: a 64-pixel picture at a device pixel ratio of 2
  // counts as 32 wide.
  const int width = int(std::lround(picture.width() / picture.devicePixelRatio()));
  // The picture is centred horizontally only; its top is the cell's top.
  painter_.drawPixmap(CenteredLeft(rect_.left(), rect_.left() + rect_.width(), width), rect_.top(),
                      picture);
}

int DrawColumnCellArgs::CenteredLeft(int left, int right, int width) {
  // twice is twice the centred left edge, so the exact answer is twice / 2. For left 0, right 10
  // and width 3, twice is 7 and half is 3; 7 is odd, so the exact value is 3.5, and 3 is odd, so
  // the result is 4.
  const int twice = left + right - width;
  // Integer division truncates toward zero; for a negative twice, adding 1 before dividing floors
  // instead, so -3 gives -2.
  const int half = twice >= 0 ? twice / 2 : -((-twice + 1) / 2);  // floor of twice / 2
  if (twice % 2 == 0) return half;
  // For width 5 in the same cell, twice is 5 and half is 2, which is already even, so 2.5 becomes
  // 2.
  return half % 2 == 0 ? half : half + 1;  // .5: to the even neighbour
}

// -------------------------------------------------------------------- grid

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), model_(new DataGridModel(this)) {
  setModel(model_);
  setItemDelegate(new CellDelegate(this));
  // Whole-row, single selection matches the data set's one current record; NoEditTriggers keeps
  // the grid read-only.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  // With tab key navigation off, Tab moves focus out of the grid rather than from cell to cell.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The header is hidden, but its default section size still sets every row's height.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  // Fixed sections keep the layout's column order, and no stretching keeps the columns at the
  // layout's widths.
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);

  // columnsChanged comes after every model reset of the columns; currentRowChanged comes whenever
  // the data set's record maps to a different row.
  connect(model_, &DataGridModel::columnsChanged, this, &DataGrid::ApplyColumns);
  connect(model_, &DataGridModel::currentRowChanged, this, &DataGrid::FollowDataSet);
  connect(this, &QAbstractItemView::clicked, this, &DataGrid::CellClicked);
  connect(this, &QAbstractItemView::doubleClicked, this, &DataGrid::CellDoubleClicked);
  // User resizes are written into the model's columns, so a layout saved from Columns() keeps
  // them.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &DataGrid::SectionResized);
}

// The model is a child of the grid and is deleted after this destructor has run, so its signals
// are cut off here from slots of a grid that is already being destroyed.
DataGrid::~DataGrid() { disconnect(model_, nullptr, this, nullptr); }

int DataGrid::DefaultColumnWidth(int column) const {
  // A text memo shows its first line: it gets the room of a wide text field.
  const TField* field = model_->ColumnField(column);
  // A memo's display width is not used; it gets kMaxDefaultCharacters.
  const bool memo = field && (field->DataType() == ftMemo || field->DataType() == ftFmtMemo);
  return DefaultWidthFor(memo ? kMaxDefaultCharacters : model_->ColumnDisplayWidth(column),
                         model_->ColumnTitle(column));
}

int DataGrid::DefaultWidthFor(int display_width, const QString& title) const {
  const QFontMetrics metrics(font());
  // A wide text field would take the whole window: its column shows the first
  // characters, and the user widens it when more matter.
  const int shown = std::min(display_width, kMaxDefaultCharacters);
  // Characters are measured by the width of '0'.
  const int text = shown * metrics.horizontalAdvance(QLatin1Char('0'));
  // For 10 characters at 7 pixels each under a 50-pixel title: max(70, 50, 16) + 4 = 74. The 16 is
  // a floor for an empty title and a zero display width.
  return std::max({text, metrics.horizontalAdvance(title), 16}) + 2 * kTextInset;
}

void DataGrid::ApplyColumns() {
  // setColumnHidden and setColumnWidth emit sectionResized; without applying_, those signals would
  // write a width into every column of the layout.
  applying_ = true;
  for (int c = 0; c < model_->columnCount(); ++c) {
    const GridColumn& column = model_->Columns()[size_t(c)];
    setColumnHidden(c, !column.IsVisible());
    // A width of zero or less counts as unset.
    setColumnWidth(c, column.width && *column.width > 0 ? *column.width : DefaultColumnWidth(c));
  }
  applying_ = false;
  // The model reset cleared the view's current index, so the view is put back on the data set's
  // record.
  FollowDataSet(model_->CurrentRow());
}

void DataGrid::SectionResized(int column, int, int new_size) {
  if (applying_ || new_size <= 0) return;  // 0: the column was hidden
  model_->SetColumnWidth(column, new_size);
}

void DataGrid::FollowDataSet(int row) {
  // While following_ is set, currentChanged does not move the data set, which would send the move
  // back to the model.
  following_ = true;
  if (row < 0 || row >= model_->RowCount()) {
    // Row -1 means the data set's record is not one of the listed rows, so nothing is selected.
    selectionModel()->clear();
  } else {
    // The current column is kept and moved right past hidden columns; for example, with column 2
    // hidden and column 3 shown, column 2 becomes 3. If every column to the right is hidden,
    // column 0 is used even if it is hidden too.
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    for (int c = column; c < model_->columnCount() && isColumnHidden(c); ++c) column = c + 1;
    if (column >= model_->columnCount()) column = 0;
    const QModelIndex index = model_->index(row, column);
    if (index.isValid()) {
      setCurrentIndex(index);
      scrollTo(index);
    }
  }
  following_ = false;
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Changes made by FollowDataSet, and a cleared index, do not move the data set.
  if (following_ || !current.isValid()) return;
  // Moving between columns of the same row leaves the data set where it is.
  if (previous.isValid() && previous.row() == current.row()) return;
  // If the move fails, the model emits currentRowChanged and FollowDataSet brings the view back to
  // the data set's record.
  model_->GoToRow(current.row());
}

void DataGrid::mousePressEvent(QMouseEvent* event) {
  // Events from other buttons are accepted without reaching QTableView, so they neither select nor
  // emit clicked; the context menu event is a separate event and still arrives.
  if (event->button() == Qt::LeftButton)
    QTableView::mousePressEvent(event);
  else
    event->accept();
}

void DataGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    QTableView::mouseReleaseEvent(event);
  else
    event->accept();
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    QTableView::mouseDoubleClickEvent(event);
  else
    event->accept();
}

void DataGrid::CellClicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The data set is moved before the handler and the signal run; they run whatever GoToRow
  // returns.
  model_->GoToRow(index.row());
  if (OnCellClick) OnCellClick(*this, index.column());
  emit cellClick(index.column());
}

void DataGrid::CellDoubleClicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The data set is not moved here; the first click of the pair has already emitted clicked.
  if (OnDblClick) OnDblClick(*this);
  emit dblClick();
}

}  // namespace qv
