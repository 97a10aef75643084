// SSE2 rows of the curl's shading passes: the cosines and the approximate
// angle, shade and profile two points at a time, then each point's four
// bytes from both ends of its intervals (curl_rows.h says why equal ends
// give the library's byte). The polynomials run in Estrin's order, since
// the latency of one long Horner chain was the cost.
#include <limits>

#include "pagecurl/curl_rows.h"

#if HPT_X86_SIMD

namespace {

// Select of double lanes: the shared one of simd_x86.h takes integer lanes,
// and these keep the masks and values in the floating domain.
inline __m128d Select(__m128d take_a, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(take_a, a), _mm_andnot_pd(take_a, b));
}

// c[k] + c[k + 1] * x.
inline __m128d Pair(const double* c, int k, __m128d x) {
  return _mm_add_pd(_mm_set1_pd(c[k]), _mm_mul_pd(_mm_set1_pd(c[k + 1]), x));
}

// P(z) of kAsinCoefficients in Estrin's order: pairs, then pairs of pairs by
// z^2, z^4 and z^8, so the chain is four steps deep rather than eleven.
inline __m128d AsinPolynomial(__m128d z) {
  const double* c = kAsinCoefficients;
  const __m128d z2 = _mm_mul_pd(z, z);
  const __m128d z4 = _mm_mul_pd(z2, z2);
  const __m128d z8 = _mm_mul_pd(z4, z4);
  const __m128d q0 = _mm_add_pd(Pair(c, 0, z), _mm_mul_pd(Pair(c, 2, z), z2));
  const __m128d q1 = _mm_add_pd(Pair(c, 4, z), _mm_mul_pd(Pair(c, 6, z), z2));
  const __m128d q2 = _mm_add_pd(Pair(c, 8, z), _mm_mul_pd(Pair(c, 10, z), z2));
  return _mm_add_pd(_mm_add_pd(q0, _mm_mul_pd(q1, z4)), _mm_mul_pd(q2, z8));
}

// acos by asin on [0, 0.5]: pi / 2 - asin(x) for |x| <= 0.5, and above
// 2 asin(sqrt((1 - |x|) / 2)), from pi for negative x. 1 - |x| is exact
// there. NaN for |x| > 1 (the square root of a negative) and for NaN.
inline __m128d AcosLanes(__m128d x) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d ax = _mm_andnot_pd(sign, x);
  const __m128d big = _mm_cmpgt_pd(ax, _mm_set1_pd(0.5));
  const __m128d z_big = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), ax), _mm_set1_pd(0.5));
  const __m128d z = Select(big, z_big, _mm_mul_pd(x, x));
  const __m128d s = Select(big, _mm_sqrt_pd(z_big), ax);
  const __m128d p = AsinPolynomial(z);
  const __m128d asin = _mm_add_pd(s, _mm_mul_pd(_mm_mul_pd(s, z), p));
  const __m128d small_result = _mm_sub_pd(_mm_set1_pd(kCurlHalfPi), _mm_xor_pd(asin, _mm_and_pd(x, sign)));
  const __m128d twice = _mm_add_pd(asin, asin);
  const __m128d big_result = Select(_mm_cmplt_pd(x, _mm_setzero_pd()), _mm_sub_pd(_mm_set1_pd(kCurlPi), twice), twice);
  const __m128d result = Select(big, big_result, small_result);
  // x + 0 is not x for -0, so the compiler would keep the add of no error.
  if constexpr (kPlantedAngleError != 0) return _mm_add_pd(result, _mm_set1_pd(kPlantedAngleError));
  return result;
}

// w * w for the sine of y, w = y - pi / 2.
inline __m128d SineSquare(__m128d y) {
  const __m128d w = _mm_sub_pd(y, _mm_set1_pd(kCurlHalfPi));
  return _mm_mul_pd(w, w);
}

inline __m128d SineOfSquare(__m128d q) {
  const double* c = kCosineCoefficients;
  const __m128d q2 = _mm_mul_pd(q, q);
  const __m128d q4 = _mm_mul_pd(q2, q2);
  const __m128d q8 = _mm_mul_pd(q4, q4);
  const __m128d low = _mm_add_pd(Pair(c, 0, q), _mm_mul_pd(Pair(c, 2, q), q2));
  const __m128d high = _mm_add_pd(Pair(c, 4, q), _mm_mul_pd(Pair(c, 6, q), q2));
  return _mm_add_pd(_mm_add_pd(low, _mm_mul_pd(high, q4)), _mm_mul_pd(_mm_set1_pd(c[8]), q8));
}

inline __m128d Power1_5(__m128d x) { return _mm_mul_pd(x, _mm_sqrt_pd(x)); }

// The 4 bytes of a pixel as 32-bit lanes, and back, low 8 bits kept.
inline __m128i Widen(const uint8_t* px) {
  int32_t word;
  std::memcpy(&word, px, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}
inline void Narrow(__m128i lanes, uint8_t* px) {
  const __m128i bytes = _mm_and_si128(lanes, _mm_set1_epi32(0xFF));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
  const int32_t word = _mm_cvtsi128_si32(packed);
  std::memcpy(px, &word, 4);
}

// The x86 truncation of four doubles to 32-bit lanes: INT32_MIN for NaN
// and out of range, as TruncateToInt32 gives.
inline __m128i Truncate4(__m128d lo, __m128d hi) {
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}
inline __m128d LowHalf(__m128i lanes) { return _mm_cvtepi32_pd(lanes); }
inline __m128d HighHalf(__m128i lanes) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(lanes, 0xEE)); }

// Four bytes times f, truncated.
inline __m128i ShadedLanes(__m128d lo, __m128d hi, double f) {
  const __m128d k = _mm_set1_pd(f);
  return Truncate4(_mm_mul_pd(lo, k), _mm_mul_pd(hi, k));
}

// True unless a and b agree in every lane and no lane is INT32_MIN.
inline __m128i UnsettledLanes(__m128i a, __m128i b) {
  const __m128i agree = _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_set1_epi32(INT32_MIN)), _mm_cmpeq_epi32(a, b));
  return _mm_xor_si128(agree, _mm_set1_epi32(-1));
}
inline bool Unsettled(__m128i a, __m128i b) { return _mm_movemask_epi8(UnsettledLanes(a, b)) != 0; }
inline bool Unsettled(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_movemask_epi8(_mm_or_si128(UnsettledLanes(a, b), UnsettledLanes(c, d))) != 0;
}

// The angles' shade factors and profiles at both ends of their intervals,
// for the points of a row: fLow from the upper end of the angle, fHigh
// from the lower; a profile NaN where the library must decide. On the
// diagonal (cosine exactly 1) both ends are the library's own values.
// Where the angle is NaN (|c| > 1, NaN in every library too) the factor is
// 1 and the profile 0: the source bytes untinted, which is what the
// library's NaN gives (shading leaves the point unshaded; the curl back
// neither shades nor tints it).
struct RowFactors {
  alignas(16) double cosine[kCurlRowPoints];
  alignas(16) double alpha[kCurlRowPoints];
  alignas(16) double fLow[kCurlRowPoints];
  alignas(16) double fHigh[kCurlRowPoints];
  alignas(16) double profileLow[kCurlRowPoints];  // curl back only
  alignas(16) double profileHigh[kCurlRowPoints];
};

// The factors of a row, two points at a time, in three loops, each short
// enough that the processor overlaps many of its iterations and so hides
// the latency of the square roots and the division: the cosines, in
// exactly the operations of PointCosine (SSE2's products, sums, roots and
// quotients round as the scalar ones); the approximate angles and the
// shade factors' ends; the profiles' ends.
template <bool Profile>
void RowFactorsOf(const CurlPassMath& m, const CurlRowPoints& p, RowFactors& r) {
  __m128d du = _mm_setr_pd(p.du0, p.du0 + 1.0);  // whole numbers: the sums are exact
  for (int32_t i = 0; i < p.n; i += 2) {
    const __m128d num = _mm_add_pd(_mm_set1_pd(p.heightTerm), _mm_mul_pd(_mm_set1_pd(m.minusW), du));
    const __m128d den =
        _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_set1_pd(p.dv2), _mm_mul_pd(du, du))), _mm_set1_pd(m.normV));
    _mm_store_pd(r.cosine + i, _mm_div_pd(num, den));
    du = _mm_add_pd(du, _mm_set1_pd(2.0));
  }
  const __m128d e = _mm_set1_pd(kCurlMathBound);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d inverse = _mm_set1_pd(m.inverseReference);
  const __m128d diagonal_shade = _mm_set1_pd(m.diagonalShade);
  // The diagonal's own values only where they are finite (else nothing equals NaN).
  const __m128d exact = m.diagonalExact ? one : _mm_set1_pd(std::numeric_limits<double>::quiet_NaN());
  for (int32_t i = 0; i < p.n; i += 2) {
    const __m128d c = _mm_load_pd(r.cosine + i);
    const __m128d alpha = AcosLanes(c);
    _mm_store_pd(r.alpha + i, alpha);
    const __m128d diagonal = _mm_cmpeq_pd(c, exact);
    const __m128d f_low = _mm_sub_pd(one, _mm_mul_pd(_mm_add_pd(alpha, e), inverse));
    const __m128d f_high = _mm_sub_pd(one, _mm_mul_pd(_mm_sub_pd(alpha, e), inverse));
    const __m128d unshaded = _mm_cmpunord_pd(alpha, alpha);
    _mm_store_pd(r.fLow + i, Select(unshaded, one, Select(diagonal, diagonal_shade, f_low)));
    _mm_store_pd(r.fHigh + i, Select(unshaded, one, Select(diagonal, diagonal_shade, f_high)));
  }
  if (!Profile) return;
  const __m128d margin = _mm_set1_pd(m.sineMargin);
  const __m128d reach = _mm_set1_pd(m.profileMargin);
  const __m128d nan = _mm_set1_pd(std::numeric_limits<double>::quiet_NaN());
  const __m128d diagonal_profile = _mm_set1_pd(m.diagonalProfile);
  for (int32_t i = 0; i < p.n; i += 2) {
    const __m128d alpha = _mm_load_pd(r.alpha + i);
    const __m128d q = SineSquare(_mm_mul_pd(alpha, _mm_set1_pd(m.piOverAlpha0)));
    const __m128d sine = SineOfSquare(q);
    // Above 0, inside the fitted range and not past the power's Lipschitz
    // range, else NaN: the library decides.
    const __m128d settled =
        _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(_mm_sub_pd(sine, margin), _mm_setzero_pd()),
                              _mm_cmple_pd(_mm_add_pd(sine, margin), _mm_set1_pd(kPowerLipschitzEnd))),
                   _mm_cmple_pd(q, _mm_set1_pd(kSineSquareLimit)));
    const __m128d power = Power1_5(sine);
    const __m128d low = Select(settled, _mm_sub_pd(power, reach), nan);
    const __m128d high = Select(settled, _mm_add_pd(power, reach), nan);
    const __m128d diagonal = _mm_cmpeq_pd(_mm_load_pd(r.cosine + i), exact);
    const __m128d unshaded = _mm_cmpunord_pd(alpha, alpha);
    _mm_store_pd(r.profileLow + i, _mm_andnot_pd(unshaded, Select(diagonal, diagonal_profile, low)));
    _mm_store_pd(r.profileHigh + i, _mm_andnot_pd(unshaded, Select(diagonal, diagonal_profile, high)));
  }
}

int32_t ShadeRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate) return ShadeRowByLibrary(m, p);
  RowFactors r;
  RowFactorsOf<false>(m, p, r);
  int32_t library = 0;
  for (int32_t i = 0; i < p.n; ++i) {
    const uint8_t* in = p.in + i * p.inStep;
    uint8_t* out = p.out + i * p.outStep;
    const __m128i px = Widen(in);
    const __m128d lo = LowHalf(px), hi = HighHalf(px);
    const __m128i d = ShadedLanes(lo, hi, r.fLow[i]);
    if (Unsettled(d, ShadedLanes(lo, hi, r.fHigh[i]))) {
      ShadePointByLibrary(m, r.cosine[i], in, out);
      ++library;
      continue;
    }
    Narrow(d, out);
  }
  return library;
}

int32_t CurlBackRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate) return CurlBackRowByLibrary(m, p);
  RowFactors r;
  RowFactorsOf<true>(m, p, r);
  const __m128i curl = Widen(m.curlColor.data());
  const __m128d curl_lo = LowHalf(curl), curl_hi = HighHalf(curl);
  const __m128d opacity = _mm_set1_pd(m.opacity);
  const __m128d keep = _mm_set1_pd(m.keep);
  const __m128i low8 = _mm_set1_epi32(0xFF);
  int32_t library = 0;
  for (int32_t i = 0; i < p.n; ++i) {
    const uint8_t* in = p.in + i * p.inStep;
    uint8_t* out = p.out + i * p.outStep;
    const __m128i px = Widen(in);
    const __m128d lo = LowHalf(px), hi = HighHalf(px);
    const __m128i d = ShadedLanes(lo, hi, r.fLow[i]);
    const __m128d p_low = _mm_set1_pd(r.profileLow[i]);
    const __m128d p_high = _mm_set1_pd(r.profileHigh[i]);
    // t = truncate((curl * profile) * opacity)
    const __m128i t =
        Truncate4(_mm_mul_pd(_mm_mul_pd(curl_lo, p_low), opacity), _mm_mul_pd(_mm_mul_pd(curl_hi, p_low), opacity));
    const __m128i t_high =
        Truncate4(_mm_mul_pd(_mm_mul_pd(curl_lo, p_high), opacity), _mm_mul_pd(_mm_mul_pd(curl_hi, p_high), opacity));
    if (Unsettled(d, ShadedLanes(lo, hi, r.fHigh[i]), t, t_high)) {
      CurlBackPointByLibrary(m, r.cosine[i], in, out);
      ++library;
      continue;
    }
    // t + d * (1 - opacity), truncated, of the low 8 bits of each.
    const __m128i d8 = _mm_and_si128(d, low8), t8 = _mm_and_si128(t, low8);
    Narrow(Truncate4(_mm_add_pd(LowHalf(t8), _mm_mul_pd(LowHalf(d8), keep)),
                     _mm_add_pd(HighHalf(t8), _mm_mul_pd(HighHalf(d8), keep))),
           out);
  }
  return library;
}

void AcosValues(const double* x, double* y, int32_t n) {
  for (int32_t i = 0; i + 1 < n; i += 2) _mm_storeu_pd(y + i, AcosLanes(_mm_loadu_pd(x + i)));
  if (n % 2) _mm_store_sd(y + n - 1, AcosLanes(_mm_load_sd(x + n - 1)));
}
void SineValues(const double* x, double* y, int32_t n) {
  for (int32_t i = 0; i + 1 < n; i += 2) _mm_storeu_pd(y + i, SineOfSquare(SineSquare(_mm_loadu_pd(x + i))));
  if (n % 2) _mm_store_sd(y + n - 1, SineOfSquare(SineSquare(_mm_load_sd(x + n - 1))));
}
void Power1_5Values(const double* x, double* y, int32_t n) {
  for (int32_t i = 0; i + 1 < n; i += 2) _mm_storeu_pd(y + i, Power1_5(_mm_loadu_pd(x + i)));
  if (n % 2) _mm_store_sd(y + n - 1, Power1_5(_mm_load_sd(x + n - 1)));
}

}  // namespace

const CurlRowTable& CurlRowTable_Sse2() {
  static const CurlRowTable rows{&ShadeRow, &CurlBackRow, &AcosValues, &SineValues, &Power1_5Values};
  return rows;
}

#endif
