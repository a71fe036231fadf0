/*
 * Runs the modal dialog that adds or edits one package row. ShowNewItem, ShowDocumentVersion or
 * ShowRow fills the controls, sets editornot and edited_row_, then opens the dialog. FormShow
 * refills the group, item and person choices and enables OK only for an active part version.
 * okbtnClick checks the entries, writes them cell by cell into the page's grid model through
 * SetCell, selects the row and records an audit entry. Dates sit in HiddenTickDate boxes whose
 * tick says whether a real date was given; a row cell without a date keeps its text in
 * kept_texts_, written back unless a date is picked.
 */
#include "packages/package_item_dialog.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/audit_log.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/lists_people.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "packages/logic/documents.h"
#include "packages/logic/zip_export.h"
#include "packages/package_grid.h"
#include "packages/package_page.h"
#include "platform/ui/clock.h"
#include "platform/ui/date_box.h"

namespace qv {

namespace {

// List numbers handed to FillListChoices: the first fills the group names, the second the item
// names.
constexpr int kPpapElementList = 3;
constexpr int kPpapItemList = 9;

// Same day zero as the grid, so day counts written here read back there as the same dates.
const QDate kDayZero(1899, 12, 30);

}  // namespace

// Dates older than the grid's day zero are shown as they are, as in the
// grid's own date editor.
HiddenTickDate::HiddenTickDate() {
  // A change outside Load comes from the user and ticks the box; one during Load is ignored, so
  // loading leaves the tick as given.
  connect(this, &QDateEdit::dateChanged, this, [this] {
    if (loading_) return;
    ticked_ = true;  // a date the user picks is kept
    kept_.reset();
  });
}

void HiddenTickDate::Load(const QDate& date, bool ticked) {
  loading_ = true;
  setDate(date);
  loading_ = false;
  ticked_ = ticked;
  // A date the box had to move to fit its range is remembered so it can be written back as loaded;
  // any other load drops a kept date from an earlier one.
  if (date.isValid() && this->date() != date)
    kept_ = date;
  else
    kept_.reset();
}

Tpackagefrm::Tpackagefrm(RecordContext& context, PackagePage& page, QWidget* parent)
    : RecordForm(context, parent), page_(page) {
  setObjectName(QStringLiteral("packagefrm"));
  setWindowTitle(QStringLiteral("PPAP / PPF package Form"));
  setModal(true);
  packgrp = new QGroupBox;
  groupname = ChoiceBox();
  itemname = ChoiceBox();
  filename = new QLineEdit;
  addppapdocbtn = new QPushButton(QStringLiteral("..."));
  filedate = new HiddenTickDate;
  fileversion = new QLineEdit;
  vcdid = new QLineEdit;
  // Read-only: filled from the document by ShowDocumentVersion and from the row by ShowRow.
  vcdid->setEnabled(false);
  createdby = ChoiceBox();
  createdon = new HiddenTickDate;
  readiness = new QSlider(Qt::Horizontal);
  readiness->setRange(0, 100);
  readiness->setTickInterval(10);
  readiness->setTickPosition(QSlider::TicksBelow);
  comment = new QLineEdit;
  insertoradd = new QCheckBox(QStringLiteral("Add to the End"));
  // Fixed on: new rows are always appended through AddRow.
  insertoradd->setChecked(true);
  insertoradd->setEnabled(false);
  addlistitembtn = new QPushButton(QStringLiteral("Add List Item"));
  addpersonbtn = new QPushButton(QStringLiteral("Add Person"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  NameControls({{"packgrp", packgrp},
                {"groupname", groupname},
                {"itemname", itemname},
                {"filename", filename},
                {"addppapdocbtn", addppapdocbtn},
                {"filedate", filedate},
                {"fileversion", fileversion},
                {"vcdid", vcdid},
                {"createdby", createdby},
                {"createdon", createdon},
                {"readiness", readiness},
                {"comment", comment},
                {"insertoradd", insertoradd},
                {"addlistitembtn", addlistitembtn},
                {"addpersonbtn", addpersonbtn},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});

  auto* file = new QHBoxLayout;
  file->addWidget(filename, 1);
  file->addWidget(addppapdocbtn);
  CaptionedForm(
      {
          {groupname, QStringLiteral("Group Name"), true},
          {itemname, QStringLiteral("Item Name"), true},
          {filename, QStringLiteral("File Name"), true, file},
          {filedate, QStringLiteral("File Date")},
          {fileversion, QStringLiteral("File Version")},
          {vcdid, QStringLiteral("Version Controlled Document ID")},
          {createdby, QStringLiteral("Created By")},
          {createdon, QStringLiteral("Created On")},
          {readiness, QStringLiteral("Readiness (%)")},
          {comment, QStringLiteral("Comment")},
          {insertoradd, QString()},
      },
      packgrp);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(packgrp, 1);
  layout->addLayout(ButtonRow({addlistitembtn, addpersonbtn}, {okbtn, cancelbtn}));
  setFixedSize(560, 440);

  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  connect(addppapdocbtn, &QPushButton::clicked, this, [this] { addppapdocbtnClick(); });
  connect(addlistitembtn, &QPushButton::clicked, this, [this] { addlistitembtnClick(); });
  connect(addpersonbtn, &QPushButton::clicked, this, [this] { addpersonbtnClick(); });
}

// Taken from the program's clock rather than the system date.
QDate Tpackagefrm::Today() const { return ctx_.state.ClockNow().Now().date(); }

// A new row starts with both dates on today but unticked, readiness 100 and no kept texts; the
// file name and its button are open.
void Tpackagefrm::ShowNewItem() {
  SetChoiceText(groupname, QString());
  SetChoiceText(itemname, QString());
  filename->clear();
  filename->setEnabled(true);
  addppapdocbtn->setEnabled(true);
  filedate->Load(Today(), false);
  fileversion->clear();
  vcdid->clear();
  SetChoiceText(createdby, QString());
  createdon->Load(Today(), false);
  readiness->setValue(100);
  comment->clear();
  editornot = false;
  edited_row_ = -1;
  kept_texts_ = {};
  ShowModal();
}

// The document fixes the file name and locks it and its browse button; Created On is ticked only
// when the document has a creation date.
void Tpackagefrm::ShowDocumentVersion(TDataSet& docdb) {
  SetChoiceText(groupname, QString());
  SetChoiceText(itemname, QString());
  filename->setText(FieldText(docdb, kDocFilePathField));
  filename->setEnabled(false);
  addppapdocbtn->setEnabled(false);
  filedate->Load(Today(), false);
  const QString version = FieldText(docdb, kDocVersionField);
  fileversion->setText(version);
  vcdid->setText(VcdIdOf(FieldText(docdb, kDocRecIdField), version));
  SetChoiceText(createdby, FieldText(docdb, kDocCreatedByField));
  const std::optional<QDate> created = FieldDate(docdb, kDocCreatedOnField);
  createdon->Load(created.value_or(Today()), created.has_value());
  readiness->setValue(100);
  comment->clear();
  editornot = false;
  edited_row_ = -1;
  kept_texts_ = {};
  ShowModal();
}

void Tpackagefrm::ShowRow(int row) {
  const PackageRow r = page_.NextGrid1->Model().Row(row);
  // Cleared before the two LoadRowDate calls, which may fill it.
  kept_texts_ = {};
  SetChoiceText(groupname, r.group_name);
  SetChoiceText(itemname, r.item_name);
  filename->setText(r.file_name);
  filename->setEnabled(true);
  addppapdocbtn->setEnabled(true);
  LoadRowDate(filedate, r, kFileDateColumn);
  fileversion->setText(r.file_version);
  vcdid->setText(r.vcd_id);
  SetChoiceText(createdby, r.created_by);
  LoadRowDate(createdon, r, kCreatedOnColumn);
  // With the default rounding mode 50.5 gives 50 and 51.5 gives 52; QSlider clamps values outside
  // 0 to 100.
  readiness->setValue(static_cast<int>(std::nearbyint(r.complete)));  // halves to even
  comment->setText(r.comment);
  editornot = true;
  edited_row_ = row;
  ShowModal();
}

void Tpackagefrm::FormShow() {
  Guard("PackageFrmShow/", [&] {
    // Filters are removed first, so the choices come from the whole list and people tables.
    if (TDataSet* listdb = ctx_.OpenTable(TableId::listdb)) {
      listdb->SetFiltered(false);
      if (ctx_.reset_list_filter) ctx_.reset_list_filter();
      FillListChoices(*listdb,
                      {{kPpapElementList, groupname, false}, {kPpapItemList, itemname, false}});
    }
    if (TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb)) {
      peopledb->SetFiltered(false);
      ClearChoices(createdby);
      ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
        // Only people both active and involved are offered as creators.
        if (f.active && f.involved) AddChoice(createdby, name, false);
      });
    }
    // Neither a new row nor an edit reaches the package of an inactive
    // part version.
    okbtn->setEnabled(ctx_.state.Selected.active);
  });
}

// A cell without a date (its text kept as read, or empty) opens on today,
// unticked: OK writes its text back unless the user picks a date.
void Tpackagefrm::LoadRowDate(HiddenTickDate* box, const PackageRow& row, int column) {
  const std::optional<TDateTime> date = PackageDate(row, column);
  if (!date) {
    box->Load(Today(), false);
    // Slot 0 holds the FileDate text, slot 1 the CreatedOn text; DateText reads the same slots.
    kept_texts_[column == kFileDateColumn ? 0 : 1] = PackageCellText(row, column, 0, Formats());
    return;
  }
  // A stored date ticks the box; floor drops its time of day, e.g. 2.5 loads 1900-01-01.
  box->Load(kDayZero.addDays(static_cast<qint64>(std::floor(*date))), true);
}

const FormatSettings& Tpackagefrm::Formats() const { return ctx_.state.Formats(); }

// On a new row an untouched, unticked box gives today, not an empty cell; the date is written as a
// day count, e.g. 1900-01-01 as 2, formatted by DateToStr.
QString Tpackagefrm::DateText(const HiddenTickDate* box, const QDate& today) const {
  const std::optional<QString>& kept = kept_texts_[box == filedate ? 0 : 1];
  if (editornot && !box->Ticked() && kept) return *kept;
  const QDate date = box->Ticked() ? box->Date() : today;
  return QString::fromLatin1(
      DateToStr(static_cast<TDateTime>(kDayZero.daysTo(date)), ctx_.state.Formats()));
}

void Tpackagefrm::okbtnClick() {
  // Group, item and file name are required; the first empty one is refused and nothing is written.
  for (QWidget* control : {static_cast<QWidget*>(groupname), static_cast<QWidget*>(itemname),
                           static_cast<QWidget*>(filename)}) {
    if (TextOfEditor(control).isEmpty()) {
      RefuseField(control);
      return;
    }
  }
  const DataFolders& folders = ctx_.state.Folders;
  // The file must exist in the document or package folder; only the check is used, and the stored
  // name stays as typed.
  const FileInEitherFolder file =
      FindInEitherFolder(filename->text(), folders.VCDDocLoc, folders.PackageLoc);
  if (!file.path) {
    if (file.refused)
      Box(32, mtError, {mbOK});
    else
      Box(31, mtWarning, {mbOK});
    return;
  }
  // Captured before Guard as the mode of this write.
  const bool editing = editornot;
  // Both dates of a row written at midnight name the same day.
  const QDate today = Today();
  Guard("PackageFrmOKBtn/", [&] {
    PackageGridModel& model = page_.NextGrid1->Model();
    // An edit writes into the row ShowRow opened; otherwise a fresh row is appended first.
    const int row = editing ? edited_row_ : model.AddRow();
    // A row index outside the grid writes nothing and leaves the dialog open.
    if (row < 0 || row >= model.RowCount()) return;
    // Each cell goes in as text through SetCell, which parses it and announces each cell;
    // readiness is a whole number.
    const std::pair<int, QString> cells[] = {{kGroupNameColumn, groupname->currentText()},
                                             {kItemNameColumn, itemname->currentText()},
                                             {kFileNameColumn, filename->text()},
                                             {kFileDateColumn, DateText(filedate, today)},
                                             {kFileVersionColumn, fileversion->text()},
                                             {kVcdIdColumn, vcdid->text()},
                                             {kCreatedByColumn, createdby->currentText()},
                                             {kCreatedOnColumn, DateText(createdon, today)},
                                             {kCompleteColumn, QString::number(readiness->value())},
                                             {kCommentColumn, comment->text()}};
    for (const auto& [column, text] : cells) model.SetCell(column, row, text);
    page_.NextGrid1->SelectRow(row);
    accept();
    const Selection& sel = ctx_.state.Selected;
    // The text joins part number and version with "_" and adds the group name as now stored, e.g.
    // "Package - P1_A - Drawings".
    ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add),
               QStringLiteral("Package - ") + sel.part_number + u'_' + sel.version +
                   QStringLiteral(" - ") + model.Row(row).group_name);
  });
}

void Tpackagefrm::cancelbtnClick() { reject(); }

void Tpackagefrm::addppapdocbtnClick() {
  Guard("AttachFile/", [&] {
    const QString package_folder = ctx_.state.Folders.PackageLoc;
    // Empty when the package folder is empty or the key can't be a folder name; browsing then
    // starts in the package folder.
    const QString part = PartFolderOf(package_folder, ctx_.state.Selected.Key());
    QString start = package_folder;
    if (!part.isEmpty() && QFileInfo(part).isDir()) {
      start = part;
    } else if (!part.isEmpty() && Box(37, mtConfirmation, {mbYes, mbNo}) == mrYes) {
      page_.makedirbtnClick();
      start = part;
    }
    FileDialogRequest request;
    request.initial_dir = start;
    const std::optional<QString> chosen = ctx_.state.Ui().OpenFileName(request);
    // A cancelled dialog or a name ChosenNameStorable turns down leaves the field unchanged.
    if (!chosen || !ChosenNameStorable(package_folder, *chosen, filename)) return;
    // The folder must match exactly, letter case included.
    const std::optional<QString> stored =
        !package_folder.isEmpty() && chosen->startsWith(package_folder + u'/')
            ? StoredNameOf(package_folder, *chosen)
            : std::nullopt;
    // A file outside the package folder, or any choice when that folder is empty, shows message 32
    // and keeps the old name.
    if (!stored) {
      Box(32, mtError, {mbOK});
      return;
    }
    filename->setText(*stored);
  });
}

// Both buttons hand over to the record form's shared helpers.
void Tpackagefrm::addlistitembtnClick() { AddListItem(); }

void Tpackagefrm::addpersonbtnClick() { AddPerson(); }

}  // namespace qv
