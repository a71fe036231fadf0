// A dBase IV table with memos opened shared by two processes: the blocks a
// value gives up go back to the free list and another process's value may
// take them at once. A record edited here from a copy read before another
// process changed the record's memo must not give up the blocks the copy
// names (another record's value may hold them by now), nor write them back
// into the record; a value this edit saved itself (SaveLobStream) keeps the
// reference the save gave it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/format/memo_file.h"
#include "tests/tables/component/dataset_fixture.h"
#include "tests/tables/component/forked_child.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {
    {"NUM", 'N', 8, 0}, {"NOTE", 'M', 10, 0}, {"REMARK", 'M', 10, 0}};

struct Case {
  const char* name;
  bool cipher;
  // The edit here changes a memo through its field too (NOTE where the
  // other process changed it, REMARK where NOTE is saved directly), or
  // only NUM.
  bool memo_edited_here;
};

// Writes `value` to the memo file as the field's value of the record being
// edited, as a memo stream of the table saves itself.
void SaveDirectly(TXBDBFNTX& t, const std::string& field, const std::string& value) {
  TXBDBTStream stream(&t, t.FieldByName(field));
  stream.Write(value.data(), int64_t(value.size()));
  t.SaveLobStream(&stream, t.FieldByName(field));
  stream.SetModified(false);
}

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
    void Set(int n, int num, const std::string& field, const std::string& value) {
      t.SetRecNo(n);
      t.Edit();
      t.FieldByName("NUM")->SetAsInteger(num);
      t.FieldByName(field)->SetAsString(value);
      t.Post();
    }
    void Append(int num, const std::string& note, const std::string& remark = "") {
      t.Append();
      t.FieldByName("NUM")->SetAsInteger(num);
      t.FieldByName("NOTE")->SetAsString(note);
      t.FieldByName("REMARK")->SetAsString(remark);
      t.Post();
    }
    TXBDBFNTX t;
  };

  // Records 1 ("first", REMARK `remark`) and 2 ("second").
  void AddTwoRecords(const std::string& remark = "") {
    Open o(*this);
    o.Append(1, "first", remark);
    o.Append(2, "second");
  }

  // Runs `changes` in another process over its own open of the table;
  // answers its exit status.
  int InAnotherProcess(const std::function<void(Open&)>& changes) {
    Child other([&] {
      Open o(*this);
      changes(o);
      return 0;
    });
    return other.Wait();
  }
  // Record 1's NOTE moves to two blocks past the end, which frees its one
  // block, and record 2's NOTE takes that block.
  static void MoveFirstNote(Open& o) {
    o.Set(1, 11, "NOTE", std::string(600, 'L'));
    o.Set(2, 22, "NOTE", "taken");
  }

  // Every record: "NUM|NOTE|REMARK", a long value of one letter as its
  // length and letter ("600*L").
  std::vector<std::string> Rows() {
    Open o(*this);
    std::vector<std::string> rows;
    for (o.t.First(); !o.t.Eof(); o.t.Next())
      rows.push_back(o.t.FieldByName("NUM")->AsString() + "|" +
                     Short(o.t.FieldByName("NOTE")->AsString()) + "|" +
                     Short(o.t.FieldByName("REMARK")->AsString()));
    return rows;
  }
  static std::string Short(const std::string& value) {
    if (value.size() < 20 || value.find_first_not_of(value[0]) != std::string::npos) return value;
    return std::to_string(value.size()) + "*" + value[0];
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
  AddTwoRecords();
  Open here(*this);
  here.t.SetRecNo(1);
  here.t.Edit();
  ASSERT_EQ(InAnotherProcess(MoveFirstNote), 0);
  here.t.FieldByName("NUM")->SetAsInteger(100);
  if (GetParam().memo_edited_here) here.t.FieldByName("NOTE")->SetAsString("mine");
  here.t.Post();
  here.Append(3, "third");  // the first free block
  const std::string note = GetParam().memo_edited_here ? "mine" : "600*L";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"100|" + note + "|", "22|taken|", "3|third|"}));
}

// Record 1 is edited here from a copy read before the other process moved
// its REMARK and NOTE to other blocks and gave NOTE's old block to record 2;
// the edit saves a NOTE value itself, over the older copy's reference. The
// post keeps that value (the reference the save put into the record, not
// the file's), keeps the other process's REMARK unless the edit changed it
// too, and frees no block a value holds (neither the new value's nor record
// 2's, which the older copy named): the next values go to free blocks only.
TEST_P(SharedMemoBlocks, AValueSavedDirectlyDuringAnEditKeepsItsReference) {
  AddTwoRecords("remark one");
  Open here(*this);
  here.t.SetRecNo(1);
  here.t.Edit();
  ASSERT_EQ(InAnotherProcess([](Open& o) {
              o.Set(1, 11, "REMARK", std::string(600, 'L'));  // two blocks past the end
              o.Set(1, 12, "NOTE", "moved");  // REMARK's old block; "first"'s is free
              o.Set(2, 22, "NOTE", "taken");  // "first"'s block
            }),
            0);
  SaveDirectly(here.t, "NOTE", std::string(700, 'D'));  // two blocks: "second"'s one is too small
  here.t.FieldByName("NUM")->SetAsInteger(100);
  if (GetParam().memo_edited_here) here.t.FieldByName("REMARK")->SetAsString("mine");
  here.t.Post();
  EXPECT_EQ(Short(here.t.FieldByName("NOTE")->AsString()), "700*D");
  here.Append(3, "third", std::string(900, 'T'));
  here.Append(4, "fourth");
  const std::string remark = GetParam().memo_edited_here ? "mine" : "600*L";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"100|700*D|" + remark, "22|taken|", "3|third|900*T",
                                              "4|fourth|"}));
}

// The same table with the cipher on and off, where the edit here has no
// second memo to change.
class DirectMemoSaves : public SharedMemoBlocks {};

INSTANTIATE_TEST_SUITE_P(Cipher, DirectMemoSaves,
                         ::testing::Values(Case{"Plain", false, false}, Case{"Gost", true, false}),
                         CaseName);

// A value saved directly in an edit that is then cancelled leaves the next
// edit's post to the file: its reference is the stored one again, not the
// one the record read before the other process moved the value.
TEST_P(DirectMemoSaves, ACancelledEditForgetsItsDirectSaves) {
  AddTwoRecords();
  Open here(*this);
  here.t.SetRecNo(1);
  here.t.Edit();
  SaveDirectly(here.t, "NOTE", "dropped");
  here.t.Cancel();
  here.t.Edit();
  ASSERT_EQ(InAnotherProcess(MoveFirstNote), 0);
  here.t.FieldByName("NUM")->SetAsInteger(100);
  here.t.Post();
  here.Append(3, "third");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"100|600*L|", "22|taken|", "3|third|"}));
}

// A table held alone posts a value saved directly during an edit as ever:
// the record takes the reference the save gave it.
TEST_P(DirectMemoSaves, AValueSavedDirectlyInATableHeldAloneIsPosted) {
  AddTwoRecords("remark one");
  for (uint32_t mode : {0x12u, 0x02u}) {
    TXBDBFNTX t;
    Configure(t, dbf_, Options(mode));
    t.Open();
    t.Edit();
    const std::string value = "saved directly " + std::to_string(mode);
    SaveDirectly(t, "NOTE", value);
    t.Post();
    t.Close();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|" + value + "|remark one", "2|second|"}))
        << mode;
  }
}

}  // namespace
}  // namespace dataset_test
