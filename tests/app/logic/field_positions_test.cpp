// The program reaches the fields of its tables by position: every named
// position must stand where the table's layout has that field, and the
// layouts and the positions must count the same fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"

namespace {

struct Position {
  const char* name;
  int position;
};

struct TablePositions {
  const char* file;
  std::vector<Position> fields;
};

#define AT(ns, field) \
  Position { #field, qv::ns::field }

const std::vector<TablePositions>& Tables() {
  static const std::vector<TablePositions> tables = {
      {"product_v1.dbf", {AT(product_fields, RECID),      AT(product_fields, S_FLAG),
                          AT(product_fields, A_FLAG),     AT(product_fields, PARTNUMBER),
                          AT(product_fields, VERSION),    AT(product_fields, STATUS),
                          AT(product_fields, NAME),       AT(product_fields, CUSTOMER),
                          AT(product_fields, CONTACT),    AT(product_fields, PPAPLEVEL),
                          AT(product_fields, SUBMREASON), AT(product_fields, CREATEDBY),
                          AT(product_fields, CREATEDON),  AT(product_fields, APPROVEDBY),
                          AT(product_fields, APPROVEDON), AT(product_fields, SUBMITBY),
                          AT(product_fields, SUBMITON),   AT(product_fields, MODIFIEDBY),
                          AT(product_fields, MODIFIEDON), AT(product_fields, ACTIVE),
                          AT(product_fields, COMMENT),    AT(product_fields, ATTACHMENT),
                          AT(product_fields, RELEASEDT),  AT(product_fields, SAMPLESIZE),
                          AT(product_fields, DEADLINE),   AT(product_fields, PREFERENCE),
                          AT(product_fields, DREFERENCE), AT(product_fields, CUSTNO),
                          AT(product_fields, RELEASEDBY), AT(product_fields, MOD),
                          AT(product_fields, PSW)}},
      {"lists.dbf",
       {AT(list_fields, LISTID), AT(list_fields, LGROUP), AT(list_fields, LITEM),
        AT(list_fields, LCOMMENT), AT(list_fields, LREADONLY), AT(list_fields, LNODELETE)}},
      {"people.dbf",
       {AT(people_fields, PNAME), AT(people_fields, PJOB), AT(people_fields, PGROUP),
        AT(people_fields, PEMAIL), AT(people_fields, PPHONE), AT(people_fields, PADDRESS),
        AT(people_fields, PCOMPANY), AT(people_fields, PDEPT), AT(people_fields, PCOUNTRY),
        AT(people_fields, PCOMMENT), AT(people_fields, PACTIVE), AT(people_fields, PINVOLVED),
        AT(people_fields, PCREATE), AT(people_fields, PAPPROVE), AT(people_fields, PSUBMIT),
        AT(people_fields, PRELEASE)}},
      {"actions.dbf",
       {AT(action_fields, FLAG), AT(action_fields, PARTNUMBER), AT(action_fields, VERSION),
        AT(action_fields, AELEMENT), AT(action_fields, AACTION), AT(action_fields, ADETAILS),
        AT(action_fields, AREFERENCE), AT(action_fields, ARESPONS), AT(action_fields, ADEADLINE),
        AT(action_fields, ASTATUS), AT(action_fields, CLOSED), AT(action_fields, ACREATEDBY),
        AT(action_fields, ACREATEDON), AT(action_fields, AMODIFBY), AT(action_fields, AMODIFON),
        AT(action_fields, ACLOSEDBY), AT(action_fields, ACLOSEDON), AT(action_fields, ACOMMENT)}},
      {"user.dbf",
       {AT(user_fields, UNAME), AT(user_fields, UPASSWORD), AT(user_fields, UNUMBER),
        AT(user_fields, UADMIN), AT(user_fields, UCOMMENT)}},
  };
  return tables;
}

#undef AT

TEST(FieldPositions, EveryNamedPositionHoldsItsFieldInTheTableLayout) {
  for (const TablePositions& t : Tables()) {
    SCOPED_TRACE(t.file);
    const qv::TableLayout* layout = qv::FindTableLayout(t.file);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(t.fields.size(), layout->fields.size());
    for (const Position& p : t.fields) {
      ASSERT_GE(p.position, 0) << p.name;
      ASSERT_LT(size_t(p.position), layout->fields.size()) << p.name;
      EXPECT_EQ(std::string(layout->fields[size_t(p.position)].name), p.name);
    }
  }
  EXPECT_EQ(qv::FindTableLayout("product_v1.dbf")->fields.size(),
            size_t(qv::product_fields::kCount));
}

}  // namespace
