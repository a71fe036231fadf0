// The five data folders and the part version chosen on the product page (the
// Selection): plain values that the logic reads. Their changes are announced
// by SelectionEvents (app/selection_events.h).
#pragma once

#include <QString>

namespace qv {

// The five data folders, without a trailing separator; empty when the
// folder was not found at start.
struct DataFolders {
  QString DBaseLoc;
  QString BackupLoc;
  QString AttachLoc;
  QString VCDDocLoc;
  QString PackageLoc;
};

// The part version chosen on the product page. Every command that acts on
// "the selected part version" reads it here.
struct Selection {
  QString part_number;
  QString version;
  QString package_file;
  bool active = false;  // ACTIVE of the part version (prodstate)
  int ActionCountAll = 0;
  int ActionCountOpen = 0;
  int ActionCountExpired = 0;

  // PN_VER: part number + "_" + version.
  QString Key() const { return part_number + u'_' + version; }
};

}  // namespace qv
