// Pieces of the fuzz targets that read package files: whether two rows read
// alike, as far as a package file written and read again keeps them.
#pragma once

#include <cmath>
#include <optional>

#include "packages/logic/package_file.h"

namespace fuzz {

// The same texts and marks.
inline bool SameTexts(const qv::PackageRow& a, const qv::PackageRow& b) {
  return a.marked == b.marked && a.group_name == b.group_name && a.item_name == b.item_name &&
         a.file_name == b.file_name && a.file_version == b.file_version && a.vcd_id == b.vcd_id &&
         a.created_by == b.created_by && a.comment == b.comment;
}

// The same date to the second (the precision of the written time), or the
// same text of a cell that holds no date.
inline bool SameDate(TDateTime a, const std::optional<QString>& a_text, TDateTime b,
                     const std::optional<QString>& b_text) {
  if (a_text || b_text) return a_text == b_text;
  return std::fabs(a - b) < 1.0 / 86400;
}

inline bool SameDates(const qv::PackageRow& a, const qv::PackageRow& b) {
  return SameDate(a.file_date, a.file_date_text, b.file_date, b.file_date_text) &&
         SameDate(a.created_on, a.created_on_text, b.created_on, b.created_on_text);
}

// Rows alike but for the "% Complete" number, which is written in the
// user's format with its precision.
inline bool SameRow(const qv::PackageRow& a, const qv::PackageRow& b) {
  return SameTexts(a, b) && SameDates(a, b);
}

}  // namespace fuzz
