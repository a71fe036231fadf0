// The document dialog Tdocfrm ("Version Controlled Document Form"): one
// version of a version-controlled document, added (a new document or a new
// version of one) or edited. What OK stores is decided in
// packages/logic/documents.h; the dialog holds the values and shows the messages.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "app/record_forms.h"
#include "packages/logic/documents.h"
#include "platform/ui/date_box.h"

namespace qv {

class Tdocfrm : public RecordForm {
 public:
  explicit Tdocfrm(RecordContext& context, QWidget* parent = nullptr);

  QLineEdit* docname;
  QLineEdit* docversion;
  QLineEdit* docfilepath;
  QPushButton* attachbtn;
  QLineEdit* docid;
  DateBox* docexpiration;
  DateBox* doccreatedon;
  DateBox* docapprovedon;
  QComboBox* docresponsible;
  QComboBox* doccreatedby;
  QComboBox* docapprovedby;
  QPlainTextEdit* doccomment;
  QCheckBox* docactive;
  QPushButton* addlistbtn;
  QPushButton* addpersonbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  // The mode: OK edits the current record when ticked, else appends; a
  // new record of an existing document takes newversionid as its RECID.
  bool editdocdb = false;
  QString newversionid;

  // The three ways the page opens the dialog.
  void PrepareNew();
  void PrepareEdit(TDataSet& docdb);
  void PrepareNewVersion(TDataSet& docdb);

  // The values the controls hold, and back.
  DocumentInput Values() const;
  void SetValues(const DocumentInput& input);

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  void attachbtnClick();
  void addlistbtnClick();
  void addpersonbtnClick();

  // The record number of the product table's current record (the part
  // version selected on the product page), for a new document's RECID.
  std::function<int()> ProductRecNo;

 private:
  QDate Today() const;
  QWidget* ControlOf(int field) const;
};

}  // namespace qv
