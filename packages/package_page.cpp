/*
 * Builds the package tab and runs its commands: a row of command buttons, the grid of package
 * rows, a panel with the document-version grid, and the grid's context menu. The changed_ flag and
 * the Save button follow the grid: edits, row moves, deletions and files read in mark the package
 * changed, but only while the selected part version is active. Rows come in from package files and
 * templates through ReadPackageFile and ShowReadRows. Save writes the package file, then its
 * reference rows, with the BuildVcdDb setting held cleared in between. The item dialog, the part
 * folder and ZIP export are reached from here, mostly under Guarded or Unguarded so that errors
 * end up in a message.
 */
#include "packages/package_page.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "packages/logic/documents.h"
#include "packages/logic/package_layout.h"
#include "packages/logic/reference_table.h"
#include "packages/logic/zip_export.h"
#include "packages/package_grid.h"
#include "packages/package_item_dialog.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/flow_layout.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

// The warning shown when the package of an inactive part version (or of no
// part version) is to be saved.
constexpr int kNoPackageToSaveMessage = 46;

// A tool button with no text, showing a standard icon from its own style; the caller puts it into
// a layout.
QToolButton* ToolButton(const char* name, const QString& tip, QStyle::StandardPixmap icon) {
  auto* b = new QToolButton;
  b->setObjectName(QLatin1String(name));
  b->setToolTip(tip);
  b->setIcon(b->style()->standardIcon(icon));
  return b;
}

// The action is owned by owner, so it is deleted along with that menu or widget.
QAction* NamedAction(QObject* owner, const char* name, const QString& caption) {
  auto* a = new QAction(caption, owner);
  a->setObjectName(QLatin1String(name));
  return a;
}

}  // namespace

PackagePage::PackagePage(RecordContext& context, DataGrid& document_grid, QWidget* dialog_parent)
    : ctx_(context) {
  widget_ = new QWidget;
  widget_->setObjectName(QStringLiteral("TntTabSheet6"));
  auto* layout = new QVBoxLayout(widget_);
  layout->addWidget(MakeCommands());

  Splitter1 = new QSplitter(Qt::Vertical);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  NextGrid1 = new PackageGrid(ctx_.state.Formats());
  NextGrid1->setObjectName(QStringLiteral("NextGrid1"));
  // The grid asks for today's date through the program's clock rather than the system clock.
  NextGrid1->SetToday([this] { return ctx_.state.ClockNow().Now().date(); });
  Splitter1->addWidget(NextGrid1);

  bottomgroupbox = new QGroupBox(QStringLiteral("Version Controlled Documents (VCD)"));
  bottomgroupbox->setObjectName(QStringLiteral("bottomgroupbox"));
  auto* box = new QVBoxLayout(bottomgroupbox);
  TntSpeedButton1 = NamedButton("TntSpeedButton1",
                                QStringLiteral("Add the selected document version to the package"));
  box->addWidget(TntSpeedButton1);
  docgrid2 = &document_grid;
  box->addWidget(docgrid2);
  Splitter1->addWidget(bottomgroupbox);
  Splitter1->setStretchFactor(0, 3);
  Splitter1->setStretchFactor(1, 2);
  layout->addWidget(Splitter1, 1);

  packtablepopup = new QMenu(NextGrid1);
  packtablepopup->setObjectName(QStringLiteral("packtablepopup"));
  QMenu* administration = packtablepopup->addMenu(QStringLiteral("&Administration"));
  administration->setObjectName(QStringLiteral("Administration7"));
  SaveTableSettings1 = NamedAction(packtablepopup, "SaveTableSettings1", "&Save Table Settings");
  administration->addAction(SaveTableSettings1);
  packtablepopup->addSeparator();
  QMenu* marking = packtablepopup->addMenu(QStringLiteral("&Marking"));
  marking->setObjectName(QStringLiteral("Marking1"));
  MarkAll1 = NamedAction(packtablepopup, "MarkAll1", "&Mark All");
  UnMarkAll1 = NamedAction(packtablepopup, "UnMarkAll1", "&UnMark All");
  marking->addAction(MarkAll1);
  marking->addAction(UnMarkAll1);
  NextGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(NextGrid1, &QWidget::customContextMenuRequested, widget_,
                   [this](const QPoint& at) { packtablepopup->popup(NextGrid1->mapToGlobal(at)); });

  ShowVCDdatabaseonPackagePage1 =
      NamedAction(widget_, "ShowVCDdatabaseonPackagePage1", "Show &VCD database on Package Page");
  ShowVCDdatabaseonPackagePage1->setCheckable(true);
  ShowVCDdatabaseonPackagePage1->setChecked(true);

  // The dialog is made only after the grid and the other widgets exist, because it is given this
  // page and works on its grid.
  packagefrm_ = std::make_unique<Tpackagefrm>(ctx_, *this, dialog_parent);

  QObject* page = widget_;
  // Each connection uses the page widget as its context, so it ends when that widget is deleted;
  // any arguments the signal carries are dropped and the handler is called with none.
  const auto on = [this, page](auto* sender, auto signal, void (PackagePage::*handler)()) {
    QObject::connect(sender, signal, page, [this, handler] { (this->*handler)(); });
  };
  on(newitembtn, &QPushButton::clicked, &PackagePage::newitembtnClick);
  on(editpackageitembtn, &QPushButton::clicked, &PackagePage::editpackageitembtnClick);
  on(makedirbtn, &QPushButton::clicked, &PackagePage::makedirbtnClick);
  on(openpackfolderbtn, &QPushButton::clicked, &PackagePage::openpackfolderbtnClick);
  on(makezipbtn, &QPushButton::clicked, &PackagePage::makezipbtnClick);
  on(makerarbtn, &QPushButton::clicked, &PackagePage::makerarbtnClick);
  on(makepdfbtn, &QPushButton::clicked, &PackagePage::makepdfbtnClick);
  on(saveastemplatebtn, &QPushButton::clicked, &PackagePage::saveastemplatebtnClick);
  on(loadtemplatebtn, &QPushButton::clicked, &PackagePage::loadtemplatebtnClick);
  on(openppapfilebtn, &QPushButton::clicked, &PackagePage::openppapfilebtnClick);
  on(TntSpeedButton1, &QPushButton::clicked, &PackagePage::TntSpeedButton1Click);
  on(delrowbtn, &QToolButton::clicked, &PackagePage::delrowbtnClick);
  on(rowupbtn, &QToolButton::clicked, &PackagePage::rowupbtnClick);
  on(rowdownbtn, &QToolButton::clicked, &PackagePage::rowdownbtnClick);
  on(openpackagebtn, &QToolButton::clicked, &PackagePage::openpackagebtnClick);
  on(savepackagebtn, &QToolButton::clicked, &PackagePage::savepackagebtnClick);
  on(SaveTableSettings1, &QAction::triggered, &PackagePage::SaveTableSettings1Click);
  on(MarkAll1, &QAction::triggered, &PackagePage::MarkAll1Click);
  on(UnMarkAll1, &QAction::triggered, &PackagePage::UnMarkAll1Click);
  on(ShowVCDdatabaseonPackagePage1, &QAction::triggered,
     &PackagePage::ShowVCDdatabaseonPackagePage1Click);
  on(NextGrid1, &PackageGrid::dblClicked, &PackagePage::NextGrid1DblClick);
  QObject::connect(&NextGrid1->Model(), &PackageGridModel::cellChanged, page,
                   [this](int column, int row) { NextGrid1Change(column, row); });
  QObject::connect(&NextGrid1->Model(), &PackageGridModel::rowMoved, page,
                   [this] { NextGrid1RowMove(); });
  QObject::connect(&ctx_.state.SelectionSignals(), &SelectionEvents::selectionChanged, page,
                   [this](bool chosen) { PartVersionSelected(chosen); });
}

// The dialog, which holds a reference to this page, is destroyed before the page's widgets. data()
// returns null if the widget is already gone, and deleting null does nothing.
PackagePage::~PackagePage() {
  packagefrm_.reset();
  delete widget_.data();
}

QWidget* PackagePage::MakeCommands() {
  newitembtn = NamedButton("newitembtn", QStringLiteral("New item"));
  editpackageitembtn = NamedButton("editpackageitembtn", QStringLiteral("Edit Item"));
  makedirbtn = NamedButton("makedirbtn", QStringLiteral("Create Directory"));
  openpackfolderbtn = NamedButton("openpackfolderbtn", QStringLiteral("Open Pack folder"));
  makezipbtn = NamedButton("makezipbtn", QStringLiteral("Make ZIP package"));
  makerarbtn = NamedButton("makerarbtn", QStringLiteral("Make RAR package"));
  makepdfbtn = NamedButton("makepdfbtn", QStringLiteral("Make PDF package"));
  saveastemplatebtn = NamedButton("saveastemplatebtn", QStringLiteral("Save as Template"));
  loadtemplatebtn = NamedButton("loadtemplatebtn", QStringLiteral("Load Template"));
  openppapfilebtn = NamedButton("openppapfilebtn", QStringLiteral("Open Selected File"));
  delrowbtn = ToolButton("delrowbtn", QStringLiteral("Delete row"), QStyle::SP_TrashIcon);
  rowupbtn = ToolButton("rowupbtn", QStringLiteral("Move up"), QStyle::SP_ArrowUp);
  rowdownbtn = ToolButton("rowdownbtn", QStringLiteral("Move down"), QStyle::SP_ArrowDown);
  openpackagebtn =
      ToolButton("openpackagebtn", QStringLiteral("Open package"), QStyle::SP_DialogOpenButton);
  savepackagebtn =
      ToolButton("savepackagebtn", QStringLiteral("Save package"), QStyle::SP_DialogSaveButton);
  ppapfilelbl = new QLabel;
  ppapfilelbl->setObjectName(QStringLiteral("ppapfilelbl"));
  ppapfilelbl->setTextFormat(Qt::PlainText);
  // These commands need a selected part version; PartVersionSelected enables them when one is
  // chosen and disables them again when none is.
  for (QWidget* w :
       std::initializer_list<QWidget*>{editpackageitembtn, openppapfilebtn, makedirbtn, makezipbtn,
                                       makerarbtn, makepdfbtn, savepackagebtn})
    w->setEnabled(false);

  auto* commands = new QWidget;
  auto* rows = new QVBoxLayout(commands);
  rows->setContentsMargins(0, 0, 0, 0);
  // The buttons wrap onto a second row in a narrow window.
  auto* buttons = new FlowLayout;
  for (QPushButton* b :
       {newitembtn, editpackageitembtn, makedirbtn, openpackfolderbtn, makezipbtn, makerarbtn,
        makepdfbtn, saveastemplatebtn, loadtemplatebtn, openppapfilebtn})
    buttons->addWidget(b);
  auto* tools = new QHBoxLayout;
  for (QToolButton* b : {delrowbtn, rowupbtn, rowdownbtn, openpackagebtn, savepackagebtn})
    tools->addWidget(b);
  auto* base = new QLabel(QStringLiteral("base package:"));
  base->setObjectName(QStringLiteral("basepackagelbl"));
  tools->addWidget(base);
  tools->addWidget(ppapfilelbl, 1);
  rows->addLayout(buttons);
  rows->addLayout(tools);
  return commands;
}

// --- state -------------------------------------------------------------------------

int PackagePage::Box(int message, TMsgDlgType type, TMsgDlgButtons buttons) {
  return ctx_.state.ShowMessage(message, type, buttons);
}

// Any exception from body stops here and is shown as an uncaught-exception report; nothing is
// rethrown to the caller.
void PackagePage::Unguarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    ShowUncaughtException(ctx_.state.Ui());
  }
}

void PackagePage::SetChanged(bool changed) { changed_ = changed; }

void PackagePage::MarkChanged() {
  // Edits made while no active part version is selected leave changed_ and the Save button as they
  // are.
  if (!ctx_.state.Selected.active) return;
  changed_ = true;
  savepackagebtn->setEnabled(true);
}

void PackagePage::MarkSaved() {
  changed_ = false;
  savepackagebtn->setEnabled(false);
}

void PackagePage::PartVersionSelected(bool chosen) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{savepackagebtn, editpackageitembtn, makezipbtn, makerarbtn,
                                       makepdfbtn, openppapfilebtn, makedirbtn})
    w->setEnabled(chosen);
}

// Hands out the page's package operations as callbacks. load shows the rows read and warns about
// unreadable dates, but it leaves the file label and changed_ alone; show_file and mark_saved do
// those jobs separately.
PackageSeam PackagePage::Seam() {
  PackageSeam seam;
  seam.changed = [this] { return changed_; };
  seam.save = [this] { savepackagebtnClick(); };
  seam.load = [this](const QString& file) {
    PackageRows rows;
    ReadPackageFile(file, ctx_.state.Formats(), rows);
    ShowReadRows(std::move(rows), file);
  };
  seam.clear = [this] { NextGrid1->Model().Clear(); };
  seam.show_file = [this](const QString& file) { ppapfilelbl->setText(file); };
  seam.mark_saved = [this] { MarkSaved(); };
  return seam;
}

// The rows count as unsaved when changed_ is set; when the selected package file is missing, when
// any rows are shown at all; otherwise when a fresh read of the file differs from the grid.
bool PackagePage::HasUnsavedRows() const {
  if (changed_) return true;
  const QString file = ctx_.state.Selected.package_file;
  const bool exists = !file.isEmpty() && QFileInfo(file).isFile();
  const PackageRows& rows = NextGrid1->Model().Rows();
  if (!exists) return !rows.empty();
  try {
    PackageRows stored;
    ReadPackageFile(file, ctx_.state.Formats(), stored);
    return stored != rows;
  } catch (...) {
    return true;  // a file that no longer reads can't stand for the rows
  }
}

// Without a package file nothing happens and the grid keeps its rows. A read that fails empties
// the grid and the label, then passes the error on to the caller.
void PackagePage::ReloadPackage() {
  const QString file = ctx_.state.Selected.package_file;
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  PackageRows rows;
  try {
    ReadPackageFile(file, ctx_.state.Formats(), rows);
  } catch (...) {
    ClearAfterFailedRead();
    throw;
  }
  ShowReadRows(std::move(rows), file);
  ppapfilelbl->setText(file);
  changed_ = false;
}

void PackagePage::SetCreatorChoices(const QStringList& names) {
  NextGrid1->SetCreatorChoices(names);
}

void PackagePage::LoadLayout() {
  const QString file = ctx_.state.ProgramFile(QString::fromLatin1(kPackageLayoutFileName));
  if (!QFileInfo(file).isFile()) return;
  NextGrid1->ApplyLayout(
      LoadGridLayout(NextGrid1->Layout(), file, QString::fromLatin1(kPackageLayoutSuffix)));
}

void PackagePage::NextGrid1Change(int, int) { MarkChanged(); }
void PackagePage::NextGrid1RowMove() { MarkChanged(); }
void PackagePage::NextGrid1DblClick() { editpackageitembtnClick(); }

// --- save and the reference table ----------------------------------------------------

void PackagePage::savepackagebtnClick() {
  ctx_.state.Guarded(QStringLiteral("SavepackageBtn/"), [this] {
    const Selection& sel = ctx_.state.Selected;
    if (!sel.active) {
      Box(kNoPackageToSaveMessage, mtWarning, {mbOK});
      return;
    }
    // The question is message 36, the package file, a line break and message 24; only Yes goes on
    // to the save.
    const QString question =
        ctx_.Message(36) + sel.package_file + QStringLiteral("\r\n") + ctx_.Message(24);
    if (MessDlgs::MessageDlg(ctx_.state.Ui(), question, mtConfirmation, {mbYes, mbNo}, 0) !=
        mrYes) {
      changed_ = false;  // Save stays enabled: the rows are still unsaved
      return;
    }
    const QString key = sel.Key();
    const QString file = sel.package_file;
    // The key must be a single path component, and the stored file name must equal exactly the
    // path InDataFolder builds for key plus ".ppap" in PackageLoc. Anything else shows message 32
    // and writes nothing.
    if (!IsOnePathComponent(key) || file.isEmpty() ||
        file != InDataFolder(ctx_.state.Folders.PackageLoc, key + QStringLiteral(".ppap"))) {
      Box(32, mtError, {mbOK});
      return;
    }
    // Until the reference rows follow the package file, the installation
    // counts as one whose reference table is still to be built: a save that
    // ends between the two (the process killed, the machine down) is then
    // made good by the build at the next start.
    Settings& config = ctx_.state.Config();
    const bool built = config.Read(keys::BuildVcdDb);
    if (built) config.Write(keys::BuildVcdDb, false);
    try {
      // A failed write puts the setting back and passes the error on to Guarded; the grid is still
      // marked changed.
      WritePackageFile(NextGrid1->Model().Rows(), file, ctx_.state.Formats());
    } catch (...) {
      if (built) config.Write(keys::BuildVcdDb, true);  // nothing was changed
      throw;
    }
    ppapfilelbl->setText(file);
    MarkSaved();
    // The flag is set again only when it was set before the save and the reference rows were
    // stored; otherwise RunVCDStore leaves it cleared for the rebuild at the next start.
    if (RunVCDStore() && built) config.Write(keys::BuildVcdDb, true);
    ctx_.Audit(QString::fromLatin1(audit::Save), QStringLiteral("Package - ") + key);
  });
}

// The package file is written by then: when its reference rows can't be,
// [Settings] BuildVcdDb is cleared, so the next start builds the whole
// reference table again (message 54) and it never silently disagrees with
// the packages.
bool PackagePage::RunVCDStore() {
  const bool stored = ctx_.state.Guarded(QStringLiteral("RunVCDStore/"), [this] {
    // With the reference table closed, the body returns without touching anything.
    if (!ctx_.state.Tables().IsOpen(TableId::vcdstore)) return;
    ReplaceReferenceRows(ctx_.state.Tables().Table(TableId::vcdstore), ctx_.state.Selected.Key(),
                         NextGrid1->Model().Rows());
  });
  if (!stored) ctx_.state.Config().Write(keys::BuildVcdDb, false);
  return stored;
}

// --- templates and other packages ---------------------------------------------------

void PackagePage::saveastemplatebtnClick() {
  ctx_.state.Guarded(QStringLiteral("SaveAsTemplate/"), [this] {
    QString name;
    if (!MessDlgs::InputQuery(ctx_.state.Ui(), ctx_.Message(38), ctx_.Message(39), QString(),
                              name) ||
        name.isEmpty())
      return;
    // A name with a path separator in it gives an empty path and message 32. The template goes
    // into DBaseLoc with the extension ".ppaptemp", and neither the file label nor changed_ is
    // changed.
    const QString file = IsOnePathComponent(name) ? InDataFolder(ctx_.state.Folders.DBaseLoc,
                                                                 name + QStringLiteral(".ppaptemp"))
                                                  : QString();
    if (file.isEmpty()) {
      Box(32, mtError, {mbOK});
      return;
    }
    WritePackageFile(NextGrid1->Model().Rows(), file, ctx_.state.Formats());
    MessDlgs::MessageDlg(ctx_.state.Ui(), file, mtInformation, {mbOK}, 0);
    ctx_.Audit(QString::fromLatin1(audit::Save), QStringLiteral("Template - ") + name);
  });
}

void PackagePage::ClearAfterFailedRead() {
  NextGrid1->Model().Clear();
  ppapfilelbl->clear();
  MarkSaved();
}

// Cancelling the file chooser changes nothing. A read that fails empties the grid and the label,
// marks the page saved, then passes the error on.
void PackagePage::ReadChosen(const QString& filter, const QString& folder) {
  FileDialogRequest request;
  request.initial_dir = folder;
  request.filter = filter;
  const std::optional<QString> chosen = ctx_.state.Ui().OpenFileName(request);
  if (!chosen) return;
  PackageRows rows;
  try {
    ReadPackageFile(*chosen, ctx_.state.Formats(), rows);
  } catch (...) {
    ClearAfterFailedRead();
    throw;
  }
  ShowReadRows(std::move(rows), *chosen);
  ppapfilelbl->setText(*chosen);
  // The rows read are cell changes of the selected part version's package.
  MarkChanged();
  // This overrides the enabling done by MarkChanged: Save stays off while no part number is
  // selected.
  savepackagebtn->setEnabled(!ctx_.state.Selected.part_number.isEmpty());
}

void PackagePage::ShowReadRows(PackageRows rows, const QString& file) {
  // The unreadable cells are gathered before the rows are moved into the model. Each is listed
  // with a row number counted from one, for example index 0 shown as 1, together with its column
  // header and its text.
  const std::vector<UnreadableDateCell> unreadable = UnreadableDateCells(rows);
  NextGrid1->Model().SetRows(std::move(rows));
  if (unreadable.empty()) return;
  QStringList cells;
  for (const UnreadableDateCell& cell : unreadable)
    cells << Translated(texts::UnreadableDateCell)
                 .arg(cell.row + 1)
                 .arg(NextGrid1->Model()
                          .headerData(cell.column, Qt::Horizontal, Qt::DisplayRole)
                          .toString(),
                      cell.text);
  MessDlgs::MessageDlg(ctx_.state.Ui(),
                       Translated(texts::UnreadableDates).arg(file, cells.join(u'\n')), mtWarning,
                       {mbOK}, 0);
}

void PackagePage::loadtemplatebtnClick() {
  ctx_.state.Guarded(QStringLiteral("LoadTemplate/"), [this] {
    // With no active part version the template chooser is not opened; a failed read ends in
    // Guarded's handling.
    if (!ctx_.state.Selected.active) return;
    ReadChosen(Translated(texts::TemplateFilter), ctx_.state.Folders.DBaseLoc);
  });
}

void PackagePage::openpackagebtnClick() {
  Unguarded([this] {
    // A read that fails reaches Unguarded and is shown as an uncaught-exception report, after the
    // grid has been emptied.
    if (!ctx_.state.Selected.active) return;
    ReadChosen(Translated(texts::PackageFilter), ctx_.state.Folders.PackageLoc);
  });
}

// --- rows ------------------------------------------------------------------------------

void PackagePage::openppapfilebtnClick() {
  Unguarded([this] {
    const int row = NextGrid1->SelectedRow();
    if (row < 0) return;
    // The row's file name is looked for in VCDDocLoc and in PackageLoc. A refused name shows
    // message 32, a file found in neither folder shows message 31.
    const FileInEitherFolder file =
        FindInEitherFolder(NextGrid1->Model().Row(row).file_name, ctx_.state.Folders.VCDDocLoc,
                           ctx_.state.Folders.PackageLoc);
    if (file.path)
      ctx_.state.Ui().OpenDocument(*file.path);
    else
      Box(file.refused ? 32 : 31, mtError, {mbOK});
  });
}

void PackagePage::delrowbtnClick() {
  Unguarded([this] {
    // Only an administrator can delete rows; anyone else sees message 10, even when no row is
    // selected.
    if (!ctx_.state.IsAdmin) {
      Box(10, mtWarning, {mbOK});
      return;
    }
    if (!ctx_.state.Selected.active) return;
    const int row = NextGrid1->SelectedRow();
    if (row < 0) return;
    NextGrid1->Model().RemoveRow(row);
    MarkChanged();
  });
}

// Moving the first row up or the last row down does nothing.
void PackagePage::MoveSelected(int distance) {
  if (!ctx_.state.Selected.active) return;
  const int from = NextGrid1->SelectedRow();
  const int to = from + distance;
  // MoveRow returns false when the target is outside the grid, for example row 0 moved by -1 gives
  // -1. The selection then follows the moved row.
  if (from < 0 || !NextGrid1->Model().MoveRow(from, to)) return;
  NextGrid1->SelectRow(to);
  MarkChanged();
}

void PackagePage::rowupbtnClick() { MoveSelected(-1); }
void PackagePage::rowdownbtnClick() { MoveSelected(1); }

// The mark is set on every row, one row at a time; nothing here marks the package as changed.
void PackagePage::MarkAll1Click() {
  for (int r = 0; r < NextGrid1->Model().RowCount(); ++r) NextGrid1->Model().SetMarked(r, true);
}

void PackagePage::UnMarkAll1Click() {
  for (int r = 0; r < NextGrid1->Model().RowCount(); ++r) NextGrid1->Model().SetMarked(r, false);
}

// The column layout goes into the program's layout file, the same file LoadLayout reads back with
// the same suffix.
void PackagePage::SaveTableSettings1Click() {
  Unguarded([this] {
    SaveGridLayout(NextGrid1->Layout(),
                   ctx_.state.ProgramFile(QString::fromLatin1(kPackageLayoutFileName)),
                   QString::fromLatin1(kPackageLayoutSuffix));
  });
}

// The panel's visibility and the stored setting both take the menu item's checked state.
void PackagePage::ShowVCDdatabaseonPackagePage1Click() {
  const bool shown = ShowVCDdatabaseonPackagePage1->isChecked();
  bottomgroupbox->setVisible(shown);
  ctx_.state.Config().Write(keys::HideVCDPanel, shown);
}

// Entering the tab with no part number selected shows message 46, the same message Save shows.
void PackagePage::TntTabSheet6Show() {
  if (ctx_.state.Selected.part_number.isEmpty()) Box(46, mtInformation, {mbOK});
}

// Leaving the tab with changes runs the full save, so the user still gets the confirmation
// question and can answer No.
void PackagePage::TntTabSheet6Exit() {
  if (changed_) savepackagebtnClick();
}

// --- the item dialog -------------------------------------------------------------------

void PackagePage::newitembtnClick() {
  if (!ctx_.state.Selected.active) return;
  packagefrm_->ShowNewItem();
}

// A document version can only be added when the document table opens and has a current record.
void PackagePage::TntSpeedButton1Click() {
  Unguarded([this] {
    TDataSet* docdb = ctx_.OpenTable(TableId::docdb);
    if (!docdb || CurrentRecNo(*docdb) < 0) return;
    packagefrm_->ShowDocumentVersion(*docdb);
  });
}

// A double click on the grid comes here as well; with no row selected nothing opens.
void PackagePage::editpackageitembtnClick() {
  const int row = NextGrid1->SelectedRow();
  if (row < 0) return;
  packagefrm_->ShowRow(row);
}

// --- part folder and ZIP export ------------------------------------------------------

void PackagePage::makedirbtnClick() {
  // An empty part folder path shows message 32 and writes no audit record. Every other outcome is
  // reported and audited, including a folder that already existed and one that could not be made.
  ctx_.state.Guarded(QStringLiteral("MakeDir/"), [this] {
    const QString key = ctx_.state.Selected.Key();
    const QString folder = PartFolderOf(ctx_.state.Folders.PackageLoc, key);
    if (folder.isEmpty()) {
      Box(32, mtError, {mbOK});
      return;
    }
    const MakeFolderResult made = MakePartFolder(folder);
    switch (made.outcome) {
      case MakeFolderResult::Existed:
        Box(33, mtInformation, {mbOK});
        break;
      case MakeFolderResult::Created:
        Box(34, mtInformation, {mbOK});
        break;
      case MakeFolderResult::Failed:
        MessDlgs::MessageDlg(ctx_.state.Ui(), ctx_.Message(35) + u' ' + made.error, mtInformation,
                             {mbOK}, 0);
        break;
    }
    ctx_.Audit(QString::fromLatin1(audit::Save), QStringLiteral("Directory - ") + key);
  });
}

void PackagePage::openpackfolderbtnClick() {
  Unguarded([this] {
    const QString folder = PartFolderOf(ctx_.state.Folders.PackageLoc, ctx_.state.Selected.Key());
    // A missing folder is first made through the Create Directory command, with its messages. The
    // path is then checked again: the part folder opens if it now exists, else the package folder,
    // else message 30 is shown.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) makedirbtnClick();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
      ctx_.state.Ui().OpenDocument(folder);
    } else if (!ctx_.state.Folders.PackageLoc.isEmpty() &&
               QFileInfo(ctx_.state.Folders.PackageLoc).isDir()) {
      ctx_.state.Ui().OpenDocument(ctx_.state.Folders.PackageLoc);
    } else {
      Box(30, mtError, {mbOK});
    }
  });
}

void PackagePage::makezipbtnClick() {
  ctx_.state.Guarded(QStringLiteral("MakeZipBtn/"), [this] {
    const QString key = ctx_.state.Selected.Key();
    const DataFolders& folders = ctx_.state.Folders;
    // An empty archive path, from a key that gives no valid name, shows message 32 and writes no
    // archive.
    const QString archive = ArchivePathOf(folders.PackageLoc, key);
    if (archive.isEmpty()) {
      Box(32, mtError, {mbOK});
      return;
    }
    std::vector<ZipSource> files;
    for (const ZipSource& source :
         ZipSourcesOf(NextGrid1->Model().Rows(), folders.VCDDocLoc, folders.PackageLoc)) {
      switch (source.kind) {
        case ZipSource::Add:
          files.push_back(source);
          break;
        // Each left-out row is named: a name stored on Windows with a
        // drive letter or a network path is refused here, not looked for.
        case ZipSource::Refused:
        case ZipSource::Missing:
          MessDlgs::MessageDlg(ctx_.state.Ui(),
                               ctx_.Message(source.kind == ZipSource::Refused ? 32 : 31) +
                                   QStringLiteral(" > ") + source.path,
                               mtError, {mbOK}, 0);
          break;
      }
    }
    // The count WriteZipArchive returns is shown next to message 51; rows left out have already
    // been reported one by one.
    const int count = WriteZipArchive(archive, files);
    MessDlgs::MessageDlg(ctx_.state.Ui(),
                         archive + QStringLiteral("\r\n") + QString::number(count) +
                             QStringLiteral("  ") + ctx_.Message(51),
                         mtInformation, {mbOK}, 0);
    ctx_.Audit(QString::fromLatin1(audit::Save), QStringLiteral("Zip Package - ") + key);
  });
}

// The RAR and PDF commands only show a message and build no package.
void PackagePage::makerarbtnClick() {
  MessDlgs::ShowMessage(ctx_.state.Ui(), Translated(texts::RarPackageMessage));
}

void PackagePage::makepdfbtnClick() {
  MessDlgs::ShowMessage(ctx_.state.Ui(), Translated(texts::PdfPackageMessage));
}

}  // namespace qv
