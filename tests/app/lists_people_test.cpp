// The List Manager and People pages with their dialogs over tables made by
// the installation builder: items and people stored through the dialogs,
// the choices other dialogs read from them, the protections of items, the
// list filter and the package grid's creator choices.
#include <gtest/gtest.h>

#include "tests/app/product_fixture.h"

namespace {

using namespace qv;
using qvtest::PartsFixture;

class ListsPeopleTest : public PartsFixture {};

QStringList Items(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST_F(ListsPeopleTest, ItemsAddedThroughTheDialogAreStoredAndOfferedOnceInTableOrder) {
  AddListItem(lists::Status, QStringLiteral("Rejected"));
  AddListItem(lists::Status, QStringLiteral("Approved"));
  AddListItem(lists::Status, QStringLiteral("Approved"));  // a repeat: offered once
  AddListItem(lists::Customer, QStringLiteral("Zeta GmbH"));
  AddListItem(lists::Customer, QStringLiteral("Acme"));
  AddListItem(lists::Contacts, QStringLiteral("O'Neil"));
  EXPECT_TRUE(steps_.empty());

  TDataSet& db = Lists();
  db.First();
  EXPECT_EQ(db.Fields()[list_fields::LISTID]->AsInteger(), 0);
  EXPECT_EQ(FieldText(db, list_fields::LGROUP), "Status");
  EXPECT_EQ(FieldText(db, list_fields::LITEM), "Rejected");
  EXPECT_EQ(db.RecordCount(), 6);
  ASSERT_EQ(audit_.size(), 6u);
  EXPECT_EQ(audit_[0].category, "Add");
  EXPECT_EQ(audit_[0].text, "List - Status - Rejected");
  EXPECT_EQ(audit_[5].text, "List - Contacts - O'Neil");

  // The product dialog's boxes: status keeps table order, customers sorted.
  Tproductfrm& f = ProductForm();
  f.FormShow();
  EXPECT_EQ(Items(f.status), QStringList({"Rejected", "Approved"}));
  EXPECT_EQ(Items(f.customer), QStringList({"Acme", "Zeta GmbH"}));
  EXPECT_EQ(Items(f.contact), QStringList({"O'Neil"}));
  EXPECT_TRUE(Items(f.pname).isEmpty());
}

TEST_F(ListsPeopleTest, ListOkRefusesMissingInputAndDoesNothingOnAClosedTable) {
  Tlistfrm& f = pages_->listfrm;
  const struct {
    QString group, item, field;
  } cases[] = {{"", "Approved", "List group"}, {"Status", "", "List item"}, {"", "", "List group"}};
  for (const auto& c : cases) {
    ui_.Clear();
    f.group->setEditText(c.group);
    f.item->setText(c.item);
    f.setResult(0);
    f.okbtnClick();
    EXPECT_EQ(Boxes(), QStringList({Msg(16) + "\n\n" + c.field}))
        << c.group.toStdString() << "/" << c.item.toStdString();
    EXPECT_EQ(f.result(), 0);
  }
  EXPECT_EQ(Lists().RecordCount(), 0);

  ui_.Clear();
  state_->Tables().Close(TableId::listdb);
  f.group->setCurrentIndex(0);
  f.item->setText(QStringLiteral("Approved"));
  f.okbtnClick();
  EXPECT_TRUE(Boxes().isEmpty());
  EXPECT_EQ(f.result(), 0);  // stays open
}

TEST_F(ListsPeopleTest, AnItemWithoutListIsStoredWithListIdMinusOneAndOfferedNowhere) {
  OnForm<Tlistfrm>([](Tlistfrm& f) {
    f.group->setEditText(QStringLiteral("My own list"));
    f.item->setText(QStringLiteral("Orphan"));
    f.okbtnClick();
  });
  pages_->lists.newlistbtnClick();
  Lists().First();
  EXPECT_EQ(Lists().Fields()[list_fields::LISTID]->AsInteger(), -1);
  EXPECT_EQ(FieldText(Lists(), list_fields::LGROUP), "My own list");
  ProductForm().FormShow();
  EXPECT_EQ(ProductForm().status->count(), 0);
}

// LISTID is the entry chosen in the group box: a choice changed by typing
// afterwards, or a list's name standing in the box with no entry chosen,
// stores -1; editing an item keeps its list unless another entry is chosen.
TEST_F(ListsPeopleTest, ListIdComesFromTheChosenEntryOnly) {
  using namespace list_fields;
  const struct {
    std::function<void(Tlistfrm&)> fill_group;
    const char* lgroup;
    int list_id;
  } cases[] = {
      {[](Tlistfrm& f) { f.group->setCurrentIndex(lists::PPAPElement); }, "PPAP Element",
       lists::PPAPElement},
      {[](Tlistfrm& f) {
         f.group->setCurrentIndex(lists::PPAPElement);
         f.group->setEditText(QStringLiteral("PPAP Elements"));
       },
       "PPAP Elements", -1},
      {[](Tlistfrm& f) {
         f.group->setCurrentIndex(lists::Contacts);
         f.group->setEditText(QStringLiteral("Status"));
       },
       "Status", -1},
      {[](Tlistfrm& f) { f.group->setEditText(QStringLiteral("Status")); }, "Status", -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString item = QStringLiteral("Item %1").arg(++n);
    OnForm<Tlistfrm>([&](Tlistfrm& f) {
      c.fill_group(f);
      f.item->setText(item);
      f.okbtnClick();
    });
    pages_->lists.newlistbtnClick();
    Lists().Last();
    EXPECT_EQ(FieldText(Lists(), LITEM), item);
    EXPECT_EQ(FieldText(Lists(), LGROUP), c.lgroup) << n;
    EXPECT_EQ(Lists().Fields()[LISTID]->AsInteger(), c.list_id) << n;
  }
  EXPECT_TRUE(steps_.empty());

  // Edit: the item of no list whose group text is a list's name stays in
  // no list; the item of list 3 stays in list 3, or goes where the user
  // chooses.
  const struct {
    int record;
    std::function<void(Tlistfrm&)> fill_group;
    int list_id;
  } edits[] = {
      {4, [](Tlistfrm&) {}, -1},
      {1, [](Tlistfrm&) {}, lists::PPAPElement},
      {1, [](Tlistfrm& f) { f.group->setCurrentIndex(lists::Contacts); }, lists::Contacts},
  };
  for (const auto& e : edits) {
    Lists().SetRecNo(e.record);
    OnForm<Tlistfrm>([&](Tlistfrm& f) {
      e.fill_group(f);
      f.okbtnClick();
    });
    pages_->lists.editlistbtnClick();
    Lists().SetRecNo(e.record);
    EXPECT_EQ(Lists().Fields()[LISTID]->AsInteger(), e.list_id) << e.record;
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(Lists().RecordCount(), 4);
}

TEST_F(ListsPeopleTest, NoDeleteAndReadOnlyHoldInsideTheCommands) {
  AddListItem(lists::Status, QStringLiteral("Approved"));
  AddListItem(lists::Status, QStringLiteral("Interim"));
  Lists().First();
  // An administrator sets both flags in advanced mode.
  OnForm<Tlistfrm>([](Tlistfrm& f) {
    EXPECT_TRUE(f.readonly->isVisibleTo(&f));
    f.readonly->setChecked(true);
    f.nodelete->setChecked(true);
    f.okbtnClick();
  });
  pages_->lists.OpeninAdvancedMode1Click();
  Lists().First();
  EXPECT_TRUE(FieldFlag(Lists(), list_fields::LNODELETE));
  EXPECT_EQ(audit_.back().category, "Modify");

  pages_->lists.listgridCellClick();
  EXPECT_TRUE(pages_->lists.editlistbtn->isEnabled());
  EXPECT_FALSE(pages_->lists.deletelistbtn->isEnabled());

  // The command itself refuses, whatever the button showed.
  ui_.Clear();
  pages_->lists.deletelistbtn->setEnabled(true);
  pages_->lists.deletelistbtnClick();
  EXPECT_TRUE(Boxes().isEmpty());
  EXPECT_EQ(Lists().RecordCount(), 2);
  Lists().First();
  EXPECT_EQ(FieldText(Lists(), list_fields::LITEM), "Approved");

  // Edit keeps group and item locked, the comment free.
  OnForm<Tlistfrm>([](Tlistfrm& f) {
    EXPECT_FALSE(f.group->isEnabled());
    EXPECT_FALSE(f.item->isEnabled());
    EXPECT_FALSE(f.readonly->isVisibleTo(&f));
    f.comment->setPlainText(QStringLiteral("line 1\nline 2"));
    f.okbtnClick();
  });
  pages_->lists.editlistbtnClick();
  Lists().First();
  EXPECT_EQ(FieldText(Lists(), list_fields::LCOMMENT).replace("\r\n", "\n"), "line 1\nline 2");

  // A plain user gets message 10 and no dialog.
  state_->IsAdmin = false;
  ui_.Clear();
  pages_->lists.OpeninAdvancedMode1Click();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
}

// OK of an edit whose record another user deleted meanwhile writes nothing:
// not over the record the table stands on now, not as a new one.
TEST_F(ListsPeopleTest, EditWhoseRecordIsGoneOverwritesNoOther) {
  AddListItem(lists::PeopleGroups, QStringLiteral("Quality"));
  AddListItem(lists::Status, QStringLiteral("Interim"));
  AddPerson({"Ann", "Quality", "", true});
  AddPerson({"Bob", "Quality", "", true});
  const struct {
    const char* name;
    TDataSet& db;
    int text_field;  // the field the form changes
    int name_field;
    QString left;  // the one record left after the delete
    std::function<void()> edit;
  } cases[] = {
      {"list item", Lists(), list_fields::LCOMMENT, list_fields::LITEM, "Interim",
       [&] {
         OnForm<Tlistfrm>([&](Tlistfrm& f) {
           Lists().Delete();
           f.comment->setPlainText(QStringLiteral("changed"));
           f.okbtnClick();
         });
         pages_->lists.editlistbtnClick();
       }},
      {"person", People(), people_fields::PJOB, people_fields::PNAME, "Bob",
       [&] {
         OnForm<Tpeoplefrm>([&](Tpeoplefrm& f) {
           People().Delete();
           f.pjob->setText(QStringLiteral("changed"));
           f.okbtnClick();
         });
         pages_->people.editpeoplebtnClick();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.db.First();
    const size_t audited = audit_.size();
    c.edit();
    QStringList left;
    for (c.db.First(); !c.db.Eof(); c.db.Next()) {
      left << FieldText(c.db, c.name_field);
      EXPECT_EQ(FieldText(c.db, c.text_field), "");
    }
    EXPECT_EQ(left, QStringList({c.left}));
    EXPECT_EQ(audit_.size(), audited);
  }
}

TEST_F(ListsPeopleTest, DeleteAsksLogsAndDisablesTheButtons) {
  AddListItem(lists::Customer, QStringLiteral("Acme"));
  AddListItem(lists::Customer, QStringLiteral("Zeta"));
  Lists().First();
  pages_->lists.listgridCellClick();

  state_->IsAdmin = false;
  pages_->lists.deletelistbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  state_->IsAdmin = true;

  ui_.Clear();
  ui_.AnswerBox(mrNo);
  pages_->lists.deletelistbtnClick();
  EXPECT_EQ(Lists().RecordCount(), 2);

  audit_.clear();
  ui_.AnswerBox(mrYes);
  pages_->lists.deletelistbtnClick();
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].category, "Delete");
  EXPECT_EQ(audit_[0].text, "List - Customer/Supplier - Acme");
  EXPECT_FALSE(pages_->lists.editlistbtn->isEnabled());
  EXPECT_FALSE(pages_->lists.deletelistbtn->isEnabled());
  ProductForm().FormShow();
  EXPECT_EQ(Items(ProductForm().customer), QStringList({"Zeta"}));
}

TEST_F(ListsPeopleTest, ListFilterShowsOneListAndDialogsKeepIt) {
  AddListItem(lists::Status, QStringLiteral("Approved"));
  AddListItem(lists::Contacts, QStringLiteral("Jane"));
  AddListItem(lists::PeopleGroups, QStringLiteral("Quality"));
  AddListItem(lists::Contacts, QStringLiteral("John"));
  ListManagerPage& page = pages_->lists;

  const auto shown = [&] {
    QStringList items;
    for (Lists().First(); !Lists().Eof(); Lists().Next())
      items << FieldText(Lists(), list_fields::LITEM);
    return items;
  };
  page.listfilter->setCurrentText(QStringLiteral("Contacts"));
  page.listfilterbtnClick();
  EXPECT_EQ(shown(), QStringList({"Jane", "John"}));

  // Reading the lists for a dialog leaves the page's filter and record alone.
  Lists().Last();
  const int at = Lists().RecNo();
  pages_->peoplefrm.FormShow();
  EXPECT_EQ(Items(pages_->peoplefrm.pgroup), QStringList({"Quality"}));
  EXPECT_EQ(Lists().RecNo(), at);
  EXPECT_EQ(shown(), QStringList({"Jane", "John"}));

  page.listfilter->setCurrentIndex(0);
  page.listfilterbtnClick();
  EXPECT_EQ(shown().size(), 4);
}

TEST_F(ListsPeopleTest, PeopleWithRightsFeedTheChoicesAndInvolvedClearsRights) {
  AddListItem(lists::PeopleGroups, QStringLiteral("Quality"));
  AddListItem(lists::Customer, QStringLiteral("Acme"));
  AddPerson({"Ann", "Quality", "", true, true, true, true, false, false});
  AddPerson({"Bob", "Quality", "", true, true, false, false, true, true});
  AddPerson({"Cid", "Quality", "Acme", true, false});        // active, not involved
  AddPerson({"Dan", "Quality", "Acme", false, true, true});  // involved, inactive
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(People().RecordCount(), 4);
  EXPECT_EQ(audit_.back().text, "People - Dan - Quality");

  EXPECT_EQ(pages_->people.CreatorChoices(), QStringList({"Ann", "Bob"}));
  Tproductfrm& f = ProductForm();
  f.FormShow();
  EXPECT_EQ(Items(f.createdby), QStringList({"Ann"}));
  EXPECT_EQ(Items(f.approvedby), QStringList({"Ann"}));
  EXPECT_EQ(Items(f.submittedby), QStringList({"Bob"}));
  EXPECT_EQ(Items(f.releasedby), QStringList({"Bob"}));
  // The customer's active people become the contact choices.
  f.customer->setEditText(QStringLiteral("Acme"));
  f.customerChange();
  EXPECT_EQ(Items(f.contact), QStringList({"Cid"}));

  // Edit Dan to active: a creator at once. Unticking "Involved" clears rights.
  People().Last();
  OnForm<Tpeoplefrm>([](Tpeoplefrm& p) {
    EXPECT_TRUE(p.rcreate->isChecked());
    EXPECT_TRUE(p.rightgrp->isEnabled());
    p.pactive->setChecked(true);
    p.okbtnClick();
  });
  pages_->people.editpeoplebtnClick();
  EXPECT_EQ(pages_->people.CreatorChoices(), QStringList({"Ann", "Bob", "Dan"}));
  OnForm<Tpeoplefrm>([](Tpeoplefrm& p) {
    p.involved->setChecked(false);
    EXPECT_FALSE(p.rcreate->isChecked());
    EXPECT_FALSE(p.rightgrp->isEnabled());
    p.okbtnClick();
  });
  pages_->people.editpeoplebtnClick();
  People().Last();
  EXPECT_FALSE(FieldFlag(People(), people_fields::PCREATE));
  EXPECT_EQ(audit_.back().category, "Modify");

  // Deleting a person removes the name from the creator choices at once.
  People().First();
  ui_.AnswerBox(mrYes);
  pages_->people.deletepeoplebtnClick();
  EXPECT_EQ(pages_->people.CreatorChoices(), QStringList({"Bob"}));
  EXPECT_EQ(audit_.back().text, "People - Ann - Quality");
}

TEST_F(ListsPeopleTest, PersonOkRefusesMissingNameOrGroup) {
  Tpeoplefrm& f = pages_->peoplefrm;
  f.pname->setText(QStringLiteral("Ann"));
  f.pgroup->setEditText(QString());
  f.okbtnClick();
  f.pname->clear();
  f.pgroup->setEditText(QStringLiteral("Quality"));
  f.okbtnClick();
  // Named as the dialog labels the fields: "Missing data! PNAME" was no
  // help to a user who typed "Łukasz".
  f.pname->setText(QStringLiteral("Łukasz"));
  f.okbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(16) + "\n\nGroup", Msg(16) + "\n\nName",
                                  Msg(16) + QStringLiteral("\n\nName: Ł")}));
  EXPECT_EQ(People().RecordCount(), 0);
}

TEST_F(ListsPeopleTest, AddListItemFromThePersonDialogReloadsItsChoices) {
  Tpeoplefrm& f = pages_->peoplefrm;
  f.pgroup->setEditText(QStringLiteral("typed"));
  OnForm<Tlistfrm>([](Tlistfrm& l) {
    l.group->setCurrentIndex(lists::Departments);
    l.item->setText(QStringLiteral("Assembly"));
    l.okbtnClick();
  });
  f.addlistbtnClick();
  EXPECT_EQ(Items(f.pdepartment), QStringList({"Assembly"}));
  EXPECT_EQ(f.pgroup->currentText(), "typed");
  EXPECT_EQ(CountryNames().size(), 242);
  EXPECT_TRUE(std::is_sorted(CountryNames().begin(), CountryNames().end(),
                             [](const QString& a, const QString& b) {
                               return QString::compare(a, b, Qt::CaseInsensitive) < 0;
                             }));
  // The names keep the order they are given in ("Uruguay", "US Minor ...").
  const int us = CountryNames().indexOf("US Minor Outlying Islands");
  EXPECT_EQ(CountryNames()[us - 1], "Uruguay");
}

}  // namespace

namespace {

using namespace qv;

// A list item and a person as another program left them: texts that are no
// choice of their box (a group or department since deleted, a country the
// box does not offer), text beyond ASCII, full field widths, multi-line
// comments, rights of a person no longer involved. OK without a change keeps
// every stored byte.
TEST_F(ListsPeopleTest, OkWithoutAChangeKeepsTheStoredBytes) {
  AddListItem(lists::Status, QStringLiteral("seed"));
  AddPerson({"seed", "G", "", true});
  const struct {
    const char* name;
    TDataSet& db;
    std::function<void()> write;
    std::function<void()> open_and_ok;
  } cases[] = {
      {"list item", Lists(),
       [&] {
         using namespace list_fields;
         SetFieldText(Lists(), LGROUP, ListGroupNames()[lists::Status]);
         SetFieldText(Lists(), LITEM, QString(u'ß').repeated(99) + u'€');
         SetFieldText(Lists(), LCOMMENT, QStringLiteral("a\r\nb ö"));
         SetFieldFlag(Lists(), LNODELETE, true);
       },
       [&] {
         OnForm<Tlistfrm>([](Tlistfrm& f) {
           f.show();
           f.okbtnClick();
         });
         pages_->lists.editlistbtnClick();
       }},
      {"person", People(),
       [&] {
         using namespace people_fields;
         SetFieldText(People(), PNAME, QStringLiteral("Zoë Weiß"));
         SetFieldText(People(), PJOB, QString(u'é').repeated(100));
         SetFieldText(People(), PGROUP, QStringLiteral("Deleted group"));
         SetFieldText(People(), PEMAIL, QStringLiteral("zoe@example.test"));
         SetFieldText(People(), PADDRESS, QStringLiteral("  Straße 1"));
         SetFieldText(People(), PCOMPANY, QStringLiteral("Söhne AG"));
         SetFieldText(People(), PDEPT, QStringLiteral("Gone dept"));
         SetFieldText(People(), PCOUNTRY, QStringLiteral("Atlantis"));
         SetFieldText(People(), PCOMMENT, QStringLiteral("x\r\ny"));
         SetFieldFlag(People(), PINVOLVED, false);
         SetFieldFlag(People(), PCREATE, true);
       },
       [&] {
         OnForm<Tpeoplefrm>([](Tpeoplefrm& f) {
           f.show();
           EXPECT_EQ(f.pcountry->currentText(), "Atlantis");
           EXPECT_EQ(f.pgroup->currentText(), "Deleted group");
           f.okbtnClick();
         });
         pages_->people.editpeoplebtnClick();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.db.First();
    WriteRecord(c.db, false, c.write);
    c.db.First();
    std::vector<std::string> before;
    for (int i = 0; i < c.db.FieldCount(); ++i) before.push_back(c.db.Fields()[i]->AsString());
    c.open_and_ok();
    c.db.First();
    for (int i = 0; i < c.db.FieldCount(); ++i)
      EXPECT_EQ(c.db.Fields()[i]->AsString(), before[i]) << i;
  }
}

}  // namespace
