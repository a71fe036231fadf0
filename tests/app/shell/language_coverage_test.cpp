// Every caption of every window the program makes, walked with the language
// files applied: the main window with all its pages, menus and top panel,
// the record and settings dialogs, the users and login forms, the grid
// set-up dialog, and the texts no control shows (prompts, messages and file
// types of commands). A caption a language file does not name would stay
// English in a German run, so each one must have a name, a line in
// English.lng and German.lng, and show that line once the language is chosen.
//
// Not captions: what a widget shows of the tables or the installation (the
// status bar, the package file, the about box's list, the grids' cells) and
// texts without a letter ("...", "+", "0", "=").
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <functional>
#include <map>
#include <set>

#include "app/help_menu.h"
#include "app/interface_language.h"
#include "app/lists_people.h"
#include "app/mess_dlgs.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/program_texts.h"
#include "app/record_forms.h"
#include "app/shell/users_forms.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_setup.h"
#include "tests/app/shell/shell_fixture.h"

namespace {

using namespace qv;

// Widgets that show data rather than a caption of the program.
const std::set<QString> kDataWidgets = {
    // The program's name, marked for administrators at start-up.
    "mainfrm.Caption",
    "mainfrm.statbarpanel0",
    "mainfrm.statbarpanel1",
    "mainfrm.statbarpanel2",
    "mainfrm.statbarpanel3",
    "mainfrm.statbarpanel4",
    "mainfrm.ppapfilelbl",
    // The names of the lists, as the list table stores them with its items.
    "mainfrm.listfilter",
};

// The form a widget belongs to: a menu pops up as a window of its own but
// belongs to the form of the bar, button or grid that owns it.
QWidget* FormOf(QWidget* widget) {
  QObject* o = widget;
  while (o != nullptr && qobject_cast<QMenu*>(o) != nullptr && o->parent() != nullptr)
    o = o->parent();
  auto* w = qobject_cast<QWidget*>(o);
  return w != nullptr ? w->window() : nullptr;
}

bool HasLetter(const QString& text) {
  for (QChar c : text)
    if (c.isLetter()) return true;
  return false;
}

// One caption as the user sees it: where it is, its key (empty: the widget
// has no name, so no language file can reach it) and its text.
struct Caption {
  QString where;
  QString key;
  QString text;
};

class CaptionWalk {
 public:
  explicit CaptionWalk(QWidget& form) : form_(form), prefix_(form.objectName() + u'.') {}

  std::vector<Caption> Walk() {
    Add(form_.windowTitle(), QStringLiteral("Caption"), QStringLiteral("window title"));
    for (QWidget* w : form_.findChildren<QWidget*>()) {
      if (FormOf(w) != &form_) continue;
      WalkWidget(w);
    }
    if (auto* main = qobject_cast<QMainWindow*>(&form_))
      for (QAction* a : main->menuBar()->actions()) WalkAction(a);
    return std::move(captions_);
  }

 private:
  void Add(const QString& text, const QString& component, const QString& kind) {
    if (!HasLetter(text)) return;
    const QString key = component.isEmpty() ? QString() : prefix_ + component;
    if (kDataWidgets.count(key)) return;
    captions_.push_back(
        {prefix_ + (component.isEmpty() ? QStringLiteral("<unnamed>") : component) + u' ' + kind,
         key, text});
  }

  void WalkWidget(QWidget* w) {
    const QString name = w->objectName();
    const QString kind = QString::fromLatin1(w->metaObject()->className());
    if (kDataWidgets.count(prefix_ + name)) return;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      Add(b->text(), name, kind);
      if (auto* p = qobject_cast<QPushButton*>(w); p && p->menu()) WalkMenu(p->menu());
      if (auto* t = qobject_cast<QToolButton*>(w); t && t->menu()) WalkMenu(t->menu());
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      Add(l->text(), name, kind);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      Add(g->title(), name, kind);
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i)
        Add(t->tabText(i), name.isEmpty() ? name : name + u'.' + QString::number(i), kind);
    } else if (auto* box = qobject_cast<QComboBox*>(w); box && !box->isEditable()) {
      for (int i = 0; i < box->count(); ++i)
        Add(box->itemText(i), name.isEmpty() ? name : name + u'.' + QString::number(i),
            QStringLiteral("choice"));
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model() &&
                                                                 !qobject_cast<DataGrid*>(w) &&
                                                                 !qobject_cast<QHeaderView*>(w)) {
      // A data grid's titles are its fields' names or the user's own layout.
      for (int i = 0; i < view->model()->columnCount(); ++i)
        Add(view->model()->headerData(i, Qt::Horizontal).toString(),
            name.isEmpty() ? name : name + u'.' + QString::number(i),
            QStringLiteral("column title"));
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      Add(e->placeholderText(), name.isEmpty() ? name : name + QStringLiteral(".Hint"),
          QStringLiteral("placeholder"));
    }
    if (!w->toolTip().isEmpty())
      Add(w->toolTip(), name.isEmpty() ? name : name + QStringLiteral(".Hint"),
          QStringLiteral("tooltip"));
    for (QAction* a : w->actions()) WalkAction(a);
  }

  void WalkMenu(QMenu* menu) {
    for (QAction* a : menu->actions()) WalkAction(a);
  }

  void WalkAction(QAction* a) {
    if (a->isSeparator() || !seen_.insert(a).second) return;
    if (QMenu* m = a->menu()) {
      Add(m->title(), m->objectName(), QStringLiteral("menu"));
      WalkMenu(m);
      return;
    }
    Add(a->text(), a->objectName(), QStringLiteral("menu item"));
  }

  QWidget& form_;
  QString prefix_;
  std::vector<Caption> captions_;
  std::set<QAction*> seen_;
};

class LanguageCoverage : public shell_test::ShellFixture {
 protected:
  // Every window of the program, made as the running program makes them.
  std::vector<QWidget*> MakeEveryWindow() {
    MakeInstallation();
    Tmainfrm& w = Start();
    users_ = std::make_unique<UserForms>(w, *state_);
    setup_ = std::make_unique<GridSetupDialog>(GridSetup(*w.productgrid), &w);
    std::vector<QWidget*> windows;
    // The forms: menus and the pop-ups of boxes belong to the form that owns them.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(top) || qobject_cast<QMainWindow*>(top)) windows.push_back(top);
    return windows;
  }

  static LanguageCaptions File(const char* name) {
    return ReadLanguageFile(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/language/") +
                            QLatin1String(name));
  }

  // The captions that the language would leave uncovered, one line each.
  QStringList Uncovered(const std::vector<QWidget*>& windows, const QString& language,
                        const LanguageCaptions& english, const LanguageCaptions& german) {
    ApplyInterfaceLanguage(Folder(), language);
    const LanguageCaptions& chosen = language == QStringLiteral("German") ? german : english;
    QStringList faults;
    for (QWidget* window : windows) {
      if (window->objectName().isEmpty()) {
        faults << QStringLiteral("window without a name: ") + window->windowTitle();
        continue;
      }
      for (const Caption& c : CaptionWalk(*window).Walk()) {
        const QString text = QStringLiteral(" \"") + c.text + u'"';
        if (c.key.isEmpty())
          faults << c.where + text + QStringLiteral(": no name, no language file reaches it");
        else if (!english.contains(c.key))
          faults << c.where + text + QStringLiteral(": English.lng lacks ") + c.key;
        else if (!german.contains(c.key))
          faults << c.where + text + QStringLiteral(": German.lng lacks ") + c.key;
        else if (c.text != chosen.value(c.key))
          faults << c.where + text + QStringLiteral(": ") + language +
                        QStringLiteral(" does not reach it (file says \"") + chosen.value(c.key) +
                        QStringLiteral("\")");
      }
    }
    return faults;
  }

  std::unique_ptr<UserForms> users_;
  std::unique_ptr<GridSetupDialog> setup_;
};

TEST_F(LanguageCoverage, EveryCaptionOfEveryWindowIsInBothLanguageFiles) {
  const std::vector<QWidget*> windows = MakeEveryWindow();
  QStringList forms;
  for (QWidget* window : windows) forms << window->objectName();
  for (const char* form :
       {"mainfrm", "productfrm", "listfrm", "peoplefrm", "actionfrm", "setfrm", "aboutfrm",
        "userfrm", "adduserfrm", "loginfrm", "docfrm", "packagefrm", "changefrm", "gridsetupfrm"})
    EXPECT_TRUE(forms.contains(QLatin1String(form))) << form << " was not walked";
  const LanguageCaptions english = File("English.lng");
  const LanguageCaptions german = File("German.lng");
  for (const char* language : {"German", "English", "German"}) {
    const QStringList faults = Uncovered(windows, QLatin1String(language), english, german);
    EXPECT_TRUE(faults.isEmpty()) << language << ":\n" << faults.join(u'\n').toStdString();
  }
  // The texts no control shows: prompts, messages and file types of commands.
  for (const char* language : {"German", "English"}) {
    ApplyInterfaceLanguage(Folder(), QLatin1String(language));
    const LanguageCaptions& chosen = *language == 'G' ? german : english;
    for (const ProgramText& text : AllProgramTexts()) {
      const QString key = QLatin1String(text.key);
      EXPECT_EQ(english.value(key), QString::fromUtf8(text.english)) << key.toStdString();
      EXPECT_TRUE(german.contains(key)) << "German.lng lacks " << key.toStdString();
      EXPECT_EQ(Translated(text), chosen.value(key)) << language << " " << key.toStdString();
    }
  }
  ApplyInterfaceLanguage(Folder(), QString());
  setup_.reset();
  users_.reset();
}

// The access key of a caption: the character after its single '&'; none
// when it has none.
QChar AccessKey(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return text[i + 1].toLower();
    ++i;  // "&&" is a plain '&'
  }
  return {};
}

// Every item of every menu of the program, in the menu bar and in the
// pop-up menus, has an access key in each language, and no two items of one
// menu share one.
TEST_F(LanguageCoverage, EveryMenuLevelHasItsOwnAccessKeys) {
  const std::vector<QWidget*> windows = MakeEveryWindow();
  for (const char* language : {"English", "German"}) {
    ApplyInterfaceLanguage(Folder(), QLatin1String(language));
    QStringList faults;
    const auto check = [&](const QString& menu, const QList<QAction*>& items) {
      std::map<QChar, QString> keys;
      for (QAction* item : items) {
        if (item->isSeparator() || !item->isVisible()) continue;
        const QString text = item->menu() ? item->menu()->title() : item->text();
        const QChar key = AccessKey(text);
        if (key.isNull())
          faults << menu + QStringLiteral(": \"") + text + QStringLiteral("\" has no access key");
        else if (!keys.emplace(key, text).second)
          faults << menu + QStringLiteral(": \"") + text + QStringLiteral("\" and \"") + keys[key] +
                        QStringLiteral("\" share their access key");
      }
    };
    for (QWidget* window : windows) {
      if (auto* main = qobject_cast<QMainWindow*>(window))
        check(window->objectName() + QStringLiteral(" menu bar"), main->menuBar()->actions());
      for (QMenu* menu : window->findChildren<QMenu*>())
        check(window->objectName() + u'.' + menu->objectName(), menu->actions());
      for (QWidget* w : window->findChildren<QWidget*>())  // context menus of actions
        if (w->contextMenuPolicy() == Qt::ActionsContextMenu)
          check(window->objectName() + u'.' + w->objectName(), w->actions());
    }
    EXPECT_TRUE(faults.isEmpty()) << language << ":\n" << faults.join(u'\n').toStdString();
  }
  ApplyInterfaceLanguage(Folder(), QString());
  setup_.reset();
  users_.reset();
}

// A form made after the language was chosen shows it when it appears; the
// message dialog's buttons, Qt's own texts and the about box's fixed lines
// follow the language, and all of it goes back to English when English is
// chosen.
TEST_F(LanguageCoverage, LaterFormsMessageButtonsAndQtsOwnTextsFollowTheLanguage) {
  MakeInstallation();
  Tmainfrm& w = Start();
  const auto qt_cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  const auto message_yes = [] {
    std::unique_ptr<TMessageForm> box = MessDlgs::CreateMessageDialog(
        QStringLiteral("?"), mtConfirmation, {mbYes, mbNo}, MessDlgs::Look().language);
    auto* yes = box->findChild<QAbstractButton*>(QStringLiteral("Yes"));
    return yes ? yes->text() : QString();
  };
  QString about_line;  // the about box's line under its version line
  w.context->run_modal = [&](QDialog& form) {
    if (auto* about = dynamic_cast<Taboutfrm*>(&form))
      about_line = about->aboutlist->toPlainText().section(u'\n', 1, 1);
    return 0;
  };
  struct Case {
    const char* language;
    const char* setup_title;
    const char* qt_cancel;
    const char* yes;
    const char* about_line;
  };
  for (const Case& c :
       {Case{"German", "Tabelleneinrichtung", "Abbrechen", "Ja",
             "Software zur Verwaltung des Produktionsteil-Abnahmeverfahrens (PPAP)"},
        Case{"English", "Grid setup", "Cancel", "Yes",
             "Production Part Approval Process management software"}}) {
    SCOPED_TRACE(c.language);
    ApplyInterfaceLanguage(Folder(), QLatin1String(c.language));
    GridSetupDialog later(GridSetup(*w.productgrid), &w);
    later.show();
    EXPECT_EQ(later.windowTitle(), QString::fromUtf8(c.setup_title));
    EXPECT_EQ(qt_cancel(), QString::fromUtf8(c.qt_cancel));
    EXPECT_EQ(message_yes(), QString::fromUtf8(c.yes));
    w.aboutbtn->click();
    EXPECT_EQ(about_line, QString::fromUtf8(c.about_line));
  }
  ApplyInterfaceLanguage(Folder(), QString());
}

// The main window as a user sees it in German: no wider than in English, so
// a screen that shows the English window whole shows the German one whole.
TEST_F(LanguageCoverage, TheGermanWindowIsNoWiderThanTheEnglishOne) {
  MakeInstallation();
  Tmainfrm& w = Start();
  w.show();
  const auto widest = [&](const char* language) {
    ApplyInterfaceLanguage(Folder(), QLatin1String(language));
    int width = 0;
    for (int i = 0; i < w.tabs->count(); ++i) {  // each page laid out as it is shown
      w.tabs->setCurrentIndex(i);
      qvtest::RunPending();
      width = std::max(width, w.minimumSizeHint().width());
    }
    w.tabs->setCurrentIndex(0);
    return width;
  };
  const int english = widest("English");
  EXPECT_LE(widest("German"), english);
  ApplyInterfaceLanguage(Folder(), QString());
}

}  // namespace
