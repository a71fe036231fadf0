// The product record dialog Tproductfrm ("Product Manager Form"): one part
// version of product_v1.dbf added or changed. The main window's New, Edit and
// New version commands prepare it and show it modally; OK stores it.
//
// Fields by position: app/record_fields.h. The dialog writes fields 0 and
// 3-30; S_FLAG and A_FLAG only carry the grid's icons. RECID is made on the
// first save of a record without one: the decimal record number (0 for a new
// record), hour, minute and second without leading zeros, cut to 10
// characters.
//
// What OK refuses before anything is stored: a part number that can't be one
// file-name component (it names the package file and the part folder), a
// version or sample size wider than its three-digit field. A failure while
// storing cancels the pending append or edit, so nothing half-filled is ever
// posted later.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <functional>

#include "app/record_forms.h"
#include "platform/ui/date_box.h"

class TDataSet;

namespace qv {

// True when `part_number` can stand in a file name as given: no separator,
// no control character, not "." or "..", not empty.
bool IsValidPartNumber(const QString& part_number);

// The RECID of a record: record number, hour, minute and second, cut to the
// field's 10 characters.
QString MakeRecordId(int recno, const QTime& time);

// The version buttons: "+" (stops at 999) and "-" (stops at 0; an empty
// version gives 1 both ways).
QString VersionUp(const QString& version);
QString VersionDown(const QString& version);

class Tproductfrm : public RecordForm {
 public:
  explicit Tproductfrm(RecordContext& context, QWidget* parent = nullptr);

  QTabWidget* pages;
  QLineEdit* partnumber;
  QLineEdit* custno;
  QLineEdit* version;
  QPushButton* downverion;
  QPushButton* upversion;
  QComboBox* status;
  DateBox* deadline;
  DateBox* releasedate;
  QComboBox* releasedby;
  QComboBox* pname;
  QComboBox* customer;
  QComboBox* contact;
  QComboBox* ppaplevel;
  QLineEdit* reference;
  QComboBox* reason;
  QLineEdit* samplesize;
  QLineEdit* docreference;
  QLineEdit* modlevel;
  QLineEdit* psw;
  QPushButton* pswbtn;
  QCheckBox* active;
  QComboBox* createdby;
  DateBox* createdon;
  QComboBox* approvedby;
  DateBox* approvedon;
  QComboBox* submittedby;
  DateBox* submittedon;
  QLineEdit* attachment;
  QPushButton* attachbtn;
  QPlainTextEdit* comment;
  QPushButton* addlistitembtn;
  QPushButton* addpersonbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  bool editproductdb = false;

  // Runs after a successful save, once the dialog has closed (the main
  // window rewrites prodactive.dat).
  std::function<void()> OnSaved;

  // The three commands' preparation of the controls.
  void PrepareNew();
  void PrepareEdit(TDataSet& productdb);
  // Controls for the next version of the current record (the deactivation
  // question is the command's).
  void PrepareNewVersion(TDataSet& productdb);

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  void customerChange();
  void upversionClick();
  void downverionClick();
  void attachbtnClick();
  void pswbtnClick();
  void addlistitembtnClick();
  void addpersonbtnClick();

 private:
  QDate Today() const;
  // Checks before storing; false after the message was shown.
  bool CheckInput();
  void StoreRecord(TDataSet& productdb);
  void WriteFields(TDataSet& productdb);
  void ClearTexts(std::initializer_list<QLineEdit*> edits,
                  std::initializer_list<QComboBox*> boxes);
  // Lets the user choose a file below `folder` (the chooser opens in
  // `initial_dir`) and puts its stored name into `target`; a file outside
  // the folder gives message 32.
  void ChooseStoredFile(const QString& folder, const QString& initial_dir, QLineEdit* target);
};

}  // namespace qv
