// Fuzz target: interface-language files (.lng). The input is the file; its
// captions are applied to a form of labels, buttons, a group box, tabs, a
// tool tip, a box of fixed choices, a table's column titles and a menu, then
// applied again, then the built captions come back, so that a caption a file
// sets is replaced by the next one (markup included).
//
// Besides "no crash" the target checks results: applying the captions a
// second time changes nothing, and applying no captions gives every control
// back the very text it was built with.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/interface_language.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/qt_fuzz_app.h"
#include "platform/sys/exceptions.h"

namespace {

std::unique_ptr<QWidget> MakeForm() {
  auto form = std::make_unique<QWidget>();
  form->setObjectName("setfrm");
  form->setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(form.get());
  auto* label = new QLabel("Folder", form.get());
  label->setObjectName("pathlabel");
  auto* button = new QPushButton("OK", form.get());
  button->setObjectName("okbtn");
  auto* group = new QGroupBox("Connection", form.get());
  group->setObjectName("conngroup");
  auto* inner = new QLabel("Inner", group);
  inner->setObjectName("innerlabel");
  auto* tabs = new QTabWidget(form.get());
  tabs->setObjectName("pages");
  tabs->addTab(new QWidget, "General");
  tabs->addTab(new QWidget, "Paths");
  button->setToolTip("Confirm");
  auto* choices = new QComboBox(form.get());
  choices->setObjectName("alignment");
  choices->addItems({"Left", "Right"});
  auto* table = new QTableView(form.get());
  table->setObjectName("grid");
  table->setModel(new QStandardItemModel(1, 3, table));
  auto* menu = new QMenu(table);
  menu->setObjectName("popup");
  menu->setTitle("&Administration");
  menu->addAction("&Table Setup")->setObjectName("ableSetup1");
  layout->addWidget(label);
  layout->addWidget(button);
  layout->addWidget(group);
  layout->addWidget(tabs);
  layout->addWidget(choices);
  layout->addWidget(table);
  return form;
}

// Every text the form shows, in a fixed order.
QStringList Texts(const QWidget& form) {
  QStringList out{form.windowTitle()};
  for (const QWidget* w : form.findChildren<QWidget*>()) {
    out << w->objectName() << w->toolTip();
    if (auto* label = qobject_cast<const QLabel*>(w)) out << label->text();
    if (auto* button = qobject_cast<const QPushButton*>(w)) out << button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(w)) out << group->title();
    if (auto* menu = qobject_cast<const QMenu*>(w)) {
      out << menu->title();
      for (const QAction* a : menu->actions()) out << a->text() << a->toolTip();
    }
    if (auto* tabs = qobject_cast<const QTabWidget*>(w))
      for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i) << tabs->tabToolTip(i);
    if (auto* box = qobject_cast<const QComboBox*>(w))
      for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    if (auto* table = qobject_cast<const QTableView*>(w))
      for (int i = 0; i < table->model()->columnCount(); ++i)
        out << table->model()->headerData(i, Qt::Horizontal).toString();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("language.lng");
  fuzz::WriteFile(path, data, size);
  qv::LanguageCaptions captions;
  try {
    captions = qv::ReadLanguageFile(QString::fromStdString(path));
  } catch (const Exception&) {
    return 0;
  }
  std::unique_ptr<QWidget> form = MakeForm();
  const QStringList built = Texts(*form);
  qv::TranslateForm(*form, captions);
  const QStringList translated = Texts(*form);
  qv::TranslateForm(*form, captions);
  fuzz::Check(Texts(*form) == translated);
  qv::TranslateForm(*form, {});
  fuzz::Check(Texts(*form) == built);
  qv::TranslateForm(*form, captions);
  fuzz::Check(Texts(*form) == translated);
  return 0;
}
