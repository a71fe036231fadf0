// NTX files laid out by other Clipper-family writers, each by its own
// habits: item offsets in any order with stale items in the free slots,
// pages filled anywhere from one key to full (others do
// not rebalance as this engine does), pages in any order in the file, free
// pages on the header's list, bytes after the last page, a root that is a
// leaf, one key, no key. The engine reads such a file whole, updates it
// without losing or doubling a key, and leaves it as the other program reads
// it: Perl XBase lists what the engine walks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_index.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/ntx_foreign_file.h"
#include "tests/tables/component/ntx_items.h"

namespace dataset_test {
namespace {

using ntx::kPageSize;
constexpr int kKeySize = 10;

std::string Padded(const std::string& s) {
  std::string k = s;
  k.resize(kKeySize, ' ');
  return k;
}

class NtxForeignLayouts : public ::testing::Test {
 protected:
  // The table of `records` names and its index file as `layout` lays it out.
  void Make(int records, const Layout& layout, std::vector<Node>* pages = nullptr) {
    layout_ = layout;
    TXBDBFNTX t;
    Configure(t, dbf_, {});
    AddFieldDefs(t, {{"NAME", 'C', 10, 0}});
    t.CreateTable();
    t.Open();
    std::mt19937 rng(layout.seed + 100);
    std::vector<int> numbers(static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) numbers[size_t(i)] = i * 3 + 7;
    std::shuffle(numbers.begin(), numbers.end(), rng);
    names_.clear();
    for (int r = 1; r <= records; ++r) {
      t.Append();
      const std::string name = "N" + std::to_string(numbers[size_t(r - 1)]);
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
      names_[uint32_t(r)] = Padded(name);
    }
    t.Close();
    file_ = WriteForeignFile(ntx_, ModelOrder(), layout, pages);
  }

  // The index's items as the model has them, in index order.
  Items ModelOrder() const {
    Items items;
    for (const auto& [r, name] : names_) items.emplace_back(name, r);
    std::sort(items.begin(), items.end());
    if (layout_.desc) std::reverse(items.begin(), items.end());
    return items;
  }

  // 3000 records under a root of four children or more (`pages` as Make
  // gives them, the root last), for tests that damage one child.
  void MakeWideRoot(std::vector<Node>& pages) {
    Layout layout;
    layout.hi = 30;
    Make(3000, layout, &pages);
    ASSERT_GE(pages.back().kids.size(), 4u);
  }

  // `alone`: the table held alone (its index stays in one update bracket
  // from open to close), else beside other users; `open_to_all`: other
  // processes may open it too.
  TXBNTXIndex* Open(TXBDBFNTX& t, bool alone = false, bool open_to_all = false) {
    TableOptions o;
    if (alone) o.access_mode = 0x12;
    if (open_to_all) o.access_mode = 0x42;
    return OpenWithNtx(t, dbf_, ntx_, o);
  }

  Items PerlItems() { return PerlNtxItems(ntx_, kKeySize); }

  // The index holds exactly the model's items, in order both ways, and
  // finds each by key and by key and record number.
  void ExpectModel(TXBNTXIndex* index, const std::string& what) {
    const Items want = ModelOrder();
    EXPECT_EQ(FirstDifference(WalkNtx(index), want), "") << what << ", forwards";
    EXPECT_EQ(FirstDifference(WalkNtx(index, false), want), "") << what << ", backwards";
    int missing = 0;
    for (const auto& [key, r] : want) {
      if (index->FindKey(key, false, false, r) != r) ++missing;
      if (index->FindKey(key, false, false, 0) != r) ++missing;
    }
    EXPECT_EQ(missing, 0) << what << ": items not found";
    // A soft search for a key just above an item's (its last blank made
    // "!") lands on the next item in key order; a partial one on the
    // leading part of a key finds the first item that begins with it.
    int wrong = 0;
    for (size_t i = 0; i < want.size(); i += 7) {
      std::string above = want[i].first;
      above.back() = '!';
      const size_t next = layout_.desc ? i : i + 1;
      if (index->FindKey(above, false, true, 0) != (next < want.size() ? want[next].second : 0u))
        ++wrong;
      const std::string lead = want[i].first.substr(0, 3);
      auto first = std::find_if(want.begin(), want.end(),
                                [&](const auto& item) { return item.first.substr(0, 3) == lead; });
      if (index->FindKey(lead, true, false, 0) != first->second) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << what << ": soft or partial searches";
    if (!want.empty()) {
      std::string last;
      uint32_t recno = 0;
      ASSERT_TRUE(index->LastKey(last, recno)) << what;
      EXPECT_EQ(std::make_pair(last, recno), want.back()) << what;
    }
  }

  // The table shows the model's records in index order both ways, and a
  // range the records between its bounds.
  void ExpectTableOrder(TXBDBFNTX& t, TXBNTXIndex* index, const std::string& what) {
    index->SetActive(true);
    const Items want = ModelOrder();
    auto names = [&](bool forward) {
      std::vector<uint32_t> out;
      for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof());
           forward ? t.Next() : t.Prior())
        out.push_back(uint32_t(t.RecNo()));
      if (!forward) std::reverse(out.begin(), out.end());
      return out;
    };
    std::vector<uint32_t> records;
    for (const auto& item : want) records.push_back(item.second);
    EXPECT_TRUE(names(true) == records) << what << ": the table forwards";
    EXPECT_TRUE(names(false) == records) << what << ": the table backwards";
    if (want.size() >= 3) {
      auto trimmed = [](std::string k) { return k.substr(0, k.find_last_not_of(' ') + 1); };
      std::string lo = trimmed(want[want.size() / 3].first);
      std::string hi = trimmed(want[want.size() * 2 / 3].first);
      if (lo > hi) std::swap(lo, hi);
      t.SetRangeFieldValues("NAME", Variant(lo), Variant(hi));
      // Each bound compares over its own length.
      std::vector<uint32_t> between;
      for (const auto& [key, r] : want)
        if (key.substr(0, lo.size()) >= lo && key.substr(0, hi.size()) <= hi) between.push_back(r);
      EXPECT_TRUE(names(true) == between) << what << ": a range forwards";
      EXPECT_TRUE(names(false) == between) << what << ": a range backwards";
      t.CancelRange();
    }
    index->SetActive(false);
  }

  // VerifyIndex passes, or (pages below half full) names such a page.
  void ExpectVerified(TXBNTXIndex* index, bool full_pages, const std::string& what) {
    try {
      index->VerifyIndex();
      EXPECT_TRUE(full_pages) << what << ": a page below half full passed";
    } catch (const Exception& e) {
      EXPECT_FALSE(full_pages) << what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("less then half_page count (25)"), std::string::npos)
          << what << ": " << e.what();
    }
  }

  // Edits through the table move keys (the old item deleted, the new added),
  // appends add records; the model follows.
  void Update(TXBDBFNTX& t, int edits, int appends, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < edits && !names_.empty(); ++i) {
      auto it = names_.begin();
      std::advance(it, ptrdiff_t(rng() % names_.size()));
      t.SetRecNo(int(it->first));
      ASSERT_EQ(t.RecNo(), int(it->first));
      const std::string name = "E" + std::to_string(next_++ * 7919 % 100003);
      t.Edit();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
      it->second = Padded(name);
    }
    for (int i = 0; i < appends; ++i) {
      const std::string name = "A" + std::to_string(next_++ * 7919 % 100003);
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
      names_[uint32_t(t.RecNo())] = Padded(name);
    }
  }

  // Header bytes a writer must leave alone: everything but the counter, the
  // root and the free-page head.
  void ExpectHeaderKept(const std::string& what) {
    const std::string now = ReadFileBytes(ntx_);
    ASSERT_GE(now.size(), kPageSize);
    EXPECT_EQ(now.substr(0, 2), file_.substr(0, 2)) << what;
    EXPECT_EQ(now.substr(12, kPageSize - 12), file_.substr(12, kPageSize - 12)) << what;
  }

  Layout layout_;
  int next_ = 1;  // names given by updates are all different
  std::map<uint32_t, std::string> names_;
  std::string file_;
  TempDir dir_;
  const std::string dbf_ = dir_.File("t.dbf"), ntx_ = dir_.File("names.ntx");
};

struct LayoutCase {
  const char* what;
  int records;
  Layout layout;
  bool full_pages;  // every page below the root at least half full
};

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  auto add = [&](const char* what, int records, bool full, auto adjust) {
    Layout l;
    adjust(l);
    cases.push_back({what, records, l, full});
  };
  add("three levels, pages half full to full", 3000, true, [](Layout&) {});
  add("descending, free pages", 3000, true, [](Layout& l) {
    l.desc = true;
    l.free_pages = 5;
    l.seed = 2;
  });
  add("signature 7, counter about to wrap", 1500, true, [](Layout& l) {
    l.signature = 7;
    l.version = 65533;
    l.seed = 10;
  });
  add("pages of one to six keys, five levels", 1200, false, [](Layout& l) {
    l.lo = 1;
    l.hi = 6;
    l.seed = 3;
  });
  add("pages of one to fifty keys, descending", 2000, false, [](Layout& l) {
    l.lo = 1;
    l.desc = true;
    l.free_pages = 2;
    l.seed = 4;
  });
  add("bytes after the last page", 700, true, [](Layout& l) {
    l.trailing = 300;
    l.seed = 5;
  });
  add("key expression in lower case with spaces", 700, true, [](Layout& l) {
    l.expression = " name ";
    l.seed = 6;
  });
  add("a root that is a leaf", 30, true, [](Layout& l) { l.seed = 7; });
  add("key expression through a function in lower case", 700, true, [](Layout& l) {
    l.expression = "upper( name )";
    l.seed = 11;
  });
  add("one key", 1, true, [](Layout& l) { l.seed = 8; });
  add("no key, free pages", 0, true, [](Layout& l) {
    l.free_pages = 3;
    l.seed = 9;
  });
  return cases;
}

// Beside other users (a bracket per change) and held alone (one bracket
// from open to close, pages read through a mapping).
class NtxForeignLayoutsBoth : public NtxForeignLayouts,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(NtxForeignLayoutsBoth, ReadsUpdatesAndLeavesTheFileAsOthersReadIt) {
  const bool alone = GetParam();
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.what);
    Make(c.records, c.layout);
    // Perl XBase reads signature 6 only.
    const bool perl = c.layout.signature == 6;
    if (perl) {
      EXPECT_EQ(FirstDifference(PerlItems(), ModelOrder()), "") << "the file as written";
    }
    {
      TXBDBFNTX t;
      TXBNTXIndex* index = Open(t, alone);
      ExpectModel(index, "as written");
      ExpectTableOrder(t, index, "as written");
      ExpectVerified(index, c.full_pages, "as written");
      index->SetActive(true);
      Update(t, std::min<int>(c.records, 400), 300, c.layout.seed);
      ExpectModel(index, "updated");
      // The engine's changes keep pages at least half full; pages it did not
      // touch keep what they held.
      ExpectVerified(index, c.full_pages, "updated");
      t.Close();
    }
    ExpectHeaderKept("updated");
    {
      TXBDBFNTX t;
      TXBNTXIndex* index = Open(t, alone);
      ExpectModel(index, "opened again");
      ExpectTableOrder(t, index, "opened again");
      const Items walked = WalkNtx(index);
      t.Close();
      if (perl) {
        EXPECT_EQ(FirstDifference(PerlItems(), walked), "") << "after the updates";
      }
    }
    {
      // Pack rebuilds the tree in the file: every page full enough, the
      // header as it was.
      TXBDBFNTX t;
      TXBNTXIndex* index = Open(t, alone);
      index->ClipperVer = c.layout.signature == 7 ? v520 : v500;
      std::map<uint32_t, std::string> kept;
      for (const auto& [r, name] : names_) {
        if (r % 5 == 0) {
          t.SetRecNo(int(r));
          t.Delete();
        } else {
          kept[uint32_t(kept.size() + 1)] = name;
        }
      }
      t.Pack();
      names_ = kept;
      ExpectModel(index, "packed");
      ExpectVerified(index, true, "packed");
      index->Reindex(false);
      ExpectModel(index, "reindexed");
      ExpectVerified(index, true, "reindexed");
      const Items walked = WalkNtx(index);
      t.Close();
      ExpectHeaderKept("reindexed");
      if (perl) {
        EXPECT_EQ(FirstDifference(PerlItems(), walked), "") << "reindexed";
      }
    }
  }
}

// A damaged page is refused where an update meets it, and the update leaves
// the index file as it was: a key already taken out on the way (the record's
// old key) is not written out later, at the next bracket or at Close. A
// table held alone keeps the changes made before the refused one.
TEST_F(NtxForeignLayouts, AnUpdateThatMeetsADamagedPageWritesNothing) {
  struct Case {
    const char* what;
    bool inner;  // the damage is in the root's pointer to the page, else in the page
    std::function<void(uint8_t* at, uint32_t root)> damage;
  } cases[] = {
      {"a key count over the page's room", false,
       [](uint8_t* page, uint32_t) { xb::StoreLE16(page, 51); }},
      {"an item offset outside the page", false,
       [](uint8_t* page, uint32_t) { xb::StoreLE16(page + 2 + 2 * 3, 1020); }},
      {"a child past the end of the file", true,
       [](uint8_t* slot, uint32_t) { xb::StoreLE32(slot, 1u << 24); }},
      {"a child that leads back to the root", true,
       [](uint8_t* slot, uint32_t root) { xb::StoreLE32(slot, root); }},
  };
  // Held alone or shared; shared with a cache of four one-page blocks, so
  // that blocks the change wrote leave the cache (and reach the file) on its way.
  for (const int mode : {0, 1, 2}) {
    const bool alone = mode == 1, small = mode == 2;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (alone ? ", held alone" : small ? ", small cache" : ""));
      std::vector<Node> pages;
      ASSERT_NO_FATAL_FAILURE(MakeWideRoot(pages));
      const Node& root = pages.back();
      // The page damaged: the root's third child; the record edited: the first.
      const Node& hit = pages[size_t(root.kids[2])];
      std::string bytes = file_;
      uint8_t* base = reinterpret_cast<uint8_t*>(bytes.data());
      const ntx::Geometry g = ntx::Geometry::ForKeySize(kKeySize);
      if (c.inner)
        c.damage(ntx::Page(base + root.offset, g).slot(2), root.offset);
      else
        c.damage(base + hit.offset, root.offset);
      WriteFileBytes(ntx_, bytes);
      const std::string table = ReadFileBytes(dbf_);
      const Items order = ModelOrder();
      const auto [old_key, recno] = order.front();
      const uint32_t before = order[1].second, after = order[2].second;
      auto edit = [](TXBDBFNTX& t, uint32_t r, const std::string& name) {
        t.SetRecNo(int(r));
        ASSERT_EQ(t.RecNo(), int(r));
        t.Edit();
        t.FieldByName("NAME")->SetAsString(name);
        t.Post();
      };
      {
        TXBDBFNTX t;
        TXBNTXIndex* index = Open(t, alone, !alone);
        if (small) {
          index->Close();
          index->LimitPages().LimitPagesType = lbtLimited;
          index->LimitPages().LimitBuffers = 4;
          index->LimitPages().PagesPerBuffer = 1;
          ASSERT_TRUE(index->Open());
        }
        // Held alone, a change before the refused one is still in the cache.
        if (alone) edit(t, before, "A0");
        try {
          edit(t, recno, hit.items[1].first.substr(0, 6) + "X");
          ADD_FAILURE() << "posted";
        } catch (const Exception& e) {
          EXPECT_NE(std::string(e.what()).find("is damaged at page"), std::string::npos)
              << e.what();
        }
        t.Cancel();
        if (!alone) {
          // Another process, while the table is still open here, finds the
          // record under its old key and takes the index and record locks:
          // the refused change left no lock held.
          std::fflush(nullptr);
          const pid_t pid = ::fork();
          if (pid == 0) {
            int rc = 1;
            try {
              TXBDBFNTX other;
              TXBNTXIndex* seen = Open(other, false, true);
              if (seen->FindKey(old_key, false, false, recno) != recno) ::_exit(2);
              if (!seen->FLock()) ::_exit(3);
              seen->FUnLock();
              other.SetRecNo(int(recno));
              other.Edit();
              other.Cancel();
              other.Close();
              rc = 0;
            } catch (const Exception& e) {
              std::fprintf(stderr, "another process: %s\n", e.what());
            }
            ::_exit(rc);
          }
          int status = -1;
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
              << "another process: exit " << status;
        }
        t.Close();
      }
      if (!alone) {
        EXPECT_TRUE(ReadFileBytes(ntx_) == bytes) << "the index file changed";
        EXPECT_TRUE(ReadFileBytes(dbf_) == table) << "the table changed";
      }
      // The record keeps its item, and a change that meets no damage goes
      // through.
      TXBDBFNTX t;
      TXBNTXIndex* index = Open(t, alone);
      EXPECT_EQ(index->FindKey(old_key, false, false, recno), recno) << "the old key is gone";
      EXPECT_EQ(index->FindKey(order[1].first, false, false, before), alone ? 0u : before);
      edit(t, after, "A1");
      EXPECT_EQ(index->FindKey(Padded("A1"), false, false, after), after);
      EXPECT_EQ(index->FindKey(order[2].first, false, false, after), 0u);
      if (alone) {
        EXPECT_EQ(index->FindKey(Padded("A0"), false, false, before), before);
      }
      t.Close();
    }
  }
}

// An append refused by a second, damaged index takes its key out of the
// first again; that taking out is over with the append. A later append that
// meets damage in the first index takes back its own change alone: it does
// not bring back the key of the record never appended.
TEST_F(NtxForeignLayouts, ARefusedAppendLeavesNoKeyBehind) {
  // Held alone or shared; with the first index locked by its user over
  // both appends or not.
  for (const int mode : {0, 1, 2, 3}) {
    const bool alone = mode & 1, locked = mode & 2;
    SCOPED_TRACE(std::string(alone ? "held alone" : "shared") + (locked ? ", locked" : ""));
    std::vector<Node> pages;
    ASSERT_NO_FATAL_FAILURE(MakeWideRoot(pages));
    const Node& root = pages.back();
    // The first index damaged in its root's last child, the second in its
    // second: the first key goes to the second, the next one to the last.
    const Node& hit_first = pages[size_t(root.kids.back())];
    const Node& hit_second = pages[size_t(root.kids[1])];
    std::string first = file_, second = file_;
    xb::StoreLE16(reinterpret_cast<uint8_t*>(first.data()) + hit_first.offset, 51);
    xb::StoreLE16(reinterpret_cast<uint8_t*>(second.data()) + hit_second.offset, 51);
    const std::string refused = Padded(hit_second.items[1].first.substr(0, 6) + "X");
    const std::string second_ntx = dir_.File("second.ntx");
    WriteFileBytes(ntx_, first);
    WriteFileBytes(second_ntx, second);
    const uint32_t records = uint32_t(names_.size());
    {
      TXBDBFNTX t;
      TXBNTXIndex* index = Open(t, alone);
      t.Close();
      auto* other = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
      other->SetNTXFileName(second_ntx);
      t.Open();
      if (locked) ASSERT_TRUE(index->FLock());
      for (const std::string& name : {refused, hit_first.items[1].first.substr(0, 6) + "X"}) {
        SCOPED_TRACE(name);
        t.Append();
        t.FieldByName("NAME")->SetAsString(name);
        EXPECT_THROW(t.Post(), Exception);
        t.Cancel();
      }
      if (locked) index->FUnLock();
      t.Close();
    }
    TXBDBFNTX t;
    TXBNTXIndex* index = Open(t, alone);
    EXPECT_EQ(t.RecordCount(), int(records));
    EXPECT_EQ(index->FindKey(refused, false, false, 0), 0u) << "a key of a record never appended";
    t.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Sharing, NtxForeignLayoutsBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Alone" : "Shared"; });

}  // namespace
}  // namespace dataset_test
