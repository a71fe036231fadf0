// What the product record dialog decides and writes, without the dialog:
// the checks of a part number, the record id, the version steps, the values
// a new part version and the next version of a part start with, and the
// write of a part version on OK.
//
// product_v1.dbf (fields by position, app/logic/record_fields.h): the dialog
// writes fields 0 and 3-30; S_FLAG and A_FLAG only carry the grid's icons.
// RECID is made on the first save of a record without one: the decimal
// record number (0 for a new record), hour, minute and second without
// leading zeros, cut to 10 characters.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <span>

#include "app/logic/record_values.h"

class TDataSet;

namespace qv {

// True when `part_number` can stand in a file name as given: no separator,
// no control character, not "." or "..", not empty.
bool IsValidPartNumber(const QString& part_number);

// The RECID of a record: record number, hour, minute and second, cut to the
// field's 10 characters.
QString MakeRecordId(int recno, const QTime& time);

// The version buttons: "+" (stops at 999) and "-" (stops at 0; an empty
// version gives 1 both ways).
QString VersionUp(const QString& version);
QString VersionDown(const QString& version);

// A new part version: version 0, active, everything else empty.
RecordValues NewProductValues();
// The next version of the part version `current`: the part number, the next
// version (a part at the field's last version gets a number the field can't
// hold, which the write then refuses), what describes the part (name,
// customer, contact, customer number, references, modification level) and
// active; what belongs to one submission starts empty. Raises EConvertError
// when the current version is not a number.
RecordValues NextVersionValues(const RecordValues& current);

// The refusal of OK for a part version that may not be saved (gone, another
// record, or no longer active).
inline constexpr char kProductNotSaved[] = "The part version can't be saved: it is not active";

// OK of the product dialog: appends the part version or edits the current
// record with the form's fields (VERSION and SAMPLESIZE trimmed), a RECID
// when the record has none, MODIFIEDBY `user` and MODIFIEDON `today`.
// Refuses, before anything is written, a version or sample size that does
// not fit its three-digit field and an edit of a record that is gone or no
// longer active. A failure cancels the pending record.
void WriteProduct(TDataSet& productdb, bool append, const RecordValues& values,
                  std::span<const FieldSpec> fields, const QString& user, const QDate& today,
                  const QTime& now);

}  // namespace qv
