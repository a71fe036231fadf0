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
#include "platform/sys/exceptions.h"
#include "tables/dbf_dataset.h"

namespace {

struct Layout {
  xBaseVersion version;
  const char* memo_extension;
};
const Layout kLayouts[] = {{xBaseIII, ".dbt"}, {xBaseIV, ".dbt"}, {xFoxPro, ".fpt"}};

void Configure(TXBSmartDBF& t, const std::string& path, xBaseVersion version) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetBufferSize(4096);
  t.SetDbfVersion(version);
  t.SetTrimCType(true);
}

// The table file of a layout: NAME C(4), NOTE M, BLOB E (blob), four records.
const std::string& Template(int layout) {
  static std::string images[3];
  std::string& image = images[layout];
  if (!image.empty()) return image;
  const std::string path = fuzz::File("template.dbf");
  TXBDBFNTX t;
  Configure(t, path, kLayouts[layout].version);
  auto add = [&t](const char* name, char type, int len, TXBDBFType ext) {
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName(name);
    d.Setfield_type(type);
    d.Setlen(uint16_t(len));
    if (type == 'E') d.Setextend_type(ext);
  };
  add("NAME", 'C', 4, dbftUndefined);
  add("NOTE", 'M', 10, dbftUndefined);
  add("BLOB", 'E', 0, dbftBlob);
  t.CreateTable();
  t.Open();
  for (int r = 0; r < 4; ++r) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("R" + std::to_string(r));
    t.Post();
  }
  t.Close();
  image = fuzz::ReadFile(path);
  return image;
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
  const uint32_t header = uint8_t(table[8]) | uint32_t(uint8_t(table[9])) << 8;
  const uint32_t record = uint8_t(table[10]) | uint32_t(uint8_t(table[11])) << 8;
  for (int r = 0; r < 4; ++r) {
    for (int f = 0; f < 2; ++f) {
      uint32_t ref;
      std::memcpy(&ref, data + 1 + 4 * (2 * r + f), 4);
      char text[11];
      std::snprintf(text, sizeof text, "%10u", ref);
      const size_t at = header + size_t(r) * record + 1 + 4 + 10 * size_t(f);
      if (at + 10 > table.size()) return 0;
      std::memcpy(&table[at], ref != 0 ? text : "          ", 10);
    }
  }
  const std::string path = fuzz::File("memo.dbf");
  fuzz::WriteFile(path, table);
  fuzz::WriteFile(fuzz::File(std::string("memo") + kLayouts[layout].memo_extension), data + 33,
                  size - 33);
  try {
    TXBDBFNTX t;
    Configure(t, path, kLayouts[layout].version);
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
