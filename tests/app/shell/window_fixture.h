// The real main window over a fresh installation, for the package and
// document pages: part versions in the product table, files in the document
// and package folders, forms answered by steps queued in the test, message
// boxes and choosers by the scripted interaction.
#pragma once

#include <QAbstractItemView>
#include <QFileInfo>
#include <deque>
#include <functional>

#include "app/lists_people.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/product_dialog.h"
#include "app/product_page.h"
#include "app/record_forms.h"
#include "packages/document_page.h"
#include "packages/logic/reference_table.h"
#include "packages/package_grid.h"
#include "packages/package_page.h"
#include "platform/ui/data_grid.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/form_steps.h"

namespace pkgwin {

using namespace qv;

class WindowFixture : public shell_test::ShellFixture {
 protected:
  // The installation with three part versions (P-1 v1 and P-2 v1 active,
  // P-3 v2 inactive) and the window started on it.
  Tmainfrm& Open() {
    MakeInstallation();
    AppendRecord(Table("product_v1.dbf"), {{product_fields::RECID, "r1"},
                                           {product_fields::PARTNUMBER, "P-1"},
                                           {product_fields::VERSION, "1"},
                                           {product_fields::ACTIVE, "T"}});
    AppendRecord(Table("product_v1.dbf"), {{product_fields::RECID, "r2"},
                                           {product_fields::PARTNUMBER, "P-2"},
                                           {product_fields::VERSION, "1"},
                                           {product_fields::ACTIVE, "T"}});
    AppendRecord(Table("product_v1.dbf"), {{product_fields::RECID, "r3"},
                                           {product_fields::PARTNUMBER, "P-3"},
                                           {product_fields::VERSION, "2"},
                                           {product_fields::ACTIVE, "F"}});
    return Launch();
  }
  Tmainfrm& Launch() {
    Tmainfrm& w = Start();
    w.resize(1200, 800);
    Config().Write(qv::keys::BuildVcdDb, true);
    w.context->run_modal = [this](QDialog& form) { return steps_.Answer(form); };
    ui_.Clear();
    return w;
  }
  Tmainfrm& Relaunch() {
    window_.reset();
    state_ = std::make_unique<qv::AppState>(dir_.path(), ui_, clock_, formats_);
    return Launch();
  }

  PackagePage& Package() { return *window_->package; }
  DocumentPage& Documents() { return *window_->documents; }
  PackageGrid& Grid() { return *Package().NextGrid1; }
  QString Folder(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  template <class Form>
  void Then(std::function<void(Form&)> fill) {
    steps_.Then<Form>(std::move(fill));
  }

  // A click on a row of a data grid (the grid's cell click).
  void ClickRow(DataGrid* grid, int row, int column = 3) {
    shell_test::App().processEvents();
    grid->Model().SyncNow();
    emit grid->clicked(grid->model()->index(row, column));
  }
  // The part version of the product grid's row becomes the selection.
  void Select(int row) { ClickRow(window_->productgrid, row); }

  // Writes a file under the program folder.
  QString PutFile(const QString& relative, const QByteArray& content) {
    const QString path = File(relative);
    QDir().mkpath(QFileInfo(path).path());
    WriteBytes(relative, content);
    return path;
  }

  // Active people involved in the PPAP process: the choices of the dialogs'
  // people boxes.
  void AddInvolvedPeople(std::initializer_list<const char*> names) {
    TDataSet& people = Tbl(TableId::peopledb);
    for (const char* name : names)
      WriteRecord(people, true, [&] {
        SetFieldText(people, people_fields::PNAME, QString::fromUtf8(name));
        SetFieldFlag(people, people_fields::PACTIVE, true);
        SetFieldFlag(people, people_fields::PINVOLVED, true);
      });
  }

  std::vector<std::vector<QString>> ReferenceRows() {
    std::vector<std::vector<QString>> out;
    TDataSet& t = Tbl(TableId::vcdstore);
    WalkAllRecords(t, [&] {
      out.push_back({FieldText(t, kRefProductField), FieldText(t, kRefVcdIdField),
                     FieldText(t, kRefGroupNameField), FieldText(t, kRefItemNameField)});
    });
    return out;
  }

  test_support::FormSteps steps_;
};

}  // namespace pkgwin
