// The span renderer's three passes: per frame row, the spans of the regions
// from the boundary lines; the flat page copied as a block, and the curl
// passes visiting only the curl band.
#include "pagecurl/curl_spans.h"

#include <cmath>
#include <cstring>

#include "frame/stream_rows.h"
#include "pagecurl/curl_passes.h"

namespace curl {
namespace {

// x truncated into [lo, hi]; NaN gives lo. Only a starting guess.
int32_t GuessIn(double x, int32_t lo, int32_t hi) {
  if (!(x > lo)) return lo;
  if (!(x < hi)) return hi;
  return static_cast<int32_t>(x);
}

// The first u in [lo, hi] from which holds(u) stays true up to hi (hi when
// it never holds), for a test that is false and then true over [lo, hi).
// The guess only shortens the walk: the answer comes from the exact test.
template <class Holds>
int32_t FirstHolding(int32_t lo, int32_t hi, double guess, Holds holds) {
  int32_t u = GuessIn(guess, lo, hi);
  while (u > lo && holds(u - 1)) --u;
  while (u < hi && !holds(u)) ++u;
  return u;
}

}  // namespace

RowSpans SpansOfRow(const CurlFrame& f, const RowBounds& r, bool lifts) {
  const CurlGeometry& g = f.geometry;
  const int32_t w = f.frameWidth;
  const double v = r.v;

  const int32_t diagonal = FirstHolding(0, w, std::ceil(r.diagonalU), [&](int32_t u) { return RightOfDiagonal(r, u); });
  const int32_t outline =
      FirstHolding(0, w, std::floor(r.outlineU) + 1, [&](int32_t u) { return BeyondOutline(r, u); });
  const int32_t contact =
      FirstHolding(0, w, std::floor(r.contactU) + 1, [&](int32_t u) { return BeyondContact(r, u); });

  // Above the chord: [chordBegin, chordEnd).
  const auto above = [&](int32_t u) { return AboveChord(g, r, u); };
  const double chord_cross = g.outlineTouchU + (v - g.outlineTouchV) / g.chordSlope;
  int32_t chord_begin = 0;
  int32_t chord_end = w;
  if (g.chordSlope < 0) {
    chord_end = FirstHolding(0, w, chord_cross, [&](int32_t u) { return !above(u); });
  } else if (g.chordSlope > 0) {
    chord_begin = FirstHolding(0, w, chord_cross, above);
  } else if (!above(0)) {
    chord_end = 0;
  }

  // In the circle: [circleBegin, circleEnd), around the column nearest its centre.
  const auto in_circle = [&](int32_t u) { return InCurlCircle(g, u, v); };
  int32_t circle_begin = 0;
  int32_t circle_end = 0;
  int32_t centre = GuessIn(std::floor(g.circleU), 0, w - 1);
  if (!in_circle(centre) && centre + 1 < w) ++centre;
  if (in_circle(centre)) {
    const double dv = v - g.circleV;
    const double reach = g.circleRadius * g.circleRadius - dv * dv;
    const double half = reach > 0 ? std::sqrt(reach) : 0;
    circle_begin = FirstHolding(0, centre, std::ceil(g.circleU - half), in_circle);
    circle_end = FirstHolding(centre, w, std::floor(g.circleU + half) + 1, [&](int32_t u) { return !in_circle(u); });
  }

  int32_t ends[9] = {0, w, diagonal, outline, contact, chord_begin, chord_end, circle_begin, circle_end};
  for (int32_t i = 1; i < 9; ++i) {  // insertion sort of nine
    const int32_t end = ends[i];
    int32_t j = i;
    for (; j > 0 && ends[j - 1] > end; --j) ends[j] = ends[j - 1];
    ends[j] = end;
  }
  RowSpans row;
  for (int32_t i = 0; i + 1 < 9; ++i) {
    const int32_t b = ends[i];
    const int32_t e = ends[i + 1];
    if (b >= e) continue;
    // Every test is constant between two ends: read it at b.
    const bool right_of_diagonal = b >= diagonal;
    const bool beyond_outline = b >= outline;
    const bool above_chord = b >= chord_begin && b < chord_end;
    const bool circle = b >= circle_begin && b < circle_end;
    const bool gap = b >= contact && above_chord && !circle;
    Region region = Region::kFlat;
    if (beyond_outline || gap) {
      if (lifts) region = Region::kUncovered;
    } else if (right_of_diagonal) {
      region = (!circle && !above_chord) ? Region::kBack : Region::kShaded;
    }
    if (row.count > 0 && row.spans[row.count - 1].region == region) {
      row.spans[row.count - 1].end = e;
    } else {
      row.spans[row.count++] = {b, e, region};
    }
  }
  return row;
}

FrameLine LineOf(const CurlFrame& f, int32_t v, ptrdiff_t stride) {
  int32_t row0, column0, row1, column1;
  MapFramePoint(f, v, 0, &row0, &column0);
  MapFramePoint(f, v, 1, &row1, &column1);
  const ptrdiff_t start = ptrdiff_t{row0} * stride + ptrdiff_t{column0} * 4;
  return {start, ptrdiff_t{row1} * stride + ptrdiff_t{column1} * 4 - start};
}

RowLines LinesOfRow(const CurlFrame& f, int32_t v) {
  const FrameLine from = LineOf(f, v, f.source.stride);
  const FrameLine to = LineOf(f, v, f.result.stride);
  return {f.source.row0 + from.start, from.step, f.result.row0 + to.start, to.step};
}

namespace {

// Points of a span are taken this many at a time by a row.
constexpr int32_t kBatch = kCurlRowPoints;

// A horizontal frame's rows are picture columns. kBand of them are walked
// together, kBatch points of each row in turn, so that the pixels of a band
// on one picture row (one cache line) are visited together.
constexpr int32_t kBand = 16;

// A set of regions, one bit each.
constexpr uint8_t RegionBit(Region r) { return static_cast<uint8_t>(1u << static_cast<unsigned>(r)); }

// Calls paint(span, v, lines) for the spans of the regions in every frame
// row, rows from H - 1 down, with a progress step after each row. A
// vertical frame's row is taken whole. In a band the spans are cut into
// pieces of kBatch points from the band's first point, each piece is painted
// on every row of the band before the next, and the band's steps follow it;
// a pass writes each point once, so the order changes no byte. A row's spans
// and lines are found once per pass.
template <class Paint>
void VisitSpans(CurlFrame& f, bool lifts, uint8_t regions, Paint paint) {
  const bool points = PaintsSpans(f);
  const int32_t band = f.horizontal ? kBand : 1;
  // Band k0 holds the rows from top = H - 1 - k0 down.
  WalkBands(0, f.frameHeight, band, PassCadence(f), [&](int32_t k0, int32_t rows) {
    const int32_t top = f.frameHeight - 1 - k0;
    if (points) {
      RowSpans spans[kBand];
      RowLines lines[kBand];
      int32_t begin = f.frameWidth;  // of the region's spans in the band
      int32_t end = 0;
      for (int32_t k = 0; k < rows; ++k) {
        const int32_t v = top - k;
        spans[k] = SpansOfRow(f, BoundsOfRow(f, v), lifts);
        lines[k] = LinesOfRow(f, v);
        for (int32_t i = 0; i < spans[k].count; ++i) {
          const Span& s = spans[k].spans[i];
          if (!(regions & RegionBit(s.region))) continue;
          if (s.begin < begin) begin = s.begin;
          if (s.end > end) end = s.end;
        }
      }
      const int32_t piece = band > 1 ? kBatch : f.frameWidth;
      for (int32_t u0 = begin; u0 < end; u0 += piece) {
        const int32_t u1 = end - u0 < piece ? end : u0 + piece;
        for (int32_t k = 0; k < rows; ++k) {
          for (int32_t i = 0; i < spans[k].count; ++i) {
            const Span& s = spans[k].spans[i];
            if (!(regions & RegionBit(s.region)) || s.end <= u0 || s.begin >= u1) continue;
            paint(Span{s.begin > u0 ? s.begin : u0, s.end < u1 ? s.end : u1, s.region}, top - k, lines[k]);
          }
        }
      }
    }
  });
  EndPass(f);
}

}  // namespace

void PaintUncoveredSpan(const CurlFrame& f, const CurlOptions& o, bool stream, const Span& s, int32_t v,
                        const RowLines& row) {
  // Along a stored row (vertical frames) the span is one run of bytes.
  const bool run = row.outStep == 4 || row.outStep == -4;
  const int32_t lowest = row.outStep > 0 ? s.begin : s.end - 1;
  const size_t count = static_cast<size_t>(s.end - s.begin);
  const auto copy_run = [&](const uint8_t* from_first) {
    CopyRun(from_first, row.out + lowest * row.outStep, count * 4, stream);
  };
  uint32_t colour;
  std::memcpy(&colour, o.backColor.data(), 4);
  if (o.background.row0) {
    const FrameLine from = LineOf(f, v, o.background.stride);
    const uint8_t* in = o.background.row0 + from.start;
    // The background's step along the row is its own: in a horizontal frame
    // it is the background's stride, which need not be the result's.
    if (run && from.step == row.outStep) {
      copy_run(in + lowest * from.step);
    } else {
      for (int32_t u = s.begin; u < s.end; ++u) std::memcpy(row.out + u * row.outStep, in + u * from.step, 4);
    }
  } else if (run) {
    uint8_t* first = row.out + lowest * row.outStep;
    if (stream) {
      FillRow32Streamed(first, colour, static_cast<int32_t>(count));
    } else {
      for (size_t i = 0; i < count; ++i) std::memcpy(first + i * 4, &colour, 4);
    }
  } else {
    for (int32_t u = s.begin; u < s.end; ++u) std::memcpy(row.out + u * row.outStep, &colour, 4);
  }
}

// A horizontal frame, or one without spans, is copied whole (under a
// selection the bytes outside it too), then its uncovered spans lifted.
void PaintUncoveredSpans(CurlFrame& f, const CurlOptions& o) {
  const size_t row_bytes = o.selection ? SelectionRowBytes(f.source, f.result) : static_cast<size_t>(f.width) * 4;
  CopyRows(f.source, f.result, f.height, row_bytes);
  const bool stream = StreamsRuns(f);
  VisitSpans(f, !o.useOriginal, RegionBit(Region::kUncovered),
             [&](const Span& s, int32_t v, const RowLines& row) { PaintUncoveredSpan(f, o, stream, s, v, row); });
  if (stream) EndStreamStores();
}

CurlPassMath PassMathOf(const CurlFrame& f, const CurlOptions& o) {
  const PassAngles a = AnglesOfPass(f);
  return MakeCurlPassMath(f.frameWidth, a.normV, ShadeReference(a, o), a.alpha0, o);
}

void ShadeCurlSpans(CurlFrame& f, const CurlOptions& o) {
  const CurlPassMath m = PassMathOf(f, o);
  const CurlRowFn paint = ActiveCurlRowTable().shade;
  VisitSpans(f, !o.useOriginal, RegionBit(Region::kShaded),
             [&](const Span& s, int32_t v, const RowLines& row) { PaintPointRows(f, m, paint, s, v, row, [] {}); });
}

// The curl back lies inside the curl area, which the shading pass leaves to
// this one there: each point is shaded and tinted with one angle.
void PaintCurlBackSpans(CurlFrame& f, const CurlOptions& o) {
  const CurlPassMath m = PassMathOf(f, o);
  const CurlRowFn paint = ActiveCurlRowTable().curlBack;
  VisitSpans(f, !o.useOriginal, RegionBit(Region::kBack),
             [&](const Span& s, int32_t v, const RowLines& row) { PaintPointRows(f, m, paint, s, v, row, [] {}); });
}

}  // namespace curl
