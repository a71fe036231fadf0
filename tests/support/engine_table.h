// Tables of the engine for the user-interface tests and benchmarks: a table
// file made by the engine itself in a given folder, configured as the
// program configures its tables (GOST cipher, dBase III, 4096-byte buffer,
// character values trimmed, read-write without sharing).
#pragma once

#include <string>
#include <vector>

#include "tables/component/dbf_dataset.h"

namespace qvtest {

struct EngineField {
  const char* name;
  char type;  // 'C', 'N', 'L', 'D', 'M'
  int len;
  int dec;
};

inline void ConfigureEngineTable(TXBSmartDBF& t, const std::string& path) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetBufferSize(4096);
  t.SetDbfVersion(xBaseIII);
  t.SetTrimCType(true);
  t.SetSetDeleted(true);  // deleted records hidden
  t.Crypt().SetCryptMethod(cmGost);
  t.Crypt().SetPassword("grid test key");
  t.Crypt().SetActive(true);
}

inline void CreateEngineTable(const std::string& path, const std::vector<EngineField>& fields) {
  TXBDBFNTX t;
  ConfigureEngineTable(t, path);
  for (const EngineField& f : fields) {
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName(f.name);
    d.Setfield_type(f.type);
    d.Setlen(uint16_t(f.len));
    d.Setdec(uint16_t(f.dec));
  }
  t.CreateTable();
}

}  // namespace qvtest
