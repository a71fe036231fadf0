#include "app/logic/table_layouts.h"

#include <algorithm>
#include <array>

namespace qv {

namespace {

// Widths: names of people and users, list items and the texts that take them
// are 100 characters wide throughout, so a value copied from one table to
// another is never cut; file references are 254, the widest text field of the
// format. Flag columns that only carry a grid icon are 5 (10 in the document
// table, whose widths are fixed).

// product_v1.dbf: one record per part version.
constexpr FieldLayout kProductFields[] = {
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
constexpr FieldLayout kListFields[] = {
    {"LISTID", 'N', 5, 0},    {"LGROUP", 'C', 50, 0},   {"LITEM", 'C', 100, 0},
    {"LCOMMENT", 'M', 10, 0}, {"LREADONLY", 'L', 1, 0}, {"LNODELETE", 'L', 1, 0},
};

// people.dbf: the register of people and their rights.
constexpr FieldLayout kPeopleFields[] = {
    {"PNAME", 'C', 100, 0},    {"PJOB", 'C', 100, 0},   {"PGROUP", 'C', 100, 0},
    {"PEMAIL", 'C', 100, 0},   {"PPHONE", 'C', 50, 0},  {"PADDRESS", 'C', 254, 0},
    {"PCOMPANY", 'C', 100, 0}, {"PDEPT", 'C', 100, 0},  {"PCOUNTRY", 'C', 100, 0},
    {"PCOMMENT", 'M', 10, 0},  {"PACTIVE", 'L', 1, 0},  {"PINVOLVED", 'L', 1, 0},
    {"PCREATE", 'L', 1, 0},    {"PAPPROVE", 'L', 1, 0}, {"PSUBMIT", 'L', 1, 0},
    {"PRELEASE", 'L', 1, 0},
};

// actions.dbf: the action plans of the part versions.
constexpr FieldLayout kActionFields[] = {
    {"FLAG", 'C', 5, 0},         {"PARTNUMBER", 'C', 50, 0}, {"VERSION", 'N', 3, 0},
    {"AELEMENT", 'C', 100, 0},   {"AACTION", 'C', 254, 0},   {"ADETAILS", 'M', 10, 0},
    {"AREFERENCE", 'C', 100, 0}, {"ARESPONS", 'C', 100, 0},  {"ADEADLINE", 'D', 8, 0},
    {"ASTATUS", 'C', 100, 0},    {"CLOSED", 'L', 1, 0},      {"ACREATEDBY", 'C', 100, 0},
    {"ACREATEDON", 'D', 8, 0},   {"AMODIFBY", 'C', 100, 0},  {"AMODIFON", 'D', 8, 0},
    {"ACLOSEDBY", 'C', 100, 0},  {"ACLOSEDON", 'D', 8, 0},   {"ACOMMENT", 'M', 10, 0},
};

// user.dbf: the settings record, then the program's users. UPASSWORD holds
// the salted hash text of app/password_hash.h (at most 92 characters).
constexpr FieldLayout kUserFields[] = {
    {"UNAME", 'C', 50, 0}, {"UPASSWORD", 'C', 100, 0}, {"UNUMBER", 'N', 5, 0},
    {"UADMIN", 'L', 1, 0}, {"UCOMMENT", 'M', 10, 0},
};

// log.dbf: the audit log. LOGTIME holds the short date, a blank and the long
// time; the description is a memo, since some descriptions name several
// parts and documents.
constexpr FieldLayout kLogFields[] = {
    {"FLAG", 'C', 5, 0},    {"LOGUSER", 'C', 100, 0}, {"LOGTIME", 'C', 40, 0},
    {"LOGCAT", 'C', 10, 0}, {"LOGTEXT", 'M', 10, 0},
};

// documents.dbf: the versions of the version-controlled documents.
constexpr FieldLayout kDocumentFields[] = {
    {"FLAGF", 'C', 10, 0},       {"FLAGE", 'C', 10, 0},       {"RECID", 'C', 20, 0},
    {"FILENAME", 'C', 150, 0},   {"VERSION", 'N', 3, 0},      {"DOCID", 'C', 50, 0},
    {"FILEPATH", 'C', 254, 0},   {"STATUS", 'C', 50, 0},      {"EXPIRATION", 'D', 8, 0},
    {"CONTACT", 'C', 100, 0},    {"CREATEDBY", 'C', 100, 0},  {"CREATEDON", 'D', 8, 0},
    {"APPROVEDBY", 'C', 100, 0}, {"APPROVEDON", 'D', 8, 0},   {"ENTEREDBY", 'C', 100, 0},
    {"ENTEREDON", 'D', 8, 0},    {"MODIFIEDBY", 'C', 100, 0}, {"MODIFIEDON", 'D', 8, 0},
    {"COMMENT", 'M', 10, 0},
};

// vcdstore.dbf: which package rows use which document version; no memo.
constexpr FieldLayout kReferenceFields[] = {
    {"PRODUCT", 'C', 100, 0},
    {"VCD_ID", 'C', 20, 0},
    {"GROUPNAME", 'C', 100, 0},
    {"ITEMNAME", 'C', 100, 0},
};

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
  return name.substr(0, name.size() - 4) + ".dbt";
}

std::span<const TableLayout> ProgramTables() { return kTables; }

const TableLayout* FindTableLayout(const std::string& file_name) {
  for (const TableLayout& t : kTables)
    if (file_name == t.file_name) return &t;
  return nullptr;
}

}  // namespace qv
