// SSE2 rows of the rotation kernels: 4 pixels per step, the 4 x 4 transpose,
// and the samplers' positions two doubles at a time. SSE2 is the floor of
// every x86 build, so these carry no target attribute.
#include <algorithm>

#include "frame/stream_rows.h"
#include "rotation/flip_rotate_rows.h"

#if HPT_X86_SIMD

void MirrorRow32_Sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t k = 0;
  for (; k + 4 <= width; k += 4) MirrorFour(src, dst, k, width);
  MirrorTail32(src, dst, k, width);
}

namespace {

// Pixels before the first 16-byte aligned one of a 4-byte aligned row.
inline int32_t PixelsToAlignment(const uint8_t* dst, int32_t width) {
  const int32_t head = static_cast<int32_t>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15) / 4;
  return head < width ? head : width;
}

}  // namespace

// Starts on a 64-byte line: the same instructions ran 5-7 % slower in a
// build that placed them 16 bytes further on.
__attribute__((aligned(64))) void MirrorRow32Streamed_Sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  const int32_t head = PixelsToAlignment(dst, width);
  for (int32_t k = 0; k < head; ++k) Store32(dst + Bytes(k), Load32(src + Bytes(width - 1 - k)));
  auto four = [&](int32_t k) {
    return _mm_shuffle_epi32(Load128(src + Bytes(width - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3));
  };
  int32_t k = head;
  for (; k + 16 <= width; k += 16) {  // whole destination lines, one after the other
    const __m128i a = four(k), b = four(k + 4), c = four(k + 8), d = four(k + 12);
    Stream128(dst + Bytes(k), a);
    Stream128(dst + Bytes(k + 4), b);
    Stream128(dst + Bytes(k + 8), c);
    Stream128(dst + Bytes(k + 12), d);
  }
  for (; k + 4 <= width; k += 4) Stream128(dst + Bytes(k), four(k));
  MirrorTail32(src, dst, k, width);
}

void MirrorRow32StreamedForward_Sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Result pixels from the row's end down to its start, so that the source
  // row is read from its start, as the hardware prefetcher expects.
  const int32_t tail =
      std::min(width, static_cast<int32_t>((reinterpret_cast<uintptr_t>(dst + Bytes(width)) & 15) / 4));
  for (int32_t q = 0; q < tail; ++q) Store32(dst + Bytes(width - 1 - q), Load32(src + Bytes(q)));
  auto four = [&](int32_t k) {
    return _mm_shuffle_epi32(Load128(src + Bytes(width - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3));
  };
  int32_t m = width - tail;   // result pixels [0, m) are left; dst + Bytes(m) is 16-byte aligned
  for (; m >= 16; m -= 16) {  // whole destination lines where the row allows, downwards
    const __m128i a = four(m - 4), b = four(m - 8), c = four(m - 12), d = four(m - 16);
    Stream128(dst + Bytes(m - 4), a);
    Stream128(dst + Bytes(m - 8), b);
    Stream128(dst + Bytes(m - 12), c);
    Stream128(dst + Bytes(m - 16), d);
  }
  for (; m >= 4; m -= 4) Stream128(dst + Bytes(m - 4), four(m - 4));
  for (int32_t k = m - 1; k >= 0; --k) Store32(dst + Bytes(k), Load32(src + Bytes(width - 1 - k)));
}

// ---- Quarter-turn bands ------------------------------------------------------

void TransposeRows32_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, int32_t next_columns) {
  const int32_t k4 = width & ~3;
  int32_t j = 0;
  for (; j + 4 <= height; j += 4) {
    const uint8_t* s = src + j * src_stride;
    PrefetchNextBand(s, src_stride, 4, next_columns);
    for (int32_t k = 0; k < k4; k += 4)
      TransposeFour(s + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j), dst_stride);
    TransposeTail(src, src_stride, dst, dst_stride, k4, width, j, j + 4);
  }
  TransposeTail(src, src_stride, dst, dst_stride, 0, width, j, height);
}

namespace {

// Four 4 x 4 blocks fill one 64-byte line of each of 4 destination rows.
template <bool kStreamed>
void TransposeLines_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                         int32_t height, int32_t next_columns) {
  WalkLineBand<4, kStreamed>(src, src_stride, dst, dst_stride, width, height, next_columns, &TransposeRows32_Sse2,
                             [=](const uint8_t* s, uint8_t* d, int32_t columns, int32_t blocks) {
                               for (int32_t k = 0; k < columns; k += 4)
                                 for (int32_t g = 0; g < 16 * blocks; g += 4)
                                   TransposeFour<kStreamed>(s + g * src_stride + Bytes(k), src_stride,
                                                            d + k * dst_stride + Bytes(g), dst_stride);
                             });
}

}  // namespace

void TransposeRows32Streamed_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                  int32_t width, int32_t height, int32_t next_columns) {
  TransposeLines_Sse2<true>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

void TransposeRows32Lines_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, int32_t next_columns) {
  TransposeLines_Sse2<false>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

// ---- Samplers ------------------------------------------------------------------

namespace {

// Four result pixels of the bilinear sampler from their samples (p00 .. p11,
// 4 pixels each) and weights (32-bit lanes, 0 .. 256): bytes 0-2 mixed in
// 16-bit lanes exactly as BlendSamples does, byte 3 taken from p00.
inline __m128i BlendFour(__m128i p00, __m128i p10, __m128i p01, __m128i p11, __m128i wx, __m128i wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  const __m128i wx16 = _mm_packs_epi32(wx, wx), wy16 = _mm_packs_epi32(wy, wy);  // w0..w3 twice
  const __m128i wxp = _mm_unpacklo_epi16(wx16, wx16), wyp = _mm_unpacklo_epi16(wy16, wy16);
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    // Pixels 2h and 2h+1: 8 channels, each weight repeated over its pixel's 4.
    const __m128i wxh = h ? _mm_unpackhi_epi32(wxp, wxp) : _mm_unpacklo_epi32(wxp, wxp);
    const __m128i wyh = h ? _mm_unpackhi_epi32(wyp, wyp) : _mm_unpacklo_epi32(wyp, wyp);
    const __m128i vxh = _mm_sub_epi16(full, wxh), vyh = _mm_sub_epi16(full, wyh);
    auto widen = [&](__m128i p) { return h ? _mm_unpackhi_epi8(p, zero) : _mm_unpacklo_epi8(p, zero); };
    const __m128i top =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(widen(p00), wxh), _mm_mullo_epi16(widen(p10), vxh)), 8);
    const __m128i bottom =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(widen(p01), wxh), _mm_mullo_epi16(widen(p11), vxh)), 8);
    half[h] = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wyh), _mm_mullo_epi16(bottom, vyh)), 8);
  }
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i mixed = _mm_packus_epi16(half[0], half[1]);
  return _mm_or_si128(_mm_and_si128(mixed, colour), _mm_andnot_si128(colour, p00));
}

// The low 32 bits of each 64-bit lane of two double masks: four int32 masks.
inline __m128i NarrowMasks(__m128d lo, __m128d hi) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Positions of four consecutive result pixels of one row in SSE2 lanes.
struct FourPositions {
  __m128d sx[2], sy[2];
  __m128i near;  // int32 masks
};

// Result columns j .. j+3 of one row: X = j + minX (j exact in double), then
// sx = X*c + Y*s and sy = Y*c - X*s with the row's Y terms.
inline FourPositions Positions_Sse2(int32_t j, const SamplerTurn& t, RowTerms row) {
  const __m128d c = _mm_set1_pd(t.c), s = _mm_set1_pd(t.s), min_x = _mm_set1_pd(t.minX);
  const __m128d low = _mm_set1_pd(-1.0), w = _mm_set1_pd(t.w), h = _mm_set1_pd(t.h);
  const __m128d yc = _mm_set1_pd(row.yc), ys = _mm_set1_pd(row.ys);
  const __m128d jd = _mm_set1_pd(static_cast<double>(j));
  const __m128d x[2] = {_mm_add_pd(_mm_add_pd(jd, _mm_setr_pd(0, 1)), min_x),
                        _mm_add_pd(_mm_add_pd(jd, _mm_setr_pd(2, 3)), min_x)};
  FourPositions p;
  __m128d near[2];
  for (int q = 0; q < 2; ++q) {
    p.sx[q] = _mm_add_pd(_mm_mul_pd(x[q], c), ys);
    p.sy[q] = _mm_sub_pd(yc, _mm_mul_pd(x[q], s));
    near[q] = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(p.sx[q], low), _mm_cmplt_pd(p.sx[q], w)),
                         _mm_and_pd(_mm_cmpgt_pd(p.sy[q], low), _mm_cmplt_pd(p.sy[q], h)));
  }
  p.near = NarrowMasks(near[0], near[1]);
  return p;
}

inline __m128i TruncFour(const __m128d v[2]) {
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(v[0]), _mm_cvttpd_epi32(v[1]));
}

// floor for the positions that passed the test: trunc, less 1 below 0.
inline __m128i FloorFour(const __m128d v[2]) {
  const __m128d zero = _mm_setzero_pd();
  return _mm_add_epi32(TruncFour(v), NarrowMasks(_mm_cmplt_pd(v[0], zero), _mm_cmplt_pd(v[1], zero)));
}

// trunc((double(x0 + 1) - v) * 256) in four lanes.
inline __m128i WeightFour(__m128i x0, const __m128d v[2]) {
  const __m128i x1 = _mm_add_epi32(x0, _mm_set1_epi32(1));
  const __m128d scale = _mm_set1_pd(256.0);
  const __m128d lo = _mm_mul_pd(_mm_sub_pd(_mm_cvtepi32_pd(x1), v[0]), scale);
  const __m128d hi = _mm_mul_pd(_mm_sub_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x1, x1)), v[1]), scale);
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

}  // namespace

void RotateDirectBand_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                           int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows) {
  (void)width, (void)height;
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(turn.fill));
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t) {
        for (; j + 4 <= j1; j += 4) {
          const FourPositions p = Positions_Sse2(j, turn, row);
          uint8_t* o = out + Bytes(j);
          const int near = _mm_movemask_ps(_mm_castsi128_ps(p.near));
          if (near == 0) {
            Store128(o, fill);
            continue;
          }
          alignas(16) int32_t cx[4], cy[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(cx), TruncFour(p.sx));
          _mm_store_si128(reinterpret_cast<__m128i*>(cy), TruncFour(p.sy));
          for (int q = 0; q < 4; ++q)
            Store32(o + 4 * q, (near >> q) & 1 ? Load32(src + static_cast<ptrdiff_t>(cy[q]) * src_stride + Bytes(cx[q]))
                                               : turn.fill);
        }
        return j;
      },
      [&](double sx, double sy) { return DirectSample(src, src_stride, sx, sy); });
}

namespace {

// Pixel pairs (p, p + 4 bytes) at four offsets: the first pixels of the
// pairs, then the second ones, each in lane order.
inline void LoadPairs_Sse2(const uint8_t* src, const ptrdiff_t* offsets, __m128i* first, __m128i* second) {
  auto two = [&](int q) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + offsets[q]));
    return _mm_castpd_ps(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(src + offsets[q + 1])));
  };
  const __m128 ab = two(0), cd = two(2);
  *first = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
  *second = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

void RotateBilinearBand_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows) {
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m128i minus_one = _mm_set1_epi32(-1), one = _mm_set1_epi32(1);
  const __m128i w = _mm_set1_epi32(width), h = _mm_set1_epi32(height);
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t) {
        for (; j + 4 <= j1; j += 4) {
          const FourPositions p = Positions_Sse2(j, turn, row);
          uint8_t* o = out + Bytes(j);
          const int near = _mm_movemask_ps(_mm_castsi128_ps(p.near));
          if (near == 0) {
            Store128(o, fill);
            continue;
          }
          const __m128i x0 = FloorFour(p.sx), y0 = FloorFour(p.sy);
          const __m128i inside =
              _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(x0, minus_one), _mm_cmpgt_epi32(w, _mm_add_epi32(x0, one))),
                            _mm_and_si128(_mm_cmpgt_epi32(y0, minus_one), _mm_cmpgt_epi32(h, _mm_add_epi32(y0, one))));
          if (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(p.near, inside))) != 0xF) {
            alignas(16) double sx[4], sy[4];
            for (int q = 0; q < 2; ++q) {
              _mm_store_pd(sx + 2 * q, p.sx[q]);
              _mm_store_pd(sy + 2 * q, p.sy[q]);
            }
            PlainBilinearLanes(o, 4, near, 0, sx, sy, src, src_stride, width, height, turn.fill);
            continue;
          }
          // All four samples of every pixel inside: two pair loads per pixel.
          alignas(16) int32_t xs[4], ys[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
          _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
          ptrdiff_t offsets[4];
          for (int q = 0; q < 4; ++q) offsets[q] = static_cast<ptrdiff_t>(ys[q]) * src_stride + Bytes(xs[q]);
          __m128i p00, p10, p01, p11;
          LoadPairs_Sse2(src, offsets, &p00, &p10);
          LoadPairs_Sse2(src + src_stride, offsets, &p01, &p11);
          Store128(o, BlendFour(p00, p10, p01, p11, WeightFour(x0, p.sx), WeightFour(y0, p.sy)));
        }
        return j;
      },
      [&](double sx, double sy) { return BilinearSample(src, src_stride, width, height, sx, sy, turn.fill); });
}

const FlipRotateRowTable& FlipRotateRowTable_Sse2() {
  static const FlipRotateRowTable rows{
      &MirrorRow32_Sse2,        &MirrorRow32Streamed_Sse2,        &CopyRow32Streamed,           &MirrorRow1,
      &TransposeRows32_Sse2,    &RotateDirectBand_Sse2,           &RotateBilinearBand_Sse2,     &RotateDirectBand_Sse2,
      &RotateBilinearBand_Sse2, &MirrorRow32StreamedForward_Sse2, &TransposeRows32Streamed_Sse2,
      &TransposeRows32Lines_Sse2};
  return rows;
}

#endif
