// The package grid: the rows of one package in twelve typed columns (row
// number, check box, texts, dates, a choice list, a progress bar), a header
// row, in-place editing of Marked, FileDate, CreatedBy, CreatedOn and
// Comment, and rows the user drags to another place.
//
// PackageGridModel holds the rows; every cell value set (by the user, by a
// command through SetCell, or a row written by the item dialog) is announced
// with cellChanged(column, row), and a row the user dragged with rowMoved.
// Bulk replacement of the rows (a package read) announces modelReset only.
//
// Look: all columns centred, Tahoma 8 pt on the button-face colour; the
// "% Complete" cell shows its value as text in a solid bar: red up to 50,
// lime from 100, yellow between, also when 0.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QStringList>
#include <QTableView>
#include <array>
#include <functional>
#include <vector>

#include "packages/logic/package_file.h"
#include "packages/logic/package_layout.h"

namespace qv {

class PackageGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit PackageGridModel(const FormatSettings& formats, QObject* parent = nullptr);

  const PackageRows& Rows() const { return rows_; }
  void SetRows(PackageRows rows);
  void Clear() { SetRows({}); }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const PackageRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  // Sets one cell from its text form and announces it.
  void SetCell(int column, int row, const QString& text);
  void SetMarked(int row, bool marked);
  // Appends a new row (announcing nothing: its cells are set afterwards).
  int AddRow();
  void RemoveRow(int row);
  // Moves a row; false when either place is outside the grid.
  bool MoveRow(int from, int to);
  // The rows ordered by CreatedBy (the only column the user may sort by).
  void SortByCreatedBy(bool ascending);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The column titles shown follow the interface language; the package
  // file keeps its own column names.
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  const FormatSettings& Formats() const { return formats_; }

 signals:
  void cellChanged(int column, int row);
  void rowMoved(int from, int to);

 private:
  void ChangedCell(int column, int row);

  const FormatSettings& formats_;
  PackageRows rows_;
  std::array<QString, kPackageColumnCount> titles_;
};

class PackageGrid : public QTableView {
  Q_OBJECT

 public:
  explicit PackageGrid(const FormatSettings& formats, QWidget* parent = nullptr);

  PackageGridModel& Model() { return *model_; }
  const PackageGridModel& Model() const { return *model_; }

  // The selected row, or -1.
  int SelectedRow() const;
  void SelectRow(int row);

  // Today's date, for the "Today" of the date cells' editor and the date a
  // cell without one opens on.
  void SetToday(std::function<QDate()> today) { today_ = std::move(today); }
  QDate Today() const { return today_ ? today_() : QDate::currentDate(); }

  // The people offered in the CreatedBy cells.
  void SetCreatorChoices(const QStringList& names) { creators_ = names; }
  const QStringList& CreatorChoices() const { return creators_; }

  // Column layout (ppaptable.ini): sort kind, visibility, sort mark,
  // display position and width of every column.
  std::vector<PackageColumnLayout> Layout() const;
  void ApplyLayout(const std::vector<PackageColumnLayout>& layout);

 signals:
  // A double click anywhere on the rows.
  void dblClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void HeaderClicked(int section);

  PackageGridModel* model_;
  QStringList creators_;
  std::function<QDate()> today_;
  bool sorted_ = false;
  bool ascending_ = true;
};

}  // namespace qv
