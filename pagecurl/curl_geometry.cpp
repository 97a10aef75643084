#include "pagecurl/curl_geometry.h"

#include "pagecurl/truncate.h"

namespace {

struct RollAngles {
  double A;   // angle of the diagonal, atan(H / W)
  double sa;  // sin(A / 2)
  double ca;  // cos(A / 2)
  int32_t R;  // largest whole roll size whose arc of pi + A fits the lifted edge
};

RollAngles ComputeRollAngles(double W, double H) {
  RollAngles r;
  r.A = std::atan(H / W);
  const double a = r.A * 0.5;
  r.sa = std::sin(a);
  r.ca = std::cos(a);
  r.R = TruncateToInt32(W / ((kCurlPi + r.A) * r.sa + r.ca));
  return r;
}

}  // namespace

int32_t CurlRollSize(int32_t frameWidth, int32_t frameHeight) {
  return ComputeRollAngles(frameWidth, frameHeight).R;
}

CurlGeometry ComputeCurlGeometry(int32_t frameWidth, int32_t frameHeight) {
  const double W = frameWidth;
  const double H = frameHeight;
  const RollAngles roll = ComputeRollAngles(W, H);
  const double R = roll.R;

  CurlGeometry g;
  g.circleU = roll.ca * R;
  g.circleV = R * roll.sa;
  g.circleRadius = g.circleV;
  g.diagonalTouchU = g.circleU - std::sin(roll.A) * g.circleRadius;
  g.diagonalTouchV = g.circleRadius * std::cos(roll.A) + g.circleRadius;

  // P: centre to Q, from the stored values; U: centre to K.
  const double pu = g.diagonalTouchU - g.circleU;
  const double pv = g.diagonalTouchV - g.circleV;
  const double ku = W - g.circleU;
  const double kv = H - g.circleV;
  const double phi =
      std::acos((ku * pu + kv * pv) / (std::sqrt(pu * pu + pv * pv) * std::sqrt(ku * ku + kv * kv)));
  const double theta = phi * (-2);
  const double cosTheta = std::cos(theta);
  const double sinTheta = std::sin(theta);
  g.outlineTouchU = (pu * cosTheta - pv * sinTheta) + g.circleU;
  g.outlineTouchV = (pv * cosTheta + pu * sinTheta) + g.circleV;

  g.diagonalSlope = W / H;
  g.outlineSlope = (W - g.outlineTouchU) / (H - g.outlineTouchV);
  g.chordSlope = (g.outlineTouchV - g.diagonalTouchV) / (g.outlineTouchU - g.diagonalTouchU);
  g.contactSlope = (W - g.circleU) / H;
  return g;
}
