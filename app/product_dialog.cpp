#include "app/product_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/lists_people.h"
#include "app/paths.h"
#include "app/record_access.h"
#include "app/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/sys/exceptions.h"

namespace qv {

namespace {

using namespace product_fields;

constexpr int kRecordIdWidth = 10;
constexpr int kVersionMax = 999;

QLabel* Caption(const QString& text, bool required = false) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  if (required) label->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  return label;
}

QComboBox* ChoiceBox() {
  auto* box = new QComboBox;
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

QWidget* WithButton(QWidget* edit, QPushButton* button, QPushButton* before = nullptr) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (before) layout->addWidget(before);
  layout->addWidget(edit, 1);
  layout->addWidget(button);
  return row;
}

// A whole number typed for a numeric field of `width` digits: nothing for an
// empty text, else the number; raises the field's range error when it does
// not fit and the conversion error when it is not a number.
void CheckNumberFits(const QString& text, const char* field, int width, bool allow_empty) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    if (allow_empty) return;
    throw EConvertError("'' is not a valid integer value for field '" + std::string(field) + "'");
  }
  bool ok = false;
  const long long value = trimmed.toLongLong(&ok);
  if (!ok)
    throw EConvertError("'" + trimmed.toStdString() + "' is not a valid integer value for field '" +
                        field + "'");
  long long max = 1;
  for (int i = 0; i < width; ++i) max *= 10;
  const long long high = max - 1, low = -(max / 10 - 1);
  if (value < low || value > high)
    throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + field +
                         "'. The allowed range is " + std::to_string(low) + " to " +
                         std::to_string(high));
}

}  // namespace

bool IsValidPartNumber(const QString& part_number) {
  if (!IsOnePathComponent(part_number)) return false;
  for (QChar c : part_number)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

QString MakeRecordId(int recno, const QTime& time) {
  const QString id = QString::number(recno) + QString::number(time.hour()) +
                     QString::number(time.minute()) + QString::number(time.second());
  return id.left(kRecordIdWidth);
}

QString VersionUp(const QString& version) {
  if (version.trimmed().isEmpty()) return QStringLiteral("1");
  const int n = version.trimmed().toInt();
  return QString::number(n >= kVersionMax ? kVersionMax : n + 1);
}

QString VersionDown(const QString& version) {
  if (version.trimmed().isEmpty()) return QStringLiteral("1");
  const int n = version.trimmed().toInt();
  return QString::number(n <= 0 ? 0 : n - 1);
}

Tproductfrm::Tproductfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setWindowTitle(QStringLiteral("Product Manager Form"));
  setModal(true);
  pages = new QTabWidget;
  partnumber = new QLineEdit;
  custno = new QLineEdit;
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
  for (DateBox* d : {deadline, releasedate, createdon, approvedon, submittedon})
    d->SetChecked(false);

  auto* info = new QWidget;
  auto* f1 = new QFormLayout(info);
  f1->addRow(Caption(QStringLiteral("Partnumber"), true), partnumber);
  f1->addRow(Caption(QStringLiteral("Customer/Supplier partnumber")), custno);
  f1->addRow(Caption(QStringLiteral("Version"), true), WithButton(version, upversion, downverion));
  f1->addRow(Caption(QStringLiteral("Status"), true), status);
  f1->addRow(Caption(QStringLiteral("Reminder")), deadline);
  f1->addRow(Caption(QStringLiteral("Date of release")), releasedate);
  f1->addRow(Caption(QStringLiteral("Released by")), releasedby);
  f1->addRow(Caption(QStringLiteral("Product Family")), pname);
  f1->addRow(Caption(QStringLiteral("Customer/Supplier")), customer);
  f1->addRow(Caption(QStringLiteral("Customer/Supplier contact")), contact);
  f1->addRow(Caption(QStringLiteral("PPAP level")), ppaplevel);
  f1->addRow(Caption(QStringLiteral("Reference partnumber")), reference);
  f1->addRow(Caption(QStringLiteral("Reason of submission")), reason);
  f1->addRow(Caption(QStringLiteral("Sample size")), samplesize);
  f1->addRow(Caption(QStringLiteral("Document reference")), docreference);
  f1->addRow(Caption(QStringLiteral("Mod Revision Level")), modlevel);
  f1->addRow(Caption(QStringLiteral("Part Submission Warrant")), WithButton(psw, pswbtn));
  f1->addRow(QString(), active);
  pages->addTab(info, QStringLiteral("Product Information"));

  auto* more = new QWidget;
  auto* f2 = new QFormLayout(more);
  f2->addRow(Caption(QStringLiteral("PPAP created by")), createdby);
  f2->addRow(Caption(QStringLiteral("Creation Date")), createdon);
  f2->addRow(Caption(QStringLiteral("PPAP approved by")), approvedby);
  f2->addRow(Caption(QStringLiteral("Approval Date")), approvedon);
  f2->addRow(Caption(QStringLiteral("PPAP submitted by")), submittedby);
  f2->addRow(Caption(QStringLiteral("Submission Date")), submittedon);
  f2->addRow(Caption(QStringLiteral("Attachment")), WithButton(attachment, attachbtn));
  f2->addRow(Caption(QStringLiteral("Comment")), comment);
  pages->addTab(more, QStringLiteral("Dates, People, Attachment and Comment"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(addlistitembtn);
  buttons->addWidget(addpersonbtn);
  buttons->addStretch(1);
  buttons->addWidget(okbtn);
  buttons->addWidget(cancelbtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(buttons);
  resize(560, 640);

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
  connect(customer, &QComboBox::activated, this, [this] { customerChange(); });
}

QDate Tproductfrm::Today() const { return ctx_.state.ClockNow().Now().date(); }

void Tproductfrm::ClearTexts(std::initializer_list<QLineEdit*> edits,
                             std::initializer_list<QComboBox*> boxes) {
  for (QLineEdit* e : edits) e->clear();
  for (QComboBox* b : boxes) {
    b->setCurrentIndex(-1);
    b->setEditText(QString());
  }
}

void Tproductfrm::PrepareNew() {
  editproductdb = false;
  partnumber->setEnabled(true);
  partnumber->clear();
  version->setText(QStringLiteral("0"));
  ClearTexts({reference, docreference, samplesize, attachment, custno, modlevel, psw},
             {status, pname, customer, contact, ppaplevel, reason, createdby, approvedby,
              submittedby, releasedby});
  for (DateBox* d : {deadline, releasedate, createdon, approvedon, submittedon})
    d->Load(std::nullopt, Today());
  active->setChecked(true);
  comment->clear();
  okbtn->setEnabled(true);
}

void Tproductfrm::PrepareEdit(TDataSet& db) {
  editproductdb = true;
  partnumber->setEnabled(false);
  version->setEnabled(false);
  partnumber->setText(FieldText(db, PARTNUMBER));
  version->setText(FieldText(db, VERSION));
  const std::pair<QComboBox*, int> boxes[] = {
      {status, STATUS},          {pname, NAME},          {customer, CUSTOMER},
      {contact, CONTACT},        {ppaplevel, PPAPLEVEL}, {reason, SUBMREASON},
      {createdby, CREATEDBY},    {approvedby, APPROVEDBY}, {submittedby, SUBMITBY},
      {releasedby, RELEASEDBY}};
  for (const auto& [box, field] : boxes) {
    box->setCurrentIndex(-1);
    box->setEditText(FieldText(db, field));
  }
  const std::pair<QLineEdit*, int> edits[] = {
      {attachment, ATTACHMENT}, {samplesize, SAMPLESIZE}, {reference, PREFERENCE},
      {docreference, DREFERENCE}, {custno, CUSTNO},       {modlevel, MOD},
      {psw, PSW}};
  for (const auto& [edit, field] : edits) edit->setText(FieldText(db, field));
  const std::pair<DateBox*, int> dates[] = {{createdon, CREATEDON}, {approvedon, APPROVEDON},
                                            {submittedon, SUBMITON}, {releasedate, RELEASEDT},
                                            {deadline, DEADLINE}};
  for (const auto& [box, field] : dates) box->Load(FieldDate(db, field), Today());
  comment->setPlainText(FieldText(db, COMMENT));
  const bool is_active = FieldFlag(db, ACTIVE);
  active->setChecked(is_active);
  okbtn->setEnabled(is_active);
}

void Tproductfrm::PrepareNewVersion(TDataSet& db) {
  const QString next = VersionUp(FieldText(db, VERSION));
  const QString current = FieldText(db, VERSION).trimmed();
  bool ok = false;
  const int number = current.toInt(&ok);
  if (!ok) throw EConvertError("'" + current.toStdString() + "' is not a valid integer value");
  editproductdb = false;
  partnumber->setText(FieldText(db, PARTNUMBER));
  partnumber->setEnabled(false);
  // The next version; a part at the field's last version gets a number the
  // field can't hold, which OK then refuses.
  version->setText(number >= kVersionMax ? QString::number(number + 1) : next);
  ClearTexts({attachment, samplesize, psw},
             {status, ppaplevel, reason, createdby, approvedby, submittedby, releasedby});
  pname->setEditText(FieldText(db, NAME));
  customer->setEditText(FieldText(db, CUSTOMER));
  contact->setEditText(FieldText(db, CONTACT));
  // What describes the part comes along; what belongs to one submission
  // (reminder, release, sample size, warrant) starts empty, as after New.
  custno->setText(FieldText(db, CUSTNO));
  reference->setText(FieldText(db, PREFERENCE));
  docreference->setText(FieldText(db, DREFERENCE));
  modlevel->setText(FieldText(db, MOD));
  for (DateBox* d : {createdon, approvedon, submittedon, deadline, releasedate})
    d->Load(std::nullopt, Today());
  active->setChecked(true);
  comment->clear();
  okbtn->setEnabled(true);
}

void Tproductfrm::FormShow() {
  pages->setCurrentIndex(0);
  Guard("ProductFrmShow/", [&] {
    if (TDataSet* listdb = ctx_.OpenTable(TableId::listdb))
      FillListChoices(*listdb, {{lists::Status, status, false},
                                {lists::ProductName, pname, true},
                                {lists::Customer, customer, true},
                                {lists::Contacts, contact, true},
                                {lists::PPAPLevel, ppaplevel, true},
                                {lists::SubmissionReason, reason, false}});
    if (TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb)) {
      for (QComboBox* b : {createdby, approvedby, submittedby, releasedby}) ClearChoices(b);
      ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
        if (!f.active || !f.involved) return;
        const std::pair<bool, QComboBox*> rights[] = {
            {f.create, createdby}, {f.approve, approvedby}, {f.submit, submittedby},
            {f.release, releasedby}};
        for (const auto& [has, box] : rights) {
          if (!has) continue;
          const QString typed = box->currentText();
          AddChoice(box, name, true);
          box->setEditText(typed);
        }
      });
    }
  });
}

void Tproductfrm::customerChange() {
  const QString name = customer->currentText();
  TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb);
  if (name.isEmpty() || peopledb == nullptr) return;
  Guard("CustomerChange/", [&] {
    ClearChoices(contact);
    WalkAllRecords(*peopledb, [&] {
      using namespace people_fields;
      const QString company = FieldText(*peopledb, PCOMPANY);
      if (company.isEmpty() || company != name || !FieldFlag(*peopledb, PACTIVE)) return;
      const QString typed = contact->currentText();
      AddChoice(contact, FieldText(*peopledb, PNAME), true);
      contact->setEditText(typed);
    });
  });
}

void Tproductfrm::upversionClick() { version->setText(VersionUp(version->text())); }
void Tproductfrm::downverionClick() { version->setText(VersionDown(version->text())); }

void Tproductfrm::ChooseStoredFile(const QString& folder, const QString& initial_dir,
                                  QLineEdit* target) {
  FileDialogRequest request;
  request.initial_dir = initial_dir;
  const std::optional<QString> chosen = ctx_.state.Ui().OpenFileName(request);
  if (!chosen) return;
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

void Tproductfrm::addlistitembtnClick() {
  if (ctx_.new_list_item) ctx_.new_list_item();
  FormShow();
}

void Tproductfrm::addpersonbtnClick() {
  if (ctx_.new_person) ctx_.new_person();
  FormShow();
}

void Tproductfrm::cancelbtnClick() { reject(); }

bool Tproductfrm::CheckInput() {
  const Selection& sel = ctx_.state.Selected;
  if ((sel.ActionCountOpen > 0 || sel.ActionCountExpired > 0) && !active->isChecked() &&
      Box(26, mtConfirmation, {mbYes, mbNo}) == mrNo)
    return false;
  if (partnumber->text().isEmpty() || version->text().isEmpty() ||
      status->currentText().isEmpty() || !IsValidPartNumber(partnumber->text())) {
    Box(16, mtWarning, {mbOK});
    return false;
  }
  return true;
}

void Tproductfrm::WriteFields(TDataSet& db) {
  const auto text = [&](int field, const QString& value) { SetFieldText(db, field, value); };
  text(PARTNUMBER, partnumber->text());
  text(VERSION, version->text().trimmed());
  text(STATUS, status->currentText());
  text(NAME, pname->currentText());
  text(CUSTOMER, customer->currentText());
  text(CONTACT, contact->currentText());
  text(PPAPLEVEL, ppaplevel->currentText());
  text(SUBMREASON, reason->currentText());
  text(CREATEDBY, createdby->currentText());
  SetFieldDate(db, RELEASEDT, releasedate->Stored());
  SetFieldDate(db, DEADLINE, deadline->Stored());
  SetFieldDate(db, CREATEDON, createdon->Stored());
  text(APPROVEDBY, approvedby->currentText());
  SetFieldDate(db, APPROVEDON, approvedon->Stored());
  text(SUBMITBY, submittedby->currentText());
  SetFieldDate(db, SUBMITON, submittedon->Stored());
  text(MODIFIEDBY, ctx_.state.WinUserName);
  SetFieldDate(db, MODIFIEDON, Today());
  SetFieldFlag(db, ACTIVE, active->isChecked());
  text(COMMENT, comment->toPlainText());
  text(ATTACHMENT, attachment->text());
  text(SAMPLESIZE, samplesize->text().trimmed());
  text(PREFERENCE, reference->text());
  text(DREFERENCE, docreference->text());
  text(CUSTNO, custno->text());
  text(RELEASEDBY, releasedby->currentText());
  text(MOD, modlevel->text());
  text(PSW, psw->text());
}

void Tproductfrm::StoreRecord(TDataSet& db) {
  CheckNumberFits(version->text(), "VERSION", kVersionWidth, false);
  CheckNumberFits(samplesize->text(), "SAMPLESIZE", kSampleSizeWidth, true);
  const QTime now = ctx_.state.ClockNow().Now().time();
  if (editproductdb) {
    // The record shown may be protected by now: an inactive part version is
    // never saved through the dialog.
    if (CurrentRecNo(db) <= 0 || !FieldFlag(db, ACTIVE))
      throw EDatabaseError("The part version can't be saved: it is not active");
  }
  WriteRecord(db, !editproductdb, [&] {
    if (FieldText(db, RECID).isEmpty())
      SetFieldText(db, RECID, MakeRecordId(editproductdb ? db.RecNo() : 0, now));
    WriteFields(db);
  });
  db.Refresh();
}

void Tproductfrm::okbtnClick() {
  if (!CheckInput()) return;
  TDataSet* db = ctx_.OpenTable(TableId::productdb);
  if (db == nullptr) return;
  const bool editing = editproductdb;
  const bool stored = Guard("ProductFrmOKBtn/", [&] {
    StoreRecord(*db);
    const QString part = FieldText(*db, PARTNUMBER), ver = FieldText(*db, VERSION);
    ctx_.Status(kStatusPartPanel, part);
    ctx_.Status(kStatusVersionPanel, ver);
    ctx_.Status(kStatusPackagePanel, PackageFileName(ctx_.state.Folders, part + u'_' + ver));
    ctx_.Audit(QString::fromLatin1(editing ? "Modify" : "Add"),
               QStringLiteral("Product - ") + part + QStringLiteral(" - v") + ver);
  });
  if (!stored) return;
  accept();
  if (OnSaved) OnSaved();
}

}  // namespace qv
