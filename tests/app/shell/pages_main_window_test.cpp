// What a user sees on the shown main window: the action plan page after an
// action is saved and after another part version is chosen, the counters,
// the log page's texts and icons, and where the keyboard focus is when a
// record dialog opens. Forms are shown for real and answered through the
// window's modal seam; the window is shown and its grids grabbed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <deque>

#include "app/action_plan.h"
#include "app/administration_page.h"
#include "app/help_menu.h"
#include "app/imports.h"
#include "app/lists_people.h"
#include "app/log_page.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "app/settings_dialog.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/form_steps.h"
#include "tests/support/process_holdings.h"

namespace {

using namespace qv;

class PagesMainWindow : public shell_test::ShellFixture {
 protected:
  Tmainfrm& Open() {
    MakeInstallation();
    Tmainfrm& w = Start();
    // The two one-shot timers of start-up run only when a test fires them: a
    // slow run (sanitizers, a loaded machine) would otherwise meet their
    // boxes in the middle of a command.
    w.starttimer->stop();
    w.logintimer->stop();
    w.resize(1200, 800);
    w.show();
    window_->context->run_modal = [this](QDialog& form) {
      const test_support::FormSteps::Step step = steps_.Next();
      if (!step) return 0;
      // The form as the user gets it: shown, active, its focus set.
      form.show();
      form.activateWindow();
      shell_test::App().processEvents();
      step(form);
      form.hide();
      return form.result();
    };
    return w;
  }
  ProductPage& Products() { return *window_->products; }
  ActionPlanPage& ActionPage() { return *window_->actionplan; }

  template <class Form>
  void Then(std::function<void(Form&)> fill) {
    steps_.Then<Form>(std::move(fill));
  }
  void Press(const char* name) {
    auto* button = window_->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
  }
  static void ClickRow(DataGrid* grid, int row, int column = 1) {
    shell_test::App().processEvents();
    grid->Model().SyncNow();
    ASSERT_LT(row, grid->model()->rowCount());
    emit grid->clicked(grid->model()->index(row, column));
  }
  void ShowTab(QWidget* page) {
    window_->tabs->setCurrentWidget(page);
    shell_test::App().processEvents();
  }
  // The texts a grid shows in one column, top to bottom.
  static QStringList Column(DataGrid* grid, int column) {
    shell_test::App().processEvents();
    grid->Model().SyncNow();
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
      out << grid->model()->index(r, column).data().toString();
    return out;
  }
  static int ColumnOf(DataGrid* grid, const QString& title) {
    for (int c = 0; c < grid->model()->columnCount(); ++c)
      if (grid->model()->headerData(c, Qt::Horizontal).toString() == title) return c;
    return -1;
  }
  void AddPart(const QString& part) {
    Then<Tproductfrm>([=](Tproductfrm& f) {
      f.partnumber->setText(part);
      f.status->setEditText(QStringLiteral("Open"));
      f.okbtnClick();
    });
    Press("tb_newproduct");
  }
  void AddAction(const QString& text, std::optional<QDate> deadline = std::nullopt) {
    Then<Tactionfrm>([=](Tactionfrm& f) {
      f.action->setText(text);
      if (deadline) {
        f.deadline->SetChecked(true);
        f.deadline->SetDate(*deadline);
      }
      f.okbtnClick();
    });
    Press("actionbtn");
  }
  std::string Counters() {
    ProductPage& p = Products();
    return (p.allaction->text() + u'/' + p.opens->text() + u'/' + p.expireds->text()).toStdString();
  }

  test_support::FormSteps steps_;
};

TEST_F(PagesMainWindow, ActionPlanShowsSavedActionsAndFollowsTheSelection) {
  Tmainfrm& w = Open();
  AddPart(QStringLiteral("P-1"));
  AddPart(QStringLiteral("P-2"));
  ASSERT_TRUE(steps_.empty());

  // Choose P-1 and add two actions, one due today (expired).
  ClickRow(w.productgrid, 0, 3);
  ASSERT_EQ(state_->Selected.part_number, "P-1");
  EXPECT_EQ(Counters(), "0/0/0");
  // Status bar panels show their whole text as a tip (a narrow panel cuts it).
  EXPECT_EQ(w.panels[2]->toolTip(), "P-1");
  EXPECT_EQ(w.panels[4]->toolTip(), state_->Selected.package_file);
  EXPECT_EQ(w.panels[0]->toolTip(), state_->CurrentUser);
  AddAction(QStringLiteral("Check drawing"));
  EXPECT_EQ(Counters(), "1/1/0");
  AddAction(QStringLiteral("Send samples"), QDate(2026, 12, 14));
  EXPECT_EQ(Counters(), "2/2/1");
  ASSERT_TRUE(steps_.empty());
  // The recount leaves the action table on its first record.
  EXPECT_EQ(Tbl(TableId::actiondb).RecNo(), 1);

  // The page shows its grid with both actions.
  ShowTab(ActionPage().Widget());
  DataGrid* grid = w.actiongrid;
  EXPECT_TRUE(grid->isVisible());
  const int action_column = ColumnOf(grid, QStringLiteral("AACTION"));
  ASSERT_GE(action_column, 0);
  EXPECT_EQ(Column(grid, action_column), QStringList({"Check drawing", "Send samples"}));
  EXPECT_GT(grid->viewport()->height(), 2 * grid->rowHeight(0));

  // The filters show what they say.
  ActionPage().closeditem->click();
  EXPECT_EQ(Column(grid, action_column), QStringList());
  ActionPage().openitem->click();
  EXPECT_EQ(Column(grid, action_column).size(), 2);
  ActionPage().allitem->click();
  EXPECT_EQ(Column(grid, action_column).size(), 2);

  // A click on a row enables Edit and Delete.
  EXPECT_FALSE(ActionPage().editactionbtn->isEnabled());
  ClickRow(grid, 1);
  EXPECT_TRUE(ActionPage().editactionbtn->isEnabled());
  EXPECT_TRUE(ActionPage().deleteactionbtn->isEnabled());

  // Another part version: Edit and Delete go off, the grid shows its actions.
  ShowTab(Products().Widget());
  ClickRow(w.productgrid, 1, 3);
  ASSERT_EQ(state_->Selected.part_number, "P-2");
  EXPECT_EQ(Counters(), "0/0/0");
  EXPECT_FALSE(ActionPage().editactionbtn->isEnabled());
  EXPECT_FALSE(ActionPage().deleteactionbtn->isEnabled());
  ShowTab(ActionPage().Widget());
  EXPECT_EQ(Column(grid, action_column), QStringList());
  AddAction(QStringLiteral("Only for P-2"));
  EXPECT_EQ(Counters(), "1/1/0");
  EXPECT_EQ(Column(grid, action_column), QStringList({"Only for P-2"}));
}

// The Log page: the description of each record shows, the FLAG column paints
// the category's icon, and no column opens wider than a share of the window.
TEST_F(PagesMainWindow, LogPageShowsTextsIconsAndReasonableWidths) {
  Tmainfrm& w = Open();
  AddPart(QStringLiteral("P-1"));
  ShowTab(w.logpage->Widget());
  DataGrid* grid = w.loggrid;
  const int text_column = ColumnOf(grid, QStringLiteral("LOGTEXT"));
  const int flag_column = ColumnOf(grid, QStringLiteral("FLAG"));
  ASSERT_GE(text_column, 0);
  ASSERT_GE(flag_column, 0);
  EXPECT_EQ(Column(grid, text_column), QStringList({"Login", "Product - P-1 - v0"}));
  for (int c = 0; c < grid->model()->columnCount(); ++c) EXPECT_LE(grid->columnWidth(c), 300) << c;
  // The description, a memo, gets the room of a wide text field.
  EXPECT_EQ(grid->columnWidth(text_column),
            grid->DefaultWidthFor(DataGrid::kMaxDefaultCharacters, QStringLiteral("LOGTEXT")));

  const QImage image = grid->viewport()->grab().toImage();
  // Run (orange) in the first row, Add (green) in the second.
  const auto has = [&](int row, const QColor& want) {
    const QRect cell = grid->visualRect(grid->model()->index(row, flag_column));
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right() && x < image.width(); ++x)
        if (image.pixelColor(x, y) == want) return true;
    return false;
  };
  EXPECT_TRUE(has(0, QColor(0xe0, 0x8e, 0x1b)));
  EXPECT_TRUE(has(1, QColor(0x2e, 0x9d, 0x3a)));
}

// Keys as the user presses them on the widget that has the focus.
void PressKey(QWidget* target, int key, const QString& text = QString()) {
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}
void Type(QWidget* target, const QString& text) {
  for (QChar c : text) PressKey(target, c.unicode(), QString(c));
}

// Every record dialog opens with the focus in its first input box, also
// when it was last left with a mouse click on OK; what the user types lands
// there; Enter is OK, Escape is Cancel; Tab leaves a comment box.
TEST_F(PagesMainWindow, DialogsOpenWithTheFocusInTheirFirstInputBox) {
  Tmainfrm& w = Open();
  // The product dialog: typing goes into the part number, Enter is OK (and
  // is refused for the missing status), Escape cancels.
  Then<Tproductfrm>([&](Tproductfrm& f) {
    EXPECT_EQ(f.focusWidget(), f.partnumber);
    Type(f.focusWidget(), QStringLiteral("ABC"));
    EXPECT_EQ(f.partnumber->text(), "ABC");
    f.comment->setFocus();
    PressKey(f.comment, Qt::Key_Tab);
    EXPECT_NE(f.focusWidget(), f.comment);
    EXPECT_FALSE(f.comment->toPlainText().contains(u'\t'));
    ui_.Clear();
    f.partnumber->setFocus();
    PressKey(f.partnumber, Qt::Key_Return);
    ASSERT_EQ(ui_.BoxTexts().size(), 1);
    EXPECT_EQ(ui_.BoxTexts()[0], Message(16) + QStringLiteral("\n\nStatus"));
    EXPECT_TRUE(f.isVisible());
    PressKey(f.focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(f.result(), QDialog::Rejected);
  });
  Press("tb_newproduct");
  ASSERT_TRUE(steps_.empty());
  EXPECT_TRUE(Tbl(TableId::productdb).IsEmpty());

  // List item and person dialogs, twice: the first time closed by a mouse
  // click on OK, which leaves the focus on the button.
  for (int round = 0; round < 2; ++round) {
    Then<Tlistfrm>([&](Tlistfrm& f) {
      EXPECT_EQ(f.focusWidget(), f.FirstInputBox());
      EXPECT_TRUE(f.focusWidget() == f.group || f.focusWidget() == f.item)
          << f.focusWidget()->metaObject()->className();
      f.group->setCurrentIndex(0);
      f.item->setText(QStringLiteral("Item %1").arg(round));
      f.okbtn->setFocus();
      f.okbtn->click();
    });
    Press("tb_newlist");
    Then<Tpeoplefrm>([&](Tpeoplefrm& f) {
      EXPECT_EQ(f.focusWidget(), f.pname);
      Type(f.focusWidget(), QStringLiteral("Ann%1").arg(round));
      f.okbtn->setFocus();
      f.okbtn->click();
    });
    Press("tb_newperson");
  }
  ASSERT_TRUE(steps_.empty());

  // The action dialog: its part number and version are fixed, so the focus
  // starts in the first box the user fills; Enter in a line box is OK.
  AddPart(QStringLiteral("P-9"));
  ClickRow(w.productgrid, 0, 3);
  Then<Tactionfrm>([&](Tactionfrm& f) {
    EXPECT_EQ(f.focusWidget(), f.FirstInputBox());
    EXPECT_EQ(f.FirstInputBox(), f.element);
    f.action->setFocus();
    Type(f.action, QStringLiteral("Measure"));
    PressKey(f.action, Qt::Key_Return);
    EXPECT_EQ(f.result(), QDialog::Accepted);
  });
  Press("actionbtn");
  ASSERT_TRUE(steps_.empty());
  EXPECT_EQ(Counters(), "1/1/0");
}

// Boxes take what their fields hold: no more characters than a text field,
// digits only in a number field; characters the tables' code page lacks are
// refused at OK with message 16 naming the field, and nothing is stored.
TEST_F(PagesMainWindow, BoxesTakeOnlyWhatTheirFieldsHold) {
  Open();
  const int part_length = Tbl(TableId::productdb).Fields()[product_fields::PARTNUMBER]->Size();
  ASSERT_GT(part_length, 0);
  Then<Tproductfrm>([&](Tproductfrm& f) {
    f.partnumber->clear();
    Type(f.partnumber, QString(part_length + 20, u'7'));
    EXPECT_EQ(f.partnumber->text(), QString(part_length, u'7'));
    f.samplesize->clear();
    Type(f.samplesize, QStringLiteral("1a2,b34"));
    EXPECT_EQ(f.samplesize->text(), "123");  // three digits: N(3)
    f.status->setEditText(QStringLiteral("Open"));
    f.pname->setEditText(QString::fromUtf8("Łódź"));
    ui_.Clear();
    f.okbtnClick();
    ASSERT_EQ(ui_.BoxTexts().size(), 1);
    // Named as the dialog labels the field, with what can't be stored.
    EXPECT_EQ(ui_.BoxTexts()[0], Message(16) + QString::fromUtf8("\n\nProduct Family: Ł, ź"));
    EXPECT_TRUE(f.isVisible());
    f.pname->setEditText(QString::fromUtf8("Lodz Müller"));
    f.okbtnClick();
    EXPECT_EQ(f.result(), QDialog::Accepted);
  });
  Press("tb_newproduct");
  ASSERT_TRUE(steps_.empty());
  TDataSet& db = Tbl(TableId::productdb);
  ASSERT_EQ(db.RecordCount(), 1);
  db.First();
  EXPECT_EQ(FieldText(db, product_fields::PARTNUMBER), QString(part_length, u'7'));
  EXPECT_EQ(FieldText(db, product_fields::SAMPLESIZE), "123");
  EXPECT_EQ(FieldText(db, product_fields::NAME), QString::fromUtf8("Lodz Müller"));
}

// A CSV import appends its rows behind the part version the user chose: the
// grid, Edit and New action stay on that part version, not on the last row
// imported, and a new action shows among its actions.
TEST_F(PagesMainWindow, ACsvImportLeavesTheChosenPartVersionCurrent) {
  Tmainfrm& w = Open();
  AddPart(QStringLiteral("P-1"));
  AddPart(QStringLiteral("P-2"));
  ClickRow(w.productgrid, 0, 3);
  ASSERT_EQ(state_->Selected.part_number, "P-1");

  QStringList header;
  for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
  WriteBytes(QStringLiteral("import/parts.csv"),
             header.join(u',').toLatin1() + "\r\n" +
                 "IMP-1,1,Open,,,,,,,,,,,,True,,,,,,\r\nIMP-2,1,Open,,,,,,,,,,,,True,,,,,,\r\n");
  ui_.AnswerChooser(File(QStringLiteral("import/parts.csv")));
  ShowTab(w.administration->Widget());
  Press("importcsvbtn");
  ASSERT_EQ(ui_.BoxTexts().size(), 1);
  EXPECT_EQ(ui_.BoxTexts()[0], Message(27) + QStringLiteral(" - (2)"));

  ShowTab(Products().Widget());
  EXPECT_EQ(Column(w.productgrid, 3), QStringList({"P-1", "P-2", "IMP-1", "IMP-2"}));
  TDataSet& products = Tbl(TableId::productdb);
  EXPECT_EQ(FieldText(products, product_fields::PARTNUMBER), "P-1");
  EXPECT_EQ(w.productgrid->currentIndex().row(), 0);

  AddAction(QStringLiteral("After the import"));
  ASSERT_TRUE(steps_.empty());
  EXPECT_EQ(Counters(), "1/1/0");
  ShowTab(ActionPage().Widget());
  const int part_column = ColumnOf(w.actiongrid, QStringLiteral("PARTNUMBER"));
  ASSERT_GE(part_column, 0);
  EXPECT_EQ(Column(w.actiongrid, part_column), QStringList({"P-1"}));
}

// The main commands run again and again, and again while every write of
// the tables fails (their OK handlers then raise): the window holds no more
// of the program folder's files than after the first round (descriptors,
// mappings, locks), and no file is left over.
TEST_F(PagesMainWindow, RepeatedAndFailingCommandsHoldNoMoreFiles) {
  Tmainfrm& w = Open();
  AddPart(QStringLiteral("P-1"));
  QStringList header;
  for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
  WriteBytes(QStringLiteral("import/good.csv"),
             header.join(u',').toLatin1() + "\r\nIMP-1,1,Open,,,,,,,,,,,,True,,,,,,\r\n");
  WriteBytes(QStringLiteral("import/bad.csv"), "A,B\r\n1,2\r\n");
  int part = 0;
  const auto round = [&] {
    AddPart(QStringLiteral("R-%1").arg(++part));
    ClickRow(w.productgrid, 0, 3);
    Then<Tlistfrm>([](Tlistfrm& f) {
      f.item->setText(QStringLiteral("Item"));
      f.okbtnClick();
    });
    Press("tb_newlist");
    Then<Tpeoplefrm>([](Tpeoplefrm& f) { f.cancelbtnClick(); });
    Press("tb_newperson");
    AddAction(QStringLiteral("Measure"));
    for (const char* csv : {"import/good.csv", "import/bad.csv"}) {
      ui_.AnswerChooser(File(QLatin1String(csv)));
      w.imports->importcsvbtnClick();
    }
    Products().fieldlist->setCurrentText(QStringLiteral("PARTNUMBER"));
    Products().filtervalue->setCurrentText(QStringLiteral("R"));
    Products().filterbtnClick();
    w.showinactive->click();
    w.showall->click();
    ShowTab(ActionPage().Widget());
    ShowTab(Products().Widget());
    EXPECT_TRUE(steps_.empty());
  };
  round();
  const std::string folder = Folder().toStdString();
  const test_support::Holdings before = test_support::HoldingsIn(folder);
  for (int i = 0; i < 4; ++i) round();
  test_support::ExpectHoldsNothingMore(folder, before, "repeated");
  // What the window holds open stays its own: a program it starts for the
  // user (an updater, a viewer) does not inherit it.
  EXPECT_EQ(test_support::InheritedByChildren(folder), std::vector<std::string>{});
  {
    test_support::FileSizeLimit no_writes(1);
    for (int i = 0; i < 2; ++i) round();
  }
  QFile::remove(File(qv::kErrorLogFileName));  // the failures' report, not a leftover
  test_support::ExpectHoldsNothingMore(folder, before, "failing");
}

// A refused field is named by the caption the dialog shows, in the
// interface language chosen.
TEST_F(PagesMainWindow, RefusalsNameTheFieldInTheChosenLanguage) {
  Open();
  for (const auto& row :
       {std::pair<const char*, const char*>{"German", "Listengruppe"}, {"", "List group"}}) {
    const char* language = row.first;
    const char* caption = row.second;
    ApplyInterfaceLanguage(Folder(), QLatin1String(language));
    Then<Tlistfrm>([&](Tlistfrm& f) {
      f.group->setEditText(QString());
      f.item->setText(QStringLiteral("Item"));
      ui_.Clear();
      f.okbtnClick();
      EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(16) + "\n\n" + QLatin1String(caption)})
          << language;
      f.cancelbtnClick();
    });
    Press("tb_newlist");
    ASSERT_TRUE(steps_.empty());
  }
}

// On a screen 1024 pixels wide, in English and in German, every button and
// tick of the top panel and of every page lies whole inside the window: rows
// of commands wrap instead of running off the right edge.
TEST_F(PagesMainWindow, EveryCommandIsInViewOnANarrowScreen) {
  Tmainfrm& w = Open();
  for (const char* language : {"English", "German"}) {
    ApplyInterfaceLanguage(Folder(), QLatin1String(language));
    w.resize(1024, 740);
    for (int page = 0; page < w.tabs->count(); ++page) {
      ShowTab(w.tabs->widget(page));
      EXPECT_LE(w.width(), 1024) << language;
      const QRect window = w.rect();
      QList<QAbstractButton*> shown = w.toppanel->findChildren<QAbstractButton*>();
      shown += w.tabs->widget(page)->findChildren<QAbstractButton*>();
      for (QAbstractButton* b : shown) {
        if (!b->isVisible()) continue;
        const QRect at(b->mapTo(&w, QPoint(0, 0)), b->size());
        EXPECT_TRUE(window.contains(at))
            << language << " page " << page << ": " << b->objectName().toStdString() << " at "
            << at.x() << "+" << at.width();
      }
    }
  }
  ApplyInterfaceLanguage(Folder(), QString());
}

// The names and captions the user and the language files find.
TEST_F(PagesMainWindow, ExitButtonsAndTheActivityGroup) {
  Tmainfrm& w = Open();
  auto* exit = w.toppanel->findChild<QPushButton*>(QStringLiteral("exitbtn"));
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit, w.exitbtn);
  int exits_on_administration = 0;
  for (QPushButton* b : w.administration->Widget()->findChildren<QPushButton*>())
    if (b->text() == QLatin1String("Exit")) ++exits_on_administration;
  EXPECT_EQ(exits_on_administration, 0);
  auto* activity = Products().Widget()->findChild<QGroupBox*>(QStringLiteral("activitygrp"));
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(activity->title(), "Displayed records (Activity)");
}

}  // namespace
