// Fuzz target: memo files of the three layouts, read and packed. Input:
//   byte 0       layout: 0 dBase III (.dbt), 1 dBase IV (.dbt), 2 FoxPro (.fpt)
//   bytes 1-32   eight little-endian 32-bit references: the memo field and
//                the extended blob field of records 1 to 4 (0: no value)
//   the rest     the memo file
// A table of four records made by the engine carries the references; every
// value is read, the second record is deleted and the table packed (which
// copies every value of the kept records into a new memo file) and read
// again.
//
// Besides "no crash" the target checks results: a pack that succeeds keeps
// records 1, 3 and 4 with the very values read before it, and only after
// every one of those values read (a value that could not be read must fail
// the pack, not come out changed); a pack that fails leaves the memo file
// byte for byte as it was, no temporary file behind, and the table reading
// the same values. A value read twice reads the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// One record as read: its name and its two values (none: the read failed).
struct Values {
  std::string name;
  std::optional<std::string> note, blob;
  bool operator==(const Values&) const = default;
};

std::vector<Values> ReadAll(TXBSmartDBF& t) {
  std::vector<Values> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(
        {t.FieldByName("NAME")->AsString(), fuzz::TextOf(t, "NOTE"), fuzz::TextOf(t, "BLOB")});
  return out;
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
  const std::string memo_path = fuzz::File(std::string("memo") + kLayouts[layout].memo_extension);
  fuzz::WriteFile(path, table);
  fuzz::WriteFile(memo_path, data + 33, size - 33);
  TXBDBFNTX t;
  fuzz::Configure(t, path, kLayouts[layout].version);
  try {
    t.Open();
  } catch (const Exception&) {
    return 0;
  }
  const std::vector<Values> before = ReadAll(t);
  fuzz::Check(before.size() == 4);
  fuzz::Check(ReadAll(t) == before);
  t.SetRecNo(2);
  t.MarkDeleted();
  const bool packed = fuzz::PackOrLeaveAsWas(t, memo_path);
  const std::vector<Values> after = ReadAll(t);
  if (!packed) {
    fuzz::Check(after == before);
    return 0;
  }
  fuzz::Check(after.size() == 3);
  for (size_t i = 0; i < 3; ++i) {
    const Values& was = before[i == 0 ? 0 : i + 1];
    fuzz::Check(was.note && was.blob);
    fuzz::Check(after[i] == was);
  }
  t.Close();
  return 0;
}
