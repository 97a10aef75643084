// The direct rows' fixed-point positions (FixedSteps) against the plain
// loop's doubles: wherever a stepped position's fraction is safe, its floor
// must be the floor of the double the plain loop computes, over whole rows of
// pictures from 1 pixel to 4096 on a side and turns whose positions step by
// round amounts, tiny ones, and ones near whole and half pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rotation/flip_rotate_kernels.h"
#include "rotation/flip_rotate_rows.h"
#include "stepped_angles.h"

namespace {

struct Tally {
  int64_t taken = 0, wrong = 0;
};

// Every run of one row as the AVX2 rows walk it: from each tile's first
// column inside the interior (or the interior's first), up to
// kDirectTileColumns columns.
void CheckRow(const SamplerTurn& t, const FixedSteps& f, int32_t i, const std::string& what, Tally* tally) {
  const RowTerms row = RowTermsOf(t, i);
  const ColumnRange run = InteriorColumns(t, row, 0.0);
  for (int32_t j0 = run.lo; j0 < run.hi; j0 = (j0 / kDirectTileColumns + 1) * kDirectTileColumns) {
    const int32_t j1 = std::min(run.hi, (j0 / kDirectTileColumns + 1) * kDirectTileColumns);
    const double x0 = static_cast<double>(j0) + t.minX;
    const int64_t ux = FixedStart(x0 * t.c + row.ys, f), uy = FixedStart(row.yc - x0 * t.s, f);
    for (int32_t j = j0; j < j1; ++j) {
      const double x = static_cast<double>(j) + t.minX;
      const double sx = x * t.c + row.ys, sy = row.yc - x * t.s;
      const int64_t k = j - j0;
      const int64_t at[2] = {ux + k * f.step_x, uy + k * f.step_y};
      const double plain[2] = {sx, sy};
      for (int q = 0; q < 2; ++q) {
        ASSERT_GE(at[q], INT32_MIN) << what;
        ASSERT_LE(at[q], INT32_MAX) << what;
        if ((at[q] & ((int64_t{1} << f.bits) - 1)) >= f.safe) continue;
        ++tally->taken;
        if ((at[q] >> f.bits) != static_cast<int64_t>(std::floor(plain[q])) && ++tally->wrong <= 5)
          ADD_FAILURE() << what << ", row " << i << ", column " << j << (q ? ": sy " : ": sx ") << plain[q]
                        << " stepped to " << (at[q] >> f.bits);
      }
    }
  }
}

TEST(FixedSteps, SafeFractionsFloorAsThePlainDoubles) {
  const std::pair<int32_t, int32_t> sizes[] = {{4096, 4096}, {4000, 4000}, {4097, 33}, {1001, 999},
                                               {67, 5},      {3, 2},       {2, 3},     {1, 1}};
  std::mt19937 rng(61);
  Tally tally;
  for (const auto& [w, h] : sizes) {
    for (double d : kSteppedAngles) {
      const RotationParams p = RotatedBounds(w, h, d);
      const SamplerTurn t = SamplerTurnOf(w, h, p, 0);
      const FixedSteps f = FixedStepsOf(t, static_cast<double>(p.height) + std::fabs(p.minY));
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(d);
      ASSERT_GT(f.bits, 0) << what;
      // Small pictures row by row; large ones at 60 rows spread over the picture.
      const int32_t rows = p.height <= 200 ? p.height : 60;
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t i = p.height <= 200 ? r : static_cast<int32_t>(rng() % static_cast<uint32_t>(p.height));
        ASSERT_NO_FATAL_FAILURE(CheckRow(t, f, i, what, &tally));
      }
    }
  }
  EXPECT_EQ(tally.wrong, 0) << "of " << tally.taken << " stepped positions";
  EXPECT_GT(tally.taken, 5000000) << "the stepped positions must be most of the interior";
}

TEST(FixedSteps, PositionsAHairFromWholePixelsAreLeftToTheDoubles) {
  // Turns by whole steps whose positions lie within rounding distance of a
  // pixel edge all along a row: the bound must send them to the doubles.
  struct Turn {
    float c, s;
    double minX, minY;
  };
  const Turn turns[] = {{1.0f, 0.0f, 1e-12, 0.5},
                        {1.0f, 0.0f, -1e-12, 0.25},
                        {0.0f, 1.0f, 0.5, -1e-13},
                        {0.5f, 0.5f, 3e-11, 1e-11},
                        {1.0f, 1e-8f, 0.375, 0.0},
                        {-1.0f, 0.0f, -4095.0 - 1e-12, 0.5},
                        {0.75f, -0.25f, 2e-10, 100.0 + 1e-10}};
  Tally tally;
  for (const Turn& tt : turns) {
    const RotationParams p{tt.c, tt.s, tt.minX, tt.minY, 4096, 64};
    const SamplerTurn t = SamplerTurnOf(4096, 4096, p, 0);
    const FixedSteps f = FixedStepsOf(t, 64.0 + std::fabs(p.minY));
    ASSERT_GT(f.bits, 0);
    for (int32_t i = 0; i < p.height; ++i)
      ASSERT_NO_FATAL_FAILURE(CheckRow(t, f, i, "turn " + std::to_string(tt.c) + "/" + std::to_string(tt.s), &tally));
  }
  EXPECT_EQ(tally.wrong, 0) << "of " << tally.taken << " stepped positions";
}

}  // namespace
