// The action counts of a part version: all its actions, the open ones (not
// closed) and the expired ones (open, with a deadline that is today or
// past). The product page's selection and the action dialog's OK both count
// with this one rule; the Selection keeps the result and the product page
// shows it.
//
#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include "app/logic/record_fields.h"

class TDataSet;

namespace qv {

struct ActionCounts {
  int all = 0;
  int open = 0;
  int expired = 0;

  bool operator==(const ActionCounts&) const = default;
};

// An action is expired when it is open and its deadline is today or past.
bool IsExpiredAction(bool closed, const std::optional<QDate>& deadline, const QDate& today);

// Counts the actions of the part version over the whole table, whatever its
// filter shows; the table keeps its filter and record. A closed table
// counts nothing.
ActionCounts CountActions(TDataSet& actiondb, const QString& part_number, const QString& version,
                          const QDate& today);

}  // namespace qv
