// Fuzz target: the program's text files (UTF-16 with or without byte order
// mark, UTF-8 with one, single-byte ANSI text). The input is the file's
// bytes; its lines are read, written in the program's form and must read
// back as the same lines; ANSI text converts both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QStringList lines = qv::SplitLines(qv::DecodeText(bytes));
  const QStringList again = qv::SplitLines(qv::DecodeText(qv::EncodeUtf16Lines(lines)));
  if (again != lines) std::abort();
  const QString ansi = qv::FromAnsi(std::string_view(reinterpret_cast<const char*>(data), size));
  qv::ToAnsi(ansi);
  return 0;
}
