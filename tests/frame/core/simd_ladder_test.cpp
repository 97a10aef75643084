// A ladder hands each level the table of its highest rung at or below it,
// whatever order the rungs stand in, and the fallback below every rung.
#include <gtest/gtest.h>

#include "frame/simd_level.h"

namespace {

struct Table {
  int id;
};
const Table& Fallback() {
  static const Table t{0};
  return t;
}
const Table& Sse2() {
  static const Table t{1};
  return t;
}
const Table& Avx2() {
  static const Table t{2};
  return t;
}

TEST(SimdLadder, EachLevelTakesItsHighestRungAtOrBelowIt) {
  constexpr SimdLadder<Table> in_order{.fallback = &Fallback,
                                       .rungs = {{SimdLevel::kSse2, &Sse2}, {SimdLevel::kAvx2, &Avx2}}};
  constexpr SimdLadder<Table> reversed{.fallback = &Fallback,
                                       .rungs = {{SimdLevel::kAvx2, &Avx2}, {SimdLevel::kSse2, &Sse2}}};
  constexpr SimdLadder<Table> none{.fallback = &Fallback};
  const struct {
    SimdLevel level;
    int ladder, no_rungs;
  } kCases[] = {
      {SimdLevel::kReference, 0, 0}, {SimdLevel::kSse2, 1, 0}, {SimdLevel::kSsse3, 1, 0},
      {SimdLevel::kSse41, 1, 0},     {SimdLevel::kAvx2, 2, 0}, {SimdLevel::kAvx512, 2, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TableOfLevel(in_order, c.level).id, c.ladder) << SimdLevelName(c.level);
    EXPECT_EQ(TableOfLevel(reversed, c.level).id, c.ladder) << SimdLevelName(c.level);
    EXPECT_EQ(TableOfLevel(none, c.level).id, c.no_rungs) << SimdLevelName(c.level);
  }
}

}  // namespace
