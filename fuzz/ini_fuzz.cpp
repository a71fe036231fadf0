// Fuzz target: settings (INI) files. The input is the file; values are read
// by section and key, one is written (which rewrites the file keeping every
// other line), one key deleted and one section erased, and the integer
// parser sees every value.
//
// Besides "no crash" the target checks results: a value written reads back;
// a change the file takes leaves every other value read before as it was (a
// deletion takes the first key or section of its name, so a second one of
// that name may come to light); a change refused leaves the file's bytes as
// they were; an integer read is the parser's value of the text or the
// fallback.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "platform/text/ini_file.h"

namespace {

const QString kSections[] = {"Settings", "Paths", "Window", "x"};
const QString kKeys[] = {"Language", "DataPath", "Left", "Logging", "y"};

using Name = std::pair<QString, QString>;  // section, key

using Values = std::map<Name, std::optional<QString>>;

// Every probed value (none: the key does not exist). `thorough`: also
// whether each exists, and its integer and flag readings, agree with it.
Values ReadAll(const IniFile& ini, bool thorough) {
  const QString missing = QStringLiteral("\x01");
  Values values;
  for (const QString& s : kSections) {
    for (const QString& k : kKeys) {
      const QString text = ini.ReadString(s, k, missing);
      const bool exists = !(text == missing) || (thorough && ini.ValueExists(s, k));
      values[{s, k}] = exists ? std::optional<QString>(text) : std::nullopt;
      if (!thorough) continue;
      fuzz::Check(exists == ini.ValueExists(s, k));
      int n = 0;
      const bool integer = exists && ParseIniInteger(text, n);
      fuzz::Check(ini.ReadInteger(s, k, 7) == (integer ? n : 7));
      fuzz::Check(ini.ReadBool(s, k, false) == (integer && n != 0));
    }
  }
  return values;
}

// Runs a change over the file whose probed values are `values`;
// `changed(section, key)` says which of them it may change. Taken: the
// others read as before, `check` holds and `values` become what reads now.
// Refused: the file is as it was.
void Change(IniFile& ini, const std::string& path, Values& values,
            const std::function<bool()>& change,
            const std::function<bool(const QString&, const QString&)>& changed,
            const std::function<void()>& check) {
  const std::string bytes = fuzz::ReadFile(path);
  if (!change()) {
    fuzz::Check(fuzz::ReadFile(path) == bytes);
    return;
  }
  Values after = ReadAll(ini, false);
  for (const auto& [name, value] : values)
    if (!changed(name.first, name.second)) fuzz::Check(after.at(name) == value);
  check();
  values = std::move(after);
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("settings.ini");
  fuzz::WriteFile(path, data, size);
  IniFile ini(QString::fromStdString(path));
  const QString value = QStringLiteral("Deutsch \u00e4\u20ac");
  Values values = ReadAll(ini, true);
  Change(
      ini, path, values, [&] { return ini.WriteString("Settings", "Language", value); },
      [](const QString& s, const QString& k) { return Same(s, "Settings") && Same(k, "Language"); },
      [&] { fuzz::Check(ini.ReadString("Settings", "Language", QString()) == value); });
  Change(
      ini, path, values, [&] { return ini.DeleteKey("Paths", "DataPath"); },
      [](const QString& s, const QString& k) { return Same(s, "Paths") && Same(k, "DataPath"); },
      [] {});
  Change(
      ini, path, values, [&] { return ini.EraseSection("Window"); },
      [](const QString& s, const QString&) { return Same(s, "Window"); }, [] {});
  return 0;
}
