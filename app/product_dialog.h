// The product record dialog Tproductfrm ("Product Manager Form"): one part
// version of product_v1.dbf added or changed. The main window's New, Edit and
// New version commands prepare it and show it modally; OK stores it.
//
// The form's fields are bound once (field, editor, kind); what the dialog
// starts with and writes is decided in app/product_record.h.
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
#include <vector>

#include "app/form_binding.h"
#include "app/logic/product_record.h"
#include "app/record_forms.h"
#include "platform/ui/date_box.h"

class TDataSet;

namespace qv {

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

  // The three commands' preparation of the form: a new part version, the
  // values of a part version to edit, the next version of the part version
  // `current` (the deactivation question is the command's).
  void PrepareNew();
  void PrepareEdit(const RecordValues& values);
  void PrepareNewVersion(const RecordValues& current);
  // The fields the form shows and OK writes.
  std::vector<FieldSpec> FieldSpecs() const;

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
  // Lets the user choose a file below `folder` (the chooser opens in
  // `initial_dir`) and puts its stored name into `target`; a file outside
  // the folder gives message 32.
  void ChooseStoredFile(const QString& folder, const QString& initial_dir, QLineEdit* target);

  std::vector<FieldBinding> fields_;
};

}  // namespace qv
