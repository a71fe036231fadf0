#include "platform/text/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/text/ansi_text.h"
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

// Lines of code-page bytes give the bytes of their texts: every byte value,
// the C1 bytes that become other characters (0x80 is the euro sign), empty
// lines, and no line at all.
TEST(TextFileTest, CodePageLinesEncodeAsTheirTexts) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += char(b);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no line", {}},
      {"empty lines", {"", "", ""}},
      {"every byte", {all, "x", "", std::string("\x80\x9F\xC4", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "leading bytes not in any line";
    std::vector<uint32_t> starts{uint32_t(text.size())};
    QStringList texts;
    for (const std::string& line : c.lines) {
      text += line;
      starts.push_back(uint32_t(text.size()));
      texts << qv::FromAnsi(line);
    }
    EXPECT_EQ(qv::EncodeAnsiLinesAsUtf16(text, starts), qv::EncodeUtf16Lines(texts));
  }
  EXPECT_EQ(qv::EncodeAnsiLinesAsUtf16("A\x80", {0, 1, 2}),
            QByteArray("\xFF\xFE", 2) + Utf16(u"A\r\n\u20AC\r\n"));
}

// A file that holds the bytes already stays the same file; any difference
// (a byte, the size) replaces it; what is no regular file is never read.
TEST(TextFileTest, ReplacesOnlyAFileThatDiffers) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prodactive.dat");
  const auto inode = [](const QString& p) {
    struct stat st {};
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const QByteArray bytes = QByteArray("\xFF\xFE", 2) + Utf16(u"P-1_1\r\nP-2_1\r\n");
  EXPECT_TRUE(qv::WriteFileAtomicallyIfChanged(path, bytes));  // a new file
  const ino_t first = inode(path);
  EXPECT_FALSE(qv::WriteFileAtomicallyIfChanged(path, bytes));
  EXPECT_EQ(inode(path), first);

  QByteArray other = bytes;
  other[other.size() - 5] = 'X';
  for (const QByteArray& next : {other, bytes + "\0", bytes.left(4), QByteArray()}) {
    EXPECT_TRUE(qv::WriteFileAtomicallyIfChanged(path, next));
    EXPECT_EQ(qv::ReadWholeFile(path), next);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prodactive.dat"});

  // Through a link the file it names is compared and kept; the link stays.
  const QString target = dir.filePath("target.dat");
  qv::WriteFileAtomically(target, bytes);
  const QString link = dir.filePath("link.dat");
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_FALSE(qv::WriteFileAtomicallyIfChanged(link, bytes));
  EXPECT_TRUE(QFileInfo(link).isSymLink());

  // A FIFO in the file's place does not block the call and is replaced; a
  // folder raises as before.
  const QString fifo = dir.filePath("fifo.dat");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_TRUE(qv::WriteFileAtomicallyIfChanged(fifo, bytes));
  EXPECT_EQ(qv::ReadWholeFile(fifo), bytes);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.dat"));
  EXPECT_THROW(qv::WriteFileAtomicallyIfChanged(dir.filePath("folder.dat"), bytes), EFCreateError);
}

}  // namespace
