// The change dialog Tchangefrm ("Documentation Change Management"): the
// replaced version of a document (filled by the document page), the
// packages that use it (the reference table in vcdgrid), the new version,
// the update mode, and the run that carries the change into the packages or
// the product records and writes the change report. What the run does is
// decided in packages/logic/change_management.h; the dialog shows and collects.
//
// The package page shows one package; a run that would rewrite it while it
// has unsaved changes asks first (message 40, Yes saves it, No drops the
// changes, Cancel stops before anything is written), and afterwards the
// page shows what the run wrote.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "app/record_forms.h"
#include "packages/logic/change_management.h"
#include "platform/db/dataset.h"

namespace qv {

class DataGrid;

// What the dialog needs of the package page.
struct ShownPackageSeam {
  std::function<QString()> key;   // PN_VER of the package shown; empty: none
  std::function<bool()> unsaved;  // rows that differ from its file
  std::function<void()> save;     // the page's save command (asks first)
  std::function<void()> reload;   // reads its file again
};

class Tchangefrm : public RecordForm {
 public:
  explicit Tchangefrm(RecordContext& context, QWidget* parent = nullptr);
  ~Tchangefrm() override;

  // "Document choosen for Change Management operation"
  QLineEdit* grpname;
  QLineEdit* vcdid;
  QLineEdit* vcdversion;
  QListWidget* vcdnewversionlist;
  QPlainTextEdit* repmemo;  // hidden: the report's lines
  // "Choosen Document is part of the following PPAP package(s)"
  DataGrid* vcdgrid;
  QMenu* vcdpopup;
  QAction* ableSetup3;
  QCheckBox* filterupgrade;
  // "PPAP Package Update"
  QRadioButton* upd1;
  QRadioButton* upd2;
  QRadioButton* upd3;
  QLineEdit* addcomment;
  QCheckBox* onlyactive;
  QCheckBox* makereport;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  // The part versions whose package files the last run rewrote.
  QStringList changeprod;
  // The active part versions (prodactive.dat, read when the dialog shows).
  QStringList activelist;

  ShownPackageSeam shown_package;
  // The main window's list of active part versions, taken when the
  // program folder holds no prodactive.dat.
  std::function<QStringList()> main_activelist;

  // The document page's grid click: the replaced version.
  void Prepare(const QString& name, const QString& recid, const QString& version);
  // "Change Management": onlyactive for administrators, the version list
  // from the active versions of the document; then the dialog is shown.
  void Open(TDataSet* docdb);

  void FormShow() override;
  void vcdnewversionlistClick();
  void upd1Click();
  void upd2Click();
  void upd3Click();
  void addcommentChange();
  void filterupgradeClick();
  void ableSetup3Click();
  void vcdgridsetupAfterExecute();
  void okbtnClick();
  void cancelbtnClick();

 private:
  QString OldId() const;
  bool VersionChosen() const;
  bool ModeChosen() const;
  ChangeMode Mode() const;
  void ApplyOk(ChangeDialogEvent event);
  // Asks before a run would rewrite the package page's unsaved package;
  // false: no run.
  bool ShownPackageMayBeRewritten(const ChangeRequest& request, TDataSet& vcdstore);

  TDataSource vcdstoresrc_;
  std::vector<NewVersionChoice> choices_;
};

}  // namespace qv
