// Lists of constants as one variant: the form in which the searches and
// ranges of an index take values given one by one.
#include <gtest/gtest.h>

#include "tables/indexes/index.h"

namespace {

// An empty list gives an unassigned variant, not an array with no elements.
TEST(ConstsToVariant, AnEmptyListIsUnassigned) {
  EXPECT_TRUE(TIndex::ConstsToVariant({}).IsEmpty());
}

TEST(ConstsToVariant, EachConstantBecomesOneElementOfItsKind) {
  int marker = 0;
  // Each kind of constant maps to one element type: a char and a std::string both come out as
  // String, and 1LL << 40 keeps its 64-bit width as Int64. The pointer is given no value and
  // leaves its element Empty.
  const Variant v =
      TIndex::ConstsToVariant({5, "x", true, 'c', std::string("text"), 2.5, 1LL << 40,
                               xb::ConstArg::Currency(125000), Variant::Date(45000), &marker});
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.Count(), 10u);
  // The array is indexed from 0, so v[i] below is the i-th constant in the list.
  EXPECT_EQ(v.LowBound(), 0);
  struct Case {
    size_t at;
    VarType type;
  } cases[] = {{0, VarType::Integer}, {1, VarType::String},   {2, VarType::Boolean},
               {3, VarType::String},  {4, VarType::String},   {5, VarType::Double},
               {6, VarType::Int64},   {7, VarType::Currency}, {8, VarType::Date},
               {9, VarType::Empty}};  // a pointer is no value
  for (const Case& c : cases) EXPECT_EQ(v[c.at].Type(), c.type) << "element " << c.at;
  EXPECT_EQ(v[0].AsInteger(), 5);
  EXPECT_EQ(v[1].AsString(), "x");
  EXPECT_TRUE(v[2].AsBoolean());
  EXPECT_EQ(v[3].AsString(), "c");
  EXPECT_EQ(v[4].AsString(), "text");
  EXPECT_EQ(v[5].AsFloat(), 2.5);
  EXPECT_EQ(v[6].AsInt64(), 1LL << 40);
  EXPECT_EQ(v[7].AsCurrency(), 125000);
  // The date made from 45000 reads back as the plain double 45000.0.
  EXPECT_EQ(v[8].AsDateTime(), 45000.0);
}

// A single constant is still wrapped in a one-element array rather than returned as a scalar.
TEST(ConstsToVariant, OneConstantStillMakesAnArray) {
  const Variant v = TIndex::ConstsToVariant({"SMITH"});
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.Count(), 1u);
  EXPECT_EQ(v[0].AsString(), "SMITH");
}

}  // namespace
