// Random tables exchanged with other dBase III programs, both ways. A seed
// makes a schema (C, N with and without decimals, D, L and M fields of every
// width the format and the other programs allow) and records of random
// values; the engine writes them (create, append, edit, memo growth, delete,
// recall, pack) and dbfread, python3-dbf and Perl XBase read every value
// back; python3-dbf and Perl XBase write them by their own habits and the
// engine reads every value, edits, appends and packs, and the other program
// reads the result and appends again. Each reader prints a record as a line:
// the deleted flag, then "|" and each value in one text form (below).
//
// The seeds are fixed: a run is deterministic. QUORVEL_OUTSIDE_SEEDS=n runs n
// seeds instead of the few of a normal run (a longer soak, by hand), from
// QUORVEL_OUTSIDE_FIRST_SEED on (1 when unset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// The text form of a value, the same from every reader:
// C   the text without its trailing blanks (escaped, below);
// N   empty when blank; without decimals the integer, with decimals the
//     number with exactly that many decimals;
// D   yyyymmdd, empty when blank;
// L   T, F, or ? when the byte is neither (blank, '?', and for the engine
//     any other byte: it takes only 'T' and 'F' as values);
// M   the text (escaped).
// Escaped: backslash, CR, LF and "|" become \\, \r, \n and \p. The lines are
// in cp1252 bytes, as the files hold them.
const char* kPythonHelpers =
    "import sys, dbf, dbfread\n"
    "from datetime import date\n"
    "B = lambda b: b.decode('cp1252')\n"
    "def esc(s):\n"
    "    return s.replace('\\\\', '\\\\\\\\').replace('\\r', '\\\\r').replace('\\n', '\\\\n')"
    ".replace('|', '\\\\p')\n"
    "def canon(kind, dec, v):\n"
    "    if kind == 'C': return esc((v or '').rstrip(' '))\n"
    "    if kind == 'N':\n"
    "        if v is None: return ''\n"
    "        return '%.*f' % (dec, v) if dec else str(int(v))\n"
    "    if kind == 'D': return '%04d%02d%02d' % (v.year, v.month, v.day) if v else ''\n"
    "    if kind == 'L': return '?' if v is None else ('T' if v else 'F')\n"
    "    return esc(v or '')\n"
    "def out(lines):\n"
    "    sys.stdout.buffer.write(''.join(l + '\\n' for l in lines).encode('cp1252'))\n"
    "def dump_dbfread(path):\n"
    "    t = dbfread.DBF(path, load=True, encoding='cp1252', char_decode_errors='strict')\n"
    "    fs = [(f.type, f.decimal_count) for f in t.fields]\n"
    "    rows = [(' ', r) for r in t.records] + [('*', r) for r in t.deleted]\n"
    "    out([flag + ''.join('|' + canon(k, d, v) for (k, d), v in zip(fs, r.values()))"
    " for flag, r in rows])\n"
    "def dump_dbf(path):\n"
    "    t = dbf.Table(path, codepage='cp1252')\n"
    "    t.open(dbf.READ_ONLY)\n"
    "    fs = []\n"
    "    for n in t.field_names:\n"
    "        i = t.field_info(n)\n"
    "        fs.append((chr(i[0]) if isinstance(i[0], int) else str(i[0])[0], i[2]))\n"
    "    out([('*' if dbf.is_deleted(r) else ' ') + ''.join('|' + canon(k, d, r[i])"
    " for i, (k, d) in enumerate(fs)) for r in t])\n"
    "    t.close()\n"
    "def dump_both(path):\n"
    "    dump_dbfread(path)\n"
    "    out(['--'])\n"
    "    dump_dbf(path)\n";

const char* kPerlHelpers =
    "use XBase;\n"
    "sub esc { my $s = shift; $s =~ s/\\\\/\\\\\\\\/g; $s =~ s/\\r/\\\\r/g; $s =~ s/\\n/\\\\n/g;\n"
    "  $s =~ s/\\|/\\\\p/g; $s }\n"
    "sub dump_xbase { my $t = XBase->new($_[0]) or die XBase->errstr;\n"
    "  my @types = $t->field_types; my @decs = $t->field_decimals;\n"
    "  for my $i (0 .. $t->last_record) {\n"
    "    my ($del, @v) = $t->get_record($i); my @c;\n"
    "    for my $j (0 .. $#v) { my ($k, $d, $x) = ($types[$j], $decs[$j], $v[$j]);\n"
    "      if ($k eq 'C') { $x //= ''; $x =~ s/ +$//; push @c, esc($x) }\n"
    "      elsif ($k eq 'N') { push @c, !defined $x || $x eq '' ? '' :\n"
    "        $d ? sprintf('%.*f', $d, $x) : $x =~ /^\\s*(-?\\d+)\\s*$/ ? $1 : sprintf('%.0f', $x) "
    "}\n"
    "      elsif ($k eq 'D') { push @c, !defined $x || $x eq '' ? '' : sprintf('%08d', $x) }\n"
    "      elsif ($k eq 'L') { push @c, !defined $x ? '?' : $x ? 'T' : 'F' }\n"
    "      else { push @c, esc($x // '') } }\n"
    "    print join('|', $del ? '*' : ' ', @c), \"\\n\";\n"
    "  }\n"
    "  $t->close; }\n";

std::string Python(const std::string& path, const std::string& body) {
  return RunScriptOn(path, "timeout 120 /usr/bin/python3", ".outside.py",
                     std::string(kPython3DbfWriters) + kPythonHelpers + body);
}

std::string Perl(const std::string& path, const std::string& body) {
  return RunScriptOn(path, "timeout 120 perl", ".outside.pl",
                     std::string(kPerlXBaseWriters) + kPerlHelpers + body);
}

struct Field {
  std::string name;
  char type;
  int len, dec;
};

// A record as the file holds it: the deleted flag and each value in the text
// form above, unescaped; an L value is the byte itself.
struct Row {
  bool deleted = false;
  std::vector<std::string> values;
};

struct Table {
  std::vector<Field> fields;
  std::vector<Row> rows;
};

enum class Writer { Engine, Python, Perl };

// Deterministic on every platform: no standard distribution is used.
class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(gen_() % static_cast<uint32_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::mt19937 gen_;
};

// Bytes of cp1252 that every reader decodes (the five undefined ones left
// out), among printable ASCII.
const std::string kHighBytes = "\x80\xe4\xe9\xf6\xfc\xdf\xc4\xd6\xdc\xa7\xb0\xe0\xe7\xf1\xbf";

char TextByte(Random& r) {
  const int k = r.Below(100);
  if (k < 8) return kHighBytes[r.Below(static_cast<int>(kHighBytes.size()))];
  if (k < 12) return "|\\'\""[r.Below(4)];
  return static_cast<char>(r.Between(0x20, 0x7e));
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A C value: python3-dbf drops leading blanks when it writes, so its values
// start with another byte.
std::string CharValue(Random& r, int len, Writer writer) {
  if (r.Chance(10)) return "";
  const int n = r.Chance(25) ? len : r.Between(1, len);
  std::string s;
  for (int i = 0; i < n; ++i) s += TextByte(r);
  if (writer == Writer::Python && s[0] == ' ') s[0] = 'x';
  return RightTrimmed(s);
}

// A memo value ends with the bytes 1A 1A. Perl XBase looks for the pair
// within one 512-byte block: a value of 511 bytes (or 1023, ...) has its pair
// across two blocks, and Perl XBase reads on past it into whatever follows,
// in files python3-dbf writes as in the engine's. No value has that length.
std::string AvoidingASplitEnd(std::string s) {
  if (s.size() % 512 == 511) s += 'z';
  return s;
}

// Memo lengths gather at the block boundaries of the memo file.
std::string MemoValue(Random& r) {
  if (r.Chance(15)) return "";
  static const int kAround[] = {511, 512, 1023, 1024, 1535};
  int n;
  switch (r.Below(4)) {
    case 0:
      n = r.Between(1, 60);
      break;
    case 1:
      n = kAround[r.Below(5)] + r.Between(-2, 2);
      break;
    case 2:
      n = r.Between(1, 3000);
      break;
    default:
      n = r.Between(60, 600);
  }
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (r.Chance(3)) {
      s += "\r\n";
      ++i;
    } else {
      s += TextByte(r);
    }
  }
  if (r.Chance(20)) s += "  ";  // trailing blanks are the value's own
  return AvoidingASplitEnd(s.empty() ? "m" : s);
}

// The widest integer part a number may have in N(len, dec): the sign, the
// point and the decimals take their places; python3-dbf keeps one place more
// free for a negative number with decimals. A number with decimals goes
// through a double in the engine and in every other reader, which carries 15
// digits exactly; an integer of the engine takes 64 bits, and every reader
// takes its digits as they are, but python3-dbf and Perl XBase write them
// through a double too.
int IntegerDigits(const Field& f, bool negative, Writer writer) {
  int n = f.len - (f.dec > 0 ? f.dec + 1 : 0) - (negative ? 1 : 0);
  if (negative && f.dec > 0 && writer == Writer::Python) --n;
  return std::min(n, f.dec == 0 && writer == Writer::Engine ? 19 : 15 - f.dec);
}

std::string NumberValue(Random& r, const Field& f, Writer writer) {
  if (r.Chance(10)) return "";
  bool negative = r.Chance(35);
  // With decimals the integer part is at least a 0.
  if (IntegerDigits(f, negative, writer) < 1) negative = false;
  const int most = IntegerDigits(f, negative, writer);
  if (most < 1) return "";
  const int digits = r.Chance(30) ? most : r.Between(1, most);
  const bool nines = r.Chance(20);
  std::string s;
  for (int i = 0; i < digits; ++i)
    s += nines ? '9'
               : static_cast<char>('0' + (i == 0 && digits > 1 ? r.Between(1, 9) : r.Below(10)));
  std::string frac;
  for (int i = 0; i < f.dec; ++i) frac += nines ? '9' : static_cast<char>('0' + r.Below(10));
  const bool zero = s.find_first_not_of('0') == std::string::npos &&
                    frac.find_first_not_of('0') == std::string::npos;
  if (digits == 19) {  // within the 64 bits
    static const std::string kMost = "9223372036854775807";
    if (s > kMost) s = kMost;
  }
  if (negative && !zero) s = "-" + s;
  return f.dec > 0 ? s + "." + frac : s;
}

// Perl XBase writes a date as a number: the year 74 goes into the file as
// "  741231", which is no date of the format (the engine reads it as blank,
// the others as the year 74). Its years start at 1000.
std::string DateValue(Random& r, Writer writer) {
  if (r.Chance(15)) return "";
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y, m, d;
  switch (r.Below(5)) {
    case 0: {  // a leap day or the days around it
      static const int kYears[] = {2000, 2024, 1904, 4, 9996, 1600};
      y = kYears[r.Below(6)];
      m = 2;
      d = r.Between(28, 29);
      break;
    }
    case 1:  // the ends of the range
      y = r.Chance(50) ? r.Between(1, 99) : r.Between(9900, 9999);
      m = r.Chance(50) ? 1 : 12;
      d = m == 1 ? 1 : 31;
      break;
    default:
      y = r.Between(1900, 2100);
      m = r.Between(1, 12);
      d = r.Between(1, kDays[m - 1]);
  }
  if (writer == Writer::Perl && y < 1000) y += 1000;  // a leap year stays one
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

std::string LogicalValue(Random& r) { return std::string(1, "TF "[r.Below(3)]); }

std::string Value(Random& r, const Field& f, Writer writer) {
  switch (f.type) {
    case 'C':
      return CharValue(r, f.len, writer);
    case 'N':
      return NumberValue(r, f, writer);
    case 'D':
      return DateValue(r, writer);
    case 'L':
      return LogicalValue(r);
    default:
      return MemoValue(r);
  }
}

int FieldWidth(const Field& f) { return f.type == 'M' ? 10 : f.len; }

// Up to the 128 fields and the 4000-byte records of the format.
std::vector<Field> RandomSchema(Random& r, Writer writer) {
  const int count = r.Chance(70)   ? r.Between(1, 12)
                    : r.Chance(70) ? r.Between(13, 60)
                                   : r.Between(61, 128);
  std::vector<Field> fields;
  std::set<std::string> names;
  int record = 1;
  while (static_cast<int>(fields.size()) < count) {
    Field f;
    const int len = r.Between(1, 10);
    static const char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    f.name = kFirst[r.Below(26)];
    while (static_cast<int>(f.name.size()) < len) f.name += kRest[r.Below(37)];
    if (!names.insert(f.name).second) continue;
    const int k = r.Below(100);
    f.type = k < 35 ? 'C' : k < 65 ? 'N' : k < 75 ? 'D' : k < 85 ? 'L' : 'M';
    f.dec = 0;
    if (f.type == 'C') {
      f.len = r.Chance(15)   ? 254
              : r.Chance(20) ? 1
              : r.Chance(50) ? r.Between(1, 20)
                             : r.Between(1, 254);
    } else if (f.type == 'N') {
      // python3-dbf makes widths 1 to 19 (it reads 20) and at most width - 2
      // decimals.
      f.len = r.Chance(20) ? (writer == Writer::Python ? 19 : r.Between(19, 20)) : r.Between(1, 19);
      if (f.len >= 3 && r.Chance(50)) f.dec = r.Between(1, std::min(f.len - 2, 14));
    } else {
      f.len = f.type == 'D' ? 8 : f.type == 'L' ? 1 : 10;
    }
    if (record + FieldWidth(f) > 4000) break;
    record += FieldWidth(f);
    fields.push_back(f);
  }
  return fields;
}

// Mostly a few records; now and then enough for several blocks of the
// engine's read cache.
int RowCount(Random& r) { return r.Chance(85) ? r.Between(0, 20) : r.Between(21, 120); }

Row RandomRow(Random& r, const std::vector<Field>& fields, Writer writer) {
  Row row;
  for (const Field& f : fields) row.values.push_back(Value(r, f, writer));
  return row;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '|')
      out += "\\p";
    else
      out += c;
  }
  return out;
}

// The line a reader prints for a row; the engine takes only 'T' and 'F' as
// logical values, the other readers also 't', 'f', 'Y', 'y', 'N' and 'n'.
std::string Line(const Table& t, const Row& row, bool engine) {
  std::string line = row.deleted ? "*" : " ";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const std::string& v = row.values[i];
    line += "|";
    switch (t.fields[i].type) {
      case 'C':
      case 'M':
        line += Escaped(v);
        break;
      case 'L': {
        const char c = v[0];
        if (c == 'T' || (!engine && (c == 't' || c == 'Y' || c == 'y')))
          line += "T";
        else if (c == 'F' || (!engine && (c == 'f' || c == 'N' || c == 'n')))
          line += "F";
        else
          line += "?";
        break;
      }
      default:
        line += v;
    }
  }
  return line + "\n";
}

// What a reader prints: every row in file order; dbfread lists the live
// rows first, then the deleted ones.
std::string Expected(const Table& t, bool engine, bool live_first = false) {
  std::string live, deleted;
  for (const Row& row : t.rows)
    (live_first && row.deleted ? deleted : live) += Line(t, row, engine);
  return live + deleted;
}

// The engine's lines for the table at `path`.
std::string EngineDump(const std::string& path, const Table& t) {
  TXBDBFNTX table;
  Configure(table, path, TableOptions{});
  table.Open();
  std::string out;
  for (table.First(); !table.Eof(); table.Next()) {
    out += table.IsActiveRecordDeleted() ? "*" : " ";
    for (const Field& f : t.fields) {
      TField* field = table.FieldByName(f.name);
      out += "|";
      if (field->IsNull()) {
        if (f.type == 'L') out += "?";
        continue;
      }
      char buf[64];
      switch (f.type) {
        case 'C':
        case 'M':
          out += Escaped(field->AsString());
          break;
        case 'N':
          if (f.dec > 0)
            std::snprintf(buf, sizeof buf, "%.*f", f.dec, field->AsFloat());
          else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(field->AsLargeInt()));
          out += buf;
          break;
        case 'D': {
          int y = 0, m = 0, d = 0;
          DecodeDate(field->AsDateTime(), y, m, d);
          std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
          out += buf;
          break;
        }
        default:
          out += field->AsBoolean() ? "T" : "F";
      }
    }
    out += "\n";
  }
  table.Close();
  return out;
}

std::vector<std::string> SplitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A reader's lines against the expected ones; a difference is shown as the
// first record and field where they part, with the field's definition.
void ExpectLines(const Table& t, const std::string& got, const std::string& want,
                 const std::string& who) {
  if (got == want) return;
  const std::vector<std::string> g = SplitOn(got, '\n'), w = SplitOn(want, '\n');
  for (size_t n = 0; n < std::max(g.size(), w.size()); ++n) {
    const std::string gl = n < g.size() ? g[n] : "(none)", wl = n < w.size() ? w[n] : "(none)";
    if (gl == wl) continue;
    const std::vector<std::string> gv = SplitOn(gl, '|'), wv = SplitOn(wl, '|');
    for (size_t i = 0; i < std::max(gv.size(), wv.size()); ++i) {
      const std::string a = i < gv.size() ? gv[i] : "(none)", b = i < wv.size() ? wv[i] : "(none)";
      if (a == b) continue;
      std::string field = "deleted flag";
      if (i > 0 && i <= t.fields.size()) {
        const Field& f = t.fields[i - 1];
        field =
            f.name + " " + f.type + "(" + std::to_string(f.len) + "," + std::to_string(f.dec) + ")";
      }
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      const size_t from = at < 20 ? 0 : at - 20;
      ADD_FAILURE() << who << ": line " << n + 1 << ", " << field << ": read " << a.size()
                    << " bytes, expected " << b.size() << ", apart from byte " << at << ": read \""
                    << a.substr(from, 60) << "\", expected \"" << b.substr(from, 60) << "\"";
      return;
    }
    ADD_FAILURE() << who << ": line " << n + 1 << " differs: \"" << gl << "\", expected \"" << wl
                  << "\"";
    return;
  }
}

void ExpectEveryReaderSees(const std::string& path, const Table& t, const std::string& when) {
  ExpectLines(t, EngineDump(path, t), Expected(t, true), when + ": engine");
  const std::string both = Python(path, "dump_both(sys.argv[1])\n");
  // The line "--" between the two dumps (a record's line starts with its
  // flag, and a value may end with "--").
  size_t split = 0;
  if (both.compare(0, 3, "--\n") != 0) {
    split = both.find("\n--\n");
    ASSERT_NE(split, std::string::npos) << when << ": " << both;
    ++split;
  }
  ExpectLines(t, both.substr(0, split), Expected(t, false, true), when + ": dbfread");
  ExpectLines(t, both.substr(split + 3), Expected(t, false), when + ": python3-dbf");
  ExpectLines(t, Perl(path, "dump_xbase($ARGV[0]);\n"), Expected(t, false), when + ": Perl XBase");
}

// Stores one value into the engine's field, blank values as null, and
// answers the value the record then holds.
std::string Store(TXBDBFNTX& table, const Field& f, const std::string& v) {
  TField* field = table.FieldByName(f.name);
  if (v.empty() || (f.type == 'L' && v != "T" && v != "F")) {
    field->Clear();
    return f.type == 'L' ? " " : "";
  }
  switch (f.type) {
    case 'C':
    case 'M':
      field->SetAsString(v);
      break;
    case 'N':
      if (f.dec > 0)
        field->SetAsFloat(std::strtod(v.c_str(), nullptr));
      else
        field->SetAsLargeInt(std::strtoll(v.c_str(), nullptr, 10));
      break;
    case 'D':
      field->SetAsDateTime(EncodeDate(std::atoi(v.substr(0, 4).c_str()),
                                      std::atoi(v.substr(4, 2).c_str()),
                                      std::atoi(v.substr(6, 2).c_str())));
      break;
    default:
      field->SetAsBoolean(v == "T");
  }
  return v;
}

void EngineAppend(TXBDBFNTX& table, Table& t, Row row) {
  table.Append();
  for (size_t i = 0; i < t.fields.size(); ++i)
    row.values[i] = Store(table, t.fields[i], row.values[i]);
  table.Post();
  t.rows.push_back(row);
}

// The engine edits some fields of some records (memos grow), appends,
// deletes and recalls.
void EngineEdits(const std::string& path, Table& t, Random& r) {
  TXBDBFNTX table;
  Configure(table, path, TableOptions{});
  table.Open();
  const int edits = t.rows.empty() ? 0 : r.Between(1, 8);
  for (int e = 0; e < edits; ++e) {
    const int n = r.Below(static_cast<int>(t.rows.size()));
    table.SetRecNo(n + 1);
    table.Edit();
    for (size_t i = 0; i < t.fields.size(); ++i) {
      if (!r.Chance(40)) continue;
      const Field& f = t.fields[i];
      std::string v = Value(r, f, Writer::Engine);
      if (f.type == 'M' && r.Chance(50))
        v = AvoidingASplitEnd(t.rows[n].values[i] + MemoValue(r));  // grows
      t.rows[n].values[i] = Store(table, f, v);
    }
    table.Post();
  }
  const int appends = r.Between(0, 4);
  for (int a = 0; a < appends; ++a) EngineAppend(table, t, RandomRow(r, t.fields, Writer::Engine));
  for (size_t n = 0; n < t.rows.size(); ++n) {
    if (!r.Chance(25)) continue;
    table.SetRecNo(static_cast<int>(n) + 1);
    const bool deleted = !t.rows[n].deleted;
    table.WriteDeletedFlag(deleted);
    t.rows[n].deleted = deleted;
  }
  table.Close();
}

void EnginePack(const std::string& path, Table& t) {
  TXBDBFNTX table;
  Configure(table, path, TableOptions{});
  table.Open();
  table.Pack();
  table.Close();
  std::vector<Row> kept;
  for (const Row& row : t.rows)
    if (!row.deleted) kept.push_back(row);
  t.rows = kept;
}

// A byte string in a Python or Perl source: every byte other than a letter,
// a digit or a blank as \xNN.
std::string Literal(const std::string& s, bool python) {
  std::string out = python ? "B(b'" : "\"";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == ' ') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, python ? "\\x%02x" : "\\x{%02x}", c);
      out += buf;
    }
  }
  return out + (python ? "')" : "\"");
}

// A row as a Python tuple or a Perl array of the writer's values.
std::string ScriptRow(const Table& t, const Row& row, bool python) {
  const std::string none = python ? "None" : "undef";
  std::string out = python ? "(" : "[";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const std::string& v = row.values[i];
    switch (t.fields[i].type) {
      case 'C':
      case 'M':
        out += Literal(v, python);
        break;
      case 'N':
        out += v.empty() ? none : python ? v : "'" + v + "'";
        break;
      case 'D':
        out += v.empty() ? none
               : !python ? "'" + v + "'"
                         : "date(" + std::to_string(std::atoi(v.substr(0, 4).c_str())) + ", " +
                               std::to_string(std::atoi(v.substr(4, 2).c_str())) + ", " +
                               std::to_string(std::atoi(v.substr(6, 2).c_str())) + ")";
        break;
      default:
        out += v == "T" ? (python ? "True" : "1") : v == "F" ? (python ? "False" : "0") : none;
    }
    out += ", ";
  }
  return out + (python ? ")" : "]");
}

std::string ScriptRows(const Table& t, const std::vector<Row>& rows, bool python) {
  std::string out = "[";
  for (const Row& row : rows) out += ScriptRow(t, row, python) + ",\n";
  return out + "]";
}

std::string DeletedList(const Table& t) {
  std::string out = "[";
  for (size_t i = 0; i < t.rows.size(); ++i)
    if (t.rows[i].deleted) out += std::to_string(i) + ", ";
  return out + "]";
}

// The other program makes the table with the schema and the rows.
void OutsideMake(Writer writer, const std::string& path, const Table& t) {
  if (writer == Writer::Python) {
    std::string spec;
    for (const Field& f : t.fields) {
      if (!spec.empty()) spec += "; ";
      spec += f.name + " " + f.type;
      if (f.type == 'C') spec += "(" + std::to_string(f.len) + ")";
      if (f.type == 'N') spec += "(" + std::to_string(f.len) + "," + std::to_string(f.dec) + ")";
    }
    ASSERT_EQ(Python(path, "make_table(sys.argv[1], '" + spec + "', " +
                               ScriptRows(t, t.rows, true) + ", " + DeletedList(t) + ")\n"),
              "");
  } else {
    std::string names, types, lens, decs;
    for (const Field& f : t.fields) {
      names += "'" + f.name + "', ";
      types += std::string("'") + f.type + "', ";
      lens += std::to_string(FieldWidth(f)) + ", ";
      decs += std::to_string(f.dec) + ", ";
    }
    ASSERT_EQ(Perl(path, "make_table($ARGV[0], [" + names + "], [" + types + "], [" + lens +
                             "], [" + decs + "], " + ScriptRows(t, t.rows, false) + ", " +
                             DeletedList(t) + ");\n"),
              "");
  }
}

void OutsideAppend(Writer writer, const std::string& path, Table& t, Random& r) {
  std::vector<Row> rows;
  const int n = r.Between(1, 3);
  for (int i = 0; i < n; ++i) rows.push_back(RandomRow(r, t.fields, writer));
  if (writer == Writer::Python)
    ASSERT_EQ(Python(path, "append(sys.argv[1], " + ScriptRows(t, rows, true) + ")\n"), "");
  else
    ASSERT_EQ(Perl(path, "append($ARGV[0], " + ScriptRows(t, rows, false) + ");\n"), "");
  for (Row& row : rows) t.rows.push_back(row);
}

std::vector<uint32_t> Seeds() {
  int count = 3;
  uint32_t first = 1;
  if (const char* s = std::getenv("QUORVEL_OUTSIDE_SEEDS")) count = std::atoi(s);
  if (const char* s = std::getenv("QUORVEL_OUTSIDE_FIRST_SEED"))
    first = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  std::vector<uint32_t> seeds;
  for (int i = 0; i < count; ++i) seeds.push_back(first + static_cast<uint32_t>(i));
  return seeds;
}

TEST(OutsideRandomTables, WrittenByTheEngineEveryReaderSeesEveryValue) {
  for (uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random r(seed);
    TempDir dir;
    const std::string path = dir.File("ours.dbf");
    Table t;
    t.fields = RandomSchema(r, Writer::Engine);
    std::vector<FieldSpec> specs;
    for (const Field& f : t.fields) specs.push_back({f.name.c_str(), f.type, f.len, f.dec});
    CreateTable(path, specs, TableOptions{});
    {
      TXBDBFNTX table;
      Configure(table, path, TableOptions{});
      table.Open();
      const int rows = RowCount(r);
      for (int i = 0; i < rows; ++i) EngineAppend(table, t, RandomRow(r, t.fields, Writer::Engine));
      table.Close();
    }
    ExpectEveryReaderSees(path, t, "appended");
    EngineEdits(path, t, r);
    ExpectEveryReaderSees(path, t, "edited");
    EnginePack(path, t);
    ExpectEveryReaderSees(path, t, "packed");
    // Both writers append to the engine's table and memo file.
    OutsideAppend(Writer::Python, path, t, r);
    OutsideAppend(Writer::Perl, path, t, r);
    ExpectEveryReaderSees(path, t, "appended outside");
    if (::testing::Test::HasFailure()) return;
  }
}

// How the other program's file is left before the engine opens it.
enum class Ending { AsWritten, NoEndByte, BytesAfterTheEnd };

// The engine writes back the other program's header as it was (its date, its
// reserved bytes, its descriptors) but for the record count. Of the memo
// file's header only the first word (the next free block) changes, until
// Pack makes a new memo file with the engine's own header.
void ExpectHeadersKept(const std::string& path, const std::string& made, const std::string& dbt,
                       const std::string& memo_header, const std::string& when) {
  const int header = static_cast<unsigned char>(made[8]) | static_cast<unsigned char>(made[9]) << 8;
  std::string now = ReadFileBytes(path).substr(0, header), was = made.substr(0, header);
  now.replace(4, 4, 4, '\0');
  was.replace(4, 4, 4, '\0');
  EXPECT_EQ(now, was) << when << ": table header";
  const std::string memo_now = ReadFileBytes(dbt).substr(0, 512);
  if (memo_header.size() >= 4 && memo_now.size() >= 4 && when != "packed")
    EXPECT_EQ(memo_now.substr(4), memo_header.substr(4)) << when << ": memo header";
}

void OutsideWritesTheEngineEdits(Writer writer) {
  for (uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random r(seed * 7919 + (writer == Writer::Python ? 1 : 2));
    TempDir dir;
    const std::string path = dir.File("theirs.dbf");
    Table t;
    t.fields = RandomSchema(r, writer);
    const int rows = RowCount(r);
    for (int i = 0; i < rows; ++i) {
      t.rows.push_back(RandomRow(r, t.fields, writer));
      t.rows.back().deleted = r.Chance(20);
    }
    OutsideMake(writer, path, t);
    if (::testing::Test::HasFailure()) return;
    // The file as other programs leave it: the logical bytes they also take
    // as values, an end byte missing or bytes after it.
    std::string bytes = ReadFileBytes(path);
    const int header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9])
                                                                  << 8;
    const int record = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11])
                                                                   << 8;
    for (size_t n = 0; n < t.rows.size(); ++n) {
      int offset = 1;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const Field& f = t.fields[i];
        if (f.type == 'L' && r.Chance(30)) {
          const char c = "tfYyNn?"[r.Below(7)];
          bytes[header + n * record + offset] = c;
          t.rows[n].values[i] = std::string(1, c);
        }
        offset += FieldWidth(f);
      }
    }
    const Ending ending = static_cast<Ending>(r.Below(3));
    EXPECT_EQ(bytes.back(), '\x1a');
    if (ending == Ending::NoEndByte) bytes.pop_back();
    // Fewer bytes than a record after the end byte: no record more.
    if (ending == Ending::BytesAfterTheEnd && record > 2)
      bytes += std::string(r.Between(1, record - 2), '\0');
    WriteFileBytes(path, bytes);
    // A blank logical byte and '?' both read as unknown.
    ExpectEveryReaderSees(path, t, "as made");
    const std::string dbt = path.substr(0, path.size() - 4) + ".dbt";
    const std::string memo_header = ReadFileBytes(dbt).substr(0, 512);
    EngineEdits(path, t, r);
    ExpectEveryReaderSees(path, t, "edited");
    ExpectHeadersKept(path, bytes, dbt, memo_header, "edited");
    EnginePack(path, t);
    ExpectEveryReaderSees(path, t, "packed");
    ExpectHeadersKept(path, bytes, dbt, memo_header, "packed");
    OutsideAppend(writer, path, t, r);
    ExpectEveryReaderSees(path, t, "appended outside");
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(OutsideRandomTables, WrittenByPython3DbfTheEngineReadsEditsAndPacks) {
  OutsideWritesTheEngineEdits(Writer::Python);
}

TEST(OutsideRandomTables, WrittenByPerlXBaseTheEngineReadsEditsAndPacks) {
  OutsideWritesTheEngineEdits(Writer::Perl);
}

}  // namespace
}  // namespace dataset_test
