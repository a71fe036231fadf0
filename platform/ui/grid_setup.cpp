/*
 * Turns a grid's columns into editable entries, lets a dialog change them, and turns them back
 * into a column layout. The GridSetup constructor makes one entry per current column, then a
 * hidden entry for each field of the data set not yet in a column. Each entry holds the value
 * shown and the default the grid would use, and Result writes a layout property only when the
 * edited value differs from what the column resolved to, so untouched properties stay unset. The
 * dialog edits entries in place through Entries(); ExecuteGridSetup applies Result only when the
 * dialog is accepted.
 */
#include "platform/ui/grid_setup.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/text/ansi_text.h"
#include "platform/ui/data_grid.h"

namespace qv {
namespace {

// Bounds both the width spin box and the widths Result writes.
constexpr int kMaxWidth = 4000;  // pixels; wider columns are a slip of the hand

// An invalid colour (system colour or none) becomes nullopt, meaning the grid's own colour.
std::optional<QColor> EntryColor(const GridColumn& column) {
  const QColor color = ColorOfLayout(column.color);
  return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
}

// A layout font counts as set when any of name, height or style is given; otherwise the entry gets
// no font.
bool HasFont(const GridFont& font) { return font.name || font.height || font.style; }

}  // namespace

// ------------------------------------------------------------------ choices

GridSetup::GridSetup(const DataGrid& grid) {
  const DataGridModel& model = grid.Model();
  for (int c = 0; c < model.columnCount(); ++c) {
    GridSetupEntry e;
    e.column = model.Columns()[size_t(c)];
    e.was_column = true;
    e.visible = e.column.IsVisible();
    const TField* field = model.ColumnField(c);
    // A column whose field is not found shows the field name as written in its layout.
    e.default_title = field ? FromAnsi(field->DisplayName()) : e.column.field_name;
    e.default_width = grid.DefaultWidthFor(field ? field->DisplayWidth() : 0, model.ColumnTitle(c));
    e.default_alignment = field ? field->Alignment() : taLeftJustify;
    e.title = e.column.title.caption.value_or(e.default_title);
    e.width = e.column.width.value_or(e.default_width);
    e.alignment = e.column.alignment.value_or(e.default_alignment);
    e.color = EntryColor(e.column);
    if (HasFont(e.column.font)) e.font = FontOfLayout(e.column.font, grid.font());
    entries_.push_back(std::move(e));
  }
  // Without an active data set only the existing columns are listed.
  TDataSet* ds = model.ActiveDataSet();
  if (!ds) return;
  for (const TField* field : ds->Fields()) {
    const QString name = FromAnsi(field->FieldName());
    // Fields already shown as a column, compared without case, are skipped so each field appears
    // once.
    if (IndexOf(name) >= 0) continue;
    GridSetupEntry e;
    e.column.field_name = name;
    // was_column stays false, so Result drops this entry unless the user ticks it.
    e.visible = false;
    e.default_title = e.title = FromAnsi(field->DisplayName());
    e.default_width = e.width = grid.DefaultWidthFor(field->DisplayWidth(), e.title);
    e.default_alignment = e.alignment = field->Alignment();
    entries_.push_back(std::move(e));
  }
}

int GridSetup::IndexOf(const QString& field_name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].column.field_name.compare(field_name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

// Answers the entry's new index, or the same index when it can't move, so the dialog can reselect
// it.
int GridSetup::MoveUp(int index) {
  if (index <= 0 || index >= int(entries_.size())) return index;
  std::swap(entries_[size_t(index)], entries_[size_t(index - 1)]);
  return index - 1;
}

int GridSetup::MoveDown(int index) {
  if (index < 0 || index + 1 >= int(entries_.size())) return index;
  std::swap(entries_[size_t(index)], entries_[size_t(index + 1)]);
  return index + 1;
}

ColumnLayout GridSetup::Result() const {
  ColumnLayout columns;
  for (const GridSetupEntry& e : entries_) {
    // A hidden former column is kept with visible false, so its other settings survive; only
    // never-shown, unticked fields are dropped.
    if (!e.visible && !e.was_column) continue;
    GridColumn c = e.column;
    // Visibility is written only as false; a shown column leaves it unset.
    c.visible = e.visible ? std::nullopt : std::optional<bool>(false);
    // Width example: default 80, no width in the layout, left at 80: stays unset; set to 120:
    // width becomes 120. A layout width of 100 changed to 80 writes 80, not unset.
    if (e.title != c.title.caption.value_or(e.default_title)) c.title.caption = e.title;
    if (e.width != c.width.value_or(e.default_width)) c.width = std::clamp(e.width, 1, kMaxWidth);
    if (e.alignment != c.alignment.value_or(e.default_alignment)) c.alignment = e.alignment;
    // The colour is written only when it differs from the one the column started with.
    if (e.color != EntryColor(e.column))
      c.color = e.color ? std::optional<int32_t>(LayoutColorOf(*e.color)) : std::nullopt;
    // A chosen or stored font is written on top of the column's own font values.
    if (e.font) c.font = LayoutFontOf(*e.font, c.font);
    columns.push_back(std::move(c));
  }
  return columns;
}

// ------------------------------------------------------------------- dialog

GridSetupDialog::GridSetupDialog(GridSetup setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)) {
  setObjectName(QStringLiteral("gridsetupfrm"));
  setWindowTitle("Grid setup");
  list_ = new QListWidget(this);
  title_ = new QLineEdit(this);
  width_ = new QSpinBox(this);
  width_->setRange(1, kMaxWidth);
  alignment_ = new QComboBox(this);
  // EntryEdited stores the combo index itself as the alignment value, so this order must match the
  // alignment values.
  alignment_->addItems({"Left", "Right", "Center"});  // taLeftJustify, taRightJustify, taCenter
  color_ = new QPushButton("Colour...", this);
  font_ = new QPushButton("Font...", this);
  up_ = new QPushButton("Up", this);
  down_ = new QPushButton("Down", this);
  ok_ = new QPushButton("OK", this);
  cancel_ = new QPushButton("Cancel", this);
  ok_->setDefault(true);
  const std::pair<QObject*, const char*> names[] = {
      {list_, "fieldlist"}, {title_, "title"},     {width_, "width"}, {alignment_, "alignment"},
      {color_, "colorbtn"}, {font_, "fontbtn"},    {up_, "upbtn"},    {down_, "downbtn"},
      {ok_, "okbtn"},       {cancel_, "cancelbtn"}};
  for (const auto& [control, name] : names) control->setObjectName(QLatin1String(name));
  // The captions of the boxes, named after them ("<box>lbl").
  const auto caption = [](QWidget* box, const char* text) {
    auto* label = new QLabel(QLatin1String(text));
    label->setObjectName(box->objectName() + QStringLiteral("lbl"));
    label->setBuddy(box);
    return label;
  };

  auto* moves = new QVBoxLayout;
  moves->addWidget(up_);
  moves->addWidget(down_);
  moves->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  top->addLayout(moves);
  auto* form = new QFormLayout;
  form->addRow(caption(title_, "Title"), title_);
  form->addRow(caption(width_, "Width"), width_);
  form->addRow(caption(alignment_, "Alignment"), alignment_);
  auto* looks = new QHBoxLayout;
  looks->addWidget(color_);
  looks->addWidget(font_);
  looks->addStretch();
  form->addRow(looks);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // ShowEntry is called directly as well, because an empty list never changes the current row and
  // so never emits currentRowChanged.
  FillList();
  connect(list_, &QListWidget::currentRowChanged, this, &GridSetupDialog::ShowEntry);
  connect(list_, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { ItemTicked(list_->row(item)); });
  connect(title_, &QLineEdit::textChanged, this, &GridSetupDialog::EntryEdited);
  connect(width_, &QSpinBox::valueChanged, this, &GridSetupDialog::EntryEdited);
  connect(alignment_, &QComboBox::currentIndexChanged, this, &GridSetupDialog::EntryEdited);
  connect(up_, &QPushButton::clicked, this, [this] { Move(true); });
  connect(down_, &QPushButton::clicked, this, [this] { Move(false); });
  connect(color_, &QPushButton::clicked, this, &GridSetupDialog::ChooseColor);
  connect(font_, &QPushButton::clicked, this, &GridSetupDialog::ChooseFont);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  list_->setCurrentRow(setup_.Entries().empty() ? -1 : 0);
  ShowEntry(list_->currentRow());
}

void GridSetupDialog::FillList() {
  // Blocked signals keep clear() and setCheckState from firing ItemTicked and ShowEntry while the
  // list is half rebuilt.
  const QSignalBlocker block(list_);
  const int current = list_->currentRow();
  list_->clear();
  for (const GridSetupEntry& e : setup_.Entries()) {
    auto* item = new QListWidgetItem(e.column.field_name, list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(e.visible ? Qt::Checked : Qt::Unchecked);
  }
  list_->setCurrentRow(current);
}

void GridSetupDialog::ShowEntry(int row) {
  const bool valid = row >= 0 && row < int(setup_.Entries().size());
  // With no valid row every editing control is disabled; Up and Down also go off at the list's
  // ends.
  for (QWidget* w : std::initializer_list<QWidget*>{title_, width_, alignment_, color_, font_})
    w->setEnabled(valid);
  up_->setEnabled(valid && row > 0);
  down_->setEnabled(valid && row + 1 < int(setup_.Entries().size()));
  if (!valid) return;
  const GridSetupEntry& e = setup_.Entries()[size_t(row)];
  // Without showing_, setText would fire EntryEdited and copy the previous entry's width and
  // alignment, still in their controls, into this entry.
  showing_ = true;
  title_->setText(e.title);
  // An out-of-range width, such as 5000 from a layout, shows as 4000 but stays 5000 in the entry
  // until edited.
  width_->setValue(std::clamp(e.width, 1, kMaxWidth));
  alignment_->setCurrentIndex(std::clamp(e.alignment, 0, 2));
  showing_ = false;
}

void GridSetupDialog::EntryEdited() {
  const int row = list_->currentRow();
  // Any change in one control copies all three controls into the current entry.
  if (showing_ || row < 0 || row >= int(setup_.Entries().size())) return;
  GridSetupEntry& e = setup_.Entries()[size_t(row)];
  e.title = title_->text();
  e.width = width_->value();
  e.alignment = alignment_->currentIndex();
}

void GridSetupDialog::ItemTicked(int row) {
  if (row < 0 || row >= int(setup_.Entries().size())) return;
  setup_.Entries()[size_t(row)].visible = list_->item(row)->checkState() == Qt::Checked;
}

void GridSetupDialog::Move(bool up) {
  const int row = list_->currentRow();
  // FillList shows names and ticks in the new order; the explicit ShowEntry refreshes the controls
  // even when the row did not move.
  const int to = up ? setup_.MoveUp(row) : setup_.MoveDown(row);
  FillList();
  list_->setCurrentRow(to);
  ShowEntry(to);
}

void GridSetupDialog::ChooseColor() {
  const int row = list_->currentRow();
  if (row < 0 || row >= int(setup_.Entries().size())) return;
  GridSetupEntry& e = setup_.Entries()[size_t(row)];
  // Starts from the entry's colour or the dialog's base colour; a cancelled dialog answers an
  // invalid colour, which leaves the entry as it was.
  const QColor chosen =
      QColorDialog::getColor(e.color.value_or(palette().color(QPalette::Base)), this);
  if (chosen.isValid()) e.color = chosen;
}

void GridSetupDialog::ChooseFont() {
  const int row = list_->currentRow();
  if (row < 0 || row >= int(setup_.Entries().size())) return;
  GridSetupEntry& e = setup_.Entries()[size_t(row)];
  bool ok = false;
  // ok stays false when the user cancels, leaving the entry's font as it was.
  const QFont chosen = QFontDialog::getFont(&ok, e.font.value_or(font()), this);
  if (ok) e.font = chosen;
}

// -------------------------------------------------------------------- run

int ExecuteGridSetup(DataGrid& grid, const GridSetupExec& exec, QWidget* parent) {
  // The dialog gets the given parent or else the grid's window; exec, when given, runs it in place
  // of QDialog::exec and its answer is used the same way.
  GridSetupDialog dialog(GridSetup(grid), parent ? parent : grid.window());
  const int result = exec ? exec(dialog) : dialog.exec();
  // Any answer other than Accepted leaves the grid's columns untouched.
  if (result == QDialog::Accepted) grid.SetColumns(dialog.Setup().Result());
  return result;
}

}  // namespace qv
