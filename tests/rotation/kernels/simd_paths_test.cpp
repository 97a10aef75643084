// Every vector path of the rotation kernels against the plain loops, byte
// for byte: each SIMD level this processor runs is forced in turn and its
// result buffer (guard zones and row padding included) and its progress calls
// must equal those of SimdLevel::kReference.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frame/simd_level.h"
#include "rotation/flip_rotate_kernels.h"
#include "test_rows.h"
#include "tests/support/misaligned_call.h"

namespace {

// The levels above the reference that this machine runs.
std::vector<SimdLevel> FastLevels() {
  std::vector<SimdLevel> levels;
  for (int k = static_cast<int>(SimdLevel::kSse2); k <= static_cast<int>(DetectedSimdLevel()); ++k)
    levels.push_back(static_cast<SimdLevel>(k));
  return levels;
}

struct Outcome {
  std::vector<uint8_t> bytes;  // the whole guarded destination
  ProgressCalls calls;
};

// Runs `call` at the reference level and at every fast level; the first
// difference fails with `what` and the level.
void ExpectSameOnEveryLevel(const std::string& what, const std::function<Outcome()>& call) {
  struct Uncap {
    ~Uncap() { CapSimdLevel(SimdLevel::kAvx512); }
  } uncap;
  CapSimdLevel(SimdLevel::kReference);
  const Outcome reference = call();
  for (SimdLevel level : FastLevels()) {
    CapSimdLevel(level);
    const Outcome fast = call();
    ASSERT_EQ(fast.calls, reference.calls) << what << " at " << SimdLevelName(level);
    if (fast.bytes == reference.bytes) continue;
    for (size_t k = 0; k < reference.bytes.size(); ++k)
      ASSERT_EQ(fast.bytes[k], reference.bytes[k])
          << what << " at " << SimdLevelName(level) << ": first difference at byte " << k << " of the buffer";
  }
}

// Stored row 0 and stride of a buffer walked in the given row order: the
// reverse order starts at the last row with a negative stride.
template <typename R>
auto Start(R& rows, bool reversed) {
  return reversed ? rows.row(rows.height - 1) : rows.rows();
}
template <typename R>
ptrdiff_t StrideOf(const R& rows, bool reversed) {
  return reversed ? -rows.stride : rows.stride;
}

using Kernel = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, ProgressSink);

struct Copy {
  const char* name;
  Kernel kernel;
  bool swaps;  // result is height x width
};
const Copy kCopies[] = {
    {"MirrorRows32", MirrorRows32, false},
    {"ReverseRowOrder", ReverseRowOrder, false},
    {"CopyRotated90Rows", CopyRotated90Rows, true},
    {"CopyRotated180Rows", CopyRotated180Rows, false},
    {"CopyRotated270Rows", CopyRotated270Rows, true},
};

// Odd heights around the vector block sizes (4 and 8 rows of a transpose).
const int32_t kOddHeights[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 33};

TEST(SimdPaths, WholePixelMovesMatchThePlainLoops) {
  const uint32_t seed = 1201;
  std::mt19937 rng(seed);
  for (const Copy& copy : kCopies)
    for (int32_t w = 1; w <= 67; ++w)
      for (int32_t h : kOddHeights) {
        const ptrdiff_t src_pad = static_cast<ptrdiff_t>(rng() % 13), dst_pad = static_cast<ptrdiff_t>(rng() % 13);
        const bool src_reversed = rng() % 2, dst_reversed = rng() % 2;
        const Rows src = RandomRows32(w, h, src_pad, rng);
        const std::string what = std::string(copy.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " pads " +
                                 std::to_string(src_pad) + "/" + std::to_string(dst_pad) +
                                 (src_reversed ? " src bottom-up" : "") + (dst_reversed ? " dst bottom-up" : "") +
                                 ", seed " + std::to_string(seed);
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
          Rows dst = copy.swaps ? MakeRows32(h, w, dst_pad) : MakeRows32(w, h, dst_pad);
          Outcome o;
          copy.kernel(Start(src, src_reversed), StrideOf(src, src_reversed), Start(dst, dst_reversed),
                      StrideOf(dst, dst_reversed), w, h, SinkRecorder(o.calls));
          EXPECT_TRUE(dst.GuardsIntact()) << what;
          o.bytes = dst.bytes;
          return o;
        }));
      }
}

// Pictures 1 to 3 pixels wide and high, each of source and result without
// padding or padded by 1 or 4 bytes (so their strides agree or differ), in
// every pair of row orders; the 1-bit mirror alike.
TEST(SimdPaths, ThinPicturesMatchThePlainLoopsOverEveryStrideAndOrder) {
  std::mt19937 rng(4242);
  for (int32_t w = 1; w <= 3; ++w)
    for (int32_t h = 1; h <= 3; ++h)
      for (ptrdiff_t src_pad : {0, 1, 4})
        for (ptrdiff_t dst_pad : {0, 1, 4})
          for (int orders = 0; orders < 4; ++orders) {
            const bool src_reversed = orders & 1, dst_reversed = orders & 2;
            const std::string shape = std::to_string(w) + "x" + std::to_string(h) + " pads " + std::to_string(src_pad) +
                                      "/" + std::to_string(dst_pad) + (src_reversed ? " src bottom-up" : "") +
                                      (dst_reversed ? " dst bottom-up" : "");
            const Rows src = RandomRows32(w, h, src_pad, rng);
            for (const Copy& copy : kCopies) {
              ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(std::string(copy.name) + " " + shape, [&] {
                Rows dst = copy.swaps ? MakeRows32(h, w, dst_pad) : MakeRows32(w, h, dst_pad);
                Outcome o;
                copy.kernel(Start(src, src_reversed), StrideOf(src, src_reversed), Start(dst, dst_reversed),
                            StrideOf(dst, dst_reversed), w, h, SinkRecorder(o.calls));
                EXPECT_TRUE(dst.GuardsIntact()) << copy.name << " " << shape;
                o.bytes = dst.bytes;
                return o;
              }));
            }
            Rows bits = MakeRows1(w, h, src_pad, 0);
            FillRandom(bits, rng);
            Rows prefilled = MakeRows1(w, h, dst_pad, 0);
            FillRandom(prefilled, rng);
            ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel("MirrorRows1 " + shape, [&] {
              Rows dst = prefilled;
              Outcome o;
              MirrorRows1(Start(bits, src_reversed), StrideOf(bits, src_reversed), Start(dst, dst_reversed),
                          StrideOf(dst, dst_reversed), w, h, SinkRecorder(o.calls));
              o.bytes = dst.bytes;
              return o;
            }));
          }
}

TEST(SimdPaths, LargeDestinationsGetTheSameBytes) {
  // Past the size from which rows are written with non-temporal stores: an
  // odd width leaves a head and a tail around the aligned stores, rows of 3
  // pixels start at every alignment, and an odd destination pad leaves rows
  // that cannot be aligned at all.
  std::mt19937 rng(3);
  const std::pair<int32_t, int32_t> sizes[] = {{1048579, 5}, {3, 1398107}};
  for (const auto& size : sizes) {
    const int32_t w = size.first, h = size.second;
    const Rows src = RandomRows32(w, h, 4, rng);
    for (const Copy& copy : {kCopies[0], kCopies[1], kCopies[3]})
      for (ptrdiff_t dst_pad : {0, 1})
        for (bool reversed : {false, true}) {
          const std::string what = std::string(copy.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                   " pad " + std::to_string(dst_pad) + (reversed ? " bottom-up" : "");
          Rows dst = MakeRows32(w, h, dst_pad);
          ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
            std::fill(dst.rows(), dst.rows() + dst.size(), kUnwritten);
            Outcome o;
            copy.kernel(src.rows(), src.stride, Start(dst, reversed), StrideOf(dst, reversed), w, h,
                        SinkRecorder(o.calls));
            o.bytes = dst.bytes;
            return o;
          }));
        }
  }
}

// Both quarter turns of each case's random source (rows padded by src_pad
// bytes) into a result padded by its dst_pad, in each of the given row orders
// (bit 0: the source bottom-up, bit 1: the result), on every level; the
// result's guards must hold.
struct TurnCase {
  int32_t w, h;
  ptrdiff_t dst_pad;
};
void ExpectQuarterTurnsMatch(const std::vector<TurnCase>& cases, ptrdiff_t src_pad, const std::vector<int>& orders,
                             uint32_t seed) {
  std::mt19937 rng(seed);
  for (const TurnCase& c : cases) {
    const Rows src = RandomRows32(c.w, c.h, src_pad, rng);
    for (const Copy& copy : {kCopies[2], kCopies[4]})
      for (int order : orders) {
        const bool src_reversed = order & 1, dst_reversed = order & 2;
        const std::string what = std::string(copy.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 " pad " + std::to_string(c.dst_pad) + (src_reversed ? " src bottom-up" : "") +
                                 (dst_reversed ? " dst bottom-up" : "");
        Rows dst = MakeRows32(c.h, c.w, c.dst_pad);
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
          std::fill(dst.rows(), dst.rows() + dst.size(), kUnwritten);
          Outcome o;
          copy.kernel(Start(src, src_reversed), StrideOf(src, src_reversed), Start(dst, dst_reversed),
                      StrideOf(dst, dst_reversed), c.w, c.h, SinkRecorder(o.calls));
          EXPECT_TRUE(dst.GuardsIntact()) << what;
          o.bytes = dst.bytes;
          return o;
        }));
      }
  }
}

TEST(SimdPaths, QuarterTurnsIntoLargeDestinationsGetTheSameBytes) {
  // Destinations past the streaming size: result rows of 48 pixels (3 lines,
  // so a head of rows, whole 16-row blocks and a remainder) with a source
  // width that is not whole 8-column blocks; a power-of-two square; odd
  // sides whose result stride is not whole lines; bands of 3 rows, which
  // have no 4 x 4 block; result rows of 2 pixels; the source and the result
  // in opposite row orders. Result strides of 4 KiB take strips of 32 rows:
  // 1013 and 35 rows leave a strip of 16 or none and a few rows after them,
  // whatever the head of rows, 3 rows no strip; a last band of 13 columns.
  ExpectQuarterTurnsMatch({{87383, 48, 0}, {87383, 45, 76}, {2048, 2048, 0},
                           {2051, 2053, 0}, {3, 1398112, 0}, {2097153, 2, 0},
                           {4109, 1013, 44}, {4097, 35, 3956}, {4097, 3, 4084}},
                          4, {2, 1}, 8);
}

TEST(SimdPaths, QuarterTurnsIntoWholeLineStridesGetTheSameBytes) {
  // Destinations under the streaming size whose stride is a multiple of 1
  // KiB: a power-of-two square, a stride of 3 KiB, sources whose width is
  // not whole blocks, result rows of 3 pixels padded to 1 KiB, rows padded
  // so that a head of rows comes before the whole lines, and strides of
  // whole lines or none that take the plain band; each in all four row
  // orders.
  ExpectQuarterTurnsMatch({{256, 256, 0}, {63, 768, 0},  {77, 256, 0}, {35, 32, 896},
                           {45, 3, 1012}, {29, 45, 844}, {50, 64, 4},  {50, 48, 0}},
                          12, {0, 1, 2, 3}, 64);
}

TEST(SimdPaths, OneBitMirrorMatchesThePlainLoop) {
  const uint32_t seed = 77;
  std::mt19937 rng(seed);
  for (int32_t w = 1; w <= 560; ++w) {  // past two 32-byte blocks, every offset of the last byte
    const int32_t h = kOddHeights[w % 10];
    const ptrdiff_t pad = static_cast<ptrdiff_t>(rng() % 5);
    const bool reversed = rng() % 2;
    Rows src = MakeRows1(w, h, pad, 0);
    FillRandom(src, rng);
    Rows prefilled = MakeRows1(w, h, pad, 0);
    FillRandom(prefilled, rng);  // bits past the width must keep what they hold
    const std::string what =
        "MirrorRows1 width " + std::to_string(w) + (reversed ? " bottom-up" : "") + ", seed " + std::to_string(seed);
    ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
      Rows dst = prefilled;
      Outcome o;
      MirrorRows1(Start(src, reversed), StrideOf(src, reversed), Start(dst, reversed), StrideOf(dst, reversed), w, h,
                  SinkRecorder(o.calls));
      o.bytes = dst.bytes;
      return o;
    }));
  }
}

TEST(SimdPaths, SamplersMatchThePlainLoops) {
  using Sampler = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, const RotationParams&,
                           uint32_t, ProgressSink);
  const std::pair<const char*, Sampler> samplers[] = {{"direct", RotateDirectRows}, {"bilinear", RotateBilinearRows}};
  // Exact quarter and eighth turns, turns a hair off them (positions within
  // rounding distance of whole pixels), and angles reduced from huge ones.
  const double angles[] = {0.0,
                           1e-20,
                           1e-7,
                           0.001,
                           30.0,
                           45.0,
                           90.0,
                           89.9999,
                           90.0001,
                           135.0,
                           180.0,
                           180.5,
                           270.0,
                           269.9999,
                           300.0,
                           359.9999,
                           NormaliseAngle(1e15 + 0.3),
                           NormaliseAngle(-7.77e9)};
  const uint32_t seed = 4049;
  std::mt19937 rng(seed);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = kOddHeights[(w * 7) % 10];
    for (double d : angles) {
      const ptrdiff_t src_pad = static_cast<ptrdiff_t>(rng() % 13), dst_pad = static_cast<ptrdiff_t>(rng() % 13);
      const bool src_reversed = rng() % 2, dst_reversed = rng() % 2;
      const uint32_t back_color = rng();
      const Rows src = RandomRows32(w, h, src_pad, rng);
      const RotationParams p = RotatedBounds(w, h, d);
      for (const auto& [name, sampler_entry] : samplers) {
        const Sampler sampler = sampler_entry;  // a lambda cannot capture a structured binding here
        const std::string what = std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h) + " by " +
                                 std::to_string(d) + " pads " + std::to_string(src_pad) + "/" +
                                 std::to_string(dst_pad) + (src_reversed ? " src bottom-up" : "") +
                                 (dst_reversed ? " dst bottom-up" : "") + ", seed " + std::to_string(seed);
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
          Rows dst = MakeRows32(p.width, p.height, dst_pad);
          Outcome o;
          sampler(Start(src, src_reversed), StrideOf(src, src_reversed), Start(dst, dst_reversed),
                  StrideOf(dst, dst_reversed), w, h, p, back_color, SinkRecorder(o.calls));
          EXPECT_TRUE(dst.GuardsIntact()) << what;
          o.bytes = dst.bytes;
          return o;
        }));
      }
    }
  }
}

TEST(SimdPaths, SamplersOnAPictureWiderThanATileAndTallerThanABand) {
  // Several column tiles and bands, with 50-row reports inside bands.
  std::mt19937 rng(99);
  const Rows src = RandomRows32(203, 157, 4, rng);
  for (double d : {30.0, 1e-20, 91.5, 222.2}) {
    const RotationParams p = RotatedBounds(203, 157, d);
    for (auto sampler : {RotateDirectRows, RotateBilinearRows})
      ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel("203x157 by " + std::to_string(d), [&] {
        Rows dst = MakeRows32(p.width, p.height, 8);
        Outcome o;
        sampler(src.rows(), src.stride, dst.rows(), dst.stride, 203, 157, p, 0xFF808080u, SinkRecorder(o.calls));
        o.bytes = dst.bytes;
        return o;
      }));
  }
}

TEST(SimdPaths, SamplersOnLargePicturesMatchThePlainLoops) {
  // Interiors long enough that the direct rows step their positions over
  // whole tiles, at power-of-two and odd sides, in both row orders, at turns
  // near an eighth, tiny ones and ones whose sine and cosine are not round.
  std::mt19937 rng(1031);
  for (const auto& [w_entry, h_entry] : {std::pair{1024, 512}, std::pair{1031, 517}}) {
    const int32_t w = w_entry, h = h_entry;  // a lambda cannot capture a structured binding here
    const Rows src = RandomRows32(w, h, 3, rng);
    for (double d : {30.0, 44.9999, 0.001, 12.345, 200.123}) {
      const RotationParams p = RotatedBounds(w, h, d);
      const bool reversed = rng() % 2;
      for (auto sampler : {RotateDirectRows, RotateBilinearRows})
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(
            std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(d) + (reversed ? " bottom-up" : ""),
            [&] {
              Rows dst = MakeRows32(p.width, p.height, 1);
              Outcome o;
              sampler(Start(src, reversed), StrideOf(src, reversed), dst.rows(), dst.stride, w, h, p, 0x00C0FFEEu,
                      SinkRecorder(o.calls));
              o.bytes = dst.bytes;
              return o;
            }));
    }
  }
}

TEST(SimdPaths, SamplersIntoLargeDestinationsGetTheSameBytes) {
  // Results past the streaming size, whose rows start at every alignment
  // (pads that keep the stride off multiples of 64 bytes), in both orders.
  std::mt19937 rng(2100);
  const Rows src = RandomRows32(2100, 1400, 0, rng);
  for (const auto& [d, pad_entry, reversed_entry] : {std::tuple{30.0, 3, false}, std::tuple{200.123, 16, true}}) {
    const int pad = pad_entry;  // a lambda cannot capture a structured binding here
    const bool reversed = reversed_entry;
    const RotationParams p = RotatedBounds(2100, 1400, d);
    for (auto sampler : {RotateDirectRows, RotateBilinearRows})
      ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel("2100x1400 by " + std::to_string(d), [&] {
        Rows dst = MakeRows32(p.width, p.height, pad);
        Outcome o;
        sampler(src.rows(), src.stride, Start(dst, reversed), StrideOf(dst, reversed), 2100, 1400, p, 0x00123456u,
                SinkRecorder(o.calls));
        EXPECT_TRUE(dst.GuardsIntact());
        o.bytes = dst.bytes;
        return o;
      }));
  }
}

TEST(SimdPaths, BilinearPositionsAHairFromWholePixels) {
  // Hand-made turns whose positions lie within rounding distance of whole
  // pixels, near the first columns and rows too, where 1 - sx or 1 - sy
  // rounds: the vector weights must still be the plain loop's.
  struct Turn {
    float c, s;
    double minX, minY;
  };
  const Turn turns[] = {{1.0f, 0.0f, 1e-17, 1e-17},         {1.0f, 0.0f, -1e-17, 0.5 - 1e-17},
                        {1.0f, 0.0f, 0.75, 1e-300},         {-1.0f, 0.0f, -29.0 + 1e-17, -1e-17},
                        {0.0f, 1.0f, 1e-17, -11.0 + 1e-16}, {1.0f, 1e-20f, 1e-17, 3e-17}};
  std::mt19937 rng(7);
  const Rows src = RandomRows32(29, 11, 4, rng);
  for (const Turn& t : turns) {
    const RotationParams p{t.c, t.s, t.minX, t.minY, 32, 14};
    const std::string what = "turn " + std::to_string(t.c) + "/" + std::to_string(t.s) + " from " +
                             std::to_string(t.minX) + ", " + std::to_string(t.minY);
    ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
      Rows dst = MakeRows32(p.width, p.height, 4);
      Outcome o;
      RotateBilinearRows(src.rows(), src.stride, dst.rows(), dst.stride, 29, 11, p, 0x00ABCDEFu, SinkRecorder(o.calls));
      EXPECT_TRUE(dst.GuardsIntact()) << what;
      o.bytes = dst.bytes;
      return o;
    }));
  }
}

TEST(SimdPaths, BilinearRunsStepAcrossMultiplesOfAQuarterOfAPixel) {
  // Interiors of several steps of 16 columns whose positions lie on
  // multiples of 1/256, a hair from them, or drift onto them by a step that
  // is not whole, with a source stride unlike the result's, in both row
  // orders: the stepped weights and samples must be the plain loop's.
  struct Turn {
    float c, s;
    double minX, minY;
  };
  const Turn turns[] = {{1.0f, 0.0f, 1.5, 1.25},
                        {1.0f, 0.0f, 1.0 + 1.0 / 256 + 1e-13, 1.5 - 1e-13},
                        {0.5f, 0.25f, 2.0 + 3.0 / 256, 3.0 + 1.0 / 128},
                        {1.0f, -0x1.7p-44f, 1.0 + 1.0 / 512, 2.0 - 8.5 * 0x1p-40},
                        {0.75f, -0.25f, 1.0 + 1.0 / 512, 20.0 + 1e-10},
                        {1.0f - 0x1p-24f, 0x1p-24f, 1.0 + 1e-9, 1.0 + 3.0 / 1024},
                        {-0.8f, 0.6f, -150.0 + 0x1p-33, 40.0 + 0x1p-40}};
  std::mt19937 rng(256);
  const Rows src = RandomRows32(157, 41, 5, rng);
  for (const Turn& t : turns) {
    for (bool reversed : {false, true}) {
      const RotationParams p{t.c, t.s, t.minX, t.minY, 150, 37};
      const std::string what = "turn " + std::to_string(t.c) + "/" + std::to_string(t.s) + " from " +
                               std::to_string(t.minX) + ", " + std::to_string(t.minY) + (reversed ? " bottom-up" : "");
      ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel(what, [&] {
        Rows dst = MakeRows32(p.width, p.height, 2);
        Outcome o;
        RotateBilinearRows(Start(src, reversed), StrideOf(src, reversed), dst.rows(), dst.stride, 157, 41, p,
                           0x00ABCDEFu, SinkRecorder(o.calls));
        EXPECT_TRUE(dst.GuardsIntact()) << what;
        o.bytes = dst.bytes;
        return o;
      }));
    }
  }
}

TEST(SimdPaths, BilinearOnASourceWiderThanTwoToThe23) {
  // Positions past 2^23 columns, where 256 * sx no longer fits in int32.
  const int32_t w = (1 << 23) + 6, h = 3;
  Rows src = MakeRows32(w, h, 0, 0x5A);
  std::mt19937 rng(23);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t col = w - 40; col < w; ++col) src.SetPixel(col, r, static_cast<uint32_t>(rng()));
  const RotationParams p{1.0f, 1e-9f, static_cast<double>(w) - 36.5, 0.25, 40, 3};
  ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryLevel("wide source", [&] {
    Rows dst = MakeRows32(p.width, p.height, 0);
    Outcome o;
    RotateBilinearRows(src.rows(), src.stride, dst.rows(), dst.stride, w, h, p, 0x00ABCDEFu, SinkRecorder(o.calls));
    o.bytes = dst.bytes;
    return o;
  }));
}

#if defined(__i386__)
// The vector routines keep 16- and 32-byte values on the stack; entered on
// a stack aligned to 4 bytes only, as the host may call, they must realign
// their frames, neither faulting nor changing a byte.
struct TurnAndSample {
  const Rows* src;
  const RotationParams* params;
  Rows* turned;
  Rows* sampled;
  ProgressCalls* calls;
};
void RunTurnAndSample(void* context) {
  auto* c = static_cast<TurnAndSample*>(context);
  const Rows& src = *c->src;
  CopyRotated90Rows(src.rows(), src.stride, c->turned->rows(), c->turned->stride, src.width, src.height,
                    SinkRecorder(*c->calls));
  RotateBilinearRows(src.rows(), src.stride, c->sampled->rows(), c->sampled->stride, src.width, src.height, *c->params,
                     0x123456, SinkRecorder(*c->calls));
}

TEST(SimdPaths, VectorRoutinesRunOnAStackAlignedToFourBytes) {
  std::mt19937 rng(12);
  const Rows src = RandomRows32(45, 37, 4, rng);
  const RotationParams p = RotatedBounds(45, 37, 30.0);
  for (SimdLevel level : FastLevels()) {
    CapSimdLevel(level);
    Rows turned = MakeRows32(37, 45, 0), sampled = MakeRows32(p.width, p.height, 0);
    Rows turnedOff = turned, sampledOff = sampled;
    ProgressCalls expected, calls;
    TurnAndSample aligned{&src, &p, &turned, &sampled, &expected}, off{&src, &p, &turnedOff, &sampledOff, &calls};
    RunTurnAndSample(&aligned);
    CallWithStackOffBy4(&RunTurnAndSample, &off);
    EXPECT_EQ(turnedOff.bytes, turned.bytes) << SimdLevelName(level);
    EXPECT_EQ(sampledOff.bytes, sampled.bytes) << SimdLevelName(level);
    EXPECT_EQ(calls, expected) << SimdLevelName(level);
  }
  CapSimdLevel(SimdLevel::kAvx512);
}
#endif

}  // namespace
