// The rows and columns of a data grid over a data set.
//
// The model follows one data set through a data source, like every other
// view of it: it holds the record numbers of the records the data set shows
// (in the data set's order, under its filter) and rebuilds that list when the
// records may have changed: after a post or cancel, a delete, a refresh, a
// filter change, the re-enabling of controls, and any other change of the
// data set that the grid did not cause itself. The rebuild runs once the
// current event is over (several changes in one handler cost one walk), or
// at once through SyncNow. It walks the data set from the first record to the
// end with controls disabled and puts the data set back on its record.
//
// Field values are fetched when a row is shown, a block of neighbouring rows
// at a time, by moving the data set to the block's records and back; blocks
// are kept in a small cache until the next rebuild. Nothing is fetched while
// the data set is in edit or insert state or its controls are disabled (a
// moved cursor would post the edit or lose the walker's place): such rows
// show what the cache holds, or nothing.
//
// Columns come from a column layout (persistent columns, as a layout file
// gives them) or, without one, one column per visible field of the data set
// (default columns, rebuilt whenever the data set opens).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/ui/column_layout.h"

namespace qv {

// Colour values of a column layout (0x00BBGGRR) as Qt colours and back;
// system colours and "none" read as the grid's own colour (invalid QColor).
QColor ColorOfLayout(std::optional<int32_t> value);
int32_t LayoutColorOf(const QColor& color);
// A layout font as a change of the grid's font, and a font as layout values.
QFont FontOfLayout(const GridFont& layout, QFont base);
GridFont LayoutFontOf(const QFont& font, GridFont base);

// The values of one record as a row shows them: the display text and the
// value of every field of the data set, by field index.
struct GridRowValues {
  int recno = -1;
  bool read = false;  // false: the record could not be read
  std::vector<QString> texts;
  std::vector<Variant> values;  // blob fields stay null (never read)
};

class DataGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Rows fetched together, and blocks kept in the cache.
  static constexpr int kBlockRows = 64;
  static constexpr int kCachedBlocks = 64;

  explicit DataGridModel(QObject* parent = nullptr);
  ~DataGridModel() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const;
  // The data set of the data source, or nullptr.
  TDataSet* DataSet() const;
  // Active data set or nullptr.
  TDataSet* ActiveDataSet() const;

  // ---- columns
  bool CustomColumns() const { return custom_columns_; }
  const ColumnLayout& Columns() const { return columns_; }
  // Persistent columns: the grid shows these, whatever fields the data set has.
  void SetColumns(ColumnLayout columns);
  // Back to default columns, one per visible field.
  void ResetColumns();
  // Stores a column's width (the user resized it).
  void SetColumnWidth(int column, int width);
  // The field a column shows, or nullptr (no data set, or no such field).
  TField* ColumnField(int column) const;
  QString ColumnTitle(int column) const;
  Qt::Alignment ColumnAlignment(int column) const;
  // Width in characters the column's field asks for (0: no field).
  int ColumnDisplayWidth(int column) const;

  // ---- rows
  int RowCount() const { return static_cast<int>(recnos_.size()); }
  int RecNoOfRow(int row) const;
  int RowOfRecNo(int recno) const;  // -1: not shown
  // The row of the data set's current record, -1 when none is shown.
  int CurrentRow() const { return current_row_; }
  bool RebuildPending() const { return pending_; }
  // Runs a pending rebuild now; answers false when it had to stay pending
  // (data set in edit state or controls disabled).
  bool SyncNow();
  // Reads the rows again now (same conditions as SyncNow).
  bool Rebuild();
  // The values of a row's record, fetched when needed; nullptr when the row
  // does not exist. A row that can't be read now has read == false.
  const GridRowValues* Row(int row);
  // The field index of a name (without regard to case), -1 when absent.
  int FieldIndex(const QString& name) const;
  // Moves the data set to a row's record; answers whether it got there.
  bool GoToRow(int row);

  // Called with any error of a rebuild or fetch (default: a warning on the
  // console). No error leaves the model.
  std::function<void(const std::exception&)> OnError;

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The rows were read again.
  void rowsRebuilt();
  // The data set is on another record, not moved by GoToRow; -1 when the
  // record is not among the rows.
  void currentRowChanged(int row);
  // The column list or a column's properties changed.
  void columnsChanged();

 private:
  class Link;
  struct Block {
    std::vector<GridRowValues> rows;
    uint64_t last_use = 0;
  };

  // Link notifications.
  void OnActiveChanged();
  void OnDataSetChanged();
  void OnScrolled();
  void OnLayoutChanged();
  void OnEditingChanged();

  void ScheduleRebuild();
  void ClearRows();
  void SyncCurrentRow();
  void BuildDefaultColumns();
  void BindColumns();
  // The columns made again for the open table (the default ones unless the
  // grid has its own) and the rows read again.
  void RebindToTable();
  void IndexRows();
  bool CanMoveCursor() const;
  Block* FetchBlock(int block);
  void ReadCurrentRecord(GridRowValues& row) const;
  void ReportError(const std::exception& error) const;

  std::unique_ptr<Link> link_;
  ColumnLayout columns_;
  bool custom_columns_ = false;
  std::vector<int> column_fields_;             // field index per column, -1 unbound
  mutable QHash<QString, int> field_indexes_;  // FieldIndex answers since the last binding
  std::vector<int> recnos_;
  bool ascending_ = true;                      // recnos_ sorted: binary search
  std::unordered_map<int, int> row_of_recno_;  // otherwise
  std::unordered_map<int, Block> cache_;
  uint64_t use_clock_ = 0;
  int current_row_ = -1;
  bool pending_ = false;
  bool posted_ = false;
};

}  // namespace qv
