/*
 * Tests the document rules and the document table code: building and shortening identifiers,
 * parsing versions, checking a dialog's input against the documents folder, storing adds, edits
 * and new versions, spotting repeated versions, filtering, and choosing icons. The Documents
 * fixture builds on the tables fixture. It creates a documents folder holding one drawing and
 * supplies a fully filled input, a store context on one fixed day, and a walk that gathers every
 * record's identifier. Table tests open the document table, store through StoreDocument and then
 * read fields back. Several set a filter that hides records first, to show that lookups still see
 * every record.
 */
#include "packages/logic/documents.h"

#include "app/logic/record_access.h"
#include "tests/packages/logic/package_fixture.h"

namespace {

using qv::DocumentInput;
using qv::DocumentProblem;
using qv::TableId;

class Documents : public pkgtest::TablesFixture {
 public:
  // The drawing made here is the file that Input's path "\drawings\p1.pdf" points to inside the
  // documents folder. Without it, CheckDocument would report FileNotFound for the default input.
  void SetUp() override {
    TablesFixture::SetUp();
    QDir().mkpath(Path("vcdocuments/drawings"));
    pkgtest::PutBytes(Path("vcdocuments/drawings/p1.pdf"), "pdf");
  }
  // Every field is set so that comparing with ReadDocument covers a whole record. The comment
  // holds CR LF to show that line breaks survive storing.
  DocumentInput Input(const QString& name = "Drawing", const QString& version = "1") {
    DocumentInput in;
    in.name = name;
    in.version = version;
    in.file_path = "\\drawings\\p1.pdf";
    in.doc_id = "D-100";
    in.expiration = QDate(2027, 1, 31);
    in.created_by = "Anna";
    in.created_on = QDate(2026, 12, 1);
    in.comment = "first line\r\nsecond line";
    return in;
  }
  // The day stays 2026-12-14 and only the time and user vary. The last value, 12, is the product
  // record number that new identifiers are built from, so At(9, 5, 30) leads to "vcd_129530".
  qv::DocumentStoreContext At(int h, int m, int s, const QString& user = "anna") {
    return {QDateTime(QDate(2026, 12, 14), QTime(h, m, s)), user, 12};
  }
  QStringList Ids(TXBDBFNTX& docs) {
    QStringList ids;
    qv::WalkAllRecords(docs, [&] { ids << qv::FieldText(docs, qv::kDocRecIdField); });
    return ids;
  }
};

TEST(DocumentRules, NewIdentifierVersionTextAndVcdId) {
  // The identifier is "vcd_" followed by the number, the hour unpadded, then minutes and seconds
  // in two digits each. For example, 7 at 14:03:09 gives "71439", and -1 at midnight gives
  // "-1000".
  EXPECT_EQ(qv::NewDocumentId(12, QTime(9, 5, 30)), "vcd_129530");
  EXPECT_EQ(qv::NewDocumentId(7, QTime(14, 3, 9)), "vcd_71439");
  EXPECT_EQ(qv::NewDocumentId(-1, QTime(0, 0, 0)), "vcd_-1000");
  EXPECT_EQ(qv::VcdIdOf("vcd_129530", "2"), "vcd_129530_2");
  // Digits only, with surrounding spaces allowed and leading zeros kept, in 0 to 999. A sign, a
  // fraction, an exponent or empty text gives no value.
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"0", 0},    {"999", 999}, {" 7 ", 7},  {"007", 7}, {"1000", {}}, {"-1", {}},
               {"1.5", {}}, {"", {}},     {"abc", {}}, {"+3", {}}, {"1e2", {}}};
  for (const auto& c : cases) EXPECT_EQ(qv::ParseDocumentVersion(c.text), c.value) << c.text;
}

TEST_F(Documents, CheckNamesTheMessageOfEachProblem) {
  const QString folder = Path("vcdocuments");
  EXPECT_EQ(qv::CheckDocument(Input(), folder), DocumentProblem::None);
  DocumentInput in = Input();
  in.name.clear();
  EXPECT_EQ(qv::CheckDocument(in, folder), DocumentProblem::MissingData);
  EXPECT_EQ(qv::CheckDocument(Input("Drawing", ""), folder), DocumentProblem::MissingData);
  // A version past 999 counts as missing data, not as a separate problem.
  EXPECT_EQ(qv::CheckDocument(Input("Drawing", "1000"), folder), DocumentProblem::MissingData);
  in = Input();
  in.file_path = "\\drawings\\p2.pdf";
  EXPECT_EQ(qv::CheckDocument(in, folder), DocumentProblem::FileNotFound);
  in.file_path = "drawings/p1.pdf";  // typed by hand without the backslash: still inside
  EXPECT_EQ(qv::CheckDocument(in, folder), DocumentProblem::None);
  // Climbing out with "..", a network share and a drive letter are all refused.
  for (const char* bad :
       {"\\..\\vcdocuments\\drawings\\p1.pdf", "\\\\host\\share\\p1.pdf", "C:\\p1.pdf"}) {
    in.file_path = bad;
    EXPECT_EQ(qv::CheckDocument(in, folder), DocumentProblem::OutsideFolder) << bad;
  }
  // With no documents folder, no path can lie inside it.
  EXPECT_EQ(qv::CheckDocument(Input(), ""), DocumentProblem::OutsideFolder);
  // A document file reached through a link that leads out of the folder.
  QFile(Path("secret.pdf")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFile::link(Path("secret.pdf"), Path("vcdocuments/link.pdf")));
  in.file_path = "\\link.pdf";
  EXPECT_EQ(qv::CheckDocument(in, folder), DocumentProblem::OutsideFolder);
}

// The field a refusal names: the first required one missing, in the
// dialog's order; a version that is no number of 0 to 999 after them.
TEST(DocumentRules, MissingFieldIsTheFirstInTheDialogsOrder) {
  // Only the three required fields are set. Everything else keeps its default, so the result
  // depends on these three alone.
  const auto missing = [](const char* name, const char* version, const char* path) {
    DocumentInput in;
    in.name = name;
    in.version = version;
    in.file_path = path;
    return qv::MissingDocumentField(in);
  };
  EXPECT_EQ(missing("", "", ""), qv::kDocFileNameField);
  EXPECT_EQ(missing("D", "", ""), qv::kDocVersionField);
  EXPECT_EQ(missing("D", "x", ""), qv::kDocFilePathField);
  // An unreadable version is named only after the path is present. Order: name, empty version,
  // path, then a version that is no number.
  EXPECT_EQ(missing("D", "x", "\\f"), qv::kDocVersionField);
  EXPECT_EQ(missing("D", "1000", "\\f"), qv::kDocVersionField);
  EXPECT_EQ(missing("D", "7", "\\f"), -1);
}

// Version numbers are compared as numbers among the versions of one
// document, whatever the table's filter shows; the record being edited
// does not count against itself.
TEST_F(Documents, RepeatedVersionNumbersOfOneDocument) {
  TXBDBFNTX& docs = Open(TableId::docdb);
  qv::StoreDocument(docs, Input("Drawing", "1"), {}, At(9, 5, 30));
  const QString recid = qv::FieldText(docs, qv::kDocRecIdField);
  const int first = docs.RecNo();
  // Storing with the first record's identifier as source adds version 7 of the same document
  // rather than a new document.
  qv::StoreDocument(docs, Input("Drawing", "7"), {false, recid}, At(9, 5, 31));
  qv::StoreDocument(docs, Input("Other", "3"), {}, At(9, 6, 0));
  qv::ApplyFilter(docs, qv::OneDocumentFilter("nothing"));
  EXPECT_TRUE(qv::RepeatsDocumentVersion(docs, recid, 1, 0));
  EXPECT_TRUE(qv::RepeatsDocumentVersion(docs, recid, 7, 0));
  EXPECT_FALSE(qv::RepeatsDocumentVersion(docs, recid, 3, 0));      // another document's
  // Passing the first record's number as the one being edited stops it from counting against
  // itself.
  EXPECT_FALSE(qv::RepeatsDocumentVersion(docs, recid, 1, first));  // itself
  EXPECT_TRUE(qv::RepeatsDocumentVersion(docs, recid, 7, first));
  EXPECT_TRUE(docs.Filtered());
}

TEST_F(Documents, AddEditAndNewVersionStoreWhatTheDialogHolds) {
  TXBDBFNTX& docs = Open(TableId::docdb);
  EXPECT_EQ(qv::StoreDocument(docs, Input(), {}, At(9, 5, 30)), "Document - Drawing - 1");
  EXPECT_EQ(qv::FieldText(docs, qv::kDocRecIdField), "vcd_129530");
  EXPECT_EQ(qv::ReadDocument(docs), Input());
  EXPECT_EQ(qv::FieldText(docs, qv::kDocStatusField), "T");
  EXPECT_EQ(qv::FieldText(docs, qv::kDocEnteredByField), "anna");
  EXPECT_EQ(qv::FieldDate(docs, qv::kDocEnteredOnField), QDate(2026, 12, 14));

  // Edit without changes on another day by another user: entered kept,
  // modified rewritten, comment kept; a cleared tick stores a blank date.
  DocumentInput edited = qv::ReadDocument(docs);
  edited.expiration.reset();
  edited.active = false;
  qv::DocumentStoreContext later = At(10, 0, 0, "ben");
  later.now = later.now.addDays(3);
  // The edit flag set with no source identifier rewrites the current record instead of adding one.
  qv::StoreDocument(docs, edited, {true, {}}, later);
  EXPECT_EQ(qv::ReadDocument(docs), edited);
  EXPECT_EQ(qv::FieldText(docs, qv::kDocEnteredByField), "anna");
  EXPECT_EQ(qv::FieldDate(docs, qv::kDocEnteredOnField), QDate(2026, 12, 14));
  EXPECT_EQ(qv::FieldText(docs, qv::kDocModifiedByField), "ben");
  EXPECT_EQ(qv::FieldDate(docs, qv::kDocModifiedOnField), QDate(2026, 12, 17));
  EXPECT_EQ(qv::FieldText(docs, qv::kDocStatusField), "F");

  // A new version keeps the source identifier, so both records share it. The edited record was
  // replaced, which leaves two records.
  qv::StoreDocument(docs, Input("Drawing", "2"), {false, "vcd_129530"}, At(11, 0, 0));
  EXPECT_EQ(Ids(docs), (QStringList{"vcd_129530", "vcd_129530"}));
  EXPECT_EQ(docs.RecordCount(), 2);
}

// Within 16 characters, so that the VCD_ID of any version (up to 999) fits
// the reference table's 20.
TEST_F(Documents, NewIdentifierIsUniqueWithinSixteenCharacters) {
  TXBDBFNTX& docs = Open(TableId::docdb);
  // All three stores fall in the same second and collide. The second and third take the suffixes
  // "_2" and "_3".
  for (int i = 0; i < 3; ++i) qv::StoreDocument(docs, Input(), {}, At(9, 5, 30));
  EXPECT_EQ(Ids(docs), (QStringList{"vcd_129530", "vcd_129530_2", "vcd_129530_3"}));

  qv::DocumentStoreContext wide = At(23, 59, 59);
  wide.product_recno = 1234567890;  // "vcd_1234567890235959": 20 characters, cut to 16
  qv::StoreDocument(docs, Input(), {}, wide);
  EXPECT_EQ(qv::FieldText(docs, qv::kDocRecIdField), "vcd_123456789023");
  qv::StoreDocument(docs, Input(), {}, wide);
  // On a collision the base is cut so that base plus suffix stays within 16: "vcd_1234567890" plus
  // "_2".
  EXPECT_EQ(qv::FieldText(docs, qv::kDocRecIdField), "vcd_1234567890_2");
  EXPECT_EQ(qv::UniqueDocumentId(docs, "vcd_1234567890235959"), "vcd_1234567890_3");
  // 16 characters plus "_999" make the 20 that the reference table allows.
  EXPECT_EQ(qv::VcdIdOf(qv::FieldText(docs, qv::kDocRecIdField), "999").size(), 20);
  // The other records' filter does not hide identifiers.
  qv::ApplyFilter(docs, qv::OneDocumentFilter("nothing"));
  // Three records already carry this base, so the next free suffix is "_4".
  EXPECT_EQ(qv::UniqueDocumentId(docs, "vcd_129530"), "vcd_129530_4");
  EXPECT_TRUE(docs.Filtered());
}

TEST_F(Documents, FiltersShowActiveVersionsAndOneDocument) {
  TXBDBFNTX& docs = Open(TableId::docdb);
  qv::StoreDocument(docs, Input("A", "1"), {}, At(1, 1, 1));
  DocumentInput inactive = Input("A", "2");
  inactive.active = false;
  qv::StoreDocument(docs, inactive, {false, "vcd_12111"}, At(1, 1, 2));
  qv::StoreDocument(docs, Input("O'Brien", "1"), {false, "o'id"}, At(1, 1, 3));
  // A record written straight to the table, with no status set, must stay out of the active
  // filter.
  qv::WriteRecord(docs, true, [&] {
    qv::SetFieldText(docs, qv::kDocRecIdField, "blank");
    qv::SetFieldText(docs, qv::kDocFileNameField, "no status");
  });
  const auto shown = [&] {
    QStringList names;
    for (docs.First(); !docs.Eof(); docs.Next())
      names << qv::FieldText(docs, qv::kDocFileNameField);
    return names;
  };
  qv::ApplyFilter(docs, qv::ActiveDocumentsFilter());
  EXPECT_EQ(shown(), (QStringList{"A", "O'Brien"}));
  qv::ApplyFilter(docs, qv::OneDocumentFilter("vcd_12111"));
  EXPECT_EQ(shown(), (QStringList{"A", "A"}));
  // An identifier holding a quote must still match, so the filter text has to handle the quote.
  qv::ApplyFilter(docs, qv::OneDocumentFilter("o'id"));
  EXPECT_EQ(shown(), (QStringList{"O'Brien"}));
  // Text built from the current record: name, identifier and version.
  EXPECT_EQ(qv::DeletedDocumentText(docs), "Document - O'Brien - o'id - 1");
}

// A file icon needs a path and an existing file. An expiry icon needs an active document, an
// expiration date not later than today, and an existing file; the second case, expiring tomorrow
// with no file, shows neither.
TEST(DocumentRules, Icons) {
  const QDate today(2026, 12, 14);
  const struct {
    QString path;
    bool active;
    std::optional<QDate> expiration;
    bool exists;
    bool file_icon, expiry_icon;
  } cases[] = {
      {"\\a.pdf", true, today, true, true, true},
      {"\\a.pdf", true, today.addDays(1), false, false, false},
      {"\\a.pdf", true, today.addDays(-9), true, true, true},
      {"\\a.pdf", false, today, true, true, false},
      {"\\a.pdf", true, std::nullopt, true, true, false},
      {"", true, today, true, false, false},
  };
  for (const auto& c : cases) {
    const qv::DocumentIcons icons =
        qv::DocumentIconsOf(c.path, c.active, c.expiration, today, c.exists);
    EXPECT_EQ(icons.file_present, c.file_icon);
    EXPECT_EQ(icons.expired, c.expiry_icon);
  }
}

}  // namespace
