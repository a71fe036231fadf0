// The grid model over a data set: rows follow appends, edits, deletes and
// filters; the current row and the record number follow each other; values
// are fetched without disturbing the data set; columns from fields or from a
// layout.
#include "platform/ui/data_grid_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/memory_dataset.h"
#include "tests/support/qt_app.h"

namespace {

using qv::DataGridModel;
using qv::GridColumn;

std::unique_ptr<MemoryDataSet> Parts(int count = 5) {
  auto ds = std::make_unique<MemoryDataSet>(
      std::vector<MemoryDataSet::Column>{{"PARTNUMBER", ftString, 20},
                                         {"VERSION", ftInteger, 0},
                                         {"ACTIVE", ftBoolean, 0},
                                         {"NOTES", ftMemo, 10}});
  ds->keep_deleted = true;  // as a table keeps them
  for (int i = 1; i <= count; ++i)
    ds->AddRecord({"P" + std::to_string(i), std::to_string(i * 10), i % 2 ? "T" : "F",
                   i == 1 ? "long text" : ""});
  return ds;
}

struct Fixture {
  explicit Fixture(std::unique_ptr<MemoryDataSet> data) : ds(std::move(data)) {
    qvtest::App();
    source.SetDataSet(ds.get());
    model.SetDataSource(&source);
    ds->Open();
    qvtest::RunPending();
  }
  QString Cell(int row, int column) { return model.index(row, column).data().toString(); }
  std::vector<int> RecNos() const {
    std::vector<int> out;
    for (int r = 0; r < model.RowCount(); ++r) out.push_back(model.RecNoOfRow(r));
    return out;
  }
  std::unique_ptr<MemoryDataSet> ds;
  TDataSource source;
  DataGridModel model;
};

TEST(GridModel, RowsFollowAppendEditDeleteAndFilter) {
  Fixture f(Parts());
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_EQ(f.model.columnCount(), 4);
  EXPECT_EQ(f.Cell(2, 0), "P3");
  EXPECT_EQ(f.Cell(2, 1), "30");

  f.ds->Append();
  f.ds->FieldByName("PARTNUMBER")->SetAsString("NEW");
  f.ds->Post();
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.Cell(5, 0), "NEW");
  EXPECT_EQ(f.model.CurrentRow(), 5);

  f.ds->SetRecNo(2);
  f.ds->Edit();
  f.ds->FieldByName("PARTNUMBER")->SetAsString("CHANGED");
  f.ds->Post();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(1, 0), "CHANGED");

  f.ds->SetRecNo(3);
  f.ds->Delete();
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 4, 5, 6}));
  EXPECT_EQ(f.model.RecNoOfRow(f.model.CurrentRow()), f.ds->RecNo());

  f.ds->OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ACTIVE")->AsBoolean();
  };
  f.ds->SetFiltered(true);
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 5}));
  f.ds->SetFiltered(false);
  qvtest::RunPending();
  EXPECT_EQ(f.RecNos(), (std::vector<int>{1, 2, 4, 5, 6}));

  // Several changes in one handler cost one walk.
  int rebuilds = 0;
  QObject::connect(&f.model, &DataGridModel::rowsRebuilt, [&] { ++rebuilds; });
  f.ds->SetFiltered(true);
  f.ds->SetFiltered(false);
  f.ds->Refresh();
  EXPECT_TRUE(f.model.RebuildPending());
  qvtest::RunPending();
  EXPECT_FALSE(f.model.RebuildPending());
  EXPECT_EQ(rebuilds, 1);
}

TEST(GridModel, CurrentRowAndRecordNumberFollowEachOther) {
  Fixture f(Parts());
  std::vector<int> announced;
  QObject::connect(&f.model, &DataGridModel::currentRowChanged,
                   [&](int row) { announced.push_back(row); });

  // Grid -> data set.
  EXPECT_TRUE(f.model.GoToRow(3));
  EXPECT_EQ(f.ds->RecNo(), 4);
  EXPECT_EQ(f.model.CurrentRow(), 3);
  EXPECT_TRUE(announced.empty());  // the grid moved it: nothing to follow
  qvtest::RunPending();
  EXPECT_FALSE(f.model.RebuildPending());  // a move of the grid's own is no change

  // Data set -> grid: scrolling follows at once, a jump after the rows are checked.
  f.ds->Prior();
  EXPECT_EQ(f.model.CurrentRow(), 2);
  f.ds->SetRecNo(5);
  qvtest::RunPending();
  EXPECT_EQ(f.model.CurrentRow(), 4);
  EXPECT_EQ(announced.back(), 4);
  f.ds->First();
  qvtest::RunPending();
  EXPECT_EQ(f.model.CurrentRow(), 0);

  // A row whose record has gone in the meantime: the data set stays, the
  // grid goes back to the data set's record.
  f.ds->SetRecNo(2);
  qvtest::RunPending();
  f.ds->OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("PARTNUMBER")->AsString() != "P5";
  };
  f.ds->DisableControls();
  f.ds->SetFiltered(true);
  f.ds->SetRecNo(2);
  f.ds->EnableControls();  // rebuild pending, row 4 still shows record 5
  EXPECT_FALSE(f.model.GoToRow(4));
  EXPECT_EQ(f.ds->RecNo(), 2);
  EXPECT_EQ(announced.back(), 1);
}

TEST(GridModel, RowsInTheDataSetsOrderNotTheRecordNumbers) {
  auto data = Parts(300);
  data->descending = true;  // as an index may order the records
  Fixture f(std::move(data));
  ASSERT_EQ(f.model.RowCount(), 300);
  EXPECT_EQ(f.model.RecNoOfRow(0), 300);
  EXPECT_EQ(f.model.RowOfRecNo(1), 299);
  EXPECT_EQ(f.Cell(10, 0), "P290");
  EXPECT_TRUE(f.model.GoToRow(250));
  EXPECT_EQ(f.ds->RecNo(), 50);
  f.ds->Next();
  EXPECT_EQ(f.ds->RecNo(), 49);
  EXPECT_EQ(f.model.CurrentRow(), 251);
  f.ds->SetRecNo(123);
  qvtest::RunPending();
  EXPECT_EQ(f.model.CurrentRow(), 177);
}

TEST(GridModel, FetchingValuesLeavesTheDataSetWhereItWas) {
  Fixture f(Parts(1000));
  EXPECT_EQ(f.model.RowCount(), 1000);
  f.ds->SetRecNo(10);
  qvtest::RunPending();

  int scrolls = 0;
  TDataSource watcher;
  watcher.SetDataSet(f.ds.get());
  watcher.OnDataChange = [&](TDataSource&, TField*) { ++scrolls; };

  f.ds->reads = 0;
  EXPECT_EQ(f.Cell(700, 0), "P701");
  EXPECT_EQ(f.ds->RecNo(), 10);
  EXPECT_LE(f.ds->reads, 2 * DataGridModel::kBlockRows);  // one block, not the table
  const long after_first = f.ds->reads;
  EXPECT_EQ(f.Cell(701, 1), "7020");  // same block: from the cache
  EXPECT_EQ(f.ds->reads, after_first);
  EXPECT_EQ(scrolls, 1);  // the other views hear one change at the end, not the walk
  EXPECT_FALSE(f.model.RebuildPending());

  // While the data set is being edited nothing moves it (that would post the
  // edit): unfetched rows show nothing until the edit ends.
  f.ds->Edit();
  f.ds->FieldByName("PARTNUMBER")->SetAsString("EDITING");
  EXPECT_EQ(f.Cell(300, 0), "");
  EXPECT_EQ(f.ds->State(), dsEdit);
  EXPECT_EQ(f.Cell(700, 0), "P701");  // cached rows still show
  f.ds->Cancel();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(300, 0), "P301");

  // A walk with controls disabled keeps its place: the grid neither fetches
  // nor rebuilds until the controls are enabled again.
  f.ds->DisableControls();
  f.ds->First();
  f.ds->Next();
  f.ds->Append();
  f.ds->FieldByName("PARTNUMBER")->SetAsString("BULK");
  f.ds->Post();
  f.ds->First();
  f.ds->Next();
  EXPECT_EQ(f.Cell(900, 0), "");
  qvtest::RunPending();
  EXPECT_EQ(f.ds->RecNo(), 2);
  EXPECT_EQ(f.model.RowCount(), 1000);
  f.ds->EnableControls();
  qvtest::RunPending();
  EXPECT_EQ(f.model.RowCount(), 1001);
  EXPECT_EQ(f.Cell(1000, 0), "BULK");
}

TEST(GridModel, TwoGridsOnOneDataSetSettleAndFollowEachOther) {
  Fixture f(Parts(200));
  DataGridModel second;
  second.SetDataSource(&f.source);
  qvtest::RunPending();
  ASSERT_EQ(second.RowCount(), 200);
  // Fetches of one grid are not changes for the other.
  f.Cell(150, 0);
  second.index(10, 0).data();
  f.ds->reads = 0;
  qvtest::RunPending();
  EXPECT_FALSE(f.model.RebuildPending());
  EXPECT_FALSE(second.RebuildPending());
  EXPECT_EQ(f.ds->reads, 0);
  // A click in one grid moves the other.
  EXPECT_TRUE(f.model.GoToRow(120));
  EXPECT_EQ(second.CurrentRow(), 120);
  qvtest::RunPending();
  EXPECT_FALSE(second.RebuildPending());
}

TEST(GridModel, TextsOfTheCodePageShowAsUnicode) {
  auto data = Parts(1);
  data->AddRecord({"P2", "20", "T",
                   "Pr\xFC"
                   "fplan\r\nsecond line"});
  data->AddRecord({"P3", "30", "T", ""});
  Fixture f(std::move(data));
  f.ds->Edit();
  f.ds->FieldByName("PARTNUMBER")->SetAsString("M\xFCller \x80 \x9C");
  f.ds->Post();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(0, 0), QString::fromUtf8("Müller € œ"));
  // A text memo shows its first line; an empty one nothing.
  EXPECT_EQ(f.Cell(0, 3), "long text");
  EXPECT_EQ(f.Cell(1, 3), QString::fromUtf8("Prüfplan"));
  EXPECT_EQ(f.Cell(2, 3), "");
}

TEST(GridModel, ColumnsFromFieldsOrFromALayout) {
  Fixture f(Parts(2));
  EXPECT_FALSE(f.model.CustomColumns());
  EXPECT_EQ(f.model.headerData(1, Qt::Horizontal).toString(), "VERSION");
  EXPECT_EQ(f.model.ColumnAlignment(1), Qt::AlignRight | Qt::AlignVCenter);  // numbers right

  qv::ColumnLayout layout(3);
  layout[0].field_name = "version";  // names match without regard to case
  layout[0].title.caption = QString::fromUtf8("Versión");
  layout[0].alignment = 0;
  layout[1].field_name = "GONE";  // a field the table lacks: an empty column
  layout[2].field_name = "PARTNUMBER";
  layout[2].visible = false;
  f.model.SetColumns(layout);
  EXPECT_TRUE(f.model.CustomColumns());
  ASSERT_EQ(f.model.columnCount(), 3);
  EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Versión"));
  EXPECT_EQ(f.model.ColumnAlignment(0), Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_EQ(f.Cell(1, 0), "20");
  EXPECT_EQ(f.Cell(1, 1), "");
  EXPECT_EQ(f.model.headerData(1, Qt::Horizontal).toString(), "GONE");
  EXPECT_EQ(f.Cell(1, 2), "P2");

  // Persistent columns stay over a close and open; default ones are rebuilt.
  f.ds->Close();
  EXPECT_EQ(f.model.RowCount(), 0);
  EXPECT_EQ(f.model.columnCount(), 3);
  f.ds->Open();
  qvtest::RunPending();
  EXPECT_EQ(f.Cell(0, 0), "10");
  f.model.ResetColumns();
  EXPECT_EQ(f.model.columnCount(), 4);
  f.ds->Close();
  EXPECT_EQ(f.model.columnCount(), 0);
}

}  // namespace
