// Text of numeric fields with decimals as the program's grids and dialogs show
// it: the value in its shortest exact form, never cut to as many significant
// digits as the column has decimals.
#include <gtest/gtest.h>

#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {
namespace {

struct DisplayCase {
  FieldSpec field;
  double value;
  std::string text;  // AsString and DisplayText after a reopen
};

TEST(DatasetDisplay, NumbersWithDecimalsShowTheirWholeValue) {
  const DisplayCase cases[] = {
      {{"PRICE", 'N', 8, 2}, 1.25, "1.25"},
      {{"PRICE", 'N', 8, 2}, 12.5, "12.5"},
      {{"PRICE", 'N', 8, 2}, -12.5, "-12.5"},
      {{"PRICE", 'N', 8, 2}, 12345.67, "12345.67"},
      {{"PRICE", 'N', 8, 2}, 100, "100"},
      {{"PRICE", 'N', 8, 2}, 3.14159, "3.14"},
      {{"RATE", 'N', 12, 4}, 1234567.1234, "1234567.1234"},
      {{"RATE", 'N', 10, 1}, 98.7, "98.7"},
      {{"RATE", 'N', 10, 3}, -0.005, "-0.005"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(std::string(c.field.name) + " " + c.field.type + std::to_string(c.field.len) +
                 "," + std::to_string(c.field.dec) + " " + c.text);
    TempDir dir;
    const std::string path = dir.File("d.dbf");
    CreateTable(path, {c.field});
    {
      TXBDBFNTX t;
      Configure(t, path, {});
      t.Open();
      t.Append();
      t.Fields()[0]->SetAsFloat(c.value);
      t.Post();
      EXPECT_EQ(t.Fields()[0]->AsString(), c.text);
      t.Close();
    }
    TXBDBFNTX t;
    Configure(t, path, {});
    t.Open();
    EXPECT_EQ(t.Fields()[0]->AsString(), c.text);
    EXPECT_EQ(t.Fields()[0]->DisplayText(), c.text);
  }
}

}  // namespace
}  // namespace dataset_test
