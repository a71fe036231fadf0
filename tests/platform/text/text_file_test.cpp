#include "platform/text/text_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/sys/exceptions.h"
#include "tests/support/replacement_fault.h"

namespace {

QByteArray Utf16(const char16_t* text) {
  QByteArray out;
  for (const char16_t* p = text; *p; ++p) {
    out.append(char(*p & 0xFF));
    out.append(char(*p >> 8));
  }
  return out;
}

// A write that fails part way (here: the file size limit, as a full disk
// would) must not replace the file with the bytes that got through: the
// text files, and every other whole-file writer on the same replacement.
TEST(TextFileTest, FailedWriteKeepsThePreviousFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("error.log");
  qv::WriteFileAtomically(path, "previous content");
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(
      dir.path().toStdString(), 64, [&] { qv::WriteFileAtomically(path, QByteArray(10000, 'x')); });
  EXPECT_EQ(error, "Cannot create file \"" + path.toStdString() + "\". File too large");
  test_support::ExpectFailedWriteKeepsFolder(dir.path().toStdString(), 64, [&] {
    qv::WriteTextLines(path, QStringList(200, QStringLiteral("a line of the log")));
  });
  EXPECT_EQ(qv::ReadWholeFile(path), "previous content");
}

TEST(TextFileTest, WritesBomUtf16AndCrLfAfterEveryLine) {
  QTemporaryDir dir;
  const QString path = dir.filePath("remarks.dat");
  qv::WriteTextLines(path, {"Ab", "", QString::fromUtf8("é€ ")});
  EXPECT_EQ(qv::ReadWholeFile(path),
            QByteArray("\xFF\xFE", 2) + Utf16(u"Ab\r\n\r\n\u00E9\u20AC \r\n"));
  qv::WriteTextLines(path, {});
  EXPECT_EQ(qv::ReadWholeFile(path), QByteArray("\xFF\xFE", 2));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"remarks.dat"});
}

TEST(TextFileTest, ReaderDetectsTheEncodingAndSplitsEveryLineEnd) {
  struct Case {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  };
  const Case cases[] = {
      {"utf-16le",
       QByteArray("\xFF\xFE", 2) + Utf16(u"one\r\ntwo  \r\n\r\nlast"),
       {"one", "two  ", "", "last"}},
      {"utf-16be", QByteArray("\xFE\xFF\x00\x41\x00\x0A\x00\x42", 8), {"A", "B"}},
      {"utf-8 bom", QByteArray("\xEF\xBB\xBF\xC3\xA9\r\n", 7), {QString::fromUtf8("é")}},
      {"code page",
       QByteArray("caf\xE9 \x80\nx\ry\r\n", 12),
       {QString::fromUtf8("café €"), "x", "y"}},
      {"cr cr lf", QByteArray("a\r\r\nb"), {"a", "", "b"}},
      {"empty", QByteArray(), {}},
      {"bom only", QByteArray("\xFF\xFE", 2), {}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(dir.filePath("t.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    EXPECT_EQ(qv::ReadTextLines(f.fileName()), c.lines);
  }
}

TEST(TextFileTest, FailuresRaiseAndKeepTheOldFile) {
  QTemporaryDir dir;
  EXPECT_THROW(qv::ReadTextLines(dir.filePath("missing.txt")), EFOpenError);
  EXPECT_THROW(qv::WriteTextLines(dir.filePath("no/such/folder/x.txt"), {"a"}), EFCreateError);

  // A folder that can't be written: the old file stays whole.
  const QString sub = dir.filePath("ro");
  ASSERT_TRUE(QDir().mkdir(sub));
  qv::WriteTextLines(sub + "/keep.txt", {"old"});
  QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner);
  if (QFile(sub + "/probe").open(QIODevice::WriteOnly)) GTEST_SKIP() << "running as root";
  EXPECT_THROW(qv::WriteTextLines(sub + "/keep.txt", {"new"}), EFCreateError);
  EXPECT_EQ(qv::ReadTextLines(sub + "/keep.txt"), QStringList{"old"});
  QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
