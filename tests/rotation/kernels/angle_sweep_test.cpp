// RotatePicture's turn at every angle in steps of 0.01 degrees: the single-
// precision cosine and sine of the definition, and the samplers' pictures at
// every dispatch level equal to the plain rows'. Constants written to too
// few digits move the turn of a few hundred of these angles only.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "frame/simd_level.h"
#include "rotation/flip_rotate_kernels.h"
#include "test_rows.h"

namespace {

constexpr int kSteps = 36000;  // 0.01 degrees each

// The turn as the definition reads: d * 2pi rounded to float, / 360 rounded
// to float, then the double cosine and sine of that, each rounded to float.
std::pair<float, float> DefinedTurn(double d) {
  const volatile double product = d * (2 * std::numbers::pi);
  const volatile float t = static_cast<float>(product);
  const volatile double quotient = static_cast<double>(t) / 360.0;
  const volatile float radians = static_cast<float>(quotient);
  const volatile float c = static_cast<float>(std::cos(static_cast<double>(radians)));
  const volatile float s = static_cast<float>(std::sin(static_cast<double>(radians)));
  return {c, s};
}

TEST(AngleSweep, TheTurnIsTheDefinitionsAtEveryHundredthOfADegree) {
  int differing = 0;
  for (int k = 0; k < kSteps; ++k) {
    const double d = k / 100.0;
    const RotationParams p = RotatedBounds(7, 5, d);
    const auto [c, s] = DefinedTurn(d);
    if (std::bit_cast<uint32_t>(p.cosA) != std::bit_cast<uint32_t>(c) ||
        std::bit_cast<uint32_t>(p.sinA) != std::bit_cast<uint32_t>(s)) {
      if (++differing <= 5)
        ADD_FAILURE() << "angle " << d << ": cosine " << p.cosA << ", sine " << p.sinA << "; the definition gives " << c
                      << ", " << s;
    }
  }
  EXPECT_EQ(differing, 0) << "angles whose turn differs from the definition's";
}

using Sampler = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, const RotationParams&,
                         uint32_t, ProgressSink);

TEST(AngleSweep, EveryLevelSamplesAsThePlainRowsAtEveryHundredthOfADegree) {
  struct Uncap {
    ~Uncap() { CapSimdLevel(SimdLevel::kAvx512); }
  } uncap;
  std::vector<SimdLevel> levels;
  for (int k = static_cast<int>(SimdLevel::kSse2); k <= static_cast<int>(DetectedSimdLevel()); ++k)
    levels.push_back(static_cast<SimdLevel>(k));
  const std::pair<const char*, Sampler> samplers[] = {{"direct", RotateDirectRows}, {"bilinear", RotateBilinearRows}};
  const uint32_t back_color = 0x00406080;
  std::mt19937 rng(2718);
  for (const auto& [w, h] : {std::pair{5, 3}, std::pair{9, 4}, std::pair{67, 2}}) {
    const Rows src = RandomRows32(w, h, 4, rng);
    for (int k = 0; k < kSteps; ++k) {
      const double d = k / 100.0;
      const RotationParams p = RotatedBounds(w, h, d);
      for (const auto& [name, sampler] : samplers) {
        CapSimdLevel(SimdLevel::kReference);
        Rows plain = MakeRows32(p.width, p.height, 4);
        sampler(src.rows(), src.stride, plain.rows(), plain.stride, w, h, p, back_color, ProgressSink{});
        for (SimdLevel level : levels) {
          CapSimdLevel(level);
          Rows got = MakeRows32(p.width, p.height, 4);
          sampler(src.rows(), src.stride, got.rows(), got.stride, w, h, p, back_color, ProgressSink{});
          ASSERT_EQ(got.bytes, plain.bytes)
              << name << ", " << w << "x" << h << " by " << d << " at " << SimdLevelName(level);
        }
      }
    }
  }
}

}  // namespace
