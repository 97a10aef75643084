// Blend kernel: weights, clipping, the copy rule, fill masks and progress,
// checked against a reference that pairs pixels by position alone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "effects/effect_kernels.h"
#include "tests/support/guarded_rows.h"
#include "tests/support/progress_recorder.h"

namespace {

// Tests the blend kernel on small guarded pixel buffers. The first tests pin the parts a blend is
// built from: opacity to integer weights, requested size to used fill size, the decision to copy
// the source first, and clipping to a region. CheckBlend then chains them in working order
// (extents, weights, optional copy, clip, blend) and compares each result byte with a plain
// per-pixel reference. Two sweeps feed it offsets, sizes, pixel widths and masks. The last tests
// cover the blend without a copy and the progress reports. Result buffers mostly start as
// kUnwritten, so a byte written by mistake shows.
constexpr uint8_t kUnwritten = 0xA5;

TEST(BlendWeights, OpacityClampAndTruncation) {
  struct Case {
    double opacity;
    int32_t u, w;
  } cases[] = {
      {0.3, 179, 76}, {0.5, 128, 128}, {1.0, 0, 256}, {0.0, 256, 0},  {2.0, 0, 256},
      {-1.0, 256, 0}, {0.999, 0, 255}, {NAN, 256, 0}, {0.1, 230, 25},  // 230.4 and 25.6, both truncated: 255 in all
  };
  // Both weights are truncated separately, so they may sum to 255: 0.3 gives 179.2 and 76.8, hence
  // 179 and 76. Opacity outside 0 to 1 is clamped, and NaN counts as 0, leaving the source at full
  // weight.
  for (const Case& c : cases) {
    const BlendWeights got = BlendWeightsFor(c.opacity);
    EXPECT_EQ(got.source, c.u) << c.opacity;
    EXPECT_EQ(got.fill, c.w) << c.opacity;
  }
}

TEST(BlendRows, OpacityOnOnePixel) {
  struct Case {
    double opacity;
    uint8_t s, f, expected;
  } cases[] = {
      {0.3, 255, 255, 254},  // 179 + 76 = 255 weights: (255 * 255) >> 8
      {0.5, 200, 101, 150},  // (s + f) >> 1
      {0.5, 1, 0, 0},       {1.0, 17, 230, 230}, {0.0, 17, 230, 17}, {2.0, 17, 230, 230}, {-1.0, 17, 230, 17},
  };
  for (const Case& c : cases) {
    // Byte 3 differs in source (1), fill (2) and result (kUnwritten), so taking it from either
    // input would be caught below.
    const uint8_t src[4] = {c.s, c.s, c.s, 1};
    const uint8_t fill[4] = {c.f, c.f, c.f, 2};
    uint8_t dst[4] = {0, 0, 0, kUnwritten};
    BlendRows(src, 4, dst, 4, fill, 4, 4, ClipBlend(1, 1, 0, 0, 1, 1), BlendWeightsFor(c.opacity), BlendMask{},
              ProgressSink{});
    EXPECT_EQ(dst[0], c.expected) << c.opacity << " " << int(c.s) << " " << int(c.f);
    EXPECT_EQ(dst[2], c.expected);
    EXPECT_EQ(dst[3], kUnwritten) << "byte 3 written";
  }
}

TEST(BlendGeometry, UsedExtentAndCopyRule) {
  // A negative request means the whole fill and a request beyond the fill is cut to it, but 0
  // stays 0 and gives an empty blend.
  EXPECT_EQ(UsedFillExtent(-1, 7), 7);
  EXPECT_EQ(UsedFillExtent(8, 7), 7);
  EXPECT_EQ(UsedFillExtent(7, 7), 7);
  EXPECT_EQ(UsedFillExtent(0, 7), 0);
  EXPECT_EQ(UsedFillExtent(3, 7), 3);

  struct Case {
    int32_t x, y, sw, sh;
    bool mask, copies;
  } cases[] = {
      {0, 0, 6, 5, false, false}, {0, 0, 6, 5, true, true},  {1, 0, 6, 5, false, true},
      {0, -1, 6, 5, false, true}, {0, 0, 5, 5, false, true}, {0, 0, 6, 4, false, true},
  };
  // Only the first case, an unmasked fill over the whole 6 x 5 source, goes without the copy. Each
  // later case breaks one condition, so some result pixels would otherwise never receive a value.
  for (const Case& c : cases) {
    EXPECT_EQ(BlendCopiesSource(6, 5, c.x, c.y, c.sw, c.sh, c.mask), c.copies)
        << c.x << "," << c.y << " " << c.sw << "x" << c.sh << " mask " << c.mask;
  }
}

TEST(BlendGeometry, ClippingTable) {
  struct Case {
    const char* what;
    int32_t x, y, sw, sh;
    // c0 and r0 are the first result column and row, xEnd and yEnd lie one past the last, and fc0
    // and fr0 are the fill pixel that meets (c0, r0). With x = -10 and width 14 the fill spans
    // columns -10 to 3, so columns 0 to 3 remain and start at fill column 10.
    BlendRegion expected;  // c0, xEnd, fc0, r0, yEnd, fr0
  } cases[] = {
      {"at origin", 0, 0, 4, 3, {0, 4, 0, 0, 3, 0}},
      {"inside", 1, 1, 4, 3, {1, 5, 0, 1, 4, 0}},
      {"left of the source", -10, 0, 14, 3, {0, 4, 10, 0, 3, 0}},
      {"below stored row 0", 0, -2, 4, 3, {0, 4, 0, 0, 1, 2}},
      {"past the far edges", 4, 3, 10, 10, {4, 6, 0, 3, 5, 0}},
      {"right of the source", 6, 0, 4, 3, {6, 6, 0, 0, 3, 0}},
      {"ends at column 0", -4, 0, 4, 3, {0, 0, 0, 0, 3, 0}},
      {"empty size", 1, 1, 0, 0, {1, 1, 0, 1, 1, 0}},
      {"most negative", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {0, 0, 0, 0, 0, 0}},
      {"most positive", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX, 0}},
  };
  for (const Case& c : cases) {
    // An empty region has its end equal to its start and a fill start of 0, even where the fill
    // lies left of the source. In the most positive case x + sw does not fit 32 bits, so the end
    // has to be found without wrapping.
    const BlendRegion got = ClipBlend(6, 5, c.x, c.y, c.sw, c.sh);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got.c0, c.expected.c0);
    EXPECT_EQ(got.xEnd, c.expected.xEnd);
    EXPECT_EQ(got.fc0, c.expected.fc0);
    EXPECT_EQ(got.r0, c.expected.r0);
    EXPECT_EQ(got.yEnd, c.expected.yEnd);
    EXPECT_EQ(got.fr0, c.expected.fr0);
  }
}

enum class FillMaskKind { kNone, kWeights, kBits, kBitsFlipped };

struct BlendCase {
  int32_t x, y, requested_w, requested_h;
};

// The sides of the source and the fill; `dense` gives every plane rows of
// its pixels alone (else each is padded: every stride its own), and the bit
// mask the fill's height (else one row more).
struct BlendSides {
  int32_t srcWidth = 6, srcHeight = 5, fillWidth = 4, fillHeight = 3;
  bool dense = false;
};

// Source 6 x 5, fill 4 x 3 (+ unused padding) unless given, the glue's order
// of work: copy unless skipped, then blend. The reference pairs result pixel
// (c, r) with fill pixel (c - x, r - y) when that lies inside the used fill.
void CheckBlend(const BlendCase& t, int32_t bytes, FillMaskKind kind, const BlendSides& sides = {}) {
  // The bit mask's extra row makes its height differ from the fill's, so a flip counted from the
  // wrong height picks the wrong row.
  const int32_t k_src_w = sides.srcWidth, k_src_h = sides.srcHeight, k_fill_w = sides.fillWidth,
                k_fill_h = sides.fillHeight, k_mask_h = sides.fillHeight + (sides.dense ? 0 : 1);
  const int32_t pad = sides.dense ? 0 : 1;
  SCOPED_TRACE(testing::Message() << "at " << t.x << "," << t.y << " size " << t.requested_w << "x" << t.requested_h
                                  << " bytes " << bytes << " mask " << static_cast<int>(kind) << " source " << k_src_w
                                  << "x" << k_src_h << " fill " << k_fill_w << "x" << k_fill_h
                                  << (sides.dense ? " dense" : ""));
  GuardedRows src(k_src_h, k_src_w * bytes + 2 * pad, 0);
  src.FillPattern(3);
  GuardedRows fill(k_fill_h, k_fill_w * bytes + pad, 0);
  fill.FillPattern(4);
  // Weight mask: byte 2 runs through 0, 255 and values between.
  GuardedRows weights(k_fill_h, k_fill_w * 4, 0);  // rows of its pixels alone either way
  weights.FillPattern(5);
  // Column 0 gets weight 0 and column 1 weight 255, so both special weights occur whatever the
  // pattern holds. A fill one column wide has room for the first alone.
  for (int32_t r = 0; r < k_fill_h; ++r) {
    weights.PixelAt(0, r, 4)[2] = 0;
    if (k_fill_w > 1) weights.PixelAt(1, r, 4)[2] = 255;
  }
  GuardedRows bits(k_mask_h, sides.dense ? (k_fill_w + 7) / 8 : 4, 0);
  bits.FillPattern(6);

  const int32_t sw = UsedFillExtent(t.requested_w, k_fill_w);
  const int32_t sh = UsedFillExtent(t.requested_h, k_fill_h);
  const BlendWeights w = BlendWeightsFor(0.3);
  const bool has_mask = kind != FillMaskKind::kNone;

  GuardedRows dst(k_src_h, k_src_w * bytes + 3 * pad, kUnwritten);
  // Copied before anything is written, so padding and skipped pixels are expected to stay
  // kUnwritten.
  GuardedRows expected = dst;
  const bool copies = BlendCopiesSource(k_src_w, k_src_h, t.x, t.y, sw, sh, has_mask);
  if (copies) {
    CopyRows(src.rows(), src.stride, dst.rows(), dst.stride, static_cast<size_t>(k_src_w * bytes), k_src_h);
    // The reference copies byte by byte instead of calling CopyRows, so the copy is checked too.
    // It takes the fourth byte along but no padding.
    for (int32_t r = 0; r < k_src_h; ++r) {
      for (int32_t i = 0; i < k_src_w * bytes; ++i) {
        expected.rows()[r * expected.stride + i] = src.rows()[r * src.stride + i];
      }
    }
  }
  for (int32_t r = 0; r < k_src_h; ++r) {
    for (int32_t c = 0; c < k_src_w; ++c) {
      // The difference needs 64 bits: with t.x at INT32_MIN, column 0 lies 2147483648 columns into
      // the fill, which overflows int32_t.
      const int64_t fc = int64_t{c} - t.x, fr = int64_t{r} - t.y;
      if (fc < 0 || fc >= sw || fr < 0 || fr >= sh) continue;
      const uint8_t* s = src.PixelAt(c, r, bytes);
      const uint8_t* f = fill.PixelAt(static_cast<int32_t>(fc), static_cast<int32_t>(fr), bytes);
      uint8_t* d = expected.PixelAt(c, r, bytes);
      // Just the three colour bytes are blended; in 4-byte pixels the last byte keeps what the
      // copy, or the blank result, put there.
      for (int k = 0; k < 3; ++k) {
        const int b = (s[k] * w.source + f[k] * w.fill) / 256;
        int out = b;
        if (kind == FillMaskKind::kWeights) {
          const int m = weights.PixelAt(static_cast<int32_t>(fc), static_cast<int32_t>(fr), 4)[2];
          // Weight 0 gives the full blend and 255 keeps the result, which holds the source byte
          // because a mask forces the copy. Both need their own branch, since dividing by 256
          // would darken them: b = 200 at m = 0 would give 255 * 200 / 256 = 199. Between them, m
          // = 128 with b = 100 and s = 200 gives 38300 / 256 = 149.
          out = m == 0 ? b : m == 255 ? d[k] : ((255 - m) * b + m * s[k]) / 256;
        } else if (kind == FillMaskKind::kBits || kind == FillMaskKind::kBitsFlipped) {
          // Flipped rows count back from the mask's last row, not the fill's: with 4 mask rows,
          // fill row 0 reads stored row 3 and fill row 2 reads row 1.
          const int64_t row = kind == FillMaskKind::kBitsFlipped ? k_mask_h - 1 - fr : fr;
          // The leftmost pixel is the highest bit, so fill column 2 is read with a shift of 5. A
          // set bit blends, the opposite sense to a weight of 255.
          const bool set = (bits.rows()[row * bits.stride + fc / 8] >> (7 - fc % 8)) & 1;
          out = set ? b : d[k];
        }
        d[k] = static_cast<uint8_t>(out);
      }
    }
  }

  // Left as constructed, the mask means that every pixel of the region is blended.
  BlendMask mask;
  if (kind == FillMaskKind::kWeights) mask = WeightMask32(weights.rows(), weights.stride);
  if (kind == FillMaskKind::kBits || kind == FillMaskKind::kBitsFlipped) {
    mask = BitMask1(bits.rows(), bits.stride, k_mask_h, kind == FillMaskKind::kBitsFlipped);
  }
  BlendRows(src.rows(), src.stride, dst.rows(), dst.stride, fill.rows(), fill.stride, bytes,
            ClipBlend(k_src_w, k_src_h, t.x, t.y, sw, sh), w, mask, ProgressSink{});

  EXPECT_TRUE(dst.GuardsIntact());
  // The comparison runs over row padding as well as pixels, and stops at the first difference so
  // that one fault does not flood the log.
  for (size_t i = 0; i < dst.size(); ++i) {
    ASSERT_EQ(dst.rows()[i], expected.rows()[i]) << "byte " << i % dst.stride << " of stored row " << i / dst.stride;
  }
}

TEST(BlendRows, LocationsSizesAndMasksAgainstReference) {
  // Several cases must leave the plain copy: fills that start just past the last column or row,
  // end just before column 0, or have size 0. So must (-1, -1) with size 3 x 1, whose single row
  // is row -1. By contrast (0, -1) with size 2 x 2 puts fill row 1 on result row 0.
  const BlendCase cases[] = {
      {0, 0, -1, -1},
      {1, 1, -1, -1},
      {-2, 0, -1, -1},
      {0, -1, 2, 2},
      {3, 3, 10, 10},
      {6, 0, -1, -1},
      {-4, 0, -1, -1},
      {0, 5, -1, -1},
      {2, 1, 0, 0},
      {-1, -1, 3, 1},
      {INT32_MIN, INT32_MIN, -1, -1},
      {INT32_MAX, INT32_MAX, -1, -1},
  };
  for (const BlendCase& c : cases) {
    for (int32_t bytes : {3, 4}) {
      for (FillMaskKind kind :
           {FillMaskKind::kNone, FillMaskKind::kWeights, FillMaskKind::kBits, FillMaskKind::kBitsFlipped}) {
        CheckBlend(c, bytes, kind);
      }
    }
  }
}

// Sources and fills 1 to 3 pixels wide and high (and a wider, taller fill),
// padded or of their pixels alone, at offsets on, before and after the
// source: whatever the strides, each pixel meets its own fill and mask pixel.
TEST(BlendRows, ThinSourcesAndFillsAgainstReference) {
  // The offsets place the fill at (0, 0), (-1, -1) and (1, 0). On the thinnest sides this leaves
  // nothing to blend, as when a source one pixel wide meets a fill starting at column 1.
  for (int32_t src_w = 1; src_w <= 3; ++src_w)
    for (int32_t src_h = 1; src_h <= 3; ++src_h)
      for (int32_t fill_w : {1, 2, 3, 5})
        for (int32_t fill_h : {1, 2, 3, 5})
          for (bool dense : {false, true})
            for (int32_t at : {0, -1, 1})
              for (int32_t bytes : {3, 4})
                for (FillMaskKind kind :
                     {FillMaskKind::kNone, FillMaskKind::kWeights, FillMaskKind::kBits, FillMaskKind::kBitsFlipped})
                  CheckBlend(BlendCase{at, at == 1 ? 0 : at, -1, -1}, bytes, kind,
                             BlendSides{src_w, src_h, fill_w, fill_h, dense});
}

TEST(BlendRows, WholeCoverSkipsCopyAndLeavesFourthByte) {
  // Fill as large as the source at (0, 0), no mask: no copy; every colour
  // byte is blended, byte 3 keeps what the result held.
  GuardedRows src(2, 12, 0x40);
  GuardedRows fill(2, 12, 0xC0);
  GuardedRows dst(2, 12, kUnwritten);
  // Without a copy, each colour byte checked below can only come from the blend.
  ASSERT_FALSE(BlendCopiesSource(3, 2, 0, 0, 3, 2, false));
  BlendRows(src.rows(), 12, dst.rows(), 12, fill.rows(), 12, 4, ClipBlend(3, 2, 0, 0, 3, 2), BlendWeightsFor(0.5),
            BlendMask{}, ProgressSink{});
  for (size_t i = 0; i < dst.size(); ++i) {
    // Equal weights give (128 * 0x40 + 128 * 0xC0) >> 8 = 0x80.
    EXPECT_EQ(dst.rows()[i], i % 4 == 3 ? kUnwritten : 0x80) << i;
  }
}

TEST(BlendRows, ReportsAgainstTheEndOfTheBlendedRows) {
  struct Case {
    int32_t y, sh;
    ProgressCalls expected;
  } cases[] = {
      {5, 40, {{20, 45}, {40, 45}}},  // stored rows 5..44, counted from row 0
      {0, 45, {{0, 45}, {20, 45}, {40, 45}}},
      {-3, 25, {{0, 22}, {20, 22}}},
      {50, 10, {}},
  };
  // Reports fall on stored rows divisible by 20 and carry the region's end row as the total, not
  // its row count. A fill of 25 rows at y = -3 ends at row 22, so rows 0 and 20 are reported out
  // of 22. A fill starting at row 50 misses the 45 rows and reports nothing.
  for (const Case& c : cases) {
    GuardedRows src(45, 4, 1);
    GuardedRows fill(45, 4, 2);
    GuardedRows dst(45, 4, 0);
    ProgressCalls log;
    BlendRows(src.rows(), 4, dst.rows(), 4, fill.rows(), 4, 4, ClipBlend(1, 45, 0, c.y, 1, c.sh), BlendWeightsFor(1.0),
              BlendMask{}, SinkRecorder(log));
    EXPECT_EQ(log, c.expected) << "y " << c.y;
  }
}

}  // namespace
