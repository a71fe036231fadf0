// Pack keeps every memo value of every version: tables of each version with
// each field kind that lives in the memo file ('M', 'B', 'G', 'P' and the
// memo-kept extended kinds) get values, lose some records and are packed;
// every kept value reads back as it was, before and after reopening. A
// dBase IV table with 'B' and 'G' fields (which the engine reads but does not
// create) is made from one with 'M' fields by changing the type letters.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

struct MemoSpec {
  const char* name;
  char type;         // letter in the table created
  char stored_type;  // letter the file ends with (patched when different)
  TXBDBFType extend = dbftUndefined;
};

struct VersionCase {
  xBaseVersion version;
  std::vector<MemoSpec> memos;
};

const std::vector<VersionCase> kCases = {
    {xBaseIII,
     {{"NOTE", 'M', 'M'}, {"CLOB", 'E', 'E', dbftClob}, {"BLOBNB", 'E', 'E', dbftBlob_NB}}},
    {xBaseIV,
     {{"NOTE", 'M', 'M'}, {"BIN", 'M', 'B'}, {"PIC", 'M', 'G'}, {"CLOB", 'E', 'E', dbftClob}}},
    {xBaseV, {{"NOTE", 'M', 'M'}, {"BIN", 'B', 'B'}, {"PIC", 'G', 'G'}}},
    {xBaseVII,
     {{"NOTE", 'M', 'M'}, {"BIN", 'B', 'B'}, {"PIC", 'G', 'G'}, {"BLOBNB", 'E', 'E', dbftBlob_NB}}},
    {xFoxPro, {{"NOTE", 'M', 'M'}, {"PIC", 'G', 'G'}, {"PICT", 'P', 'P'}}},
    {xVisualFoxPro,
     {{"NOTE", 'M', 'M'}, {"PIC", 'G', 'G'}, {"PICT", 'P', 'P'}, {"CLOB", 'E', 'E', dbftClob}}},
};

const char* VersionName(xBaseVersion v) {
  static const std::map<xBaseVersion, const char*> names = {
      {xBaseIII, "dBase III"}, {xBaseIV, "dBase IV"}, {xBaseV, "dBase V"},
      {xBaseVII, "dBase VII"}, {xFoxPro, "FoxPro"},   {xVisualFoxPro, "Visual FoxPro"}};
  return names.at(v);
}

// The value of memo field `m` in record `r`: distinct lengths, some longer
// than a block, binary bytes in the non-text kinds.
std::string ValueOf(const MemoSpec& m, int r) {
  std::string v = std::string(m.name) + " of record " + std::to_string(r) + " ";
  v.append(size_t(r) * 300, char('a' + r));
  if (m.stored_type != 'M' && m.extend != dbftClob) v += std::string("\x01\x00\xFF\x1A", 4);
  return v;
}

// Changes the type letter of the named field descriptors (32-byte
// descriptors from offset 32, name at 0, letter at 11).
void PatchLetters(const std::string& path, const std::vector<MemoSpec>& memos) {
  std::string bytes = ReadFileBytes(path);
  for (size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0D'; at += 32) {
    const std::string name = bytes.substr(at, 11).c_str();
    for (const MemoSpec& m : memos)
      if (name == m.name) bytes[at + 11] = m.stored_type;
  }
  WriteFileBytes(path, bytes);
}

std::vector<std::string> Values(TXBSmartDBF& t, const std::vector<MemoSpec>& memos) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row = t.FieldByName("NAME")->AsString();
    for (const MemoSpec& m : memos) row += "|" + t.FieldByName(m.name)->AsString();
    out.push_back(row);
  }
  return out;
}

TEST(PackMemoKinds, EveryVersionKeepsEveryMemoValue) {
  for (const VersionCase& c : kCases) {
    for (bool cipher : {false, true}) {
      SCOPED_TRACE(std::string(VersionName(c.version)) + (cipher ? " cipher" : ""));
      TempDir dir;
      const std::string path = dir.File("kinds.dbf");
      TableOptions options;
      options.version = c.version;
      options.cipher = cipher;
      {
        TXBDBFNTX t;
        Configure(t, path, options);
        TXBDBFFieldDef& name = t.DBFFieldDefs().Add();
        name.SetName("NAME");
        name.Setfield_type('C');
        name.Setlen(10);
        for (const MemoSpec& m : c.memos) {
          TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
          d.SetName(m.name);
          d.Setfield_type(m.type);
          if (m.type == 'E') d.Setextend_type(m.extend);
        }
        t.CreateTable();
      }
      PatchLetters(path, c.memos);

      TXBDBFNTX t;
      Configure(t, path, options);
      t.Open();
      for (const MemoSpec& m : c.memos) ASSERT_EQ(t.FieldByName(m.name) != nullptr, true) << m.name;
      std::vector<std::string> kept;
      for (int r = 1; r <= 5; ++r) {
        t.Append();
        t.FieldByName("NAME")->SetAsString("REC" + std::to_string(r));
        for (const MemoSpec& m : c.memos) t.FieldByName(m.name)->SetAsString(ValueOf(m, r));
        t.Post();
        if (r % 2 == 0) continue;
        std::string row = "REC" + std::to_string(r);
        for (const MemoSpec& m : c.memos) row += "|" + ValueOf(m, r);
        kept.push_back(row);
      }
      for (int n : {2, 4}) {
        t.SetRecNo(n);
        t.MarkDeleted();
      }
      t.Pack();
      EXPECT_EQ(Values(t, c.memos), kept);
      t.Close();
      t.Open();
      EXPECT_EQ(Values(t, c.memos), kept);
    }
  }
}

}  // namespace
}  // namespace dataset_test
