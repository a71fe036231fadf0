// Action plans over tables made by the installation builder: the action
// dialog's storing, the open and expired counts of the selected part
// version, the page's filters, delete and the grid's painting.
#include <gtest/gtest.h>

// Designated initializers name only what a case needs; the rest keep their
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <QImage>

#include "app/action_plan.h"
#include "app/audit_log.h"
#include "app/logic/record_fields.h"
#include "platform/ui/data_grid.h"
#include "tests/app/product_fixture.h"

namespace {

using qv::ActionPlanPage;
using qv::Tactionfrm;

const QDate kToday(2026, 12, 14);  // the fixture's clock

class ActionPlanTest : public qvtest::PartsFixture {
 protected:
  ActionPlanTest() {
    form_ = std::make_unique<Tactionfrm>(pages_->context);
    page_ = std::make_unique<ActionPlanPage>(pages_->context, *form_);
    grid_ = page_->Grid();
    AddPart({.part = "P-1"});
    AddPart({.part = "P-2"});
  }
  ~ActionPlanTest() override {
    page_.reset();
    form_.reset();
  }

  struct ActionSpec {
    QString action;
    std::optional<QDate> deadline;
    bool closed = false;
    std::optional<QDate> closed_on;
  };
  void Fill(Tactionfrm& f, const ActionSpec& a) {
    f.action->setText(a.action);
    if (a.deadline) {
      f.deadline->SetChecked(true);
      f.deadline->SetDate(*a.deadline);
    }
    f.closed->setChecked(a.closed);
    if (a.closed_on) {
      f.closedon->SetChecked(true);
      f.closedon->SetDate(*a.closed_on);
    }
  }
  // New action for the selected part version through New and OK.
  void AddAction(const ActionSpec& a) {
    OnForm<Tactionfrm>([&](Tactionfrm& f) {
      Fill(f, a);
      f.okbtnClick();
    });
    page_->addactionbtnClick();
  }
  TDataSet& Actions() { return Table(qv::TableId::actiondb); }
  // The AACTION texts the action table shows, in order.
  QStringList Shown() {
    QStringList out;
    TDataSet& db = Actions();
    for (db.First(); !db.Eof(); db.Next()) out << qv::FieldText(db, qv::action_fields::AACTION);
    return out;
  }
  void GoTo(const QString& action) {
    TDataSet& db = Actions();
    for (db.First(); !db.Eof(); db.Next())
      if (qv::FieldText(db, qv::action_fields::AACTION) == action) return;
    FAIL() << action.toStdString();
  }
  std::pair<QString, QString> Labels() { return {Page().opens->text(), Page().expireds->text()}; }

  // P-1_0: today (expired), tomorrow, closed with a past deadline, none;
  // P-2_0: one expired action.
  void AddTheActions() {
    Select("P-2_0");
    AddAction({.action = "other", .deadline = kToday.addDays(-3)});
    Select("P-1_0");
    AddAction({.action = "today", .deadline = kToday});
    AddAction({.action = "tomorrow", .deadline = kToday.addDays(1)});
    AddAction({.action = "closed", .deadline = kToday.addDays(-10), .closed = true});
    AddAction({.action = "none"});
  }

  std::unique_ptr<Tactionfrm> form_;
  std::unique_ptr<ActionPlanPage> page_;
  qv::DataGrid* grid_;
};

TEST_F(ActionPlanTest, OpenAndExpiredCountsOfTheSelectedPartVersion) {
  EXPECT_FALSE(page_->addactionbtn->isEnabled());
  AddTheActions();
  // The recount after each OK: the last one saw three open, one expired.
  EXPECT_EQ(Labels(), std::make_pair(QString("3"), QString("1")));
  Select("P-2_0");
  EXPECT_EQ(state_->Selected.ActionCountAll, 1);
  Select("P-1_0");
  EXPECT_EQ(state_->Selected.ActionCountAll, 4);
  EXPECT_EQ(state_->Selected.ActionCountOpen, 3);
  EXPECT_EQ(state_->Selected.ActionCountExpired, 1);
  EXPECT_EQ(Labels(), std::make_pair(QString("3"), QString("1")));
  EXPECT_TRUE(page_->addactionbtn->isEnabled());

  // Counts after OK cover all actions of the part version, whatever the
  // page shows: under "Closed" the reopened action joins the open ones.
  page_->closeditem->click();
  EXPECT_EQ(Shown(), QStringList({"closed"}));
  GoTo("closed");
  OnForm<Tactionfrm>([](Tactionfrm& f) {
    f.closed->setChecked(false);
    f.okbtnClick();
  });
  page_->editactionbtnClick();
  EXPECT_EQ(state_->Selected.ActionCountOpen, 4);
  EXPECT_EQ(state_->Selected.ActionCountExpired, 2);
  EXPECT_EQ(Labels(), std::make_pair(QString("4"), QString("2")));
  EXPECT_EQ(state_->Selected.ActionCountAll, 4);  // not recounted by OK
}

TEST_F(ActionPlanTest, ClosedOpenAndAllFiltersAndThePartFilterComingBack) {
  AddTheActions();
  page_->openitem->click();
  EXPECT_EQ(Shown(), QStringList({"other", "today", "tomorrow", "none"}));
  page_->closeditem->click();
  EXPECT_EQ(Shown(), QStringList({"closed"}));
  page_->allitem->click();
  EXPECT_EQ(Shown(), QStringList({"other", "today", "tomorrow", "closed", "none"}));
  EXPECT_TRUE(page_->allitem->isChecked());
  Select("P-2_0");
  EXPECT_EQ(Shown(), QStringList({"other"}));
  for (QRadioButton* r : {page_->allitem, page_->closeditem, page_->openitem})
    EXPECT_FALSE(r->isChecked());
  // A part number with a quote stays one value in the part filter.
  AddPart({.part = "O'Neil"});
  Select("O'Neil_0");
  AddAction({.action = "quoted"});
  EXPECT_EQ(Shown(), QStringList({"quoted"}));
}

TEST_F(ActionPlanTest, PaintingOfTheFlagColumnAndExpiredRows) {
  struct Case {
    const char* field;
    bool closed;
    std::optional<QDate> deadline;
    int picture;
    bool overdue;
  } cases[] = {
      {"FLAG", false, kToday, 2, true},  // deadline today: expired
      {"AACTION", false, kToday, -1, true},
      {"FLAG", false, kToday.addDays(1), 2, false},
      {"FLAG", true, kToday.addDays(-5), 0, false},  // closed: never expired
      {"AACTION", false, std::nullopt, -1, false},   // no deadline: never expired
  };
  for (const Case& c : cases) {
    const qv::ActionCellPaint p =
        qv::PaintOfActionCell(c.field, "P-1", c.closed, c.deadline, kToday);
    EXPECT_EQ(p.picture, c.picture) << c.field;
    EXPECT_EQ(p.overdue, c.overdue) << c.field;
  }
  const qv::ActionCellPaint none = qv::PaintOfActionCell("FLAG", "", false, kToday, kToday);
  EXPECT_EQ(none.picture, -1);
  EXPECT_FALSE(none.overdue);

  // The grid itself: the expired row is red, the other is not.
  Select("P-1_0");
  AddAction({.action = "late", .deadline = kToday});
  AddAction({.action = "fine", .deadline = kToday.addDays(2)});
  grid_->resize(900, 300);
  qvtest::RunPending();
  // The selected row shows as selected, also over the page's colours.
  grid_->selectRow(1);
  qvtest::RunPending();
  const QImage image = grid_->grab().toImage();
  const auto cell_colour = [&](int row) {
    const QRect r = grid_->visualRect(grid_->model()->index(row, 2));  // VERSION
    const QPoint at = grid_->viewport()->mapTo(grid_, r.topLeft() + QPoint(2, 2));
    return QColor(image.pixel(at));
  };
  EXPECT_EQ(cell_colour(0), QColor(255, 0, 0));
  EXPECT_NE(cell_colour(1), QColor(255, 0, 0));
  EXPECT_EQ(cell_colour(1), grid_->palette().color(QPalette::Highlight));
  grid_->selectRow(0);
  qvtest::RunPending();
  const QImage selected = grid_->grab().toImage();
  const QRect r = grid_->visualRect(grid_->model()->index(0, 2));
  EXPECT_EQ(QColor(selected.pixel(grid_->viewport()->mapTo(grid_, r.topLeft() + QPoint(2, 2)))),
            grid_->palette().color(QPalette::Highlight));
}

TEST_F(ActionPlanTest, DialogStoresCreatorOnceAndModifierEveryTime) {
  Select("P-1_0");
  clock_.Set(QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
  AddAction({.action = "first", .closed = true});  // closed without a date
  TDataSet& db = Actions();
  db.First();
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::PARTNUMBER), QStringLiteral("P-1"));
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::VERSION), QStringLiteral("0"));
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::ACREATEDBY), QStringLiteral("tester"));
  EXPECT_EQ(qv::FieldDate(db, qv::action_fields::ACREATEDON), QDate(2026, 12, 1));
  EXPECT_EQ(qv::FieldDate(db, qv::action_fields::ACLOSEDON), std::nullopt);  // ACLOSEDON blank
  EXPECT_EQ(qv::FieldDate(db, qv::action_fields::ADEADLINE), std::nullopt);  // no deadline
  EXPECT_TRUE(qv::FieldFlag(db, qv::action_fields::CLOSED));

  clock_.Set(QDateTime(kToday, QTime(9, 0)));
  state_->CurrentUser = QStringLiteral("editor");
  OnForm<Tactionfrm>([](Tactionfrm& f) {
    EXPECT_TRUE(f.editactiondb);
    EXPECT_FALSE(f.deadline->Checked());
    EXPECT_EQ(f.deadline->Date(), kToday);
    f.reference->setText(QStringLiteral("REF"));
    f.okbtnClick();
  });
  page_->editactionbtnClick();
  db.First();
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::ACREATEDBY), QStringLiteral("tester"));
  EXPECT_EQ(qv::FieldDate(db, qv::action_fields::ACREATEDON), QDate(2026, 12, 1));
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::AMODIFBY), QStringLiteral("editor"));
  EXPECT_EQ(qv::FieldDate(db, qv::action_fields::AMODIFON), kToday);
  EXPECT_EQ(qv::FieldText(db, qv::action_fields::AREFERENCE), QStringLiteral("REF"));

  // Edit, then New: OK appends; the edited action stays as it was.
  AddAction({.action = "second"});
  EXPECT_EQ(Shown(), QStringList({"first", "second"}));
  ASSERT_EQ(audit_.size(), 5u);  // two parts, add, modify, add
  EXPECT_EQ(audit_[2].category, QStringLiteral("Add"));
  EXPECT_EQ(audit_[2].text, QStringLiteral("Action - P-1 - first"));
  EXPECT_EQ(audit_[3].category, QStringLiteral("Modify"));
}

// OK of an edit whose action left the table meanwhile must neither add the
// form's values as a new action nor write them over the action the table
// stands on now.
TEST_F(ActionPlanTest, EditWhoseActionIsGoneStoresNothing) {
  const struct {
    QStringList actions;
    QStringList left;
  } cases[] = {
      {{"first"}, {}},
      {{"first", "second"}, {"second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions.join(u',').toStdString());
    Select("P-1_0");
    TDataSet& db = Actions();
    while (!db.IsEmpty()) db.Delete();
    for (const QString& a : c.actions) AddAction({.action = a});
    db.First();
    const size_t audited = audit_.size();
    OnForm<Tactionfrm>([&](Tactionfrm& f) {
      EXPECT_TRUE(f.editactiondb);
      db.Delete();
      f.reference->setText(QStringLiteral("REF"));
      f.okbtnClick();
    });
    page_->editactionbtnClick();
    EXPECT_EQ(Shown(), c.left);
    for (db.First(); !db.Eof(); db.Next())
      EXPECT_NE(qv::FieldText(db, qv::action_fields::AREFERENCE), QStringLiteral("REF"));
    EXPECT_EQ(audit_.size(), audited);
  }
}

TEST_F(ActionPlanTest, MissingFieldsAndFailedSavesKeepTheDialogOpen) {
  Select("P-1_0");
  OnForm<Tactionfrm>([&](Tactionfrm& f) {
    f.okbtnClick();  // no action text
    EXPECT_EQ(Boxes(), QStringList({Msg(16) + "\n\nAction"}));
    f.version->setText(QStringLiteral("x"));  // not a number: the store fails
    f.action->setText(QStringLiteral("a"));
    f.okbtnClick();
    EXPECT_EQ(f.result(), 0);
    EXPECT_EQ(Actions().State(), dsBrowse);  // nothing pending
    f.version->setText(QStringLiteral("0"));
    f.okbtnClick();
  });
  page_->addactionbtnClick();
  ASSERT_EQ(Boxes().size(), 2);
  EXPECT_TRUE(Boxes()[1].startsWith(QStringLiteral("EConvertError: ")));
  EXPECT_TRUE(state_->Errors().Lines().last().startsWith(QStringLiteral("ActionFrmOkBtn/")));
  EXPECT_EQ(Shown(), QStringList({"a"}));
}

TEST_F(ActionPlanTest, DeleteNeedsAnAdministratorAndLeavesTheCounts) {
  Select("P-1_0");
  AddAction({.action = "one", .deadline = kToday});
  AddAction({.action = "two"});
  GoTo("one");
  page_->actiongridCellClick();
  EXPECT_TRUE(page_->deleteactionbtn->isEnabled());
  state_->IsAdmin = false;
  ui_.Clear();
  page_->deleteactionbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  EXPECT_EQ(Shown(), QStringList({"one", "two"}));

  state_->IsAdmin = true;
  GoTo("one");
  ui_.AnswerBox(mrNo);
  page_->deleteactionbtnClick();
  EXPECT_EQ(Shown().size(), 2);
  GoTo("one");
  ui_.AnswerBox(mrYes);
  page_->deleteactionbtnClick();
  EXPECT_EQ(Shown(), QStringList({"two"}));
  EXPECT_EQ(audit_.back().category, QStringLiteral("Delete"));
  EXPECT_EQ(audit_.back().text, QStringLiteral("Action - P-1 - one"));
  EXPECT_FALSE(page_->editactionbtn->isEnabled());
  EXPECT_EQ(Labels(), std::make_pair(QString("2"), QString("1")));  // until the next recount
}

TEST_F(ActionPlanTest, ChoicesComeFromTheListsAndInvolvedActivePeople) {
  AddListItem(qv::lists::PPAPElement, QStringLiteral("Drawing"));
  AddListItem(qv::lists::ActionStatus, QStringLiteral("Waiting"));
  AddListItem(qv::lists::Status, QStringLiteral("Approved"));
  AddPerson({.name = "Ann", .group = "QA"});
  AddPerson({.name = "Bob", .group = "QA", .active = false});
  AddPerson({.name = "Cy", .group = "QA", .involved = false});
  Select("P-1_0");
  OnForm<Tactionfrm>([](Tactionfrm& f) {
    EXPECT_EQ(f.element->count(), 1);
    EXPECT_EQ(f.element->itemText(0), QStringLiteral("Drawing"));
    EXPECT_EQ(f.status->itemText(0), QStringLiteral("Waiting"));
    EXPECT_EQ(f.responsible->count(), 1);
    EXPECT_EQ(f.closedby->itemText(0), QStringLiteral("Ann"));
    EXPECT_EQ(f.responsible->currentText(), QString());
    f.cancelbtnClick();
  });
  page_->addactionbtnClick();
  EXPECT_TRUE(Shown().isEmpty());
}

}  // namespace

namespace {

// An action as another program left it: texts that are no choice of their
// box (a person who left, a status renamed since), text beyond ASCII, full
// field widths, blank and earliest dates, multi-line memos. OK without a
// change keeps every byte but the modifier and the date of the change.
TEST_F(ActionPlanTest, OkWithoutAChangeKeepsTheStoredBytes) {
  using namespace qv::action_fields;
  Select("P-1_0");
  AddAction({.action = "seed"});
  TDataSet& db = Actions();
  db.First();
  qv::WriteRecord(db, false, [&] {
    qv::SetFieldText(db, AELEMENT, QStringLiteral("Élément ß"));
    qv::SetFieldText(db, AACTION, QString(u'€').repeated(254));
    qv::SetFieldText(db, ADETAILS, QStringLiteral("one\r\ntwo"));
    qv::SetFieldText(db, AREFERENCE, QStringLiteral("  ref"));
    qv::SetFieldText(db, ARESPONS, QStringLiteral("Left Person"));
    qv::SetFieldDate(db, ADEADLINE, QDate(1899, 12, 30));
    qv::SetFieldText(db, ASTATUS, QStringLiteral("Renamed status"));
    qv::SetFieldFlag(db, CLOSED, true);
    qv::SetFieldText(db, ACREATEDBY, QStringLiteral("Åke"));
    qv::SetFieldDate(db, ACREATEDON, std::nullopt);
    qv::SetFieldText(db, ACLOSEDBY, QStringLiteral("Gone"));
    qv::SetFieldDate(db, ACLOSEDON, QDate(2026, 2, 28));
    qv::SetFieldText(db, ACOMMENT, QStringLiteral("c1\r\nc2"));
  });
  std::vector<std::string> before;
  for (int i = 0; i < db.FieldCount(); ++i) before.push_back(db.Fields()[i]->AsString());
  OnForm<Tactionfrm>([](Tactionfrm& f) {
    f.show();
    EXPECT_EQ(f.responsible->currentText(), "Left Person");
    EXPECT_EQ(f.status->currentText(), "Renamed status");
    EXPECT_EQ(f.closedby->currentText(), "Gone");
    f.okbtnClick();
  });
  page_->editactionbtnClick();
  db.First();
  for (int i = 0; i < db.FieldCount(); ++i) {
    if (i == AMODIFBY || i == AMODIFON) continue;
    EXPECT_EQ(db.Fields()[i]->AsString(), before[i]) << qv::kActionFields[i].name;
  }
}

}  // namespace
