// The table's fast paths against its plain ones on random tables: every field
// type, the cipher off, XOR and both GOST methods, deleted records and record
// sizes that are not a multiple of 8.
//
// The plain path is the same table read through cipher events that decrypt
// whole records with a second cipher object: the table then cannot decrypt
// parts of records and takes every record whole, as it always did; its
// fields are read through the general conversions, not the quick reads of
// the usual texts; and it shares its file, so that its appends take locks
// and write the header where the fast side, holding its file alone, stores
// the count through the mapped header. Walks, filtered walks, the
// deleted-record switch and Locate must see the same values record by
// record; the same writes through both must leave the same bytes in the
// table and memo files. The fast side's walks read fields in place (lean
// fills from the read-ahead window); it is also compared with itself taking
// whole records.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/db/date_time.h"
#include "tables/format/dbf_table_io.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

const char* MethodName(TCryptMethod m) {
  switch (m) {
    case cmNone:
      return "Off";
    case cmXOR:
      return "Xor";
    case cmGost:
      return "Gost";
    case cmGost1:
      return "Gost1";
    default:
      return "Other";
  }
}

// Random field layouts: every type the table keeps, odd lengths. A wide
// layout adds long texts, so that a table of a few hundred records spans
// several read-ahead windows (and has windows read beside a walk).
std::vector<FieldSpec> RandomFields(std::mt19937& rng, std::vector<std::string>& names, bool wide) {
  static const char kTypes[] = {'C', 'N', 'F', 'D', 'L', 'M'};
  std::vector<FieldSpec> fields;
  const int count = 3 + int(rng() % 8), long_texts = wide ? 6 : 0;
  names.clear();
  for (int i = 0; i < count + long_texts; ++i) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < count + long_texts; ++i) {
    if (i >= count) {
      fields.push_back(FieldSpec{names[size_t(i)].c_str(), 'C', 200 + int(rng() % 55), 0});
      continue;
    }
    const char type = i == 0 ? 'C' : kTypes[rng() % 6];
    FieldSpec f{names[size_t(i)].c_str(), type, 1, 0};
    switch (type) {
      case 'C':
        f.len = 1 + int(rng() % 40);
        break;
      case 'N':
      case 'F':
        f.len = 8 + int(rng() % 8);
        f.dec = int(rng() % 3);
        break;
      case 'D':
        f.len = 8;
        break;
      case 'L':
        f.len = 1;
        break;
      case 'M':
        f.len = 10;
        break;
    }
    fields.push_back(f);
  }
  return fields;
}

// A second cipher object decrypting whole buffers serves as the table's
// cipher events: the table's plain path.
struct PlainCipher {
  TXBDBFCrypt inner;
  void Bind(TXBSmartDBF& t) {
    t.SetOnEncrypt(
        [this](TXBDBFCrypt*, uint32_t c, void* b, int32_t n) { inner.Encrypt(c, b, n); });
    t.SetOnDecrypt(
        [this](TXBDBFCrypt*, uint32_t c, void* b, int32_t n) { inner.Decrypt(c, b, n); });
  }
};

class Table {
 public:
  Table(const std::string& path, TCryptMethod method, bool plain, bool trim = true,
        uint32_t access = 0x02) {
    t.SetDBFFileName(path);
    t.AccessMode().SetAccessMode(access);
    t.SetDbfVersion(xBaseIV);  // 'F' fields
    t.SetTrimCType(trim);
    if (method != cmNone) {
      if (plain) {
        cipher.inner.SetCryptMethod(method);
        cipher.inner.SetPassword("differential");
        cipher.inner.SetActive(true);
        cipher.Bind(t);
      }
      t.Crypt().SetCryptMethod(method);
      t.Crypt().SetPassword("differential");
      t.Crypt().SetActive(true);
    }
  }
  PlainCipher cipher;
  TXBDBFNTX t;
};

void Create(const std::string& path, const std::vector<FieldSpec>& fields, TCryptMethod method) {
  Table table(path, method, false);
  for (const FieldSpec& f : fields) {
    TXBDBFFieldDef& d = table.t.DBFFieldDefs().Add();
    d.SetName(f.name);
    d.Setfield_type(f.type);
    d.Setlen(uint16_t(f.len));
    d.Setdec(uint16_t(f.dec));
  }
  table.t.CreateTable();
}

void SetRandom(TField* f, std::mt19937& rng) {
  switch (f->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo: {
      std::string s;
      const int n = int(rng() % 30);
      for (int i = 0; i < n; ++i) s += char('A' + rng() % 26);
      f->SetAsString(s);
      break;
    }
    case ftBoolean:
      f->SetAsBoolean(rng() % 2 == 0);
      break;
    case ftDate:
      if (rng() % 9 == 0) {
        f->Clear();
        break;
      }
      f->SetAsDateTime(
          EncodeDate(2000 + int(rng() % 30), 1 + int(rng() % 12), 1 + int(rng() % 28)));
      break;
    default:
      if (rng() % 7 == 0)
        f->Clear();
      else
        f->SetAsFloat(double(int(rng() % 20000) - 10000) / 100.0);
      break;
  }
}

// The random writes: appends, edits, deletions and recalls.
void Mutate(TXBSmartDBF& t, uint32_t seed, int appends) {
  std::mt19937 rng(seed);
  for (int i = 0; i < appends; ++i) {
    t.Append();
    for (TField* f : t.Fields()) SetRandom(f, rng);
    t.Post();
  }
  const int count = t.RecordCount();
  for (int i = 0; i < count / 3; ++i) {
    t.SetRecNo(1 + int(rng() % uint32_t(count)));
    switch (rng() % 3) {
      case 0:
        t.Edit();
        SetRandom(t.Fields()[int(rng() % uint32_t(t.Fields().Count()))], rng);
        t.Post();
        break;
      case 1:
        t.WriteDeletedFlag(true);
        break;
      default:
        t.WriteDeletedFlag(false);
        break;
    }
  }
}

std::string Row(TXBSmartDBF& t, int first_field) {
  // Fields read starting at first_field and wrapping: the record opens part
  // by part in a different order each walk.
  std::string out = std::to_string(t.RecNo()) + (t.IsActiveRecordDeleted() ? "*" : " ");
  const size_t n = size_t(t.Fields().Count());
  for (size_t i = 0; i < n; ++i) {
    TField* f = t.Fields()[int((size_t(first_field) + i) % n)];
    out += "|" + (f->IsNull() ? std::string("<null>") : f->AsString());
  }
  return out;
}

std::vector<std::string> Walk(TXBSmartDBF& t, int first_field) {
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(Row(t, first_field));
  for (t.Last(); !t.Bof(); t.Prior()) rows.push_back(Row(t, first_field + 1));
  return rows;
}

// Everything the reads of one table show.
std::vector<std::string> Observe(TXBSmartDBF& t, const std::vector<std::string>& names,
                                 std::mt19937& rng) {
  std::vector<std::string> seen;
  for (int k = 0; k < 3; ++k) {
    auto rows = Walk(t, k);
    seen.insert(seen.end(), rows.begin(), rows.end());
  }
  // Walks that read one field only (the deleted flag, a key field).
  const std::string& key = names[0];
  for (t.First(); !t.Eof(); t.Next())
    seen.push_back(t.FieldByName(key)->AsString() + (t.IsActiveRecordDeleted() ? "*" : ""));
  // Walks that read some records whole and others by one field: a block is
  // opened at once after a record read whole, part by part otherwise.
  for (int pass = 0; pass < 2; ++pass) {
    auto row = [&](int i) { return rng() % 3 == 0 ? t.FieldByName(key)->AsString() : Row(t, i); };
    int i = 0;
    if (pass == 0)
      for (t.First(); !t.Eof(); t.Next()) seen.push_back("mixed " + row(i++));
    else
      for (t.Last(); !t.Bof(); t.Prior()) seen.push_back("mixed back " + row(i++));
  }
  t.SetSetDeleted(true);
  for (auto& r : Walk(t, 1)) seen.push_back("visible " + r);
  t.SetSetDeleted(false);
  // A filter on the key field's first letter.
  t.SetFilter(key + " >= \"M\"");
  t.SetFiltered(true);
  for (auto& r : Walk(t, 2)) seen.push_back("filtered " + r);
  t.SetFiltered(false);
  // Locate of values taken from records, and of one that is not there.
  const int count = t.RecordCount();
  for (int i = 0; i < 6 && count > 0; ++i) {
    t.SetRecNo(1 + int(rng() % uint32_t(count)));
    const std::string value = t.FieldByName(key)->AsString();
    t.First();
    const bool found = t.Locate(key, Variant(value), {});
    seen.push_back("locate " + value + " " + (found ? std::to_string(t.RecNo()) : "-"));
  }
  seen.push_back(std::string("locate none ") + (t.Locate(key, Variant("#none#"), {}) ? "y" : "n"));
  // A walk reading the key that, a third of the way, goes a few records
  // ahead, changes that record and comes back, and half way jumps elsewhere
  // and back.
  int i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    seen.push_back("writing walk " + t.FieldByName(key)->AsString());
    const int at = t.RecNo();
    if (i == count / 3) {
      t.SetRecNo(std::min(at + 5, count));
      t.Edit();
      SetRandom(t.Fields()[int(rng() % uint32_t(t.Fields().Count()))], rng);
      t.Post();
      t.SetRecNo(at);
    } else if (i == count / 2) {
      t.SetRecNo(1 + int(rng() % uint32_t(count)));
      seen.push_back("elsewhere " + Row(t, 0));
      t.SetRecNo(at);
    }
  }
  return seen;
}

// Where two files first differ ("" when they are the same).
std::string FirstDifference(const std::string& a, const std::string& b) {
  const std::string x = ReadFileBytes(a), y = ReadFileBytes(b);
  if (x == y) return "";
  size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  return "sizes " + std::to_string(x.size()) + "/" + std::to_string(y.size()) +
         ", first difference at byte " + std::to_string(i);
}

std::string MemoOf(const std::string& dbf) { return dbf.substr(0, dbf.size() - 3) + "dbt"; }

// The table and its memo file (when it has one) copied.
void CopyTable(const std::string& from, const std::string& to) {
  const auto over = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(from, to, over);
  std::filesystem::remove(MemoOf(to));
  if (std::filesystem::exists(MemoOf(from)))
    std::filesystem::copy_file(MemoOf(from), MemoOf(to), over);
}

class FastPaths : public ::testing::TestWithParam<TCryptMethod> {};

TEST_P(FastPaths, GiveWhatThePlainPathGives) {
  const TCryptMethod method = GetParam();
  TempDir dir;
  // Every block kernel: the portable one opens parts block by block, the
  // vectorised ones in groups of eight or sixteen.
  const TGostCrypt::Kernel saved = TGostCrypt::ActiveKernel();
  const std::vector<TGostCrypt::Kernel> kernels = TGostCrypt::AvailableKernels();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    TGostCrypt::SelectKernel(kernels[seed % kernels.size()]);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 7919);
    std::vector<std::string> names;
    const bool wide = seed >= 5;
    const auto fields = RandomFields(rng, names, wide);
    const std::string fast = dir.File("fast.dbf"), plain = dir.File("plain.dbf");
    for (const auto& p : {fast, plain}) {
      std::filesystem::remove(p);
      std::filesystem::remove(p.substr(0, p.size() - 3) + "dbt");
    }
    Create(fast, fields, method);
    Create(plain, fields, method);
    const int appends = wide ? 500 + int(rng() % 100) : 20 + int(rng() % 300);
    {
      // The plain side shares its file with others: its appends lock and
      // write the header, where the fast side's store it through the map.
      Table f(fast, method, false), p(plain, method, true, true, 0x42);
      f.t.Open();
      p.t.Open();
      Mutate(f.t, seed, appends);
      Mutate(p.t, seed, appends);
      f.t.Close();
      p.t.Close();
    }
    EXPECT_EQ(FirstDifference(fast, plain), "");
    EXPECT_EQ(FirstDifference(fast.substr(0, fast.size() - 3) + "dbt",
                              plain.substr(0, plain.size() - 3) + "dbt"),
              "");

    // Both read the one file; each writes its own copy of it. The plain
    // side shares its file, so that it reads without the read-ahead window.
    for (int buffer : {4096, 1 << 16}) {
      const std::string copy = dir.File("copy.dbf"), whole = dir.File("whole.dbf");
      CopyTable(fast, copy);
      CopyTable(fast, whole);
      const bool trim = seed % 3 != 0;
      Table f(fast, method, false, trim), p(copy, method, true, trim, 0x42);
      f.t.SetBufferSize(buffer);
      p.t.SetBufferSize(buffer);
      std::mt19937 r1(seed), r2(seed), r3(seed);
      f.t.Open();
      auto a = Observe(f.t, names, r1);
      f.t.Close();
      {
        // The fast side again, its walks taking whole records from the
        // window (lean fills off), on a copy.
        Table w(whole, method, false, trim);
        w.t.SetBufferSize(buffer);
        xb::SelectLeanWalks(false);
        w.t.Open();
        auto c = Observe(w.t, names, r3);
        w.t.Close();
        xb::SelectLeanWalks(true);
        ASSERT_EQ(a.size(), c.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], c[i]) << "observation " << i;
        EXPECT_EQ(FirstDifference(fast, whole), "");
      }
      // The plain side reads every field through the general conversions.
      SelectQuickFieldReads(false);
      p.t.Open();
      auto b = Observe(p.t, names, r2);
      p.t.Close();
      SelectQuickFieldReads(true);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "observation " << i;
      EXPECT_EQ(FirstDifference(fast, copy), "");
      EXPECT_EQ(FirstDifference(MemoOf(fast), MemoOf(copy)), "");
    }
  }
  TGostCrypt::SelectKernel(saved);
}

// The read-ahead window and the reads beside a walk after what changes the
// file under them: appends in the middle of a walk, Pack, Truncate, a
// refresh, the cipher switched off and on with another password, a close
// and reopen. The fast side holds its file alone; the plain side shares its
// copy and reads every field through the general conversions.
TEST_P(FastPaths, FollowTheFileThroughAppendsPackTruncateAndReopen) {
  const TCryptMethod method = GetParam();
  TempDir dir;
  std::mt19937 rng(4242);
  std::vector<std::string> names;
  const auto fields = RandomFields(rng, names, true);
  const std::string fast = dir.File("fast.dbf"), copy = dir.File("copy.dbf");
  Create(fast, fields, method);
  {
    Table f(fast, method, false);
    f.t.Open();
    Mutate(f.t, 3, 700);
    f.t.Close();
  }
  CopyTable(fast, copy);
  Table f(fast, method, false), p(copy, method, true, true, 0x42);
  const std::string& key = names[0];
  auto steps = [&](Table& side, bool plain) {
    SelectQuickFieldReads(!plain);
    TXBSmartDBF& t = side.t;
    std::mt19937 r(99);
    std::vector<std::string> seen;
    auto walk = [&](const std::string& label) {
      for (auto& row : Walk(t, 0)) seen.push_back(label + " " + row);
    };
    t.Open();
    walk("first");
    // Part of a walk reading the key, then appends, then the walk again.
    t.First();
    for (int i = 0; i < 400 && !t.Eof(); ++i, t.Next())
      seen.push_back(t.FieldByName(key)->AsString());
    for (int i = 0; i < 40; ++i) {
      t.Append();
      for (TField* fld : t.Fields()) SetRandom(fld, r);
      t.Post();
    }
    walk("appended");
    // Edits and deletions, then Pack.
    for (int i = 0; i < 100; ++i) {
      t.SetRecNo(1 + int(r() % uint32_t(t.RecordCount())));
      if (i % 2) {
        t.Edit();
        SetRandom(t.Fields()[int(r() % uint32_t(t.Fields().Count()))], r);
        t.Post();
      } else {
        t.WriteDeletedFlag(true);
      }
    }
    t.First();
    for (int i = 0; i < 300 && !t.Eof(); ++i, t.Next())
      seen.push_back(t.FieldByName(key)->AsString());
    t.Pack();
    walk("packed");
    t.Refresh();
    walk("refreshed");
    // The cipher off and on again with another password: what the records
    // read as then, and back.
    if (method != cmNone) {
      TXBDBFCrypt& c = plain ? side.cipher.inner : t.Crypt();
      for (const char* password : {"another", "differential"}) {
        c.SetActive(false);
        c.SetPassword(password);
        c.SetActive(true);
        t.Refresh();
        walk(std::string("password ") + password);
      }
    }
    t.Close();
    t.Open();
    walk("reopened");
    t.Truncate();
    for (int i = 0; i < 5; ++i) {
      t.Append();
      for (TField* fld : t.Fields()) SetRandom(fld, r);
      t.Post();
    }
    walk("truncated");
    t.Close();
    SelectQuickFieldReads(true);
    return seen;
  };
  const auto a = steps(f, false);
  const auto b = steps(p, true);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "observation " << i;
  EXPECT_EQ(FirstDifference(fast, copy), "");
  EXPECT_EQ(FirstDifference(MemoOf(fast), MemoOf(copy)), "");
}

std::string Text(TField* f) { return f->IsNull() ? std::string("<null>") : f->AsString(); }

// Walks that read a few fields take lean fills from the read-ahead window.
// Reads of other fields now and then, walks both ways, the deleted-record
// switch and a filter, and appends, edits and deleted flags written through
// the same table between the reads must show what walks taking whole
// records show; so must a table that shares its file (it keeps no window)
// while a second table object writes between its reads.
TEST_P(FastPaths, LeanWalksShowWhatWholeRecordsShow) {
  const TCryptMethod method = GetParam();
  TempDir dir;
  std::mt19937 rng(6061);
  std::vector<std::string> names;
  const auto fields = RandomFields(rng, names, true);
  const std::string lean = dir.File("lean.dbf"), whole = dir.File("whole.dbf");
  Create(lean, fields, method);
  {
    Table f(lean, method, false);
    f.t.Open();
    Mutate(f.t, 17, 600);
    f.t.Close();
  }
  CopyTable(lean, whole);
  auto alone = [&](const std::string& path, bool lean_walks) {
    xb::SelectLeanWalks(lean_walks);
    std::mt19937 r(5);
    std::vector<std::string> seen;
    Table side(path, method, false);
    TXBSmartDBF& t = side.t;
    t.Open();
    const uint32_t n = uint32_t(t.Fields().Count());
    for (int round = 0; round < 6; ++round) {
      TField* a = t.Fields()[int(r() % n)];
      TField* b = t.Fields()[int(r() % n)];
      TField* c = t.Fields()[int(r() % n)];
      t.SetSetDeleted(round == 2 || round == 3);
      t.SetFilter(names[0] + " >= \"H\"");
      t.SetFiltered(round == 3 || round == 4);
      const bool back = round % 2 == 1;
      for (back ? t.Last() : t.First(); !(back ? t.Bof() : t.Eof()); back ? t.Prior() : t.Next()) {
        std::string row = std::to_string(t.RecNo()) + "|" + Text(a) + "|" + Text(b);
        if (r() % 5 == 0) row += "|" + Text(c);
        seen.push_back(row);
        switch (r() % 89) {
          case 0: {
            const int at = t.RecNo();
            t.Append();
            for (TField* f : t.Fields()) SetRandom(f, r);
            t.Post();
            seen.push_back("appended " + Row(t, 0));
            t.SetRecNo(at);
            break;
          }
          case 1:
            t.Edit();
            SetRandom(t.Fields()[int(r() % n)], r);
            t.Post();
            seen.push_back("edited " + Row(t, 0));
            break;
          case 2:
            t.WriteDeletedFlag(r() % 2 == 0);
            seen.push_back("flagged " + Row(t, 0));
            break;
          case 3:
            seen.push_back("whole " + Row(t, int(r() % n)));
            break;
          default:
            break;
        }
      }
    }
    t.Close();
    xb::SelectLeanWalks(true);
    return seen;
  };
  const auto a = alone(lean, true);
  const auto b = alone(whole, false);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "observation " << i;
  EXPECT_EQ(FirstDifference(lean, whole), "");

  auto beside = [&](const std::string& path, bool lean_walks) {
    xb::SelectLeanWalks(lean_walks);
    std::mt19937 r(9);
    std::vector<std::string> seen;
    Table reader(path, method, false, true, 0x42), writer(path, method, false, true, 0x42);
    reader.t.Open();
    writer.t.Open();
    TField* a = reader.t.Fields()[0];
    TField* b = reader.t.Fields()[int(r() % uint32_t(reader.t.Fields().Count()))];
    int i = 0;
    for (reader.t.First(); !reader.t.Eof(); reader.t.Next(), ++i) {
      seen.push_back(std::to_string(reader.t.RecNo()) + "|" + Text(a) + "|" + Text(b));
      if (i % 40 == 0) {
        writer.t.Append();
        for (TField* f : writer.t.Fields()) SetRandom(f, r);
        writer.t.Post();
      } else if (i % 40 == 20 && reader.t.RecNo() < writer.t.RecordCount()) {
        writer.t.SetRecNo(reader.t.RecNo() + 1);
        writer.t.Edit();
        SetRandom(writer.t.Fields()[0], r);
        writer.t.Post();
      }
    }
    reader.t.Close();
    writer.t.Close();
    xb::SelectLeanWalks(true);
    return seen;
  };
  const auto c = beside(lean, true);
  const auto d = beside(whole, false);
  ASSERT_EQ(c.size(), d.size());
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], d[i]) << "observation " << i;
  EXPECT_EQ(FirstDifference(lean, whole), "");
}

// The quick reads of a walk follow the table's OEM switch, also when it is
// turned while the table is open: a text byte above 127 is read as it lies
// with the switch off and through the OEM code page with it on, the same as
// the general reads give.
TEST(FastPathSwitches, OemTextIsReadThroughTheCodePageWhenSwitchedWhileOpen) {
  TempDir dir;
  const std::string path = dir.File("oem.dbf");
  CreateTable(path, {{"NAME", 'C', 12, 0}, {"QTY", 'N', 8, 0}});
  TXBDBFNTX t;
  Configure(t, path, {});
  t.Open();
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName("NAME")->SetAsString("M\x81ller " + std::to_string(i));
    t.FieldByName("QTY")->SetAsInteger(i);
    t.Post();
  }
  // The field's native value, as walks, filters and index keys read it.
  auto names = [&] {
    std::vector<std::string> seen;
    char text[16];
    for (t.First(); !t.Eof(); t.Next())
      seen.push_back(t.FieldByName("NAME")->GetData(text) ? text : "(null)");
    return seen;
  };
  auto general = [&] {
    SelectQuickFieldReads(false);
    auto seen = names();
    SelectQuickFieldReads(true);
    return seen;
  };
  const auto raw = names();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], "M\x81ller 0");
  EXPECT_EQ(raw, general());
  t.SetOEM(true);
  const auto translated = names();
  EXPECT_EQ(translated[0], "M\xFCller 0");  // cp437 0x81 is cp1252 0xFC
  EXPECT_EQ(translated, general());
  t.SetOEM(false);
  EXPECT_EQ(names(), raw);
  t.Close();
  t.SetOEM(true);
  t.Open();
  EXPECT_EQ(names(), translated);
  t.Close();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, FastPaths, ::testing::Values(cmNone, cmXOR, cmGost, cmGost1),
                         [](const auto& info) { return std::string(MethodName(info.param)); });

}  // namespace
}  // namespace dataset_test
