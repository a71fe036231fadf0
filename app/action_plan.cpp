/*
 * Implements the action dialog and the Action Plan page. The page fills the shared Tactionfrm
 * through PrepareNew or PrepareEdit and then calls ShowModal. FormShow refills the choice boxes.
 * okbtnClick checks the required fields, writes through StoreRecord and, after accept, calls
 * OnSaved, which the page sets to RecountActions. A selection change from the product page enables
 * New, clears the filter radios and disables Edit and Delete until a grid cell is clicked. Each
 * grid cell is painted from the result of PaintOfActionCell.
 */
#include "app/action_plan.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_binding.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "platform/text/ansi_text.h"
#include "platform/ui/data_grid.h"

namespace qv {

namespace {

using namespace action_fields;

// These index LogImages() when the draw handler paints the FLAG column, and only after
// PaintOfActionCell has found a part number in the row.
constexpr int kClosedPicture = 0;
constexpr int kOpenPicture = 2;
// A deadline is stored as a day count from this date, so a stored value of 2 becomes 1900-01-01.
const QDate kDayZero(1899, 12, 30);

// Reads the table's current record, so the table must stand on the action in question; part P1
// with action Check gives "Action - P1 - Check".
QString ActionAuditText(TDataSet& db) {
  return QStringLiteral("Action - ") + FieldText(db, PARTNUMBER) + QStringLiteral(" - ") +
         FieldText(db, AACTION);
}

}  // namespace

// Works on plain values only; the draw handler gathers them from the cell.
ActionCellPaint PaintOfActionCell(const QString& field_name, const QString& part_number,
                                  bool closed, const std::optional<QDate>& deadline,
                                  const QDate& today) {
  ActionCellPaint paint;
  // A row with no part number gets picture -1 and no red, so the draw handler leaves the cell to
  // the grid.
  if (part_number.isEmpty()) return paint;
  // The field name is matched without regard to case, so "flag" also counts; every other column of
  // the row keeps picture -1.
  if (field_name.compare(QLatin1String("FLAG"), Qt::CaseInsensitive) == 0)
    paint.picture = closed ? kClosedPicture : kOpenPicture;
  // This is computed for every column, so an open, expired action turns each cell of its row red,
  // not only the deadline cell.
  paint.overdue = IsExpiredAction(closed, deadline, today);
  return paint;
}

// --- the dialog ---------------------------------------------------------------------

Tactionfrm::Tactionfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("actionfrm"));
  setWindowTitle(QStringLiteral("Action Form"));
  setModal(true);
  partnumber = new QLineEdit;
  version = new QLineEdit;
  // Part number and version come from the selection or from the edited record, and the user cannot
  // type over them.
  partnumber->setEnabled(false);
  version->setEnabled(false);
  // Element, responsible, status and closed-by get their choices from FormShow.
  element = ChoiceBox();
  action = new QLineEdit;
  actiondetails = new QPlainTextEdit;
  reference = new QLineEdit;
  responsible = ChoiceBox();
  deadline = new DateBox;
  status = ChoiceBox();
  closed = new QCheckBox(QStringLiteral("Closed"));
  closedby = ChoiceBox();
  closedon = new DateBox;
  comment = new QPlainTextEdit;
  addlistbtn = new QPushButton(QStringLiteral("Add List Item"));
  addpersonbtn = new QPushButton(QStringLiteral("Add Person"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  NameControls({{"partnumber", partnumber},
                {"version", version},
                {"element", element},
                {"action", action},
                {"actiondetails", actiondetails},
                {"reference", reference},
                {"responsible", responsible},
                {"deadline", deadline},
                {"status", status},
                {"closed", closed},
                {"closedby", closedby},
                {"closedon", closedon},
                {"comment", comment},
                {"addlistbtn", addlistbtn},
                {"addpersonbtn", addpersonbtn},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});
  // The record's fields in the form, in the order of the table.
  fields_ = {{PARTNUMBER, partnumber, FieldKind::Text},  {VERSION, version, FieldKind::Integer},
             {AELEMENT, element, FieldKind::Text},       {AACTION, action, FieldKind::Text},
             {ADETAILS, actiondetails, FieldKind::Text}, {AREFERENCE, reference, FieldKind::Text},
             {ARESPONS, responsible, FieldKind::Text},   {ADEADLINE, deadline, FieldKind::Date},
             {ASTATUS, status, FieldKind::Text},         {CLOSED, closed, FieldKind::Flag},
             {ACLOSEDBY, closedby, FieldKind::Text},     {ACLOSEDON, closedon, FieldKind::Date},
             {ACOMMENT, comment, FieldKind::Text}};

  // The closed checkbox carries its own text, so its caption is empty.
  QFormLayout* form = CaptionedForm({
      {partnumber, QStringLiteral("Partnumber"), true},
      {version, QStringLiteral("Version"), true},
      {element, QStringLiteral("PPAP Element")},
      {action, QStringLiteral("Action"), true},
      {actiondetails, QStringLiteral("Details")},
      {reference, QStringLiteral("Reference")},
      {responsible, QStringLiteral("Responsible")},
      {deadline, QStringLiteral("Deadline")},
      {status, QStringLiteral("Status")},
      {closed, QString()},
      {closedby, QStringLiteral("Closed by")},
      {closedon, QStringLiteral("Closed on")},
      {comment, QStringLiteral("Comment")},
  });
  auto* layout = new QVBoxLayout(this);
  // Stretch factor 1 gives any extra height to the form and not to the button row.
  layout->addLayout(form, 1);
  layout->addLayout(ButtonRow({addlistbtn, addpersonbtn}, {okbtn, cancelbtn}));
  resize(520, 600);

  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  connect(addlistbtn, &QPushButton::clicked, this, [this] { addlistbtnClick(); });
  connect(addpersonbtn, &QPushButton::clicked, this, [this] { addpersonbtnClick(); });
}

// The date comes from the state's clock rather than the system date, so every date the form writes
// follows that clock.
QDate Tactionfrm::Today() const { return ctx_.state.ClockNow().Now().date(); }

// Only part number and version carry values; every other field is filled from an otherwise empty
// RecordValues.
void Tactionfrm::PrepareNew(const QString& part_number, const QString& version_text) {
  FillForm(fields_, RecordValues().SetText(PARTNUMBER, part_number).SetText(VERSION, version_text),
           Today());
  // False makes OK add a new record instead of rewriting one.
  editactiondb = false;
}

void Tactionfrm::PrepareEdit(const RecordValues& values) {
  FillForm(fields_, values, Today());
  editactiondb = true;
  // Remembers which actiondb record is being edited; okbtnClick checks it with
  // EditedRecordIsCurrent before writing.
  RememberEditedRecord(TableId::actiondb);
}

std::vector<FieldSpec> Tactionfrm::FieldSpecs() const { return FieldSpecsOf(fields_); }

void Tactionfrm::FormShow() {
  FitEditors(fields_, TableId::actiondb);
  // Both fills run inside Guard under this tag; a table that OpenTable does not give is skipped.
  Guard("ActionFrmShow/", [&] {
    if (TDataSet* listdb = ctx_.OpenTable(TableId::listdb))
      FillListChoices(*listdb,
                      {{lists::PPAPElement, element, false}, {lists::ActionStatus, status, false}});
    if (TDataSet* peopledb = ctx_.OpenTable(TableId::peopledb)) {
      // Both people boxes are emptied before the refill, so showing the dialog again does not
      // repeat names.
      ClearChoices(responsible);
      ClearChoices(closedby);
      ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
        // Only people flagged both active and involved are offered, and each such name goes into
        // both boxes.
        if (!f.active || !f.involved) return;
        for (QComboBox* box : {responsible, closedby}) AddChoice(box, name, false);
      });
    }
  });
}

void Tactionfrm::addlistbtnClick() { AddListItem(); }

void Tactionfrm::addpersonbtnClick() { AddPerson(); }

void Tactionfrm::cancelbtnClick() { reject(); }

void Tactionfrm::okbtnClick() {
  // The three required fields are checked in this order; the first empty one goes to RefuseField
  // and nothing is stored.
  for (QWidget* control : {partnumber, version, action}) {
    if (TextOfEditor(control).isEmpty()) {
      RefuseField(control);
      return;
    }
  }
  // The mode is read once, so the write and the audit label inside the callback use the same
  // value.
  const bool editing = editactiondb;
  const bool stored = StoreRecord("ActionFrmOkBtn/", fields_, TableId::actiondb, [&](TDataSet& db) {
    // An edit of an action that is gone would add the form as a new one or
    // overwrite the action the table stands on now.
    if (editing && !EditedRecordIsCurrent(db)) return;
    // !editing tells WriteAction that the record is new; the current user and today's date go
    // along with the form's values.
    WriteAction(db, !editing, ReadForm(fields_), FieldSpecs(), ctx_.state.CurrentUser, Today());
    // The entry is logged as Modify when editing and as Add otherwise, with text read from the
    // table's current record after the write.
    ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add), ActionAuditText(db));
  });
  // When StoreRecord reports failure, the dialog stays open with the user's entries.
  if (!stored) return;
  accept();
  if (OnSaved) OnSaved();
}

// --- the page ------------------------------------------------------------------------

ActionPlanPage::ActionPlanPage(RecordContext& context, Tactionfrm& form)
    : GridPage(context, TableId::actiondb, "actiongrid", "ableSetup4"), form_(form) {
  QWidget* page = Widget();
  addactionbtn = NamedButton("addactionbtn", QStringLiteral("New"));
  editactionbtn = NamedButton("editactionbtn", QStringLiteral("Edit"));
  deleteactionbtn = NamedButton("deleteactionbtn", QStringLiteral("Delete"));
  // New, Edit and Delete start disabled: a part version selection enables New, and a grid cell
  // click enables Edit and Delete.
  for (QPushButton* b : {addactionbtn, editactionbtn, deleteactionbtn}) b->setEnabled(false);
  auto* group = new QGroupBox(QStringLiteral("Displayed records (Closed)"));
  group->setObjectName(QStringLiteral("actionclosedgrp"));
  allitem = new QRadioButton(QStringLiteral("All"));
  closeditem = new QRadioButton(QStringLiteral("Closed"));
  openitem = new QRadioButton(QStringLiteral("Open"));
  allitem->setObjectName(QStringLiteral("allitem"));
  closeditem->setObjectName(QStringLiteral("closeditem"));
  openitem->setObjectName(QStringLiteral("openitem"));
  auto* radios = new QHBoxLayout(group);
  for (QRadioButton* r : {allitem, closeditem, openitem}) radios->addWidget(r);

  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {addactionbtn, editactionbtn, deleteactionbtn}) commands->addWidget(b);
  commands->addStretch(1);
  commands->addWidget(group);
  AddAboveGrid(commands);

  // The top panel's "New action", enabled by a selection like "New".
  actionbtn = ForMainWindow(NamedButton("actionbtn", QStringLiteral("New action")));
  actionbtn->setEnabled(false);

  OnClick(addactionbtn, &ActionPlanPage::addactionbtnClick);
  // The top panel's button and New share one handler, so both open the dialog for the selected
  // part version.
  OnClick(actionbtn, &ActionPlanPage::addactionbtnClick);
  OnClick(editactionbtn, &ActionPlanPage::editactionbtnClick);
  OnClick(deleteactionbtn, &ActionPlanPage::deleteactionbtnClick);
  OnClick(allitem, &ActionPlanPage::allitemClick);
  OnClick(closeditem, &ActionPlanPage::closeditemClick);
  OnClick(openitem, &ActionPlanPage::openitemClick);
  // A single click only enables Edit and Delete; a double click goes straight to editing the
  // current record.
  Grid()->OnCellClick = [this](DataGrid&, int) { actiongridCellClick(); };
  Grid()->OnDblClick = [this](DataGrid&) { editactionbtnClick(); };
  Grid()->OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    actiongridDrawColumnCell(cell);
  };
  // The page widget is the connection's context object, so the connection ends when that widget is
  // destroyed.
  QObject::connect(&ctx_.state.SelectionSignals(), &SelectionEvents::selectionChanged, page,
                   [this](bool chosen) { PartVersionSelected(chosen); });
  // Set here, so every successful save from the dialog, whether new or edited, recounts the
  // selected part version's actions.
  form_.OnSaved = [this] { RecountActions(); };
}

ActionPlanPage::~ActionPlanPage() = default;

void ActionPlanPage::SetRecordCommands(bool enabled) {
  editactionbtn->setEnabled(enabled);
  deleteactionbtn->setEnabled(enabled);
}

void ActionPlanPage::PartVersionSelected(bool enabled) {
  addactionbtn->setEnabled(enabled);
  actionbtn->setEnabled(enabled);
  // The action table now stands on another part version's actions: only a
  // click on one of them may enable Edit and Delete again.
  SetRecordCommands(false);
  // The part filter is in force: none of the three choices is.
  for (QRadioButton* r : {allitem, closeditem, openitem}) {
    // An auto-exclusive radio button cannot be unchecked directly while it is in its group;
    // turning exclusivity off for a moment lets all three end unchecked.
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
}

void ActionPlanPage::addactionbtnClick() {
  ctx_.state.Guarded(QStringLiteral("AddActionBtn/"), [&] {
    // New actions take their part number and version from the current Selection.
    const Selection& sel = ctx_.state.Selected;
    form_.PrepareNew(sel.part_number, sel.version);
    form_.ShowModal();
  });
}

void ActionPlanPage::editactionbtnClick() {
  TDataSet* db = CurrentRecord();
  // With no current record there is nothing to edit, so a double click on an empty grid does
  // nothing.
  if (db == nullptr) return;
  // Reads exactly the fields the form shows, through the form's own FieldSpecs.
  form_.PrepareEdit(ReadRecordValues(*db, form_.FieldSpecs()));
  form_.ShowModal();
}

void ActionPlanPage::deleteactionbtnClick() {
  // Unlike the other handlers, this calls RunGuarded directly, in order to choose a message dialog
  // and append-only log saving for this command.
  RunGuarded(
      ctx_.state.Ui(), ctx_.state.Errors(), QStringLiteral("DeleteActionBtn/"),
      [&] {
        // A null record ends the command. ActionAuditText is evaluated before ConfirmDelete runs,
        // while the record is still current.
        TDataSet* db = RecordForAdministrator();
        if (db == nullptr || !ConfirmDelete(*db, ActionAuditText(*db))) return;
        // After a confirmed delete, Edit and Delete wait for a new cell click.
        SetRecordCommands(false);
      },
      ErrorBox::MessageDialog, ErrorLogSaving::AppendOnly);
}

void ActionPlanPage::actiongridCellClick() {
  TDataSet* db = OpenTable();
  // A negative record number leaves the commands unchanged.
  if (db != nullptr && db->RecNo() >= 0) SetRecordCommands(true);
}

void ActionPlanPage::actiongridDrawColumnCell(DrawColumnCellArgs& cell) {
  // Cells outside a record are left to the grid.
  if (!cell.HasRecord()) return;
  ctx_.state.Guarded(QStringLiteral("ActionGridDraw/"), [&] {
    // A null or empty CLOSED counts as open.
    const Variant closed = cell.FieldValue(QStringLiteral("CLOSED"));
    const Variant due = cell.FieldValue(QStringLiteral("ADEADLINE"));
    std::optional<QDate> deadline;
    // The date-time is cut toward zero to whole days and added to kDayZero: 2.75 gives 1900-01-01.
    if (!due.IsEmptyOrNull()) deadline = kDayZero.addDays(static_cast<qint64>(due.AsDateTime()));
    const ActionCellPaint paint =
        PaintOfActionCell(cell.FieldName(), cell.FieldText(QStringLiteral("PARTNUMBER")),
                          !closed.IsEmptyOrNull() && closed.AsBoolean(), deadline,
                          ctx_.state.ClockNow().Now().date());
    // Only the FLAG cell of a row with a part number gets here; the cell is filled with the grid
    // colour and the picture is then drawn over it.
    if (paint.picture >= 0) {
      cell.brush_color = cell.GridColor();
      cell.FillRect();
      cell.DrawPicture(LogImages()[size_t(paint.picture)]);
    }
    // Only overdue cells get the default drawing here, and the brush is set to red first.
    if (paint.overdue) {
      cell.brush_color = QColor(255, 0, 0);
      cell.DefaultDrawColumnCell();
    }
  });
}

void ActionPlanPage::allitemClick() {
  // All switches filtering off on the table without setting any filter text.
  if (TDataSet* db = OpenTable()) db->SetFiltered(false);
}

void ActionPlanPage::closeditemClick() {
  // Closed and Open pass a filter text on the CLOSED field to ApplyFilter.
  if (TDataSet* db = OpenTable()) ApplyFilter(*db, QStringLiteral("CLOSED=True"));
}

void ActionPlanPage::openitemClick() {
  if (TDataSet* db = OpenTable()) ApplyFilter(*db, QStringLiteral("CLOSED=False"));
}

void ActionPlanPage::RecountActions() {
  Selection& sel = ctx_.state.Selected;
  // Errors are logged under the OK button's tag, since the recount runs from the dialog's save.
  ctx_.state.Guarded(QStringLiteral("ActionFrmOkBtn/"), [&] {
    ActionCounts counts;
    // When the table cannot be opened, the counts keep the defaults of ActionCounts and are still
    // written to the Selection.
    if (TDataSet* db = OpenTable()) {
      counts = CountActions(*db, sel.part_number, sel.version, ctx_.state.ClockNow().Now().date());
      db->First();  // the recount leaves the table on its first record
    }
    sel.ActionCountAll = counts.all;
    sel.ActionCountOpen = counts.open;
    sel.ActionCountExpired = counts.expired;
  });
  // The announcement comes after the guarded block, so listeners read the counts just stored.
  ctx_.state.SelectionSignals().AnnounceActionCounts();
}

}  // namespace qv
