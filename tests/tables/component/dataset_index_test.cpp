// The table's index paths, driven through a small in-memory index keyed on
// one field: reading in index order block by block, key maintenance on
// append, edit and pack, the rebuild after truncation, Locate through an
// index, and an index that fails to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

// Keys of field NAME in a sorted list; the "current item" is a position in it.
class FakeIndex : public TIndex {
 public:
  // table_ is read for the key field and for the cipher that ReadFrom applies.
  FakeIndex(TIndexes* owner, TXBSmartDBF* table) : TIndex(owner), table_(table) {}

  // Open succeeds only while opens is true, so a test can make the table's open fail.
  bool Open() override { return open_ = opens; }
  void Close() override { open_ = false; }
  bool IsOpen() override { return open_; }
  bool FLock() override { return true; }
  bool FUnLock() override { return true; }

  // The key is the current record's NAME as text.
  void EvaluteKey(std::string& key) override { key = table_->FieldByName("NAME")->AsString(); }
  // Every add re-sorts, so items_ stays ordered by key and then by record number; each call is
  // logged for the tests.
  bool AddKey(const std::string& key, uint32_t recno) override {
    log.push_back("add " + key + " " + std::to_string(recno));
    items_.emplace_back(key, recno);
    std::sort(items_.begin(), items_.end());
    return true;
  }
  // Removes only an exact key and record pair; if the pair is absent it answers false and changes
  // nothing.
  bool DeleteKey(const std::string& key, uint32_t recno) override {
    log.push_back("delete " + key + " " + std::to_string(recno));
    auto it = std::find(items_.begin(), items_.end(), std::make_pair(key, recno));
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  // A rebuild clears the list, collects keys unsorted through RebuildAddCurrent and sorts once in
  // EndRebuild; the Pack test expects this begin, rebuild, end sequence in the log.
  void BeginRebuild() override {
    log.push_back("begin");
    items_.clear();
  }
  void RebuildAddCurrent(uint32_t recno) override {
    std::string key;
    EvaluteKey(key);
    log.push_back("rebuild " + key + " " + std::to_string(recno));
    items_.emplace_back(key, recno);
  }
  void EndRebuild() override {
    log.push_back("end");
    std::sort(items_.begin(), items_.end());
  }
  // Reindex only empties the list, which EmptyTable leaves behind.
  void Reindex() override {
    log.push_back("reindex");
    items_.clear();
  }

  // Linear search by record number; on a hit it moves current_, and on a miss it leaves current_
  // unchanged.
  bool SetToRecordByRecNo(uint32_t recno) override {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].second == recno) {
        current_ = int(i);
        return true;
      }
    return false;
  }
  bool SetToRecord() override { return true; }
  bool SetToRecordByKey(const std::string& key, uint32_t recno) override {
    auto it = std::find(items_.begin(), items_.end(), std::make_pair(key, recno));
    if (it == items_.end()) return false;
    current_ = int(it - items_.begin());
    return true;
  }
  void GetCurrentKey(std::string& key) override {
    key = Valid(current_) ? items_[current_].first : std::string();
  }
  uint32_t GetCurrentRec() override { return Valid(current_) ? items_[current_].second : 0; }
  // Answers the first record whose key equals the text exactly; the flag and record arguments are
  // ignored, and 0 means no match.
  uint32_t FindKey(const std::string& key, bool, bool, uint32_t) override {
    for (auto& [k, n] : items_)
      if (k == key) return n;
    return 0;
  }
  // Answers 1 only for exactly "NAME", else 0, and always sets count to 1.
  int CountKeyFields(const std::string& names, int& count) override {
    count = 1;
    return names == "NAME" ? 1 : 0;
  }
  // Logs the value so that a test can see Locate took this path rather than a scan.
  uint32_t FindKeyFields(const std::string& names, const Variant& values, bool partial,
                         bool) override {
    log.push_back("find " + values.AsString());
    return FindKey(values.AsString(), partial, false, 0);
  }

  uint32_t GetFirstRecords(TProxyStream* s, uint8_t* buf, uint32_t max, uint32_t rs, uint32_t* nos,
                           uint32_t header) override {
    // First starts at position 0 going forward and Last at the end going backward; Next and Prior
    // start one step past current_, which these reads never move.
    return ReadFrom(0, +1, s, buf, max, rs, nos, header);
  }
  uint32_t GetLastRecords(TProxyStream* s, uint8_t* buf, uint32_t max, uint32_t rs, uint32_t* nos,
                          uint32_t header) override {
    return ReadFrom(int(items_.size()) - 1, -1, s, buf, max, rs, nos, header);
  }
  uint32_t GetNextRecords(TProxyStream* s, uint8_t* buf, uint32_t max, uint32_t rs, uint32_t* nos,
                          uint32_t header) override {
    return ReadFrom(current_ + 1, +1, s, buf, max, rs, nos, header);
  }
  uint32_t GetPriorRecords(TProxyStream* s, uint8_t* buf, uint32_t max, uint32_t rs, uint32_t* nos,
                           uint32_t header) override {
    return ReadFrom(current_ - 1, -1, s, buf, max, rs, nos, header);
  }

  // Lists each entry as key@recno in sorted order, e.g. "A@2".
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (auto& [k, n] : items_) out.push_back(k + "@" + std::to_string(n));
    return out;
  }

  bool opens = true;
  std::vector<std::string> log;

 private:
  bool Valid(int i) const { return i >= 0 && i < int(items_.size()); }
  // Reads up to max records from successive positions, each from header plus (n - 1) * rs; with a
  // 9-byte record, record 3 starts 18 bytes past the header. It stops at the end of the list, at
  // max or at a short read, decrypts by record number when the cipher is on, and answers the
  // count, filling nos with the record numbers.
  uint32_t ReadFrom(int from, int step, TProxyStream* s, uint8_t* buf, uint32_t max, uint32_t rs,
                    uint32_t* nos, uint32_t header) {
    uint32_t k = 0;
    for (int i = from; Valid(i) && k < max; i += step, ++k) {
      uint32_t n = items_[i].second;
      s->Seek(int64_t(header) + int64_t(n - 1) * rs, 0);
      if (s->Read(buf + size_t(k) * rs, rs) != rs) break;
      if (table_->Crypt().GetActive()) table_->Crypt().Decrypt(n, buf + size_t(k) * rs, rs);
      nos[k] = n;
    }
    return k;
  }

  TXBSmartDBF* table_;
  bool open_ = false;
  std::vector<std::pair<std::string, uint32_t>> items_;
  // -1 means no position: GetCurrentKey then gives an empty key and GetCurrentRec gives 0.
  int current_ = -1;
};

struct IndexedTable {
  // The index is added before Open, so it takes part in the open; the failing-open test depends on
  // this.
  explicit IndexedTable(bool cipher = false) {
    path = dir.File("ix.dbf");
    options.cipher = cipher;
    CreateTable(path, {{"NAME", 'C', 8, 0}}, options);
    Configure(t, path, options);
    t.SetTrimCType(true);
    t.SetBufferSize(18);  // two records of 9 bytes per block
    // The unique_ptr passes ownership to the index list; the cast pointer is kept only to reach
    // the fake's own members.
    index = static_cast<FakeIndex*>(t.Indexes()->Add(std::make_unique<FakeIndex>(t.Indexes(), &t)));
    index->SetName("BYNAME");
  }
  void AppendNames(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(n);
      t.Post();
    }
  }
  // Names in the order the table walks them, forward from First or backward from Last.
  std::vector<std::string> Walk(bool forward) {
    std::vector<std::string> out;
    if (forward)
      for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME")->AsString());
    else
      for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.FieldByName("NAME")->AsString());
    return out;
  }
  TempDir dir;
  std::string path;
  TableOptions options;
  TXBDBFNTX t;
  FakeIndex* index;
};

TEST(DatasetIndex, ReadsInIndexOrderBothWays) {
  // Runs once in plain form and once with the cipher on, which exercises the decrypt step in
  // ReadFrom.
  for (bool cipher : {false, true}) {
    IndexedTable x(cipher);
    x.t.Open();
    // Records 1 to 7 hold D, B, F, A, E, C and G.
    x.AppendNames({"D", "B", "F", "A", "E", "C", "G"});
    x.t.SetIndexName("byname");
    // The name was given in lower case but matched the index named BYNAME, and IndexName answers
    // the index's own spelling.
    EXPECT_EQ(x.t.IndexName(), "BYNAME");
    EXPECT_EQ(x.Walk(true), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G"}));
    EXPECT_EQ(x.Walk(false), (std::vector<std::string>{"G", "F", "E", "D", "C", "B", "A"}));
    // Natural order again.
    x.index->SetActive(false);
    EXPECT_EQ(x.Walk(true), (std::vector<std::string>{"D", "B", "F", "A", "E", "C", "G"}));
  }
}

TEST(DatasetIndex, WritesKeepTheKeys) {
  IndexedTable x;
  x.t.Open();
  x.AppendNames({"B", "A", "C"});
  EXPECT_EQ(x.index->Keys(), (std::vector<std::string>{"A@2", "B@1", "C@3"}));
  x.t.SetRecNo(1);
  x.t.Edit();
  x.t.FieldByName("NAME")->SetAsString("Z");
  x.t.Post();
  // Editing record 1 from B to Z moves its key from the middle to the end.
  EXPECT_EQ(x.index->Keys(), (std::vector<std::string>{"A@2", "C@3", "Z@1"}));
  // The deleted flag leaves the keys; Pack rebuilds them with new numbers.
  x.t.SetRecNo(2);
  x.t.MarkDeleted();
  EXPECT_EQ(x.index->Keys(), (std::vector<std::string>{"A@2", "C@3", "Z@1"}));
  x.index->log.clear();
  x.t.Pack();
  EXPECT_EQ(x.index->log, (std::vector<std::string>{"begin", "rebuild Z 1", "rebuild C 2", "end"}));
  // Pack drops record 2 (A), renumbers C from 3 to 2 and re-adds the keys in record order.
  EXPECT_EQ(x.index->Keys(), (std::vector<std::string>{"C@2", "Z@1"}));
  x.t.EmptyTable();
  EXPECT_EQ(x.index->log.back(), "reindex");
  EXPECT_TRUE(x.index->Keys().empty());
}

TEST(DatasetIndex, LocateGoesThroughACoveringIndex) {
  IndexedTable x;
  x.t.Open();
  x.AppendNames({"B", "A", "C"});
  x.index->log.clear();
  EXPECT_TRUE(x.t.Locate("NAME", Variant("C"), {}));
  EXPECT_EQ(x.t.RecNo(), 3);
  // Exactly one FindKeyFields call, so the match came from the index.
  EXPECT_EQ(x.index->log, (std::vector<std::string>{"find C"}));
}

TEST(DatasetIndex, AnIndexThatDoesNotOpenFailsTheOpen) {
  IndexedTable x;
  x.index->opens = false;
  try {
    x.t.Open();
    FAIL() << "opened with a broken index";
  } catch (const Exception& e) {
    // The message names the index that failed.
    EXPECT_EQ(e.Message(), "TXBSmartDBF.InternalOpen: Can not open index \"BYNAME\"");
  }
  EXPECT_FALSE(x.t.Active());
  // The file is not held: the table opens once the index does.
  x.index->opens = true;
  x.t.Open();
  EXPECT_TRUE(x.t.Active());
}

}  // namespace
}  // namespace dataset_test
