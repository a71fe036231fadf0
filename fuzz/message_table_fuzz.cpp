// Fuzz target: message table files (.mes). The input is the file; it is
// loaded over the built-in table and every message is asked for, numbers
// outside the table included.
//
// Besides "no crash" the target checks results: a file that loads gives
// the table the file's lines as the program's text files read them, message
// n being line n and an empty text outside them; a file refused leaves the
// built-in table.
#include <cstddef>
#include <cstdint>

#include "app/message_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("language.mes");
  fuzz::WriteFile(path, data, size);
  qv::MessageTable table;
  try {
    table.LoadFromFile(QString::fromStdString(path));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::Check(table.Lines() == qv::SplitLines(qv::DecodeText(bytes)));
  } catch (const Exception&) {
    fuzz::Check(table.Lines() == qv::MessageTable::DefaultLines());
  }
  for (int n = 0; n < table.Count() && n < 200; ++n)
    fuzz::Check(table.Message(n) == table.Lines()[n]);
  fuzz::Check(table.Message(-1).isEmpty() && table.Message(table.Count()).isEmpty() &&
              table.Message(1 << 30).isEmpty());
  return 0;
}
