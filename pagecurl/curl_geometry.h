// The roll circle, its touching points and the four boundary slopes of a
// page curl, computed once per call from the size of the curl frame.
//
// In the frame the lifted corner is (W, 0) and the pivot corner K = (W, H).
// The diagonal runs from (0, 0) to K; the roll circle sits between the lifted
// edge v = 0 and the diagonal, touching both; the outline runs from K through
// the circle's second touching point T.
#pragma once

#include <cmath>
#include <cstdint>

constexpr double kCurlPi = 3.141592653589793;

struct CurlGeometry {
  double circleU;  // centre of the roll circle
  double circleV;
  double circleRadius;    // equals circleV: the circle touches v = 0
  double diagonalTouchU;  // Q: where the circle touches the diagonal
  double diagonalTouchV;
  double outlineTouchU;  // T: Q mirrored in the line from the centre to K
  double outlineTouchV;
  double diagonalSlope;  // du/dv along the diagonal
  double outlineSlope;   // du/dv along the outline K-T
  double chordSlope;     // dv/du along the chord T-Q
  double contactSlope;   // du/dv from (circleU, 0) to K
};

// All in double precision, evaluated in the order written. R, the whole
// roll size, is truncated toward zero; a frame without extent gives NaNs and
// infinities (no pass visits a point of such a frame).
CurlGeometry ComputeCurlGeometry(int32_t frame_width, int32_t frame_height);

// The roll size R, truncated toward zero; INT32_MIN when the quotient is NaN
// or does not fit (frames without extent only).
int32_t CurlRollSize(int32_t frame_width, int32_t frame_height);

// True when the frame rolls at all (R >= 1). For a frame with extent,
// sin(A / 2) > 0, so the radius R * sin(A / 2) is positive exactly when R is.
inline bool HasRoll(const CurlGeometry& g) { return g.circleRadius > 0; }

// Boundary lines, u or v of the line at the given v or u. W and H are the
// frame size as doubles. All but the chord pass through K.
inline double DiagonalU(const CurlGeometry& g, double w, double h, double v) { return w + (v - h) * g.diagonalSlope; }
inline double OutlineU(const CurlGeometry& g, double w, double h, double v) { return w + (v - h) * g.outlineSlope; }
inline double ContactU(const CurlGeometry& g, double w, double h, double v) { return w + (v - h) * g.contactSlope; }
inline double ChordV(const CurlGeometry& g, double u) { return g.outlineTouchV + (u - g.outlineTouchU) * g.chordSlope; }

// Inside or on the roll circle; a NaN distance compares false.
inline bool InCurlCircle(const CurlGeometry& g, double u, double v) {
  const double du = u - g.circleU;
  const double dv = v - g.circleV;
  return std::sqrt(du * du + dv * dv) <= g.circleRadius;
}
