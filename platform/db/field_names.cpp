/*
 * Splits ";"-separated field-name lists into trimmed names and counts them; both functions step
 * through the text the same way, so the count matches the split.
 */
#include "platform/db/field_names.h"

namespace xb {

namespace {

// Every byte up to ' ' counts as blank; the unsigned cast stops bytes of 0x80 and above, negative
// as a signed char, from passing that test.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitFieldNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

int CountFieldNames(std::string_view list) {
  int count = 0;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find(';', start);
    ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

}  // namespace xb
