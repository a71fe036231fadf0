// Fuzz target: the program's text files (UTF-16 with or without byte order
// mark, UTF-8 with one, single-byte ANSI text). The input is the file's
// bytes; its lines are read, written in the program's form and must read
// back as the same lines; ANSI text converts both ways.
//
// Checked as well: any bytes read as ANSI text convert back to the same
// bytes (every byte has a character); a text of the file that fits the code
// page converts to bytes that read back as it, and one that does not fit
// names the characters that don't; both ways of converting agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString text = qv::DecodeText(bytes);
  const QStringList lines = qv::SplitLines(text);
  const QStringList again = qv::SplitLines(qv::DecodeText(qv::EncodeUtf16Lines(lines)));
  fuzz::Check(again == lines);

  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const QString ansi = qv::FromAnsi(raw);
  fuzz::Check(qv::ToAnsi(ansi) == raw);
  fuzz::Check(qv::FitsAnsi(ansi));

  const bool fits = qv::FitsAnsi(text);
  fuzz::Check(fits == qv::CharactersOutsideAnsi(text).isEmpty());
  std::string out = "stale bytes";
  qv::ToAnsi(text, out);
  fuzz::Check(out == qv::ToAnsi(text));
  if (fits) fuzz::Check(qv::FromAnsi(out) == text);
  return 0;
}
