/*
 * Runs the product grid page around the table of part versions. The constructor builds command
 * buttons, a field filter row, action counters and a bottom panel, and wires clicks, the popup
 * menu and the grid callbacks to handlers. A grid click copies the current part version into
 * ctx_.state.Selected, shows its warrant and attachment buttons, loads its package rows and counts
 * its actions; the counts reach the labels through the selection signals. New, Edit and New
 * version prepare the shared Tproductfrm and show it modally. Saves, deletions and record changes
 * rebuild the active-product list through MakeProductList.
 */
#include "app/product_page.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/logic/action_counts.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/mess_dlgs.h"
#include "app/prodactive.h"
#include "app/product_dialog.h"
#include "app/product_pictures.h"
#include "app/program_texts.h"
#include "platform/db/dataset.h"
#include "platform/text/ansi_text.h"
#include "platform/ui/data_grid.h"

namespace qv {

namespace {

using namespace product_fields;

// Base date for the DEADLINE value; the grid adds that value to it as a count of days.
const QDate kDayZero(1899, 12, 30);
const QColor kApprovedColor(0, 128, 0);
const QColor kInterimColor(0, 0, 128);
const QColor kRejectedColor(255, 0, 0);

// Builds the action table filter for one part version. Both values pass through QuotedForFilter
// before going between the quotes. For example, part "A1" and version "002" give PARTNUMBER='A1'
// and VERSION='002'.
QString ActionFilterOf(const QString& part, const QString& version) {
  return QStringLiteral("PARTNUMBER='") + QuotedForFilter(part) + QStringLiteral("'") +
         QStringLiteral(" and ") + QStringLiteral("VERSION='") + QuotedForFilter(version) +
         QStringLiteral("'");
}

// A tool tip that shows a file name as it is: a tip that looks like markup
// would otherwise be rendered as rich text.
QString PlainToolTip(const QString& text) {
  // An empty text stays empty, so no tip appears. Any other text is escaped as plain text and kept
  // on one line.
  return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

}  // namespace

StatusWords ReadStatusWords(Settings& settings) {
  return {settings.Read(keys::Approved), settings.Read(keys::Interim),
          settings.Read(keys::Rejected)};
}

// A row without RECID gets the default paint. Colour and picture use separate comparisons, so if
// two status words are equal, the colour follows the first match and the picture follows the last.
ProductCellPaint PaintOfProductCell(const QString& field_name, const ProductRow& row,
                                    const StatusWords& words, bool use_colors, const QDate& today) {
  ProductCellPaint paint;
  if (row.recid.isEmpty()) return paint;
  if (use_colors) {
    if (row.status == words.approved)
      paint.font_color = kApprovedColor;
    else if (row.status == words.interim)
      paint.font_color = kInterimColor;
    else if (row.status == words.rejected)
      paint.font_color = kRejectedColor;
  }
  // The attachment picture appears only in A_FLAG, and only if the drawing code found the file.
  if (field_name == QLatin1String("A_FLAG") && row.attachment_exists) paint.picture = kPicAttached;
  if (field_name == QLatin1String("S_FLAG")) {
    if (!row.active) {
      paint.picture = kPicInactive;
    } else {
      // Three separate tests: a later match replaces an earlier picture.
      if (row.status == words.approved) paint.picture = kPicApproved;
      if (row.status == words.interim) paint.picture = kPicInterim;
      if (row.status == words.rejected) paint.picture = kPicRejected;
    }
  }
  // Overdue applies to every field of an active row whose deadline is today or earlier. A deadline
  // equal to today already counts; a row without a deadline never does.
  paint.overdue = row.active && row.deadline && today >= *row.deadline;
  return paint;
}

// The column names offered in the filter's field list, built once. The list's empty first item is
// added before them.
const QStringList& FilterFieldNames() {
  static const QStringList names = {"PARTNUMBER", "STATUS",     "NAME",       "CONTACT",
                                    "PPAPLEVEL",  "SUBMREASON", "CREATEDBY",  "APPROVEDBY",
                                    "SUBMITBY",   "MODIFIEDBY", "ACTIVE",     "PREFERENCE",
                                    "DREFERENCE", "CUSTNO",     "RELEASEDBY", "CUSTOMER"};
  return names;
}

ProductPage::ProductPage(RecordContext& context, Tproductfrm& productfrm)
    : GridPage(context, TableId::productdb, "productgrid", "ableSetup1"), productfrm_(productfrm) {
  QWidget* page = Widget();
  addnewproductbtn = NamedButton("addnewproductbtn", QStringLiteral("New"));
  editproductbtn = NamedButton("editproductbtn", QStringLiteral("Edit"));
  deleteproductbtn = NamedButton("deleteproductbtn", QStringLiteral("Delete"));
  makenewversionbtn = NamedButton("makenewversionbtn", QStringLiteral("New version"));
  // The commands that need a selected record start disabled. SetSelectionCommands switches them on
  // and off with the selection.
  for (QPushButton* b : {editproductbtn, deleteproductbtn, makenewversionbtn}) b->setEnabled(false);
  psw1btn = NamedButton("psw1btn", QStringLiteral("PSW"));
  psw2btn = NamedButton("psw2btn", QStringLiteral("PSW"));
  psw3btn = NamedButton("psw3btn", QStringLiteral("PSW"));
  psw1btn->setIcon(ProductImages()[kPicApproved]);
  psw2btn->setIcon(ProductImages()[kPicInterim]);
  psw3btn->setIcon(ProductImages()[kPicRejected]);
  attachbtn = NamedButton("attachbtn", QStringLiteral("Attachment"));
  attachbtn->setIcon(ProductImages()[kPicAttached]);
  // The warrant and attachment buttons stay hidden and disabled until SelectCurrent finds the
  // files of a selected part version.
  for (QPushButton* b : {psw1btn, psw2btn, psw3btn, attachbtn}) {
    b->setEnabled(false);
    b->setVisible(false);
  }
  fieldlist = new QComboBox;
  fieldlist->setObjectName(QStringLiteral("fieldlist"));
  fieldlist->setEditable(true);
  // The empty first item means no field is chosen. In that state, fieldlistChange only clears the
  // value list, and filterbtnClick removes the filter.
  fieldlist->addItem(QString());
  fieldlist->addItems(FilterFieldNames());
  filtersign = new QComboBox;
  filtersign->setObjectName(QStringLiteral("filtersign"));
  filtersign->setEditable(true);
  filtersign->addItems({"=", "<>", ">", "<"});
  filtersign->setCurrentIndex(0);
  filtervalue = new QComboBox;
  filtervalue->setObjectName(QStringLiteral("filtervalue"));
  filtervalue->setEditable(true);
  // NoInsert keeps typed values out of the list, which holds only texts found in the table.
  filtervalue->setInsertPolicy(QComboBox::NoInsert);
  filtervalue->setMinimumWidth(160);
  filterbtn = NamedButton("filterbtn", QStringLiteral("Filter"));
  searchbtn = NamedButton("searchbtn", QStringLiteral("Search "));
  allaction = new QLabel(QStringLiteral("0"));
  opens = new QLabel(QStringLiteral("0"));
  expireds = new QLabel(QStringLiteral("0"));
  allaction->setObjectName(QStringLiteral("allaction"));
  opens->setObjectName(QStringLiteral("opens"));
  expireds->setObjectName(QStringLiteral("expireds"));
  for (QLabel* l : {allaction, opens, expireds}) l->setTextFormat(Qt::PlainText);

  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {addnewproductbtn, editproductbtn, deleteproductbtn, makenewversionbtn})
    commands->addWidget(b);
  commands->addSpacing(16);
  for (QPushButton* b : {psw1btn, psw2btn, psw3btn, attachbtn}) commands->addWidget(b);
  commands->addStretch(1);
  auto* counts = new QGridLayout;
  const std::pair<const char*, QLabel*> count_rows[] = {
      {"All actions: ", allaction}, {"Open action(s): ", opens}, {"Expired action(s): ", expireds}};
  int r = 0;
  for (const auto& [caption, label] : count_rows) {
    counts->addWidget(CaptionFor(label, QString::fromLatin1(caption)), r, 0);
    counts->addWidget(label, r++, 1);
  }
  commands->addLayout(counts);

  auto* filter_box = new QGroupBox;
  auto* filter_row = new QHBoxLayout(filter_box);
  filter_row->addWidget(CaptionFor(fieldlist, QStringLiteral("Field Name")));
  filter_row->addWidget(fieldlist);
  filter_row->addWidget(filtersign);
  filter_row->addWidget(CaptionFor(filtervalue, QStringLiteral("Value")));
  filter_row->addWidget(filtervalue, 1);
  filter_row->addWidget(filterbtn);
  filter_row->addWidget(searchbtn);
  AddAboveGrid(commands);
  AddAboveGrid(filter_box);
  // BuildBottomPanel creates newproductbtn and the three radio buttons, so it must run before the
  // OnClick and pick calls below use them.
  AddBelowGrid(BuildBottomPanel());

  // The main window's commands of this page: the top panel's "New product"
  // and "New version", File > "New product".
  tb_newproduct = ForMainWindow(NamedButton("tb_newproduct", QStringLiteral("New product")));
  tb_makenew = ForMainWindow(NamedButton("tb_makenew", QStringLiteral("New version")));
  tb_makenew->setEnabled(false);
  Newproduct1 = new QAction(QStringLiteral("New &product"), page);
  Newproduct1->setObjectName(QStringLiteral("Newproduct1"));

  OnClick(addnewproductbtn, &ProductPage::addnewproductbtnClick);
  OnClick(newproductbtn, &ProductPage::addnewproductbtnClick);
  OnClick(tb_newproduct, &ProductPage::addnewproductbtnClick);
  OnClick(editproductbtn, &ProductPage::editproductbtnClick);
  OnClick(deleteproductbtn, &ProductPage::deleteproductbtnClick);
  OnClick(makenewversionbtn, &ProductPage::makenewversionbtnClick);
  OnClick(tb_makenew, &ProductPage::makenewversionbtnClick);
  OnClick(filterbtn, &ProductPage::filterbtnClick);
  OnClick(searchbtn, &ProductPage::searchbtnClick);
  OnClick(attachbtn, &ProductPage::OpenAttachedFile1Click);
  for (QPushButton* b : {psw1btn, psw2btn, psw3btn})
    OnClick(b, &ProductPage::OpenPartSubmissionWarrant1Click);
  // A click runs the handler, also on the button already chosen (which
  // replaces a field filter); start-up runs ApplyActivityFilter itself.
  const auto pick = [this, page](QRadioButton* b, void (ProductPage::*handler)()) {
    QObject::connect(b, &QRadioButton::clicked, page, [this, handler] { (this->*handler)(); });
  };
  pick(showall, &ProductPage::showallClick);
  pick(showactive, &ProductPage::showactiveClick);
  pick(showinactive, &ProductPage::showinactiveClick);
  const auto act = [this, page](QAction* a, void (ProductPage::*handler)()) {
    QObject::connect(a, &QAction::triggered, page, [this, handler] { (this->*handler)(); });
  };
  act(Newproduct1, &ProductPage::addnewproductbtnClick);
  BuildPopup();
  // A field picked from the list, or a typed name once typing ends: a walk
  // over the whole table per keystroke would stall a large table.
  QObject::connect(fieldlist, &QComboBox::currentIndexChanged, page, [this] { fieldlistChange(); });
  QObject::connect(fieldlist->lineEdit(), &QLineEdit::editingFinished, page, [this] {
    // Only a name that is not one of the list's items is handled here. A name picked from the list
    // arrives through currentIndexChanged.
    if (fieldlist->findText(fieldlist->currentText(), Qt::MatchExactly) < 0) fieldlistChange();
  });

  DataGrid* grid = Grid();
  grid->OnCellClick = [this](DataGrid&, int) { productgridCellClick(); };
  grid->OnDblClick = [this](DataGrid&) { editproductbtnClick(); };
  grid->OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    productgridDrawColumnCell(cell);
  };
  // Any change of the Selection's action counts refreshes the three labels, including the changes
  // CountActions announces.
  QObject::connect(&ctx_.state.SelectionSignals(), &SelectionEvents::actionCountsChanged, page,
                   [this] { ShowActionCounts(); });
  // The shared dialog rewrites the active-product list after each successful OK.
  productfrm_.OnSaved = [this] { MakeProductList(); };
}

ProductPage::~ProductPage() { DeleteWidget(); }

// The bottom panel of the "Partnumbers" page: the notes box, the activity
// choice and the "New" and "Exit" buttons.
QWidget* ProductPage::BuildBottomPanel() {
  auto* bottom = new QWidget;
  bottom->setObjectName(QStringLiteral("bottompanel"));
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(0, 0, 0, 0);
  remark = new QPlainTextEdit;
  remark->setObjectName(QStringLiteral("remark"));
  remark->setMaximumHeight(90);
  row->addWidget(remark, 1);

  auto* activity = new QGroupBox(QStringLiteral("Displayed records (Activity)"));
  activity->setObjectName(QStringLiteral("activitygrp"));
  auto* radios = new QVBoxLayout(activity);
  showall = new QRadioButton(QStringLiteral("All"));
  showactive = new QRadioButton(QStringLiteral("Active"));
  showinactive = new QRadioButton(QStringLiteral("Inactive"));
  showall->setObjectName(QStringLiteral("showall"));
  showactive->setObjectName(QStringLiteral("showactive"));
  showinactive->setObjectName(QStringLiteral("showinactive"));
  for (QRadioButton* r : {showall, showactive, showinactive}) radios->addWidget(r);
  row->addWidget(activity);

  auto* buttons = new QVBoxLayout;
  newproductbtn = NamedButton("newproductbtn", QStringLiteral("New"));
  quitbtn = NamedButton("quitbtn", QStringLiteral("Exit"));
  buttons->addWidget(newproductbtn);
  buttons->addWidget(quitbtn);
  row->addLayout(buttons);
  return bottom;
}

// Creates the four actions as children of the page and adds them to the grid's base popup after a
// separator. The two administrator changes go in a Special Operations submenu, and the two file
// openers go at the end.
void ProductPage::BuildPopup() {
  QWidget* page = Widget();
  const auto act = [this, page](const char* name, const char* caption,
                                void (ProductPage::*handler)()) {
    auto* a = new QAction(QLatin1String(caption), page);
    a->setObjectName(QLatin1String(name));
    QObject::connect(a, &QAction::triggered, page, [this, handler] { (this->*handler)(); });
    return a;
  };
  Partnumbermodification1 = act("Partnumbermodification1", "&Partnumber modification",
                                &ProductPage::Partnumbermodification1Click);
  SetThisRecordtobeActive1 = act("SetThisRecordtobeActive1", "Set This Record back as &Active",
                                 &ProductPage::SetThisRecordtobeActive1Click);
  OpenAttachedFile1 =
      act("OpenAttachedFile1", "Open Attached &File", &ProductPage::OpenAttachedFile1Click);
  OpenPartSubmissionWarrant1 = act("OpenPartSubmissionWarrant1", "Open Part Submission &Warrant",
                                   &ProductPage::OpenPartSubmissionWarrant1Click);
  productgridpopup = Popup();
  productgridpopup->addSeparator();
  QMenu* special = productgridpopup->addMenu(QStringLiteral("&Special Operations"));
  special->setObjectName(QStringLiteral("SpecialOperations1"));
  special->addAction(Partnumbermodification1);
  special->addAction(SetThisRecordtobeActive1);
  productgridpopup->addSeparator();
  productgridpopup->addAction(OpenAttachedFile1);
  productgridpopup->addAction(OpenPartSubmissionWarrant1);
  // Before each showing, the actions are enabled to match the record under the cursor.
  QObject::connect(productgridpopup, &QMenu::aboutToShow, page,
                   [this] { productgridpopupPopup(); });
}

// Builds a ProductRow from the record behind the cell and paints it with PaintOfProductCell. The
// file system is checked for the attachment only in A_FLAG cells.
void ProductPage::productgridDrawColumnCell(DrawColumnCellArgs& cell) {
  if (!cell.HasRecord()) return;
  ctx_.state.Guarded(QStringLiteral("ProductGridDraw/"), [&] {
    ProductRow row;
    row.recid = cell.FieldText(QStringLiteral("RECID"));
    row.status = cell.FieldText(QStringLiteral("STATUS"));
    const Variant active = cell.FieldValue(QStringLiteral("ACTIVE"));
    // An empty or null ACTIVE counts as inactive.
    row.active = !active.IsEmptyOrNull() && active.AsBoolean();
    const Variant deadline = cell.FieldValue(QStringLiteral("DEADLINE"));
    // The DEADLINE value is cast to whole days, dropping the time of day. For example, 45000.75
    // becomes 45000 days after kDayZero.
    if (!deadline.IsEmptyOrNull())
      row.deadline = kDayZero.addDays(static_cast<qint64>(deadline.AsDateTime()));
    if (cell.FieldName() == QLatin1String("A_FLAG"))
      row.attachment_exists =
          ExistingAttachment(cell.FieldText(QStringLiteral("ATTACHMENT"))).has_value();
    const ProductCellPaint paint = CellPaint(cell.FieldName(), row);
    // If there is a status colour, the default painter draws the cell in that colour; otherwise
    // this step is skipped.
    if (paint.font_color) {
      cell.font_color = *paint.font_color;
      cell.DefaultDrawColumnCell();
    }
    // A picture cell is first filled with the grid colour, hiding its text, and then receives the
    // picture.
    if (paint.picture >= 0) {
      cell.brush_color = cell.GridColor();
      cell.FillRect();
      cell.DrawPicture(ProductImages()[paint.picture]);
    }
    // The overdue red comes after the colour and picture steps and applies to every field of the
    // row.
    if (paint.overdue) {
      cell.brush_color = QColor(255, 0, 0);
      cell.DefaultDrawColumnCell();
    }
  });
}

void ProductPage::SetSelectionCommands(bool enabled) {
  for (QPushButton* b : {editproductbtn, deleteproductbtn, makenewversionbtn, tb_makenew})
    b->setEnabled(enabled);
  ctx_.state.SelectionSignals().AnnounceChoice(enabled);
}

std::optional<QString> ProductPage::ExistingAttachment(const QString& stored) const {
  return ExistingStoredFile(ctx_.state.Folders.AttachLoc, stored);
}

std::optional<QString> ProductPage::ExistingWarrant(const QString& stored) const {
  return ExistingStoredFile(ctx_.state.Folders.PackageLoc, stored);
}

// --- selection ---------------------------------------------------------------------

void ProductPage::productgridCellClick() {
  // A failure while selecting is held until CountActions has run, so the counts match the new
  // selection before Guarded sees the rethrown error. With no table or no current record, the part
  // number and version are cleared and counted as an empty key.
  ctx_.state.Guarded(QStringLiteral("ProductClick/"), [&] {
    TDataSet* db = OpenTable();
    std::exception_ptr failure;
    if (db != nullptr && CurrentRecNo(*db) >= 0) {
      try {
        SelectCurrent(*db);
      } catch (...) {
        failure = std::current_exception();  // reported after the counts
      }
    } else {
      ctx_.state.Selected.part_number.clear();
      ctx_.state.Selected.version.clear();
    }
    CountActions();
    if (failure) std::rethrow_exception(failure);
  });
}

void ProductPage::SelectCurrent(TDataSet& db) {
  SetSelectionCommands(true);
  // Unsaved rows belong to the part version selected until now: they are
  // saved (after the question) before the selection moves.
  if (package.changed && package.changed() && package.save) package.save();

  // ChoosePartVersion reads the current record using the folder settings and status words. Its
  // selection fields are copied one by one into the shared Selection.
  const PartVersionChoice choice =
      ChoosePartVersion(db, ctx_.state.Folders, ReadStatusWords(ctx_.state.Config()));
  Selection& sel = ctx_.state.Selected;
  sel.part_number = choice.selection.part_number;
  sel.version = choice.selection.version;
  sel.active = choice.selection.active;
  sel.package_file = choice.selection.package_file;

  QPushButton* const warrant_buttons[] = {psw1btn, psw2btn, psw3btn};
  // Each warrant button is shown and enabled only if its flag is set, and it then shows the
  // warrant name as a plain tool tip.
  for (size_t i = 0; i < choice.warrant_buttons.size(); ++i) {
    QPushButton* b = warrant_buttons[i];
    const bool shown = choice.warrant_buttons[i];
    b->setVisible(shown);
    b->setEnabled(shown);
    if (shown) b->setToolTip(PlainToolTip(*choice.warrant));
  }
  // The attachment button follows whether ChoosePartVersion found an attachment. Without one, its
  // tip is empty.
  attachbtn->setVisible(choice.attachment.has_value());
  attachbtn->setEnabled(choice.attachment.has_value());
  attachbtn->setToolTip(PlainToolTip(choice.attachment.value_or(QString())));

  ctx_.Status(kStatusPartPanel, sel.part_number);
  ctx_.Status(kStatusVersionPanel, sel.version);
  ctx_.Status(kStatusPackagePanel, sel.package_file);
  LoadPackageOf(sel.Key());
}

// Shows the package rows of the selected part version. The rows are cleared instead if the key is
// not one path component, the file doesn't exist, or no loader is set. Every path ends with
// mark_saved, so these rows never count as changes at the next selection.
void ProductPage::LoadPackageOf(const QString& key) {
  const auto clear = [this] {
    if (package.clear) package.clear();
    if (package.show_file) package.show_file(QString());
  };
  const auto settle = [this] {
    if (package.mark_saved) package.mark_saved();
  };
  const QString file = ctx_.state.Selected.package_file;
  // A key that is not one file-name component never names a package file.
  if (!IsOnePathComponent(key) || !QFileInfo(file).isFile() || !package.load) {
    clear();
    settle();
    return;
  }
  try {
    package.load(file);
    if (package.show_file) package.show_file(file);
  } catch (...) {
    // Rows of another part version must never stay under this selection.
    clear();
    settle();
    // The error is rethrown to the caller's Guarded after the rows are cleared.
    throw;
  }
  settle();
}

// The action page shows the actions of the selected part version; the
// Selection takes their counts.
void ProductPage::CountActions() {
  // The counts are zeroed first, so without an action table the Selection holds zeros. The filter
  // leaves the action table narrowed to the selected part version. qv:: selects the free counting
  // function, not this member.
  Selection& sel = ctx_.state.Selected;
  sel.ActionCountAll = sel.ActionCountOpen = sel.ActionCountExpired = 0;
  TDataSet* actiondb = ctx_.OpenTable(TableId::actiondb);
  if (actiondb == nullptr) return;
  ApplyFilter(*actiondb, ActionFilterOf(sel.part_number, sel.version));
  const ActionCounts counts =
      qv::CountActions(*actiondb, sel.part_number, sel.version, ctx_.state.ClockNow().Now().date());
  sel.ActionCountAll = counts.all;
  sel.ActionCountOpen = counts.open;
  sel.ActionCountExpired = counts.expired;
  ctx_.state.SelectionSignals().AnnounceActionCounts();
}

void ProductPage::ShowActionCounts() {
  const Selection& sel = ctx_.state.Selected;
  opens->setText(QString::number(sel.ActionCountOpen));
  expireds->setText(QString::number(sel.ActionCountExpired));
  allaction->setText(QString::number(sel.ActionCountAll));
}

// --- painting -------------------------------------------------------------------------

ProductCellPaint ProductPage::CellPaint(const QString& field_name, const ProductRow& row) {
  // Settings and the clock are read again for every painted cell, so a changed status word or
  // colouring setting shows at the next repaint.
  return PaintOfProductCell(field_name, row, ReadStatusWords(ctx_.state.Config()),
                            ctx_.state.Config().Read(keys::UseColorStatus),
                            ctx_.state.ClockNow().Now().date());
}

// --- filters and search -------------------------------------------------------------------

void ProductPage::showallClick() {
  if (TDataSet* db = OpenTable()) db->SetFiltered(false);
}

void ProductPage::showactiveClick() {
  if (TDataSet* db = OpenTable()) ApplyFilter(*db, QStringLiteral("ACTIVE=True"));
}

void ProductPage::showinactiveClick() {
  if (TDataSet* db = OpenTable()) ApplyFilter(*db, QStringLiteral("ACTIVE=False"));
}

// Reapplies the checked activity choice. If neither Active nor Inactive is checked, all records
// are shown.
void ProductPage::ApplyActivityFilter() {
  if (showactive && showactive->isChecked())
    showactiveClick();
  else if (showinactive && showinactive->isChecked())
    showinactiveClick();
  else
    showallClick();
}

// Fills the value list with each distinct non-empty display text of the chosen field. The filter
// is switched off and All is checked first, so the values come from all records. Texts compare
// case-sensitively, so "abc" and "ABC" are both listed.
void ProductPage::fieldlistChange() {
  TDataSet* db = OpenTable();
  if (db == nullptr) return;
  ctx_.state.Guarded(QStringLiteral("FieldLsitChangeBtn/"), [&] {
    const QString name = fieldlist->currentText();
    filtervalue->clear();
    filtervalue->setEditText(QString());
    if (name.isEmpty()) return;
    db->SetFiltered(false);
    if (showall) showall->setChecked(true);
    TField* field = db->FieldByName(ToAnsi(name));
    WalkAllRecords(*db, [&] {
      const QString text = FromAnsi(field->DisplayText());
      if (!text.isEmpty() &&
          filtervalue->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        filtervalue->addItem(text);
    });
    filtervalue->setCurrentIndex(-1);
    filtervalue->setEditText(QString());
  });
}

// Without a field name, message 13 is shown and the filter is removed. Without a value, the same
// message is shown but the current filter stays. An empty sign counts as "=". For example, field
// CUSTNO, sign "<>" and value X give CUSTNO<>'X'.
void ProductPage::filterbtnClick() {
  TDataSet* db = OpenTable();
  if (db == nullptr) return;
  if (fieldlist->currentText().isEmpty()) {
    ctx_.Box(13, mtInformation, {mbOK});
    db->SetFiltered(false);
    return;
  }
  if (filtervalue->currentText().isEmpty()) {
    ctx_.Box(13, mtInformation, {mbOK});
    return;
  }
  const QString sign =
      filtersign->currentText().isEmpty() ? QStringLiteral("=") : filtersign->currentText();
  db->SetFiltered(false);
  db->SetFilter(ToAnsi(fieldlist->currentText() + sign + u'\'' +
                       QuotedForFilter(filtervalue->currentText()) + u'\''));
  // If switching the filter on throws, the table is left unfiltered and the error is shown.
  try {
    db->SetFiltered(true);
  } catch (...) {
    db->SetFiltered(false);
    ShowUncaughtException(ctx_.state.Ui());
  }
}

void ProductPage::searchbtnClick() {
  TDataSet* db = OpenTable();
  if (db == nullptr) return;
  QString value;
  if (!ctx_.state.Ui().InputQuery(Translated(texts::RecordSearchCaption),
                                  Translated(texts::RecordSearchPrompt), value,
                                  MessDlgs::Look().language) ||
      value.isEmpty())
    return;
  // Case-insensitive, any part of any field's text, from the first record.
  int found = -1;
  {
    // The braces end kept's lifetime before SetRecNo moves to the found record. Both loops stop at
    // the first record with any field that contains the text, ignoring case; found keeps that
    // record's RecNo.
    KeptTableState kept(*db);
    for (db->First(); !db->Eof() && found < 0; db->Next())
      for (int i = 0; i < db->FieldCount() && found < 0; ++i)
        if (FromAnsi(db->Fields()[i]->DisplayText()).contains(value, Qt::CaseInsensitive))
          found = db->RecNo();
  }
  if (found < 0) {
    MessDlgs::MessageDlg(ctx_.state.Ui(), Translated(texts::RecordNotFound), mtInformation, {mbOK},
                         0);
    return;
  }
  db->SetRecNo(found);
}

// --- delete, part number, reactivation ----------------------------------------------------

void ProductPage::deleteproductbtnClick() {
  // deleted is set inside Guarded, so MakeProductList runs outside it and only after a confirmed
  // deletion.
  bool deleted = false;
  ctx_.state.Guarded(QStringLiteral("DeleteProductBtn/"), [&] {
    TDataSet* db = RecordForAdministrator();
    if (db == nullptr) return;
    deleted = ConfirmDelete(*db, QStringLiteral("Product - ") + FieldText(*db, PARTNUMBER) +
                                     QStringLiteral(" - v") + FieldText(*db, VERSION));
    if (!deleted) return;
    SetSelectionCommands(false);
  });
  if (deleted) MakeProductList();
}

// Renames the part number of the current record only; other versions of the part keep theirs. The
// dialog's result isn't checked, so only an emptied answer stops here. An invalid part number gets
// message 16.
void ProductPage::Partnumbermodification1Click() {
  TDataSet* db = RecordForAdministrator();
  if (db == nullptr) return;
  QString answer = FieldText(*db, PARTNUMBER);
  MessDlgs::InputQuery(ctx_.state.Ui(), ctx_.Message(47), ctx_.Message(48), answer, answer);
  if (answer.isEmpty()) return;
  if (!IsValidPartNumber(answer)) {
    ctx_.Box(16, mtWarning, {mbOK});
    return;
  }
  WriteRecord(*db, false, [&] { SetFieldText(*db, PARTNUMBER, answer); });
  db->Refresh();
  const QString part = FieldText(*db, PARTNUMBER), ver = FieldText(*db, VERSION);
  ctx_.Status(kStatusPartPanel, part);
  ctx_.Status(kStatusVersionPanel, ver);
  ctx_.Status(kStatusPackagePanel, PackageFileName(ctx_.state.Folders, part + u'_' + ver));
  MakeProductList();
}

// After confirmation with message 49, sets ACTIVE back to true on the current record and rebuilds
// the active list.
void ProductPage::SetThisRecordtobeActive1Click() {
  TDataSet* db = RecordForAdministrator();
  if (db == nullptr) return;
  if (ctx_.Box(49, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
  WriteRecord(*db, false, [&] { SetFieldFlag(*db, ACTIVE, true); });
  db->Refresh();
  MakeProductList();
}

void ProductPage::productgridpopupPopup() {
  TDataSet* db = OpenTable();
  // Without a table or a record, all three actions are disabled. The && keeps FieldFlag and
  // FieldText from reading a null table.
  const bool has_record = db != nullptr && CurrentRecNo(*db) > 0;
  SetThisRecordtobeActive1->setEnabled(has_record && !FieldFlag(*db, ACTIVE));
  OpenAttachedFile1->setEnabled(has_record &&
                                ExistingAttachment(FieldText(*db, ATTACHMENT)).has_value());
  OpenPartSubmissionWarrant1->setEnabled(has_record &&
                                         ExistingWarrant(FieldText(*db, PSW)).has_value());
}

// Opens the file named in `field` of the current record from `folder`. An empty field does
// nothing, and a name that doesn't resolve gets message 32. A resolved path that isn't a file is
// not opened.
void ProductPage::OpenStored(const QString& folder, int field) {
  TDataSet* db = CurrentRecord();
  if (db == nullptr) return;
  const QString stored = FieldText(*db, field);
  if (stored.isEmpty()) return;
  const std::optional<QString> path = ResolveStoredName(folder, stored);
  if (!path) {
    ctx_.Box(32, mtError, {mbOK});
    return;
  }
  if (QFileInfo(*path).isFile()) ctx_.state.Ui().OpenDocument(*path);
}

void ProductPage::OpenAttachedFile1Click() { OpenStored(ctx_.state.Folders.AttachLoc, ATTACHMENT); }

void ProductPage::OpenPartSubmissionWarrant1Click() {
  OpenStored(ctx_.state.Folders.PackageLoc, PSW);
}

// --- start-up check and the active-product list -------------------------------------------

void ProductPage::CheckProdVersions() {
  // Keeps the part-version key list in prodlist_ and warns once for each key that
  // RepeatedPartVersionKeys returns.
  TDataSet* db = OpenTable();
  if (db == nullptr) return;
  ctx_.state.Guarded(QStringLiteral("CheckProdVersions/"), [&] {
    prodlist_ = PartVersionKeyList();
    const QStringList repeats = RepeatedPartVersionKeys(*db, prodlist_);
    // The messages wait until the table is back as the page showed it.
    for (const QString& key : repeats)
      MessDlgs::MessageDlg(ctx_.state.Ui(), ctx_.Message(52) + QStringLiteral(" : ") + key,
                           mtWarning, {mbOK}, 0);
  });
}

void ProductPage::MakeProductList() {
  // Clears the active list first, so without a table the list stays empty and no file is written.
  ctx_.state.Guarded(QStringLiteral("MakeProductList/"), [&] {
    activelist_.Clear();
    TDataSet* db = OpenTable();
    if (db == nullptr) return;
    ActivePartVersionKeyList(*db, activelist_);
    WriteActiveProductList(ctx_.state.ProgramFile(QString::fromLatin1(kActiveProductFileName)),
                           activelist_);
  });
}

// --- the record dialog's commands ----------------------------------------------------------

void ProductPage::addnewproductbtnClick() {
  ctx_.state.Guarded(QStringLiteral("AddNewProductBtn/"), [&] {
    productfrm_.PrepareNew();
    productfrm_.ShowModal();
  });
}

void ProductPage::editproductbtnClick() {
  ctx_.state.Guarded(QStringLiteral("EditProductBtn/"), [&] {
    TDataSet* db = CurrentRecord();
    if (db == nullptr) return;
    // The record is read with the dialog's own FieldSpecs, so each bound editor gets its field.
    productfrm_.PrepareEdit(ReadRecordValues(*db, productfrm_.FieldSpecs()));
    productfrm_.ShowModal();
  });
}

void ProductPage::makenewversionbtnClick() {
  ctx_.state.Guarded(QStringLiteral("MakeNewVersionBtn/"), [&] {
    TDataSet* db = CurrentRecord();
    if (db == nullptr) return;
    // The values are read before the deactivation question, so the new version starts from the
    // record as it was. The dialog opens whatever the answer.
    productfrm_.PrepareNewVersion(ReadRecordValues(*db, productfrm_.FieldSpecs()));
    // Only an active record is asked about. Yes clears its ACTIVE flag and rebuilds the active
    // list before the dialog opens.
    if (FieldFlag(*db, ACTIVE) && ctx_.Box(25, mtConfirmation, {mbYes, mbNo}) == mrYes) {
      WriteRecord(*db, false, [&] { SetFieldFlag(*db, ACTIVE, false); });
      db->Refresh();
      MakeProductList();
    }
    productfrm_.ShowModal();
  });
}

}  // namespace qv
