#include <gtest/gtest.h>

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
