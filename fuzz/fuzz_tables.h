// Pieces of the fuzz targets and seed writers that make tables: a field added
// to a definition list, a table component set up as the program's tables are
// (optionally with the cipher), a new table of named records, the bytes of
// such tables kept as templates, memo references written into the
// records of a table file's bytes, a field's text as read, and a pack whose
// failure must leave the files as they were.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"
#include "tests/support/table_fields.h"

namespace fuzz {

using test_support::AddField;

inline void Configure(TXBSmartDBF& t, const std::string& path, xBaseVersion version,
                      bool cipher = false) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetBufferSize(4096);
  t.SetDbfVersion(version);
  t.SetTrimCType(true);
  if (cipher) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword("fuzz");
    t.Crypt().SetActive(true);
  }
}

// Creates and opens the table of the defined fields with `records` records
// whose NAME is R0, R1, ...
inline void CreateNamedRecords(TXBSmartDBF& t, int records) {
  t.CreateTable();
  t.Open();
  for (int r = 0; r < records; ++r) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("R" + std::to_string(r));
    t.Post();
  }
}

// The bytes of table files the engine makes: the fields `define` adds and
// `records` named records, made once for each version and kept.
class TableTemplates {
 public:
  TableTemplates(std::function<void(TXBDBFFieldDefs&)> define, int records)
      : define_(std::move(define)), records_(records) {}
  const std::string& Get(xBaseVersion version) {
    std::string& image = images_[version];
    if (!image.empty()) return image;
    const std::string path = File("template.dbf");
    TXBDBFNTX t;
    Configure(t, path, version);
    define_(t.DBFFieldDefs());
    CreateNamedRecords(t, records_);
    t.Close();
    image = ReadFile(path);
    return image;
  }

 private:
  std::function<void(TXBDBFFieldDefs&)> define_;
  int records_;
  std::map<xBaseVersion, std::string> images_;
};

// Writes `block` as the 10-character reference at byte `offset` of record
// `record` (0-based) of a table file's bytes (blank for 0); false when the
// place is not in the file.
inline bool PatchReference(std::string& table, int record, size_t offset, uint32_t block) {
  const uint32_t header = uint8_t(table[8]) | uint32_t(uint8_t(table[9])) << 8;
  const uint32_t size = uint8_t(table[10]) | uint32_t(uint8_t(table[11])) << 8;
  const size_t at = header + size_t(record) * size + offset;
  if (at + 10 > table.size()) return false;
  char text[11];
  std::snprintf(text, sizeof text, "%10u", block);
  std::memcpy(&table[at], block != 0 ? text : "          ", 10);
  return true;
}

// The text of a field (empty when the table has no such field); none when
// the read fails.
inline std::optional<std::string> TextOf(TXBSmartDBF& t, const char* field) {
  try {
    TField* f = t.FindField(field);
    return f != nullptr ? f->AsString() : std::string();
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Packs the table; false when the pack fails, which must leave the memo file
// at `memo_path` byte for byte as it was and no temporary file behind.
inline bool PackOrLeaveAsWas(TXBSmartDBF& t, const std::string& memo_path) {
  const std::string memo = ReadFile(memo_path);
  const std::set<std::string> files = FileNames();
  try {
    t.Pack();
    return true;
  } catch (const Exception&) {
  }
  Check(ReadFile(memo_path) == memo);
  Check(FileNames() == files);
  return false;
}

}  // namespace fuzz
