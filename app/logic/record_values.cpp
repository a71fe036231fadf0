/*
 * Keeps a dialog's values in a map from field position to text, tick and date, and moves them
 * between that map and a table's current record. The FieldSpec span decides which fields are read
 * or written, and as which kind; fields outside it are left untouched. The Write functions all go
 * through WriteRecord and refresh the table only after a successful post.
 */
#include "app/logic/record_values.h"

#include <QStringList>

#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/db/format_settings.h"
#include "platform/text/ansi_text.h"

namespace qv {

QString RecordValues::Text(int field) const {
  const auto it = values_.find(field);
  // An unset field reads as an empty QString, just as Flag gives false and Date gives nullopt.
  return it == values_.end() ? QString() : it->second.text;
}

bool RecordValues::Flag(int field) const {
  const auto it = values_.find(field);
  return it != values_.end() && it->second.flag;
}

std::optional<QDate> RecordValues::Date(int field) const {
  const auto it = values_.find(field);
  return it == values_.end() ? std::nullopt : it->second.date;
}

RecordValues& RecordValues::SetText(int field, const QString& text) {
  // operator[] inserts a default Value for a new field, so setting its text leaves the field's
  // tick false and its date empty.
  values_[field].text = text;
  return *this;
}

RecordValues& RecordValues::SetFlag(int field, bool flag) {
  values_[field].flag = flag;
  return *this;
}

RecordValues& RecordValues::SetDate(int field, const std::optional<QDate>& date) {
  values_[field].date = date;
  return *this;
}

bool RecordValues::operator==(const RecordValues& other) const {
  const Value none;
  const auto same = [&](const std::map<int, Value>& a, const std::map<int, Value>& b) {
    for (const auto& [field, value] : a) {
      const auto it = b.find(field);
      // A field missing from b is compared with a default Value, so {field 5: empty text} equals
      // an empty map.
      if (value != (it == b.end() ? none : it->second)) return false;
    }
    return true;
  };
  // The check runs both ways, so a field present only in other is also compared against the
  // default.
  return same(values_, other.values_) && same(other.values_, values_);
}

QString RecordValues::Describe() const {
  QStringList parts;
  for (const auto& [field, value] : values_)
    parts << QStringLiteral("%1=%2/%3/%4")
                 .arg(field)
                 .arg(value.text, value.flag ? QStringLiteral("T") : QStringLiteral("F"),
                      value.date ? value.date->toString(Qt::ISODate) : QString());
  return parts.join(u' ');
}

RecordValues ReadRecordValues(TDataSet& table, std::span<const FieldSpec> fields) {
  RecordValues values;
  for (const FieldSpec& f : fields) {
    switch (f.kind) {
      case FieldKind::Text:
      case FieldKind::Integer:
        // An Integer field is read back as its text, so dialogs edit numbers as text.
        values.SetText(f.field, FieldText(table, f.field));
        break;
      case FieldKind::Flag:
        values.SetFlag(f.field, FieldFlag(table, f.field));
        break;
      case FieldKind::Date:
        values.SetDate(f.field, FieldDate(table, f.field));
        break;
    }
  }
  return values;
}

void SetRecordValues(TDataSet& table, const RecordValues& values,
                     std::span<const FieldSpec> fields) {
  for (const FieldSpec& f : fields) {
    switch (f.kind) {
      case FieldKind::Text:
        SetFieldText(table, f.field, values.Text(f.field));
        break;
      case FieldKind::Integer:
        // StrToInt converts the code page text; a non-number raises EConvertError, which
        // WriteRecord turns into a cancel.
        table.Fields()[f.field]->SetAsInteger(StrToInt(ToAnsi(values.Text(f.field))));
        break;
      case FieldKind::Flag:
        SetFieldFlag(table, f.field, values.Flag(f.field));
        break;
      case FieldKind::Date:
        SetFieldDate(table, f.field, values.Date(f.field));
        break;
    }
  }
}

int ChosenListId(int selected, const QStringList& names, const QString& shown) {
  if (selected < 0 || selected >= names.size()) return -1;
  // With entries {"A","B"}, selected 1 and shown "B" gives 1, while shown "B2" after an edit gives
  // -1.
  return names[selected] == shown ? selected : -1;
}

void WriteListItem(TDataSet& listdb, bool append, const RecordValues& values,
                   std::span<const FieldSpec> fields, int list_id) {
  WriteRecord(listdb, append, [&] {
    // Set inside the callback so it lands on the pending record, whether appended or edited.
    listdb.Fields()[list_fields::LISTID]->SetAsInteger(list_id);
    SetRecordValues(listdb, values, fields);
  });
  listdb.Refresh();
}

void WritePerson(TDataSet& peopledb, bool append, const RecordValues& values,
                 std::span<const FieldSpec> fields) {
  WriteRecord(peopledb, append, [&] { SetRecordValues(peopledb, values, fields); });
  peopledb.Refresh();
}

void WriteAction(TDataSet& actiondb, bool append, const RecordValues& values,
                 std::span<const FieldSpec> fields, const QString& user, const QDate& today) {
  using namespace action_fields;
  WriteRecord(actiondb, append, [&] {
    SetRecordValues(actiondb, values, fields);
    // Checked after SetRecordValues, so a creator carried in the values is kept; only an empty one
    // is filled with user and today.
    if (FieldText(actiondb, ACREATEDBY).isEmpty()) {
      SetFieldText(actiondb, ACREATEDBY, user);
      SetFieldDate(actiondb, ACREATEDON, today);
    }
    // Written on every save, replacing whatever the values carried.
    SetFieldText(actiondb, AMODIFBY, user);
    SetFieldDate(actiondb, AMODIFON, today);
  });
  // Reached only after Post succeeded; a failure has already cancelled the record and rethrown.
  actiondb.Refresh();
}

}  // namespace qv
