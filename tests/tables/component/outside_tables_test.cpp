// Tables other dBase III programs wrote, by their own habits, in the engine's
// hands: python3-dbf and Perl XBase make a table with a memo file (their
// header dates, descriptor bytes, code page byte, end byte, memo padding and
// deleted flags), the engine reads it, edits it, grows a memo, appends,
// deletes and packs it, and afterwards every reader (the engine, dbfread,
// python3-dbf and Perl XBase) sees every value exactly, and the other program
// can still append to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/db/date_time.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// Every reader prints each record as "flag|NAME|QTY|PRICE|DAY|OK|NOTE" with
// the flag "*" or " ", PRICE with two decimals, DAY as yyyymmdd (empty when
// blank), OK as T, F or ? (unknown); the lines sorted.
const char* kPythonHelpers =
    "import sys, dbf, dbfread\n"
    "def line(flag, name, qty, price, day, ok, note):\n"
    "    d = day.strftime('%Y%m%d') if day else ''\n"
    "    o = '?' if ok is None else ('T' if ok else 'F')\n"
    "    p = '' if price is None else '%.2f' % price\n"
    "    q = '' if qty is None else str(int(qty))\n"
    "    return '|'.join([flag, name.strip(), q, p, d, o, note or ''])\n"
    "def dump_dbfread(path):\n"
    "    t = dbfread.DBF(path, load=True, encoding='cp1252', char_decode_errors='strict')\n"
    "    rows = [line(' ', *r.values()) for r in t.records] + "
    "[line('*', *r.values()) for r in t.deleted]\n"
    "    print('\\n'.join(sorted(rows)))\n"
    "def dump_dbf(path):\n"
    "    t = dbf.Table(path, codepage='cp1252')\n"
    "    t.open(dbf.READ_ONLY)\n"
    "    rows = [line('*' if dbf.is_deleted(r) else ' ', *[r[i] for i in range(6)]) for r in t]\n"
    "    t.close()\n"
    "    print('\\n'.join(sorted(rows)))\n"
    "def make(path, rows, deleted):\n"
    "    make_table(path, 'NAME C(10); QTY N(5,0); PRICE N(8,2); DAY D; OK L; NOTE M', rows, "
    "deleted)\n"
    "from datetime import date\n";

// Builds one script from the python3-dbf writers, the shared helpers and the given body, which
// runs last so it can call make, append or the dump helpers on sys.argv[1]. The timeout caps each
// run at 120 seconds. Callers compare the result with a dump, or with "" when only writing.
std::string Python(const std::string& path, const std::string& body) {
  return RunScriptOn(path, "timeout 120 /usr/bin/python3", ".outside.py",
                     std::string(kPython3DbfWriters) + kPythonHelpers + body);
}

// dump_xbase walks record indices 0 through last_record. get_record hands back the deletion flag
// before the six fields. Names lose trailing blanks, and an undefined day or note prints as empty.
// make gives Perl XBase the same layout as the Python make: PRICE is 8 wide with 2 decimals, and
// NOTE is a 10-byte memo field.
const char* kPerlHelpers =
    "use XBase;\n"
    "sub dump_xbase { my $t = XBase->new($_[0]) or die XBase->errstr; my @rows;\n"
    "  for my $i (0 .. $t->last_record) {\n"
    "    my ($del, $name, $qty, $price, $day, $ok, $note) = $t->get_record($i);\n"
    "    $name =~ s/\\s+$//;\n"
    "    push @rows, join('|', $del ? '*' : ' ', $name, defined $qty ? int($qty) : '',\n"
    "      defined $price ? sprintf('%.2f', $price) : '', $day // '',\n"
    "      !defined $ok ? '?' : ($ok ? 'T' : 'F'), $note // '');\n"
    "  }\n"
    "  $t->close; print join(\"\\n\", sort @rows), \"\\n\"; }\n"
    "sub make { my ($path, $rows, $deleted) = @_;\n"
    "  make_table($path, ['NAME','QTY','PRICE','DAY','OK','NOTE'], ['C','N','N','D','L','M'],\n"
    "    [10,5,8,8,1,10], [0,0,2,0,0,0], $rows, $deleted); }\n";

// Same assembly as Python: the writers, then the helpers, then the body, run under perl with the
// path as $ARGV[0].
std::string Perl(const std::string& path, const std::string& body) {
  return RunScriptOn(path, "timeout 120 perl", ".outside.pl",
                     std::string(kPerlXBaseWriters) + kPerlHelpers + body);
}

// The same line for every record as the engine reads it.
std::string EngineDump(const std::string& path) {
  // Opens the table with default options and walks First to Eof; the "*" rows expected later show
  // that deleted records are visited too.
  TXBDBFNTX t;
  Configure(t, path, TableOptions{});
  t.Open();
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string line = t.IsActiveRecordDeleted() ? "*" : " ";
    line += "|" + t.FieldByName("NAME")->AsString();
    TField* qty = t.FieldByName("QTY");
    // A blank QTY prints as empty, like the Python helper's None case.
    line += "|" + (qty->IsNull() ? std::string() : std::to_string(qty->AsInteger()));
    TField* price = t.FieldByName("PRICE");
    char p[32] = "";
    // Two decimals, so a stored 3 prints "3.00" and 2.25 prints "2.25"; a blank price leaves p
    // empty.
    if (!price->IsNull()) std::snprintf(p, sizeof p, "%.2f", price->AsFloat());
    line += "|" + std::string(p);
    TField* day = t.FieldByName("DAY");
    char d[16] = "";
    if (!day->IsNull()) {
      int y = 0, m = 0, dd = 0;
      // Splits the stored date into parts, so 2 January 2020 prints as "20200102".
      DecodeDate(day->AsDateTime(), y, m, dd);
      std::snprintf(d, sizeof d, "%04d%02d%02d", y, m, dd);
    }
    line += "|" + std::string(d);
    TField* ok = t.FieldByName("OK");
    // A blank logical prints "?", as None does in the Python helper and undef in the Perl one.
    line += std::string("|") + (ok->IsNull() ? "?" : ok->AsBoolean() ? "T" : "F");
    line += "|" + t.FieldByName("NOTE")->AsString();
    rows.push_back(line);
  }
  t.Close();
  // Sorting makes the dump independent of record order; a space (0x20) sorts before "*" (0x2A), so
  // live rows come first.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

void ExpectEveryReaderSees(const std::string& path, const std::string& want,
                           const std::string& when) {
  // EXPECT rather than ASSERT, so all four readers are reported even when one disagrees; `when`
  // names the stage in each failure message.
  EXPECT_EQ(EngineDump(path), want) << when << ": engine";
  EXPECT_EQ(Python(path, "dump_dbfread(sys.argv[1])\n"), want) << when << ": dbfread";
  EXPECT_EQ(Python(path, "dump_dbf(sys.argv[1])\n"), want) << when << ": python3-dbf";
  EXPECT_EQ(Perl(path, "dump_xbase($ARGV[0]);\n"), want) << when << ": Perl XBase";
}

// Sorts the expected rows and ends every line, the last one included, with a newline, so they
// compare equal to the sorted dumps.
std::string Lines(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

// How the other program's file is left before the engine opens it.
enum class Ending { AsWritten, NoEndByte, BytesAfterTheEnd };

// name is the prefix of the generated test name; python chooses the Python writers over the Perl
// ones.
struct Maker {
  const char* name;
  bool python;
};

class OutsideTable : public ::testing::TestWithParam<std::tuple<Maker, Ending>> {};

TEST_P(OutsideTable, EditedAppendedAndPackedByTheEngineLosesNothing) {
  // Each of the 6 combinations of maker and ending runs this whole sequence on a fresh directory.
  const auto [maker, ending] = GetParam();
  TempDir dir;
  const std::string path = dir.File("theirs.dbf");
  // 1506 characters in all, far longer than the "memo a" it replaces in record 1.
  const std::string grown = "grown " + std::string(1500, 'g');
  if (maker.python) {
    // The last argument [1] names a zero-based row to mark deleted, so row B is the one that shows
    // "*". Row C has an unknown OK and an empty note.
    ASSERT_EQ(Python(path,
                     "make(sys.argv[1], [('A', 1, 1.5, date(2020, 1, 2), True, 'memo a'), "
                     "('B', 2, 2.25, None, False, 'x' * 600), "
                     "('C', 3, 3.0, date(1999, 12, 31), None, '')], [1])\n"),
              "");
  } else {
    ASSERT_EQ(Perl(path,
                   "make($ARGV[0], [['A', 1, 1.5, '20200102', 1, 'memo a'], "
                   "['B', 2, 2.25, undef, 0, 'x' x 600], "
                   "['C', 3, 3, '19991231', undef, '']], [1]);\n"),
              "");
  }
  std::string bytes = ReadFileBytes(path);
  // The writer must have ended the file with the 0x1A end byte; only then do the two altered
  // endings differ from AsWritten.
  ASSERT_EQ(bytes.back(), '\x1a');
  if (ending == Ending::NoEndByte) bytes.pop_back();
  // Seven zero bytes after the end byte.
  if (ending == Ending::BytesAfterTheEnd) bytes += std::string(7, '\0');
  WriteFileBytes(path, bytes);
  // B is deleted and has no date; C prints "?" for its unknown OK and nothing for its empty note.
  std::vector<std::string> rows = {" |A|1|1.50|20200102|T|memo a",
                                   "*|B|2|2.25||F|" + std::string(600, 'x'),
                                   " |C|3|3.00|19991231|?|"};
  ExpectEveryReaderSees(path, Lines(rows), "as made");

  {
    TXBDBFNTX t;
    Configure(t, path, TableOptions{});
    t.Open();
    // Record numbers start at 1: record 1 is A, record 3 is C.
    t.SetRecNo(1);
    t.Edit();
    t.FieldByName("NOTE")->SetAsString(grown);
    t.Post();
    t.SetRecNo(3);
    t.Edit();
    t.FieldByName("NAME")->SetAsString("C2");
    t.FieldByName("QTY")->SetAsInteger(33);
    t.Post();
    // The appended D becomes record 4.
    t.Append();
    t.FieldByName("NAME")->SetAsString("D");
    t.FieldByName("QTY")->SetAsInteger(4);
    t.FieldByName("PRICE")->SetAsFloat(4.75);
    t.FieldByName("DAY")->SetAsDateTime(EncodeDate(2021, 3, 4));
    t.FieldByName("OK")->SetAsBoolean(true);
    t.FieldByName("NOTE")->SetAsString("from the engine");
    t.Post();
    t.SetRecNo(1);
    // Delete only marks A; the expected rows below still list it with "*" and its grown memo until
    // the pack.
    t.Delete();
    t.Close();
  }
  rows = {"*|A|1|1.50|20200102|T|" + grown, "*|B|2|2.25||F|" + std::string(600, 'x'),
          " |C2|33|3.00|19991231|?|", " |D|4|4.75|20210304|T|from the engine"};
  ExpectEveryReaderSees(path, Lines(rows), "edited");

  {
    TXBDBFNTX t;
    Configure(t, path, TableOptions{});
    t.Open();
    // Pack drops the two marked records, A and B, and leaves C2 and D.
    t.Pack();
    t.Close();
  }
  rows = {" |C2|33|3.00|19991231|?|", " |D|4|4.75|20210304|T|from the engine"};
  ExpectEveryReaderSees(path, Lines(rows), "packed");

  // The other program appends after the engine, and the engine after it.
  if (maker.python)
    ASSERT_EQ(
        Python(path, "append(sys.argv[1], [('E', 5, 5.5, date(2022, 5, 6), False, 'e' * 700)])\n"),
        "");
  else
    ASSERT_EQ(Perl(path, "append($ARGV[0], [['E', 5, 5.5, '20220506', 0, 'e' x 700]]);\n"), "");
  // E is added to the packed rows, so the check also proves the outside program wrote after the
  // engine's pack.
  rows.push_back(" |E|5|5.50|20220506|F|" + std::string(700, 'e'));
  ExpectEveryReaderSees(path, Lines(rows), "appended outside");
}

// Two makers times three endings give six tests, named by maker and then ending, e.g.
// "PythonNoEndByte".
INSTANTIATE_TEST_SUITE_P(MakersAndEndings, OutsideTable,
                         ::testing::Combine(::testing::Values(Maker{"Python", true},
                                                              Maker{"Perl", false}),
                                            ::testing::Values(Ending::AsWritten, Ending::NoEndByte,
                                                              Ending::BytesAfterTheEnd)),
                         [](const auto& info) {
                           // Maps each ending to its suffix, so the names read like
                           // "PerlAsWritten" or "PythonBytesAfterTheEnd".
                           const Ending e = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (e == Ending::AsWritten   ? "AsWritten"
                                   : e == Ending::NoEndByte ? "NoEndByte"
                                                            : "BytesAfterTheEnd");
                         });

// Every field but NAME and NOTE comes from qty. For qty 1 that is price 1.25, day 20240201 and OK
// true; qty 2 gives 2.25, 20240202 and false. qty must therefore be a valid February day.
void EngineAppend(const std::string& path, const std::string& name, int qty,
                  const std::string& note) {
  TXBDBFNTX t;
  Configure(t, path, TableOptions{});
  t.Open();
  t.Append();
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.FieldByName("PRICE")->SetAsFloat(qty + 0.25);
  t.FieldByName("DAY")->SetAsDateTime(EncodeDate(2024, 2, qty));
  t.FieldByName("OK")->SetAsBoolean(qty % 2 == 1);
  t.FieldByName("NOTE")->SetAsString(note);
  t.Post();
  t.Close();
}

// Perl XBase appends to a table the engine made (its memo file with the
// engine's header), between the engine's appends and after a memo grew.
TEST(OutsideTables, PerlXBaseAppendsToAnEngineTable) {
  TempDir dir;
  const std::string path = dir.File("ours.dbf");
  CreateTable(path,
              {{"NAME", 'C', 10, 0},
               {"QTY", 'N', 5, 0},
               {"PRICE", 'N', 8, 2},
               {"DAY", 'D', 8, 0},
               {"OK", 'L', 1, 0},
               {"NOTE", 'M', 10, 0}},
              TableOptions{});
  // Two appends by the engine give records 1 and 2.
  EngineAppend(path, "A", 1, "memo a");
  EngineAppend(path, "B", 2, std::string(600, 'x'));
  {
    TXBDBFNTX t;
    Configure(t, path, TableOptions{});
    t.Open();
    t.SetRecNo(1);
    t.Edit();
    // Grows record 1's memo from "memo a" to 1100 characters before the outside program writes.
    t.FieldByName("NOTE")->SetAsString(std::string(1100, 'g'));
    t.Post();
    t.Close();
  }
  ASSERT_EQ(Perl(path, "append($ARGV[0], [['E', 5, 5.5, '20220506', 0, 'e' x 700]]);\n"), "");
  // F has qty 6, so its price is 6.25, its day 20240206 and OK false, as the expected rows show.
  EngineAppend(path, "F", 6, "after the other program");
  ASSERT_EQ(Perl(path, "append($ARGV[0], [['G', 7, 7.75, '20230708', 1, 'last']]);\n"), "");
  ExpectEveryReaderSees(
      path,
      Lines({" |A|1|1.25|20240201|T|" + std::string(1100, 'g'),
             " |B|2|2.25|20240202|F|" + std::string(600, 'x'),
             " |E|5|5.50|20220506|F|" + std::string(700, 'e'),
             " |F|6|6.25|20240206|F|after the other program", " |G|7|7.75|20230708|T|last"}),
      "appended by both");
}

// The keys of an NTX file as Perl XBase lists them: "key|record" lines.
std::string PerlNtxListing(const std::string& ntx, char type) {
  // Lists each index in key order, one "key|record number" line per entry, with blanks trimmed
  // from both ends of the key. type tells XBase::Index whether keys are character ('C') or numeric
  // ('N').
  return RunScriptOn(ntx, "timeout 120 perl", ".list.pl",
                     "use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => '" +
                         std::string(1, type) +
                         "') or die XBase::Index->errstr; $i->prepare_select;\n"
                         "while (my ($k, $v) = $i->fetch) { $k =~ s/^\\s+|\\s+$//g; "
                         "print \"$k|$v\\n\" }\n");
}

// What the outside readers must see, as the engine reads the table: the
// listings of both indexes (every record of the file by key, deleted ones
// too, their keys stay in the index) and dbfread's dump of the records.
struct Expected {
  // by_name and by_qty are the expected index listings; records is the expected dbfread output.
  std::string by_name, by_qty, records;
};

Expected ExpectedListings(const std::string& dbf) {
  TXBDBFNTX t;
  Configure(t, dbf, TableOptions{});
  t.Open();
  // Pairs hold the key and the record number, so sorting orders by key and breaks any tie by
  // record number.
  std::vector<std::pair<std::string, int>> names;
  std::vector<std::pair<int, int>> amounts;
  std::string shown, deleted;
  for (t.First(); !t.Eof(); t.Next()) {
    const std::string name = t.FieldByName("NAME")->AsString();
    const int qty = t.FieldByName("QTY")->AsInteger();
    names.emplace_back(name, t.RecNo());
    amounts.emplace_back(qty, t.RecNo());
    (t.IsActiveRecordDeleted() ? deleted : shown) +=
        std::string(t.IsActiveRecordDeleted() ? "*" : " ") + "|'" + name + "'|" +
        std::to_string(qty) + "|'" + t.FieldByName("NOTE")->AsString() + "'\n";
  }
  t.Close();
  std::sort(names.begin(), names.end());
  // Sorting QTY as integers puts negative keys in numeric order, e.g. -2000 before -1997.
  std::sort(amounts.begin(), amounts.end());
  Expected out;
  for (const auto& [k, r] : names) out.by_name += k + "|" + std::to_string(r) + "\n";
  for (const auto& [k, r] : amounts)
    out.by_qty += std::to_string(k) + "|" + std::to_string(r) + "\n";
  // Live rows first and deleted rows after, each group in file order.
  out.records = shown + deleted;
  return out;
}

TEST(OutsideNtx, PerlXBaseListsTheKeysThroughEditsDeletesMemoGrowthAndPack) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf"), by_name = dir.File("byname.ntx"),
                    by_qty = dir.File("byqty.ntx");
  const std::vector<FieldSpec> fields = {
      {"NAME", 'C', 10, 0}, {"QTY", 'N', 7, 0}, {"NOTE", 'M', 10, 0}};
  {
    TXBDBFNTX t;
    Configure(t, dbf, TableOptions{});
    AddFieldDefs(t, fields);
    // Creates the table with two NTX bags, one keyed on NAME and one on QTY.
    for (const auto& [file, key] : {std::pair{by_name, "NAME"}, std::pair{by_qty, "QTY"}}) {
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(file);
      bag->AddOrder()->KeyExpresion = key;
    }
    t.CreateTable();
  }
  auto check = [&](const std::string& when) {
    const Expected want = ExpectedListings(dbf);
    EXPECT_EQ(PerlNtxListing(by_name, 'C'), want.by_name) << when;
    EXPECT_EQ(PerlNtxListing(by_qty, 'N'), want.by_qty) << when;
    EXPECT_EQ(DbfreadDump(dbf), want.records) << when;
  };
  TXBDBFNTX t;
  Configure(t, dbf, TableOptions{});
  // Attaches both index files so every later append, edit and pack keeps them current.
  for (const std::string& file : {by_name, by_qty})
    static_cast<TXBNTXIndex*>(t.Indexes()->Add())->SetNTXFileName(file);
  t.Open();
  // Unique keys in a scattered order, enough for trees of three levels.
  for (int i = 0; i < 1500; ++i) {
    // 7919 shares no factor with 1500, so k visits each of 0..1499 exactly once. i=1 gives k=419,
    // name "N100419" and QTY 419*3-2000 = -743. QTY spans -2000 to 2497.
    const int k = (i * 7919) % 1500;
    t.Append();
    t.FieldByName("NAME")->SetAsString("N" + std::to_string(100000 + k));
    t.FieldByName("QTY")->SetAsInteger(k * 3 - 2000);
    t.FieldByName("NOTE")->SetAsString("note " + std::to_string(k));
    t.Post();
  }
  t.Close();
  check("appended");

  t.Open();
  // Records 1, 8, 15 and so on, 215 in all, get keys beyond every earlier one: names starting "E"
  // and QTY from 5001. Their memos grow to 900+n characters.
  for (int n = 1; n <= 1500; n += 7) {  // new keys, a grown memo
    t.SetRecNo(n);
    t.Edit();
    t.FieldByName("NAME")->SetAsString("E" + std::to_string(200000 + n));
    t.FieldByName("QTY")->SetAsInteger(5000 + n);
    t.FieldByName("NOTE")->SetAsString(std::string(900 + n, 'm'));
    t.Post();
  }
  // Marks records 3, 8, 13 and so on; some, such as 8, were also edited above.
  for (int n = 3; n <= 1500; n += 5) {
    t.SetRecNo(n);
    t.Delete();
  }
  t.Close();
  check("edited and deleted");

  t.Open();
  // After the pack the listings must show the surviving records under their new numbers.
  t.Pack();
  t.Close();
  check("packed");
}

}  // namespace
}  // namespace dataset_test
