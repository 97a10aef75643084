// SSE2 rows of the curl's shading passes: the cosines and the approximate
// angle, shade and profile two points at a time (curl_lane_math.h, on two
// lanes), then each point's four bytes from both ends of its intervals
// (curl_rows.h says why equal ends give the library's byte).
#include <limits>

#include "pagecurl/curl_rows.h"

#if HPT_X86_SIMD

namespace {

// The lane type of curl_lane_math.h: two doubles, masks as doubles.
#define HPT_CURL_TARGET
#define HPT_CURL_LANE_FN __attribute__((always_inline)) inline
using Doubles = __m128d;
using Mask = __m128d;
using Int32s = __m128i;  // two, in the low half
constexpr int32_t kLanes = 2;
HPT_CURL_LANE_FN Doubles Set(double x) { return _mm_set1_pd(x); }
HPT_CURL_LANE_FN Doubles Zero() { return _mm_setzero_pd(); }
HPT_CURL_LANE_FN Doubles Iota() { return _mm_setr_pd(0, 1); }
HPT_CURL_LANE_FN Doubles Load(const double* p) { return _mm_load_pd(p); }
HPT_CURL_LANE_FN void Store(double* p, Doubles v) { _mm_store_pd(p, v); }
HPT_CURL_LANE_FN Doubles LoadUnaligned(const double* p) { return _mm_loadu_pd(p); }
HPT_CURL_LANE_FN void StoreUnaligned(double* p, Doubles v) { _mm_storeu_pd(p, v); }
// The first n < kLanes lanes: one.
HPT_CURL_LANE_FN Doubles LoadFirst(const double* p, int32_t) { return _mm_load_sd(p); }
HPT_CURL_LANE_FN void StoreFirst(double* p, Doubles v, int32_t) { _mm_store_sd(p, v); }
HPT_CURL_LANE_FN Doubles Add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sub(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
HPT_CURL_LANE_FN Doubles Mul(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
HPT_CURL_LANE_FN Doubles Div(Doubles a, Doubles b) { return _mm_div_pd(a, b); }
HPT_CURL_LANE_FN Doubles Sqrt(Doubles a) { return _mm_sqrt_pd(a); }
HPT_CURL_LANE_FN Doubles And(Doubles a, Doubles b) { return _mm_and_pd(a, b); }
HPT_CURL_LANE_FN Doubles AndNot(Doubles a, Doubles b) { return _mm_andnot_pd(a, b); }  // ~a & b
HPT_CURL_LANE_FN Doubles Xor(Doubles a, Doubles b) { return _mm_xor_pd(a, b); }
// a where take_a is set, b elsewhere; the shared Select of simd_x86.h takes
// integer lanes, and this keeps the masks and values in the floating domain.
HPT_CURL_LANE_FN Doubles Select(Mask take_a, Doubles a, Doubles b) {
  return _mm_or_pd(_mm_and_pd(take_a, a), _mm_andnot_pd(take_a, b));
}
HPT_CURL_LANE_FN Doubles ZeroWhere(Mask m, Doubles a) { return _mm_andnot_pd(m, a); }
HPT_CURL_LANE_FN Mask Greater(Doubles a, Doubles b) { return _mm_cmpgt_pd(a, b); }
HPT_CURL_LANE_FN Mask Less(Doubles a, Doubles b) { return _mm_cmplt_pd(a, b); }
HPT_CURL_LANE_FN Mask LessEqual(Doubles a, Doubles b) { return _mm_cmple_pd(a, b); }
HPT_CURL_LANE_FN Mask GreaterEqual(Doubles a, Doubles b) { return _mm_cmpge_pd(a, b); }
HPT_CURL_LANE_FN Mask Equal(Doubles a, Doubles b) { return _mm_cmpeq_pd(a, b); }
HPT_CURL_LANE_FN Mask Unordered(Doubles a, Doubles b) { return _mm_cmpunord_pd(a, b); }
HPT_CURL_LANE_FN Mask Both(Mask a, Mask b) { return _mm_and_pd(a, b); }
HPT_CURL_LANE_FN bool AllOf(Mask m) { return _mm_movemask_pd(m) == 3; }
HPT_CURL_LANE_FN Int32s TruncateToInt32s(Doubles a) { return _mm_cvttpd_epi32(a); }
HPT_CURL_LANE_FN Int32s AddOne(Int32s a) { return _mm_add_epi32(a, _mm_set1_epi32(1)); }
HPT_CURL_LANE_FN void StoreInt32s(int32_t* p, Int32s a) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a); }

#include "pagecurl/curl_lane_math.h"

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
// for the points of a row (ShadeEnds, ProfileEnds).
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
// the latency of the square roots and the division: the cosines; the
// approximate angles and the shade factors' ends; the profiles' ends.
template <bool Profile>
void RowFactorsOf(const CurlPassMath& m, const CurlRowPoints& p, RowFactors& r) {
  RowCosines(m, p, r.cosine);
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const Doubles c = Load(r.cosine + i);
    const Doubles alpha = AcosLanes(c);
    Store(r.alpha + i, alpha);
    const LaneEnds f = ShadeEnds<false>(m, c, alpha);
    Store(r.fLow + i, f.low);
    Store(r.fHigh + i, f.high);
  }
  if (!Profile) return;
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const LaneEnds s = ProfileEnds<false>(m, Load(r.cosine + i), Load(r.alpha + i));
    Store(r.profileLow + i, s.low);
    Store(r.profileHigh + i, s.high);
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

}  // namespace

const CurlRowTable& CurlRowTable_Sse2() {
  static const CurlRowTable rows{&ShadeRow, &CurlBackRow, &ValuesOf<AcosOf<false>>, &ValuesOf<SineOf>,
                                 &ValuesOf<Power1_5Of>, &CosinesOf};
  return rows;
}

#endif
