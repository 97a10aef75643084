// The rows of the rotation kernels (flip_rotate_kernels.h): the row and band
// types, the plain rows, which are the reference, the per-pixel steps that
// the plain loops and the vector rows share, and the table of one level's
// routines that each kernel takes once per call from ActiveFlipRotateRowTable().
// The vector rows, one file per instruction set (flip_rotate_rows_sse2.cpp,
// _ssse3.cpp, _avx2.cpp, _avx512.cpp), give the bytes of the plain rows: the same
// whole-pixel moves, and in the samplers the same double operations in the
// same order (one multiply and one add or subtract per coordinate, no fused
// multiply-add, truncation by cvttpd2dq, the packed form of the plain loop's
// conversion). Internal to the rotation kernels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/simd_level.h"
#include "frame/simd_x86.h"
#include "rotation/flip_rotate_kernels.h"

// Unaligned-safe whole-pixel access; compiles to plain 32-bit moves.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- 1-bit mirror ----------------------------------------------------------

constexpr std::array<uint8_t, 256> MakeBitReversal() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kBitReversal = MakeBitReversal();

// Result bytes b0 .. of one 1-bit row, the partial last byte included.
// With width = 8n + o, result byte b (pixels 8b..8b+7) holds source bits
// width-8-8b .. width-1-8b reversed: for b < n the 8 bits that start o bits
// into source byte n-1-b, and for a partial last byte (o > 0) the top o bits
// of source byte 0, written under a mask of its o leading bits.
inline void MirrorRow1From(const uint8_t* src, uint8_t* dst, int32_t width, int32_t b0) {
  const int32_t full = width / 8;
  const int32_t odd = width % 8;
  if (odd == 0) {
    for (int32_t b = b0; b < full; ++b) dst[b] = kBitReversal[src[full - 1 - b]];
    return;
  }
  for (int32_t b = b0; b < full; ++b) {
    const uint32_t window = (static_cast<uint32_t>(src[full - 1 - b]) << 8) | src[full - b];
    dst[b] = kBitReversal[(window >> (8 - odd)) & 0xFF];
  }
  const uint8_t bits = kBitReversal[src[0] >> (8 - odd)];
  const uint8_t mask = static_cast<uint8_t>(0xFF00u >> odd);
  dst[full] = static_cast<uint8_t>((dst[full] & ~mask) | (bits & mask));
}

// ---- Plain rows (the reference of every vector row) ------------------------

// One row of a flip: width pixels of src into dst.
using Row = void (*)(const uint8_t* src, uint8_t* dst, int32_t width);

inline void MirrorRow32(const uint8_t* src, uint8_t* dst, int32_t width) {
  for (int32_t k = 0; k < width; ++k) {
    Store32(dst + 4 * static_cast<ptrdiff_t>(k), Load32(src + 4 * static_cast<ptrdiff_t>(width - 1 - k)));
  }
}

inline void MirrorRow1(const uint8_t* src, uint8_t* dst, int32_t width) { MirrorRow1From(src, dst, width, 0); }

inline void CopyRow32(const uint8_t* src, uint8_t* dst, int32_t width) {
  std::memcpy(dst, src, 4 * static_cast<size_t>(width));
}

// A result row of a quarter turn: column j is the source pixel at first + j * step.
inline void CopyTurnedRow(const uint8_t* first, ptrdiff_t step, uint8_t* out, int32_t count) {
  for (int32_t j = 0; j < count; ++j) Store32(out + 4 * static_cast<ptrdiff_t>(j), Load32(first + j * step));
}

// ---- Samplers ----------------------------------------------------------------

// What both samplers fix once per call.
struct SamplerTurn {
  double c, s;  // cosA, sinA widened to double
  double minX, minY;
  double w, h;    // source width and height
  bool empty;     // the source has no columns or no rows
  bool streamed;  // the vector bands write whole result lines with non-temporal stores
  int32_t result_width;
  uint32_t fill;  // FillPixel(backColor)
};

inline SamplerTurn SamplerTurnOf(int32_t width, int32_t height, const RotationParams& params, uint32_t back_color) {
  return SamplerTurn{params.cosA,
                     params.sinA,
                     params.minX,
                     params.minY,
                     static_cast<double>(width),
                     static_cast<double>(height),
                     width <= 0 || height <= 0,
                     false,
                     params.width,
                     FillPixel(back_color)};
}

// The Y terms of result row i, once per row.
struct RowTerms {
  double yc, ys;
};
inline RowTerms RowTermsOf(const SamplerTurn& t, int32_t i) {
  const double y = i + t.minY;
  return RowTerms{y * t.c, y * t.s};
}

// Maps result columns j0 .. j1-1 of one row back to source position (sx, sy)
// and stores sample(sx, sy), or the fill where the position lies outside
// -1 < sx < width, -1 < sy < height. That test is made in double before any
// conversion: for a source with pixels it is exactly where trunc(sx) lies in
// 0..width-1 (rows alike), and it keeps every conversion to int32 in range.
// A source without columns or rows has no pixel to sample, so every result
// pixel is the fill.
template <typename Sample>
inline void MapResultSpan(uint8_t* out, int32_t j0, int32_t j1, const SamplerTurn& t, RowTerms row, Sample sample) {
  for (int32_t j = j0; j < j1; ++j) {
    const double x = j + t.minX;
    const double sx = x * t.c + row.ys;
    const double sy = row.yc - x * t.s;
    const bool near = !t.empty && sx > -1.0 && sx < t.w && sy > -1.0 && sy < t.h;
    Store32(out + 4 * static_cast<ptrdiff_t>(j), near ? sample(sx, sy) : t.fill);
  }
}

// Nearest sample by truncation toward zero, for a position that passed the test.
inline uint32_t DirectSample(const uint8_t* src, ptrdiff_t src_stride, double sx, double sy) {
  const int32_t cx = static_cast<int32_t>(sx);
  const int32_t cy = static_cast<int32_t>(sy);
  return Load32(src + static_cast<ptrdiff_t>(cy) * src_stride + 4 * static_cast<ptrdiff_t>(cx));
}

// Mixes bytes 0-2 of the four samples: first along each row with wx, then
// between the rows with wy, each product sum shifted right by 8 with no
// rounding term. The fourth byte comes from p00.
inline uint32_t BlendSamples(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t wx, uint32_t wy) {
  const uint32_t vx = 256 - wx;
  const uint32_t vy = 256 - wy;
  uint32_t out = p00 & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t top = (((p00 >> shift) & 0xFF) * wx + ((p10 >> shift) & 0xFF) * vx) >> 8;
    const uint32_t bottom = (((p01 >> shift) & 0xFF) * wx + ((p11 >> shift) & 0xFF) * vx) >> 8;
    out |= ((top * wy + bottom * vy) >> 8) << shift;
  }
  return out;
}

// The bilinear sample of a position that passed the test; a sample outside
// the source is the fill.
inline uint32_t BilinearSample(const uint8_t* src, ptrdiff_t src_stride, int32_t width, int32_t height, double sx,
                               double sy, uint32_t fill) {
  const int32_t x0 = static_cast<int32_t>(sx) - (sx < 0.0 ? 1 : 0);
  const int32_t y0 = static_cast<int32_t>(sy) - (sy < 0.0 ? 1 : 0);
  const uint32_t wx = static_cast<uint32_t>((static_cast<double>(x0 + 1) - sx) * 256.0);
  const uint32_t wy = static_cast<uint32_t>((static_cast<double>(y0 + 1) - sy) * 256.0);
  // Byte offsets of the four samples from stored row 0; a pointer is formed
  // only for a sample that lies inside.
  const ptrdiff_t o00 = static_cast<ptrdiff_t>(y0) * src_stride + 4 * static_cast<ptrdiff_t>(x0);
  const ptrdiff_t o01 = o00 + src_stride;
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
    return BlendSamples(Load32(src + o00), Load32(src + o00 + 4), Load32(src + o01), Load32(src + o01 + 4), wx, wy);
  }
  // Along the edges x0 may be -1 or width-1, y0 likewise.
  const bool c0 = x0 >= 0, c1 = x0 + 1 < width;
  const bool r0 = y0 >= 0, r1 = y0 + 1 < height;
  return BlendSamples(r0 && c0 ? Load32(src + o00) : fill, r0 && c1 ? Load32(src + o00 + 4) : fill,
                      r1 && c0 ? Load32(src + o01) : fill, r1 && c1 ? Load32(src + o01 + 4) : fill, wx, wy);
}

// Result rows per band of the vector samplers, which fill a band in column tiles.
constexpr int32_t kSamplerBandRows = 32;

// ---- One level's routines ------------------------------------------------------

// A band of a quarter turn: destination row k, column j = source row j,
// column k, for k < width (the band's rows) and j < height. next_columns > 0
// names the next band's source columns, which lie just before this band's,
// to be fetched ahead (0: none).
using Band = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                      int32_t height, int32_t next_columns);

// Result rows first .. first+rows-1 (rows <= kSamplerBandRows) of a sampler
// (dst points at row first), for a source with pixels, in column tiles.
using SamplerBand = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);

// Every byte offset y * src_stride + 4 * x + 4 of a pixel of the source, and
// its negation, fits in int32.
inline bool Int32OffsetsFit(ptrdiff_t src_stride, int32_t width, int32_t height) {
  const int64_t row = src_stride < 0 ? -static_cast<int64_t>(src_stride) : static_cast<int64_t>(src_stride);
  return static_cast<int64_t>(height) * row + 4 * static_cast<int64_t>(width) + 4 <= INT32_MAX;
}

// The routines of one level. A null entry: the level has none, and the
// plain loop serves.
struct FlipRotateRowTable {
  Row mirror32;
  Row mirror32Streamed;  // with non-temporal stores, for destinations StreamsTo() takes
  Row copy32Streamed;    // likewise, for the reversal of the row order
  Row mirror1;
  Band transpose32;
  SamplerBand directBand, bilinearBand;  // any source
  // Sources whose offsets fit in int32 (Int32OffsetsFit), which the AVX2
  // bands compute in 32-bit lanes.
  SamplerBand directBandInt32, bilinearBandInt32;
  // The streamed mirror reading each source row from its start, for the
  // flip, whose source rows run the way memory does (the one above reads
  // each row from its end, which suits the turn by 180 degrees).
  Row mirror32StreamedForward;
  // A band written with non-temporal stores in whole 64-byte lines, for
  // destinations StreamsTo() takes.
  Band transpose32Streamed;
  // The same walk with ordinary stores, for the other destinations whose
  // stride puts their rows in a few L1 sets (a power of two, say), where
  // 8-pixel pieces of many rows would crowd those sets.
  Band transpose32Lines;
};

// The plain rows alone.
inline const FlipRotateRowTable& FlipRotateRowTable_Reference() {
  static constexpr FlipRotateRowTable rows{&MirrorRow32, nullptr, nullptr, &MirrorRow1, nullptr, nullptr,
                                           nullptr,      nullptr, nullptr, nullptr,     nullptr, nullptr};
  return rows;
}

#if HPT_X86_SIMD
const FlipRotateRowTable& FlipRotateRowTable_Sse2();
const FlipRotateRowTable& FlipRotateRowTable_Ssse3();
const FlipRotateRowTable& FlipRotateRowTable_Avx2();
const FlipRotateRowTable& FlipRotateRowTable_Avx512();
#endif

// Which level takes which rows.
inline constexpr SimdLadder<FlipRotateRowTable> kFlipRotateRowLadder {
  .fallback = &FlipRotateRowTable_Reference,
#if HPT_X86_SIMD
  .rungs = {{SimdLevel::kSse2, &FlipRotateRowTable_Sse2},
            {SimdLevel::kSsse3, &FlipRotateRowTable_Ssse3},
            {SimdLevel::kAvx2, &FlipRotateRowTable_Avx2},
            {SimdLevel::kAvx512, &FlipRotateRowTable_Avx512}},
#endif
};

// The routines of the active level.
inline const FlipRotateRowTable& ActiveFlipRotateRowTable() { return ActiveTable(kFlipRotateRowLadder); }

#if HPT_X86_SIMD

// ---- The vector rows (x86; each above SSE2 carries its own target) ------------

// One row: result pixel k = source pixel width-1-k.
void MirrorRow32_Sse2(const uint8_t* src, uint8_t* dst, int32_t width);
void MirrorRow32_Avx2(const uint8_t* src, uint8_t* dst, int32_t width);
// The mirror row written with non-temporal stores, for destinations that
// take them (frame/stream_rows.h); EndStreamStores() ends the plane.
void MirrorRow32Streamed_Sse2(const uint8_t* src, uint8_t* dst, int32_t width);
void MirrorRow32StreamedForward_Sse2(const uint8_t* src, uint8_t* dst, int32_t width);

// One 1-bit row, as MirrorRows1 defines it.
void MirrorRow1_Ssse3(const uint8_t* src, uint8_t* dst, int32_t width);
void MirrorRow1_Avx2(const uint8_t* src, uint8_t* dst, int32_t width);

// Bands of the quarter turns (Band).
void TransposeRows32_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, int32_t next_columns);
void TransposeRows32_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, int32_t next_columns);
// Streamed bands: blocks of 16 source rows, so that each result row gets a
// whole 64-byte line at a time, written with non-temporal stores.
void TransposeRows32Streamed_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                  int32_t width, int32_t height, int32_t next_columns);
void TransposeRows32Streamed_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                  int32_t width, int32_t height, int32_t next_columns);
void TransposeRows32Streamed_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                    int32_t width, int32_t height, int32_t next_columns);
// The same blocks with ordinary stores.
void TransposeRows32Lines_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, int32_t next_columns);
void TransposeRows32Lines_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, int32_t next_columns);
void TransposeRows32Lines_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                 int32_t width, int32_t height, int32_t next_columns);

// Bands of the samplers (SamplerBand); the Avx2 ones only for sources whose
// offsets fit in int32 (Int32OffsetsFit).
void RotateDirectBand_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                           int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateDirectBand_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                           int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateBilinearBand_Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateBilinearBand_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateBilinearBand_Avx512(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);

// The bilinear interior of one tile row: 8 * groups result pixels into out,
// every one with its four samples inside the source (InteriorColumns with
// inset 1). low: the source's lowest address; bias: stored row 0's offset
// from it; xc256, xs256: X * c * 256 and X * s * 256 of the run's columns;
// ahead: how far on the next tile's source lines lie (TileAdvance).
using BilinearInteriorRun = void (*)(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, const double* xc256,
                                     const double* xs256, RowTerms row, uint8_t* out, int32_t groups,
                                     ptrdiff_t ahead, const SamplerTurn& turn);
void BilinearInteriorRun_Avx2(const uint8_t* low, ptrdiff_t src_stride, int32_t bias, const double* xc256,
                              const double* xs256, RowTerms row, uint8_t* out, int32_t groups, ptrdiff_t ahead,
                              const SamplerTurn& turn);
// The AVX2 bilinear band with its interior filled by `run`.
void RotateBilinearBandWith_Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                 int32_t width, int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows,
                                 BilinearInteriorRun run);

// ---- Steps the vector rows share --------------------------------------------------

inline ptrdiff_t Bytes(int32_t pixels) { return 4 * static_cast<ptrdiff_t>(pixels); }

// Result pixels k .. width-1 of a mirrored row, one at a time.
inline void MirrorTail32(const uint8_t* src, uint8_t* dst, int32_t k, int32_t width) {
  for (; k < width; ++k) Store32(dst + Bytes(k), Load32(src + Bytes(width - 1 - k)));
}

// Four result pixels from four source pixels ending at source pixel width-1-k.
inline void MirrorFour(const uint8_t* src, uint8_t* dst, int32_t k, int32_t width) {
  Store128(dst + Bytes(k), _mm_shuffle_epi32(Load128(src + Bytes(width - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3)));
}

// Destination (k, j) = source (j, k) for k < width and j0 <= j < height, one pixel at a time.
inline void TransposeTail(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t k0,
                          int32_t width, int32_t j0, int32_t j1) {
  for (int32_t j = j0; j < j1; ++j)
    for (int32_t k = k0; k < width; ++k)
      Store32(dst + k * dst_stride + Bytes(j), Load32(src + j * src_stride + Bytes(k)));
}

// Source rows j .. j+3, columns k .. k+3, into destination rows k .. k+3,
// columns j .. j+3; streamed only where d and dst_stride are multiples of 16.
template <bool kStreamed = false>
inline void TransposeFour(const uint8_t* s, ptrdiff_t src_stride, uint8_t* d, ptrdiff_t dst_stride) {
  const __m128i a = Load128(s), b = Load128(s + src_stride), c = Load128(s + 2 * src_stride),
                e = Load128(s + 3 * src_stride);
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), ce01 = _mm_unpacklo_epi32(c, e);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b), ce23 = _mm_unpackhi_epi32(c, e);
  auto put = [](uint8_t* p, __m128i v) {
    if constexpr (kStreamed)
      Stream128(p, v);
    else
      Store128(p, v);
  };
  put(d, _mm_unpacklo_epi64(ab01, ce01));
  put(d + dst_stride, _mm_unpackhi_epi64(ab01, ce01));
  put(d + 2 * dst_stride, _mm_unpacklo_epi64(ab23, ce23));
  put(d + 3 * dst_stride, _mm_unpackhi_epi64(ab23, ce23));
}

// Source rows of a streamed band before the first one whose result pixels
// start a 64-byte line of every destination row: all of them (none
// streamed) where the rows do not share one alignment.
inline int32_t RowsBeforeWholeLines(const uint8_t* dst, ptrdiff_t dst_stride, int32_t height) {
  const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst);
  if (dst_stride % 64 != 0 || d0 % 4 != 0) return height;
  const int32_t rows = static_cast<int32_t>((64 - d0 % 64) % 64 / 4);
  return rows < height ? rows : height;
}

// The next band's source bytes of rows j .. j+rows-1, when that band lies
// just before this one: the processor's own prefetch follows rows upwards in
// memory only, which suits the turn by 90 degrees but not the one by 270.
inline void PrefetchNextBand(const uint8_t* s, ptrdiff_t src_stride, int32_t rows, int32_t next_columns) {
  for (int32_t q = 0; q < rows; ++q)
    for (ptrdiff_t b = Bytes(next_columns); b > 0; b -= 64)
      _mm_prefetch(reinterpret_cast<const char*>(s + q * src_stride - b), _MM_HINT_T1);
}

// The first `width` pixels of a source row, into the cache.
inline void PrefetchRow(const uint8_t* s, int32_t width) {
  for (ptrdiff_t b = 0; b < Bytes(width); b += 64) _mm_prefetch(reinterpret_cast<const char*>(s + b), _MM_HINT_T0);
}

// A streamed strip takes 32 source rows where the result's stride is a
// multiple of 4 KiB, and 16 elsewhere. A strip of 16 stores one 64-byte line
// into each of its result rows, and lines whose addresses agree in their low
// 12 bits are written back slowly: streaming one line into each of 256 rows
// 16 KiB apart, nothing read, took 4.8-5.9 ms for a 4096 x 4096 picture,
// 1.7-2.7 with rows a line further apart and 1.7-2.2 with four adjacent
// lines a row. Two adjacent lines a row took the turns of 4096 x 4096 from
// 5.4-5.8 ms to 4.1-4.3 (the AVX2 blocks from 5.5-5.9 to 4.7-5.1; the SSE2
// ones, 16 bytes a store, 5.6-6.3 either way), and of 3072 x 3072 from
// 3.0-3.1 to 2.2-2.4. Three or four gained less (4.4-4.8, 4.4-5.0): their 48
// or 64 source rows and as many fetched ahead share L2 sets that hold 64. At
// other strides 32 rows were slower (4000 x 4000: 3.7-3.8 ms against 3.1).
constexpr ptrdiff_t kPairedLineStride = 4096;

// The walk of every whole-line band (Band): the rows before whole lines
// through the SSE2 band; then strips of 16 source rows (32 for the streamed
// strides above), in which block(source, result, columns, blocks) turns the
// first columns, kColumns (a multiple of 4) at a time, each 16-row block b
// of the strip's `blocks` filling line b of the result rows after `result`;
// the last columns go in 4 x 4 blocks and one at a time, the last rows
// through `rest`. Streamed or not, as the blocks are. The block routine is
// called once per strip (per sixteenth of it when streamed), so its loop is
// compiled for its own target.
//
// A streamed strip fetches the next strip's rows, spread over its sixteenths
// of columns: each source row then comes from memory in one run rather than
// a line at a time beside 15 others (at 4096 x 4096, 5.5-6.0 ms against
// 6.0-6.8; at 4000 x 4000 by 270 degrees 3.6-4.4 against 4.4-4.9). Strips
// written with ordinary stores gain nothing from it.
template <int32_t kColumns, bool kStreamed, typename Block>
inline void WalkLineBand(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                         int32_t height, int32_t next_columns, Band rest, Block block) {
  int32_t j = RowsBeforeWholeLines(dst, dst_stride, height);
  TransposeRows32_Sse2(src, src_stride, dst, dst_stride, width, j, next_columns);
  const int32_t whole = width - width % kColumns;
  const int32_t sixteenth = (whole / 16 + kColumns - 1) / kColumns * kColumns;
  auto strip = [&](int32_t blocks) {  // source rows j .. j + 16 * blocks - 1
    const int32_t rows = 16 * blocks;
    const uint8_t* s = src + j * src_stride;
    PrefetchNextBand(s, src_stride, rows, next_columns);
    if (kStreamed && j + 2 * rows <= height && sixteenth > 0) {
      int32_t q = rows;
      for (int32_t k = 0; k < whole; k += sixteenth) {
        block(s + Bytes(k), dst + k * dst_stride + Bytes(j), std::min(sixteenth, whole - k), blocks);
        for (int32_t e = 0; e < blocks; ++e, ++q) PrefetchRow(s + q * src_stride, width);
      }
      for (; q < 2 * rows; ++q) PrefetchRow(s + q * src_stride, width);
    } else {
      block(s, dst + Bytes(j), whole, blocks);
    }
    for (int32_t k = whole; k + 4 <= width; k += 4)
      for (int32_t g = 0; g < rows; g += 4)
        TransposeFour<kStreamed>(s + g * src_stride + Bytes(k), src_stride, dst + k * dst_stride + Bytes(j + g),
                                 dst_stride);
    TransposeTail(src, src_stride, dst, dst_stride, width & ~3, width, j, j + rows);
  };
  if (kStreamed && dst_stride % kPairedLineStride == 0)
    for (; j + 32 <= height; j += 32) strip(2);
  for (; j + 16 <= height; j += 16) strip(1);
  rest(src + j * src_stride, src_stride, dst + Bytes(j), dst_stride, width, height - j, next_columns);
}

// Result columns per tile: a tile of a band maps onto a compact patch of the
// source, whatever the angle. The direct rows took 0.30-0.31 ms at 600 x 600
// with 128 against 0.34-0.35 with 64 and 0.40-0.44 with 32 (bilinear alike
// at 64 and 128).
constexpr int32_t kTileColumns = 128;

// The AVX2 direct rows' tiles, each of whose rows steps its positions in
// fixed point from one double position (FixedSteps). Twice as wide as the
// others, they start half as many runs: the DLL took 16.9-20.4 ms against
// 18.1-22.8 at 4096 x 4096 and 17.5-21.2 against 19.8-23.5 at 4000 x 4000;
// natively 3-10 % less at 1024 x 1024 and 2000 x 2000, within the noise at
// 512, 4000 and 4096. The same tiles with a double position every 128
// columns gained nothing in the DLL.
constexpr int32_t kDirectTileColumns = 256;

// Roughly how many bytes a source position moves over one tile of `columns`:
// how far ahead the samplers fetch.
inline ptrdiff_t TileAdvance(const SamplerTurn& turn, ptrdiff_t src_stride, int32_t columns = kTileColumns) {
  return 4 * static_cast<ptrdiff_t>(columns * turn.c) - static_cast<ptrdiff_t>(columns * turn.s) * src_stride;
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
// prefix or a suffix. `guess` is meant to lie near the column where the test
// changes; any value, NaN or infinite included, gives the same run, a far one
// only more steps: from the guess, steps doubling in length bracket the
// change, and bisection ends it. A row's InteriorColumns and NearColumns
// took 80-130 ns with bisection of the whole row (a tenth of a direct
// 4096 x 4096 turn, a quarter at 512 x 512) and take 23 ns from the guesses.
template <typename Test>
inline ColumnRange MonotoneRun(int32_t n, Test test, double guess) {
  const bool head = test(0), tail = test(n - 1);
  if (head == tail) return head ? ColumnRange{0, n} : ColumnRange{0, 0};
  int32_t a = 0, b = n - 1;  // test(a) == head, test(b) == tail
  if (b - a > 1) {
    const int32_t g = guess > 1.0 ? (guess < b - 1.0 ? static_cast<int32_t>(guess) : b - 1) : 1;
    const bool up = test(g) == head;
    (up ? a : b) = g;
    for (int64_t step = 1; step < b - a; step *= 2) {
      const int32_t m = static_cast<int32_t>(up ? a + step : b - step);
      if ((test(m) == head) != up) {
        (up ? b : a) = m;
        break;
      }
      (up ? a : b) = m;
    }
  }
  while (b - a > 1) {
    const int32_t m = a + (b - a) / 2;
    (test(m) == head ? a : b) = m;
  }
  return head ? ColumnRange{0, b} : ColumnRange{b, n};
}

// Result columns [lo, hi) of a row where every position has
// inset <= sx < w - inset and inset <= sy < h - inset, the same doubles as
// the lanes compute. Rounding is monotone, so sx and sy are monotone in the
// column, and each bound holds on a prefix or a suffix of the row. With
// inset 0 every such position passes the test and its trunc is its floor.
// With inset 1 (the bilinear rows) all four samples lie inside, floor is
// trunc, and x1 - sx is exact (both are multiples of the ulp of sx >= 1,
// and the difference is at most 1), so (x1 - sx) * 256 is
// 256 * x1 - 256 * sx exactly and its trunc is 256 * x1 - ceil(256 * sx).
// Empty for a source wider or taller than 2^23, where 256 * sx could leave
// int32.
inline ColumnRange InteriorColumns(const SamplerTurn& t, RowTerms row, double inset) {
  constexpr double k_limit = 8388608.0;
  if (t.w > k_limit || t.h > k_limit) return {0, 0};
  auto sx = [&](int32_t j) { return (static_cast<double>(j) + t.minX) * t.c + row.ys; };
  auto sy = [&](int32_t j) { return row.yc - (static_cast<double>(j) + t.minX) * t.s; };
  const int32_t n = t.result_width;
  // Where each bound's formula, solved for X in double, puts the change.
  auto at_x = [&](double x) { return x - t.minX; };
  const ColumnRange runs[4] = {
      MonotoneRun(n, [&](int32_t j) { return sx(j) >= inset; }, at_x((inset - row.ys) / t.c)),
      MonotoneRun(n, [&](int32_t j) { return sx(j) < t.w - inset; }, at_x((t.w - inset - row.ys) / t.c)),
      MonotoneRun(n, [&](int32_t j) { return sy(j) >= inset; }, at_x((row.yc - inset) / t.s)),
      MonotoneRun(n, [&](int32_t j) { return sy(j) < t.h - inset; }, at_x((row.yc - t.h + inset) / t.s))};
  ColumnRange run{0, n};
  for (const ColumnRange& k : runs) {
    run.lo = k.lo > run.lo ? k.lo : run.lo;
    run.hi = k.hi < run.hi ? k.hi : run.hi;
  }
  return run.lo < run.hi ? run : ColumnRange{0, 0};
}

// Positions in fixed point, for the direct rows' interior (InteriorColumns
// with inset 0, where the sample is source pixel (floor(sx), floor(sy))).
// A run of at most kDirectTileColumns columns takes sx and sy in double at its
// first column j0 (the plain loop's formula), then steps them in int32 with
// `bits` fraction bits: u(k) = trunc(sx(j0) * 2^bits) - slack + k * step.
// Where the low `bits` bits of u(k) are below `safe`, floor(sx(j0 + k)) is
// u(k) >> bits, exactly; elsewhere the lanes take the double formula.
//
// Why. Let S(j) = (j + minX) * c + ys in real numbers, the formula without
// rounding, and sx(j) the doubles the plain loop computes (rows alike, with
// -s and yc). With u = 2^-53, x = (j + minX)(1+d1), p = x c (1+d2),
// sx = (p + ys)(1+d3), |di| <= u, so |sx - S| <= |p - Xc| + u |p + ys|
// <= 4u (|X| |c| + |ys|) <= 2^-50 (R + 1) =: E, where R bounds |X| + |y|
// over the picture (|c|, |s| <= 1). S is affine in j with slope c, so in
// units of 2^-bits, with V = sx(j0 + k) * 2^bits and v = u(k) + slack,
//   |v - V| < 1 (trunc of the exact product sx(j0) * 2^bits)
//           + k |step - c 2^bits| + 2 E 2^bits
//           <= 1 + (kDirectTileColumns - 1) e + 2 E 2^bits < slack - 1 =: B,
// e being the larger step error. When u(k) mod 2^bits < safe =
// 2^bits - 2B - 1, i.e. v mod 2^bits lies in [B + 1, 2^bits - B - 1], V lies
// strictly between the same two multiples of 2^bits as v: floor(sx) is
// floor(v / 2^bits), which u(k) >> bits gives (u(k) = v - B - 1 has the
// same quotient). The interior keeps |V| < 2^(bits + 1 + log2 max(w, h))
// <= 2^30, so no int32 step overflows. bits = 0: no fixed-point path
// (a source over 2^20 pixels on a side).
struct FixedSteps {
  int32_t bits;
  double scale;            // 2^bits
  int32_t step_x, step_y;  // c 2^bits and -s 2^bits rounded to the nearest
  int32_t slack;           // B + 1
  int32_t safe;            // 2^bits - 2B - 1
};

// rows_extent bounds |i + minY| over the rows that take the steps.
inline FixedSteps FixedStepsOf(const SamplerTurn& t, double rows_extent) {
  const double side = t.w > t.h ? t.w : t.h;
  if (side > 1048576.0) return FixedSteps{};
  int32_t magnitude = 0;  // bits of floor(side)
  while (static_cast<double>(int64_t{1} << magnitude) <= side) ++magnitude;
  FixedSteps f{};
  f.bits = 29 - magnitude;
  f.scale = static_cast<double>(int64_t{1} << f.bits);
  // c * 2^bits and its nearest integer are within a factor of 2 of each
  // other (or the integer is 0), so the differences below are exact.
  const double cx = t.c * f.scale, cy = -t.s * f.scale;
  f.step_x = static_cast<int32_t>(std::lround(cx));
  f.step_y = static_cast<int32_t>(std::lround(cy));
  const double ex = cx - f.step_x, ey = cy - f.step_y;
  const double e = (ex < 0 ? -ex : ex) > (ey < 0 ? -ey : ey) ? (ex < 0 ? -ex : ex) : (ey < 0 ? -ey : ey);
  const double reach = (t.result_width + (t.minX < 0 ? -t.minX : t.minX)) + rows_extent + 1.0;
  // A whole unit above the bound absorbs the rounding of these few operations.
  const double bound = 1.0 + (kDirectTileColumns - 1) * e + 2.0 * 0x1p-50 * reach * f.scale;
  f.slack = static_cast<int32_t>(bound) + 2;
  f.safe = (1 << f.bits) - 2 * (f.slack - 1) - 1;
  if (f.safe < (1 << (f.bits - 1))) return FixedSteps{};
  return f;
}

// u(0) of a run from the double position at its first column.
inline int32_t FixedStart(double v, const FixedSteps& f) { return static_cast<int32_t>(v * f.scale) - f.slack; }

// Pixels of a group along the picture's edges, lane by lane through the plain
// sample at the positions the lanes computed; lanes outside the test get the
// fill, and lanes in `done` keep what they hold.
inline void PlainBilinearLanes(uint8_t* o, int lanes, int near, int done, const double* sx, const double* sy,
                               const uint8_t* src, ptrdiff_t src_stride, int32_t width, int32_t height,
                               uint32_t fill) {
  for (int q = 0; q < lanes; ++q)
    if (!((done >> q) & 1))
      Store32(o + 4 * q, (near >> q) & 1 ? BilinearSample(src, src_stride, width, height, sx[q], sy[q], fill) : fill);
}

inline void FillSpan(uint8_t* out, int32_t j0, int32_t j1, uint32_t fill) {
  for (int32_t j = j0; j < j1; ++j) Store32(out + Bytes(j), fill);
}

// One result row's bytes as the tiles of a streamed band give them, in
// order: each whole 64-byte line goes out with non-temporal stores; the part
// of a line that a tile leaves waits here for the next tile, and the parts
// of the row's first and last lines that no tile completes are stored the
// ordinary way.
struct StreamedRowLines {
  alignas(64) uint8_t line[64];
  uint8_t* at = nullptr;  // the waiting line, or null
  int32_t have = 0;       // its bytes so far, from its start

  static uint8_t* LineOf(uint8_t* p) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63});
  }
  static void StreamLine(uint8_t* to, const uint8_t* from) {
    for (int k = 0; k < 64; k += 16) Stream128(to + k, Load128(from + k));
  }
  // n bytes for p .. p+n-1, which follow the bytes given before: from
  // `from` on, or with kRepeat the 64 bytes at `from` (one pixel over and
  // over) for every line or part of one, each part being whole pixels of a
  // row on a 4-byte boundary (as StreamsTo requires).
  template <bool kRepeat = false>
  void Put(uint8_t* p, const uint8_t* from, size_t n) {
    size_t done = 0;
    auto source = [&] { return kRepeat ? from : from + done; };
    if (at && LineOf(p) == at) {
      const size_t take = n < static_cast<size_t>(64 - have) ? n : static_cast<size_t>(64 - have);
      std::memcpy(line + have, source(), take);
      have += static_cast<int32_t>(take);
      p += take, done += take;
      if (have < 64) return;
      StreamLine(at, line);
      at = nullptr;
    }
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
    if (head && done < n) {  // the row's first line
      const size_t take = head < n - done ? head : n - done;
      std::memcpy(p, source(), take);
      p += take, done += take;
    }
    for (; n - done >= 64; p += 64, done += 64) StreamLine(p, source());
    if (done < n) {
      Flush();
      at = p;
      have = static_cast<int32_t>(n - done);
      std::memcpy(line, source(), n - done);
    }
  }
  // The waiting bytes, stored the ordinary way.
  void Flush() {
    if (at) std::memcpy(at, line, static_cast<size_t>(have));
    at = nullptr;
  }
};

// The tiled walk both samplers share: for each tile of kColumns columns, `tile` gets
// the tile's columns; then for each row r of the band, the columns outside
// NearColumns get the fill; of the rest, `span` fills whole steps of pixels
// and returns where it stopped, and the plain span fills what is left. The
// span routine is called once per tile row, so its vector loop is compiled
// for its own target. A streamed band writes each tile row into a buffer
// first and gives it to the row's StreamedRowLines; a tile row of fill alone
// goes to them straight from one line of it.
template <int32_t kColumns = kTileColumns, typename Span, typename Sample, typename Tile>
inline void WalkTiles(uint8_t* dst, ptrdiff_t dst_stride, const SamplerTurn& turn, int32_t first, int32_t rows,
                      Span span, Sample sample, Tile tile) {
  RowTerms terms[kSamplerBandRows];
  ColumnRange near[kSamplerBandRows];
  for (int32_t r = 0; r < rows; ++r) {
    terms[r] = RowTermsOf(turn, first + r);
    near[r] = NearColumns(turn, terms[r]);
  }
  StreamedRowLines lines[kSamplerBandRows];
  alignas(64) uint8_t staged[4 * kColumns];
  alignas(64) uint8_t fill_line[64];
  for (int32_t k = 0; k < 64; k += 4) Store32(fill_line + k, turn.fill);
  for (int32_t j0 = 0; j0 < turn.result_width; j0 += kColumns) {
    const int32_t j1 = turn.result_width - j0 < kColumns ? turn.result_width : j0 + kColumns;
    tile(j0, j1);
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* row = dst + r * dst_stride;
      // Where column j of the row goes: the row itself, or the buffer at j - j0.
      uint8_t* out =
          turn.streamed
              ? reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(staged) - static_cast<uintptr_t>(Bytes(j0)))
              : row;
      const int32_t a = near[r].lo > j0 ? near[r].lo : j0, b = near[r].hi < j1 ? near[r].hi : j1;
      if (a >= b && turn.streamed) {
        lines[r].Put<true>(row + Bytes(j0), fill_line, static_cast<size_t>(Bytes(j1 - j0)));
      } else if (a >= b) {
        FillSpan(out, j0, j1, turn.fill);
      } else {
        FillSpan(out, j0, a, turn.fill);
        MapResultSpan(out, span(out, a, b, terms[r], r), b, turn, terms[r], sample);
        FillSpan(out, b, j1, turn.fill);
        if (turn.streamed) lines[r].Put(row + Bytes(j0), staged, static_cast<size_t>(Bytes(j1 - j0)));
      }
      if (turn.streamed && j1 == turn.result_width) lines[r].Flush();
    }
  }
}
template <int32_t kColumns = kTileColumns, typename Span, typename Sample>
inline void WalkTiles(uint8_t* dst, ptrdiff_t dst_stride, const SamplerTurn& turn, int32_t first, int32_t rows,
                      Span span, Sample sample) {
  WalkTiles<kColumns>(dst, dst_stride, turn, first, rows, span, sample, [](int32_t, int32_t) {});
}

#endif
