// A table indexed on NAME in an NTX file, as the index tests, the NTX fuzz
// target and its seed writer make and use it: created with its index, opened
// with the index active, and run through every walk, search and change of
// the index. No test framework here, so the fuzz targets can share it.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/table_fields.h"

namespace test_support {

// Opens the table `t` (already set up for its file) with the NTX index
// `ntx` active and answers the index.
inline TXBNTXIndex* OpenWithNtx(TXBDBFNTX& t, const std::string& ntx) {
  auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
  index->SetNTXFileName(ntx);
  t.Open();
  index->SetActive(true);
  return index;
}

// Creates the table `t` is set up for, NAME C(10) with the index `ntx` on
// NAME, and opens it with the index active.
inline TXBNTXIndex* CreateNamedNtxTable(TXBDBFNTX& t, const std::string& ntx) {
  AddField(t.DBFFieldDefs(), "NAME", 'C', 10);
  TXBNTXBag* bag = t.DBFIndexDefs()->Add();
  bag->SetIndexFileName(ntx);
  bag->AddOrder()->KeyExpresion = "NAME";
  t.CreateTable();
  return OpenWithNtx(t, ntx);
}

// Walks the open table in index order forwards and backwards (at most
// `limit` records each way), searches each of `keys` exactly and softly,
// verifies the index (a damaged one may fail that), appends a record and
// edits the first, so the tree changes as it is, and closes the table.
inline void ExerciseNamedNtx(TXBDBFNTX& t, TXBNTXIndex* index, int limit,
                             std::initializer_list<const char*> keys) {
  int n = 0;
  for (t.First(); !t.Eof() && n < limit; t.Next(), ++n) t.FieldByName("NAME")->AsString();
  n = 0;
  for (t.Last(); !t.Bof() && n < limit; t.Prior(), ++n) t.FieldByName("NAME")->AsString();
  for (const char* key : keys) {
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
}

}  // namespace test_support
