// Damaged table, memo and index files: every cut, flipped header byte,
// extreme header value, seeded noise and grown file either reads or is
// refused with the engine's exception (never a crash or an access out of
// bounds; the suite also runs under the address sanitizer).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/component/dbf_nested.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/damaged_bytes.h"
#include "tests/support/ntx_table.h"
#include "tests/support/table_fields.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

using test_support::AddMemoFields;
using test_support::AddNestedItemFields;
using test_support::AddNestedMasterFields;
using test_support::AppendMemoRecords;
using test_support::DamageOptions;
using test_support::ExpectReadOrRefused;
using test_support::HeaderField;

uint32_t Le16(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8;
}

// Every field of every record, forwards and backwards, as text and value.
void ReadRecords(TXBSmartDBF& t) {
  auto fields = [&t] {
    for (int i = 0; i < t.FieldCount(); ++i) {
      TField* f = t.Fields()[i];
      f->AsString();
      f->IsNull();
      f->Value();
    }
  };
  int n = 0;
  for (t.First(); !t.Eof() && n < 1000; t.Next(), ++n) fields();
  n = 0;
  for (t.Last(); !t.Bof() && n < 1000; t.Prior(), ++n) fields();
}

// Where a table file changes structure, and its header numbers: the record
// count, header and record sizes, and each descriptor's type, offset, length
// and decimals.
DamageOptions TableDamage(const std::string& good, bool dbase7) {
  DamageOptions o;
  const size_t first = dbase7 ? 68 : 32, step = dbase7 ? 48 : 32;
  const size_t header = Le16(good, 8), record = Le16(good, 10);
  o.fields = {{4, 4}, {8, 2}, {10, 2}};
  for (size_t at = first; at + step <= header; at += step) {
    o.boundaries.push_back(at);
    if (dbase7) {
      o.fields.push_back({at + 32, 1});  // type
      o.fields.push_back({at + 33, 1});  // length
      o.fields.push_back({at + 34, 1});  // decimals
    } else {
      o.fields.push_back({at + 11, 1});
      o.fields.push_back({at + 12, 4});
      o.fields.push_back({at + 16, 1});
      o.fields.push_back({at + 17, 1});
    }
  }
  o.boundaries.push_back(header - 1);
  for (size_t at = header; at <= good.size(); at += record) o.boundaries.push_back(at);
  o.header_size = header;
  return o;
}

// The block size a memo file's header gives (512 for dBase III).
size_t MemoBlockSize(const std::string& memo, xBaseVersion version) {
  if (version == xFoxPro) return uint32_t(uint8_t(memo[6])) << 8 | uint8_t(memo[7]);
  return version == xBaseIV ? Le16(memo, 20) : 512;
}

// Where a memo file changes structure, and its numbers: the next free block
// (with block_size_fields, the block size words of the header too) and, at
// each block start a value may begin on, its length word or two.
DamageOptions MemoDamage(const std::string& memo, xBaseVersion version, size_t block,
                         bool block_size_fields) {
  DamageOptions d;
  const bool fox = version == xFoxPro;
  d.header_size = 24;
  d.fields = {{0, 4, fox}};
  if (block_size_fields) {
    if (version == xBaseIV) d.fields.push_back({20, 2});
    if (fox) d.fields.push_back({4, 4, true});
  }
  for (size_t at = 512; at <= memo.size(); at += block) {
    d.boundaries.push_back(at);
    if (at + 8 > memo.size()) continue;
    d.fields.push_back({at, 4, fox});
    if (version != xBaseIII) d.fields.push_back({at + 4, 4, fox});
  }
  return d;
}

struct TableKind {
  const char* name;
  xBaseVersion version;
  bool cipher;
  std::vector<FieldSpec> fields;
};

const TableKind kTableKinds[] = {
    {"dBase III",
     xBaseIII,
     false,
     {{"NAME", 'C', 8, 0}, {"QTY", 'N', 6, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}}},
    {"dBase III with the cipher",
     xBaseIII,
     true,
     {{"NAME", 'C', 8, 0}, {"QTY", 'N', 6, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}}},
    {"dBase IV", xBaseIV, false, {{"NAME", 'C', 8, 0}, {"F", 'F', 10, 2}, {"DAY", 'D', 8, 0}}},
    {"dBase IV with the cipher",
     xBaseIV,
     true,
     {{"NAME", 'C', 8, 0}, {"F", 'F', 10, 2}, {"DAY", 'D', 8, 0}}},
    {"FoxPro",
     xFoxPro,
     false,
     {{"NAME", 'C', 8, 0}, {"QTY", 'N', 6, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}}},
    {"dBase VII",
     xBaseVII,
     false,
     {{"NAME", 'C', 8, 0},
      {"NUM", 'I', 0, 0},
      {"AUTO", '+', 0, 0},
      {"WHEN", '@', 0, 0},
      {"REAL", 'O', 0, 0},
      {"QTY", 'N', 6, 0}}},
    {"Visual FoxPro",
     xVisualFoxPro,
     false,
     {{"NAME", 'C', 8, 0},
      {"STAMP", 'T', 0, 0},
      {"CASH", 'Y', 0, 0},
      {"DBL", 'B', 0, 0},
      {"NUM", 'I', 0, 0}}},
    {"Visual FoxPro with the cipher",
     xVisualFoxPro,
     true,
     {{"NAME", 'C', 8, 0}, {"STAMP", 'T', 0, 0}, {"CASH", 'Y', 0, 0}}},
};

class DamagedTable : public ::testing::TestWithParam<TableKind> {};

TEST_P(DamagedTable, ReadsOrRefusesEveryDamagedCopy) {
  const TableKind& k = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  TableOptions o;
  o.version = k.version;
  o.cipher = k.cipher;
  CreateTable(path, k.fields, o);
  {
    TXBDBFNTX t;
    Configure(t, path, o);
    t.Open();
    for (int r = 0; r < 3; ++r) {
      t.Append();
      t.Fields()[0]->SetAsString("REC" + std::to_string(r));
      for (int i = 1; i < t.FieldCount(); ++i) {
        try {
          t.Fields()[i]->SetAsString(i % 2 ? "12" : "2024-02-29");
        } catch (const Exception&) {
        }
      }
      t.Post();
    }
  }
  const std::string good = ReadFileBytes(path);
  const auto counts = ExpectReadOrRefused<Exception>(good, TableDamage(good, k.version == xBaseVII),
                                                     [&](const std::string& bytes) {
                                                       WriteFileBytes(path, bytes);
                                                       TXBDBFNTX t;
                                                       Configure(t, path, o);
                                                       t.Open();
                                                       ReadRecords(t);
                                                       t.Close();
                                                     });
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTable, ::testing::ValuesIn(kTableKinds),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Memo files: the table stays good, its memo file is damaged. Each value is
// read, then the table is packed (which copies every value into a new memo
// file) and read again.
struct MemoKind {
  const char* name;
  xBaseVersion version;
  bool cipher;
  bool old_header;  // a dBase III file of older versions of the program ("This is Lob!")
};

const MemoKind kMemoKinds[] = {
    {"dBase_III", xBaseIII, false, false},
    {"dBase_III_old_header", xBaseIII, false, true},
    {"dBase_III_with_the_cipher", xBaseIII, true, false},
    {"dBase_IV", xBaseIV, false, false},
    {"dBase_IV_with_the_cipher", xBaseIV, true, false},
    {"FoxPro", xFoxPro, false, false},
};

class DamagedMemo : public ::testing::TestWithParam<MemoKind> {};

TEST_P(DamagedMemo, ReadsOrRefusesEveryDamagedCopy) {
  const MemoKind& k = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  const std::string memo = dir.File(k.version == xFoxPro ? "t.fpt" : "t.dbt");
  TableOptions o;
  o.version = k.version;
  o.cipher = k.cipher;
  {
    TXBDBFNTX t;
    Configure(t, path, o);
    AddMemoFields(t.DBFFieldDefs());
    t.CreateTable();
    t.Open();
    AppendMemoRecords(t);
  }
  const std::string table = ReadFileBytes(path);
  std::string good = ReadFileBytes(memo);
  if (k.old_header) good.replace(0, 12, "This is Lob!");

  const size_t block = MemoBlockSize(good, k.version);
  ASSERT_GT(block, 0u);
  const DamageOptions d = MemoDamage(good, k.version, block, /*block_size_fields=*/true);
  auto read = [&](const std::string& bytes) {
    WriteFileBytes(path, table);
    WriteFileBytes(memo, bytes);
    TXBDBFNTX t;
    Configure(t, path, o);
    t.Open();
    try {
      ReadRecords(t);
    } catch (const Exception&) {
    }
    t.SetRecNo(2);
    t.MarkDeleted();
    t.Pack();
    ReadRecords(t);
  };
  const auto counts = ExpectReadOrRefused<Exception>(good, d, read);
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedMemo, ::testing::ValuesIn(kMemoKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables nested in a data-set field: the master's memo file holds the nested
// table's image and its memo values, and is damaged. Every nested row and
// value of each master record is read; the master's second record is deleted
// and the master packed (which copies the nested values along and rewrites
// the references inside the image), and the rows are read again.
// The nested table of the master's current record, every row and value read.
void ReadNested(TXBSmartDBF& master) {
  TXBNestedDBF nested;
  AddNestedItemFields(nested.DBFFieldDefs());
  nested.SetDataSetField(dynamic_cast<TDataSetField*>(master.FieldByName("KIDS")));
  nested.Open();
  int n = 0;
  for (nested.First(); !nested.Eof() && n < 1000; nested.Next(), ++n) {
    nested.FieldByName("ITEM")->AsString();
    nested.FieldByName("NOTE")->AsString();
    nested.FieldByName("DATA")->AsString();
  }
}

const MemoKind kNestedKinds[] = {
    {"dBase_III", xBaseIII, false, false},
    {"dBase_IV_with_the_cipher", xBaseIV, true, false},
    {"FoxPro", xFoxPro, false, false},
};

class DamagedNested : public ::testing::TestWithParam<MemoKind> {};

TEST_P(DamagedNested, ReadsOrRefusesEveryDamagedCopy) {
  const MemoKind& k = GetParam();
  TempDir dir;
  const std::string path = dir.File("m.dbf");
  const std::string memo = dir.File(k.version == xFoxPro ? "m.fpt" : "m.dbt");
  TableOptions o;
  o.version = k.version;
  o.cipher = k.cipher;
  {
    TXBDBFNTX master;
    Configure(master, path, o);
    AddNestedMasterFields(master.DBFFieldDefs());
    master.CreateTable();
    master.Open();
    for (int r = 0; r < 2; ++r) {
      master.Append();
      master.FieldByName("NAME")->SetAsString("M" + std::to_string(r));
      master.Post();
      TXBNestedDBF nested;
      AddNestedItemFields(nested.DBFFieldDefs());
      nested.SetDataSetField(dynamic_cast<TDataSetField*>(master.FieldByName("KIDS")));
      nested.Open();
      for (int i = 0; i < 3; ++i) {
        nested.Append();
        nested.FieldByName("ITEM")->SetAsString("I" + std::to_string(i));
        if (i != 1)
          nested.FieldByName("NOTE")->SetAsString(std::string(size_t(50 + 400 * i), char('a' + i)));
        if (i != 2) nested.FieldByName("DATA")->SetAsString(std::string("\x01\x1A\x00 data", 8));
        nested.Post();
      }
    }
  }
  const std::string table = ReadFileBytes(path);
  const std::string good = ReadFileBytes(memo);

  const size_t block = MemoBlockSize(good, k.version);
  ASSERT_GT(block, 0u);
  const DamageOptions d = MemoDamage(good, k.version, block, /*block_size_fields=*/false);
  auto read = [&](const std::string& bytes) {
    WriteFileBytes(path, table);
    WriteFileBytes(memo, bytes);
    TXBDBFNTX master;
    Configure(master, path, o);
    master.Open();
    try {
      for (master.First(); !master.Eof(); master.Next()) ReadNested(master);
    } catch (const Exception&) {
    }
    master.SetRecNo(2);
    master.MarkDeleted();
    master.Pack();
    master.First();
    ReadNested(master);
  };
  const auto counts = ExpectReadOrRefused<Exception>(good, d, read);
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedNested, ::testing::ValuesIn(kNestedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// NTX index files of a table indexed on NAME, one level and two levels of
// pages: the table is opened with the damaged index, walked in index order
// both ways, searched and verified, and one record is appended and one
// edited, so the tree changes as it is.
class DamagedNtx : public ::testing::TestWithParam<int> {};

TEST_P(DamagedNtx, ReadsOrRefusesEveryDamagedCopy) {
  TempDir dir;
  const std::string dbf = dir.File("n.dbf"), ntx = dir.File("n.ntx");
  TableOptions o;
  {
    TXBDBFNTX t;
    Configure(t, dbf, o);
    test_support::CreateNamedNtxTable(t, ntx);
    for (int r = 0; r < GetParam(); ++r) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("K" + std::to_string((r * 7919) % 1000));
      t.Post();
    }
  }
  const std::string table = ReadFileBytes(dbf);
  const std::string good = ReadFileBytes(ntx);

  DamageOptions d;
  d.header_size = 64;
  // signature, version, root, free list, item size, key size, decimals,
  // items per page, half page
  d.fields = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 2}};
  for (size_t page = 1024; page <= good.size(); page += 1024) {
    d.boundaries.push_back(page);
    if (page + 4 <= good.size()) {
      d.fields.push_back({page, 2});      // item count
      d.fields.push_back({page + 2, 2});  // first item offset
    }
  }
  d.noise_rounds = 300;
  auto read = [&](const std::string& bytes) {
    WriteFileBytes(dbf, table);
    WriteFileBytes(ntx, bytes);
    TXBDBFNTX t;
    Configure(t, dbf, o);
    t.SetSetDeleted(true);
    TXBNTXIndex* index = test_support::OpenWithNtx(t, ntx);
    test_support::ExerciseNamedNtx(t, index, 1000, {"K1        ", "K", "ZULU      ", ""});
  };
  const auto counts = ExpectReadOrRefused<Exception>(good, d, read);
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedNtx, ::testing::Values(7, 300));

}  // namespace
}  // namespace dataset_test
