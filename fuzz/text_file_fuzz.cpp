// Reads any bytes as one of the program's text files (prodactive.dat, the
// change report, remarks.dat, error.log, message tables): the reader must
// never crash, no line it gives holds a line break, and the lines written
// back in the program's own form read back the same.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList lines = qv::SplitLines(qv::DecodeText(bytes));
  for (const QString& line : lines)
    if (line.contains(u'\r') || line.contains(u'\n')) std::abort();
  if (qv::SplitLines(qv::DecodeText(qv::EncodeUtf16Lines(lines))) != lines) std::abort();
  return 0;
}
