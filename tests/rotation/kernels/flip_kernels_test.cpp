// Flips and quarter turns against the pixel pairings they are defined by,
// over awkward widths, padded strides and guarded buffers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rotation/flip_rotate_kernels.h"
#include "test_rows.h"

namespace {

using Kernel = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, ProgressSink);

// Source (column, stored row) of result pixel (j, i) for a W x H source.
using SourceOf = std::function<std::pair<int32_t, int32_t>(int32_t j, int32_t i, int32_t w, int32_t h)>;

// One kernel paired with the mapping that defines it. The tests walk the result and ask source
// which source pixel belongs at each place, so the expected picture never comes from the kernel.
// swaps must agree with the mapping, because Apply sizes the destination by it.
struct Turn {
  const char* name;
  Kernel kernel;
  bool swaps;  // result is H x W
  SourceOf source;
};

// The order matters: the tests below pick entries by index, 0 for the mirror up to 4 for Rot270,
// so a new entry belongs at the end.
const Turn kTurns[] = {
    {"Mirror32", MirrorRows32, false,
     [](int32_t j, int32_t i, int32_t w, int32_t) {
       return std::pair{w - 1 - j, i};
     }},
    {"Reverse", ReverseRowOrder, false,
     [](int32_t j, int32_t i, int32_t, int32_t h) {
       return std::pair{j, h - 1 - i};
     }},
    {"Rot90", CopyRotated90Rows, true,
     [](int32_t j, int32_t i, int32_t, int32_t h) {
       // Here j runs over h columns and i over w rows. For a 5 x 3 source, result pixel (0, 0)
       // comes from column 0, row 2, and (2, 4) from column 4, row 0.
       return std::pair{i, h - 1 - j};
     }},
    {"Rot180", CopyRotated180Rows, false,
     [](int32_t j, int32_t i, int32_t w, int32_t h) {
       return std::pair{w - 1 - j, h - 1 - i};
     }},
    {"Rot270", CopyRotated270Rows, true,
     [](int32_t j, int32_t i, int32_t w, int32_t) {
       // The inverse of Rot90: for a 5 x 3 source, result pixel (0, 0) comes from column 4, row 0.
       return std::pair{w - 1 - i, j};
     }},
};

// Returns the result in a fresh buffer, so calls can be nested. For ReverseRowOrder the caller's
// dst_pad is ignored and replaced by the source's own padding.
Rows Apply(const Turn& turn, const Rows& src, ptrdiff_t dst_pad, ProgressSink progress = {}) {
  // ReverseRowOrder is called with the source stride for both pictures.
  if (turn.kernel == ReverseRowOrder) dst_pad = src.stride - static_cast<ptrdiff_t>(src.rowBytes);
  Rows dst = turn.swaps ? MakeRows32(src.height, src.width, dst_pad) : MakeRows32(src.width, src.height, dst_pad);
  turn.kernel(src.rows(), src.stride, dst.rows(), dst.stride, src.width, src.height, progress);
  return dst;
}

TEST(WholePixelMoves, EveryResultPixelComesFromItsSourcePixel) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 4}, {2, 3}, {5, 3}, {3, 5}, {7, 2}, {8, 9}, {9, 1},
                                               {1, 2}, {1, 3}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 3}, {1, 9}};
  // Odd pads leave pixels unaligned; one picture padded and the other not
  // gives strides that differ by a pixel or by less.
  const ptrdiff_t pads[][2] = {{0, 0}, {4, 12}, {3, 1}, {0, 4}, {4, 0}, {1, 0}, {0, 3}};
  // The fixed seed makes a failure repeatable. The generator runs on through all cases, so adding
  // or reordering sizes, pads or turns changes the pictures of the later ones.
  std::mt19937 rng(20240611);
  for (const Turn& turn : kTurns)
    for (auto [w, h] : sizes)
      for (auto pad : pads) {
        SCOPED_TRACE(std::string(turn.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " pads " +
                     std::to_string(pad[0]) + "/" + std::to_string(pad[1]));
        const Rows src = RandomRows32(w, h, pad[0], rng);
        // Kept to show, after the call, that the kernel wrote nothing into its source, padding
        // included.
        const Rows before = src;
        const Rows dst = Apply(turn, src, pad[1]);
        for (int32_t i = 0; i < dst.height; ++i)
          for (int32_t j = 0; j < dst.width; ++j) {
            auto [sc, sr] = turn.source(j, i, w, h);
            ASSERT_EQ(dst.Pixel(j, i), src.Pixel(sc, sr)) << "result column " << j << " row " << i;
          }
        // Catches a kernel that writes past a row's last pixel, which the pixel comparison above
        // cannot see.
        EXPECT_TRUE(dst.PaddingHolds(kUnwritten));
        EXPECT_TRUE(dst.GuardsIntact());
        EXPECT_EQ(src.bytes, before.bytes);
      }
}

// Literal values worked out by hand, independent of the mappings in kTurns. Each pixel carries its
// own origin: the row in bits 8 and up, the column in the low byte, so 0xA0000204 is row 2, column
// 4.
TEST(WholePixelMoves, Rotate90OfFiveByThreeReadsColumnsTopDown) {
  Rows src = MakeRows32(5, 3, 0);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 5; ++c) src.SetPixel(c, r, 0xA0000000u | (r << 8) | c);
  const Rows dst = Apply(kTurns[2], src, 0);
  ASSERT_EQ(dst.width, 3);
  ASSERT_EQ(dst.height, 5);
  EXPECT_EQ(dst.Pixel(0, 0), 0xA0000200u);
  EXPECT_EQ(dst.Pixel(1, 0), 0xA0000100u);
  EXPECT_EQ(dst.Pixel(2, 0), 0xA0000000u);
  EXPECT_EQ(dst.Pixel(0, 4), 0xA0000204u);
}

TEST(WholePixelMoves, CompositionsGiveBackTheSource) {
  std::mt19937 rng(77);
  const Turn& mirror = kTurns[0];
  const Turn& reverse = kTurns[1];
  const Turn& r90 = kTurns[2];
  const Turn& r180 = kTurns[3];
  const Turn& r270 = kTurns[4];
  for (auto size : {std::pair{1, 1}, std::pair{5, 3}, std::pair{4, 7}}) {
    const int32_t w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Rows src = RandomRows32(w, h, 8, rng);
    // Compares pixels only, since the pads of the two pictures may differ.
    auto same = [&](const Rows& back) {
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
          if (back.Pixel(c, r) != src.Pixel(c, r)) return false;
      return true;
    };
    EXPECT_TRUE(same(Apply(mirror, Apply(mirror, src, 4), 0)));
    EXPECT_TRUE(same(Apply(reverse, Apply(reverse, src, 0), 0)));
    EXPECT_TRUE(same(Apply(r180, Apply(r180, src, 4), 0)));
    // The sides swap at each turn and are back to w x h after the fourth; the changing pads give
    // each step different strides.
    EXPECT_TRUE(same(Apply(r90, Apply(r90, Apply(r90, Apply(r90, src, 4), 0), 12), 0)));
    EXPECT_TRUE(same(Apply(r270, Apply(r90, src, 4), 0)));
  }
}

TEST(MirrorRows1, ReversesTheBitsAndKeepsTrailingBitsAndPadding) {
  std::mt19937 rng(4242);
  for (int32_t w : {1, 7, 8, 9, 12, 16, 23})
    for (ptrdiff_t pad : {0, 3})
      for (uint8_t prefill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        SCOPED_TRACE("width " + std::to_string(w) + " pad " + std::to_string(pad) + " prefill " +
                     std::to_string(prefill));
        Rows src = MakeRows1(w, 3, pad, 0);
        FillRandom(src, rng);
        Rows dst = MakeRows1(w, 3, pad, prefill);
        MirrorRows1(src.rows(), src.stride, dst.rows(), dst.stride, w, 3, ProgressSink{});
        for (int32_t r = 0; r < 3; ++r) {
          for (int32_t k = 0; k < w; ++k)
            ASSERT_EQ(dst.Bit(k, r), src.Bit(w - 1 - k, r)) << "bit " << k << " row " << r;
          // The unused bits of the last byte: width 9 checks bits 9 to 15, width 8 none. Both
          // prefills are needed, as one alone would miss a kernel that always clears or always
          // sets these bits.
          for (int32_t k = w; k % 8 != 0; ++k) ASSERT_EQ(dst.Bit(k, r), prefill & 1) << "trailing bit " << k;
        }
        EXPECT_TRUE(dst.PaddingHolds(prefill));
        EXPECT_TRUE(dst.GuardsIntact());

        // Mirroring twice must restore the source bits.
        Rows back = MakeRows1(w, 3, pad, prefill);
        MirrorRows1(dst.rows(), dst.stride, back.rows(), back.stride, w, 3, ProgressSink{});
        for (int32_t r = 0; r < 3; ++r)
          for (int32_t k = 0; k < w; ++k) ASSERT_EQ(back.Bit(k, r), src.Bit(k, r));
      }
}

// Reports come at loop rows 0, 20 and 40 with the total of 45; none follows for the finished
// picture.
TEST(RowKernels, ReportEveryTwentyRowsOfTheLoop) {
  // 45 rows of the loop: 45 source rows, or a 45-wide source for the turns.
  struct Case {
    Kernel kernel;
    int32_t w, h;
  };
  // The quarter turns loop over result rows, which are source columns, hence their width of 45.
  const Case cases[] = {{MirrorRows32, 3, 45},      {MirrorRows1, 9, 45},        {ReverseRowOrder, 3, 45},
                        {CopyRotated90Rows, 45, 2}, {CopyRotated180Rows, 2, 45}, {CopyRotated270Rows, 45, 2}};
  const ProgressCalls expected = {{0, 45}, {20, 45}, {40, 45}};
  for (const Case& c : cases) {
    Rows src = MakeRows32(c.w, c.h, 0, 0);
    // A square of the longer side holds the result whether or not the kernel swaps the sides.
    Rows dst = MakeRows32(std::max(c.w, c.h), std::max(c.w, c.h), 0);
    ProgressCalls calls;
    c.kernel(src.rows(), src.stride, dst.rows(), 4 * std::max(c.w, c.h), c.w, c.h, SinkRecorder(calls));
    EXPECT_EQ(calls, expected);
  }
  // A picture shorter than the interval still gets its report at row 0.
  Rows one = MakeRows32(4, 1, 0, 0), out = MakeRows32(4, 1, 0);
  ProgressCalls calls;
  MirrorRows32(one.rows(), one.stride, out.rows(), out.stride, 4, 1, SinkRecorder(calls));
  EXPECT_EQ(calls, (ProgressCalls{{0, 1}}));
}

}  // namespace
