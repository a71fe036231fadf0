/*
 * Turns the product table's current record into a part-version choice. It holds the selection
 * fields and the package file name. It also holds the warrant and attachment files, but only when
 * their stored names resolve to existing files inside their folders. The record's STATUS, compared
 * with the status words, picks the warrant buttons.
 */
#include "app/logic/part_version_choice.h"

#include <QFileInfo>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"

namespace qv {

QString PackageFileName(const DataFolders& folders, const QString& key) {
  return folders.PackageLoc + u'/' + key + QStringLiteral(".ppap");
}

std::optional<QString> ExistingStoredFile(const QString& folder, const QString& stored) {
  const std::optional<QString> path = ResolveStoredName(folder, stored);
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  return path;
}

PartVersionChoice ChoosePartVersion(TDataSet& productdb, const DataFolders& folders,
                                    const StatusWords& words) {
  using namespace product_fields;
  PartVersionChoice choice;
  Selection& sel = choice.selection;
  sel.part_number = FieldText(productdb, PARTNUMBER);
  sel.version = FieldText(productdb, VERSION);
  sel.active = FieldFlag(productdb, ACTIVE);
  sel.package_file = PackageFileName(folders, sel.Key());

  choice.warrant = ExistingStoredFile(folders.PackageLoc, FieldText(productdb, PSW));
  if (choice.warrant) {
    const QString status = FieldText(productdb, STATUS);
    const QString* status_words[] = {&words.approved, &words.interim, &words.rejected};
    bool any = false;
    // A button is lit when STATUS equals its word exactly, with the words in the order approved,
    // interim, rejected.
    for (size_t i = 0; i < choice.warrant_buttons.size(); ++i) {
      choice.warrant_buttons[i] = status == *status_words[i];
      any = any || choice.warrant_buttons[i];
    }
    // An empty or unknown status still offers the warrant, on the first button.
    if (!any) choice.warrant_buttons[0] = true;
  }
  choice.attachment = ExistingStoredFile(folders.AttachLoc, FieldText(productdb, ATTACHMENT));
  return choice;
}

}  // namespace qv
