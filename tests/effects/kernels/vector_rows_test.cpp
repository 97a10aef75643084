// Every vector path of the effects against the plain rows, byte for byte:
// the result of each call at each dispatch level this processor runs is
// compared with the same call capped to the plain rows, guard zones, row
// padding and the fourth byte included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effect_kernels.h"
#include "frame/simd_level.h"
#include "tests/support/guarded_rows.h"
#include "tests/support/misaligned_call.h"
#include "tests/support/progress_recorder.h"

namespace {

constexpr uint8_t kUnwritten = 0xA5;

// The levels above the plain rows that this machine runs.
std::vector<SimdLevel> VectorLevels() {
  std::vector<SimdLevel> levels;
  for (int k = static_cast<int>(SimdLevel::kSse2); k <= static_cast<int>(DetectedSimdLevel()); ++k)
    levels.push_back(static_cast<SimdLevel>(k));
  return levels;
}

// Runs `call` once with the plain rows and once per vector level, each time
// into a fresh copy of `blank`, and expects the same bytes every time.
template <class Call>
void ExpectSameAtEveryLevel(const GuardedRows& blank, const std::string& what, Call call) {
  GuardedRows expected = blank;
  CapSimdLevel(SimdLevel::kReference);
  call(expected);
  ASSERT_TRUE(expected.GuardsIntact()) << what;
  for (SimdLevel level : VectorLevels()) {
    GuardedRows got = blank;
    CapSimdLevel(level);
    call(got);
    CapSimdLevel(SimdLevel::kAvx512);
    const auto first = std::mismatch(got.bytes.begin(), got.bytes.end(), expected.bytes.begin());
    ASSERT_TRUE(first.first == got.bytes.end())
        << what << " at " << SimdLevelName(level) << ": byte " << (first.first - got.bytes.begin())
        << " of the buffer (guard " << kGuardBytes << ", stride " << blank.stride << ") is " << int(*first.first)
        << ", plain rows give " << int(*first.second);
  }
  CapSimdLevel(SimdLevel::kAvx512);
}

// A plane of a GuardedRows in stored order or walked from its last row.
struct Plane {
  uint8_t* row0;
  ptrdiff_t stride;
};
Plane PlaneOf(GuardedRows& rows, bool reversed) {
  if (!reversed) return {rows.rows(), rows.stride};
  return {rows.row(rows.height - 1), -rows.stride};
}

enum class MaskKind { kNone, kColor3, kColor4, kBits };
constexpr MaskKind kMaskKinds[] = {MaskKind::kNone, MaskKind::kColor3, MaskKind::kColor4, MaskKind::kBits};

// Random rows whose colour masks hold black pixels (bytes 0-2 zero, byte 3
// not) at every third pixel, so that the mix's pass-through is taken too,
// and beside them pixels with one colour byte alone set (byte 0, 1 or 2 in
// turn), which are not black. Padded rows, or with `dense` rows of their
// pixels alone.
GuardedRows MaskRows(MaskKind kind, int32_t width, int32_t height, uint32_t seed, bool dense = false) {
  const int32_t bytes = kind == MaskKind::kColor3 ? 3 : 4;
  const ptrdiff_t stride = (kind == MaskKind::kBits ? (width + 7) / 8 + 3 : width * bytes + 2) - (dense ? (kind == MaskKind::kBits ? 3 : 2) : 0);
  GuardedRows mask(height, stride, 0);
  mask.FillPattern(seed);
  if (kind == MaskKind::kColor3 || kind == MaskKind::kColor4) {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = r % 3; x < width; x += 3) {
        std::memset(mask.PixelAt(x, r, bytes), 0, 3);
        if (x + 1 < width) {
          uint8_t* next = mask.PixelAt(x + 1, r, bytes);
          const int32_t kept = x / 3 % 3;
          for (int32_t j = 0; j < 3; ++j) next[j] = j == kept ? static_cast<uint8_t>(next[j] | 1) : 0;
        }
      }
  }
  return mask;
}

struct ToneShape {
  int32_t width, height, bytes;
  MaskKind mask;
  int order;  // 0: stored order; 1: every plane reversed; 2: the source alone reversed
  bool dense = false;  // every plane's rows their pixels alone, so that some strides agree
};

template <class Op>
void CheckTone(const ToneShape& t, const Op& op, const std::string& name) {
  const std::string what = name + " width " + std::to_string(t.width) + " height " + std::to_string(t.height) +
                           " bytes " + std::to_string(t.bytes) + " mask " + std::to_string(static_cast<int>(t.mask)) +
                           " order " + std::to_string(t.order) + (t.dense ? " dense" : "");
  const uint32_t seed = static_cast<uint32_t>(t.width * 131 + t.bytes * 7 + static_cast<int>(t.mask));
  GuardedRows src(t.height, t.width * t.bytes + (t.dense ? 0 : 1 + t.width % 5), 0);
  src.FillPattern(seed);
  // Some gray pixels: their luminance sums are multiples of 10000.
  for (int32_t r = 0; r < t.height; ++r)
    for (int32_t x = r % 7; x < t.width; x += 7) {
      uint8_t* p = src.PixelAt(x, r, t.bytes);
      p[1] = p[2] = p[0];
    }
  GuardedRows mask = MaskRows(t.mask, t.width, t.height, seed + 1, t.dense);
  const GuardedRows blank(t.height, t.width * t.bytes + (t.dense ? 0 : 3), kUnwritten,
                          static_cast<size_t>(t.width * t.bytes));
  const Plane s = PlaneOf(src, t.order != 0);
  const Plane m = PlaneOf(mask, t.order == 1);
  ExpectSameAtEveryLevel(blank, what, [&](GuardedRows& dst) {
    const Plane d = PlaneOf(dst, t.order == 1);
    switch (t.mask) {
      case MaskKind::kNone:
        EffectWalk(s.row0, s.stride, d.row0, d.stride, t.width, t.height, t.bytes, t.bytes, op, ProgressSink{});
        break;
      case MaskKind::kColor3:
      case MaskKind::kColor4:
        EffectWalk(s.row0, s.stride, d.row0, d.stride, t.width, t.height, t.bytes, t.bytes,
                   ColorMaskRows{m.row0, m.stride, t.mask == MaskKind::kColor3 ? 3 : 4}, op, ProgressSink{});
        break;
      case MaskKind::kBits:
        EffectWalk(s.row0, s.stride, d.row0, d.stride, t.width, t.height, t.bytes, t.bytes,
                   BitMaskRows{m.row0, m.stride}, op, ProgressSink{});
        break;
    }
    EXPECT_TRUE(dst.PaddingHolds(kUnwritten)) << what;
  });
}

// Every operation with its extreme and ordinary parameters, for one shape.
void CheckEveryTone(const ToneShape& t) {
  CheckTone(t, Invert{}, "invert");
  CheckTone(t, GrayLuminance{}, "luminance");
  CheckTone(t, GrayAverage{}, "average");
  CheckTone(t, GrayWeighted342{}, "3-4-2");
  for (int32_t v : {-255, -254, -1, 0, 1, 37, 254, 255}) CheckTone(t, Brightness{v}, "brightness " + std::to_string(v));
  for (int32_t v : {-100, -99, -37, -1, 0, 1, 30, 99, 100}) CheckTone(t, Contrast(v), "contrast " + std::to_string(v));
  const ColorFilter filters[] = {{255, -255, 0}, {-255, 255, 1}, {90, -40, 13}, {-1, 0, 254}, {0, 0, 0}};
  for (const ColorFilter& f : filters) {
    CheckTone(t, f, "filter " + std::to_string(f.red) + "," + std::to_string(f.green) + "," + std::to_string(f.blue));
  }
}

TEST(EffectVectorRows, MatchThePlainRowsOverWidthsMasksStridesAndRowOrders) {
  for (int32_t width = 1; width <= 67; ++width) {
    for (int32_t bytes : {4, 3}) {
      for (MaskKind mask : kMaskKinds) {
        CheckEveryTone(ToneShape{width, width % 2 ? 3 : 1, bytes, mask, width % 3});
      }
    }
  }
}

TEST(EffectVectorRows, GrayOfEveryColourMatchesThePlainRows) {
  // All 2^24 colours once each, in pixels of 4 and of 3 bytes, so that every
  // channel sum the divisions meet occurs (every multiple of the luminance's
  // divisor and its neighbours among them), alone and under a colour mask
  // with black pixels whose rows are longer than the result's.
  const int32_t side = 4096;
  for (int32_t bytes : {4, 3}) {
    GuardedRows src(side, side * bytes, 0);
    for (int32_t r = 0; r < side; ++r)
      for (int32_t x = 0; x < side; ++x) {
        const uint32_t colour = static_cast<uint32_t>(r) * side + static_cast<uint32_t>(x);
        uint8_t* p = src.PixelAt(x, r, bytes);
        p[0] = static_cast<uint8_t>(colour), p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour >> 16);
        if (bytes == 4) p[3] = static_cast<uint8_t>(x);
      }
    const GuardedRows mask = MaskRows(bytes == 3 ? MaskKind::kColor3 : MaskKind::kColor4, side, side, 5);
    const GuardedRows blank(side, side * bytes, kUnwritten);
    auto check = [&](const auto& op, const std::string& name) {
      ExpectSameAtEveryLevel(blank, name + " bytes " + std::to_string(bytes), [&](GuardedRows& dst) {
        EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, side, side, bytes, bytes, op, ProgressSink{});
      });
      ExpectSameAtEveryLevel(blank, name + " masked, bytes " + std::to_string(bytes), [&](GuardedRows& dst) {
        EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, side, side, bytes, bytes,
                   ColorMaskRows{mask.rows(), mask.stride, bytes}, op, ProgressSink{});
      });
    };
    check(GrayLuminance{}, "luminance");
    check(GrayAverage{}, "average");
    check(GrayWeighted342{}, "3-4-2");
  }
}

TEST(EffectVectorRows, ContrastOfEveryByteAtEveryValue) {
  // One row and five rows, each of 256 pixels or more: worth the search for
  // the integer form, which every value has, and the vector rows work in it.
  GuardedRows src(5, 256 * 4, 0);
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t x = 0; x < 256 * 4; ++x) src.row(r)[x] = static_cast<uint8_t>(x / 4 + (x % 4 + r) * 64);
  for (int32_t value = -100; value <= 100; ++value) {
    EXPECT_TRUE(FixedContrastFor(Contrast(value)).exact) << value;
    for (int32_t bytes : {4, 3}) {
      for (int32_t height : {1, 5}) {
        const int32_t width = 256 * 4 / bytes;
        const GuardedRows blank(height, width * bytes, kUnwritten);
        ExpectSameAtEveryLevel(blank, "contrast " + std::to_string(value), [&](GuardedRows& dst) {
          EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, width, height, bytes, bytes, Contrast(value),
                     ProgressSink{});
        });
      }
    }
  }
}

TEST(EffectVectorRows, ReportsAsThePlainRowsDo) {
  GuardedRows src(45, 67 * 4, 10);
  GuardedRows mask(45, 67 * 4, 0);
  ProgressCalls plain, masked, bits;
  const ProgressCalls expected{{0, 45}, {20, 45}, {40, 45}};
  for (SimdLevel level : VectorLevels()) {
    CapSimdLevel(level);
    GuardedRows dst(45, 67 * 4, 0);
    plain.clear(), masked.clear(), bits.clear();
    EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, 67, 45, 4, 4, Contrast(20), SinkRecorder(plain));
    EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, 67, 45, 4, 4, ColorMaskRows{mask.rows(), mask.stride, 4},
               Invert{}, SinkRecorder(masked));
    InvertRows1(src.rows(), src.stride, dst.rows(), dst.stride, 9, 45, SinkRecorder(bits));
    EXPECT_EQ(plain, expected) << SimdLevelName(level);
    EXPECT_EQ(masked, expected) << SimdLevelName(level);
    EXPECT_EQ(bits, expected) << SimdLevelName(level);
  }
  CapSimdLevel(SimdLevel::kAvx512);
}

TEST(InvertRows1VectorRows, MatchThePlainRows) {
  for (int32_t row_bytes = 1; row_bytes <= 67; ++row_bytes) {
    GuardedRows src(3, row_bytes + 2, 0);
    src.FillPattern(static_cast<uint32_t>(row_bytes));
    const GuardedRows blank(3, row_bytes + 5, kUnwritten, static_cast<size_t>(row_bytes));
    for (bool reversed : {false, true}) {
      const Plane s = PlaneOf(src, reversed);
      ExpectSameAtEveryLevel(blank, "row bytes " + std::to_string(row_bytes), [&](GuardedRows& dst) {
        InvertRows1(s.row0, s.stride, dst.rows(), dst.stride, static_cast<size_t>(row_bytes), 3, ProgressSink{});
        EXPECT_TRUE(dst.PaddingHolds(kUnwritten));
      });
    }
  }
}

// Pictures 1 to 3 pixels wide and high, each plane padded (every stride its
// own) or of its pixels alone (the strides of equal rows agree), in every
// row order.
TEST(EffectVectorRows, ThinPicturesMatchThePlainRows) {
  for (int32_t width = 1; width <= 3; ++width)
    for (int32_t height = 1; height <= 3; ++height)
      for (int32_t bytes : {4, 3})
        for (MaskKind mask : kMaskKinds)
          for (int order = 0; order < 3; ++order)
            for (bool dense : {false, true}) CheckEveryTone(ToneShape{width, height, bytes, mask, order, dense});
}

// 32-bit results whose rows start at every byte of a 64-byte line, so that
// the wide rows' first and last steps, stored under pixel masks around the
// whole lines, meet every split, with every way of keeping byte 3 (no mask,
// a colour mask, a 1-bit mask).
TEST(EffectVectorRows, ResultRowsStartingAtEveryByteOfALineMatchThePlainRows) {
  for (int32_t start = 0; start < 64; ++start) {
    for (int32_t width : {16, 17, 31, 33, 50}) {
      const uint32_t seed = static_cast<uint32_t>(start * 67 + width);
      GuardedRows src(2, width * 4 + 5, 0);
      src.FillPattern(seed);
      const GuardedRows colour = MaskRows(MaskKind::kColor4, width, 2, seed + 1);
      const GuardedRows bits = MaskRows(MaskKind::kBits, width, 2, seed + 2);
      const GuardedRows blank(2, width * 4 + 64, kUnwritten);
      const std::string what = "start " + std::to_string(start) + " width " + std::to_string(width);
      auto check = [&](const auto& op, const std::string& name) {
        ExpectSameAtEveryLevel(blank, what + " " + name, [&](GuardedRows& dst) {
          EffectWalk(src.rows(), src.stride, dst.rows() + start, dst.stride, width, 2, 4, 4, op, ProgressSink{});
        });
        ExpectSameAtEveryLevel(blank, what + " " + name + " colour mask", [&](GuardedRows& dst) {
          EffectWalk(src.rows(), src.stride, dst.rows() + start, dst.stride, width, 2, 4, 4,
                     ColorMaskRows{colour.rows(), colour.stride, 4}, op, ProgressSink{});
        });
        ExpectSameAtEveryLevel(blank, what + " " + name + " 1-bit mask", [&](GuardedRows& dst) {
          EffectWalk(src.rows(), src.stride, dst.rows() + start, dst.stride, width, 2, 4, 4,
                     BitMaskRows{bits.rows(), bits.stride}, op, ProgressSink{});
        });
      };
      check(GrayLuminance{}, "luminance");
      check(GrayWeighted342{}, "3-4-2");
      check(Contrast(30), "contrast");
      check(Brightness{40}, "brightness");
    }
  }
}

// ---- Blend ---------------------------------------------------------------------------

enum class FillMask { kNone, kWeights, kBits, kBitsFlipped };

struct BlendShape {
  int32_t width, height, bytes;
  int32_t x, y;  // fill origin over the source
  FillMask mask;
  double opacity;
  bool reversed;  // source and result walked from their last stored row
  int32_t fillWidth = 0, fillHeight = 0;  // 0: 9 columns and 1 row more than the source
  bool dense = false;                     // every plane's rows their pixels alone
};

void CheckBlend(const BlendShape& t) {
  const std::string what = "blend width " + std::to_string(t.width) + " bytes " + std::to_string(t.bytes) + " at " +
                           std::to_string(t.x) + "," + std::to_string(t.y) + " mask " +
                           std::to_string(static_cast<int>(t.mask)) + " opacity " + std::to_string(t.opacity) +
                           " height " + std::to_string(t.height) + " fill " + std::to_string(t.fillWidth) + "x" +
                           std::to_string(t.fillHeight) + (t.dense ? " dense" : "");
  const int32_t fill_w = t.fillWidth ? t.fillWidth : t.width + 9, fill_h = t.fillHeight ? t.fillHeight : t.height + 1;
  const uint32_t seed = static_cast<uint32_t>(t.width * 17 + t.x);
  const int32_t pad = t.dense ? 0 : 1;  // 2, 1, 3, 1 and 5 bytes, or none
  GuardedRows src(t.height, t.width * t.bytes + 2 * pad, 0);
  src.FillPattern(seed);
  GuardedRows fill(fill_h, fill_w * t.bytes + pad, 0);
  fill.FillPattern(seed + 1);
  // Weight byte 2 runs through 0, 255 and values between.
  GuardedRows weights(fill_h, fill_w * 4 + 3 * pad, 0);
  weights.FillPattern(seed + 2);
  for (int32_t r = 0; r < fill_h; ++r)
    for (int32_t c = 0; c < fill_w; ++c)
      if (c % 4 < 2) weights.PixelAt(c, r, 4)[2] = c % 4 == 0 ? 0 : 255;
  GuardedRows bits(fill_h, (fill_w + 7) / 8 + pad, 0);
  bits.FillPattern(seed + 3);
  BlendMask mask;
  if (t.mask == FillMask::kWeights) mask = WeightMask32(weights.rows(), weights.stride);
  if (t.mask == FillMask::kBits || t.mask == FillMask::kBitsFlipped)
    mask = BitMask1(bits.rows(), bits.stride, fill_h, t.mask == FillMask::kBitsFlipped);
  const BlendRegion region = ClipBlend(t.width, t.height, t.x, t.y, fill_w, fill_h);
  // The result starts as a copy of the source, as the glue leaves it when it copies.
  GuardedRows blank(t.height, t.width * t.bytes + 5 * pad, kUnwritten, static_cast<size_t>(t.width * t.bytes));
  for (int32_t r = 0; r < t.height; ++r) std::memcpy(blank.row(r), src.row(r), static_cast<size_t>(t.width * t.bytes));
  const Plane s = PlaneOf(src, t.reversed);
  ExpectSameAtEveryLevel(blank, what, [&](GuardedRows& dst) {
    const Plane d = PlaneOf(dst, t.reversed);
    BlendRows(s.row0, s.stride, d.row0, d.stride, fill.rows(), fill.stride, t.bytes, region, BlendWeightsFor(t.opacity),
              mask, ProgressSink{});
    EXPECT_TRUE(dst.PaddingHolds(kUnwritten)) << what;
  });
  // The copy and the blend in one pass, into a result not yet written, give
  // the bytes of the blend over the copy.
  GuardedRows over_copy = blank;
  CapSimdLevel(SimdLevel::kReference);
  {
    const Plane d = PlaneOf(over_copy, t.reversed);
    BlendRows(s.row0, s.stride, d.row0, d.stride, fill.rows(), fill.stride, t.bytes, region, BlendWeightsFor(t.opacity),
              mask, ProgressSink{});
  }
  const GuardedRows unwritten(t.height, blank.stride, kUnwritten, blank.rowBytes);
  std::vector<SimdLevel> levels = VectorLevels();
  levels.push_back(SimdLevel::kReference);
  for (SimdLevel level : levels) {
    GuardedRows got = unwritten;
    CapSimdLevel(level);
    const Plane d = PlaneOf(got, t.reversed);
    BlendOverCopyRows(s.row0, s.stride, d.row0, d.stride, t.width, t.height, fill.rows(), fill.stride, t.bytes, region,
                      BlendWeightsFor(t.opacity), mask, ProgressSink{});
    CapSimdLevel(SimdLevel::kAvx512);
    ASSERT_EQ(got.bytes, over_copy.bytes) << what << " in one pass at " << SimdLevelName(level);
  }
}

TEST(BlendOverCopyRows, ReportsAsTheBlendAfterTheCopyDoes) {
  struct Case {
    int32_t y, sh;
  } cases[] = {{5, 40}, {0, 45}, {-3, 25}, {50, 10}, {44, 1}, {INT32_MAX, 1}};
  GuardedRows src(45, 8, 1);
  GuardedRows fill(45, 8, 2);
  for (const Case& c : cases) {
    const BlendRegion region = ClipBlend(2, 45, 0, c.y, 2, c.sh);
    GuardedRows two_pass(45, 8, 0), one_pass(45, 8, 0);
    ProgressCalls expected, got;
    CopyRows(src.rows(), 8, two_pass.rows(), 8, 8, 45);
    BlendRows(src.rows(), 8, two_pass.rows(), 8, fill.rows(), 8, 4, region, BlendWeightsFor(0.3), BlendMask{},
              SinkRecorder(expected));
    BlendOverCopyRows(src.rows(), 8, one_pass.rows(), 8, 2, 45, fill.rows(), 8, 4, region, BlendWeightsFor(0.3),
                      BlendMask{}, SinkRecorder(got));
    EXPECT_EQ(got, expected) << "y " << c.y;
    EXPECT_EQ(one_pass.bytes, two_pass.bytes) << "y " << c.y;
  }
}

TEST(BlendVectorRows, MatchThePlainRowsOverWidthsOffsetsMasksAndWeights) {
  for (int32_t width = 1; width <= 67; ++width) {
    for (int32_t bytes : {4, 3}) {
      for (FillMask mask : {FillMask::kNone, FillMask::kWeights, FillMask::kBits, FillMask::kBitsFlipped}) {
        if (bytes == 3 && mask == FillMask::kWeights) continue;  // a weight mask is 32-bit, the fill may be 24
        // x < 0 starts the fill at column -x: the bit mask at every bit position.
        for (int32_t x : {0, -3, -5, 2}) {
          for (double opacity : {0.0, 0.3, 0.5, 0.999, 1.0}) {
            CheckBlend(BlendShape{width, width % 2 ? 3 : 1, bytes, x, x == 2 ? 1 : -1, mask, opacity, width % 3 == 1});
          }
        }
      }
    }
  }
}

// Sources 1 to 3 pixels wide and high under fills narrower, as wide and
// wider, shorter and taller, at offsets on and off the source, with padded
// rows (every stride its own) or rows of their pixels alone.
TEST(BlendVectorRows, ThinPicturesAndFillsOfEverySideMatchThePlainRows) {
  for (int32_t width = 1; width <= 3; ++width)
    for (int32_t height = 1; height <= 3; ++height)
      for (int32_t bytes : {4, 3})
        for (FillMask mask : {FillMask::kNone, FillMask::kWeights, FillMask::kBits, FillMask::kBitsFlipped}) {
          if (bytes == 3 && mask == FillMask::kWeights) continue;
          for (int32_t fill_w : {1, width, width + 2})
            for (int32_t fill_h : {1, height, height + 2})
              for (int32_t x : {0, -1, 1})
                for (bool dense : {false, true})
                  CheckBlend(BlendShape{width, height, bytes, x, x == 1 ? 1 : 0, mask, 0.3, (width + height) % 2 == 0,
                                        fill_w, fill_h, dense});
        }
}

// Results of 16 MiB and more take rows that stream them; rows whose starts
// fall at every offset from a 64-byte line, the region starting off the
// first column, both weight forms, both row orders.
TEST(BlendVectorRows, ResultsLargeEnoughToStreamMatchThePlainRows) {
  for (int32_t bytes : {3, 4})
    for (double opacity : {0.3, 1.0})
      CheckBlend(BlendShape{2051, 2800, bytes, 2, 1, FillMask::kNone, opacity, opacity == 1.0});
}

// A 1-bit mask whose rows carry no padding (a width of whole 32-bit words)
// and that ends with its last row, alone in its allocation: no row of any
// level reads a byte past it, or before it when walked from its last row
// (the sanitizer leg sees every such read), and every level gives the plain
// rows' bytes.
TEST(BitMaskVectorRows, AMaskWithoutRowPaddingIsReadWithinItsRows) {
  for (int32_t width : {32, 64, 96}) {
    for (bool flipped : {false, true}) {
      const std::string what = "mask width " + std::to_string(width) + (flipped ? ", flipped" : "");
      constexpr int32_t k_h = 3;
      const ptrdiff_t mask_stride = width / 8;
      std::vector<uint8_t> bits(static_cast<size_t>(mask_stride * k_h));
      for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 73 + 5);
      for (int32_t bytes : {4, 3}) {
        GuardedRows src(k_h, width * bytes + 2, 0);
        src.FillPattern(static_cast<uint32_t>(width + bytes));
        GuardedRows fill(k_h, width * bytes, 0);
        fill.FillPattern(static_cast<uint32_t>(width * 3 + bytes));
        const GuardedRows blank(k_h, width * bytes + 5, kUnwritten, static_cast<size_t>(width * bytes));
        const BlendRegion region = ClipBlend(width, k_h, 0, 0, width, k_h);
        ExpectSameAtEveryLevel(blank, "blend, " + what, [&](GuardedRows& dst) {
          BlendRows(src.rows(), src.stride, dst.rows(), dst.stride, fill.rows(), fill.stride, bytes, region,
                    BlendWeightsFor(0.5), BitMask1(bits.data(), mask_stride, k_h, flipped), ProgressSink{});
        });
        const uint8_t* mask_row0 = flipped ? bits.data() + mask_stride * (k_h - 1) : bits.data();
        ExpectSameAtEveryLevel(blank, "masked invert, " + what, [&](GuardedRows& dst) {
          EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, width, k_h, bytes, bytes,
                     BitMaskRows{mask_row0, flipped ? -mask_stride : mask_stride}, Invert{}, ProgressSink{});
        });
      }
    }
  }
}

#if defined(__i386__)
// The host may call with a stack aligned to 4 bytes only: the widest rows
// must still run (GCC realigns each frame that keeps vectors on the stack).
struct MisalignedCall {
  const GuardedRows* src;
  GuardedRows* dst;
};
void RunWidest(void* context) {
  auto* c = static_cast<MisalignedCall*>(context);
  EffectWalk(c->src->rows(), c->src->stride, c->dst->rows(), c->dst->stride, 67, 3, 4, 4,
             ColorMaskRows{c->src->rows(), c->src->stride, 4}, Contrast(30), ProgressSink{});
  EffectWalk(c->src->rows(), c->src->stride, c->dst->rows(), c->dst->stride, 67, 3, 3, 3,
             ColorMaskRows{c->src->rows(), c->src->stride, 3}, GrayLuminance{}, ProgressSink{});
  BlendRows(c->src->rows(), c->src->stride, c->dst->rows(), c->dst->stride, c->src->rows(), c->src->stride, 4,
            ClipBlend(67, 3, 0, 0, 67, 3), BlendWeightsFor(0.3), WeightMask32(c->src->rows(), c->src->stride),
            ProgressSink{});
}
TEST(EffectVectorRows, RunWithAStackAlignedToFourBytes) {
  GuardedRows src(3, 67 * 4, 0);
  src.FillPattern(9);
  GuardedRows expected(3, 67 * 4, kUnwritten);
  GuardedRows got = expected;
  MisalignedCall plain{&src, &expected};
  CapSimdLevel(SimdLevel::kReference);
  RunWidest(&plain);
  CapSimdLevel(SimdLevel::kAvx512);
  MisalignedCall widest{&src, &got};
  CallWithStackOffBy4(&RunWidest, &widest);
  EXPECT_EQ(got.bytes, expected.bytes);
}
#endif

}  // namespace
