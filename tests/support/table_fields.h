// Tables made the same way by the tests, the fuzz targets and their seed
// writer: a field added to a definition list, and the table of memo values
// whose files the memo readers are tried on. No test framework here, so the
// fuzz targets can share it.
#pragma once

#include <cstdint>
#include <string>

#include "tables/component/dbf_dataset.h"

namespace test_support {

inline TXBDBFFieldDef& AddField(TXBDBFFieldDefs& defs, const char* name, char type, int len,
                                TXBDBFType extend = dbftUndefined) {
  TXBDBFFieldDef& def = defs.Add();
  def.SetName(name);
  def.Setfield_type(type);
  def.Setlen(uint16_t(len));
  if (type == 'E') def.Setextend_type(extend);
  return def;
}

// NAME C(4), NOTE memo and BLOB binary blob.
inline void AddMemoFields(TXBDBFFieldDefs& defs, int blob_len = 0) {
  AddField(defs, "NAME", 'C', 4);
  AddField(defs, "NOTE", 'M', 10);
  AddField(defs, "BLOB", 'E', blob_len, dbftBlob);
}

// The master of a nested table with memo values: NAME C(4) and KIDS, the
// nested table of ITEM C(4), NOTE memo and DATA binary blob.
inline void AddNestedItemFields(TXBDBFFieldDefs& defs) {
  AddField(defs, "ITEM", 'C', 4);
  AddField(defs, "NOTE", 'M', 10);
  AddField(defs, "DATA", 'E', 0, dbftBlob);
}

inline void AddNestedMasterFields(TXBDBFFieldDefs& defs) {
  AddField(defs, "NAME", 'C', 4);
  AddNestedItemFields(AddField(defs, "KIDS", 'E', 0, dbftDBFDataSet).DBFFieldDefs());
}

// Four records R0..R3 of the open table of AddMemoFields: NOTE texts of 100,
// 700 and 1000 bytes (none in R1) and a BLOB of ten bytes with a 0x1A and a
// zero byte in it (none in R2), so values span one or more blocks.
inline void AppendMemoRecords(TXBSmartDBF& t) {
  for (int r = 0; r < 4; ++r) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("R" + std::to_string(r));
    if (r != 1)
      t.FieldByName("NOTE")->SetAsString(std::string(size_t(100 + 300 * r), char('a' + r)));
    if (r != 2) t.FieldByName("BLOB")->SetAsString(std::string("\x01\x02\x1A\x00 blob", 10));
    t.Post();
  }
}

}  // namespace test_support
