// The curl frame, shared by both renderers: one call's clamped selection and
// oriented frame, the mapping of frame points to picture pixels, the exact
// per-point region tests, the pass angles, and the copies and progress steps
// that every pass path uses.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/plane_walk.h"
#include "frame/stream_rows.h"
#include "pagecurl/curl_geometry.h"
#include "pagecurl/curl_options.h"

namespace curl {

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
inline void CopyRun(const uint8_t* src, uint8_t* dst, size_t n, bool stream) {
  if (stream) {
    CopyBytesStreamed(src, dst, n);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Bytes [begin, end) of rows [top, bottom) of src into dst, streamed when
// `stream`. The copies report nothing: the passes count the progress.
void CopyBlock(SrcPlane src, DstPlane dst, int32_t top, int32_t bottom, size_t begin, size_t end, bool stream);

// The first row_bytes of every row of src into dst, a large plane streamed.
void CopyRows(SrcPlane src, DstPlane dst, int32_t height, size_t row_bytes);

// Under a selection the bytes outside it are the source's: the first
// min(|src stride|, |dst stride|) bytes of every row, padding included.
size_t SelectionRowBytes(SrcPlane src, DstPlane dst);

// Clamps the selection and fixes the frame.
CurlFrame SetUpFrame(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                     const CurlOptions& options);

// The cadence of the next pass, whose frame rows follow the steps done so
// far; a step is a frame row done, counted from 1.
inline RowCadence PassCadence(const CurlFrame& f) {
  return RowCadence{kRowReportEvery, f.progressTotal, f.progress, f.progressCount + 1};
}

// After a pass: its frame rows are done (none when the frame has no height).
inline void EndPass(CurlFrame& f) {
  if (f.frameHeight > 0) f.progressCount += f.frameHeight;
}

// Maps frame point (u, v) to a displayed row and column of the picture.
// False when the pixel lies outside the picture.
inline bool MapFramePoint(const CurlFrame& f, int32_t v, int32_t u, int32_t* row, int32_t* column) {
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

inline RowBounds BoundsOfRow(const CurlFrame& f, int32_t v) {
  const double w = f.frameWidth;
  const double h = f.frameHeight;
  const double fv = v;
  const CurlGeometry& g = f.geometry;
  return {fv, DiagonalU(g, w, h, fv), OutlineU(g, w, h, fv), ContactU(g, w, h, fv)};
}

// The exact per-point region tests. Each is one ordered comparison (false
// against a NaN) of u or v with a boundary function.
inline bool RightOfDiagonal(const RowBounds& r, double u) { return !(r.diagonalU > u); }  // on it included
inline bool BeyondOutline(const RowBounds& r, double u) { return r.outlineU < u; }
inline bool BeyondContact(const RowBounds& r, double u) { return r.contactU < u; }
inline bool AboveChord(const CurlGeometry& g, const RowBounds& r, double u) { return ChordV(g, u) > r.v; }

// The sliver between the contact line, the chord and the roll circle.
inline bool InGap(const CurlGeometry& g, const RowBounds& r, double u) {
  return BeyondContact(r, u) && AboveChord(g, r, u) && !InCurlCircle(g, u, r.v);
}

inline bool Uncovered(const CurlGeometry& g, const RowBounds& r, double u) {
  return BeyondOutline(r, u) || InGap(g, r, u);
}

// Between the diagonal and the outline (inclusive of both), outside the gap.
inline bool InCurlArea(const CurlGeometry& g, const RowBounds& r, double u) {
  return RightOfDiagonal(r, u) && !BeyondOutline(r, u) && !InGap(g, r, u);
}

// The part of the curl area on the pivot's side of the chord, outside the circle.
inline bool InCurlBack(const CurlGeometry& g, const RowBounds& r, double u) {
  return RightOfDiagonal(r, u) && !BeyondOutline(r, u) && !InCurlCircle(g, u, r.v) && !AboveChord(g, r, u);
}

// Angle at K between the diagonal toward the origin, V = (-W, -H), and the
// direction (du, dv) from K; normV is |V|.
inline double AngleFromDiagonal(double w, double h, double norm_v, double du, double dv) {
  return std::acos(((-h) * dv + (-w) * du) / (std::sqrt(dv * dv + du * du) * norm_v));
}

struct PassAngles {
  double normV;   // |V|
  double alpha0;  // angle of the outline
};

PassAngles AnglesOfPass(const CurlFrame& f);

// A lightness above the outline angle lightens the darkest shade.
double ShadeReference(const PassAngles& a, const CurlOptions& o);

}  // namespace curl
