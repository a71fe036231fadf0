// The user management dialog's grid keeps its layout in usergrd.dat: read
// when the dialog is created, written after its Table Setup.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/error_log.h"
#include "app/grid_layouts.h"
#include "app/users.h"
#include "platform/ui/clock.h"
#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/scripted_interaction.h"
#include "tests/support/qt_app.h"

namespace {

// Wires a users context to a scripted UI, an error log and a temporary program folder. run_modal
// is replaced, so a dialog is never shown modally. The answer callback, if set, acts on the
// dialog, and its result is then returned.
struct UserGrid {
  UserGrid() {
    ctx.ui = &ui;
    ctx.error_log = &log;
    ctx.program_folder = dir.path();
    ctx.run_modal = [this](QDialog& form) {
      if (answer) answer(form);
      return form.result();
    };
  }
  // Triggers every action in the grid's submenus whose text, with '&' removed, is "Table Setup".
  void TableSetup(qv::Tuserfrm& form) {
    for (QMenu* sub : form.usergrid->findChildren<QMenu*>())
      for (QAction* a : sub->actions())
        if (QString(a->text()).remove(u'&') == "Table Setup") a->trigger();
  }
  // The application comes first, and dir, clock and formats come before log, which is built from
  // them.
  QApplication& app = qvtest::App();
  QTemporaryDir dir;
  ScriptedInteraction ui;
  qv::FixedClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 0))};
  FormatSettings formats;
  qv::ErrorLog log{dir.filePath("error.log"), clock, formats};
  qv::UsersContext ctx;
  std::function<void(QDialog&)> answer;
};

TEST(GridUserLayout, ReadAtCreationWrittenAfterTableSetup) {
  UserGrid f;
  qv::ColumnLayout layout(2);
  layout[0].field_name = "UNAME";
  layout[0].width = 150;
  layout[1].field_name = "UCOMMENT";
  layout[1].visible = false;
  // The file is written before the form is built, because the form reads it at creation.
  qv::SaveColumnLayout(f.dir.filePath("usergrd.dat"), layout);

  qv::Tadduserfrm record(f.ctx);
  qv::Tuserfrm form(f.ctx, record);
  EXPECT_EQ(form.usergrid->Columns(), layout);

  // Checks the hidden UCOMMENT column again and accepts. The saved file must then show it visible
  // and keep UNAME's width of 150.
  f.answer = [](QDialog& dialog) {
    auto& setup = dynamic_cast<qv::GridSetupDialog&>(dialog);
    setup.FieldList()->item(1)->setCheckState(Qt::Checked);
    setup.OkButton()->click();
  };
  f.TableSetup(form);
  EXPECT_TRUE(form.usergrid->Columns()[1].IsVisible());
  const qv::ColumnLayout saved = qv::LoadColumnLayout(f.dir.filePath("usergrd.dat"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[1].IsVisible());
  EXPECT_EQ(saved[0].width, 150);
  // The setup ran through run_modal, so the scripted UI recorded no call.
  EXPECT_TRUE(f.ui.Calls().empty());
}

TEST(GridUserLayout, ADamagedFileLeavesTheDefaultColumns) {
  UserGrid f;
  QFile file(f.dir.filePath("usergrd.dat"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A file of only four bytes fails to load. The form shows one box starting "EReadError: ", and
  // the grid keeps its default columns.
  file.write("TPF0");
  file.close();
  qv::Tadduserfrm record(f.ctx);
  qv::Tuserfrm form(f.ctx, record);
  EXPECT_FALSE(form.usergrid->Model().CustomColumns());
  ASSERT_EQ(f.ui.BoxTexts().size(), 1);
  EXPECT_TRUE(f.ui.BoxTexts()[0].startsWith("EReadError: ")) << f.ui.BoxTexts()[0].toStdString();
}

}  // namespace
