// AVX-512 rows of the curl's shading passes: the lane maths of every width
// (curl_lane_math.h) eight points at a time, with masks in place of the
// blends, and the integer groups eight points (32 bytes) at a time, a row's
// last group under a mask. What the integers leave open — a group with an
// unsettled byte, a pass whose last step has no exact multiplier — goes to the AVX2
// row of the same points, which settles it in doubles or hands it to the
// library as it would on its own. Every function that touches a 512-bit
// register carries the avx512 target; ActiveCurlRowTable() chooses these
// rows only where the processor and the system run them.
#include <limits>

#include "pagecurl/curl_rows.h"

#if HPT_X86_SIMD

// GCC 12's own _mm512_sqrt_pd starts from an undefined register and warns
// that it may be used uninitialized; it is not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// The lane type of curl_lane_math.h: eight doubles, masks of eight bits.
#define HPT_CURL_TARGET HPT_AVX512
#define HPT_CURL_LANE_FN HPT_AVX512 __attribute__((always_inline)) inline
using Doubles = __m512d;
using Mask = __mmask8;
using Int32s = __m256i;
constexpr int32_t kLanes = 8;
HPT_CURL_LANE_FN Doubles Set(double x) { return _mm512_set1_pd(x); }
HPT_CURL_LANE_FN Doubles Zero() { return _mm512_setzero_pd(); }
HPT_CURL_LANE_FN Doubles Iota() { return _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7); }
HPT_CURL_LANE_FN Doubles Load(const double* p) { return _mm512_load_pd(p); }
HPT_CURL_LANE_FN void Store(double* p, Doubles v) { _mm512_store_pd(p, v); }
HPT_CURL_LANE_FN Doubles LoadUnaligned(const double* p) { return _mm512_loadu_pd(p); }
HPT_CURL_LANE_FN void StoreUnaligned(double* p, Doubles v) { _mm512_storeu_pd(p, v); }
// The first n < kLanes lanes; the others 0.
HPT_CURL_LANE_FN Mask FirstLanes(int32_t n) { return static_cast<Mask>((1u << n) - 1); }
HPT_CURL_LANE_FN Doubles LoadFirst(const double* p, int32_t n) { return _mm512_maskz_loadu_pd(FirstLanes(n), p); }
HPT_CURL_LANE_FN void StoreFirst(double* p, Doubles v, int32_t n) { _mm512_mask_storeu_pd(p, FirstLanes(n), v); }
HPT_CURL_LANE_FN Doubles Add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
HPT_CURL_LANE_FN Doubles Mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
HPT_CURL_LANE_FN Doubles Div(Doubles a, Doubles b) { return _mm512_div_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sqrt(Doubles a) { return _mm512_sqrt_pd(a); }
HPT_CURL_LANE_FN Doubles And(Doubles a, Doubles b) { return _mm512_and_pd(a, b); }
HPT_CURL_LANE_FN Doubles AndNot(Doubles a, Doubles b) { return _mm512_andnot_pd(a, b); }  // ~a & b
HPT_CURL_LANE_FN Doubles Xor(Doubles a, Doubles b) { return _mm512_xor_pd(a, b); }
// a where take_a is set, b elsewhere.
HPT_CURL_LANE_FN Doubles Select(Mask take_a, Doubles a, Doubles b) { return _mm512_mask_blend_pd(take_a, b, a); }
HPT_CURL_LANE_FN Doubles ZeroWhere(Mask m, Doubles a) { return _mm512_maskz_mov_pd(static_cast<Mask>(~m), a); }
HPT_CURL_LANE_FN Mask Greater(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
HPT_CURL_LANE_FN Mask Less(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
HPT_CURL_LANE_FN Mask LessEqual(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
HPT_CURL_LANE_FN Mask GreaterEqual(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
HPT_CURL_LANE_FN Mask Equal(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
HPT_CURL_LANE_FN Mask Unordered(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
HPT_CURL_LANE_FN Mask Both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
HPT_CURL_LANE_FN bool AllOf(Mask m) { return m == 0xFF; }
HPT_CURL_LANE_FN Int32s TruncateToInt32s(Doubles a) { return _mm512_cvttpd_epi32(a); }
HPT_CURL_LANE_FN Int32s AddOne(Int32s a) { return _mm256_add_epi32(a, _mm256_set1_epi32(1)); }
HPT_CURL_LANE_FN void StoreInt32s(int32_t* p, Int32s a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
#define HPT_CURL_ESTIMATED_COSINES 1
HPT_CURL_LANE_FN Doubles ReciprocalSqrtEstimate(Doubles x) { return _mm512_rsqrt14_pd(x); }

#include "pagecurl/curl_lane_math.h"

// The integer groups need only these of a row's factors.
struct RowFactors {
  alignas(64) double profileLow[kCurlRowPoints];
  alignas(64) double profileHigh[kCurlRowPoints];
  alignas(32) int32_t fixedLow[kCurlRowPoints];  // FixedEnds
  alignas(32) int32_t fixedHigh[kCurlRowPoints];
};

template <bool Profile>
HPT_AVX512 void RowFactorsOf(const CurlPassMath& m, const CurlRowPoints& p, RowFactors& r) {
  alignas(64) double cosine[kCurlRowPoints];
  alignas(64) double alpha[kCurlRowPoints];
  GroupedRowFactors<Profile>(m, p, cosine, {alpha, nullptr, nullptr, r.fixedLow, r.fixedHigh, r.profileLow, r.profileHigh});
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

// The first k of eight points' pixels (step +-4 bytes: one 32-byte run,
// masked where k < 8; else k loads) as 32 bytes, point j in bytes 4j ..
// 4j + 3, the points from k on 0; and back, the first k points only. A
// masked lane is neither read nor written, so a short run may end at the
// picture's edge.
HPT_AVX512 inline __m256i LoadPoints(const uint8_t* px, ptrdiff_t step, int32_t k) {
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __mmask8 first = FirstLanes(k);
  if (step == 4) return k == kLanes ? Load256(px) : _mm256_maskz_loadu_epi32(first, px);
  if (step == -4) {
    const __m256i run = k == kLanes ? Load256(px - 28) : _mm256_maskz_loadu_epi32(static_cast<__mmask8>(first << (kLanes - k)), px - 28);
    return _mm256_permutevar8x32_epi32(run, reversed);
  }
  // Whole groups from eight scalar loads (the vector built in registers,
  // not reloaded from the stack, which would stall on the stores).
  int32_t w[8] = {};
  if (k == kLanes) {
    for (int j = 0; j < 8; ++j) std::memcpy(&w[j], px + j * step, 4);
  } else {
    for (int j = 0; j < k; ++j) std::memcpy(&w[j], px + j * step, 4);
  }
  return _mm256_setr_epi32(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}
HPT_AVX512 inline void StorePoints(__m256i eight, uint8_t* px, ptrdiff_t step, int32_t k) {
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __mmask8 first = FirstLanes(k);
  if (step == 4) return k == kLanes ? Store256(px, eight) : _mm256_mask_storeu_epi32(px, first, eight);
  if (step == -4) {
    const __m256i run = _mm256_permutevar8x32_epi32(eight, reversed);
    if (k == kLanes) return Store256(px - 28, run);
    return _mm256_mask_storeu_epi32(px - 28, static_cast<__mmask8>(first << (kLanes - k)), run);
  }
  alignas(32) int32_t w[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), eight);
  for (int j = 0; j < k; ++j) std::memcpy(px + j * step, &w[j], 4);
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

// A row's last group takes its first k points; the bytes of the others
// load as 0, whose shade is 0 at both ends, and are not stored.
HPT_AVX512 int32_t ShadeRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate || !m.shadeInRange) return ShadeRowByLibrary(m, p);
  const CurlRowFn wide = CurlRowTable_Avx2().shade;
  RowFactors r;
  RowFactorsOf<false>(m, p, r);
  int32_t library = 0;
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const int32_t k = p.n - i < kLanes ? p.n - i : kLanes;
    const __m256i eight = LoadPoints(p.in + i * p.inStep, p.inStep, k);
    const __m256i fixed_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedLow + i));
    const __m256i fixed_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedHigh + i));
    __m512i differ = _mm512_setzero_si512();
    const __m512i d0 = FixedShade<0>(eight, fixed_low, fixed_high, &differ);
    const __m512i d1 = FixedShade<1>(eight, fixed_low, fixed_high, &differ);
    if (Unsettled(differ)) {
      library += wide(m, PointsFrom(p, i, k));
      continue;
    }
    StorePoints(PackHalves(d0, d1), p.out + i * p.outStep, p.outStep, k);
  }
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

// A row's last group as in ShadeRow; the tints of its other points are
// not looked at.
template <bool OneTint>
HPT_AVX512 int32_t CurlBackLaness(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r) {
  const CurlRowFn wide = CurlRowTable_Avx2().curlBack;
  const __m512i keep = _mm512_set1_epi32(m.keepFixed);
  int32_t library = 0;
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const int32_t k = p.n - i < kLanes ? p.n - i : kLanes;
    const __m256i eight = LoadPoints(p.in + i * p.inStep, p.inStep, k);
    __m512i tint[2];
    __m256i tint_differ = _mm256_setzero_si256();
    GroupTints<OneTint>(m, _mm512_load_pd(r.profileLow + i), _mm512_load_pd(r.profileHigh + i), tint, &tint_differ);
    const __m256i fixed_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedLow + i));
    const __m256i fixed_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.fixedHigh + i));
    __m512i differ = _mm512_setzero_si512();
    const __m512i d0 = FixedShade<0>(eight, fixed_low, fixed_high, &differ);
    const __m512i d1 = FixedShade<1>(eight, fixed_low, fixed_high, &differ);
    if (_mm256_mask_test_epi32_mask(FirstLanes(k), tint_differ, tint_differ) != 0 || Unsettled(differ)) {
      library += wide(m, PointsFrom(p, i, k));
      continue;
    }
    const __m512i out0 = _mm512_add_epi32(tint[0], FixedProduct(d0, keep));
    const __m512i out1 = _mm512_add_epi32(tint[1], FixedProduct(d1, keep));
    StorePoints(PackHalves(out0, out1), p.out + i * p.outStep, p.outStep, k);
  }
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
  return one_tint ? CurlBackLaness<true>(m, p, r) : CurlBackLaness<false>(m, p, r);
}

}  // namespace

const CurlRowTable& CurlRowTable_Avx512() {
  static const CurlRowTable rows{&ShadeRow, &CurlBackRow, &ValuesOf<AcosOf<true>>, &ValuesOf<SineOf>,
                                 &ValuesOf<Power1_5Of>, &CosinesOf};
  return rows;
}

#endif
