// AVX2 rows of the curl's shading passes: the lane maths of every width
// (curl_lane_math.h) four points at a time, and each point's four bytes in
// one 256-bit register. The truncations of both
// ends are compared without a test for INT32_MIN: the pass's ranges
// (CurlPassMath::shadeInRange, tintInRange) keep every settled end inside
// 32 bits, and an unsettled profile's ends are 0 and NaN, whose tints
// differ. Every function that touches a 256-bit register carries the avx2
// target; ActiveCurlRowTable() chooses these rows only where the processor
// runs them.
//
// The 32-bit build may be entered with a stack aligned to only 4 bytes; GCC
// realigns the frame of any function here that keeps a 256-bit value on it.
#include <limits>

#include "pagecurl/curl_rows.h"

#if HPT_X86_SIMD

namespace {

// The lane type of curl_lane_math.h: four doubles, masks as doubles.
#define HPT_CURL_TARGET HPT_AVX2
#define HPT_CURL_LANE_FN HPT_AVX2 __attribute__((always_inline)) inline
using Doubles = __m256d;
using Mask = __m256d;
using Int32s = __m128i;
constexpr int32_t kLanes = 4;
HPT_CURL_LANE_FN Doubles Set(double x) { return _mm256_set1_pd(x); }
HPT_CURL_LANE_FN Doubles Zero() { return _mm256_setzero_pd(); }
HPT_CURL_LANE_FN Doubles Iota() { return _mm256_setr_pd(0, 1, 2, 3); }
HPT_CURL_LANE_FN Doubles Load(const double* p) { return _mm256_load_pd(p); }
HPT_CURL_LANE_FN void Store(double* p, Doubles v) { _mm256_store_pd(p, v); }
HPT_CURL_LANE_FN Doubles LoadUnaligned(const double* p) { return _mm256_loadu_pd(p); }
HPT_CURL_LANE_FN void StoreUnaligned(double* p, Doubles v) { _mm256_storeu_pd(p, v); }
// The first n < kLanes lanes; the others 0.
HPT_CURL_LANE_FN __m256i FirstLanes(int32_t n) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
}
HPT_CURL_LANE_FN Doubles LoadFirst(const double* p, int32_t n) { return _mm256_maskload_pd(p, FirstLanes(n)); }
HPT_CURL_LANE_FN void StoreFirst(double* p, Doubles v, int32_t n) { _mm256_maskstore_pd(p, FirstLanes(n), v); }
HPT_CURL_LANE_FN Doubles Add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
HPT_CURL_LANE_FN Doubles Mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
HPT_CURL_LANE_FN Doubles Div(Doubles a, Doubles b) { return _mm256_div_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sqrt(Doubles a) { return _mm256_sqrt_pd(a); }
HPT_CURL_LANE_FN Doubles And(Doubles a, Doubles b) { return _mm256_and_pd(a, b); }
HPT_CURL_LANE_FN Doubles AndNot(Doubles a, Doubles b) { return _mm256_andnot_pd(a, b); }  // ~a & b
HPT_CURL_LANE_FN Doubles Xor(Doubles a, Doubles b) { return _mm256_xor_pd(a, b); }
// a where take_a is set, b elsewhere (vblendvpd), beside the shared byte select.
HPT_CURL_LANE_FN Doubles Select(Mask take_a, Doubles a, Doubles b) { return _mm256_blendv_pd(b, a, take_a); }
HPT_CURL_LANE_FN Doubles ZeroWhere(Mask m, Doubles a) { return _mm256_andnot_pd(m, a); }
HPT_CURL_LANE_FN Mask Greater(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
HPT_CURL_LANE_FN Mask Less(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
HPT_CURL_LANE_FN Mask LessEqual(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
HPT_CURL_LANE_FN Mask GreaterEqual(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
HPT_CURL_LANE_FN Mask Equal(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
HPT_CURL_LANE_FN Mask Unordered(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
HPT_CURL_LANE_FN Mask Both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
HPT_CURL_LANE_FN bool AllOf(Mask m) { return _mm256_movemask_pd(m) == 0xF; }
HPT_CURL_LANE_FN Int32s TruncateToInt32s(Doubles a) { return _mm256_cvttpd_epi32(a); }
HPT_CURL_LANE_FN Int32s AddOne(Int32s a) { return _mm_add_epi32(a, _mm_set1_epi32(1)); }
HPT_CURL_LANE_FN void StoreInt32s(int32_t* p, Int32s a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }

#include "pagecurl/curl_lane_math.h"

// The 4 bytes of a pixel as doubles, and 32-bit lanes back to bytes, low 8
// bits kept.
HPT_AVX2 inline __m256d Widen(const uint8_t* px) {
  int32_t word;
  std::memcpy(&word, px, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}
HPT_AVX2 inline void Narrow(__m128i lanes, uint8_t* px) {
  const __m128i bytes =
      _mm_shuffle_epi8(lanes, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(px, &word, 4);
}

// True where a lane group's two ends disagree: any bit of `differ` set.
HPT_AVX2 inline bool Unsettled(__m128i differ) { return !_mm_testz_si128(differ, differ); }

struct RowFactors {
  alignas(32) double cosine[kCurlRowPoints];
  alignas(32) double alpha[kCurlRowPoints];
  alignas(32) double fLow[kCurlRowPoints];
  alignas(32) double fHigh[kCurlRowPoints];
  alignas(32) double profileLow[kCurlRowPoints];
  alignas(32) double profileHigh[kCurlRowPoints];
  alignas(16) int32_t fixedLow[kCurlRowPoints];  // for the integer groups (FixedEnds)
  alignas(16) int32_t fixedHigh[kCurlRowPoints];
};

template <bool Profile>
HPT_AVX2 void RowFactorsOf(const CurlPassMath& m, const CurlRowPoints& p, RowFactors& r, bool fixed) {
  GroupedRowFactors<Profile>(
      m, p, r.cosine,
      {r.alpha, r.fLow, r.fHigh, fixed ? r.fixedLow : nullptr, fixed ? r.fixedHigh : nullptr, r.profileLow, r.profileHigh});
}

// Four points' pixels (step +-4 bytes: one 16-byte run; else four loads) as
// 16 bytes, point j in bytes 4j .. 4j + 3, and back.
HPT_AVX2 inline __m128i LoadFour(const uint8_t* px, ptrdiff_t step) {
  if (step == 4) return Load128(px);
  if (step == -4) return _mm_shuffle_epi32(Load128(px - 12), 0x1B);
  int32_t w[4];
  for (int j = 0; j < 4; ++j) std::memcpy(&w[j], px + j * step, 4);
  return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
}
HPT_AVX2 inline void StoreFour(__m128i four, uint8_t* px, ptrdiff_t step) {
  if (step == 4) return Store128(px, four);
  if (step == -4) return Store128(px - 12, _mm_shuffle_epi32(four, 0x1B));
  alignas(16) int32_t w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), four);
  for (int j = 0; j < 4; ++j) std::memcpy(px + j * step, &w[j], 4);
}

// Byte k of four points as doubles, and four such lanes (32-bit, low 8 bits
// kept) back into the points' bytes.
HPT_AVX2 inline __m256d ByteOfFour(__m128i four, int k) {
  const __m128i pick = _mm_setr_epi8(static_cast<char>(k), -1, -1, -1, static_cast<char>(k + 4), -1, -1, -1,
                                     static_cast<char>(k + 8), -1, -1, -1, static_cast<char>(k + 12), -1, -1, -1);
  return _mm256_cvtepi32_pd(_mm_shuffle_epi8(four, pick));
}
HPT_AVX2 inline __m128i PackFour(const __m128i (&bytes)[4]) {
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const __m128i b01 = _mm_packus_epi32(_mm_and_si128(bytes[0], low8), _mm_and_si128(bytes[1], low8));
  const __m128i b23 = _mm_packus_epi32(_mm_and_si128(bytes[2], low8), _mm_and_si128(bytes[3], low8));
  const __m128i by_byte = _mm_packus_epi16(b01, b23);  // byte 4k + j: point j's byte k
  return _mm_shuffle_epi8(by_byte, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// Four lanes of bytes b shaded at both ends of their factors: the shaded
// integers of f_low, and in *differ the bits where f_high's disagree.
HPT_AVX2 inline __m128i ShadeLanes(__m256d b, __m256d f_low, __m256d f_high, __m128i* differ) {
  const __m128i d = _mm256_cvttpd_epi32(_mm256_mul_pd(b, f_low));
  *differ = _mm_or_si128(*differ, _mm_xor_si128(d, _mm256_cvttpd_epi32(_mm256_mul_pd(b, f_high))));
  return d;
}

// The tint of four lanes at both profile ends: t = truncate((curl *
// profile) * opacity) of the lower end, its low 8 bits as doubles, and in
// *differ the bits where the upper end's t disagrees.
HPT_AVX2 inline __m128i TintIntegers(__m256d curl, __m256d profile_low, __m256d profile_high, __m256d opacity,
                                     __m128i* differ) {
  const __m128i t = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_mul_pd(curl, profile_low), opacity));
  const __m128i t_high = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_mul_pd(curl, profile_high), opacity));
  *differ = _mm_or_si128(*differ, _mm_xor_si128(t, t_high));
  return _mm_and_si128(t, _mm_set1_epi32(0xFF));
}
HPT_AVX2 inline __m256d TintLanes(__m256d curl, __m256d profile_low, __m256d profile_high, __m256d opacity,
                                  __m128i* differ) {
  return _mm256_cvtepi32_pd(TintIntegers(curl, profile_low, profile_high, opacity, differ));
}

// Four lanes of the curl back: bytes b shaded at both ends (d), and the
// result t8 + d * (1 - opacity), truncated, of the low 8 bits of d; in
// *differ the bits where the two ends' d disagree.
HPT_AVX2 inline __m128i CurlBackLanes(__m256d b, __m256d f_low, __m256d f_high, __m256d t8, __m256d keep,
                                      __m128i* differ) {
  const __m128i d = ShadeLanes(b, f_low, f_high, differ);
  const __m256d d8 = _mm256_cvtepi32_pd(_mm_and_si128(d, _mm_set1_epi32(0xFF)));
  return _mm256_cvttpd_epi32(_mm256_add_pd(t8, _mm256_mul_pd(d8, keep)));
}

// The integer groups: four points' 16 bytes as 32-bit lanes, points 0 and 1
// in one register (Half 0), 2 and 3 in the other, and each point's own
// value spread over its four lanes.
template <int Half>
HPT_AVX2 inline __m256i BytesOfHalf(__m128i four) {
  return _mm256_cvtepu8_epi32(Half == 0 ? four : _mm_unpackhi_epi64(four, four));
}
template <int Half>
HPT_AVX2 inline __m256i SpreadOfHalf(__m128i values) {
  const __m256i pick =
      Half == 0 ? _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1) : _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(values), pick);
}
// (a * b) >> 24 of 32-bit lanes whose products stay below 2^32.
HPT_AVX2 inline __m256i FixedProduct(__m256i a, __m256i b) { return _mm256_srli_epi32(_mm256_mullo_epi32(a, b), 24); }
// Bytes b of a half shaded at both fixed ends: the shaded integers, and in
// *differ the bits where the upper end's disagree.
template <int Half>
HPT_AVX2 inline __m256i FixedShade(__m128i four, __m128i fixed_low, __m128i fixed_high, __m256i* differ) {
  const __m256i b = BytesOfHalf<Half>(four);
  const __m256i d = FixedProduct(b, SpreadOfHalf<Half>(fixed_low));
  *differ = _mm256_or_si256(*differ, _mm256_xor_si256(d, FixedProduct(b, SpreadOfHalf<Half>(fixed_high))));
  return d;
}
// Two halves of byte values (at most 255) back into the four points' bytes.
HPT_AVX2 inline __m128i PackHalves(__m256i low, __m256i high) {
  const __m256i words = _mm256_packus_epi32(low, high);  // per 128-bit lane: a point of low, one of high
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
}
HPT_AVX2 inline bool Unsettled(__m256i differ) { return !_mm256_testz_si256(differ, differ); }

// The rows take four points at a time, byte k of all four in one register;
// a group with any unsettled integer, and a row's last points, go point by
// point, and there each unsettled point to the library.
HPT_AVX2 int32_t ShadePoints(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r, int32_t begin,
                             int32_t end) {
  int32_t library = 0;
  for (int32_t i = begin; i < end; ++i) {
    const uint8_t* in = p.in + i * p.inStep;
    uint8_t* out = p.out + i * p.outStep;
    __m128i differ = _mm_setzero_si128();
    const __m128i d = ShadeLanes(Widen(in), Set(r.fLow[i]), Set(r.fHigh[i]), &differ);
    if (Unsettled(differ)) {
      ShadePointByLibrary(m, r.cosine[i], in, out);
      ++library;
      continue;
    }
    Narrow(d, out);
  }
  return library;
}

// A group of four points in doubles, byte k of all four in one register;
// an unsettled group goes point by point.
HPT_AVX2 int32_t ShadeGroupInDoubles(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r, int32_t i,
                                     __m128i four) {
  const __m256d f_low = _mm256_load_pd(r.fLow + i);
  const __m256d f_high = _mm256_load_pd(r.fHigh + i);
  __m128i d[4];
  __m128i differ = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) d[k] = ShadeLanes(ByteOfFour(four, k), f_low, f_high, &differ);
  if (Unsettled(differ)) return ShadePoints(m, p, r, i, i + 4);
  StoreFour(PackFour(d), p.out + i * p.outStep, p.outStep);
  return 0;
}

// Each group in integers first, then in doubles where those leave a byte
// unsettled.
HPT_AVX2 int32_t ShadeRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate || !m.shadeInRange) return ShadeRowByLibrary(m, p);
  RowFactors r;
  RowFactorsOf<false>(m, p, r, true);
  int32_t library = 0;
  int32_t i = 0;
  for (; i + 4 <= p.n; i += 4) {
    const __m128i four = LoadFour(p.in + i * p.inStep, p.inStep);
    const __m128i fixed_low = _mm_load_si128(reinterpret_cast<const __m128i*>(r.fixedLow + i));
    const __m128i fixed_high = _mm_load_si128(reinterpret_cast<const __m128i*>(r.fixedHigh + i));
    __m256i differ = _mm256_setzero_si256();
    const __m256i d0 = FixedShade<0>(four, fixed_low, fixed_high, &differ);
    const __m256i d1 = FixedShade<1>(four, fixed_low, fixed_high, &differ);
    if (Unsettled(differ)) {
      library += ShadeGroupInDoubles(m, p, r, i, four);
      continue;
    }
    StoreFour(PackHalves(d0, d1), p.out + i * p.outStep, p.outStep);
  }
  return library + ShadePoints(m, p, r, i, p.n);
}

HPT_AVX2 int32_t CurlBackPoints(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r, int32_t begin,
                                int32_t end) {
  const __m256d curl = Widen(m.curlColor.data());
  const __m256d opacity = Set(m.opacity);
  const __m256d keep = Set(m.keep);
  int32_t library = 0;
  for (int32_t i = begin; i < end; ++i) {
    const uint8_t* in = p.in + i * p.inStep;
    uint8_t* out = p.out + i * p.outStep;
    __m128i differ = _mm_setzero_si128();
    const __m256d t8 = TintLanes(curl, Set(r.profileLow[i]), Set(r.profileHigh[i]), opacity, &differ);
    const __m128i result = CurlBackLanes(Widen(in), Set(r.fLow[i]), Set(r.fHigh[i]), t8, keep, &differ);
    if (Unsettled(differ)) {
      CurlBackPointByLibrary(m, r.cosine[i], in, out);
      ++library;
      continue;
    }
    Narrow(result, out);
  }
  return library;
}

// With all four bytes of the tint alike (white, the default, or any grey)
// their tints are alike too, and one is computed for all four.
template <bool OneTint>
HPT_AVX2 int32_t CurlBackGroupInDoubles(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r, int32_t i,
                                        __m128i four) {
  const __m256d opacity = Set(m.opacity);
  const __m256d keep = Set(m.keep);
  const __m256d f_low = _mm256_load_pd(r.fLow + i);
  const __m256d f_high = _mm256_load_pd(r.fHigh + i);
  const __m256d profile_low = _mm256_load_pd(r.profileLow + i);
  const __m256d profile_high = _mm256_load_pd(r.profileHigh + i);
  __m128i result[4];
  __m128i differ = _mm_setzero_si128();
  __m256d t8{};
  if (OneTint) t8 = TintLanes(Set(m.curlColor[0]), profile_low, profile_high, opacity, &differ);
  for (int k = 0; k < 4; ++k) {
    if (!OneTint) t8 = TintLanes(Set(m.curlColor[k]), profile_low, profile_high, opacity, &differ);
    result[k] = CurlBackLanes(ByteOfFour(four, k), f_low, f_high, t8, keep, &differ);
  }
  if (Unsettled(differ)) return CurlBackPoints(m, p, r, i, i + 4);
  StoreFour(PackFour(result), p.out + i * p.outStep, p.outStep);
  return 0;
}

// The tints of a group in the integer groups' order: each point's four
// bytes' tints over its four lanes, points 0 and 1 in tint[0], 2 and 3 in
// tint[1].
template <bool OneTint>
HPT_AVX2 void GroupTints(const CurlPassMath& m, __m256d profile_low, __m256d profile_high, __m256i (&tint)[2],
                         __m128i* differ) {
  const __m256d opacity = Set(m.opacity);
  if (OneTint) {
    const __m128i t = TintIntegers(Set(m.curlColor[0]), profile_low, profile_high, opacity, differ);
    tint[0] = SpreadOfHalf<0>(t);
    tint[1] = SpreadOfHalf<1>(t);
    return;
  }
  __m128i by_byte[4];  // byte k's tints, one lane a point
  for (int k = 0; k < 4; ++k)
    by_byte[k] = TintIntegers(Set(m.curlColor[k]), profile_low, profile_high, opacity, differ);
  const __m128i t01 = _mm_unpacklo_epi32(by_byte[0], by_byte[1]);  // p0k0 p0k1 p1k0 p1k1
  const __m128i t23 = _mm_unpacklo_epi32(by_byte[2], by_byte[3]);
  const __m128i u01 = _mm_unpackhi_epi32(by_byte[0], by_byte[1]);  // p2k0 p2k1 p3k0 p3k1
  const __m128i u23 = _mm_unpackhi_epi32(by_byte[2], by_byte[3]);
  tint[0] = Join(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
  tint[1] = Join(_mm_unpacklo_epi64(u01, u23), _mm_unpackhi_epi64(u01, u23));
}

// Each group in integers first (where the last step is, keepFixed), then in
// doubles where those leave a byte unsettled.
template <bool OneTint>
HPT_AVX2 int32_t CurlBackGroups(const CurlPassMath& m, const CurlRowPoints& p, const RowFactors& r) {
  const bool fixed = m.keepFixed >= 0;
  const __m256i keep = _mm256_set1_epi32(m.keepFixed);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  int32_t library = 0;
  int32_t i = 0;
  for (; i + 4 <= p.n; i += 4) {
    const __m128i four = LoadFour(p.in + i * p.inStep, p.inStep);
    if (fixed) {
      __m256i tint[2];
      __m128i tint_differ = _mm_setzero_si128();
      GroupTints<OneTint>(m, _mm256_load_pd(r.profileLow + i), _mm256_load_pd(r.profileHigh + i), tint, &tint_differ);
      const __m128i fixed_low = _mm_load_si128(reinterpret_cast<const __m128i*>(r.fixedLow + i));
      const __m128i fixed_high = _mm_load_si128(reinterpret_cast<const __m128i*>(r.fixedHigh + i));
      __m256i differ = _mm256_setzero_si256();
      const __m256i d0 = FixedShade<0>(four, fixed_low, fixed_high, &differ);
      const __m256i d1 = FixedShade<1>(four, fixed_low, fixed_high, &differ);
      if (!Unsettled(tint_differ) && !Unsettled(differ)) {
        const __m256i out0 = _mm256_and_si256(_mm256_add_epi32(tint[0], FixedProduct(d0, keep)), low8);
        const __m256i out1 = _mm256_and_si256(_mm256_add_epi32(tint[1], FixedProduct(d1, keep)), low8);
        StoreFour(PackHalves(out0, out1), p.out + i * p.outStep, p.outStep);
        continue;
      }
    }
    library += CurlBackGroupInDoubles<OneTint>(m, p, r, i, four);
  }
  return library + CurlBackPoints(m, p, r, i, p.n);
}

HPT_AVX2 int32_t CurlBackRow(const CurlPassMath& m, const CurlRowPoints& p) {
  if (!m.approximate || !m.shadeInRange || !m.tintInRange) return CurlBackRowByLibrary(m, p);
  RowFactors r;
  RowFactorsOf<true>(m, p, r, m.keepFixed >= 0);
  const PixelBytes& c = m.curlColor;
  const bool one_tint = c[0] == c[1] && c[0] == c[2] && c[0] == c[3];
  return one_tint ? CurlBackGroups<true>(m, p, r) : CurlBackGroups<false>(m, p, r);
}

}  // namespace

const CurlRowTable& CurlRowTable_Avx2() {
  static const CurlRowTable rows{&ShadeRow, &CurlBackRow, &ValuesOf<AcosOf<true>>, &ValuesOf<SineOf>,
                                 &ValuesOf<Power1_5Of>, &CosinesOf};
  return rows;
}

#endif
