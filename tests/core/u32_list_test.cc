// U32List: floor and ceiling search with signed comparisons, get-or-zero and
// sorted insertion.
#include "core/u32_list.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

U32List ListOf(std::initializer_list<u32> values) {
  U32List list;
  for (u32 v : values) list.Add(v);
  return list;
}

TEST(U32List, FloorAndCeilTable) {
  const U32List list = ListOf({10, 20, 30});
  struct Case { u32 key; int floor; int ceil; };
  const Case cases[] = {
      {5, -1, 0}, {10, 0, 0}, {15, 0, 1}, {20, 1, 1}, {25, 1, 2}, {30, 2, 2}, {31, 2, -1}, {99, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.FindFloorIndex(&c.key), c.floor) << "floor of " << c.key;
    EXPECT_EQ(list.FindCeilIndex(&c.key), c.ceil) << "ceil of " << c.key;
  }
}

TEST(U32List, ComparesAsSignedNumbers) {
  // 0xFFFFFFFF is -1: it sorts before 0 and is below every element here.
  const U32List list = ListOf({0xFFFFFFF0u, 0, 10});
  const u32 minus_one = 0xFFFFFFFFu;
  EXPECT_EQ(list.FindFloorIndex(&minus_one), 0);
  EXPECT_EQ(list.FindCeilIndex(&minus_one), 1);
  const u32 big = 0x80000000u;  // the most negative number
  EXPECT_EQ(list.FindFloorIndex(&big), -1);
  EXPECT_EQ(list.FindCeilIndex(&big), 0);
}

TEST(U32List, EmptyNullAndOutOfRange) {
  const U32List empty;
  const u32 key = 7;
  EXPECT_EQ(empty.FindFloorIndex(&key), -1);
  EXPECT_EQ(empty.FindCeilIndex(&key), -1);
  EXPECT_EQ(empty.GetAtOrZero(0), 0u);

  const U32List list = ListOf({10, 20, 30});
  EXPECT_EQ(list.FindFloorIndex(nullptr), -1);
  EXPECT_EQ(list.FindCeilIndex(nullptr), -1);
  EXPECT_EQ(list.GetAtOrZero(2), 30u);
  EXPECT_EQ(list.GetAtOrZero(3), 0u);
  EXPECT_EQ(list.GetAtOrZero(0xFFFFFFFFu), 0u);
}

TEST(U32List, InsertSortedKeepsSignedOrder) {
  U32List list;
  const u32 values[] = {30, 10, 0xFFFFFFFFu, 20, 10, 0};
  for (u32 v : values) list.InsertSorted(v);
  const u32 want[] = {0xFFFFFFFFu, 0, 10, 10, 20, 30};
  ASSERT_EQ(list.GetSize(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i], want[i]) << i;
  EXPECT_EQ(list.InsertSorted(15), 4);
  EXPECT_TRUE(list.Contains(15));
  EXPECT_FALSE(list.Contains(16));
  list.SetAt(0, 1);
  EXPECT_EQ(list.GetAt(0), 1u);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
