/*
 * Turns the size of a curl frame into the roll circle, its touching points and the boundary
 * slopes. Both public functions take their roll size from ComputeRollAngles, so they agree on R
 * for the same frame. The points are derived in order, each from stored values before it, and the
 * slopes come last.
 */
#include "pagecurl/curl_geometry.h"

#include "pagecurl/truncate.h"

namespace {

struct RollAngles {
  double A;   // angle of the diagonal, atan(H / W)
  double sa;  // sin(A / 2)
  double ca;  // cos(A / 2)
  int32_t R;  // largest whole roll size whose arc of pi + A fits the lifted edge
};

RollAngles ComputeRollAngles(double w, double h) {
  RollAngles r;
  r.A = std::atan(h / w);
  const double a = r.A * 0.5;
  r.sa = std::sin(a);
  r.ca = std::cos(a);
  // A 100 by 100 frame has A = 0.785, so the divisor is 3.927 * 0.383 + 0.924 = 2.427 and R is 41.
  r.R = TruncateToInt32(w / ((kCurlPi + r.A) * r.sa + r.ca));
  return r;
}

}  // namespace

int32_t CurlRollSize(int32_t frame_width, int32_t frame_height) {
  return ComputeRollAngles(frame_width, frame_height).R;
}

CurlGeometry ComputeCurlGeometry(int32_t frame_width, int32_t frame_height) {
  const double w = frame_width;
  const double h = frame_height;
  const RollAngles roll = ComputeRollAngles(w, h);
  const double r = roll.R;

  CurlGeometry g;
  g.circleU = roll.ca * r;
  g.circleV = r * roll.sa;
  g.circleRadius = g.circleV;
  g.diagonalTouchU = g.circleU - std::sin(roll.A) * g.circleRadius;
  g.diagonalTouchV = g.circleRadius * std::cos(roll.A) + g.circleRadius;

  // P: centre to Q, from the stored values; U: centre to K.
  const double pu = g.diagonalTouchU - g.circleU;
  const double pv = g.diagonalTouchV - g.circleV;
  const double ku = w - g.circleU;
  const double kv = h - g.circleV;
  const double phi = std::acos((ku * pu + kv * pv) / (std::sqrt(pu * pu + pv * pv) * std::sqrt(ku * ku + kv * kv)));
  // Turning P back by twice its angle to U carries it across the line to K, which mirrors Q into
  // T.
  const double theta = phi * (-2);
  const double cos_theta = std::cos(theta);
  const double sin_theta = std::sin(theta);
  g.outlineTouchU = (pu * cos_theta - pv * sin_theta) + g.circleU;
  g.outlineTouchV = (pv * cos_theta + pu * sin_theta) + g.circleV;

  g.diagonalSlope = w / h;
  g.outlineSlope = (w - g.outlineTouchU) / (h - g.outlineTouchV);
  g.chordSlope = (g.outlineTouchV - g.diagonalTouchV) / (g.outlineTouchU - g.diagonalTouchU);
  g.contactSlope = (w - g.circleU) / h;
  return g;
}
