// The "Version Controlled Documents (VCD)" page of the main window: the
// document register (documents.dbf) in the grid docgrid with its commands,
// the two filters, the file-present and expiry icons, and the document
// dialog. The package page shows the same register in docgrid2 through this
// page's data source; clicks, double clicks, painting and the context menu
// of both grids are this page's.
//
// Files are opened only through the stored-name resolver: a FILEPATH that
// leaves the document folder is refused with message 32.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <functional>
#include <memory>

#include "app/grid_page.h"

namespace qv {

class Tchangefrm;
class Tdocfrm;

class DocumentPage : public GridPage {
 public:
  explicit DocumentPage(RecordContext& context, QWidget* dialog_parent = nullptr);
  ~DocumentPage() override;

  // Gives another grid on the register (docgrid2) this page's click,
  // double click, painting and context menu.
  void UseGrid(DataGrid& grid);

  QPushButton* newdocbtn;
  QPushButton* editdocbtn;
  QPushButton* deletedocbtn;
  QPushButton* newdocversionbtn;
  QPushButton* openvcdfolderbtn;
  QPushButton* filtervcdbtn;
  QPushButton* openfilebtn;
  QPushButton* changebtn;
  QCheckBox* onlyactivevcd;
  // File > "New Version Controlled Document".
  QAction* NewVersionControlledDocument1;
  // "Special Operations" > "Set This Record back as Active" of both grids.
  std::vector<QAction*> SetThisRecordbackasActive1;

  Tdocfrm& docfrm() { return *docfrm_; }
  Tchangefrm& changefrm() { return *changefrm_; }

  void newdocbtnClick();
  void editdocbtnClick();
  void newdocversionbtnClick();
  void deletedocbtnClick();
  void docgridCellClick();
  void docgridDrawColumnCell(DrawColumnCellArgs& cell);
  void openvcdfolderbtnClick();
  void filtervcdbtnClick();
  void openfilebtnClick();
  void onlyactivevcdClick();
  void vdocpopupPopup();
  void SetThisRecordbackasActive1Click();
  // "Change Management": the change dialog on the version the last grid
  // click prepared.
  void changebtnClick();

  // The inactive version the last grid click prepared for change
  // management: document name, identifier and version.
  struct ReplacedVersion {
    QString name, recid, version;
  };
  const ReplacedVersion& Replaced() const { return replaced_; }

 private:
  void SetRecordCommands(bool enabled);
  void ShowDialog();
  void AddSpecialOperations(QMenu& popup);
  std::optional<QString> FileOf(TDataSet& docdb) const;

  std::unique_ptr<Tdocfrm> docfrm_;
  std::unique_ptr<Tchangefrm> changefrm_;
  ReplacedVersion replaced_;
};

}  // namespace qv
