// The one place that announces changes of the Selection. The product page
// makes a choice and announces it; the pages that act on "the selected part
// version" (action plan, package page, top panel commands) listen, each in its
// own constructor.
#pragma once

#include <QObject>

#include "app/logic/selection.h"

namespace qv {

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
