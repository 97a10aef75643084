// Fixed-point positions for the interior of the bilinear rows, which step
// 16 columns at a time. Internal to the rotation kernels.
//
// A position is held as v = whole * 2^32 + fraction (whole int32, fraction
// uint32), an approximation of t * 2^32 for t = 256 * sx, sx being the
// double the plain loop computes at that column (sy alike, with -s and yc).
//
// Why. In the interior (InteriorColumns with inset 1) sx >= 1, so x0 =
// floor(sx) = trunc(sx), and x0 + 1 - sx and its product by 256 are exact:
// the weight is 256 (x0 + 1) - ceil(t). Once t is known not to be whole,
// floor(t) alone gives both: x0 = floor(t) >> 8 and the weight
// 255 - (floor(t) & 255). A run starts each lane from the doubles:
// whole = floor(t), fraction = trunc((t - whole) * 2^32), the difference
// and the product exact, so v <= t 2^32 < v + 1. Each step adds
// D = 16 c 2^40 rounded to the nearest integer. With S the plain formula in
// real numbers (affine in the column, slope c) and, as FixedSteps shows,
// |sx - S| <= 4u (|X c| + |ys|) =: e for u = 2^-53, after g steps
//   |v - t 2^32| < 1 + g/2 + 2 e 2^40 =: B.
// So where slack = B + 1 <= fraction <= 2^32 - slack, t lies strictly
// between whole and whole + 1: floor(t) is whole and t is not whole. A step
// with a lane outside that takes the doubles. whole stays below 2^31, as
// InteriorColumns keeps t below 256 * 2^23.
#pragma once

#include <cmath>
#include <cstdint>

// Columns per step.
constexpr int32_t kBilinearStepColumns = 16;

// D of a coordinate whose double grows by `slope` per column.
inline int64_t BilinearStepOf(double slope) { return std::llround(slope * 0x1p44); }

// slack = B + 1 (at least) for runs of up to `steps` steps in which
// |X c| + |ys| (|X s| + |yc| for rows) stays within `reach`; a unit above
// for the rounding of this sum.
inline uint32_t BilinearSlackOf(double reach, int32_t steps) {
  return static_cast<uint32_t>(1.0 + 0.5 * steps + 0x1p-10 * reach) + 2u;
}

// slack <= fraction <= 2^32 - slack is (fraction - slack) mod 2^32 below this.
inline uint32_t BilinearSafeSpan(uint32_t slack) { return 0xFFFFFFFFu - 2u * slack + 2u; }

inline bool BilinearFractionSafe(uint32_t fraction, uint32_t slack) {
  return fraction - slack < BilinearSafeSpan(slack);
}

// v of a run's first step at a lane, from t = 256 sx (0 <= t < 2^31).
inline int64_t BilinearStart(double t) {
  const int32_t whole = static_cast<int32_t>(t);
  const uint32_t fraction = static_cast<uint32_t>((t - whole) * 0x1p32);
  return static_cast<int64_t>(whole) * (int64_t{1} << 32) + fraction;
}
