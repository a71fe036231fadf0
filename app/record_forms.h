// What the pages and record dialogs of part versions, lists and people share:
// the application state, the main window's status bar and audit log, and
// the modal seam through which tests answer forms.
//
// RecordForm is the base of their dialogs: its show handler runs on every
// showing (also when a test answers the form through the seam), its messages
// go through the standard message box, and its guarded handlers report a
// failure in that box and in the error log.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <span>

#include "app/app_state.h"
#include "app/form_binding.h"
#include "app/logic/part_version_choice.h"
#include "app/seam_form.h"

class TDataSet;

namespace qv {

struct RecordContext {
  explicit RecordContext(AppState& s) : state(s) {}

  AppState& state;
  // Runs a form modally; empty: QDialog::exec. Tests answer forms here.
  SeamForm::RunModal run_modal;
  // Status bar panel text (panels 2 to 4: the selected part version).
  std::function<void(int panel, const QString& text)> set_status_text;
  // Writes an audit record; the writer itself tests that the log table is
  // open and logging is on.
  std::function<void(const QString& category, const QString& text)> audit;
  // "Add List Item" and "Add Person" of the record dialogs: the main window's
  // New commands of the two pages.
  std::function<void()> new_list_item;
  std::function<void()> new_person;
  // The list page's filter box back on its first entry (the package item
  // dialog's choices are read from the whole list table).
  std::function<void()> reset_list_filter;

  void Status(int panel, const QString& text) const {
    if (set_status_text) set_status_text(panel, text);
  }
  void Audit(const QString& category, const QString& text) const {
    if (audit) audit(category, text);
  }
  // A table of the program; nullptr when it is closed.
  TDataSet* OpenTable(TableId id) const;
  TDataSet& Table(TableId id) const;

  QString Message(int n) const { return state.Messages().Message(n); }
  // A message of the main window's commands (the program's message dialog).
  int Box(int n, TMsgDlgType type, TMsgDlgButtons buttons) const {
    return state.ShowMessage(n, type, buttons);
  }
};

// Status bar panels of the selected part version.
inline constexpr int kStatusPartPanel = 2;
inline constexpr int kStatusVersionPanel = 3;
inline constexpr int kStatusPackagePanel = 4;

class RecordForm : public SeamForm {
 public:
  explicit RecordForm(RecordContext& context, QWidget* parent = nullptr);

 protected:
  // A numbered message through the standard message box.
  int Box(int message, TMsgDlgType type, TMsgDlgButtons buttons);
  // OK's refusal of a field left empty or holding what its field can't
  // take: message 16 naming the field by its caption (with the characters
  // the tables can't store, when given); the focus goes to the field.
  void RefuseField(QWidget* control, const QStringList& characters = {});
  // A file chosen for `target` whose name below `folder` holds characters
  // that a stored name can't carry back to it (a backslash, "|", a line
  // break; names made on other machines): the field is refused naming them,
  // and false.
  bool ChosenNameStorable(const QString& folder, const QString& chosen, QWidget* target);
  // "Add List Item" and "Add Person": the New command of the list or the
  // people page, then the form's choices read again.
  void AddListItem();
  void AddPerson();
  // Runs a handler under the error guard of the record dialogs.
  bool Guard(const char* tag, const std::function<void()>& body);
  // Limits the boxes to what their fields in the table take (when it is open).
  void FitEditors(std::span<const FieldBinding> bindings, TableId table);
  // OK's check that every text fits the tables' code page; else message 16
  // naming the field, and false.
  bool FitsCodePage(std::span<const FieldBinding> bindings, TableId table);
  // OK's storing of the dialog's record: when every text fits the code page
  // and the table is open, `write` runs under the guard `tag`. True when it
  // ran through (the dialog may close).
  bool StoreRecord(const char* tag, std::span<const FieldBinding> bindings, TableId table,
                   const std::function<void(TDataSet&)>& write);
  // Edit remembers the record it opens on. OK of the edit may write only
  // while the table still stands on that record and it is not deleted: when
  // another user sharing the tables deleted it, the table stands on some
  // other record, which the form's values must not overwrite.
  void RememberEditedRecord(TableId table);
  bool EditedRecordIsCurrent(TDataSet& db) const;

  // [Settings] UseManifest: when set, a change of a date leaves the date
  // box's tick alone; else choosing a date ticks the box.
  void PrepareControls() override;

  RecordContext& ctx_;

 private:
  int edited_recno_ = -1;
};

}  // namespace qv
