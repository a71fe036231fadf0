// The Help menu, the update check, the action plan and the settings dialog
// through the real main window started on an installation made by the
// builder: its buttons and menu items run the commands, forms are answered
// through the window's modal seam, boxes and external calls by the scripted
// interaction.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrlQuery>
#include <deque>

#include "app/action_plan.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "app/interface_language.h"
#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "app/settings_dialog.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/form_steps.h"

namespace {

using namespace qv;

class HelpMainWindow : public shell_test::ShellFixture {
 protected:
  Tmainfrm& Open() {
    MakeInstallation();
    return Hook(Start());
  }
  Tmainfrm& Hook(Tmainfrm& w) {
    w.context->run_modal = [this](QDialog& form) { return steps_.Answer(form); };
    return w;
  }
  template <class Form>
  void Then(std::function<void(Form&)> fill) {
    steps_.Then<Form>(std::move(fill));
  }
  QAction* MenuAction(const QList<QAction*>& actions, const QString& text) {
    for (QAction* a : actions) {
      if (a->menu()) {
        if (QAction* found = MenuAction(a->menu()->actions(), text)) return found;
      } else if (QString(a->text()).remove(u'&') == text) {
        return a;
      }
    }
    return nullptr;
  }
  void Menu(const char* text) {
    QAction* a = MenuAction(window_->menuBar()->actions(), QLatin1String(text));
    ASSERT_NE(a, nullptr) << text;
    a->trigger();
  }
  void Press(QWidget* in, const char* name) {
    auto* button = in->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  std::vector<InteractionCall> Started() { return ui_.CallsOf(InteractionKind::StartProgram); }

  test_support::FormSteps steps_;
};

TEST_F(HelpMainWindow, AboutBoxAndDocumentsOfTheProgramFolder) {
  Tmainfrm& w = Open();
  EXPECT_FALSE(w.Errors1->isEnabled());  // no error.log yet
  QString first_line, second_line;
  Then<Taboutfrm>([&](Taboutfrm& f) {
    const QStringList lines = f.aboutlist->toPlainText().split(u'\n');
    first_line = lines.value(0);
    second_line = lines.value(1);
    EXPECT_TRUE(f.aboutlist->isReadOnly());
    // The lines are centred as the user sees them: each line of lime text
    // (a band of pixel rows) has as much black to its left as to its right.
    f.show();
    shell_test::App().processEvents();
    const QImage image = f.aboutlist->viewport()->grab().toImage();
    f.hide();
    int rows_with_text = 0;
    int left = image.width(), right = -1;
    const auto line_ends = [&] {
      if (right < 0) return;
      EXPECT_LE(std::abs(left - (image.width() - 1 - right)), 6)
          << left << ".." << right << " of " << image.width();
      left = image.width();
      right = -1;
    };
    for (int y = 0; y < image.height(); ++y) {
      bool text = false;
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > 128 && c.red() < 128 && c.blue() < 128) {
          text = true;
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
      if (text)
        ++rows_with_text;
      else
        line_ends();
    }
    line_ends();
    EXPECT_GT(rows_with_text, 0);
    f.okbtnClick();
  });
  Menu("About");
  EXPECT_EQ(first_line, QStringLiteral("Quorvel v") + FileVersion());
  EXPECT_EQ(second_line, QStringLiteral("Production Part Approval Process management software"));
  EXPECT_EQ(FileVersion().split(u'.').size(), 4);
  Then<Taboutfrm>([](Taboutfrm& f) { f.okbtnClick(); });
  Press(w.toppanel, "aboutbtn");
  EXPECT_TRUE(steps_.empty());

  Menu("Readme");  // no Readme.txt: nothing opens
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::OpenDocument).empty());

  WriteBytes(qv::kErrorLogFileName, qv::EncodeUtf16Lines({"Tag/x/y/Exception/boom"}));
  Tmainfrm& again = Hook(Restart());
  EXPECT_TRUE(again.Errors1->isEnabled());
  again.Errors1->trigger();
  const auto opened = ui_.CallsOf(InteractionKind::OpenDocument);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, File(qv::kErrorLogFileName));
}

TEST_F(HelpMainWindow, MailAndWebLinks) {
  Open();
  Menu("Email");
  Menu("Report a bug");
  Menu("Website");
  const auto links = ui_.CallsOf(InteractionKind::OpenLink);
  ASSERT_EQ(links.size(), 3u);
  const QUrl mail(links[0].text), bug(links[1].text);
  for (const QUrl& url : {mail, bug}) {
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("support@example.com"));
    EXPECT_TRUE(QUrlQuery(url).hasQueryItem(QStringLiteral("body")));
  }
  EXPECT_EQ(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("Quorvel - e-mail support / ") + ProductVersion());
  EXPECT_EQ(QUrlQuery(bug).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("Quorvel - bug report ( ") + FileVersion() + u')');
  EXPECT_FALSE(bug.toString(QUrl::FullyEncoded).contains(u' '));  // the subject is encoded
  EXPECT_EQ(QUrl(links[2].text), QUrl(QStringLiteral("https://www.example.com/quorvel")));
}

TEST_F(HelpMainWindow, UpdateChecksStartOnlyTheUpdaterOfTheProgramFolder) {
  Tmainfrm& fresh = Open();
  // A fresh installation has no servers.txt and no updater. The menu item
  // is off; the Administration page's button stays on and says what is
  // missing.
  EXPECT_FALSE(fresh.Checkforupdates1->isEnabled());
  ASSERT_TRUE(fresh.updatebtn->isEnabled());
  const QString no_servers =
      Message(12) + QStringLiteral("\n\n") + QDir::toNativeSeparators(File("servers.txt"));
  state_->WinAdmin = true;
  ui_.Clear();
  fresh.updatebtn->click();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({no_servers}));
  ui_.Clear();
  fresh.help->CheckUpdate();  // silent: no servers.txt, nothing shown
  EXPECT_TRUE(ui_.Calls().empty());

  qv::WriteTextLines(File("servers.txt"),
                     {"https://one.example.com/", "https://two.example.com/", "x"});
  Tmainfrm& w = Hook(Restart());
  EXPECT_TRUE(w.Checkforupdates1->isEnabled());
  const auto check = [&] {
    ui_.Clear();
    w.Checkforupdates1->trigger();
  };
  state_->IsAdmin = false;
  state_->WinAdmin = true;
  check();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(10)}));
  state_->IsAdmin = true;
  state_->WinAdmin = false;
  check();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(29)}));
  state_->WinAdmin = true;
  check();  // no updater: nothing started, nothing said
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());
  EXPECT_TRUE(Started().empty());
  ui_.Clear();
  w.help->CheckUpdate();  // the silent check says so
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(28)}));

  WriteBytes("Kestrowl.exe", "not run by the tests");
  const QString updater = File("Kestrowl.exe");
  check();
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(Started()[0].text, updater);
  EXPECT_EQ(Started()[0].arguments,
            QStringList({"/URL:https://one.example.com/quorvel.dat"}));  // first draw: line 1
  ui_.Clear();
  w.help->CheckUpdate();
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(Started()[0].arguments.size(), 2);
  EXPECT_EQ(Started()[0].arguments[1], QStringLiteral("/SILENT"));
  EXPECT_TRUE(Started()[0].arguments[0].startsWith(QStringLiteral("/URL:")));
  // An emptied servers.txt: the silent check reloads it and says so.
  qv::WriteTextLines(File("servers.txt"), {});
  ui_.Clear();
  w.help->CheckUpdate();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(12)}));
  check();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({no_servers}));
  EXPECT_TRUE(Started().empty());
}

TEST_F(HelpMainWindow, ProgramRandomDrawsTheSameSequenceEveryRun) {
  ProgramRandom a, b;
  std::vector<int> first, second;
  for (int i = 0; i < 6; ++i) {
    first.push_back(a.Next(3));
    second.push_back(b.Next(3));
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], 0);
  for (int v : first) EXPECT_TRUE(v >= 0 && v < 3);
  EXPECT_EQ(ProgramRandom().Next(0), 0);
}

TEST_F(HelpMainWindow, ActionPlanThroughTheWindow) {
  Tmainfrm& w = Open();
  auto* actionbtn = w.toppanel->findChild<QPushButton*>(QStringLiteral("actionbtn"));
  ASSERT_NE(actionbtn, nullptr);
  EXPECT_FALSE(actionbtn->isEnabled());
  EXPECT_EQ(w.tabs->indexOf(w.actionplan->Widget()), 3);
  EXPECT_EQ(w.tabs->tabText(3), QStringLiteral("Action Plan"));

  Then<Tproductfrm>([](Tproductfrm& f) {
    f.partnumber->setText(QStringLiteral("W-1"));
    f.status->setEditText(QStringLiteral("Approved"));
    f.okbtnClick();
  });
  w.products->addnewproductbtnClick();
  w.products->productgridCellClick();
  EXPECT_TRUE(actionbtn->isEnabled());
  EXPECT_TRUE(w.actionplan->addactionbtn->isEnabled());

  const QDate today = clock_.Now().date();
  Then<Tactionfrm>([&](Tactionfrm& f) {
    EXPECT_EQ(f.partnumber->text(), QStringLiteral("W-1"));
    f.action->setText(QStringLiteral("due"));
    f.deadline->SetChecked(true);
    f.deadline->SetDate(today);
    f.okbtnClick();
  });
  actionbtn->click();
  EXPECT_EQ(w.products->opens->text(), QStringLiteral("1"));
  EXPECT_EQ(w.products->expireds->text(), QStringLiteral("1"));
  EXPECT_EQ(state_->Selected.ActionCountExpired, 1);
  // The dialog's OK counts as the selection does: all three counts agree.
  EXPECT_EQ(w.products->allaction->text(), QStringLiteral("1"));
  EXPECT_EQ(state_->Selected.ActionCountAll, 1);
  auto* tb_makenew = w.toppanel->findChild<QPushButton*>(QStringLiteral("tb_makenew"));
  ASSERT_NE(tb_makenew, nullptr);
  EXPECT_TRUE(tb_makenew->isEnabled());

  // The product dialog now asks before the part version is made inactive.
  ui_.AnswerBox(mrNo);
  Then<Tproductfrm>([](Tproductfrm& f) {
    f.active->setChecked(false);
    f.okbtnClick();
    EXPECT_NE(f.result(), int(QDialog::Accepted));
    f.cancelbtnClick();
  });
  w.products->editproductbtnClick();
  EXPECT_EQ(ui_.BoxTexts().last(), Message(26));

  // Deleting the part version takes the commands that need one away, on
  // every page that listens.
  ui_.AnswerBox(mrYes);
  w.products->deleteproductbtnClick();
  for (QPushButton* b :
       {actionbtn, tb_makenew, w.actionplan->addactionbtn, w.products->editproductbtn})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

TEST_F(HelpMainWindow, SettingsButtonAndLanguageOfTheWindow) {
  Tmainfrm& w = Open();
  Then<Tsetfrm>([](Tsetfrm& f) {
    f.hidetoppanel->setChecked(true);
    f.okbtnClick();
  });
  Press(w.toppanel, "settingsbtn");
  EXPECT_TRUE(w.toppanel->isHidden());
  EXPECT_FALSE(w.HideorShowbuttonsontheTop1->isChecked());
  EXPECT_FALSE(Config().Read(keys::HideTopPanel));

  ui_.AnswerChooser(File("language/German.lng"));
  Then<Tsetfrm>([](Tsetfrm& f) {
    f.langbtnClick();
    f.cancelbtnClick();  // the language stays chosen
  });
  Menu("Preferences");
  EXPECT_EQ(w.language, QStringLiteral("German"));
  EXPECT_EQ(Message(10), QStringLiteral("Diese Aktion erfordert Administratorrechte!"));
  EXPECT_EQ(w.tabs->tabText(3), QStringLiteral("Ma\u00dfnahmenplan"));
  EXPECT_EQ(w.setfrm->windowTitle(), QStringLiteral("Einstellungen"));
  // Menus and their items, the top panel and the pages' own buttons, each by
  // its own name: the top panel's "New product" and the page's "New" differ.
  EXPECT_EQ(w.File1->title(), QStringLiteral("&Datei"));
  EXPECT_EQ(w.Exit1->text(), QStringLiteral("&Beenden"));
  EXPECT_EQ(w.products->Newproduct1->text(), QStringLiteral("Neues &Produkt"));
  EXPECT_EQ(w.help->About1->text(), QStringLiteral("&Info"));
  EXPECT_EQ(w.DatabaseImport1->title(), QStringLiteral("&Datenbankimport"));
  EXPECT_EQ(w.products->tb_newproduct->text(), QStringLiteral("Neues Produkt"));
  EXPECT_EQ(w.products->addnewproductbtn->text(), QStringLiteral("Neu"));

  // The next start keeps the language and its messages.
  Tmainfrm& again = Restart();
  EXPECT_EQ(again.language, QStringLiteral("German"));
  EXPECT_EQ(again.tabs->tabText(0), QStringLiteral("Teilenummern"));
  EXPECT_EQ(Message(16), QStringLiteral("Fehlende Daten!"));
}

// Every menu and menu item of the main window has a name, so a language
// file can reach it; each names its caption in English.lng, which leaves the
// built captions as they are.
TEST_F(HelpMainWindow, EveryMenuItemIsNamedAndEnglishKeepsTheBuiltCaptions) {
  Tmainfrm& w = Open();
  QStringList unnamed;
  std::function<void(QMenu*)> walk = [&](QMenu* menu) {
    if (menu->objectName().isEmpty()) unnamed << menu->title();
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      if (item->menu()) {
        walk(item->menu());
      } else if (item->objectName().isEmpty()) {
        unnamed << item->text();
      }
    }
  };
  const qv::LanguageCaptions english =
      qv::ReadLanguageFile(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/language/English.lng"));
  for (QAction* top : w.menuBar()->actions()) {
    walk(top->menu());
    EXPECT_EQ(english.value("mainfrm." + top->menu()->objectName()), top->menu()->title());
  }
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
  for (QAction* item : w.File1->actions())
    if (!item->isSeparator())
      EXPECT_EQ(english.value("mainfrm." + item->objectName()), item->text())
          << item->objectName().toStdString();
}

TEST_F(HelpMainWindow, ImportsFromTheAdministrationPageAndTheExtraMenu) {
  Tmainfrm& w = Open();
  QStringList header;
  for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
  WriteBytes("import/one.csv",
             header.join(u',').toLatin1() + "\r\nCSV-1,7,Approved,,,,,,,,,,,,True,,,,,,\r\n");
  ui_.AnswerChooser(File("import/one.csv"));
  Press(&w, "importcsvbtn");
  EXPECT_EQ(ui_.BoxTexts().last(), QStringLiteral("Import has been finished.  - (1)"));
  TDataSet& db = state_->Tables().Table(TableId::productdb);
  db.First();
  EXPECT_EQ(FieldText(db, product_fields::PARTNUMBER), QStringLiteral("CSV-1"));
  EXPECT_NE(w.findChild<qv::DataGrid*>(QStringLiteral("importgrid")), nullptr);

  state_->IsAdmin = false;
  ui_.Clear();
  Menu("Import from product.dbf to product_v1.dbf");
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(10)}));
}

}  // namespace
