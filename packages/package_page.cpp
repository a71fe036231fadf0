#include "packages/package_page.h"

#include <QTableView>
#include <QVBoxLayout>

#include "packages/document_page.h"
#include "platform/ui/data_grid.h"

namespace qv {

PackagePage::PackagePage(RecordContext& context, DocumentPage& documents) : ctx_(context) {
  widget_ = new QWidget;
  auto* layout = new QVBoxLayout(widget_);
  Splitter1 = new QSplitter(Qt::Vertical);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  auto* view = new QTableView;
  view->setObjectName(QStringLiteral("NextGrid1"));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NextGrid1 = view;
  Splitter1->addWidget(NextGrid1);
  bottomgroupbox = new QGroupBox(QStringLiteral("Version Controlled Documents"));
  bottomgroupbox->setObjectName(QStringLiteral("bottomgroupbox"));
  auto* box = new QVBoxLayout(bottomgroupbox);
  docgrid2 = documents.MakeGridOnTable("docgrid2");
  box->addWidget(docgrid2);
  Splitter1->addWidget(bottomgroupbox);
  layout->addWidget(Splitter1);

  ShowVCDdatabaseonPackagePage1 =
      new QAction(QStringLiteral("Show VCD database on Package Page"), widget_);
  ShowVCDdatabaseonPackagePage1->setObjectName(QStringLiteral("ShowVCDdatabaseonPackagePage1"));
  ShowVCDdatabaseonPackagePage1->setCheckable(true);
  ShowVCDdatabaseonPackagePage1->setChecked(true);
}

PackagePage::~PackagePage() { delete widget_.data(); }

}  // namespace qv
