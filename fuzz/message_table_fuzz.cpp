// Fuzz target: message table files (.mes). The input is the file; it is
// loaded over the built-in table and every message is asked for, numbers
// outside the table included.
#include <cstddef>
#include <cstdint>

#include "app/message_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("language.mes");
  fuzz::WriteFile(path, data, size);
  qv::MessageTable table;
  try {
    table.LoadFromFile(QString::fromStdString(path));
  } catch (const Exception&) {
  }
  for (int n = -1; n <= table.Count() && n < 200; ++n) table.Message(n);
  table.Message(1 << 30);
  return 0;
}
