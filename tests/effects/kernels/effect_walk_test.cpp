// The effect walk's addressing: pixel sizes, strides, masks, untouched bytes
// and progress, swept over awkward widths against a per-pixel reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/effect_kernels.h"
#include "tests/support/guarded_rows.h"
#include "tests/support/progress_recorder.h"

namespace {

// Result buffers start out filled with this value. A byte that a kernel has to leave alone, such
// as row padding or the fourth byte of a 32-bit result pixel, must still hold it afterwards.
constexpr uint8_t kUnwritten = 0xA5;

enum class MaskKind { kNone, kColor3, kColor4, kBits };

const char* Name(MaskKind kind) {
  switch (kind) {
    case MaskKind::kNone:
      return "no mask";
    case MaskKind::kColor3:
      return "24-bit mask";
    case MaskKind::kColor4:
      return "32-bit mask";
    case MaskKind::kBits:
      return "bit mask";
  }
  return "?";
}

// Channel-asymmetric, so a swapped byte or pixel shows.
const ColorFilter kOp{90, -40, 13};

struct Shape {
  int32_t width, height, src_bytes, dst_bytes;
  MaskKind mask;
  bool dense = false;  // every plane's rows its pixels alone: the mask as large as the source, strides that agree
};

// Runs the walk on padded buffers and compares every byte of the result
// (padding and the fourth byte included) with a reference written pixel by
// pixel from the stated rules.
void CheckWalk(const Shape& t) {
  SCOPED_TRACE(testing::Message() << "width " << t.width << " height " << t.height << " src " << t.src_bytes
                                  << " dst " << t.dst_bytes << " " << Name(t.mask) << (t.dense ? ", dense" : ""));
  GuardedRows src(t.height, t.width * t.src_bytes + (t.dense ? 0 : 3), 0);
  src.FillPattern(static_cast<uint32_t>(t.width * 31 + t.src_bytes));
  GuardedRows dst(t.height, t.width * t.dst_bytes + (t.dense ? 0 : 5), kUnwritten);
  GuardedRows expected = dst;

  // Masks are larger than the source (extra columns and rows are ignored),
  // or when dense its size exactly.
  const int32_t mask_bytes = t.mask == MaskKind::kColor3 ? 3 : 4;
  const ptrdiff_t mask_stride =
      t.dense ? (t.mask == MaskKind::kBits ? (t.width + 7) / 8 : t.width * mask_bytes)
              : (t.mask == MaskKind::kBits ? (t.width + 2 + 31) / 32 * 4 + 1 : (t.width + 2) * mask_bytes + 1);
  GuardedRows mask(t.height + (t.dense ? 0 : 1), mask_stride, 0);
  mask.FillPattern(static_cast<uint32_t>(t.width + 7 + (t.height - 1) * 1000 + (t.dense ? 500 : 0)));
  // Some all-zero mask pixels, to take the pass-through branch of the mix
  // (a bit mask keeps its random bits: they already pick both sides).
  for (int32_t r = 0; r < t.height && t.mask != MaskKind::kBits; r += 2) {
    for (int32_t k = 0; k < mask_bytes; ++k) mask.PixelAt(0, r, mask_bytes)[k] = 0;
  }

  for (int32_t r = 0; r < t.height; ++r) {
    for (int32_t x = 0; x < t.width; ++x) {
      const uint8_t* s = src.PixelAt(x, r, t.src_bytes);
      uint8_t* d = expected.PixelAt(x, r, t.dst_bytes);
      uint8_t e[3];
      kOp(s, e);
      switch (t.mask) {
        case MaskKind::kNone:
          d[0] = e[0], d[1] = e[1], d[2] = e[2];
          break;
        case MaskKind::kColor3:
        case MaskKind::kColor4:
          MaskMix(e, s, mask.PixelAt(x, r, mask_bytes), d);
          break;
        case MaskKind::kBits: {
          const bool set = (mask.rows()[r * mask_stride + x / 8] >> (7 - x % 8)) & 1;
          const uint8_t* from = set ? e : s;
          d[0] = from[0], d[1] = from[1], d[2] = from[2];
          break;
        }
      }
    }
  }

  switch (t.mask) {
    case MaskKind::kNone:
      EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, t.width, t.height, t.src_bytes, t.dst_bytes, kOp,
                 ProgressSink{});
      break;
    case MaskKind::kColor3:
    case MaskKind::kColor4:
      EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, t.width, t.height, t.src_bytes, t.dst_bytes,
                 ColorMaskRows{mask.rows(), mask_stride, mask_bytes}, kOp, ProgressSink{});
      break;
    case MaskKind::kBits:
      EffectWalk(src.rows(), src.stride, dst.rows(), dst.stride, t.width, t.height, t.src_bytes, t.dst_bytes,
                 BitMaskRows{mask.rows(), mask_stride}, kOp, ProgressSink{});
      break;
  }

  EXPECT_TRUE(dst.GuardsIntact());
  for (size_t i = 0; i < dst.size(); ++i) {
    ASSERT_EQ(dst.rows()[i], expected.rows()[i]) << "byte " << i % dst.stride << " of row " << i / dst.stride;
  }
}

// Rows 1 to 3 high, padded (every stride its own) or of their pixels alone
// (the source's and the result's strides agree where their pixel sizes do,
// and a mask's differs or not): whatever the strides, each pixel is found
// in its own row of every plane.
TEST(EffectWalk, SweepOfWidthsPixelSizesAndMasks) {
  for (int32_t width : {1, 2, 3, 7, 8, 9}) {
    for (int32_t height : {1, 2, 3}) {
      for (int32_t src_bytes : {3, 4}) {
        for (int32_t dst_bytes : {3, 4}) {
          for (MaskKind mask : {MaskKind::kNone, MaskKind::kColor3, MaskKind::kColor4, MaskKind::kBits}) {
            for (bool dense : {false, true}) CheckWalk(Shape{width, height, src_bytes, dst_bytes, mask, dense});
          }
        }
      }
    }
  }
}

TEST(EffectWalk, ReportsEveryTwentiethStoredRow) {
  struct Case {
    int32_t height;
    // Each entry is a row index and the height. Height 20 has rows 0 to 19 and so reports only row
    // 0, while height 21 also reaches row 20.
    ProgressCalls expected;
  } cases[] = {
      {45, {{0, 45}, {20, 45}, {40, 45}}},
      {1, {{0, 1}}},
      {20, {{0, 20}}},
      {21, {{0, 21}, {20, 21}}},
  };
  for (const Case& c : cases) {
    GuardedRows src(c.height, 8, 10);
    GuardedRows dst(c.height, 8, 0);
    GuardedRows mask(c.height, 8, 0);
    ProgressCalls plain, masked;
    EffectWalk(src.rows(), 8, dst.rows(), 8, 2, c.height, 4, 4, Invert{}, SinkRecorder(plain));
    EffectWalk(src.rows(), 8, dst.rows(), 8, 2, c.height, 4, 4, ColorMaskRows{mask.rows(), 8, 4}, Invert{},
               SinkRecorder(masked));
    EXPECT_EQ(plain, c.expected) << "height " << c.height;
    EXPECT_EQ(masked, c.expected) << "height " << c.height;
  }
}

TEST(InvertRows1, FlipsEveryByteOfTheRowPaddingIncluded) {
  for (int32_t width : {1, 2, 3, 7, 8, 9, 33}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    // Rows are padded to whole 32-bit words: width 33 gives 8 bytes, of which 31 bits are padding
    // that must be flipped too.
    const ptrdiff_t stride = (width + 31) / 32 * 4;
    const int32_t height = 3;
    GuardedRows src(height, stride, 0);
    src.FillPattern(static_cast<uint32_t>(width));
    GuardedRows dst(height, stride, kUnwritten);
    InvertRows1(src.rows(), stride, dst.rows(), stride, static_cast<size_t>(stride), height, ProgressSink{});
    for (size_t i = 0; i < src.size(); ++i) {
      // The complement of a uint8_t is an int, so ~0x0F is -16. Without the cast back to 0xF0 the
      // comparison could not succeed.
      ASSERT_EQ(dst.rows()[i], static_cast<uint8_t>(~src.rows()[i])) << "byte " << i;
    }
    // Inverting the result once more must give back the source.
    GuardedRows twice(height, stride, kUnwritten);
    InvertRows1(dst.rows(), stride, twice.rows(), stride, static_cast<size_t>(stride), height, ProgressSink{});
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(twice.rows()[i], src.rows()[i]);
    EXPECT_TRUE(dst.GuardsIntact());
    EXPECT_TRUE(twice.GuardsIntact());
  }
}

TEST(InvertRows1, WritesOnlyTheGivenRowBytesAndReports) {
  // A result with a wider stride than the source: only the source's row
  // bytes are written, the rest of each result row keeps its value.
  GuardedRows src(45, 4, 0x0F);
  GuardedRows dst(45, 8, kUnwritten);
  ProgressCalls log;
  // The 4 after the two strides is the number of bytes to write in each row. It is passed
  // separately because here it equals the source stride but only half the result stride.
  InvertRows1(src.rows(), 4, dst.rows(), 8, 4, 45, SinkRecorder(log));
  for (int32_t r = 0; r < 45; ++r) {
    for (int32_t i = 0; i < 8; ++i) {
      ASSERT_EQ(dst.rows()[r * 8 + i], i < 4 ? 0xF0 : kUnwritten) << r << "," << i;
    }
  }
  EXPECT_EQ(log, (ProgressCalls{{0, 45}, {20, 45}, {40, 45}}));
  EXPECT_TRUE(dst.GuardsIntact());
}

}  // namespace
