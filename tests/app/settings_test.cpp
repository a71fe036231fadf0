#include "app/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SettingsTest, EveryKeyHasItsDefaultWithoutAFile) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  using namespace qv::keys;
  const std::pair<qv::FlagSetting, bool> flags[] = {
      {HideTopPanel, true},     {HideVCDPanel, true}, {DuplicateCheck, true},
      {StartFullScreen, false}, {ConfirmExit, true},  {UseColorStatus, true},
      {CheckUpdates, false},    {Logging, true},      {UseManifest, false},
      {ShowAll, true},          {ShowActive, false},  {ShowInActive, false},
      {BuildVcdDb, false},
  };
  for (const auto& [key, expected] : flags) EXPECT_EQ(s.Read(key), expected) << key.key;
  const std::pair<qv::TextSetting, const char*> texts[] = {
      {CompanyLogo, ""},          {Language, ""},           {LanguageMes, ""},
      {Approved, "Approved"},     {Interim, "Interim"},     {Rejected, "Rejected"},
      {DBaseLoc, "database"},     {BackupLoc, "backup"},    {AttachLoc, "attachment"},
      {VCDDocLoc, "vcdocuments"}, {PackageLoc, "packages"},
  };
  for (const auto& [key, expected] : texts) EXPECT_EQ(s.Read(key), expected) << key.key;
  EXPECT_EQ(s.Read(Connection), 0);
  EXPECT_FALSE(QFile::exists(ini.FileName()));
}

TEST(SettingsTest, WritesAreSeenAtOnceAndStoredWhereTheyBelong) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  ASSERT_TRUE(s.Write(qv::keys::HideTopPanel, false));
  ASSERT_TRUE(s.Write(qv::keys::Connection, 1));
  ASSERT_TRUE(s.Write(qv::keys::DBaseLoc, "/srv/ppap/database"));
  EXPECT_FALSE(s.Read(qv::keys::HideTopPanel));
  EXPECT_EQ(s.Read(qv::keys::Connection), 1);
  EXPECT_EQ(ini.ReadString("database", "dbaseloc", ""), "/srv/ppap/database");
  EXPECT_EQ(ini.ReadString("SETTINGS", "hidetoppanel", ""), "0");
}

TEST(SettingsTest, TextValuesAreReadThroughA2048CharacterBuffer) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(qv::kSettingsFileName));
  qv::Settings s(ini);
  ASSERT_TRUE(s.Write(qv::keys::CompanyLogo, QString(3000, u'x')));
  EXPECT_EQ(s.Read(qv::keys::CompanyLogo).size(), 2047);
}

}  // namespace
