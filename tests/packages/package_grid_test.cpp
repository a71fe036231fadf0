/*
 * Tests the package grid's model and its column layout. The fixture builds a grid over three rows
 * named G0, G1 and G2 with year-first date formats, and Groups reads the group names back in row
 * order. One test checks that each accepted cell write emits cellChanged, that dragging rows
 * through mime data reorders them and emits rowMoved, and that moves outside the rows are refused.
 * The other test checks that layouts go round through Layout and ApplyLayout and that rows sort by
 * creator.
 */
#include "packages/package_grid.h"

#include <QMimeData>
#include <memory>

#include "tests/packages/logic/package_fixture.h"
#include "tests/support/qt_app.h"

namespace {

using namespace qv;

class PackageGridTest : public ::testing::Test {
 protected:
  PackageGridTest() : formats_(pkgtest::YearFirstFormats()) {
    // qvtest::App runs before the grid is built.
    qvtest::App();
    grid_ = std::make_unique<PackageGrid>(formats_);
    PackageRows rows(3);
    // Each row gets a distinct group name, G0 to G2, so Groups can show where every row went after
    // a move or sort.
    for (int i = 0; i < 3; ++i) rows[i].group_name = QStringLiteral("G%1").arg(i);
    grid_->Model().SetRows(rows);
  }
  QStringList Groups() const {
    QStringList out;
    for (const PackageRow& r : grid_->Model().Rows()) out << r.group_name;
    return out;
  }
  FormatSettings formats_;
  std::unique_ptr<PackageGrid> grid_;
};

TEST_F(PackageGridTest, EveryCellSetIsAChangeAndADraggedRowMoves) {
  PackageGridModel& m = grid_->Model();
  int changed = 0, moved = 0;
  // Both counters are bumped by lambdas that capture them by reference, so they must outlive the
  // model's signals within this test.
  QObject::connect(&m, &PackageGridModel::cellChanged, [&] { ++changed; });
  QObject::connect(&m, &PackageGridModel::rowMoved, [&] { ++moved; });
  m.SetCell(kCommentColumn, 1, "c");
  m.SetMarked(2, true);
  EXPECT_TRUE(m.setData(m.index(0, kFileDateColumn), QDate(2026, 12, 14), Qt::EditRole));
  EXPECT_TRUE(m.setData(m.index(0, kMarkedColumn), Qt::Checked, Qt::CheckStateRole));
  // Four writes succeed and emit cellChanged: the comment cell, the mark, the file date and the
  // check state. The group-name write returns false, so the count checked below is 4, not 5.
  EXPECT_FALSE(m.setData(m.index(0, kGroupNameColumn), "no", Qt::EditRole));  // not editable
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(m.Row(0).file_date, EncodeDate(2026, 12, 14));
  EXPECT_TRUE(m.Row(0).marked);
  EXPECT_EQ(m.index(0, kFileDateColumn).data().toString(), "2026.12.14.");
  // The increment column of row 2 reads "3", one more than the zero-based row.
  EXPECT_EQ(m.index(2, kIncrementColumn).data().toString(), "3");

  // Dragging the first row onto the last.
  std::unique_ptr<QMimeData> data(m.mimeData({m.index(0, 2)}));
  // With row and column -1, the drop target is the parent index, row 2. The first row moves onto
  // the last: G0,G1,G2 becomes G1,G2,G0.
  EXPECT_TRUE(m.dropMimeData(data.get(), Qt::CopyAction, -1, -1, m.index(2, 2)));
  EXPECT_EQ(Groups(), (QStringList{"G1", "G2", "G0"}));
  // Dropping between rows 0 and 1 the row now last.
  data.reset(m.mimeData({m.index(2, 2)}));
  // Row 1 with an invalid parent inserts before row 1. G0, now at row 2, moves there: G1,G2,G0
  // becomes G1,G0,G2.
  EXPECT_TRUE(m.dropMimeData(data.get(), Qt::CopyAction, 1, 0, {}));
  EXPECT_EQ(Groups(), (QStringList{"G1", "G0", "G2"}));
  // Each of the two drops emits one rowMoved.
  EXPECT_EQ(moved, 2);
  // Moves outside the rows are refused.
  EXPECT_FALSE(m.MoveRow(0, -1));
  EXPECT_FALSE(m.MoveRow(2, 3));
  EXPECT_EQ(Groups(), (QStringList{"G1", "G0", "G2"}));
}

TEST_F(PackageGridTest, LayoutOutOfRangePositionsAndSortByCreator) {
  std::vector<PackageColumnLayout> layout = grid_->Layout();
  // Position 99 is past every column, so ApplyLayout leaves column 3 where it was. Only column 5
  // actually moves, to the front.
  layout[3].position = 99;  // stays where it is
  layout[5].position = 0;
  layout[kCreatedByColumn].sorted = true;
  layout[kCreatedByColumn].ascending = false;
  grid_->ApplyLayout(layout);
  const std::vector<PackageColumnLayout> now = grid_->Layout();
  EXPECT_EQ(now[5].position, 0);
  EXPECT_TRUE(now[kCreatedByColumn].sorted);
  EXPECT_FALSE(now[kCreatedByColumn].ascending);

  PackageGridModel& m = grid_->Model();
  m.SetCell(kCreatedByColumn, 0, "Cem");
  m.SetCell(kCreatedByColumn, 1, "Anna");
  m.SetCell(kCreatedByColumn, 2, "Ben");
  // The sort is ascending: Anna (G1), Ben (G2), Cem (G0). This holds even though the applied
  // layout marked the column descending.
  m.SortByCreatedBy(true);
  EXPECT_EQ(Groups(), (QStringList{"G1", "G2", "G0"}));
}

}  // namespace
