// Damaged language files, message tables, CSV files and grid layout files:
// every cut, flipped byte, extreme value, seeded noise and grown file either
// reads or is refused with the error the reader documents (never a crash or
// an access out of bounds; the suite also runs under the address sanitizer).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/csv_dataset.h"
#include "app/grid_layouts.h"
#include "app/interface_language.h"
#include "app/message_table.h"
#include "platform/sys/exceptions.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"
#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid.h"
#include "tests/support/damaged_bytes.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_bytes.h"

namespace {

using test_support::DamageOptions;
using test_support::ExpectReadOrRefused;
using test_support::Q;
using test_support::ReadRaw;
using test_support::S;
using test_support::WriteRaw;

std::string Shipped(const char* name) {
  return ReadRaw(QString(QUORVEL_SOURCE_DIR) + "/resources/" + name);
}

// A short text file: every length is a cut worth trying; a long one: a
// sample of them.
DamageOptions TextDamage(const std::string& good) {
  DamageOptions o;
  o.cut_samples = int(std::min<size_t>(good.size(), 400));
  o.header_size = 16;
  return o;
}

TEST(DamagedFiles, LanguageFilesReadAndTranslateAForm) {
  QTemporaryDir dir;
  const QString path = dir.filePath("German.lng");
  const std::string good = Shipped("language/German.lng");
  ASSERT_FALSE(good.empty());
  qvtest::App();
  QWidget form;
  form.setObjectName("setfrm");
  const auto counts = ExpectReadOrRefused<>(good, TextDamage(good), [&](const std::string& bytes) {
    WriteRaw(path, bytes);
    const qv::LanguageCaptions captions = qv::ReadLanguageFile(path);
    qv::TranslateForm(form, captions);
    qv::TranslateForm(form, {});
  });
  EXPECT_GT(counts.read, 0);
}

TEST(DamagedFiles, MessageTablesLoadWhateverTheyHold) {
  QTemporaryDir dir;
  const QString path = dir.filePath("German.mes");
  for (const char* name : {"English.mes", "language/German.mes"}) {
    SCOPED_TRACE(name);
    const std::string good = Shipped(name);
    ASSERT_FALSE(good.empty());
    ExpectReadOrRefused<>(good, TextDamage(good), [&](const std::string& bytes) {
      WriteRaw(path, bytes);
      qv::MessageTable table;
      table.LoadFromFile(path);
      for (int n = -1; n <= table.Count() && n < 200; ++n) table.Message(n);
    });
  }
}

// A CSV file is read whole; a file only read keeps its bytes; a changed one
// is written so that it reads back with the change, or is refused and kept.
TEST(DamagedFiles, CsvFilesReadOrRefuseAndAreNeverHalfWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("import.csv");
  QStringList header, row;
  for (int i = 0; i < 6; ++i) header << QStringLiteral("C%1").arg(i);
  row << "P-1"
      << "2"
      << "Customer, Inc."
      << "2026-11-01"
      << ""
      << "say \"hi\"";
  const std::string goods[] = {
      qv::ToAnsi(header.join(u',') + "\r\n" + qv::CsvLineOf(row) + "\r\n"),
      S(qv::EncodeUtf16Lines({header.join(u','), qv::CsvLineOf(row)})),
      "\xEF\xBB\xBF"
      "A,B B,C\n1,\"x,y\",z\n\n2\r3,q,r,extra\n",
  };
  for (const std::string& good : goods) {
    const auto counts =
        ExpectReadOrRefused<Exception>(good, TextDamage(good), [&](const std::string& bytes) {
          WriteRaw(path, bytes);
          {
            qv::TLbCsv csv;
            csv.SetTableName(path);
            csv.Open();
            for (csv.First(); !csv.Eof(); csv.Next())
              for (int i = 0; i < csv.FieldCount(); ++i) csv.Fields()[i]->AsString();
            csv.Close();
          }
          EXPECT_EQ(ReadRaw(path), bytes);  // only read: never rewritten
          qv::TLbCsv csv;
          csv.SetTableName(path);
          csv.Open();
          csv.Append();
          csv.Fields()[0]->SetAsString("added");
          csv.Post();
          const int count = csv.RecordCount();
          try {
            csv.Close();
          } catch (const EDatabaseError&) {
            EXPECT_EQ(ReadRaw(path), bytes);  // refused: untouched
            return;
          }
          qv::TLbCsv back;
          back.SetReadOnly(true);
          back.SetTableName(path);
          back.Open();
          EXPECT_EQ(back.RecordCount(), count);
          back.Last();
          EXPECT_EQ(back.Fields()[0]->AsString(), "added");
        });
    EXPECT_GT(counts.read, 0);
    EXPECT_GT(counts.refused, 0);
  }
}

// A damaged grid layout file raises EReadError and the grid keeps its columns.
TEST(DamagedFiles, GridLayoutFilesLoadOrLeaveTheGridAsItIs) {
  qvtest::App();
  MemoryDataSet ds(
      {{"PARTNUMBER", ftString, 12}, {"VERSION", ftInteger, 0}, {"STATUS", ftString, 10}});
  ds.AddRecord({"P1", "1", "Approved"});
  ds.Open();
  TDataSource source;
  source.SetDataSet(&ds);
  qv::DataGrid grid;
  grid.SetDataSource(&source);
  qv::ColumnLayout own(1);
  own[0].field_name = "STATUS";

  qv::ColumnLayout saved(2);
  saved[0].field_name = "VERSION";
  saved[0].width = 40;
  saved[1].field_name = "PARTNUMBER";
  saved[1].title.caption = "Part";
  saved[1].visible = false;
  const std::string good = S(qv::WriteColumnStream(saved));
  QTemporaryDir dir;
  const QString path = qv::GridLayoutPath(dir.path(), "productgrid");
  DamageOptions o = TextDamage(good);
  o.header_size = 48;
  const auto counts = ExpectReadOrRefused<EReadError>(good, o, [&](const std::string& bytes) {
    WriteRaw(path, bytes);
    grid.SetColumns(own);
    try {
      EXPECT_TRUE(qv::LoadGridLayout(grid, path));
    } catch (const EReadError&) {
      EXPECT_EQ(grid.Columns(), own);
      throw;
    }
    qvtest::RunPending();
  });
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

}  // namespace
