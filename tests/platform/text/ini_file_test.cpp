#include "platform/text/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/text/text_file.h"
#include "tests/support/replacement_fault.h"
#include "tests/support/strange_files.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath("quorvel.ini"); }
  void WriteRaw(const QByteArray& bytes) {
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray Raw() const { return qv::ReadWholeFile(Path()); }

  QTemporaryDir dir_;
};

TEST_F(IniFileTest, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Settings", "Language", "x"), "x");
  EXPECT_EQ(ini.ReadInteger("Database", "Connection", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Settings", "Logging", true));
  EXPECT_FALSE(ini.SectionExists("Settings"));
  EXPECT_FALSE(QFile::exists(Path()));

  ASSERT_TRUE(ini.WriteBool("Settings", "ShowAll", true));
  ASSERT_TRUE(ini.WriteBool("Settings", "ShowActive", false));
  ASSERT_TRUE(ini.WriteInteger("Database", "Connection", 2));
  EXPECT_EQ(Raw(), QByteArray("[Settings]\r\nShowAll=1\r\nShowActive=0\r\n"
                              "[Database]\r\nConnection=2\r\n"));
}

TEST_F(IniFileTest, NamesMatchWithoutCaseAndWritesReplaceTheLineInPlace) {
  WriteRaw(
      "; settings of the program\r\n"
      "[database]\r\n"
      "  dbaseloc = C:\\data  \r\n"
      "\r\n"
      "# another comment\n"
      "[Settings]\n"
      "Logging=0\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Database", "DBaseLoc", ""), "C:\\data");
  EXPECT_TRUE(ini.ValueExists("DATABASE", "DBASELOC"));
  EXPECT_FALSE(ini.ReadBool("settings", "LOGGING", true));

  // The settings dialog writes DbaseLoc, start-up reads DBaseLoc: one key.
  ASSERT_TRUE(ini.WriteString("Database", "DbaseLoc", "/srv/quorvel"));
  ASSERT_TRUE(ini.WriteString("Database", "BackupLoc", "bak"));
  ASSERT_TRUE(ini.WriteBool("Settings", "UseManifest", true));
  EXPECT_EQ(ini.ReadString("Database", "DBaseLoc", ""), "/srv/quorvel");
  EXPECT_EQ(Raw(), QByteArray("; settings of the program\r\n"
                              "[database]\r\n"
                              "DbaseLoc=/srv/quorvel\r\n"
                              "BackupLoc=bak\r\n"
                              "\r\n"
                              "# another comment\r\n"
                              "[Settings]\r\n"
                              "Logging=0\r\n"
                              "UseManifest=1\r\n"));
}

TEST_F(IniFileTest, QuotedValuesLoseTheirQuotes) {
  IniFile ini(Path());
  WriteRaw("[S]\r\na=\"C:\\My Logos\\logo.jpg\"\r\nb='x'\r\nc=\"x'\r\nd=\"\r\n");
  EXPECT_EQ(ini.ReadString("S", "a", ""), "C:\\My Logos\\logo.jpg");
  EXPECT_EQ(ini.ReadString("S", "b", ""), "x");
  EXPECT_EQ(ini.ReadString("S", "c", ""), "\"x'");
  EXPECT_EQ(ini.ReadString("S", "d", ""), "\"");
}

TEST_F(IniFileTest, IntegersAndFlagsFollowTheIntegerRules) {
  struct Case {
    const char* text;
    int expected;  // with fallback 42
  };
  const Case cases[] = {
      {"0", 0},           {"1", 1},
      {"2", 2},           {"-17", -17},
      {" 12 ", 12},       {"$1F", 31},
      {"0x10", 16},       {"yes", 42},
      {"", 42},           {"1.5", 42},
      {"12a", 42},        {"2147483647", 2147483647},
      {"2147483648", 42}, {"-2147483648", -2147483647 - 1},
      {"$FFFFFFFF", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteRaw(QByteArray("[S]\r\nk=") + c.text + "\r\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("S", "k", 42), c.expected);
    // A flag is read as an integer with the default 1 or 0.
    EXPECT_EQ(ini.ReadBool("S", "k", true), c.expected != 0);
  }
}

TEST_F(IniFileTest, WritesGoStraightToDiskForEveryReader) {
  IniFile writer(Path());
  IniFile reader(Path());
  ASSERT_TRUE(writer.WriteString("Status", "Approved", "OK-PPAP"));
  EXPECT_EQ(reader.ReadString("Status", "Approved", "Approved"), "OK-PPAP");
  ASSERT_TRUE(writer.WriteString("Status", "approved", "Released"));
  EXPECT_EQ(reader.ReadString("STATUS", "APPROVED", "Approved"), "Released");
  ASSERT_TRUE(writer.DeleteKey("Status", "Approved"));
  EXPECT_EQ(reader.ReadString("Status", "Approved", "Approved"), "Approved");
  ASSERT_TRUE(writer.EraseSection("status"));
  EXPECT_FALSE(reader.SectionExists("Status"));
  // No temporary file is left behind in the folder.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"quorvel.ini"});
}

TEST_F(IniFileTest, TextOutsideTheCodePageKeepsTheFileInUtf16) {
  WriteRaw("[Settings]\r\nCompanyLogo=C:\\Logos\\caf\xE9.jpg\r\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Settings", "CompanyLogo", ""),
            QString::fromUtf8("C:\\Logos\\café.jpg"));
  const QString greek = QString::fromUtf8("/srv/λογότυπο.png");
  ASSERT_TRUE(ini.WriteString("Settings", "CompanyLogo", greek));
  EXPECT_TRUE(Raw().startsWith("\xFF\xFE"));
  EXPECT_EQ(ini.ReadString("Settings", "CompanyLogo", ""), greek);
  ASSERT_TRUE(ini.WriteBool("Settings", "Logging", false));
  EXPECT_TRUE(Raw().startsWith("\xFF\xFE"));
  EXPECT_EQ(ini.ReadString("Settings", "CompanyLogo", ""), greek);
}

TEST_F(IniFileTest, RefusedWritesLeaveTheFileAsItWas) {
  WriteRaw("[S]\r\nk=v\r\n");
  IniFile ini(Path());
  EXPECT_FALSE(ini.WriteString("S", "k", "two\r\nlines"));
  EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
  EXPECT_FALSE(ini.WriteString("S]x", "k", "v"));
  EXPECT_FALSE(ini.WriteString("", "k", "v"));
  EXPECT_EQ(Raw(), QByteArray("[S]\r\nk=v\r\n"));

  // A folder that does not exist: the write does nothing and says so.
  IniFile lost(dir_.filePath("missing/quorvel.ini"));
  EXPECT_FALSE(lost.WriteBool("Settings", "Logging", false));
  EXPECT_TRUE(lost.ReadBool("Settings", "Logging", true));
}

// A settings file that is no regular file (a FIFO, a folder, a link to
// /dev/zero): every read answers its default at once, and a write answers
// false and leaves the thing in the file's place as it was, rather than
// waiting on the FIFO or replacing what could not be read.
TEST_F(IniFileTest, WhatIsNoRegularFileGivesDefaultsAndIsNotWrittenOver) {
  for (const test_support::StrangeFile& strange : test_support::StrangeFiles()) {
    SCOPED_TRACE(strange.kind);
    const std::string path = QFile::encodeName(Path()).toStdString();
    ASSERT_TRUE(strange.make(path));
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const int result = test_support::WithinLimits(5, [&] {
      IniFile ini(Path());
      if (ini.ReadString("Settings", "Language", "x") != "x") return 1;
      if (ini.ReadInteger("Database", "Connection", 7) != 7) return 1;
      return ini.WriteBool("Settings", "ShowAll", true) ? 2 : 0;
    });
    // A loop leads to no file at all: like a missing file, it is written.
    const bool loop = std::string(strange.kind) == "link loop";
    EXPECT_EQ(result, loop ? 2 : 0) << "1: a value from no file, 2: written, -2: killed (waited "
                                       "or read without end)";
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    if (!loop) EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(QFile::remove(Path()) || QDir().rmdir(Path()));
  }
}

// A write that can't reach the disk answers false and leaves the file (and
// its permissions) as it was; several keys go in together or not at all.
TEST_F(IniFileTest, FailedWritesLeaveTheFileAsItWas) {
  WriteRaw("; settings\r\n[Settings]\r\nLogging=1\r\n");
  QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner);
  IniFile ini(Path());
  test_support::ExpectFailedWriteKeepsFolder(dir_.path().toStdString(), 40, [&] {
    return ini.WriteString("Settings", "CompanyLogo", QString(100, u'x'));
  });
  test_support::ExpectFailedWriteKeepsFolder(dir_.path().toStdString(), 40, [&] {
    return ini.WriteStrings({{"Settings", "Logging", "0"}, {"Other", "Long", QString(100, u'y')}});
  });
  EXPECT_TRUE(ini.WriteStrings({{"Settings", "Logging", "0"}, {"Other", "K", "v"}}));
  EXPECT_EQ(Raw(), QByteArray("; settings\r\n[Settings]\r\nLogging=0\r\n[Other]\r\nK=v\r\n"));
  EXPECT_EQ(std::filesystem::status(Path().toStdString()).permissions(),
            std::filesystem::perms(0600));
}

// Without a settings file: a write that fails, and a removal that finds
// nothing to remove, leave no file behind (a write locks the file it
// changes, and makes it to lock it).
TEST_F(IniFileTest, WritesThatChangeNothingLeaveNoFile) {
  IniFile ini(Path());
  test_support::ExpectFailedWriteKeepsFolder(dir_.path().toStdString(), 40, [&] {
    return ini.WriteString("Settings", "CompanyLogo", QString(100, u'x'));
  });
  EXPECT_TRUE(ini.DeleteKey("Settings", "Logging"));
  EXPECT_TRUE(ini.EraseSection("Settings"));
  EXPECT_FALSE(QFile::exists(Path()));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
}

TEST_F(IniFileTest, FirstOfRepeatedSectionsAndKeysCounts) {
  WriteRaw("[A]\r\nk=1\r\nK=2\r\n[B]\r\nk=3\r\n[a]\r\nk=4\r\n");
  IniFile ini(Path());
  EXPECT_EQ(ini.ReadInteger("a", "k", 0), 1);
  ASSERT_TRUE(ini.WriteInteger("A", "k", 9));
  EXPECT_EQ(Raw(), QByteArray("[A]\r\nk=9\r\nK=2\r\n[B]\r\nk=3\r\n[a]\r\nk=4\r\n"));
}

}  // namespace
