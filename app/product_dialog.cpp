/*
 * Builds and runs the modal dialog that adds or changes one product record. The constructor
 * creates the editors, lays them out on two tabs, binds the stored fields to their editors in
 * fields_ and connects each button to its handler. One of PrepareNew, PrepareEdit or
 * PrepareNewVersion must set editproductdb and fill the editors before the dialog is shown, and
 * FormShow then refills the choice lists. OK checks the input, writes through StoreRecord, closes
 * the dialog and calls OnSaved.
 */
#include "app/product_dialog.h"

#include <QDir>
#include <QFileInfo>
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
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/sys/exceptions.h"

namespace qv {

namespace {

using namespace product_fields;

// Packs an editor and its button into one unparented row widget for a form row. The optional
// `before` button goes on the left. The editor gets stretch factor 1, so the buttons keep their
// own width. Zero margins keep this editor aligned with the plain editors around it.
QWidget* WithButton(QWidget* edit, QPushButton* button, QPushButton* before = nullptr) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (before) layout->addWidget(before);
  layout->addWidget(edit, 1);
  layout->addWidget(button);
  return row;
}

}  // namespace

// The members are created first because NameControls, the layouts and fields_ all refer to them.
// fields_ must be complete before any Prepare method or FormShow runs.
Tproductfrm::Tproductfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("productfrm"));
  setWindowTitle(QStringLiteral("Product Manager Form"));
  setModal(true);
  pages = new QTabWidget;
  partnumber = new QLineEdit;
  custno = new QLineEdit;
  // The version is read-only and disabled, so the user changes it only with the - and + buttons.
  // FillForm overwrites this starting text.
  version = new QLineEdit(QStringLiteral("0"));
  version->setReadOnly(true);
  version->setEnabled(false);
  downverion = new QPushButton(QStringLiteral("-"));
  upversion = new QPushButton(QStringLiteral("+"));
  downverion->setFixedWidth(28);
  upversion->setFixedWidth(28);
  status = ChoiceBox();
  deadline = new DateBox;
  releasedate = new DateBox;
  releasedby = ChoiceBox();
  pname = ChoiceBox();
  customer = ChoiceBox();
  contact = ChoiceBox();
  ppaplevel = ChoiceBox();
  reference = new QLineEdit;
  reason = ChoiceBox();
  samplesize = new QLineEdit;
  docreference = new QLineEdit;
  modlevel = new QLineEdit;
  psw = new QLineEdit;
  pswbtn = new QPushButton(QStringLiteral("..."));
  active = new QCheckBox(QStringLiteral("Active product"));
  active->setChecked(true);
  createdby = ChoiceBox();
  createdon = new DateBox;
  approvedby = ChoiceBox();
  approvedon = new DateBox;
  submittedby = ChoiceBox();
  submittedon = new DateBox;
  attachment = new QLineEdit;
  attachbtn = new QPushButton(QStringLiteral("..."));
  comment = new QPlainTextEdit;
  addlistitembtn = new QPushButton(QStringLiteral("Add List Item"));
  addpersonbtn = new QPushButton(QStringLiteral("Add Person"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  // All five date boxes start unchecked until FillForm sets them from the record values.
  for (DateBox* d : {deadline, releasedate, createdon, approvedon, submittedon})
    d->SetChecked(false);

  pages->setObjectName(QStringLiteral("pages"));
  NameControls({{"partnumber", partnumber},
                {"custno", custno},
                {"version", version},
                {"downverion", downverion},
                {"upversion", upversion},
                {"status", status},
                {"deadline", deadline},
                {"releasedate", releasedate},
                {"releasedby", releasedby},
                {"pname", pname},
                {"customer", customer},
                {"contact", contact},
                {"ppaplevel", ppaplevel},
                {"reference", reference},
                {"reason", reason},
                {"samplesize", samplesize},
                {"docreference", docreference},
                {"modlevel", modlevel},
                {"psw", psw},
                {"pswbtn", pswbtn},
                {"active", active},
                {"createdby", createdby},
                {"createdon", createdon},
                {"approvedby", approvedby},
                {"approvedon", approvedon},
                {"submittedby", submittedby},
                {"submittedon", submittedon},
                {"attachment", attachment},
                {"attachbtn", attachbtn},
                {"comment", comment},
                {"addlistitembtn", addlistitembtn},
                {"addpersonbtn", addpersonbtn},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});

  auto* info = new QWidget;
  auto* f1 = new QFormLayout(info);
  // The third CaptionFor argument is true only for partnumber, version and status. These are the
  // same three fields that CheckInput refuses when they are empty.
  f1->addRow(CaptionFor(partnumber, QStringLiteral("Partnumber"), true), partnumber);
  f1->addRow(CaptionFor(custno, QStringLiteral("Customer/Supplier partnumber")), custno);
  f1->addRow(CaptionFor(version, QStringLiteral("Version"), true),
             WithButton(version, upversion, downverion));
  f1->addRow(CaptionFor(status, QStringLiteral("Status"), true), status);
  f1->addRow(CaptionFor(deadline, QStringLiteral("Reminder")), deadline);
  f1->addRow(CaptionFor(releasedate, QStringLiteral("Date of release")), releasedate);
  f1->addRow(CaptionFor(releasedby, QStringLiteral("Released by")), releasedby);
  f1->addRow(CaptionFor(pname, QStringLiteral("Product Family")), pname);
  f1->addRow(CaptionFor(customer, QStringLiteral("Customer/Supplier")), customer);
  f1->addRow(CaptionFor(contact, QStringLiteral("Customer/Supplier contact")), contact);
  f1->addRow(CaptionFor(ppaplevel, QStringLiteral("PPAP level")), ppaplevel);
  f1->addRow(CaptionFor(reference, QStringLiteral("Reference partnumber")), reference);
  f1->addRow(CaptionFor(reason, QStringLiteral("Reason of submission")), reason);
  f1->addRow(CaptionFor(samplesize, QStringLiteral("Sample size")), samplesize);
  f1->addRow(CaptionFor(docreference, QStringLiteral("Document reference")), docreference);
  f1->addRow(CaptionFor(modlevel, QStringLiteral("Mod Revision Level")), modlevel);
  f1->addRow(CaptionFor(psw, QStringLiteral("Part Submission Warrant")), WithButton(psw, pswbtn));
  f1->addRow(QString(), active);
  pages->addTab(info, QStringLiteral("Product Information"));

  auto* more = new QWidget;
  auto* f2 = new QFormLayout(more);
  f2->addRow(CaptionFor(createdby, QStringLiteral("PPAP created by")), createdby);
  f2->addRow(CaptionFor(createdon, QStringLiteral("Creation Date")), createdon);
  f2->addRow(CaptionFor(approvedby, QStringLiteral("PPAP approved by")), approvedby);
  f2->addRow(CaptionFor(approvedon, QStringLiteral("Approval Date")), approvedon);
  f2->addRow(CaptionFor(submittedby, QStringLiteral("PPAP submitted by")), submittedby);
  f2->addRow(CaptionFor(submittedon, QStringLiteral("Submission Date")), submittedon);
  f2->addRow(CaptionFor(attachment, QStringLiteral("Attachment")),
             WithButton(attachment, attachbtn));
  f2->addRow(CaptionFor(comment, QStringLiteral("Comment")), comment);
  pages->addTab(more, QStringLiteral("Dates, People, Attachment and Comment"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(ButtonRow({addlistitembtn, addpersonbtn}, {okbtn, cancelbtn}));
  resize(560, 640);

  // The record's fields in the form, in the order of the table.
  fields_ = {{PARTNUMBER, partnumber, FieldKind::Text}, {VERSION, version, FieldKind::Text},
             {STATUS, status, FieldKind::Text},         {NAME, pname, FieldKind::Text},
             {CUSTOMER, customer, FieldKind::Text},     {CONTACT, contact, FieldKind::Text},
             {PPAPLEVEL, ppaplevel, FieldKind::Text},   {SUBMREASON, reason, FieldKind::Text},
             {CREATEDBY, createdby, FieldKind::Text},   {CREATEDON, createdon, FieldKind::Date},
             {APPROVEDBY, approvedby, FieldKind::Text}, {APPROVEDON, approvedon, FieldKind::Date},
             {SUBMITBY, submittedby, FieldKind::Text},  {SUBMITON, submittedon, FieldKind::Date},
             {ACTIVE, active, FieldKind::Flag},         {COMMENT, comment, FieldKind::Text},
             {ATTACHMENT, attachment, FieldKind::Text}, {RELEASEDT, releasedate, FieldKind::Date},
             {SAMPLESIZE, samplesize, FieldKind::Text}, {DEADLINE, deadline, FieldKind::Date},
             {PREFERENCE, reference, FieldKind::Text},  {DREFERENCE, docreference, FieldKind::Text},
             {CUSTNO, custno, FieldKind::Text},         {RELEASEDBY, releasedby, FieldKind::Text},
             {MOD, modlevel, FieldKind::Text},          {PSW, psw, FieldKind::Text}};

  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  connect(upversion, &QPushButton::clicked, this, [this] { upversionClick(); });
  connect(downverion, &QPushButton::clicked, this, [this] { downverionClick(); });
  connect(attachbtn, &QPushButton::clicked, this, [this] { attachbtnClick(); });
  connect(pswbtn, &QPushButton::clicked, this, [this] { pswbtnClick(); });
  connect(addlistitembtn, &QPushButton::clicked, this, [this] { addlistitembtnClick(); });
  connect(addpersonbtn, &QPushButton::clicked, this, [this] { addpersonbtnClick(); });
  // Only the user's changes of the customer: typing or picking an entry.
  connect(customer->lineEdit(), &QLineEdit::textEdited, this, [this] { customerChange(); });
  // Both this signal and textEdited fire only on user interaction, never when code sets the text.
  // Filling the form therefore leaves the contact choices alone.
  connect(customer, &QComboBox::activated, this, [this] { customerChange(); });
}

// The date comes from the context's clock, the same source okbtnClick reads. All three Prepare
// methods pass it to FillForm.
QDate Tproductfrm::Today() const { return ctx_.state.ClockNow().Now().date(); }

// Derived from fields_, so the page reads a record with exactly the fields the dialog shows.
// WriteProduct receives the same list.
std::vector<FieldSpec> Tproductfrm::FieldSpecs() const { return FieldSpecsOf(fields_); }

// editproductdb false makes the next OK append a record. The part number can be typed, and OK is
// always available.
void Tproductfrm::PrepareNew() {
  editproductdb = false;
  partnumber->setEnabled(true);
  FillForm(fields_, NewProductValues(), Today());
  okbtn->setEnabled(true);
}

void Tproductfrm::PrepareEdit(const RecordValues& values) {
  editproductdb = true;
  // Remembers the edited productdb record. Before writing, okbtnClick throws kProductNotSaved if
  // EditedRecordIsCurrent reports that the table no longer stands on it.
  RememberEditedRecord(TableId::productdb);
  partnumber->setEnabled(false);
  version->setEnabled(false);
  FillForm(fields_, values, Today());
  // An inactive part version is shown, not saved.
  okbtn->setEnabled(values.Flag(ACTIVE));
}

// Fills the form with NextVersionValues of the given record, and OK appends it as a new record.
// The part number is locked, so the new version belongs to the same part.
void Tproductfrm::PrepareNewVersion(const RecordValues& current) {
  const RecordValues next = NextVersionValues(current);
  editproductdb = false;
  partnumber->setEnabled(false);
  FillForm(fields_, next, Today());
  okbtn->setEnabled(true);
}

// Runs on each showing. The editors are sized to the productdb fields and the first tab comes to
// the front. The choice lists are rebuilt from the current tables, so list items or people added
// meanwhile appear.
void Tproductfrm::FormShow() {
  FitEditors(fields_, TableId::productdb);
  pages->setCurrentIndex(0);
  Guard("ProductFrmShow/", [&] {
    // If a table cannot be opened, its boxes keep the choices from the previous showing.
    if (TDataSet* listdb = ctx_.OpenTable(TableId::listdb))
      FillListChoices(*listdb, {{lists::Status, status, false},
                                {lists::ProductName, pname, true},
                                {lists::Customer, customer, true},
                                {lists::Contacts, contact, true},
                                {lists::PPAPLevel, ppaplevel, true},
                                {lists::SubmissionReason, reason, false}});
    if (TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb)) {
      // The four people boxes are emptied first, so repeated showings don't pile up names.
      for (QComboBox* b : {createdby, approvedby, submittedby, releasedby}) ClearChoices(b);
      ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
        // Only people who are both active and involved are offered. Each right adds the name to
        // its own box. For example, a person with create and approve rights appears only in
        // createdby and approvedby.
        if (!f.active || !f.involved) return;
        const std::pair<bool, QComboBox*> rights[] = {{f.create, createdby},
                                                      {f.approve, approvedby},
                                                      {f.submit, submittedby},
                                                      {f.release, releasedby}};
        for (const auto& [has, box] : rights)
          if (has) AddChoice(box, name, true);
      });
    }
  });
}

// Rebuilds the contact choices for the customer just typed or picked. With an empty customer or no
// people table, it returns before clearing, so contact keeps its earlier choices.
void Tproductfrm::customerChange() {
  const QString name = customer->currentText();
  TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb);
  if (name.isEmpty() || peopledb == nullptr) return;
  Guard("CustomerChange/", [&] {
    ClearChoices(contact);
    WalkAllRecords(*peopledb, [&] {
      using namespace people_fields;
      const QString company = FieldText(*peopledb, PCOMPANY);
      // The company must equal the customer text exactly, including case, and the person must be
      // active. For example, customer "Alpha" skips people of company "alpha".
      if (company.isEmpty() || company != name || !FieldFlag(*peopledb, PACTIVE)) return;
      AddChoice(contact, FieldText(*peopledb, PNAME), true);
    });
  });
}

// Each click replaces the version text with VersionUp or VersionDown of the current text. This is
// the only way to change the disabled editor.
void Tproductfrm::upversionClick() { version->setText(VersionUp(version->text())); }
void Tproductfrm::downverionClick() { version->setText(VersionDown(version->text())); }

// Nothing changes if the chooser is cancelled or ChosenNameStorable refuses the name. If
// StoredNameOf gives no stored name, message 32 is shown. Otherwise the editor receives the stored
// name, not the full path the chooser returned.
void Tproductfrm::ChooseStoredFile(const QString& folder, const QString& initial_dir,
                                   QLineEdit* target) {
  FileDialogRequest request;
  request.initial_dir = initial_dir;
  const std::optional<QString> chosen = ctx_.state.Ui().OpenFileName(request);
  if (!chosen || !ChosenNameStorable(folder, *chosen, target)) return;
  const std::optional<QString> stored = StoredNameOf(folder, *chosen);
  if (!stored) {
    Box(32, mtError, {mbOK});
    return;
  }
  target->setText(*stored);
}

void Tproductfrm::attachbtnClick() {
  Guard("AttachFile/", [&] {
    const QString folder = ctx_.state.Folders.AttachLoc;
    ChooseStoredFile(folder, folder, attachment);
  });
}

// The chooser starts in the selected key's folder under the package folder, but only if the key is
// one path component and that folder is an existing directory. Otherwise it starts in the package
// folder itself. In both cases ChooseStoredFile checks and stores against the package folder.
void Tproductfrm::pswbtnClick() {
  Guard("AttachFile/", [&] {
    const QString folder = ctx_.state.Folders.PackageLoc;
    const Selection& sel = ctx_.state.Selected;
    QString initial_dir = folder;
    if (IsOnePathComponent(sel.Key())) {
      const QString part_folder = InDataFolder(folder, sel.Key());
      if (!part_folder.isEmpty() && QFileInfo(part_folder).isDir()) initial_dir = part_folder;
    }
    ChooseStoredFile(folder, initial_dir, psw);
  });
}

void Tproductfrm::addlistitembtnClick() { AddListItem(); }

void Tproductfrm::addpersonbtnClick() { AddPerson(); }

void Tproductfrm::cancelbtnClick() { reject(); }

// The activity question comes first. If the selected part version has open or expired actions and
// Active is unchecked, only an answer of No stops the save. The required fields are then checked
// in order, and the first refused one ends the check. So with both version and status empty, only
// version is marked.
bool Tproductfrm::CheckInput() {
  const Selection& sel = ctx_.state.Selected;
  if ((sel.ActionCountOpen > 0 || sel.ActionCountExpired > 0) && !active->isChecked() &&
      Box(26, mtConfirmation, {mbYes, mbNo}) == mrNo)
    return false;
  const std::pair<QWidget*, bool> required[] = {
      {partnumber, partnumber->text().isEmpty() || !IsValidPartNumber(partnumber->text())},
      {version, version->text().isEmpty()},
      {status, status->currentText().isEmpty()}};
  for (const auto& [control, refused] : required) {
    if (refused) {
      RefuseField(control);
      return false;
    }
  }
  return true;
}

// editproductdb is copied once, so the check, the write and the audit text all use the mode set by
// the Prepare method.
void Tproductfrm::okbtnClick() {
  if (!CheckInput()) return;
  const bool editing = editproductdb;
  // One reading of the clock: the date of the save and the time in a new
  // record id belong to the same moment, also around midnight.
  const QDateTime moment = ctx_.state.ClockNow().Now();
  // StoreRecord runs the lambda for productdb under the ProductFrmOKBtn/ prefix and returns false
  // if it fails. !editing tells WriteProduct whether the record is new.
  const bool stored =
      StoreRecord("ProductFrmOKBtn/", fields_, TableId::productdb, [&](TDataSet& db) {
        // The throw aborts the store, so an edit never lands on a record other than the one
        // PrepareEdit remembered.
        if (editing && !EditedRecordIsCurrent(db)) throw EDatabaseError(kProductNotSaved);
        WriteProduct(db, !editing, ReadForm(fields_), FieldSpecs(), ctx_.state.WinUserName,
                     moment.date(), moment.time());
        // Part and version are read back from the table, so the panels and the audit text show the
        // stored values. For example, part "A100" with version "003" gives the package key
        // "A100_003".
        const QString part = FieldText(db, PARTNUMBER), ver = FieldText(db, VERSION);
        ctx_.Status(kStatusPartPanel, part);
        ctx_.Status(kStatusVersionPanel, ver);
        ctx_.Status(kStatusPackagePanel, PackageFileName(ctx_.state.Folders, part + u'_' + ver));
        ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add),
                   QStringLiteral("Product - ") + part + QStringLiteral(" - v") + ver);
      });
  if (!stored) return;
  accept();
  if (OnSaved) OnSaved();
}

}  // namespace qv
