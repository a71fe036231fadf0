// The field layouts of the program's eight tables, in one place: the
// installation builder creates the tables from them, the tests check the
// files it wrote against them, and every field position the program uses is
// worked out from them at compile time (FieldPos below), so these arrays are
// the only list of each table's fields.
//
// Every table is a dBase III file in the database folder; a table with a memo
// field has its memo file beside it (same name, extension ".dbt"). The
// program reaches the fields by their position, so the order below is part of
// the file format. Type letters: C text, N number, D date, L logical, M memo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Widths: names of people and users, list items and the texts that take them
// are 100 characters wide throughout, so a value copied from one table to
// another is never cut; file references are 254, the widest text field of the
// format. Flag columns that only carry a grid icon are 5 (10 in the document
// table, whose widths are fixed).

// product_v1.dbf: one record per part version.
inline constexpr FieldLayout kProductFields[] = {
    {"RECID", 'C', 10, 0},       {"S_FLAG", 'C', 5, 0},       {"A_FLAG", 'C', 5, 0},
    {"PARTNUMBER", 'C', 50, 0},  {"VERSION", 'N', 3, 0},      {"STATUS", 'C', 50, 0},
    {"NAME", 'C', 100, 0},       {"CUSTOMER", 'C', 100, 0},   {"CONTACT", 'C', 100, 0},
    {"PPAPLEVEL", 'C', 100, 0},  {"SUBMREASON", 'C', 100, 0}, {"CREATEDBY", 'C', 100, 0},
    {"CREATEDON", 'D', 8, 0},    {"APPROVEDBY", 'C', 100, 0}, {"APPROVEDON", 'D', 8, 0},
    {"SUBMITBY", 'C', 100, 0},   {"SUBMITON", 'D', 8, 0},     {"MODIFIEDBY", 'C', 100, 0},
    {"MODIFIEDON", 'D', 8, 0},   {"ACTIVE", 'L', 1, 0},       {"COMMENT", 'M', 10, 0},
    {"ATTACHMENT", 'C', 254, 0}, {"RELEASEDT", 'D', 8, 0},    {"SAMPLESIZE", 'N', 3, 0},
    {"DEADLINE", 'D', 8, 0},     {"PREFERENCE", 'C', 100, 0}, {"DREFERENCE", 'C', 100, 0},
    {"CUSTNO", 'C', 50, 0},      {"RELEASEDBY", 'C', 100, 0}, {"MOD", 'C', 20, 0},
    {"PSW", 'C', 254, 0},
};

// lists.dbf: one record per item of a numbered choice list.
inline constexpr FieldLayout kListFields[] = {
    {"LISTID", 'N', 5, 0},    {"LGROUP", 'C', 50, 0},   {"LITEM", 'C', 100, 0},
    {"LCOMMENT", 'M', 10, 0}, {"LREADONLY", 'L', 1, 0}, {"LNODELETE", 'L', 1, 0},
};

// people.dbf: the register of people and their rights.
inline constexpr FieldLayout kPeopleFields[] = {
    {"PNAME", 'C', 100, 0},    {"PJOB", 'C', 100, 0},   {"PGROUP", 'C', 100, 0},
    {"PEMAIL", 'C', 100, 0},   {"PPHONE", 'C', 50, 0},  {"PADDRESS", 'C', 254, 0},
    {"PCOMPANY", 'C', 100, 0}, {"PDEPT", 'C', 100, 0},  {"PCOUNTRY", 'C', 100, 0},
    {"PCOMMENT", 'M', 10, 0},  {"PACTIVE", 'L', 1, 0},  {"PINVOLVED", 'L', 1, 0},
    {"PCREATE", 'L', 1, 0},    {"PAPPROVE", 'L', 1, 0}, {"PSUBMIT", 'L', 1, 0},
    {"PRELEASE", 'L', 1, 0},
};

// actions.dbf: the action plans of the part versions.
inline constexpr FieldLayout kActionFields[] = {
    {"FLAG", 'C', 5, 0},         {"PARTNUMBER", 'C', 50, 0}, {"VERSION", 'N', 3, 0},
    {"AELEMENT", 'C', 100, 0},   {"AACTION", 'C', 254, 0},   {"ADETAILS", 'M', 10, 0},
    {"AREFERENCE", 'C', 100, 0}, {"ARESPONS", 'C', 100, 0},  {"ADEADLINE", 'D', 8, 0},
    {"ASTATUS", 'C', 100, 0},    {"CLOSED", 'L', 1, 0},      {"ACREATEDBY", 'C', 100, 0},
    {"ACREATEDON", 'D', 8, 0},   {"AMODIFBY", 'C', 100, 0},  {"AMODIFON", 'D', 8, 0},
    {"ACLOSEDBY", 'C', 100, 0},  {"ACLOSEDON", 'D', 8, 0},   {"ACOMMENT", 'M', 10, 0},
};

// user.dbf: the settings record, then the program's users. UPASSWORD holds
// the salted hash text of app/password_hash.h (at most 92 characters).
inline constexpr FieldLayout kUserFields[] = {
    {"UNAME", 'C', 50, 0}, {"UPASSWORD", 'C', 100, 0}, {"UNUMBER", 'N', 5, 0},
    {"UADMIN", 'L', 1, 0}, {"UCOMMENT", 'M', 10, 0},
};

// log.dbf: the audit log. LOGTIME holds the short date, a blank and the long
// time; the description is a memo, since some descriptions name several
// parts and documents.
inline constexpr FieldLayout kLogFields[] = {
    {"FLAG", 'C', 5, 0},    {"LOGUSER", 'C', 100, 0}, {"LOGTIME", 'C', 40, 0},
    {"LOGCAT", 'C', 10, 0}, {"LOGTEXT", 'M', 10, 0},
};

// documents.dbf: the versions of the version-controlled documents.
inline constexpr FieldLayout kDocumentFields[] = {
    {"FLAGF", 'C', 10, 0},       {"FLAGE", 'C', 10, 0},       {"RECID", 'C', 20, 0},
    {"FILENAME", 'C', 150, 0},   {"VERSION", 'N', 3, 0},      {"DOCID", 'C', 50, 0},
    {"FILEPATH", 'C', 254, 0},   {"STATUS", 'C', 50, 0},      {"EXPIRATION", 'D', 8, 0},
    {"CONTACT", 'C', 100, 0},    {"CREATEDBY", 'C', 100, 0},  {"CREATEDON", 'D', 8, 0},
    {"APPROVEDBY", 'C', 100, 0}, {"APPROVEDON", 'D', 8, 0},   {"ENTEREDBY", 'C', 100, 0},
    {"ENTEREDON", 'D', 8, 0},    {"MODIFIEDBY", 'C', 100, 0}, {"MODIFIEDON", 'D', 8, 0},
    {"COMMENT", 'M', 10, 0},
};

// vcdstore.dbf: which package rows use which document version; no memo.
inline constexpr FieldLayout kReferenceFields[] = {
    {"PRODUCT", 'C', 100, 0},
    {"VCD_ID", 'C', 20, 0},
    {"GROUPNAME", 'C', 100, 0},
    {"ITEMNAME", 'C', 100, 0},
};

// The position of the field `name` in a table's layout, worked out while
// compiling: a name the layout does not hold stops the build ("field not in
// the table's layout").
template <size_t N>
consteval int FieldPos(const FieldLayout (&fields)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (std::string_view(fields[i].name) == name) return int(i);
  throw "field not in the table's layout";
}

// True when no two fields of a layout share a name (so FieldPos is
// unambiguous).
template <size_t N>
consteval bool NamesAreUnique(const FieldLayout (&fields)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (std::string_view(fields[i].name) == std::string_view(fields[j].name)) return false;
  return true;
}

static_assert(NamesAreUnique(kProductFields) && NamesAreUnique(kListFields) &&
              NamesAreUnique(kPeopleFields) && NamesAreUnique(kActionFields) &&
              NamesAreUnique(kUserFields) && NamesAreUnique(kLogFields) &&
              NamesAreUnique(kDocumentFields) && NamesAreUnique(kReferenceFields));

// The eight tables, in the order the installation creates them.
std::span<const TableLayout> ProgramTables();

// The layout of one table by file name (matched exactly); null when unknown.
const TableLayout* FindTableLayout(const std::string& file_name);

// Positions of the user table's fields.
namespace user_fields {
inline constexpr int UNAME = FieldPos(kUserFields, "UNAME");
inline constexpr int UPASSWORD = FieldPos(kUserFields, "UPASSWORD");
inline constexpr int UNUMBER = FieldPos(kUserFields, "UNUMBER");
inline constexpr int UADMIN = FieldPos(kUserFields, "UADMIN");
inline constexpr int UCOMMENT = FieldPos(kUserFields, "UCOMMENT");
}  // namespace user_fields

// Positions of the log table's fields.
inline constexpr int kLogUserField = FieldPos(kLogFields, "LOGUSER");
inline constexpr int kLogTimeField = FieldPos(kLogFields, "LOGTIME");
inline constexpr int kLogCategoryField = FieldPos(kLogFields, "LOGCAT");
inline constexpr int kLogTextField = FieldPos(kLogFields, "LOGTEXT");

// The user table's settings record (record number 1): its name, and the
// number written with it.
inline constexpr const char* kUserSettingsName = "DEFAULT";
inline constexpr int kUserSettingsNumber = 0;

}  // namespace qv
