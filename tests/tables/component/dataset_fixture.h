// Shared pieces of the table component's tests: a fresh folder per test,
// streams that count reads or fail writes, and the outside readers
// (python3-dbfread and Perl XBase) run as subprocesses on tables written
// with the cipher off.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tables/format/proxy_stream.h"
#include "tests/support/fault_stream.h"
#include "tests/support/temp_files.h"

namespace dataset_test {

using test_support::ReadFileBytes;
using test_support::Run;
using test_support::TempDir;
using test_support::WriteFileBytes;

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs `script` with `interpreter` on the file at `path` (the script written
// beside it for the run) and answers its output.
inline std::string RunScriptOn(const std::string& path, const std::string& interpreter,
                               const std::string& suffix, const std::string& script) {
  const std::string script_path = path + suffix;
  WriteFileBytes(script_path, script);
  std::string out = Run(interpreter + " " + Quote(script_path) + " " + Quote(path));
  std::remove(script_path.c_str());
  return out;
}

// Every record as python3-dbfread sees it, one line each: "*" or " ", then
// "|" and each field's value (memo texts included; None for empty values).
inline std::string DbfreadDump(const std::string& path) {
  std::string script =
      "import sys, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], load=True, encoding='cp1252', char_decode_errors='strict')\n"
      "rows = [(' ', r) for r in t.records] + [('*', r) for r in t.deleted]\n"
      "for flag, r in rows:\n"
      "    print(flag + '|' + '|'.join(repr(v) for v in r.values()))\n";
  return RunScriptOn(path, "/usr/bin/python3", ".dump.py", script);
}

// Every record as Perl XBase sees it, in file order: "*" or " ", then "|" and
// the fields joined by "|" (memo texts included).
inline std::string XBaseDump(const std::string& path) {
  std::string script =
      "use XBase; my $t = XBase->new($ARGV[0]) or die XBase->errstr;\n"
      "for my $i (0 .. $t->last_record) {\n"
      "  my ($del, @f) = $t->get_record($i);\n"
      "  print(($del ? '*' : ' '), '|', join('|', map { defined $_ ? $_ : '' } @f), \"\\n\");\n"
      "}\n";
  return RunScriptOn(path, "perl", ".dump.pl", script);
}

// Python helpers that write a table with python3-dbf: make_table(path, spec,
// rows, deleted) makes a dBase III table of the field spec ("NAME C(10);
// QTY N(5,0); ...") with the rows and marks the rows of the indexes in
// `deleted` deleted; append(path, rows) appends rows to a table. Text in
// cp1252.
inline const char* const kPython3DbfWriters =
    "import dbf\n"
    "def make_table(path, spec, rows, deleted):\n"
    "    t = dbf.Table(path, spec, dbf_type='db3', codepage='cp1252')\n"
    "    t.open(dbf.READ_WRITE)\n"
    "    for r in rows:\n"
    "        t.append(r)\n"
    "    for i in deleted:\n"
    "        dbf.delete(t[i])\n"
    "    t.close()\n"
    "def append(path, rows):\n"
    "    t = dbf.Table(path, codepage='cp1252')\n"
    "    t.open(dbf.READ_WRITE)\n"
    "    for r in rows:\n"
    "        t.append(r)\n"
    "    t.close()\n";

// The same for Perl XBase: make_table(path, [names], [types], [lengths],
// [decimals], [rows], [deleted]) and append(path, [rows]).
inline const char* const kPerlXBaseWriters =
    "use XBase;\n"
    "sub make_table { my ($path, $names, $types, $lens, $decs, $rows, $deleted) = @_;\n"
    "  my $t = XBase->create(name => $path, version => 3, field_names => $names,\n"
    "    field_types => $types, field_lengths => $lens, field_decimals => $decs)\n"
    "    or die XBase->errstr;\n"
    "  my $i = 0; for my $r (@$rows) { $t->set_record($i++, @$r) or die $t->errstr; }\n"
    "  for my $d (@$deleted) { $t->delete_record($d) or die $t->errstr; }\n"
    "  $t->close; }\n"
    "sub append { my ($path, $rows) = @_; my $t = XBase->new($path) or die XBase->errstr;\n"
    "  for my $r (@$rows) { $t->set_record($t->last_record + 1, @$r) or die $t->errstr; }\n"
    "  $t->close; }\n";

// A stream over memory that counts its reads: each Read call and its bytes.
using CountingStream = test_support::FaultStream;

}  // namespace dataset_test

#include "tables/component/dbf_dataset.h"

namespace dataset_test {

// One field of a table made for a test: name, type letter, length, decimals.
struct FieldSpec {
  const char* name;
  char type;
  int len;
  int dec;
};

// Settings of a table component made for a test.
struct TableOptions {
  bool cipher = false;
  std::string password = "pass word";
  int buffer_size = 4096;
  uint32_t access_mode = 0x02;  // read and write, no sharing (as the program)
  xBaseVersion version = xBaseIII;
};

inline void Configure(TXBSmartDBF& t, const std::string& path, const TableOptions& o) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(o.access_mode);
  t.SetBufferSize(o.buffer_size);
  t.SetDbfVersion(o.version);
  t.SetTrimCType(true);  // as every table of the program
  if (o.cipher) {
    t.Crypt().SetCryptMethod(cmGost);
    t.Crypt().SetPassword(o.password);
    t.Crypt().SetActive(true);
  }
}

// Adds the fields to the table's definitions.
void AddFieldDefs(TXBSmartDBF& t, const std::vector<FieldSpec>& fields);

// Creates the table file (and memo file) with the engine itself.
void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields,
                 const TableOptions& options = {});

// One Locate: the fields, the values, the options and the record it finds
// (0: none).
struct LocateCase {
  const char* fields;
  Variant values;
  TLocateOptions options;
  int record;
};

// Each case from record 1: found where it says, else the cursor stays on 1.
inline void ExpectLocates(TXBSmartDBF& t, const std::vector<LocateCase>& cases) {
  for (const LocateCase& c : cases) {
    t.SetRecNo(1);
    const bool found = t.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.record != 0)
        << c.fields << " " << VarToStr(c.values.IsArray() ? c.values[0] : c.values);
    EXPECT_EQ(t.RecNo(), found ? c.record : 1) << c.fields;
  }
}

}  // namespace dataset_test
