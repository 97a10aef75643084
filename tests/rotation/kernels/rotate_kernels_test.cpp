// Angle reduction, the turned bounding box, and the two samplers against a
// per-pixel reference written straight from their definitions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "rotation/flip_rotate_kernels.h"
#include "test_rows.h"

namespace {

// The reduction loops the caller's angle must agree with.
double LoopNormalise(double d) {
  while (d >= 360) d -= 360;
  while (d < 0) d += 360;
  // A tiny negative angle can come out as exactly 360: -1e-20 + 360 rounds to 360.0, and the first
  // loop has already finished. -0.0 enters neither loop and keeps its sign.
  return d;
}

TEST(NormaliseAngle, MatchesTheSubtractAndAddLoopsBitForBit) {
  const double angles[] = {0.0,
                           -0.0,
                           -1e-20,
                           1e-20,
                           360.0,
                           720.0,
                           -360.0,
                           -720.0,
                           -270.0,
                           450.0,
                           -180.0,
                           90.0,
                           359.9999999,
                           -359.9999999,
                           1e6 + 0.5,
                           -(1e6 + 0.5),
                           1e9 + 0.1,
                           -1e9 - 0.1,
                           360.0 - 1e-13,
                           -1e-300,
                           12345.678,
                           std::nextafter(360.0, 0.0),
                           std::nextafter(-360.0, 0.0),
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min()};
  for (double a : angles) {
    // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(NormaliseAngle(a)), std::bit_cast<uint64_t>(LoopNormalise(a)))
        << "angle " << a << " gives " << NormaliseAngle(a) << ", loop " << LoopNormalise(a);
  }
  EXPECT_EQ(NormaliseAngle(-1e-20), 360.0);
  // 2777 turns are 999720 degrees, which leaves 280.5 of 1000000.5.
  EXPECT_EQ(NormaliseAngle(1e6 + 0.5), 280.5);

  const uint32_t seed = 9001;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> spread(-1e5, 1e5);
  for (int n = 0; n < 2000; ++n) {
    // Odd n uses the full spread of 1e5 degrees, many turns either way; even n is scaled down to
    // within 100 degrees, where at most one addition is needed.
    const double a = spread(rng) * (n % 2 ? 1.0 : 1e-3);
    ASSERT_EQ(std::bit_cast<uint64_t>(NormaliseAngle(a)), std::bit_cast<uint64_t>(LoopNormalise(a)))
        << "seed " << seed << " angle " << a;
  }
}

TEST(NormaliseAngle, ReducesWhatTheLoopsCannotAndRefusesNonFinite) {
  // Near 1e20 neighbouring doubles are 16384 apart, so subtracting 360 changes nothing and
  // LoopNormalise would never end. Only the range can be checked here.
  for (double a : {1e300, -1e300, 1e20, -1e20}) {
    const double d = NormaliseAngle(a);
    // 360 itself is allowed, since a small negative remainder may round up to it, as -1e-20 does
    // above.
    EXPECT_TRUE(d >= 0.0 && d <= 360.0) << a;
  }
  EXPECT_TRUE(std::isnan(NormaliseAngle(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(NormaliseAngle(-std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(NormaliseAngle(std::numeric_limits<double>::quiet_NaN())));
}

TEST(RotatedBounds, WorkedSizes) {
  struct Case {
    int32_t w, h;
    double d;
    int32_t rw, rh;
  };
  // The sizes are the whole part of the extent plus one, not its ceiling. 100x50 by 45 degrees
  // spans about 106.07 and gives 107, while 7x5 by 1e-20 still spans 7 and gives 8.
  const Case cases[] = {
      {10, 10, 0.001, 11, 11},
      {100, 50, 45, 107, 107},
      {100, 50, 30, 112, 94},
      {640, 480, 10, 714, 584},
      {1, 1, 45, 2, 2},
      {10, 20, 89.9999, 21, 11},
      {7, 5, 1e-20, 8, 6},
      // Each of these changes size by one if a single-precision rounding point
      // is skipped (the extent lies 1e-4 or more from an integer):
      {3787, 1693, 325.9274, 4086, 3524},         // d * 2pi kept in double
      {1695, 4275, 275.5849, 4420, 2104},         // radians kept in double
      {4927, 3317, 301.4807, 5402, 5935},         // cosine and sine kept in double (GCC 12 SLP fold)
      {4, 16809329, 76.2411, 16326989, 3997881},  // third corner with the float height
  };
  for (const Case& c : cases) {
    const RotationParams p = RotatedBounds(c.w, c.h, c.d);
    EXPECT_EQ(p.width, c.rw) << c.w << "x" << c.h << " by " << c.d;
    EXPECT_EQ(p.height, c.rh) << c.w << "x" << c.h << " by " << c.d;
    // The source's corner (0, 0) stays at the origin when turned, so the box contains the origin
    // and its lower edges cannot be positive.
    EXPECT_LE(p.minX, 0.0);
    EXPECT_LE(p.minY, 0.0);
  }
  // The box of a picture at the int32 limits does not fit; it saturates.
  const RotationParams huge = RotatedBounds(2147483647, 2147483647, 45);
  // At 45 degrees the extent is about 3.04e9, beyond the int32 maximum of 2147483647.
  EXPECT_EQ(huge.width, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(huge.height, std::numeric_limits<int32_t>::max());
}

// ---- Samplers ----------------------------------------------------------------

using Sampler = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, const RotationParams&,
                         uint32_t, ProgressSink);

Rows Sample(Sampler sampler, const Rows& src, const RotationParams& p, uint32_t back_color, ptrdiff_t pad = 0,
            ProgressSink progress = {}) {
  // The result takes its size from the box in p, while the sampler is also given the source's size
  // to tell inside from outside.
  Rows dst = MakeRows32(p.width, p.height, pad);
  sampler(src.rows(), src.stride, dst.rows(), dst.stride, src.width, src.height, p, back_color, progress);
  return dst;
}

struct Position {
  double sx, sy;
};
Position SourcePosition(const RotationParams& p, int32_t j, int32_t i) {
  // Result pixel (j, i) is first moved by the box's lower corner and then turned back into the
  // source. The cosine and sine are single precision, widened before the products, so the
  // arithmetic is in double.
  const double x = j + p.minX, y = i + p.minY;
  return {x * static_cast<double>(p.cosA) + y * static_cast<double>(p.sinA),
          y * static_cast<double>(p.cosA) - x * static_cast<double>(p.sinA)};
}

bool Inside(const Rows& src, int64_t x, int64_t y) { return x >= 0 && x < src.width && y >= 0 && y < src.height; }

uint32_t ReferenceDirect(const Rows& src, const RotationParams& p, uint32_t back_color, int32_t j, int32_t i) {
  const Position at = SourcePosition(p, j, i);
  // The cast truncates toward zero, so a position between -1 and 0 still lands on column or row 0
  // and counts as inside.
  const int64_t cx = static_cast<int64_t>(at.sx), cy = static_cast<int64_t>(at.sy);
  return Inside(src, cx, cy) ? src.Pixel(static_cast<int32_t>(cx), static_cast<int32_t>(cy)) : (back_color & 0xFFFFFF);
}

uint32_t ReferenceBilinear(const Rows& src, const RotationParams& p, uint32_t back_color, int32_t j, int32_t i) {
  const Position at = SourcePosition(p, j, i);
  // Truncation less one for negatives: -0.5 gives -1. A whole negative such as -2.0 gives -3, not
  // its floor; its weight wx is then 0, so the colour comes entirely from column -2.
  const int64_t x0 = static_cast<int64_t>(at.sx) - (at.sx < 0 ? 1 : 0);
  const int64_t y0 = static_cast<int64_t>(at.sy) - (at.sy < 0 ? 1 : 0);
  const int64_t x1 = x0 + 1, y1 = y0 + 1;
  // The weights belong to the left column and upper row, in 256ths. For sx = 2.25 the left column
  // gets 192 and the right one 64; a whole non-negative position gives the left column all 256.
  const int wx = static_cast<int>((x1 - at.sx) * 256), wy = static_cast<int>((y1 - at.sy) * 256);
  auto sample = [&](int64_t x, int64_t y) {
    return Inside(src, x, y) ? src.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)) : (back_color & 0xFFFFFF);
  };
  const uint32_t p00 = sample(x0, y0), p10 = sample(x1, y0), p01 = sample(x0, y1), p11 = sample(x1, y1);
  auto byte = [](uint32_t v, int k) { return static_cast<int>((v >> (8 * k)) & 0xFF); };
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    // Every shift drops the fraction, so blending across first and then down is part of the
    // definition. Bytes 10 and 21 with wx = 192 give 3264 >> 8 = 12.
    const int top = (byte(p00, k) * wx + byte(p10, k) * (256 - wx)) >> 8;
    const int bottom = (byte(p01, k) * wx + byte(p11, k) * (256 - wx)) >> 8;
    out |= static_cast<uint32_t>((top * wy + bottom * (256 - wy)) >> 8) << (8 * k);
  }
  // The high byte is not blended: it is copied from the upper left sample, or is 0 when that
  // sample lies outside.
  return out | (static_cast<uint32_t>(Inside(src, x0, y0) ? byte(p00, 3) : 0) << 24);
}

TEST(Samplers, MatchThePerPixelReferenceOnRandomPictures) {
  // An empty source (no columns, or no rows) has no pixel to sample at all.
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 3}, {9, 7}, {31, 17}, {16, 40}, {0, 3}, {3, 0}};
  const double fixed[] = {1e-20, 0.001, 30, 45, 89.9999, 90.0001, 135, 180.5, 269.9999, 300, 359.9};
  // The high byte is set on purpose, so that a sampler which carried it into the result would
  // differ from the references, which mask it off.
  const uint32_t back_color = 0xFF2A5C93;
  const uint32_t seed = 31337;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> any_angle(0.0, 360.0);
  for (auto [w, h] : sizes) {
    std::vector<double> angles(std::begin(fixed), std::end(fixed));
    for (int n = 0; n < 6; ++n) angles.push_back(any_angle(rng));
    for (double d : angles) {
      // The pad is 1, 5 or 9 bytes and thus always odd, so source rows after the first are not all
      // aligned to whole pixels.
      const Rows src = RandomRows32(w, h, (w % 3) * 4 + 1, rng);
      const RotationParams p = RotatedBounds(w, h, d);
      const Rows direct = Sample(RotateDirectRows, src, p, back_color, 8);
      const Rows bilinear = Sample(RotateBilinearRows, src, p, back_color, 3);
      for (int32_t i = 0; i < p.height; ++i)
        for (int32_t j = 0; j < p.width; ++j) {
          // With an empty source nothing is inside, so the reference is the back colour for every
          // pixel of the box.
          ASSERT_EQ(direct.Pixel(j, i), ReferenceDirect(src, p, back_color, j, i))
              << "direct, seed " << seed << ", " << w << "x" << h << " by " << d << ", first difference at column " << j
              << " row " << i;
          ASSERT_EQ(bilinear.Pixel(j, i), ReferenceBilinear(src, p, back_color, j, i))
              << "bilinear, seed " << seed << ", " << w << "x" << h << " by " << d << ", first difference at column "
              << j << " row " << i;
        }
      ASSERT_TRUE(direct.PaddingHolds(kUnwritten) && direct.GuardsIntact()) << w << "x" << h << " by " << d;
      ASSERT_TRUE(bilinear.PaddingHolds(kUnwritten) && bilinear.GuardsIntact()) << w << "x" << h << " by " << d;
    }
  }
}

TEST(Samplers, TinyAngleCopiesTheSourceAndFillsTheExtraColumnAndRow) {
  std::mt19937 rng(5);
  const Rows src = RandomRows32(7, 5, 4, rng);
  const RotationParams p = RotatedBounds(7, 5, 1e-20);
  ASSERT_EQ(p.width, 8);
  ASSERT_EQ(p.height, 6);
  const Rows dst = Sample(RotateDirectRows, src, p, 0xFF123456);  // high byte is not carried
  for (int32_t i = 0; i < 6; ++i)
    for (int32_t j = 0; j < 8; ++j) {
      // The sine is about 1.7e-22 and vanishes in the double sums, so column j reads source column
      // j. Column 7 and row 5 fall just outside the 7x5 source.
      const uint32_t expected = (i < 5 && j < 7) ? src.Pixel(j, i) : 0x00123456u;
      EXPECT_EQ(dst.Pixel(j, i), expected) << "column " << j << " row " << i;
    }
}

TEST(Samplers, OnePixelTurnedByFortyFiveDegrees) {
  Rows src = MakeRows32(1, 1, 0);
  src.SetPixel(0, 0, 0x80C0FFEEu);
  const RotationParams p = RotatedBounds(1, 1, 45);
  const Rows dst = Sample(RotateDirectRows, src, p, 0x00010203);
  ASSERT_EQ(dst.width, 2);
  ASSERT_EQ(dst.height, 2);
  // The box starts near x = -0.707, y = 0. Pixel (0, 0) then maps to (-0.5, 0.5), which truncates
  // to the one source pixel. Pixel (0, 1) maps to about (0.207, 1.207), below the source, and gets
  // the back colour.
  EXPECT_EQ(dst.Pixel(0, 0), 0x80C0FFEEu);
  EXPECT_EQ(dst.Pixel(1, 0), 0x80C0FFEEu);
  EXPECT_EQ(dst.Pixel(0, 1), 0x00010203u);
  EXPECT_EQ(dst.Pixel(1, 1), 0x80C0FFEEu);
}

TEST(Samplers, BilinearKeepsAUniformColourWhereAllSamplesAreInside) {
  const uint32_t colour = 0x7F3C9A55u;
  Rows src = MakeRows32(23, 17, 4);
  for (int32_t r = 0; r < 17; ++r)
    for (int32_t c = 0; c < 23; ++c) src.SetPixel(c, r, colour);
  for (double d : {30.0, 1e-20, 200.25}) {
    const RotationParams p = RotatedBounds(23, 17, d);
    const Rows dst = Sample(RotateBilinearRows, src, p, 0xFF000000u);
    // Counted so that the test fails if either kind of pixel never occurs and its check never
    // runs.
    int interior = 0, outside00 = 0;
    for (int32_t i = 0; i < p.height; ++i)
      for (int32_t j = 0; j < p.width; ++j) {
        const Position at = SourcePosition(p, j, i);
        const int64_t x0 = static_cast<int64_t>(at.sx) - (at.sx < 0 ? 1 : 0);
        const int64_t y0 = static_cast<int64_t>(at.sy) - (at.sy < 0 ? 1 : 0);
        // With both diagonal neighbours inside, the other two are inside as well. Pixels whose
        // upper left sample is inside but another is not match neither branch: their colour is
        // mixed with the back colour.
        if (Inside(src, x0, y0) && Inside(src, x0 + 1, y0 + 1)) {
          ++interior;
          // The two weights add up to 256, so v * wx + v * (256 - wx) is 256 * v and the shift
          // returns v with no rounding loss.
          ASSERT_EQ(dst.Pixel(j, i), colour) << d << " column " << j << " row " << i;
        } else if (!Inside(src, x0, y0)) {
          ++outside00;
          // The back colour's high byte is 0xFF here, yet the result's must be 0.
          ASSERT_EQ(dst.Pixel(j, i) >> 24, 0u) << d << " column " << j << " row " << i;
        }
      }
    EXPECT_GT(interior, 0);
    EXPECT_GT(outside00, 0);
  }
}

TEST(Samplers, ReportEveryFiftyResultRows) {
  // The box of 78 rows at this tiny angle has 79, so the total reported is the result's height,
  // not the source's.
  const Rows src = MakeRows32(3, 78, 0, 0);
  const RotationParams p = RotatedBounds(3, 78, 1e-20);
  ASSERT_EQ(p.height, 79);
  for (Sampler sampler : {RotateDirectRows, RotateBilinearRows}) {
    ProgressCalls calls;
    Sample(sampler, src, p, 0, 0, SinkRecorder(calls));
    // Rows 0 and 50 report; 100 would be past the end, and no call marks completion.
    EXPECT_EQ(calls, (ProgressCalls{{0, 79}, {50, 79}}));
  }
}

}  // namespace
