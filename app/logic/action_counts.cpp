/*
 * Counts a part version's actions by walking the action table and testing each matching record's
 * CLOSED flag and ADEADLINE against today.
 */
#include "app/logic/action_counts.h"

#include "app/logic/record_access.h"
#include "platform/db/dataset.h"

namespace qv {

bool IsExpiredAction(bool closed, const std::optional<QDate>& deadline, const QDate& today) {
  // A deadline equal to today already counts as expired, and an action with no deadline never
  // expires.
  return !closed && deadline.has_value() && today >= *deadline;
}

ActionCounts CountActions(TDataSet& actiondb, const QString& part_number, const QString& version,
                          const QDate& today) {
  using namespace action_fields;
  ActionCounts counts;
  if (!actiondb.Active()) return counts;
  WalkAllRecords(actiondb, [&] {
    // The part number and the version must both match.
    if (FieldText(actiondb, PARTNUMBER) != part_number || FieldText(actiondb, VERSION) != version)
      return;
    ++counts.all;
    const bool closed = FieldFlag(actiondb, CLOSED);
    if (!closed) ++counts.open;
    if (IsExpiredAction(closed, FieldDate(actiondb, ADEADLINE), today)) ++counts.expired;
  });
  return counts;
}

}  // namespace qv
