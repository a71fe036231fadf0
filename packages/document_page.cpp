/*
 * Builds the document register page and routes each of its commands to the document dialog, the
 * change dialog, a filter or the current record. The buttons sit in a wrapping flow layout beside
 * the active-only checkbox. The grid handlers are shared with any other grid passed to UseGrid. A
 * click on a record enables the record commands, and an inactive version's name, identifier and
 * version are passed to the change dialog, which the Change Management button then opens. Most
 * handlers run inside Guarded or Unguarded, and deleting or reactivating a record needs the admin
 * flag.
 */
#include "packages/document_page.h"

#include <QFileInfo>
#include <QHBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/product_pictures.h"
#include "packages/change_dialog.h"
#include "packages/document_dialog.h"
#include "packages/logic/documents.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/flow_layout.h"

namespace qv {

namespace {

// Day zero of a stored date-time: EXPIRATION is added to it as whole days, so a value of 1 gives
// 1899-12-31.
const QDate kDayZero(1899, 12, 30);

// Runs body and turns any exception into the uncaught-exception message, so nothing escapes the Qt
// slot; unlike Guarded it takes no location text.
void Unguarded(AppState& state, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    ShowUncaughtException(state.Ui());
  }
}

}  // namespace

DocumentPage::DocumentPage(RecordContext& context, QWidget* dialog_parent)
    : GridPage(context, TableId::docdb, "docgrid", "ableSetup6"),
      docfrm_(std::make_unique<Tdocfrm>(context, dialog_parent)),
      changefrm_(std::make_unique<Tchangefrm>(context, dialog_parent)) {
  // Gives -1 when the product table can't be opened.
  docfrm_->ProductRecNo = [this] {
    TDataSet* productdb = ctx_.OpenTable(TableId::productdb);
    return productdb ? CurrentRecNo(*productdb) : -1;
  };
  NewVersionControlledDocument1 =
      new QAction(QStringLiteral("New &Version Controlled Document"), Widget());
  NewVersionControlledDocument1->setObjectName(QStringLiteral("NewVersionControlledDocument1"));

  newdocbtn = NamedButton("newdocbtn", QStringLiteral("Add new document"));
  editdocbtn = NamedButton("editdocbtn", QStringLiteral("Edit document"));
  deletedocbtn = NamedButton("deletedocbtn", QStringLiteral("Delete document"));
  newdocversionbtn = NamedButton("newdocversionbtn", QStringLiteral("Create new version"));
  openvcdfolderbtn = NamedButton("openvcdfolderbtn", QStringLiteral("Open VCD folder"));
  filtervcdbtn = NamedButton("filtervcdbtn", QStringLiteral("Filter selected one"));
  openfilebtn = NamedButton("openfilebtn", QStringLiteral("Open File"));
  changebtn = NamedButton("changebtn", QStringLiteral("Change Management"));
  onlyactivevcd = new QCheckBox(QStringLiteral("Show only active documents"));
  onlyactivevcd->setObjectName(QStringLiteral("onlyactivevcd"));
  // The record commands stay disabled until a grid click selects a record. changebtn waits for a
  // click on an inactive record.
  SetRecordCommands(false);
  changebtn->setEnabled(false);

  // The buttons wrap onto a second row in a narrow window.
  auto* buttons = new QWidget;
  auto* flow = new FlowLayout(buttons);
  flow->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* b : {newdocbtn, editdocbtn, deletedocbtn, newdocversionbtn, openvcdfolderbtn,
                         filtervcdbtn, openfilebtn, changebtn})
    flow->addWidget(b);
  auto* commands = new QHBoxLayout;
  commands->addWidget(buttons, 1);
  commands->addWidget(onlyactivevcd, 0, Qt::AlignTop);
  AddAboveGrid(commands);

  QObject* page = Widget();
  // Each handler is connected with the page widget as the context object, so Qt drops the
  // connection when that widget is destroyed.
  const auto on = [this, page](QPushButton* b, void (DocumentPage::*handler)()) {
    QObject::connect(b, &QPushButton::clicked, page, [this, handler] { (this->*handler)(); });
  };
  on(newdocbtn, &DocumentPage::newdocbtnClick);
  on(editdocbtn, &DocumentPage::editdocbtnClick);
  on(deletedocbtn, &DocumentPage::deletedocbtnClick);
  on(newdocversionbtn, &DocumentPage::newdocversionbtnClick);
  on(openvcdfolderbtn, &DocumentPage::openvcdfolderbtnClick);
  on(filtervcdbtn, &DocumentPage::filtervcdbtnClick);
  on(openfilebtn, &DocumentPage::openfilebtnClick);
  on(changebtn, &DocumentPage::changebtnClick);
  QObject::connect(onlyactivevcd, &QCheckBox::clicked, page, [this] { onlyactivevcdClick(); });
  QObject::connect(NewVersionControlledDocument1, &QAction::triggered, page,
                   [this] { newdocbtnClick(); });
  // The page's own grid gets its Special Operations menu here; UseGrid returns early for Grid() so
  // the menu is not added twice.
  AddSpecialOperations(*Popup());
  UseGrid(*Grid());
}

DocumentPage::~DocumentPage() = default;

void DocumentPage::AddSpecialOperations(QMenu& popup) {
  QMenu* special = popup.addMenu(QStringLiteral("&Special Operations"));
  special->setObjectName(QStringLiteral("SpecialOperations2"));
  QAction* again = special->addAction(QStringLiteral("Set This Record back as &Active"));
  again->setObjectName(QStringLiteral("SetThisRecordbackasActive1"));
  // The actions of every grid are collected so that vdocpopupPopup enables or disables them all
  // together.
  SetThisRecordbackasActive1.push_back(again);
  QObject::connect(again, &QAction::triggered, &popup,
                   [this] { SetThisRecordbackasActive1Click(); });
  QObject::connect(&popup, &QMenu::aboutToShow, &popup, [this] { vdocpopupPopup(); });
}

void DocumentPage::UseGrid(DataGrid& grid) {
  grid.OnCellClick = [this](DataGrid&, int) { docgridCellClick(); };
  grid.OnDblClick = [this](DataGrid&) { editdocbtnClick(); };
  grid.OnDrawColumnCell = [this](DataGrid&, DrawColumnCellArgs& cell) {
    docgridDrawColumnCell(cell);
  };
  // Another grid (docgrid2) gets the menu only if it has a child QMenu named after the grid plus
  // "popup".
  if (&grid == Grid()) return;
  if (auto* popup = grid.findChild<QMenu*>(grid.objectName() + QStringLiteral("popup")))
    AddSpecialOperations(*popup);
}

// changebtn is left out because it follows the clicked record's status, not record selection.
void DocumentPage::SetRecordCommands(bool enabled) {
  for (QPushButton* b : {editdocbtn, deletedocbtn, newdocversionbtn, filtervcdbtn, openfilebtn})
    b->setEnabled(enabled);
}

void DocumentPage::ShowDialog() { docfrm_->ShowModal(); }

void DocumentPage::newdocbtnClick() {
  docfrm_->PrepareNew();
  ShowDialog();
}

void DocumentPage::editdocbtnClick() {
  TDataSet* docdb = OpenTable();
  // Edit rejects record number 0 as well as negative ones, whereas delete, filter and open file
  // accept 0.
  if (!docdb || CurrentRecNo(*docdb) <= 0) return;
  docfrm_->PrepareEdit(*docdb);
  ShowDialog();
}

void DocumentPage::newdocversionbtnClick() {
  TDataSet* docdb = OpenTable();
  if (!docdb || CurrentRecNo(*docdb) <= 0) return;
  docfrm_->PrepareNewVersion(*docdb);
  ShowDialog();
}

void DocumentPage::deletedocbtnClick() {
  ctx_.state.Guarded(QStringLiteral("DeleteDocumentBtn/"), [this] {
    // Non-admins get message 10 before any confirmation is asked.
    if (!ctx_.state.IsAdmin) {
      ctx_.Box(10, mtWarning, {mbOK});
      return;
    }
    TDataSet* docdb = OpenTable();
    if (!docdb || CurrentRecNo(*docdb) < 0) return;
    if (ctx_.Box(11, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
    // DeletedDocumentText reads the current record, so the audit entry must be written before
    // Delete removes it.
    ctx_.Audit(QString::fromLatin1(audit::Delete), DeletedDocumentText(*docdb));
    docdb->Delete();
    SetRecordCommands(false);
  });
}

void DocumentPage::docgridCellClick() {
  TDataSet* docdb = OpenTable();
  if (!docdb || CurrentRecNo(*docdb) < 0) return;
  SetRecordCommands(true);
  // An active record disables Change Management and returns early, so replaced_ keeps the values
  // of the last inactive record clicked.
  const bool active = FieldFlag(*docdb, kDocStatusField);
  changebtn->setEnabled(!active);
  if (active) return;
  replaced_ = {FieldText(*docdb, kDocFileNameField), FieldText(*docdb, kDocRecIdField),
               FieldText(*docdb, kDocVersionField)};
  changefrm_->Prepare(replaced_.name, replaced_.recid, replaced_.version);
}

void DocumentPage::docgridDrawColumnCell(DrawColumnCellArgs& cell) {
  if (!cell.HasRecord()) return;
  ctx_.state.Guarded(QStringLiteral("DocumentGridDraw/"), [&] {
    // Only the FLAGF and FLAGE columns are painted here; every other column keeps its default
    // drawing.
    const bool file_column = cell.FieldName() == QLatin1String("FLAGF");
    const bool expiry_column = cell.FieldName() == QLatin1String("FLAGE");
    if (!file_column && !expiry_column) return;
    const QString path = cell.FieldText(QStringLiteral("FILEPATH"));
    const Variant status = cell.FieldValue(QStringLiteral("STATUS"));
    // STATUS counts as active when its text starts with T, t, Y or y, so "Yes" is active while
    // "N", empty and null are not.
    const bool active = !status.IsEmptyOrNull() && !status.AsString().empty() &&
                        std::string("TtYy").find(status.AsString()[0]) != std::string::npos;
    const Variant expiration = cell.FieldValue(QStringLiteral("EXPIRATION"));
    std::optional<QDate> expires;
    if (!expiration.IsEmptyOrNull())
      expires = kDayZero.addDays(static_cast<qint64>(expiration.AsDateTime()));
    bool exists = false;
    // The disk is checked only for the file column with a non-empty path. A path the resolver
    // refuses leaves exists false.
    if (file_column && !path.isEmpty()) {
      const std::optional<QString> file = ResolveStoredName(ctx_.state.Folders.VCDDocLoc, path);
      exists = file && QFileInfo(*file).isFile();
    }
    const DocumentIcons icons =
        DocumentIconsOf(path, active, expires, ctx_.state.ClockNow().Now().date(), exists);
    // The cell is filled with the grid colour before the picture is drawn, so the picture replaces
    // the cell's text.
    const bool draw = file_column ? icons.file_present : icons.expired;
    if (!draw) return;
    cell.brush_color = cell.GridColor();
    cell.FillRect();
    cell.DrawPicture(ProductImages()[file_column ? kPicAttached : kPicInterim]);
  });
}

void DocumentPage::openvcdfolderbtnClick() {
  const QString folder = ctx_.state.Folders.VCDDocLoc;
  // An empty folder setting or one that is not a directory gives message 30.
  if (!folder.isEmpty() && QFileInfo(folder).isDir())
    ctx_.state.Ui().OpenDocument(folder);
  else
    ctx_.Box(30, mtError, {mbOK});
}

void DocumentPage::filtervcdbtnClick() {
  Unguarded(ctx_.state, [this] {
    TDataSet* docdb = OpenTable();
    if (!docdb) return;
    // The button toggles. When any filter is on, including the active-only one, it clears the
    // filter and unticks the checkbox to match.
    if (docdb->Filtered()) {
      docdb->SetFiltered(false);
      onlyactivevcd->setChecked(false);
      return;
    }
    if (CurrentRecNo(*docdb) < 0) return;
    // Otherwise it filters on the current record's RECID.
    ApplyFilter(*docdb, OneDocumentFilter(FieldText(*docdb, kDocRecIdField)));
  });
}

std::optional<QString> DocumentPage::FileOf(TDataSet& docdb) const {
  return ResolveStoredName(ctx_.state.Folders.VCDDocLoc, FieldText(docdb, kDocFilePathField));
}

void DocumentPage::openfilebtnClick() {
  Unguarded(ctx_.state, [this] {
    TDataSet* docdb = OpenTable();
    if (!docdb || CurrentRecNo(*docdb) < 0) return;
    const QString stored = FieldText(*docdb, kDocFilePathField);
    // An empty FILEPATH does nothing; message 32 appears only when the resolver refuses the stored
    // name, and a resolved but missing file is silently ignored.
    if (stored.isEmpty()) return;
    const std::optional<QString> file = FileOf(*docdb);
    if (!file) {
      ctx_.Box(32, mtError, {mbOK});
      return;
    }
    if (QFileInfo(*file).isFile()) ctx_.state.Ui().OpenDocument(*file);
  });
}

void DocumentPage::onlyactivevcdClick() {
  Unguarded(ctx_.state, [this] {
    TDataSet* docdb = OpenTable();
    if (!docdb) return;
    // Unticking clears every filter, including a one-document filter set by filtervcdbtn.
    if (onlyactivevcd->isChecked())
      ApplyFilter(*docdb, ActiveDocumentsFilter());
    else
      docdb->SetFiltered(false);
  });
}

void DocumentPage::vdocpopupPopup() {
  TDataSet* docdb = OpenTable();
  // Reactivation is offered only when there is a current record and its STATUS is false.
  const bool inactive = docdb && CurrentRecNo(*docdb) >= 0 && !FieldFlag(*docdb, kDocStatusField);
  for (QAction* a : SetThisRecordbackasActive1) a->setEnabled(inactive);
}

void DocumentPage::SetThisRecordbackasActive1Click() {
  Unguarded(ctx_.state, [this] {
    if (!ctx_.state.IsAdmin) {
      ctx_.Box(10, mtWarning, {mbOK});
      return;
    }
    // The confirmation comes before the table is opened, so a Yes with no current record changes
    // nothing.
    if (ctx_.Box(49, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
    TDataSet* docdb = OpenTable();
    if (!docdb || CurrentRecNo(*docdb) < 0) return;
    WriteRecord(*docdb, false, [&] { SetFieldFlag(*docdb, kDocStatusField, true); });
    // Refresh makes the grid show the new status.
    docdb->Refresh();
  });
}

void DocumentPage::changebtnClick() {
  // OpenTable's result is passed on as is, even when null, and the dialog works on the version the
  // last inactive-record click prepared.
  Unguarded(ctx_.state, [this] { changefrm_->Open(OpenTable()); });
}

}  // namespace qv
