// The program's settings in quorvel.ini, every section and key with its
// default. Values are read when they are needed and written at once (see
// IniFile); nothing is cached here.
//
// Sections and keys (type, default):
//   [Settings] CompanyLogo text "", HideTopPanel flag 1 (1 = top panel
//              shown), HideVCDPanel flag 1 (1 = document list shown),
//              DuplicateCheck 1, StartFullScreen 0, ConfirmExit 1,
//              UseColorStatus 1, CheckUpdates 0, Logging 1, UseManifest 0,
//              Language text "", LanguageMes text "", ShowAll 1,
//              ShowActive 0, ShowInActive 0, BuildVcdDb 0 (0: the next
//              start builds the document reference table),
//              LoginRequired 0 (1: this installation requires a login,
//              whatever its user table says; app/logic/login_gate.h; any
//              value but 0 counts as 1, see Settings::LoginRequired)
//   [Status]   Approved "Approved", Interim "Interim", Rejected "Rejected"
//   [Database] Connection integer 0 (0: folder keys name folders under the
//              program folder; else each holds the full path), DBaseLoc
//              "database", BackupLoc "backup", AttachLoc "attachment",
//              VCDDocLoc "vcdocuments", PackageLoc "packages"
#pragma once

#include <QString>

#include "platform/text/ini_file.h"

namespace qv {

struct FlagSetting {
  const char* section;
  const char* key;
  bool fallback;
};
struct TextSetting {
  const char* section;
  const char* key;
  const char* fallback;
};
struct IntegerSetting {
  const char* section;
  const char* key;
  int fallback;
};

namespace keys {
inline constexpr TextSetting CompanyLogo{"Settings", "CompanyLogo", ""};
inline constexpr FlagSetting HideTopPanel{"Settings", "HideTopPanel", true};
inline constexpr FlagSetting HideVCDPanel{"Settings", "HideVCDPanel", true};
inline constexpr FlagSetting DuplicateCheck{"Settings", "DuplicateCheck", true};
inline constexpr FlagSetting StartFullScreen{"Settings", "StartFullScreen", false};
inline constexpr FlagSetting ConfirmExit{"Settings", "ConfirmExit", true};
inline constexpr FlagSetting UseColorStatus{"Settings", "UseColorStatus", true};
inline constexpr FlagSetting CheckUpdates{"Settings", "CheckUpdates", false};
inline constexpr FlagSetting Logging{"Settings", "Logging", true};
inline constexpr FlagSetting UseManifest{"Settings", "UseManifest", false};
inline constexpr TextSetting Language{"Settings", "Language", ""};
inline constexpr TextSetting LanguageMes{"Settings", "LanguageMes", ""};
inline constexpr FlagSetting ShowAll{"Settings", "ShowAll", true};
inline constexpr FlagSetting ShowActive{"Settings", "ShowActive", false};
inline constexpr FlagSetting ShowInActive{"Settings", "ShowInActive", false};
inline constexpr FlagSetting BuildVcdDb{"Settings", "BuildVcdDb", false};
inline constexpr FlagSetting LoginRequired{"Settings", "LoginRequired", false};
inline constexpr TextSetting Approved{"Status", "Approved", "Approved"};
inline constexpr TextSetting Interim{"Status", "Interim", "Interim"};
inline constexpr TextSetting Rejected{"Status", "Rejected", "Rejected"};
inline constexpr IntegerSetting Connection{"Database", "Connection", 0};
inline constexpr TextSetting DBaseLoc{"Database", "DBaseLoc", "database"};
inline constexpr TextSetting BackupLoc{"Database", "BackupLoc", "backup"};
inline constexpr TextSetting AttachLoc{"Database", "AttachLoc", "attachment"};
inline constexpr TextSetting VCDDocLoc{"Database", "VCDDocLoc", "vcdocuments"};
inline constexpr TextSetting PackageLoc{"Database", "PackageLoc", "packages"};
}  // namespace keys

// File name of the settings file in the program folder.
inline constexpr const char* kSettingsFileName = "quorvel.ini";

// Text values are read as through a buffer of 2048 characters: at most 2047
// characters of a value reach the program.
inline constexpr int kSettingsTextLimit = 2047;

class Settings {
 public:
  explicit Settings(IniFile& ini) : ini_(ini) {}

  bool Read(const FlagSetting& s) const;
  QString Read(const TextSetting& s) const;
  int Read(const IntegerSetting& s) const;

  // Answer false when the file could not be written (the value is then lost
  // and readers see their defaults, as documented for the settings file).
  bool Write(const FlagSetting& s, bool value);
  bool Write(const TextSetting& s, const QString& value);
  bool Write(const IntegerSetting& s, int value);

  // [Settings] LoginRequired, read so that no hand-made value switches a
  // required login off: only a missing key and a value that reads as the
  // integer 0 mean no login; any other value (a word, a blank, a number
  // with a comment after it) means a login is required.
  bool LoginRequired() const;

  IniFile& Ini() { return ini_; }

 private:
  IniFile& ini_;
};

}  // namespace qv
