// The settings dialog over an installation made by the builder: what it
// shows, what OK writes, the rights, the connection modes and folder tests,
// and the language command with its message table and captions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/interface_language.h"
#include "app/settings_dialog.h"
#include "tests/app/product_fixture.h"

namespace {

using qv::Tsetfrm;
namespace keys = qv::keys;

// Reads a whole file as raw bytes. A file that can't be opened gives the text "<missing>", so a
// comparison fails visibly instead of matching an empty array.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// PartsFixture supplies pages_, state_, dir_, ui_, audit_ and the message helpers. The constructor
// builds the dialog on pages_->context and records what its callbacks receive.
class SettingsDlgTest : public qvtest::PartsFixture {
 protected:
  SettingsDlgTest() {
    form_ = std::make_unique<Tsetfrm>(pages_->context);
    // Each OnTopPanel call is recorded in order, so a test can check how many calls came and with
    // which value.
    form_->OnTopPanel = [this](bool shown) { top_panel_.push_back(shown); };
    form_->OnLanguage = [this](const QString& language) { languages_ << language; };
  }
  // Resetting here destroys the dialog before top_panel_ and languages_, which its callbacks write
  // to. Going by declaration order alone, form_ would be destroyed after both of them.
  ~SettingsDlgTest() override { form_.reset(); }

  // Config is the Settings object the dialog reads on show and writes on OK.
  qv::Settings& Config() { return state_->Config(); }
  // dir_ is the installation folder. The ini path lets tests check whether showing or OK created
  // the file.
  QString Ini() { return dir_.filePath("quorvel.ini"); }

  std::unique_ptr<Tsetfrm> form_;
  std::vector<bool> top_panel_;
  QStringList languages_;
};

// The pointer to member picks a box from any Tsetfrm, so the same table checks form_ and a second
// dialog. shown_by_default is the tick a fresh installation shows.
struct TickCase {
  QCheckBox* Tsetfrm::*box;
  const qv::FlagSetting& key;
  bool shown_by_default;
};
// HideTopPanel defaults to true but its box starts unticked, because the box shows the key's
// opposite.
const TickCase kTicks[] = {
    {&Tsetfrm::confirmexit, keys::ConfirmExit, true},
    {&Tsetfrm::checkupdates, keys::CheckUpdates, false},
    {&Tsetfrm::startfullscreen, keys::StartFullScreen, false},
    {&Tsetfrm::hidetoppanel, keys::HideTopPanel, false},  // shows the key's opposite
    {&Tsetfrm::logcheck, keys::Logging, true},
    {&Tsetfrm::duplicitycheck, keys::DuplicateCheck, true},
    {&Tsetfrm::applymanifest, keys::UseManifest, false},
    {&Tsetfrm::statecolor, keys::UseColorStatus, true},
};

// Two Status items fill the interim combo; the Customer item must not appear there.
TEST_F(SettingsDlgTest, ShowsDefaultsOfAFreshInstallation) {
  AddListItem(qv::lists::Status, QStringLiteral("Approved"));
  AddListItem(qv::lists::Status, QStringLiteral("Released"));
  AddListItem(qv::lists::Customer, QStringLiteral("Not a status"));
  form_->FormShow();
  for (const TickCase& t : kTicks)
    EXPECT_EQ((form_.get()->*t.box)->isChecked(), t.shown_by_default) << t.key.key;
  // Mode 0 is the fresh default. In it the folder boxes show the stored values and the define
  // buttons stay off.
  EXPECT_EQ(form_->ConnItemIndex(), 0);
  const QStringList folders = {"database", "backup", "attachment", "vcdocuments", "packages"};
  for (int r = 0; r < qv::kFolderRows; ++r) {
    EXPECT_EQ(form_->FolderBox(r)->text(), folders[r]);
    EXPECT_FALSE(form_->definedbbtn[size_t(r)]->isEnabled());
  }
  EXPECT_EQ(form_->approved->currentText(), QStringLiteral("Approved"));
  EXPECT_EQ(form_->rejected->currentText(), QStringLiteral("Rejected"));
  // Two entries, the two Status items; the Customer item is left out.
  ASSERT_EQ(form_->interim->count(), 2);
  EXPECT_EQ(form_->interim->itemText(1), QStringLiteral("Released"));
  EXPECT_FALSE(QFile::exists(Ini()));  // showing writes nothing
}

// Toggling every box flips it from its fresh state. Mode 1 empties the folder boxes and enables
// the define buttons.
TEST_F(SettingsDlgTest, OkWritesEveryTickFolderAndWordAndShowsThemBack) {
  form_->FormShow();
  for (const TickCase& t : kTicks) (form_.get()->*t.box)->toggle();
  form_->SetConnItemIndex(1);
  for (int r = 0; r < qv::kFolderRows; ++r) {
    EXPECT_EQ(form_->FolderBox(r)->text(), QString());
    EXPECT_TRUE(form_->definedbbtn[size_t(r)]->isEnabled());
    form_->FolderBox(r)->setText(QStringLiteral("/data/q%1/").arg(r));  // kept as typed
  }
  form_->approved->setEditText(QStringLiteral("Freigegeben"));
  form_->interim->setEditText(QStringLiteral("Vorl\u00e4ufig"));
  form_->rejected->setEditText(QStringLiteral("Abgelehnt"));
  // OK accepts the dialog without showing any message box.
  form_->okbtnClick();
  EXPECT_EQ(form_->result(), int(QDialog::Accepted));
  EXPECT_TRUE(Boxes().isEmpty());

  for (const TickCase& t : kTicks) {
    // Every key now says the opposite of what a fresh installation showed.
    const bool ticked = !t.shown_by_default;
    // Trace for HideTopPanel: shown_by_default is false, so ticked is true, and since the box is
    // inverted the stored value is expected to be false.
    const bool expected = (&t.key == &keys::HideTopPanel) ? !ticked : ticked;
    EXPECT_EQ(Config().Read(t.key), expected) << t.key.key;
  }
  // OnTopPanel is called exactly once, with false.
  EXPECT_EQ(top_panel_, std::vector<bool>({false}));
  EXPECT_EQ(Config().Read(keys::Connection), 1);
  EXPECT_EQ(Config().Read(keys::DBaseLoc), QStringLiteral("/data/q0/"));
  EXPECT_EQ(Config().Read(keys::PackageLoc), QStringLiteral("/data/q4/"));
  EXPECT_EQ(Config().Read(keys::Interim), QStringLiteral("Vorl\u00e4ufig"));
  // Read returns the Unicode text, while the file holds the single byte 0xE4 for the umlaut.
  EXPECT_TRUE(ReadBytes(Ini()).contains("Interim=Vorl\xe4ufig"));  // single-byte text
  // One save adds exactly one audit entry.
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].category, QStringLiteral("Save"));
  EXPECT_EQ(audit_[0].text, QStringLiteral("Settings"));

  // A second dialog on the same context reads everything back from the ini that OK wrote.
  Tsetfrm again(pages_->context);
  again.FormShow();
  for (const TickCase& t : kTicks)
    EXPECT_EQ((again.*t.box)->isChecked(), !t.shown_by_default) << t.key.key;
  EXPECT_EQ(again.ConnItemIndex(), 1);
  EXPECT_EQ(again.vcdoclocation->text(), QStringLiteral("/data/q3/"));
  // In mode 1 the define buttons stay enabled on the next show.
  EXPECT_TRUE(again.definedbbtn[0]->isEnabled());
  EXPECT_EQ(again.approved->currentText(), QStringLiteral("Freigegeben"));
}

// Without administrator rights, OK shows message 10 only. The dialog is not accepted, and neither
// the ini, the top panel callback nor the audit is touched.
TEST_F(SettingsDlgTest, PlainUserGetsMessageTenAndNothingIsWritten) {
  state_->IsAdmin = false;
  form_->FormShow();
  form_->confirmexit->setChecked(false);
  form_->dbaselocation->setText(QStringLiteral("elsewhere"));
  form_->okbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  EXPECT_NE(form_->result(), int(QDialog::Accepted));
  EXPECT_FALSE(QFile::exists(Ini()));
  EXPECT_TRUE(top_panel_.empty());
  EXPECT_TRUE(audit_.empty());
}

TEST_F(SettingsDlgTest, ConnectionModesAndFolderTests) {
  // Removing vcdocuments from the installation makes mode 0 leave that row empty.
  ASSERT_TRUE(QDir(dir_.filePath("vcdocuments")).removeRecursively());
  form_->FormShow();
  EXPECT_EQ(form_->vcdoclocation->text(), QStringLiteral("vcdocuments"));  // the key, as stored
  form_->SetConnItemIndex(0);  // a click on "default location"
  EXPECT_EQ(form_->dbaselocation->text(), QStringLiteral("database"));  // product_v1.dbf there
  EXPECT_EQ(form_->vcdoclocation->text(), QString());
  // The emptied vcdocuments row gets its define button enabled, even in mode 0.
  EXPECT_TRUE(form_->definedbbtn[3]->isEnabled());

  const QString program = state_->ProgramFolder();
  // Clearing the recorded UI calls first makes Boxes().value(0) the message from this test alone.
  // value(0) gives an empty string when nothing was shown.
  const auto test = [&](int row) {
    ui_.Clear();
    form_->TestFolderClick(row);
    return Boxes().value(0);
  };
  // Success shows message 17 followed by the resolved path. A relative entry is joined to the
  // program folder.
  EXPECT_EQ(test(1), Msg(17) + program + QStringLiteral("/backup"));
  EXPECT_EQ(test(3), Msg(17) + program + u'/');  // an empty box: the program folder
  EXPECT_EQ(ui_.Calls()[0].type, mtInformation);
  form_->vcdoclocation->setText(QStringLiteral("missing"));
  // A missing folder gives this fixed English text with two spaces before the path, shown as an
  // error.
  EXPECT_EQ(test(3), QStringLiteral("Failed test  ") + program + QStringLiteral("/missing"));
  EXPECT_EQ(ui_.Calls()[0].type, mtError);

  // Define does nothing in mode 0; in modes 1 and 2 it takes the chosen folder.
  form_->definedbbtnClick(0);
  // Mode 0 opens no folder chooser.
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::ChooseFolder).empty());
  form_->SetConnItemIndex(2);
  for (int r = 0; r < qv::kFolderRows; ++r) EXPECT_EQ(form_->FolderBox(r)->text(), QString());
  EXPECT_EQ(test(0), Msg(18));  // an empty path fails in modes 1 and 2
  // AnswerChooser sets what the next chooser returns. definedbbtn2Click fills the backup row, row
  // 1.
  ui_.AnswerChooser(dir_.filePath("backup"));
  form_->definedbbtn2Click();
  EXPECT_EQ(form_->backuplocation->text(), dir_.filePath("backup"));
  // An absolute path is tested as typed, not joined to the program folder.
  EXPECT_EQ(test(1), Msg(17) + dir_.filePath("backup"));
  // Going back to mode 0 also turns the define buttons back off for rows whose folder exists.
  form_->SetConnItemIndex(0);  // typed boxes are lost, defaults come back
  EXPECT_EQ(form_->backuplocation->text(), QStringLiteral("backup"));
  EXPECT_FALSE(form_->definedbbtn[1]->isEnabled());
}

TEST_F(SettingsDlgTest, LanguageCommandSwitchesTheMessageTable) {
  state_->IsAdmin = false;  // no rights needed
  const QString folder = dir_.filePath("language");
  // The chooser returns a full path. Only the file name is stored, and the message table name is
  // made by swapping .lng for .mes.
  ui_.AnswerChooser(folder + QStringLiteral("/German.lng"));
  form_->langbtnClick();
  EXPECT_EQ(Config().Read(keys::Language), QStringLiteral("German.lng"));
  EXPECT_EQ(Config().Read(keys::LanguageMes), QStringLiteral("German.mes"));
  // Msg now reads from the German message table.
  EXPECT_EQ(Msg(10), QStringLiteral("Diese Aktion erfordert Administratorrechte!"));
  EXPECT_EQ(Msg(27), QStringLiteral("Der Import ist abgeschlossen. "));
  // OnLanguage gets the name without its extension; the box shows the chosen file name.
  EXPECT_EQ(languages_, QStringList({"German"}));
  EXPECT_EQ(Boxes(), QStringList({"German.lng"}));
  const auto chooser = ui_.CallsOf(InteractionKind::OpenFileName);
  // The chooser starts in the program's language folder.
  EXPECT_EQ(chooser[0].file_request.initial_dir, folder);
  EXPECT_EQ(chooser[0].file_request.filter, QStringLiteral("Language Files (*.lng)|*.lng"));

  // A language without its message table: the interface switches, the
  // messages stay German.
  QFile hungarian(folder + QStringLiteral("/Hungarian.lng"));
  // An empty Hungarian.lng with no matching .mes file.
  ASSERT_TRUE(hungarian.open(QIODevice::WriteOnly));
  hungarian.close();
  ui_.AnswerChooser(hungarian.fileName());
  form_->langbtnClick();
  EXPECT_EQ(Config().Read(keys::Language), QStringLiteral("Hungarian.lng"));
  // Hungarian.mes is stored even though the file does not exist.
  EXPECT_EQ(Config().Read(keys::LanguageMes), QStringLiteral("Hungarian.mes"));
  EXPECT_EQ(languages_.last(), QStringLiteral("Hungarian"));
  EXPECT_EQ(Msg(10), QStringLiteral("Diese Aktion erfordert Administratorrechte!"));

  // Back to English; a cancelled chooser changes nothing.
  ui_.AnswerChooser(folder + QStringLiteral("/English.lng"));
  form_->langbtnClick();
  EXPECT_EQ(Msg(10), QStringLiteral("This action requires administrator privileges!"));
  // nullopt acts as a cancelled chooser.
  ui_.AnswerChooser(std::nullopt);
  form_->langbtnClick();
  EXPECT_EQ(Config().Read(keys::Language), QStringLiteral("English.lng"));
}

// An empty setting, an unknown file and a name climbing out of the language folder with ".." all
// give English.
TEST_F(SettingsDlgTest, LanguageFilesTranslateTheFormsAndBack) {
  const QString program = state_->ProgramFolder();
  EXPECT_EQ(qv::ChooseInterfaceLanguage(program, QString()), QStringLiteral("English"));
  EXPECT_EQ(qv::ChooseInterfaceLanguage(program, QStringLiteral("German.lng")),
            QStringLiteral("German"));
  EXPECT_EQ(qv::ChooseInterfaceLanguage(program, QStringLiteral("Klingon.lng")),
            QStringLiteral("English"));
  EXPECT_EQ(qv::ChooseInterfaceLanguage(program, QStringLiteral("../quorvel.key")),
            QStringLiteral("English"));

  const qv::LanguageCaptions german =
      qv::ReadLanguageFile(program + QStringLiteral("/language/German.lng"));
  // TranslateForm looks up captions by form and control name, such as "setfrm.okbtn".
  qv::TranslateForm(*form_, german);
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Einstellungen"));
  EXPECT_EQ(form_->cancelbtn->text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(form_->pages->tabText(0), QStringLiteral("Allgemein"));
  EXPECT_EQ(form_->conn[1]->text(), QStringLiteral("lokal auf dem Client-Computer"));
  // Empty captions restore the built captions, so switching back needs no rebuilt form.
  qv::TranslateForm(*form_, {});  // no captions: the built ones come back
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(form_->cancelbtn->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(form_->pages->tabText(0), QStringLiteral("General"));

  // The file form: comments, sections and malformed lines are skipped.
  const QString path = dir_.filePath("x.lng");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A BOM, a ';' comment and a [section] line. A value split only at its first '='. Lines with no
  // '=', an empty key, no dot, or nothing after the dot. An escaped \n.
  f.write(
      "\xEF\xBB\xBF; comment\r\n[section]\r\nsetfrm.okbtn=Gut = so\r\nnoequals\r\n"
      "=x\r\nnodot=y\r\nsetfrm.=z\r\nsetfrm.langbtn=Zwei\\nZeilen\r\n");
  f.close();
  const qv::LanguageCaptions read = qv::ReadLanguageFile(path);
  // Only the okbtn and langbtn lines survive. The \n escape becomes a real line break.
  EXPECT_EQ(read.size(), 2);
  EXPECT_EQ(read.value("setfrm.okbtn"), QStringLiteral("Gut = so"));
  EXPECT_EQ(read.value("setfrm.langbtn"), QStringLiteral("Zwei\nZeilen"));
}

}  // namespace
