// The grid set-up dialog ("Grid setup") that every data grid offers from its
// context menu: the user chooses which fields the grid shows, their order,
// title captions, widths, alignment, cell colour and font.
//
// GridSetup holds the choices and turns them back into columns; it is plain
// data, so tests drive it without widgets. GridSetupDialog is the form over
// it. Every field of the grid's data set is offered: the grid's columns
// first, in their order, then the fields no column shows (unticked). A
// ticked entry becomes a visible column; an unticked one stays in the
// columns as a hidden column when it was one, and is left out otherwise.
// Properties the user did not change keep their stored form (a width or
// title the column did not set stays unset).
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/column_layout.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace qv {

class DataGrid;

// One field offered by the dialog.
struct GridSetupEntry {
  GridColumn column;        // the column as it is (or a new one for the field)
  bool was_column = false;  // the grid had a column for it
  bool visible = true;
  QString title;                // caption shown in the grid's title
  int width = 0;                // pixels
  int alignment = 0;            // taLeftJustify 0, taRightJustify 1, taCenter 2
  std::optional<QColor> color;  // cell colour; nullopt: the grid's own
  std::optional<QFont> font;    // cell font; nullopt: the grid's own

  // What the grid shows without the column's own settings.
  QString default_title;
  int default_width = 0;
  int default_alignment = 0;
};

class GridSetup {
 public:
  GridSetup() = default;
  // The set-up of a grid: its columns, then the fields of its data set that
  // no column shows.
  explicit GridSetup(const DataGrid& grid);

  std::vector<GridSetupEntry>& Entries() { return entries_; }
  const std::vector<GridSetupEntry>& Entries() const { return entries_; }
  int IndexOf(const QString& field_name) const;  // -1: not offered
  // Moves an entry one place up or down; answers its new index.
  int MoveUp(int index);
  int MoveDown(int index);

  // The columns the choices give, in display order.
  ColumnLayout Result() const;

 private:
  std::vector<GridSetupEntry> entries_;
};

class GridSetupDialog : public QDialog {
  Q_OBJECT

 public:
  explicit GridSetupDialog(GridSetup setup, QWidget* parent = nullptr);

  const GridSetup& Setup() const { return setup_; }
  // The dialog's controls, for keyboard-free driving.
  QListWidget* FieldList() const { return list_; }
  QLineEdit* TitleEdit() const { return title_; }
  QSpinBox* WidthBox() const { return width_; }
  QComboBox* AlignmentBox() const { return alignment_; }
  QPushButton* UpButton() const { return up_; }
  QPushButton* DownButton() const { return down_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void FillList();
  void ShowEntry(int row);
  void EntryEdited();
  void ItemTicked(int row);
  void Move(bool up);
  void ChooseColor();
  void ChooseFont();

  GridSetup setup_;
  QListWidget* list_;
  QLineEdit* title_;
  QSpinBox* width_;
  QComboBox* alignment_;
  QPushButton* color_;
  QPushButton* font_;
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool showing_ = false;  // the editors are being filled from an entry
};

// Runs the set-up dialog on a grid; on OK the grid takes the chosen columns.
// Answers the dialog's result (QDialog::Accepted or Rejected). `exec` runs
// the dialog (default: modally); tests pass one that works the controls.
using GridSetupExec = std::function<int(GridSetupDialog& dialog)>;
int ExecuteGridSetup(DataGrid& grid, const GridSetupExec& exec = {}, QWidget* parent = nullptr);

}  // namespace qv
