#include "packages/logic/reference_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <typeinfo>

#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/sys/exceptions.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/process_holdings.h"

namespace {

using pkgtest::YearFirstFormats;
using qv::PackageRow;
using qv::PackageRows;
using qv::TableId;

using Rows = std::vector<std::vector<QString>>;

PackageRow DocRow(const QString& vcd, const QString& group, const QString& item = "item") {
  PackageRow r;
  r.vcd_id = vcd;
  r.group_name = group;
  r.item_name = item;
  r.file_name = "\\f.pdf";
  return r;
}

class ReferenceTable : public pkgtest::TablesFixture {
 public:
  void SetUp() override {
    TablesFixture::SetUp();
    QDir().mkpath(Path("packages"));
  }
  // Every record as the table shows it (deleted ones included), unfiltered.
  Rows Store() {
    TXBDBFNTX& t = tables_.Table(TableId::vcdstore);
    Rows rows;
    qv::WalkAllRecords(t, [&] {
      std::vector<QString> r;
      for (int i = 0; i < 4; ++i) r.push_back(qv::FieldText(t, i));
      rows.push_back(r);
    });
    return rows;
  }
  void AddProduct(const QString& part, const QString& version, bool active = true) {
    TXBDBFNTX& p = tables_.Table(TableId::productdb);
    qv::WriteRecord(p, true, [&] {
      qv::SetFieldText(p, qv::product_fields::PARTNUMBER, part);
      qv::SetFieldText(p, qv::product_fields::VERSION, version);
      qv::SetFieldFlag(p, qv::product_fields::ACTIVE, active);
    });
  }
  void WritePackage(const QString& key, const PackageRows& rows) {
    qv::WritePackageFile(rows, Path("packages/" + key + ".ppap"), YearFirstFormats());
  }
};

TEST_F(ReferenceTable, SaveReplacesOnlyThatPartVersionsRowsInPackageOrder) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  qv::ReplaceReferenceRows(store, "A_1", {DocRow("vcd_1_1", "g1"), DocRow("vcd_2_1", "g2")});
  qv::ReplaceReferenceRows(store, "B_1", {DocRow("vcd_3_1", "g3")});
  PackageRow plain = DocRow("", "no document");
  qv::ReplaceReferenceRows(store, "A_1",
                           {DocRow("vcd_9_2", "g9", "i9"), plain, DocRow("vcd_1_1", "g1")});
  EXPECT_EQ(Store(), (Rows{{"B_1", "vcd_3_1", "g3", "item"},
                           {"A_1", "vcd_9_2", "g9", "i9"},
                           {"A_1", "vcd_1_1", "g1", "item"}}));
  EXPECT_FALSE(store.Filtered());
  // A key with a quote is a literal of the filter; rows without VCD_ID add none.
  qv::ReplaceReferenceRows(store, "O'Neil_1", {DocRow("vcd_5_1", "q")});
  qv::ReplaceReferenceRows(store, "O'Neil_1", {plain});
  qv::ReplaceReferenceRows(store, "B_1", {});
  EXPECT_EQ(Store(), (Rows{{"A_1", "vcd_9_2", "g9", "i9"}, {"A_1", "vcd_1_1", "g1", "item"}}));
}

TEST_F(ReferenceTable, FilterPrefixDoesNotTakeOtherPartVersions) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  qv::ReplaceReferenceRows(store, "A_10", {DocRow("vcd_1_1", "long")});
  qv::ReplaceReferenceRows(store, "A_1", {DocRow("vcd_2_1", "short")});
  qv::ReplaceReferenceRows(store, "A_1", {});
  EXPECT_EQ(Store(), (Rows{{"A_10", "vcd_1_1", "long", "item"}}));
}

TEST_F(ReferenceTable, BuildWalksEveryPartVersionAndRestoresFilterAndRecord) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  qv::ReplaceReferenceRows(store, "Z_9", {DocRow("vcd_z", "kept")});
  qv::ReplaceReferenceRows(store, "A_1", {DocRow("vcd_old", "stale")});
  AddProduct("A", "1");
  AddProduct("B", "2", false);
  AddProduct("C", "1");  // no package file
  AddProduct("../x", "1");
  WritePackage("A_1", {DocRow("vcd_a", "ga"), DocRow("", "plain")});
  WritePackage("B_2", {DocRow("vcd_b1", "gb"), DocRow("vcd_b2", "gb2")});
  qv::ApplyFilter(products, "ACTIVE=True");
  products.First();
  products.Next();  // C_1
  const int recno = products.RecNo();

  EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()), 2);
  EXPECT_EQ(Store(), (Rows{{"Z_9", "vcd_z", "kept", "item"},
                           {"A_1", "vcd_a", "ga", "item"},
                           {"B_2", "vcd_b1", "gb", "item"},
                           {"B_2", "vcd_b2", "gb2", "item"}}));
  EXPECT_TRUE(products.Filtered());
  EXPECT_EQ(products.Filter(), "ACTIVE=True");
  EXPECT_EQ(products.RecNo(), recno);
}

TEST_F(ReferenceTable, BuildGivesWhatSavingEveryPackageInTurnGives) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  AddProduct("A", "1");
  AddProduct("B", "1");
  AddProduct("A", "1");  // a repeated key: its rows come after B's
  WritePackage("A_1", {DocRow("vcd_a", "ga")});
  WritePackage("B_1", {DocRow("vcd_b", "gb")});
  qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats());
  const Rows built = Store();

  for (const char* key : {"A_1", "B_1", "A_1"}) {
    PackageRows rows;
    qv::ReadPackageFile(Path(QString("packages/") + key + ".ppap"), YearFirstFormats(), rows);
    qv::ReplaceReferenceRows(store, key, rows);
  }
  EXPECT_EQ(Store(), built);
  EXPECT_EQ(built, (Rows{{"B_1", "vcd_b", "gb", "item"}, {"A_1", "vcd_a", "ga", "item"}}));
}

// The built table holds the bytes that appending each row on its own through
// the table gives: texts cut to their fields (ASCII, and other characters
// right at the cut), characters outside the code page and surrogate pairs
// (one '?' each, also a pair cut by VCD_ID's width), a zero that ends a
// text, long VCD_IDs, a row kept from before and one of a built part
// version that goes.
TEST_F(ReferenceTable, BuildWritesTheBytesOfRowsAppendedOneByOne) {
  const QString long_text = QString(130, u'x') + u'y';
  const QString smile = QString::fromUtf16(u"\U0001F600");
  const QString y99 = QString(99, u'y');
  const QString x15 = QString(15, u'x');  // after "vcd_", a pair at characters 20 and 21
  const QString zero = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
  const PackageRows a = {
      DocRow("vcd_1_1", "G;1", "say \"hi\""),
      DocRow("", "plain"),
      DocRow("vcd_\u0151_123456789012345678901", long_text, "Gr\u00FC\u00DFe"),
      DocRow("vcd_" + x15 + smile + "z", y99 + u'\u00E9' + "zz", y99 + smile + "z"),
      DocRow("v" + smile + QString(25, u'w'), zero, QString(100, u'q') + u'\u0081'),
      DocRow("vcd_" + zero, QString(100, u'r'),
             QStringLiteral("\u0081\u20AC") + QString(99, u'e'))};
  const PackageRows b = {DocRow("vcd_2_1", "\u20AC|x", "")};
  // Appended one by one, VCD_ID is cut to its width in characters first.
  const std::vector<std::vector<QString>> expected = {
      {"Z_9", "vcd_z", "kept", "item"},
      {"A_1", "vcd_1_1", "G;1", "say \"hi\""},
      {"A_1", "vcd_\u0151_12345678901234", long_text, "Gr\u00FC\u00DFe"},
      {"A_1", qv::StoredVcdId(a[3].vcd_id), a[3].group_name, a[3].item_name},
      {"A_1", qv::StoredVcdId(a[4].vcd_id), zero, a[4].item_name},
      {"A_1", qv::StoredVcdId(a[5].vcd_id), a[5].group_name, a[5].item_name},
      {"B_1", "vcd_2_1", "\u20AC\r\nx", ""}};  // "|" reads as a line break

  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  qv::ReplaceReferenceRows(store, "Z_9", {DocRow("vcd_z", "kept")});
  qv::ReplaceReferenceRows(store, "B_1", {DocRow("vcd_old", "goes")});
  AddProduct("A", "1");
  AddProduct("B", "1");
  WritePackage("A_1", a);
  WritePackage("B_1", b);
  qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats());
  tables_.Close(TableId::vcdstore);
  const QByteArray built = pkgtest::Bytes(Path("vcdstore.dbf"));

  QFile::remove(Path("vcdstore.dbf"));
  Open(TableId::vcdstore);
  for (const std::vector<QString>& row : expected)
    tables_.AppendTexts(TableId::vcdstore, {{qv::kRefProductField, row[0]},
                                            {qv::kRefVcdIdField, row[1]},
                                            {qv::kRefGroupNameField, row[2]},
                                            {qv::kRefItemNameField, row[3]}});
  tables_.Close(TableId::vcdstore);
  const QByteArray one_by_one = pkgtest::Bytes(Path("vcdstore.dbf"));
  ASSERT_FALSE(built.isEmpty());
  EXPECT_TRUE(built == one_by_one) << built.size() << " bytes against " << one_by_one.size();
}

TEST_F(ReferenceTable, UnreadablePackageLeavesTheTableAsItWas) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  qv::ReplaceReferenceRows(store, "A_1", {DocRow("vcd_old", "old")});
  AddProduct("A", "1");
  AddProduct("B", "1");
  WritePackage("A_1", {DocRow("vcd_a", "ga")});
  pkgtest::PutBytes(Path("packages/B_1.ppap"),
                    pkgtest::Utf16File("1;False;G;I;\\f;;;vcd_b;;;not a number;\r\n"));
  EXPECT_THROW(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()),
               EConvertError);
  EXPECT_EQ(Store(), (Rows{{"A_1", "vcd_old", "old", "item"}}));
}

// Files are read ahead of the parsing: with many part versions the rows still
// come in product-table order, places without a file bring none, and a file
// that can't be opened (a link that leads to itself), well after the first,
// stops the build with the table as it was.
TEST_F(ReferenceTable, BuildReadsManyFilesInOrderAndStopsAtOneThatCantBeOpened) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  qv::ReplaceReferenceRows(store, "Z_9", {DocRow("vcd_z", "kept")});
  Rows expected = Store();
  for (int i = 0; i < 40; ++i) {
    const QString part = QStringLiteral("P%1").arg(39 - i);  // not in name order
    AddProduct(part, "1");
    if (i % 7 == 3) continue;  // no package file
    if (i == 12) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(Path("packages/" + part + "_1.ppap")).constData(), 0600),
                0);
      continue;
    }
    const QString vcd = QStringLiteral("vcd_%1").arg(i);
    WritePackage(part + "_1", {DocRow(vcd, "g"), DocRow("", "plain"), DocRow(vcd + "b", "h")});
    expected.push_back({part + "_1", vcd, "g", "item"});
    expected.push_back({part + "_1", vcd + "b", "h", "item"});
  }
  const QByteArray loop = QFile::encodeName(Path("packages/P9_1.ppap"));
  QFile::remove(Path("packages/P9_1.ppap"));
  ASSERT_EQ(::symlink(loop.constData(), loop.constData()), 0);
  EXPECT_THROW(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()),
               EFOpenError);
  EXPECT_EQ(Store(), (Rows{{"Z_9", "vcd_z", "kept", "item"}}));

  QFile::remove(Path("packages/P9_1.ppap"));
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::vector<QString>& r) { return r[0] == "P9_1"; }),
                 expected.end());
  EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()), 32);
  EXPECT_EQ(Store(), expected);
}

// A package file's place taken by something that is not a file (a folder, a
// FIFO nobody writes to) brings no rows, and the build does not wait on it.
TEST_F(ReferenceTable, BuildPassesOverPlacesThatAreNoFiles) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  AddProduct("A", "1");
  AddProduct("B", "1");
  AddProduct("C", "1");
  WritePackage("A_1", {DocRow("vcd_a", "ga")});
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("packages/B_1.ppap")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(Path("packages/C_1.ppap")));
  EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()), 1);
  EXPECT_EQ(Store(), (Rows{{"A_1", "vcd_a", "ga", "item"}}));
  // Nor does a package folder that is not there, or is a file.
  EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("nowhere"), YearFirstFormats()), 0);
  EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("packages/A_1.ppap"), YearFirstFormats()),
            0);
  EXPECT_EQ(Store(), (Rows{{"A_1", "vcd_a", "ga", "item"}}));
}

// Many part versions for the threaded reading: package files of 0 to 45 rows
// (rows without a VCD_ID among them, texts outside ASCII and longer than
// their fields), part versions without a file, a FIFO and a folder in a
// package's place, a repeated key. Answers the rows the build must give
// after `kept`, in order.
Rows MakeManyPackages(ReferenceTable& t, int count, const Rows& kept) {
  Rows expected = kept;
  std::vector<std::pair<QString, Rows>> by_key;
  for (int i = 0; i < count; ++i) {
    const QString part = QStringLiteral("P%1").arg((i * 37) % count);  // not in name order
    const QString key = part + "_1";
    t.AddProduct(part, "1");
    if (i % 11 == 5) continue;  // no package file
    const QString file = t.Path("packages/" + key + ".ppap");
    if (i == 17) {
      EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
      continue;
    }
    if (i == 29) {
      EXPECT_TRUE(QDir().mkpath(file));
      continue;
    }
    PackageRows rows;
    Rows mine;
    for (int r = 0; r < (i * 7) % 46; ++r) {
      const QString vcd = r % 5 == 4 ? QString() : QStringLiteral("vcd_%1_%2").arg(i).arg(r);
      const QString group = QStringLiteral("Gr\u00FC\u00DFe %1").arg(r) + QString(r * 3, u'g');
      const QString item = QStringLiteral("item;\"%1\"").arg(i);
      rows.push_back(DocRow(vcd, group, item));
      if (!vcd.isEmpty()) mine.push_back({key, vcd, group.left(100), item});
    }
    t.WritePackage(key, rows);
    by_key.emplace_back(key, mine);
  }
  t.AddProduct("P3", "1");  // repeated: P3_1's rows come last
  std::stable_partition(by_key.begin(), by_key.end(),
                        [](const auto& k) { return k.first != "P3_1"; });
  for (const auto& [key, rows] : by_key) expected.insert(expected.end(), rows.begin(), rows.end());
  return expected;
}

// Sets the reading threads for one scope; the default comes back after it.
struct ReadThreads {
  explicit ReadThreads(int threads) { qv::SetPackageReadThreads(threads); }
  ~ReadThreads() { qv::SetPackageReadThreads(-1); }
};

// Limits each read of a package file for one scope.
struct ReadLimit {
  explicit ReadLimit(size_t bytes) { qv::SetPackageReadLimit(bytes); }
  ~ReadLimit() { qv::SetPackageReadLimit(0); }
};

// However many threads read the package files, the built table holds the
// rows in product-table order and its file the same bytes as a build by the
// caller alone.
TEST_F(ReferenceTable, BuildOnThreadsWritesTheBytesOfABuildByTheCallerAlone) {
  Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  const Rows kept = {{"Z_9", "vcd_z", "kept", "item"}};
  const Rows expected = MakeManyPackages(*this, 230, kept);
  QByteArray alone;
  for (int threads : {0, 1, 3, 8}) {
    SCOPED_TRACE(threads);
    const ReadThreads read_threads(threads);
    tables_.Close(TableId::vcdstore);
    QFile::remove(Path("vcdstore.dbf"));
    TXBSmartDBF& store = Open(TableId::vcdstore);
    qv::ReplaceReferenceRows(store, "Z_9", {DocRow("vcd_z", "kept")});
    qv::ReplaceReferenceRows(store, "P3_1", {DocRow("vcd_old", "goes")});
    EXPECT_EQ(qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats()),
              230 - 21 - 2);
    EXPECT_EQ(Store(), expected);
    tables_.Close(TableId::vcdstore);
    const QByteArray built = pkgtest::Bytes(Path("vcdstore.dbf"));
    if (threads == 0) alone = built;
    EXPECT_TRUE(built == alone) << built.size() << " bytes against " << alone.size();
  }
}

// A file system that answers a read of a package file in parts: the build
// reads on to the end of each file and builds what it builds at once.
TEST_F(ReferenceTable, PackageFilesReadInPartsBuildTheSameTable) {
  Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  const Rows expected = MakeManyPackages(*this, 40, {});
  QByteArray whole;
  for (size_t limit : {size_t(0), size_t(7), size_t(4096)}) {
    SCOPED_TRACE(limit);
    const ReadLimit read_limit(limit);
    tables_.Close(TableId::vcdstore);
    QFile::remove(Path("vcdstore.dbf"));
    TXBSmartDBF& store = Open(TableId::vcdstore);
    qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats());
    EXPECT_EQ(Store(), expected);
    tables_.Close(TableId::vcdstore);
    const QByteArray built = pkgtest::Bytes(Path("vcdstore.dbf"));
    if (limit == 0) whole = built;
    EXPECT_TRUE(built == whole) << built.size() << " bytes against " << whole.size();
  }
}

// Where several package files fail, the build raises the failure of the
// first of them in product-table order, with the same text whatever the
// number of threads, and leaves the table as it was.
TEST_F(ReferenceTable, BuildOnThreadsRaisesTheFirstFailureInOrder) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  qv::ReplaceReferenceRows(store, "Z_9", {DocRow("vcd_z", "kept")});
  const Rows before = Store();
  MakeManyPackages(*this, 230, before);
  enum Failure { kUnopenable, kNoNumber };
  struct Case {
    std::vector<std::pair<int, Failure>> failing;  // part numbers
    const char* first;                             // the file the failure names
  };
  // Part P<n> is product record (n * 37^-1) mod 230: P60 the 71st, P200 the
  // 81st, P229 the 88th, P4 the 113th, P61 the 214th; P3, repeated, is read
  // last. The reading goes in pieces of 16 files.
  const Case cases[] = {
      {{{4, kNoNumber}, {200, kUnopenable}}, "P200_1.ppap"},
      {{{61, kUnopenable}, {60, kNoNumber}}, "'x60' is not"},
      {{{229, kUnopenable}, {200, kNoNumber}}, "'x200' is not"},
      {{{229, kUnopenable}, {4, kUnopenable}, {200, kUnopenable}}, "P200_1.ppap"},
      {{{3, kUnopenable}}, "P3_1.ppap"},
      {{{3, kNoNumber}, {61, kNoNumber}}, "'x61' is not"},
  };
  // What the open tables hold once a build has run (a search maps a table).
  std::optional<test_support::Holdings> tables_held;
  for (const Case& c : cases) {
    std::vector<QString> made;
    for (const auto& [part, failure] : c.failing) {
      const QString file = Path(QStringLiteral("packages/P%1_1.ppap").arg(part));
      made.push_back(file);
      QFile::rename(file, file + ".kept");
      if (failure == kUnopenable) {
        const QByteArray name = QFile::encodeName(file);
        ASSERT_EQ(::symlink(name.constData(), name.constData()), 0);
      } else {
        // Long enough that files after it are read before its failure is met.
        QString text;
        for (int row = 0; row < 20000; ++row) text += "1;False;G;I;\\f;;;vcd;;;100;\r\n";
        pkgtest::PutBytes(
            file, pkgtest::Utf16File(text +
                                     QStringLiteral("1;False;G;I;\\f;;;vcd;;;x%1;\r\n").arg(part)));
      }
    }
    std::string message_alone;
    for (int threads : {0, 2, 8}) {
      SCOPED_TRACE(testing::Message() << c.first << ", threads " << threads);
      const ReadThreads read_threads(threads);
      std::string message;
      try {
        qv::BuildReferenceTable(products, store, Path("packages"), YearFirstFormats());
        ADD_FAILURE() << "no failure raised";
      } catch (const std::exception& e) {
        message = std::string(typeid(e).name()) + ": " + e.what();
      }
      if (threads == 0) message_alone = message;
      EXPECT_EQ(message, message_alone);
      // A file that can't be opened is named by its whole path.
      const std::string named =
          c.first[0] == 'P' ? Path("packages/").toStdString() + c.first : std::string(c.first);
      EXPECT_NE(message.find(named), std::string::npos) << message;
      EXPECT_EQ(Store(), before);
      // The readers let go of every package file and of the folder.
      test_support::ExpectHoldsNothing(Path("packages").toStdString());
      const test_support::Holdings now = test_support::HoldingsIn(Path("").toStdString());
      if (!tables_held) tables_held = now;
      EXPECT_EQ(now.descriptors, tables_held->descriptors);
      EXPECT_EQ(now.mappings, tables_held->mappings);
    }
    for (const QString& file : made) {
      QFile::remove(file);
      QFile::rename(file + ".kept", file);
    }
  }
}

// The rows the table must hold come from the package files of the product
// table's part versions that hold document rows; other package files, rows
// without a VCD_ID and files that can't be read bring none.
TEST_F(ReferenceTable, EmptinessAndPackagesWithDocumentRows) {
  TXBSmartDBF& store = Open(TableId::vcdstore);
  TXBDBFNTX& products = Open(TableId::productdb);
  const auto hold = [&] {
    return qv::PackagesHoldDocumentRows(products, Path("packages"), YearFirstFormats());
  };
  EXPECT_TRUE(qv::IsReferenceTableEmpty(store));
  EXPECT_FALSE(hold());
  AddProduct("A", "1");
  AddProduct("B", "1");
  WritePackage("A_1", {DocRow("", "no document")});
  pkgtest::PutBytes(Path("packages/B_1.ppap"),
                    pkgtest::Utf16File("1;False;G;I;\\f;;;vcd_b;;;not a number;\r\n"));
  WritePackage("Z_9", {DocRow("vcd_z", "no part version")});
  EXPECT_FALSE(hold());
  EXPECT_FALSE(qv::PackagesHoldDocumentRows(products, "", YearFirstFormats()));
  WritePackage("A_1", {DocRow("", "no document"), DocRow("vcd_a", "ga")});
  EXPECT_TRUE(hold());
  qv::ReplaceReferenceRows(store, "A_1", {DocRow("vcd_a", "ga")});
  EXPECT_FALSE(qv::IsReferenceTableEmpty(store));
  store.First();
  store.MarkDeleted();  // a deleted row still counts until the table is packed
  EXPECT_FALSE(qv::IsReferenceTableEmpty(store));
}

}  // namespace
