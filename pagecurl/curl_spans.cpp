#include "pagecurl/curl_spans.h"

#include <cmath>
#include <utility>

namespace curl {
namespace {

// x truncated into [lo, hi]; NaN gives lo. Only a starting guess.
int32_t GuessIn(double x, int32_t lo, int32_t hi) {
  if (!(x > lo)) return lo;
  if (!(x < hi)) return hi;
  return static_cast<int32_t>(x);
}

// For a test whose answer changes at most once over [lo, hi): the first
// point whose answer differs from lo's, hi when none does. The search
// starts at the guess and doubles its steps away from it, then halves the
// bracket: a close guess costs a few tests, any guess about 2 log2(hi - lo).
// The answer comes from the exact test alone.
template <class Test>
int32_t FirstChange(int32_t lo, int32_t hi, double guess, Test test) {
  if (hi - lo < 2) return hi;
  const bool first = test(lo);
  const auto changed = [&](int32_t t) { return test(t) != first; };
  // Bracket (a, b]: a unchanged (lo is), b changed or hi.
  int32_t a = GuessIn(guess, lo + 1, hi - 1);
  int32_t b = a;
  if (changed(a)) {
    for (int32_t step = 1;; step *= 2) {
      a = b - step > lo ? b - step : lo;
      if (a == lo || !changed(a)) break;
      b = a;
    }
  } else {
    for (int32_t step = 1;; step *= 2) {
      b = hi - a > step ? a + step : hi;
      if (b == hi || changed(b)) break;
      a = b;
    }
  }
  while (b - a > 1) {
    const int32_t m = a + (b - a) / 2;
    if (changed(m)) {
      b = m;
    } else {
      a = m;
    }
  }
  return b;
}

// The region of one point by the exact tests: the reference's passes give
// it the background (when lifted), the shade, or the shade and the tint.
Region RegionAt(const CurlGeometry& g, const RowBounds& r, double u, bool lifts) {
  if (Uncovered(g, r, u)) return lifts ? Region::kUncovered : Region::kFlat;
  if (!InCurlArea(g, r, u)) return Region::kFlat;
  return InCurlBack(g, r, u) ? Region::kBack : Region::kShaded;
}

// Where along the line each test is expected to change, from the boundary
// functions; only where the searches start.
struct LineGuesses {
  double diagonal;
  double outline;
  double contact;
  double chord;
  double circleCentre;
  double circleHalf;  // the circle's half chord on the line, 0 when it misses
};

// The spans of n points, point t's row bounds and u given by at(t): every
// test's change points split the line, and each piece takes the region of
// its first point, in which every test reads as on the whole piece.
template <class At>
LineSpans SpansAlong(const CurlFrame& f, int32_t n, bool lifts, const LineGuesses& guess, At at) {
  const CurlGeometry& g = f.geometry;
  const auto test = [&](auto holds) {
    return [&, holds](int32_t t) {
      const auto [r, u] = at(t);
      return holds(r, u);
    };
  };
  const auto in_circle = test([&](const RowBounds& r, double u) { return InCurlCircle(g, u, r.v); });
  int32_t ends[8] = {
      0,
      n,
      FirstChange(0, n, guess.diagonal, test([](const RowBounds& r, double u) { return RightOfDiagonal(r, u); })),
      FirstChange(0, n, guess.outline, test([](const RowBounds& r, double u) { return BeyondOutline(r, u); })),
      FirstChange(0, n, guess.contact, test([](const RowBounds& r, double u) { return BeyondContact(r, u); })),
      FirstChange(0, n, guess.chord, test([&](const RowBounds& r, double u) { return AboveChord(g, r, u); })),
      0,
      0,
  };
  // The circle's points are one interval around the point nearest its
  // centre, if that point is in it: each side of it changes once.
  int32_t centre = GuessIn(std::floor(guess.circleCentre), 0, n - 1);
  if (!in_circle(centre) && centre + 1 < n) ++centre;
  if (in_circle(centre)) {
    ends[6] = FirstChange(0, centre + 1, std::ceil(guess.circleCentre - guess.circleHalf), in_circle);
    ends[7] = FirstChange(centre, n, std::floor(guess.circleCentre + guess.circleHalf) + 1, in_circle);
  }
  for (int32_t i = 1; i < 8; ++i) {  // insertion sort of eight
    const int32_t end = ends[i];
    int32_t j = i;
    for (; j > 0 && ends[j - 1] > end; --j) ends[j] = ends[j - 1];
    ends[j] = end;
  }
  LineSpans line;
  for (int32_t i = 0; i + 1 < 8; ++i) {
    const int32_t b = ends[i];
    const int32_t e = ends[i + 1];
    if (b >= e) continue;
    const auto [r, u] = at(b);
    const Region region = RegionAt(g, r, u, lifts);
    if (line.count > 0 && line.spans[line.count - 1].region == region) {
      line.spans[line.count - 1].end = e;
    } else {
      line.spans[line.count++] = {b, e, region};
    }
  }
  return line;
}

// Half the chord that a line at distance d from the centre cuts from the
// circle; 0 when it misses.
double HalfChord(const CurlGeometry& g, double d) {
  const double reach = g.circleRadius * g.circleRadius - d * d;
  return reach > 0 ? std::sqrt(reach) : 0;
}

}  // namespace

int32_t SweepLineCount(const CurlFrame& f) { return f.horizontal ? f.frameWidth : f.frameHeight; }

FrameLine SweepLineOf(const CurlFrame& f, int32_t k) {
  if (f.horizontal) return {k, 0, 0, 1, f.frameHeight};
  return {0, f.frameHeight - 1 - k, 1, 0, f.frameWidth};
}

PlaneLine PlaneLineOf(const CurlFrame& f, const FrameLine& line, ptrdiff_t stride) {
  int32_t row0, column0, row1, column1;
  MapFramePoint(f, line.v0, line.u0, &row0, &column0);
  MapFramePoint(f, line.v0 + line.dv, line.u0 + line.du, &row1, &column1);
  const ptrdiff_t start = ptrdiff_t{row0} * stride + ptrdiff_t{column0} * 4;
  return {start, ptrdiff_t{row1} * stride + ptrdiff_t{column1} * 4 - start};
}

LinePixels PixelsOfLine(const CurlFrame& f, const FrameLine& line) {
  const PlaneLine from = PlaneLineOf(f, line, f.source.stride);
  const PlaneLine to = PlaneLineOf(f, line, f.result.stride);
  return {f.source.row0 + from.start, from.step, f.result.row0 + to.start, to.step};
}

LineSpans SpansOfLine(const CurlFrame& f, const FrameLine& line, bool lifts) {
  const CurlGeometry& g = f.geometry;
  if (line.du) {  // frame row v: the bounds once, u = t
    const RowBounds r = BoundsOfRow(f, line.v0);
    const LineGuesses guess{std::ceil(r.diagonalU),
                            std::floor(r.outlineU) + 1,
                            std::floor(r.contactU) + 1,
                            g.outlineTouchU + (r.v - g.outlineTouchV) / g.chordSlope,
                            g.circleU,
                            HalfChord(g, r.v - g.circleV)};
    return SpansAlong(f, line.points, lifts, guess, [&](int32_t t) { return std::pair<RowBounds, double>{r, t}; });
  }
  // Frame column u: the bounds of each row v = t, u fixed.
  const double w = f.frameWidth;
  const double h = f.frameHeight;
  const double u = line.u0;
  const LineGuesses guess{h + (u - w) / g.diagonalSlope,
                          h + (u - w) / g.outlineSlope,
                          h + (u - w) / g.contactSlope,
                          ChordV(g, u),
                          g.circleV,
                          HalfChord(g, u - g.circleU)};
  return SpansAlong(f, line.points, lifts, guess, [&](int32_t t) {
    return std::pair<RowBounds, double>{BoundsOfRow(f, t), u};
  });
}

}  // namespace curl
