/*
 * Tests qv::Settings over an IniFile in a temporary folder, showing the defaults, where writes
 * land and how a hand-edited login value is read. Each test makes a fresh QTemporaryDir, points an
 * IniFile at the settings file name inside it and builds Settings on that IniFile. Reads use typed
 * keys: flags, texts and the integer Connection. A key that is absent reads as its default. Writes
 * go through to the ini at once, in a section that depends on the key.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// An empty temporary folder means the ini file does not exist, so every Read must come from the
// key's default, and reading must not create the file.
TEST(SettingsTest, EveryKeyHasItsDefaultWithoutAFile) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  using namespace qv::keys;
  // Each entry pairs a flag key with the value it must read back from an absent file.
  const std::pair<qv::FlagSetting, bool> flags[] = {
      {HideTopPanel, true},     {HideVCDPanel, true}, {DuplicateCheck, true},
      {StartFullScreen, false}, {ConfirmExit, true},  {UseColorStatus, true},
      {CheckUpdates, false},    {Logging, true},      {UseManifest, false},
      {ShowAll, true},          {ShowActive, false},  {ShowInActive, false},
      {BuildVcdDb, false},
  };
  // Streaming key.key into the failure message names the entry that failed inside the loop.
  for (const auto& [key, expected] : flags) EXPECT_EQ(s.Read(key), expected) << key.key;
  const std::pair<qv::TextSetting, const char*> texts[] = {
      {CompanyLogo, ""},          {Language, ""},           {LanguageMes, ""},
      {Approved, "Approved"},     {Interim, "Interim"},     {Rejected, "Rejected"},
      {DBaseLoc, "database"},     {BackupLoc, "backup"},    {AttachLoc, "attachment"},
      {VCDDocLoc, "vcdocuments"}, {PackageLoc, "packages"},
  };
  for (const auto& [key, expected] : texts) EXPECT_EQ(s.Read(key), expected) << key.key;
  // Connection is the one integer key here, and it reads 0 without a file.
  EXPECT_EQ(s.Read(Connection), 0);
  EXPECT_FALSE(QFile::exists(ini.FileName()));
}

// Write returns true when stored, and the value is seen by the next Read on the same Settings
// object.
TEST(SettingsTest, WritesAreSeenAtOnceAndStoredWhereTheyBelong) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  ASSERT_TRUE(s.Write(qv::keys::HideTopPanel, false));
  ASSERT_TRUE(s.Write(qv::keys::Connection, 1));
  ASSERT_TRUE(s.Write(qv::keys::DBaseLoc, "/srv/ppap/database"));
  EXPECT_FALSE(s.Read(qv::keys::HideTopPanel));
  EXPECT_EQ(s.Read(qv::keys::Connection), 1);
  // Keys are stored in lower case in their own sections: the database folder under "database", the
  // flag under "SETTINGS", and false as the text "0".
  EXPECT_EQ(ini.ReadString("database", "dbaseloc", ""), "/srv/ppap/database");
  EXPECT_EQ(ini.ReadString("SETTINGS", "hidetoppanel", ""), "0");
}

// A 3000-character value is written whole, but Read returns 2047 characters: a 2048-place buffer
// with one place left for the terminator.
TEST(SettingsTest, TextValuesAreReadThroughA2048CharacterBuffer) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  ASSERT_TRUE(s.Write(qv::keys::CompanyLogo, QString(3000, u'x')));
  EXPECT_EQ(s.Read(qv::keys::CompanyLogo).size(), 2047);
}

// The login setting edited by hand: only a missing key and a value that
// reads as the integer 0 leave the login off; a word, a blank, a comment
// after the number or a second section don't switch a required login off.
TEST(SettingsTest, OnlyZeroOrNoKeyLeavesTheLoginOff) {
  // Each case is the raw file body, written byte for byte before Settings is built.
  struct Case {
    const char* file;  // quorvel.ini as written by hand; nullptr: no file
    bool required;
  } cases[] = {
      {nullptr, false},
      {"[Settings]\r\nLogging=1\r\n", false},
      {"[Settings]\r\nLoginRequired=0\r\n", false},
      {"[settings]\r\nloginrequired = 0 \r\n", false},
      {"[Settings]\r\nLoginRequired=\"0\"\r\n", false},
      {"[Settings]\r\nLoginRequired='00'\r\n", false},
      {"[Settings]\r\nLoginRequired=1\r\n", true},
      {"[SETTINGS]\r\nLOGINREQUIRED=2\r\n", true},
      {"[Settings]\r\nLoginRequired=\"1\"\r\n", true},
      {"[Settings]\r\nLoginRequired=-1\r\n", true},
      {"[Settings]\r\nLoginRequired=yes\r\n", true},
      {"[Settings]\r\nLoginRequired=True\r\n", true},
      {"[Settings]\r\nLoginRequired=off\r\n", true},
      {"[Settings]\r\nLoginRequired=\r\n", true},
      {"[Settings]\r\nLoginRequired=\"\"\r\n", true},
      {"[Settings]\r\nLoginRequired=1 ; on since the audit\r\n", true},
      {"[Settings]\r\nLoginRequired=0 ; off for now\r\n", true},
      {"[Settings]\r\nLoginRequired=99999999999\r\n", true},
  };
  // A new temporary folder per case keeps a file from an earlier case from being read.
  for (const Case& c : cases) {
    QTemporaryDir dir;
    IniFile ini(dir.filePath(qv::kSettingsFileName));
    // With nullptr nothing is written, so the folder holds no ini at all.
    if (c.file != nullptr) {
      QFile f(ini.FileName());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.file);
    }
    // Settings is built only after the file is written, so it reads the hand-written content.
    qv::Settings s(ini);
    // The file text, or "no file", identifies the failing case.
    EXPECT_EQ(s.LoginRequired(), c.required) << (c.file ? c.file : "no file");
  }
}

}  // namespace
