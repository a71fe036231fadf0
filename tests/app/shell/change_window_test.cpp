// Change management on the real main window: the document page enables it
// for an inactive version only and fills the dialog; a run rewrites the
// packages, the reference rows and the report, and the package page shows
// what was written; a package with unsaved rows asks first.
#include <QKeyEvent>

#include "app/logic/record_fields.h"
#include "packages/change_dialog.h"
#include "packages/logic/change_management.h"
#include "packages/logic/documents.h"
#include "packages/logic/reference_table.h"
#include "tests/app/shell/window_fixture.h"
#include "tests/packages/logic/package_fixture.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace qv;
using pkgwin::WindowFixture;

class ChangeWindow : public WindowFixture {
 protected:
  // Drawing v1 (inactive) and v2 (active), and another active document.
  // P-1_1 (active) and P-3_2 (inactive) have packages holding v1; P-2_1
  // (active) has a reference row but no package file.
  void Prepare(bool with_new_version = true) {
    Open();
    TDataSet& docs = Tbl(TableId::docdb);
    PutFile("vcdocuments/d/v1.pdf", "1");
    PutFile("vcdocuments/d/v2.pdf", "2");
    PutFile("vcdocuments/s.pdf", "s");
    DocumentInput in;
    in.name = "Drawing";
    in.version = "1";
    in.file_path = "\\d\\v1.pdf";
    StoreDocument(docs, in, {}, {clock_.Now(), "tester", 1});
    recid_ = FieldText(docs, kDocRecIdField);
    if (with_new_version) {
      in.version = "2";
      in.file_path = "\\d\\v2.pdf";
      StoreDocument(docs, in, {false, recid_}, {clock_.Now(), "tester", 1});
    }
    in.name = "Spec";
    in.version = "1";
    in.file_path = "\\s.pdf";
    StoreDocument(docs, in, {}, {clock_.Now(), "tester", 7});
    docs.First();
    WriteRecord(docs, false, [&] { SetFieldFlag(docs, kDocStatusField, false); });

    old_ = VcdIdOf(recid_, "1");
    for (const char* key : {"P-1_1", "P-3_2", "P-2_1"}) {
      const PackageRows rows{Row(old_)};
      if (QString(key) != "P-2_1")
        WritePackageFile(rows, Folder("packages") + "/" + key + ".ppap", formats_);
      ReplaceReferenceRows(state_->Tables().Table(TableId::vcdstore), key, rows);
    }
    WriteTextLines(File("prodactive.dat"), {"P-1_1", "P-2_1"});
    window_->docgrid->Model().SyncNow();
  }
  static PackageRow Row(const QString& vcd) {
    PackageRow r;
    r.group_name = "Design Records";
    r.item_name = "Drawing";
    r.file_name = "\\d\\v1.pdf";
    r.file_version = "1";
    r.vcd_id = vcd;
    return r;
  }
  PackageRows PackageOf(const char* key) {
    PackageRows rows;
    ReadPackageFile(Folder("packages") + "/" + key + ".ppap", formats_, rows);
    return rows;
  }
  // The reference rows the change dialog's grid shows.
  QStringList GridProducts() {
    TDataSet& t = Tbl(TableId::vcdstore);
    QStringList out;
    for (t.First(); !t.Eof(); t.Next()) out << FieldText(t, kRefProductField);
    return out;
  }
  // The document grid's row of version 1 of the drawing, clicked.
  void ClickOldVersion() { ClickRow(window_->docgrid, 0); }

  QString recid_, old_;
};

TEST_F(ChangeWindow, EnabledForAnInactiveVersionAndFilledFromTheDocumentPage) {
  Prepare();
  DocumentPage& page = Documents();
  EXPECT_FALSE(page.changebtn->isEnabled());
  ClickRow(window_->docgrid, 1);  // the active version 2
  EXPECT_FALSE(page.changebtn->isEnabled());
  ClickOldVersion();
  ASSERT_TRUE(page.changebtn->isEnabled());
  ClickRow(window_->docgrid, 2);  // another active document
  EXPECT_FALSE(page.changebtn->isEnabled());
  ClickOldVersion();

  state_->IsAdmin = false;
  Then<Tchangefrm>([&](Tchangefrm& f) {
    EXPECT_EQ(f.windowTitle(), "Documentation Change Management");
    EXPECT_EQ(f.grpname->text(), "Drawing");
    EXPECT_EQ(f.vcdid->text(), recid_);
    EXPECT_EQ(f.vcdversion->text(), "1");
    EXPECT_FALSE(f.grpname->isEnabled());
    ASSERT_EQ(f.vcdnewversionlist->count(), 1);
    EXPECT_EQ(f.vcdnewversionlist->item(0)->text(), "2");
    EXPECT_FALSE(f.okbtn->isEnabled());
    EXPECT_FALSE(f.onlyactive->isEnabled());  // administrators only
    EXPECT_TRUE(f.onlyactive->isChecked());
    EXPECT_TRUE(f.makereport->isChecked());
    EXPECT_EQ(f.activelist, (QStringList{"P-1_1", "P-2_1"}));
    // The grid shows the packages that use version 1; "Filter" off shows all.
    EXPECT_EQ(GridProducts(), (QStringList{"P-1_1", "P-3_2", "P-2_1"}));
    f.filterupgrade->click();
    EXPECT_FALSE(Tbl(TableId::vcdstore).Filtered());
    f.filterupgrade->click();
    EXPECT_EQ(Tbl(TableId::vcdstore).Filter(), ("VCD_ID='" + old_ + "'").toStdString());
    f.cancelbtnClick();
  });
  page.changebtn->click();
  EXPECT_TRUE(steps_.empty());
}

// The dialog opens with the focus on the new versions, its first step; a
// version chosen with the keyboard counts as one clicked: the default
// comment is filled in and a mode enables OK.
TEST_F(ChangeWindow, NewVersionIsChosenFirstAndWithTheKeyboardToo) {
  Prepare();
  ClickOldVersion();
  Then<Tchangefrm>([&](Tchangefrm& f) {
    f.show();
    EXPECT_EQ(f.focusWidget(), f.vcdnewversionlist);
    EXPECT_EQ(f.addcomment->text(), "");
    // Space takes the version under the cursor, where the focus put it.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(f.vcdnewversionlist, &space);
    ASSERT_EQ(f.vcdnewversionlist->currentRow(), 0);
    ASSERT_TRUE(f.vcdnewversionlist->currentItem()->isSelected());
    EXPECT_TRUE(f.addcomment->text().startsWith("Drawing (" + old_ + " > 2), "))
        << f.addcomment->text().toStdString();
    f.upd1->click();
    EXPECT_TRUE(f.okbtn->isEnabled());
    f.cancelbtnClick();
  });
  Documents().changebtn->click();
  EXPECT_TRUE(steps_.empty());
}

TEST_F(ChangeWindow, ReplaceRunRewritesPackagesAndThePageShowsIt) {
  Prepare();
  // A reference row whose part version can't name a package file.
  ReplaceReferenceRows(state_->Tables().Table(TableId::vcdstore), "../P-1_1", {Row(old_)});
  WriteTextLines(File("prodactive.dat"), {"P-1_1", "P-2_1", "../P-1_1"});
  Select(0);  // P-1 v1: its package on the package page
  ASSERT_EQ(Grid().Model().Rows(), PackageRows{Row(old_)});
  ClickOldVersion();
  Then<Tchangefrm>([&](Tchangefrm& f) {
    EXPECT_TRUE(f.onlyactive->isEnabled());
    f.vcdnewversionlist->setCurrentRow(0);
    f.vcdnewversionlistClick();
    EXPECT_EQ(f.addcomment->text(),
              "Drawing (" + old_ + " > 2), 14.12.2026 09:30:05, " + state_->WinUserName);
    EXPECT_FALSE(f.okbtn->isEnabled());  // no mode yet
    f.upd2->click();
    ASSERT_TRUE(f.okbtn->isEnabled());
    f.okbtn->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(f.changeprod, QStringList{"P-1_1"});
  });
  Documents().changebtn->click();
  ASSERT_TRUE(steps_.empty());

  const QString new_id = VcdIdOf(recid_, "2");
  EXPECT_EQ(PackageOf("P-1_1").at(0).vcd_id, new_id);
  EXPECT_EQ(PackageOf("P-1_1").at(0).created_by, "AutoUpgrade");
  EXPECT_EQ(PackageOf("P-3_2"), PackageRows{Row(old_)});
  EXPECT_EQ(Grid().Model().Rows(), PackageOf("P-1_1"));  // reloaded
  EXPECT_FALSE(Package().HasUnsavedRows());
  EXPECT_EQ(ReferenceRows(),
            (std::vector<std::vector<QString>>{{"P-1_1", new_id, "Design Records", "Drawing"},
                                               {"P-3_2", old_, "Design Records", "Drawing"},
                                               {"P-2_1", old_, "Design Records", "Drawing"},
                                               {"../P-1_1", old_, "Design Records", "Drawing"}}));
  EXPECT_EQ(Audit().back(),
            (std::pair<QString, QString>{"Save", "AutoUpgrade 2a P-1_1 " + old_ + " > 2"}));
  EXPECT_EQ(ui_.BoxTexts(), QStringList{Message(32) + " > ../P-1_1"});
  EXPECT_FALSE(Exists("P-1_1.ppap"));
  const QStringList report = ReadTextLines(File("changereport.txt"));
  EXPECT_EQ(
      report.mid(4),
      (QStringList{"Changed Document : " + old_, "New Document : " + new_id, "",
                   "Update Mode : Replace old version with a new one in "
                   "the package file",
                   "Updated Records : Only Active Records", "", "Updated Products", "P-1_1"}));
  EXPECT_EQ(report[2], "User : " + state_->CurrentUser);
  EXPECT_TRUE(ReadBytes("changereport.txt").startsWith("\xFF\xFEV\0e\0"));
  const auto opened = ui_.CallsOf(InteractionKind::OpenDocument);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, File("changereport.txt"));
}

TEST_F(ChangeWindow, UnsavedPackageOnThePageAsksBeforeAnythingIsRewritten) {
  Prepare();
  Select(0);
  Grid().Model().setData(Grid().Model().index(0, kCommentColumn), QStringLiteral("typed"),
                         Qt::EditRole);
  ASSERT_TRUE(Package().HasUnsavedRows());
  const QByteArray before = ReadBytes("packages/P-1_1.ppap");
  ClickOldVersion();
  Then<Tchangefrm>([&](Tchangefrm& f) {
    f.vcdnewversionlist->setCurrentRow(0);
    f.vcdnewversionlistClick();
    f.upd1->click();
    // Cancel: nothing is written, the dialog stays open.
    ui_.AnswerBox(mrCancel);
    f.okbtn->click();
    EXPECT_EQ(ui_.BoxTexts().back(), Message(40));
    EXPECT_NE(f.result(), QDialog::Accepted);
    EXPECT_EQ(ReadBytes("packages/P-1_1.ppap"), before);
    EXPECT_FALSE(Exists("changereport.txt"));
    EXPECT_EQ(Grid().Model().Rows().at(0).comment, "typed");
    // No: the run goes on and the page drops the typed rows for what it wrote.
    ui_.AnswerBox(mrNo);
    f.okbtn->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
  });
  Documents().changebtn->click();
  ASSERT_TRUE(steps_.empty());
  EXPECT_EQ(PackageOf("P-1_1").size(), 2u);
  EXPECT_EQ(Grid().Model().Rows(), PackageOf("P-1_1"));
  EXPECT_FALSE(Package().HasUnsavedRows());
}

TEST_F(ChangeWindow, DocumentWithoutActiveNewVersionsOffersNone) {
  Prepare(false);
  ClickOldVersion();
  ASSERT_TRUE(Documents().changebtn->isEnabled());
  Then<Tchangefrm>([&](Tchangefrm& f) {
    EXPECT_EQ(f.vcdnewversionlist->count(), 0);
    for (QRadioButton* mode : {f.upd1, f.upd2, f.upd3}) {
      mode->click();
      EXPECT_FALSE(f.okbtn->isEnabled());
    }
    f.addcomment->setText("a comment");
    EXPECT_FALSE(f.okbtn->isEnabled());
    f.cancelbtnClick();
  });
  Documents().changebtn->click();
  EXPECT_FALSE(Exists("changereport.txt"));
}

TEST_F(ChangeWindow, FailedRunShowsTheErrorAndWritesNoReport) {
  Prepare();
  // The report's place is taken by a folder: the run fails at its last step.
  QDir().mkpath(File("changereport.txt"));
  ClickOldVersion();
  Then<Tchangefrm>([&](Tchangefrm& f) {
    f.vcdnewversionlist->setCurrentRow(0);
    f.vcdnewversionlistClick();
    f.upd1->click();
    f.okbtn->click();
    EXPECT_NE(f.result(), QDialog::Accepted);
    f.cancelbtnClick();
  });
  Documents().changebtn->click();
  ASSERT_FALSE(ErrorLogLines().isEmpty());
  EXPECT_TRUE(ErrorLogLines().back().startsWith("ChangeVCDDocumentOKBtn/"))
      << ErrorLogLines().back().toStdString();
  // The package written before the failure stays written, its reference row follows.
  EXPECT_EQ(PackageOf("P-1_1").size(), 2u);
  EXPECT_EQ(ReferenceRows().at(0).at(1), VcdIdOf(recid_, "2"));
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::OpenDocument).empty());
}

TEST_F(ChangeWindow, CommentRunLeavesTheProductPageAsItWas) {
  Prepare();
  // A second record of P-1 v1, inactive; the page shows the active ones.
  TDataSet& products = Tbl(TableId::productdb);
  WriteRecord(products, true, [&] {
    SetFieldText(products, product_fields::PARTNUMBER, "P-1");
    SetFieldText(products, product_fields::VERSION, "1");
    SetFieldFlag(products, product_fields::ACTIVE, false);
  });
  window_->showactive->click();
  Select(1);  // P-2 v1
  const int at = products.RecNo();
  const std::string filter = products.Filter();
  ASSERT_TRUE(products.Filtered());
  ClickOldVersion();
  Then<Tchangefrm>([&](Tchangefrm& f) {
    f.vcdnewversionlist->setCurrentRow(0);
    f.vcdnewversionlistClick();
    f.upd3->click();
    f.onlyactive->setChecked(false);
    f.addcomment->setText("new drawing");
    ASSERT_TRUE(f.okbtn->isEnabled());
    f.okbtn->click();
    EXPECT_TRUE(f.changeprod.isEmpty());
  });
  Documents().changebtn->click();
  EXPECT_TRUE(products.Filtered());
  EXPECT_EQ(products.Filter(), filter);
  EXPECT_EQ(products.RecNo(), at);
  QStringList comments;
  WalkAllRecords(products, [&] { comments << FieldText(products, product_fields::COMMENT); });
  EXPECT_EQ(comments, QStringList(4, "\r\nnew drawing"));
  EXPECT_EQ(ReadTextLines(File("changereport.txt")).mid(11),
            (QStringList{"P-1_1", "P-1_1", "P-3_2", "P-2_1"}));
  EXPECT_EQ(Audit().back().second, "AutoUpgrade 3b P-2_1 " + old_ + " > 2");
  // No package was touched.
  EXPECT_EQ(PackageOf("P-1_1"), PackageRows{Row(old_)});
}

// A new document's identifier takes at most 16 characters, also where the
// record number and the time would make it longer, so that the VCD_ID of
// its version 999 takes the whole 20 characters of the reference table's
// field and change management finds the packages that use it.
TEST_F(ChangeWindow, LongestIdentifierWithVersion999IsFoundByChangeManagement) {
  Open();
  TDataSet& docs = Tbl(TableId::docdb);
  PutFile("vcdocuments/d.pdf", "d");
  DocumentInput in;
  in.name = "Drawing";
  in.version = "1";
  in.file_path = "\\d.pdf";
  StoreDocument(docs, in, {}, {clock_.Now(), "tester", 1234567890});
  const QString recid = FieldText(docs, kDocRecIdField);
  EXPECT_EQ(recid, "vcd_123456789093");  // "vcd_1234567890" + 9, 30, 5 cut to 16
  in.version = "999";
  StoreDocument(docs, in, {false, recid}, {clock_.Now(), "tester", 1});
  in.version = "5";
  StoreDocument(docs, in, {false, recid}, {clock_.Now(), "tester", 1});
  // The same moment and record again: a unique identifier of 16 characters.
  in.version = "1";
  StoreDocument(docs, in, {}, {clock_.Now(), "tester", 1234567890});
  EXPECT_EQ(FieldText(docs, kDocRecIdField), "vcd_1234567890_2");

  const QString v999 = VcdIdOf(recid, "999");
  ASSERT_EQ(v999.size(), 20);
  const PackageRows rows{Row(v999)};
  WritePackageFile(rows, Folder("packages") + "/P-1_1.ppap", formats_);
  ReplaceReferenceRows(state_->Tables().Table(TableId::vcdstore), "P-1_1", rows);
  EXPECT_EQ(ReferenceRows().at(0).at(1), v999);  // stored whole
  WriteTextLines(File("prodactive.dat"), {"P-1_1"});
  // Version 999 made inactive: change management carries it to version 5.
  docs.First();
  docs.Next();
  ASSERT_EQ(FieldText(docs, kDocVersionField), "999");
  WriteRecord(docs, false, [&] { SetFieldFlag(docs, kDocStatusField, false); });
  window_->docgrid->Model().SyncNow();
  ClickRow(window_->docgrid, 1);
  Then<Tchangefrm>([&](Tchangefrm& f) {
    EXPECT_EQ(f.vcdversion->text(), "999");
    EXPECT_EQ(GridProducts(), QStringList{"P-1_1"});
    ASSERT_EQ(f.vcdnewversionlist->count(), 2);
    f.vcdnewversionlist->setCurrentRow(1);
    EXPECT_EQ(f.vcdnewversionlist->currentItem()->text(), "5");
    f.vcdnewversionlistClick();
    f.upd2->click();
    f.okbtn->click();
    EXPECT_EQ(f.changeprod, QStringList{"P-1_1"});
  });
  Documents().changebtn->click();
  ASSERT_TRUE(steps_.empty());
  EXPECT_EQ(PackageOf("P-1_1").at(0).vcd_id, VcdIdOf(recid, "5"));
  EXPECT_EQ(ReferenceRows().at(0).at(1), VcdIdOf(recid, "5"));
}

}  // namespace
