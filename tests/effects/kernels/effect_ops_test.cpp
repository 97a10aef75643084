// Per-pixel arithmetic of the tone effects and the mask mix, as value tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "effects/effect_kernels.h"

namespace {

struct Bgr {
  uint8_t b, g, r;
};

// Pixels pass through as three bytes in blue, green, red order. The output starts as 1, 2, 3 so
// that a channel the operation fails to write doesn't pass for a plain 0.
template <class Op>
Bgr Apply(const Op& op, Bgr s) {
  const uint8_t in[3] = {s.b, s.g, s.r};
  uint8_t out[3] = {1, 2, 3};
  op(in, out);
  return Bgr{out[0], out[1], out[2]};
}

// The argument is evaluated once, into g_. A braced Bgr passed directly needs its own parentheses,
// because the preprocessor would split it at the commas.
#define EXPECT_BGR(got, eb, eg, er) \
  do {                              \
    const Bgr g_ = (got);           \
    EXPECT_EQ(g_.b, eb);            \
    EXPECT_EQ(g_.g, eg);            \
    EXPECT_EQ(g_.r, er);            \
  } while (0)

// The factors in these rows fit f = ((100 + value) / 100) squared, so 100 gives 4 and -50 gives
// 0.25. For value 100, s = 127 becomes -4 + 128 = 124, while s = 160 reaches 256 and is clamped to
// 255.
TEST(ContrastOp, ValueTable) {
  // Rounding of (s - 128) * f + 128 in double, then truncation, decides each row.
  struct Case {
    int32_t value;
    uint8_t s, expected;
  } cases[] = {
      {-100, 0, 128}, {-100, 127, 128}, {-100, 255, 128},  // f = 0: flat mid-gray
      {0, 0, 0},      {0, 1, 1},        {0, 127, 127},    {0, 200, 200},   {0, 255, 255},   {100, 0, 0},
      {100, 1, 0},    {100, 127, 124},  {100, 128, 128},  {100, 160, 255}, {100, 255, 255},  // f = 4, clamped both ends
      {10, 64, 50},   {10, 127, 126},   {10, 200, 215},  // f = 1.21: 50.56, 126.79, 215.12
      {-50, 0, 96},   {-50, 255, 159},                   // f = 0.25: 96, 159.75
  };
  for (const Case& c : cases) {
    const Contrast op(c.value);
    EXPECT_EQ(op.Channel(c.s), c.expected) << "value " << c.value << " s " << int(c.s);
  }
  EXPECT_BGR(Apply(Contrast(10), Bgr{64, 127, 200}), 50, 126, 215);
}

// The weighted column is (3 * red + 4 * green + 2 * blue) / 9, truncated: pure green gives 1020 /
// 9 = 113.
TEST(GrayOps, ValueTable) {
  struct Case {
    Bgr s;
    uint8_t luminance, average, weighted;
  } cases[] = {
      {{0, 0, 255}, 54, 85, 85},    // pure red
      {{0, 255, 0}, 182, 85, 113},  // pure green
      {{255, 0, 0}, 18, 85, 56},    // pure blue
      {{255, 255, 255}, 255, 255, 255}, {{0, 0, 0}, 0, 0, 0},
      {{43, 43, 43}, 42, 43, 43},                                    // 42.99999999999999 truncated
      {{128, 128, 128}, 128, 128, 128}, {{30, 20, 10}, 18, 20, 18},  // 2.125 + 14.308 + 2.163; 60 / 3; 170 / 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bgr " << int(c.s.b) << "," << int(c.s.g) << "," << int(c.s.r));
    EXPECT_BGR(Apply(GrayLuminance{}, c.s), c.luminance, c.luminance, c.luminance);
    EXPECT_BGR(Apply(GrayAverage{}, c.s), c.average, c.average, c.average);
    EXPECT_BGR(Apply(GrayWeighted342{}, c.s), c.weighted, c.weighted, c.weighted);
  }
}

// Types 0 and 1 both select luminance and 2 the average; the other values tried, negative ones
// included, end up at the weighted form.
TEST(GrayOps, TypeValueSelectsOperation) {
  struct Case {
    int32_t type;
    GrayKind kind;
  } cases[] = {
      {0, GrayKind::kLuminance},           {1, GrayKind::kLuminance},    {2, GrayKind::kAverage},
      {3, GrayKind::kWeighted342},         {-1, GrayKind::kWeighted342}, {1000, GrayKind::kWeighted342},
      {INT32_MIN, GrayKind::kWeighted342},
  };
  for (const Case& c : cases) EXPECT_EQ(GrayKindFor(c.type), c.kind) << c.type;
}

TEST(AdditiveOps, ClampAtBothEnds) {
  EXPECT_BGR(Apply(Brightness{255}, Bgr{0, 1, 200}), 255, 255, 255);
  EXPECT_BGR(Apply(Brightness{-255}, Bgr{255, 254, 3}), 0, 0, 0);
  EXPECT_BGR(Apply(Brightness{0}, Bgr{7, 128, 255}), 7, 128, 255);
  // 215 + 40 lands exactly on 255, and 216 + 40 is the first sum that needs the clamp.
  EXPECT_BGR(Apply(Brightness{40}, Bgr{10, 215, 216}), 50, 255, 255);
  // red 10, green 20, blue 30 with (255, 0, -255): red 255, green 20, blue 0.
  EXPECT_BGR(Apply(ColorFilter{255, 0, -255}, Bgr{30, 20, 10}), 0, 20, 255);
  // ColorFilter takes red, green, blue while Bgr starts with blue: blue 1 + 7 = 8, green 2 + 6 =
  // 8, red 3 - 5 clamped to 0.
  EXPECT_BGR(Apply(ColorFilter{-5, 6, 7}, Bgr{1, 2, 3}), 8, 8, 0);
  EXPECT_BGR(Apply(Invert{}, Bgr{0, 128, 255}), 255, 127, 0);
}

// Only an entirely black mask pixel passes the effect through untouched. Otherwise each channel is
// ((255 - m) * e + m * s) >> 8, so a zero channel in a coloured mask still turns 100 into 99. In
// the half mask row, blue is 128 * 255 / 256, truncated to 127.
TEST(MaskMix, DividesBy256AndPassesBlack) {
  struct Case {
    const char* what;
    Bgr e, s, m, expected;
  } cases[] = {
      {"black mask: effect unchanged", {0, 128, 255}, {9, 9, 9}, {0, 0, 0}, {0, 128, 255}},
      {"white mask: 255 -> 254", {0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
      {"white mask: 1 -> 0", {200, 200, 200}, {1, 1, 1}, {255, 255, 255}, {0, 0, 0}},
      // red weighs the source, blue and green pass (255 * e) >> 8, not e.
      {"(0,0,255) mask", {100, 255, 7}, {50, 60, 200}, {0, 0, 255}, {99, 254, 199}},
      {"half mask", {0, 255, 100}, {255, 0, 100}, {128, 128, 128}, {127, 126, 99}},
  };
  for (const Case& c : cases) {
    const uint8_t e[3] = {c.e.b, c.e.g, c.e.r};
    const uint8_t s[3] = {c.s.b, c.s.g, c.s.r};
    const uint8_t m[3] = {c.m.b, c.m.g, c.m.r};
    uint8_t out[3];
    MaskMix(e, s, m, out);
    SCOPED_TRACE(c.what);
    EXPECT_BGR((Bgr{out[0], out[1], out[2]}), c.expected.b, c.expected.g, c.expected.r);
  }
  // At full weight 255 * s / 256 falls just short of s, so truncation loses exactly one. The loop
  // starts at 1 because 0 stays 0.
  for (int s = 1; s <= 255; ++s) {
    EXPECT_EQ(MixByWeight(0, static_cast<uint8_t>(s), 255), s - 1) << s;
  }
}

// The first two bytes settle the bit order: column 0 is the top bit of 0x80 and column 15 the
// lowest bit of 0x01. 0x5A reads the same in both directions, so it checks only the mixed pattern
// and the step to the third byte.
TEST(BitMask, MostSignificantBitIsLeftmost) {
  const uint8_t row[] = {0x80, 0x01, 0x5A};
  const bool expected[24] = {1, 0, 0, 0, 0, 0, 0, 0,   // 0x80
                             0, 0, 0, 0, 0, 0, 0, 1,   // 0x01
                             0, 1, 0, 1, 1, 0, 1, 0};  // 0x5A
  for (int32_t x = 0; x < 24; ++x) EXPECT_EQ(BitMask(row, x), expected[x]) << x;
}

}  // namespace
