// The document page on the real main window: add, edit, new version,
// deactivate and set active again, the two filters, the icons, opening the
// file, the folder check of the file chooser, and delete with its rights.
#include <QImage>

#include "packages/document_dialog.h"
#include "packages/logic/documents.h"
#include "tests/app/shell/window_fixture.h"

namespace {

using namespace qv;
using pkgwin::WindowFixture;

class DocumentWindow : public WindowFixture {
 protected:
  DataGrid* Docgrid() { return window_->docgrid; }
  // The documents the grid shows: name and version.
  QStringList Shown() {
    Docgrid()->Model().SyncNow();
    QStringList out;
    TDataSet& docs = Tbl(TableId::docdb);
    const int at = CurrentRecNo(docs);
    for (docs.First(); !docs.Eof(); docs.Next())
      out << FieldText(docs, kDocFileNameField) + " v" + FieldText(docs, kDocVersionField);
    if (at > 0) docs.SetRecNo(at);
    return out;
  }
  void AddDocument(const QString& name, const QString& version, const QString& path,
                   bool chooser = false) {
    Then<Tdocfrm>([=, this](Tdocfrm& f) {
      EXPECT_TRUE(f.okbtn->isEnabled());
      EXPECT_TRUE(f.docactive->isChecked());
      f.docname->setText(name);
      f.docversion->setText(version);
      if (chooser) {
        ui_.AnswerChooser(Folder("vcdocuments") + QString(path).replace('\\', '/'));
        f.attachbtn->click();
      } else {
        f.docfilepath->setText(path);
      }
      f.docexpiration->SetDate(QDate(2026, 12, 14));
      f.docexpiration->SetChecked(true);
      f.okbtnClick();
    });
    Documents().newdocbtn->click();
  }
};

TEST_F(DocumentWindow, AddEditNewVersionDeactivateAndActivateAgain) {
  Open();
  PutFile("vcdocuments/drawings/d1.pdf", "one");
  PutFile("vcdocuments/drawings/d2.pdf", "two");
  // The commands that need a row start disabled.
  for (QPushButton* b :
       {Documents().editdocbtn, Documents().deletedocbtn, Documents().newdocversionbtn,
        Documents().filtervcdbtn, Documents().openfilebtn, Documents().changebtn})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  AddDocument("Drawing", "1", "\\drawings\\d1.pdf", true);
  TDataSet& docs = Tbl(TableId::docdb);
  EXPECT_EQ(FieldText(docs, kDocFilePathField), "\\drawings\\d1.pdf");
  const QString recid = FieldText(docs, kDocRecIdField);
  EXPECT_TRUE(recid.startsWith("vcd_")) << recid.toStdString();
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Add", "Document - Drawing - 1"}));

  // Edit: the dialog shows the stored version.
  ClickRow(Docgrid(), 0);
  EXPECT_TRUE(Documents().editdocbtn->isEnabled());
  EXPECT_FALSE(Documents().changebtn->isEnabled());
  Then<Tdocfrm>([](Tdocfrm& f) {
    EXPECT_EQ(f.docname->text(), "Drawing");
    EXPECT_TRUE(f.docexpiration->Checked());
    f.docid->setText("D-100");
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  EXPECT_EQ(FieldText(docs, kDocDocIdField), "D-100");
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Modify", "Document - Drawing - 1"}));

  // A new version keeps the identifier; the old one stays active.
  Then<Tdocfrm>([](Tdocfrm& f) {
    EXPECT_EQ(f.docname->text(), "Drawing");
    EXPECT_EQ(f.docversion->text(), "");
    f.docversion->setText("2");
    f.docfilepath->setText("\\drawings\\d2.pdf");
    f.okbtnClick();
  });
  Documents().newdocversionbtn->click();
  EXPECT_EQ(Shown(), (QStringList{"Drawing v1", "Drawing v2"}));
  EXPECT_EQ(FieldText(docs, kDocRecIdField), recid);

  // Deactivate version 1 by Edit; it opens for viewing only afterwards and
  // is prepared for change management.
  ClickRow(Docgrid(), 0);
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.docactive->setChecked(false);
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  ClickRow(Docgrid(), 0);
  EXPECT_TRUE(Documents().changebtn->isEnabled());
  EXPECT_EQ(Documents().Replaced().recid, recid);
  EXPECT_EQ(Documents().Replaced().version, "1");
  Then<Tdocfrm>([](Tdocfrm& f) {
    EXPECT_FALSE(f.okbtn->isEnabled());
    f.cancelbtnClick();
  });
  Documents().editdocbtn->click();

  // Only active documents; then one document; each filter replaces the other.
  PutFile("vcdocuments/other.pdf", "x");
  AddDocument("Other", "1", "\\other.pdf");
  Documents().onlyactivevcd->click();
  EXPECT_EQ(Shown(), (QStringList{"Drawing v2", "Other v1"}));
  ClickRow(Docgrid(), 0);
  Documents().filtervcdbtn->click();  // on while filtered: all again
  EXPECT_EQ(Shown().size(), 3);
  ClickRow(Docgrid(), 0);
  Documents().filtervcdbtn->click();
  EXPECT_EQ(Shown(), (QStringList{"Drawing v1", "Drawing v2"}));
  Documents().filtervcdbtn->click();
  EXPECT_EQ(Shown().size(), 3);

  // Set active again: administrators only, after the question.
  ClickRow(Docgrid(), 0);
  ASSERT_FALSE(FieldFlag(docs, kDocStatusField));
  Documents().vdocpopupPopup();
  EXPECT_TRUE(Documents().SetThisRecordbackasActive1.front()->isEnabled());
  state_->IsAdmin = false;
  ui_.Clear();
  Documents().SetThisRecordbackasActive1.front()->trigger();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(10)});
  state_->IsAdmin = true;
  ui_.AnswerBox(mrYes);
  Documents().SetThisRecordbackasActive1.back()->trigger();  // docgrid2's menu
  EXPECT_TRUE(FieldFlag(docs, kDocStatusField));
}

TEST_F(DocumentWindow, FileChecksOpenFileIconsAndDelete) {
  Open();
  PutFile("vcdocuments/d1.pdf", "one");
  PutFile("elsewhere/x.pdf", "x");
  // A chosen file outside the document folder, and one whose folder differs
  // only in letter case, are refused; a missing typed file gives message 31.
  Then<Tdocfrm>([this](Tdocfrm& f) {
    f.docname->setText("Doc");
    f.docversion->setText("1");
    ui_.AnswerChooser(Folder("elsewhere") + "/x.pdf");
    f.attachbtn->click();
    ui_.AnswerChooser(Folder("VCDocuments") + "/d1.pdf");
    f.attachbtn->click();
    EXPECT_EQ(f.docfilepath->text(), "");
    f.docfilepath->setText("\\missing.pdf");
    f.okbtnClick();
    f.docfilepath->setText("\\..\\elsewhere\\x.pdf");
    f.okbtnClick();
    f.docversion->setText("1000");
    f.docfilepath->setText("\\d1.pdf");
    f.okbtnClick();
    f.docversion->setText("1");
    f.okbtnClick();
  });
  Documents().newdocbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), (QStringList{"File is out of the required folder!",
                                         "File is out of the required folder!", Message(31),
                                         Message(32), Message(16) + "\n\nVersion"}));
  AddDocument("No file yet", "1", "\\d1.pdf");
  TDataSet& docs = Tbl(TableId::docdb);
  QFile::remove(Folder("vcdocuments") + "/d1.pdf");
  PutFile("vcdocuments/d2.pdf", "two");
  WriteRecord(docs, false, [&] { SetFieldText(docs, kDocFilePathField, "\\d2.pdf"); });
  docs.First();
  WriteRecord(docs, false, [&] { SetFieldText(docs, kDocFilePathField, "\\gone.pdf"); });

  // Icons: the first row names a missing file and has no expiry date; the
  // second names a present file and expires today.
  window_->tabs->setCurrentWidget(Documents().Widget());
  window_->show();
  shell_test::App().processEvents();
  DataGrid* grid = Docgrid();
  grid->Model().SyncNow();
  shell_test::App().processEvents();
  const QImage image = grid->viewport()->grab().toImage();
  const auto cell_colours = [&](int row, int column) {
    const QRect r = grid->visualRect(grid->model()->index(row, column));
    QSet<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) colours.insert(image.pixel(x, y));
    return colours.size();
  };
  EXPECT_EQ(cell_colours(0, kDocFlagFField), 1);  // "\gone.pdf": no file icon
  EXPECT_GT(cell_colours(1, kDocFlagFField), 4);  // "\d2.pdf" exists
  EXPECT_EQ(cell_colours(0, kDocFlagEField), 1);  // no expiry date
  EXPECT_GT(cell_colours(1, kDocFlagEField), 4);  // active, expires today
  window_->hide();

  // Open File opens the version's file through the shell.
  ClickRow(grid, 1);
  Documents().openfilebtn->click();
  ASSERT_EQ(ui_.CallsOf(InteractionKind::OpenDocument).size(), 1u);
  EXPECT_EQ(ui_.CallsOf(InteractionKind::OpenDocument)[0].text, Folder("vcdocuments") + "/d2.pdf");

  // Delete: a plain user gets message 10; an administrator deletes after
  // the question, with the audit record written first.
  state_->IsAdmin = false;
  ui_.Clear();
  Documents().deletedocbtn->click();
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(10)});
  state_->IsAdmin = true;
  ui_.AnswerBox(mrYes);
  const QString recid = FieldText(docs, kDocRecIdField);
  Documents().deletedocbtn->click();
  EXPECT_EQ(Audit().back(),
            (std::pair<QString, QString>{"Delete", "Document - No file yet - " + recid + " - 1"}));
  EXPECT_EQ(Shown().size(), 1);
  EXPECT_FALSE(Documents().editdocbtn->isEnabled());
}

// A document's version numbers are unique: a new version, or an edited one,
// that repeats a number the document has is refused with message 16 naming
// the field; a new document may start with any number.
TEST_F(DocumentWindow, VersionNumbersOfADocumentAreUnique) {
  Open();
  PutFile("vcdocuments/d1.pdf", "one");
  PutFile("vcdocuments/d2.pdf", "two");
  AddDocument("Drawing", "1", "\\d1.pdf");
  AddDocument("Spec", "2", "\\d2.pdf");
  const QString refused = Message(16) + "\n\nVersion";
  ClickRow(Docgrid(), 0);
  ui_.Clear();
  Then<Tdocfrm>([&](Tdocfrm& f) {
    f.docfilepath->setText("\\d2.pdf");
    for (const char* taken : {"1", "01", " 1 "}) {
      f.docversion->setText(taken);
      f.okbtnClick();
      EXPECT_NE(f.result(), QDialog::Accepted) << taken;
    }
    EXPECT_EQ(ui_.BoxTexts(), (QStringList{refused, refused, refused}));
    f.docversion->setText("2");  // another document's number: free here
    f.okbtnClick();
  });
  Documents().newdocversionbtn->click();
  EXPECT_EQ(Shown(), (QStringList{"Drawing v1", "Spec v2", "Drawing v2"}));

  // Edit: version 2 of the drawing can't become 1; keeping its own is fine.
  ClickRow(Docgrid(), 2);
  ui_.Clear();
  Then<Tdocfrm>([&](Tdocfrm& f) {
    f.docversion->setText("1");
    f.okbtnClick();
    EXPECT_EQ(ui_.BoxTexts(), QStringList{refused});
    f.docversion->setText("2");
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  EXPECT_EQ(Shown(), (QStringList{"Drawing v1", "Spec v2", "Drawing v2"}));
  EXPECT_EQ(Audit().back(), (std::pair<QString, QString>{"Modify", "Document - Drawing - 2"}));
}

// New document as midnight passes: the three date boxes open on one day
// (a box ticked by hand stores the day it shows).
TEST_F(DocumentWindow, NewDocumentAtMidnightShowsOneDayInEveryDateBox) {
  Open();
  Then<Tdocfrm>([](Tdocfrm& f) {
    for (DateBox* box : {f.docexpiration, f.doccreatedon, f.docapprovedon}) {
      EXPECT_FALSE(box->Checked());
      EXPECT_EQ(box->Date(), QDate(2026, 12, 14));
    }
    f.cancelbtnClick();
  });
  clock_.Queue({QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)),
                QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0))});
  Documents().newdocbtn->click();
}

// Refused values name the field by its caption: an empty required field, a
// version that is no number, characters the tables' code page lacks.
TEST_F(DocumentWindow, RefusalsNameTheField) {
  Open();
  PutFile("vcdocuments/d1.pdf", "one");
  ui_.Clear();
  Then<Tdocfrm>([&](Tdocfrm& f) {
    f.okbtnClick();
    f.docname->setText(QStringLiteral("Łożysko"));
    f.docversion->setText("A");
    f.docfilepath->setText("\\d1.pdf");
    f.okbtnClick();
    f.docversion->setText("1");
    f.okbtnClick();
    f.docname->setText("Bearing");
    f.doccomment->setPlainText(QStringLiteral("Łukasz"));
    f.okbtnClick();
    f.cancelbtnClick();
  });
  Documents().newdocbtn->click();
  EXPECT_EQ(ui_.BoxTexts(),
            (QStringList{Message(16) + "\n\nDocument Name", Message(16) + "\n\nVersion",
                         Message(16) + QStringLiteral("\n\nDocument Name: Ł, ż"),
                         Message(16) + QStringLiteral("\n\nComment: Ł")}));
  EXPECT_TRUE(Shown().isEmpty());
}

}  // namespace

namespace {

using namespace qv;

class DocumentPeopleBoxes : public pkgwin::WindowFixture {
 protected:
  static QStringList PeopleShown(Tdocfrm& f) {
    return {f.docresponsible->currentText(), f.doccreatedby->currentText(),
            f.docapprovedby->currentText()};
  }
};

// The people boxes show what the version holds (a new document: nothing);
// the refill of their choices puts nobody in them, so OK stores the names
// the user saw.
TEST_F(DocumentPeopleBoxes, ShowTheStoredNamesAndStoreWhatIsShown) {
  Open();
  AddInvolvedPeople({"Anna", "Bruno"});
  PutFile("vcdocuments/d1.pdf", "one");
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    EXPECT_EQ(PeopleShown(f), (QStringList{"", "", ""}));
    EXPECT_EQ(f.docresponsible->count(), 2);
    f.docname->setText("Drawing");
    f.docversion->setText("1");
    f.docfilepath->setText("\\d1.pdf");
    f.doccreatedby->setEditText("Bruno");
    f.okbtnClick();
  });
  Documents().newdocbtn->click();
  TDataSet& docs = Tbl(TableId::docdb);
  EXPECT_EQ(FieldText(docs, kDocContactField), "");
  EXPECT_EQ(FieldText(docs, kDocCreatedByField), "Bruno");
  EXPECT_EQ(FieldText(docs, kDocApprovedByField), "");

  // Names that are no choice (a person who left) are shown and kept too.
  WriteRecord(docs, false, [&] {
    SetFieldText(docs, kDocContactField, "Carla");
    SetFieldText(docs, kDocApprovedByField, "Bruno");
  });
  ClickRow(window_->docgrid, 0);
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    EXPECT_EQ(PeopleShown(f), (QStringList{"Carla", "Bruno", "Bruno"}));
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  EXPECT_EQ(FieldText(docs, kDocContactField), "Carla");
  EXPECT_EQ(FieldText(docs, kDocCreatedByField), "Bruno");
  EXPECT_EQ(FieldText(docs, kDocApprovedByField), "Bruno");

  // A new version takes the three people of the version it is made from.
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    EXPECT_EQ(PeopleShown(f), (QStringList{"Carla", "Bruno", "Bruno"}));
    f.cancelbtnClick();
  });
  Documents().newdocversionbtn->click();
}

}  // namespace

namespace {

using namespace qv;

class DocumentRoundTrip : public pkgwin::WindowFixture {};

// A version as another program left it (names that are no choice, text
// beyond ASCII, a text at its field's full width, blank and earliest
// dates, a comment of several lines): OK without a change keeps its bytes
// but those of the change's author and date; it shows again as stored, and
// a line break typed into the comment is stored as the others are.
TEST_F(DocumentRoundTrip, OkWithoutAChangeKeepsTheStoredBytes) {
  Open();
  AddInvolvedPeople({"Anna"});
  PutFile("vcdocuments/d1.pdf", "one");
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    f.docname->setText("Drawing");
    f.docversion->setText("1");
    f.docfilepath->setText("\\d1.pdf");
    f.okbtnClick();
  });
  Documents().newdocbtn->click();
  TDataSet& docs = Tbl(TableId::docdb);
  WriteRecord(docs, false, [&] {
    SetFieldText(docs, kDocFileNameField, QString(u'ß').repeated(150));
    SetFieldText(docs, kDocDocIdField, QStringLiteral("Zeichnung €"));
    SetFieldText(docs, kDocContactField, QStringLiteral("Left Person"));
    SetFieldText(docs, kDocApprovedByField, QStringLiteral("Åke"));
    SetFieldDate(docs, kDocCreatedOnField, QDate(1899, 12, 30));
    SetFieldText(docs, kDocCommentField, QStringLiteral("first\r\nsecond é"));
  });
  std::vector<std::string> before;
  for (int i = 0; i < docs.FieldCount(); ++i) before.push_back(docs.Fields()[i]->AsString());
  ClickRow(window_->docgrid, 0);
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  for (int i = 0; i < docs.FieldCount(); ++i) {
    if (i == kDocModifiedByField || i == kDocModifiedOnField) continue;
    EXPECT_EQ(docs.Fields()[i]->AsString(), before[i]) << kDocumentFields[i].name;
  }
  Then<Tdocfrm>([](Tdocfrm& f) {
    f.show();
    EXPECT_EQ(f.doccomment->toPlainText(), "first\nsecond é");
    EXPECT_EQ(f.docresponsible->currentText(), "Left Person");
    EXPECT_EQ(f.doccreatedon->Stored(), QDate(1899, 12, 30));
    f.doccomment->setPlainText("x\ny");
    f.okbtnClick();
  });
  Documents().editdocbtn->click();
  EXPECT_EQ(docs.Fields()[kDocCommentField]->AsString(), "x\r\ny");
}

}  // namespace
