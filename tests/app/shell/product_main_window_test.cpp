// Part versions, lists and people through the real main window: its
// buttons, menu items, grids and radio buttons drive the pages; forms are
// answered through the window's modal seam, message boxes by the scripted
// interaction; what is stored is read back from the tables and files.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <deque>

#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/form_steps.h"
#include "tests/support/qt_bytes.h"

namespace {

using namespace qv;
using namespace qv::product_fields;

// Open builds the installation, starts the window and hands each modal form it opens to steps_, so
// a test queues a form's step with Then before pressing the command that opens that form; the
// steps are used in the order they were queued.
class ProductMainWindow : public shell_test::ShellFixture {
 protected:
  Tmainfrm& Open() {
    MakeInstallation();
    Tmainfrm& w = Start();
    w.resize(1200, 800);
    // The form is answered by steps_.Answer without the window being shown; the window is shown
    // only later, for the painting checks.
    window_->context->run_modal = [this](QDialog& form) { return steps_.Answer(form); };
    return w;
  }
  ProductPage& Products() { return *window_->products; }

  template <class Form>
  void Then(std::function<void(Form&)> fill) {
    steps_.Then<Form>(std::move(fill));
  }
  // Looks only under the top panel and, unlike a real click, does not check that the button is
  // enabled; the ASSERT ends the test when the name is not found.
  void Press(const char* name) {
    auto* button = window_->toppanel->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  // Each item's text is compared with its '&' mnemonic markers removed, so "&New product" matches
  // "New product"; the first match is triggered, and the test fails when no menu holds the text.
  void Menu(const char* text) {
    for (QAction* m : window_->menuBar()->actions())
      if (m->menu())
        for (QAction* a : m->menu()->actions())
          if (QString(a->text()).remove(u'&') == QLatin1String(text)) return a->trigger();
    FAIL() << text;
  }
  // A click on a row of the product grid (the grid's cell click).
  void ClickRow(int row, int column = 3) {
    shell_test::App().processEvents();
    DataGrid* grid = window_->productgrid;
    grid->Model().SyncNow();
    emit grid->clicked(grid->model()->index(row, column));
  }
  // Walks the product table from its first to its last record, building PARTNUMBER_VERSION keys
  // such as "ABC_1"; because the walk follows the table's active filter, the filter tests read
  // their results here.
  QStringList Keys() {
    QStringList keys;
    TDataSet& db = Tbl(TableId::productdb);
    const int at = CurrentRecNo(db);
    for (db.First(); !db.Eof(); db.Next())
      keys << FieldText(db, PARTNUMBER) + u'_' + FieldText(db, VERSION);
    // Restores the record that was current before the walk, so reading the keys does not change
    // the selection; a record number of 0 or less is left as it is.
    if (at > 0) db.SetRecNo(at);
    return keys;
  }
  static QByteArray Utf16File(const QStringList& lines) { return test_support::Utf16File(lines); }
  // `list` is the index of the group chosen in the form's group box, such as lists::Status.
  void AddItem(int list, const QString& text) {
    Then<Tlistfrm>([=](Tlistfrm& f) {
      f.group->setCurrentIndex(list);
      f.item->setText(text);
      f.okbtnClick();
    });
    Press("tb_newlist");
  }

  test_support::FormSteps steps_;
};

TEST_F(ProductMainWindow, ListsPeopleAndPartVersionsThroughTheWindow) {
  Tmainfrm& w = Open();
  ASSERT_TRUE(state_->IsAdmin);
  // The pages took the grids' places on the tabs.
  EXPECT_EQ(w.tabs->indexOf(window_->lists->Widget()), 4);
  EXPECT_EQ(w.tabs->tabText(4), "List Manager");
  EXPECT_EQ(w.tabs->indexOf(window_->people->Widget()), 5);
  EXPECT_EQ(w.tabs->tabText(5), "People");
  for (const auto& [grid, page] :
       {std::pair<QWidget*, QWidget*>{w.productgrid, Products().Widget()},
        {w.listgrid, window_->lists->Widget()},
        {w.peoplegrid, window_->people->Widget()}})
    EXPECT_TRUE(grid->isVisibleTo(page)) << grid->objectName().toStdString();
  EXPECT_EQ(w.tabs->count(), 8);

  // These three status items are the only ones, which is why each product form below checks for
  // exactly 3 status choices.
  for (const char* s : {"Approved", "Interim", "Rejected"}) AddItem(lists::Status, s);
  AddItem(lists::Customer, "Acme");
  AddItem(lists::Contacts, "O'Neil");
  AddItem(lists::PeopleGroups, "Quality");
  Then<Tpeoplefrm>([](Tpeoplefrm& f) {
    f.pname->setText("Ann");
    // Index 0 is "Quality", the only people group added above.
    f.pgroup->setCurrentIndex(0);  // offered from list 6
    f.involved->setChecked(true);
    f.rcreate->setChecked(true);
    f.okbtnClick();
  });
  Press("tb_newperson");
  // Ann is offered as a creator because the form's rcreate box was ticked.
  EXPECT_EQ(window_->people->CreatorChoices(), QStringList({"Ann"}));

  // New part versions from the File menu and the top panel.
  const auto new_part = [&](const QString& part, int status, int clicks, bool contact) {
    Then<Tproductfrm>([=](Tproductfrm& f) {
      EXPECT_EQ(f.status->count(), 3);
      f.partnumber->setText(part);
      for (int i = 0; i < clicks; ++i) f.upversionClick();
      f.status->setCurrentIndex(status);
      f.customer->setCurrentIndex(0);
      if (contact) f.contact->setCurrentIndex(0);
      f.createdby->setCurrentIndex(0);
      f.okbtnClick();
    });
  };
  // The step is queued first; the menu command then opens the form that consumes it.
  new_part("ABC", 0, 1, true);
  Menu("New product");
  new_part("XYZ", 1, 0, false);
  Press("tb_newproduct");
  new_part("DEF", 2, 2, true);
  Press("tb_newproduct");
  ASSERT_TRUE(steps_.empty());
  EXPECT_EQ(Keys(), QStringList({"ABC_1", "XYZ_0", "DEF_2"}));
  TDataSet& db = Tbl(TableId::productdb);
  db.First();
  EXPECT_EQ(FieldText(db, CONTACT), "O'Neil");
  EXPECT_EQ(FieldText(db, CREATEDBY), "Ann");
  // After the three saves, the part panel shows the last part saved.
  EXPECT_EQ(w.panels[2]->text(), "DEF");

  // Select XYZ with a click, Edit by double click: a reminder due today.
  ClickRow(1);
  EXPECT_EQ(state_->Selected.Key(), "XYZ_0");
  EXPECT_EQ(w.panels[4]->text(), state_->Selected.package_file);
  EXPECT_TRUE(Products().editproductbtn->isEnabled());
  Then<Tproductfrm>([](Tproductfrm& f) {
    EXPECT_EQ(f.partnumber->text(), "XYZ");
    f.deadline->Editor()->setDate(QDate(2026, 12, 10));
    f.okbtnClick();
  });
  emit w.productgrid->doubleClicked(w.productgrid->model()->index(1, 3));
  // First then Next puts the table on its second record, XYZ_0, to read the stored deadline.
  db.First();
  db.Next();
  EXPECT_EQ(FieldDate(db, DEADLINE), QDate(2026, 12, 10));

  // New version of ABC: the original is deactivated on Yes.
  ClickRow(0);
  // The Yes answer for the deactivation box is queued before the command that asks it.
  ui_.AnswerBox(mrYes);
  Then<Tproductfrm>([](Tproductfrm& f) {
    f.status->setCurrentIndex(0);
    f.okbtnClick();
  });
  Products().makenewversionbtn->click();
  EXPECT_EQ(Keys(), QStringList({"ABC_1", "XYZ_0", "DEF_2", "ABC_2"}));
  // prodactive.dat holds the active keys as UTF-16 lines; ABC_1 is no longer among them after the
  // Yes.
  EXPECT_EQ(ReadBytes("prodactive.dat"), Utf16File({"XYZ_0", "DEF_2", "ABC_2"}));

  // Painting: the overdue XYZ row on red, the inactive ABC_1 without it.
  w.show();
  shell_test::App().processEvents();
  const QImage image = w.productgrid->viewport()->grab().toImage();
  const QRect xyz = w.productgrid->visualRect(w.productgrid->model()->index(1, 3));
  const QRect abc = w.productgrid->visualRect(w.productgrid->model()->index(0, 3));
  // Checks that the sampled point, 60 pixels into the cell, lies inside the grabbed image before
  // its colour is compared.
  ASSERT_TRUE(image.rect().contains(QPoint(xyz.left() + 60, xyz.center().y())));
  EXPECT_EQ(image.pixelColor(xyz.left() + 60, xyz.center().y()), QColor(255, 0, 0));
  EXPECT_NE(image.pixelColor(abc.left() + 60, abc.center().y()), QColor(255, 0, 0));
  // Status colours in the text, status icons in S_FLAG (column 1).
  const auto has = [&](int row, int column, auto pick) {
    const QRect cell = w.productgrid->visualRect(w.productgrid->model()->index(row, column));
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right() && x < image.width(); ++x)
        if (pick(image.pixelColor(x, y))) return true;
    return false;
  };
  const auto greenish = [](const QColor& c) {
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
  };
  const auto reddish = [](const QColor& c) {
    return c.red() > c.green() + 100 && c.red() > c.blue() + 100;
  };
  // Accepts a mid grey: red between 101 and 159, with the three channels within 8 of each other.
  const auto greyish = [](const QColor& c) {
    return c.red() < 160 && qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 8 &&
           c.red() > 100;
  };
  EXPECT_TRUE(has(0, 5, greenish));  // ABC_1 "Approved"
  EXPECT_TRUE(has(0, 1, greyish));   // inactive icon
  EXPECT_TRUE(has(2, 5, reddish));   // DEF_2 "Rejected"
  EXPECT_TRUE(has(2, 1, reddish));   // rejected icon
  EXPECT_FALSE(has(2, 2, reddish));  // no attachment icon
  w.hide();

  // The audit entries in the order the commands ran: list items, the person, three new parts, the
  // XYZ edit, then the new ABC version.
  const std::vector<std::pair<QString, QString>> expected = {
      {"Add", "List - Status - Approved"}, {"Add", "List - Status - Interim"},
      {"Add", "List - Status - Rejected"}, {"Add", "List - Customer/Supplier - Acme"},
      {"Add", "List - Contacts - O'Neil"}, {"Add", "List - People Groups - Quality"},
      {"Add", "People - Ann - Quality"},   {"Add", "Product - ABC - v1"},
      {"Add", "Product - XYZ - v0"},       {"Add", "Product - DEF - v2"},
      {"Modify", "Product - XYZ - v0"},    {"Add", "Product - ABC - v2"}};
  std::vector<std::pair<QString, QString>> logged;
  // The "Run" entries are dropped, leaving only the entries written by the commands above.
  for (const auto& r : Audit())
    if (r.first != "Run") logged.push_back(r);
  EXPECT_EQ(logged, expected);
}

TEST_F(ProductMainWindow, FiltersSearchDeleteAndAdministratorCommands) {
  MakeInstallation();
  const QString table = Table("product_v1.dbf");
  const struct {
    const char* part;
    const char* version;
    const char* contact;
    bool active;
  } rows[] = {{"ABC", "1", "O'Neil", false},
              {"ABC", "2", "O'Neil", true},
              {"XYZ", "0", "Smith", true},
              {"OLD", "4", "O'Neil", false}};
  // The rows are written to the table file before Open, so the window loads them at start.
  for (const auto& r : rows)
    AppendRecord(table, {{RECID, "1"},
                         {PARTNUMBER, r.part},
                         {VERSION, r.version},
                         {STATUS, "Approved"},
                         {CONTACT, r.contact},
                         {ACTIVE, r.active ? "T" : "F"}});
  Tmainfrm& w = Open();
  ProductPage& page = Products();

  // The activity filter through the window's radio buttons.
  w.showactive->click();
  EXPECT_EQ(Keys(), QStringList({"ABC_2", "XYZ_0"}));
  w.showinactive->click();
  EXPECT_EQ(Keys(), QStringList({"ABC_1", "OLD_4"}));

  // The field filter with a quote in the value; the window's "All" follows.
  page.fieldlist->setCurrentIndex(page.fieldlist->findText("CONTACT"));
  // Choosing a field to filter on switches the window's activity radio buttons back to All.
  EXPECT_TRUE(w.showall->isChecked());
  page.filtervalue->setCurrentText("O'Neil");
  page.filterbtn->click();
  // The quote in the value is doubled inside the filter expression.
  EXPECT_EQ(Tbl(TableId::productdb).Filter(), "CONTACT='O''Neil'");
  EXPECT_EQ(Keys(), QStringList({"ABC_1", "ABC_2", "OLD_4"}));

  // The record search.
  w.showall->click();
  // The prompt answer "xyz" lands the table on the record XYZ.
  ui_.AnswerPrompt(QStringLiteral("xyz"));
  page.searchbtn->click();
  EXPECT_EQ(FieldText(Tbl(TableId::productdb), PARTNUMBER), "XYZ");

  // A plain user: message 10 for delete, part number change, reactivation.
  ClickRow(0);
  // The user's rights are changed directly in the shared state, without logging in again.
  state_->IsAdmin = false;
  ui_.Clear();
  page.deleteproductbtn->click();
  page.Partnumbermodification1->trigger();
  page.SetThisRecordtobeActive1->trigger();
  // Each of the three refused commands shows exactly one box.
  EXPECT_EQ(ui_.BoxTexts(), QStringList({Message(10), Message(10), Message(10)}));

  // The administrator: reactivation, part number change, delete.
  state_->IsAdmin = true;
  ui_.Clear();
  // Yes answers the reactivation box; "ABD" then answers the prompt of the part number change,
  // both for the ABC_1 row clicked above.
  ui_.AnswerBox(mrYes);
  page.SetThisRecordtobeActive1->trigger();
  ui_.AnswerPrompt(QStringLiteral("ABD"));
  page.Partnumbermodification1->trigger();
  EXPECT_EQ(Keys(), QStringList({"ABD_1", "ABC_2", "XYZ_0", "OLD_4"}));
  EXPECT_EQ(w.panels[2]->text(), "ABD");
  // The renamed and reactivated ABD_1 is now listed as active.
  EXPECT_EQ(ReadBytes("prodactive.dat"), Utf16File({"ABD_1", "ABC_2", "XYZ_0"}));

  // Row 2 is XYZ_0 in the order ABD_1, ABC_2, XYZ_0, OLD_4.
  ClickRow(2);
  ui_.AnswerBox(mrYes);
  page.deleteproductbtn->click();
  EXPECT_EQ(Keys(), QStringList({"ABD_1", "ABC_2", "OLD_4"}));
  // With the deleted record gone nothing is selected, so Delete is off.
  EXPECT_FALSE(page.deleteproductbtn->isEnabled());
  EXPECT_EQ(Audit().back(), std::make_pair(QString("Delete"), QString("Product - XYZ - v0")));
  EXPECT_EQ(ReadBytes("prodactive.dat"), Utf16File({"ABD_1", "ABC_2"}));

  // prodactive.dat is the same under every filter.
  for (QRadioButton* r : {w.showactive, w.showinactive, w.showall}) {
    r->click();
    page.MakeProductList();
    EXPECT_EQ(ReadBytes("prodactive.dat"), Utf16File({"ABD_1", "ABC_2"}));
  }
}

TEST_F(ProductMainWindow, DuplicatePartVersionsAreReportedAtStart) {
  MakeInstallation();
  const QString table = Table("product_v1.dbf");
  // ABC version 1 is appended three times, XYZ version 1 once.
  for (const char* part : {"ABC", "XYZ", "ABC", "ABC"})
    AppendRecord(table, {{PARTNUMBER, part}, {VERSION, "1"}, {ACTIVE, "T"}});
  Open();
  const QString warning = Message(52) + " : ABC_1";
  // One warning for each of the two extra copies of ABC_1, while the product list keeps each key
  // only once.
  EXPECT_EQ(ui_.BoxTexts().filter(Message(52)), QStringList({warning, warning}));
  EXPECT_EQ(Products().prodlist(), QStringList({"ABC_1", "XYZ_1"}));
}

}  // namespace
