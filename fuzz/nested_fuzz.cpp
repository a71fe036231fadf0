// Fuzz target: tables nested in a data-set field, whose images and memo
// values lie in the master's memo file. Input:
//   byte 0       layout: 0 dBase III, 1 dBase IV, 2 FoxPro
//   byte 1       bit 0: the master's cipher on
//   bytes 2-9    two little-endian 32-bit block numbers: the nested image of
//                master records 1 and 2 (0: no value)
//   the rest     the master's memo file
// The master (NAME C(4), KIDS the nested table of ITEM C(4), NOTE memo, DATA
// blob) is made by the engine. Every nested row and value is read; then the
// master's second record is deleted and the master packed (which copies the
// nested values along and rewrites the references inside the image), and
// the first record's rows are read again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tables.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_nested.h"

namespace {

const xBaseVersion kLayouts[] = {xBaseIII, xBaseIV, xFoxPro};
const char* const kMemoExtensions[] = {".dbt", ".dbt", ".fpt"};

using test_support::AddNestedItemFields;

// The master table file of a layout, two records without values.
const std::string& Template(int layout) {
  static fuzz::TableTemplates templates(
      [](TXBDBFFieldDefs& defs) { test_support::AddNestedMasterFields(defs); }, 2);
  return templates.Get(kLayouts[layout]);
}

void ReadRows(TXBNestedDBF& nested) {
  for (nested.First(); !nested.Eof(); nested.Next()) {
    nested.FieldByName("NOTE")->AsString();
    nested.FieldByName("DATA")->AsString();
  }
}

// Opens the nested table of the master's current record and reads it.
void ReadNested(TXBSmartDBF& master) {
  TXBNestedDBF nested;
  AddNestedItemFields(nested.DBFFieldDefs());
  nested.SetDataSetField(dynamic_cast<TDataSetField*>(master.FieldByName("KIDS")));
  try {
    nested.Open();
    ReadRows(nested);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const int layout = data[0] % 3;
  const bool cipher = (data[1] & 1) != 0;
  std::string table = Template(layout);
  for (int r = 0; r < 2; ++r) {
    uint32_t block;
    std::memcpy(&block, data + 2 + 4 * r, 4);
    // The record: deleted flag, NAME, KIDS.
    if (!fuzz::PatchReference(table, r, 1 + 4, block)) return 0;
  }
  const std::string path = fuzz::File("nested.dbf");
  fuzz::WriteFile(path, table);
  fuzz::WriteFile(fuzz::File(std::string("nested") + kMemoExtensions[layout]), data + 10,
                  size - 10);
  try {
    TXBDBFNTX master;
    fuzz::Configure(master, path, kLayouts[layout], cipher);
    master.Open();
    for (master.First(); !master.Eof(); master.Next()) ReadNested(master);
    master.SetRecNo(2);
    master.MarkDeleted();
    master.Pack();
    master.First();
    ReadNested(master);
  } catch (const Exception&) {
  }
  return 0;
}
