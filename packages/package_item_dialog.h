// The package item dialog Tpackagefrm ("PPAP / PPF package Form"): adds one
// row to the package grid or rewrites the selected row. OK checks the
// required fields and that the file exists, writes the row's cells (each a
// change of the package) and writes an audit record; the package itself is
// saved by the page's Save.
//
// The two date boxes carry a tick that is not shown: the command that opens
// the dialog sets it (a date taken from the row or the document version),
// and a date the user picks sets it too; OK takes the box's date while it is
// set, else today's date.
//
// The file chooser keeps files inside the package folder (the comparison of
// the folder is exact, letter case included); the part folder of the
// selected part version is offered first and created on request.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <array>
#include <optional>

#include "app/record_forms.h"
#include "packages/logic/package_file.h"
#include "platform/ui/date_box.h"

class TDataSet;

namespace qv {

class PackagePage;

// A date box whose tick is not shown.
class HiddenTickDate : public DateEdit {
 public:
  HiddenTickDate();
  bool Ticked() const { return ticked_; }
  // Sets the date and the tick, without counting as the user's choice.
  void Load(const QDate& date, bool ticked);
  // The date loaded or chosen, also one the editor can't show.
  QDate Date() const { return kept_.value_or(date()); }

 private:
  bool ticked_ = false;
  bool loading_ = false;
  // A loaded date the editor can't show (before the year 100): kept as it
  // is until the user chooses another one.
  std::optional<QDate> kept_;
};

class Tpackagefrm : public RecordForm {
 public:
  Tpackagefrm(RecordContext& context, PackagePage& page, QWidget* parent = nullptr);

  QGroupBox* packgrp;
  QComboBox* groupname;
  QComboBox* itemname;
  QLineEdit* filename;
  QPushButton* addppapdocbtn;
  HiddenTickDate* filedate;
  QLineEdit* fileversion;
  QLineEdit* vcdid;
  QComboBox* createdby;
  HiddenTickDate* createdon;
  QSlider* readiness;
  QLineEdit* comment;
  QCheckBox* insertoradd;
  QPushButton* addlistitembtn;
  QPushButton* addpersonbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  // OK rewrites the selected row when set, else adds a row.
  bool editornot = false;

  // The three ways the package page opens the dialog.
  void ShowNewItem();
  void ShowDocumentVersion(TDataSet& docdb);
  void ShowRow(int row);

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  void addppapdocbtnClick();
  void addlistitembtnClick();
  void addpersonbtnClick();

  // The row OK rewrites in the edit mode.
  int EditedRow() const { return edited_row_; }

 private:
  QDate Today() const;
  const FormatSettings& Formats() const;
  void LoadRowDate(HiddenTickDate* box, const PackageRow& row, int column);
  QString DateText(const HiddenTickDate* box, const QDate& today) const;

  PackagePage& page_;
  int edited_row_ = -1;
  // The texts of the edited row's date cells that hold no date (FileDate,
  // CreatedOn): written back unless the user picks a date.
  std::array<std::optional<QString>, 2> kept_texts_;
};

}  // namespace qv
