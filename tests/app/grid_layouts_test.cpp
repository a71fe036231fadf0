// Grid layout files: the set-up command saves a grid's columns to its file
// (also when cancelled), a new grid loads them back, a missing file leaves
// the grid's own columns and a damaged one changes nothing.
#include "app/grid_layouts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include "platform/sys/exceptions.h"
#include "platform/ui/data_grid.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/qt_app.h"

namespace {

using qv::DataGrid;
using qv::GridSetupDialog;

// Three fields and two records (P1, P2). keep_deleted is set, so deleted records are kept.
std::unique_ptr<MemoryDataSet> Products() {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<MemoryDataSet::Column>{
      {"PARTNUMBER", ftString, 12}, {"VERSION", ftInteger, 0}, {"STATUS", ftString, 10}});
  ds->keep_deleted = true;  // as a table keeps them
  ds->AddRecord({"P1", "1", "Approved"});
  ds->AddRecord({"P2", "2", "Rejected"});
  return ds;
}

// One run of the program: the table and the grid on it.
struct ProgramRun {
  // RunPending after the resize lets the grid finish its queued work before a test reads widths or
  // columns.
  explicit ProgramRun(TDataSet* ds) {
    source.SetDataSet(ds);
    grid.SetDataSource(&source);
    grid.resize(600, 200);
    qvtest::RunPending();
  }
  // Declared first, so the application exists before the data source and grid members are built.
  QApplication& app = qvtest::App();
  TDataSource source;
  DataGrid grid;
};

// An unopenable file yields an empty array, so a prefix check on a missing file fails.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(GridLayouts, HiddenColumnAndWidthSurviveARestart) {
  QTemporaryDir folder;
  auto ds = Products();
  ds->Open();
  const QString path = qv::GridLayoutPath(folder.path(), "productgrid");
  // The grid name maps to a fixed file name in the folder: "productgrid" gives "productgrd.dat".
  EXPECT_EQ(path, folder.path() + "/productgrd.dat");
  {
    ProgramRun first(ds.get());
    EXPECT_FALSE(qv::LoadGridLayout(first.grid, path));  // no file yet: one column per field
    ASSERT_EQ(first.grid.Columns().size(), 3u);
    first.grid.horizontalHeader()->resizeSection(0, 133);  // the user widens PARTNUMBER
    // The callback drives the dialog in place of the user: unchecking item 1 hides VERSION, and OK
    // accepts.
    const int result = qv::RunGridSetup(first.grid, path, [](GridSetupDialog& d) {
      d.FieldList()->item(1)->setCheckState(Qt::Unchecked);  // VERSION hidden
      d.OkButton()->click();
      return d.result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
  }
  // The saved file starts with a fixed 21-byte prefix.
  EXPECT_TRUE(ReadAll(path).startsWith(QByteArray("TPF0\x0FTColumnsWrapper\x00", 21)));

  // The next start: a new grid before the table is open, as start-up does it.
  ds->Close();
  // The second grid is built and loaded while the table is closed. The layout must survive the
  // later Open, and the data must still show (row 1, column 2 is P2's STATUS).
  ProgramRun second(ds.get());
  EXPECT_TRUE(qv::LoadGridLayout(second.grid, path));
  ds->Open();
  qvtest::RunPending();
  ASSERT_EQ(second.grid.Columns().size(), 3u);
  EXPECT_EQ(second.grid.columnWidth(0), 133);
  EXPECT_TRUE(second.grid.isColumnHidden(1));
  EXPECT_FALSE(second.grid.isColumnHidden(2));
  EXPECT_EQ(second.grid.model()->index(1, 2).data().toString(), "Rejected");
}

TEST(GridLayouts, CancelledSetupStillSavesTheColumns) {
  QTemporaryDir folder;
  auto ds = Products();
  ds->Open();
  ProgramRun run(ds.get());
  const QString path = qv::GridLayoutPath(folder.path(), "loggrid");
  run.grid.horizontalHeader()->resizeSection(2, 61);
  // Cancel drops the unchecked visibility, but the columns are still saved, including the width of
  // 61 set on column 2.
  const int result = qv::RunGridSetup(run.grid, path, [](GridSetupDialog& d) {
    d.FieldList()->item(0)->setCheckState(Qt::Unchecked);
    d.CancelButton()->click();
    return d.result();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  const qv::ColumnLayout saved = qv::LoadColumnLayout(path);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_TRUE(saved[0].IsVisible());  // the cancelled choice is not taken
  EXPECT_EQ(saved[2].width, 61);
}

TEST(GridLayouts, MissingOrDamagedFilesLeaveTheGridAsItIs) {
  QTemporaryDir folder;
  auto ds = Products();
  ds->Open();
  ProgramRun run(ds.get());
  qv::ColumnLayout layout(1);
  layout[0].field_name = "STATUS";
  run.grid.SetColumns(layout);

  const QString path = qv::GridLayoutPath(folder.path(), "actiongrid");
  // A missing file returns false without throwing.
  EXPECT_FALSE(qv::LoadGridLayout(run.grid, path));
  // Each damaged file (empty, foreign bytes, or a valid prefix cut inside a field name) must throw
  // EReadError and leave the grid's own layout.
  const struct {
    const char* name;
    QByteArray bytes;
  } damaged[] = {
      {"empty", QByteArray()},
      {"foreign", QByteArray("not a layout")},
      {"cut short", QByteArray("TPF0\x0FTColumnsWrapper", 20) + '\0' +
                        QByteArray("\x07"
                                   "Columns"
                                   "\x0E\x01\x09"
                                   "Fiel")},
  };
  for (const auto& d : damaged) {
    // Truncate makes each case replace the previous bytes whole.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(d.bytes);
    file.close();
    EXPECT_THROW(qv::LoadGridLayout(run.grid, path), EReadError) << d.name;
    EXPECT_EQ(run.grid.Columns(), layout) << d.name;
  }
}

// Most names map to name-with-"grd" plus ".dat". The exceptions are docgrid and docgrid2, which
// share vcdgrd.dat, and vcdgrid, which uses vcdstoregrd.dat. An unknown grid gets an empty path.
TEST(GridLayouts, EveryGridHasItsFile) {
  const struct {
    const char* grid;
    const char* file;
  } cases[] = {
      {"productgrid", "productgrd.dat"}, {"listgrid", "listgrd.dat"},
      {"peoplegrid", "peoplegrd.dat"},   {"actiongrid", "actiongrd.dat"},
      {"loggrid", "loggrd.dat"},         {"docgrid", "vcdgrd.dat"},
      {"docgrid2", "vcdgrd.dat"},        {"usergrid", "usergrd.dat"},
      {"vcdgrid", "vcdstoregrd.dat"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::GridLayoutPath("/prog", c.grid), QString("/prog/") + c.file) << c.grid;
  EXPECT_TRUE(qv::GridLayoutPath("/prog", "nogrid").isEmpty());
}

}  // namespace
