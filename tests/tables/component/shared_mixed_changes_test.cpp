// Several processes open one table shared (Clipper locks), each with its own
// open of the table's NTX index and a page cache of a few pages (so pages are
// recycled and read again), and run a seeded random mix of every change at
// once: appends, key edits and other edits under the record lock, memos
// grown, records deleted and recalled, searches for keys they wrote and
// walks in key order (under the index lock they must find every key in
// order). A change the small cache cannot hold is refused and must leave no
// trace. Each process logs what it wrote; once all have ended the logs give
// every record's values, and what must hold is: the index verifies and
// holds one item per record, under the key the record's values give, in key
// order; every record and memo reads as logged; with the cipher off,
// dbfread reads every record and Perl XBase lists the same items.
//
// The dBase IV setups have no index and a few records, so that the
// processes often change the same ones; their memo values take many sizes,
// and the blocks one process gives up are taken again by any. There the
// end also checks the memo file: every value and free run lies in it and no
// block belongs to two of them (with the cipher off Perl XBase reads the
// records). A process reads memo values only under the record's lock.
//
// A few seeds run by default; QUORVEL_STRESS_SEEDS=n runs n seeds per setup
// (a longer soak, by hand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/forked_child.h"
#include "tests/tables/component/ntx_items.h"

namespace dataset_test {
namespace {

// Where NOTE's reference lies in a record (after the deleted flag and the
// fields before it).
constexpr size_t kNoteOffset = 1 + 10 + 4 + 10 + 8;

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10, 0},
                                        {"CODE", 'C', 4, 0},
                                        {"NUM", 'N', 10, 0},
                                        {"VER", 'N', 8, 0},
                                        {"NOTE", 'M', 10, 0}};

struct Setup {
  const char* name;
  bool cipher;
  const char* key;  // nullptr: the table has no index
  bool desc;
  bool dbase4 = false;  // a dBase IV memo file, whose freed blocks are reused
};

std::string SetupName(const ::testing::TestParamInfo<Setup>& info) { return info.param.name; }
void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

// The values of one record. `ver` counts the writes of the record: each
// write under the record lock raises it by one, so the write with the
// highest count is the record's last.
struct Row {
  int ver = 0;
  std::string name, code;
  long num = 0;
  std::string note;
};

std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// One line of a log: "W" and the record's values after a write, or "D" and
// the deleted flag the record's owner gave it.
std::string WriteLine(int n, const Row& r) {
  return "W\t" + std::to_string(n) + "\t" + std::to_string(r.ver) + "\t" + r.name + "\t" + r.code +
         "\t" + std::to_string(r.num) + "\t" + r.note + "\n";
}
std::string FlagLine(int n, bool deleted) {
  return "D\t" + std::to_string(n) + "\t" + (deleted ? "1" : "0") + "\n";
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    parts.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return parts;
    at = tab + 1;
  }
}

std::string RandomText(std::mt19937& rng, const char* alphabet, size_t min, size_t max) {
  const size_t letters = std::char_traits<char>::length(alphabet);
  std::string s(min + rng() % (max - min + 1), ' ');
  for (char& c : s) c = alphabet[rng() % letters];
  return s;
}

// Names: short ones of a few letters in either case (many equal keys, and
// under UPPER more), or longer ones.
std::string RandomName(std::mt19937& rng) {
  if (rng() % 2 == 0) return RandomText(rng, "AbBa", 1, 3);
  return RandomText(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 4, 10);
}
std::string RandomCode(std::mt19937& rng) { return "C" + std::to_string(rng() % 5); }
std::string MemoPiece(std::mt19937& rng, size_t min, size_t max) {
  return RandomText(rng, "abcdefghijklmnopqrstuvwxyz .,-", min, max);
}

int SeedsPerSetup() {
  const char* env = std::getenv("QUORVEL_STRESS_SEEDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 4;
}

class SharedMixedChanges : public ::testing::TestWithParam<Setup> {
 protected:
  static constexpr int kOps = 70;  // changes, searches and walks of each process

  // Records before the processes start: a tree of two levels, or of three
  // (its inner pages changed too).
  // Without an index, a few records, so that the processes often change the
  // same ones.
  int InitialRecords(int seed) const {
    if (!HasIndex()) return seed % 2 == 0 ? 40 : 120;
    return seed % 2 == 0 ? 150 : 3000;
  }
  bool HasIndex() const { return GetParam().key != nullptr; }
  xBaseVersion Version() const { return GetParam().dbase4 ? xBaseIV : xBaseIII; }

  // A memo value of the dBase IV setups: often of another size than the one
  // before (empty, a block or less, several blocks) or grown, so that blocks
  // are given up and taken again by any process.
  std::string NewNote(std::mt19937& rng, const std::string& note) const {
    switch (rng() % 6) {
      case 0:
        return "";
      case 1:
        return MemoPiece(rng, 1, 60);
      case 2:
        return MemoPiece(rng, 400, 1200);
      case 3:
        return MemoPiece(rng, 1000, 3000);
      default:
        return note.size() > 3000 ? MemoPiece(rng, 1, 500) : note + MemoPiece(rng, 1, 700);
    }
  }

  // The key the index files a record under.
  std::string KeyOf(const std::string& name, const std::string& code) const {
    const std::string key = GetParam().key;
    std::string padded = Pad(name, 10);
    if (key == "UPPER(NAME)")
      for (char& c : padded) c = char(std::toupper(static_cast<unsigned char>(c)));
    return key == "CODE+NAME" ? Pad(code, 4) + padded : padded;
  }
  size_t KeyWidth() const {
    return HasIndex() && std::string(GetParam().key) == "CODE+NAME" ? 14 : 10;
  }
  // Whether key `a` may stand before `b` in the index.
  bool InOrder(const std::string& a, const std::string& b) const {
    return GetParam().desc ? a >= b : a <= b;
  }

  void CreateTable(int seed) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    dbf = dir_.File("t" + std::to_string(seed) + ".dbf");
    ntx = dir_.File("t" + std::to_string(seed) + ".ntx");
    TXBDBFNTX t;
    TableOptions o;
    o.cipher = GetParam().cipher;
    o.version = Version();
    Configure(t, dbf, o);
    AddFieldDefs(t, kFields);
    if (!HasIndex()) {
      t.CreateTable();
      return;
    }
    TXBNTXBag* bag = t.DBFIndexDefs()->Add();
    bag->SetIndexFileName(ntx);
    TXBDBFOrder* order = bag->AddOrder();
    order->KeyExpresion = GetParam().key;
    order->Desc = GetParam().desc;
    t.CreateTable();
  }

  // The table opened shared (read and write, others may too; or as
  // `access_mode` says) with its index active; `pages` limits the index's
  // page cache (0: as the engine sizes it).
  struct Open {
    Open(const SharedMixedChanges& s, int pages, uint32_t access_mode = 0x42) {
      TableOptions o;
      o.cipher = s.GetParam().cipher;
      o.access_mode = access_mode;
      o.version = s.Version();
      Configure(t, s.dbf, o);
      t.SetWaitBusyRes(kPatientTries);
      if (!s.HasIndex()) {
        t.Open();
        return;
      }
      index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      if (pages > 0) index->SetLimitPages({lbtLimited, pages, 1});
      index->SetNTXFileName(s.ntx);
      t.Open();
      index->SetActive(true);
    }
    // The current record's values. Its memo is read only under the
    // record's lock (taken with a fresh read of the record): a process that
    // reads a value without it may find its blocks given up by another
    // process and taken by another value, which a dBase IV memo file allows.
    Row Read() {
      Row r = ReadWithoutMemo();
      r.note = t.FieldByName("NOTE")->AsString();
      return r;
    }
    Row ReadWithoutMemo() {
      Row r;
      r.ver = t.FieldByName("VER")->AsInteger();
      r.name = t.FieldByName("NAME")->AsString();
      r.code = t.FieldByName("CODE")->AsString();
      r.num = t.FieldByName("NUM")->AsInteger();
      return r;
    }
    void Write(const Row& r) {
      t.FieldByName("VER")->SetAsInteger(r.ver);
      t.FieldByName("NAME")->SetAsString(r.name);
      t.FieldByName("CODE")->SetAsString(r.code);
      t.FieldByName("NUM")->SetAsInteger(int(r.num));
      t.FieldByName("NOTE")->SetAsString(r.note);
    }
    TXBDBFNTX t;
    TXBNTXIndex* index = nullptr;
  };

  std::string LogOf(int p) const { return dir_.File("log " + std::to_string(p)); }
  std::string FaultOf(int p) const { return dir_.File("fault " + std::to_string(p)); }

  // The work of process p of `processes`: `kOps` random steps. It owns the
  // initial records n with n % processes == p and the ones it appends; only
  // the owner deletes and recalls a record, so its log orders the flag's
  // changes. Answers 0, or 2 with what went wrong in its fault file.
  int Work(int p, int processes, int seed, int pages) {
    std::mt19937 rng(uint32_t(seed * 7919 + p * 104729 + 1));
    Open o(*this, pages);
    std::string log;
    std::map<int, bool> owned;  // record -> deleted
    for (int n = 1; n <= InitialRecords(seed); ++n)
      if (n % processes == p) owned[n] = false;
    std::vector<int> written;  // records whose key this process wrote
    auto fail = [&](const std::string& what) {
      WriteFileBytes(FaultOf(p), what);
      WriteFileBytes(LogOf(p), log);
      return 2;
    };
    if (HasIndex() && o.index->Cache().LimitBuffers != pages)
      return fail("the page cache is not limited");
    for (int step = 0; step < kOps; ++step) {
      const std::string at = "step " + std::to_string(step) + ": ";
      // A change the index's small cache cannot hold (every page pinned)
      // is refused and must leave no trace: it is left out of the log, and
      // the process goes on.
      int locked = 0;
      try {
        unsigned kind = rng() % 100;
        // Without an index, edits of the memo or other fields instead of
        // searches and walks.
        if (!HasIndex() && kind >= 70) kind = 35 + kind % 25;
        if (kind < 15) {
          // Append.
          Row r{1, RandomName(rng), RandomCode(rng), long(1000000 * (p + 1) + step),
                GetParam().dbase4 ? NewNote(rng, "") : MemoPiece(rng, 0, 120)};
          o.t.Append();
          o.Write(r);
          o.t.Post();
          const int n = o.t.RecNo();
          if (o.ReadWithoutMemo().num != r.num)
            return fail(at + "the appended record is not the current one");
          log += WriteLine(n, r);
          owned[n] = false;
          written.push_back(n);
        } else if (kind < 60) {
          // An edit under the record lock: the key, another field or the memo.
          const int count = o.t.RecordCount();
          const int n = 1 + int(rng() % uint32_t(count));
          o.t.SetRecNo(n);
          if (!o.t.LockRecord(uint32_t(n), true))
            return fail(at + "no lock of " + std::to_string(n));
          locked = n;
          o.t.Edit();
          Row r = o.Read();
          if (r.ver < 1) return fail(at + "record " + std::to_string(n) + " reads without a count");
          ++r.ver;
          if (kind < 35) {
            if (rng() % 3 != 0 || KeyWidth() != 14) r.name = RandomName(rng);
            if (rng() % 2 == 0) r.code = RandomCode(rng);
            written.push_back(n);
          } else if (kind < 45) {
            r.num = long(rng() % 1000000000);
          } else if (GetParam().dbase4) {
            r.note = NewNote(rng, r.note);
          } else if (r.note.size() > 3000) {
            r.note = MemoPiece(rng, 1, 40);
          } else {
            r.note += MemoPiece(rng, 20, 500);
          }
          o.Write(r);
          o.t.Post();
          o.t.UnlockRecord(uint32_t(n));
          locked = 0;
          log += WriteLine(n, r);
        } else if (kind < 70) {
          // Delete or recall one of its own records.
          auto it = owned.begin();
          std::advance(it, long(rng() % owned.size()));
          const int n = it->first;
          o.t.SetRecNo(n);
          if (o.t.RecNo() != n) return fail(at + "not on record " + std::to_string(n));
          if (o.t.IsActiveRecordDeleted() != it->second)
            return fail(at + "record " + std::to_string(n) + " reads with another deleted flag");
          it->second = !it->second;
          if (it->second)
            o.t.Delete();
          else
            o.t.WriteDeletedFlag(false);
          log += FlagLine(n, it->second);
        } else if (kind < 85) {
          // A record whose key it wrote, found under its key while its lock
          // keeps the key as it is.
          if (written.empty()) continue;
          const int n = written[rng() % written.size()];
          o.t.SetRecNo(n);
          if (!o.t.LockRecord(uint32_t(n), true))
            return fail(at + "no lock of " + std::to_string(n));
          locked = n;
          const Row r = o.Read();
          const std::string key = KeyOf(r.name, r.code);
          const uint32_t item = o.index->FindKey(key, false, false, uint32_t(n));
          const uint32_t any = o.index->FindKey(key, false, false, 0);
          o.t.UnlockRecord(uint32_t(n));
          locked = 0;
          if (item != uint32_t(n) || any == 0)
            return fail(at + "'" + key + "' of record " + std::to_string(n) + " finds " +
                        std::to_string(item) + " (with its number), " + std::to_string(any));
        } else {
          const unsigned how = rng() % 5;
          if (how == 0) {
            // A stretch in key order beside the writers: it ends, and reads.
            int walked = 0;
            for (o.t.First(); !o.t.Eof() && walked < 60; o.t.Next(), ++walked) o.ReadWithoutMemo();
            continue;
          }
          // Under the index lock nobody changes a key or appends: the stretch
          // reads each record under its key, in order, once; the index holds
          // records 1 to its item count, each once.
          if (!o.index->FLock()) return fail(at + "no index lock");
          std::string bad;
          {
            xb::Finally unlock([&] { o.index->FUnLock(); });
            if (how == 1) {
              const NtxItems items = WalkNtx(o.index);
              std::set<uint32_t> records;
              for (size_t i = 0; i < items.size() && bad.empty(); ++i) {
                if (items[i].second == 0 || items[i].second > items.size() ||
                    !records.insert(items[i].second).second)
                  bad = "item of record " + std::to_string(items[i].second) + " among " +
                        std::to_string(items.size());
                else if (i > 0 && !InOrder(items[i - 1].first, items[i].first))
                  bad = "'" + items[i].first + "' after '" + items[i - 1].first + "'";
              }
              o.t.First();
            } else {
              const bool forward = how != 2;
              std::string last;
              if (how == 4) {
                // From the first key not before a random one (none: no walk).
                last = KeyOf(RandomName(rng), RandomCode(rng));
                if (!o.index->FindKeyAndGo(last, true)) continue;
              } else if (forward) {
                o.t.First();
              } else {
                o.t.Last();
              }
              std::set<int> seen;
              for (int walked = 0; !(forward ? o.t.Eof() : o.t.Bof()) && walked < 60 && bad.empty();
                   ++walked) {
                const Row r = o.ReadWithoutMemo();
                const std::string key = KeyOf(r.name, r.code);
                if (!seen.insert(o.t.RecNo()).second)
                  bad = "record " + std::to_string(o.t.RecNo()) + " twice";
                else if (!last.empty() && !(forward ? InOrder(last, key) : InOrder(key, last)))
                  bad = "'" + key + "' after '" + last + "'" + (forward ? "" : " backwards");
                last = key;
                if (forward)
                  o.t.Next();
                else
                  o.t.Prior();
              }
            }
          }
          if (!bad.empty()) return fail(at + "a walk in key order: " + bad);
        }
      } catch (const Exception& e) {
        if (e.Message().find("no enough free NTX page buffers") == std::string::npos) throw;
        if (o.t.State() == dsEdit || o.t.State() == dsInsert) o.t.Cancel();
        if (locked != 0) o.t.UnlockRecord(uint32_t(locked));
      }
    }
    WriteFileBytes(LogOf(p), log);
    return 0;
  }

  // Runs one seed: the table made and filled, the processes run, the model
  // built from their logs and everything checked against it.
  void RunSeed(int seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CreateTable(seed);
    history_.clear();
    std::map<int, Row> model;
    std::map<int, bool> deleted;
    {
      std::mt19937 rng{uint32_t(seed)};
      Open o(*this, 0, 0x02);  // alone, for speed
      o.t.DisableControls();
      for (int n = 1; n <= InitialRecords(seed); ++n) {
        Row r{1, RandomName(rng), RandomCode(rng), n, MemoPiece(rng, 0, 200)};
        o.t.Append();
        o.Write(r);
        o.t.Post();
        model[n] = r;
        deleted[n] = false;
      }
    }
    if (HasIndex() && InitialRecords(seed) > 1000) {
      // A search through a small cache keeps the inner pages it passed.
      Open o(*this, 3);
      o.index->FindKey(KeyOf(model[1].name, model[1].code), false, false, 1);
      ASSERT_GT(o.index->Cache().KeptCount(), 0u) << "the tree is too shallow";
    }
    const int processes = 3 + seed % 2;
    const int pages = 3 + seed % 3;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < processes; ++p)
      children.push_back(std::make_unique<Child>(
          [this, p, processes, seed, pages] { return Work(p, processes, seed, pages); }));
    for (int p = 0; p < processes; ++p) {
      const int rc = children[p]->Wait();
      const std::string fault = ReadFileBytes(FaultOf(p));
      EXPECT_EQ(rc, 0) << "process " << p << " (99: it raised, its message is above; -1: killed "
                       << "or out of time): " << fault;
    }
    if (HasFailure()) return;
    BuildModel(processes, model, deleted);
    if (HasFailure()) return;
    Check(model, deleted);
  }

  // The last write of each record (the highest count) gives its values; the
  // owner's last flag change its deleted flag.
  void BuildModel(int processes, std::map<int, Row>& model, std::map<int, bool>& deleted) {
    for (int p = 0; p < processes; ++p) {
      std::istringstream in(ReadFileBytes(LogOf(p)));
      for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = SplitTabs(line);
        const int n = std::stoi(f.at(1));
        history_[n] += "  process " + std::to_string(p) + ": " + line.substr(0, 80) + "\n";
        if (f[0] == "D") {
          deleted[n] = f.at(2) == "1";
          continue;
        }
        const Row r{std::stoi(f.at(2)), f.at(3), f.at(4), std::stol(f.at(5)), f.at(6)};
        auto it = model.find(n);
        if (it == model.end()) {
          model[n] = r;
          deleted.emplace(n, false);
        } else if (r.ver == it->second.ver) {
          ADD_FAILURE() << "record " << n << " written twice as write " << r.ver
                        << ": an edit did not see the one before";
        } else if (r.ver > it->second.ver) {
          it->second = r;
        }
      }
    }
    // The appends took the numbers after the initial records, each once.
    ASSERT_EQ(model.rbegin()->first, int(model.size())) << "record numbers of appends";
  }

  void Check(const std::map<int, Row>& model, const std::map<int, bool>& deleted) {
    Open o(*this, 0);
    EXPECT_EQ(o.t.RecordCount(), int(model.size()));
    NtxItems items;
    if (HasIndex()) {
      items = CheckIndex(o, model);
      o.index->SetActive(false);
    }

    // Every record's values and memo, and its deleted flag, in file order.
    int wrong = 0;
    std::string first;
    std::vector<std::string> refs;  // each record's memo reference
    int n = 0;
    for (o.t.First(); !o.t.Eof(); o.t.Next()) {
      ++n;
      const Row got = o.Read();
      const Row& want = model.at(n);
      const bool same = got.ver == want.ver && got.name == want.name && got.code == want.code &&
                        got.num == want.num && got.note == want.note &&
                        o.t.IsActiveRecordDeleted() == deleted.at(n);
      if (!same && wrong++ == 0)
        first = "record " + std::to_string(n) + " reads " + WriteLine(n, got).substr(0, 80) +
                (o.t.IsActiveRecordDeleted() ? " (deleted)" : "") + "\ninstead of " +
                WriteLine(n, want).substr(0, 80) + (deleted.at(n) ? " (deleted)" : "") +
                "\nas the logs have it:\n" + history_[n];
      const char* rec = reinterpret_cast<const char*>(o.t.GetActiveRecBuf());
      refs.emplace_back(rec + kNoteOffset, 10);
    }
    EXPECT_EQ(n, int(model.size()));
    EXPECT_EQ(wrong, 0) << first;
    o.t.Close();
    if (GetParam().dbase4) CheckMemoBlocks(refs);
    if (GetParam().cipher) return;

    // An outside reader: every record with its values. dbfread reads a
    // dBase IV value with the 8 bytes after it (it takes the length in the
    // value's head for the data's), so Perl XBase reads those tables.
    const bool dbase4 = GetParam().dbase4;
    std::multiset<std::string> want_rows, got_rows;
    for (const auto& [k, r] : model) {
      const std::string flag = deleted.at(k) ? "*" : " ";
      if (dbase4)
        want_rows.insert(flag + "|" + r.name + "|" + r.code + "|" + std::to_string(r.num) + "|" +
                         std::to_string(r.ver) + "|" + r.note);
      else
        want_rows.insert(flag + "|'" + r.name + "'|'" + r.code + "'|" + std::to_string(r.num) +
                         "|" + std::to_string(r.ver) + "|" +
                         (r.note.empty() ? std::string("None") : "'" + r.note + "'"));
    }
    std::istringstream dump(dbase4 ? XBaseDump(dbf) : DbfreadDump(dbf));
    for (std::string line; std::getline(dump, line);) got_rows.insert(line);
    std::vector<std::string> missing, extra;
    std::set_difference(want_rows.begin(), want_rows.end(), got_rows.begin(), got_rows.end(),
                        std::back_inserter(missing));
    std::set_difference(got_rows.begin(), got_rows.end(), want_rows.begin(), want_rows.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty())
        << (dbase4 ? "Perl XBase" : "dbfread") << " reads " << extra.size()
        << " records otherwise, the first: " << (extra.empty() ? "" : extra[0].substr(0, 100))
        << " instead of " << (missing.empty() ? "" : missing[0].substr(0, 100));

    // Perl XBase: the same items in the same order.
    if (HasIndex()) {
      EXPECT_EQ(PerlNtxItems(ntx, KeyWidth()), items) << "items as Perl XBase lists them";
    }
  }

  // The dBase IV memo file after the run: the blocks of the records' values
  // and the runs of its free list lie in the file, and no block belongs to
  // two of them (two values, or a value and a free run).
  void CheckMemoBlocks(const std::vector<std::string>& refs) {
    const std::string dbt = dbf.substr(0, dbf.size() - 4) + ".dbt";
    const std::string file = ReadFileBytes(dbt);
    ASSERT_GE(file.size(), 512u);
    auto le32 = [&](uint64_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(file[at + i]);
      return v;
    };
    const uint32_t bs = uint8_t(file[20]) | uint32_t(uint8_t(file[21])) << 8;
    ASSERT_GE(bs, 32u);
    const uint64_t blocks = (file.size() + bs - 1) / bs;
    std::map<uint64_t, std::string> owner;  // block -> what holds it
    std::string fault;
    auto take = [&](uint64_t first, uint64_t count, const std::string& who) {
      for (uint64_t b = first; b < first + count && fault.empty(); ++b) {
        if (b == 0 || b >= blocks) {
          fault = who + " holds block " + std::to_string(b) + " outside the file";
        } else if (auto [it, fresh] = owner.emplace(b, who); !fresh) {
          fault = "block " + std::to_string(b) + " of " + who + " is also one of " + it->second;
        }
      }
    };
    for (size_t i = 0; i < refs.size() && fault.empty(); ++i) {
      const std::string who = "record " + std::to_string(i + 1);
      const std::string text = refs[i].substr(refs[i].find_first_not_of(' ') == std::string::npos
                                                  ? refs[i].size()
                                                  : refs[i].find_first_not_of(' '));
      if (text.empty()) continue;
      const uint64_t block = std::stoull(text);
      if (block == 0 || block * bs + 8 > file.size()) {
        fault = who + " refers to block " + text + " outside the file";
        break;
      }
      if (file.compare(block * bs, 4, "\xFF\xFF\x08\x00", 4) != 0) {
        fault = who + " refers to block " + text + " without a value's head";
        break;
      }
      take(block, (le32(block * bs + 4) + bs - 1) / bs, who);
    }
    uint64_t cur = le32(0);
    for (uint64_t steps = 0; fault.empty() && cur * bs < file.size(); ++steps) {
      if (steps > blocks)
        fault = "the free list runs in a circle";
      else if (cur * bs + 8 > file.size())
        fault = "the free run at " + std::to_string(cur) + " is cut off by the end of the file";
      else
        take(cur, le32(cur * bs + 4), "the free run at " + std::to_string(cur));
      if (fault.empty()) cur = le32(cur * bs);
    }
    EXPECT_EQ(fault, "");
  }

  // The index: it verifies, holds one item per record, under its key, in key
  // order; the table walks it in the same order; each record is found under
  // its key. Answers its items.
  NtxItems CheckIndex(Open& o, const std::map<int, Row>& model) {
    EXPECT_EQ(Message([&] { o.index->VerifyIndex(); }), "(no error)");

    // The index: one item per record, under its key, in key order.
    const NtxItems items = WalkNtx(o.index);
    EXPECT_EQ(items.size(), model.size()) << "items of the index";
    std::set<uint32_t> filed;
    int wrong = 0;
    std::string first;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& [key, n] = items[i];
      std::string fault;
      if (!filed.insert(n).second) fault = "filed twice";
      auto it = model.find(int(n));
      if (it == model.end())
        fault = "no such record";
      else if (key != KeyOf(it->second.name, it->second.code))
        fault = "filed under another key than '" + KeyOf(it->second.name, it->second.code) + "'";
      else if (i > 0 && !InOrder(items[i - 1].first, key))
        fault = "out of order after '" + items[i - 1].first + "'";
      if (!fault.empty() && wrong++ == 0)
        first = "item '" + key + "' of record " + std::to_string(n) + ": " + fault;
    }
    EXPECT_EQ(wrong, 0) << first;

    // The table in index order: the same records in the same order.
    std::vector<uint32_t> walked, expected_walk;
    for (o.t.First(); !o.t.Eof(); o.t.Next()) walked.push_back(uint32_t(o.t.RecNo()));
    for (const auto& item : items) expected_walk.push_back(item.second);
    EXPECT_EQ(walked, expected_walk) << "records in index order";

    // Each record found under its key, itself among equal keys.
    wrong = 0;
    for (const auto& [n, r] : model)
      wrong += o.index->FindKey(KeyOf(r.name, r.code), false, false, uint32_t(n)) != uint32_t(n);
    EXPECT_EQ(wrong, 0) << "records not found under their keys";
    return items;
  }

  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }

  TempDir dir_;
  std::map<int, std::string> history_;  // each record's log lines, for reports
  std::string dbf, ntx;
};

INSTANTIATE_TEST_SUITE_P(KeysAndCipher, SharedMixedChanges,
                         ::testing::Values(Setup{"PlainUpper", false, "UPPER(NAME)", false},
                                           Setup{"GostUpper", true, "UPPER(NAME)", false},
                                           Setup{"PlainDescending", false, "NAME", true},
                                           Setup{"GostDescending", true, "NAME", true},
                                           Setup{"PlainTwoFields", false, "CODE+NAME", false},
                                           Setup{"GostTwoFields", true, "CODE+NAME", false},
                                           Setup{"PlainDBase4Memo", false, nullptr, false, true},
                                           Setup{"GostDBase4Memo", true, nullptr, false, true}),
                         SetupName);

// Each seed: 3 or 4 processes, an index cache of 3 to 5 pages, a tree of two
// or three levels.
TEST_P(SharedMixedChanges, EveryRecordAndItsKeyEndAsTheLogsSay) {
  const int seeds = SeedsPerSetup();
  for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) RunSeed(seed);
}

}  // namespace
}  // namespace dataset_test
