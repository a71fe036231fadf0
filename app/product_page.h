// The "Partnumbers" page of the main window: the product grid's commands,
// the selection of a part version, the activity and field filters, the record
// search, delete, the part number change and reactivation, opening the
// attached file and the part submission warrant, the duplicate part-version
// check of start-up and the active-product list; and the New, Edit and
// New version commands that open the product record dialog.
//
// The selection: a click on a row makes that part version the Selection of
// the application state before its package is loaded, so the package grid,
// the status bar and the Selection always name the same part version. A
// package file that can't be read leaves the package grid empty, unchanged
// and with Save disabled. Pending package changes are saved (after the
// question) to the package of the part version selected before.
//
// Files named in records (ATTACHMENT in the attachment folder, PSW in the
// package folder) open only through the stored-name resolver; a name that
// leaves its folder is refused with message 32.
#pragma once

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/grid_page.h"
#include "app/package_seam.h"
#include "app/prodactive.h"
#include "app/record_forms.h"

class TDataSet;

namespace qv {
class DrawColumnCellArgs;
}

namespace qv {

class Tproductfrm;
class Tlistfrm;

// The words of [Status] that colour the part list.
StatusWords ReadStatusWords(Settings& settings);

// What one cell of the product grid gets painted with, over the grid's own
// painting. A row without RECID keeps the grid's painting.
struct ProductRow {
  QString recid;
  QString status;
  bool active = false;
  std::optional<QDate> deadline;
  bool attachment_exists = false;
};
struct ProductCellPaint {
  std::optional<QColor> font_color;  // status colour
  int picture = -1;                  // picture drawn centred at the cell's top
  bool overdue = false;              // the cell painted again on red
};
ProductCellPaint PaintOfProductCell(const QString& field_name, const ProductRow& row,
                                    const StatusWords& words, bool use_colors, const QDate& today);

// The field names of the field filter's box, after its empty first item.
const QStringList& FilterFieldNames();

class ProductPage : public GridPage {
 public:
  ProductPage(RecordContext& context, Tproductfrm& productfrm);
  ~ProductPage() override;

  QPushButton* addnewproductbtn;
  QPushButton* editproductbtn;
  QPushButton* deleteproductbtn;
  QPushButton* makenewversionbtn;
  QPushButton* psw1btn;
  QPushButton* psw2btn;
  QPushButton* psw3btn;
  QPushButton* attachbtn;
  QComboBox* fieldlist;
  QComboBox* filtersign;
  QComboBox* filtervalue;
  QPushButton* filterbtn;
  QPushButton* searchbtn;
  QLabel* allaction;
  QLabel* opens;
  QLabel* expireds;
  // The bottom panel: the notes box (kept in remarks.dat by the main
  // window), the activity choice, "New" and "Exit" (the main window's Exit).
  QPlainTextEdit* remark = nullptr;
  QRadioButton* showall = nullptr;
  QRadioButton* showactive = nullptr;
  QRadioButton* showinactive = nullptr;
  QPushButton* newproductbtn = nullptr;
  QPushButton* quitbtn = nullptr;
  // The main window's commands of this page: the top panel's "New product"
  // and "New version" (enabled by a selection), File > "New product".
  QPushButton* tb_newproduct = nullptr;
  QPushButton* tb_makenew = nullptr;
  QAction* Newproduct1 = nullptr;
  QMenu* productgridpopup = nullptr;
  QAction* Partnumbermodification1;
  QAction* SetThisRecordtobeActive1;
  QAction* OpenAttachedFile1;
  QAction* OpenPartSubmissionWarrant1;

  PackageSeam package;

  // prodlist and activelist.
  QStringList prodlist() const { return prodlist_.Texts(); }
  QStringList activelist() const { return activelist_.Texts(); }

  void productgridCellClick();
  void productgridDrawColumnCell(DrawColumnCellArgs& cell);
  void showallClick();
  void showactiveClick();
  void showinactiveClick();
  void fieldlistChange();
  void filterbtnClick();
  void searchbtnClick();
  void deleteproductbtnClick();
  void productgridpopupPopup();
  void Partnumbermodification1Click();
  void SetThisRecordtobeActive1Click();
  void OpenAttachedFile1Click();
  void OpenPartSubmissionWarrant1Click();
  void CheckProdVersions();
  void MakeProductList();
  // The activity filter the radio buttons show (start-up).
  void ApplyActivityFilter();

  void addnewproductbtnClick();
  void editproductbtnClick();
  void makenewversionbtnClick();

  // The painting of one cell of the grid's row (today from the clock).
  ProductCellPaint CellPaint(const QString& field_name, const ProductRow& row);
  // The full path of a stored attachment or warrant name, when it resolves
  // inside its folder and the file exists.
  std::optional<QString> ExistingAttachment(const QString& stored) const;
  std::optional<QString> ExistingWarrant(const QString& stored) const;

 private:
  QWidget* BuildBottomPanel();
  void BuildPopup();
  // The selection's commands here, and the announcement to the other pages.
  void SetSelectionCommands(bool enabled);
  // The counts of the Selection in the three labels.
  void ShowActionCounts();
  void SelectCurrent(TDataSet& db);
  void LoadPackageOf(const QString& key);
  void CountActions();
  void OpenStored(const QString& folder, int field);

  Tproductfrm& productfrm_;
  // The keys the duplicate check saw, as the table's bytes.
  PartVersionKeyList prodlist_;
  // The active part versions' keys, likewise.
  PartVersionKeyList activelist_;
};

}  // namespace qv
