// The grid view: a click (not a keyboard move) runs the cell-click handler
// on the clicked record; the view follows the data set; the page's cell
// painting sees the painted row's record and paints over the cell; layout
// widths and hidden columns reach the view and resizing reaches the layout.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/ui/data_grid.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/qt_app.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using qv::DataGrid;
using qv::DrawColumnCellArgs;

struct GridFixture {
  GridFixture() {
    ds = std::make_unique<MemoryDataSet>(std::vector<MemoryDataSet::Column>{
        {"PARTNUMBER", ftString, 12}, {"STATUS", ftString, 10}, {"ACTIVE", ftBoolean, 0}});
    ds->keep_deleted = true;  // as a table keeps them
    const char* statuses[] = {"Approved", "Interim", "Rejected"};
    for (int i = 1; i <= 30; ++i)
      ds->AddRecord({"P" + std::to_string(i), statuses[i % 3], i == 4 ? "F" : "T"});
    source.SetDataSet(ds.get());
    grid.SetDataSource(&source);
    ds->Open();
    grid.resize(500, 300);
    grid.show();
    qvtest::RunPending();
  }
  QPoint CellCentre(int row, int column) {
    return grid.visualRect(grid.model()->index(row, column)).center();
  }
  void Click(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF at = CellCentre(row, column);
    const QPointF global = grid.viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &press);
    QApplication::sendEvent(grid.viewport(), &release);
  }
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&grid, &press);
  }
  QApplication& app = qvtest::App();  // first: widgets need it
  std::unique_ptr<MemoryDataSet> ds;
  TDataSource source;
  DataGrid grid;
};

TEST(GridView, ClickRunsCellClickKeyboardOnlyMoves) {
  GridFixture f;
  std::vector<std::pair<int, int>> clicks;  // record number seen by the handler, column
  f.grid.OnCellClick = [&](DataGrid&, int column) { clicks.emplace_back(f.ds->RecNo(), column); };
  int signalled = 0;
  QObject::connect(&f.grid, &DataGrid::cellClick, [&](int) { ++signalled; });

  f.Click(2, 1);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], std::make_pair(3, 1));
  EXPECT_EQ(signalled, 1);
  EXPECT_EQ(f.ds->RecNo(), 3);

  f.Key(Qt::Key_Down);
  f.Key(Qt::Key_Down);
  EXPECT_EQ(f.ds->RecNo(), 5);
  EXPECT_EQ(f.grid.currentIndex().row(), 4);
  EXPECT_EQ(clicks.size(), 1u);  // keyboard moves run no click handler

  f.Click(9, 1, Qt::RightButton);  // the context menu's button moves nothing
  EXPECT_EQ(f.ds->RecNo(), 5);
  EXPECT_EQ(clicks.size(), 1u);

  f.Click(4, 0);  // a click on the current row still counts
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1], std::make_pair(5, 0));

  int double_clicks = 0;
  f.grid.OnDblClick = [&](DataGrid&) { ++double_clicks; };
  const QPointF at = f.CellCentre(6, 0);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, f.grid.viewport()->mapToGlobal(at),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  f.Click(6, 0);
  QApplication::sendEvent(f.grid.viewport(), &dbl);
  EXPECT_EQ(double_clicks, 1);
  EXPECT_EQ(f.ds->RecNo(), 7);
}

TEST(GridView, ViewFollowsTheDataSet) {
  GridFixture f;
  f.ds->SetRecNo(20);
  qvtest::RunPending();
  EXPECT_EQ(f.grid.currentIndex().row(), 19);
  f.ds->Next();
  EXPECT_EQ(f.grid.currentIndex().row(), 20);
  // A delete rebuilds the rows and puts the view on the data set's new record.
  f.ds->Delete();
  qvtest::RunPending();
  EXPECT_EQ(f.grid.model()->rowCount(), 29);
  EXPECT_EQ(f.ds->RecNo(), 22);
  EXPECT_EQ(f.grid.currentIndex().row(), 20);
  EXPECT_EQ(f.grid.model()->index(20, 0).data().toString(), "P22");
}

TEST(GridView, CellPaintingSeesTheRowsRecordAndPaintsOver) {
  GridFixture f;
  f.grid.OnCellClick = nullptr;
  std::map<int, QString> seen;  // row -> PARTNUMBER the handler read
  f.grid.OnDrawColumnCell = [&](DataGrid&, DrawColumnCellArgs& cell) {
    if (!cell.HasRecord()) return;
    seen[cell.Row()] = cell.FieldText("partnumber");
    if (cell.FieldText("STATUS") == "Rejected") {
      cell.brush_color = QColor(255, 0, 0);
      cell.DefaultDrawColumnCell();
    }
    if (!cell.FieldValue("ACTIVE").AsBoolean() && cell.FieldName() == "ACTIVE") {
      cell.brush_color = QColor(0, 0, 255);
      cell.FillRect();
    }
  };
  f.ds->SetRecNo(1);  // current row 0 is not a rejected one
  qvtest::RunPending();
  const QImage image = f.grid.viewport()->grab().toImage();
  auto pixel_right = [&](int row, int column) {
    const QRect r = f.grid.visualRect(f.grid.model()->index(row, column));
    return image.pixelColor(r.right() - 2, r.center().y());
  };
  EXPECT_EQ(seen[1], "P2");
  EXPECT_EQ(seen[5], "P6");
  EXPECT_EQ(pixel_right(1, 0), QColor(255, 0, 0));  // record 2: Rejected
  EXPECT_NE(pixel_right(2, 0), QColor(255, 0, 0));  // record 3: Approved
  EXPECT_EQ(pixel_right(3, 2), QColor(0, 0, 255));  // record 4 inactive, its ACTIVE cell
  EXPECT_NE(pixel_right(3, 1), QColor(0, 0, 255));

  const struct {
    int left, right, width, x;
  } centred[] = {
      {0, 10, 4, 3}, {0, 11, 4, 4}, {0, 9, 4, 2}, {1, 10, 4, 4}, {0, 4, 16, -6}, {0, 3, 16, -6},
  };
  for (const auto& c : centred)
    EXPECT_EQ(DrawColumnCellArgs::CenteredLeft(c.left, c.right, c.width), c.x)
        << c.left << " " << c.right << " " << c.width;
}

TEST(GridView, LayoutWidthsAndHiddenColumnsReachTheViewAndBack) {
  GridFixture f;
  qv::ColumnLayout layout(3);
  layout[0].field_name = "STATUS";
  layout[0].width = 140;
  layout[1].field_name = "PARTNUMBER";
  layout[1].visible = false;
  layout[2].field_name = "ACTIVE";
  f.grid.SetColumns(layout);
  EXPECT_EQ(f.grid.columnWidth(0), 140);
  EXPECT_TRUE(f.grid.isColumnHidden(1));
  EXPECT_EQ(f.grid.columnWidth(2), f.grid.DefaultColumnWidth(2));
  EXPECT_FALSE(f.grid.Columns()[2].width);  // a default width is not stored
  // Default widths fit the title and a share of a wide field.
  const QFontMetrics m(f.grid.font());
  const QString title = QStringLiteral("A RATHER LONG COLUMN TITLE");
  EXPECT_GE(f.grid.DefaultWidthFor(1, title), m.horizontalAdvance(title));
  EXPECT_GE(f.grid.DefaultWidthFor(10, "X"), 10 * m.horizontalAdvance(QLatin1Char('0')));
  EXPECT_EQ(f.grid.DefaultWidthFor(100, "X"), f.grid.DefaultWidthFor(24, "X"));
  EXPECT_LT(f.grid.DefaultWidthFor(100, "X"), 300);

  f.grid.horizontalHeader()->resizeSection(2, 77);  // the user drags the border
  EXPECT_EQ(f.grid.Columns()[2].width, 77);
  EXPECT_EQ(f.grid.Columns()[0].width, 140);
  EXPECT_FALSE(f.grid.Columns()[1].width);
  EXPECT_FALSE(f.grid.Columns()[1].IsVisible());
}

TEST(GridView, TextStaysReadableOnItsBackground) {
  using qv::DrawColumnCellArgs;
  // Red on red becomes readable; readable pairs stay as they are.
  const QColor red(255, 0, 0);
  EXPECT_NE(DrawColumnCellArgs::ReadableOn(red, red), red);
  EXPECT_EQ(DrawColumnCellArgs::ReadableOn(Qt::black, red), QColor(Qt::black));
  EXPECT_EQ(DrawColumnCellArgs::ReadableOn(red, Qt::white), red);
  EXPECT_EQ(DrawColumnCellArgs::ReadableOn(QColor(200, 200, 200), Qt::white), QColor(Qt::black));
}

}  // namespace
