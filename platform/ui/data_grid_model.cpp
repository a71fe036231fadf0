/*
 * Presents a TDataSet, reached through a TDataLink, as a flat Qt table model. Columns come either
 * from a layout (SetColumns) or as one per visible field, and BindColumns maps each column to a
 * field index. Rebuild takes a snapshot of the listed record numbers, from the data set when it
 * can list them and otherwise by walking the cursor; cells are then read lazily, kBlockRows rows
 * at a time, by walking again, and the blocks are kept in a small least-recently-used cache. A
 * registry of cursor uses, one per data set, lets several models share a data set without taking
 * each other's walks and moves for changes. Link notifications queue a rebuild or move the current
 * row.
 */
#include "platform/ui/data_grid_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMetaObject>
#include <QtGlobal>
#include <algorithm>

#include "platform/text/ansi_text.h"

namespace qv {
namespace {

// What a grid is doing with a data set's cursor right now. Several grids may
// follow one data set (and one cursor): while one of them walks the records
// (rebuild, fetch) the others must not take the walk's events for changes,
// and while one moves the cursor to a clicked row the others only follow.
enum class CursorUse { kNone, kWalk, kMove };

// The map holds only data sets that are being walked or moved; an absent entry means kNone.
std::unordered_map<const TDataSet*, CursorUse>& CursorUses() {
  static std::unordered_map<const TDataSet*, CursorUse> uses;  // GUI thread only
  return uses;
}

CursorUse UseOf(const TDataSet* ds) {
  const auto it = CursorUses().find(ds);
  return it == CursorUses().end() ? CursorUse::kNone : it->second;
}

class ScopedCursorUse {
 public:
  // The previous use is saved so that nested uses restore it; a walk started during a move hands
  // kMove back when it ends.
  ScopedCursorUse(const TDataSet* ds, CursorUse use) : ds_(ds), previous_(UseOf(ds)) {
    CursorUses()[ds] = use;
  }
  ~ScopedCursorUse() {
    // Erasing, rather than storing kNone, keeps the map empty while nothing is in use.
    if (previous_ == CursorUse::kNone)
      CursorUses().erase(ds_);
    else
      CursorUses()[ds_] = previous_;
  }
  ScopedCursorUse(const ScopedCursorUse&) = delete;
  ScopedCursorUse& operator=(const ScopedCursorUse&) = delete;

 private:
  const TDataSet* ds_;
  CursorUse previous_;
};

// Puts the data set back on the record it was on before a walk.
void RestoreRecord(TDataSet* ds, int recno) {
  // Record numbers of 0 or less mean the data set had no record to return to.
  if (recno > 0 && ds->RecNo() != recno) ds->SetRecNo(recno);
  // The data set falls back to its first record when the saved record could not be reached, for
  // example when it no longer exists.
  if (recno <= 0 || ds->RecNo() != recno) ds->First();
}

// Runs `walk` over the data set with its controls disabled, then puts it back
// on the record it was on, also when the walk fails. The walk's own error is
// the one handed to `report`, never one of the restore after it.
template <class Walk, class Report>
void WalkAndRestore(TDataSet* ds, Walk walk, Report report) {
  // The walk is marked before the cursor moves, so every model on this data set ignores the
  // notifications the walk causes.
  ScopedCursorUse use(ds, CursorUse::kWalk);
  const int saved = ds->RecNo();
  ds->DisableControls();
  try {
    walk();
    RestoreRecord(ds, saved);
  } catch (const std::exception& error) {
    // A failure of the restore made after a failed walk is swallowed, so report receives the
    // walk's error.
    try {
      RestoreRecord(ds, saved);
    } catch (...) {
    }
    report(error);
  }
  // The catch does not rethrow, so controls are enabled again after a failed walk as well.
  ds->EnableControls();
}

// The grid's text of a blob field: a text memo shows its first line; other
// kinds their kind, in capitals when the field has a value.
QString BlobText(const TField* field) {
  // Kinds other than memo and graphic show as blob: a null graphic shows "(graphic)" and a graphic
  // with a value shows "(GRAPHIC)".
  const char* kind = "blob";
  switch (field->DataType()) {
    case ftMemo:
    case ftFmtMemo: {
      const std::string text = field->AsString();
      // The text runs up to the first CR or LF, so "Line1\r\nLine2" shows "Line1"; with no line
      // break, npos keeps the whole text.
      return FromAnsi(text.substr(0, text.find_first_of("\r\n")));
    }
    case ftGraphic:
      kind = "graphic";
      break;
    default:
      break;
  }
  const QString text = QString::fromLatin1(kind);
  return "(" + (field->IsNull() ? text : text.toUpper()) + ")";
}

QString FieldText(const TField* field) {
  if (field->IsBlob()) return BlobText(field);
  // Wide string fields are converted from UTF-16 directly, without the ANSI conversion that other
  // fields' display text goes through.
  if (const auto* wide = dynamic_cast<const TWideStringField*>(field))
    return QString::fromStdU16String(wide->AsWideString());
  return FromAnsi(field->DisplayText());
}

// Values other than right-justify and centre, including unknown ones, align left; the text is
// always centred vertically.
Qt::Alignment ToQtAlignment(int alignment) {
  switch (alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// Negative values, such as system colours with the 0x80000000 bit set, and values above 0xFFFFFF
// give an invalid QColor, so the model supplies no brush and the grid's own colours apply. For
// example, 0x0000FF gives red 255.
QColor ColorOfLayout(std::optional<int32_t> value) {
  if (!value || *value < 0 || *value > 0xFFFFFF) return QColor();
  const uint32_t v = static_cast<uint32_t>(*value);  // 0x00BBGGRR
  return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The inverse of ColorOfLayout for plain colours; alpha is dropped.
int32_t LayoutColorOf(const QColor& color) {
  return int32_t(uint32_t(color.red()) | uint32_t(color.green()) << 8 |
                 uint32_t(color.blue()) << 16);
}

QFont FontOfLayout(const GridFont& layout, QFont font) {
  if (layout.name && !layout.name->isEmpty()) font.setFamily(*layout.name);
  if (layout.height && *layout.height != 0) {
    // Negative: the character height in pixels; positive: the cell height.
    const int64_t height = *layout.height;
    const int64_t pixels = height < 0 ? -height : height * 4 / 5;
    // Zero results and sizes of 500 pixels or more leave the font's size unchanged.
    if (pixels > 0 && pixels < 500) font.setPixelSize(int(pixels));
  }
  // The style flags replace the font's own flags only when the layout sets a style.
  if (layout.style) {
    font.setBold(*layout.style & 1);
    font.setItalic(*layout.style & 2);
    font.setUnderline(*layout.style & 4);
    font.setStrikeOut(*layout.style & 8);
  }
  return font;
}

// The name, height and style are always written; charset, colour and pitch are kept from the
// layout passed in.
GridFont LayoutFontOf(const QFont& font, GridFont layout) {
  layout.name = font.family();
  // A point-sized font is converted at 96 DPI: 9 pt gives 9 * 96 / 72 + 0.5 = 12.5, truncated to
  // 12, stored as -12.
  const int pixels =
      font.pixelSize() > 0 ? font.pixelSize() : int(font.pointSizeF() * 96 / 72 + 0.5);
  layout.height = -pixels;
  layout.style = (font.bold() ? 1u : 0u) | (font.italic() ? 2u : 0u) |
                 (font.underline() ? 4u : 0u) | (font.strikeOut() ? 8u : 0u);
  return layout;
}

// ---------------------------------------------------------------- the link

class DataGridModel::Link : public TDataLink {
 public:
  // Forwards each of the link's notifications to the model's handler of the same kind.
  explicit Link(DataGridModel* model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_->OnActiveChanged(); }
  void DataSetChanged() override { model_->OnDataSetChanged(); }
  void DataSetScrolled(int) override { model_->OnScrolled(); }
  void LayoutChanged() override { model_->OnLayoutChanged(); }
  void EditingChanged() override { model_->OnEditingChanged(); }

 private:
  DataGridModel* model_;
};

// ------------------------------------------------------------------- model

DataGridModel::DataGridModel(QObject* parent) : QAbstractTableModel(parent), link_(new Link(this)) {
  // The model never edits through its link.
  link_->SetReadOnly(true);
}

DataGridModel::~DataGridModel() {
  // With signals blocked, unlinking the data source below cannot reach the views.
  blockSignals(true);  // views may be half torn down already
  link_->SetDataSource(nullptr);
}

void DataGridModel::SetDataSource(TDataSource* source) {
  // Setting the same source again changes nothing and resets nothing.
  if (source == link_->DataSource()) return;
  link_->SetDataSource(source);  // ActiveChanged follows when the activity changes
  // The explicit call covers a switch between two active sources, where the link's activity does
  // not change and no ActiveChanged arrives.
  OnActiveChanged();
}

TDataSource* DataGridModel::DataSource() const { return link_->DataSource(); }
TDataSet* DataGridModel::DataSet() const { return link_->DataSet(); }

TDataSet* DataGridModel::ActiveDataSet() const {
  TDataSet* ds = link_->DataSet();
  // A data set counts only when both the link and the data set are active; otherwise callers see
  // nullptr.
  return link_->Active() && ds && ds->Active() ? ds : nullptr;
}

// ---- columns

void DataGridModel::SetColumns(ColumnLayout columns) {
  beginResetModel();
  columns_ = std::move(columns);
  // The custom flag keeps RebindToTable and deactivation from replacing these columns later.
  custom_columns_ = true;
  BindColumns();
  endResetModel();
  // columnsChanged comes after the reset, so the grid applies visibility and widths to the new
  // columns.
  emit columnsChanged();
}

void DataGridModel::ResetColumns() {
  beginResetModel();
  custom_columns_ = false;
  BuildDefaultColumns();
  BindColumns();
  endResetModel();
  emit columnsChanged();
}

void DataGridModel::BuildDefaultColumns() {
  columns_.clear();
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  for (TField* field : ds->Fields()) {
    // Fields that are not visible get no column; the columns made here carry only a field name, so
    // every other property keeps its default.
    if (!field->Visible()) continue;
    GridColumn column;
    column.field_name = FromAnsi(field->FieldName());
    columns_.push_back(std::move(column));
  }
}

void DataGridModel::BindColumns() {
  // Every column starts unbound (-1), and the field-name cache is cleared because the data set's
  // fields may have changed.
  column_fields_.assign(columns_.size(), -1);
  field_indexes_.clear();
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  // A column whose field is not found stays at -1 and shows empty text.
  for (size_t i = 0; i < columns_.size(); ++i)
    if (TField* field = ds->FindField(ToAnsi(columns_[i].field_name)))
      column_fields_[i] = field->Index();
}

void DataGridModel::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= columnCount()) return;
  // The optional compares equal only when it is set to the same width; no signal is sent, since
  // the view already has that width.
  if (columns_[size_t(column)].width == width) return;
  columns_[size_t(column)].width = width;
}

TField* DataGridModel::ColumnField(int column) const {
  TDataSet* ds = ActiveDataSet();
  if (!ds || column < 0 || column >= static_cast<int>(column_fields_.size())) return nullptr;
  const int index = column_fields_[size_t(column)];
  // The stored index is checked against the current field count before it is used.
  return index < 0 || index >= ds->FieldCount() ? nullptr : ds->Fields()[index];
}

QString DataGridModel::ColumnTitle(int column) const {
  if (column < 0 || column >= columnCount()) return QString();
  const GridColumn& c = columns_[size_t(column)];
  // A layout caption wins even when it is empty; then the field's display name; then the bare
  // field name for an unbound column.
  if (c.title.caption) return *c.title.caption;
  if (const TField* field = ColumnField(column)) return FromAnsi(field->DisplayName());
  return c.field_name;
}

Qt::Alignment DataGridModel::ColumnAlignment(int column) const {
  if (column < 0 || column >= columnCount()) return ToQtAlignment(taLeftJustify);
  const GridColumn& c = columns_[size_t(column)];
  if (c.alignment) return ToQtAlignment(*c.alignment);
  const TField* field = ColumnField(column);
  return ToQtAlignment(field ? field->Alignment() : taLeftJustify);
}

int DataGridModel::ColumnDisplayWidth(int column) const {
  const TField* field = ColumnField(column);
  // An unbound column has display width 0, so DefaultWidthFor sizes it by its title, with 16
  // pixels at least.
  return field ? field->DisplayWidth() : 0;
}

int DataGridModel::FieldIndex(const QString& name) const {
  // Painting handlers ask for the same few names cell after cell.
  if (const auto it = field_indexes_.constFind(name); it != field_indexes_.constEnd()) return *it;
  TDataSet* ds = ActiveDataSet();
  const TField* field = ds ? ds->FindField(ToAnsi(name)) : nullptr;
  const int index = field ? field->Index() : -1;
  // Misses (-1) are cached too, but only while a data set is active, so a name asked before
  // activation is looked up again later.
  if (ds) field_indexes_.insert(name, index);
  return index;
}

// ---- rows

int DataGridModel::RecNoOfRow(int row) const {
  return row < 0 || row >= RowCount() ? -1 : recnos_[size_t(row)];
}

int DataGridModel::RowOfRecNo(int recno) const {
  if (recno <= 0) return -1;
  // Ascending record numbers are searched by binary search; any other order uses the hash map that
  // IndexRows built.
  if (ascending_) {
    const auto it = std::lower_bound(recnos_.begin(), recnos_.end(), recno);
    return it != recnos_.end() && *it == recno ? static_cast<int>(it - recnos_.begin()) : -1;
  }
  const auto it = row_of_recno_.find(recno);
  return it == row_of_recno_.end() ? -1 : it->second;
}

void DataGridModel::IndexRows() {
  // An empty list counts as sorted, and the map is built only for an unsorted one.
  ascending_ = std::is_sorted(recnos_.begin(), recnos_.end());
  row_of_recno_.clear();
  if (ascending_) return;
  row_of_recno_.reserve(recnos_.size());
  for (size_t i = 0; i < recnos_.size(); ++i)
    row_of_recno_.emplace(recnos_[i], static_cast<int>(i));
}

bool DataGridModel::CanMoveCursor() const {
  TDataSet* ds = ActiveDataSet();
  // The cursor may be moved only in browse state, with controls enabled, and while no model is
  // walking or moving this data set.
  return ds && ds->State() == dsBrowse && !ds->ControlsDisabled() && UseOf(ds) == CursorUse::kNone;
}

void DataGridModel::ClearRows() {
  beginResetModel();
  recnos_.clear();
  IndexRows();
  cache_.clear();
  endResetModel();
  // No currentRowChanged is emitted here.
  current_row_ = -1;
}

// The result is false only when a pending rebuild could not move the cursor yet.
bool DataGridModel::SyncNow() { return pending_ ? Rebuild() : true; }

bool DataGridModel::Rebuild() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) {
    pending_ = false;
    ClearRows();
    emit rowsRebuilt();
    return true;
  }
  // While the cursor cannot move (editing, controls disabled, or another walk), the rebuild stays
  // pending for the next notification or SyncNow.
  if (!CanMoveCursor()) {
    pending_ = true;
    return false;
  }
  pending_ = false;
  std::vector<int> recnos;
  // Only a positive record count is used as a capacity hint.
  if (const int count = ds->RecordCount(); count > 0) recnos.reserve(size_t(count));
  // The data set may know its visible records without a walk.
  bool collected = false;
  try {
    // A failure here is reported, and the rows are collected by walking instead.
    collected = ds->CollectVisibleRecNos(recnos);
  } catch (const std::exception& error) {
    ReportError(error);
  }
  if (!collected) {
    // Anything collected before a failure is dropped, so the walk starts from an empty list.
    recnos.clear();
    WalkAndRestore(
        ds,
        [&] {
          for (ds->First(); !ds->Eof(); ds->Next()) recnos.push_back(ds->RecNo());
        },
        [this](const std::exception& error) { ReportError(error); });
  }
  beginResetModel();
  recnos_ = std::move(recnos);
  IndexRows();
  cache_.clear();
  endResetModel();
  // The walk has put the data set back on its record, so the current row maps from it; the result
  // is -1 if that record is not listed.
  current_row_ = RowOfRecNo(ds->RecNo());
  emit rowsRebuilt();
  // The signal is emitted after every rebuild so the view moves back onto the data set's record.
  emit currentRowChanged(current_row_);
  return true;
}

void DataGridModel::ScheduleRebuild() {
  // Many notifications in one pass of the event loop lead to one queued Rebuild. posted_ allows
  // only one queued call, and pending_ is checked again because SyncNow may have rebuilt in the
  // meantime.
  pending_ = true;
  if (posted_) return;
  posted_ = true;
  // With the model as the context object, the queued call is dropped if the model is destroyed
  // first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        posted_ = false;
        if (pending_) Rebuild();
      },
      Qt::QueuedConnection);
}

void DataGridModel::SyncCurrentRow() {
  if (pending_) return;  // the rebuild puts the view on the record
  TDataSet* ds = ActiveDataSet();
  const int row = ds ? RowOfRecNo(ds->RecNo()) : -1;
  // No signal is sent when the row is unchanged.
  if (row == current_row_) return;
  current_row_ = row;
  emit currentRowChanged(row);
}

bool DataGridModel::GoToRow(int row) {
  TDataSet* ds = ActiveDataSet();
  if (!ds || row < 0 || row >= RowCount()) return false;
  if (ds->ControlsDisabled() || UseOf(ds) != CursorUse::kNone) return false;
  const int want = recnos_[size_t(row)];
  // The move is made even on the same record when the data set is not in browse state, so that the
  // edit is ended.
  if (ds->State() != dsBrowse || ds->RecNo() != want) {
    ScopedCursorUse use(ds, CursorUse::kMove);
    // Because current_row_ is set before the move, this model's SyncCurrentRow sees no change
    // during the move, while other models on the data set follow it.
    current_row_ = row;  // the move's own events have nothing to announce
    try {
      ds->SetRecNo(want);  // leaves edit state first, as every move does
    } catch (const std::exception& error) {
      ReportError(error);
    }
  }
  // If SetRecNo failed or landed elsewhere, the data set's actual record decides the row: a click
  // on row 5 whose move fails with the data set still on row 2's record sets current_row_ to 2 and
  // signals it.
  const int got = RowOfRecNo(ds->RecNo());
  if (got != row) {
    current_row_ = got;
    emit currentRowChanged(got);  // the view goes back to the data set's record
    return false;
  }
  current_row_ = row;
  return true;
}

// ---- values

void DataGridModel::ReadCurrentRecord(GridRowValues& row) const {
  TDataSet* ds = ActiveDataSet();
  // Callers reach this only inside a walk over an active data set; texts and values are sized to
  // the field count, so field->Index() indexes them.
  const int count = ds->FieldCount();
  row.texts.assign(size_t(count), QString());
  row.values.assign(size_t(count), Variant::Null());
  bool reported = false;
  for (int i = 0; i < count; ++i) {
    const TField* field = ds->Fields()[i];
    try {
      row.texts[size_t(i)] = FieldText(field);
      // Blob fields keep a null value and carry only their text.
      if (!field->IsBlob()) row.values[size_t(i)] = field->Value();
    } catch (const std::exception& error) {
      // A failing field keeps empty text and a null value, and the remaining fields are still
      // read.
      if (!reported) ReportError(error);  // one report per record
      reported = true;
    }
  }
  // The record counts as read even when some fields failed.
  row.read = true;
}

DataGridModel::Block* DataGridModel::FetchBlock(int block) {
  if (auto it = cache_.find(block); it != cache_.end()) {
    // A hit only updates the block's place in the least-recently-used order.
    it->second.last_use = ++use_clock_;
    return &it->second;
  }
  TDataSet* ds = ActiveDataSet();
  // Block b covers rows b * kBlockRows up to the next block or to RowCount, whichever comes first.
  const int first = block * kBlockRows;
  const int end = std::min(first + kBlockRows, RowCount());
  // Returning nullptr makes Row hand out an unread row; nothing is cached, so the next paint tries
  // again.
  if (!ds || first >= end || !CanMoveCursor()) return nullptr;

  Block fetched;
  fetched.rows.resize(size_t(end - first));
  WalkAndRestore(
      ds,
      [&] {
        for (int r = first; r < end; ++r) {
          GridRowValues& row = fetched.rows[size_t(r - first)];
          row.recno = recnos_[size_t(r)];
          // Rows are usually consecutive records, so Next is tried first, and SetRecNo is used
          // only when Next lands elsewhere; the first row of a block has no Next and is reached by
          // SetRecNo unless the data set is already on it.
          if (r > first && !ds->Eof()) ds->Next();
          if (ds->Eof() || ds->RecNo() != row.recno) ds->SetRecNo(row.recno);
          // A row whose record cannot be reached keeps read false, so HasRecord is false when it
          // is painted.
          if (ds->RecNo() == row.recno) ReadCurrentRecord(row);  // else: gone since the rebuild
        }
      },
      [this](const std::exception& error) { ReportError(error); });
  // When the cache is full, the least recently used block is evicted by a linear scan.
  if (static_cast<int>(cache_.size()) >= kCachedBlocks) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    cache_.erase(oldest);
  }
  fetched.last_use = ++use_clock_;
  // The returned pointer stays valid until its block is evicted or the cache is cleared by a
  // rebuild or a reset.
  return &cache_.emplace(block, std::move(fetched)).first->second;
}

const GridRowValues* DataGridModel::Row(int row) {
  if (row < 0 || row >= RowCount()) return nullptr;
  // The shared unread row has read false, so its cells paint empty.
  static const GridRowValues kUnread;
  Block* block = FetchBlock(row / kBlockRows);
  if (!block) return &kUnread;
  return &block->rows[size_t(row % kBlockRows)];
}

void DataGridModel::ReportError(const std::exception& error) const {
  if (OnError)
    OnError(error);
  else
    qWarning("data grid: %s", error.what());
}

// ---- link notifications

void DataGridModel::RebindToTable() {
  beginResetModel();
  // Default columns are rebuilt from the new fields, while layout columns are only bound again.
  if (!custom_columns_) BuildDefaultColumns();
  BindColumns();
  endResetModel();
  emit columnsChanged();
  // Rows are rebuilt later, from the queue, rather than inside the link's notification.
  ScheduleRebuild();
}

void DataGridModel::OnActiveChanged() {
  // When the data set becomes active the columns are bound and a rebuild is queued; when it
  // becomes inactive everything is cleared at once, but layout columns are kept for its next
  // activation.
  if (ActiveDataSet()) {
    RebindToTable();
    return;
  }
  pending_ = false;
  beginResetModel();
  if (!custom_columns_) columns_.clear();
  BindColumns();
  recnos_.clear();
  IndexRows();
  cache_.clear();
  endResetModel();
  current_row_ = -1;
  emit columnsChanged();
  emit rowsRebuilt();
}

void DataGridModel::OnDataSetChanged() {
  // Notifications from a walk are ignored. For a move by a grid only the row is followed; for any
  // other change a rebuild is queued, and SyncCurrentRow then returns at once because the rebuild
  // is pending.
  const CursorUse use = UseOf(DataSet());
  if (use == CursorUse::kWalk) return;
  if (use == CursorUse::kNone) ScheduleRebuild();
  SyncCurrentRow();
}

void DataGridModel::OnScrolled() {
  // A scroll moves only the cursor, so the current row follows unless a model is walking this data
  // set.
  if (UseOf(DataSet()) != CursorUse::kWalk) SyncCurrentRow();
}

void DataGridModel::OnLayoutChanged() {
  if (UseOf(DataSet()) == CursorUse::kWalk) return;
  RebindToTable();
}

void DataGridModel::OnEditingChanged() {
  // Editing turns false after a post or a cancel, and the records may have changed; starting an
  // edit triggers nothing.
  if (!link_->Editing()) ScheduleRebuild();  // a post or cancel
}

// ---- QAbstractTableModel

int DataGridModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: no index has children.
  return parent.isValid() ? 0 : RowCount();
}

int DataGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount() || index.column() >= columnCount()) return {};
  const GridColumn& column = columns_[size_t(index.column())];
  switch (role) {
    case Qt::DisplayRole: {
      const int field = column_fields_[size_t(index.column())];
      // Unbound columns return empty text without fetching a block.
      if (field < 0) return QString();
      // Row fetches and caches blocks, so the const data call has to cast away const.
      const GridRowValues* row = const_cast<DataGridModel*>(this)->Row(index.row());
      return row && row->read && size_t(field) < row->texts.size() ? row->texts[size_t(field)]
                                                                   : QString();
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(ColumnAlignment(index.column()));
    case Qt::BackgroundRole: {
      const QColor color = ColorOfLayout(column.color);
      // No brush is returned when the layout colour is unset or rejected, and the delegate then
      // uses GridColor.
      return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    case Qt::ForegroundRole: {
      const QColor color = ColorOfLayout(column.font.color);
      return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    default:
      return {};
  }
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the horizontal header has data; the vertical one is hidden.
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const GridColumn& column = columns_[size_t(section)];
  switch (role) {
    case Qt::DisplayRole:
      return ColumnTitle(section);
    case Qt::TextAlignmentRole:
      // The title alignment defaults to left whatever the column's cell alignment is.
      return QVariant::fromValue(ToQtAlignment(column.title.alignment.value_or(taLeftJustify)));
    case Qt::ForegroundRole: {
      const QColor color = ColorOfLayout(column.title.font.color);
      return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    default:
      return {};
  }
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex& index) const {
  // Cells are enabled and selectable but never editable.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace qv
