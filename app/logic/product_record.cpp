/*
 * Keeps the product dialog's rules apart from its widgets: part number checks, record ids, version
 * steps, the starting values of a new or next part version, and the write on OK. WriteProduct
 * checks the two numeric texts first, then hands a trimmed copy of the values to WriteRecord,
 * whose callback fills the pending record. The id, version and value helpers feed that write but
 * share no state with it.
 */
#include "app/logic/product_record.h"

#include <string>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/sys/exceptions.h"

namespace qv {

namespace {

using namespace product_fields;

// 10, the width of RECID in the product layout; MakeRecordId cuts its ids to this.
constexpr int kRecordIdWidth = kProductFields[RECID].length;
constexpr int kVersionMax = 999;

// A whole number typed for a numeric field of `width` digits: nothing for an
// empty text, else the number; raises the field's range error when it does
// not fit and the conversion error when it is not a number.
void CheckNumberFits(const QString& text, const char* field, int width, bool allow_empty) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    if (allow_empty) return;
    throw EConvertError("'' is not a valid integer value for field '" + std::string(field) + "'");
  }
  bool ok = false;
  const long long value = trimmed.toLongLong(&ok);
  if (!ok)
    throw EConvertError("'" + trimmed.toStdString() + "' is not a valid integer value for field '" +
                        field + "'");
  long long max = 1;
  for (int i = 0; i < width; ++i) max *= 10;
  // For width 3, max is 1000, so the range is -99 to 999; 1000 or -100 raises the range error.
  const long long high = max - 1, low = -(max / 10 - 1);
  if (value < low || value > high)
    throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + field +
                         "'. The allowed range is " + std::to_string(low) + " to " +
                         std::to_string(high));
}

}  // namespace

bool IsValidPartNumber(const QString& part_number) {
  // IsOnePathComponent handles separators and dot names; the loop then refuses ASCII control
  // characters below 0x20 and DEL.
  if (!IsOnePathComponent(part_number)) return false;
  for (QChar c : part_number)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

QString MakeRecordId(int recno, const QTime& time) {
  // Parts are joined without padding or separators, so recno 12 at 9:05:07 gives "12957"; left()
  // only cuts when the text passes 10 characters.
  const QString id = QString::number(recno) + QString::number(time.hour()) +
                     QString::number(time.minute()) + QString::number(time.second());
  return id.left(kRecordIdWidth);
}

QString VersionUp(const QString& version) {
  if (version.trimmed().isEmpty()) return QStringLiteral("1");
  // A text that is no number reads as 0 through toInt and steps to "1"; "998" gives "999" and
  // "999" stays "999".
  const int n = version.trimmed().toInt();
  return QString::number(n >= kVersionMax ? kVersionMax : n + 1);
}

QString VersionDown(const QString& version) {
  if (version.trimmed().isEmpty()) return QStringLiteral("1");
  const int n = version.trimmed().toInt();
  // "1" gives "0", "0" stays "0", and a non-number reads as 0 and also gives "0".
  return QString::number(n <= 0 ? 0 : n - 1);
}

RecordValues NewProductValues() {
  RecordValues values;
  values.SetText(VERSION, QStringLiteral("0")).SetFlag(ACTIVE, true);
  return values;
}

RecordValues NextVersionValues(const RecordValues& current) {
  const QString version = current.Text(VERSION).trimmed();
  bool ok = false;
  const int number = version.toInt(&ok);
  if (!ok) throw EConvertError("'" + version.toStdString() + "' is not a valid integer value");
  RecordValues next;
  // At 999 or more the number is still raised by one, to 1000, so CheckNumberFits in WriteProduct
  // refuses it; VersionUp would stop at 999 and repeat the current version.
  next.SetText(PARTNUMBER, current.Text(PARTNUMBER))
      .SetText(VERSION, number >= kVersionMax ? QString::number(number + 1) : VersionUp(version))
      .SetFlag(ACTIVE, true);
  for (int field : {NAME, CUSTOMER, CONTACT, CUSTNO, PREFERENCE, DREFERENCE, MOD})
    next.SetText(field, current.Text(field));
  return next;
}

void WriteProduct(TDataSet& db, bool append, const RecordValues& values,
                  std::span<const FieldSpec> fields, const QString& user, const QDate& today,
                  const QTime& now) {
  // Both checks run before WriteRecord, so a refused number leaves no pending record to cancel.
  CheckNumberFits(values.Text(VERSION), "VERSION", kVersionWidth, false);
  CheckNumberFits(values.Text(SAMPLESIZE), "SAMPLESIZE", kSampleSizeWidth, true);
  // CurrentRecNo is -1 for a closed or empty table, and a null ACTIVE reads as false through
  // FieldFlag; either case refuses the edit.
  if (!append) {
    // The record shown may be protected by now: an inactive part version is
    // never saved through the dialog.
    if (CurrentRecNo(db) <= 0 || !FieldFlag(db, ACTIVE)) throw EDatabaseError(kProductNotSaved);
  }
  RecordValues written = values;
  written.SetText(VERSION, values.Text(VERSION).trimmed());
  written.SetText(SAMPLESIZE, values.Text(SAMPLESIZE).trimmed());
  WriteRecord(db, append, [&] {
    // Runs after Append or Edit, so this reads the pending record: a new record gets an id from
    // record number 0, and an edited one keeps any id it already has.
    if (FieldText(db, RECID).isEmpty())
      SetFieldText(db, RECID, MakeRecordId(append ? 0 : db.RecNo(), now));
    SetRecordValues(db, written, fields);
    // Set after SetRecordValues so the user and day replace whatever the form values wrote into
    // these fields.
    SetFieldText(db, MODIFIEDBY, user);
    SetFieldDate(db, MODIFIEDON, today);
  });
  // Reached only when the post succeeded; a failure leaves through WriteRecord's rethrow.
  db.Refresh();
}

}  // namespace qv
