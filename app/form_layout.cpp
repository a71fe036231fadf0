/*
 * Builds the record dialogs' widgets and layouts: editable choice boxes, form rows with captions,
 * and the row of buttons. It also converts memo text between the CR LF line ends the tables store
 * and the LF the edit uses.
 */
#include "app/form_layout.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/form_captions.h"

namespace qv {

QComboBox* ChoiceBox() {
  auto* box = new QComboBox;
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

void SetChoiceText(QComboBox* box, const QString& text) {
  // The index is cleared before the text is set, so no item stays selected while the text is
  // shown.
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

void SetMemoText(QPlainTextEdit* memo, const QString& stored) {
  memo->setPlainText(QString(stored).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

QString StoredMemoText(const QPlainTextEdit* memo) { return MemoTextForTable(memo->toPlainText()); }

QString MemoTextForTable(QString text) {
  // Converting CR LF to LF first keeps existing CR LF pairs from doubling. For example,
  // "a\r\nb\nc" becomes "a\r\nb\r\nc".
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text.replace(u'\n', QLatin1String("\r\n"));
}

QFormLayout* CaptionedForm(std::initializer_list<CaptionedRow> rows, QWidget* parent) {
  auto* form = new QFormLayout(parent);
  for (const CaptionedRow& r : rows) {
    // There are three cases: no caption puts the bare control in the field column; a `row` layout
    // goes beside the caption; otherwise the control itself does.
    if (r.caption.isEmpty())
      form->addRow(QString(), r.control);
    else if (r.row != nullptr)
      form->addRow(CaptionFor(r.control, r.caption, r.required), r.row);
    else
      form->addRow(CaptionFor(r.control, r.caption, r.required), r.control);
  }
  return form;
}

QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> left,
                       std::initializer_list<QPushButton*> right) {
  auto* row = new QHBoxLayout;
  for (QPushButton* b : left) row->addWidget(b);
  // The stretch pushes `right` to the far edge of the row.
  row->addStretch(1);
  for (QPushButton* b : right) row->addWidget(b);
  return row;
}

}  // namespace qv
