// A record's values as a record dialog shows and writes them, without the
// dialog: each field by its position, as text, a tick or a date. A dialog
// describes its fields once, in a binding table of field, editor and kind
// (app/form_binding.h); the kinds alone (FieldSpec) are what reading and
// writing a record needs. Dialogs take and hand back RecordValues: no page
// reaches into a dialog's widgets.
//
// Text is Unicode here and single-byte text in the table (converted by the
// field helpers of app/logic/record_access.h). An Integer field is written from
// its text, as a number (a text that is no number raises EConvertError); a
// Date field stores an empty date for none.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <span>

class TDataSet;

namespace qv {

enum class FieldKind { Text, Integer, Flag, Date };

struct FieldSpec {
  int field;
  FieldKind kind;
};

class RecordValues {
 public:
  QString Text(int field) const;
  bool Flag(int field) const;
  std::optional<QDate> Date(int field) const;

  RecordValues& SetText(int field, const QString& text);
  RecordValues& SetFlag(int field, bool flag);
  RecordValues& SetDate(int field, const std::optional<QDate>& date);

  // Equal when every field reads the same; a field never set reads as an
  // empty text, no tick and no date.
  bool operator==(const RecordValues& other) const;
  // "field=value" pairs, for test reports.
  QString Describe() const;

 private:
  struct Value {
    QString text;
    bool flag = false;
    std::optional<QDate> date;
    bool operator==(const Value&) const = default;
  };
  std::map<int, Value> values_;
};

// The fields of the table's current record.
RecordValues ReadRecordValues(TDataSet& table, std::span<const FieldSpec> fields);
// Sets the fields of the record being edited or appended.
void SetRecordValues(TDataSet& table, const RecordValues& values,
                     std::span<const FieldSpec> fields);

// What the record dialogs write on OK. Each edits the current record or
// appends one, sets the fields and posts; a failure cancels the pending
// record and is passed on (nothing half-filled stays pending), and a
// successful write refreshes the table.

// The LISTID an item gets from the list item dialog's group box: the
// position of the entry selected in the box (`selected`, -1 for none) while
// the box shows that entry's name (`names` the box's entries, `shown` its
// text); -1 when no entry is selected or the text was changed after the
// choice: a text that merely spells a list's name, with no entry selected,
// gives no number.
int ChosenListId(int selected, const QStringList& names, const QString& shown);
// The list item dialog: its fields and LISTID, the number of the list.
void WriteListItem(TDataSet& listdb, bool append, const RecordValues& values,
                   std::span<const FieldSpec> fields, int list_id);
// The person dialog: its fields.
void WritePerson(TDataSet& peopledb, bool append, const RecordValues& values,
                 std::span<const FieldSpec> fields);
// The action dialog: its fields, then ACREATEDBY and ACREATEDON when the
// record has no creator yet, and AMODIFBY and AMODIFON always (`user` on
// `today`).
void WriteAction(TDataSet& actiondb, bool append, const RecordValues& values,
                 std::span<const FieldSpec> fields, const QString& user, const QDate& today);

}  // namespace qv
