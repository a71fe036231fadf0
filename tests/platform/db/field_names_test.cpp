// The one reading of ";"-separated field-name lists.
#include "platform/db/field_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(FieldNames, ListsReadTheSameEverywhere) {
  struct Case {
    const char* list;
    Names names;
  };
  const Case cases[] = {
      {"A", {"A"}},
      {"A;B", {"A", "B"}},
      {"A;B;", {"A", "B"}},  // a key expression's field list ends so
      {" a ; b ", {"a", "b"}},
      {";", {""}},
      {"", {}},
      {"A;;B", {"A", "", "B"}},
      {";A", {"", "A"}},
      {"A;B;;", {"A", "B", ""}},
      {" ", {""}},
      {"\tNAME;\tCITY ;", {"NAME", "CITY"}},
  };
  // The split and the count must agree on every list. A single trailing ";" is dropped, blanks and
  // tabs around names are trimmed, and empty names before, between or at the end are kept. An
  // empty list has no names, while ";" or a lone blank has one empty name.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.list + "\"");
    EXPECT_EQ(xb::SplitFieldNames(c.list), c.names);
    EXPECT_EQ(xb::CountFieldNames(c.list), int(c.names.size()));
  }
}

}  // namespace
