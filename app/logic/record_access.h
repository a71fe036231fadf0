// Fields by position as the forms see them, and walks over a whole table.
//
// Table text is single-byte text of the system code page; the forms hold
// Unicode. These helpers convert on the way in and out, so no form touches
// the code page itself. Dates are stored without a time; an empty date field
// reads as no date.
//
// A walk (choice lists, people lists, the duplicate check, the active-product
// list) must not disturb the page that shows the table: KeptTableState
// remembers the table's filter and record and puts both back afterwards,
// also after a failure, with the table's controls disabled in between.
#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class TDataSet;

namespace qv {

QString FieldText(TDataSet& table, int position);
void SetFieldText(TDataSet& table, int position, const QString& text);
bool FieldFlag(TDataSet& table, int position);
void SetFieldFlag(TDataSet& table, int position, bool value);
std::optional<QDate> FieldDate(TDataSet& table, int position);
// Stores the date, or an empty date for nothing.
void SetFieldDate(TDataSet& table, int position, const std::optional<QDate>& date);

// A value embedded in a filter between single quotes: every single quote
// doubled.
QString QuotedForFilter(const QString& value);
// Replaces the table's filter: off, new text, on (the text converted to the
// code page of the tables).
void ApplyFilter(TDataSet& table, const QString& text);

// The record number of the current record, or -1 when the table is closed
// or shows no record.
int CurrentRecNo(TDataSet& table);

class KeptTableState {
 public:
  explicit KeptTableState(TDataSet& table);
  ~KeptTableState();
  KeptTableState(const KeptTableState&) = delete;
  KeptTableState& operator=(const KeptTableState&) = delete;

 private:
  TDataSet& table_;
  std::string filter_;
  bool filtered_;
  int recno_;
};

// Edits the current record (or appends one), runs `write` and posts; a
// failure cancels the pending record and is passed on: nothing half-filled
// stays pending to be posted later.
void WriteRecord(TDataSet& table, bool append, const std::function<void()>& write);

// Runs `visit` on every record of the table, whatever its filter shows,
// from the first to the last; the filter and the record are kept.
void WalkAllRecords(TDataSet& table, const std::function<void()>& visit);

}  // namespace qv
