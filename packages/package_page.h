// The "PPAP / PPF Package" page of the main window (TntTabSheet6): the
// package of the part version selected on the product page in the package
// grid NextGrid1, its commands (save, templates, another package, the
// selected row's file, delete and move rows, mark all, the column layout,
// the part folder and the ZIP export), and the document register in
// docgrid2 below (bottomgroupbox in the splitter Splitter1) with the wide
// button TntSpeedButton1 that adds the selected document version.
//
// Every command on "the selected part version" reads the Selection of the
// application state (its key, package file and ACTIVE), never the product
// table's current record or a status-bar text.
//
// Unsaved changes: a cell change, a dragged, deleted or moved row, "Mark
// All" or a loaded template mark the package changed while the selected part
// version is active; a save clears it. A package, template or other package
// that can't be read leaves the page consistent: the grid without rows,
// nothing marked changed, Save disabled, the error shown.
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/grid_page.h"
#include "app/package_seam.h"
#include "app/record_forms.h"
#include "packages/logic/package_file.h"

namespace qv {

class DataGrid;
class PackageGrid;
class Tpackagefrm;

class PackagePage {
 public:
  // `document_grid` is the document list shown below the package grid, a
  // grid on the document page's table made by the main window.
  PackagePage(RecordContext& context, DataGrid& document_grid, QWidget* dialog_parent = nullptr);
  ~PackagePage();
  PackagePage(const PackagePage&) = delete;
  PackagePage& operator=(const PackagePage&) = delete;

  QWidget* Widget() const { return widget_; }
  // What the product page's selection does with the package.
  PackageSeam Seam();
  bool Changed() const { return changed_; }
  // Rows not in the selected part version's package file: changed since the
  // last load or save, or differing from what the file reads as (a declined
  // save question leaves rows unsaved without the changed mark).
  bool HasUnsavedRows() const;
  // Reads the selected part version's package file into the grid again.
  void ReloadPackage();
  // The package grid's creator choices (the people page's list).
  void SetCreatorChoices(const QStringList& names);
  // Start-up: the grid's layout from ppaptable.ini (when the file exists).
  void LoadLayout();
  // The tab of the page was shown, or left.
  void TntTabSheet6Show();
  void TntTabSheet6Exit();

  QSplitter* Splitter1;
  PackageGrid* NextGrid1;
  QGroupBox* bottomgroupbox;
  DataGrid* docgrid2;
  QPushButton* TntSpeedButton1;

  QPushButton* newitembtn;
  QPushButton* editpackageitembtn;
  QPushButton* makedirbtn;
  QPushButton* openpackfolderbtn;
  QPushButton* makezipbtn;
  QPushButton* makerarbtn;
  QPushButton* makepdfbtn;
  QPushButton* saveastemplatebtn;
  QPushButton* loadtemplatebtn;
  QPushButton* openppapfilebtn;
  QToolButton* delrowbtn;
  QToolButton* rowupbtn;
  QToolButton* rowdownbtn;
  QToolButton* openpackagebtn;
  QToolButton* savepackagebtn;
  QLabel* ppapfilelbl;

  QMenu* packtablepopup;
  QAction* SaveTableSettings1;
  QAction* MarkAll1;
  QAction* UnMarkAll1;
  // View > "Show VCD database on Package Page".
  QAction* ShowVCDdatabaseonPackagePage1;

  Tpackagefrm& packagefrm() { return *packagefrm_; }

  void savepackagebtnClick();
  void saveastemplatebtnClick();
  void loadtemplatebtnClick();
  void openpackagebtnClick();
  void openppapfilebtnClick();
  void delrowbtnClick();
  void rowupbtnClick();
  void rowdownbtnClick();
  void MarkAll1Click();
  void UnMarkAll1Click();
  void SaveTableSettings1Click();
  void ShowVCDdatabaseonPackagePage1Click();
  void NextGrid1Change(int column, int row);
  void NextGrid1RowMove();
  void NextGrid1DblClick();
  void newitembtnClick();
  void TntSpeedButton1Click();
  void editpackageitembtnClick();
  void makedirbtnClick();
  void openpackfolderbtnClick();
  void makezipbtnClick();
  void makerarbtnClick();
  void makepdfbtnClick();

  // Replaces the reference rows of the selected part version by the
  // package's document rows (the save's last step); false when they could
  // not be (the next start then builds the whole table again).
  bool RunVCDStore();

 private:
  QWidget* MakeCommands();
  void PartVersionSelected(bool chosen);
  void MarkChanged();
  void MarkSaved();
  void SetChanged(bool changed);
  // Reads a package or template chosen in an open dialog into the grid.
  void ReadChosen(const QString& filter, const QString& folder);
  // The grid emptied after a file that could not be read.
  void ClearAfterFailedRead();
  // Puts the rows read from `file` into the grid; date cells that did not
  // read are named in one message.
  void ShowReadRows(PackageRows rows, const QString& file);
  void MoveSelected(int distance);
  int Box(int message, TMsgDlgType type, TMsgDlgButtons buttons);
  // Runs a handler that catches nothing itself: a failure reaches the
  // program's general error display.
  void Unguarded(const std::function<void()>& body);

  RecordContext& ctx_;
  QPointer<QWidget> widget_;
  std::unique_ptr<Tpackagefrm> packagefrm_;
  bool changed_ = false;
};

}  // namespace qv
