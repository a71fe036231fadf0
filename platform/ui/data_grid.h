// The data grid of the pages and dialogs: a read-only table view over a data
// set (through DataGridModel) with whole-row selection, column titles and
// column resizing.
//
// The view's current row and the data set's record follow each other: moving
// in the grid (mouse or keyboard) moves the data set, and a data set moved by
// a command puts the grid on its record. A mouse click on a cell, and only a
// click, runs OnCellClick after the data set is on the clicked record; the
// pages enable their record commands there. A double click runs OnDblClick.
//
// Cells are painted in the grid's ordinary way, then OnDrawColumnCell may
// paint over them: it gets the cell, its column, the row's record values and
// a canvas state (font, font colour, brush colour) that DefaultDrawColumnCell
// paints the cell again with.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QTableView>
#include <functional>

#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid_model.h"

class QPainter;
class QStyleOptionViewItem;

namespace qv {

class DataGrid;

// One cell being painted.
class DrawColumnCellArgs {
 public:
  DrawColumnCellArgs(DataGrid& grid, QPainter& painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index);

  QPainter& Canvas() const { return painter_; }
  // The cell rectangle; its right edge is Rect().left() + Rect().width().
  const QRect& Rect() const { return rect_; }
  int Column() const { return column_; }
  const GridColumn& ColumnInfo() const;
  const QString& FieldName() const { return ColumnInfo().field_name; }
  bool Selected() const { return selected_; }
  bool Focused() const { return focused_; }
  int Row() const { return row_; }

  // The record of the row being painted (nothing when it could not be read).
  bool HasRecord() const { return values_ && values_->read; }
  int RecNo() const { return values_ ? values_->recno : -1; }
  // A field's display text and value, by name without regard to case; empty
  // text and null for a field the data set lacks.
  QString FieldText(const QString& name) const;
  Variant FieldValue(const QString& name) const;
  // The cell's own text.
  QString Text() const;

  // Canvas state: what FillRect and DefaultDrawColumnCell paint with.
  QFont font;
  QColor font_color;
  QColor brush_color;
  // The grid's background colour.
  QColor GridColor() const;

  // Fills the cell with the brush colour.
  void FillRect();
  // Paints the cell as the grid does: background in the brush colour, the
  // text in the font and font colour.
  void DefaultDrawColumnCell();
  // Draws a picture centred across the cell, at the cell's top.
  void DrawPicture(const QPixmap& picture);
  // Left edge of something `width` wide centred between left and right:
  // (left + right - width) / 2 rounded to the nearest integer, halves to the
  // even neighbour.
  static int CenteredLeft(int left, int right, int width);
  // `text` when it reads on `background` (contrast 3:1 or more), else black
  // or white, whichever reads better.
  static QColor ReadableOn(const QColor& text, const QColor& background);

 private:
  DataGrid& grid_;
  QPainter& painter_;
  QRect rect_;
  int column_;
  int row_;
  bool selected_;
  QColor highlight_;
  QColor highlighted_text_;
  bool focused_;
  const GridRowValues* values_;
};

class DataGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DataGrid(QWidget* parent = nullptr);
  ~DataGrid() override;

  DataGridModel& Model() const { return *model_; }
  void SetDataSource(TDataSource* source) { model_->SetDataSource(source); }
  TDataSource* DataSource() const { return model_->DataSource(); }

  // The grid's columns (persistent when set from a layout).
  const ColumnLayout& Columns() const { return model_->Columns(); }
  void SetColumns(ColumnLayout columns) { model_->SetColumns(std::move(columns)); }
  // Width in pixels a column has without a width of its own.
  int DefaultColumnWidth(int column) const;
  // The same for a field `display_width` characters wide under `title`:
  // room for the title and for the field's characters, at most
  // kMaxDefaultCharacters of them.
  int DefaultWidthFor(int display_width, const QString& title) const;
  static constexpr int kMaxDefaultCharacters = 24;

  // Handlers of the page that owns the grid.
  std::function<void(DataGrid& grid, int column)> OnCellClick;
  std::function<void(DataGrid& grid)> OnDblClick;
  std::function<void(DataGrid& grid, DrawColumnCellArgs& cell)> OnDrawColumnCell;

 signals:
  void cellClick(int column);
  void dblClick();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Only the left button selects and clicks; the right one leaves the
  // record as it is for the context menu.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ApplyColumns();
  void FollowDataSet(int row);
  void CellClicked(const QModelIndex& index);
  void CellDoubleClicked(const QModelIndex& index);
  void SectionResized(int column, int old_size, int new_size);

  DataGridModel* model_;
  bool following_ = false;  // the view is being put on the data set's record
  bool applying_ = false;   // column widths are being set from the columns
};

}  // namespace qv
