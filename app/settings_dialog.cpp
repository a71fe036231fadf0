/*
 * Builds the three-page settings form and moves values between its controls and the Settings
 * object. Two tables drive the work: kRows gives each folder row its key, widget names, captions
 * and the probe for connection mode 0, and kTicks pairs each General tick with its flag, so
 * FormShow, WriteSettings and the row handlers all address a row by the same index. FormShow fills
 * the controls on each showing, OK writes everything back for administrators only, and the
 * language button writes its keys at once.
 */
#include "app/settings_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/interface_language.h"
#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/program_texts.h"
#include "platform/db/dataset.h"

namespace qv {

namespace {

// One folder row: its key, its default folder, the file or folder whose
// existence under the program folder makes mode 0 take the default, the
// captions of its box and of its test item.
struct FolderRow {
  const TextSetting& key;
  const char* box_name;
  const char* caption;
  const char* test_name;
  const char* test_caption;
  const char* mode0_probe;  // relative to the program folder
};
// Row order sets the index shared by folders_, definedbbtn, testitems and the dbaselocation to
// packagelocation members assigned in the constructor; each key's fallback is the folder name mode
// 0 puts in a box.
const FolderRow kRows[kFolderRows] = {
    {keys::DBaseLoc, "dbaselocation", "Database Location", "estingofdatabasesetting1",
     "Testing of &database folder location", "database/product_v1.dbf"},
    {keys::BackupLoc, "backuplocation", "Backup Folder Location", "estingofbackupfolderlocation1",
     "Testing of &backup folder location", "backup"},
    {keys::AttachLoc, "attachmentlocation", "Attachment Folder Location",
     "estingofattachmentfolderlocation1", "Testing of a&ttachment folder location", "attachment"},
    {keys::VCDDocLoc, "vcdoclocation", "Version Controlled Doc Folder",
     "estingofversioncontrolledfolderlocation1", "Testing of &version controlled folder location",
     "vcdocuments"},
    {keys::PackageLoc, "packagelocation", "PPAP/PPF Package Folder",
     "estingofpackagefolderlocation1", "Testing of &package folder location", "packages"},
};

// The General page's ticks and their keys; hidetoppanel shows the opposite
// of its key.
struct Tick {
  QCheckBox* Tsetfrm::*box;
  const FlagSetting& key;
  // Stored value = ticked != inverted: HideTopPanel defaults to true (top panel shown), so
  // hidetoppanel shows unticked.
  bool inverted;
};
const Tick kTicks[] = {
    {&Tsetfrm::confirmexit, keys::ConfirmExit, false},
    {&Tsetfrm::checkupdates, keys::CheckUpdates, false},
    {&Tsetfrm::startfullscreen, keys::StartFullScreen, false},
    {&Tsetfrm::hidetoppanel, keys::HideTopPanel, true},
    {&Tsetfrm::logcheck, keys::Logging, false},
    {&Tsetfrm::duplicitycheck, keys::DuplicateCheck, false},
    {&Tsetfrm::applymanifest, keys::UseManifest, false},
    {&Tsetfrm::statecolor, keys::UseColorStatus, false},
};

// The tick is made without a parent and takes one when the constructor adds it to the General
// page's layout.
QCheckBox* MakeTick(const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromLatin1(caption));
  box->setObjectName(QLatin1String(name));
  return box;
}

// Editable with NoInsert: a typed word stays in the edit line without joining the list, and
// WriteSettings saves currentText, so a word not in the list is still stored.
QComboBox* StatusBox(const char* name) {
  auto* box = new QComboBox;
  box->setObjectName(QLatin1String(name));
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

}  // namespace

Tsetfrm::Tsetfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("setfrm"));
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  pages = new QTabWidget;
  pages->setObjectName(QStringLiteral("pages"));

  // General.
  confirmexit = MakeTick("confirmexit", "Confirm exit");
  checkupdates = MakeTick("checkupdates", "Check updates at application start");
  startfullscreen = MakeTick("startfullscreen", "Start with full screen");
  hidetoppanel = MakeTick("hidetoppanel", "Hide top panel on the main form");
  logcheck = MakeTick("logcheck", "Logging of user activities");
  duplicitycheck = MakeTick("duplicitycheck", "Check product duplication at start");
  applymanifest = MakeTick(
      "applymanifest", "Apply Special Manifest Method (if date checkbox would work incorrectly)");
  statecolor =
      MakeTick("statecolor", "Use coloured product records based on their own approval state");
  langbtn = new QPushButton(QStringLiteral("Select Language"));
  langbtn->setObjectName(QStringLiteral("langbtn"));
  auto* general = new QWidget;
  auto* g = new QVBoxLayout(general);
  for (const Tick& t : kTicks) g->addWidget(this->*t.box);
  g->addWidget(langbtn, 0, Qt::AlignLeft);
  g->addStretch(1);
  pages->addTab(general, QStringLiteral("General"));

  // Database and Location.
  auto* database = new QWidget;
  auto* d = new QVBoxLayout(database);
  auto* conn_group = new QGroupBox(QStringLiteral("Connection Type"));
  conn_group->setObjectName(QStringLiteral("conn"));
  auto* conn_layout = new QVBoxLayout(conn_group);
  const char* conn_items[] = {"default location", "locally on the client computer",
                              "network location"};
  // The item index equals the stored Connection value; setChecked raises no clicked signal, which
  // is why SetConnItemIndex calls connClick itself.
  for (int i = 0; i < 3; ++i) {
    conn[size_t(i)] = new QRadioButton(QString::fromLatin1(conn_items[i]));
    conn[size_t(i)]->setObjectName(QStringLiteral("connitem%1").arg(i));
    conn_layout->addWidget(conn[size_t(i)]);
    connect(conn[size_t(i)], &QRadioButton::clicked, this, [this] { connClick(); });
  }
  d->addWidget(conn_group);
  auto* rows = new QFormLayout;
  testbtn = new QPushButton(QStringLiteral("Test"));
  testbtn->setObjectName(QStringLiteral("testbtn"));
  testpopup = new QMenu(testbtn);
  testpopup->setObjectName(QStringLiteral("testpopup"));
  testbtn->setMenu(testpopup);
  // Each label is named after its box plus "lbl" so definedbbtnClick can find it; Define buttons
  // are numbered from 1.
  for (int r = 0; r < kFolderRows; ++r) {
    const FolderRow& row = kRows[r];
    auto* box = new QLineEdit;
    box->setObjectName(QLatin1String(row.box_name));
    folders_[size_t(r)] = box;
    auto* define = new QPushButton(QStringLiteral("Define"));
    define->setObjectName(QStringLiteral("definedbbtn%1").arg(r + 1));
    definedbbtn[size_t(r)] = define;
    connect(define, &QPushButton::clicked, this, [this, r] { definedbbtnClick(r); });
    auto* line = new QHBoxLayout;
    line->addWidget(box, 1);
    line->addWidget(define);
    auto* label = new QLabel(QString::fromLatin1(row.caption));
    label->setObjectName(QLatin1String(row.box_name) + QStringLiteral("lbl"));
    rows->addRow(label, line);
    QAction* item = testpopup->addAction(QString::fromLatin1(row.test_caption));
    item->setObjectName(QLatin1String(row.test_name));
    testitems[size_t(r)] = item;
    connect(item, &QAction::triggered, this, [this, r] { TestFolderClick(r); });
  }
  dbaselocation = folders_[0];
  backuplocation = folders_[1];
  attachmentlocation = folders_[2];
  vcdoclocation = folders_[3];
  packagelocation = folders_[4];
  d->addLayout(rows);
  d->addWidget(testbtn, 0, Qt::AlignLeft);
  auto* restart = new QLabel(QStringLiteral("Need to restart Quorvel"));
  restart->setObjectName(QStringLiteral("restartlbl"));
  d->addWidget(restart);
  d->addStretch(1);
  pages->addTab(database, QStringLiteral("Database and Location"));

  // Status Indicators.
  auto* status = new QWidget;
  auto* s = new QFormLayout(status);
  approved = StatusBox("approved");
  interim = StatusBox("interim");
  rejected = StatusBox("rejected");
  s->addRow(CaptionFor(approved, QStringLiteral("Approved PPAP/PPF/EMPB/ISA")), approved);
  s->addRow(CaptionFor(interim, QStringLiteral("Interimly approved PPAP/PPF/EMPB/ISA")), interim);
  s->addRow(CaptionFor(rejected, QStringLiteral("Rejected PPAP/PPF/EMPB/ISA")), rejected);
  pages->addTab(status, QStringLiteral("Status Indicators"));

  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  okbtn->setObjectName(QStringLiteral("okbtn"));
  cancelbtn->setObjectName(QStringLiteral("cancelbtn"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(ButtonRow({}, {okbtn, cancelbtn}));
  resize(560, 460);

  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
  connect(langbtn, &QPushButton::clicked, this, [this] { langbtnClick(); });
}

int Tsetfrm::ConnItemIndex() const {
  for (int i = 0; i < 3; ++i)
    if (conn[size_t(i)]->isChecked()) return i;
  return -1;
}

void Tsetfrm::SetConnItemIndex(int index) {
  // An index outside 0..2 leaves no item checked; auto-exclusion is lifted for each uncheck
  // because Qt does not let a checked auto-exclusive button be unchecked, and ConnItemIndex then
  // answers -1.
  if (index < 0 || index > 2) {
    for (QRadioButton* r : conn) {
      r->setAutoExclusive(false);
      r->setChecked(false);
      r->setAutoExclusive(true);
    }
  } else {
    conn[size_t(index)]->setChecked(true);
  }
  // This rewrites every folder box, so callers that want the stored folder texts set them
  // afterwards, as FormShow does.
  connClick();
}

// --- show -----------------------------------------------------------------------

void Tsetfrm::ShowStatusWords() {
  // Clearing first keeps repeated showings from piling up choices; if the list table cannot be
  // opened the boxes keep no choices, only the edit text FormShow sets.
  for (QComboBox* box : {approved, interim, rejected}) box->clear();
  TDataSet* listdb = ctx_.OpenTable(TableId::listdb);
  if (listdb == nullptr) return;
  // Filtering is switched off so the walk sees every record.
  listdb->SetFiltered(false);
  if (OnResetListFilter) OnResetListFilter();
  WalkAllRecords(*listdb, [&] {
    // Only Status list records count and blank items are skipped; each remaining item is offered
    // in all three boxes.
    if (listdb->Fields()[list_fields::LISTID]->AsInteger() != lists::Status) return;
    const QString item = FieldText(*listdb, list_fields::LITEM);
    if (item.isEmpty()) return;
    for (QComboBox* box : {approved, interim, rejected}) AddChoice(box, item, false);
  });
}

void Tsetfrm::FormShow() {
  pages->setCurrentIndex(0);
  Guard("SettingsFrmShow/", [&] {
    Settings& config = ctx_.state.Config();
    ShowStatusWords();
    const std::pair<QComboBox*, const TextSetting&> words[] = {
        {approved, keys::Approved}, {interim, keys::Interim}, {rejected, keys::Rejected}};
    for (const auto& [box, key] : words) box->setEditText(config.Read(key));
    for (const Tick& t : kTicks) (this->*t.box)->setChecked(config.Read(t.key) != t.inverted);
    // Order matters: SetConnItemIndex runs connClick, which clears or defaults the folder boxes
    // and sets the Define buttons by the probes; the next two lines restore the stored state.
    // Example: Connection 2 with a stored path keeps that path and an enabled Define button.
    const int mode = config.Read(keys::Connection);
    SetConnItemIndex(mode);
    for (QPushButton* b : definedbbtn) b->setEnabled(mode != 0);
    for (int r = 0; r < kFolderRows; ++r) folders_[size_t(r)]->setText(config.Read(kRows[r].key));
  });
}

// --- connection mode, folders and their tests ---------------------------------------------

void Tsetfrm::connClick() {
  Guard("ConnectionTypeSpec/", [&] {
    // In mode 0 a row whose probe exists under the program folder gets its default name and a
    // disabled Define button, e.g. with database/product_v1.dbf present the database box reads
    // "database"; every other row, and every row in modes 1, 2 or with none checked, is emptied
    // with Define enabled.
    const bool local = ConnItemIndex() == 0;
    for (int r = 0; r < kFolderRows; ++r) {
      QLineEdit* box = folders_[size_t(r)];
      const bool found =
          local && QFileInfo::exists(ctx_.state.ProgramFile(QLatin1String(kRows[r].mode0_probe)));
      box->setText(found ? QString::fromLatin1(kRows[r].key.fallback) : QString());
      definedbbtn[size_t(r)]->setEnabled(!found);
    }
  });
}

void Tsetfrm::definedbbtnClick(int row) {
  const int mode = ConnItemIndex();
  // Boxes hold full paths only in modes 1 and 2; in mode 0 or with no item checked the click does
  // nothing.
  if (mode != 1 && mode != 2) return;
  // The folder dialog is titled like the row, in the language in force.
  const auto* label =
      findChild<QLabel*>(QLatin1String(kRows[row].box_name) + QStringLiteral("lbl"));
  const QString caption = label ? label->text() : QString::fromLatin1(kRows[row].caption);
  const std::optional<QString> chosen =
      ctx_.state.Ui().ChooseFolder(caption, folders_[size_t(row)]->text());
  // A cancelled dialog leaves the box unchanged; a chosen folder is shown with native separators.
  if (chosen) folders_[size_t(row)]->setText(QDir::toNativeSeparators(*chosen));
}

void Tsetfrm::TestFolderClick(int row) {
  const QString text = folders_[size_t(row)]->text();
  // In mode 0 the box holds a name under the program folder, so "backup" is tested as the program
  // folder + "/backup"; otherwise the text is tested as it stands.
  const QString folder = ConnItemIndex() == 0 ? ctx_.state.ProgramFolder() + u'/' + text : text;
  Interaction& ui = ctx_.state.Ui();
  // An existing directory gets message 17 followed by the tested path; anything else, an empty
  // path included, gets message 18.
  if (!folder.isEmpty() && QFileInfo(folder).isDir())
    ui.StandardMessageDlg(ctx_.Message(17) + folder, mtInformation, {mbOK}, 0);
  else
    ui.StandardMessageDlg(ctx_.Message(18) + folder, mtError, {mbOK}, 0);
}

// --- OK and Cancel ---------------------------------------------------------------------

void Tsetfrm::WriteSettings() {
  Settings& config = ctx_.state.Config();
  for (const Tick& t : kTicks) {
    config.Write(t.key, (this->*t.box)->isChecked() != t.inverted);
    // OnTopPanel gets HideTopPanel as read back after the write, so the main window follows what
    // the file holds.
    if (&t.key == &keys::HideTopPanel && OnTopPanel) OnTopPanel(config.Read(keys::HideTopPanel));
  }
  config.Write(keys::Approved, approved->currentText());
  config.Write(keys::Interim, interim->currentText());
  config.Write(keys::Rejected, rejected->currentText());
  for (int r = 0; r < kFolderRows; ++r) config.Write(kRows[r].key, folders_[size_t(r)]->text());
  // With no item checked, -1 is stored as 0.
  config.Write(keys::Connection, ConnItemIndex() < 0 ? 0 : ConnItemIndex());
}

void Tsetfrm::okbtnClick() {
  Guard("SettingsOKBtn/", [&] {
    // Anyone not an administrator gets warning 10, and the form stays open with nothing written.
    if (!ctx_.state.IsAdmin) {
      Box(10, mtWarning, {mbOK});
      return;
    }
    WriteSettings();
    ctx_.Audit(QString::fromLatin1(audit::Save), QStringLiteral("Settings"));
    accept();
  });
}

void Tsetfrm::cancelbtnClick() { reject(); }

// --- language --------------------------------------------------------------------------

void Tsetfrm::langbtnClick() {
  Guard("DefineLangBtn/", [&] {
    AppState& state = ctx_.state;
    const QString folder = state.ProgramFile(QLatin1String(kLanguageFolderName));
    FileDialogRequest request;
    request.initial_dir = folder;
    request.filter = Translated(texts::LanguageFilter);
    const std::optional<QString> chosen = state.Ui().OpenFileName(request);
    if (!chosen) return;
    const QString name = QFileInfo(*chosen).fileName();
    // Only the file name is stored, and only when the choice is an existing file.
    if (QFileInfo(*chosen).isFile()) state.Config().Write(keys::Language, name);
    // The last four characters give way to ".mes": "german.lng" (10 characters) gives
    // "german.mes", and a name of four characters or fewer gives just ".mes".
    const QString mes = name.left(std::max<qsizetype>(0, name.size() - 4)) + QStringLiteral(".mes");
    state.Config().Write(keys::LanguageMes, mes);
    // The language is worked out from the stored Language key, not from the chosen name, and
    // handed to OnLanguage.
    const QString language =
        ChooseInterfaceLanguage(state.ProgramFolder(), state.Config().Read(keys::Language));
    if (OnLanguage) OnLanguage(language);
    const QString mes_path = folder + u'/' + mes;
    // The message table is reloaded only when the .mes file exists in the language folder;
    // otherwise the loaded one stays.
    if (QFileInfo(mes_path).isFile()) state.Messages().LoadFromFile(mes_path);
    state.Ui().StandardMessageDlg(name, mtInformation, {mbOK}, 0);
  });
}

}  // namespace qv
