// dBase III tables with memo files shared with other dBase III programs:
// python3-dbf and python3-dbfread read the memo texts the engine wrote, byte
// for byte; python3-dbf appends to a table the engine made and to one it
// made itself that the engine then edited, and every earlier value, whoever
// wrote it, reads back unchanged in the engine and in both outside readers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// Memo texts that cross block borders, end a block exactly and hold line
// breaks and characters of the code page.
const std::map<std::string, std::string> kEngineValues = {
    {"SHORT", "Control plan rev. B"},
    {"BLOCK", std::string(510, 'b')},   // with 1A 1A exactly one block
    {"BLOCK1", std::string(511, 'c')},  // the second 1A starts a block
    {"LONG", std::string(1400, 'L') + "end"},
    {"LINES", "line one\r\nline two\r\n"},
    {"UMLAUT",
     "Pr\xfc"
     "fplan 20\xb0"
     "C"},
};

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};

// Runs a python3 script on the table: the helpers below are defined first.
std::string Python(const std::string& path, const std::string& body) {
  const std::string script =
      "import sys, dbf, dbfread\n"
      "def dump_dbf(path):\n"
      "    t = dbf.Table(path, codepage='cp1252')\n"
      "    t.open(dbf.READ_ONLY)\n"
      "    for r in sorted(t, key=lambda r: r.name.strip()):\n"
      "        print(r.name.strip() + '=' + (r.note or '').encode('cp1252').hex())\n"
      "    t.close()\n"
      "def dump_dbfread(path):\n"
      "    t = dbfread.DBF(path, encoding='cp1252', char_decode_errors='strict')\n"
      "    for r in sorted(t, key=lambda r: r['NAME']):\n"
      "        print(r['NAME'] + '=' + (r['NOTE'] or '').encode('cp1252').hex())\n"
      "def append(path, rows):\n"
      "    t = dbf.Table(path, codepage='cp1252')\n"
      "    t.open(dbf.READ_WRITE)\n"
      "    for name, note in rows:\n"
      "        t.append((name, note))\n"
      "    t.close()\n" +
      body;
  // A bound on the run: a misplaced write of the other program can take long.
  return RunScriptOn(path, "timeout 120 /usr/bin/python3", ".share.py", script);
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The lines dump_dbf and dump_dbfread print for these values.
std::string Expected(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [name, note] : values) out += name + "=" + Hex(note) + "\n";
  return out;
}

// Every record as the engine reads it.
std::map<std::string, std::string> EngineRead(const std::string& path) {
  TXBDBFNTX t;
  Configure(t, path, TableOptions{});
  t.SetTrimCType(true);
  t.Open();
  std::map<std::string, std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out[t.FieldByName("NAME")->AsString()] = t.FieldByName("NOTE")->AsString();
  t.Close();
  return out;
}

void EngineAppend(const std::string& path, const std::map<std::string, std::string>& values) {
  TXBDBFNTX t;
  Configure(t, path, TableOptions{});
  t.SetTrimCType(true);
  t.Open();
  for (const auto& [name, note] : values) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("NOTE")->SetAsString(note);
    t.Post();
  }
  t.Close();
}

void EngineEdit(const std::string& path, const std::string& name, const std::string& note) {
  TXBDBFNTX t;
  Configure(t, path, TableOptions{});
  t.SetTrimCType(true);
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    if (t.FieldByName("NAME")->AsString() != name) continue;
    t.Edit();
    t.FieldByName("NOTE")->SetAsString(note);
    t.Post();
  }
  t.Close();
}

void ExpectEveryReaderSees(const std::string& path,
                           const std::map<std::string, std::string>& values) {
  EXPECT_EQ(EngineRead(path), values);
  EXPECT_EQ(Python(path, "dump_dbf(sys.argv[1])\n"), Expected(values));
  EXPECT_EQ(Python(path, "dump_dbfread(sys.argv[1])\n"), Expected(values));
}

TEST(MemoSharing, OutsideReadersReadTheEngineValuesExactly) {
  TempDir dir;
  const std::string path = dir.File("shared.dbf");
  CreateTable(path, kFields, TableOptions{});
  EngineAppend(path, kEngineValues);
  ExpectEveryReaderSees(path, kEngineValues);
}

TEST(MemoSharing, AnotherProgramAppendsToAnEngineTable) {
  TempDir dir;
  const std::string path = dir.File("shared.dbf");
  CreateTable(path, kFields, TableOptions{});
  auto values = kEngineValues;
  EngineAppend(path, values);
  EngineEdit(path, "SHORT", "Control plan rev. C");
  values["SHORT"] = "Control plan rev. C";

  EXPECT_EQ(Python(path,
                   "append(sys.argv[1], [('PY1', 'first from outside'), "
                   "('PY2', 'x' * 700)])\n"),
            "");
  values["PY1"] = "first from outside";
  values["PY2"] = std::string(700, 'x');
  ExpectEveryReaderSees(path, values);

  // And once more the other way round: the engine behind the other program.
  EngineAppend(path, {{"AFTER", "engine after outside"}});
  values["AFTER"] = "engine after outside";
  EXPECT_EQ(Python(path, "append(sys.argv[1], [('PY3', 'last')])\n"), "");
  values["PY3"] = "last";
  ExpectEveryReaderSees(path, values);
}

TEST(MemoSharing, AnotherProgramAppendsToItsTableTheEngineEdited) {
  TempDir dir;
  const std::string path = dir.File("theirs.dbf");
  EXPECT_EQ(Python(path,
                   "t = dbf.Table(sys.argv[1], 'NAME C(10); NOTE M', dbf_type='db3', "
                   "codepage='cp1252')\n"
                   "t.open(dbf.READ_WRITE)\n"
                   "t.append(('THEIRS1', 'made outside'))\n"
                   "t.append(('THEIRS2', 'y' * 900))\n"
                   "t.close()\n"),
            "");
  std::map<std::string, std::string> values = {{"THEIRS1", "made outside"},
                                               {"THEIRS2", std::string(900, 'y')}};
  ASSERT_EQ(EngineRead(path), values);

  EngineEdit(path, "THEIRS1", "edited by the engine");
  EngineAppend(path, {{"OURS",
                       "Pr\xfc"
                       "fmittel"}});
  values["THEIRS1"] = "edited by the engine";
  values["OURS"] =
      "Pr\xfc"
      "fmittel";

  EXPECT_EQ(Python(path, "append(sys.argv[1], [('THEIRS3', 'z' * 30), ('THEIRS4', 'w')])\n"), "");
  values["THEIRS3"] = std::string(30, 'z');
  values["THEIRS4"] = "w";
  ExpectEveryReaderSees(path, values);
}

}  // namespace
}  // namespace dataset_test
