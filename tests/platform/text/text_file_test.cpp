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
#include "tests/support/process_holdings.h"
#include "tests/support/replacement_fault.h"
#include "tests/support/strange_files.h"
#include "tests/support/unreadable_file.h"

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
  EXPECT_EQ(error, "Cannot create file \"" + path.toStdString() + "\". " +
                       test_support::FileTooLargeText());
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

// Code-page bytes give the code units of their characters: every byte value
// (0x80 is the euro sign, the C1 bytes become other characters), and a byte
// beyond ASCII at every place of texts of every length around the eight
// bytes taken at a time.
TEST(TextFileTest, CodePageBytesBecomeTheCodeUnitsOfTheirCharacters) {
  const auto expected = [](const std::string& bytes) {
    QByteArray units;
    for (const QChar c : qv::FromAnsi(bytes)) {
      units.append(char(c.unicode() & 0xFF));
      units.append(char(c.unicode() >> 8));
    }
    return units;
  };
  const auto put = [](const std::string& bytes) {
    QByteArray units(qsizetype(2 * bytes.size()), '\x55');
    qv::PutAnsiAsUtf16(bytes, units.data());
    return units;
  };
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(put(all), expected(all));
  EXPECT_EQ(put(""), QByteArray());
  EXPECT_EQ(put("A\x80"), Utf16(u"A\u20AC"));
  for (size_t length = 1; length <= 26; ++length)
    for (size_t at = 0; at < length; ++at)
      for (const char high : {'\x80', '\x9F', '\xC4', '\xFF'}) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i) bytes += char('a' + i % 26);
        bytes[at] = high;
        EXPECT_EQ(put(bytes), expected(bytes)) << length << " " << at;
      }
}

// Bytes made a piece at a time, from the start again whenever asked; each
// piece is its own buffer, so that a piece held beyond the next call shows.
class Pieces final : public qv::ByteSource {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    for (const std::string& p : pieces_) size_ += p.size();
  }
  uint64_t Size() const override { return size_; }
  std::string_view Next() override {
    if (next_ == pieces_.size()) return {};
    current_ = pieces_[next_++];
    return current_;
  }
  void Rewind() override { next_ = 0; }
  std::string Whole() const {
    std::string whole;
    for (const std::string& p : pieces_) whole += p;
    return whole;
  }
  uint64_t size_ = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string current_;
};

// A file written from pieces: compared piece by piece with the file there,
// which stays when it holds them all; otherwise written whole from the first
// piece on, wherever the first difference lies; a source whose pieces don't
// make its size, and a failed write, leave the old file as it was.
TEST(TextFileTest, PiecesReplaceOnlyAFileThatDiffersAndAlwaysWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prodactive.dat");
  const auto inode = [&] {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const auto piece = [](char c, size_t n) { return std::string(n, c); };
  Pieces first({piece('a', 300000), piece('b', 5), piece('c', 70000)});
  EXPECT_TRUE(qv::WriteFileAtomicallyIfChanged(path, first));
  EXPECT_EQ(qv::ReadWholeFile(path).toStdString(), first.Whole());
  const ino_t written = inode();
  Pieces same({piece('a', 100000), piece('a', 200000), piece('b', 5), piece('c', 70000)});
  EXPECT_FALSE(qv::WriteFileAtomicallyIfChanged(path, same));
  EXPECT_EQ(inode(), written);

  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"first piece differs", {piece('x', 300000), piece('b', 5), piece('c', 70000)}},
      {"last byte differs", {piece('a', 300000), piece('b', 5), piece('c', 69999) + "x"}},
      {"longer", {piece('a', 300000), piece('b', 5), piece('c', 70001)}},
      {"shorter", {piece('a', 300000)}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces source(c.pieces);
    EXPECT_TRUE(qv::WriteFileAtomicallyIfChanged(path, source));
    EXPECT_EQ(qv::ReadWholeFile(path).toStdString(), source.Whole());
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prodactive.dat"});

  qv::WriteFileAtomically(path, "old list");
  Pieces wrong_size({piece('a', 300000), piece('b', 5)});
  wrong_size.size_ += 1;
  EXPECT_THROW(qv::WriteFileAtomicallyIfChanged(path, wrong_size), std::logic_error);
  EXPECT_EQ(qv::ReadWholeFile(path), "old list");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prodactive.dat"});
  test_support::ExpectFailedWriteKeepsFolder(dir.path().toStdString(), 100000, [&] {
    Pieces large({piece('a', 300000), piece('b', 300000)});
    qv::WriteFileAtomicallyIfChanged(path, large);
  });
  EXPECT_EQ(qv::ReadWholeFile(path), "old list");
}

// A source that fails to make a piece (out of memory, say) while its bytes
// are compared with the file there, or while they are written: the failure
// is raised, the old file stays, and the file there is not held open.
TEST(TextFileTest, ASourceThatFailsLeavesNoFileHeld) {
  class Failing final : public qv::ByteSource {
   public:
    explicit Failing(int fail_at) : fail_at_(fail_at) {}
    uint64_t Size() const override { return 8; }
    std::string_view Next() override {
      if (++calls_ == fail_at_) throw std::bad_alloc();
      return given_++ == 0 ? std::string_view("new list") : std::string_view();
    }
    void Rewind() override { given_ = 0; }

   private:
    int fail_at_;
    int calls_ = 0;
    int given_ = 0;
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("prodactive.dat");
  qv::WriteFileAtomically(path, "old list");
  const test_support::Holdings before = test_support::HoldingsIn(dir.path().toStdString());
  for (int fail_at : {1, 2}) {  // while comparing; while writing
    SCOPED_TRACE(fail_at);
    Failing source(fail_at);
    EXPECT_THROW(qv::WriteFileAtomicallyIfChanged(path, source), std::bad_alloc);
    test_support::ExpectHoldsNothingMore(dir.path().toStdString(), before);
    EXPECT_EQ(qv::ReadWholeFile(path), "old list");
  }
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
  // One NUL byte more than the file holds is a difference of size alone.
  for (const QByteArray& next :
       {other, bytes, bytes + QByteArray(1, '\0'), bytes.left(4), QByteArray()}) {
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

// Every text file the program reads (package files, CSV files, settings,
// language and message files, servers.txt, remarks.dat) is read whole. A
// name that is no regular file raises at once with the name and the reason:
// it never waits for a FIFO's writer, never reads /dev/zero until memory
// runs out, and never answers a folder as an empty file.
TEST(TextFileTest, ReadingWhatIsNoRegularFileRaisesAtOnce) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("remarks.dat").toStdString();
  test_support::ExpectEachRefused(
      path, 5,
      [&] {
        try {
          qv::ReadWholeFile(QString::fromStdString(path));
          return 1;
        } catch (const EFOpenError& e) {
          return std::string(e.what()).starts_with("Cannot open file \"" + path + "\". ") ? 0 : 2;
        }
      },
      "1: read as a file, 2: another message");
  // The reasons say what the name is.
  ASSERT_TRUE(QDir().mkdir(dir.filePath("folder.ppap")));
  try {
    qv::ReadWholeFile(dir.filePath("folder.ppap"));
    ADD_FAILURE() << "a folder was read";
  } catch (const EFOpenError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("It is a folder, not a file.")) << e.what();
  }
  // A file the user may not read raises as well.
  const QString locked = dir.filePath("locked.csv");
  qv::WriteFileAtomically(locked, "a;b\r\n");
  {
    const test_support::UnreadableFile guard(locked.toStdString());
    EXPECT_THROW(qv::ReadWholeFile(locked), EFOpenError);
  }
  // The program's own resources are still read through Qt.
  EXPECT_THROW(qv::ReadWholeFile(":/no/such/resource"), EFOpenError);
}

// A file is read to the end it has when the read comes there, not to the
// size it had when it was opened: files of every size around the reads'
// room, and one whose size says 0 but which holds more (as a file that grew
// since would).
TEST(TextFileTest, ReadsAFileWholeWhateverItsSizeWas) {
  QTemporaryDir dir;
  for (const qsizetype size : {0, 1, 4095, 4096, 1 << 20}) {
    SCOPED_TRACE(size);
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7);
    const QString path = dir.filePath("whole.dat");
    qv::WriteFileAtomically(path, bytes);
    EXPECT_EQ(qv::ReadWholeFile(path), bytes);
  }
  EXPECT_TRUE(qv::ReadWholeFile("/proc/self/status").contains("Pid:"));
}

}  // namespace
