// The settings a settings file test starts from: a few texts and numbers in
// three sections (a UNC path and a negative number among them), written the
// way the program writes them. Shared with the seed writer of the settings
// fuzz target, so no test framework here.
#pragma once

#include "platform/text/ini_file.h"

namespace test_support {

inline void WriteSampleSettings(IniFile& ini) {
  ini.WriteString("Settings", "Language", "German.lng");
  ini.WriteInteger("Settings", "Logging", 1);
  ini.WriteString("Paths", "DataPath", "\\\\server\\data");
  ini.WriteInteger("Window", "Left", -20);
}

}  // namespace test_support
