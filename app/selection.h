// The five data folders, the part version chosen on the product page (the
// Selection) and the one place that announces its changes. The product page makes a choice and
// announces it; the pages that act on "the selected part version" (action
// plan, package page, top panel commands) listen, each in its own constructor.
#pragma once

#include <QObject>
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

// The signals of the Selection. `chosen` is true when a part version was
// chosen (a click on a row of the product grid) and false when the commands
// that need one go off (its record was deleted).
class SelectionEvents : public QObject {
  Q_OBJECT

 public:
  void AnnounceChoice(bool chosen) { emit selectionChanged(chosen); }
  void AnnounceActionCounts() { emit actionCountsChanged(); }

 signals:
  void selectionChanged(bool chosen);
  // The Selection's action counts were counted again.
  void actionCountsChanged();
};

}  // namespace qv
