// A walk that read a few fields leaves the record shown with only the bytes
// it read; what comes after must not depend on the rest of that record still
// being where it was in the file.
#include <gtest/gtest.h>

#include <string>

#include "tables/format/dbf_table_io.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 20, 0}, {"QTY", 'N', 5, 0}, {"REST", 'C', 60, 0}};

class LeanRecords : public ::testing::TestWithParam<bool> {
 protected:
  TableOptions Options() const {
    TableOptions o;
    o.cipher = GetParam();
    return o;
  }
  // 300 records, the first 200 deleted; the table closed again.
  void Build() {
    CreateTable(path, kFields, Options());
    TXBDBFNTX t;
    Configure(t, path, Options());
    t.Open();
    for (int i = 1; i <= 300; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("N" + std::to_string(i));
      t.FieldByName("QTY")->SetAsInteger(i);
      t.FieldByName("REST")->SetAsString("rest of " + std::to_string(i));
      t.Post();
    }
    for (int n = 1; n <= 200; ++n) {
      t.SetRecNo(n);
      t.MarkDeleted();
    }
    t.Close();
  }
  // Walks forward reading NAME only and stops on record `last`.
  static void WalkTo(TXBDBFNTX& t, int last) {
    for (t.First(); !t.Eof(); t.Next()) {
      (void)t.FieldByName("NAME")->AsString();
      if (t.RecNo() == last) break;
    }
    ASSERT_EQ(t.RecNo(), last);
  }
  // The table built and opened in `t`, its cursor walked to record 300.
  void OpenAfterAWalk(TXBDBFNTX& t) {
    Build();
    Configure(t, path, Options());
    t.Open();
    WalkTo(t, 300);
  }
  TempDir dir;
  std::string path = dir.File("lean.dbf");
};

// Pack succeeds and the cursor then shows the packed table, although the
// record shown before it (lean, number 300) is no longer in the file.
TEST_P(LeanRecords, PackAfterAWalkThatReadOneField) {
  TXBDBFNTX t;
  OpenAfterAWalk(t);
  EXPECT_NO_THROW(t.Pack());
  EXPECT_EQ(t.RecordCount(), 100);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "N201");
  EXPECT_EQ(t.FieldByName("REST")->AsString(), "rest of 201");
}

// Emptying the table after such a walk.
TEST_P(LeanRecords, TruncateAfterAWalkThatReadOneField) {
  TXBDBFNTX t;
  OpenAfterAWalk(t);
  EXPECT_NO_THROW(t.Truncate());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
}

// The same with walks taking whole records.
TEST_P(LeanRecords, PackAfterAWalkTakingWholeRecords) {
  struct WholeWalks {
    WholeWalks() { xb::SelectLeanWalks(false); }
    ~WholeWalks() { xb::SelectLeanWalks(true); }
  } whole;
  TXBDBFNTX t;
  OpenAfterAWalk(t);
  EXPECT_NO_THROW(t.Pack());
  EXPECT_EQ(t.RecordCount(), 100);
  t.First();
  EXPECT_EQ(t.FieldByName("REST")->AsString(), "rest of 201");
}

INSTANTIATE_TEST_SUITE_P(Cipher, LeanRecords, ::testing::Bool());

}  // namespace
}  // namespace dataset_test
