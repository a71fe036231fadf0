// The grid set-up dialog: which fields it offers, and the columns that the
// user's choices of visibility, order, titles, widths and alignment give.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "platform/ui/data_grid.h"
#include "platform/ui/grid_setup.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/qt_app.h"

namespace {

using qv::DataGrid;
using qv::GridSetup;
using qv::GridSetupDialog;

// Builds a four-field data set with one record and attaches it to a DataGrid; RunPending lets the
// grid finish its deferred rebuild, so its columns exist before a test reads them.
struct SetupFixture {
  SetupFixture() {
    ds = std::make_unique<MemoryDataSet>(
        std::vector<MemoryDataSet::Column>{{"PARTNUMBER", ftString, 12},
                                           {"VERSION", ftInteger, 0},
                                           {"STATUS", ftString, 10},
                                           {"ACTIVE", ftBoolean, 0}});
    ds->keep_deleted = true;  // as a table keeps them
    ds->AddRecord({"P1", "1", "Approved", "T"});
    source.SetDataSet(ds.get());
    grid.SetDataSource(&source);
    ds->Open();
    qvtest::RunPending();
  }
  // Field names in order, used to compare column order.
  QStringList Names(const qv::ColumnLayout& columns) const {
    QStringList out;
    for (const auto& c : columns) out << c.field_name;
    return out;
  }
  // Members are initialised in declaration order, so the application exists before the DataGrid
  // widget is constructed.
  QApplication& app = qvtest::App();
  std::unique_ptr<MemoryDataSet> ds;
  TDataSource source;
  DataGrid grid;
};

// Starting from the grid's default columns, only the properties the user changed end up in the
// result; everything else stays unset.
TEST(GridSetupChoices, ChangedPropertiesAreStoredOthersKeepTheirDefaults) {
  SetupFixture f;
  GridSetup setup(f.grid);
  ASSERT_EQ(setup.Entries().size(), 4u);
  EXPECT_EQ(setup.Entries()[1].title, "VERSION");
  EXPECT_EQ(setup.Entries()[1].alignment, 1);  // numbers right-aligned

  // IndexOf matches field names without regard to case.
  setup.Entries()[setup.IndexOf("status")].visible = false;
  // MoveUp and MoveDown return the entry's new index: ACTIVE goes from 3 to 2, while the first
  // entry and the last entry stay where they are.
  EXPECT_EQ(setup.MoveUp(setup.IndexOf("ACTIVE")), 2);
  EXPECT_EQ(setup.MoveUp(0), 0);  // the first stays first
  EXPECT_EQ(setup.MoveDown(3), 3);
  setup.Entries()[0].title = "Part number";
  setup.Entries()[1].width = 90;
  setup.Entries()[1].alignment = 2;

  const qv::ColumnLayout result = setup.Result();
  EXPECT_EQ(f.Names(result), (QStringList{"PARTNUMBER", "VERSION", "ACTIVE", "STATUS"}));
  EXPECT_EQ(result[0].title.caption, "Part number");
  EXPECT_FALSE(result[0].width);
  EXPECT_EQ(result[1].width, 90);
  EXPECT_EQ(result[1].alignment, 2);
  EXPECT_FALSE(result[1].title.caption);
  EXPECT_EQ(result[3].visible, false);
  for (int i : {0, 1, 2}) EXPECT_FALSE(result[size_t(i)].visible) << i;  // shown: not stored
  EXPECT_FALSE(result[2].width);
  EXPECT_FALSE(result[2].alignment);
}

// With a custom layout, the layout's columns come first, STATUS and GONE. The table's remaining
// fields follow unticked, which makes five entries.
TEST(GridSetupChoices, FieldsWithoutAColumnAreOfferedUnticked) {
  SetupFixture f;
  qv::ColumnLayout layout(2);
  layout[0].field_name = "STATUS";
  layout[0].width = 120;
  layout[0].color = 0x0000FF;
  layout[1].field_name = "GONE";  // a column whose field the table lacks stays offered
  f.grid.SetColumns(layout);

  GridSetup setup(f.grid);
  ASSERT_EQ(setup.Entries().size(), 5u);
  EXPECT_EQ(setup.Entries()[2].column.field_name, "PARTNUMBER");
  EXPECT_FALSE(setup.Entries()[2].visible);
  // Untouched: the same columns come back, properties and all.
  EXPECT_EQ(setup.Result(), layout);
  // Ticking a field adds a column for it at its place.
  setup.Entries()[size_t(setup.IndexOf("ACTIVE"))].visible = true;
  // ACTIVE moves from 4 to 3, in front of VERSION, but an unticked field gives no column, so only
  // three names result.
  setup.MoveUp(setup.IndexOf("ACTIVE"));
  EXPECT_EQ(f.Names(setup.Result()), (QStringList{"STATUS", "GONE", "ACTIVE"}));
}

// ExecuteGridSetup hands the dialog to the callback and returns the callback's result; a cancel
// must leave the grid's columns equal to what they were before.
TEST(GridSetupDialogForm, ControlsChangeTheGridOnlyOnOk) {
  SetupFixture f;
  const qv::ColumnLayout before = f.grid.Columns();
  const int cancelled = qv::ExecuteGridSetup(f.grid, [](GridSetupDialog& d) {
    d.FieldList()->item(0)->setCheckState(Qt::Unchecked);
    d.CancelButton()->click();
    return d.result();
  });
  EXPECT_EQ(cancelled, QDialog::Rejected);
  EXPECT_EQ(f.grid.Columns(), before);

  QString caption;
  const int accepted = qv::ExecuteGridSetup(f.grid, [&](GridSetupDialog& d) {
    caption = d.windowTitle();
    d.FieldList()->item(0)->setCheckState(Qt::Unchecked);  // PARTNUMBER hidden
    d.FieldList()->setCurrentRow(2);                       // STATUS
    d.UpButton()->click();                                 // before VERSION
    EXPECT_EQ(d.FieldList()->currentRow(), 1);
    d.TitleEdit()->setText(QString::fromUtf8("Zustand ä"));
    d.WidthBox()->setValue(150);
    d.AlignmentBox()->setCurrentIndex(2);
    // Changing the current row loads that entry into the editors, and an untouched title shows the
    // field name.
    d.FieldList()->setCurrentRow(3);  // ACTIVE: the editors show its values
    EXPECT_EQ(d.TitleEdit()->text(), "ACTIVE");
    d.OkButton()->click();
    return d.result();
  });
  EXPECT_EQ(caption, "Grid setup");
  EXPECT_EQ(accepted, QDialog::Accepted);
  const qv::ColumnLayout& columns = f.grid.Columns();
  // The unticked PARTNUMBER stays in the layout as a hidden column rather than being removed.
  EXPECT_EQ(f.Names(columns), (QStringList{"PARTNUMBER", "STATUS", "VERSION", "ACTIVE"}));
  EXPECT_TRUE(f.grid.Model().CustomColumns());
  EXPECT_EQ(columns[0].visible, false);
  EXPECT_TRUE(f.grid.isColumnHidden(0));
  EXPECT_EQ(columns[1].title.caption, QString::fromUtf8("Zustand ä"));
  EXPECT_EQ(columns[1].width, 150);
  EXPECT_EQ(columns[1].alignment, 2);
  // The accepted width, title and field value also reach the view and its model, not just the
  // stored columns.
  EXPECT_EQ(f.grid.columnWidth(1), 150);
  EXPECT_EQ(f.grid.model()->headerData(1, Qt::Horizontal).toString(),
            QString::fromUtf8("Zustand ä"));
  EXPECT_EQ(f.grid.model()->index(0, 1).data().toString(), "Approved");
  EXPECT_FALSE(columns[3].title.caption);
}

}  // namespace
