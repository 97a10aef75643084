// AVX2 rows of the rotation kernels: 8 pixels per step, the 8 x 8
// transpose, and the samplers' positions four doubles at a time. Every
// function that touches a 256-bit register carries the avx2 target. The
// streaming mirror and the samplers' bands for sources whose offsets leave
// int32 are the SSE2 ones.
#include "frame/stream_rows.h"
#include "rotation/flip_rotate_rows.h"

#if HPT_X86_SIMD

HPT_AVX2 void MirrorRow32_Avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int32_t k = 0;
  for (; k + 8 <= width; k += 8) {
    const __m256i v = Load256(src + Bytes(width - 8 - k));
    Store256(dst + Bytes(k), _mm256_permutevar8x32_epi32(v, reverse));
  }
  if (k + 4 <= width) {
    MirrorFour(src, dst, k, width);
    k += 4;
  }
  MirrorTail32(src, dst, k, width);
}

HPT_AVX2 void MirrorRow1_Avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  // As MirrorRow1_Ssse3, 32 bytes at a time: the in-lane shuffle reverses
  // each half, swapping the halves reverses the whole.
  const int32_t full = width / 8;
  const int32_t odd = width % 8;
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                           9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i nibbles =
      _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF, 0x0, 0x8, 0x4,
                       0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m128i up = _mm_cvtsi32_si128(odd);
  const __m128i down = _mm_cvtsi32_si128(8 - odd);
  const __m256i up_mask = _mm256_set1_epi8(static_cast<char>((0xFF << odd) & 0xFF));
  const __m256i down_mask = _mm256_set1_epi8(static_cast<char>(0xFF >> (8 - odd)));
  auto reversed = [&](const uint8_t* p) HPT_AVX2 {
    const __m256i v = _mm256_shuffle_epi8(Load256(p), reverse);
    return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 0, 3, 2));
  };
  int32_t b = 0;
  for (; b + 32 <= full; b += 32) {
    __m256i bits = reversed(src + (full - 32 - b));  // byte t = source byte n-1-b-t
    if (odd != 0) {
      const __m256i next = reversed(src + (full - 31 - b));  // source byte n-b-t
      bits = _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(bits, up), up_mask),
                             _mm256_and_si256(_mm256_srl_epi16(next, down), down_mask));
    }
    const __m256i lo = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(bits, low4));
    const __m256i hi = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(bits, 4), low4));
    Store256(dst + b, _mm256_or_si256(_mm256_slli_epi16(lo, 4), hi));
  }
  MirrorRow1From(src, dst, width, b);
}

// ---- Quarter-turn bands ------------------------------------------------------

namespace {

// Source rows j .. j+7, columns k .. k+7 transposed: out[q] is result row
// k+q, columns j .. j+7. 32-bit, 64-bit, then 128-bit interleaves.
HPT_AVX2 inline void TransposeEight(const uint8_t* p, ptrdiff_t src_stride, __m256i out[8]) {
  __m256i r[8];
  // The intrinsic, not Load256: the helper gives this loop other registers.
  for (int q = 0; q < 8; ++q) r[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q * src_stride));
  __m256i t[8];
  for (int q = 0; q < 8; q += 2) {
    t[q] = _mm256_unpacklo_epi32(r[q], r[q + 1]);
    t[q + 1] = _mm256_unpackhi_epi32(r[q], r[q + 1]);
  }
  __m256i u[8];
  for (int q = 0; q < 8; q += 4) {
    u[q] = _mm256_unpacklo_epi64(t[q], t[q + 2]);
    u[q + 1] = _mm256_unpackhi_epi64(t[q], t[q + 2]);
    u[q + 2] = _mm256_unpacklo_epi64(t[q + 1], t[q + 3]);
    u[q + 3] = _mm256_unpackhi_epi64(t[q + 1], t[q + 3]);
  }
  // u[0..3] hold columns (0,4), (1,5), (2,6), (3,7) of rows 0-3; u[4..7] of rows 4-7.
  for (int q = 0; q < 4; ++q) {
    out[q] = _mm256_permute2x128_si256(u[q], u[q + 4], 0x20);
    out[q + 4] = _mm256_permute2x128_si256(u[q], u[q + 4], 0x31);
  }
}

}  // namespace

HPT_AVX2 void TransposeRows32_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                   int32_t width, int32_t height, int32_t next_columns) {
  // 8 x 8 blocks: rows r0..r7 of 8 pixels; 32-bit, 64-bit, then 128-bit interleaves.
  const int32_t k8 = width & ~7;
  // The first source rows in 4 x 4 blocks, so that the wide stores start on
  // a 32-byte boundary of destination row 0 where its pixels are 4-byte aligned.
  const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst);
  int32_t j = d0 % 4 == 0 ? static_cast<int32_t>((32 - d0 % 32) % 32 / 4) : 0;
  if (j > height) j = height;
  if (j > 0) TransposeRows32_Sse2(src, src_stride, dst, dst_stride, width, j, next_columns);
  for (; j + 8 <= height; j += 8) {
    const uint8_t* s = src + j * src_stride;
    PrefetchNextBand(s, src_stride, 8, next_columns);
    for (int32_t k = 0; k < k8; k += 8) {
      __m256i rows[8];
      TransposeEight(s + Bytes(k), src_stride, rows);
      uint8_t* d = dst + k * dst_stride + Bytes(j);
      for (int q = 0; q < 8; ++q) Store256(d + q * dst_stride, rows[q]);
    }
    for (int32_t k = k8; k + 4 <= width; k += 4) {
      TransposeFour(s + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j), dst_stride);
      TransposeFour(s + 4 * src_stride + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j + 4), dst_stride);
    }
    TransposeTail(src, src_stride, dst, dst_stride, width & ~3, width, j, j + 8);
  }
  TransposeRows32_Sse2(src + j * src_stride, src_stride, dst + Bytes(j), dst_stride, width, height - j, next_columns);
}

namespace {

// Two 8 x 8 transposes fill one 64-byte line of each of 8 destination rows,
// both halves of each line one after the other.
template <bool kStreamed>
HPT_AVX2 void TransposeLines_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                  int32_t width, int32_t height, int32_t next_columns) {
  WalkLineBand<8, kStreamed>(src, src_stride, dst, dst_stride, width, height, next_columns, &TransposeRows32_Avx2,
                             [=](const uint8_t* s, uint8_t* d, int32_t columns, int32_t blocks) HPT_AVX2 {
                               auto put = [](uint8_t* p, __m256i v) HPT_AVX2 {
                                 if constexpr (kStreamed)
                                   _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
                                 else
                                   _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
                               };
                               for (int32_t k = 0; k < columns; k += 8)
                                 for (int32_t b = 0; b < blocks; ++b) {
                                   __m256i top[8], bottom[8];
                                   TransposeEight(s + 16 * b * src_stride + Bytes(k), src_stride, top);
                                   TransposeEight(s + (16 * b + 8) * src_stride + Bytes(k), src_stride, bottom);
                                   uint8_t* line = d + k * dst_stride + 64 * b;
                                   for (int q = 0; q < 8; ++q) {
                                     put(line + q * dst_stride, top[q]);
                                     put(line + q * dst_stride + 32, bottom[q]);
                                   }
                                 }
                             });
}

}  // namespace

HPT_AVX2 void TransposeRows32Streamed_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                           int32_t width, int32_t height, int32_t next_columns) {
  TransposeLines_Avx2<true>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

HPT_AVX2 void TransposeRows32Lines_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                        int32_t width, int32_t height, int32_t next_columns) {
  TransposeLines_Avx2<false>(src, src_stride, dst, dst_stride, width, height, next_columns);
}

// ---- Samplers ------------------------------------------------------------------

namespace {

// Eight result pixels of one row in AVX2 lanes: positions, the test, and the
// truncated coordinates.
struct EightPositions {
  __m256d sx[2], sy[2];
  __m256i near;  // int32 masks
};

HPT_AVX2 inline __m256i NarrowMasks8(__m256d lo, __m256d hi) {
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i a = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(lo), pick);
  const __m256i b = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(hi), pick);
  return _mm256_permute2x128_si256(a, b, 0x20);
}

HPT_AVX2 inline EightPositions Positions_Avx2(int32_t j, const SamplerTurn& t, RowTerms row) {
  const __m256d c = _mm256_set1_pd(t.c), s = _mm256_set1_pd(t.s), min_x = _mm256_set1_pd(t.minX);
  const __m256d low = _mm256_set1_pd(-1.0), w = _mm256_set1_pd(t.w), h = _mm256_set1_pd(t.h);
  const __m256d yc = _mm256_set1_pd(row.yc), ys = _mm256_set1_pd(row.ys);
  const __m256d jd = _mm256_set1_pd(static_cast<double>(j));
  const __m256d x[2] = {_mm256_add_pd(_mm256_add_pd(jd, _mm256_setr_pd(0, 1, 2, 3)), min_x),
                        _mm256_add_pd(_mm256_add_pd(jd, _mm256_setr_pd(4, 5, 6, 7)), min_x)};
  EightPositions p;
  __m256d near[2];
  for (int q = 0; q < 2; ++q) {
    p.sx[q] = _mm256_add_pd(_mm256_mul_pd(x[q], c), ys);
    p.sy[q] = _mm256_sub_pd(yc, _mm256_mul_pd(x[q], s));
    near[q] =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(p.sx[q], low, _CMP_GT_OQ), _mm256_cmp_pd(p.sx[q], w, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(p.sy[q], low, _CMP_GT_OQ), _mm256_cmp_pd(p.sy[q], h, _CMP_LT_OQ)));
  }
  p.near = NarrowMasks8(near[0], near[1]);
  return p;
}

HPT_AVX2 inline __m256i Trunc8(const __m256d v[2]) {
  return Join(_mm256_cvttpd_epi32(v[0]), _mm256_cvttpd_epi32(v[1]));
}

HPT_AVX2 inline __m256i Floor8(const __m256d v[2]) {
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_add_epi32(Trunc8(v),
                          NarrowMasks8(_mm256_cmp_pd(v[0], zero, _CMP_LT_OQ), _mm256_cmp_pd(v[1], zero, _CMP_LT_OQ)));
}

HPT_AVX2 inline __m256i Weight8(__m256i x0, const __m256d v[2]) {
  const __m256i x1 = _mm256_add_epi32(x0, _mm256_set1_epi32(1));
  const __m256d scale = _mm256_set1_pd(256.0);
  const __m256d lo = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x1)), v[0]), scale);
  const __m256d hi = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x1, 1)), v[1]), scale);
  return Join(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
}

// Eight weights (32-bit lanes, 0 .. 256) as BlendEight takes them: 2w in
// both 16-bit halves of each lane.
HPT_AVX2 inline __m256i PairWeights(__m256i w) {
  const __m256i twice = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5, 8,
                                         9, 8, 9, 12, 13, 12, 13);
  return _mm256_shuffle_epi8(_mm256_add_epi32(w, w), twice);
}

// (a*w + b*(256-w)) >> 8 in 16-bit lanes from w2 = 2w, as BlendEight explains.
HPT_AVX2 inline __m256i Mix16(__m256i a, __m256i b, __m256i w2) {
  return _mm256_add_epi16(b, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(a, b), 7), w2));
}

// Eight bilinear pixels in 16-bit lanes from their samples (p00 .. p11) and
// weights. Each step (a*w + b*(256-w)) >> 8 is
// b + floor((a-b)*w / 256), as 256*b is a multiple of 256, and that floor is
// the high half of (a-b)*128 times 2w, both within int16. Bytes 0 and 2 mix
// in the low bytes of the 16-bit lanes, bytes 1 and 3 shifted down; byte 3
// is then p00's.
// wxp and wyp hold each pixel's 2w in both 16-bit halves (PairWeights).
HPT_AVX2 inline __m256i BlendEight(__m256i p00, __m256i p10, __m256i p01, __m256i p11, __m256i wxp, __m256i wyp) {
  const __m256i even = _mm256_set1_epi32(0x00FF00FF);
  const __m256i b02 = Mix16(Mix16(_mm256_and_si256(p00, even), _mm256_and_si256(p10, even), wxp),
                            Mix16(_mm256_and_si256(p01, even), _mm256_and_si256(p11, even), wxp), wyp);
  const __m256i b13 = Mix16(Mix16(_mm256_srli_epi16(p00, 8), _mm256_srli_epi16(p10, 8), wxp),
                            Mix16(_mm256_srli_epi16(p01, 8), _mm256_srli_epi16(p11, 8), wxp), wyp);
  const __m256i mixed = _mm256_or_si256(b02, _mm256_slli_epi16(b13, 8));
  return _mm256_blendv_epi8(p00, mixed, _mm256_set1_epi32(0x00FFFFFF));
}

}  // namespace

namespace {

// Source offsets of eight result pixels from their positions in double.
HPT_AVX2 inline __m256i DirectOffsets(const EightPositions& p, __m256i stride) {
  return _mm256_add_epi32(_mm256_mullo_epi32(Trunc8(p.sy), stride), _mm256_slli_epi32(Trunc8(p.sx), 2));
}

// Eight result pixels from their source offsets (offsets from src; lanes not
// in `near` get the fill). Plain loads: on the processor this was timed on,
// a gather of eight took longer than eight loads. The lines of the next
// tile's row, which the hardware does not foresee along a slant (offsets may
// be negative: unsigned wraps), are fetched `ahead` bytes on: two a group
// took as long as four natively and less in the DLL.
HPT_AVX2 inline void DirectEight(const uint8_t* src, uintptr_t ahead, __m256i at, int near, uint32_t fill, uint8_t* o) {
  alignas(32) int32_t offsets[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
  for (int q = 0; q < 8; q += 4)
    _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<uintptr_t>(offsets[q])), _MM_HINT_T0);
  if (near == 0xFF) {
    for (int q = 0; q < 8; ++q) Store32(o + 4 * q, Load32(src + offsets[q]));
  } else {
    for (int q = 0; q < 8; ++q) Store32(o + 4 * q, (near >> q) & 1 ? Load32(src + offsets[q]) : fill);
  }
}

// One run of the direct rows' interior (InteriorColumns with inset 0):
// eight result pixels a step from fixed-point positions (FixedSteps), ux and
// uy holding lanes 0 .. 7 of the first step. In 64-bit code offsets count
// from the source's lowest address (`bias`: stored row 0's offset from it),
// so that they are never negative and widen to addresses at no cost; where
// an address is 32 bits wide they count from stored row 0 as they are, one
// lane constant fewer in the eight vector registers. A step with a lane whose
// fraction is not safe takes the double formula (`j`: its first column).
HPT_AVX2 void DirectInteriorRun(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, ptrdiff_t ahead,
                                const FixedSteps& f, __m256i ux, __m256i uy, uint8_t* out, int32_t groups, int32_t j,
                                const SamplerTurn& turn, RowTerms row) {
  const __m256i group_x = _mm256_set1_epi32(8 * f.step_x), group_y = _mm256_set1_epi32(8 * f.step_y);
  const __m256i fraction = _mm256_set1_epi32((1 << f.bits) - 1), safe = _mm256_set1_epi32(f.safe);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride));
  const __m128i shift = _mm_cvtsi32_si128(f.bits);
  // The next tile's lines, as DirectEight fetches them.
#if defined(__x86_64__)
  const __m256i base = _mm256_set1_epi32(bias);
  const uintptr_t next = reinterpret_cast<uintptr_t>(low) + static_cast<uintptr_t>(ahead);
#else
  const uint8_t* row0 = low + bias;
  const uintptr_t next_row0 = reinterpret_cast<uintptr_t>(row0) + static_cast<uintptr_t>(ahead);
#endif
  for (int32_t g = 0; g < groups; ++g, j += 8, out += 32) {
    const __m256i held = _mm256_and_si256(_mm256_cmpgt_epi32(safe, _mm256_and_si256(ux, fraction)),
                                          _mm256_cmpgt_epi32(safe, _mm256_and_si256(uy, fraction)));
    __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sra_epi32(uy, shift), stride),
                                  _mm256_slli_epi32(_mm256_sra_epi32(ux, shift), 2));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(held)) != 0xFF) at = DirectOffsets(Positions_Avx2(j, turn, row), stride);
#if defined(__x86_64__)
    at = _mm256_add_epi32(at, base);
    // Two offsets a 64-bit move.
    const __m128i a = _mm256_castsi256_si128(at), b = _mm256_extracti128_si256(at, 1);
    const uint64_t pairs[4] = {
        static_cast<uint64_t>(_mm_cvtsi128_si64(a)), static_cast<uint64_t>(_mm_extract_epi64(a, 1)),
        static_cast<uint64_t>(_mm_cvtsi128_si64(b)), static_cast<uint64_t>(_mm_extract_epi64(b, 1))};
    _mm_prefetch(reinterpret_cast<const char*>(next + static_cast<uint32_t>(pairs[0])), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(next + static_cast<uint32_t>(pairs[2])), _MM_HINT_T0);
    for (int q = 0; q < 4; ++q) {
      Store32(out + 8 * q, Load32(low + static_cast<uint32_t>(pairs[q])));
      Store32(out + 8 * q + 4, Load32(low + (pairs[q] >> 32)));
    }
#else
    alignas(32) int32_t offsets[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
    for (int q = 0; q < 8; q += 4) _mm_prefetch(reinterpret_cast<const char*>(next_row0 + offsets[q]), _MM_HINT_T0);
    for (int q = 0; q < 8; ++q) Store32(out + 4 * q, Load32(row0 + offsets[q]));
#endif
    ux = _mm256_add_epi32(ux, group_x);
    uy = _mm256_add_epi32(uy, group_y);
  }
}

}  // namespace

HPT_AVX2 void RotateDirectBand_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                    int32_t width, int32_t height, const SamplerTurn& turn, int32_t first,
                                    int32_t rows) {
  (void)width;
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride));
  const ptrdiff_t advance = TileAdvance(turn, src_stride, kDirectTileColumns);
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(src) + static_cast<uintptr_t>(advance);
  const int32_t bias = src_stride < 0 ? static_cast<int32_t>(-(height - 1) * src_stride) : 0;
  const FixedSteps f = FixedStepsOf(turn, static_cast<double>(first + rows) + std::fabs(turn.minY));
  ColumnRange interior[kSamplerBandRows];
  for (int32_t r = 0; r < rows; ++r)
    interior[r] = f.bits ? InteriorColumns(turn, RowTermsOf(turn, first + r), 0.0) : ColumnRange{0, 0};
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lanes_x = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(f.step_x));
  const __m256i lanes_y = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(f.step_y));
  // Groups that may reach past the picture's edges, in double.
  auto edge = [&](uint8_t* o, int32_t j, RowTerms row) HPT_AVX2 {
    const EightPositions p = Positions_Avx2(j, turn, row);
    const int near = _mm256_movemask_ps(_mm256_castsi256_ps(p.near));
    if (near == 0) {
      Store256(o, fill);
      return;
    }
    DirectEight(src, ahead, DirectOffsets(p, stride), near, turn.fill, o);
  };
  WalkTiles<kDirectTileColumns>(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t r) HPT_AVX2 {
        const int32_t lo = interior[r].lo, hi = interior[r].hi < j1 ? interior[r].hi : j1;
        for (; j < lo && j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        if (j + 8 <= hi) {
          const double x = static_cast<double>(j) + turn.minX;
          const __m256i ux = _mm256_add_epi32(_mm256_set1_epi32(FixedStart(x * turn.c + row.ys, f)), lanes_x);
          const __m256i uy = _mm256_add_epi32(_mm256_set1_epi32(FixedStart(row.yc - x * turn.s, f)), lanes_y);
          const int32_t groups = (hi - j) / 8;
          DirectInteriorRun(src - bias, src_stride, bias, advance, f, ux, uy, out + Bytes(j), groups, j, turn, row);
          j += 8 * groups;
        }
        for (; j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        return j;
      },
      [&](double sx, double sy) { return DirectSample(src, src_stride, sx, sy); });
}

namespace {

// Pixel pairs (p, p + 4 bytes) at eight offsets from the source's lowest
// address: the first pixels of the pairs, then the second ones, each in lane
// order. Unsigned offsets widen to addresses at no cost.
HPT_AVX2 inline void LoadPairs(const uint8_t* low, const uint32_t* offsets, __m256i* first, __m256i* second) {
  auto two = [&](int q) HPT_AVX2 {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low + offsets[q]));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(low + offsets[q + 1])));
  };
  const __m256 ac = _mm256_castsi256_ps(Join(two(0), two(4)));
  const __m256 bd = _mm256_castsi256_ps(Join(two(2), two(6)));
  *first = _mm256_castps_si256(_mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(2, 0, 2, 0)));
  *second = _mm256_castps_si256(_mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The four samples of eight pixels whose offsets `at` (y0 * stride + 4 * x0
// from the source's lowest address) all lie inside, mixed.
HPT_AVX2 inline __m256i BlendAt(const uint8_t* low, ptrdiff_t src_stride, const uint32_t* at, __m256i wxp,
                                __m256i wyp) {
  __m256i p00, p10, p01, p11;
  LoadPairs(low, at, &p00, &p10);
  LoadPairs(low + src_stride, at, &p01, &p11);
  return BlendEight(p00, p10, p01, p11, wxp, wyp);
}

HPT_AVX2 inline __m256i Ceil8(const __m256d v[2]) {
  constexpr int k_up = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
  return Join(_mm256_cvttpd_epi32(_mm256_round_pd(v[0], k_up)), _mm256_cvttpd_epi32(_mm256_round_pd(v[1], k_up)));
}

}  // namespace

// Result pixels out[0 .. 8 * groups) of one row of a tile (groups <= kTileColumns / 8), all
// in InteriorColumns (inset 1): sx and sy from the tile's column terms (scaled by 256,
// which is exact) and the row's, then x0 = trunc(256 * sx) >> 8 and the
// weight 256 * (x0 + 1) - ceil(256 * sx). `low` is the source's lowest
// address and `bias` the offset of stored row 0 from it. In two passes:
// every group's offsets and weights into memory, then the loads and mixes,
// so that the chains overlap across groups and the loads take their
// addresses from memory rather than lanes. The loads wait mostly on the
// cache; each group also fetches ahead the lines of the next tile's row
// (`ahead` bytes on), which the hardware does not foresee along a slant.
HPT_AVX2 void BilinearInteriorRun_Avx2(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, const double* xc256,
                                       const double* xs256, RowTerms row, uint8_t* out, int32_t groups,
                                       ptrdiff_t ahead, const SamplerTurn&) {
  const __m256d ys256 = _mm256_set1_pd(row.ys * 256.0), yc256 = _mm256_set1_pd(row.yc * 256.0);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride)), base = _mm256_set1_epi32(bias);
  const __m256i whole = _mm256_set1_epi32(~255), step = _mm256_set1_epi32(256);
  alignas(32) uint32_t at[kTileColumns];
  __m256i wxp[kTileColumns / 8], wyp[kTileColumns / 8];
  for (int32_t g = 0; g < groups; ++g) {
    const double* xc = xc256 + 8 * g;
    const double* xs = xs256 + 8 * g;
    const __m256d sx[2] = {_mm256_add_pd(_mm256_loadu_pd(xc), ys256), _mm256_add_pd(_mm256_loadu_pd(xc + 4), ys256)};
    const __m256d sy[2] = {_mm256_sub_pd(yc256, _mm256_loadu_pd(xs)), _mm256_sub_pd(yc256, _mm256_loadu_pd(xs + 4))};
    const __m256i tx = Trunc8(sx), ty = Trunc8(sy);
    wxp[g] = PairWeights(_mm256_sub_epi32(_mm256_add_epi32(_mm256_and_si256(tx, whole), step), Ceil8(sx)));
    wyp[g] = PairWeights(_mm256_sub_epi32(_mm256_add_epi32(_mm256_and_si256(ty, whole), step), Ceil8(sy)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * g),
                       _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(ty, 8), stride), base),
                                        _mm256_slli_epi32(_mm256_srai_epi32(tx, 8), 2)));
  }
  for (int32_t g = 0; g < groups; ++g) {
    for (int q = 0; q < 8; q += 2)
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(low) + at[8 * g + q] + ahead),
                   _MM_HINT_T0);
    Store256(out + 32 * g, BlendAt(low, src_stride, at + 8 * g, wxp[g], wyp[g]));
  }
}

HPT_AVX2 void RotateBilinearBandWith_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                          ptrdiff_t dst_stride, int32_t width, int32_t height, const SamplerTurn& turn,
                                          int32_t first, int32_t rows, BilinearInteriorRun run) {
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride));
  const __m256i minus_one = _mm256_set1_epi32(-1);
  const __m256i w = _mm256_set1_epi32(width), h = _mm256_set1_epi32(height);
  // Offsets count from the lowest stored row, so that they are never negative.
  const int32_t bias = src_stride < 0 ? static_cast<int32_t>(-(height - 1) * src_stride) : 0;
  const uint8_t* low = src - bias;
  const __m256i base = _mm256_set1_epi32(bias);
  ColumnRange interior[kSamplerBandRows];
  for (int32_t r = 0; r < rows; ++r) interior[r] = InteriorColumns(turn, RowTermsOf(turn, first + r), 1.0);
  const ptrdiff_t ahead = TileAdvance(turn, src_stride);
  // X*c and X*s of the tile's columns, times 256, shared by the band's rows.
  alignas(32) double xc256[kTileColumns], xs256[kTileColumns];
  int32_t tile0 = 0;
  auto tile = [&](int32_t j0, int32_t j1) {
    tile0 = j0;
    for (int32_t j = j0; j < j1; ++j) {
      const double x = static_cast<double>(j) + turn.minX;
      xc256[j - j0] = x * turn.c * 256.0;
      xs256[j - j0] = x * turn.s * 256.0;
    }
  };
  // The lanes of a group not in `done`, through the plain sample at the
  // lanes' positions (the fill outside the test).
  auto plain_lanes = [&](uint8_t* o, int done, int near, const EightPositions& p) HPT_AVX2 {
    alignas(32) double sx[8], sy[8];
    for (int q = 0; q < 2; ++q) {
      _mm256_store_pd(sx + 4 * q, p.sx[q]);
      _mm256_store_pd(sy + 4 * q, p.sy[q]);
    }
    PlainBilinearLanes(o, 8, near, done, sx, sy, src, src_stride, width, height, turn.fill);
  };
  // A group of eight that may reach past the picture's edges.
  auto edge = [&](uint8_t* o, int32_t j, RowTerms row) HPT_AVX2 {
    const EightPositions p = Positions_Avx2(j, turn, row);
    const int near = _mm256_movemask_ps(_mm256_castsi256_ps(p.near));
    if (near == 0) {
      Store256(o, fill);
      return;
    }
    const __m256i x0 = Floor8(p.sx), y0 = Floor8(p.sy);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x0, minus_one), _mm256_cmpgt_epi32(w, _mm256_add_epi32(x0, one))),
        _mm256_and_si256(_mm256_cmpgt_epi32(y0, minus_one), _mm256_cmpgt_epi32(h, _mm256_add_epi32(y0, one))));
    // Pixels whose four samples all lie inside, two pair loads each; the
    // others through the plain sample, their loads aimed at the first pair
    // of the source (a source of 2 x 2 pixels or more).
    const __m256i whole = _mm256_and_si256(p.near, inside);
    const int all = _mm256_movemask_ps(_mm256_castsi256_ps(whole));
    if (all == 0 || (all != 0xFF && (width < 2 || height < 2))) {
      plain_lanes(o, 0, near, p);
      return;
    }
    alignas(32) uint32_t at[8];
    const __m256i offsets =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, stride), base), _mm256_slli_epi32(x0, 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(base, offsets, whole));
    Store256(o, BlendAt(low, src_stride, at, PairWeights(Weight8(x0, p.sx)), PairWeights(Weight8(y0, p.sy))));
    if (all != 0xFF) plain_lanes(o, all, near, p);
  };
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t r) HPT_AVX2 {
        const int32_t lo = interior[r].lo, hi = interior[r].hi < j1 ? interior[r].hi : j1;
        for (; j < lo && j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        if (j + 8 <= hi) {
          const int32_t groups = (hi - j) / 8;
          run(low, src_stride, bias, xc256 + (j - tile0), xs256 + (j - tile0), row, out + Bytes(j), groups, ahead,
              turn);
          j += 8 * groups;
        }
        for (; j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        return j;
      },
      [&](double sx, double sy) { return BilinearSample(src, src_stride, width, height, sx, sy, turn.fill); }, tile);
}

HPT_AVX2 void RotateBilinearBand_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                      int32_t width, int32_t height, const SamplerTurn& turn, int32_t first,
                                      int32_t rows) {
  RotateBilinearBandWith_Avx2(src, src_stride, dst, dst_stride, width, height, turn, first, rows,
                              &BilinearInteriorRun_Avx2);
}

const FlipRotateRowTable& FlipRotateRowTable_Avx2() {
  static const FlipRotateRowTable rows{
      &MirrorRow32_Avx2,        &MirrorRow32Streamed_Sse2,        &CopyRow32Streamed,           &MirrorRow1_Avx2,
      &TransposeRows32_Avx2,    &RotateDirectBand_Sse2,           &RotateBilinearBand_Sse2,     &RotateDirectBand_Avx2,
      &RotateBilinearBand_Avx2, &MirrorRow32StreamedForward_Sse2, &TransposeRows32Streamed_Avx2,
      &TransposeRows32Lines_Avx2};
  return rows;
}

#endif
