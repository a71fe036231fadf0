// Fuzz target: grid layout files (the column-layout component stream). The
// input is the file; every column read is turned into the fonts and colours
// the grid applies, and written and read again: a layout that reads must
// write and read back as itself.
#include <QFont>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/qt_fuzz_app.h"
#include "platform/sys/exceptions.h"
#include "platform/ui/column_layout.h"
#include "platform/ui/data_grid_model.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  qv::ColumnLayout layout;
  try {
    layout = qv::ReadColumnStream(bytes);
  } catch (const Exception&) {
    return 0;
  }
  for (const qv::GridColumn& c : layout) {
    qv::FontOfLayout(c.font, QFont());
    qv::FontOfLayout(c.title.font, QFont());
    qv::ColorOfLayout(c.color);
    qv::ColorOfLayout(c.title.color);
  }
  const qv::ColumnLayout again = qv::ReadColumnStream(qv::WriteColumnStream(layout));
  fuzz::Check(again == layout);
  return 0;
}
