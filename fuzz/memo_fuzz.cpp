// Fuzz target: memo files of the three layouts, read and packed. Input:
//   byte 0       layout: 0 dBase III (.dbt), 1 dBase IV (.dbt), 2 FoxPro (.fpt)
//   bytes 1-32   eight little-endian 32-bit references: the memo field and
//                the extended blob field of records 1 to 4 (0: no value)
//   the rest     the memo file
// A table of four records made by the engine carries the references; every
// value is read, the table is packed (which copies every value into a new
// memo file) and read again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tables.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

struct Layout {
  xBaseVersion version;
  const char* memo_extension;
};
const Layout kLayouts[] = {{xBaseIII, ".dbt"}, {xBaseIV, ".dbt"}, {xFoxPro, ".fpt"}};

// The table file of a layout: NAME C(4), NOTE M, BLOB E (blob), four records.
const std::string& Template(int layout) {
  static fuzz::TableTemplates templates(
      [](TXBDBFFieldDefs& defs) { test_support::AddMemoFields(defs); }, 4);
  return templates.Get(kLayouts[layout].version);
}

void ReadAll(TXBSmartDBF& t) {
  for (t.First(); !t.Eof(); t.Next()) {
    t.FieldByName("NOTE")->AsString();
    t.FieldByName("BLOB")->AsString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33) return 0;
  const int layout = data[0] % 3;
  std::string table = Template(layout);
  for (int r = 0; r < 4; ++r) {
    for (int f = 0; f < 2; ++f) {
      uint32_t block;
      std::memcpy(&block, data + 1 + 4 * (2 * r + f), 4);
      // The record: deleted flag, NAME, NOTE, BLOB.
      if (!fuzz::PatchReference(table, r, 1 + 4 + 10 * size_t(f), block)) return 0;
    }
  }
  const std::string path = fuzz::File("memo.dbf");
  fuzz::WriteFile(path, table);
  fuzz::WriteFile(fuzz::File(std::string("memo") + kLayouts[layout].memo_extension), data + 33,
                  size - 33);
  try {
    TXBDBFNTX t;
    fuzz::Configure(t, path, kLayouts[layout].version);
    t.Open();
    try {
      ReadAll(t);
    } catch (const Exception&) {
    }
    t.SetRecNo(2);
    t.MarkDeleted();
    t.Pack();
    ReadAll(t);
  } catch (const Exception&) {
  }
  return 0;
}
