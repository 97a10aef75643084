#include "pagecurl/curl_render.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/simd_level.h"
#include "frame/stream_rows.h"
#include "pagecurl/curl_geometry.h"
#include "pagecurl/curl_rows.h"
#include "pagecurl/truncate.h"

namespace {

// ---- The curl frame, shared by both renderers --------------------------------

// One call's frame: the clamped selection in displayed rows, the oriented
// frame over it, its geometry, and the progress count that runs on across
// the three passes.
struct CurlFrame {
  SrcPlane source;
  DstPlane result;
  int32_t width;  // picture size in pixels
  int32_t height;
  int32_t left;  // columns [left, right), rows [top, bottom)
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t selectionWidth;   // right - left, may be 0 or negative
  int32_t selectionHeight;  // bottom - top, may be 0 or negative
  int32_t frameWidth;       // W: selection width, or its height when horizontal
  int32_t frameHeight;      // H: selection height, or its width when horizontal
  int32_t corner;           // 0 to 3, as displayed
  bool horizontal;          // pivot on the lifted corner's horizontal side
  CurlGeometry geometry;
  int32_t progressCount;  // frame rows done so far, across the passes
  int32_t progressTotal;  // 3 * frameHeight
  ProgressSink progress;
  int64_t mathPoints;     // points of the shading passes
  int64_t libraryPoints;  // of which the maths library settled
};

// n bytes of src into dst, streamed when `stream`.
void CopyRun(const uint8_t* src, uint8_t* dst, size_t n, bool stream) {
  if (stream) {
    CopyBytesStreamed(src, dst, n);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Bytes [begin, end) of rows [top, bottom) of src into dst, streamed when
// `stream`. The copies report nothing: the passes count the progress.
void CopyBlock(SrcPlane src, DstPlane dst, int32_t top, int32_t bottom, size_t begin, size_t end, bool stream) {
  if (end <= begin) return;
  const RowCadence quiet{kRowReportEvery, 0, ProgressSink{}};
  WalkRows(
      top, bottom, quiet,
      [&](int32_t, const uint8_t* s, uint8_t* d) { CopyRun(s + begin, d + begin, end - begin, stream); }, src, dst);
}

// The first row_bytes of every row of src into dst, a large plane streamed.
void CopyRows(SrcPlane src, DstPlane dst, int32_t height, size_t row_bytes) {
  const bool stream = LargeEnoughToStream(row_bytes, height);
  CopyBlock(src, dst, 0, height, 0, row_bytes, stream);
  if (stream) EndStreamStores();
}

// Under a selection the bytes outside it are the source's: the first
// min(|src stride|, |dst stride|) bytes of every row, padding included.
size_t SelectionRowBytes(SrcPlane src, DstPlane dst) {
  const ptrdiff_t src_bytes = src.stride < 0 ? -src.stride : src.stride;
  const ptrdiff_t dst_bytes = dst.stride < 0 ? -dst.stride : dst.stride;
  return static_cast<size_t>(src_bytes < dst_bytes ? src_bytes : dst_bytes);
}

// Clamps the selection and fixes the frame.
CurlFrame SetUpFrame(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                     const CurlOptions& options) {
  CurlFrame f{};
  f.source = src;
  f.result = dst;
  f.width = width;
  f.height = height;
  f.left = 0;
  f.top = 0;
  f.right = width;
  f.bottom = height;
  if (options.selection) {
    // An edge outside the picture falls back to the picture's own edge.
    const auto within = [](int32_t x, int32_t limit, int32_t fallback) {
      return (x >= 0 && x <= limit) ? x : fallback;
    };
    const CurlSelection& sel = *options.selection;
    f.left = within(sel.left, width, 0);
    f.right = within(sel.right, width, width);
    f.top = within(sel.top, height, 0);
    f.bottom = within(sel.bottom, height, height);
  }
  f.selectionWidth = f.right - f.left;
  f.selectionHeight = f.bottom - f.top;
  f.horizontal = options.horizontal == 1;
  f.frameWidth = f.horizontal ? f.selectionHeight : f.selectionWidth;
  f.frameHeight = f.horizontal ? f.selectionWidth : f.selectionHeight;
  f.corner = (corner >= 0 && corner <= 3) ? corner : 0;
  f.geometry = ComputeCurlGeometry(f.frameWidth, f.frameHeight);
  f.progressCount = 0;
  // Wraps rather than overflows for frames no picture could have.
  f.progressTotal = static_cast<int32_t>(3u * static_cast<uint32_t>(f.frameHeight));
  f.progress = options.progress;
  return f;
}

// The cadence of the next pass, whose frame rows follow the steps done so
// far; a step is a frame row done, counted from 1.
RowCadence PassCadence(const CurlFrame& f) {
  return RowCadence{kRowReportEvery, f.progressTotal, f.progress, f.progressCount + 1};
}

// After a pass: its frame rows are done (none when the frame has no height).
void EndPass(CurlFrame& f) {
  if (f.frameHeight > 0) f.progressCount += f.frameHeight;
}

// Maps frame point (u, v) to a displayed row and column of the picture.
// False when the pixel lies outside the picture.
bool MapFramePoint(const CurlFrame& f, int32_t v, int32_t u, int32_t* row, int32_t* column) {
  const int32_t e = f.corner;
  if (e == 0 || e == 2) u = f.frameWidth - 1 - u;
  if (e == 0 || e == 1) v = f.frameHeight - 1 - v;
  int32_t x = u;
  int32_t y = v;
  if (f.horizontal) {
    x = f.frameHeight - 1 - v;
    y = f.selectionHeight - 1 - u;
    if (e == 1 || e == 2) {
      x = f.selectionWidth - 1 - x;
      y = f.selectionHeight - 1 - y;
    }
  }
  *row = f.bottom - 1 - y;
  *column = f.left + x;
  return *column >= 0 && *column < f.width && *row >= 0 && *row < f.height;
}

// The lines of one frame row, evaluated once per row; the per-point region
// tests compare against these exactly as against the boundary functions.
struct RowBounds {
  double v;
  double diagonalU;
  double outlineU;
  double contactU;
};

RowBounds BoundsOfRow(const CurlFrame& f, int32_t v) {
  const double w = f.frameWidth;
  const double h = f.frameHeight;
  const double fv = v;
  const CurlGeometry& g = f.geometry;
  return {fv, DiagonalU(g, w, h, fv), OutlineU(g, w, h, fv), ContactU(g, w, h, fv)};
}

// The exact per-point region tests. Each is one ordered comparison (false
// against a NaN) of u or v with a boundary function.
bool RightOfDiagonal(const RowBounds& r, double u) { return !(r.diagonalU > u); }  // on it included
bool BeyondOutline(const RowBounds& r, double u) { return r.outlineU < u; }
bool BeyondContact(const RowBounds& r, double u) { return r.contactU < u; }
bool AboveChord(const CurlGeometry& g, const RowBounds& r, double u) { return ChordV(g, u) > r.v; }

// The sliver between the contact line, the chord and the roll circle.
bool InGap(const CurlGeometry& g, const RowBounds& r, double u) {
  return BeyondContact(r, u) && AboveChord(g, r, u) && !InCurlCircle(g, u, r.v);
}

bool Uncovered(const CurlGeometry& g, const RowBounds& r, double u) { return BeyondOutline(r, u) || InGap(g, r, u); }

// Between the diagonal and the outline (inclusive of both), outside the gap.
bool InCurlArea(const CurlGeometry& g, const RowBounds& r, double u) {
  return RightOfDiagonal(r, u) && !BeyondOutline(r, u) && !InGap(g, r, u);
}

// The part of the curl area on the pivot's side of the chord, outside the circle.
bool InCurlBack(const CurlGeometry& g, const RowBounds& r, double u) {
  return RightOfDiagonal(r, u) && !BeyondOutline(r, u) && !InCurlCircle(g, u, r.v) && !AboveChord(g, r, u);
}

// Angle at K between the diagonal toward the origin, V = (-W, -H), and the
// direction (du, dv) from K; normV is |V|.
double AngleFromDiagonal(double w, double h, double norm_v, double du, double dv) {
  return std::acos(((-h) * dv + (-w) * du) / (std::sqrt(dv * dv + du * du) * norm_v));
}

struct PassAngles {
  double normV;   // |V|
  double alpha0;  // angle of the outline
};

PassAngles AnglesOfPass(const CurlFrame& f) {
  const double w = f.frameWidth;
  const double h = f.frameHeight;
  PassAngles a;
  a.normV = std::sqrt((-h) * (-h) + (-w) * (-w));
  a.alpha0 = AngleFromDiagonal(w, h, a.normV, f.geometry.outlineTouchU - w, f.geometry.outlineTouchV - h);
  return a;
}

// A lightness above the outline angle lightens the darkest shade.
double ShadeReference(const PassAngles& a, const CurlOptions& o) {
  if (!o.automaticShading && !(a.alpha0 > o.lightness)) return (1 < o.lightness) ? 1 : o.lightness;
  return a.alpha0;
}

// Shading: source bytes times 1 - angle / reference, truncated toward zero,
// low 8 bits kept, all four bytes alike.
PixelBytes Shaded(PixelBytes px, double alpha, double reference) {
  const double f = 1 - alpha / reference;
  for (uint8_t& b : px) b = TruncateToByte(b * f);
  return px;
}

// ---- The reference renderer ----------------------------------------------------

struct ReferenceCurl {
  CurlFrame& f;
  const CurlOptions& o;
};

// The pixel under frame point (u, v) in the plane (source, result or
// background); four zero bytes outside the picture.
PixelBytes ReadFramePixel(const CurlFrame& f, int32_t v, int32_t u, SrcPlane plane) {
  PixelBytes px{};
  int32_t row, column;
  if (MapFramePoint(f, v, u, &row, &column)) std::memcpy(px.data(), plane.Row(row) + ptrdiff_t{column} * 4, 4);
  return px;
}

// Stores px in the result pixel under frame point (u, v); nothing outside
// the picture.
void WriteFramePixel(const CurlFrame& f, int32_t v, int32_t u, const PixelBytes& px) {
  int32_t row, column;
  if (MapFramePoint(f, v, u, &row, &column)) std::memcpy(f.result.Row(row) + ptrdiff_t{column} * 4, px.data(), 4);
}

// The visiting order of every pass: frame rows v from H - 1 down to 0, and
// within a row u from 0 to W - 1, calling visit(bounds, u, v); after each
// row one progress step. With `points` false only the steps are made.
template <class Visit>
void VisitFrame(CurlFrame& f, bool points, Visit visit) {
  WalkRows(0, f.frameHeight, PassCadence(f), [&](int32_t k) {
    if (!points) return;
    const int32_t v = f.frameHeight - 1 - k;
    const RowBounds r = BoundsOfRow(f, v);
    for (int32_t u = 0; u < f.frameWidth; ++u) visit(r, u, v);
  });
  EndPass(f);
}

// The angle of integer frame point (u, v); the differences to K are taken as
// integers, then converted.
double PointAngle(const CurlFrame& f, const PassAngles& a, int32_t u, int32_t v) {
  const double du = u - f.frameWidth;
  const double dv = v - f.frameHeight;
  return AngleFromDiagonal(f.frameWidth, f.frameHeight, a.normV, du, dv);
}

// Every frame point: the background (picture, else BackColor) where the page
// is lifted away, the source elsewhere. A frame with extent but roll size 0
// is left as the source: this pass copies it and the others write nothing.
void PaintUncovered(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const bool lifts = HasRoll(g) && !c.o.useOriginal;
  VisitFrame(c.f, true, [&](const RowBounds& r, int32_t u, int32_t v) {
    PixelBytes px;
    if (lifts && Uncovered(g, r, u)) {
      px = c.o.background.row0 ? ReadFramePixel(c.f, v, u, c.o.background) : c.o.backColor;
    } else {
      px = ReadFramePixel(c.f, v, u, c.f.source);
    }
    WriteFramePixel(c.f, v, u, px);
  });
}

// Curl area: the shaded source.
void ShadeCurl(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const PassAngles a = AnglesOfPass(c.f);
  const double reference = ShadeReference(a, c.o);
  VisitFrame(c.f, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlArea(g, r, u)) return;
    const double alpha = PointAngle(c.f, a, u, v);
    if (std::isnan(alpha)) return;  // cosine rounded just outside [-1, 1], on the diagonal
    WriteFramePixel(c.f, v, u, Shaded(ReadFramePixel(c.f, v, u, c.f.source), alpha, reference));
  });
}

// Curl back: truncate((curl * profile) * opacity) + result * (1 - opacity),
// truncated toward zero, low 8 bits kept, all four bytes alike.
void PaintCurlBack(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const PassAngles a = AnglesOfPass(c.f);
  const double keep = 1 - c.o.opacity;
  const SrcPlane written{c.f.result.row0, c.f.result.stride};
  VisitFrame(c.f, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlBack(g, r, u)) return;
    const double profile = LibraryCurlProfile(PointAngle(c.f, a, u, v), a.alpha0);
    const bool tinted = !std::isnan(profile);
    PixelBytes px = ReadFramePixel(c.f, v, u, written);
    for (size_t k = 0; k < px.size(); ++k) {
      const uint8_t t = tinted ? TruncateToByte((c.o.curlColor[k] * profile) * c.o.opacity) : 0;
      px[k] = TruncateToByte(t + px[k] * keep);
    }
    WriteFramePixel(c.f, v, u, px);
  });
}

void RunReferencePasses(CurlFrame& f, const CurlOptions& options) {
  // The passes write only inside the selection; everything else is the source.
  if (options.selection) CopyRows(f.source, f.result, f.height, SelectionRowBytes(f.source, f.result));
  PaintUncovered({f, options});
  ShadeCurl({f, options});
  PaintCurlBack({f, options});
}

// ---- The span renderer -----------------------------------------------------------

// Where a region of one frame row lies: frame columns [begin, end).
enum class Region : uint8_t { kFlat, kUncovered, kShaded, kBack };
struct Span {
  int32_t begin;
  int32_t end;
  Region region;
};

// At most 9 ends split a row, so at most 8 spans.
struct RowSpans {
  Span spans[8];
  int32_t count = 0;
};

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

// Each region test of a row holds on one interval of u: the lines and the
// chord are monotone in u even as rounded (rounding is monotone), and the
// circle's distance falls, then rises. The interval's ends come from the
// boundary functions, each settled by the exact test at the end, so every
// point lands in the region the per-point test gives, single ones included.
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

// Frame row v in one plane: the byte offset of point (0, v) from the
// plane's row 0 and the step per u, from the frame mapping itself.
struct FrameLine {
  ptrdiff_t start;
  ptrdiff_t step;
};

FrameLine LineOf(const CurlFrame& f, int32_t v, ptrdiff_t stride) {
  int32_t row0, column0, row1, column1;
  MapFramePoint(f, v, 0, &row0, &column0);
  MapFramePoint(f, v, 1, &row1, &column1);
  const ptrdiff_t start = ptrdiff_t{row0} * stride + ptrdiff_t{column0} * 4;
  return {start, ptrdiff_t{row1} * stride + ptrdiff_t{column1} * 4 - start};
}

// Frame row v in the source and the result: point u at in + u * inStep and
// out + u * outStep.
struct RowLines {
  const uint8_t* in;
  ptrdiff_t inStep;
  uint8_t* out;
  ptrdiff_t outStep;
};

RowLines LinesOfRow(const CurlFrame& f, int32_t v) {
  const FrameLine from = LineOf(f, v, f.source.stride);
  const FrameLine to = LineOf(f, v, f.result.stride);
  return {f.source.row0 + from.start, from.step, f.result.row0 + to.start, to.step};
}

// Points of a span are taken this many at a time by a row.
constexpr int32_t kBatch = kCurlRowPoints;

// A horizontal frame's rows are picture columns. kBand of them are walked
// together, kBatch points of each row in turn, so that the pixels of a band
// on one picture row (one cache line) are visited together.
constexpr int32_t kBand = 16;

// A set of regions, one bit each.
constexpr uint8_t RegionBit(Region r) { return static_cast<uint8_t>(1u << static_cast<unsigned>(r)); }

// Whether the passes paint spans at all; a frame without roll or columns
// stays as the copy made it.
bool PaintsSpans(const CurlFrame& f) { return HasRoll(f.geometry) && f.frameWidth > 0; }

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

// An uncovered span of frame row v: the background's bytes, or BackColor; a
// large picture's runs streamed.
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

// Runs in a large picture are streamed: the copy leaves none of its lines in the cache.
bool StreamsRuns(const CurlFrame& f) { return LargeEnoughToStream(static_cast<size_t>(f.width) * 4, f.height); }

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

// The points of one span of frame row v, kCurlRowPoints at a time, to a row of
// the active level; counts the points and the library's.
template <class Between>
void PaintPointRows(CurlFrame& f, const CurlPassMath& m, CurlRowFn paint, const Span& s, int32_t v, const RowLines& row,
                    Between between) {
  const double dv = v - f.frameHeight;
  CurlRowPoints p;
  p.inStep = row.inStep;
  p.outStep = row.outStep;
  p.heightTerm = (-static_cast<double>(f.frameHeight)) * dv;
  p.dv2 = dv * dv;
  for (int32_t u0 = s.begin; u0 < s.end; u0 += kCurlRowPoints) {
    p.in = row.in + u0 * row.inStep;
    p.out = row.out + u0 * row.outStep;
    p.du0 = u0 - f.frameWidth;
    p.n = s.end - u0 < kCurlRowPoints ? s.end - u0 : kCurlRowPoints;
    f.libraryPoints += paint(m, p);
    between();
  }
  f.mathPoints += s.end - s.begin;
}

// One pass's constants, alike for the shading and the curl back.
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

// The flat runs of one frame row, copied a piece at a time between the
// point rows of its shading, so that their loads and stores run beside the
// arithmetic; each piece asks for the next one's source lines ahead. A
// piece ends on a 64-byte line of the destination, so that a streamed line
// is written whole.
class SpreadRuns {
 public:
  explicit SpreadRuns(bool stream) : stream_(stream) {}
  void Add(const uint8_t* src, uint8_t* dst, size_t n) {
    runs_[count_++] = {src, dst, n};
    bytes_ += n;
  }
  size_t Bytes() const { return bytes_; }
  void CopySome(size_t bytes) {
    while (bytes > 0 && next_ < count_) {
      Run& r = runs_[next_];
      size_t take = r.n;
      if (bytes < r.n) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(r.dst);
        const uintptr_t end = (first + bytes + 63) & ~uintptr_t{63};
        take = end - first < r.n ? end - first : r.n;
      }
      CopyRun(r.src, r.dst, take, stream_);
      // The next piece's source is fetched while the shading runs.
      for (size_t ahead = take; ahead < 2 * take && ahead < r.n; ahead += 64) __builtin_prefetch(r.src + ahead, 0, 0);
      r.src += take;
      r.dst += take;
      r.n -= take;
      bytes = bytes > take ? bytes - take : 0;
      if (r.n == 0) ++next_;
    }
  }
  void CopyRest() { CopySome(bytes_); }

 private:
  struct Run {
    const uint8_t* src;
    uint8_t* dst;
    size_t n;
  };
  Run runs_[8];  // a row has at most 8 spans
  int32_t count_ = 0;
  int32_t next_ = 0;
  size_t bytes_ = 0;
  bool stream_;
};

// A vertical frame with spans takes its three passes in one sweep: a frame
// row's copy, shading and curl back together, from one set of spans, so
// that the copy's memory traffic runs between the shading's arithmetic.
// Every point of the frame lies in one span, and each span is written once
// from the source (the shading writes the source's bytes where the angle is
// NaN, and the curl back reads the source: the shading leaves it alone), so
// the order changes no byte. The copy takes only the flat spans and, under
// a selection, the bytes outside it (row padding included): no byte is
// written twice. The rows count three progress steps each, so the reports
// are those of three passes in turn.
bool SweepsOnce(const CurlFrame& f) { return !f.horizontal && PaintsSpans(f) && f.frameHeight > 0; }

void PaintInOneSweep(CurlFrame& f, const CurlOptions& o) {
  const bool stream = StreamsRuns(f);
  if (o.selection) {
    const size_t row_bytes = SelectionRowBytes(f.source, f.result);
    const size_t left = static_cast<size_t>(f.left) * 4, right = static_cast<size_t>(f.right) * 4;
    CopyBlock(f.source, f.result, 0, f.top, 0, row_bytes, stream);
    CopyBlock(f.source, f.result, f.top, f.bottom, 0, left, stream);
    CopyBlock(f.source, f.result, f.top, f.bottom, right, row_bytes, stream);
    CopyBlock(f.source, f.result, f.bottom, f.height, 0, row_bytes, stream);
  }
  const CurlPassMath m = PassMathOf(f, o);
  const CurlRowTable& rows = ActiveCurlRowTable();
  RowCadence cadence = PassCadence(f);
  cadence.stepsPerRow = 3;
  WalkRows(0, f.frameHeight, cadence, [&](int32_t k) {
    const int32_t v = f.frameHeight - 1 - k;
    const RowSpans spans = SpansOfRow(f, BoundsOfRow(f, v), !o.useOriginal);
    const RowLines row = LinesOfRow(f, v);
    SpreadRuns flat(stream);
    int32_t point_rows = 0;
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded || s.region == Region::kBack) {
        point_rows += (s.end - s.begin + kCurlRowPoints - 1) / kCurlRowPoints;
      } else if (s.region == Region::kFlat) {
        const int32_t lowest = row.outStep > 0 ? s.begin : s.end - 1;
        flat.Add(row.in + lowest * row.inStep, row.out + lowest * row.outStep,
                 static_cast<size_t>(s.end - s.begin) * 4);
      } else {
        PaintUncoveredSpan(f, o, stream, s, v, row);
      }
    }
    const size_t piece = flat.Bytes() / (point_rows + 1);
    const auto between = [&] { flat.CopySome(piece); };
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded) PaintPointRows(f, m, rows.shade, s, v, row, between);
      if (s.region == Region::kBack) PaintPointRows(f, m, rows.curlBack, s, v, row, between);
    }
    flat.CopyRest();
  });
  if (stream) EndStreamStores();
  for (int32_t pass = 0; pass < 3; ++pass) EndPass(f);
}

bool AllFinite(const CurlGeometry& g) {
  const double fields[] = {g.circleU,        g.circleV,       g.circleRadius,  g.diagonalTouchU,
                           g.diagonalTouchV, g.outlineTouchU, g.outlineTouchV, g.diagonalSlope,
                           g.outlineSlope,   g.chordSlope,    g.contactSlope};
  for (double x : fields)
    if (!std::isfinite(x)) return false;
  return true;
}

std::atomic<int64_t> g_math_points{0};
std::atomic<int64_t> g_library_points{0};

}  // namespace

CurlMathCounts CurlMathCountsSoFar() { return {g_math_points.load(), g_library_points.load()}; }

int32_t RenderPageCurlRowsReference(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                    const CurlOptions& options) {
  CurlFrame f = SetUpFrame(src, dst, width, height, corner, options);
  RunReferencePasses(f, options);
  return f.progressTotal;
}

int32_t RenderPageCurlRowsSpans(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                const CurlOptions& options) {
  CurlFrame f = SetUpFrame(src, dst, width, height, corner, options);
  // Spans need finite lines; a rolling frame without them is too small to
  // be worth more than the per-point tests.
  if (HasRoll(f.geometry) && !AllFinite(f.geometry)) {
    RunReferencePasses(f, options);
  } else {
    if (SweepsOnce(f)) {
      PaintInOneSweep(f, options);
    } else {
      PaintUncoveredSpans(f, options);
      ShadeCurlSpans(f, options);
      PaintCurlBackSpans(f, options);
    }
    g_math_points += f.mathPoints;
    g_library_points += f.libraryPoints;
  }
  return f.progressTotal;
}

int32_t RenderPageCurlRows(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                           const CurlOptions& options) {
  if (ActiveSimdLevel() == SimdLevel::kReference)
    return RenderPageCurlRowsReference(src, dst, width, height, corner, options);
  return RenderPageCurlRowsSpans(src, dst, width, height, corner, options);
}
