/*
 * Edits one record of the docdb document table in one of three modes: a new document, an edit of
 * the current record, or a new version copied from it. PrepareNew, PrepareEdit and
 * PrepareNewVersion fill the controls through SetValues and set editdocdb and newversionid. One of
 * them must run before the dialog is used, since okbtnClick decides its store path and its version
 * check from those two fields. okbtnClick reads the controls back through Values. It checks the
 * input, then characters outside the code page, then version uniqueness, in that order. It then
 * stores through StoreDocument and writes an Add or Modify audit entry. FormShow fills the three
 * person boxes from peopledb.
 */
#include "packages/document_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/form_binding.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/lists_people.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/program_texts.h"
#include "platform/text/ansi_text.h"

namespace qv {

Tdocfrm::Tdocfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("docfrm"));
  setWindowTitle(QStringLiteral("Version Controlled Document Form"));
  setModal(true);
  docname = new QLineEdit;
  docversion = new QLineEdit;
  docfilepath = new QLineEdit;
  attachbtn = new QPushButton(QStringLiteral("..."));
  docid = new QLineEdit;
  docexpiration = new DateBox;
  doccreatedon = new DateBox;
  docapprovedon = new DateBox;
  // The three person boxes are filled in FormShow.
  docresponsible = ChoiceBox();
  doccreatedby = ChoiceBox();
  docapprovedby = ChoiceBox();
  doccomment = new QPlainTextEdit;
  docactive = new QCheckBox(QStringLiteral("Active"));
  addlistbtn = new QPushButton(QStringLiteral("Add List Item"));
  addpersonbtn = new QPushButton(QStringLiteral("Add Person"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  NameControls({{"docname", docname},
                {"docversion", docversion},
                {"docfilepath", docfilepath},
                {"attachbtn", attachbtn},
                {"docid", docid},
                {"docexpiration", docexpiration},
                {"doccreatedon", doccreatedon},
                {"docapprovedon", docapprovedon},
                {"docresponsible", docresponsible},
                {"doccreatedby", doccreatedby},
                {"docapprovedby", docapprovedby},
                {"doccomment", doccomment},
                {"docactive", docactive},
                {"addlistbtn", addlistbtn},
                {"addpersonbtn", addpersonbtn},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});

  auto* path = new QHBoxLayout;
  path->addWidget(docfilepath, 1);
  path->addWidget(attachbtn);
  QFormLayout* form = CaptionedForm({
      {docname, QStringLiteral("Document Name"), true},
      {docversion, QStringLiteral("Version"), true},
      {docfilepath, QStringLiteral("File Path"), true, path},
      {docid, QStringLiteral("Document ID")},
      {docexpiration, QStringLiteral("Expiration")},
      {docresponsible, QStringLiteral("Responsible")},
      {doccreatedby, QStringLiteral("Created By")},
      {doccreatedon, QStringLiteral("Created On")},
      {docapprovedby, QStringLiteral("Approved By")},
      {docapprovedon, QStringLiteral("Approved On")},
      {doccomment, QStringLiteral("Comment")},
      {docactive, QString()},
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form, 1);
  layout->addLayout(ButtonRow({addlistbtn, addpersonbtn}, {okbtn, cancelbtn}));
  resize(560, 560);

  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  connect(attachbtn, &QPushButton::clicked, this, [this] { attachbtnClick(); });
  connect(addlistbtn, &QPushButton::clicked, this, [this] { addlistbtnClick(); });
  connect(addpersonbtn, &QPushButton::clicked, this, [this] { addpersonbtnClick(); });
}

QDate Tdocfrm::Today() const { return ctx_.state.ClockNow().Now().date(); }

DocumentInput Tdocfrm::Values() const {
  DocumentInput in;
  in.name = docname->text();
  in.version = docversion->text();
  in.file_path = docfilepath->text();
  in.doc_id = docid->text();
  in.expiration = docexpiration->Stored();
  in.created_on = doccreatedon->Stored();
  in.approved_on = docapprovedon->Stored();
  in.responsible = docresponsible->currentText();
  in.created_by = doccreatedby->currentText();
  in.approved_by = docapprovedby->currentText();
  in.comment = StoredMemoText(doccomment);
  in.active = docactive->isChecked();
  return in;
}

void Tdocfrm::SetValues(const DocumentInput& in) {
  docname->setText(in.name);
  docversion->setText(in.version);
  docfilepath->setText(in.file_path);
  docid->setText(in.doc_id);
  const QDate today = Today();  // one day in every box, also at midnight
  docexpiration->Load(in.expiration, today);
  doccreatedon->Load(in.created_on, today);
  docapprovedon->Load(in.approved_on, today);
  SetChoiceText(docresponsible, in.responsible);
  SetChoiceText(doccreatedby, in.created_by);
  SetChoiceText(docapprovedby, in.approved_by);
  SetMemoText(doccomment, in.comment);
  docactive->setChecked(in.active);
}

// Every field starts empty with Active checked. No record id is kept, so okbtnClick skips the
// version uniqueness check.
void Tdocfrm::PrepareNew() {
  DocumentInput empty;
  empty.active = true;
  SetValues(empty);
  editdocdb = false;
  newversionid.clear();
  okbtn->setEnabled(true);
}

// Reads the current docdb record; okbtnClick later stores over it and takes its record id from
// that same current record.
void Tdocfrm::PrepareEdit(TDataSet& docdb) {
  const DocumentInput stored = ReadDocument(docdb);
  SetValues(stored);
  editdocdb = true;
  newversionid.clear();
  // An inactive version opens for viewing only.
  okbtn->setEnabled(stored.active);
}

// Copies the current record but clears version, file path and comment. Its record id goes into
// newversionid, and okbtnClick checks the new version number against that document's other
// versions.
void Tdocfrm::PrepareNewVersion(TDataSet& docdb) {
  DocumentInput in = ReadDocument(docdb);
  in.version.clear();
  in.file_path.clear();
  in.comment.clear();
  in.active = true;
  SetValues(in);
  editdocdb = false;
  newversionid = FieldText(docdb, kDocRecIdField);
  okbtn->setEnabled(true);
}

void Tdocfrm::FormShow() {
  Guard("DocFrmShow/", [&] {
    // Without the people table the boxes keep whatever they held before.
    TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb);
    if (!peopledb) return;
    // The filter is removed so every person is visited, not only those a previous filter left.
    peopledb->SetFiltered(false);
    // Cleared first so showing the form again does not duplicate names.
    for (QComboBox* box : {docresponsible, doccreatedby, docapprovedby}) ClearChoices(box);
    ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
      // Only people who are both active and involved are offered, and each in all three boxes.
      if (!f.active || !f.involved) return;
      for (QComboBox* box : {docresponsible, doccreatedby, docapprovedby})
        AddChoice(box, name, false);
    });
  });
}

void Tdocfrm::attachbtnClick() {
  Guard("AttachFile/", [&] {
    const QString folder = ctx_.state.Folders.VCDDocLoc;
    FileDialogRequest request;
    request.initial_dir = folder;
    request.filter = Translated(texts::DocumentFilter);
    const std::optional<QString> chosen = ctx_.state.Ui().OpenFileName(request);
    // Nothing changes when the dialog is cancelled or ChosenNameStorable refuses the name.
    if (!chosen || !ChosenNameStorable(folder, *chosen, docfilepath)) return;
    // The folder must match exactly, letter case included.
    const std::optional<QString> stored = !folder.isEmpty() && chosen->startsWith(folder + u'/')
                                              ? StoredNameOf(folder, *chosen)
                                              : std::nullopt;
    if (!stored) {
      Box(32, mtError, {mbOK});
      return;
    }
    docfilepath->setText(*stored);
  });
}

// The control of a field position of documents.dbf that OK checks.
QWidget* Tdocfrm::ControlOf(int field) const {
  // Any field other than name and version is reported on the file path control.
  switch (field) {
    case kDocFileNameField:
      return docname;
    case kDocVersionField:
      return docversion;
    default:
      return docfilepath;
  }
}

void Tdocfrm::okbtnClick() {
  const DocumentInput input = Values();
  // Each problem refuses and keeps the dialog open; only None continues to the next check.
  switch (CheckDocument(input, ctx_.state.Folders.VCDDocLoc)) {
    case DocumentProblem::None:
      break;
    case DocumentProblem::MissingData:
      RefuseField(ControlOf(MissingDocumentField(input)));
      return;
    case DocumentProblem::FileNotFound:
      Box(31, mtWarning, {mbOK});
      return;
    case DocumentProblem::OutsideFolder:
      Box(32, mtError, {mbOK});
      return;
  }
  // Every text is stored in the tables' code page: a character it lacks
  // would become "?".
  for (QWidget* control : std::initializer_list<QWidget*>{
           docname, docfilepath, docid, docresponsible, doccreatedby, docapprovedby, doccomment}) {
    const QStringList outside = CharactersOutsideAnsi(TextOfEditor(control));
    if (!outside.isEmpty()) {
      RefuseField(control, outside);
      return;
    }
  }
  TDataSet* docdb = ctx_.OpenTable(TableId::docdb);
  if (!docdb) return;
  // Captured before storing, since it picks both the store path and the audit action.
  const bool editing = editdocdb;
  // A document's version numbers are unique: a new version, or an edited
  // one, can't take a number another version of the document has.
  const QString recid = !newversionid.isEmpty() ? newversionid
                        : editing               ? FieldText(*docdb, kDocRecIdField)
                                                : QString();
  if (!recid.isEmpty() &&
      RepeatsDocumentVersion(*docdb, recid, *ParseDocumentVersion(input.version),
                             editing ? docdb->RecNo() : 0)) {
    RefuseField(docversion);
    return;
  }
  const bool stored = Guard("DocumentFrmOkBtn/", [&] {
    DocumentStoreContext context{ctx_.state.ClockNow().Now(), ctx_.state.WinUserName,
                                 ProductRecNo ? ProductRecNo() : -1};
    const QString text = StoreDocument(*docdb, input, {editing, newversionid}, context);
    ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add), text);
  });
  // The dialog closes only if storing and auditing finished without an exception.
  if (stored) accept();
}

void Tdocfrm::cancelbtnClick() { reject(); }

void Tdocfrm::addlistbtnClick() { AddListItem(); }

void Tdocfrm::addpersonbtnClick() { AddPerson(); }

}  // namespace qv
