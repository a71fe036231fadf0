// A dBase IV table with memos opened shared by two processes: the blocks a
// value gives up go back to the free list and another process's value may
// take them at once. A record edited here from a copy read before another
// process changed the record's memo must not give up the blocks the copy
// names (another record's value may hold them by now), nor write them back
// into the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/forked_child.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {{"NUM", 'N', 8, 0}, {"NOTE", 'M', 10, 0}};

struct Case {
  const char* name;
  bool cipher;
  bool note_edited_here;  // the edit here changes the memo too, or only NUM
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SharedMemoBlocks : public ::testing::TestWithParam<Case> {
 protected:
  SharedMemoBlocks() {
    TXBDBFNTX t;
    Configure(t, dbf_, Options(0x02));
    AddFieldDefs(t, kFields);
    t.CreateTable();
  }

  TableOptions Options(uint32_t access_mode) const {
    TableOptions o;
    o.cipher = GetParam().cipher;
    o.access_mode = access_mode;
    o.version = xBaseIV;
    return o;
  }

  struct Open {
    explicit Open(const SharedMemoBlocks& s) {
      Configure(t, s.dbf_, s.Options(0x42));
      t.SetWaitBusyRes(kPatientTries);
      t.Open();
    }
    void Set(int n, int num, const std::string& note) {
      t.SetRecNo(n);
      t.Edit();
      t.FieldByName("NUM")->SetAsInteger(num);
      t.FieldByName("NOTE")->SetAsString(note);
      t.Post();
    }
    void Append(int num, const std::string& note) {
      t.Append();
      t.FieldByName("NUM")->SetAsInteger(num);
      t.FieldByName("NOTE")->SetAsString(note);
      t.Post();
    }
    TXBDBFNTX t;
  };

  // Every record: "NUM|NOTE".
  std::vector<std::string> Rows() {
    Open o(*this);
    std::vector<std::string> rows;
    for (o.t.First(); !o.t.Eof(); o.t.Next())
      rows.push_back(o.t.FieldByName("NUM")->AsString() + "|" +
                     o.t.FieldByName("NOTE")->AsString());
    return rows;
  }

  TempDir dir_;
  std::string dbf_ = dir_.File("t.dbf");
};

INSTANTIATE_TEST_SUITE_P(CipherAndEdit, SharedMemoBlocks,
                         ::testing::Values(Case{"PlainNoteAndNum", false, true},
                                           Case{"GostNoteAndNum", true, true},
                                           Case{"PlainNumOnly", false, false},
                                           Case{"GostNumOnly", true, false}),
                         CaseName);

// Record 1 is edited here from a copy read before the other process moved
// its value to new blocks and gave its old block to record 2. The post
// frees none of record 2's blocks (a later value would take them), and a
// record whose memo the edit left alone keeps the value the file gives it.
TEST_P(SharedMemoBlocks, AnEditFromAnOlderCopyLeavesAnotherRecordsBlocks) {
  {
    Open o(*this);
    o.Append(1, "first");
    o.Append(2, "second");
  }
  Open here(*this);
  here.t.SetRecNo(1);
  here.t.Edit();
  Child other([&] {
    Open o(*this);
    o.Set(1, 11, std::string(600, 'L'));  // two blocks past the end; its one is free
    o.Set(2, 22, "taken");                // takes that block
    return 0;
  });
  ASSERT_EQ(other.Wait(), 0);
  here.t.FieldByName("NUM")->SetAsInteger(100);
  if (GetParam().note_edited_here) here.t.FieldByName("NOTE")->SetAsString("mine");
  here.t.Post();
  here.Append(3, "third");  // the first free block
  const std::string note = GetParam().note_edited_here ? "mine" : std::string(600, 'L');
  EXPECT_EQ(Rows(), (std::vector<std::string>{"100|" + note, "22|taken", "3|third"}));
}

}  // namespace
}  // namespace dataset_test
