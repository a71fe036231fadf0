// Fuzz target: NTX index files. The input is the index file of a table of
// seven records indexed on NAME (made once by the engine). The table is
// opened with it, walked forwards and backwards in index order, keys are
// searched, the index is verified, a record is appended and one edited (so
// the tree is changed as it is), one is deleted and the table packed, the
// index rebuilt, and the table closed.
//
// Besides "no crash" the target checks results: whenever the engine calls
// the index sound (VerifyIndex passed, or a rebuild just ran) every live
// record's key (by the index's own expression) is found by FindKey with its
// record, the walk in index order holds every live record once and nothing
// else, and the walk backwards is the walk forwards reversed. A refused
// change leaves the record count as it was. A wrong result aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tables/indexes/index_host.h"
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

// Record numbers of a walk in index order, forwards or backwards.
std::vector<uint32_t> Walk(TXBDBFNTX& t, bool forward) {
  std::vector<uint32_t> out;
  const size_t limit = size_t(t.HostRecordCount()) + 2;
  if (forward) {
    for (t.First(); !t.Eof() && out.size() <= limit; t.Next()) out.push_back(t.HostRecNo());
  } else {
    for (t.Last(); !t.Bof() && out.size() <= limit; t.Prior()) out.push_back(t.HostRecNo());
  }
  return out;
}

// The index agrees with the table (see the top of the file). A unique index
// holds one item for each key, so it need not hold every live record: right
// after a rebuild (`rebuilt`) it holds exactly one record of each key the
// live records have; after changes in place a key whose record was changed
// away may be missing (as other writers of unique indexes leave it). An
// index with a FOR condition holds only records that meet it.
void CheckSound(TXBDBFNTX& t, TXBNTXIndex* index, bool rebuilt = false) {
  const bool every_record = !index->Unique() && !index->IsForIndex();
  std::vector<uint32_t> live;
  std::vector<std::string> keys(size_t(t.HostRecordCount()) + 1);
  std::vector<uint8_t> rec(t.RecordSize());
  for (uint32_t n = 1; n <= t.HostRecordCount(); ++n) {
    fuzz::Check(t.HostReadRecord(n, rec.data()));
    if (rec[0] != ' ') continue;
    live.push_back(n);
    // The record's key as the index makes it: a header may name another
    // expression of the same width, or one emptied for a control character
    // (whose keys are all alike: nothing to look up).
    if (index->KeyExpresion().empty()) continue;
    {
      PresentedRecord presented(t, rec.data());
      index->EvaluteKey(keys[n]);
    }
    if (every_record) fuzz::Check(index->FindKey(keys[n], false, false, n) == n);
  }
  std::vector<uint32_t> forward = Walk(t, true), backward = Walk(t, false);
  std::reverse(backward.begin(), backward.end());
  fuzz::Check(forward == backward);
  if (every_record) {
    std::sort(forward.begin(), forward.end());
    fuzz::Check(forward == live);
    return;
  }
  // Each record at most once, and only live ones.
  std::vector<uint32_t> held = forward;
  std::sort(held.begin(), held.end());
  fuzz::Check(std::adjacent_find(held.begin(), held.end()) == held.end());
  fuzz::Check(std::includes(live.begin(), live.end(), held.begin(), held.end()));
  if (!rebuilt || index->IsForIndex()) return;
  std::vector<std::string> wanted, found;
  for (uint32_t n : live) wanted.push_back(keys[n]);
  for (uint32_t n : held) found.push_back(keys[n]);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::sort(found.begin(), found.end());
  fuzz::Check(found == wanted);
}

// Runs one step; a step the engine refuses (a damaged index) must leave the
// record count as it was.
void Step(TXBDBFNTX& t, const std::function<void()>& step) {
  const int before = t.Active() ? t.RecordCount() : -1;
  try {
    step();
  } catch (const Exception&) {
    try {
      if (t.Active() && t.State() != dsBrowse) t.Cancel();
    } catch (const Exception&) {
      // (a damaged index refuses the walk back to the record as well)
    }
    if (before >= 0 && t.Active()) fuzz::Check(t.RecordCount() == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dbf = fuzz::File("t.dbf"), ntx = fuzz::File("t.ntx");
  fuzz::WriteFile(dbf, TableImage());
  fuzz::WriteFile(ntx, data, size);
  TXBDBFNTX t;
  Configure(t, dbf);
  TXBNTXIndex* index = nullptr;
  try {
    index = test_support::OpenWithNtx(t, ntx);
  } catch (const Exception&) {
    return 0;
  }
  Step(t, [&] {
    int n = 0;
    for (t.First(); !t.Eof() && n < 100; t.Next(), ++n) t.FieldByName("NAME")->AsString();
    n = 0;
    for (t.Last(); !t.Bof() && n < 100; t.Prior(), ++n) t.FieldByName("NAME")->AsString();
    for (const char* key : {"BRAVO     ", "BRA", "ZULU      ", ""}) {
      index->FindKey(key, true, true, 0);
      index->FindKey(key, false, false, 4);
    }
  });
  Step(t, [&] {
    index->VerifyIndex();
    CheckSound(t, index);
  });
  Step(t, [&] {
    t.Append();
    t.FieldByName("NAME")->SetAsString("ECHO");
    t.Post();
  });
  Step(t, [&] {
    t.First();
    t.Edit();
    t.FieldByName("NAME")->SetAsString("ZZZ");
    t.Post();
  });
  Step(t, [&] {
    index->VerifyIndex();
    CheckSound(t, index);
  });
  Step(t, [&] {
    t.Last();
    t.Delete();
  });
  Step(t, [&] {
    t.Pack();
    CheckSound(t, index, true);
  });
  Step(t, [&] {
    index->Reindex();
    index->SetActive(true);
    CheckSound(t, index, true);
  });
  try {
    t.Close();
  } catch (const Exception&) {
  }
  return 0;
}
