// The bilinear rows' fixed-point positions (bilinear_steps.h) against the
// plain loop's doubles: wherever a stepped position's fraction is safe, its
// whole part must be floor(256 * sx) of the double the plain loop computes
// and 256 * sx must not be whole, over pictures from 3 pixels to 2^23 on a
// side, turns near the quarter and eighth turns, tiny ones, and positions on
// and a hair from multiples of 1/256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <random>
#include <string>

#include "rotation/bilinear_steps.h"
#include "rotation/flip_rotate_kernels.h"
#include "rotation/flip_rotate_rows.h"
#include "stepped_angles.h"

namespace {

struct Tally {
  int64_t taken = 0, left = 0, wrong = 0;
};

// The runs of one row as the vector rows step them: from each tile's first
// column inside the interior, whole steps of 16 columns up to the tile's end,
// each lane from its own double at the first step. Both coordinates; in a
// row of more than 64 tiles, 64 tiles spread over it.
void CheckRow(const SamplerTurn& t, int32_t i, const std::string& what, Tally* tally) {
  const RowTerms row = RowTermsOf(t, i);
  const ColumnRange run = InteriorColumns(t, row, 1.0);
  const int64_t dx = BilinearStepOf(t.c), dy = BilinearStepOf(-t.s);
  const int32_t skip = std::max(1, (run.hi - run.lo) / kTileColumns / 64);
  for (int32_t j0 = run.lo; j0 < run.hi; j0 = (j0 / kTileColumns + skip) * kTileColumns) {
    const int32_t j1 = std::min(run.hi, (j0 / kTileColumns + 1) * kTileColumns);
    const int32_t steps = (j1 - j0) / kBilinearStepColumns;
    if (steps < 2) continue;
    auto xc256 = [&](int32_t j) { return (static_cast<double>(j) + t.minX) * t.c * 256.0; };
    auto xs256 = [&](int32_t j) { return (static_cast<double>(j) + t.minX) * t.s * 256.0; };
    const int32_t last = j0 + kBilinearStepColumns * steps - 1;
    const uint32_t slack[2] = {
        BilinearSlackOf(std::max(std::fabs(xc256(j0)), std::fabs(xc256(last))) / 256.0 + std::fabs(row.ys), steps),
        BilinearSlackOf(std::max(std::fabs(xs256(j0)), std::fabs(xs256(last))) / 256.0 + std::fabs(row.yc), steps)};
    const int64_t step[2] = {dx, dy};
    for (int32_t q = 0; q < kBilinearStepColumns; ++q) {
      int64_t v[2] = {BilinearStart(xc256(j0 + q) + row.ys * 256.0), BilinearStart(row.yc * 256.0 - xs256(j0 + q))};
      for (int32_t g = 1; g < steps; ++g) {
        const int32_t j = j0 + kBilinearStepColumns * g + q;
        const double plain[2] = {xc256(j) + row.ys * 256.0, row.yc * 256.0 - xs256(j)};
        for (int c = 0; c < 2; ++c) {
          v[c] += step[c];
          if (!BilinearFractionSafe(static_cast<uint32_t>(v[c] & 0xFFFFFFFF), slack[c])) {
            ++tally->left;
            continue;
          }
          ++tally->taken;
          const int64_t whole = v[c] >> 32;
          if ((whole != static_cast<int64_t>(std::floor(plain[c])) || std::ceil(plain[c]) != whole + 1.0) &&
              ++tally->wrong <= 5)
            ADD_FAILURE() << what << ", row " << i << ", column " << j << (c ? ": 256 sy " : ": 256 sx ")
                          << std::hexfloat << plain[c] << std::defaultfloat << " stepped to " << whole;
        }
      }
    }
  }
}

TEST(BilinearSteps, SafeFractionsGiveThePlainFloorAndCeiling) {
  // Sides up to 2^23, where a double's rounding of 256 * sx reaches
  // thousands of fixed-point units.
  const std::pair<int32_t, int32_t> sizes[] = {{4096, 4096}, {4000, 4000}, {4097, 33},     {1001, 999},
                                               {67, 5},      {3, 40},      {8388600, 40}, {40, 8388000}};
  std::mt19937 rng(67);
  Tally tally;
  for (const auto& [w, h] : sizes) {
    for (double d : kSteppedAngles) {
      const RotationParams p = RotatedBounds(w, h, d);
      const SamplerTurn t = SamplerTurnOf(w, h, p, 0);
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(d);
      const int32_t rows = p.height <= 100 ? p.height : 40;
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t i = p.height <= 100 ? r : static_cast<int32_t>(rng() % static_cast<uint32_t>(p.height));
        ASSERT_NO_FATAL_FAILURE(CheckRow(t, i, what, &tally));
      }
    }
  }
  EXPECT_EQ(tally.wrong, 0) << "of " << tally.taken << " stepped positions";
  EXPECT_GT(tally.taken, 1000000) << "the stepped positions must be most of the interior";
  EXPECT_LT(tally.left, tally.taken / 100) << "few positions may be left to the doubles";
}

TEST(BilinearSteps, PositionsOnAndAHairFromMultiplesOfAQuarterOfAPixelGoToTheDoubles) {
  // Turns whose positions lie on multiples of 1/256 all along a row, or
  // within rounding distance of them, at small and at large coordinates:
  // the bound must send every one whose floor or ceiling it cannot tell to
  // the doubles.
  struct Turn {
    float c, s;
    double minX, minY;
    int32_t side;
  };
  const Turn turns[] = {{1.0f, 0.0f, 0.5, 0.25, 4096},
                        {1.0f, 0.0f, 1.0 / 256 + 1e-13, 0.5 - 1e-13, 4096},
                        {0.5f, 0.25f, 3.0 / 256, 1.0 / 128, 4096},
                        {1.0f, 0x1p-30f, 0.5, 7.0, 4096},
                        {-1.0f, 0.0f, -4095.0 - 1e-12, 0.5, 4096},
                        {0.75f, -0.25f, 1.0 / 512, 100.0 + 1e-10, 4096},
                        {1.0f - 0x1p-24f, 0x1p-24f, 1e-9, 3.0 / 1024, 4096},
                        {1.0f, 0.0f, 8388000.5 + 0x1p-30, 0.5, 8388600},
                        {0.8f, 0.6f, 2097152.0 + 0x1p-33, 3.0 + 0x1p-40, 8388600}};
  Tally tally;
  for (const Turn& tt : turns) {
    const RotationParams p{tt.c, tt.s, tt.minX, tt.minY, 1200, 48};
    const SamplerTurn t = SamplerTurnOf(tt.side, tt.side, p, 0);
    for (int32_t i = 0; i < p.height; ++i)
      ASSERT_NO_FATAL_FAILURE(CheckRow(t, i, "turn " + std::to_string(tt.c) + "/" + std::to_string(tt.s), &tally));
  }
  EXPECT_EQ(tally.wrong, 0) << "of " << tally.taken << " stepped positions";
  EXPECT_GT(tally.left, 0) << "positions on multiples of 1/256 must be left to the doubles";
}

TEST(BilinearSteps, AStepThatIsNotWholeIsBoundOverTheWholeRun) {
  // Rows whose 256 * sy grows by 3/32 of a unit (2^-32) a column: a step of
  // 16 columns is 1.5 units, rounded to 2, so the stepped positions drift
  // half a unit a step ahead. Each row starts a few units below a multiple
  // of 1/256 and reaches it within a tile, and the drift carries stepped
  // positions past it before the doubles get there.
  Tally tally;
  for (int32_t k = 0; k < 48; ++k) {
    const double below = 6.0 + 0.125 * k;  // units of 2^-40 under 10 pixels
    const RotationParams p{1.0f, -0x1.8p-44f, 1.0 + 1.0 / 512, 10.0 - below * 0x1p-40, 256, 2};
    const SamplerTurn t = SamplerTurnOf(4096, 4096, p, 0);
    for (int32_t i = 0; i < p.height; ++i)
      ASSERT_NO_FATAL_FAILURE(CheckRow(t, i, "start " + std::to_string(below) + " units below", &tally));
  }
  EXPECT_EQ(tally.wrong, 0) << "of " << tally.taken << " stepped positions";
}

}  // namespace
