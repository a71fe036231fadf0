// Reads any bytes as a package file: the reader must never crash, and the
// rows it reads must write out and read back with the same texts and marks,
// the same dates (to the second, the precision of the written time) and the
// same texts of date cells that hold no date (numbers are written in the
// user's format with its precision, so they are not compared).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "packages/logic/package_file.h"
#include "platform/sys/exceptions.h"

namespace {

bool SameTexts(const qv::PackageRow& a, const qv::PackageRow& b) {
  return a.marked == b.marked && a.group_name == b.group_name && a.item_name == b.item_name &&
         a.file_name == b.file_name && a.file_version == b.file_version && a.vcd_id == b.vcd_id &&
         a.created_by == b.created_by && a.comment == b.comment;
}

bool SameDate(TDateTime a, const std::optional<QString>& a_text, TDateTime b,
              const std::optional<QString>& b_text) {
  if (a_text || b_text) return a_text == b_text;
  return std::fabs(a - b) < 1.0 / 86400;
}

bool SameDates(const qv::PackageRow& a, const qv::PackageRow& b) {
  return SameDate(a.file_date, a.file_date_text, b.file_date, b.file_date_text) &&
         SameDate(a.created_on, a.created_on_text, b.created_on, b.created_on_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FormatSettings formats;
  formats.DateSeparator = '.';
  formats.ShortDateFormat = "yyyy/mm/dd/";
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  qv::PackageRows rows;
  try {
    qv::DecodePackageFile(bytes, formats, rows);
  } catch (const EConvertError&) {
    return 0;  // a "% Complete" text that is no number
  }
  qv::PackageRows again;
  qv::DecodePackageFile(qv::EncodePackageFile(rows, formats), formats, again);
  if (again.size() != rows.size()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i)
    if (!SameTexts(rows[i], again[i]) || !SameDates(rows[i], again[i])) std::abort();
  return 0;
}
