// Lists of field names separated by ";", as the data sets take them (the key
// fields of Locate and Lookup, the fields of an index search or range, the
// master fields of a detail table) and as a key expression gives them back
// (its field list ends every name with ";").
//
// The one reading of such a list, used by every reader:
//   - a name ends at the next ";" or at the end of the text; the ";" itself
//     is skipped, so a trailing ";" ends the last name and adds none
//     ("A;B;" holds two names, like "A;B");
//   - blanks and control characters around a name are dropped; the letters
//     keep their case (field lookups ignore it);
//   - a name can be empty (";" holds one empty name, "A;;B" three names):
//     an empty name stays in its place, so a value given by its position in
//     the list still meets its own field, and a lookup of it fails with
//     "Field '' not found" instead of quietly shifting the rest;
//   - an empty text holds no name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xb {

// The names of `list`, in order.
std::vector<std::string> SplitFieldNames(std::string_view list);

// How many names `list` holds (the size of SplitFieldNames).
int CountFieldNames(std::string_view list);

}  // namespace xb
