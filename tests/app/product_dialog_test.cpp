// The product record dialog through the page's New, Edit and New version
// commands: what OK stores, RECID, refusals before anything is stored, a
// failed save that leaves nothing pending, the version buttons and the date
// boxes with their ticks, the file choosers through the folder test.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QFile>

#include "tests/app/product_fixture.h"

namespace {

using namespace qv;
using namespace qv::product_fields;
using qvtest::PartsFixture;

class ProductDialogTest : public PartsFixture {};

TEST_F(ProductDialogTest, NewStoresTheRecordWithRecordIdUserAndTicksAndRewritesTheActiveList) {
  AddPart({"ABC", "Approved", "Bracket", 3, true, QDate(2027, 1, 5)});
  ASSERT_TRUE(steps_.empty());
  TDataSet& db = Products();
  ASSERT_EQ(db.RecordCount(), 1);
  db.First();
  EXPECT_EQ(FieldText(db, RECID), "0800");  // record 0, 8:00:00
  EXPECT_EQ(FieldText(db, PARTNUMBER), "ABC");
  EXPECT_EQ(FieldText(db, VERSION), "3");
  EXPECT_EQ(FieldText(db, STATUS), "Approved");
  EXPECT_EQ(FieldText(db, NAME), "Bracket");
  EXPECT_EQ(FieldText(db, MODIFIEDBY), "tester");
  EXPECT_EQ(FieldDate(db, MODIFIEDON), QDate(2026, 12, 14));
  EXPECT_EQ(FieldDate(db, DEADLINE), QDate(2027, 1, 5));
  EXPECT_FALSE(FieldDate(db, CREATEDON).has_value());  // unticked: no date
  EXPECT_TRUE(FieldFlag(db, ACTIVE));
  EXPECT_EQ(FieldText(db, S_FLAG), "");
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].category, "Add");
  EXPECT_EQ(audit_[0].text, "Product - ABC - v3");
  EXPECT_EQ(panels_[2], "ABC");
  EXPECT_EQ(panels_[3], "3");
  EXPECT_EQ(panels_[4], state_->Folders.PackageLoc + "/ABC_3.ppap");
  EXPECT_EQ(ProdActiveBytes(), Utf16File({"ABC_3"}));
}

TEST_F(ProductDialogTest, EditOfARecordWithoutRecordIdMakesOneFromItsNumberAndTheTime) {
  AddPart(P("A"));
  AddPart(P("B"));
  // A record written elsewhere without RECID (as the imports do).
  TDataSet& db = Products();
  db.Last();
  db.Edit();
  SetFieldText(db, RECID, QString());
  db.Post();
  clock_.Set(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    EXPECT_FALSE(f.partnumber->isEnabled());
    f.comment->setPlainText(QStringLiteral("checked"));
    f.okbtnClick();
  });
  Page().editproductbtnClick();
  db.Last();
  EXPECT_EQ(FieldText(db, RECID), "2957");
  EXPECT_EQ(FieldText(db, COMMENT), "checked");
  EXPECT_EQ(audit_.back().category, "Modify");
  EXPECT_EQ(audit_.back().text, "Product - B - v0");
}

// OK pressed as midnight passes: the day of the save and the time in the new
// record id come from one reading of the clock, so they name one moment
// (not 23:59:59 of a day that had already ended, nor the next day's 0:00:00
// on the day before).
TEST_F(ProductDialogTest, SaveAtMidnightTakesDateAndRecordIdFromOneMoment) {
  OnForm<Tproductfrm>([&](Tproductfrm& f) {
    f.partnumber->setText(QStringLiteral("MID"));
    f.status->setEditText(QStringLiteral("Approved"));
    f.pname->setEditText(QStringLiteral("Clip"));
    clock_.Queue({QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)),
                  QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0))});
    f.okbtnClick();
  });
  Page().addnewproductbtnClick();
  TDataSet& db = Products();
  ASSERT_EQ(db.RecordCount(), 1);
  db.First();
  EXPECT_EQ(FieldText(db, RECID), "0235959");
  EXPECT_EQ(FieldDate(db, MODIFIEDON), QDate(2026, 12, 14));
}

// OK of an edit whose record left the table meanwhile must neither add the
// form's values as a new record nor write them over the record the table
// stands on now: the save is refused and the form stays.
TEST_F(ProductDialogTest, EditWhoseRecordIsGoneStoresNothing) {
  const struct {
    QStringList parts;
    QStringList left;
  } cases[] = {
      {{"A"}, {}},
      {{"A", "B"}, {"B"}},
  };
  TDataSet& db = Products();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts.join(u',').toStdString());
    while (!db.IsEmpty()) db.Delete();
    for (const QString& part : c.parts) AddPart(P(part));
    db.First();
    const size_t audited = audit_.size();
    ui_.Clear();
    OnForm<Tproductfrm>([&](Tproductfrm& f) {
      db.Delete();
      f.comment->setPlainText(QStringLiteral("changed"));
      f.okbtnClick();
      EXPECT_NE(f.result(), QDialog::Accepted);
    });
    Page().editproductbtnClick();
    QStringList left;
    for (db.First(); !db.Eof(); db.Next()) {
      left << FieldText(db, PARTNUMBER);
      EXPECT_EQ(FieldText(db, COMMENT), "");
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(audit_.size(), audited);
    EXPECT_TRUE(ui_.BoxTexts().join(u'\n').contains(QStringLiteral("can't be saved")));
  }
}

TEST_F(ProductDialogTest, OkRefusesMissingDataAndPartNumbersThatAreNoFileName) {
  Tproductfrm& f = ProductForm();
  f.PrepareNew();
  const struct {
    QString part, status, field;
  } cases[] = {
      {"", "Approved", "Partnumber"},
      {"ABC", "", "Status"},
      {"A/B", "Approved", "Partnumber"},
      {"A\\B", "Approved", "Partnumber"},
      {".", "Approved", "Partnumber"},
      {"..", "Approved", "Partnumber"},
      {QString("A") + QChar(9) + "B", "Approved", "Partnumber"},
  };
  for (const auto& c : cases) {
    ui_.Clear();
    f.partnumber->setText(c.part);
    f.status->setEditText(c.status);
    f.okbtnClick();
    EXPECT_EQ(Boxes(), QStringList({Msg(16) + "\n\n" + c.field})) << c.part.toStdString();
  }
  EXPECT_EQ(Products().RecordCount(), 0);
  EXPECT_TRUE(audit_.empty());
}

TEST_F(ProductDialogTest, NumbersWiderThanTheirFieldAndFailedSavesLeaveNothingPending) {
  Tproductfrm& f = ProductForm();
  const struct {
    QString version, sample;
  } cases[] = {{"1000", ""}, {"0", "1000"}, {"0", "abc"}, {"0", "-100"}};
  for (const auto& c : cases) {
    ui_.Clear();
    f.PrepareNew();
    f.partnumber->setText(QStringLiteral("ABC"));
    f.status->setEditText(QStringLiteral("Approved"));
    f.version->setText(c.version);
    f.samplesize->setText(c.sample);
    f.setResult(0);
    f.okbtnClick();
    const auto calls = ui_.CallsOf(InteractionKind::StandardMessageDlg);
    ASSERT_EQ(calls.size(), 1u) << c.version.toStdString() << "/" << c.sample.toStdString();
    EXPECT_EQ(calls[0].type, mtError);
    EXPECT_EQ(f.result(), 0);  // the dialog stays open
    EXPECT_EQ(Products().State(), dsBrowse);
    EXPECT_EQ(Products().RecordCount(), 0);
  }
  ASSERT_EQ(state_->Errors().Lines().size(), 4u);
  EXPECT_TRUE(state_->Errors().Lines()[0].startsWith("ProductFrmOKBtn/"));

  // The same dialog then saves a valid record, and only that one.
  f.samplesize->setText(QStringLiteral("999"));
  f.okbtnClick();
  EXPECT_EQ(Products().RecordCount(), 1);
  Products().First();
  EXPECT_EQ(FieldText(Products(), SAMPLESIZE), "999");
}

TEST_F(ProductDialogTest, VersionButtonsStopAtTheFieldsLimits) {
  const struct {
    QString from, up, down;
  } cases[] = {{"", "1", "1"},
               {"0", "1", "0"},
               {"5", "6", "4"},
               {"998", "999", "997"},
               {"999", "999", "998"}};
  for (const auto& c : cases) {
    EXPECT_EQ(VersionUp(c.from), c.up) << c.from.toStdString();
    EXPECT_EQ(VersionDown(c.from), c.down) << c.from.toStdString();
  }
}

TEST_F(ProductDialogTest, NewVersionDeactivatesTheOriginalOnYesAndCarriesNameCustomerContact) {
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    f.partnumber->setText(QStringLiteral("ABC"));
    for (int i = 0; i < 3; ++i) f.upversionClick();
    f.status->setEditText(QStringLiteral("Approved"));
    f.pname->setEditText(QStringLiteral("Bracket"));
    f.customer->setEditText(QStringLiteral("Acme"));
    f.contact->setEditText(QStringLiteral("O'Neil"));
    f.okbtnClick();
  });
  Page().addnewproductbtnClick();
  Products().First();

  // A reminder left in the dialog by an earlier Edit does not travel.
  ProductForm().deadline->Load(QDate(2026, 1, 1), QDate(2026, 12, 14));
  ProductForm().samplesize->setText(QStringLiteral("5"));

  // Yes to message 25, then Cancel: the original stays inactive.
  ui_.AnswerBox(mrYes);
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    EXPECT_EQ(f.version->text(), "4");
    EXPECT_EQ(f.status->currentText(), "");
    EXPECT_EQ(f.pname->currentText(), "Bracket");
    EXPECT_EQ(f.contact->currentText(), "O'Neil");
    EXPECT_FALSE(f.deadline->Checked());
    EXPECT_EQ(f.samplesize->text(), "");
    f.cancelbtnClick();
  });
  Page().makenewversionbtnClick();
  Products().First();
  EXPECT_FALSE(FieldFlag(Products(), ACTIVE));
  EXPECT_EQ(ProdActiveBytes(), Utf16File({}));
  EXPECT_EQ(Products().RecordCount(), 1);

  // New version of the now inactive record: no question, status required.
  ui_.Clear();
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    f.okbtnClick();  // no status: message 16
    f.status->setEditText(QStringLiteral("Interim"));
    f.okbtnClick();
  });
  Page().makenewversionbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(16) + "\n\nStatus"}));
  EXPECT_EQ(ShownKeys(), QStringList({"ABC_3", "ABC_4"}));
  EXPECT_EQ(ProdActiveBytes(), Utf16File({"ABC_4"}));

  // Editing the inactive version shows it with OK disabled.
  Products().First();
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    EXPECT_FALSE(f.okbtn->isEnabled());
    EXPECT_FALSE(f.active->isChecked());
    f.cancelbtnClick();
  });
  Page().editproductbtnClick();
}

TEST_F(ProductDialogTest, NewVersionOfTheLastVersionTheFieldHoldsIsRefusedAtOk) {
  AddPart(P("ABC"));
  Products().First();
  Products().Edit();
  SetFieldText(Products(), VERSION, QStringLiteral("999"));
  Products().Post();
  ui_.AnswerBox(mrNo);
  OnForm<Tproductfrm>([](Tproductfrm& f) {
    f.status->setEditText(QStringLiteral("Approved"));
    f.okbtnClick();
    f.cancelbtnClick();
  });
  Page().makenewversionbtnClick();
  EXPECT_EQ(Products().RecordCount(), 1);
  EXPECT_EQ(Products().State(), dsBrowse);
}

TEST_F(ProductDialogTest, InactiveWithOpenActionsAsksMessage26) {
  state_->Selected.ActionCountOpen = 2;
  OnForm<Tproductfrm>([&](Tproductfrm& f) {
    f.partnumber->setText(QStringLiteral("ABC"));
    f.status->setEditText(QStringLiteral("Approved"));
    f.active->setChecked(false);
    ui_.AnswerBox(mrNo);
    f.okbtnClick();
    EXPECT_EQ(Products().RecordCount(), 0);
    ui_.AnswerBox(mrYes);
    f.okbtnClick();
  });
  Page().addnewproductbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(26), Msg(26)}));
  Products().First();
  EXPECT_FALSE(FieldFlag(Products(), ACTIVE));
}

TEST_F(ProductDialogTest, DateBoxTicksFollowTheStoredDateAndChoosingADateTicks) {
  DateBox box;
  box.Load(std::nullopt, QDate(2026, 12, 14));
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(box.Date(), QDate(2026, 12, 14));
  EXPECT_FALSE(box.Stored().has_value());
  box.Editor()->setDate(QDate(2027, 2, 1));  // as the user's choice arrives
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(box.Stored(), QDate(2027, 2, 1));
  box.Load(QDate(2025, 3, 4), QDate(2026, 12, 14));
  EXPECT_TRUE(box.Checked());
  box.SetChecked(false);
  EXPECT_FALSE(box.Stored().has_value());
}

TEST_F(ProductDialogTest, ChosenFilesAreStoredRelativeToTheirFolderOrRefused) {
  Tproductfrm& f = ProductForm();
  QDir(state_->Folders.AttachLoc).mkpath(QStringLiteral("drawings"));
  ui_.AnswerChooser(state_->Folders.AttachLoc + "/drawings/a.pdf");
  f.attachbtnClick();
  EXPECT_EQ(f.attachment->text(), "\\drawings\\a.pdf");
  ui_.AnswerChooser(dir_.filePath("elsewhere.pdf"));
  f.attachbtnClick();
  EXPECT_EQ(f.attachment->text(), "\\drawings\\a.pdf");
  EXPECT_EQ(Boxes(), QStringList({Msg(32)}));

  ui_.AnswerChooser(state_->Folders.PackageLoc + "/psw.pdf");
  f.pswbtnClick();
  EXPECT_EQ(f.psw->text(), "\\psw.pdf");
}

// A file from another machine whose name holds a backslash would be stored
// as the name of another file (a\b.pdf as b.pdf in the folder a), one with
// "|" or a line break would not come back from a package file, one that
// ends in a blank would come back from a table without it: the choice
// is refused naming those characters, and the field keeps its text.
TEST_F(ProductDialogTest, ChosenFileWithCharactersTheStoredNameCantCarryIsRefused) {
  Tproductfrm& f = ProductForm();
  const QString folder = state_->Folders.AttachLoc;
  QDir(folder).mkpath(QStringLiteral("a"));
  for (const char* name : {"a/b.pdf", "a\\b.pdf", "x|y\n.pdf", "a/b.pdf "}) {
    QFile file(folder + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ui_.AnswerChooser(folder + "/a/b.pdf");
  f.attachbtnClick();
  ASSERT_EQ(f.attachment->text(), "\\a\\b.pdf");
  ui_.AnswerChooser(folder + "/a\\b.pdf");
  f.attachbtnClick();
  ui_.AnswerChooser(folder + "/x|y\n.pdf");
  f.attachbtnClick();
  ui_.AnswerChooser(folder + "/a/b.pdf ");  // the table would read it back as a/b.pdf
  f.attachbtnClick();
  EXPECT_EQ(f.attachment->text(), "\\a\\b.pdf");
  const QStringList boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_TRUE(boxes[0].startsWith(Msg(16))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].endsWith(": \\")) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[1].endsWith(": |, U+000A")) << boxes[1].toStdString();
  EXPECT_TRUE(boxes[2].endsWith(": U+0020")) << boxes[2].toStdString();
}

TEST_F(ProductDialogTest, RecordIdIsCutToTheFieldWidth) {
  EXPECT_EQ(MakeRecordId(0, QTime(8, 0, 0)), "0800");
  EXPECT_EQ(MakeRecordId(0, QTime(9, 5, 7)), "0957");
  EXPECT_EQ(MakeRecordId(1234567, QTime(23, 59, 59)), "1234567235");
}

}  // namespace

namespace {

using namespace qv;
using namespace qv::product_fields;

class ProductRoundTrip : public qvtest::PartsFixture {
 protected:
  // The stored bytes of every field of the current record.
  std::vector<std::string> Bytes() {
    std::vector<std::string> out;
    TDataSet& db = Products();
    for (int i = 0; i < db.FieldCount(); ++i) out.push_back(db.Fields()[i]->AsString());
    return out;
  }
};

// A record as another program or an earlier version left it: texts that are
// no choice of their box, characters beyond ASCII, texts at the full width
// of their field, empty fields, a date at the first day of the calendar and
// blank dates. OK without a change keeps every byte but the modifier, the
// date of the change and a record id made where none was.
TEST_F(ProductRoundTrip, OkWithoutAChangeKeepsEveryStoredByte) {
  AddPerson({QStringLiteral("Anna"), QStringLiteral("G"), {}, true, true, true, true, true, true});
  AddListItem(0, QStringLiteral("Approved"));
  const QString wide = QString(u'ß').repeated(99) + u'€';
  TDataSet& db = Products();
  WriteRecord(db, true, [&] {
    SetFieldText(db, RECID, QStringLiteral("R1"));
    SetFieldText(db, S_FLAG, QStringLiteral("x"));
    SetFieldText(db, PARTNUMBER, QStringLiteral("Größe-1"));
    SetFieldText(db, VERSION, QStringLiteral("7"));
    SetFieldText(db, STATUS, QStringLiteral("Freigabe alt"));
    SetFieldText(db, NAME, wide);
    SetFieldText(db, CUSTOMER, QStringLiteral("Zoë & Söhne"));
    SetFieldText(db, CONTACT, QStringLiteral("Herr Weiß"));
    SetFieldText(db, PPAPLEVEL, QStringLiteral("Level 9"));
    SetFieldText(db, SUBMREASON, QString());
    SetFieldText(db, CREATEDBY, QStringLiteral("Left Person"));
    SetFieldDate(db, CREATEDON, QDate(1899, 12, 30));
    SetFieldText(db, APPROVEDBY, QStringLiteral("Anna"));
    SetFieldDate(db, APPROVEDON, std::nullopt);
    SetFieldText(db, SUBMITBY, QStringLiteral("Åke"));
    SetFieldDate(db, SUBMITON, QDate(2026, 2, 28));
    SetFieldText(db, MODIFIEDBY, QStringLiteral("other"));
    SetFieldFlag(db, ACTIVE, true);
    SetFieldText(db, COMMENT, QStringLiteral("line 1\r\nline 2 €"));
    SetFieldText(db, ATTACHMENT, QStringLiteral("\\a\\b ö.pdf"));
    SetFieldText(db, SAMPLESIZE, QString());
    SetFieldText(db, PREFERENCE, QStringLiteral("  lead"));
    SetFieldText(db, DREFERENCE, QString(u'x').repeated(100));
    SetFieldText(db, CUSTNO, QStringLiteral("C-9"));
    SetFieldText(db, RELEASEDBY, QStringLiteral("Gone"));
    SetFieldText(db, MOD, QString(u'é').repeated(20));
    SetFieldText(db, PSW, QStringLiteral("\\Größe-1\\psw.pdf"));
  });
  db.First();
  std::vector<std::string> before = Bytes();
  OnForm<Tproductfrm>([&](Tproductfrm& f) {
    f.show();
    f.okbtnClick();
    EXPECT_EQ(f.result(), QDialog::Accepted);
  });
  Page().editproductbtnClick();
  db.First();
  std::vector<std::string> after = Bytes();
  for (int i = 0; i < int(before.size()); ++i) {
    if (i == MODIFIEDBY || i == MODIFIEDON) continue;
    EXPECT_EQ(after[i], before[i]) << kProductFields[i].name;
  }

  // Shown again as stored; a line break typed into the comment is stored as
  // the other line breaks of the table are.
  OnForm<Tproductfrm>([&](Tproductfrm& f) {
    f.show();
    EXPECT_EQ(f.comment->toPlainText(), "line 1\nline 2 €");
    EXPECT_EQ(f.createdby->currentText(), "Left Person");
    EXPECT_EQ(f.status->currentText(), "Freigabe alt");
    EXPECT_EQ(f.pname->currentText(), wide);
    EXPECT_EQ(f.createdon->Stored(), QDate(1899, 12, 30));
    f.comment->setPlainText(QStringLiteral("a\nb\n"));
    f.okbtnClick();
  });
  Page().editproductbtnClick();
  db.First();
  EXPECT_EQ(db.Fields()[COMMENT]->AsString(), "a\r\nb\r\n");
}

}  // namespace
