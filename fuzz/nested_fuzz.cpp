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
//
// Besides "no crash" the target checks results: a pack that succeeds leaves
// the first record's nested table, when it opened before, with the rows read
// before it, less the deleted ones, holding the same values, and only when
// all of them read (a value that could not be read must fail the pack, not
// come out changed); a pack that fails leaves the memo file byte for byte
// as it was, no temporary file behind, and the rows as they were. Rows read
// twice read the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// One nested row as read: its deleted flag, ITEM and two values (none: the
// read failed).
struct Row {
  bool deleted;
  std::string item;
  std::optional<std::string> note, data;
  bool operator==(const Row&) const = default;
};

// The rows of the nested table of the master's current record; none when
// it does not open or its walk fails.
std::optional<std::vector<Row>> ReadNested(TXBSmartDBF& master) {
  TXBNestedDBF nested;
  AddNestedItemFields(nested.DBFFieldDefs());
  nested.SetDataSetField(dynamic_cast<TDataSetField*>(master.FieldByName("KIDS")));
  try {
    nested.Open();
    std::vector<Row> rows;
    for (nested.First(); !nested.Eof(); nested.Next())
      rows.push_back({nested.IsActiveRecordDeleted(), nested.FieldByName("ITEM")->AsString(),
                      fuzz::TextOf(nested, "NOTE"), fuzz::TextOf(nested, "DATA")});
    return rows;
  } catch (const Exception&) {
    return std::nullopt;
  }
}

bool AllRead(const std::optional<std::vector<Row>>& rows) {
  if (!rows) return false;
  for (const Row& r : *rows)
    if (!r.deleted && (!r.note || !r.data)) return false;
  return true;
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
  const std::string memo_path = fuzz::File(std::string("nested") + kMemoExtensions[layout]);
  fuzz::WriteFile(path, table);
  fuzz::WriteFile(memo_path, data + 10, size - 10);
  TXBDBFNTX master;
  fuzz::Configure(master, path, kLayouts[layout], cipher);
  try {
    master.Open();
  } catch (const Exception&) {
    return 0;
  }
  std::vector<std::optional<std::vector<Row>>> before;
  for (master.First(); !master.Eof(); master.Next()) before.push_back(ReadNested(master));
  fuzz::Check(before.size() == 2);
  master.First();
  fuzz::Check(ReadNested(master) == before[0]);
  master.SetRecNo(2);
  master.MarkDeleted();
  const bool packed = fuzz::PackOrLeaveAsWas(master, memo_path);
  master.First();
  const std::optional<std::vector<Row>> after = ReadNested(master);
  if (!packed) {
    fuzz::Check(after == before[0]);
    return 0;
  }
  fuzz::Check(master.RecordCount() == 1);
  // (An image that is no table, an empty one among them, is copied as it
  // stands or dropped with nothing in it.)
  if (!before[0]) return 0;
  fuzz::Check(AllRead(before[0]) && after.has_value());
  std::vector<Row> kept;
  for (const Row& r : *before[0])
    if (!r.deleted) kept.push_back(r);
  fuzz::Check(*after == kept);
  return 0;
}
