// The program reaches the fields of its tables by position, and every
// position it uses is looked up by name in the table's layout while
// compiling (FieldPos): the layout is the only list of a table's fields, so
// a position follows the layout when its order changes, and a name the
// layout does not hold stops the build.
#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"

namespace {

using qv::FieldLayout;
using qv::FieldPos;

// The same three fields in two orders: each name's position is its place in
// the order at hand.
constexpr FieldLayout kOneOrder[] = {{"PART", 'C', 50, 0}, {"VER", 'N', 3, 0}, {"ON", 'L', 1, 0}};
constexpr FieldLayout kOtherOrder[] = {{"ON", 'L', 1, 0}, {"PART", 'C', 50, 0}, {"VER", 'N', 3, 0}};
static_assert(FieldPos(kOneOrder, "PART") == 0 && FieldPos(kOneOrder, "VER") == 1 &&
              FieldPos(kOneOrder, "ON") == 2);
static_assert(FieldPos(kOtherOrder, "PART") == 1 && FieldPos(kOtherOrder, "VER") == 2 &&
              FieldPos(kOtherOrder, "ON") == 0);
static_assert(qv::NamesAreUnique(kOneOrder));
constexpr FieldLayout kTwice[] = {{"A", 'C', 1, 0}, {"A", 'C', 1, 0}};
static_assert(!qv::NamesAreUnique(kTwice));

// A position of each kind of home names the field it stands for in the
// program's own layouts.
constexpr bool Names(std::span<const FieldLayout> fields, int position, std::string_view name) {
  return position >= 0 && size_t(position) < fields.size() &&
         std::string_view(fields[size_t(position)].name) == name;
}
static_assert(Names(qv::kProductFields, qv::product_fields::PARTNUMBER, "PARTNUMBER"));
static_assert(Names(qv::kProductFields, qv::product_fields::PSW, "PSW"));
static_assert(Names(qv::kListFields, qv::list_fields::LNODELETE, "LNODELETE"));
static_assert(Names(qv::kPeopleFields, qv::people_fields::PRELEASE, "PRELEASE"));
static_assert(Names(qv::kActionFields, qv::action_fields::ACOMMENT, "ACOMMENT"));
static_assert(Names(qv::kUserFields, qv::user_fields::UCOMMENT, "UCOMMENT"));
static_assert(Names(qv::kLogFields, qv::kLogTextField, "LOGTEXT"));
static_assert(qv::product_fields::kCount == int(std::size(qv::kProductFields)));

TEST(FieldPositions, TheProgramTablesAreTheLayoutsThePositionsComeFrom) {
  // The list the installation builds the tables from holds these very arrays.
  EXPECT_EQ(qv::FindTableLayout("product_v1.dbf")->fields.data(), qv::kProductFields);
  EXPECT_EQ(qv::FindTableLayout("lists.dbf")->fields.data(), qv::kListFields);
  EXPECT_EQ(qv::FindTableLayout("people.dbf")->fields.data(), qv::kPeopleFields);
  EXPECT_EQ(qv::FindTableLayout("actions.dbf")->fields.data(), qv::kActionFields);
  EXPECT_EQ(qv::FindTableLayout("user.dbf")->fields.data(), qv::kUserFields);
  EXPECT_EQ(qv::FindTableLayout("log.dbf")->fields.data(), qv::kLogFields);
  EXPECT_EQ(qv::FindTableLayout("documents.dbf")->fields.data(), qv::kDocumentFields);
  EXPECT_EQ(qv::FindTableLayout("vcdstore.dbf")->fields.data(), qv::kReferenceFields);
}

}  // namespace
