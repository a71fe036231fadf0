// Fuzz target: NTX index files. The input is the index file of a table of
// seven records indexed on NAME (made once by the engine). The table is
// opened with it, walked forwards and backwards in index order, keys are
// searched, the index is verified, a record is appended and one edited (so
// the tree is changed as it is), and the table is closed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "indexes/ntx_index.h"
#include "platform/sys/exceptions.h"
#include "tables/dbf_dataset.h"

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
    TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
    d.SetName("NAME");
    d.Setfield_type('C');
    d.Setlen(10);
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(ntx);
    bag->AddOrder()->KeyExpresion = "NAME";
    t.CreateTable();
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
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
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
    int n = 0;
    for (t.First(); !t.Eof() && n < 100; t.Next(), ++n) t.FieldByName("NAME")->AsString();
    n = 0;
    for (t.Last(); !t.Bof() && n < 100; t.Prior(), ++n) t.FieldByName("NAME")->AsString();
    for (const char* key : {"BRAVO     ", "BRA", "ZULU      ", ""}) {
      index->FindKey(key, true, true, 0);
      index->FindKey(key, false, false, 4);
    }
    try {
      index->VerifyIndex();
    } catch (const Exception&) {
    }
    t.Append();
    t.FieldByName("NAME")->SetAsString("ECHO");
    t.Post();
    t.First();
    t.Edit();
    t.FieldByName("NAME")->SetAsString("ZZZ");
    t.Post();
    t.Close();
  } catch (const Exception&) {
  }
  return 0;
}
