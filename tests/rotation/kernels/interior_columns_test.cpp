// The samplers' interior (InteriorColumns): the columns of a row whose
// positions all lie inset inside the source, which the vector rows sample
// without the edge tests. Against a scan of every column, over turns whose
// bounds' formulas guess the change well, badly (a tiny sine or cosine) or
// not at all (exactly 0); and the search it rests on (MonotoneRun) from
// guesses near, far, outside the row, infinite and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rotation/flip_rotate_kernels.h"
#include "rotation/flip_rotate_rows.h"

namespace {

TEST(InteriorColumns, MonotoneRunFindsTheChangeFromAnyGuess) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t n : {1, 2, 3, 4, 5, 17, 1000, 70001}) {
    std::vector<int32_t> changes = {0, 1, n / 2, n - 2, n - 1, n};
    for (int32_t change : changes) {
      if (change < 0 || change > n) continue;
      const double guesses[] = {static_cast<double>(change), change - 1.0, change + 1.0, change + 0.5, 0.0, -5.0,
                                n - 1.0, n + 1e9,           -1e300,       inf,           -inf,  nan};
      for (bool head : {true, false}) {
        // Holds on [0, change) when head, on [change, n) otherwise.
        auto test = [&](int32_t j) { return (j < change) == head; };
        const ColumnRange expected = head ? ColumnRange{0, change} : ColumnRange{change, n};
        for (double guess : guesses) {
          const ColumnRange run = MonotoneRun(n, test, guess);
          const bool empty = expected.lo >= expected.hi;
          const std::string what = "n " + std::to_string(n) + ", change " + std::to_string(change) + ", guess " +
                                   std::to_string(guess) + (head ? ", prefix" : ", suffix");
          if (empty) {
            EXPECT_GE(run.lo, run.hi) << what;
          } else {
            EXPECT_EQ(run.lo, expected.lo) << what;
            EXPECT_EQ(run.hi, expected.hi) << what;
          }
        }
      }
    }
  }
}

// The scan InteriorColumns stands for: the first and one past the last column
// whose position has inset <= sx < w - inset and inset <= sy < h - inset
// (the run is contiguous, as each bound is monotone along the row).
ColumnRange ScannedInterior(const SamplerTurn& t, RowTerms row, double inset) {
  int32_t lo = -1, hi = -1;
  for (int32_t j = 0; j < t.result_width; ++j) {
    const double x = static_cast<double>(j) + t.minX;
    const double sx = x * t.c + row.ys, sy = row.yc - x * t.s;
    if (sx >= inset && sx < t.w - inset && sy >= inset && sy < t.h - inset) {
      if (lo < 0) lo = j;
      hi = j + 1;
    }
  }
  return lo < 0 ? ColumnRange{0, 0} : ColumnRange{lo, hi};
}

TEST(InteriorColumns, EveryRowAsAScanOfItsColumns) {
  const double angles[] = {30.0, 45.0, 44.9999, 90.0, 89.9999, 180.0, 1e-7, 1e-20, 12.345, 200.123, 271.41, 359.999};
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 3}, {3, 2}, {67, 5}, {5, 67}, {1001, 999}};
  int64_t rows_with_interior = 0;
  for (const auto& [w, h] : sizes) {
    for (double d : angles) {
      const RotationParams p = RotatedBounds(w, h, d);
      const SamplerTurn t = SamplerTurnOf(w, h, p, 0);
      for (double inset : {0.0, 1.0}) {
        for (int32_t i = 0; i < p.height; ++i) {
          const RowTerms row = RowTermsOf(t, i);
          const ColumnRange expected = ScannedInterior(t, row, inset), run = InteriorColumns(t, row, inset);
          const std::string what = std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(d) +
                                   ", inset " + std::to_string(inset) + ", row " + std::to_string(i);
          if (expected.lo >= expected.hi) {
            ASSERT_GE(run.lo, run.hi) << what;
            continue;
          }
          ++rows_with_interior;
          ASSERT_EQ(run.lo, expected.lo) << what;
          ASSERT_EQ(run.hi, expected.hi) << what;
        }
      }
    }
  }
  EXPECT_GT(rows_with_interior, 10000);
}

}  // namespace
