// Point rows of the curl's two shading passes: the plain rows, which call
// the maths library for every point as the reference renderer does, and the
// vector rows of the same bytes (curl_rows_sse2.cpp, _avx2.cpp, _avx512.cpp),
// which call it only where a fast approximation cannot settle the byte.
// Every width runs the same body of lane maths (curl_lane_math.h), compiled
// once per width for its own target.
//
// Why an approximation can give the library's exact byte. Every byte of
// both passes is a truncation at the end of a chain of IEEE operations on
// the library's angle alpha = acos(c), c the point's cosine:
//   shade:     d = trunc(b * (1 - alpha / reference))
//   curl back: t = trunc((curl * s) * opacity), s = pow(sin((alpha * pi) / alpha0), 1.5),
//              out = trunc(t + d * (1 - opacity)).
// Each IEEE operation is monotone in its argument (rounding is monotone),
// so for reference > 0 the truncated integer d is monotone in alpha, and t
// is monotone in s (curl >= 0; the sign of the opacity only sets the
// direction). The byte is the low 8 bits of that integer, which wraps and
// so is not monotone itself: the rows compare the truncated integers. If a
// value is known to lie in [lo, hi] and both ends give the same truncated
// integer, every value between gives it too, the library's included.
//
// The bounds. Over [-1, 1] the approximate acos is within kCurlMathBound /
// 1000 of the build's library (the bound test measures it over 1e7 points
// on every leg), so alpha lies in [a - E, a + E], E = kCurlMathBound.
// The library's s is bounded without following the non-monotone sine:
// y = (alpha * pi) / alpha0 moves by at most E * pi / alpha0 (plus a few
// ulps of the multiplication by pi / alpha0 in place of the division), the
// sine is Lipschitz 1 and the approximate sine is within E / 1000 of the
// library's; so the library's sine lies within h = E * pi / alpha0 + 2E of
// the approximate sine S of the approximate y (sineMargin). Where
// [S - h, S + h] lies in (0, kPowerLipschitzEnd], x^1.5 there is Lipschitz
// 1.5 * sqrt(1.02) < 1.52, and S * sqrt(S) is within E / 1000 of the
// library's pow (measured too), so the library's s lies within 1.52 h + E
// of S * sqrt(S) (profileMargin). The shade's and the profile's products
// by 1 / reference and pi / alpha0 stand for the divisions: their few ulps
// (below 1e-14 of the angle) are inside the spare part of E.
// Every such E is at least a thousand times the measured error: the spare 0.999 E
// covers the ulp-level roundings of the bounds' own arithmetic (below
// 1e-14 everywhere) with a wide margin. The build keeps -ffp-contract=off
// and the body uses no fused multiply-add, so every width's lanes run the
// same IEEE operations in the same order, give the same approximations, and
// one bound serves them all.
//
// The AVX-512 rows estimate the cosine itself: c' = (num * r) * (1 /
// normV), r the processor's estimate of 1 / sqrt(dv * dv + du * du) (within
// 2^-14, as the instruction is specified) after two Newton steps r(1.5 -
// 0.5 x r^2). A step takes a relative error e to 1.5 e^2 + e^3 / 2 and adds
// its four roundings, so two leave below 4.7e-17 + 4.5 ulps; the last two
// products and 1 / normV add three more, the reference's c = num / (sqrt(x)
// * normV) has its own three, from the same num and x. So |c' - c| <= 2e-15
// (kCosineEstimateError) where |c| <= 1. Where every |c'| of a group lies
// below 1 - 2^-24 (kCosineEstimateEnd), acos's slope 1 / sqrt(1 - c^2) is
// at most 1 / sqrt(2^-24 - 2e-15) between them, so acos(c') is within
// kCosineAngleError (8.2e-12, under E / 1000) of acos(c), and the angle
// bound above holds with the spare still 0.998 E; any other group (the
// diagonal, a NaN) takes the reference's division.
//
// When the library is called: for a point whose ends give different
// integers, or an end that is NaN or out of the 32-bit range (INT32_MIN,
// the conversion's "integer indefinite"), or whose sine interval reaches 0
// (the library's NaN past the outline), and for a whole pass whose
// reference or alpha0 is not finite and positive, or (in the AVX2 and
// AVX-512 rows, which compare the ends without looking for INT32_MIN) whose
// shade or tint could leave 32 bits (shadeInRange, tintInRange). Two cases need no call:
// |c| > 1 gives NaN in every IEEE library (shading skips the point, the
// curl back leaves it unshaded and untinted; only a NaN or infinite
// opacity sends such a point to the library, its tint's ends being NaN),
// and c == 1 exactly (the diagonal, where acos has its square-root
// singularity) takes the library's own acos(1) and its profile, computed
// once per pass.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/simd_level.h"
#include "frame/simd_x86.h"
#include "pagecurl/curl_geometry.h"
#include "pagecurl/curl_options.h"
#include "pagecurl/truncate.h"

// E: the proven half-width of every approximated value's interval. Wide
// enough for short polynomials (degree 7 for asin, 6 for the sine), narrow
// enough that an interval straddles a byte's edge for well under a point in
// ten thousand, which then goes to the library.
constexpr double kCurlMathBound = 1e-8;

// The estimated cosines (the AVX-512 rows): their proven distance to the
// reference's, the |c| below which they are taken, and the angle's distance
// that gives.
constexpr double kCosineEstimateError = 2e-15;
constexpr double kCosineEstimateEnd = 1 - 1.0 / (1 << 24);
constexpr double kCosineAngleError = 8.2e-12;  // >= 2e-15 / sqrt(2^-24 - 2e-15)

// asin(s) = s + (s * z) * P(z), z = s * s, for s in [0, 0.5]; P fitted on
// Chebyshev nodes over z in [0, 0.25], low degree first.
constexpr double kAsinCoefficients[8] = {
    0.16666666665495083,  0.07500000598829136,  0.044642358484856155,  0.030397634130984799,
    0.022132443620130685, 0.01930626088437629,  0.0054431850669260668, 0.029305239740250084,
};

// sin(y) = cos(w) = C(w * w), w = y - pi / 2; C fitted on Chebyshev nodes
// over w * w in [0, kSineSquareLimit], low degree first.
constexpr double kSineSquareLimit = 2.5;
constexpr double kCosineCoefficients[7] = {
    0.99999999999917599,
    -0.49999999996769523,
    0.041666666459802486,
    -0.0013888883918718195,
    2.480101818829739e-05,
    -2.7523814835505162e-07,
    1.989498244741007e-09,
};

constexpr double kCurlHalfPi = 1.5707963267948966;

// The profile's sine interval must end at or below this for the power's
// Lipschitz bound (1.52) to hold.
constexpr double kPowerLipschitzEnd = 1.02;
constexpr double kPowerLipschitz = 1.52;

// A test build plants this error in every approximated angle, so that the
// span comparison can be seen to catch it.
#ifdef HPT_CURL_PLANTED_ANGLE_ERROR
constexpr double kPlantedAngleError = 1e-6;
#else
constexpr double kPlantedAngleError = 0;
#endif

// One pass's constants for the rows.
struct CurlPassMath {
  // The cosine of point (u, v): ((-H) * dv + (-W) * du) / (sqrt(dv * dv + du * du) * normV).
  double minusW;
  double normV;
  double inverseNormV;  // 1 / normV, for the estimated cosines
  double reference;  // the shade: 1 - alpha / reference
  double alpha0;     // the profile: pow(sin((alpha * pi) / alpha0), 1.5)
  double opacity;
  double keep;           // 1 - opacity
  PixelBytes curlColor;  // the tint
  bool approximate;      // reference and alpha0 finite and positive: the vector rows may settle bytes
  // For the vector rows, when `approximate`:
  double inverseReference;  // 1 / reference
  double piOverAlpha0;      // pi / alpha0
  double sineMargin;        // E * pi / alpha0 + 2E
  double profileMargin;     // 1.52 * sineMargin + E
  bool diagonalExact;       // the three values below are finite
  double diagonalAlpha;     // the library's acos(1)
  double diagonalShade;     // 1 - diagonalAlpha / reference
  double diagonalProfile;   // the library's profile at diagonalAlpha
  // Every truncation of the settled values stays inside 32 bits: the
  // shade's argument is at most 255 * (1 + 4 / reference) in size (the
  // approximate angles lie in [0, pi], or are NaN and take factor 1), the
  // tint's at most 255 * 2 * |opacity| (a settled profile's ends lie in
  // [0, 2]). Where they hold the AVX2 and AVX-512 rows compare the
  // truncated integers without testing for INT32_MIN.
  bool shadeInRange;
  bool tintInRange;
  // The curl back's last step in integers (FixedKeep), or -1.
  int32_t keepFixed;
};

// The AVX2 and AVX-512 rows settle most bytes in integers. A shade factor f
// known to lie in [fLow, fHigh] inside [0, 1 + 2^-10] is held as L =
// floor(fLow * 2^24) and H = floor(fHigh * 2^24) + 1 (both scalings exact).
// For a byte b, b * L and b * H stay below 2^32, and b * L / 2^24 <= b *
// fLow, b * fHigh <= b * H / 2^24, so where (b * L) >> 24 and (b * H) >> 24
// agree on n, the library's product lies in [n, n + 1 - 2^-24] and truncates
// to n: the shaded byte, which needs no wrap (b * f < 256).
constexpr double kFixedScale = 16777216.0;  // 2^24
constexpr double kFixedShadeEnd = 1 + 1.0 / 1024;

// The curl back's last step, truncate(t + d * keep) for bytes t and d, in
// integers. Where keep lies in [0, 1] and, for every byte d, d * keep (as
// computed) is a whole number or has a fraction of at most 1 - 2^-40, the
// exact sum t + d * keep lies in [t + q, t + q + 1 - 2^-40] with q =
// truncate(d * keep); both ends are doubles (below 512, 49 bits), so the
// rounded sum stays there and truncates to t + q. And q is (d * K) >> 24
// for K = ceil(keep * 2^24) where that matches all 256 bytes. Returns K, or
// -1 where either fails; then the rows keep to doubles.
inline int32_t FixedKeep(double keep) {
  if (!(keep >= 0 && keep <= 1)) return -1;
  const int32_t k = static_cast<int32_t>(std::ceil(keep * kFixedScale));
  constexpr double kFractionEnd = 1 - 1.0 / (1ull << 40);
  for (uint32_t d = 0; d < 256; ++d) {
    const double dk = d * keep;
    const double q = std::floor(dk);
    if (dk - q > kFractionEnd || (d * static_cast<uint32_t>(k)) >> 24 != static_cast<uint32_t>(q)) return -1;
  }
  return k;
}

// The curl-back profile by the library, for both renderers: 0 at the
// diagonal and the outline, 1 halfway; NaN just past the outline or where
// alpha is NaN, and then no curl colour.
inline double LibraryCurlProfile(double alpha, double alpha0) {
  return std::pow(std::sin((alpha * kCurlPi) / alpha0), 1.5);
}

inline CurlPassMath MakeCurlPassMath(int32_t frame_width, double norm_v, double reference, double alpha0,
                                     const CurlOptions& o) {
  CurlPassMath m{};
  m.minusW = -static_cast<double>(frame_width);
  m.normV = norm_v;
  m.inverseNormV = 1 / norm_v;
  m.reference = reference;
  m.alpha0 = alpha0;
  m.opacity = o.opacity;
  m.keep = 1 - o.opacity;
  m.curlColor = o.curlColor;
  m.inverseReference = 1 / reference;
  m.piOverAlpha0 = kCurlPi / alpha0;
  m.approximate = reference > 0 && alpha0 > 0 && std::isfinite(m.inverseReference) && std::isfinite(m.piOverAlpha0);
  m.sineMargin = kCurlMathBound * m.piOverAlpha0 + 2 * kCurlMathBound;
  m.profileMargin = kPowerLipschitz * m.sineMargin + kCurlMathBound;
  m.diagonalAlpha = std::acos(1.0);
  m.diagonalShade = 1 - m.diagonalAlpha / reference;
  m.diagonalProfile = LibraryCurlProfile(m.diagonalAlpha, alpha0);
  m.diagonalExact =
      std::isfinite(m.diagonalAlpha) && std::isfinite(m.diagonalShade) && std::isfinite(m.diagonalProfile);
  constexpr double kFactorLimit = 2147483647.0 / 255;
  m.shadeInRange = 1 + 4 * m.inverseReference < kFactorLimit &&
                   (!m.diagonalExact || std::fabs(m.diagonalShade) <= 1 + 4 * m.inverseReference);
  m.tintInRange = 2 * std::fabs(m.opacity) < kFactorLimit && (!m.diagonalExact || std::fabs(m.diagonalProfile) <= 2);
  m.keepFixed = FixedKeep(m.keep);
  return m;
}

// Points u0 .. u0 + n - 1 of one frame row: point u0 + i at in + i * inStep
// in the source and out + i * outStep in the result.
struct CurlRowPoints {
  const uint8_t* in;
  ptrdiff_t inStep;
  uint8_t* out;
  ptrdiff_t outStep;
  int32_t du0;        // u0 - W
  int32_t n;          // at most kCurlRowPoints
  double heightTerm;  // (-H) * dv, dv = v - H
  double dv2;         // dv * dv
};

// Long enough that a row's fixed cost (the call, the three loops' ends)
// is small beside its points: 128 took 3 % fewer instructions than 64.
constexpr int32_t kCurlRowPoints = 128;

// The cosine of point i, in the order the reference renderer takes.
inline double PointCosine(const CurlPassMath& m, const CurlRowPoints& p, int32_t i) {
  const double du = p.du0 + i;
  return (p.heightTerm + m.minusW * du) / (std::sqrt(p.dv2 + du * du) * m.normV);
}

// The plain points, by the library, as the reference renderer computes them.
inline void ShadePointByLibrary(const CurlPassMath& m, double cosine, const uint8_t* in, uint8_t* out) {
  const double alpha = std::acos(cosine);
  if (std::isnan(alpha)) {  // unshaded: the source's bytes, which the copy may have left out
    std::memcpy(out, in, 4);
    return;
  }
  const double f = 1 - alpha / m.reference;
  for (int k = 0; k < 4; ++k) out[k] = TruncateToByte(in[k] * f);
}

inline void CurlBackPointByLibrary(const CurlPassMath& m, double cosine, const uint8_t* in, uint8_t* out) {
  const double alpha = std::acos(cosine);
  const double profile = LibraryCurlProfile(alpha, m.alpha0);
  const double f = 1 - alpha / m.reference;
  for (int k = 0; k < 4; ++k) {
    const uint8_t d = std::isnan(alpha) ? in[k] : TruncateToByte(in[k] * f);
    const uint8_t t = std::isnan(profile) ? 0 : TruncateToByte((m.curlColor[k] * profile) * m.opacity);
    out[k] = TruncateToByte(t + d * m.keep);
  }
}

// A row paints its points and returns how many of them it left to the library.
using CurlRowFn = int32_t (*)(const CurlPassMath& m, const CurlRowPoints& p);

// The approximations themselves, on n values, for the bound test.
using CurlMathFn = void (*)(const double* x, double* y, int32_t n);
// The cosines a width's rows take for a row's points, into cosine[0 .. n).
using CurlCosinesFn = void (*)(const CurlPassMath& m, const CurlRowPoints& p, double* cosine);

struct CurlRowTable {
  CurlRowFn shade;
  CurlRowFn curlBack;
  CurlMathFn acos;      // of c in [-1, 1]; NaN beyond
  CurlMathFn sine;      // of y with (y - pi / 2)^2 <= kSineSquareLimit
  CurlMathFn power1_5;  // x * sqrt(x), x >= 0
  CurlCosinesFn cosines;
};

// Every point by the library.
inline int32_t ShadeRowByLibrary(const CurlPassMath& m, const CurlRowPoints& p) {
  for (int32_t i = 0; i < p.n; ++i)
    ShadePointByLibrary(m, PointCosine(m, p, i), p.in + i * p.inStep, p.out + i * p.outStep);
  return p.n;
}
inline int32_t CurlBackRowByLibrary(const CurlPassMath& m, const CurlRowPoints& p) {
  for (int32_t i = 0; i < p.n; ++i)
    CurlBackPointByLibrary(m, PointCosine(m, p, i), p.in + i * p.inStep, p.out + i * p.outStep);
  return p.n;
}

// Every point by the library, with no approximations to offer: the
// reference level's rows (whose renderer paints without them) and those of
// a build without the vector rows.
inline const CurlRowTable& CurlRowTable_Library() {
  static constexpr CurlRowTable rows{&ShadeRowByLibrary, &CurlBackRowByLibrary, nullptr, nullptr, nullptr, nullptr};
  return rows;
}

#if HPT_X86_SIMD
const CurlRowTable& CurlRowTable_Sse2();
const CurlRowTable& CurlRowTable_Avx2();
const CurlRowTable& CurlRowTable_Avx512();
#endif

// Which level takes which rows.
inline constexpr SimdLadder<CurlRowTable> kCurlRowLadder {
  .fallback = &CurlRowTable_Library,
#if HPT_X86_SIMD
  .rungs = {{SimdLevel::kSse2, &CurlRowTable_Sse2},
            {SimdLevel::kAvx2, &CurlRowTable_Avx2},
            {SimdLevel::kAvx512, &CurlRowTable_Avx512}},
#endif
};

// The rows of the active level.
inline const CurlRowTable& ActiveCurlRowTable() { return ActiveTable(kCurlRowLadder); }
