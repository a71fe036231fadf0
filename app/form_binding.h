// The binding table of a record dialog: each field of the record with the
// editor that shows it and its kind, described once. From it the dialog
// fills its form, reads it back and names the fields it writes
// (app/logic/record_values.h).
//
// Editors: a line edit or a memo for text and numbers, an editable choice
// box for text (filled by its text, none of its items chosen), a check box
// for a tick, a date box with a tick for a date.
#pragma once

#include <QDate>
#include <span>
#include <vector>

#include "app/logic/record_values.h"

class QWidget;
class TDataSet;

namespace qv {

struct FieldBinding {
  int field;
  QWidget* editor;
  FieldKind kind;
};

std::vector<FieldSpec> FieldSpecsOf(std::span<const FieldBinding> bindings);
// Shows the values in the editors, in the order of the table; a date box
// without a date shows `today` with its tick cleared.
void FillForm(std::span<const FieldBinding> bindings, const RecordValues& values,
              const QDate& today);
RecordValues ReadForm(std::span<const FieldBinding> bindings);

// What each box takes, from its field in `table`: a text box no more
// characters than the field holds; a box of a number field digits only, a
// minus sign, and the decimal separator and decimals where the field has
// them. Memo fields and fields the table lacks leave their box free.
void FitEditorsToFields(std::span<const FieldBinding> bindings, TDataSet& table,
                        char decimal_separator);
// The text a line edit, memo or choice box shows (empty for other editors).
QString TextOfEditor(QWidget* editor);
// The first binding whose text holds a character the tables' code page has
// no byte for (nullptr: none).
const FieldBinding* FirstOutsideCodePage(std::span<const FieldBinding> bindings);

}  // namespace qv
