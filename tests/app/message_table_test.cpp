/*
 * Tests the message table: its built-in English lines, that the shipped English.mes holds those
 * lines UTF-16 encoded, and how LoadFromFile reads a file. Message(i) gives an empty text for an
 * index outside the table. A loaded file replaces the lines, keeping blank lines and trailing
 * blanks. A file without a byte order mark is read as single-byte text, and a failed open throws
 * EFOpenError and leaves the lines as they were.
 */
#include "app/message_table.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"

namespace {

TEST(MessageTableTest, BuiltInTableHoldsTheEnglishMessages) {
  qv::MessageTable table;
  ASSERT_EQ(table.Count(), 55);
  EXPECT_EQ(table.Message(0), "No valid database path found!");
  EXPECT_EQ(table.Message(2), "No valid attachemnt path found!");
  EXPECT_EQ(table.Message(17), "Test successful  ");
  EXPECT_EQ(table.Message(27), "Import has been finished. ");
  EXPECT_EQ(table.Message(35), "New directory add failed with error : ");
  // These entries are blank lines inside the table, unlike the out-of-range indexes below.
  EXPECT_EQ(table.Message(44), "");
  EXPECT_EQ(table.Message(45), "");
  EXPECT_EQ(table.Message(50), "");
  EXPECT_EQ(table.Message(54), "Version Controlled Document reference database will be built up.");
  // Beyond the table: an empty text.
  EXPECT_EQ(table.Message(55), "");
  EXPECT_EQ(table.Message(-1), "");
}

TEST(MessageTableTest, ShippedEnglishFileIsTheBuiltInTable) {
  const QString path = QStringLiteral(QUORVEL_SOURCE_DIR "/resources/English.mes");
  const QByteArray bytes = qv::ReadWholeFile(path);
  // Comparing raw bytes keeps the file and the built-in table from drifting apart.
  EXPECT_EQ(bytes, qv::EncodeUtf16Lines(qv::MessageTable::DefaultLines()));
  qv::MessageTable table;
  table.LoadFromFile(path);
  EXPECT_EQ(table.Lines(), qv::MessageTable::DefaultLines());
}

TEST(MessageTableTest, LoadedFileKeepsBlankLinesAndTrailingBlanks) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Deutsch.mes");
  qv::WriteTextLines(path, {"Kein Datenbankpfad!", "", "Test erfolgreich  ", "   ", "Ende"});
  qv::MessageTable table;
  table.LoadFromFile(path);
  EXPECT_EQ(table.Count(), 5);
  EXPECT_EQ(table.Message(1), "");
  EXPECT_EQ(table.Message(2), "Test erfolgreich  ");
  EXPECT_EQ(table.Message(3), "   ");
  EXPECT_EQ(table.Message(4), "Ende");
  EXPECT_EQ(table.Message(9), "");  // the file is shorter than the built-in table

  // A file without byte order mark is single-byte text.
  QFile ansi(dir.filePath("Magyar.mes"));
  ASSERT_TRUE(ansi.open(QIODevice::WriteOnly));
  // Two CRLF line ends make a text line and one empty line; the two blanks before them are kept.
  ansi.write("Nincs adatb\xE1zis!  \r\n\r\n");
  ansi.close();
  table.LoadFromFile(ansi.fileName());
  EXPECT_EQ(table.Lines(), (QStringList{QString::fromUtf8("Nincs adatbázis!  "), ""}));

  // A file that can't be read leaves the table as it was.
  EXPECT_THROW(table.LoadFromFile(dir.filePath("missing.mes")), EFOpenError);
  // Two is the count of the file loaded before the failed call.
  EXPECT_EQ(table.Count(), 2);
}

}  // namespace
