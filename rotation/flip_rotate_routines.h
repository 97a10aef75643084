// The row and band routines behind the kernels of flip_rotate_kernels.h:
// the per-pixel steps the plain loops and the vector routines share, and the
// vector routines themselves. Internal to the rotation kernels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// ---- Samplers ----------------------------------------------------------------

// What both samplers fix once per call.
struct SamplerTurn {
  double c, s;  // cosA, sinA widened to double
  double minX, minY;
  double w, h;  // source width and height
  bool empty;   // the source has no columns or no rows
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

// ---- Vector routines (x86 with SSE2; each above SSE2 carries its own target) --
#if HPT_X86_SIMD

// One row: result pixel k = source pixel width-1-k.
void MirrorRow32Sse2(const uint8_t* src, uint8_t* dst, int32_t width);
void MirrorRow32Avx2(const uint8_t* src, uint8_t* dst, int32_t width);
// The mirror row written with non-temporal stores, for destinations that
// take them (frame/stream_rows.h); EndStreamStores() ends the plane.
void MirrorRow32StreamSse2(const uint8_t* src, uint8_t* dst, int32_t width);

// One 1-bit row, as MirrorRows1 defines it.
void MirrorRow1Ssse3(const uint8_t* src, uint8_t* dst, int32_t width);
void MirrorRow1Avx2(const uint8_t* src, uint8_t* dst, int32_t width);

// A band of a quarter turn: destination row k, column j = source row j,
// column k, for k < width (the band's rows) and j < height. next_columns > 0
// names the next band's source columns, which lie just before this band's,
// to be fetched ahead (0: none).
void TransposeRows32Sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                         int32_t height, int32_t next_columns);
void TransposeRows32Avx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                         int32_t height, int32_t next_columns);

// Result rows first .. first+rows-1 (rows <= kSamplerBandRows) of a sampler (dst points at row first),
// for a source with pixels, in column tiles. The Avx2 routines compute the
// sample offsets in 32-bit lanes: only for sources whose offsets fit
// (Int32OffsetsFit).
void RotateDirectBandSse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateDirectBandAvx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                          int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateBilinearBandSse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                            int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);
void RotateBilinearBandAvx2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                            int32_t height, const SamplerTurn& turn, int32_t first, int32_t rows);

// Every byte offset y * src_stride + 4 * x + 4 of a pixel of the source, and
// its negation, fits in int32.
inline bool Int32OffsetsFit(ptrdiff_t src_stride, int32_t width, int32_t height) {
  const int64_t row = src_stride < 0 ? -static_cast<int64_t>(src_stride) : static_cast<int64_t>(src_stride);
  return static_cast<int64_t>(height) * row + 4 * static_cast<int64_t>(width) + 4 <= INT32_MAX;
}
#endif
