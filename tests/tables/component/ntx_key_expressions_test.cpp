// Key expressions as other Clipper-family programs store them in NTX
// headers: field names and functions in any case, spaces, text, numeric,
// date and logical keys, concatenations of kinds, STR with widths and
// decimals, the text functions, IIF, DESCEND, a FOR condition, the unique
// and descending flags. Each file is written page by page holding the keys
// that the expression gives for each record (worked out here, on their
// own, from the language's rules); the engine opening it computes the same
// keys: it finds every record's item, walks the same order as Perl XBase,
// passes VerifyIndex, keeps the file right through edits, deletes, appends
// and Pack, and Reindex rebuilds the same keys under the same header.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "platform/db/date_time.h"
#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/ntx_foreign_file.h"
#include "tests/tables/component/ntx_items.h"

namespace dataset_test {
namespace {

// One record of the table NAME C(10), CITY C(8), AMT N(8,2), QTY N(5,0),
// BORN D, OK L. Blank fields: empty texts, `born` 0, `ok` -1.
struct Rec {
  std::string name, city;
  long cents = 0;  // AMT in hundredths
  int qty = 0;
  int y = 0, m = 0, d = 0;  // BORN; y 0: blank
  int ok = -1;
};

std::string Pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// A number key: |v| in fixed notation with `dec` decimals, zero-padded on the
// left to `w` (w times "0" with the point kept when wider), each character
// mapped to 92 - c for a negative value. `v` is given in units of 10^-dec.
std::string NumberKey(long units, int w, int dec) {
  const long mag = std::labs(units);
  std::string digits = std::to_string(mag);
  if (dec > 0) {
    if (digits.size() <= size_t(dec)) digits.insert(0, size_t(dec) + 1 - digits.size(), '0');
    digits.insert(digits.size() - size_t(dec), ".");
  }
  std::string key;
  if (digits.size() > size_t(w)) {
    key.assign(size_t(w), '0');
    if (dec > 0) key[size_t(w - dec - 1)] = '.';
    return key;
  }
  key = std::string(size_t(w) - digits.size(), '0') + digits;
  if (units < 0)
    for (char& c : key) c = char(92 - c);
  return key;
}

// STR(units * 10^-dec, w, dec): right-aligned in w, longer when it needs more.
std::string Str(long units, int w, int dec) {
  std::string s = std::to_string(std::labs(units));
  if (dec > 0) {
    if (s.size() <= size_t(dec)) s.insert(0, size_t(dec) + 1 - s.size(), '0');
    s.insert(s.size() - size_t(dec), ".");
  }
  if (units < 0) s.insert(0, "-");
  if (s.size() < size_t(w)) s.insert(0, size_t(w) - s.size(), ' ');
  return s;
}

// AMT (hundredths) in tenths: the decimal the field holds rounded half up
// (72.05 gives 72.1 though its nearest double lies below the half).
long Tenths(long cents) { return (cents < 0 ? -1 : 1) * ((std::labs(cents) + 5) / 10); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string Dtos(const Rec& r) {
  if (r.y == 0) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", r.y, r.m, r.d);
  return buf;
}

// Days from 30 December 1899 to the record's date.
long Days(const Rec& r) { return long(EncodeDate(r.y, r.m, r.d)); }

std::string Truncated(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

struct ExprCase {
  const char* expression;
  int key_size;
  int decimals;
  std::function<std::string(const Rec&)> key;
  bool desc = false;
  bool unique = false;
  const char* for_expression = "";
  std::function<bool(const Rec&)> in_for = nullptr;
};

std::vector<ExprCase> Cases() {
  auto name = [](const Rec& r) { return Pad(r.name, 10); };
  auto city = [](const Rec& r) { return Pad(r.city, 8); };
  std::vector<ExprCase> c;
  c.push_back({"NAME", 10, 0, name});
  c.push_back(
      {"upper( name )+city", 18, 0, [=](const Rec& r) { return Upper(name(r)) + city(r); }});
  c.push_back({" Upper(NAME) + DToS( born ) ", 18, 0,
               [=](const Rec& r) { return Upper(name(r)) + Dtos(r); }});
  c.push_back({"LOWER(NAME)+UPPER(CITY)", 18, 0, [=](const Rec& r) {
                 std::string k = name(r);
                 for (char& ch : k)
                   if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
                 return k + Upper(city(r));
               }});
  c.push_back({"AMT", 8, 2, [](const Rec& r) { return NumberKey(r.cents, 8, 2); }});
  c.push_back({"qty", 5, 0, [](const Rec& r) { return NumberKey(r.qty, 5, 0); }});
  c.push_back({"BORN", 8, 0, Dtos});
  c.push_back({"OK", 1, 0, [](const Rec& r) { return std::string(r.ok == 1 ? "T" : "F"); }, true});
  c.push_back(
      {"STR(AMT,10,2)+NAME", 20, 0, [=](const Rec& r) { return Str(r.cents, 10, 2) + name(r); }});
  c.push_back({"str(amt,7,1)", 7, 0, [](const Rec& r) { return Str(Tenths(r.cents), 7, 1); }});
  c.push_back({"STR(QTY,3)", 3, 0, [](const Rec& r) { return Truncated(Str(r.qty, 3, 0), 3); }});
  c.push_back({"STR(QTY)+STR(AMT)", 13, 0,
               [](const Rec& r) { return Str(r.qty, 5, 0) + Str(r.cents, 8, 2); }});
  c.push_back({"SUBSTR(NAME,2,3)+LEFT(CITY,2)+RIGHT(NAME,2)", 7, 0, [=](const Rec& r) {
                 return name(r).substr(1, 3) + city(r).substr(0, 2) + name(r).substr(8, 2);
               }});
  // Trimmed parts: the width a blank record gives (TRIM of blanks is empty)
  // is the key size; longer keys are cut to it.
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  c.push_back({"TRIM(NAME)+CITY", 8, 0,
               [=](const Rec& r) { return (trim(name(r)) + city(r)).substr(0, 8); }});
  c.push_back({"AllTrim(CITY)+Upper(NAME)", 10, 0, [=](const Rec& r) {
                 std::string lead = trim(city(r));
                 lead.erase(0, lead.find_first_not_of(' '));
                 return (lead + Upper(name(r))).substr(0, 10);
               }});
  c.push_back({"IIF(OK,'Y','N')+NAME", 11, 0,
               [=](const Rec& r) { return std::string(r.ok == 1 ? "Y" : "N") + name(r); }});
  c.push_back({"DESCEND(NAME)", 10, 0, [=](const Rec& r) {
                 std::string k = name(r);
                 for (char& ch : k) ch = char(256 - static_cast<unsigned char>(ch));
                 return k;
               }});
  c.push_back({"DESCEND(BORN)", 10, 0, [](const Rec& r) {
                 return NumberKey(r.y == 0 ? 5231808 : 2816789 - Days(r), 10, 0);
               }});
  c.push_back({"STRZERO(QTY,6)", 6, 0, [](const Rec& r) {
                 std::string s = std::to_string(r.qty);
                 return std::string(6 - s.size(), '0') + s;
               }});
  c.push_back(
      {"QTY+AMT", 9, 2, [](const Rec& r) { return NumberKey(r.qty * 100L + r.cents, 9, 2); }});
  c.push_back({"NAME+CITY", 18, 0, [=](const Rec& r) { return name(r) + city(r); }, true});
  c.push_back({"CITY", 8, 0, city, false, true});
  c.push_back({"UPPER(NAME)", 10, 0, [=](const Rec& r) { return Upper(name(r)); }, false, false,
               "AMT > 0.5 .AND. OK", [](const Rec& r) { return r.cents > 50 && r.ok == 1; }});
  c.push_back(
      {"STR(AMT * 1.5, 12, 3)", 12, 0, [](const Rec& r) { return Str(r.cents * 15, 12, 3); }});
  return c;
}

class NtxKeyExpressions : public ::testing::Test {
 protected:
  Rec RandomRec() {
    static const char* kNames[] = {"smith",  "Smith", "JONES", "o'brien",  "Mc Gill", "ab",
                                   "ZETA-7", "x",     "",      "Walker",   "walker",  "lira",
                                   "LIRA",   "i\xfd", "\xddi", "M\xfcller"};
    static const char* kCities[] = {"Paris", "ROME", "", "new york", "Graz", "a"};
    Rec r;
    r.name = kNames[rng_() % std::size(kNames)];
    if (rng_() % 3 == 0) r.name += std::to_string(rng_() % 100);
    r.city = kCities[rng_() % std::size(kCities)];
    r.cents = long(rng_() % 2000000) - 300000;  // -3000.00 .. 16999.99
    if (rng_() % 9 == 0) r.cents = 0;
    r.qty = int(rng_() % 11000) - 999;  // -999 .. 9999 (STR(QTY,3) too wide)
    if (rng_() % 6 != 0) {
      r.y = 1890 + int(rng_() % 200);
      r.m = 1 + int(rng_() % 12);
      r.d = 1 + int(rng_() % 28);
    }
    r.ok = int(rng_() % 3) - 1;
    return r;
  }

  void Put(TXBDBFNTX& t, const Rec& r) {
    t.FieldByName("NAME")->SetAsString(r.name);
    t.FieldByName("CITY")->SetAsString(r.city);
    t.FieldByName("AMT")->SetAsFloat(double(r.cents) / 100.0);
    t.FieldByName("QTY")->SetAsInteger(r.qty);
    if (r.y != 0)
      t.FieldByName("BORN")->SetAsDateTime(EncodeDate(r.y, r.m, r.d));
    else
      t.FieldByName("BORN")->Clear();
    if (r.ok >= 0)
      t.FieldByName("OK")->SetAsBoolean(r.ok == 1);
    else
      t.FieldByName("OK")->Clear();
  }

  void MakeTable(int records) {
    TXBDBFNTX t;
    Configure(t, dbf_, {});
    AddFieldDefs(t, {{"NAME", 'C', 10, 0},
                     {"CITY", 'C', 8, 0},
                     {"AMT", 'N', 8, 2},
                     {"QTY", 'N', 5, 0},
                     {"BORN", 'D', 8, 0},
                     {"OK", 'L', 1, 0}});
    t.CreateTable();
    t.Open();
    recs_.clear();
    for (int i = 0; i < records; ++i) {
      Rec r = RandomRec();
      t.Append();
      Put(t, r);
      t.Post();
      recs_.push_back(r);
    }
    t.Close();
    deleted_.assign(recs_.size(), false);
  }

  // The items the index holds for the records as they stand when it is
  // built: in key order, equal keys by record number; a unique index keeps
  // the first record of each key.
  Items Built(const ExprCase& c) const {
    Items items;
    std::set<std::string> seen;
    for (size_t i = 0; i < recs_.size(); ++i) {
      if (c.in_for && !c.in_for(recs_[i])) continue;
      const std::string k = c.key(recs_[i]);
      EXPECT_EQ(k.size(), size_t(c.key_size)) << c.expression << " (the model)";
      if (c.unique && !seen.insert(k).second) continue;
      items.emplace_back(k, uint32_t(i + 1));
    }
    return Ordered(c, items);
  }

  static Items Ordered(const ExprCase& c, Items items) {
    std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return c.desc ? a.first > b.first : a.first < b.first;
      return a.second < b.second;
    });
    return items;
  }

  TXBNTXIndex* Open(TXBDBFNTX& t) { return OpenWithNtx(t, dbf_, ntx_); }

  // The index holds exactly `want` (equal keys in any record order), finds
  // each item by key and record number and each key at its first item, and
  // VerifyIndex, which evaluates every record's key, passes.
  void Expect(const ExprCase& c, TXBNTXIndex* index, const Items& want, const std::string& what) {
    EXPECT_EQ(FirstDifference(Ordered(c, WalkNtx(index)), want), "") << what << ", forwards";
    EXPECT_EQ(FirstDifference(Ordered(c, WalkNtx(index, false)), want), "")
        << what << ", backwards";
    int missing = 0, first_wrong = 0;
    std::string example;
    for (size_t i = 0; i < want.size(); ++i) {
      const auto& [key, r] = want[i];
      if (index->FindKey(key, false, false, r) != r) {
        if (missing++ == 0) example = "\"" + key + "\" " + std::to_string(r);
      }
      const uint32_t found = index->FindKey(key, false, false, 0);
      const bool first_of_run = i == 0 || want[i - 1].first != key;
      if (first_of_run && (found == 0 || c.key(recs_[found - 1]) != key)) ++first_wrong;
    }
    EXPECT_EQ(missing, 0) << what << ": items not found by key and record, e.g. " << example;
    EXPECT_EQ(first_wrong, 0) << what << ": keys not found";
    EXPECT_NO_THROW(index->VerifyIndex()) << what;
  }

  // Edits (every field of a record changed), deletes and appends through the
  // table, with the items the index then holds: an edit whose key or FOR
  // result changed takes out the record's item and files the new key (not
  // when a unique index holds that key already, or the condition fails).
  void Update(const ExprCase& c, TXBDBFNTX& t, Items& items) {
    auto holds = [&](const std::string& k) {
      return std::any_of(items.begin(), items.end(), [&](const auto& it) { return it.first == k; });
    };
    auto file = [&](const Rec& r, uint32_t n) {
      if (c.in_for && !c.in_for(r)) return;
      const std::string k = c.key(r);
      if (c.unique && holds(k)) return;
      items.emplace_back(k, n);
    };
    for (int i = 0; i < 120; ++i) {
      const uint32_t n = uint32_t(rng_() % recs_.size()) + 1;
      Rec r = RandomRec();
      if (i % 4 == 0) r.name = Upper(recs_[n - 1].name);  // a change of case alone
      t.SetRecNo(int(n));
      ASSERT_EQ(t.RecNo(), int(n));
      t.Edit();
      Put(t, r);
      t.Post();
      const Rec& old = recs_[n - 1];
      const bool old_for = !c.in_for || c.in_for(old), new_for = !c.in_for || c.in_for(r);
      if (c.key(old) != c.key(r) || old_for != new_for) {
        const auto at = std::find(items.begin(), items.end(), std::make_pair(c.key(old), n));
        if (at != items.end()) items.erase(at);
        file(r, n);
      }
      recs_[n - 1] = r;
    }
    for (int i = 0; i < 40; ++i) {
      const uint32_t n = uint32_t(rng_() % recs_.size()) + 1;
      t.SetRecNo(int(n));
      if (!deleted_[n - 1]) t.Delete();
      deleted_[n - 1] = true;
    }
    for (int i = 0; i < 80; ++i) {
      Rec r = RandomRec();
      t.Append();
      Put(t, r);
      t.Post();
      recs_.push_back(r);
      deleted_.push_back(false);
      file(r, uint32_t(recs_.size()));
    }
    items = Ordered(c, items);
  }

  std::mt19937 rng_{5};
  std::vector<Rec> recs_;
  std::vector<bool> deleted_;
  TempDir dir_;
  const std::string dbf_ = dir_.File("t.dbf"), ntx_ = dir_.File("keys.ntx");
};

// Under the process locales the program meets, with the decimal point the
// program then takes for its conversions: the literals of an expression are
// read in it, keys never hold it, and case mapping is the language's own
// (in tr_TR, ISO-8859-9, the C library maps "i" to 0xDD and 0xFD to "I").
struct LocaleCase {
  const char* name;
  const char* locale;
  char point;
};

class NtxKeyExpressionsLocales : public NtxKeyExpressions,
                                 public ::testing::WithParamInterface<LocaleCase> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, GetParam().locale) == nullptr)
      GTEST_SKIP() << GetParam().locale << " is not installed";
    DefaultFormatSettings().DecimalSeparator = GetParam().point;
  }
  void TearDown() override {
    std::setlocale(LC_ALL, saved_locale_.c_str());
    DefaultFormatSettings() = saved_;
  }
  const FormatSettings saved_ = DefaultFormatSettings();
  const std::string saved_locale_ = std::setlocale(LC_ALL, nullptr);
};

TEST_P(NtxKeyExpressionsLocales, AFileOfAnotherProgramIsKeptWithTheKeysItsExpressionGives) {
  for (const ExprCase& c : Cases()) {
    SCOPED_TRACE(c.expression);
    MakeTable(1200);
    Layout layout;
    layout.key_size = c.key_size;
    layout.key_decimals = c.decimals;
    layout.expression = c.expression;
    layout.for_expression = c.for_expression;
    layout.desc = c.desc;
    layout.unique = c.unique;
    const ntx::Geometry g = ntx::Geometry::ForKeySize(c.key_size);
    layout.hi = g.max_item;
    layout.lo = g.half_page;
    Items items = Built(c);
    const std::string file = WriteForeignFile(ntx_, items, layout);
    ASSERT_EQ(FirstDifference(PerlNtxItems(ntx_, size_t(c.key_size)), items), "")
        << "the file as written";
    {
      TXBDBFNTX t;
      TXBNTXIndex* index = nullptr;
      try {
        index = Open(t);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "refused: " << e.what();
        continue;
      }
      Expect(c, index, items, "as written");
      Update(c, t, items);
      Expect(c, index, items, "updated");
      const Items walked = WalkNtx(index);
      t.Close();
      EXPECT_EQ(FirstDifference(PerlNtxItems(ntx_, size_t(c.key_size)), walked), "")
          << "updated, as Perl XBase lists it";
    }
    TXBDBFNTX t;
    TXBNTXIndex* index = Open(t);
    Expect(c, index, items, "opened again");
    t.Pack();
    // The kept records, numbered anew, are filed as a build files them.
    std::vector<Rec> kept;
    for (size_t i = 0; i < recs_.size(); ++i)
      if (!deleted_[i]) kept.push_back(recs_[i]);
    recs_ = kept;
    deleted_.assign(recs_.size(), false);
    items = Built(c);
    Expect(c, index, items, "packed");
    const Items packed = WalkNtx(index);
    index->Reindex(false);
    EXPECT_EQ(FirstDifference(WalkNtx(index), packed), "") << "reindexed";
    EXPECT_NO_THROW(index->VerifyIndex()) << "reindexed";
    t.Close();
    const std::string now = ReadFileBytes(ntx_);
    ASSERT_GE(now.size(), size_t(ntx::kPageSize));
    EXPECT_EQ(now.substr(12, ntx::kPageSize - 12), file.substr(12, ntx::kPageSize - 12))
        << "the header, reindexed";
    EXPECT_EQ(FirstDifference(PerlNtxItems(ntx_, size_t(c.key_size)), packed), "")
        << "reindexed, as Perl XBase lists it";
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NtxKeyExpressionsLocales,
                         ::testing::Values(LocaleCase{"C", "C.UTF-8", '.'},
                                           LocaleCase{"German", "de_DE.UTF-8", ','},
                                           LocaleCase{"Hungarian", "hu_HU.UTF-8", ','},
                                           LocaleCase{"Turkish", "tr_TR.ISO-8859-9", '.'},
                                           LocaleCase{"English", "en_US.UTF-8", '.'}),
                         [](const auto& info) { return std::string(info.param.name); });

// A header expression the engine cannot evaluate on this table (an alias, a
// function the language lacks, a field the table lacks, a broken text), or
// a header key size that is not the width the expression gives (wider or
// narrower), is refused at open, naming the file and the expression; the
// table stays closed and the file as it was.
TEST_F(NtxKeyExpressions, AnExpressionTheEngineCannotEvaluateIsRefusedAtOpen) {
  MakeTable(60);
  const struct {
    const char* key;
    const char* for_expression;
    int key_size = 10;
  } cases[] = {
      {"FIELD->NAME", ""},
      {"T->NAME", ""},
      {"DELETED()", ""},
      {"RECNO()", ""},
      {"NOSUCH", ""},
      {"MYFUNC(NAME)", ""},
      {"UPPER(NAME", ""},
      {"NAME+", ""},
      {"NAME", "NOSUCH > 1"},
      {"NAME", "AMT >"},
      {"NAME", "FIELD->OK"},
      {"NAME", "", 12},
      {"NAME", "", 8},
      {"UPPER(NAME)+CITY", "", 14},
      // Texts the language does not read: the index would file every key
      // as empty, or every record whatever its condition.
      {"", ""},
      {"NAME\t", ""},
      {"UPPER(NAME)\r\n", ""},
      {"NAME", "OK\t"},
  };
  for (const auto& c : cases) {
    const std::string shown = *c.for_expression ? c.for_expression : c.key;
    SCOPED_TRACE(shown);
    Layout layout;
    layout.expression = c.key;
    layout.for_expression = c.for_expression;
    layout.key_size = c.key_size;
    const size_t width = size_t(c.key_size);
    ExprCase name{"NAME", c.key_size, 0, [=](const Rec& r) { return Pad(r.name, width); }};
    const std::string file = WriteForeignFile(ntx_, Built(name), layout);
    TXBDBFNTX t;
    try {
      Open(t);
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("TXBNTXIndex.Open: Index file \"" + ntx_ + "\"", 0), 0u) << what;
      const std::string named =
          std::string(*c.for_expression ? "FOR expression" : "key expression") +
          (shown.find_first_of("\t\r\n") == std::string::npos ? " " + shown : "");
      EXPECT_NE(what.find(named), std::string::npos) << what;
    }
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(ReadFileBytes(ntx_) == file) << "the index file changed";
  }
}

}  // namespace
}  // namespace dataset_test
