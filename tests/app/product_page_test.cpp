// The product page over a product table made by the builder: painting of
// the rows, the activity and field filters, the record search, delete,
// part number change and reactivation, the selection with its package seam,
// buttons and action counts, the duplicate check and prodactive.dat.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextDocument>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/prodactive.h"
#include "app/product_pictures.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"
#include "tests/app/product_fixture.h"

namespace {

using namespace qv;
using namespace qv::product_fields;
using qvtest::PartsFixture;

class ProductPageTest : public PartsFixture {
 protected:
  // Active and inactive part versions; the two ABC_1 records repeat a key.
  void AddMixedParts() {
    AddPart(P("ABC", "Approved", 1));
    AddPart(P("ABC", "Approved", 2, false));
    AddPart(P("XYZ", "Interim", 0));
    AddPart(P("ABC", "Rejected", 1));
    AddPart(P("OLD", "Rejected", 5, false));
  }
  void WriteFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

ProductRow Row(const QString& recid, const QString& status, bool active,
               std::optional<QDate> deadline = std::nullopt, bool attachment = false) {
  ProductRow row;
  row.recid = recid;
  row.status = status;
  row.active = active;
  row.deadline = deadline;
  row.attachment_exists = attachment;
  return row;
}

TEST(ProductPaint, ColoursIconsAndOverdueRows) {
  const StatusWords words{"Approved", "Interim", "Rejected"};
  const StatusWords same{"Released", "Released", "Rejected"};
  const QDate today(2026, 12, 14);
  const QColor green(0, 128, 0), navy(0, 0, 128), red(255, 0, 0);
  const struct {
    const char* name;
    StatusWords words;
    QString field;
    ProductRow row;
    std::optional<QColor> font;
    int picture;
    bool overdue;
  } cases[] = {
      {"approved status icon", words, "S_FLAG", Row("1", "Approved", true), green, kPicApproved,
       false},
      {"interim", words, "S_FLAG", Row("1", "Interim", true), navy, kPicInterim, false},
      {"rejected", words, "STATUS", Row("1", "Rejected", true), red, -1, false},
      {"other status", words, "S_FLAG", Row("1", "Draft", true), std::nullopt, -1, false},
      {"case matters", words, "S_FLAG", Row("1", "approved", true), std::nullopt, -1, false},
      {"inactive icon", words, "S_FLAG", Row("1", "Approved", false), green, kPicInactive, false},
      {"one word twice", same, "S_FLAG", Row("1", "Released", true), green, kPicInterim, false},
      {"no RECID", words, "S_FLAG", Row("", "Approved", true, today), std::nullopt, -1, false},
      {"attachment", words, "A_FLAG", Row("1", "Draft", true, std::nullopt, true), std::nullopt,
       kPicAttached, false},
      {"due today", words, "NAME", Row("1", "Draft", true, today), std::nullopt, -1, true},
      {"due tomorrow", words, "NAME", Row("1", "Draft", true, today.addDays(1)), std::nullopt, -1,
       false},
      {"overdue inactive", words, "NAME", Row("1", "Draft", false, today.addDays(-3)), std::nullopt,
       -1, false},
  };
  for (const auto& c : cases) {
    const ProductCellPaint paint = PaintOfProductCell(c.field, c.row, c.words, true, today);
    EXPECT_EQ(paint.font_color, c.font) << c.name;
    EXPECT_EQ(paint.picture, c.picture) << c.name;
    EXPECT_EQ(paint.overdue, c.overdue) << c.name;
  }
  EXPECT_FALSE(PaintOfProductCell("S_FLAG", Row("1", "Approved", true), words, false, today)
                   .font_color.has_value());
  qvtest::App();
  EXPECT_EQ(ProductImages().size(), 5u);
}

TEST_F(ProductPageTest, ActivityFilterAndTheActiveListOfTheWholeTableUnderEachFilter) {
  AddMixedParts();
  const QByteArray all_active = Utf16File({"ABC_1", "XYZ_0"});
  EXPECT_EQ(ProdActiveBytes(), all_active);

  // The page's own activity buttons.
  QRadioButton& all = *Page().showall;
  QRadioButton& active = *Page().showactive;
  QRadioButton& inactive = *Page().showinactive;
  all.click();
  active.click();
  EXPECT_EQ(ShownKeys(), QStringList({"ABC_1", "XYZ_0", "ABC_1"}));
  Page().MakeProductList();
  EXPECT_EQ(ProdActiveBytes(), all_active);
  inactive.click();
  EXPECT_EQ(ShownKeys(), QStringList({"ABC_2", "OLD_5"}));
  EXPECT_EQ(Products().Filter(), "ACTIVE=False");
  Page().MakeProductList();
  EXPECT_EQ(ProdActiveBytes(), all_active);
  EXPECT_EQ(ShownKeys(), QStringList({"ABC_2", "OLD_5"}));  // the filter stays
  all.click();
  EXPECT_EQ(ShownKeys().size(), 5);
  EXPECT_FALSE(Products().Filtered());

  // The exact bytes: FF FE, UTF-16LE keys, CR LF after each.
  const QByteArray expected = QByteArray::fromHex(
      "fffe"
      "410042004300"
      "5f003100"
      "0d000a00"
      "580059005a00"
      "5f003000"
      "0d000a00");
  EXPECT_EQ(all_active, expected);
}

// Hundreds of part versions, some keys with characters beyond ASCII: each
// active key once, in record order, as the table's texts read.
TEST_F(ProductPageTest, ActiveListKeepsEachKeyOnceInRecordOrder) {
  TDataSet& db = Products();
  QStringList expected;
  QSet<QString> seen;
  for (int i = 0; i < 300; ++i) {
    const QString part = QStringLiteral("P%1").arg(i % 120) +
                         (i % 7 == 0 ? QStringLiteral("\u00C4\u20AC") : QString());
    const int version = i % 4;
    const bool active = i % 5 != 0;
    db.Append();
    SetFieldText(db, PARTNUMBER, part);
    db.Fields()[VERSION]->SetAsInteger(version);
    SetFieldFlag(db, ACTIVE, active);
    db.Post();
    const QString key = part + u'_' + QString::number(version);
    if (active && !seen.contains(key)) {
      seen.insert(key);
      expected << key;
    }
  }
  // A new key written twice in a row, one without an activity flag, and a
  // last record of a new key.
  for (const QString part : {QStringLiteral("TWICE"), QStringLiteral("TWICE"),
                             QStringLiteral("NOFLAG"), QStringLiteral("END")}) {
    db.Append();
    SetFieldText(db, PARTNUMBER, part);
    db.Fields()[VERSION]->SetAsInteger(1);
    if (part == QStringLiteral("NOFLAG"))
      db.Fields()[ACTIVE]->Clear();
    else
      SetFieldFlag(db, ACTIVE, true);
    db.Post();
  }
  expected << QStringLiteral("TWICE_1") << QStringLiteral("END_1");
  EXPECT_EQ(ActivePartVersionKeys(db), expected);
  // The file, made from the keys' bytes, holds these texts' bytes.
  Page().MakeProductList();
  EXPECT_EQ(ProdActiveBytes(), EncodeUtf16Lines(expected));
  EXPECT_EQ(Page().activelist(), expected);
}

TEST_F(ProductPageTest, FieldFilterListsValuesAndQuotesTheValue) {
  AddPart(P("P1"));
  AddPart(P("P2"));
  AddPart(P("P3"));
  const QString names[] = {"O'Neil", "Smith", "O'Neil"};
  TDataSet& db = Products();
  int i = 0;
  for (db.First(); !db.Eof(); db.Next()) {
    db.Edit();
    SetFieldText(db, NAME, names[i++]);
    db.Post();
  }
  ProductPage& page = Page();
  QRadioButton& all = *page.showall;
  QRadioButton& active = *page.showactive;
  all.click();
  active.click();
  page.fieldlist->setCurrentIndex(page.fieldlist->findText(QStringLiteral("NAME")));
  EXPECT_TRUE(all.isChecked());
  QStringList values;
  for (int k = 0; k < page.filtervalue->count(); ++k) values << page.filtervalue->itemText(k);
  EXPECT_EQ(values, QStringList({"O'Neil", "Smith"}));

  page.filtersign->setEditText(QString());
  page.filtervalue->setEditText(QStringLiteral("O'Neil"));
  page.filterbtnClick();
  EXPECT_EQ(db.Filter(), "NAME='O''Neil'");
  EXPECT_EQ(ShownKeys(), QStringList({"P1_0", "P3_0"}));

  // Missing criteria: message 13; without a field the filter goes off.
  page.filtervalue->setEditText(QString());
  page.filterbtnClick();
  EXPECT_TRUE(db.Filtered());
  page.fieldlist->setCurrentIndex(0);
  page.filterbtnClick();
  EXPECT_FALSE(db.Filtered());
  EXPECT_EQ(Boxes(), QStringList({Msg(13), Msg(13)}));
}

TEST_F(ProductPageTest, RecordSearchMovesToTheFoundRecord) {
  AddPart(P("AAA"));
  AddPart(P("BRACKET-7"));
  AddPart(P("CCC"));
  Products().First();
  ui_.AnswerPrompt(QStringLiteral("bracket"));
  Page().searchbtnClick();
  EXPECT_EQ(FieldText(Products(), PARTNUMBER), "BRACKET-7");
  ui_.AnswerPrompt(QStringLiteral("nothing like it"));
  Page().searchbtnClick();
  EXPECT_EQ(FieldText(Products(), PARTNUMBER), "BRACKET-7");
  EXPECT_EQ(ui_.CallsOf(InteractionKind::MessageDlg).size(), 1u);
}

TEST_F(ProductPageTest, DeleteNeedsAnAdministratorAndConfirmationAndIsLoggedFirst) {
  AddMixedParts();
  Select("XYZ_0");
  EXPECT_TRUE(Page().deleteproductbtn->isEnabled());
  state_->IsAdmin = false;
  Page().deleteproductbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  state_->IsAdmin = true;
  ui_.Clear();
  ui_.AnswerBox(mrNo);
  Page().deleteproductbtnClick();
  EXPECT_EQ(ShownKeys().size(), 5);
  audit_.clear();
  ui_.AnswerBox(mrYes);
  Page().deleteproductbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(11), Msg(11)}));
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].category, "Delete");
  EXPECT_EQ(audit_[0].text, "Product - XYZ - v0");
  EXPECT_EQ(ShownKeys(), QStringList({"ABC_1", "ABC_2", "ABC_1", "OLD_5"}));
  EXPECT_FALSE(Page().editproductbtn->isEnabled());
  EXPECT_FALSE(Page().deleteproductbtn->isEnabled());
  EXPECT_EQ(ProdActiveBytes(), Utf16File({"ABC_1"}));
}

TEST_F(ProductPageTest, PartNumberChangeAndReactivationAsAdministratorOnly) {
  AddPart(P("ABC", "Approved", 2));
  AddPart(P("OLD", "Approved", 1, false));
  Products().First();
  state_->IsAdmin = false;
  Page().Partnumbermodification1Click();
  Products().Last();
  Page().SetThisRecordtobeActive1Click();
  EXPECT_EQ(Boxes(), QStringList({Msg(10), Msg(10)}));
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::InputQuery).empty());

  state_->IsAdmin = true;
  ui_.Clear();
  Products().First();
  ui_.AnswerPrompt(QStringLiteral("ABD"));
  Page().Partnumbermodification1Click();
  const auto prompts = ui_.CallsOf(InteractionKind::InputQuery);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].caption, Msg(47));
  EXPECT_EQ(prompts[0].text, Msg(48));
  Products().First();
  EXPECT_EQ(FieldText(Products(), PARTNUMBER), "ABD");
  EXPECT_EQ(panels_[2], "ABD");
  EXPECT_EQ(panels_[4], state_->Folders.PackageLoc + "/ABD_2.ppap");
  EXPECT_EQ(ProdActiveBytes(), Utf16File({"ABD_2"}));

  // A name that can't be a file name is refused; Cancel writes the same back.
  ui_.AnswerPrompt(QStringLiteral("../x"));
  Page().Partnumbermodification1Click();
  ui_.AnswerPrompt(std::nullopt);
  Page().Partnumbermodification1Click();
  Products().First();
  EXPECT_EQ(FieldText(Products(), PARTNUMBER), "ABD");
  EXPECT_EQ(Boxes(), QStringList({Msg(16)}));

  ui_.Clear();
  Products().Last();
  Page().productgridpopupPopup();
  EXPECT_TRUE(Page().SetThisRecordtobeActive1->isEnabled());
  ui_.AnswerBox(mrYes);
  Page().SetThisRecordtobeActive1Click();
  EXPECT_EQ(Boxes(), QStringList({Msg(49)}));
  Products().Last();
  EXPECT_TRUE(FieldFlag(Products(), ACTIVE));
  EXPECT_EQ(ProdActiveBytes(), Utf16File({"ABD_2", "OLD_1"}));
  Page().productgridpopupPopup();
  EXPECT_FALSE(Page().SetThisRecordtobeActive1->isEnabled());
}

TEST_F(ProductPageTest, DuplicateCheckWarnsOncePerRepeatAndKeepsFilterAndRecord) {
  AddPart(P("ABC", "Approved", 1));
  AddPart(P("ABC", "Approved", 1, false));
  AddPart(P("XYZ"));
  AddPart(P("ABC", "Approved", 1));
  ApplyFilter(Products(), QStringLiteral("ACTIVE=True"));
  Products().Last();
  const int at = Products().RecNo();
  ui_.Clear();
  Page().CheckProdVersions();
  const QString warning = Msg(52) + " : ABC_1";
  EXPECT_EQ(Boxes(), QStringList({warning, warning}));
  EXPECT_EQ(Page().prodlist(), QStringList({"ABC_1", "XYZ_0"}));
  EXPECT_EQ(Products().Filter(), "ACTIVE=True");
  EXPECT_TRUE(Products().Filtered());
  EXPECT_EQ(Products().RecNo(), at);
}

// Keys are compared as the table's bytes: letters of the code page beyond
// ASCII repeat exactly when their texts do, and the warning shows the text.
TEST_F(ProductPageTest, DuplicateCheckComparesCodePageLetters) {
  AddPart(P(QStringLiteral("MÜLLER"), "Approved", 1));
  AddPart(P(QStringLiteral("MULLER"), "Approved", 1));
  AddPart(P(QStringLiteral("MÜLLER"), "Approved", 2));
  AddPart(P(QStringLiteral("MÜLLER"), "Approved", 1));
  ui_.Clear();
  Page().CheckProdVersions();
  EXPECT_EQ(Boxes(), QStringList({Msg(52) + QStringLiteral(" : MÜLLER_1")}));
  EXPECT_EQ(Page().prodlist(), QStringList({QStringLiteral("MÜLLER_1"), QStringLiteral("MULLER_1"),
                                            QStringLiteral("MÜLLER_2")}));
}

// The duplicate check and the active-product list compare the numbers of
// the part numbers' and versions' values where the table holds them in
// memory, and key texts where it does not: both find what a model over the
// key texts finds, in random tables of repeated keys with deleted records
// hidden, part numbers with a '_' ("A_1" with version 2 and "A" with "1_2"
// must not meet), with a NUL inside (the bytes after it are not part of the
// text, so different bytes read as one key), with letters beyond ASCII,
// versions whose bytes differ but whose texts do not ("001", " 01" and
// "  1"), activity flags left empty, and a part number with more versions
// than the short list of a part number holds, and an empty table. The lists
// are made again over each round's table in the room of the round before.
TEST_F(ProductPageTest, KeysByValueNumbersFindWhatKeyTextsFind) {
  auto& db = dynamic_cast<TXBSmartDBF&>(Products());
  auto set_raw = [&](int field, const std::string& bytes) {
    const TXBDBFFieldDef* def = db.FieldDefOf(db.Fields()[field]);
    std::string padded = bytes;
    padded.resize(def->RecordWidth, ' ');
    std::memcpy(reinterpret_cast<uint8_t*>(db.ActiveBuffer()) + def->GetOffset(), padded.data(),
                padded.size());
  };
  std::mt19937 rng(29);
  // Lists made again in the room of the lists before.
  PartVersionKeyList seen, active;
  // The last round's table is empty.
  for (int round = 0; round < 7; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    db.SetFiltered(false);
    db.SetSetDeleted(false);
    db.EmptyTable();
    const int records = round == 6 ? 0 : round == 5 ? 150 : 60 + int(rng() % 200);
    for (int i = 0; i < records; ++i) {
      db.Append();
      const unsigned kind = rng() % 10;
      if (round == 5) {
        // One part number, 70 versions, each met twice.
        SetFieldText(db, PARTNUMBER, QStringLiteral("MANY"));
        db.Fields()[VERSION]->SetAsInteger(i % 75);
      } else {
        static const char* kParts[] = {"A", "A_1", "PN-1", "PN-2", "B_", "\xC4RGER"};
        db.Fields()[PARTNUMBER]->SetAsString(kParts[rng() % 6]);
        db.Fields()[VERSION]->SetAsInteger(int(rng() % 3));
        // "001" and " 01" read as 1, "1  " and " 1 " as no number.
        static const char* kVersions[] = {"001", " 01", "1  ", " 1 "};
        if (kind == 0 && round % 2 == 0) set_raw(VERSION, kVersions[rng() % 4]);
        if (kind == 1 && round % 4 == 1)
          set_raw(PARTNUMBER, std::string("AB\0", 3) + char('C' + rng() % 3));
      }
      if (rng() % 16 == 0)
        db.Fields()[ACTIVE]->Clear();
      else
        SetFieldFlag(db, ACTIVE, rng() % 2 == 0);
      db.Post();
      if (rng() % 8 == 0) db.WriteDeletedFlag(true);
    }
    db.SetSetDeleted(round % 3 != 2);
    // The model: the key texts in record order; the active list those of
    // the records whose flag is true.
    QStringList model_repeats, model_seen, model_active;
    QSet<QString> met, met_active;
    for (db.First(); !db.Eof(); db.Next()) {
      const QString key = PartVersionKey(db);
      if (met.contains(key)) {
        model_repeats << key;
      } else {
        met.insert(key);
        model_seen << key;
      }
      if (db.Fields()[ACTIVE]->AsBoolean() && !met_active.contains(key)) {
        met_active.insert(key);
        model_active << key;
      }
    }
    for (const bool held : {true, false}) {
      SCOPED_TRACE(held ? "held in memory" : "read from the file");
      db.SetResidentFields(held ? std::vector<std::string>{"PARTNUMBER", "VERSION", "ACTIVE"}
                                : std::vector<std::string>{});
      EXPECT_EQ(RepeatedPartVersionKeys(db, seen), model_repeats);
      EXPECT_EQ(seen.Texts(), model_seen);
      EXPECT_EQ(seen.size(), size_t(model_seen.size()));
      EXPECT_EQ(ActivePartVersionKeys(db), model_active);
      ActivePartVersionKeyList(db, active);
      EXPECT_EQ(active.Texts(), model_active);
      Page().MakeProductList();
      EXPECT_EQ(Page().activelist(), model_active);
      EXPECT_EQ(ProdActiveBytes(), EncodeUtf16Lines(model_active));
    }
  }
}

TEST_F(ProductPageTest, SelectionSetsTheSelectionButtonsPanelsAndPackageThroughTheSeam) {
  AddPart(P("ABC", "Rejected", 1));
  AddPart(P("XYZ", "Draft", 2));
  // Files: ABC's warrant and attachment exist; XYZ's stored names leave
  // their folders.
  WriteFile(state_->Folders.PackageLoc + "/ABC_1/psw.pdf");
  WriteFile(state_->Folders.AttachLoc + "/a.pdf");
  WriteFile(state_->Folders.PackageLoc + "/ABC_1.ppap", "rows of ABC");
  WriteFile(dir_.filePath("secret.txt"));
  TDataSet& db = Products();
  db.First();
  db.Edit();
  SetFieldText(db, PSW, "\\ABC_1\\psw.pdf");
  SetFieldText(db, ATTACHMENT, "\\a.pdf");
  db.Post();
  db.Last();
  db.Edit();
  SetFieldText(db, PSW, "\\..\\secret.txt");
  SetFieldText(db, ATTACHMENT, "\\..\\secret.txt");
  db.Post();

  QStringList package_log;
  bool changed = true;
  PackageSeam& seam = Page().package;
  seam.changed = [&] { return changed; };
  seam.save = [&] { package_log << "save " + state_->Selected.Key(); };
  seam.load = [&](const QString& file) {
    package_log << "load " + QFileInfo(file).fileName();
    if (state_->Selected.part_number == "XYZ") throw EFOpenError("unreadable");
  };
  seam.clear = [&] { package_log << "clear"; };
  seam.show_file = [&](const QString& file) {
    package_log << "label " + QFileInfo(file).fileName();
  };
  seam.mark_saved = [&] {
    changed = false;
    package_log << "saved";
  };
  bool others = false;
  QObject::connect(&state_->SelectionSignals(), &qv::SelectionEvents::selectionChanged,
                   [&](bool on) { others = on; });

  state_->Selected.part_number = "OLD";
  state_->Selected.version = "9";
  Select("ABC_1");
  // Pending rows go to the package selected before, then ABC's package loads.
  EXPECT_EQ(package_log,
            QStringList({"save OLD_9", "load ABC_1.ppap", "label ABC_1.ppap", "saved"}));
  EXPECT_EQ(state_->Selected.Key(), "ABC_1");
  EXPECT_TRUE(state_->Selected.active);
  EXPECT_EQ(panels_[4], state_->Selected.package_file);
  EXPECT_TRUE(others);
  EXPECT_TRUE(Page().psw3btn->isVisibleTo(Page().Widget()));
  EXPECT_FALSE(Page().psw1btn->isVisibleTo(Page().Widget()));
  EXPECT_TRUE(Page().attachbtn->isEnabled());
  Page().OpenAttachedFile1Click();
  Page().OpenPartSubmissionWarrant1Click();
  const auto opened = ui_.CallsOf(InteractionKind::OpenDocument);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].text, state_->Folders.AttachLoc + "/a.pdf");
  EXPECT_EQ(opened[1].text, state_->Folders.PackageLoc + "/ABC_1/psw.pdf");

  // XYZ: its package file exists but can't be read: no rows of ABC remain.
  package_log.clear();
  WriteFile(state_->Folders.PackageLoc + "/XYZ_2.ppap");
  ui_.Clear();
  Select("XYZ_2");
  EXPECT_EQ(package_log, QStringList({"load XYZ_2.ppap", "clear", "label ", "saved"}));
  EXPECT_EQ(state_->Selected.Key(), "XYZ_2");
  EXPECT_FALSE(changed);
  EXPECT_EQ(state_->Errors().Lines().size(), 1u);
  EXPECT_TRUE(state_->Errors().Lines()[0].startsWith("ProductClick/"));
  EXPECT_EQ(Page().allaction->text(), "0");  // the counts still follow
  EXPECT_EQ(Table(TableId::actiondb).Filter(), "PARTNUMBER='XYZ' and VERSION='2'");
  EXPECT_FALSE(Page().psw1btn->isVisibleTo(Page().Widget()));
  EXPECT_FALSE(Page().attachbtn->isEnabled());
  ui_.Clear();
  Page().OpenAttachedFile1Click();
  Page().OpenPartSubmissionWarrant1Click();
  EXPECT_EQ(Boxes(), QStringList({Msg(32), Msg(32)}));
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::OpenDocument).empty());
  Page().productgridpopupPopup();
  EXPECT_FALSE(Page().OpenAttachedFile1->isEnabled());
  EXPECT_FALSE(Page().OpenPartSubmissionWarrant1->isEnabled());
}

TEST_F(ProductPageTest, SelectionCountsTheActionsOfThePartVersion) {
  AddPart(P("ABC", "Approved", 1));
  AddPart(P("O'K", "Approved", 1));
  TDataSet& actions = Table(TableId::actiondb);
  const struct {
    QString part;
    int version;
    bool closed;
    std::optional<QDate> due;
  } rows[] = {
      {"ABC", 1, false, QDate(2026, 12, 14)},  // open and due today
      {"ABC", 1, false, QDate(2026, 12, 15)},  // open
      {"ABC", 1, true, QDate(2026, 1, 1)},     // closed
      {"ABC", 2, false, std::nullopt},         // another version
      {"O'K", 1, false, QDate(2026, 1, 1)},
  };
  for (const auto& r : rows) {
    actions.Append();
    SetFieldText(actions, action_fields::PARTNUMBER, r.part);
    actions.Fields()[action_fields::VERSION]->SetAsInteger(r.version);
    SetFieldFlag(actions, action_fields::CLOSED, r.closed);
    SetFieldDate(actions, action_fields::ADEADLINE, r.due);
    actions.Post();
  }
  Select("ABC_1");
  EXPECT_EQ(state_->Selected.ActionCountAll, 3);
  EXPECT_EQ(state_->Selected.ActionCountOpen, 2);
  EXPECT_EQ(state_->Selected.ActionCountExpired, 1);
  EXPECT_EQ(Page().allaction->text(), "3");
  EXPECT_EQ(Page().opens->text(), "2");
  EXPECT_EQ(Page().expireds->text(), "1");
  Select("O'K_1");
  EXPECT_EQ(actions.Filter(), "PARTNUMBER='O''K' and VERSION='1'");
  EXPECT_EQ(state_->Selected.ActionCountExpired, 1);
  EXPECT_EQ(state_->Selected.ActionCountAll, 1);
}

}  // namespace

// The tool tips of the warrant and attachment buttons show the file names
// as they are: markup in a stored name is never interpreted.
TEST_F(ProductPageTest, FileNameToolTipsShowMarkupAsText) {
  AddPart(P("ABC", "Draft", 1));
  const QString name = "<i>a&amp;b</i>.pdf";
  WriteFile(state_->Folders.PackageLoc + "/" + name);
  WriteFile(state_->Folders.AttachLoc + "/" + name);
  TDataSet& db = Products();
  db.First();
  db.Edit();
  SetFieldText(db, PSW, "\\" + name);
  SetFieldText(db, ATTACHMENT, "\\" + name);
  db.Post();
  Select("ABC_1");

  // What a tool tip shows: rich text when it looks like markup, else the text.
  const auto shown = [](const QString& tip) {
    QTextDocument doc;
    if (Qt::mightBeRichText(tip))
      doc.setHtml(tip);
    else
      doc.setPlainText(tip);
    return doc.toPlainText();
  };
  EXPECT_EQ(shown(Page().psw1btn->toolTip()), state_->Folders.PackageLoc + "/" + name);
  EXPECT_EQ(shown(Page().attachbtn->toolTip()), state_->Folders.AttachLoc + "/" + name);
}
