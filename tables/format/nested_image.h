// The memo references inside the image of a nested table.
//
// A table nested in a data-set field of its master keeps its memo values in
// the master's memo file, like the master's own values: the image (a whole
// DBF file, stored as one value of the master) holds in its records only the
// references. Whoever moves the master's memo values to new places (Pack
// builds a new memo file) must move those too and rewrite the references
// inside the image; this walks them.
//
// The image is outside input: its header and descriptors are checked as a
// table file's are (a bad image raises the "is not DBF file" error), only
// whole records inside the image are visited, and every reference lies
// inside its record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tables/format/memo_file.h"

class TXBDBFCrypt;

namespace xb {

// Calls `visit` for every field of every record of `image` (deleted records
// included) whose value lives in the memo file of layout `memo_version`, with
// the field's kind and its reference bytes in the record; `visit` may change
// the reference. Records are decrypted with `crypt` (context: the record
// number) when it is active and written back encrypted again. The references
// of nested data-set fields are visited too; their values are images of their
// own, which the caller walks in turn.
//
// With `pack` the image is packed as the nested table's own Pack would: the
// records marked deleted ('*') are dropped and not visited, the others move
// up and are encrypted again under their new numbers, the header counts them
// and the image ends after the last one. An image holding a record whose flag
// is neither a blank nor '*' keeps all its records.
void VisitNestedImageLobs(std::vector<char>& image, TXBDBFCrypt* crypt, xBaseVersion memo_version,
                          bool pack,
                          const std::function<void(const MemoField&, std::span<uint8_t>)>& visit);

}  // namespace xb
