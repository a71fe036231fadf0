// The record copy of Pack: every live record of a table, in physical order,
// copied into a new table image with new record numbers.
//
// The new image gets the old header and field descriptors byte for byte,
// with the record count of the kept records; a kept record is decrypted under
// its old number and encrypted again under its new one. A record whose
// deleted flag is a blank is kept, '*' is dropped; any other flag byte means
// the records do not decrypt to a table (a wrong password or a foreign file)
// and the copy stops with an error before anything replaces the table.
#pragma once

#include <cstdint>
#include <functional>

#include "tables/format/dbf_table_io.h"

class TProxyStream;

namespace xb {

struct PackCallbacks {
  // A kept record in the clear, before it is encrypted and written; it may be
  // changed (memo references). Arguments: record, old number, new number.
  std::function<void(uint8_t*, uint32_t, uint32_t)> keep;
  // Called before every write into the new image (a test seam for failures).
  std::function<void()> before_write;
};

// Copies src's table into dst, an open empty stream. `block` holds
// `per_block` records. Answers the number of kept records.
uint32_t PackRecords(TableIo& src, TProxyStream& dst, uint8_t* block, uint32_t per_block,
                     const PackCallbacks& callbacks);

}  // namespace xb
