// Fuzz target: NTX index files. The input is the index file of a table of
// seven records indexed on NAME (made once by the engine). The table is
// opened with it, walked forwards and backwards in index order, keys are
// searched, the index is verified, a record is appended and one edited (so
// the tree is changed as it is), and the table is closed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/ntx_table.h"

namespace {

void Configure(TXBSmartDBF& t, const std::string& path) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetTrimCType(true);
  t.SetSetDeleted(true);
}

// The table file of seven records; its index file becomes the first seed.
const std::string& TableImage() {
  static const std::string image = [] {
    const std::string dbf = fuzz::File("template.dbf"), ntx = fuzz::File("template.ntx");
    TXBDBFNTX t;
    Configure(t, dbf);
    test_support::CreateNamedNtxTable(t, ntx);
    for (const char* name : {"FOXTROT", "ALPHA", "DELTA", "BRAVO", "BRAVO", "GOLF", "CHARLIE"}) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
    }
    t.Close();
    return fuzz::ReadFile(dbf);
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dbf = fuzz::File("t.dbf"), ntx = fuzz::File("t.ntx");
  fuzz::WriteFile(dbf, TableImage());
  fuzz::WriteFile(ntx, data, size);
  try {
    TXBDBFNTX t;
    Configure(t, dbf);
    TXBNTXIndex* index = test_support::OpenWithNtx(t, ntx);
    test_support::ExerciseNamedNtx(t, index, 100, {"BRAVO     ", "BRA", "ZULU      ", ""});
  } catch (const Exception&) {
  }
  return 0;
}
