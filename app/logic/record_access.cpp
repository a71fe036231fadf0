/*
 * Reads and writes fields by position with code page conversion, and stores dates as whole-day
 * serials counted from kDayZero. It also replaces filters and wraps writes and walks. WriteRecord
 * and KeptTableState both restore the table on failure: WriteRecord cancels the pending record,
 * and KeptTableState puts back the filter and record and re-enables controls, which WalkAllRecords
 * relies on.
 */
#include "app/logic/record_access.h"

#include "platform/db/dataset.h"
#include "platform/text/ansi_text.h"

namespace qv {

namespace {

const QDate kDayZero(1899, 12, 30);

// The position is not checked here; it must be valid for the table.
TField* FieldAt(TDataSet& table, int position) { return table.Fields()[position]; }

}  // namespace

QString FieldText(TDataSet& table, int position) {
  return FromAnsi(FieldAt(table, position)->AsString());
}

void SetFieldText(TDataSet& table, int position, const QString& text) {
  FieldAt(table, position)->SetAsString(ToAnsi(text));
}

bool FieldFlag(TDataSet& table, int position) {
  TField* field = FieldAt(table, position);
  // A null logical field reads as false, whatever AsBoolean would give.
  return !field->IsNull() && field->AsBoolean();
}

void SetFieldFlag(TDataSet& table, int position, bool value) {
  FieldAt(table, position)->SetAsBoolean(value);
}

std::optional<QDate> FieldDate(TDataSet& table, int position) {
  TField* field = FieldAt(table, position);
  if (field->IsNull()) return std::nullopt;
  const TDateTime value = field->AsDateTime();
  // The cast drops the serial's fraction (a time of day), so 2.75 reads as two days after
  // kDayZero.
  return kDayZero.addDays(static_cast<qint64>(value));
}

void SetFieldDate(TDataSet& table, int position, const std::optional<QDate>& date) {
  TField* field = FieldAt(table, position);
  // No date and an invalid QDate both clear the field, so it reads back as nullopt.
  if (!date || !date->isValid()) {
    field->Clear();
    return;
  }
  field->SetAsDateTime(static_cast<TDateTime>(kDayZero.daysTo(*date)));
}

QString QuotedForFilter(const QString& value) {
  QString quoted = value;
  quoted.replace(u'\'', QStringLiteral("''"));
  return quoted;
}

void ApplyFilter(TDataSet& table, const QString& text) {
  // The filter is turned off before the new text is set and on again after, so the new text
  // applies even when the table was already filtered.
  table.SetFiltered(false);
  table.SetFilter(ToAnsi(text));
  table.SetFiltered(true);
}

int CurrentRecNo(TDataSet& table) {
  if (!table.Active() || table.IsEmpty()) return -1;
  return table.RecNo();
}

KeptTableState::KeptTableState(TDataSet& table)
    : table_(table),
      filter_(table.Filter()),
      filtered_(table.Filtered()),
      recno_(CurrentRecNo(table)) {
  // Controls stay disabled until the destructor re-enables them, even when restoring fails.
  table_.DisableControls();
}

KeptTableState::~KeptTableState() {
  // Nothing may leave a destructor; a table that refuses to go back stays
  // where the walk left it, which the grid then shows.
  try {
    table_.CheckBrowseMode();
    if (table_.Filter() != filter_ || table_.Filtered() != filtered_) {
      table_.SetFiltered(false);
      table_.SetFilter(filter_);
      table_.SetFiltered(filtered_);
    }
    // -1 (table closed or empty at construction) skips the move.
    if (recno_ > 0) table_.SetRecNo(recno_);
  } catch (...) {
  }
  table_.EnableControls();
}

void WriteRecord(TDataSet& table, bool append, const std::function<void()>& write) {
  try {
    if (append)
      table.Append();
    else
      table.Edit();
    write();
    table.Post();
  } catch (...) {
    // Cancel runs for any exception, including one from Post, before the exception is passed on.
    table.Cancel();
    throw;
  }
}

void WalkAllRecords(TDataSet& table, const std::function<void()>& visit) {
  KeptTableState kept(table);
  table.SetFiltered(false);
  // The filter is off for the walk; kept's destructor turns it back on after the loop ends or
  // visit throws.
  for (table.First(); !table.Eof(); table.Next()) visit();
}

}  // namespace qv
