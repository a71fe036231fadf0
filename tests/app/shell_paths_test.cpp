#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "app/logic/paths.h"
#include "platform/sys/exceptions.h"

namespace {

using qv::ResolveStoredName;

struct ResolveCase {
  const char* folder;
  const char* stored;
  const char* expected;  // nullptr: refused
};

TEST(ShellPaths, StoredNamesResolveOnlyInsideTheirFolder) {
  const ResolveCase cases[] = {
      {"/data/att", "\\drawing.pdf", "/data/att/drawing.pdf"},
      {"/data/att", "\\sub\\part 1.pdf", "/data/att/sub/part 1.pdf"},
      {"/data/att/", "/sub/x.txt", "/data/att/sub/x.txt"},
      {"/data/att", "plain.txt", "/data/att/plain.txt"},
      {"/data/att", "\\a\\\\.\\b.txt", "/data/att/a/b.txt"},
      {"", "\\drawing.pdf", nullptr},  // folder missing at start
      {"/data/att", "", nullptr},      // nothing to resolve
      {"/data/att", "\\", nullptr},
      {"/data/att", "\\\\server\\share\\x", nullptr},  // network path
      {"/data/att", "//etc/passwd", nullptr},
      {"/data/att", "C:\\boot.ini", nullptr},
      {"/data/att", "\\c:\\boot.ini", nullptr},
      {"/data/att", "\\..\\secret", nullptr},
      {"/data/att", "\\sub\\..\\..\\secret", nullptr},
      {"/data/att", "\\sub\\..\\x", nullptr},  // ".." refused even when it stays inside
      {"/data/att", "..", nullptr},
      {"/data/att", "\\.\\.", nullptr},
  };
  for (const ResolveCase& c : cases) {
    const auto got = ResolveStoredName(QString::fromUtf8(c.folder), QString::fromUtf8(c.stored));
    if (c.expected == nullptr)
      EXPECT_FALSE(got.has_value())
          << c.folder << " + " << c.stored << " -> " << got->toStdString();
    else
      EXPECT_EQ(got.value_or("<refused>").toStdString(), c.expected) << c.stored;
  }
}

TEST(ShellPaths, StoredFormOfAChosenFile) {
  EXPECT_EQ(qv::StoredNameOf("/data/att", "/data/att/sub/x.pdf").value_or("-"), "\\sub\\x.pdf");
  EXPECT_EQ(qv::StoredNameOf("/data/att/", "/data/att/x.pdf").value_or("-"), "\\x.pdf");
  EXPECT_FALSE(qv::StoredNameOf("/data/att", "/data/attic/x.pdf"));  // a sibling with the prefix
  EXPECT_FALSE(qv::StoredNameOf("/data/att", "/data/att/../x.pdf"));
  EXPECT_FALSE(qv::StoredNameOf("/data/att", "/data/att"));
  EXPECT_FALSE(qv::StoredNameOf("", "/x.pdf"));
}

// Symbolic links inside the folder are followed: a name reaches only what
// lies inside the folder once every link is resolved.
TEST(ShellPaths, LinksNeverLeadOutOfTheFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("packages");
  const QString outside = dir.filePath("secret");
  ASSERT_TRUE(QDir().mkpath(folder + "/sub") && QDir().mkpath(outside));
  for (const QString& f : {folder + "/p1.pdf", folder + "/sub/p2.pdf", outside + "/key.txt"}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const std::pair<const char*, QString> links[] = {
      {"/out.txt", outside + "/key.txt"},   // a file outside
      {"/outdir", outside},                 // a folder outside
      {"/dangling", outside + "/gone"},     // points nowhere
      {"/in.pdf", folder + "/sub/p2.pdf"},  // inside: allowed
      {"/sub/up", folder},                  // the folder itself
  };
  for (const auto& [name, target] : links) ASSERT_TRUE(QFile::link(target, folder + name)) << name;

  struct Case {
    const char* stored;
    bool allowed;
  };
  const Case cases[] = {
      {"\\p1.pdf", true},
      {"\\sub\\p2.pdf", true},
      {"\\in.pdf", true},
      {"\\not-there.pdf", true},  // missing inside: the caller reports "File not found"
      {"\\out.txt", false},
      {"\\outdir\\key.txt", false},
      {"\\outdir\\new.txt", false},
      {"\\dangling", false},
      {"\\sub\\up", false},
      {"\\sub\\up\\p1.pdf", true},  // through the link back into the folder
  };
  for (const Case& c : cases) {
    const auto got = ResolveStoredName(folder, QString::fromUtf8(c.stored));
    EXPECT_EQ(got.has_value(), c.allowed) << c.stored;
  }
  // The same rule for a file the user chose.
  EXPECT_TRUE(qv::StoredNameOf(folder, folder + "/in.pdf"));
  EXPECT_FALSE(qv::StoredNameOf(folder, folder + "/out.txt"));
  EXPECT_FALSE(qv::StoredNameOf(folder, folder + "/outdir/key.txt"));
  // A data folder reached through a link of its own is still that folder.
  ASSERT_TRUE(QFile::link(folder, dir.filePath("via-link")));
  EXPECT_EQ(ResolveStoredName(dir.filePath("via-link"), "\\p1.pdf").value_or("-"),
            dir.filePath("via-link") + "/p1.pdf");
}

// Makes an empty file by its raw name bytes, as a share or a copy from
// another machine leaves it (Qt can't make some of these names).
void MakeRawFile(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path.toStdString();
  ::close(fd);
}

// A file chosen in a folder filled by other machines is stored only when
// its stored name leads back to that same file; a name the stored form
// can't carry is refused, never stored as the name of another file.
TEST(ShellPaths, ChosenNamesComeBackAsTheSameFile) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  ASSERT_TRUE(QDir(folder).mkpath("a"));
  const QString u_umlaut_255 = QString(127, QChar(0xfc)) + u'x';  // 255 bytes in UTF-8
  ASSERT_EQ(u_umlaut_255.toUtf8().size(), 255);
  const struct {
    QString name;
    bool stored;
  } cases[] = {
      {"a/b.pdf", true},
      {"a\\b.pdf", false},  // would come back as b.pdf in the folder a
      {"x|y.pdf", false},   // "|" reads back from a package file as a line break
      {"line\nbreak.pdf", false},
      {"cr\rend.pdf", false},
      {"-lead.pdf", true},
      {"what?.pdf", true},
      {"colon:star*.pdf", true},
      {"trail.", true},
      {"a/b.pdf ", false},  // a table reads it back as a/b.pdf
      {QStringLiteral("Pru\u0308fbericht.pdf"), true},
      {QStringLiteral("Pr\u00fcfbericht.pdf"), true},
      {u_umlaut_255, true},
  };
  for (const auto& c : cases) MakeRawFile(QFile::encodeName(folder + u'/' + c.name));
  for (const auto& c : cases) {
    const QString path = folder + u'/' + c.name;
    const std::optional<QString> stored = qv::StoredNameOf(folder, path);
    EXPECT_EQ(stored.has_value(), c.stored) << c.name.toStdString();
    if (stored) {
      EXPECT_EQ(ResolveStoredName(folder, *stored).value_or("-"), path);
    }
  }
  EXPECT_EQ(qv::CharactersNotStorable("a\\b|c\nd\n\\e\x7f "),
            QStringList({"\\", "|", "U+000A", "U+007F", "U+0020"}));
  EXPECT_TRUE(qv::CharactersNotStorable(QStringLiteral("sub/Pr\u00fcf: -x?.pdf")).isEmpty());
}

// A name stored composed ("ü" as one character, as Windows and Linux write
// it) finds the file a Mac copied decomposed ("u" and a combining diaeresis),
// and the other way round; the name as stored comes first, and letter case
// still tells names apart.
TEST(ShellPaths, StoredNamesFindTheirFileInEitherUnicodeForm) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  const QString nfc = QStringLiteral("Pr\u00fcfbericht.pdf");
  const QString nfd = QStringLiteral("Pru\u0308fbericht.pdf");
  const QString mac = QStringLiteral("Gr\u00f6\u00dfe");  // a folder from a Mac, decomposed on disk
  ASSERT_TRUE(QDir(folder).mkpath(mac.normalized(QString::NormalizationForm_D)));
  MakeRawFile(QFile::encodeName(folder + u'/' + nfd));
  MakeRawFile(
      QFile::encodeName(folder + u'/' + mac.normalized(QString::NormalizationForm_D) + u'/' + nfd));
  MakeRawFile(QFile::encodeName(folder + "/Only.pdf"));
  const struct {
    QString stored;
    QString expected;  // the path below the folder
  } cases[] = {
      {u'\\' + nfc, nfd},
      {u'\\' + nfd, nfd},
      {u'\\' + mac + u'\\' + nfc, mac.normalized(QString::NormalizationForm_D) + u'/' + nfd},
      {"\\only.pdf", "only.pdf"},  // not the file Only.pdf: reported missing
      {QStringLiteral("\\gr\u00f6\u00dfe\\") + nfc, QStringLiteral("gr\u00f6\u00dfe/") + nfc},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveStoredName(folder, c.stored).value_or("-"), folder + u'/' + c.expected)
        << c.stored.toStdString();
  // With both forms on disk each name finds its own file.
  MakeRawFile(QFile::encodeName(folder + u'/' + nfc));
  EXPECT_EQ(ResolveStoredName(folder, u'\\' + nfc).value_or("-"), folder + u'/' + nfc);
  EXPECT_EQ(ResolveStoredName(folder, u'\\' + nfd).value_or("-"), folder + u'/' + nfd);
}

// A file whose name is no UTF-8 (Latin-1 bytes from a share mounted without
// a character set) can't be named by a stored name, which is text: the row
// naming "Maß.pdf" finds no file and is reported missing; neither the
// Latin-1 file nor a file named by a lossy decoding of it stands in.
TEST(ShellPaths, LatinOneNamesAreNeverTakenForAnotherFile) {
  QTemporaryDir dir;
  const QByteArray root = QFile::encodeName(dir.path()) + '/';
  MakeRawFile(root + "Ma\xdf.pdf");
  MakeRawFile(root + "Ma\xef\xbf\xbd.pdf");
  const QString path =
      ResolveStoredName(dir.path(), QStringLiteral("\\Ma\u00df.pdf")).value_or("-");
  EXPECT_EQ(path, dir.path() + QStringLiteral("/Ma\u00df.pdf"));
  EXPECT_FALSE(QFileInfo(path).exists());
  ::unlink((root + "Ma\xdf.pdf").constData());  // Qt can't list it to remove it
}

TEST(ShellPaths, PartVersionKeysAreOneComponent) {
  EXPECT_TRUE(qv::IsOnePathComponent("4711-A_2"));
  EXPECT_TRUE(qv::IsOnePathComponent("..x"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_FALSE(qv::IsOnePathComponent(bad)) << bad;
  EXPECT_EQ(qv::InDataFolder("", "product_v1.dbf"), "");  // never the root of the file system
  EXPECT_EQ(qv::InDataFolder("/d", "product_v1.dbf"), "/d/product_v1.dbf");
}

TEST(ShellTableKey, ReadsThePasswordAndRefusesBadFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath(qv::kTableKeyFileName);
  auto write = [&](const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  write("s3cret key\n");
  EXPECT_EQ(qv::ReadTableKey(path), "s3cret key");
  write("s3cret\r\n");
  EXPECT_EQ(qv::ReadTableKey(path), "s3cret");
  write("no line end");
  EXPECT_EQ(qv::ReadTableKey(path), "no line end");

  for (const QByteArray& bad :
       {QByteArray(), QByteArray("\n"), QByteArray("two\nlines"), QByteArray("nul\0x", 5),
        QByteArray(qv::kTableKeyMaxBytes + 1, 'k')}) {
    write(bad);
    try {
      qv::ReadTableKey(path);
      ADD_FAILURE() << "accepted a bad key file";
    } catch (const EReadError& e) {
      EXPECT_EQ(std::string(e.what()).find("lines"), std::string::npos);  // never the content
    }
  }
  QFile::remove(path);
  EXPECT_THROW(qv::ReadTableKey(path), EFOpenError);
}

}  // namespace
