/*
 * Implements the lookups of RecordContext and the shared base of the record dialogs. Every message
 * goes through the application state's standard message box, and a refusal names the field and
 * moves the focus to it. StoreRecord chains the code-page check, the open-table check and the
 * guarded write, so the write runs only when both checks pass. RememberEditedRecord is called when
 * an edit opens and EditedRecordIsCurrent before its write.
 */
#include "app/record_forms.h"

#include <QDir>

#include "app/error_log.h"
#include "app/form_captions.h"
#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/settings.h"
#include "platform/text/ansi_text.h"
#include "platform/ui/date_box.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

// IsOpen is tested first, so a closed table gives nullptr; Table below skips that test and is only
// for callers that know the table is open.
TDataSet* RecordContext::OpenTable(TableId id) const {
  if (!state.Tables().IsOpen(id)) return nullptr;
  return &state.Tables().Table(id);
}

TDataSet& RecordContext::Table(TableId id) const { return state.Tables().Table(id); }

RecordForm::RecordForm(RecordContext& context, QWidget* parent)
    : SeamForm(context.run_modal, parent), ctx_(context) {}

void RecordForm::PrepareControls() {
  const bool manifest = ctx_.state.Config().Read(keys::UseManifest);
  for (DateBox* box : findChildren<DateBox*>()) box->SetTickFollowsDate(!manifest);
}

int RecordForm::Box(int message, TMsgDlgType type, TMsgDlgButtons buttons) {
  return ctx_.state.Ui().StandardMessageDlg(ctx_.Message(message), type, buttons, 0);
}

void RecordForm::RefuseField(QWidget* control, const QStringList& characters) {
  ctx_.state.Ui().StandardMessageDlg(RefusedFieldText(ctx_.Message(16), control, characters),
                                     mtWarning, {mbOK}, 0);
  if (control != nullptr) control->setFocus();
}

bool RecordForm::ChosenNameStorable(const QString& folder, const QString& chosen, QWidget* target) {
  if (folder.isEmpty()) return true;  // refused as outside the folder
  // Only the name relative to the folder is checked, because that is what gets stored: with folder
  // C:/a and chosen C:/a/b|c.pdf, "b|c.pdf" is checked.
  const QStringList characters = CharactersNotStorable(QDir(folder).relativeFilePath(chosen));
  if (characters.isEmpty()) return true;
  RefuseField(target, characters);
  return false;
}

void RecordForm::AddListItem() {
  if (ctx_.new_list_item) ctx_.new_list_item();
  FormShow();
}

void RecordForm::AddPerson() {
  if (ctx_.new_person) ctx_.new_person();
  FormShow();
}

bool RecordForm::Guard(const char* tag, const std::function<void()>& body) {
  return RunGuarded(ctx_.state.Ui(), ctx_.state.Errors(), QString::fromLatin1(tag), body,
                    ErrorBox::StandardBox);
}

void RecordForm::FitEditors(std::span<const FieldBinding> bindings, TableId table) {
  if (TDataSet* db = ctx_.OpenTable(table))
    FitEditorsToFields(bindings, *db, ctx_.state.Formats().DecimalSeparator);
}

bool RecordForm::StoreRecord(const char* tag, std::span<const FieldBinding> bindings, TableId table,
                             const std::function<void(TDataSet&)>& write) {
  if (!FitsCodePage(bindings, table)) return false;
  TDataSet* db = ctx_.OpenTable(table);
  if (db == nullptr) return false;
  return Guard(tag, [&] { write(*db); });
}

void RecordForm::RememberEditedRecord(TableId table) {
  TDataSet* db = ctx_.OpenTable(table);
  // A closed table leaves -1, which can never match the positive record number
  // EditedRecordIsCurrent requires, so such an edit never writes.
  edited_recno_ = db != nullptr ? CurrentRecNo(*db) : -1;
}

bool RecordForm::EditedRecordIsCurrent(TDataSet& db) const {
  const int current = CurrentRecNo(db);
  if (current <= 0 || current != edited_recno_) return false;
  // Only a TXBSmartDBF can report a deleted record; any other dataset passes on the record number
  // alone.
  auto* dbf = dynamic_cast<TXBSmartDBF*>(&db);
  return dbf == nullptr || !dbf->IsActiveRecordDeleted();
}

bool RecordForm::FitsCodePage(std::span<const FieldBinding> bindings, TableId) {
  // Only the first field outside the code page is refused, so the user corrects the fields one at
  // a time.
  const FieldBinding* bad = FirstOutsideCodePage(bindings);
  if (bad == nullptr) return true;
  RefuseField(bad->editor, CharactersOutsideAnsi(TextOfEditor(bad->editor)));
  return false;
}

}  // namespace qv
