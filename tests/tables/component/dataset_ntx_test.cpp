// Tables with NTX indexes: index files created with the table, keys kept
// right through append, edit, delete, recall and pack, index order and key
// search through the table, key ranges, outside readers of the index files,
// the cipher on tree pages, damaged files and the file lock between two
// processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/mapped_view.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/file_size_limit.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/ntx_items.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 8, 0}};

void CreateIndexedTable(const std::string& dbf, const std::string& ntx, const std::string& key,
                        const TableOptions& o, const std::string& for_expr = "") {
  TXBDBFNTX t;
  Configure(t, dbf, o);
  AddFieldDefs(t, kFields);
  TXBNTXBag* bag = t.DBFIndexDefs()->Add();
  bag->SetIndexFileName(ntx);
  TXBDBFOrder* order = bag->AddOrder();
  order->KeyExpresion = key;
  order->ForExpresion = for_expr;
  t.CreateTable();
}

// A table opened with one NTX index, made active.
struct Indexed {
  Indexed(const std::string& dbf, const std::string& ntx, const TableOptions& o) {
    Configure(t, dbf, o);
    t.SetSetDeleted(true);
    index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
  }
  void Append(const std::string& name, double amt, double day) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("AMT")->SetAsFloat(amt);
    t.FieldByName("BORN")->SetAsDateTime(day);
    t.Post();
  }
  // NAME of every shown record in the table's order (a damaged index that
  // leads the walk round in a circle gives one record more than the table has).
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (t.First(); !t.Eof() && out.size() <= size_t(t.RecordCount()); t.Next())
      out.push_back(t.FieldByName("NAME")->AsString());
    return out;
  }
  TXBDBFNTX t;
  TXBNTXIndex* index = nullptr;
};

class NtxTable : public ::testing::TestWithParam<bool> {
 protected:
  TableOptions Options() const {
    TableOptions o;
    o.cipher = GetParam();
    return o;
  }
  TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(CipherOffAndOn, NtxTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gost" : "Plain"; });

TEST_P(NtxTable, KeepsItsKeysThroughAppendEditDeleteRecallAndPack) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  Indexed x(dbf, ntx, Options());
  std::mt19937 rng(3);
  std::multiset<std::string> model;
  for (int i = 0; i < 300; ++i) {
    std::string name;
    for (int k = 0; k < 5; ++k) name += char('A' + rng() % 8);
    x.Append(name, i, 45000 + i);
    model.insert(name);
  }
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_NO_THROW(x.index->VerifyIndex());

  // Edit the key field of every tenth record (in natural order).
  x.index->SetActive(false);
  for (int n = 1; n <= 300; n += 10) {
    x.t.SetRecNo(n);
    model.erase(model.find(x.t.FieldByName("NAME")->AsString()));
    x.t.Edit();
    x.t.FieldByName("NAME")->SetAsString("E" + std::to_string(n));
    x.t.Post();
    model.insert("E" + std::to_string(n));
  }
  x.index->SetActive(true);
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_NO_THROW(x.index->VerifyIndex());

  // Delete: the key stays in the file, the table hides the record.
  x.t.First();
  std::string first = x.t.FieldByName("NAME")->AsString();
  x.t.Delete();
  model.erase(model.find(first));
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_NO_THROW(x.index->VerifyIndex());

  // Recall through a table that shows deleted records, then pack.
  x.t.SetSetDeleted(false);
  x.t.First();
  ASSERT_EQ(x.t.FieldByName("NAME")->AsString(), first);
  x.t.WriteDeletedFlag(false);
  model.insert(first);
  x.t.SetSetDeleted(true);
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  for (int i = 0; i < 3; ++i) {
    x.t.Last();
    model.erase(model.find(x.t.FieldByName("NAME")->AsString()));
    x.t.Delete();
  }
  x.t.Pack();
  EXPECT_EQ(x.t.RecordCount(), 297);
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_NO_THROW(x.index->VerifyIndex());
  x.t.Close();

  // The file reopens with the same keys.
  Indexed y(dbf, ntx, Options());
  EXPECT_EQ(y.Names(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_NO_THROW(y.index->VerifyIndex());
}

// A table held alone reads its index through a mapping of the file (a
// shared one too, where the file lies on a local file system): every key is
// found, the file is free for the next open as soon as the table closes,
// and an index file cut short beneath the table is reported as damaged
// (never a fault of the program).
TEST_P(NtxTable, ATableHeldAloneSearchesThroughAMappingOfItsIndex) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  TableOptions alone = Options();
  alone.access_mode = 0x12;
  CreateIndexedTable(dbf, ntx, "NAME", alone);
  std::vector<std::string> names;
  {
    Indexed x(dbf, ntx, alone);
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
      std::string name;
      for (int k = 0; k < 10; ++k) name += char('A' + rng() % 26);
      x.Append(name, i, 45000 + i);
      names.push_back(name);
    }
  }
  {
    Indexed x(dbf, ntx, alone);
    for (size_t i = 0; i < names.size(); i += 7)
      ASSERT_EQ(x.index->FindKey(names[i], false, false, 0), uint32_t(i + 1)) << names[i];
    EXPECT_TRUE(x.index->Cache().Mapped());
    EXPECT_NO_THROW(x.index->VerifyIndex());
  }
  const int probe = ::open(ntx.c_str(), O_RDONLY);
  const bool local = xb::ViewSeesEveryWrite(probe);
  ::close(probe);
  for (uint32_t mode : {0x12u, 0x42u}) {
    TableOptions next = Options();
    next.access_mode = mode;
    Indexed y(dbf, ntx, next);
    EXPECT_EQ(y.index->FindKey(names[5], false, false, 0), 6u);
    EXPECT_EQ(y.index->Cache().Mapped(), mode == 0x12u || local);
  }
  Indexed x(dbf, ntx, alone);
  ASSERT_EQ(x.index->FindKey(names[0], false, false, 0), 1u);
  ASSERT_EQ(::truncate(ntx.c_str(), 3 * 1024), 0);
  int damaged = 0;
  for (size_t i = 0; i < names.size(); i += 11) {
    try {
      x.index->FindKey(names[i], false, false, 0);
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
      ++damaged;
    }
  }
  EXPECT_GT(damaged, 0);
}

// An append shows the new record where its key files it: the records before
// and after it in index order are the next and prior ones, wherever they lie
// in the file; a cancelled append shows the last record.
TEST_P(NtxTable, AnAppendedRecordStandsAmongItsNeighbours) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  Indexed x(dbf, ntx, Options());
  std::mt19937 rng(5);
  std::set<std::string> model;
  auto name_here = [&] { return x.t.FieldByName("NAME")->AsString(); };
  for (int i = 0; i < 400; ++i) {
    std::string name;
    do {
      name.clear();
      for (int k = 0; k < 6; ++k) name += char('A' + rng() % 20);
    } while (model.count(name) > 0);
    x.Append(name, i, 45000 + i);
    model.insert(name);
    ASSERT_EQ(name_here(), name) << i;
    ASSERT_EQ(x.t.RecNo(), i + 1);
    auto at = model.find(name);
    x.t.Next();
    if (std::next(at) == model.end())
      EXPECT_TRUE(x.t.Eof()) << i;
    else
      EXPECT_EQ(name_here(), *std::next(at)) << i;
    x.t.Prior();
    if (std::next(at) != model.end()) {
      EXPECT_EQ(name_here(), name) << i;
      x.t.Prior();
    }
    if (at == model.begin())
      EXPECT_TRUE(x.t.Bof()) << i;
    else
      EXPECT_EQ(name_here(), *std::prev(at)) << i;
    if (i % 50 == 0) {
      x.t.Append();
      x.t.FieldByName("NAME")->SetAsString("ZZZZZZZ");
      x.t.Cancel();
      EXPECT_EQ(name_here(), *model.rbegin()) << i;
      x.t.Prior();
      if (model.size() > 1) EXPECT_EQ(name_here(), *std::next(model.rbegin())) << i;
    }
  }
  EXPECT_EQ(x.Names(), std::vector<std::string>(model.begin(), model.end()));
  std::vector<std::string> backwards;
  for (x.t.Last(); !x.t.Bof(); x.t.Prior()) backwards.push_back(name_here());
  EXPECT_EQ(backwards, std::vector<std::string>(model.rbegin(), model.rend()));
  EXPECT_NO_THROW(x.index->VerifyIndex());
}

TEST_P(NtxTable, NavigatesAndFindsKeys) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  Indexed x(dbf, ntx, Options());
  TXBNTXIndex& ix = *x.index;
  EXPECT_EQ(ix.First(), 2);  // empty index
  EXPECT_EQ(ix.Last(), 1);
  const char* names[] = {"DELTA", "ALPHA", "CHARLIE", "BRAVO", "BRAVO", "ECHO", "BRAVO"};
  for (int i = 0; i < 7; ++i) x.Append(names[i], i, 45000);
  auto pad = [](std::string s) {
    s.resize(10, ' ');
    return s;
  };
  ASSERT_EQ(ix.First(), 0);
  EXPECT_EQ(ix.GetCurrentRec(), 2u);
  std::vector<uint32_t> order;
  order.push_back(ix.GetCurrentRec());
  while (ix.Next() == 0) order.push_back(ix.GetCurrentRec());
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 5, 7, 3, 1, 6}));  // equal keys by record
  EXPECT_EQ(ix.Next(), 2);
  std::vector<uint32_t> back{ix.GetCurrentRec()};
  while (ix.Prior() == 0) back.push_back(ix.GetCurrentRec());
  EXPECT_EQ(back, (std::vector<uint32_t>{6, 1, 3, 7, 5, 4, 2}));
  EXPECT_EQ(ix.Prior(), 1);
  // The data-access platform's moves: from before the first record and from
  // past the last one, and off both ends.
  uint32_t recno = 0xFFFFFFFFu;
  EXPECT_EQ(ix.GetRecordByIndex(1, recno), 0);
  EXPECT_EQ(recno, 2u);
  recno = 7;  // the record count
  EXPECT_EQ(ix.GetRecordByIndex(2, recno), 0);
  EXPECT_EQ(recno, 6u);
  EXPECT_EQ(ix.GetRecordByIndex(1, recno), 2);
  EXPECT_EQ(recno, 7u);
  ASSERT_EQ(ix.GetFirstRecNo(recno), 0);
  EXPECT_EQ(ix.GetRecordByIndex(2, recno), 1);
  EXPECT_EQ(recno, 0xFFFFFFFFu);
  EXPECT_EQ(ix.FindKeyValues("NAME", Variant(std::string("CHARLIE")), false, false), 3u);

  EXPECT_EQ(ix.FindKey(pad("CHARLIE"), false, false, 0), 3u);  // exact
  EXPECT_EQ(ix.FindKey("BRA", false, false, 0), 0u);           // short, not partial
  EXPECT_EQ(ix.FindKey("BRA", true, false, 0), 4u);            // partial
  EXPECT_EQ(ix.FindKey(pad("BZZ"), false, true, 0), 3u);       // soft
  EXPECT_EQ(ix.FindKey(pad("ZULU"), false, true, 0), 0u);      // past the last
  EXPECT_EQ(ix.FindKey(pad("BRAVO"), false, false, 5), 5u);    // with its record
  // A deleted record is passed over.
  x.t.SetRecNo(4);
  x.t.Delete();
  EXPECT_EQ(ix.FindKey("BRA", true, false, 0), 5u);
  // Locate goes through the index.
  EXPECT_TRUE(x.t.Locate("NAME", Variant(std::string("ECHO")), {}));
  EXPECT_EQ(x.t.RecNo(), 6);
  // The table's own order follows the index.
  EXPECT_EQ(x.Names(),
            (std::vector<std::string>{"ALPHA", "BRAVO", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
}

TEST_P(NtxTable, KeyRangesLimitTheRecordsShown) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  Indexed x(dbf, ntx, Options());
  for (const char* n : {"A1", "B1", "C1", "B2", "D1", "E1", "F1", "B3"}) x.Append(n, 1, 45000);
  x.t.SetRangeFieldValue("NAME", Variant(std::string("B")));
  EXPECT_EQ(x.Names(), (std::vector<std::string>{"B1", "B2", "B3"}));
  x.t.SetRangeFieldValues("NAME", Variant(std::string("B2")), Variant(std::string("D")));
  EXPECT_EQ(x.Names(), (std::vector<std::string>{"B2", "B3", "C1", "D1"}));
  x.t.Last();
  EXPECT_EQ(x.t.FieldByName("NAME")->AsString(), "D1");
  x.t.CancelRange();
  EXPECT_EQ(x.Names().size(), 8u);
  try {
    x.t.SetRangeFieldValue("AMT", Variant(1.0));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF: There is no suitable index!");
  }
  // The range's own test.
  TXBNTXRange& r = x.index->NTXRange();
  r.LoKey = "B";
  r.HiKey = "D";
  EXPECT_TRUE(r.InRange("B"));
  EXPECT_TRUE(r.InRange("C"));
  EXPECT_TRUE(r.InRange("D"));
  EXPECT_FALSE(r.InRange("A"));
  EXPECT_FALSE(r.InRange("E"));
  r.HiKey.clear();
  EXPECT_FALSE(r.InRange("C"));
}

TEST_P(NtxTable, TreePagesAreEncryptedTheHeaderNever) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  {
    Indexed x(dbf, ntx, Options());
    for (int i = 0; i < 120; ++i) x.Append("SECRET" + std::to_string(i), i, 45000);
  }
  std::string bytes = ReadFileBytes(ntx);
  EXPECT_EQ(bytes.size() % 1024, 0u);
  EXPECT_EQ(xb::LoadLE16(reinterpret_cast<const uint8_t*>(bytes.data())), 6);
  EXPECT_EQ(bytes.substr(22, 4), "NAME");
  EXPECT_EQ(bytes.find("SECRET", 1024) == std::string::npos, GetParam());
}

TEST_P(NtxTable, SoftSeekBetweenALeafAndItsSeparatorFindsTheSeparator) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  Indexed x(dbf, ntx, Options());
  for (int i = 0; i <= 50; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "K%02d", i);
    x.Append(name, i, 45000);
  }
  ASSERT_EQ(x.index->HeaderImage().root(), 3072u);  // K25 separates the two leaves
  EXPECT_EQ(x.index->FindKey("K24Z", false, true, 0), 26u);
  EXPECT_TRUE(x.index->SeekFirstKey("K24Z", true) == false && x.index->SeekValid());
  EXPECT_EQ(x.index->SeekRecNo(), 26u);
  // A current item that is no longer in the tree: the moves report it.
  x.index->SetToRecordByKey("K99", 99);
  EXPECT_EQ(x.index->Next(), 3);
  EXPECT_EQ(x.index->Prior(), 3);
}

TEST_P(NtxTable, AForConditionThatChangesOnEditReKeysTheRecord) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("pos.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options(), "AMT > 0");
  Indexed x(dbf, ntx, Options());
  x.index->SetActive(false);
  x.Append("A", 5, 45000);
  x.Append("B", -1, 45000);
  auto keys = [&] {
    std::vector<uint32_t> r;
    for (int c = x.index->First(); c == 0; c = x.index->Next())
      r.push_back(x.index->GetCurrentRec());
    return r;
  };
  EXPECT_EQ(keys(), std::vector<uint32_t>{1});
  auto set_amt = [&](int n, double v) {
    x.t.SetRecNo(n);
    x.t.Edit();
    x.t.FieldByName("AMT")->SetAsFloat(v);
    x.t.Post();
  };
  set_amt(1, -3);  // same key, the condition no longer holds
  EXPECT_TRUE(keys().empty());
  set_amt(2, 7);
  EXPECT_EQ(keys(), std::vector<uint32_t>{2});
  set_amt(1, 4);
  EXPECT_EQ(keys(), (std::vector<uint32_t>{1, 2}));
  EXPECT_NO_THROW(x.index->VerifyIndex());
}

TEST(NtxTableFiles, ReCryptTurnsPagesToTheNewCipher) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  TableOptions secret;
  secret.cipher = true;
  CreateIndexedTable(dbf, ntx, "NAME", secret);
  Indexed x(dbf, ntx, secret);
  for (int i = 0; i < 80; ++i) x.Append("PLAIN" + std::to_string(i), i, 45000);
  EXPECT_EQ(ReadFileBytes(ntx).find("PLAIN7"), std::string::npos);
  const uint16_t before =
      xb::LoadLE16(reinterpret_cast<const uint8_t*>(ReadFileBytes(ntx).data()) + 2);
  TXBDBFCrypt none;  // inactive: the pages are written in the clear
  ASSERT_TRUE(x.index->ReCrypt(&none));
  std::string bytes = ReadFileBytes(ntx);
  EXPECT_NE(bytes.find("PLAIN7"), std::string::npos);
  EXPECT_EQ(xb::LoadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2), uint16_t(before + 1));
  x.t.Close();
  // Read with the cipher off, the file is a plain index again.
  Indexed y(dbf, ntx, {});
  std::vector<std::string> seen;
  for (int c = y.index->First(); c == 0; c = y.index->Next()) {
    std::string k;
    y.index->GetCurrentKey(k);
    seen.push_back(k.substr(0, k.find(' ')));
  }
  ASSERT_EQ(seen.size(), 80u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(NtxTableFiles, PerlXBaseListsCharacterNumericAndDateKeys) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf");
  struct Case {
    const char* file;
    const char* key;
    char type;
  } cases[] = {{"byname.ntx", "NAME", 'C'}, {"byamt.ntx", "AMT", 'N'}, {"byborn.ntx", "BORN", 'D'}};
  {
    TXBDBFNTX t;
    Configure(t, dbf, {});
    AddFieldDefs(t, kFields);
    for (const Case& c : cases) {
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(dir.File(c.file));
      bag->AddOrder()->KeyExpresion = c.key;
    }
    t.CreateTable();
  }
  std::mt19937 rng(11);
  std::vector<std::tuple<std::string, double, int>> rows;
  {
    TXBDBFNTX t;
    Configure(t, dbf, {});
    for (const Case& c : cases) {
      auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      ix->SetNTXFileName(dir.File(c.file));
    }
    t.Open();
    for (int i = 0; i < 3000; ++i) {
      std::string name = "N" + std::to_string(rng() % 100000);
      double amt = double(int(rng() % 2000000) - 1000000) / 100.0;
      int day = 30000 + int(rng() % 20000);
      rows.emplace_back(name, amt, day);
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.FieldByName("AMT")->SetAsFloat(amt);
      t.FieldByName("BORN")->SetAsDateTime(day);
      t.Post();
    }
    for (int i = 0; i < t.Indexes()->Count(); ++i)
      EXPECT_NO_THROW(t.Indexes()->Items(i)->VerifyIndex());
  }
  auto listing = [&](const Case& c) {
    std::string script =
        "use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => $ARGV[1]) or die "
        "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) "
        "{ print \"$v\\n\" }";
    std::string path = dir.File(std::string(c.file) + ".pl");
    WriteFileBytes(path, script);
    return dataset_test::Run("perl " + Quote(path) + " " + Quote(dir.File(c.file)) + " " +
                             std::string(1, c.type));
  };
  for (int which = 0; which < 3; ++which) {
    std::vector<uint32_t> recs(rows.size());
    for (size_t i = 0; i < recs.size(); ++i) recs[i] = uint32_t(i + 1);
    std::stable_sort(recs.begin(), recs.end(), [&](uint32_t a, uint32_t b) {
      const auto& ra = rows[a - 1];
      const auto& rb = rows[b - 1];
      if (which == 0) {
        std::string x = std::get<0>(ra), y = std::get<0>(rb);
        x.resize(10, ' ');
        y.resize(10, ' ');
        return x < y;
      }
      if (which == 1) return std::get<1>(ra) < std::get<1>(rb);
      return std::get<2>(ra) < std::get<2>(rb);
    });
    std::string want;
    for (uint32_t r : recs) want += std::to_string(r) + "\n";
    EXPECT_EQ(listing(cases[which]), want) << cases[which].file;
  }
}

TEST(NtxTableFiles, DamagedHeadersAreNotNtxFiles) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", {});
  const std::string good = ReadFileBytes(ntx);
  struct Case {
    const char* what;
    uint32_t at;
    int width;
    uint32_t value;
  } cases[] = {{"signature 5", 0, 2, 5},
               {"signature 8", 0, 2, 8},
               {"key size 0", 14, 2, 0},
               {"key size 331", 14, 2, 331},
               {"item size", 12, 2, 99},
               {"max_item", 18, 2, 60},
               {"half_page", 20, 2, 3},
               {"root off a page", 4, 4, 1500},
               {"root past the end", 4, 4, 1 << 20},
               {"free head past the end", 8, 4, 8192},
               {"root in the header", 4, 4, 0}};
  for (const Case& c : cases) {
    std::string bad = good;
    if (c.width == 2)
      xb::StoreLE16(reinterpret_cast<uint8_t*>(bad.data()) + c.at, uint16_t(c.value));
    else
      xb::StoreLE32(reinterpret_cast<uint8_t*>(bad.data()) + c.at, c.value);
    WriteFileBytes(ntx, bad);
    TXBDBFNTX t;
    Configure(t, dbf, {});
    auto* ix = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    ix->SetNTXFileName(ntx);
    try {
      t.Open();
      ADD_FAILURE() << c.what << ": opened";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "TXBNTXIndex.Open: File \"" + ntx + "\" is not NTX file")
          << c.what;
    }
    EXPECT_FALSE(t.Active());
  }
  // A free-page list that loops is refused when the file opens.
  {
    std::string bad = good + std::string(1024, '\0');
    xb::StoreLE32(reinterpret_cast<uint8_t*>(bad.data()) + 8, 2048);
    xb::StoreLE16(reinterpret_cast<uint8_t*>(bad.data()) + 2048 + 2, 104);  // a fresh layout
    for (int i = 0; i <= 50; ++i)
      xb::StoreLE16(reinterpret_cast<uint8_t*>(bad.data()) + 2048 + 2 + 2 * i,
                    uint16_t(104 + 18 * i));
    xb::StoreLE32(reinterpret_cast<uint8_t*>(bad.data()) + 2048 + 104, 2048);  // links to itself
    WriteFileBytes(ntx, bad);
    TXBDBFNTX t;
    Configure(t, dbf, {});
    static_cast<TXBNTXIndex*>(t.Indexes()->Add())->SetNTXFileName(ntx);
    try {
      t.Open();
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged at page 2048"), std::string::npos)
          << e.what();
    }
  }
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The right-most child link of the root page points past the end of the
// file: the table opens (its first records are sound), but every way to the
// last records, the way back of a new record included, is refused as
// damaged. A new record whose Post is refused so and which is then cancelled
// is gone for good, though the cancel cannot put the cursor back either: the
// data set is in browse mode again, no later move posts the record, and once
// the index is rebuilt the table shows the records it had.
TEST(NtxTableFiles, ARefusedNewRecordIsGoneAfterCancelOnADamagedIndex) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "Append" : "Insert");
    TempDir dir;
    const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
    CreateIndexedTable(dbf, ntx, "NAME", {});
    const int kRecords = 600;  // a root above leaves, its last child far from the first
    {
      Indexed x(dbf, ntx, {});
      for (int i = 0; i < kRecords; ++i) x.Append("N" + std::to_string(1000 + i), 1, 45000);
    }
    std::string bytes = ReadFileBytes(ntx);
    uint8_t* file = reinterpret_cast<uint8_t*>(bytes.data());
    ntx::Header header;
    std::memcpy(header.bytes(), file, ntx::kPageSize);
    const ntx::Geometry g = header.geometry();
    ntx::Page root(file + header.root(), g);
    ASSERT_FALSE(root.leaf());
    root.set_child(root.count(), uint32_t(bytes.size()) + 4 * ntx::kPageSize);
    WriteFileBytes(ntx, bytes);

    TXBDBFNTX t;
    Configure(t, dbf, {});
    t.SetSetDeleted(true);
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    t.Open();
    index->SetActive(true);
    if (append)
      t.Append();
    else
      t.Insert();
    t.FieldByName("NAME")->SetAsString("ZULU");
    EXPECT_NE(Message([&] { t.Post(); }).find("is damaged"), std::string::npos);
    EXPECT_EQ(t.RecordCount(), kRecords);
    Message([&] { t.Cancel(); });  // (the way back may be refused as well)
    EXPECT_EQ(t.State(), dsBrowse);

    index->Reindex();
    index->SetActive(true);
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME")->AsString());
    EXPECT_EQ(names.size(), size_t(kRecords));
    EXPECT_EQ(std::count(names.begin(), names.end(), "ZULU"), 0);
    EXPECT_EQ(t.RecordCount(), kRecords);
    t.Close();
    // The file holds the records and its end byte, and says so.
    const std::string table = ReadFileBytes(dbf);
    const auto* head = reinterpret_cast<const uint8_t*>(table.data());
    EXPECT_EQ(xb::LoadLE32(head + 4), uint32_t(kRecords));
    EXPECT_EQ(table.size(), size_t(xb::LoadLE16(head + 8)) + kRecords * 27 + 1);
  }
}

TEST(NtxTableFiles, UpdateBracketRaisesTheVersionCounter) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", {});
  TableOptions shared;
  shared.access_mode = 0x42;  // read and write, deny none: every write brackets
  auto version = [&] {
    return xb::LoadLE16(reinterpret_cast<const uint8_t*>(ReadFileBytes(ntx).data()) + 2);
  };
  Indexed x(dbf, ntx, shared);
  EXPECT_EQ(version(), 1);
  x.Append("ONE", 1, 45000);
  EXPECT_EQ(version(), 2);
  {
    // Another writer left the counter at 65530.
    std::fstream f(ntx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2);
    const char v[2] = {char(65530 & 0xFF), char(65530 >> 8)};
    f.write(v, 2);
  }
  x.Append("TWO", 1, 45000);
  EXPECT_EQ(version(), 65531);
  x.Append("THREE", 1, 45000);
  EXPECT_EQ(version(), 0);
  EXPECT_NO_THROW(x.index->VerifyIndex());
}

// Another process holding one byte of a file with an OFD lock until it is
// let go (also when a test ends early).
class OtherProcessLock {
 public:
  OtherProcessLock(const std::string& path, off_t offset) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock l = {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      l.l_start = offset;
      l.l_len = 1;
      char c = ::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 'L' : 'F';
      (void)!::write(to_parent_[1], &c, 1);
      (void)!::read(to_child_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    locked_ = ::read(to_parent_[0], &c, 1) == 1 && c == 'L';
  }
  ~OtherProcessLock() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    (void)!::write(to_child_[1], "x", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) ::close(fd);
  }
  bool locked() const { return locked_; }

 private:
  int to_child_[2] = {-1, -1}, to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

// The post of an append leaves the place after the last record unread when
// the append places the cursor anew; a fast post, and a post that fails
// (the index lock is held elsewhere) and is cancelled, still find the cursor
// after the last record.
TEST_P(NtxTable, AFastOrFailedAppendFindsTheCursorAfterTheLastRecord) {
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", Options());
  TableOptions shared = Options();
  shared.access_mode = 0x42;  // read and write, deny none
  Indexed x(dbf, ntx, shared);
  auto name_here = [&] { return x.t.FieldByName("NAME")->AsString(); };
  x.Append("D", 1, 45000);
  x.Append("B", 2, 45000);
  EXPECT_EQ(name_here(), "B");

  x.t.SetFastPostRecord(true);
  x.Append("Z", 3, 45000);
  EXPECT_EQ(name_here(), "Z");
  x.t.SetFastPostRecord(false);

  x.t.SetWaitBusyRes(3);
  {
    OtherProcessLock other(ntx, 1000000000);
    ASSERT_TRUE(other.locked());
    x.t.Append();
    x.t.FieldByName("NAME")->SetAsString("Y");
    EXPECT_EQ(Message([&] { x.t.Post(); }),
              "TXBSmartDBF.InternalAddRecord: Can not add key to index file (FLock is false).");
  }
  x.t.Cancel();
  EXPECT_EQ(name_here(), "Z");
  x.t.Prior();
  EXPECT_EQ(name_here(), "D");
  EXPECT_EQ(x.t.RecordCount(), 3);
  EXPECT_EQ(x.Names(), (std::vector<std::string>{"B", "D", "Z"}));
}

// Two processes: another one holds the index lock byte at 1,000,000,000; a
// write in this process tries WaitBusyRes times, 1 ms apart, and fails with
// the table's message; reads in index order fail with theirs; once the byte
// is free the write goes through.
TEST(NtxTableFiles, TheIndexLockIsOneByteAtTheClipperOffset) {
  TempDir dir;
  const std::string dbf = dir.File("t.dbf"), ntx = dir.File("names.ntx");
  CreateIndexedTable(dbf, ntx, "NAME", {});
  TableOptions shared;
  shared.access_mode = 0x42;  // read and write, deny none
  Indexed x(dbf, ntx, shared);
  x.Append("FIRST", 1, 45000);
  x.t.SetWaitBusyRes(20);
  x.index->SetActive(false);
  {
    OtherProcessLock other(ntx, 1000000000);
    ASSERT_TRUE(other.locked());
    x.t.Append();
    x.t.FieldByName("NAME")->SetAsString("BLOCKED");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Message([&] { x.t.Post(); }),
              "TXBSmartDBF.InternalAddRecord: Can not add key to index file (FLock is false).");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
    x.t.Cancel();
    // Reading in index order fails the same way.
    EXPECT_EQ(Message([&] {
                x.index->SetActive(true);
                x.t.First();
              }),
              "TDBFDataSet: Can not read from index file (FLock is false).");
  }
  // The append whose key could not be added left nothing behind: neither
  // the table nor a rebuild of Pack knows the record.
  x.index->SetActive(true);
  EXPECT_EQ(x.t.RecordCount(), 1);
  x.t.Pack();
  x.Append("FREE", 1, 45000);
  EXPECT_EQ(x.Names(), (std::vector<std::string>{"FIRST", "FREE"}));
  EXPECT_NO_THROW(x.index->VerifyIndex());
  // While this process holds the lock, the byte is taken for everybody else.
  ASSERT_TRUE(x.index->FLock());
  EXPECT_FALSE(OtherProcessLock(ntx, 1000000000).locked());
  EXPECT_TRUE(x.index->FUnLock());
  EXPECT_TRUE(OtherProcessLock(ntx, 1000000000).locked());
}

// --- append runs ---------------------------------------------------------------------

// A table of kFields (or `fields`, which begin with them) with one index on NAME (unique or with a
// FOR condition when asked), opened with that index active and the controls disabled, as a run that
// leaves out the data set's steps wants it.
struct RunTable {
  RunTable(const std::string& dbf, const std::string& ntx, const TableOptions& o, bool unique,
           const std::string& for_expr, const std::vector<FieldSpec>& fields = kFields) {
    {
      TXBDBFNTX t;
      Configure(t, dbf, o);
      AddFieldDefs(t, fields);
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx);
      TXBDBFOrder* order = bag->AddOrder();
      order->KeyExpresion = "NAME";
      order->ForExpresion = for_expr;
      order->Unique = unique;
      t.CreateTable();
    }
    x.emplace(dbf, ntx, o);
    x->t.DisableControls();
  }
  std::optional<Indexed> x;
};

// Record i of a run: names repeat (equal keys from records far apart).
std::string RunName(size_t i) { return "N" + std::to_string((i * 7919) % 4000); }

void FillRun(TXBSmartDBF& t, size_t i) {
  t.FieldByName("NAME")->SetAsString(RunName(i));
  t.FieldByName("AMT")->SetAsFloat(double(i % 100));
  t.FieldByName("BORN")->SetAsDateTime(45000.0 + double(i % 300));
}

// Every record's NAME in the table's order (index order while it is active)
// and each record found through the index under its own key: what a table
// and an index that agree show. `verify`: VerifyIndex passes too (it also
// counts the file's pages against those of the tree).
void ExpectIndexAgrees(Indexed& x, const std::vector<std::string>& names_in_order,
                       bool verify = true) {
  if (verify) EXPECT_NO_THROW(x.index->VerifyIndex());
  x.t.EnableControls();
  EXPECT_EQ(x.Names(), names_in_order);
  x.index->SetActive(false);
  std::vector<std::pair<std::string, uint32_t>> records;
  for (x.t.First(); !x.t.Eof(); x.t.Next())
    records.emplace_back(x.t.FieldByName("NAME")->AsString(), uint32_t(x.t.RecNo()));
  x.index->SetActive(true);
  NtxItems expected;
  for (const auto& [name, n] : records) {
    const std::string key = name + std::string(10 - name.size(), ' ');
    ASSERT_EQ(x.index->FindKey(key, false, false, n), n) << name << " of record " << n;
    expected.emplace_back(key, n);
  }
  // No more items than records: none of a record the table lost.
  NtxItems items = WalkNtx(x.index);
  std::sort(items.begin(), items.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(items, expected);
}

// A run over an indexed table writes what appends one by one write: the
// table file is the same byte for byte, and the index holds the same items
// in the same order (equal keys in record order), whether the run's records
// are gathered and their keys filed in key order (the index plain) or in
// record order (unique) or, under a FOR condition, each goes through Append and Post (its
// index file then the same byte for byte too); held exclusively or alone
// without share bits. The run leaves the cursor on its last record. A run
// long enough to file its keys several times on the way files every one.
TEST_P(NtxTable, AnAppendRunOverAnIndexWritesWhatAppendsOneByOneWrite) {
  constexpr size_t kRows = 20000;  // three long writes of 27-byte records
  struct Case {
    const char* what;
    bool unique;
    const char* for_expr;
  } cases[] = {{"plain", false, ""}, {"unique", true, ""}, {"FOR", false, "AMT > 30"}};
  for (uint32_t access : {0x12u, 0x02u})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", access mode " + std::to_string(access));
      TableOptions o = Options();
      o.access_mode = access;
      const std::string tag = std::string(c.what) + std::to_string(access);
      const std::string run_dbf = dir.File("run_" + tag + ".dbf");
      const std::string run_ntx = dir.File("run_" + tag + ".ntx");
      const std::string one_dbf = dir.File("one_" + tag + ".dbf");
      const std::string one_ntx = dir.File("one_" + tag + ".ntx");
      {
        RunTable run(run_dbf, run_ntx, o, c.unique, c.for_expr);
        Indexed& x = *run.x;
        x.t.AppendRun(kRows, [&x](size_t i) { FillRun(x.t, i); });
        // (A unique or FOR index shows the first record of the key.)
        if (!c.unique && *c.for_expr == 0) EXPECT_EQ(x.t.RecNo(), int(kRows));
        EXPECT_EQ(x.t.FieldByName("NAME")->AsString(), RunName(kRows - 1));
        x.t.EnableControls();
        EXPECT_NO_THROW(x.index->VerifyIndex());
      }
      {
        RunTable one(one_dbf, one_ntx, o, c.unique, c.for_expr);
        Indexed& x = *one.x;
        for (size_t i = 0; i < kRows; ++i) {
          x.t.Append();
          FillRun(x.t, i);
          x.t.Post();
        }
        EXPECT_NO_THROW(x.index->VerifyIndex());  // (a flush, as on the other side)
      }
      EXPECT_TRUE(ReadFileBytes(run_dbf) == ReadFileBytes(one_dbf));
      if (*c.for_expr != 0) EXPECT_TRUE(ReadFileBytes(run_ntx) == ReadFileBytes(one_ntx));
      NtxItems run_items, one_items;
      for (auto [dbf, ntx, items] :
           {std::tuple(run_dbf, run_ntx, &run_items), std::tuple(one_dbf, one_ntx, &one_items)}) {
        TXBDBFNTX t;
        TXBNTXIndex* index = OpenWithNtx(t, dbf, ntx, o);
        EXPECT_NO_THROW(index->VerifyIndex());
        *items = WalkNtx(index);
      }
      // (4,000 names; AMT > 30 for 69 records of each hundred.)
      EXPECT_EQ(run_items.size(), c.unique           ? size_t(4000)
                                  : *c.for_expr != 0 ? kRows / 100 * 69
                                                     : kRows);
      EXPECT_TRUE(run_items == one_items);
      if (!GetParam()) EXPECT_TRUE(PerlNtxItems(run_ntx, 10) == run_items);
    }
  // A long run: its keys are filed in several batches.
  constexpr size_t kLong = 150000;
  const std::string dbf = dir.File("long.dbf"), ntx = dir.File("long.ntx");
  TableOptions o = Options();
  o.access_mode = 0x12;
  RunTable run(dbf, ntx, o, false, "");
  Indexed& x = *run.x;
  x.t.AppendRun(kLong, [&x](size_t i) { FillRun(x.t, i); });
  NtxItems expected;
  for (size_t i = 0; i < kLong; ++i) {
    std::string key = RunName(i);
    key.resize(10, ' ');
    expected.emplace_back(key, uint32_t(i + 1));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_NO_THROW(x.index->VerifyIndex());
  EXPECT_TRUE(WalkNtx(x.index) == expected);
}

// A run over an indexed table that fails keeps the records before the
// failure, each filed under its key, and no key of a record it lost: when
// the caller's fill fails (the records gathered before it are written and
// filed), when a long write of the table fails (the file size limit, on a
// table of wide records: the records it held are gone, their keys never
// filed), when the write of an index page fails as the keys are filed (the
// same limit, past the table's end but not the index's) and when the index
// refuses a key (its file has no room for the page a split takes). A key
// not filed takes back its record and those after it, with the keys
// already filed for them (the keys go in in key order: with names falling
// as records rise, those of the last records went in first; where the
// index's writes fail, it may be unable to: the message then asks for a
// rebuild). The table and its index agree afterwards and go on from there.
TEST_P(NtxTable, AnAppendRunOverAnIndexThatFailsKeepsTableAndIndexAgreeing) {
  enum Failure { kFill, kTableWrite, kIndexWrite, kIndexFull };
  struct Case {
    const char* what;
    Failure failure;
    bool falling;  // names fall as records rise
    uint32_t access = 0x12;
  } cases[] = {{"the fill fails", kFill, false},
               {"a long write of the table fails", kTableWrite, false},
               {"the write of an index page fails", kIndexWrite, false},
               {"the write of an index page fails, names falling", kIndexWrite, true},
               {"the write of an index page fails, each key flushed", kIndexWrite, false, 0x02},
               {"the index has no room for a split", kIndexFull, false},
               {"the index has no room for a split, names falling", kIndexFull, true}};
  std::vector<FieldSpec> wide = kFields;
  wide.push_back({"WIDE", 'C', 200, 0});
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableOptions o = Options();
    o.access_mode = c.access;
    const std::string dbf = dir.File("f" + std::to_string(++file) + ".dbf");
    const std::string ntx = dir.File("f" + std::to_string(file) + ".ntx");
    // 50 records before the run: the root page is full, the first key of
    // the run splits it.
    std::vector<std::string> names;
    {
      RunTable before(dbf, ntx, o, false, "", c.failure == kTableWrite ? wide : kFields);
      before.x->t.EnableControls();
      for (int i = 0; i < 50; ++i) {
        names.push_back("B" + std::to_string(100 + i));
        before.x->Append(names.back(), 1, 45000);
      }
    }
    size_t rows = 30000;
    if (c.failure == kIndexFull) {
      // Room for two pages below 4 GiB: the root's split takes them, the
      // next split finds none.
      ASSERT_EQ(::truncate(ntx.c_str(), off_t(0xFFFFF400u)), 0);
      rows = 200;
    }
    auto name_of = [&](size_t i) {
      return "R" + std::to_string(100000 + (c.falling ? rows - 1 - i : i));
    };
    Indexed x(dbf, ntx, o);
    x.t.DisableControls();
    const int64_t record_size = x.t.RecordSize();
    const int64_t header = int64_t(ReadFileBytes(dbf).size()) - 50 * record_size - 1;
    std::string error;
    try {
      std::optional<test_support::FileSizeLimit> limit;
      if (c.failure == kTableWrite) limit.emplace(rlim_t(header + 20000 * record_size));
      // Room for the whole table; the index (some 38 bytes a key) needs more.
      if (c.failure == kIndexWrite)
        limit.emplace(rlim_t(header + int64_t(rows + 100) * record_size));
      x.t.AppendRun(rows, [&](size_t i) {
        if (c.failure == kFill && i == 17000) throw Exception("the fill fails");
        x.t.FieldByName("NAME")->SetAsString(name_of(i));
        x.t.FieldByName("AMT")->SetAsFloat(2);
        x.t.FieldByName("BORN")->SetAsDateTime(45001);
      });
    } catch (const Exception& e) {
      error = e.what();
    }
    switch (c.failure) {
      case kFill:
        EXPECT_EQ(error, "the fill fails");
        break;
      case kTableWrite:
        EXPECT_EQ(error, "TXBSmartDBF: " + test_support::FileTooLargeText());
        break;
      case kIndexWrite:
        EXPECT_NE(error.find(test_support::FileTooLargeText()), std::string::npos) << error;
        break;
      case kIndexFull:
        EXPECT_EQ(error, "TXBNTXIndex: Index file \"" + ntx + "\" is full");
        break;
    }
    // Where writes of the index fail, its failure can keep it from letting
    // go of keys filed for records taken back: the message says so, and a
    // rebuild of the indexes brings them in line.
    if (error.find("rebuild the table's indexes (Reindex)") != std::string::npos) {
      EXPECT_TRUE(c.failure == kIndexWrite && c.falling) << error;
      x.t.ReindexAll();
    }
    const int kept = x.t.RecordCount();
    if (c.failure == kFill) EXPECT_EQ(kept, 50 + 17000);
    EXPECT_GE(kept, 50);
    EXPECT_LT(kept, 50 + int(rows));
    if (!c.falling) EXPECT_GT(kept, 50);
    // (The end byte comes back at the close.)
    EXPECT_EQ(int64_t(ReadFileBytes(dbf).size()), header + int64_t(kept) * record_size);
    std::vector<std::string> expected = names;
    for (int i = 0; i < kept - 50; ++i) expected.push_back(name_of(size_t(i)));
    std::sort(expected.begin(), expected.end());
    // (The file made to have no room is mostly a hole no tree page reaches.)
    const bool whole_file = c.failure != kIndexFull;
    ExpectIndexAgrees(x, expected, whole_file);
    // The table goes on from there.
    if (c.failure != kIndexFull) {
      x.Append("A000", 3, 45002);
      expected.insert(expected.begin(), "A000");
      ExpectIndexAgrees(x, expected);
    }
    x.t.Close();
    Indexed again(dbf, ntx, o);
    ExpectIndexAgrees(again, expected, whole_file);
  }
}

// A unique index keeps the first record of a key as its own order sees keys:
// under a comparison that takes "bob" and "BOB" for one key, a run keeps
// record 1's, as appends one by one do, though its keys go in in key order.
TEST_P(NtxTable, AnAppendRunOverAUniqueIndexKeepsTheFirstRecordOfAKeyInItsOwnOrder) {
  const std::string dbf = dir.File("u.dbf"), ntx = dir.File("u.ntx");
  TableOptions o = Options();
  o.access_mode = 0x12;
  RunTable run(dbf, ntx, o, true, "");
  Indexed& x = *run.x;
  x.t.Close();
  x.index->OnCompareKeys = [](TXBNTXIndex*, const char* a, const char* b, uint32_t len, int& c) {
    c = strncasecmp(a, b, len);
  };
  x.t.Open();
  x.index->SetActive(true);
  const std::vector<std::string> names = {"bob", "BOB", "amy", "Amy", "zed"};
  x.t.AppendRun(names.size(), [&](size_t i) { x.t.FieldByName("NAME")->SetAsString(names[i]); });
  auto key = [](std::string k) {
    k.resize(10, ' ');
    return k;
  };
  const NtxItems items = WalkNtx(x.index);
  EXPECT_EQ(items, (NtxItems{{key("amy"), 3}, {key("bob"), 1}, {key("zed"), 5}}));
}

// --- append runs over several indexes ---------------------------------------------

// An index of a table with several: its file, key, and how it sorts.
struct IndexSpec {
  const char* file;
  const char* key;
  bool unique, desc;
  TXBCollationTypes collation;
};

// A table of kFields (and `wide` bytes more a record) whose indexes `specs` are opened, none
// active, with the controls disabled.
struct MultiTable {
  // cache_blocks: each index's page cache limited to that many blocks of
  // one page (0: the default).
  MultiTable(const std::string& dbf, const std::vector<std::string>& ntx,
             const std::vector<IndexSpec>& specs, const TableOptions& o, int cache_blocks = 0) {
    Configure(t, dbf, o);
    for (size_t k = 0; k < specs.size(); ++k) {
      auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      index->SetNTXFileName(ntx[k]);
      index->SetCollationType(specs[k].collation);
      if (cache_blocks > 0) {
        index->LimitPages().LimitPagesType = lbtLimited;
        index->LimitPages().LimitBuffers = cache_blocks;
        index->LimitPages().PagesPerBuffer = 1;
      }
      indexes.push_back(index);
    }
    t.Open();
    t.DisableControls();
  }
  static void Create(const std::string& dbf, const std::vector<std::string>& ntx,
                     const std::vector<IndexSpec>& specs, const TableOptions& o, int wide) {
    TXBDBFNTX t;
    Configure(t, dbf, o);
    std::vector<FieldSpec> fields = kFields;
    if (wide > 0) fields.push_back({"WIDE", 'C', wide, 0});
    AddFieldDefs(t, fields);
    for (size_t k = 0; k < specs.size(); ++k) {
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName(ntx[k]);
      TXBDBFOrder* order = bag->AddOrder();
      order->KeyExpresion = specs[k].key;
      order->Unique = specs[k].unique;
      order->Desc = specs[k].desc;
      order->Collation.CollationType = specs[k].collation;
    }
    t.CreateTable();
  }
  void Fill(const std::string& name, size_t i) {
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("AMT")->SetAsFloat(double(i % 7));
    t.FieldByName("BORN")->SetAsDateTime(45000.0 + double(i % 13));
  }
  TXBDBFNTX t;
  std::vector<TXBNTXIndex*> indexes;
};

// What a table and its indexes that agree show: the header's count and the
// file's length give the records `names` holds, in that order; every index
// passes VerifyIndex (each item's key is its record's) and has one item for
// each record (a unique one for the first record of each name). (VerifyIndex
// also counts the file's pages: not for `unverified`, made to have no room.)
void ExpectRecordsAndIndexesAgree(MultiTable& m, const std::vector<IndexSpec>& specs,
                                  const std::string& dbf, int64_t header, int64_t record_size,
                                  const std::vector<std::string>& names,
                                  size_t unverified = size_t(-1)) {
  const std::string bytes = ReadFileBytes(dbf);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(xb::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4),
            uint32_t(names.size()));
  const int64_t end = header + int64_t(names.size()) * record_size;
  EXPECT_TRUE(int64_t(bytes.size()) == end || int64_t(bytes.size()) == end + 1) << bytes.size();
  ASSERT_EQ(m.t.RecordCount(), int(names.size()));
  std::vector<std::string> shown;
  for (m.t.First(); !m.t.Eof(); m.t.Next()) shown.push_back(m.t.FieldByName("NAME")->AsString());
  EXPECT_EQ(shown, names);
  for (size_t k = 0; k < specs.size(); ++k) {
    SCOPED_TRACE(specs[k].file);
    if (k != unverified) EXPECT_NO_THROW(m.indexes[k]->VerifyIndex());
    std::vector<uint32_t> items, expected;
    for (const auto& item : WalkNtx(m.indexes[k])) items.push_back(item.second);
    std::set<std::string> seen;
    for (size_t n = 1; n <= names.size(); ++n)
      if (!specs[k].unique || seen.insert(names[n - 1]).second) expected.push_back(uint32_t(n));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, expected);
  }
}

// A run over a table with several indexes that fails anywhere (the fill
// throws at any record, any write of the table or of an index goes past the
// file size limit, an index has no room for a page) keeps its records up to
// one, each filed under its key in every index, and no key of a record the
// table does not hold; the header's count and the file's length say the
// same; the table and its indexes go on from there. Indexes: two plain, a
// descending one and one over two fields in a collation, with a unique one
// or without (the run then files its keys in key order); access modes $12
// and $02; runs of 1, 2 and some thousand records, their names repeating in
// mixed case.
TEST_P(NtxTable, AnAppendRunOverSeveralIndexesAgreesWithThemWhereverItFails) {
  const std::vector<IndexSpec> plain = {
      {"a", "NAME", false, false, cltNone},
      {"c", "DTOS(BORN)", false, true, cltNone},
      {"d", "NAME+STR(AMT,8,2)", false, false, cltGermanCollation}};
  const std::vector<IndexSpec> with_unique = {
      {"a", "NAME", false, false, cltNone},
      {"b", "NAME", true, false, cltNone},
      {"c", "DTOS(BORN)", false, true, cltNone},
      {"d", "NAME+STR(AMT,8,2)", false, false, cltGermanCollation}};
  auto name_of = [](size_t i) {
    std::string name = "K" + std::to_string((i * 7919) % 611);
    if (i % 3 == 0) name[0] = 'k';
    return name;
  };
  enum Failure { kFill, kLimit, kIndexFull };
  struct Case {
    Failure failure;
    size_t rows;
    int64_t at;  // the record that throws, the limit past the table's end, the full index
    int wide;
  };
  std::vector<Case> cases;
  for (size_t rows : {size_t(1), size_t(2), size_t(3)})
    for (size_t at = 0; at < rows; ++at) cases.push_back({kFill, rows, int64_t(at), 0});
  for (int64_t at : {0, 1, 700, 2998, 2999}) cases.push_back({kFill, 3000, at, 0});
  // Past the table of 50 records: the narrow table's run ends some 80 KiB
  // further, its indexes grow beyond it; the wide one's in three long writes.
  for (int64_t at = 0; at < 140000; at += 5000) cases.push_back({kLimit, 3000, at, 0});
  for (int64_t at = 0; at < 700000; at += 41000) cases.push_back({kLimit, 3000, at, 200});
  for (int64_t at = 0; at < 4; ++at) cases.push_back({kIndexFull, 3000, at, 0});
  cases.push_back({kLimit, 2, 20, 0});
  cases.push_back({kLimit, 2, 40, 0});
  int file = 0;
  for (const Case& c : cases) {
    ++file;
    const std::vector<IndexSpec>& specs = file % 2 ? plain : with_unique;
    TableOptions o = Options();
    o.access_mode = file % 4 < 2 ? 0x12 : 0x02;
    SCOPED_TRACE("case " + std::to_string(file) + ": failure " + std::to_string(int(c.failure)) +
                 " at " + std::to_string(c.at) + ", " + std::to_string(c.rows) + " records, " +
                 std::to_string(specs.size()) + " indexes, access mode " +
                 std::to_string(o.access_mode));
    const std::string dbf = dir.File("m" + std::to_string(file) + ".dbf");
    std::vector<std::string> ntx;
    for (const IndexSpec& spec : specs)
      ntx.push_back(dir.File("m" + std::to_string(file) + spec.file + ".ntx"));
    MultiTable::Create(dbf, ntx, specs, o, c.wide);
    std::vector<std::string> names;
    {
      MultiTable before(dbf, ntx, specs, o);
      before.t.EnableControls();
      for (size_t i = 0; i < 50; ++i) {
        names.push_back("B" + std::to_string(i % 20));
        before.t.Append();
        before.Fill(names.back(), i);
        before.t.Post();
      }
    }
    if (c.failure == kIndexFull)
      ASSERT_EQ(::truncate(ntx[size_t(c.at) % ntx.size()].c_str(), off_t(0xFFFFF400u)), 0);
    MultiTable m(dbf, ntx, specs, o);
    const int64_t record_size = m.t.RecordSize();
    const int64_t header = int64_t(ReadFileBytes(dbf).size()) - 50 * record_size - 1;
    std::string error;
    try {
      std::optional<test_support::FileSizeLimit> limit;
      if (c.failure == kLimit) limit.emplace(rlim_t(header + 50 * record_size + c.at));
      m.t.AppendRun(c.rows, [&](size_t i) {
        if (c.failure == kFill && int64_t(i) == c.at) throw Exception("the fill fails");
        m.Fill(name_of(i), i);
      });
    } catch (const Exception& e) {
      error = e.what();
    }
    if (c.failure == kFill) EXPECT_EQ(error, "the fill fails");
    if (c.failure == kIndexFull) EXPECT_NE(error.find("is full"), std::string::npos) << error;
    SCOPED_TRACE(error);
    if (error.find("(Reindex)") != std::string::npos) m.t.ReindexAll();
    const size_t kept = size_t(m.t.RecordCount());
    ASSERT_GE(kept, 50u);
    ASSERT_LE(kept, 50 + c.rows);
    if (c.failure == kFill) EXPECT_EQ(kept, 50 + size_t(c.at));
    if (error.empty()) EXPECT_EQ(kept, 50 + c.rows);
    for (size_t i = 0; i + 50 < kept; ++i) names.push_back(name_of(i));
    const size_t full = c.failure == kIndexFull ? size_t(c.at) % ntx.size() : size_t(-1);
    ExpectRecordsAndIndexesAgree(m, specs, dbf, header, record_size, names, full);
    if (c.failure == kIndexFull) continue;  // (its file stays without room)
    // The table goes on from there, and shows the same once opened anew.
    m.t.EnableControls();
    m.t.Append();
    m.Fill("A0", 0);
    m.t.Post();
    names.push_back("A0");
    m.t.Close();
    MultiTable again(dbf, ntx, specs, o);
    ExpectRecordsAndIndexesAgree(again, specs, dbf, header, record_size, names);
  }
}

// Appends one by one over several indexes held in small page caches, while
// every write past a file size limit is refused (as on a full disk); the
// limit is swept across the growth of the table and of its indexes. The
// Post that fails takes its record and its keys back. Where an index could
// not let go of a key (a page had to be written to make room, and the write
// was refused) or may keep part of its own failed change in the file, the
// message asks for a rebuild. After the rebuild where asked, the table and
// every index agree once opened anew: no index keeps a key of a record the
// table does not hold.
TEST_P(NtxTable, PostsRefusedAtAFileSizeLimitLeaveTableAndIndexesAgreeing) {
  // (The wide key makes its index the largest file.)
  const std::vector<IndexSpec> specs = {
      {"a", "NAME", false, false, cltNone},
      {"c", "DTOS(BORN)", false, true, cltNone},
      {"d", "NAME+NAME+NAME+STR(AMT,8,2)", false, false, cltNone}};
  auto name_of = [](size_t i) { return "K" + std::to_string((i * 7919) % 997); };
  int file = 0;
  for (int blocks : {2, 3})
    for (int64_t at = 0; at < 30000; at += 500) {
      ++file;
      SCOPED_TRACE("caches of " + std::to_string(blocks) + " pages, limit " + std::to_string(at) +
                   " past the largest file");
      TableOptions o = Options();
      o.access_mode = 0x12;
      const std::string dbf = dir.File("s" + std::to_string(file) + ".dbf");
      std::vector<std::string> ntx;
      for (const IndexSpec& spec : specs)
        ntx.push_back(dir.File("s" + std::to_string(file) + spec.file + ".ntx"));
      MultiTable::Create(dbf, ntx, specs, o, 0);
      std::vector<std::string> names;
      {
        MultiTable before(dbf, ntx, specs, o);
        before.t.EnableControls();
        for (size_t i = 0; i < 60; ++i) {
          names.push_back("B" + std::to_string(100 + i));
          before.t.Append();
          before.Fill(names.back(), i);
          before.t.Post();
        }
      }
      int64_t largest = int64_t(ReadFileBytes(dbf).size());
      for (const std::string& f : ntx)
        largest = std::max(largest, int64_t(ReadFileBytes(f).size()));
      MultiTable m(dbf, ntx, specs, o, blocks);
      m.t.EnableControls();
      const int64_t record_size = m.t.RecordSize();
      const int64_t header = int64_t(ReadFileBytes(dbf).size()) - 60 * record_size - 1;
      std::string error;
      {
        test_support::FileSizeLimit limit(rlim_t(largest + at));
        try {
          for (size_t i = 0; i < 600; ++i) {
            m.t.Append();
            m.Fill(name_of(i), i);
            m.t.Post();
            names.push_back(name_of(i));
          }
        } catch (const Exception& e) {
          error = e.what();
          m.t.Cancel();
        }
      }
      SCOPED_TRACE(error);
      if (error.find("(Reindex)") != std::string::npos) m.t.ReindexAll();
      // (Looked at opened anew, with caches that walk any depth: what the
      // small caches still held has reached the files at the close.)
      m.t.Close();
      MultiTable again(dbf, ntx, specs, o);
      ExpectRecordsAndIndexesAgree(again, specs, dbf, header, record_size, names);
      if (::testing::Test::HasFailure()) return;
    }
}

// An edit whose key change the index refuses (its page write fails), after
// which the table file refuses the record as it was too: the file keeps the
// edited record (its name, its new note) while the index has taken the key
// change back. The message says so and asks for a rebuild, in the class of
// the failure; the record shown afterwards is the file's, whether the edit is
// given up or posted again, held alone or shared, also where the file could
// not be read at once after the failure; the note the file's record refers
// to keeps its blocks (the notes stored after it take others); after the
// rebuild the table and its index agree, also once opened anew.
TEST_P(NtxTable, AnEditTheTableCannotTakeBackAsksForAReindexAndShowsWhatTheFileHolds) {
  struct Case {
    const char* what;
    bool post_again;
    uint32_t access_mode;
    bool unreadable;  // every read of the table file fails until the Post returns
  };
  const Case cases[] = {
      {"cancelled", false, 0x02, false},
      {"posted again", true, 0x02, false},
      {"cancelled, shared", false, 0x42, false},
      {"posted again, shared", true, 0x42, false},
      {"cancelled, not read at once", false, 0x02, true},
      {"posted again, not read at once", true, 0x02, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FaultStream dbf, lob, names;
    TableOptions o = Options();
    o.version = xBaseIV;  // freed memo blocks go to a free list, for the next value
    o.access_mode = c.access_mode;
    // The table, its memo file and its index, each held in its stream.
    auto configure = [&](TXBDBFNTX& t) {
      Configure(t, "held.dbf", o);
      t.SetStorageType(pstOuterStream);
      t.SetOuterStream(&dbf);
      t.SetLobOuterStream(&lob);
      TXBNTXBag* bag = t.DBFIndexDefs()->Add();
      bag->SetIndexFileName("names.ntx");
      bag->StorageType = pstOuterStream;
      bag->OuterStream = &names;
      return bag;
    };
    {
      TXBDBFNTX t;
      TXBNTXBag* bag = configure(t);
      AddFieldDefs(t, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}});
      bag->AddOrder()->KeyExpresion = "NAME";
      t.CreateTable();
    }
    std::vector<std::pair<std::string, std::string>> rows;  // name, note
    auto note_of = [](const std::string& name) { return std::string(700, 'n') + name; };
    auto open = [&](TXBDBFNTX& t) {
      configure(t);
      auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      index->SetNTXFileName("names.ntx");
      t.Open();
      return index;
    };
    auto append = [&](TXBDBFNTX& t, const std::string& name) {
      rows.emplace_back(name, note_of(name));
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.FieldByName("NOTE")->SetAsString(rows.back().second);
      t.Post();
    };
    // Every record in file order, then the index: each item's key is its
    // record's, one item a record, in key order.
    auto expect_agreeing = [&](TXBDBFNTX& t, TXBNTXIndex* index) {
      std::vector<std::pair<std::string, std::string>> shown;
      for (t.First(); !t.Eof(); t.Next())
        shown.emplace_back(t.FieldByName("NAME")->AsString(), t.FieldByName("NOTE")->AsString());
      EXPECT_EQ(shown, rows);
      EXPECT_NO_THROW(index->VerifyIndex());
      NtxItems expected;
      for (size_t n = 1; n <= rows.size(); ++n) {
        std::string key = rows[n - 1].first;
        key.resize(10, ' ');
        expected.emplace_back(key, uint32_t(n));
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(WalkNtx(index), expected);
    };

    TXBDBFNTX t;
    TXBNTXIndex* index = open(t);
    for (int i = 0; i < 12; ++i) append(t, "N" + std::to_string(100 + i));
    t.SetRecNo(5);
    t.Edit();
    t.FieldByName("NAME")->SetAsString("EDITED");
    t.FieldByName("NOTE")->SetAsString("the edited note");
    index->Cache().on_write = [&](uint32_t, int) {
      dbf.fail_writes = true;
      if (c.unreadable) dbf.fail_reads_from = dbf.reads + 1;
      throw EWriteError("The index page could not be written.");
    };
    std::string error, class_name;
    try {
      t.Post();
      ADD_FAILURE() << "posted";
    } catch (const Exception& e) {
      error = e.what();
      class_name = e.ClassName();
    }
    index->Cache().on_write = nullptr;
    dbf.fail_writes = false;
    dbf.fail_reads_from = 0;
    EXPECT_EQ(class_name, "EWriteError");
    EXPECT_EQ(error,
              "The index page could not be written. The record could not be put back as it "
              "was: rebuild the table's indexes (Reindex).");
    rows[4] = {"EDITED", "the edited note"};
    if (c.post_again)
      t.Post();
    else
      t.Cancel();
    EXPECT_EQ(t.RecNo(), 5);
    EXPECT_EQ(t.FieldByName("NAME")->AsString(), "EDITED");
    EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "the edited note");
    t.ReindexAll();
    for (int i = 0; i < 6; ++i) append(t, "M" + std::to_string(100 + i));
    expect_agreeing(t, index);
    t.Close();
    TXBDBFNTX again;
    expect_agreeing(again, open(again));
  }
}

}  // namespace
}  // namespace dataset_test
