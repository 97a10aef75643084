// Vector routines of the rotation kernels. SSE2 is the floor of every x86
// build; the SSSE3 and AVX2 routines carry their own target attribute and
// run only where ActiveSimdLevel() allows them. Every routine gives the bytes
// of its plain loop: the same whole-pixel moves, and in the samplers the same
// double operations in the same order (one multiply and one add or subtract
// per coordinate, no fused multiply-add, truncation by cvttpd2dq, the packed
// form of the plain loop's conversion).
#include "rotation/flip_rotate_routines.h"

#if HPT_X86_SIMD

namespace {

inline ptrdiff_t Bytes(int32_t pixels) { return 4 * static_cast<ptrdiff_t>(pixels); }

// Result pixels k .. width-1 of a mirrored row, one at a time.
inline void MirrorTail32(const uint8_t* src, uint8_t* dst, int32_t k, int32_t width) {
  for (; k < width; ++k) Store32(dst + Bytes(k), Load32(src + Bytes(width - 1 - k)));
}

// Four result pixels from four source pixels ending at source pixel width-1-k.
inline void MirrorFour(const uint8_t* src, uint8_t* dst, int32_t k, int32_t width) {
  Store128(dst + Bytes(k), _mm_shuffle_epi32(Load128(src + Bytes(width - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3)));
}

}  // namespace

void MirrorRow32Sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t k = 0;
  for (; k + 4 <= width; k += 4) MirrorFour(src, dst, k, width);
  MirrorTail32(src, dst, k, width);
}

HPT_AVX2 void MirrorRow32Avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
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

namespace {

// Pixels before the first 16-byte aligned one of a 4-byte aligned row.
inline int32_t PixelsToAlignment(const uint8_t* dst, int32_t width) {
  const int32_t head = static_cast<int32_t>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15) / 4;
  return head < width ? head : width;
}

}  // namespace

void MirrorRow32StreamSse2(const uint8_t* src, uint8_t* dst, int32_t width) {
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

HPT_SSSE3 void MirrorRow1Ssse3(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Result byte b takes the 8 bits that start `odd` bits into source byte
  // n-1-b (n full bytes), reversed: (A << odd | B >> (8 - odd)) with
  // A = source byte n-1-b and B = source byte n-b, done 16 bytes at a time
  // with the byte order reversed by one shuffle and the bits of each byte
  // by a nibble table. The plain steps finish the rest, the partial last
  // byte included.
  const int32_t full = width / 8;
  const int32_t odd = width % 8;
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i nibbles = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i up = _mm_cvtsi32_si128(odd);
  const __m128i down = _mm_cvtsi32_si128(8 - odd);
  const __m128i up_mask = _mm_set1_epi8(static_cast<char>((0xFF << odd) & 0xFF));
  const __m128i down_mask = _mm_set1_epi8(static_cast<char>(0xFF >> (8 - odd)));
  int32_t b = 0;
  for (; b + 16 <= full; b += 16) {
    __m128i bits = _mm_shuffle_epi8(Load128(src + (full - 16 - b)), reverse);  // byte t = source byte n-1-b-t
    if (odd != 0) {
      const __m128i next = _mm_shuffle_epi8(Load128(src + (full - 15 - b)), reverse);  // source byte n-b-t
      bits = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(bits, up), up_mask),
                          _mm_and_si128(_mm_srl_epi16(next, down), down_mask));
    }
    const __m128i lo = _mm_shuffle_epi8(nibbles, _mm_and_si128(bits, low4));
    const __m128i hi = _mm_shuffle_epi8(nibbles, _mm_and_si128(_mm_srli_epi16(bits, 4), low4));
    Store128(dst + b, _mm_or_si128(_mm_slli_epi16(lo, 4), hi));
  }
  MirrorRow1From(src, dst, width, b);
}

HPT_AVX2 void MirrorRow1Avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  // As MirrorRow1Ssse3, 32 bytes at a time: the in-lane shuffle reverses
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

// Destination (k, j) = source (j, k) for k < width and j0 <= j < height, one pixel at a time.
inline void TransposeTail(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t k0,
                          int32_t width, int32_t j0, int32_t j1) {
  for (int32_t j = j0; j < j1; ++j)
    for (int32_t k = k0; k < width; ++k)
      Store32(dst + k * dst_stride + Bytes(j), Load32(src + j * src_stride + Bytes(k)));
}

// Source rows j .. j+3, columns k .. k+3, into destination rows k .. k+3, columns j .. j+3.
inline void TransposeFour(const uint8_t* s, ptrdiff_t src_stride, uint8_t* d, ptrdiff_t dst_stride) {
  const __m128i a = Load128(s), b = Load128(s + src_stride), c = Load128(s + 2 * src_stride),
                e = Load128(s + 3 * src_stride);
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), ce01 = _mm_unpacklo_epi32(c, e);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b), ce23 = _mm_unpackhi_epi32(c, e);
  Store128(d, _mm_unpacklo_epi64(ab01, ce01));
  Store128(d + dst_stride, _mm_unpackhi_epi64(ab01, ce01));
  Store128(d + 2 * dst_stride, _mm_unpacklo_epi64(ab23, ce23));
  Store128(d + 3 * dst_stride, _mm_unpackhi_epi64(ab23, ce23));
}

// The next band's source bytes of rows j .. j+rows-1, when that band lies
// just before this one: the processor's own prefetch follows rows upwards in
// memory only, which suits the turn by 90 degrees but not the one by 270.
inline void PrefetchNextBand(const uint8_t* s, ptrdiff_t src_stride, int32_t rows, int32_t next_columns) {
  for (int32_t q = 0; q < rows; ++q)
    for (ptrdiff_t b = Bytes(next_columns); b > 0; b -= 64)
      _mm_prefetch(reinterpret_cast<const char*>(s + q * src_stride - b), _MM_HINT_T1);
}

}  // namespace

void TransposeRows32Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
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

HPT_AVX2 void TransposeRows32Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                  int32_t width, int32_t height, int32_t next_columns) {
  // 8 x 8 blocks: rows r0..r7 of 8 pixels; 32-bit, 64-bit, then 128-bit interleaves.
  const int32_t k8 = width & ~7;
  // The first source rows in 4 x 4 blocks, so that the wide stores start on
  // a 32-byte boundary of destination row 0 where its pixels are 4-byte aligned.
  const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst);
  int32_t j = d0 % 4 == 0 ? static_cast<int32_t>((32 - d0 % 32) % 32 / 4) : 0;
  if (j > height) j = height;
  if (j > 0) TransposeRows32Sse2(src, src_stride, dst, dst_stride, width, j, next_columns);
  for (; j + 8 <= height; j += 8) {
    const uint8_t* s = src + j * src_stride;
    PrefetchNextBand(s, src_stride, 8, next_columns);
    for (int32_t k = 0; k < k8; k += 8) {
      const uint8_t* p = s + Bytes(k);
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
      uint8_t* d = dst + k * dst_stride + Bytes(j);
      for (int q = 0; q < 4; ++q) {
        Store256(d + q * dst_stride, _mm256_permute2x128_si256(u[q], u[q + 4], 0x20));
        Store256(d + (q + 4) * dst_stride, _mm256_permute2x128_si256(u[q], u[q + 4], 0x31));
      }
    }
    for (int32_t k = k8; k + 4 <= width; k += 4) {
      TransposeFour(s + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j), dst_stride);
      TransposeFour(s + 4 * src_stride + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j + 4), dst_stride);
    }
    TransposeTail(src, src_stride, dst, dst_stride, width & ~3, width, j, j + 8);
  }
  TransposeRows32Sse2(src + j * src_stride, src_stride, dst + Bytes(j), dst_stride, width, height - j, next_columns);
}

// ---- Samplers ------------------------------------------------------------------

namespace {

// Result columns per tile: a tile of a band maps onto a compact patch of the
// source, whatever the angle.
constexpr int32_t kTileColumns = 64;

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
inline FourPositions PositionsSse2(int32_t j, const SamplerTurn& t, RowTerms row) {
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

// Result columns [lo, hi) of a row outside which no position passes the
// test: the test's four bounds solved for X in double, widened by two
// columns, far more than the rounding of sx or sy can move a position. A
// coordinate that changes by less than 1/1000 per column sets no bound.
struct ColumnRange {
  int32_t lo, hi;
};
inline ColumnRange NearColumns(const SamplerTurn& t, RowTerms row) {
  constexpr double k_steep = 1e-3;
  double lo = 0.0, hi = t.result_width;
  auto keep = [&](double a, double b) {  // X between a and b, either order
    const double x0 = (a < b ? a : b) - t.minX - 2.0, x1 = (a < b ? b : a) - t.minX + 2.0;
    lo = x0 > lo ? x0 : lo;
    hi = x1 < hi ? x1 : hi;
  };
  if (t.c > k_steep || t.c < -k_steep) keep((-1.0 - row.ys) / t.c, (t.w - row.ys) / t.c);  // -1 < X*c + ys < w
  if (t.s > k_steep || t.s < -k_steep) keep((row.yc - t.h) / t.s, (row.yc + 1.0) / t.s);   // -1 < yc - X*s < h
  if (!(lo < hi)) return {0, 0};
  return {static_cast<int32_t>(lo), hi >= t.result_width ? t.result_width : static_cast<int32_t>(hi) + 1};
}

// The columns [0, n) where a test that is monotone in the column holds: a
// prefix or a suffix, found by bisection.
template <typename Test>
inline ColumnRange MonotoneRun(int32_t n, Test test) {
  const bool head = test(0), tail = test(n - 1);
  if (head == tail) return head ? ColumnRange{0, n} : ColumnRange{0, 0};
  int32_t a = 0, b = n - 1;  // test(a) == head, test(b) == tail
  while (b - a > 1) {
    const int32_t m = a + (b - a) / 2;
    (test(m) == head ? a : b) = m;
  }
  return head ? ColumnRange{0, b} : ColumnRange{b, n};
}

// Result columns [lo, hi) of a row where every position has 1 <= sx < w-1
// and 1 <= sy < h-1, the same doubles as the lanes compute. Rounding is
// monotone, so sx and sy are monotone in the column, and each bound holds
// on a prefix or a suffix of the row. There all four samples lie inside,
// floor is trunc, and x1 - sx is exact (both are multiples of the ulp of
// sx >= 1, and the difference is at most 1), so (x1 - sx) * 256 is
// 256 * x1 - 256 * sx exactly and its trunc is 256 * x1 - ceil(256 * sx).
// Empty for a source wider or taller than 2^23, where 256 * sx could leave
// int32.
inline ColumnRange InteriorColumns(const SamplerTurn& t, RowTerms row) {
  constexpr double k_limit = 8388608.0;
  if (t.w > k_limit || t.h > k_limit) return {0, 0};
  auto sx = [&](int32_t j) { return (static_cast<double>(j) + t.minX) * t.c + row.ys; };
  auto sy = [&](int32_t j) { return row.yc - (static_cast<double>(j) + t.minX) * t.s; };
  const int32_t n = t.result_width;
  const ColumnRange runs[4] = {MonotoneRun(n, [&](int32_t j) { return sx(j) >= 1.0; }),
                               MonotoneRun(n, [&](int32_t j) { return sx(j) < t.w - 1.0; }),
                               MonotoneRun(n, [&](int32_t j) { return sy(j) >= 1.0; }),
                               MonotoneRun(n, [&](int32_t j) { return sy(j) < t.h - 1.0; })};
  ColumnRange run{0, n};
  for (const ColumnRange& k : runs) {
    run.lo = k.lo > run.lo ? k.lo : run.lo;
    run.hi = k.hi < run.hi ? k.hi : run.hi;
  }
  return run.lo < run.hi ? run : ColumnRange{0, 0};
}

// Pixels of a group along the picture's edges, lane by lane through the plain
// sample at the positions the lanes computed; lanes outside the test get the fill.
inline void PlainBilinearLanes(uint8_t* o, int lanes, int near, const double* sx, const double* sy, const uint8_t* src,
                               ptrdiff_t src_stride, int32_t width, int32_t height, uint32_t fill) {
  for (int q = 0; q < lanes; ++q)
    Store32(o + 4 * q, (near >> q) & 1 ? BilinearSample(src, src_stride, width, height, sx[q], sy[q], fill) : fill);
}

inline void FillSpan(uint8_t* out, int32_t j0, int32_t j1, uint32_t fill) {
  for (int32_t j = j0; j < j1; ++j) Store32(out + Bytes(j), fill);
}

// The tiled walk both samplers share: for each tile of columns, `tile` gets
// the tile's columns; then for each row r of the band, the columns outside
// NearColumns get the fill; of the rest, `span` fills whole steps of pixels
// and returns where it stopped, and the plain span fills what is left. The
// span routine is called once per tile row, so its vector loop is compiled
// for its own target.
template <typename Span, typename Sample, typename Tile>
inline void WalkTiles(uint8_t* dst, ptrdiff_t dst_stride, const SamplerTurn& turn, int32_t first, int32_t rows,
                      Span span, Sample sample, Tile tile) {
  RowTerms terms[kSamplerBandRows];
  ColumnRange near[kSamplerBandRows];
  for (int32_t r = 0; r < rows; ++r) {
    terms[r] = RowTermsOf(turn, first + r);
    near[r] = NearColumns(turn, terms[r]);
  }
  for (int32_t j0 = 0; j0 < turn.result_width; j0 += kTileColumns) {
    const int32_t j1 = turn.result_width - j0 < kTileColumns ? turn.result_width : j0 + kTileColumns;
    tile(j0, j1);
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* out = dst + r * dst_stride;
      const int32_t a = near[r].lo > j0 ? near[r].lo : j0, b = near[r].hi < j1 ? near[r].hi : j1;
      if (a >= b) {
        FillSpan(out, j0, j1, turn.fill);
        continue;
      }
      FillSpan(out, j0, a, turn.fill);
      MapResultSpan(out, span(out, a, b, terms[r], r), b, turn, terms[r], sample);
      FillSpan(out, b, j1, turn.fill);
    }
  }
}
template <typename Span, typename Sample>
inline void WalkTiles(uint8_t* dst, ptrdiff_t dst_stride, const SamplerTurn& turn, int32_t first, int32_t rows,
                      Span span, Sample sample) {
  WalkTiles(dst, dst_stride, turn, first, rows, span, sample, [](int32_t, int32_t) {});
}

}  // namespace

void RotateDirectBandSse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows) {
  (void)width, (void)height;
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(turn.fill));
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t) {
        for (; j + 4 <= j1; j += 4) {
          const FourPositions p = PositionsSse2(j, turn, row);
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
inline void LoadPairsSse2(const uint8_t* src, const ptrdiff_t* offsets, __m128i* first, __m128i* second) {
  auto two = [&](int q) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + offsets[q]));
    return _mm_castpd_ps(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(src + offsets[q + 1])));
  };
  const __m128 ab = two(0), cd = two(2);
  *first = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
  *second = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

void RotateBilinearBandSse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                            int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows) {
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m128i minus_one = _mm_set1_epi32(-1), one = _mm_set1_epi32(1);
  const __m128i w = _mm_set1_epi32(width), h = _mm_set1_epi32(height);
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t) {
        for (; j + 4 <= j1; j += 4) {
          const FourPositions p = PositionsSse2(j, turn, row);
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
            PlainBilinearLanes(o, 4, near, sx, sy, src, src_stride, width, height, turn.fill);
            continue;
          }
          // All four samples of every pixel inside: two pair loads per pixel.
          alignas(16) int32_t xs[4], ys[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
          _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
          ptrdiff_t offsets[4];
          for (int q = 0; q < 4; ++q) offsets[q] = static_cast<ptrdiff_t>(ys[q]) * src_stride + Bytes(xs[q]);
          __m128i p00, p10, p01, p11;
          LoadPairsSse2(src, offsets, &p00, &p10);
          LoadPairsSse2(src + src_stride, offsets, &p01, &p11);
          Store128(o, BlendFour(p00, p10, p01, p11, WeightFour(x0, p.sx), WeightFour(y0, p.sy)));
        }
        return j;
      },
      [&](double sx, double sy) { return BilinearSample(src, src_stride, width, height, sx, sy, turn.fill); });
}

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

HPT_AVX2 inline EightPositions PositionsAvx2(int32_t j, const SamplerTurn& t, RowTerms row) {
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

HPT_AVX2 void RotateDirectBandAvx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                   int32_t width, int32_t height, const SamplerTurn& turn, int32_t first,
                                   int32_t rows) {
  (void)width, (void)height;
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride));
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t) HPT_AVX2 {
        for (; j + 8 <= j1; j += 8) {
          const EightPositions p = PositionsAvx2(j, turn, row);
          uint8_t* o = out + Bytes(j);
          const int near = _mm256_movemask_ps(_mm256_castsi256_ps(p.near));
          if (near == 0) {
            Store256(o, fill);
            continue;
          }
          // Plain loads: on the processor this was timed on, a gather of
          // eight took longer than eight loads.
          alignas(32) int32_t offsets[8];
          _mm256_store_si256(
              reinterpret_cast<__m256i*>(offsets),
              _mm256_add_epi32(_mm256_mullo_epi32(Trunc8(p.sy), stride), _mm256_slli_epi32(Trunc8(p.sx), 2)));
          if (near == 0xFF) {
            for (int q = 0; q < 8; ++q) Store32(o + 4 * q, Load32(src + offsets[q]));
          } else {
            for (int q = 0; q < 8; ++q) Store32(o + 4 * q, (near >> q) & 1 ? Load32(src + offsets[q]) : turn.fill);
          }
        }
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

// Result pixels out[0 .. 8 * groups) of one row of a tile (groups <= 8), all
// in InteriorColumns: sx and sy from the tile's column terms (scaled by 256,
// which is exact) and the row's, then x0 = trunc(256 * sx) >> 8 and the
// weight 256 * (x0 + 1) - ceil(256 * sx). `low` is the source's lowest
// address and `bias` the offset of stored row 0 from it. In two passes:
// every group's offsets and weights into memory, then the loads and mixes,
// so that the chains overlap across groups and the loads take their
// addresses from memory rather than lanes. The loads wait mostly on the
// cache; each group also fetches ahead the lines of the next tile's row
// (`ahead` bytes on), which the hardware does not foresee along a slant.
HPT_AVX2 void InteriorRun(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, const double* xc256,
                          const double* xs256, RowTerms row, uint8_t* out, int32_t groups, ptrdiff_t ahead) {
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

}  // namespace

HPT_AVX2 void RotateBilinearBandAvx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                     int32_t width, int32_t height, const SamplerTurn& turn, int32_t first,
                                     int32_t rows) {
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(turn.fill));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(src_stride));
  const __m256i minus_one = _mm256_set1_epi32(-1);
  const __m256i w = _mm256_set1_epi32(width), h = _mm256_set1_epi32(height);
  // Offsets count from the lowest stored row, so that they are never negative.
  const int32_t bias = src_stride < 0 ? static_cast<int32_t>(-(height - 1) * src_stride) : 0;
  const uint8_t* low = src - bias;
  const __m256i base = _mm256_set1_epi32(bias);
  ColumnRange interior[kSamplerBandRows];
  for (int32_t r = 0; r < rows; ++r) interior[r] = InteriorColumns(turn, RowTermsOf(turn, first + r));
  // Roughly how far a position moves over one tile of columns.
  const ptrdiff_t ahead =
      4 * static_cast<ptrdiff_t>(kTileColumns * turn.c) - static_cast<ptrdiff_t>(kTileColumns * turn.s) * src_stride;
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
  // A group of eight that may reach past the picture's edges.
  auto edge = [&](uint8_t* o, int32_t j, RowTerms row) HPT_AVX2 {
    const EightPositions p = PositionsAvx2(j, turn, row);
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
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(p.near, inside))) != 0xFF) {
      alignas(32) double sx[8], sy[8];
      for (int q = 0; q < 2; ++q) {
        _mm256_store_pd(sx + 4 * q, p.sx[q]);
        _mm256_store_pd(sy + 4 * q, p.sy[q]);
      }
      PlainBilinearLanes(o, 8, near, sx, sy, src, src_stride, width, height, turn.fill);
      return;
    }
    // All four samples of every pixel inside: two pair loads per pixel.
    alignas(32) uint32_t at[8];
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(at),
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, stride), base), _mm256_slli_epi32(x0, 2)));
    Store256(o, BlendAt(low, src_stride, at, PairWeights(Weight8(x0, p.sx)), PairWeights(Weight8(y0, p.sy))));
  };
  WalkTiles(
      dst, dst_stride, turn, first, rows,
      [&](uint8_t* out, int32_t j, int32_t j1, RowTerms row, int32_t r) HPT_AVX2 {
        const int32_t lo = interior[r].lo, hi = interior[r].hi < j1 ? interior[r].hi : j1;
        for (; j < lo && j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        if (j + 8 <= hi) {
          const int32_t groups = (hi - j) / 8;
          InteriorRun(low, src_stride, bias, xc256 + (j - tile0), xs256 + (j - tile0), row, out + Bytes(j), groups,
                      ahead);
          j += 8 * groups;
        }
        for (; j + 8 <= j1; j += 8) edge(out + Bytes(j), j, row);
        return j;
      },
      [&](double sx, double sy) { return BilinearSample(src, src_stride, width, height, sx, sy, turn.fill); }, tile);
}

#endif
