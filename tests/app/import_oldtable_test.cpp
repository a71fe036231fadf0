// The old-table import: records of an older product table of this
// installation copied into the product table; the chosen file is never
// changed, and a table that is not readable with the installation's key is
// refused before anything is imported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/imports.h"
#include "tests/app/product_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process_holdings.h"
#include "tests/support/strange_files.h"

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ImportOldTable : public qvtest::PartsFixture {
 protected:
  ImportOldTable() {
    imports_ = std::make_unique<qv::Imports>(pages_->context);
    QDir(dir_.path()).mkpath(QStringLiteral("old"));
  }
  ~ImportOldTable() override { imports_.reset(); }

  std::string Key() { return qv::ReadTableKey(state_->ProgramFile(qv::kTableKeyFileName)); }

  // An older product table made by the engine, with `parts` as records;
  // the record named "gone" is deleted.
  QString OldTable(const std::string& password, const QStringList& parts) {
    const QString path = dir_.filePath(QStringLiteral("old/product.dbf"));
    qv::CreateProgramTable(path.toStdString(), "product_v1.dbf", password);
    qv::AppTables tables;
    TXBDBFNTX& t = tables.Table(qv::TableId::import_product);
    t.SetDBFFileName(path.toStdString());
    t.Crypt().SetCryptMethod(password.empty() ? cmNone : cmGost);
    t.Crypt().SetPassword(password);
    t.Crypt().SetActive(!password.empty());
    t.Open();
    using namespace qv::product_fields;
    for (const QString& part : parts) {
      t.Append();
      qv::SetFieldText(t, PARTNUMBER, part);
      qv::SetFieldText(t, VERSION, QStringLiteral("4"));
      qv::SetFieldText(t, STATUS, QStringLiteral("Interim"));
      qv::SetFieldDate(t, CREATEDON, QDate(2020, 5, 6));
      qv::SetFieldFlag(t, ACTIVE, true);
      qv::SetFieldText(t, COMMENT, QStringLiteral("line 1\r\nline 2"));
      t.Post();
      if (part == QLatin1String("gone")) t.Delete();
    }
    t.Close();
    return path;
  }

  void Run(const QString& path) {
    ui_.AnswerBox(mrYes);
    ui_.AnswerChooser(path);
    imports_->Importfromproductdbftoproductv1dbf1Click();
  }

  std::unique_ptr<qv::Imports> imports_;
};

TEST_F(ImportOldTable, CopiesLiveRecordsAndLeavesTheSourceUnchanged) {
  const QString path = OldTable(Key(), {"OLD-1", "gone", "OLD-2"});
  const QByteArray table_before = ReadBytes(path);
  const QByteArray memo_before = ReadBytes(dir_.filePath("old/product.dbt"));

  Run(path);
  EXPECT_EQ(Boxes(), QStringList({Msg(49)}));  // the question, then nothing
  EXPECT_EQ(ShownKeys(), QStringList({"OLD-1_4", "OLD-2_4"}));
  TDataSet& db = Products();
  db.First();
  using namespace qv::product_fields;
  EXPECT_EQ(qv::FieldText(db, STATUS), QStringLiteral("Interim"));
  EXPECT_EQ(qv::FieldDate(db, CREATEDON), QDate(2020, 5, 6));
  EXPECT_TRUE(qv::FieldFlag(db, ACTIVE));
  EXPECT_EQ(qv::FieldText(db, COMMENT), QStringLiteral("line 1\r\nline 2"));
  EXPECT_TRUE(audit_.empty());

  EXPECT_EQ(ReadBytes(path), table_before);  // the deleted record is still there
  EXPECT_EQ(ReadBytes(dir_.filePath("old/product.dbt")), memo_before);
  EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId::import_product));
  EXPECT_TRUE(state_->Tables().IsOpen(qv::TableId::productdb));
  const auto choosers = ui_.CallsOf(InteractionKind::OpenFileName);
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(choosers[0].file_request.initial_dir, state_->Folders.DBaseLoc);
  EXPECT_EQ(choosers[0].file_request.filter,
            QStringLiteral("Product.dbf (product.dbf)|product.dbf"));
}

TEST_F(ImportOldTable, ForeignTablesAreRefusedAndStayByteForByte) {
  // A table in the clear and one under another key: decrypted with this
  // installation's key neither holds plausible records.
  for (const std::string& password : {std::string(), std::string("another key")}) {
    ui_.Clear();
    const QString path = OldTable(password, {"F-1", "F-2", "F-3"});
    const QByteArray before = ReadBytes(path);
    Run(path);
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_TRUE(Boxes()[1].startsWith(
        QStringLiteral("EDatabaseError: The chosen table can not be imported")))
        << Boxes()[1].toStdString();
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_TRUE(ShownKeys().isEmpty());
    EXPECT_EQ(Products().State(), dsBrowse);
    EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId::import_product));
    EXPECT_TRUE(state_->Errors().Lines().isEmpty());  // no error-log line
    QFile::remove(path);
    QFile::remove(dir_.filePath("old/product.dbt"));
  }
  // A file that is no table at all.
  const QString text = dir_.filePath(QStringLiteral("old/product.dbf"));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("this is not a table\n");
  f.close();
  ui_.Clear();
  Run(text);
  ASSERT_EQ(Boxes().size(), 2);
  // The error names the user's file, not the program's private copy.
  EXPECT_TRUE(Boxes()[1].contains(text)) << Boxes()[1].toStdString();
  EXPECT_EQ(ReadBytes(text), QByteArray("this is not a table\n"));
  EXPECT_TRUE(ShownKeys().isEmpty());
}

TEST_F(ImportOldTable, PlainUserAndAnswersOtherThanYes) {
  const QString path = OldTable(Key(), {"OLD-1"});
  state_->IsAdmin = false;
  imports_->Importfromproductdbftoproductv1dbf1Click();
  EXPECT_EQ(Boxes(), QStringList({Msg(10)}));
  state_->IsAdmin = true;
  ui_.AnswerBox(mrNo);
  imports_->Importfromproductdbftoproductv1dbf1Click();
  ui_.AnswerBox(mrYes);
  ui_.AnswerChooser(std::nullopt);
  imports_->Importfromproductdbftoproductv1dbf1Click();
  EXPECT_EQ(ui_.CallsOf(InteractionKind::OpenFileName).size(), 1u);
  EXPECT_TRUE(ShownKeys().isEmpty());
}

// However an import ends (imported, refused for its records or for what
// the file is, or failed on a full disk while the copy is made), nothing
// of it is held afterwards: no descriptor or lock on the chosen file or the
// program's tables beyond what the open product table holds, and no copy
// left in the temporary folder.
TEST_F(ImportOldTable, NothingIsHeldOnceAnImportEnds) {
  const QString temp = dir_.filePath(QStringLiteral("tmp"));
  QDir().mkpath(temp);
  const QByteArray old_temp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(temp));
  struct Case {
    const char* what;
    std::function<QString()> make;
    rlim_t disk = RLIM_INFINITY;
  };
  const std::vector<Case> cases = {
      {"imported",
       [&] {
         return OldTable(Key(), {"OLD-1", "gone"});
       }},
      {"another key", [&] { return OldTable("another key", {"F-1"}); }},
      {"no table",
       [&] {
         const QString path = dir_.filePath(QStringLiteral("old/product.dbf"));
         QFile::remove(dir_.filePath("old/product.dbt"));
         QFile f(path);
         f.open(QIODevice::WriteOnly | QIODevice::Truncate);
         f.write("this is not a table\n");
         return path;
       }},
      {"full disk",
       [&] {
         return OldTable(Key(), {"OLD-2", "OLD-3"});
       },
       600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = c.make();
    const test_support::Holdings before = test_support::HoldingsIn(dir_.path().toStdString());
    ui_.Clear();
    {
      test_support::FileSizeLimit disk(c.disk);
      Run(path);
    }
    // The question, and the error for all but the import.
    EXPECT_EQ(Boxes().size(), c.what == std::string("imported") ? 1u : 2u);
    EXPECT_FALSE(state_->Tables().IsOpen(qv::TableId::import_product));
    test_support::ExpectHoldsNothingMore(dir_.path().toStdString(), before, c.what);
  }
  qputenv("TMPDIR", old_temp);
}

// A chosen "table" that is no regular file (a FIFO, a folder, a link to
// /dev/zero, a link loop) is refused at once with the name and the reason:
// the copy never waits for a FIFO's writer or copies /dev/zero until the
// disk is full, and nothing is imported.
TEST_F(ImportOldTable, WhatIsNoRegularFileIsRefusedAtOnce) {
  const QString path = dir_.filePath(QStringLiteral("old/product.dbf"));
  test_support::ExpectEachRefused(
      QFile::encodeName(path).toStdString(), 10,
      [&] {
        ui_.Clear();
        Run(path);
        if (Boxes().size() != 2) return 1;
        if (!Boxes()[1].startsWith(
                QStringLiteral("EFOpenError: Cannot open file \"%1\". ").arg(path)))
          return 2;
        return ShownKeys().isEmpty() && !state_->Tables().IsOpen(qv::TableId::import_product) ? 0
                                                                                              : 3;
      },
      "1: no error shown, 2: another error, 3: imported");
}

}  // namespace
