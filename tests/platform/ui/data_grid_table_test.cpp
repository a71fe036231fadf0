// The grid model over a table of the engine (encrypted, as the program's):
// rows follow appends, edits, deletes, filter texts and packs, the current
// row and the table's record number follow each other, and a walk with
// controls disabled is not disturbed by the grid.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/ui/data_grid_model.h"
#include "tests/support/engine_table.h"
#include "tests/support/qt_app.h"

namespace {

using qv::DataGridModel;

struct TableFixture {
  TableFixture() {
    qvtest::App();
    const std::string path = dir.filePath("product_v1.dbf").toStdString();
    qvtest::CreateEngineTable(path, {{"PARTNUMBER", 'C', 20, 0},
                                     {"VERSION", 'N', 5, 0},
                                     {"ACTIVE", 'L', 1, 0},
                                     {"DEADLINE", 'D', 8, 0}});
    qvtest::ConfigureEngineTable(table, path);
    table.Open();
    for (int i = 1; i <= 6; ++i) Add("P" + std::to_string(i), i, i % 2 == 1);
    source.SetDataSet(&table);
    model.SetDataSource(&source);
    qvtest::RunPending();
  }
  void Add(const std::string& part, int version, bool active) {
    table.Append();
    table.FieldByName("PARTNUMBER")->SetAsString(part);
    table.FieldByName("VERSION")->SetAsInteger(version);
    table.FieldByName("ACTIVE")->SetAsBoolean(active);
    table.Post();
  }
  std::vector<int> RecNos() const {
    std::vector<int> out;
    for (int r = 0; r < model.RowCount(); ++r) out.push_back(model.RecNoOfRow(r));
    return out;
  }
  QString Cell(int row, int column) { return model.index(row, column).data().toString(); }

  QTemporaryDir dir;
  TXBDBFNTX table;
  TDataSource source;
  DataGridModel model;
};

TEST(GridOverTable, RowsFollowWritesFiltersAndPack) {
  TableFixture f;
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.Cell(3, 0), "P4");
  EXPECT_EQ(f.Cell(3, 1), "4");

  f.Add("NEW", 7, true);
  qvtest::RunPending();
  EXPECT_EQ(f.model.RowCount(), 7);
  EXPECT_EQ(f.model.CurrentRow(), 6);
  EXPECT_EQ(f.Cell(6, 0), "NEW");

  f.table.SetRecNo(2);
  f.table.Edit();
  f.table.FieldByName("PARTNUMBER")->SetAsString("M\xFCller");
  f.table.Post();
  f.table.Refresh();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(1, 0), QString::fromUtf8("Müller"));

  f.table.SetRecNo(3);
  f.table.Delete();
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(f.model.RecNoOfRow(f.model.CurrentRow()), f.table.RecNo());

  f.table.SetFiltered(false);
  f.table.SetFilter("ACTIVE=True");
  f.table.SetFiltered(true);
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 5, 7}));
  f.table.SetFiltered(false);
  f.table.SetFilter("PARTNUMBER='P4'");
  f.table.SetFiltered(true);
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{4}));
  f.table.SetFiltered(false);
  qvtest::RunPending();
  EXPECT_EQ(f.model.RowCount(), 6);

  // Packing renumbers the records: the grid reads them again.
  f.table.Pack();
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.Cell(2, 0), "P4");
}

TEST(GridOverTable, CurrentRowAndRecordNumberBothWays) {
  TableFixture f;
  EXPECT_TRUE(f.model.GoToRow(4));
  EXPECT_EQ(f.table.RecNo(), 5);
  f.table.Prior();
  EXPECT_EQ(f.model.CurrentRow(), 3);
  f.table.SetRecNo(2);
  qvtest::RunPending();
  EXPECT_EQ(f.model.CurrentRow(), 1);
  f.table.Last();
  qvtest::RunPending();
  EXPECT_EQ(f.model.CurrentRow(), 5);
}

TEST(GridOverTable, WalksWithControlsDisabledKeepTheirPlace) {
  TableFixture f;
  // A walk that shows a box half-way (the event loop runs, the grid paints).
  f.table.DisableControls();
  std::vector<std::string> seen;
  for (f.table.First(); !f.table.Eof(); f.table.Next()) {
    seen.push_back(f.table.FieldByName("PARTNUMBER")->AsString());
    if (seen.size() == 3) {
      for (int r = 0; r < f.model.RowCount(); ++r) f.Cell(r, 0);
      qvtest::RunPending();
    }
  }
  f.table.EnableControls();
  EXPECT_EQ(seen, (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "P6"}));
  // An edit in progress is neither posted nor lost by the grid.
  f.table.SetRecNo(4);
  qvtest::RunPending();
  f.table.Edit();
  f.table.FieldByName("PARTNUMBER")->SetAsString("EDITED");
  for (int r = 0; r < f.model.RowCount(); ++r) f.Cell(r, 0);
  qvtest::RunPending();
  EXPECT_EQ(f.table.State(), dsEdit);
  f.table.Cancel();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(3, 0), "P4");
}

}  // namespace
