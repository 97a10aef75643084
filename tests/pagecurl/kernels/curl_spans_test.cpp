// The span renderer, and whatever RenderPageCurlRows picks at every SIMD
// level, against the per-point reference: the same bytes everywhere (guards
// and padding included) and the same progress calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "curl_test_picture.h"
#include "frame/simd_level.h"
#include "pagecurl/curl_render.h"
#include "pagecurl/curl_spans.h"
#include "tests/support/progress_recorder.h"

namespace {

// Each row takes width * 4 + padding bytes, so {3, 3, 8} has a stride of 20.
struct Shape {
  int32_t width, height, padding;
};

// Thin, odd, square and wide frames; the small ones roll by a pixel or not at all.
// Pictures 1 to 3 pixels wide without padding have strides of 4 to 12
// bytes, as short as a run of 1 to 3 pixels: a line that left its stored
// row for the next would still land in the picture, in the result and in a
// background of another stride, and only its bytes would show it.
const Shape kShapes[] = {
    {1, 1, 0}, {1, 9, 4},   {9, 1, 0},   {2, 2, 0},   {3, 3, 8},   {4, 11, 0},  {11, 4, 4},  {2, 20, 0},  {20, 2, 12},
    {5, 3, 0}, {13, 31, 4}, {31, 13, 0}, {60, 40, 0}, {64, 64, 8}, {67, 45, 4}, {100, 3, 0}, {3, 100, 0}, {127, 129, 4},
    {1, 2, 0}, {1, 3, 0},   {1, 7, 0},   {1, 40, 0},  {2, 1, 0},   {3, 1, 0},   {2, 3, 0},   {3, 2, 0},   {2, 9, 0},
    {3, 17, 0}, {9, 2, 0},  {17, 3, 0},  {1, 33, 4},  {2, 33, 8},  {3, 3, 0},   {40, 1, 0},
};

// The background's shape against the source's: its stride differs from the
// result's in all but kSame over a source padded by 4 bytes and kTall over
// an unpadded one.
enum class Back {
  kNone,
  kSame,    // the source's sides, 4 bytes of padding
  kWide,    // 7 columns and 2 rows more, no padding
  kTall,    // the source's width, 3 rows more, no padding: narrower rows than a padded source's
  kPadded,  // the source's sides, 20 bytes of padding
};

// The background is named here instead of being set by apply, because its pixels belong to
// CompareWithReference, which builds them for each shape and row order.
struct Variant {
  const char* name;
  // Receives the source's size, so a selection scales with each shape; a lambda without captures
  // converts to this pointer.
  void (*apply)(CurlOptions&, int32_t w, int32_t h);
  Back background = Back::kNone;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Variant kVariants[] = {
    {"defaults", [](CurlOptions&, int32_t, int32_t) {}},
    {"opacity 0", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 0; }},
    {"opacity 1", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 1; }},
    {"opacity -0.25", [](CurlOptions& o, int32_t, int32_t) { o.opacity = -0.25; }},
    {"opacity 1.5", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 1.5; }},
    // 1 - 0.3 has no exact integer multiplier: the vector rows' last step in doubles.
    {"opacity 0.3", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 0.3; }},
    // Either side of the largest opacity whose tints the vector rows settle.
    {"opacity 4e6", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 4e6; }},
    {"opacity -9e6", [](CurlOptions& o, int32_t, int32_t) { o.opacity = -9e6; }},
    {"opacity 1e300", [](CurlOptions& o, int32_t, int32_t) { o.opacity = 1e300; }},
    {"opacity NaN", [](CurlOptions& o, int32_t, int32_t) { o.opacity = kNaN; }},
    {"colours",
     [](CurlOptions& o, int32_t, int32_t) {
       o.curlColor = {10, 200, 37, 0};
       o.backColor = {1, 2, 3, 0};
     }},
    // A grey tint's four bytes share one computation in the vector rows.
    {"grey curl",
     [](CurlOptions& o, int32_t, int32_t) {
       o.curlColor = {90, 90, 90, 90};
     }},
    {"black curl",
     [](CurlOptions& o, int32_t, int32_t) {
       o.curlColor = {0, 0, 0, 0};
     }},
    // Bytes alike but one, in each place: a grey as set (fourth byte 0), a
    // pure red, and their kin. None may take the one-tint rows.
    {"grey curl as set", [](CurlOptions& o, int32_t, int32_t) { o.curlColor = {90, 90, 90, 0}; }},
    {"red curl", [](CurlOptions& o, int32_t, int32_t) { o.curlColor = {0, 0, 255, 0}; }},
    {"curl unlike in byte 0", [](CurlOptions& o, int32_t, int32_t) { o.curlColor = {7, 90, 90, 90}; }},
    {"curl unlike in byte 1", [](CurlOptions& o, int32_t, int32_t) { o.curlColor = {90, 7, 90, 90}; }},
    {"curl unlike in byte 2", [](CurlOptions& o, int32_t, int32_t) { o.curlColor = {90, 90, 7, 90}; }},
    {"original", [](CurlOptions& o, int32_t, int32_t) { o.useOriginal = true; }},
    {"lightness 0",
     [](CurlOptions& o, int32_t, int32_t) {
       o.automaticShading = false;
       o.lightness = 0;
     }},
    {"lightness 0.2",
     [](CurlOptions& o, int32_t, int32_t) {
       o.automaticShading = false;
       o.lightness = 0.2;
     }},
    {"lightness 1",
     [](CurlOptions& o, int32_t, int32_t) {
       o.automaticShading = false;
       o.lightness = 1;
     }},
    {"lightness NaN",
     [](CurlOptions& o, int32_t, int32_t) {  // the setter's clamp lets NaN through
       o.automaticShading = false;
       o.lightness = kNaN;
     }},
    {"inside",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{w / 5, h / 4, w - w / 6, h - 1};
     }},
    {"clamped",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{-5, h / 3, w + 9, -2};
     }},
    {"crossed",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{w / 2 + 1, 0, w / 4, h};
     }},
    {"empty",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{w / 2, 0, w / 2, h};
     }},
    {"one row",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{0, h / 2, w, h / 2 + 1};
     }},
    {"background", [](CurlOptions&, int32_t, int32_t) {}, Back::kSame},
    {"wider background", [](CurlOptions&, int32_t, int32_t) {}, Back::kWide},
    {"background, selection",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{1, 1, w, h};
     },
     Back::kWide},
    {"background, original", [](CurlOptions& o, int32_t, int32_t) { o.useOriginal = true; }, Back::kSame},
    {"taller background", [](CurlOptions&, int32_t, int32_t) {}, Back::kTall},
    {"padded background", [](CurlOptions&, int32_t, int32_t) {}, Back::kPadded},
    {"padded background, selection",
     [](CurlOptions& o, int32_t w, int32_t h) {
       o.selection = CurlSelection{0, h / 3, w, h};
     },
     Back::kPadded},
};

// Curls src into a result of its sides whose rows are padded by `padding`
// bytes, pre-filled with 0xA5.
CurlRows CurlInto(const CurlRows& src, int32_t padding, const CurlOptions& options, int32_t corner, int32_t* total,
                  CurlRenderer render) {
  CurlRows dst(src.width, src.height, src.bottomUp, 0xA5, padding);
  *total = render(src.Displayed(), dst.DisplayedForWriting(), src.width, src.height, corner, options);
  return dst;
}

// Compares two curls of one random source for every variant, corner,
// orientation, row order and result stride. Returns how many differed.
int32_t CompareWithReference(const Shape& shape, uint32_t seed, const std::string& level) {
  int32_t failures = 0;
  for (bool up : {false, true}) {
    CurlRows src(shape.width, shape.height, up, 0, shape.padding);
    src.FillPattern(seed);
    CurlRows same(shape.width, shape.height, up, 0, 4);
    same.FillPattern(seed + 1);
    CurlRows wide(shape.width + 7, shape.height + 2, up, 0, 0);
    wide.FillPattern(seed + 2);
    CurlRows tall(shape.width, shape.height + 3, up, 0, 0);
    tall.FillPattern(seed + 3);
    CurlRows padded(shape.width, shape.height, up, 0, 20);
    padded.FillPattern(seed + 4);
    for (const Variant& variant : kVariants) {
      const CurlRows* backs[] = {nullptr, &same, &wide, &tall, &padded};
      const CurlRows* back = backs[static_cast<int>(variant.background)];
      // The result's rows padded as the source's, or otherwise: a host's new
      // picture need not share the source's stride.
      for (int32_t result_padding : {shape.padding, shape.padding ? 0 : 8}) {
        for (uint8_t horizontal : {0, 1}) {
          for (int32_t corner : {0, 1, 2, 3, 9}) {
            CurlOptions options;
            options.horizontal = horizontal;
            variant.apply(options, shape.width, shape.height);
            if (back) {
              // The background is read at the source's rows: bottom-up storage
              // is reversed over the source's height.
              const SrcPlane stored{back->rows(), back->stride};
              options.background = up ? stored.Reversed(shape.height) : stored;
            }
            ProgressCalls expected_calls, actual_calls;
            int32_t expected_total = 0, actual_total = 0;
            options.progress = SinkRecorder(expected_calls);
            const CurlRows expected =
                CurlInto(src, result_padding, options, corner, &expected_total, &RenderPageCurlRowsReference);
            options.progress = SinkRecorder(actual_calls);
            const CurlRows actual = CurlInto(src, result_padding, options, corner, &actual_total, &RenderPageCurlRows);
            const bool same_bytes = expected.bytes == actual.bytes;
            if (!same_bytes || expected_calls != actual_calls || expected_total != actual_total ||
                !actual.GuardsIntact()) {
              if (++failures <= 5) {
                size_t first = 0;
                while (first < actual.bytes.size() && actual.bytes[first] == expected.bytes[first]) ++first;
                ADD_FAILURE() << level << " " << shape.width << "x" << shape.height << " pad " << shape.padding
                              << " result pad " << result_padding << (up ? " bottom-up" : " top-down") << " "
                              << variant.name
                              << (horizontal ? " horizontal" : "") << " corner " << corner << " seed " << seed
                              << (same_bytes ? " progress differs" : " first differing byte " + std::to_string(first));
              }
            }
          }
        }
      }
    }
  }
  return failures;
}

// The cap outlives a test, so TearDown lifts it to the highest level for whatever runs next. A
// level above the processor's is not skipped here: the test then runs at the level that is active
// under that cap.
class CurlSpans : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override { CapSimdLevel(GetParam()); }
  void TearDown() override { CapSimdLevel(SimdLevel::kAvx512); }
};

TEST_P(CurlSpans, SameBytesAndProgressAsTheReference) {
  uint32_t seed = 1;
  for (const Shape& shape : kShapes) EXPECT_EQ(CompareWithReference(shape, seed++, SimdLevelName(GetParam())), 0);
}

// The sweep writes each span of a line as one run of bytes, in the result
// and the background alike: every line's points lie in one stored row, a
// pixel apart in every plane, for every corner, orientation and selection.
TEST(CurlSpansLines, EveryLineRunsAlongOneStoredRowInEveryStride) {
  const CurlSelection selections[] = {{0, 0, 0, 0}, {2, 1, 9, 6}, {-3, 4, 40, -1}};
  for (const Shape& shape : kShapes) {
    for (bool selected : {false, true}) {
      for (const CurlSelection& selection : selections) {
        if (!selected && &selection != &selections[0]) continue;
        for (uint8_t horizontal : {0, 1}) {
          for (int32_t corner = 0; corner < 4; ++corner) {
            CurlOptions options;
            options.horizontal = horizontal;
            if (selected) options.selection = selection;
            const ptrdiff_t stride = ptrdiff_t{shape.width} * 4;
            const curl::CurlFrame f = curl::SetUpFrame({nullptr, stride}, {nullptr, -stride - 20}, shape.width,
                                                       shape.height, corner, options);
            for (int32_t k = 0; k < curl::SweepLineCount(f); ++k) {
              const curl::FrameLine line = curl::SweepLineOf(f, k);
              int32_t row0, column0, row1, column1;
              curl::MapFramePoint(f, line.v0, line.u0, &row0, &column0);
              const int32_t last = line.points - 1;
              curl::MapFramePoint(f, line.v0 + last * line.dv, line.u0 + last * line.du, &row1, &column1);
              const curl::PlaneLine narrow = curl::PlaneLineOf(f, line, stride);
              const curl::PlaneLine wide = curl::PlaneLineOf(f, line, stride * 3 + 8);
              EXPECT_EQ(row0, row1);
              EXPECT_EQ(column1 - column0, last * narrow.step / 4);
              EXPECT_TRUE(narrow.step == 4 || narrow.step == -4) << narrow.step;
              EXPECT_EQ(narrow.step, wide.step);
              if (HasFailure()) {
                FAIL() << shape.width << "x" << shape.height << (selected ? " selection" : "")
                       << (horizontal ? " horizontal" : "") << " corner " << corner << " line " << k;
              }
            }
          }
        }
      }
    }
  }
}

// Larger frames put more points on the span ends' rounding knife-edges.
TEST_P(CurlSpans, LargeFramesMatchTheReference) {
  const struct {
    int32_t width, height;
    uint8_t horizontal;
  } cases[] = {{640, 480, 0}, {479, 641, 1}, {1021, 97, 0}, {97, 1021, 0}};
  for (const auto& c : cases) {
    CurlRows src(c.width, c.height, true, 0, 4);
    src.FillPattern(c.width);
    for (int32_t corner = 0; corner < 4; ++corner) {
      CurlOptions options;
      options.horizontal = c.horizontal;
      const CurlRows expected = Curl(src, options, corner, nullptr, 0x5A, &RenderPageCurlRowsReference);
      const CurlRows actual = Curl(src, options, corner, nullptr, 0x5A, &RenderPageCurlRows);
      // Comparing inside EXPECT_TRUE keeps the pixel buffers out of the failure message.
      EXPECT_TRUE(expected.bytes == actual.bytes) << c.width << "x" << c.height << " corner " << corner;
    }
  }
}

// The vector levels' spans against one reference render of each case.
// Returns how many levels differed.
int32_t LevelsDifferFromReference(const CurlRows& src, const CurlOptions& options, int32_t corner,
                                  const std::string& name) {
  int32_t failures = 0;
  // Sets and resets the cap itself, so the tests that call this need no fixture. Levels the
  // processor lacks are left out, so a result of 0 speaks only for those it runs.
  for (const LevelDifference& d : DifferencesFromReference(src, options, corner)) {
    if (d.bytes == 0 && d.guardsIntact) continue;
    ++failures;
    ADD_FAILURE() << SimdLevelName(d.level) << " " << name << " corner " << corner << ": " << d.bytes << " bytes differ"
                  << (d.guardsIntact ? "" : ", guard bytes overwritten");
  }
  return failures;
}

// Random sizes up to 1500 x 1500, with random corners, orientations, row
// orders and options: more points on the approximations' knife-edges.
TEST(CurlSpansLarge, RandomSizesMatchTheReference) {
  uint32_t state = 2024;
  // Gives 0 to range - 1; range must not be 0. The lowest 8 bits are dropped because the low bits
  // of such a generator repeat after short periods. Every draw advances the shared state, so
  // adding one changes all later cases.
  const auto next = [&](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>((state >> 8) % range);
  };
  for (int32_t round = 0; round < 6; ++round) {
    const int32_t w = 1 + next(1500), h = 1 + next(1500);
    CurlRows src(w, h, next(2) == 1, 0, 4 * next(3));
    src.FillPattern(state);
    CurlOptions options;
    options.horizontal = static_cast<uint8_t>(next(2));
    // One of -0.3, 0, 0.3, 0.6 and 0.9.
    options.opacity = (next(5) - 1) * 0.3;
    options.curlColor = {static_cast<uint8_t>(next(256)), 255, static_cast<uint8_t>(next(256)), 0};
    // For w = 1000, left is 0 to 999 and right 500 to 1000, so some selections cross. The + 1
    // keeps the range above 0 when a side is 1.
    if (next(2)) options.selection = CurlSelection{next(w), next(h), w - next(w / 2 + 1), h - next(h / 2 + 1)};
    if (next(3) == 0) {
      options.automaticShading = false;
      // Runs from 0 to 1.98. Values above 1 get in because the options are filled directly,
      // without the setter's clamp.
      options.lightness = next(100) / 50.0;
    }
    EXPECT_EQ(LevelsDifferFromReference(src, options, next(4), std::to_string(w) + "x" + std::to_string(h)), 0);
  }
}

// Random small curls, most with a background: a side is 1 to 3 pixels in a
// quarter of the draws, the source unpadded in more than half, and the
// background wider, taller or padded by random amounts, so that a few draws
// in a hundred (counted below) are horizontal frames whose result steps 4 to
// 12 bytes a point over a background of another stride.
TEST(CurlSpansLarge, RandomThinPicturesAndBackgroundsMatchTheReference) {
  uint64_t state = 77;
  const auto next = [&](uint32_t range) {  // the high bits: the low ones of a power-of-two LCG repeat soon
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int32_t>((state >> 33) % range);
  };
  const auto side = [&] { return next(4) == 0 ? 1 + next(3) : 1 + next(70); };
  constexpr int32_t kDraws = 4000;
  int32_t thin_unequal = 0;  // horizontal, 1 to 3 wide and unpadded, a background of another stride
  for (int32_t draw = 0; draw < kDraws; ++draw) {
    // One draw a statement: the order of a call's arguments is the compiler's.
    const int32_t w = side();
    const int32_t h = side();
    const bool up = next(2) == 1;
    const int32_t padding = next(2) ? 0 : 4 * next(4);
    const int32_t back_w = w + (next(2) ? next(9) : 0);
    const int32_t back_h = h + (next(2) ? next(4) : 0);
    const int32_t back_padding = next(2) ? 0 : 4 * next(6);
    CurlRows src(w, h, up, 0, padding);
    src.FillPattern(static_cast<uint32_t>(state));
    CurlRows back(back_w, back_h, up, 0, back_padding);
    back.FillPattern(static_cast<uint32_t>(state) + 1);
    CurlOptions options;
    options.horizontal = static_cast<uint8_t>(next(2));
    options.opacity = (next(5) - 1) * 0.3;
    options.curlColor = {static_cast<uint8_t>(next(256)), 255, static_cast<uint8_t>(next(256)), 0};
    options.backColor = {static_cast<uint8_t>(next(256)), 7, 9, static_cast<uint8_t>(next(256))};
    const bool with_back = next(4) != 0;
    if (with_back) {
      const SrcPlane stored{back.rows(), back.stride};
      options.background = up ? stored.Reversed(h) : stored;
    }
    if (next(4) == 0) options.selection = CurlSelection{next(w), next(h), w - next(w / 2 + 1), h - next(h / 2 + 1)};
    if (next(5) == 0) options.useOriginal = true;
    thin_unequal += options.horizontal && w <= 3 && src.stride == w * 4 && with_back && back.stride != src.stride;
    const int32_t corner = next(4);
    EXPECT_EQ(LevelsDifferFromReference(src, options, corner,
                                        std::to_string(w) + "x" + std::to_string(h) + " draw " + std::to_string(draw)),
              0);
  }
  // The draws must keep meeting the thin horizontal case (about 42 in 1000).
  EXPECT_GE(thin_unequal, 120);
  std::printf("thin horizontal over another stride: %d of %d draws\n", thin_unequal, kDraws);
}

// The full size the bench times, every corner and orientation: a power-of-two
// stride, where a horizontal frame's rows are picture columns.
TEST(CurlSpansLarge, EveryCornerAt4096MatchesTheReference) {
  CurlRows src(4096, 4096, true, 0, 0);
  src.FillPattern(4096);
  for (uint8_t horizontal : {0, 1}) {
    for (int32_t corner = 0; corner < 4; ++corner) {
      CurlOptions options;
      options.horizontal = horizontal;
      EXPECT_EQ(LevelsDifferFromReference(src, options, corner, horizontal ? "4096x4096 horizontal" : "4096x4096"), 0);
    }
  }
}

// A picture large enough that its copies are streamed, under selections
// that leave bytes on every side of the frame, padding included, and with a
// background picture of another stride, whose uncovered runs are streamed.
TEST(CurlSpansLarge, StreamedCopiesUnderASelectionMatchTheReference) {
  CurlRows src(2048, 2049, true, 0, 8);
  src.FillPattern(2048);
  CurlRows back(2051, 2049, true, 0, 0);
  back.FillPattern(2051);
  const CurlSelection selections[] = {{1500, 0, 2048, 2049}, {301, 17, 1799, 2000}};
  for (const CurlSelection& selection : selections) {
    for (uint8_t horizontal : {0, 1}) {
      for (bool background : {false, true}) {
        CurlOptions options;
        options.selection = selection;
        options.horizontal = horizontal;
        if (background) options.background = back.Displayed();
        EXPECT_EQ(LevelsDifferFromReference(src, options, 1,
                                            "2048x2049 left " + std::to_string(selection.left) +
                                                (horizontal ? " horizontal" : "") + (background ? " background" : "")),
                  0);
      }
    }
  }
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, which
// binds what SimdLevelName may return.
std::string LevelName(const ::testing::TestParamInfo<SimdLevel>& info) { return SimdLevelName(info.param); }

// kReference is covered only here, as DifferencesFromReference starts at kSse2.
INSTANTIATE_TEST_SUITE_P(EveryLevel, CurlSpans,
                         ::testing::Values(SimdLevel::kReference, SimdLevel::kSse2, SimdLevel::kSsse3,
                                           SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kAvx512),
                         LevelName);

}  // namespace
