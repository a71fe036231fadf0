// The main window's data grids over an installation's tables: they show the
// tables, take their layout files at start (vcdgrd.dat for both document
// grids), survive a damaged file, and Table Setup saves the layout whether
// the dialog was confirmed or cancelled.
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/grid_layouts.h"
#include "platform/sys/exceptions.h"
#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_setup.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/qt_app.h"

namespace {

using shell_test::ShellFixture;

class GridMainWindow : public ShellFixture {
 protected:
  static QStringList Names(const qv::ColumnLayout& columns) {
    QStringList out;
    for (const auto& c : columns) out << c.field_name;
    return out;
  }
  // Chooses "Administration" > "Table Setup" in a grid's context menu while
  // `answer` works the dialog that opens.
  static void TableSetup(qv::DataGrid* grid, std::function<void(qv::GridSetupDialog&)> answer) {
    auto* popup = grid->findChild<QMenu*>(grid->objectName() + "popup");
    ASSERT_TRUE(popup);
    QAction* setup = nullptr;
    for (QMenu* sub : popup->findChildren<QMenu*>())
      for (QAction* a : sub->actions())
        if (QString(a->text()).remove(u'&') == "Table Setup") setup = a;
    ASSERT_TRUE(setup);
    bool answered = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<qv::GridSetupDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog);
      answer(*dialog);
      answered = true;
    });
    setup->trigger();
    EXPECT_TRUE(answered);
  }
};

TEST_F(GridMainWindow, GridsShowTheirTables) {
  MakeInstallation();
  Tmainfrm& w = Start();
  qvtest::RunPending();
  EXPECT_TRUE(ui_.Calls().empty()) << ui_.BoxTexts().join(" | ").toStdString();
  EXPECT_EQ(Names(w.loggrid->Columns()).join(','), QString::fromStdString([&] {
              std::string names;
              TDataSet& log = w.State().Tables().Table(qv::TableId::logdb);
              for (int i = 0; i < log.FieldCount(); ++i)
                names += (i ? "," : "") + log.Fields()[i]->FieldName();
              return names;
            }()));
  // The start-up's audit record is on the Log page; its text, a memo, shows.
  ASSERT_EQ(w.loggrid->model()->rowCount(), 1);
  QStringList row;
  for (int c = 0; c < w.loggrid->model()->columnCount(); ++c)
    row << w.loggrid->model()->index(0, c).data().toString();
  EXPECT_TRUE(row.contains("Run") && row.contains("Login"))
      << row.join(QStringLiteral("|")).toStdString();
  EXPECT_EQ(w.docgrid->DataSource(), w.docgrid2->DataSource());
  EXPECT_GT(w.productgrid->Columns().size(), 10u);
}

// A grid's model reports each record it can't read, from inside its
// painting: the window shows the first of a burst once, after the painting,
// with its error-log line, and a later failure again.
TEST_F(GridMainWindow, ReadFailuresShowOneErrorBoxPerBurst) {
  MakeInstallation();
  Tmainfrm& w = Start();
  qvtest::RunPending();
  ASSERT_TRUE(ui_.Calls().empty()) << ui_.BoxTexts().join(" | ").toStdString();
  const auto fail = [&](const std::string& message) {
    try {
      throw EDatabaseError(message);
    } catch (const std::exception& error) {
      ASSERT_TRUE(w.productgrid->Model().OnError);
      w.productgrid->Model().OnError(error);
    }
  };
  for (const char* message :
       {"Record 3 can't be read", "Record 4 can't be read", "Record 5 can't be read"})
    fail(message);
  EXPECT_TRUE(ui_.BoxTexts().isEmpty());  // never from inside the painting
  qvtest::RunPending();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({"EDatabaseError: Record 3 can't be read"}));
  QStringList lines = ErrorLogLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("productgrid/")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith("/EDatabaseError/Record 3 can't be read"))
      << lines[0].toStdString();

  fail("Record 9 can't be read");
  qvtest::RunPending();
  EXPECT_EQ(ui_.BoxTexts().size(), 2);
  EXPECT_EQ(ErrorLogLines().size(), 2);
}

TEST_F(GridMainWindow, LayoutFilesAtStartAndADamagedOne) {
  MakeInstallation();
  qv::ColumnLayout product(2);
  product[0].field_name = "STATUS";
  product[0].width = 210;
  product[1].field_name = "PARTNUMBER";
  product[1].visible = false;
  qv::SaveColumnLayout(File("productgrd.dat"), product);
  qv::ColumnLayout documents(1);
  documents[0].field_name = "FILENAME";
  qv::SaveColumnLayout(File("vcdgrd.dat"), documents);
  WriteBytes("listgrd.dat", "damaged");

  Tmainfrm& w = Start();
  qvtest::RunPending();
  EXPECT_EQ(ui_.BoxTexts(), QStringList({"EReadError: Invalid stream format"}));
  EXPECT_EQ(ErrorLogLines().size(), 1);
  EXPECT_TRUE(state_->Tables().IsOpen(qv::TableId::productdb));  // the start went on
  EXPECT_EQ(w.productgrid->Columns(), product);
  EXPECT_TRUE(w.productgrid->isColumnHidden(1));
  EXPECT_EQ(w.productgrid->columnWidth(0), 210);
  EXPECT_EQ(w.docgrid->Columns(), documents);
  EXPECT_EQ(w.docgrid2->Columns(), documents);
  EXPECT_FALSE(w.listgrid->Model().CustomColumns());  // one column per field
  EXPECT_GT(w.listgrid->Columns().size(), 1u);
}

TEST_F(GridMainWindow, TableSetupSavesTheLayoutForTheNextStart) {
  MakeInstallation();
  Tmainfrm& w = Start();
  qvtest::RunPending();
  const QString first_field = w.productgrid->Columns()[0].field_name;
  TableSetup(w.productgrid, [](qv::GridSetupDialog& d) {
    d.FieldList()->item(0)->setCheckState(Qt::Unchecked);
    d.OkButton()->click();
  });
  EXPECT_TRUE(w.productgrid->isColumnHidden(0));
  ASSERT_TRUE(Exists("productgrd.dat"));

  // Cancelled: the file is written all the same, with the grid's columns.
  TableSetup(w.peoplegrid, [](qv::GridSetupDialog& d) { d.CancelButton()->click(); });
  ASSERT_TRUE(Exists("peoplegrd.dat"));
  EXPECT_EQ(qv::LoadColumnLayout(File("peoplegrd.dat")), w.peoplegrid->Columns());

  // The second document grid sets up the first one, whose file serves both.
  TableSetup(w.docgrid2, [](qv::GridSetupDialog& d) {
    d.FieldList()->item(1)->setCheckState(Qt::Unchecked);
    d.OkButton()->click();
  });
  EXPECT_TRUE(w.docgrid->isColumnHidden(1));
  EXPECT_FALSE(w.docgrid2->isColumnHidden(1));
  ASSERT_TRUE(Exists("vcdgrd.dat"));

  Tmainfrm& again = Restart();
  qvtest::RunPending();
  EXPECT_EQ(again.productgrid->Columns()[0].field_name, first_field);
  EXPECT_TRUE(again.productgrid->isColumnHidden(0));
  EXPECT_TRUE(again.docgrid2->isColumnHidden(1));
}

}  // namespace
