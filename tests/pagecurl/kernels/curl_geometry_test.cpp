/*
 * Checks the numbers a page curl is drawn from: the roll size, and the circle, touch points and
 * slopes derived from a frame's width and height. Reference values pin the fields for four frame
 * shapes, and the line helpers are then checked on one of those frames to meet where they should.
 * The remaining tests cover the step from double to integer, which has to stay defined even when a
 * frame without extent yields NaN or a negative quotient.
 */
#include "pagecurl/curl_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pagecurl/truncate.h"

namespace {

// Reference values evaluated along the same steps in 50-digit arithmetic
// (with the integer roll size), shown to 17 digits.
struct GeometryCase {
  // Width, height and the expected roll size, which must match exactly; the fields of `g` are
  // allowed a tolerance.
  int32_t W, H, R;
  CurlGeometry g;
};

// The rows fill CurlGeometry by position, so reordering its fields would silently shift these
// values. The radius repeats circleV, and the eighth value is W / H, for example 60 / 40 = 1.5.
const GeometryCase kGeometryTable[] = {
    {60,
     40,
     29,
     {27.755668768182533, 8.4037403119644726, 8.4037403119644726, 23.094112368109971, 15.396074912073314,
      34.651929463017559, 3.601195188822968, 1.5, 0.69639843034622866, -1.0205110209303459, 0.80610828079543668}},
    {100,
     100,
     41,
     {37.879060832962757, 15.690020726968681, 15.690020726968681, 26.784540779965719, 26.784540779965719,
      51.762397298953853, 8.3804571979480401, 1.0, 0.52649905495889238, -0.73681597009843172, 0.62120939167037243}},
    {640,
     480,
     298,
     {282.70762281905311, 94.235874273017704, 94.235874273017704, 226.16609825524249, 169.62457369143187,
      362.20193451175452, 43.629012994099832, 1.3333333333333333, 0.6366098429098573, -0.92619389246633633,
      0.74435911912697268}},
    {300,
     800,
     90,
     {73.973305580006267, 51.263535398634122, 51.263535398634122, 25.97376164092158, 69.263364375790879,
      123.91495297580107, 39.697122084165538, 0.375, 0.23159855386433451, -0.30187750310829646, 0.28253336802499217}},
};

// The tolerance is relative: about 2.8e-8 for a circleU of 27.76. A NaN fails the comparison, and
// an expected 0 would demand an exact match.
void ExpectClose(double actual, double expected, const char* field, const GeometryCase& c) {
  EXPECT_LE(std::fabs(actual - expected), 1e-9 * std::fabs(expected))
      << field << " of " << c.W << " x " << c.H << ": " << actual << " vs " << expected;
}

TEST(CurlGeometry, MatchesReferenceTableForEveryField) {
  for (const GeometryCase& c : kGeometryTable) {
    const CurlGeometry g = ComputeCurlGeometry(c.W, c.H);
    EXPECT_EQ(CurlRollSize(c.W, c.H), c.R) << c.W << " x " << c.H;
    ExpectClose(g.circleU, c.g.circleU, "circleU", c);
    ExpectClose(g.circleV, c.g.circleV, "circleV", c);
    // Exact, because the circle has to touch the edge V = 0: its radius and the height of its
    // centre must be the same number.
    EXPECT_EQ(g.circleRadius, g.circleV);
    ExpectClose(g.diagonalTouchU, c.g.diagonalTouchU, "diagonalTouchU", c);
    ExpectClose(g.diagonalTouchV, c.g.diagonalTouchV, "diagonalTouchV", c);
    ExpectClose(g.outlineTouchU, c.g.outlineTouchU, "outlineTouchU", c);
    ExpectClose(g.outlineTouchV, c.g.outlineTouchV, "outlineTouchV", c);
    // A single division rounds the same way on both sides, so no tolerance is needed.
    EXPECT_EQ(g.diagonalSlope, static_cast<double>(c.W) / c.H);
    ExpectClose(g.outlineSlope, c.g.outlineSlope, "outlineSlope", c);
    ExpectClose(g.chordSlope, c.g.chordSlope, "chordSlope", c);
    ExpectClose(g.contactSlope, c.g.contactSlope, "contactSlope", c);
  }
}

TEST(CurlGeometry, BoundaryLinesPassThroughPivotAndChordThroughBothTouchPoints) {
  const CurlGeometry g = ComputeCurlGeometry(60, 40);
  // The pivot is the corner (60, 40). The three lines must give exactly 60 there, whatever their
  // slopes.
  EXPECT_EQ(DiagonalU(g, 60, 40, 40), 60);
  EXPECT_EQ(OutlineU(g, 60, 40, 40), 60);
  EXPECT_EQ(ContactU(g, 60, 40, 40), 60);
  EXPECT_DOUBLE_EQ(DiagonalU(g, 60, 40, 0), 0);
  // The contact line reaches V = 0 directly in line with the circle's centre: 60 - 40 * 0.806108 =
  // 27.7557.
  EXPECT_NEAR(ContactU(g, 60, 40, 0), g.circleU, 1e-12);
  EXPECT_NEAR(OutlineU(g, 60, 40, g.outlineTouchV), g.outlineTouchU, 1e-12);
  // ChordV takes U and gives V, the reverse of the other line helpers.
  EXPECT_NEAR(ChordV(g, g.diagonalTouchU), g.diagonalTouchV, 1e-12);
  EXPECT_TRUE(InCurlCircle(g, g.circleU, g.circleV));
  EXPECT_TRUE(InCurlCircle(g, g.circleU, 0));  // touches the lifted edge
  EXPECT_FALSE(InCurlCircle(g, g.circleU, -0.001));
  // A NaN coordinate must count as outside.
  EXPECT_FALSE(InCurlCircle(g, std::numeric_limits<double>::quiet_NaN(), 1));
}

// The roll size is truncated, never rounded: the quotients here are
// 29.44, 41.21, 298.28, 90.86 (the last would round to 91) and below 1.
TEST(CurlGeometry, RollSizeTruncatesTowardZero) {
  // The last four frames lie around a quotient of 1, where truncation decides whether there is a
  // roll size at all: 0, 0, 1 and 0.
  const struct {
    int32_t W, H, R;
  } cases[] = {{60, 40, 29}, {100, 100, 41}, {640, 480, 298}, {300, 800, 90},
               {1, 1, 0},    {2, 20, 0},     {3, 3, 1},       {0, 10, 0}};
  for (const auto& c : cases) EXPECT_EQ(CurlRollSize(c.W, c.H), c.R) << c.W << " x " << c.H;
}

// Frames without extent (crossed selections): the quotient may be NaN or
// of either sign; its conversion stays defined, which the sanitizer build
// checks over a sweep of such frames.
TEST(CurlGeometry, FramesWithoutExtentGiveDefinedRollSize) {
  // INT32_MIN is what TruncateToInt32 gives for NaN and for values out of range.
  EXPECT_EQ(CurlRollSize(0, 0), INT32_MIN);
  for (int32_t w = -400; w <= 0; ++w) {
    for (int32_t h : {-400, -7, 0, 1, 9, 400}) {
      const CurlGeometry g = ComputeCurlGeometry(w, h);
      // The test is "greater than 0" rather than "not 0", so a negative or NaN radius also means
      // no roll.
      EXPECT_EQ(HasRoll(g), g.circleRadius > 0);
    }
  }
  EXPECT_FALSE(HasRoll(ComputeCurlGeometry(0, 0)));
  EXPECT_FALSE(HasRoll(ComputeCurlGeometry(2, 20)));
  EXPECT_TRUE(HasRoll(ComputeCurlGeometry(3, 3)));
}

TEST(CurlTruncate, KeepsLowByteOfTruncationAndZeroWhenOutOfRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The range is judged after truncation: 2147483647.9 still fits, while 2147483648.0 does not.
  // The byte is the integer's low eight bits, so 300 gives 300 - 256 = 44 and -1 gives 255.
  // INT32_MIN has a low byte of 0, which is why out-of-range input ends as 0.
  const struct {
    double x;
    int32_t asInt;
    uint8_t asByte;
  } cases[] = {
      {0.0, 0, 0},
      {255.999, 255, 255},
      {300.7, 300, 44},
      {-0.9, 0, 0},
      {-1.5, -1, 255},
      {-256.2, -256, 0},
      {2147483647.9, INT32_MAX, 255},
      {-2147483648.9, INT32_MIN, 0},
      {2147483648.0, INT32_MIN, 0},
      {-2147483649.0, INT32_MIN, 0},
      {1e300, INT32_MIN, 0},
      {-1e300, INT32_MIN, 0},
      {inf, INT32_MIN, 0},
      {nan, INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.x), c.asInt) << c.x;
    EXPECT_EQ(TruncateToByte(c.x), c.asByte) << c.x;
  }
}

}  // namespace
