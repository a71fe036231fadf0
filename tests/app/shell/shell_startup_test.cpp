#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "app/audit_log.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/strange_files.h"

namespace {

using shell_test::ShellFixture;

class ShellStartup : public ShellFixture {};

QStringList Texts(const std::vector<InteractionCall>& calls) {
  QStringList out;
  for (const InteractionCall& c : calls) out.append(c.text);
  return out;
}

TEST_F(ShellStartup, TheWindowHasItsPagesMenusAndPanels) {
  MakeInstallation();
  Tmainfrm& w = Start();
  const QStringList pages = {
      "Partnumbers", "PPAP / PPF Package", "Version Controlled Documents (VCD)",
      "Action Plan", "List Manager",       "People",
      "Log",         "Administration"};
  ASSERT_EQ(w.tabs->count(), pages.size());
  for (int i = 0; i < pages.size(); ++i) EXPECT_EQ(w.tabs->tabText(i), pages[i]);
  QStringList menus;
  for (QAction* a : w.menuBar()->actions()) menus.append(a->text());
  EXPECT_EQ(menus, QStringList({"&File", "&View", "E&xtra", "&Help"}));
  const int widths[] = {150, 70, 150, 50, 50};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w.panels[i]->width(), widths[i]);
    EXPECT_EQ(w.panels[i]->textFormat(), Qt::PlainText);
  }
}

// Without a settings file every key takes its default; with all folders in
// place the start-up shows nothing but the table warnings of a folder that
// holds no tables yet.
TEST_F(ShellStartup, DefaultsWithoutSettingsFile) {
  MakeInstallation();
  Tmainfrm& w = Start();
  EXPECT_TRUE(w.windowTitle().endsWith("Quorvel"));
  EXPECT_EQ(w.windowTitle() == "^Quorvel", state_->WinAdmin);
  EXPECT_FALSE(w.panels[0]->text().isEmpty());
  EXPECT_EQ(w.panels[0]->text(), state_->CurrentUser);
  EXPECT_EQ(state_->CurrentUser, state_->WinUserName);
  EXPECT_EQ(w.panels[1]->text(), "ADMIN");
  EXPECT_TRUE(state_->IsAdmin);

  const qv::DataFolders& f = state_->Folders;
  EXPECT_EQ(f.DBaseLoc, File("database"));
  EXPECT_EQ(f.BackupLoc, File("backup"));
  EXPECT_EQ(f.AttachLoc, File("attachment"));
  EXPECT_EQ(f.VCDDocLoc, File("vcdocuments"));
  EXPECT_EQ(f.PackageLoc, File("packages"));

  EXPECT_FALSE(w.toppanel->isHidden());
  EXPECT_TRUE(w.HideorShowbuttonsontheTop1->isChecked());
  EXPECT_FALSE(w.bottomgroupbox->isHidden());
  EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(w.showall->isChecked());
  EXPECT_FALSE(w.Readme1->isEnabled());
  EXPECT_FALSE(w.Errors1->isEnabled());
  EXPECT_FALSE(w.Checkforupdates1->isEnabled());
  EXPECT_TRUE(w.updatebtn->isEnabled());  // no servers.txt: the button says so when pressed
  EXPECT_EQ(w.language, "English");       // the installation ships English.lng
  EXPECT_TRUE(w.starttimer->isActive());
  EXPECT_EQ(w.starttimer->interval(), 2000);
  EXPECT_FALSE(w.logintimer->isActive());
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

struct FolderCase {
  int connection;
  int first_message;
};

// A missing database folder: its error, then every table's warning in the
// order of the start-up, and the program still opens.
TEST_F(ShellStartup, MissingDatabaseFolderGivesTheDocumentedMessages) {
  for (const FolderCase c : {FolderCase{0, 0}, FolderCase{1, 3}}) {
    SCOPED_TRACE(c.connection);
    MakeInstallation();
    QDir(File("database")).removeRecursively();
    Config().Write(qv::keys::Connection, c.connection);
    if (c.connection != 0)
      for (const auto* key : {&qv::keys::DBaseLoc, &qv::keys::BackupLoc, &qv::keys::AttachLoc,
                              &qv::keys::VCDDocLoc, &qv::keys::PackageLoc})
        Config().Write(*key, File(key->fallback));
    ui_.Clear();
    Tmainfrm& w = Restart();

    const auto boxes = ui_.CallsOf(InteractionKind::MessageDlg);
    QStringList expected;
    for (int n : {c.first_message, 4, 5, 6, 7, 23, 30, 8, 53}) expected.append(Message(n));
    EXPECT_EQ(Texts(boxes), expected);
    ASSERT_EQ(boxes.size(), 9u);
    EXPECT_EQ(boxes[0].type, mtError);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].buttons, TMsgDlgButtons({mbOK}));
    for (size_t i = 1; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].type, mtWarning);
    EXPECT_EQ(state_->Folders.DBaseLoc, "");
    EXPECT_EQ(state_->Folders.BackupLoc, File("backup"));
    EXPECT_TRUE(w.starttimer->isActive());  // the start-up ran to its end
    EXPECT_EQ(w.productdblocation->text(), "");
  }
}

TEST_F(ShellStartup, MissingFoldersEachGiveTheirMessage) {
  MakeInstallation();
  for (const char* folder : {"backup", "attachment", "vcdocuments", "packages"})
    QDir(File(folder)).removeRecursively();
  Start();
  const QStringList boxes = Texts(ui_.CallsOf(InteractionKind::MessageDlg));
  ASSERT_GE(boxes.size(), 4);
  EXPECT_EQ(boxes.mid(0, 4), QStringList({Message(1), Message(2), Message(30), Message(30)}));
  EXPECT_EQ(state_->Folders.PackageLoc, "");
}

// The start-up timer fires once, shows message 54 and, with no product
// table to build from, leaves the build for the next start.
TEST_F(ShellStartup, StartTimerAnnouncesTheReferenceBuild) {
  MakeInstallation();
  QFile::remove(File("database/product_v1.dbf"));
  Tmainfrm& w = Start();
  ui_.Clear();
  Fire(w.starttimer);
  EXPECT_FALSE(w.starttimer->isActive());
  EXPECT_EQ(Texts(ui_.CallsOf(InteractionKind::MessageDlg)), QStringList({Message(54)}));
  EXPECT_EQ(ui_.CallsOf(InteractionKind::MessageDlg)[0].type, mtInformation);
  EXPECT_FALSE(Config().Read(qv::keys::BuildVcdDb));
  EXPECT_FALSE(w.usermanualbtn->isEnabled());

  WriteBytes("usermanual.pdf", "%PDF");
  Config().Write(qv::keys::BuildVcdDb, true);
  ui_.Clear();
  Tmainfrm& again = Restart();
  ui_.Clear();
  Fire(again.starttimer);
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::MessageDlg).empty());
  EXPECT_TRUE(again.usermanualbtn->isEnabled());
}

// Settings read at start-up: panels, full screen, activity choice, help
// files, update servers, language and message table.
TEST_F(ShellStartup, SettingsAndProgramFolderFilesShapeTheWindow) {
  MakeInstallation();
  Config().Write(qv::keys::HideTopPanel, false);
  Config().Write(qv::keys::HideVCDPanel, false);
  Config().Write(qv::keys::StartFullScreen, true);
  Config().Write(qv::keys::ShowAll, false);
  Config().Write(qv::keys::ShowInActive, true);
  Config().Write(qv::keys::Language, "Deutsch.lng");
  Config().Write(qv::keys::LanguageMes, "Missing.mes");
  WriteBytes("language/Deutsch.lng", "x");
  WriteBytes("Readme.txt", "read me");
  WriteBytes("Error.log", "x");  // another name than the error log
  qv::WriteTextLines(File("servers.txt"), {"http://updates.example/", "second"});
  qv::WriteTextLines(File("remarks.dat"), {"first note", "", "third  "});

  Tmainfrm& w = Start();
  EXPECT_TRUE(w.toppanel->isHidden());
  EXPECT_FALSE(w.HideorShowbuttonsontheTop1->isChecked());
  EXPECT_TRUE(w.bottomgroupbox->isHidden());
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(w.showinactive->isChecked());
  EXPECT_TRUE(w.Readme1->isEnabled());
  EXPECT_FALSE(w.Errors1->isEnabled());
  EXPECT_TRUE(w.Checkforupdates1->isEnabled());
  EXPECT_EQ(w.serverlist.size(), 2);
  EXPECT_EQ(w.serverlistIndex, 0);
  EXPECT_EQ(w.language, "Deutsch");
  EXPECT_EQ(w.remark->toPlainText(), "first note\n\nthird  ");
  EXPECT_EQ(Message(9), "Are you sure to exit?");  // English.mes in place of the missing one

  // The error log itself enables Help > Errors; an empty server list
  // disables both update commands.
  WriteBytes("error.log", QByteArray("\xFF\xFE", 2));
  qv::WriteTextLines(File("servers.txt"), {});
  Tmainfrm& again = Restart();
  EXPECT_TRUE(again.Errors1->isEnabled());
  EXPECT_FALSE(again.Checkforupdates1->isEnabled());
  EXPECT_FALSE(again.updatebtn->isEnabled());
}

TEST_F(ShellStartup, MessageTableFromTheChosenFile) {
  MakeInstallation();
  QStringList lines = qv::MessageTable::DefaultLines();
  lines[4] = "Produkttabelle fehlt!  ";
  qv::WriteTextLines(File("language/Deutsch.mes"), lines);
  Config().Write(qv::keys::LanguageMes, "Deutsch.mes");
  Start();
  EXPECT_EQ(Message(4), "Produkttabelle fehlt!  ");
}

// A logo file that can't be read fails its own step: the error box and its
// log line, and the rest of the start-up runs.
TEST_F(ShellStartup, UnreadableLogoDoesNotStopTheStartUp) {
  MakeInstallation();
  qv::WriteTextLines(File("error.log"), {"Exit/01.12.2026/08:00:00/Exception/earlier"});
  WriteBytes("logo.jpg", "this is no picture");
  Config().Write(qv::keys::CompanyLogo, File("logo.jpg"));
  Tmainfrm& w = Start();
  const auto boxes = ui_.CallsOf(InteractionKind::MessageDlg);
  ASSERT_FALSE(boxes.empty());
  EXPECT_TRUE(boxes[0].text.startsWith("EInvalidGraphic: ")) << boxes[0].text.toStdString();
  EXPECT_EQ(boxes[0].type, mtError);
  const QStringList log = ErrorLogLines();  // the earlier content kept before the new line
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0], "Exit/01.12.2026/08:00:00/Exception/earlier");
  EXPECT_TRUE(log[1].startsWith("MainFromCreate/14.12.2026/09:30:05/EInvalidGraphic/"))
      << log[1].toStdString();
  EXPECT_EQ(state_->Errors().Lines(), log);  // loaded again by the start-up
  EXPECT_EQ(state_->Folders.DBaseLoc, File("database"));
  EXPECT_TRUE(w.starttimer->isActive());
}

TEST_F(ShellStartup, SetCompanyLogoWritesTheKeyOnlyForAPicture) {
  MakeInstallation();
  Tmainfrm& w = Start();
  WriteBytes("bad.bmp", "no bitmap");
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(File("good.jpg"), "JPEG"));

  ui_.Clear();
  ui_.AnswerChooser(File("bad.bmp"));
  w.SelectCompanyLogo1Click();
  EXPECT_EQ(Config().Read(qv::keys::CompanyLogo), "");
  ASSERT_EQ(ui_.CallsOf(InteractionKind::ShowException).size(), 1u);
  const auto chooser = ui_.CallsOf(InteractionKind::OpenFileName);
  ASSERT_EQ(chooser.size(), 1u);
  EXPECT_EQ(chooser[0].file_request.initial_dir, Folder());
  EXPECT_TRUE(chooser[0].file_request.filter.startsWith("All (*.jpg;*.jpeg;*.bmp;)|"));

  ui_.AnswerChooser(File("good.jpg"));
  w.SelectCompanyLogo1Click();
  EXPECT_EQ(Config().Read(qv::keys::CompanyLogo), File("good.jpg"));
  EXPECT_FALSE(w.companylogo->pixmap().isNull());

  ui_.AnswerChooser(std::nullopt);  // cancelled: nothing changes
  w.SelectCompanyLogo1Click();
  EXPECT_EQ(Config().Read(qv::keys::CompanyLogo), File("good.jpg"));
}

// A chosen "picture" that is no regular file is refused at once with the
// name and the reason; the reader never waits for a FIFO's writer or reads
// /dev/zero without end, and the key keeps the picture it had.
TEST_F(ShellStartup, CompanyLogoThatIsNoRegularFileIsRefusedAtOnce) {
  MakeInstallation();
  Tmainfrm& w = Start();
  const QString path = File("logo.bmp");
  test_support::ExpectEachRefused(
      QFile::encodeName(path).toStdString(), 10,
      [&] {
        ui_.Clear();
        ui_.AnswerChooser(path);
        w.SelectCompanyLogo1Click();
        const auto shown = ui_.CallsOf(InteractionKind::ShowException);
        if (shown.size() != 1) return 1;
        if (!shown[0].text.contains(QStringLiteral("Cannot open file \"%1\". ").arg(path)))
          return 2;
        return Config().Read(qv::keys::CompanyLogo).isEmpty() ? 0 : 3;
      },
      "1: nothing shown, 2: another error, 3: key written");
}

TEST_F(ShellStartup, TopPanelSwitchIsRemembered) {
  MakeInstallation();
  Tmainfrm& w = Start();
  w.HideorShowbuttonsontheTop1->trigger();
  EXPECT_TRUE(w.toppanel->isHidden());
  EXPECT_FALSE(w.HideorShowbuttonsontheTop1->isChecked());
  EXPECT_FALSE(Config().Read(qv::keys::HideTopPanel));
  w.HideorShowbuttonsontheTop1Click();
  EXPECT_FALSE(w.toppanel->isHidden());
  EXPECT_TRUE(Config().Read(qv::keys::HideTopPanel));
}

}  // namespace
