// The span renderer's lines: every picture row of the frame is one line of
// points, its regions integer spans found from the boundary lines, each end
// settled by the exact per-point test, and its place in each plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pagecurl/curl_frame.h"

namespace curl {

// Where a region of one line lies: its points [begin, end).
enum class Region : uint8_t { kFlat, kUncovered, kShaded, kBack };
struct Span {
  int32_t begin;
  int32_t end;
  Region region;
};

// At most 9 ends split a line, so at most 8 spans.
struct LineSpans {
  Span spans[8];
  int32_t count = 0;
};

// One line: a picture row of the frame. In a vertical frame it is frame row
// v, its points u = 0 .. W - 1; in a horizontal one frame column u, its
// points v = 0 .. H - 1. Point t is frame point (u0 + t * du, v0 + t * dv).
// Either way its points lie in one stored row, a pixel apart, so a span of
// a line is one run of bytes in every plane, whatever the plane's stride.
struct FrameLine {
  int32_t u0;
  int32_t v0;
  int32_t du;  // (1, 0) along a frame row, (0, 1) along a column
  int32_t dv;
  int32_t points;  // W or H
};

// The k-th line of the sweep, k from 0 to SweepLineCount - 1: frame rows
// from v = H - 1 down, frame columns from u = 0 up.
int32_t SweepLineCount(const CurlFrame& f);
FrameLine SweepLineOf(const CurlFrame& f, int32_t k);

// A line in one plane: point t at start + t * step bytes from the plane's
// row 0, from the frame mapping itself; step is 4 or -4.
struct PlaneLine {
  ptrdiff_t start;
  ptrdiff_t step;
};
PlaneLine PlaneLineOf(const CurlFrame& f, const FrameLine& line, ptrdiff_t stride);

// The line in the source and the result: point t at in + t * inStep and
// out + t * outStep.
struct LinePixels {
  const uint8_t* in;
  ptrdiff_t inStep;
  uint8_t* out;
  ptrdiff_t outStep;
};
LinePixels PixelsOfLine(const CurlFrame& f, const FrameLine& line);

// The spans of the regions along a line; with `lifts` false the uncovered
// points are flat. Each region test holds on one interval of the line:
// along a frame row the lines and the chord are monotone in u even as
// rounded (rounding is monotone) and the circle's distance falls, then
// rises; along a frame column the same holds in v, the tests being the
// same comparisons with the other coordinate fixed. The interval's ends
// come from the boundary functions, each settled by the exact test at the
// end, so every point lands in the region the per-point test gives, single
// ones included.
LineSpans SpansOfLine(const CurlFrame& f, const FrameLine& line, bool lifts);

// Whether the renderer paints spans at all; a frame without roll or columns
// stays as the copy made it.
inline bool PaintsSpans(const CurlFrame& f) { return HasRoll(f.geometry) && f.frameWidth > 0; }

}  // namespace curl
