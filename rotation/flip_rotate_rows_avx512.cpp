// AVX-512 rows of the rotation kernels: the whole-line bands of the quarter
// turns as 16 x 16 transposes, each reading 16 whole source lines and
// writing 16 whole result lines, and the bilinear interior sixteen pixels a
// step. The rest of the level is the AVX2 rows.
// Every function that touches a 512-bit register carries the avx512 target.
#include "frame/stream_rows.h"
#include "rotation/bilinear_steps.h"
#include "rotation/flip_rotate_rows.h"

#if HPT_X86_SIMD

// GCC 12's own interleave and lane-shuffle intrinsics start from an undefined
// register and warn that it is used uninitialized; it is not read. Its
// conversions and 256-bit inserts likewise warn that it may be.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Source rows j .. j+15, columns k .. k+15 into destination rows k .. k+15,
// columns j .. j+15, streamed or not (d and dst_stride keep 64-byte
// alignment): 32-bit and 64-bit interleaves, then two rounds of 128-bit lane
// shuffles.
template <bool kStreamed>
HPT_AVX512 inline void TransposeSixteen(const uint8_t* p, ptrdiff_t src_stride, uint8_t* d, ptrdiff_t dst_stride) {
  auto put = [](uint8_t* line, __m512i v) HPT_AVX512 {
    if constexpr (kStreamed)
      _mm512_stream_si512(reinterpret_cast<__m512i*>(line), v);
    else
      _mm512_store_si512(line, v);
  };
  __m512i r[16];
  for (int q = 0; q < 16; ++q) r[q] = _mm512_loadu_si512(p + q * src_stride);
  __m512i t[16];
  for (int q = 0; q < 16; q += 2) {
    t[q] = _mm512_unpacklo_epi32(r[q], r[q + 1]);
    t[q + 1] = _mm512_unpackhi_epi32(r[q], r[q + 1]);
  }
  // u[4g + m], lane L: column 4L + m of rows 4g .. 4g+3.
  __m512i u[16];
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  for (int m = 0; m < 4; ++m) {
    // Lanes 0 and 2 (then 1 and 3) of rows 0-7, and of rows 8-15.
    const __m512i a02 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x88), a13 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xDD);
    const __m512i b02 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x88),
                  b13 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xDD);
    put(d + m * dst_stride, _mm512_shuffle_i32x4(a02, b02, 0x88));
    put(d + (4 + m) * dst_stride, _mm512_shuffle_i32x4(a13, b13, 0x88));
    put(d + (8 + m) * dst_stride, _mm512_shuffle_i32x4(a02, b02, 0xDD));
    put(d + (12 + m) * dst_stride, _mm512_shuffle_i32x4(a13, b13, 0xDD));
  }
}

template <bool kStreamed>
HPT_AVX512 void TransposeLines_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                      int32_t width, int32_t height, int32_t next_columns) {
  WalkLineBand<16, kStreamed>(src, src_stride, dst, dst_stride, width, height, next_columns, &TransposeRows32_Avx2,
                              [=](const uint8_t* s, uint8_t* d, int32_t columns, int32_t blocks) HPT_AVX512 {
                                for (int32_t k = 0; k < columns; k += 16)
                                  for (int32_t b = 0; b < blocks; ++b)
                                    TransposeSixteen<kStreamed>(s + 16 * b * src_stride + Bytes(k), src_stride,
                                                                d + k * dst_stride + 64 * b, dst_stride);
                              });
}

}  // namespace

HPT_AVX512 void TransposeRows32Streamed_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                               ptrdiff_t dst_stride, int32_t width, int32_t height,
                                               int32_t next_columns) {
  TransposeLines_Avx512<true>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

HPT_AVX512 void TransposeRows32Lines_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                            ptrdiff_t dst_stride, int32_t width, int32_t height, int32_t next_columns) {
  TransposeLines_Avx512<false>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

// ---- Samplers ------------------------------------------------------------------


namespace {

// (a*w + b*(256-w)) >> 8 in 16-bit lanes from w2 = 2w, as the AVX2 rows' BlendEight explains.
HPT_AVX512 inline __m512i Mix16(__m512i a, __m512i b, __m512i w2) {
  return _mm512_add_epi16(b, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(a, b), 7), w2));
}

// Sixteen bilinear pixels from their samples and weights, as BlendEight
// mixes eight: bytes 0 and 2 in the low bytes of the 16-bit lanes, bytes 1
// and 3 shifted down, byte 3 then p00's.
HPT_AVX512 inline __m512i BlendSixteen(__m512i p00, __m512i p10, __m512i p01, __m512i p11, __m512i wxp, __m512i wyp) {
  const __m512i even = _mm512_set1_epi32(0x00FF00FF);
  const __m512i b02 = Mix16(Mix16(_mm512_and_si512(p00, even), _mm512_and_si512(p10, even), wxp),
                            Mix16(_mm512_and_si512(p01, even), _mm512_and_si512(p11, even), wxp), wyp);
  const __m512i b13 = Mix16(Mix16(_mm512_srli_epi16(p00, 8), _mm512_srli_epi16(p10, 8), wxp),
                            Mix16(_mm512_srli_epi16(p01, 8), _mm512_srli_epi16(p11, 8), wxp), wyp);
  // Bytes 0 and 2 from b02, 1 from b13, 3 from p00 (0xE4: c ? a : b, bit by bit).
  const __m512i mixed = _mm512_ternarylogic_epi32(b02, _mm512_slli_epi16(b13, 8), even, 0xE4);
  return _mm512_ternarylogic_epi32(mixed, p00, _mm512_set1_epi32(0x00FFFFFF), 0xE4);
}

// Sixteen truncations, or ceilings, of doubles (in range) into one register.
template <int kRounding>
HPT_AVX512 inline __m512i Whole16(__m512d lo, __m512d hi) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvt_roundpd_epi32(lo, kRounding)),
                            _mm512_cvt_roundpd_epi32(hi, kRounding), 1);
}

// 2w in both 16-bit halves of each lane, from weights w (0 .. 256).
HPT_AVX512 inline __m512i PairWeights16(__m512i w) {
  const __m512i twice = _mm512_add_epi32(w, w);
  return _mm512_or_si512(twice, _mm512_slli_epi32(twice, 16));
}

// 16 lanes of one coordinate in fixed point (rotation/bilinear_steps.h).
struct FixedCoordinate16 {
  __m512i whole, fraction;
};

// D (BilinearStepOf) in halves: high, and low as unsigned.
struct FixedStep16 {
  __m512i whole, fraction;
};

HPT_AVX512 inline FixedStep16 FixedStep16Of(double slope) {
  const int64_t d = BilinearStepOf(slope);
  return {_mm512_set1_epi32(static_cast<int32_t>(d >> 32)),
          _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(d & 0xFFFFFFFF)))};
}

// BilinearStart of 16 positions t = 256 sx given in double, whose truncations are `whole`.
HPT_AVX512 inline FixedCoordinate16 FixedFromDoubles(__m512d lo, __m512d hi, __m512i whole) {
  constexpr int k_trunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  const __m512d scale = _mm512_set1_pd(0x1p32);
  const __m512d flo = _mm512_mul_pd(_mm512_sub_pd(lo, _mm512_cvtepi32_pd(_mm512_castsi512_si256(whole))), scale);
  const __m512d fhi =
      _mm512_mul_pd(_mm512_sub_pd(hi, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(whole, 1))), scale);
  return {whole, _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvt_roundpd_epu32(flo, k_trunc)),
                                    _mm512_cvt_roundpd_epu32(fhi, k_trunc), 1)};
}

// v + D, the carry out of the fraction into the whole part.
HPT_AVX512 inline FixedCoordinate16 FixedAdvance(FixedCoordinate16 v, FixedStep16 d) {
  const __m512i fraction = _mm512_add_epi32(v.fraction, d.fraction);
  const __mmask16 carry = _mm512_cmplt_epu32_mask(fraction, d.fraction);
  const __m512i whole = _mm512_add_epi32(v.whole, d.whole);
  return {_mm512_mask_sub_epi32(whole, carry, whole, _mm512_set1_epi32(-1)), fraction};
}

// Lanes whose fraction is safe (BilinearFractionSafe).
HPT_AVX512 inline __mmask16 FixedSafe(FixedCoordinate16 v, __m512i slack, __m512i span) {
  return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(v.fraction, slack), span);
}

// What a run's fixed-point steps need: each coordinate's slack and safe
// span (|X c| is largest at one of the run's ends), and D.
struct FixedRun16 {
  __m512i slack_x, slack_y, span_x, span_y;
  FixedStep16 dx, dy;
};

HPT_AVX512 inline FixedRun16 FixedRun16Of(const double* xc256, const double* xs256, RowTerms row, int32_t steps,
                                          const SamplerTurn& turn) {
  const int32_t last = kBilinearStepColumns * steps - 1;
  auto slack = [&](const double* xt, double yt) {
    return BilinearSlackOf(std::max(std::fabs(xt[0]), std::fabs(xt[last])) / 256.0 + std::fabs(yt), steps);
  };
  const uint32_t sx = slack(xc256, row.ys), sy = slack(xs256, row.yc);
  return {_mm512_set1_epi32(static_cast<int32_t>(sx)),
          _mm512_set1_epi32(static_cast<int32_t>(sy)),
          _mm512_set1_epi32(static_cast<int32_t>(BilinearSafeSpan(sx))),
          _mm512_set1_epi32(static_cast<int32_t>(BilinearSafeSpan(sy))),
          FixedStep16Of(turn.c),
          FixedStep16Of(-turn.s)};
}

// BilinearInteriorRun_Avx2 sixteen pixels a step, with the same doubles
// and integers: the positions from the doubles (trunc and ceil of
// 256 * sx in one conversion each), or with kFixed after the first step in
// fixed point (FixedCoordinate16) where every lane's fraction is safe; the
// four samples by pairs of pixels. A last group of eight goes to the AVX2
// run.
template <bool kFixed>
HPT_AVX512 void InteriorRun16(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, const double* xc256,
                              const double* xs256, RowTerms row, uint8_t* out, int32_t groups, ptrdiff_t ahead,
                              const SamplerTurn& turn) {
  constexpr int k_trunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC, k_up = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
  const __m512d ys256 = _mm512_set1_pd(row.ys * 256.0), yc256 = _mm512_set1_pd(row.yc * 256.0);
  const __m512i stride = _mm512_set1_epi32(static_cast<int32_t>(src_stride)), base = _mm512_set1_epi32(bias);
  const __m512i whole = _mm512_set1_epi32(~255), step = _mm512_set1_epi32(256), last = _mm512_set1_epi32(255);
  const int32_t steps = groups / 2;
  FixedRun16 fixed{};
  if constexpr (kFixed)
    if (steps > 1) fixed = FixedRun16Of(xc256, xs256, row, steps, turn);
  FixedCoordinate16 fx{}, fy{};
  alignas(64) uint32_t at[kTileColumns];
  __m512i wxp[kTileColumns / 16], wyp[kTileColumns / 16];
  for (int32_t g = 0; g < steps; ++g) {
    __m512i tx, ty, wx, wy;
    if (kFixed && g > 0) {
      fx = FixedAdvance(fx, fixed.dx);
      fy = FixedAdvance(fy, fixed.dy);
    }
    if (kFixed && g > 0 &&
        (FixedSafe(fx, fixed.slack_x, fixed.span_x) & FixedSafe(fy, fixed.slack_y, fixed.span_y)) == 0xFFFF) {
      tx = fx.whole;
      ty = fy.whole;
      wx = _mm512_sub_epi32(last, _mm512_and_si512(tx, last));
      wy = _mm512_sub_epi32(last, _mm512_and_si512(ty, last));
    } else {
      const double* xc = xc256 + 16 * g;
      const double* xs = xs256 + 16 * g;
      const __m512d sx0 = _mm512_add_pd(_mm512_loadu_pd(xc), ys256),
                    sx1 = _mm512_add_pd(_mm512_loadu_pd(xc + 8), ys256);
      const __m512d sy0 = _mm512_sub_pd(yc256, _mm512_loadu_pd(xs)),
                    sy1 = _mm512_sub_pd(yc256, _mm512_loadu_pd(xs + 8));
      tx = Whole16<k_trunc>(sx0, sx1);
      ty = Whole16<k_trunc>(sy0, sy1);
      wx = _mm512_sub_epi32(_mm512_add_epi32(_mm512_and_si512(tx, whole), step), Whole16<k_up>(sx0, sx1));
      wy = _mm512_sub_epi32(_mm512_add_epi32(_mm512_and_si512(ty, whole), step), Whole16<k_up>(sy0, sy1));
      if (kFixed && g == 0) {
        fx = FixedFromDoubles(sx0, sx1, tx);
        fy = FixedFromDoubles(sy0, sy1, ty);
      }
    }
    wxp[g] = PairWeights16(wx);
    wyp[g] = PairWeights16(wy);
    _mm512_store_si512(at + 16 * g,
                       _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(ty, 8), stride), base),
                                        _mm512_slli_epi32(_mm512_srai_epi32(tx, 8), 2)));
  }
  const uint8_t* below = low + src_stride;
  for (int32_t g = 0; g < steps; ++g) {
    const uint32_t* a = at + 16 * g;
    for (int q = 0; q < 16; q += 2)
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(low) + a[q] + ahead), _MM_HINT_T0);
    // Pixel pairs (p, p + 4 bytes) two to a 128-bit lane: pixels 4L, 4L + 1
    // in lane L of one register and 4L + 2, 4L + 3 in the other, so that one
    // in-lane shuffle each gives the first and the second pixels in order.
    auto two = [&](const uint8_t* p, int q) HPT_AVX512 {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + a[q]));
      return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(p + a[q + 1])));
    };
    auto four = [&](const uint8_t* p, int q) HPT_AVX512 {
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(two(p, q)), two(p, q + 4), 1);
      const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(two(p, q + 8)), two(p, q + 12), 1);
      return _mm512_castsi512_ps(_mm512_inserti64x4(_mm512_castsi256_si512(v), w, 1));
    };
    const __m512 t0 = four(low, 0), t1 = four(low, 2), u0 = four(below, 0), u1 = four(below, 2);
    const __m512i p00 = _mm512_castps_si512(_mm512_shuffle_ps(t0, t1, 0x88)),
                  p10 = _mm512_castps_si512(_mm512_shuffle_ps(t0, t1, 0xDD));
    const __m512i p01 = _mm512_castps_si512(_mm512_shuffle_ps(u0, u1, 0x88)),
                  p11 = _mm512_castps_si512(_mm512_shuffle_ps(u0, u1, 0xDD));
    _mm512_storeu_si512(out + 64 * g, BlendSixteen(p00, p10, p01, p11, wxp[g], wyp[g]));
  }
  if (groups % 2)
    BilinearInteriorRun_Avx2(low, src_stride, bias, xc256 + 16 * steps, xs256 + 16 * steps, row, out + 64 * steps, 1,
                             ahead, turn);
}

// The 32-bit build steps no positions in fixed point: with 8 vector
// registers its run took 43-44 ms at 4096 x 4096 with them and 24-25
// without (the AVX2 run 27-28).
HPT_AVX512 void BilinearInteriorRun_Avx512(const uint8_t* low, ptrdiff_t src_stride, int32_t bias,
                                           const double* xc256, const double* xs256, RowTerms row, uint8_t* out,
                                           int32_t groups, ptrdiff_t ahead, const SamplerTurn& turn) {
#if defined(__x86_64__)
  InteriorRun16<true>(low, src_stride, bias, xc256, xs256, row, out, groups, ahead, turn);
#else
  InteriorRun16<false>(low, src_stride, bias, xc256, xs256, row, out, groups, ahead, turn);
#endif
}

}  // namespace

HPT_AVX512 void RotateBilinearBand_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                          ptrdiff_t dst_stride, int32_t width, int32_t height,
                                          const SamplerTurn& turn, int32_t first, int32_t rows) {
  RotateBilinearBandWith_Avx2(src, src_stride, dst, dst_stride, width, height, turn, first, rows,
                              &BilinearInteriorRun_Avx512);
}

const FlipRotateRowTable& FlipRotateRowTable_Avx512() {
  // The AVX2 level's rows but for the whole-line bands. Written out: a table
  // copied at run time would need a guarded static.
  static const FlipRotateRowTable rows{&MirrorRow32_Avx2,
                                       &MirrorRow32Streamed_Sse2,
                                       &CopyRow32Streamed,
                                       &MirrorRow1_Avx2,
                                       &TransposeRows32_Avx2,
                                       &RotateDirectBand_Sse2,
                                       &RotateBilinearBand_Sse2,
                                       &RotateDirectBand_Avx2,
                                       &RotateBilinearBand_Avx512,
                                       &MirrorRow32StreamedForward_Sse2,
                                       &TransposeRows32Streamed_Avx512,
                                       &TransposeRows32Lines_Avx512};
  return rows;
}

#endif
