// Built against a copy of the curl kernels whose every approximated angle
// is off by 1e-6, a hundred times the bound (HPT_CURL_PLANTED_ANGLE_ERROR):
// the span comparison must see it. It shows that the comparison at this size reaches the knife-edge
// points where the bounds matter, and that the rows do trust the bound.
#include <gtest/gtest.h>

#include <cstdio>

#include "curl_test_picture.h"
#include "frame/simd_level.h"
#include "pagecurl/curl_render.h"

namespace {

TEST(CurlPlantedError, TheComparisonCatchesAnAngleOffBy1e6) {
  CurlRows src(4096, 4096, true, 0, 0);
  src.FillPattern(4096);
  int64_t differ[3] = {0, 0, 0};  // sse2, avx2, avx512
  for (int32_t corner = 0; corner < 4; ++corner) {
    for (const LevelDifference& d : DifferencesFromReference(src, CurlOptions{}, corner)) {
      if (d.level == SimdLevel::kSse2) differ[0] += d.bytes;
      if (d.level == SimdLevel::kAvx2) differ[1] += d.bytes;
      if (d.level == SimdLevel::kAvx512) differ[2] += d.bytes;
    }
  }
  std::printf("over the four corners: sse2 %lld, avx2 %lld, avx512 %lld bytes differ from the reference\n",
              static_cast<long long>(differ[0]), static_cast<long long>(differ[1]), static_cast<long long>(differ[2]));
  EXPECT_GT(differ[0], 0);
  if (DetectedSimdLevel() >= SimdLevel::kAvx2) {
    EXPECT_GT(differ[1], 0);
  }
  if (DetectedSimdLevel() >= SimdLevel::kAvx512) {
    EXPECT_GT(differ[2], 0);
  }
}

}  // namespace
