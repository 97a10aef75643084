#include "pagecurl/curl_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "curl_test_picture.h"
#include "tests/support/progress_recorder.h"

namespace {

PixelBytes Gray(uint8_t b) { return {b, b, b, b}; }

// 60 x 40, every byte 200, rows bottom-up, corner 1, no parameters: (u, v)
// is the screen column and row from the top. The last two are single pixels
// the region rules leave near the circle's touching points.
TEST(CurlRender, WorkedFrameGivesExactBytes) {
  const CurlRows src(60, 40, true, 200);
  int32_t total = 0;
  const CurlRows dst = Curl(src, CurlOptions{}, 1, &total);
  EXPECT_EQ(total, 120);
  const struct {
    int32_t u, v;
    uint8_t value;
  } table[] = {
      {10, 30, 200},  // flat page
      {55, 10, 255},  // uncovered: back colour
      {20, 10, 170},  // curl area, shaded only
      {27, 5, 78},    // curl area, shaded only
      {38, 10, 20},   // curl back: shaded 13, tint 17
      {47, 30, 115},  // curl back: shaded 163, tint 75
      {50, 30, 213},  // curl back: shaded 94, tint 190
      {24, 16, 50},   // isolated, next to the diagonal's touching point
      {36, 6, 2},     // isolated, next to the outline's touching point
  };
  for (const auto& p : table) EXPECT_EQ(dst.Pixel(p.u, p.v), Gray(p.value)) << p.u << ", " << p.v;
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST(CurlRender, FixedLightnessLightensTheDarkestShade) {
  const CurlRows src(60, 40, true, 200);
  const struct {
    double lightness;
    uint8_t value;
  } cases[] = {{0.2, 170}, {0.5, 177}, {1.0, 188}};
  for (const auto& c : cases) {
    CurlOptions options;
    options.automaticShading = false;
    options.lightness = c.lightness;
    EXPECT_EQ(Curl(src, options, 1).Pixel(20, 10), Gray(c.value)) << c.lightness;
  }
}

// A back colour no pattern pixel has (their fourth bytes are all above 100).
const PixelBytes kBack{1, 2, 3, 7};

CurlOptions WithBack(uint8_t horizontal = 0) {
  CurlOptions options;
  options.backColor = kBack;
  options.horizontal = horizontal;
  return options;
}

// Of the four displayed corners, only the one named is lifted away, for
// every row order and orientation; numbers outside 0 to 3 count as 0.
TEST(CurlRender, LiftsTheDisplayedCornerForBothRowOrders) {
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(40, 30, up, 12);
    for (uint8_t horizontal : {0, 1}) {
      for (int32_t corner : {0, 1, 2, 3, 7, -1}) {
        const CurlRows dst = Curl(src, WithBack(horizontal), corner);
        const int32_t lifted = (corner >= 0 && corner <= 3) ? corner : 0;
        const PixelBytes corners[4] = {dst.Pixel(0, 0), dst.Pixel(39, 0), dst.Pixel(0, 29), dst.Pixel(39, 29)};
        for (int32_t c = 0; c < 4; ++c) {
          EXPECT_EQ(corners[c] == kBack, c == lifted)
              << "corner " << corner << " shown " << c << (up ? " bottom-up" : " top-down")
              << (horizontal ? " horizontal" : "");
        }
        EXPECT_TRUE(dst.PaddingHolds(0xCD));
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

// Length of the uncovered run that starts at the picture's edge, per line;
// fails when an uncovered pixel lies apart from that run.
std::vector<int32_t> UncoveredRuns(const CurlRows& dst, bool per_column) {
  const int32_t lines = per_column ? dst.width : dst.height;
  const int32_t length = per_column ? dst.height : dst.width;
  std::vector<int32_t> runs;
  for (int32_t line = 0; line < lines; ++line) {
    // Columns run down from the top edge; rows run left from the right edge.
    const auto at = [&](int32_t i) { return per_column ? dst.Pixel(line, i) : dst.Pixel(dst.width - 1 - i, line); };
    int32_t run = 0;
    while (run < length && at(run) == kBack) ++run;
    for (int32_t i = run; i < length; ++i) EXPECT_NE(at(i), kBack) << "stray uncovered pixel, line " << line;
    runs.push_back(run);
  }
  return runs;
}

// Corner 1: vertically the uncovered triangle hangs on the right edge,
// widest at the top and closing toward the bottom-right corner;
// horizontally it lies on the top edge, widest at the right and closing
// toward the top-left corner.
TEST(CurlRender, UncoveredTriangleFollowsTheOrientation) {
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(60, 40, up);
    const std::vector<int32_t> rows = UncoveredRuns(Curl(src, WithBack(0), 1), false);
    EXPECT_GT(rows.front(), 20);
    EXPECT_EQ(rows.back(), 0);
    for (size_t y = 1; y < rows.size(); ++y) EXPECT_LE(rows[y], rows[y - 1]) << "row " << y;

    const std::vector<int32_t> columns = UncoveredRuns(Curl(src, WithBack(1), 1), true);
    EXPECT_GT(columns.back(), 15);
    EXPECT_EQ(columns.front(), 0);
    for (size_t x = 1; x < columns.size(); ++x) EXPECT_GE(columns[x], columns[x - 1]) << "column " << x;
  }
}

TEST(CurlRender, SelectionLeavesEverythingOutsideItUntouched) {
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(100, 80, up, 8);
    for (uint8_t horizontal : {0, 1}) {
      for (int32_t corner = 0; corner < 4; ++corner) {
        CurlOptions options = WithBack(horizontal);
        options.selection = CurlSelection{10, 20, 60, 50};
        const CurlRows dst = Curl(src, options, corner);
        int32_t changed = 0;
        for (int32_t y = 0; y < 80; ++y) {
          for (int32_t x = 0; x < 100; ++x) {
            const bool inside = x >= 10 && x < 60 && y >= 20 && y < 50;
            if (!inside) {
              ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << x << ", " << y << " corner " << corner;
            } else if (dst.Pixel(x, y) != src.Pixel(x, y)) {
              ++changed;
            }
          }
        }
        EXPECT_GT(changed, 300);
        const int32_t cx = (corner % 2) ? 59 : 10;
        const int32_t cy = (corner < 2) ? 20 : 49;
        EXPECT_EQ(dst.Pixel(cx, cy), kBack) << "corner " << corner;
        EXPECT_TRUE(dst.PaddingHolds(0));  // the source's padding, copied with the rows
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

TEST(CurlRender, SelectionEdgesOutsideThePictureFallBackToItsEdges) {
  const struct {
    CurlSelection given;
    CurlSelection same;
  } cases[] = {
      {{-5, 20, 500, 50}, {0, 20, 100, 50}},
      {{10, -1, 60, 81}, {10, 0, 60, 80}},
      {{101, 90, -2, -3}, {0, 0, 100, 80}},
      {{10, 20, 100, 80}, {10, 20, 100, 80}},
  };
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(100, 80, up);
    for (const auto& c : cases) {
      CurlOptions given = WithBack();
      given.selection = c.given;
      CurlOptions same = WithBack();
      same.selection = c.same;
      EXPECT_EQ(Curl(src, given, 1).bytes, Curl(src, same, 1).bytes)
          << c.given.left << " " << c.given.top << " " << c.given.right << " " << c.given.bottom;
    }
    CurlOptions whole = WithBack();
    whole.selection = CurlSelection{0, 0, 100, 80};
    EXPECT_EQ(Curl(src, whole, 2).bytes, Curl(src, WithBack(), 2).bytes);
  }
}

// Crossed or empty selections change nothing; the total still follows the
// frame height, which may be 0 or negative.
TEST(CurlRender, CrossedSelectionsLeaveTheSource) {
  const struct {
    CurlSelection selection;
    uint8_t horizontal;
    int32_t total;
  } cases[] = {
      {{30, 10, 30, 60}, 0, 150},  {{30, 10, 30, 60}, 1, 0},   {{60, 10, 20, 50}, 0, 120},
      {{60, 10, 20, 50}, 1, -120}, {{10, 50, 60, 20}, 0, -90}, {{10, 50, 60, 20}, 1, 150},
  };
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(100, 80, up);
    for (const auto& c : cases) {
      CurlOptions options = WithBack(c.horizontal);
      options.selection = c.selection;
      int32_t total = 0;
      EXPECT_EQ(Curl(src, options, 3, &total).bytes, src.bytes);
      EXPECT_EQ(total, c.total);
    }
  }
}

ProgressCalls EverySteps(int32_t total) {
  ProgressCalls calls;
  for (int32_t count = 20; count <= total; count += 20) calls.emplace_back(count, total);
  return calls;
}

// The step count runs across the three passes: one step per frame row and
// pass, a report at every multiple of 20, int(3 * frameHeight / 20) in all.
TEST(CurlRender, ProgressCountsFrameRowsAcrossThePasses) {
  const struct {
    int32_t width, height;
    uint8_t horizontal;
    std::optional<CurlSelection> selection;
    int32_t total;
  } cases[] = {
      {30, 10, 0, std::nullopt, 30},  // (20, 30) only
      {60, 40, 0, std::nullopt, 120},
      {60, 40, 1, std::nullopt, 180},  // frame height is the width
      {60, 47, 0, std::nullopt, 141},
      {100, 80, 0, CurlSelection{10, 20, 60, 20}, 0},   // no frame rows: no call
      {100, 80, 0, CurlSelection{30, 0, 30, 40}, 120},  // rows without columns
  };
  for (const auto& c : cases) {
    const CurlRows src = PatternRows(c.width, c.height, true);
    ProgressCalls log;
    CurlOptions options;
    options.horizontal = c.horizontal;
    options.selection = c.selection;
    options.progress = SinkRecorder(log);
    int32_t total = 0;
    Curl(src, options, 0, &total);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(log, EverySteps(c.total)) << c.width << " x " << c.height;
    EXPECT_EQ(log.size(), static_cast<size_t>(c.total / 20));
  }
}

// Roll size 0 (a frame 2 wide): the selection stays the source, every pixel
// written, and progress still runs as the passes would.
TEST(CurlRender, FrameTooSmallToRollKeepsTheSource) {
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(2, 20, up);
    ProgressCalls log;
    CurlOptions options = WithBack();
    options.progress = SinkRecorder(log);
    for (int32_t corner = 0; corner < 4; ++corner) {
      log.clear();
      EXPECT_EQ(Curl(src, options, corner).bytes, src.bytes);
      EXPECT_EQ(log, EverySteps(60));
    }
    CurlOptions small = WithBack(1);
    small.selection = CurlSelection{0, 5, 2, 6};  // 2 x 1: horizontal frame 1 wide, 2 high
    EXPECT_EQ(Curl(src, small, 1).bytes, src.bytes);
  }
}

// The uncovered area shows the background picture at the same stored row
// and column, read with its own stride; a wider picture is not sheared.
TEST(CurlRender, BackgroundPictureFillsTheUncoveredArea) {
  for (bool up : {false, true}) {
    const CurlRows src = PatternRows(60, 40, up);
    const CurlRows plain = Curl(src, WithBack(), 1);
    for (int32_t extra : {0, 13}) {
      CurlRows back(60 + extra, 40, up, 0, 4);
      for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 60 + extra; ++x) {
          back.Set(x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 99, 3});
        }
      }
      CurlOptions options = WithBack();
      options.background = back.Displayed();
      const CurlRows dst = Curl(src, options, 1);
      for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 60; ++x) {
          const PixelBytes expected = plain.Pixel(x, y) == kBack ? back.Pixel(x, y) : plain.Pixel(x, y);
          ASSERT_EQ(dst.Pixel(x, y), expected) << x << ", " << y << " extra " << extra;
        }
      }
    }
  }
}

// The uncovered area keeps the source, with or without a background
// picture; the curl is drawn as before.
TEST(CurlRender, UseOriginalBackgroundKeepsTheSourceUncovered) {
  const CurlRows src = PatternRows(60, 40, true);
  const CurlRows back(60, 40, true, 9);
  const CurlRows plain = Curl(src, WithBack(), 1);
  for (bool with_picture : {false, true}) {
    CurlOptions options = WithBack();
    options.useOriginal = true;
    if (with_picture) options.background = back.Displayed();
    const CurlRows dst = Curl(src, options, 1);
    int32_t uncovered = 0;
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 60; ++x) {
        const bool was_uncovered = plain.Pixel(x, y) == kBack;
        uncovered += was_uncovered;
        EXPECT_EQ(dst.Pixel(x, y), was_uncovered ? src.Pixel(x, y) : plain.Pixel(x, y)) << x << ", " << y;
      }
    }
    EXPECT_GT(uncovered, 300);
  }
}

// Opacity 0 leaves the shaded source on the curl back (13, 163 and 94 in the
// worked frame); opacities that overflow the byte conversion, or NaN, give 0
// there without undefined behaviour, and leave the rest alone.
TEST(CurlRender, OpacityWeightsTheCurlBack) {
  const CurlRows src(60, 40, true, 200);
  const struct {
    double opacity;
    uint8_t at38x10, at47x30, at50x30;
  } cases[] = {
      {0.0, 13, 163, 94},
      {1e300, 0, 0, 0},
      {-1e300, 0, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    CurlOptions options;
    options.opacity = c.opacity;
    const CurlRows dst = Curl(src, options, 1);
    EXPECT_EQ(dst.Pixel(38, 10), Gray(c.at38x10)) << c.opacity;
    EXPECT_EQ(dst.Pixel(47, 30), Gray(c.at47x30)) << c.opacity;
    EXPECT_EQ(dst.Pixel(50, 30), Gray(c.at50x30)) << c.opacity;
    EXPECT_EQ(dst.Pixel(20, 10), Gray(170)) << c.opacity;
    EXPECT_EQ(dst.Pixel(10, 30), Gray(200)) << c.opacity;
    EXPECT_EQ(dst.Pixel(55, 10), Gray(255)) << c.opacity;
  }
}

}  // namespace
