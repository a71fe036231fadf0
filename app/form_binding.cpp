#include "app/form_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "platform/ui/date_box.h"

namespace qv {

std::vector<FieldSpec> FieldSpecsOf(std::span<const FieldBinding> bindings) {
  std::vector<FieldSpec> specs;
  specs.reserve(bindings.size());
  for (const FieldBinding& b : bindings) specs.push_back({b.field, b.kind});
  return specs;
}

void FillForm(std::span<const FieldBinding> bindings, const RecordValues& values,
              const QDate& today) {
  for (const FieldBinding& b : bindings) {
    if (auto* box = qobject_cast<DateBox*>(b.editor)) {
      box->Load(values.Date(b.field), today);
    } else if (auto* tick = qobject_cast<QCheckBox*>(b.editor)) {
      tick->setChecked(values.Flag(b.field));
    } else if (auto* line = qobject_cast<QLineEdit*>(b.editor)) {
      line->setText(values.Text(b.field));
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(b.editor)) {
      memo->setPlainText(values.Text(b.field));
    } else if (auto* choice = qobject_cast<QComboBox*>(b.editor)) {
      choice->setCurrentIndex(-1);
      choice->setEditText(values.Text(b.field));
    }
  }
}

RecordValues ReadForm(std::span<const FieldBinding> bindings) {
  RecordValues values;
  for (const FieldBinding& b : bindings) {
    if (auto* box = qobject_cast<DateBox*>(b.editor)) {
      values.SetDate(b.field, box->Stored());
    } else if (auto* tick = qobject_cast<QCheckBox*>(b.editor)) {
      values.SetFlag(b.field, tick->isChecked());
    } else if (auto* line = qobject_cast<QLineEdit*>(b.editor)) {
      values.SetText(b.field, line->text());
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(b.editor)) {
      values.SetText(b.field, memo->toPlainText());
    } else if (auto* choice = qobject_cast<QComboBox*>(b.editor)) {
      values.SetText(b.field, choice->currentText());
    }
  }
  return values;
}

}  // namespace qv
