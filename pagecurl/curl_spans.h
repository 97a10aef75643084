// The span renderer's pieces: the integer spans of the regions along one
// frame row, the row's place in each plane, and the painting of a span,
// for the passes of curl_spans.cpp and the one sweep of curl_sweep.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pagecurl/curl_frame.h"
#include "pagecurl/curl_rows.h"

namespace curl {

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

// Each region test of a row holds on one interval of u: the lines and the
// chord are monotone in u even as rounded (rounding is monotone), and the
// circle's distance falls, then rises. The interval's ends come from the
// boundary functions, each settled by the exact test at the end, so every
// point lands in the region the per-point test gives, single ones included.
RowSpans SpansOfRow(const CurlFrame& f, const RowBounds& r, bool lifts);

// Frame row v in one plane: the byte offset of point (0, v) from the
// plane's row 0 and the step per u, from the frame mapping itself.
struct FrameLine {
  ptrdiff_t start;
  ptrdiff_t step;
};

FrameLine LineOf(const CurlFrame& f, int32_t v, ptrdiff_t stride);

// Frame row v in the source and the result: point u at in + u * inStep and
// out + u * outStep.
struct RowLines {
  const uint8_t* in;
  ptrdiff_t inStep;
  uint8_t* out;
  ptrdiff_t outStep;
};

RowLines LinesOfRow(const CurlFrame& f, int32_t v);

// Whether the passes paint spans at all; a frame without roll or columns
// stays as the copy made it.
inline bool PaintsSpans(const CurlFrame& f) { return HasRoll(f.geometry) && f.frameWidth > 0; }

// An uncovered span of frame row v: the background's bytes, or BackColor; a
// large picture's runs streamed.
void PaintUncoveredSpan(const CurlFrame& f, const CurlOptions& o, bool stream, const Span& s, int32_t v,
                        const RowLines& row);

// Runs in a large picture are streamed: the copy leaves none of its lines in the cache.
inline bool StreamsRuns(const CurlFrame& f) { return LargeEnoughToStream(static_cast<size_t>(f.width) * 4, f.height); }

// One pass's constants, alike for the shading and the curl back.
CurlPassMath PassMathOf(const CurlFrame& f, const CurlOptions& o);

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

}  // namespace curl
