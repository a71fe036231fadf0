/*
 * Collects a document's replaced version, the new version to replace it with, an update mode and a
 * comment, then runs the change into the PPAP packages or product records and shows the report.
 * Prepare sets the replaced version. Open then builds the version list from vcdid and shows the
 * dialog. FormShow filters the vcdstore reference table to the packages that use OldId. Each
 * control event goes through ApplyOk, which recomputes whether OK is enabled via ChangeOkEnabled.
 * okbtnClick packs the fields into a ChangeRequest for RunChange. It keeps the rewritten part
 * versions in changeprod and the report lines in the hidden repmemo, and it talks to the package
 * page only through the shown_package callbacks: asking before a run, reloading after.
 */
#include "packages/change_dialog.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/grid_layouts.h"
#include "app/logic/record_access.h"
#include "app/prodactive.h"
#include "packages/logic/documents.h"
#include "platform/text/text_file.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_setup.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

// Message number shown by Box when a run would rewrite the package page's package while it still
// has unsaved rows.
constexpr int kContentChangedMessage = 40;

}  // namespace

// Every control is created before the name table and the layouts below refer to them. The three
// top fields are disabled because they only display what Prepare sets.
Tchangefrm::Tchangefrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("changefrm"));
  setWindowTitle(QStringLiteral("Documentation Change Management"));
  setModal(true);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

  grpname = new QLineEdit;
  vcdid = new QLineEdit;
  vcdversion = new QLineEdit;
  for (QLineEdit* e : {grpname, vcdid, vcdversion}) e->setEnabled(false);
  vcdnewversionlist = new QListWidget;
  vcdnewversionlist->setMaximumHeight(90);
  repmemo = new QPlainTextEdit;
  repmemo->setVisible(false);
  vcdgrid = new DataGrid;
  vcdgrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vcdgrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The grid reads the vcdstore table through the member vcdstoresrc_; the destructor detaches it
  // again.
  vcdstoresrc_.SetDataSet(&ctx_.state.Tables().Table(TableId::vcdstore));
  vcdgrid->SetDataSource(&vcdstoresrc_);
  filterupgrade = new QCheckBox(QStringLiteral("Filter"));
  // Checked by default to match FormShow, which always applies the reference filter when the
  // dialog appears.
  filterupgrade->setChecked(true);
  upd1 = new QRadioButton(
      QStringLiteral("Add the new version of Version Controlled Document to the package"));
  upd2 = new QRadioButton(QStringLiteral(
      "Add the new version of Version Controlled Document to the package and delete the "
      "previous version from the package"));
  upd3 = new QRadioButton(
      QStringLiteral("Add a comment to the product datasheet about the Documentation change"));
  addcomment = new QLineEdit;
  onlyactive = new QCheckBox(QStringLiteral("Only Active Product packages will be updated"));
  onlyactive->setChecked(true);
  makereport = new QCheckBox(QStringLiteral("Create a Change Report"));
  makereport->setChecked(true);
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  const std::pair<QWidget*, const char*> names[] = {{grpname, "grpname"},
                                                    {vcdid, "vcdid"},
                                                    {vcdversion, "vcdversion"},
                                                    {vcdnewversionlist, "vcdnewversionlist"},
                                                    {repmemo, "repmemo"},
                                                    {vcdgrid, "vcdgrid"},
                                                    {filterupgrade, "filterupgrade"},
                                                    {upd1, "upd1"},
                                                    {upd2, "upd2"},
                                                    {upd3, "upd3"},
                                                    {addcomment, "addcomment"},
                                                    {onlyactive, "onlyactive"},
                                                    {makereport, "makereport"},
                                                    {okbtn, "okbtn"},
                                                    {cancelbtn, "cancelbtn"}};
  for (const auto& [widget, name] : names) widget->setObjectName(QLatin1String(name));

  vcdpopup = new QMenu(vcdgrid);
  vcdpopup->setObjectName(QStringLiteral("vcdpopup"));
  QMenu* administration = vcdpopup->addMenu(QStringLiteral("&Administration"));
  administration->setObjectName(QStringLiteral("Administration3"));
  ableSetup3 = administration->addAction(QStringLiteral("&Table Setup"));
  ableSetup3->setObjectName(QStringLiteral("ableSetup3"));
  vcdgrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll-area grid the requested position is in viewport coordinates, so it is mapped from
  // the viewport, not the grid, to place the menu at the cursor.
  connect(vcdgrid, &QWidget::customContextMenuRequested, vcdpopup,
          [this](const QPoint& at) { vcdpopup->popup(vcdgrid->viewport()->mapToGlobal(at)); });

  auto* document =
      new QGroupBox(QStringLiteral("Document choosen for Change Management operation"));
  document->setObjectName(QStringLiteral("documentgrp"));
  auto* doc = new QHBoxLayout(document);
  auto* fields = new QVBoxLayout;
  fields->addWidget(CaptionFor(grpname, QStringLiteral("Document")));
  fields->addWidget(grpname);
  auto* ids = new QHBoxLayout;
  ids->addWidget(vcdid, 2);
  ids->addWidget(vcdversion, 1);
  fields->addLayout(ids);
  doc->addLayout(fields, 2);
  auto* versions = new QVBoxLayout;
  versions->addWidget(CaptionFor(vcdnewversionlist, QStringLiteral("Version (new)")));
  versions->addWidget(vcdnewversionlist);
  doc->addLayout(versions, 1);
  doc->addWidget(repmemo);

  auto* packages =
      new QGroupBox(QStringLiteral("Choosen Document is part of the following PPAP package(s)"));
  packages->setObjectName(QStringLiteral("packagesgrp"));
  auto* pack = new QVBoxLayout(packages);
  pack->addWidget(vcdgrid, 1);
  pack->addWidget(filterupgrade);

  auto* update = new QGroupBox(QStringLiteral("PPAP Package Update"));
  update->setObjectName(QStringLiteral("updategrp"));
  auto* upd = new QVBoxLayout(update);
  for (QWidget* w :
       std::initializer_list<QWidget*>{upd1, upd2, upd3, addcomment, onlyactive, makereport})
    upd->addWidget(w);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okbtn);
  buttons->addWidget(cancelbtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(document);
  layout->addWidget(packages, 1);
  layout->addWidget(update);
  layout->addLayout(buttons);
  resize(640, 600);

  SetDialogButtons(okbtn, cancelbtn);

  // Both a click and a selection change can fire for one choice; the second call is harmless
  // because the comment is only filled while empty.
  connect(vcdnewversionlist, &QListWidget::itemClicked, this, [this] { vcdnewversionlistClick(); });
  // A version chosen with the keyboard is chosen as by a click.
  connect(vcdnewversionlist, &QListWidget::itemSelectionChanged, this,
          [this] { vcdnewversionlistClick(); });
  connect(upd1, &QRadioButton::clicked, this, [this] { upd1Click(); });
  connect(upd2, &QRadioButton::clicked, this, [this] { upd2Click(); });
  connect(upd3, &QRadioButton::clicked, this, [this] { upd3Click(); });
  // This also fires when vcdnewversionlistClick fills the default comment, so ApplyOk first runs
  // with CommentEdited and then with VersionChosen.
  connect(addcomment, &QLineEdit::textChanged, this, [this] { addcommentChange(); });
  connect(filterupgrade, &QCheckBox::clicked, this, [this] { filterupgradeClick(); });
  connect(ableSetup3, &QAction::triggered, this, [this] { ableSetup3Click(); });
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
}

// Detaches the grid from vcdstoresrc_, a member that is destroyed with the dialog.
Tchangefrm::~Tchangefrm() { vcdgrid->SetDataSource(nullptr); }

// The replaced version's combined id, used as the key of the vcdstore reference filter.
QString Tchangefrm::OldId() const { return VcdIdOf(vcdid->text(), vcdversion->text()); }

bool Tchangefrm::VersionChosen() const {
  const int row = vcdnewversionlist->currentRow();
  // The row must lie inside choices_, because okbtnClick and vcdnewversionlistClick index choices_
  // with it. The item must also still be selected, since the current row can remain after the
  // selection is cleared.
  return row >= 0 && row < int(choices_.size()) && vcdnewversionlist->currentItem()->isSelected();
}

bool Tchangefrm::ModeChosen() const {
  return upd1->isChecked() || upd2->isChecked() || upd3->isChecked();
}

// With upd3 checked, or with none checked, the result is AddComment.
ChangeMode Tchangefrm::Mode() const {
  if (upd1->isChecked()) return ChangeMode::AddNewVersion;
  if (upd2->isChecked()) return ChangeMode::ReplaceOldVersion;
  return ChangeMode::AddComment;
}

void Tchangefrm::ApplyOk(ChangeDialogEvent event) {
  // The rule gets the event, the button's present state, whether a version and a mode are chosen,
  // and whether the comment is empty.
  okbtn->setEnabled(ChangeOkEnabled(event, okbtn->isEnabled(), VersionChosen(), ModeChosen(),
                                    addcomment->text().isEmpty()));
}

void Tchangefrm::Prepare(const QString& name, const QString& recid, const QString& version) {
  grpname->setText(name);
  vcdid->setText(recid);
  vcdversion->setText(version);
}

// onlyactive is enabled or disabled even when the method returns early. Without an open docdb the
// dialog is not shown at all.
void Tchangefrm::Open(TDataSet* docdb) {
  onlyactive->setEnabled(ctx_.state.IsAdmin);
  if (docdb == nullptr || !docdb->Active()) return;
  // The list is cleared and choices_ rebuilt together, so list row N always corresponds to
  // choices_[N] and reopening does not duplicate rows.
  vcdnewversionlist->clear();
  choices_ = NewVersionChoices(*docdb, vcdid->text());
  for (const NewVersionChoice& c : choices_) vcdnewversionlist->addItem(c.version);
  ShowModal();
}

// A saved grid layout is loaded only if its file exists. The active list comes from the program
// folder's file first, then from main_activelist. If neither exists, activelist keeps its previous
// value. Any exception is reported instead of leaving the show half done.
void Tchangefrm::FormShow() {
  try {
    const QString layout = GridLayoutPath(ctx_.state.ProgramFolder(), "vcdgrid");
    if (QFileInfo(layout).isFile()) LoadGridLayout(*vcdgrid, layout);
    if (ctx_.state.Tables().IsOpen(TableId::vcdstore)) {
      TDataSet& vcdstore = ctx_.Table(TableId::vcdstore);
      ApplyFilter(vcdstore, ReferenceFilterOf(OldId()));
      vcdstore.First();
    }
    const QString active = ctx_.state.ProgramFile(QString::fromLatin1(kActiveProductFileName));
    if (QFileInfo(active).isFile())
      activelist = ReadTextLines(active);
    else if (main_activelist)
      activelist = main_activelist();
    // OK starts disabled; only the ApplyOk events can enable it.
    okbtn->setEnabled(false);
    // The new version is the first choice the dialog asks for.
    vcdnewversionlist->setFocus(Qt::OtherFocusReason);
  } catch (...) {
    ShowUncaughtException(ctx_.state.Ui());
  }
}

void Tchangefrm::vcdnewversionlistClick() {
  if (!VersionChosen()) return;
  // A comment the user typed, or one already generated, is kept. For example, choosing version 3
  // fills the comment naming 3; choosing version 4 afterwards leaves the text naming 3 in place.
  if (addcomment->text().isEmpty()) {
    const NewVersionChoice& chosen = choices_[vcdnewversionlist->currentRow()];
    addcomment->setText(DefaultChangeComment(grpname->text(), vcdid->text(), vcdversion->text(),
                                             chosen.version, ctx_.state.ClockNow().Now(),
                                             ctx_.state.WinUserName, ctx_.state.Formats()));
  }
  ApplyOk(ChangeDialogEvent::VersionChosen);
}

void Tchangefrm::upd1Click() { ApplyOk(ChangeDialogEvent::ModeAddOrReplace); }
void Tchangefrm::upd2Click() { ApplyOk(ChangeDialogEvent::ModeAddOrReplace); }
void Tchangefrm::upd3Click() { ApplyOk(ChangeDialogEvent::ModeComment); }
void Tchangefrm::addcommentChange() { ApplyOk(ChangeDialogEvent::CommentEdited); }

// Unchecking removes the filter so every vcdstore row is listed; checking filters again to the
// rows that reference OldId.
void Tchangefrm::filterupgradeClick() {
  try {
    if (!ctx_.state.Tables().IsOpen(TableId::vcdstore)) return;
    TDataSet& vcdstore = ctx_.Table(TableId::vcdstore);
    if (filterupgrade->isChecked())
      ApplyFilter(vcdstore, ReferenceFilterOf(OldId()));
    else
      vcdstore.SetFiltered(false);
  } catch (...) {
    ShowUncaughtException(ctx_.state.Ui());
  }
}

void Tchangefrm::ableSetup3Click() {
  try {
    // The run_modal hook, when set, runs the setup dialog; otherwise it runs with exec.
    ExecuteGridSetup(*vcdgrid, [this](GridSetupDialog& dialog) {
      return ctx_.run_modal ? ctx_.run_modal(dialog) : dialog.exec();
    });
    // The layout is saved after every run of the setup dialog, whatever the dialog returned.
    vcdgridsetupAfterExecute();
  } catch (...) {
    ShowUncaughtException(ctx_.state.Ui());
  }
}

void Tchangefrm::vcdgridsetupAfterExecute() {
  SaveGridLayout(*vcdgrid, GridLayoutPath(ctx_.state.ProgramFolder(), "vcdgrid"));
}

// Returns true when the run may go ahead. It does so when the page gives no key or unsaved
// callback, shows no package, or shows one the request does not touch. The unsaved callback is
// called only after those cheaper checks. Yes saves through the page and goes ahead only if
// nothing stays unsaved. No goes ahead and the page is reloaded after the run. Cancel, or a closed
// box, stops before anything is written.
bool Tchangefrm::ShownPackageMayBeRewritten(const ChangeRequest& request, TDataSet& vcdstore) {
  if (!shown_package.key || !shown_package.unsaved) return true;
  const QString key = shown_package.key();
  if (key.isEmpty() || !PackagesTouchedBy(request, vcdstore).contains(key)) return true;
  if (!shown_package.unsaved()) return true;
  switch (Box(kContentChangedMessage, mtConfirmation, {mbYes, mbNo, mbCancel})) {
    case mrYes:
      if (shown_package.save) shown_package.save();
      // Rows the user still did not save stay unsaved: no run over them.
      return !shown_package.unsaved();
    case mrNo:
      return true;  // the page shows what the run writes
    default:
      return false;
  }
}

// Returns at once with no version chosen. Otherwise the request is built from the dialog fields,
// the clock and the program state before any table is touched.
void Tchangefrm::okbtnClick() {
  if (!VersionChosen()) return;
  ChangeRequest request;
  request.recid = vcdid->text();
  request.old_version = vcdversion->text();
  // The VersionChosen check above keeps currentRow inside choices_.
  request.new_version = choices_[vcdnewversionlist->currentRow()];
  request.mode = Mode();
  request.only_active = onlyactive->isChecked();
  request.comment = addcomment->text();
  request.active_list = activelist;
  request.package_folder = ctx_.state.Folders.PackageLoc;
  request.report_path = ctx_.state.ProgramFile(QString::fromLatin1(kChangeReportFileName));
  request.user = ctx_.state.CurrentUser;
  request.now = ctx_.state.ClockNow().Now();

  constexpr const char* kTag = "ChangeVCDDocumentOKBtn/";
  // OpenTable may yield null; then nothing is asked and only the report heading is written.
  TDataSet* vcdstore = ctx_.OpenTable(TableId::vcdstore);
  bool go = true;
  // Stops on an exception in the check as well as on a refusal.
  if (!Guard(kTag, [&] { go = !vcdstore || ShownPackageMayBeRewritten(request, *vcdstore); }) ||
      !go)
    return;

  // Cleared before the run so a failed run shows only what that run produced.
  changeprod.clear();
  repmemo->clear();
  ChangeResult result;
  const bool done = Guard(kTag, [&] {
    if (vcdstore) {
      RunChange(
          request, *vcdstore, ctx_.OpenTable(TableId::productdb), ctx_.state.Formats(),
          [this](const QString& c, const QString& t) { ctx_.Audit(c, t); }, result);
    } else {
      // Without the reference table no package is known; the report says so.
      result.report = ChangeReportHeading(request, ctx_.state.Formats());
      WriteTextLines(request.report_path, result.report);
    }
  });
  // Set from the result even when the run failed partway.
  changeprod = result.changed;
  repmemo->setPlainText(result.report.join(u'\n'));
  // What the run wrote stays written, also after a failure: the package
  // page shows it instead of rows a later save would write back.
  const QString shown = shown_package.key ? shown_package.key() : QString();
  // The page is reloaded only when it shows a package this run rewrote and a reload callback
  // exists.
  if (!shown.isEmpty() && result.rewritten.contains(shown) && shown_package.reload)
    Guard(kTag, [&] { shown_package.reload(); });
  // After a failure the dialog stays open, with no warnings and no report opened.
  if (!done) return;
  if (!result.skipped_names.isEmpty()) {
    QStringList lines;
    for (const QString& name : result.skipped_names)
      lines << ctx_.Message(32) + QStringLiteral(" > ") + name;
    // Each skipped name becomes one line, message 32 followed by " > " and the name, and all lines
    // share one warning.
    ctx_.state.Ui().StandardMessageDlg(lines.join(QStringLiteral("\r\n")), mtWarning, {mbOK}, 0);
  }
  // The report is opened only if the option is checked and the file really exists.
  if (makereport->isChecked() && QFileInfo(request.report_path).isFile())
    ctx_.state.Ui().OpenDocument(request.report_path);
  accept();
}

void Tchangefrm::cancelbtnClick() { reject(); }

}  // namespace qv
