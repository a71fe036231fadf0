// Fuzz target: a table file opened and walked. The first input byte chooses
// the cipher (bit 0: GOST with a fixed password) and the OEM setting (bit 1);
// the rest is the table file. Every field of every record is read as text
// and as a value, then the walk runs backwards.
//
// Besides "no crash" the target checks results: a walk to the end visits
// records 1, 2, ... one by one and as many as the table counts; the walk
// backwards visits the same records in reverse and reads every field as
// the walk forwards did (a field that fails to read fails both ways); and
// the file, only read, keeps its bytes (but for the end byte a close adds).
// Then the texts read from the first three records are written back into
// their fields and posted: a field that takes its text reads it back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

constexpr int kLimit = 1000;

// One record as read: its number and each field's text (none: the read
// failed).
struct Record {
  int number;
  std::vector<std::optional<std::string>> texts;
  bool operator==(const Record&) const = default;
};

Record ReadAll(TXBSmartDBF& t) {
  Record r{t.RecNo(), {}};
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField* f = t.Fields()[i];
    try {
      r.texts.push_back(f->AsString());
      f->IsNull();
      f->Value();
    } catch (const Exception&) {
      r.texts.push_back(std::nullopt);
    }
  }
  return r;
}

// What of a text written back may change: a text read up to a zero byte
// may end in blanks, which the field then trims; a moment a fraction of a
// second past midnight shows its time, which the second it is written as
// leaves out.
void Normalize(TFieldType type, std::string& text) {
  if (type == ftString) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  } else if (type == ftDateTime && text.ends_with(" 00:00:00")) {
    text.resize(text.size() - 9);
  }
}

void Configure(TXBDBFNTX& t, const std::string& path, uint8_t flags) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetBufferSize(4096);
  t.SetTrimCType(true);
  t.SetOEM((flags & 2) != 0);
  if (flags & 1) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword("fuzz password");
    t.Crypt().SetActive(true);
  }
}

// Writes the texts read from the first records back into their fields of a
// copy of the file: every field that takes its text must read it back.
void WriteBack(const std::string& path, uint8_t flags, const std::vector<Record>& read) {
  TXBDBFNTX t;
  Configure(t, path, flags);
  t.Open();
  for (size_t r = 0; r < read.size() && r < 3; ++r) {
    t.SetRecNo(read[r].number);
    fuzz::Check(t.RecNo() == read[r].number);
    std::vector<bool> taken(read[r].texts.size());
    t.Edit();
    for (int i = 0; i < t.FieldCount(); ++i) {
      if (!read[r].texts[size_t(i)]) continue;
      try {
        t.Fields()[i]->SetAsString(*read[r].texts[size_t(i)]);
        taken[size_t(i)] = true;
      } catch (const Exception&) {
      }
    }
    try {
      t.Post();
    } catch (const Exception&) {
      t.Cancel();
      continue;
    }
    const Record again = ReadAll(t);
    for (size_t i = 0; i < taken.size(); ++i) {
      if (!taken[i]) continue;
      fuzz::Check(again.texts[i].has_value());
      std::string was = *read[r].texts[i], now = *again.texts[i];
      Normalize(t.Fields()[int(i)]->DataType(), was);
      Normalize(t.Fields()[int(i)]->DataType(), now);
      fuzz::Check(now == was);
    }
  }
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = fuzz::File("table.dbf");
  fuzz::WriteFile(path, data + 1, size - 1);
  const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<Record> forward;
  try {
    TXBDBFNTX t;
    Configure(t, path, data[0]);
    t.Open();
    std::vector<Record> backward;
    for (t.First(); !t.Eof() && forward.size() < kLimit; t.Next()) forward.push_back(ReadAll(t));
    const bool whole = t.Eof();
    for (t.Last(); !t.Bof() && backward.size() < kLimit; t.Prior()) backward.push_back(ReadAll(t));
    if (whole && t.Bof()) {
      fuzz::Check(int(forward.size()) == t.RecordCount());
      for (size_t i = 0; i < forward.size(); ++i) fuzz::Check(forward[i].number == int(i) + 1);
      fuzz::Check(std::vector<Record>(backward.rbegin(), backward.rend()) == forward);
    }
    t.Close();
  } catch (const Exception&) {
  }
  // (Closed, a table opened for writing gets its end byte after the last
  // record when it has none.)
  const std::string after = fuzz::ReadFile(path);
  fuzz::Check(after == original || after == original + '\x1a');
  if (forward.empty()) return 0;
  try {
    WriteBack(path, data[0], forward);
  } catch (const Exception&) {
  }
  return 0;
}
