// The plane walker's row pointers, row order and report cadence, and the
// dispatch level's cap.
#include "frame/plane_walk.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <vector>

#include "frame/simd_level.h"
#include "tests/support/progress_recorder.h"

TEST(PlaneWalk, BandsVisitEveryRowOnceAndReportAsRowByRowWould) {
  std::vector<uint8_t> buf(3 * 45);
  const DstPlane plane{buf.data(), 3};
  for (int32_t band : {1, 4, 7, 16, 45, 64}) {
    ProgressCalls rows, bands;
    std::vector<int32_t> seen_rows, seen_bands;
    WalkRows(
        5, 45, RowCadence{20, 45, SinkRecorder(rows)},
        [&](int32_t r, uint8_t* p) { seen_rows.push_back(static_cast<int32_t>(p - buf.data()) / 3 == r ? r : -1); },
        plane);
    WalkBands(
        5, 45, band, RowCadence{20, 45, SinkRecorder(bands)},
        [&](int32_t r, int32_t n, uint8_t* p) {
          for (int32_t k = 0; k < n; ++k)
            seen_bands.push_back(static_cast<int32_t>(p - buf.data()) / 3 == r ? r + k : -1);
        },
        plane);
    EXPECT_EQ(rows, (ProgressCalls{{20, 45}, {40, 45}})) << "band " << band;
    EXPECT_EQ(bands, rows) << "band " << band;
    EXPECT_EQ(seen_bands, seen_rows) << "band " << band;
    ASSERT_EQ(seen_rows.size(), 40u);
    EXPECT_EQ(seen_rows.front(), 5);
  }
}

// Walks that continue one report, as the curl's three passes do: each starts
// its count after the steps before it, and the reports are those of one
// count of rows done from 1 across all the walks, whether rows or bands.
TEST(PlaneWalk, ARunningCountAcrossWalksReportsAsOneCountWould) {
  constexpr int32_t kRows = 45;
  ProgressCalls expected, walked;
  for (int32_t done = 1; done <= 3 * kRows; ++done)
    if (done % 20 == 0) expected.push_back({done, 3 * kRows});
  const ProgressSink sink = SinkRecorder(walked);
  WalkRows(0, kRows, RowCadence{20, 3 * kRows, sink, 1}, [](int32_t) {});
  WalkBands(0, kRows, 16, RowCadence{20, 3 * kRows, sink, kRows + 1}, [](int32_t, int32_t) {});
  WalkBands(0, kRows, 7, RowCadence{20, 3 * kRows, sink, 2 * kRows + 1}, [](int32_t, int32_t) {});
  EXPECT_EQ(walked, expected);
  // One walk doing the three walks' work reports the same, over as many rows
  // as they have or over any other number, each report after the first row
  // by which its step is done.
  for (int32_t rows : {kRows, 1, 7, 17, 200}) {
    struct Seen {
      ProgressCalls calls;
      std::vector<int32_t> rows;  // the row after which each call came
      int32_t row = -1;
    } seen;
    const ProgressSink sink{[](void* context, int32_t value, int32_t total) {
                              Seen& s = *static_cast<Seen*>(context);
                              s.calls.emplace_back(value, total);
                              s.rows.push_back(s.row);
                            },
                            &seen};
    WalkRows(0, rows, RowCadence{20, 3 * kRows, sink, 1, 3 * kRows, rows}, [&](int32_t r) { seen.row = r; });
    EXPECT_EQ(seen.calls, expected) << rows << " rows";
    for (size_t i = 0; i < seen.calls.size(); ++i) {
      const int64_t step = seen.calls[i].first, r = seen.rows[i];
      EXPECT_TRUE(3 * kRows * r < step * rows && step * rows <= 3 * kRows * (r + 1))
          << "step " << step << " after row " << r << " of " << rows;
    }
  }
}

TEST(PlaneWalk, AReversedPlaneStartsAtTheLastRowAndStepsBack) {
  uint8_t buf[4 * 6] = {};
  const SrcPlane reversed = SrcPlane{buf, 6}.Reversed(4);
  EXPECT_EQ(reversed.Row(0), buf + 18);
  EXPECT_EQ(reversed.Row(3), buf);
}

// Without HPT_SIMD the detected level runs, the widest included: no cap
// holds it back until something lowers it. Checked in a fresh process,
// where no test has moved the cap yet.
TEST(SimdLevelDeathTest, WithoutHptSimdTheDetectedLevelRuns) {
  if (std::getenv("HPT_SIMD")) GTEST_SKIP() << "HPT_SIMD is set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ActiveSimdLevel() == DetectedSimdLevel() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(SimdLevel, TheCapLowersTheActiveLevelAndNeverRaisesIt) {
  const SimdLevel detected = DetectedSimdLevel();
  EXPECT_LE(ActiveSimdLevel(), detected);
  CapSimdLevel(SimdLevel::kReference);
  EXPECT_EQ(ActiveSimdLevel(), SimdLevel::kReference);
  CapSimdLevel(SimdLevel::kAvx512);
  EXPECT_LE(ActiveSimdLevel(), detected);
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_GE(detected, SimdLevel::kSse2) << "every x86 build assumes SSE2";
#endif
}
