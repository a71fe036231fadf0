/*
 * Moves a record between its dialog's editors and a RecordValues by way of the binding table,
 * picking the access for each editor by its widget type. The same table limits the editors by the
 * table's field definitions, reading widths and decimals from the DBF definitions when the table
 * is a TXBSmartDBF. It also finds the first editor whose text cannot be stored in the tables' code
 * page.
 */
#include "app/form_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/form_layout.h"
#include "platform/db/dataset.h"
#include "platform/text/ansi_text.h"
#include "platform/ui/date_box.h"
#include "tables/component/dbf_dataset.h"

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
    // Editors of none of these types are left unchanged, and ReadForm writes no value for them
    // either.
    if (auto* box = qobject_cast<DateBox*>(b.editor)) {
      box->Load(values.Date(b.field), today);
    } else if (auto* tick = qobject_cast<QCheckBox*>(b.editor)) {
      tick->setChecked(values.Flag(b.field));
    } else if (auto* line = qobject_cast<QLineEdit*>(b.editor)) {
      line->setText(values.Text(b.field));
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(b.editor)) {
      SetMemoText(memo, values.Text(b.field));
    } else if (auto* choice = qobject_cast<QComboBox*>(b.editor)) {
      SetChoiceText(choice, values.Text(b.field));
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
      values.SetText(b.field, StoredMemoText(memo));
    } else if (auto* choice = qobject_cast<QComboBox*>(b.editor)) {
      values.SetText(b.field, choice->currentText());
    }
  }
  return values;
}

namespace {

QLineEdit* LineOf(QWidget* editor) {
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line;
  // An editable choice box is limited through its inner line edit. For a non-editable box this is
  // null and it is skipped.
  if (auto* choice = qobject_cast<QComboBox*>(editor)) return choice->lineEdit();
  return nullptr;
}

}  // namespace

QString TextOfEditor(QWidget* editor) {
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) return memo->toPlainText();
  if (auto* choice = qobject_cast<QComboBox*>(editor)) return choice->currentText();
  return {};
}

void FitEditorsToFields(std::span<const FieldBinding> bindings, TDataSet& table,
                        char decimal_separator) {
  auto* dbf = dynamic_cast<TXBSmartDBF*>(&table);
  for (const FieldBinding& b : bindings) {
    QLineEdit* line = LineOf(b.editor);
    // Boxes the program fills itself (read-only) keep their whole text: a
    // value too long for its field is refused at OK, never cut here.
    if (line == nullptr || line->isReadOnly() || b.field < 0 || b.field >= table.FieldCount())
      continue;
    // These defaults come from the generic field. A DBF definition overrides them with the stored
    // type, length and decimals.
    char type = 'C';
    int length = table.Fields()[b.field]->Size();
    int decimals = 0;
    if (dbf != nullptr && b.field < dbf->DBFFieldDefs().Count()) {
      const TXBDBFFieldDef& def = dbf->DBFFieldDefs().Items(b.field);
      type = def.Getfield_type();
      length = def.Getlen();
      decimals = def.Getdec();
    }
    if (type == 'C' && length > 0) {
      line->setMaxLength(length);
    } else if ((type == 'N' || type == 'F') && length > 0 && line->validator() == nullptr) {
      // The sign and the separator take places of the field's width too.
      const int whole = std::max(1, decimals > 0 ? length - decimals - 1 : length);
      QString pattern = QStringLiteral("-?\\d{0,%1}").arg(whole);
      if (decimals > 0)
        pattern += QStringLiteral("(%1\\d{0,%2})?")
                       .arg(QRegularExpression::escape(QString(QChar(decimal_separator))))
                       .arg(decimals);
      // The validator is parented to the line edit and is deleted with it.
      line->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), line));
    }
  }
}

// Bindings are checked in table order, so the first offending field is the one reported.
const FieldBinding* FirstOutsideCodePage(std::span<const FieldBinding> bindings) {
  for (const FieldBinding& b : bindings)
    if (!FitsAnsi(TextOfEditor(b.editor))) return &b;
  return nullptr;
}

}  // namespace qv
