// The field layouts of the program's eight tables, in one place: the
// installation builder creates the tables from them and the tests check the
// files it wrote against them.
//
// Every table is a dBase III file in the database folder; a table with a memo
// field has its memo file beside it (same name, extension ".dbt"). The
// program reaches the fields by their position, so the order below is part of
// the file format. Type letters: C text, N number, D date, L logical, M memo.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv {

struct FieldLayout {
  const char* name;
  char type;
  uint16_t length;
  uint16_t decimals;
};

struct TableLayout {
  const char* file_name;  // e.g. "product_v1.dbf"
  std::span<const FieldLayout> fields;

  // True when a field is a memo: the table then has a memo file.
  bool HasMemo() const;
  // "product_v1.dbt" for "product_v1.dbf".
  std::string MemoFileName() const;
};

// The eight tables, in the order the installation creates them.
std::span<const TableLayout> ProgramTables();

// The layout of one table by file name (matched exactly); null when unknown.
const TableLayout* FindTableLayout(const std::string& file_name);

// Positions of the user table's fields.
namespace user_fields {
inline constexpr int UNAME = 0;
inline constexpr int UPASSWORD = 1;
inline constexpr int UNUMBER = 2;
inline constexpr int UADMIN = 3;
inline constexpr int UCOMMENT = 4;
}  // namespace user_fields

// The user table's settings record (record number 1): its name, and the
// number written with it.
inline constexpr const char* kUserSettingsName = "DEFAULT";
inline constexpr int kUserSettingsNumber = 0;

}  // namespace qv
