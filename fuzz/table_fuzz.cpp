// Fuzz target: a table file opened and walked. The first input byte chooses
// the cipher (bit 0: GOST with a fixed password) and the OEM setting (bit 1);
// the rest is the table file. Every field of every record is read as text
// and as a value, then the walk runs backwards.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

void ReadAll(TXBSmartDBF& t) {
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField* f = t.Fields()[i];
    f->AsString();
    f->IsNull();
    f->Value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = fuzz::File("table.dbf");
  fuzz::WriteFile(path, data + 1, size - 1);
  try {
    TXBDBFNTX t;
    t.SetDBFFileName(path);
    t.AccessMode().SetAccessMode(0x02);
    t.SetBufferSize(4096);
    t.SetTrimCType(true);
    t.SetOEM((data[0] & 2) != 0);
    if (data[0] & 1) {
      t.Crypt().SetCryptMethod(cmGost);
      t.Crypt().SetPassword("fuzz password");
      t.Crypt().SetActive(true);
    }
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof() && n < 1000; t.Next(), ++n) ReadAll(t);
    n = 0;
    for (t.Last(); !t.Bof() && n < 1000; t.Prior(), ++n) ReadAll(t);
    t.Close();
  } catch (const Exception&) {
  }
  return 0;
}
