// The CSV data set (reading rules, header, write-back) and the CSV import of
// part versions into a product table made by the installation builder.
#include <gtest/gtest.h>

#include <QFile>

#include "app/csv_dataset.h"
#include "app/imports.h"
#include "platform/text/text_file.h"
#include "tests/app/product_fixture.h"
#include "tests/support/strange_files.h"

namespace {

using qv::ParseCsvLine;
using qv::TLbCsv;

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(ImportCsvParser, ReadingRules) {
  struct Case {
    const char* line;
    QStringList values;
  } cases[] = {
      {"x,\"a, b\",\"say \"\"hi\"\"\"", {"x", "a, b", "say \"hi\""}},
      {"a\"b\"c", {"abc"}},         // quotes open and close anywhere
      {" a , b ", {" a ", " b "}},  // blanks stay
      {"\"\"", {""}},               // two quotes outside quotes add nothing
      {",", {"", ""}},
      {"a,\"b,c", {"a"}},  // unclosed quote swallows the rest
      {"\"x\"\"\"", {"x\""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseCsvLine(QString::fromUtf8(c.line)), c.values) << c.line;
}

TEST(ImportCsvParser, LinesOfValuesQuoteOnlyWhatNeedsIt) {
  EXPECT_EQ(qv::CsvLineOf({"plain", "a,b", "say \"hi\"", ""}),
            QStringLiteral("plain,\"a,b\",\"say \"\"hi\"\"\","));
  // What is written reads back the same.
  const QStringList values = {"x", "a, b", "q\"", " blank "};
  EXPECT_EQ(ParseCsvLine(qv::CsvLineOf(values)), values);
}

class ImportCsvDataSet : public ::testing::Test {
 protected:
  QString File(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("data.csv"));
    WriteBytes(path, bytes);
    return path;
  }
  QStringList Column(TLbCsv& csv, int field) {
    QStringList out;
    for (csv.First(); !csv.Eof(); csv.Next())
      out << QString::fromLatin1(csv.Fields()[field]->AsString().c_str());
    return out;
  }
  QTemporaryDir dir_;
};

TEST_F(ImportCsvDataSet, HeaderNamesFieldsAndEmptyLinesAreDroppedAndWrittenBack) {
  const QByteArray original("A,B B,C\r\n\r\n1,\"x,y\",z\n\n2\r3,q,r,extra\n");
  const QString path = File(original);
  {
    TLbCsv csv;
    csv.SetTableName(path);
    csv.Open();
    ASSERT_EQ(csv.FieldCount(), 3);
    EXPECT_EQ(csv.Fields()[1]->FieldName(), "B B");
    EXPECT_EQ(csv.RecordCount(), 3);
    EXPECT_EQ(Column(csv, 0), QStringList({"1", "2", "3"}));
    EXPECT_EQ(Column(csv, 1), QStringList({"x,y", "", "q"}));  // short line: empty
    EXPECT_EQ(Column(csv, 2), QStringList({"z", "", "r"}));    // extra value ignored
  }  // closed by its destructor after reading only: the file stays as it was
  EXPECT_EQ(ReadBytes(path), original);
  {
    TLbCsv csv;
    csv.SetTableName(path);
    csv.Open();
    csv.First();
    csv.Edit();
    csv.Fields()[0]->SetAsString("1");
    csv.Post();
  }  // changed: written back in the data set's form
  EXPECT_EQ(ReadBytes(path), QByteArray("A,B B,C\r\n1,\"x,y\",z\r\n2\r\n3,q,r,extra\r\n"));
}

// A file the data set only reads is never rewritten, whatever its bytes; a
// changed file whose bytes would not come back the same is not written and
// the close reports it.
TEST_F(ImportCsvDataSet, OnlyChangedFilesAreWrittenAndOnlyWhenTheyRoundTrip) {
  const QByteArray cases[] = {
      QByteArray("\xEF\xBB\xBFN,M\r\n\xC3\x28,\xFF\xFE\r\n"),  // mark, then invalid UTF-8
      QByteArray("\xFF\xFEN\x00,\x00M\x00\r\x00\n\x00x"),      // odd UTF-16 length
      QByteArray("N,M\n1,2\n\n"),                              // lone LF, empty line
  };
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    const QString path = File(bytes);
    {
      TLbCsv csv;
      csv.SetTableName(path);
      try {
        csv.Open();
        for (csv.First(); !csv.Eof(); csv.Next()) csv.Fields()[0]->AsString();
        csv.Close();
      } catch (const Exception&) {
        // a file that doesn't open is left alone as well
      }
    }
    EXPECT_EQ(ReadBytes(path), bytes);
  }
  const QString path = File(cases[0]);
  TLbCsv csv;
  csv.SetTableName(path);
  csv.Open();
  csv.Append();
  csv.Fields()[0]->SetAsString("new");
  csv.Post();
  EXPECT_THROW(csv.Close(), EDatabaseError);
  EXPECT_EQ(ReadBytes(path), cases[0]);

  // A text that would not read back from what is written is refused too: a
  // header starting with U+FEFF in a file without a byte order mark would
  // come back as a byte order mark and lose its only column.
  const QByteArray marked("\n\xEF\xBB\xBF");
  const QString file = File(marked);
  TLbCsv changed;
  changed.SetTableName(file);
  changed.Open();
  changed.Append();
  changed.Fields()[0]->SetAsString("x");
  changed.Post();
  EXPECT_THROW(changed.Close(), EDatabaseError);
  EXPECT_EQ(ReadBytes(file), marked);
}

// A header of very many columns opens in linear time up to the cap, and past
// it fails with an error that names the file and the count.
TEST_F(ImportCsvDataSet, HeaderColumnsAreCappedWithAClearError) {
  auto header = [](int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names << QStringLiteral("C%1").arg(i);
    return names.join(u',').toLatin1() + "\r\n";
  };
  {
    TLbCsv csv;
    csv.SetReadOnly(true);
    csv.SetTableName(File(header(TLbCsv::kMaxColumns) + "a,b\r\n"));
    csv.Open();
    EXPECT_EQ(csv.FieldCount(), TLbCsv::kMaxColumns);
    EXPECT_EQ(csv.Fields()[1]->AsString(), "b");
  }
  TLbCsv csv;
  csv.SetTableName(File(header(20000)));
  try {
    csv.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("20000 columns; at most 1024"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("data.csv"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(csv.Active());
}

TEST_F(ImportCsvDataSet, HeaderOnlyOpensEmptyAndBadHeadersFail) {
  TLbCsv csv;
  csv.SetTableName(File("A,B,C\r\n"));
  csv.Open();
  EXPECT_EQ(csv.RecordCount(), 0);
  EXPECT_TRUE(csv.IsEmpty());
  EXPECT_THROW(csv.SetTableName(dir_.filePath("other.csv")), EDatabaseError);
  csv.Close();

  for (const char* header : {"A,B,\r\n", "A,a\r\n", ""}) {
    TLbCsv bad;
    bad.SetTableName(File(header));
    EXPECT_THROW(bad.Open(), Exception) << header;
    EXPECT_FALSE(bad.Active());
  }
  TLbCsv missing;
  missing.SetTableName(dir_.filePath("none.csv"));
  EXPECT_THROW(missing.Open(), EFOpenError);
}

TEST_F(ImportCsvDataSet, EditAndAppendWriteQuotedLinesInTheFilesEncoding) {
  // UTF-16 with its byte order mark stays UTF-16; the header is kept as is.
  const QString path = File(qv::EncodeUtf16Lines({"Name,Note", "\u00e4,plain"}));
  {
    TLbCsv csv;
    csv.SetTableName(path);
    csv.Open();
    csv.First();
    csv.Edit();
    csv.Fields()[1]->SetAsString("a,b");
    csv.Post();
    csv.Append();
    csv.Fields()[0]->SetAsString("new");
    csv.Fields()[1]->SetAsString("say \"hi\"");
    csv.Post();
    EXPECT_EQ(csv.RecordCount(), 2);
  }
  EXPECT_EQ(ReadBytes(path),
            qv::EncodeUtf16Lines({"Name,Note", "\u00e4,\"a,b\"", "new,\"say \"\"hi\"\"\""}));
  // A read-only data set leaves the file alone.
  const QByteArray ansi("N\r\n\xe4\n\n");
  const QString path2 = File(ansi);
  {
    TLbCsv csv;
    csv.SetReadOnly(true);
    csv.SetTableName(path2);
    csv.Open();
    EXPECT_EQ(csv.Fields()[0]->AsString(), "\xe4");
  }
  EXPECT_EQ(ReadBytes(path2), ansi);
}

// --- the import ------------------------------------------------------------------

class ImportCsvCommand : public qvtest::PartsFixture {
 protected:
  ImportCsvCommand() { imports_ = std::make_unique<qv::Imports>(pages_->context); }
  ~ImportCsvCommand() override { imports_.reset(); }

  static QString Row(const QString& part, const QString& created, const QString& active) {
    QStringList v;
    v << part << "2"
      << "Approved"
      << "Family"
      << "Customer, Inc."
      << "Contact"
      << "Level 3"
      << "Reason"
      << "creator" << created << "approver"
      << ""
      << "submitter"
      << "2026-11-02" << active << ""
      << "5"
      << "PREF"
      << "DREF"
      << "C-1"
      << "releaser";
    return qv::CsvLineOf(v);
  }
  QString CsvFile(const QStringList& rows) {
    QStringList header;
    for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
    QByteArray bytes = header.join(u',').toLatin1() + "\r\n";
    for (const QString& r : rows) bytes += r.toLatin1() + "\r\n";
    const QString path = dir_.filePath(QStringLiteral("import/parts.csv"));
    WriteBytes(path, bytes);
    return path;
  }
  void Run(const QString& file) {
    ui_.AnswerChooser(file);
    imports_->importcsvbtnClick();
  }

  std::unique_ptr<qv::Imports> imports_;
};

TEST_F(ImportCsvCommand, ThreeRowsOfTwentyOneColumnsBecomePartVersions) {
  const QString file = CsvFile(
      {Row("P-1", "2026-12-01", "True"), Row("P-2", "", "False"), Row("P-3", "2026-01-31", "T")});
  Run(file);
  EXPECT_EQ(Boxes(), QStringList({QStringLiteral("Import has been finished.  - (3)")}));
  EXPECT_EQ(ShownKeys(), QStringList({"P-1_2", "P-2_2", "P-3_2"}));
  TDataSet& db = Products();
  db.First();
  using namespace qv::product_fields;
  EXPECT_EQ(qv::FieldText(db, CUSTOMER), QStringLiteral("Customer, Inc."));
  EXPECT_EQ(qv::FieldDate(db, CREATEDON), QDate(2026, 12, 1));
  EXPECT_EQ(qv::FieldDate(db, APPROVEDON), std::nullopt);
  EXPECT_EQ(qv::FieldDate(db, SUBMITON), QDate(2026, 11, 2));
  EXPECT_TRUE(qv::FieldFlag(db, ACTIVE));
  EXPECT_EQ(qv::FieldText(db, SAMPLESIZE), QStringLiteral("5"));
  EXPECT_EQ(qv::FieldText(db, RELEASEDBY), QStringLiteral("releaser"));
  EXPECT_EQ(qv::FieldText(db, RECID), QString());
  db.Next();
  EXPECT_EQ(qv::FieldDate(db, CREATEDON), std::nullopt);  // empty date: blank, no failure
  EXPECT_FALSE(qv::FieldFlag(db, ACTIVE));
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].category, QStringLiteral("Run"));
  EXPECT_EQ(audit_[0].text, QStringLiteral("CSV Import"));
  // The file chooser starts in the import folder and offers CSV files.
  const auto choosers = ui_.CallsOf(InteractionKind::OpenFileName);
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(choosers[0].file_request.initial_dir, dir_.filePath("import"));
  EXPECT_EQ(choosers[0].file_request.filter, QStringLiteral("CSV Files (*.csv)|*.csv"));
  EXPECT_FALSE(imports_->csvdb.Active());
}

// A file is imported whole or not at all: a date that doesn't read refuses
// the file before any line of it is stored.
TEST_F(ImportCsvCommand, BadDateRefusesTheWholeFile) {
  const QString file = CsvFile(
      {Row("P-1", "2026-12-01", "True"), Row("P-2", "31.31.x", "True"), Row("P-3", "", "True")});
  const QByteArray table_before = ReadBytes(dir_.filePath("database/product_v1.dbf"));
  Run(file);
  EXPECT_TRUE(ShownKeys().isEmpty());
  EXPECT_EQ(ReadBytes(dir_.filePath("database/product_v1.dbf")), table_before);
  EXPECT_EQ(Products().State(), dsBrowse);  // the failed append is not left pending
  EXPECT_FALSE(imports_->csvdb.Active());
  // The error names the line of the file, the column and the formats taken.
  const QString text = QStringLiteral(
      "Line 3, column 10 (C9): '31.31.x' is not a date; expected yyyy-mm-dd, dd.mm.yyyy. "
      "Nothing was imported.");
  ASSERT_EQ(Boxes().size(), 1);
  EXPECT_EQ(Boxes()[0], QStringLiteral("EConvertError: ") + text);
  ASSERT_FALSE(state_->Errors().Lines().isEmpty());
  const QString line = state_->Errors().Lines().last();
  EXPECT_TRUE(line.startsWith(QStringLiteral("ImportCSV/"))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("/EConvertError/") + text)) << line.toStdString();
  EXPECT_TRUE(QFile::exists(dir_.filePath("error.log")));
  // A later append is a clean new record.
  Run(CsvFile({Row("P-9", "", "True")}));
  EXPECT_EQ(ShownKeys(), QStringList({"P-9_2"}));
}

// A chosen CSV "file" that is no regular file (a FIFO, a folder, a link to
// /dev/zero, a link loop) is refused at once, naming it and the reason: the
// import never waits for a FIFO's writer or reads /dev/zero until memory
// runs out, and nothing is imported.
TEST_F(ImportCsvCommand, WhatIsNoRegularFileIsRefusedAtOnce) {
  const QString path = dir_.filePath(QStringLiteral("import/parts.csv"));
  test_support::ExpectEachRefused(
      QFile::encodeName(path).toStdString(), 10,
      [&] {
        ui_.Clear();
        Run(path);
        if (Boxes().size() != 1) return 1;
        if (!Boxes()[0].startsWith(
                QStringLiteral("EFOpenError: Cannot open file \"%1\". ").arg(path)))
          return 2;
        return ShownKeys().isEmpty() && !imports_->csvdb.Active() ? 0 : 3;
      },
      "1: no error shown, 2: another error, 3: imported");
}

// The program's own short date format, dd.mm.yyyy and ISO dates (and the
// other forms the program reads) are taken; the file the user imports is
// only read (its line ends and empty lines stay), also when the import
// fails.
TEST_F(ImportCsvCommand, OwnAndIsoDatesAndTheFileStaysAsItWas) {
  // The dates the program shows under a C or English locale.
  formats_.ShortDateFormat = "dd/mm/yyyy";
  formats_.DateSeparator = '.';
  QStringList header;
  for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
  const QByteArray bytes = header.join(u',').toLatin1() + "\n\n" +
                           Row("P-1", "14.12.2026", "True").toLatin1() + "\n" +
                           Row("P-2", "2026-01-31", "True").toLatin1() + "\r\n\n" +
                           Row("P-3", "2026/01/31", "True").toLatin1() + "\n" +
                           Row("P-4", "31/01/26", "True").toLatin1() + "\n";
  const QString path = dir_.filePath(QStringLiteral("import/dates.csv"));
  WriteBytes(path, bytes);
  Run(path);
  EXPECT_TRUE(ShownKeys().isEmpty());  // the file's last line refused it whole
  ASSERT_EQ(Boxes().size(), 1);
  // No century is guessed outside the program's own format.
  EXPECT_EQ(Boxes()[0], QStringLiteral("EConvertError: Line 7, column 10 (C9): '31/01/26' is "
                                       "not a date; expected dd.mm.yyyy, yyyy-mm-dd. Nothing "
                                       "was imported."));
  EXPECT_EQ(ReadBytes(path), bytes);
  // Without it, the other three lines are taken.
  const QByteArray good = bytes.left(bytes.lastIndexOf("P-4"));
  WriteBytes(path, good);
  ui_.Clear();
  Run(path);
  EXPECT_EQ(ShownKeys(), QStringList({"P-1_2", "P-2_2", "P-3_2"}));
  TDataSet& db = Products();
  db.First();
  EXPECT_EQ(qv::FieldDate(db, qv::product_fields::CREATEDON), QDate(2026, 12, 14));
  db.Next();
  EXPECT_EQ(qv::FieldDate(db, qv::product_fields::CREATEDON), QDate(2026, 1, 31));
  db.Next();
  EXPECT_EQ(qv::FieldDate(db, qv::product_fields::CREATEDON), QDate(2026, 1, 31));
  EXPECT_EQ(ReadBytes(path), good);
}

TEST_F(ImportCsvCommand, PlainUserCancelAndClosedProductTable) {
  state_->IsAdmin = false;
  imports_->importcsvbtnClick();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  EXPECT_TRUE(audit_.empty());
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::OpenFileName).empty());

  ui_.Clear();
  state_->IsAdmin = true;
  ui_.AnswerChooser(std::nullopt);  // cancelled: the audit record stays
  imports_->importcsvbtnClick();
  EXPECT_TRUE(Boxes().isEmpty());
  ASSERT_EQ(audit_.size(), 1u);

  const QString file = CsvFile({Row("P-1", "", "True")});
  state_->Tables().Close(qv::TableId::productdb);
  Run(file);
  EXPECT_EQ(Boxes(), QStringList({Msg(0)}));
  EXPECT_TRUE(imports_->csvdb.Active());  // open until the next import closes it
}

TEST_F(ImportCsvCommand, HeaderWithFewerThanTwentyOneColumnsIsRefused) {
  const QString path = dir_.filePath(QStringLiteral("import/short.csv"));
  WriteBytes(path, "A,B,C\r\nP-1,1,Approved\r\n\r\n");
  Run(path);
  EXPECT_TRUE(ShownKeys().isEmpty());
  EXPECT_EQ(Products().State(), dsBrowse);
  EXPECT_EQ(Boxes(), QStringList({"EConvertError: Line 1 (the column names) names 3 columns; the "
                                  "import expects 21. Nothing was imported."}));
  EXPECT_TRUE(state_->Errors().Lines().last().startsWith(QStringLiteral("ImportCSV/")));
  // Closed before the error was shown; the import only read the file, so it
  // keeps its bytes.
  EXPECT_FALSE(imports_->csvdb.Active());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("A,B,C\r\nP-1,1,Approved\r\n\r\n"));
}

// What the product table can't store unchanged, and lines that lack
// columns, refuse the file with a message naming the line and the column;
// the product table stays exactly as it was.
TEST_F(ImportCsvCommand, FilesTheTableCanNotTakeUnchangedAreRefusedWhole) {
  struct Case {
    const char* what;
    QStringList rows;  // after a good first line
    QString message;
  };
  const Case cases[] = {
      {"characters outside the code page",
       {Row("P-2", "", "True").replace("Family", QStringLiteral("Łożysko"))},
       QStringLiteral("Line 3, column 4 (C3): \"Łożysko\" holds characters the tables can not "
                      "store: Ł, ż. Nothing was imported.")},
      {"a line with too few columns",
       {Row("P-2", "", "True"), "P-3,1,Approved,Family"},
       "Line 4 holds 4 columns; the import expects 21. Nothing was imported."},
      {"an unclosed quote swallows the rest of its line",
       {"P-4,1,\"Approved,Family"},
       "Line 3 holds 2 columns; the import expects 21. Nothing was imported."},
      {"a value longer than its field",
       {Row(QString(60, u'X'), "", "True")},
       QStringLiteral("Line 3, column 1 (C0): \"%1\" is longer than the %2 characters of the "
                      "field PARTNUMBER. Nothing was imported.")},
      {"a number that doesn't read", {Row("P-5", "", "True").replace(",5,", ",five,")}, "Line 3: "},
  };
  const QString table = dir_.filePath("database/product_v1.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray table_before = ReadBytes(table);
    QStringList header;
    for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
    const QByteArray bytes = (QStringList{header.join(u','), Row("P-1", "", "True")} + c.rows)
                                 .join(QStringLiteral("\r\n"))
                                 .toUtf8();
    const QString path = dir_.filePath(QStringLiteral("import/refused.csv"));
    WriteBytes(path, bytes);
    ui_.Clear();
    Run(path);
    ASSERT_EQ(Boxes().size(), 1);
    QString expected = c.message;
    if (expected.contains("%2")) {
      TXBSmartDBF& products = dynamic_cast<TXBSmartDBF&>(Products());
      expected = expected.arg(QString(60, u'X'))
                     .arg(products.DBFFieldDefs().Items(qv::product_fields::PARTNUMBER).Getlen());
    }
    if (expected.endsWith("Line 3: "))
      EXPECT_TRUE(Boxes()[0].contains(expected)) << Boxes()[0].toStdString();
    else
      EXPECT_EQ(Boxes()[0], "EConvertError: " + expected);
    EXPECT_TRUE(Boxes()[0].endsWith("Nothing was imported.")) << Boxes()[0].toStdString();
    EXPECT_TRUE(ShownKeys().isEmpty());
    EXPECT_EQ(Products().State(), dsBrowse);
    EXPECT_EQ(ReadBytes(table), table_before);
    EXPECT_EQ(ReadBytes(path), bytes);  // only read
  }
}

}  // namespace
