// Reads any bytes as a package file: the reader must never crash, and the
// rows it reads must write out and read back with the same texts and marks,
// the same dates (to the second, the precision of the written time) and the
// same texts of date cells that hold no date (numbers are written in the
// user's format with its precision, so they are not compared).
#include <cstdint>

#include "fuzz/fuzz_packages.h"
#include "fuzz/fuzz_support.h"
#include "packages/logic/package_file.h"
#include "platform/sys/exceptions.h"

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
  fuzz::Check(again.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i) fuzz::Check(fuzz::SameRow(rows[i], again[i]));
  return 0;
}
