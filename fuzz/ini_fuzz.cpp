// Fuzz target: settings (INI) files. The input is the file; values are read
// by section and key, one is written (which rewrites the file keeping every
// other line) and must read back, and the integer parser sees every value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/text/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("settings.ini");
  fuzz::WriteFile(path, data, size);
  IniFile ini(QString::fromStdString(path));
  const QString sections[] = {"Settings", "Paths", "Window", "x"};
  const QString keys[] = {"Language", "DataPath", "Left", "Logging", "y"};
  for (const QString& s : sections) {
    ini.SectionExists(s);
    for (const QString& k : keys) {
      int n = 0;
      ParseIniInteger(ini.ReadString(s, k, QString()), n);
      ini.ReadInteger(s, k, 7);
      ini.ReadBool(s, k, false);
      ini.ValueExists(s, k);
    }
  }
  if (ini.WriteString("Settings", "Language", QStringLiteral("Deutsch \u00e4\u20ac"))) {
    if (ini.ReadString("Settings", "Language", QString()) != QStringLiteral("Deutsch \u00e4\u20ac"))
      std::abort();
  }
  ini.DeleteKey("Paths", "DataPath");
  ini.EraseSection("Window");
  return 0;
}
