/*
 * Lists the eight table layouts in creation order and answers lookups on them: whether a table has
 * a memo, its memo file name, and a layout by exact file name.
 */
#include "app/logic/table_layouts.h"

#include <algorithm>
#include <array>

namespace qv {

namespace {

constexpr std::array<TableLayout, 8> kTables = {{
    {"product_v1.dbf", kProductFields},
    {"lists.dbf", kListFields},
    {"people.dbf", kPeopleFields},
    {"actions.dbf", kActionFields},
    {"user.dbf", kUserFields},
    {"log.dbf", kLogFields},
    {"documents.dbf", kDocumentFields},
    {"vcdstore.dbf", kReferenceFields},
}};

}  // namespace

bool TableLayout::HasMemo() const {
  return std::any_of(fields.begin(), fields.end(),
                     [](const FieldLayout& f) { return f.type == 'M'; });
}

std::string TableLayout::MemoFileName() const {
  std::string name = file_name;
  // Drops the last four characters, the ".dbf", so "lists.dbf" gives "lists.dbt".
  return name.substr(0, name.size() - 4) + ".dbt";
}

std::span<const TableLayout> ProgramTables() { return kTables; }

const TableLayout* FindTableLayout(const std::string& file_name) {
  for (const TableLayout& t : kTables)
    if (file_name == t.file_name) return &t;
  return nullptr;
}

}  // namespace qv
