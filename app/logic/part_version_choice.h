// What a click on a part version of the product page decides, without the
// widgets that show it: the Selection it makes (part number, version, ACTIVE,
// package file), which of the three warrant buttons show the part's
// submission warrant, and whether its attached file is offered.
//
// Files named in the record open only through the stored-name resolver
// (app/logic/paths.h): ATTACHMENT in the attachment folder, PSW in the package
// folder; a name that leaves its folder or a file that does not exist is
// not offered.
#pragma once

#include <QString>
#include <array>
#include <optional>

#include "app/logic/selection.h"

class TDataSet;

namespace qv {

// The words of [Status] that colour the part list and choose the warrant
// button.
struct StatusWords {
  QString approved, interim, rejected;
};

// The package file of a part version: the package folder, the key and
// ".ppap" (the name also when the file does not exist).
QString PackageFileName(const DataFolders& folders, const QString& key);

// The full path of a stored name inside `folder` when it resolves there and
// the file exists.
std::optional<QString> ExistingStoredFile(const QString& folder, const QString& stored);

struct PartVersionChoice {
  // The Selection's part number, version, ACTIVE and package file; the
  // action counts are counted apart (app/logic/action_counts.h).
  Selection selection;
  // The existing warrant file, and the buttons that offer it: psw1btn for
  // the approved status, psw2btn for interim, psw3btn for rejected, and
  // psw1btn when the status is none of the three words.
  std::optional<QString> warrant;
  std::array<bool, 3> warrant_buttons{};
  // The existing attached file.
  std::optional<QString> attachment;
};

// The choice of the product table's current record.
PartVersionChoice ChoosePartVersion(TDataSet& productdb, const DataFolders& folders,
                                    const StatusWords& words);

}  // namespace qv
