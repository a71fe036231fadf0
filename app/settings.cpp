/*
 * Maps each typed setting onto the IniFile behind it, turning its Latin-1 section, key and text
 * default into QString on every call; each Read goes to the file, and each Write hands back
 * IniFile's answer.
 */
#include "app/settings.h"

namespace qv {

bool Settings::Read(const FlagSetting& s) const {
  return ini_.ReadBool(QString::fromLatin1(s.section), QString::fromLatin1(s.key), s.fallback);
}

QString Settings::Read(const TextSetting& s) const {
  // The fallback is cut the same way as a stored value: a 3000-character value yields its first
  // 2047 characters.
  return ini_
      .ReadString(QString::fromLatin1(s.section), QString::fromLatin1(s.key),
                  QString::fromLatin1(s.fallback))
      .left(kSettingsTextLimit);
}

int Settings::Read(const IntegerSetting& s) const {
  return ini_.ReadInteger(QString::fromLatin1(s.section), QString::fromLatin1(s.key), s.fallback);
}

bool Settings::LoginRequired() const {
  const QString section = QString::fromLatin1(keys::LoginRequired.section);
  const QString key = QString::fromLatin1(keys::LoginRequired.key);
  // Existence is tested first so only a missing key takes the default; a present key is parsed as
  // an integer, so "0" gives false while "yes", a blank or "2" give true.
  if (!ini_.ValueExists(section, key)) return keys::LoginRequired.fallback;
  int value = 0;
  return !ParseIniInteger(ini_.ReadString(section, key, QString()), value) || value != 0;
}

bool Settings::Write(const FlagSetting& s, bool value) {
  return ini_.WriteBool(QString::fromLatin1(s.section), QString::fromLatin1(s.key), value);
}

bool Settings::Write(const TextSetting& s, const QString& value) {
  return ini_.WriteString(QString::fromLatin1(s.section), QString::fromLatin1(s.key), value);
}

bool Settings::Write(const IntegerSetting& s, int value) {
  return ini_.WriteInteger(QString::fromLatin1(s.section), QString::fromLatin1(s.key), value);
}

}  // namespace qv
