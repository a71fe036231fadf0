// The binding table of a record dialog: each field of the record with the
// editor that shows it and its kind, described once. From it the dialog
// fills its form, reads it back and names the fields it writes
// (app/record_values.h).
//
// Editors: a line edit or a memo for text and numbers, an editable choice
// box for text (filled by its text, none of its items chosen), a check box
// for a tick, a date box with a tick for a date.
#pragma once

#include <QDate>
#include <span>
#include <vector>

#include "app/record_values.h"

class QWidget;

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

}  // namespace qv
