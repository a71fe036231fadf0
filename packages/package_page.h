// The "PPAP / PPF Package" page of the main window: the package grid
// `NextGrid1` of the selected part version above, the document register in
// `docgrid2` below (the box `bottomgroupbox` in the splitter `Splitter1`),
// and View > "Show VCD database on Package Page".
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QPointer>
#include <QSplitter>

#include "app/record_forms.h"

namespace qv {

class DataGrid;
class DocumentPage;

class PackagePage {
 public:
  PackagePage(RecordContext& context, DocumentPage& documents);
  ~PackagePage();
  PackagePage(const PackagePage&) = delete;
  PackagePage& operator=(const PackagePage&) = delete;

  QWidget* Widget() const { return widget_; }

  QSplitter* Splitter1;
  // Where the package grid goes; until it is in place an empty view stands in.
  QWidget* NextGrid1;
  QGroupBox* bottomgroupbox;
  DataGrid* docgrid2;
  // View > "Show VCD database on Package Page".
  QAction* ShowVCDdatabaseonPackagePage1;

 private:
  RecordContext& ctx_;
  QPointer<QWidget> widget_;
};

}  // namespace qv
