// AVX-512 rows of the curl's shading passes: the AVX2 rows' factors
// (curl_rows_avx2.cpp) eight points at a time, with masks in place of the
// blends, and their integer groups eight points (32 bytes) at a time. No
// fused multiply-add: every lane computes what an SSE2 lane does, so one
// bound serves all the rows. What the integers leave open — a group with an
// unsettled byte, a row's last points, a pass whose last step has no exact
// multiplier — goes to the AVX2 row of the same points, which settles it in
// doubles or hands it to the library as it would on its own. Every function
// that touches a 512-bit register carries the avx512 target;
// ActiveCurlRowTable() chooses these rows only where the processor and the
// system run them.
#include <limits>

#include "pagecurl/curl_rows.h"

#if HPT_X86_SIMD

// GCC 12's own _mm512_sqrt_pd starts from an undefined register and warns
// that it may be used uninitialized; it is not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr int32_t kGroup = 8;

HPT_AVX512 inline __m512d Set(double x) { return _mm512_set1_pd(x); }
// a where take_a is set, b elsewhere.
HPT_AVX512 inline __m512d Select(__mmask8 take_a, __m512d a, __m512d b) { return _mm512_mask_blend_pd(take_a, b, a); }

// The polynomials and acos exactly as in the AVX2 rows, eight lanes wide.
HPT_AVX512 inline __m512d Pair(const double* c, int k, __m512d x) {
  return _mm512_add_pd(Set(c[k]), _mm512_mul_pd(Set(c[k + 1]), x));
}
HPT_AVX512 inline __m512d AsinPolynomial(__m512d z) {
  const double* c = kAsinCoefficients;
  const __m512d z2 = _mm512_mul_pd(z, z);
  const __m512d z4 = _mm512_mul_pd(z2, z2);
  const __m512d z8 = _mm512_mul_pd(z4, z4);
  const __m512d q0 = _mm512_add_pd(Pair(c, 0, z), _mm512_mul_pd(Pair(c, 2, z), z2));
  const __m512d q1 = _mm512_add_pd(Pair(c, 4, z), _mm512_mul_pd(Pair(c, 6, z), z2));
  const __m512d q2 = _mm512_add_pd(Pair(c, 8, z), _mm512_mul_pd(Pair(c, 10, z), z2));
  return _mm512_add_pd(_mm512_add_pd(q0, _mm512_mul_pd(q1, z4)), _mm512_mul_pd(q2, z8));
}

HPT_AVX512 inline __m512d AcosLanes(__m512d x) {
  const __m512d sign = Set(-0.0);
  const __m512d ax = _mm512_andnot_pd(sign, x);
  const __mmask8 big = _mm512_cmp_pd_mask(ax, Set(0.5), _CMP_GT_OQ);
  const __m512d z_big = _mm512_mul_pd(_mm512_sub_pd(Set(1.0), ax), Set(0.5));
  const __m512d z = Select(big, z_big, _mm512_mul_pd(x, x));
  const __m512d s = Select(big, _mm512_sqrt_pd(z_big), ax);
  const __m512d p = AsinPolynomial(z);
  const __m512d asin = _mm512_add_pd(s, _mm512_mul_pd(_mm512_mul_pd(s, z), p));
  const __m512d small_result = _mm512_sub_pd(Set(kCurlHalfPi), _mm512_xor_pd(asin, _mm512_and_pd(x, sign)));
  const __m512d twice = _mm512_add_pd(asin, asin);
  const __m512d big_result =
      Select(_mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ), _mm512_sub_pd(Set(kCurlPi), twice), twice);
  const __m512d result = Select(big, big_result, small_result);
  if constexpr (kPlantedAngleError != 0) return _mm512_add_pd(result, Set(kPlantedAngleError));
  return result;
}

// acos of x in (0.5, 1): AcosLanes' own steps there, so the same values.
HPT_AVX512 inline __m512d AcosOfLarge(__m512d x) {
  const __m512d z = _mm512_mul_pd(_mm512_sub_pd(Set(1.0), x), Set(0.5));
  const __m512d s = _mm512_sqrt_pd(z);
  const __m512d asin = _mm512_add_pd(s, _mm512_mul_pd(_mm512_mul_pd(s, z), AsinPolynomial(z)));
  const __m512d result = _mm512_add_pd(asin, asin);
  if constexpr (kPlantedAngleError != 0) return _mm512_add_pd(result, Set(kPlantedAngleError));
  return result;
}

HPT_AVX512 inline bool AllLarge(__m512d c) {
  return (_mm512_cmp_pd_mask(c, Set(0.5), _CMP_GT_OQ) & _mm512_cmp_pd_mask(c, Set(1.0), _CMP_LT_OQ)) == 0xFF;
}

HPT_AVX512 inline __m512d SineSquare(__m512d y) {
  const __m512d w = _mm512_sub_pd(y, Set(kCurlHalfPi));
  return _mm512_mul_pd(w, w);
}

HPT_AVX512 inline __m512d SineOfSquare(__m512d q) {
  const double* c = kCosineCoefficients;
  const __m512d q2 = _mm512_mul_pd(q, q);
  const __m512d q4 = _mm512_mul_pd(q2, q2);
  const __m512d q8 = _mm512_mul_pd(q4, q4);
  const __m512d low = _mm512_add_pd(Pair(c, 0, q), _mm512_mul_pd(Pair(c, 2, q), q2));
  const __m512d high = _mm512_add_pd(Pair(c, 4, q), _mm512_mul_pd(Pair(c, 6, q), q2));
  return _mm512_add_pd(_mm512_add_pd(low, _mm512_mul_pd(high, q4)), _mm512_mul_pd(Set(c[8]), q8));
}

HPT_AVX512 inline __m512d Power1_5(__m512d x) { return _mm512_mul_pd(x, _mm512_sqrt_pd(x)); }

// The integer groups need only these of a row's factors.
struct RowFactors {
  alignas(64) double profileLow[kCurlRowPoints];
  alignas(64) double profileHigh[kCurlRowPoints];
  alignas(32) int32_t fixedLow[kCurlRowPoints];  // as in the AVX2 rows
  alignas(32) int32_t fixedHigh[kCurlRowPoints];
};

// A group's factors as the AVX2 rows compute them.
template <bool Profile, bool Large>
HPT_AVX512 inline void GroupFactors(const CurlPassMath& m, RowFactors& r, int32_t i, __m512d c) {
  const __m512d e = Set(kCurlMathBound);
  const __m512d one = Set(1.0);
  const __m512d inverse = Set(m.inverseReference);
  const __m512d alpha = Large ? AcosOfLarge(c) : AcosLanes(c);
  __m512d low = _mm512_sub_pd(one, _mm512_mul_pd(_mm512_add_pd(alpha, e), inverse));
  __m512d high = _mm512_sub_pd(one, _mm512_mul_pd(_mm512_sub_pd(alpha, e), inverse));
  __mmask8 diagonal = 0, unshaded = 0;
  if (!Large) {
    if (m.diagonalExact) diagonal = _mm512_cmp_pd_mask(c, one, _CMP_EQ_OQ);
    unshaded = _mm512_cmp_pd_mask(alpha, alpha, _CMP_UNORD_Q);
    low = Select(unshaded, one, Select(diagonal, Set(m.diagonalShade), low));
    high = Select(unshaded, one, Select(diagonal, Set(m.diagonalShade), high));
  }
  const __mmask8 inside = _mm512_cmp_pd_mask(low, _mm512_setzero_pd(), _CMP_GE_OQ) &
                          _mm512_cmp_pd_mask(high, Set(kFixedShadeEnd), _CMP_LE_OQ);
  const __m512d scale = Set(kFixedScale);
  const __m256i fixed_low = _mm512_cvttpd_epi32(_mm512_mul_pd(Select(inside, low, _mm512_setzero_pd()), scale));
  const __m256i fixed_high = _mm256_add_epi32(
      _mm512_cvttpd_epi32(_mm512_mul_pd(Select(inside, high, Set(1 - 1 / kFixedScale)), scale)), _mm256_set1_epi32(1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(r.fixedLow + i), fixed_low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(r.fixedHigh + i), fixed_high);
  if (!Profile) return;
  const __m512d margin = Set(m.sineMargin);
  const __m512d q = SineSquare(_mm512_mul_pd(alpha, Set(m.piOverAlpha0)));
  const __m512d sine = SineOfSquare(q);
  const __mmask8 settled = _mm512_cmp_pd_mask(_mm512_sub_pd(sine, margin), _mm512_setzero_pd(), _CMP_GT_OQ) &
                           _mm512_cmp_pd_mask(_mm512_add_pd(sine, margin), Set(kPowerLipschitzEnd), _CMP_LE_OQ) &
                           _mm512_cmp_pd_mask(q, Set(kSineSquareLimit), _CMP_LE_OQ);
  const __m512d power = Power1_5(sine);
  __m512d profile_low = Select(settled, _mm512_sub_pd(power, Set(m.profileMargin)), _mm512_setzero_pd());
  __m512d profile_high =
      Select(settled, _mm512_add_pd(power, Set(m.profileMargin)), Set(std::numeric_limits<double>::quiet_NaN()));
  if (!Large) {
    profile_low = _mm512_maskz_mov_pd(~unshaded, Select(diagonal, Set(m.diagonalProfile), profile_low));
    profile_high = _mm512_maskz_mov_pd(~unshaded, Select(diagonal, Set(m.diagonalProfile), profile_high));
  }
  _mm512_store_pd(r.profileLow + i, profile_low);
  _mm512_store_pd(r.profileHigh + i, profile_high);
}

template <bool Profile>
HPT_AVX512 void RowFactorsOf(const CurlPassMath& m, const CurlRowPoints& p, RowFactors& r) {
  alignas(64) double cosine[kCurlRowPoints];
  __m512d du = _mm512_add_pd(Set(p.du0), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));  // whole numbers: exact
  for (int32_t i = 0; i < p.n; i += kGroup) {
    const __m512d num = _mm512_add_pd(Set(p.heightTerm), _mm512_mul_pd(Set(m.minusW), du));
    const __m512d den = _mm512_mul_pd(_mm512_sqrt_pd(_mm512_add_pd(Set(p.dv2), _mm512_mul_pd(du, du))), Set(m.normV));
    _mm512_store_pd(cosine + i, _mm512_div_pd(num, den));
    du = _mm512_add_pd(du, Set(kGroup));
  }
  for (int32_t i = 0; i < p.n; i += kGroup) {
    const __m512d c = _mm512_load_pd(cosine + i);
    if (AllLarge(c)) {
      GroupFactors<Profile, true>(m, r, i, c);
    } else {
      GroupFactors<Profile, false>(m, r, i, c);
    }
  }
}

// Points i .. i + n - 1 of a row, as a row of their own.
CurlRowPoints PointsFrom(const CurlRowPoints& p, int32_t i, int32_t n) {
  CurlRowPoints q = p;
  q.in += i * p.inStep;
  q.out += i * p.outStep;
  q.du0 += i;
  q.n = n;
  return q;
}

// Eight points' pixels (step +-4 bytes: one 32-byte run; else eight loads)
// as 32 bytes, point j in bytes 4j .. 4j + 3, and back.
HPT_AVX512 inline __m256i LoadEight(const uint8_t* px, ptrdiff_t step) {
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  if (step == 4) return Load256(px);
  if (step == -4) return _mm256_permutevar8x32_epi32(Load256(px - 28), reversed);
  int32_t w[8];
  for (int j = 0; j < 8; ++j) std::memcpy(&w[j], px + j * step, 4);
  return _mm256_setr_epi32(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}
HPT_AVX512 inline void StoreEight(__m256i eight, uint8_t* px, ptrdiff_t step) {
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  if (step == 4) return Store256(px, eight);
  if (step == -4) return Store256(px - 28, _mm256_permutevar8x32_epi32(eight, reversed));
  alignas(32) int32_t w[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), eight);
  for (int j = 0; j < 8; ++j) std::memcpy(px + j * step, &w[j], 4);
}

// The integer groups: eight points' 32 bytes as 32-bit lanes, points 0 to 3
// in one register (Half 0), 4 to 7 in the other, and each point's own value
// spread over its four lanes.
template <int Half>
HPT_AVX512 inline __m512i BytesOfHalf(__m256i eight) {
  return _mm512_cvtepu8_epi32(Half == 0 ? _mm256_castsi256_si128(eight) : _mm256_extracti128_si256(eight, 1));
}
template <int Half>
HPT_AVX512 inline __m512i SpreadOfHalf(__m256i values) {
  const __m512i pick = Half == 0 ? _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)
                                 : _mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  return _mm512_permutexvar_epi32(pick, _mm512_castsi256_si512(values));
}
HPT_AVX512 inline __m512i FixedProduct(__m512i a, __m512i b) { return _mm512_srli_epi32(_mm512_mullo_epi32(a, b), 24); }
template <int Half>
HPT_AVX512 inline __m512i FixedShade(__m256i eight, __m256i fixed_low, __m256i fixed_high, __m512i* differ) {
  const __m512i b = BytesOfHalf<Half>(eight);
  const __m512i d = FixedProduct(b, SpreadOfHalf<Half>(fixed_low));
  *differ = _mm512_or_si512(*differ, _mm512_xor_si512(d, FixedProduct(b, SpreadOfHalf<Half>(fixed_high))));
  return d;
}
// Two halves of 32-bit lanes, low 8 bits of each, back into the points' bytes.
HPT_AVX512 inline __m256i PackHalves(__m512i low, __m512i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm512_cvtepi32_epi8(low)), _mm512_cvtepi32_epi8(high), 1);
}
HPT_AVX512 inline bool Unsettled(__m512i differ) { return _mm512_test_epi32_mask(differ, differ) != 0; }

HPT_AVX512 int32_t ShadeRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate || !m.shadeInRange) return ShadeRowByLibrary(m, p);
  const CurlRowFn wide = CurlRowTable_Avx2().shade;
  RowFactors r;
  RowFactorsOf<false>(m, p, r);
  int32_t library = 0;
  int32_t i = 0;
  for (; i + kGroup <= p.n; i += kGroup) {
    const __m256i eight = LoadEight(p.in + i * p.inStep, p.inStep);
    const __m256i fixed_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedLow + i));
    const __m256i fixed_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedHigh + i));
    __m512i differ = _mm512_setzero_si512();
    const __m512i d0 = FixedShade<0>(eight, fixed_low, fixed_high, &differ);
    const __m512i d1 = FixedShade<1>(eight, fixed_low, fixed_high, &differ);
    if (Unsettled(differ)) {
      library += wide(m, PointsFrom(p, i, kGroup));
      continue;
    }
    StoreEight(PackHalves(d0, d1), p.out + i * p.outStep, p.outStep);
  }
  if (i < p.n) library += wide(m, PointsFrom(p, i, p.n - i));
  return library;
}

// t = truncate((curl * profile) * opacity) of eight points at both profile
// ends: the lower end's low 8 bits, and in *differ where the ends disagree.
HPT_AVX512 inline __m256i TintIntegers(__m512d curl, __m512d profile_low, __m512d profile_high, __m512d opacity,
                                       __m256i* differ) {
  const __m256i t = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_mul_pd(curl, profile_low), opacity));
  const __m256i t_high = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_mul_pd(curl, profile_high), opacity));
  *differ = _mm256_or_si256(*differ, _mm256_xor_si256(t, t_high));
  return _mm256_and_si256(t, _mm256_set1_epi32(0xFF));
}

// The tints of a group in the integer groups' order (points 0 to 3 in
// tint[0], 4 to 7 in tint[1], a point's four bytes' tints over its lanes).
template <bool OneTint>
HPT_AVX512 void GroupTints(const CurlPassMath& m, __m512d profile_low, __m512d profile_high, __m512i (&tint)[2],
                           __m256i* differ) {
  const __m512d opacity = Set(m.opacity);
  if (OneTint) {
    const __m256i t = TintIntegers(Set(m.curlColor[0]), profile_low, profile_high, opacity, differ);
    tint[0] = SpreadOfHalf<0>(t);
    tint[1] = SpreadOfHalf<1>(t);
    return;
  }
  __m256i by_byte[4];  // byte k's tints, one lane a point
  for (int k = 0; k < 4; ++k)
    by_byte[k] = TintIntegers(Set(m.curlColor[k]), profile_low, profile_high, opacity, differ);
  const __m512i bytes01 = _mm512_inserti64x4(_mm512_castsi256_si512(by_byte[0]), by_byte[1], 1);
  const __m512i bytes23 = _mm512_inserti64x4(_mm512_castsi256_si512(by_byte[2]), by_byte[3], 1);
  // Lane 4j + k of a half takes byte k's tint of point j: from bytes01 (0 to
  // 15) for k = 0, 1, from bytes23 (16 to 31) for k = 2, 3.
  const __m512i low = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
  const __m512i high = _mm512_add_epi32(low, _mm512_set1_epi32(4));
  tint[0] = _mm512_permutex2var_epi32(bytes01, low, bytes23);
  tint[1] = _mm512_permutex2var_epi32(bytes01, high, bytes23);
}

template <bool OneTint>
HPT_AVX512 int32_t CurlBackGroups(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r) {
  const CurlRowFn wide = CurlRowTable_Avx2().curlBack;
  const __m512i keep = _mm512_set1_epi32(m.keepFixed);
  int32_t library = 0;
  int32_t i = 0;
  for (; i + kGroup <= p.n; i += kGroup) {
    const __m256i eight = LoadEight(p.in + i * p.inStep, p.inStep);
    __m512i tint[2];
    __m256i tint_differ = _mm256_setzero_si256();
    GroupTints<OneTint>(m, _mm512_load_pd(r.profileLow + i), _mm512_load_pd(r.profileHigh + i), tint, &tint_differ);
    const __m256i fixed_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedLow + i));
    const __m256i fixed_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedHigh + i));
    __m512i differ = _mm512_setzero_si512();
    const __m512i d0 = FixedShade<0>(eight, fixed_low, fixed_high, &differ);
    const __m512i d1 = FixedShade<1>(eight, fixed_low, fixed_high, &differ);
    if (!_mm256_testz_si256(tint_differ, tint_differ) || Unsettled(differ)) {
      library += wide(m, PointsFrom(p, i, kGroup));
      continue;
    }
    const __m512i out0 = _mm512_add_epi32(tint[0], FixedProduct(d0, keep));
    const __m512i out1 = _mm512_add_epi32(tint[1], FixedProduct(d1, keep));
    StoreEight(PackHalves(out0, out1), p.out + i * p.outStep, p.outStep);
  }
  if (i < p.n) library += wide(m, PointsFrom(p, i, p.n - i));
  return library;
}

HPT_AVX512 int32_t CurlBackRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate || !m.shadeInRange || !m.tintInRange) return CurlBackRowByLibrary(m, p);
  // Without an exact last step in integers the doubles do it all.
  if (m.keepFixed < 0) return CurlRowTable_Avx2().curlBack(m, p);
  RowFactors r;
  RowFactorsOf<true>(m, p, r);
  const PixelBytes& c = m.curlColor;
  const bool one_tint = c[0] == c[1] && c[0] == c[2] && c[0] == c[3];
  return one_tint ? CurlBackGroups<true>(m, p, r) : CurlBackGroups<false>(m, p, r);
}

// The approximations on n values as the rows take them, for the bound test.
template <class Approximation>
HPT_AVX512 void Values(const double* x, double* y, int32_t n, Approximation f) {
  int32_t i = 0;
  for (; i + kGroup <= n; i += kGroup) _mm512_storeu_pd(y + i, f(_mm512_loadu_pd(x + i)));
  if (i < n) {
    const __mmask8 rest = static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(y + i, rest, f(_mm512_maskz_loadu_pd(rest, x + i)));
  }
}
struct AcosOf {
  HPT_AVX512 __m512d operator()(__m512d c) const { return AllLarge(c) ? AcosOfLarge(c) : AcosLanes(c); }
};
struct SineOf {
  HPT_AVX512 __m512d operator()(__m512d y) const { return SineOfSquare(SineSquare(y)); }
};
struct Power1_5Of {
  HPT_AVX512 __m512d operator()(__m512d x) const { return Power1_5(x); }
};
HPT_AVX512 void AcosValues(const double* x, double* y, int32_t n) { Values(x, y, n, AcosOf{}); }
HPT_AVX512 void SineValues(const double* x, double* y, int32_t n) { Values(x, y, n, SineOf{}); }
HPT_AVX512 void Power1_5Values(const double* x, double* y, int32_t n) { Values(x, y, n, Power1_5Of{}); }

}  // namespace

const CurlRowTable& CurlRowTable_Avx512() {
  static const CurlRowTable rows{&ShadeRow, &CurlBackRow, &AcosValues, &SineValues, &Power1_5Values};
  return rows;
}

#endif
