// Two grid columns that between them set most of what a column layout file
// stores (texts with characters beyond Latin-1, fonts, colours, a pick list,
// hidden and read-only columns), for the layout file tests and the seed
// writer of the layout fuzz target. No test framework here.
#pragma once

#include <QStringList>
#include <vector>

#include "platform/ui/column_layout.h"

namespace test_support {

inline qv::ColumnLayout SampleGridColumns() {
  qv::GridColumn a;
  a.field_name = "PARTNUMBER";
  a.title.caption = QStringLiteral("Part number \u00e4");
  a.width = 120;
  a.font.height = -11;
  a.font.name = "Arial";
  a.font.style = 3;
  a.title.font.height = 14;
  a.color = int32_t(0x80000005);
  a.pick_list = QStringList{"one", "two"};
  a.visible = false;
  qv::GridColumn b;
  b.field_name = "VERSION";
  b.alignment = 1;
  b.read_only = true;
  b.title.color = 0x00FF00;
  b.ime_name = QStringLiteral("\u4e2d");
  return {a, b};
}

}  // namespace test_support
