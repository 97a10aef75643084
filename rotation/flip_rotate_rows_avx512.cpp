// AVX-512 rows of the rotation kernels: the whole-line bands of the quarter
// turns as 16 x 16 transposes, each reading 16 whole source lines and
// writing 16 whole result lines. The rest of the level is the AVX2 rows.
// Every function that touches a 512-bit register carries the avx512 target.
#include "frame/stream_rows.h"
#include "rotation/flip_rotate_rows.h"

#if HPT_X86_SIMD

// GCC 12's own interleave and lane-shuffle intrinsics start from an undefined
// register and warn that it is used uninitialized; it is not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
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
                                       &RotateBilinearBand_Avx2,
                                       &MirrorRow32StreamedForward_Sse2,
                                       &TransposeRows32Streamed_Avx512,
                                       &TransposeRows32Lines_Avx512};
  return rows;
}

#endif
