#include "effects/effect_kernels.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kReportEvery = 20;

// Mask policies of the effect walk: one cursor per stored row, applied per
// pixel. Each writes bytes 0-2 of the result pixel only.
struct PlainPixels {
  void NextRow() {}
  void Apply(int32_t, const uint8_t*, const uint8_t* e, uint8_t* d) const {
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
  }
};

template <int MaskBytes>
struct ColorMaskPixels {
  const uint8_t* row;
  ptrdiff_t stride;
  void NextRow() { row += stride; }
  void Apply(int32_t x, const uint8_t* s, const uint8_t* e, uint8_t* d) const {
    MaskMix(e, s, row + static_cast<ptrdiff_t>(x) * MaskBytes, d);
  }
};

struct BitMaskPixels {
  const uint8_t* row;
  ptrdiff_t stride;
  void NextRow() { row += stride; }
  void Apply(int32_t x, const uint8_t* s, const uint8_t* e, uint8_t* d) const {
    const uint8_t* from = BitMask(row, x) ? e : s;
    d[0] = from[0];
    d[1] = from[1];
    d[2] = from[2];
  }
};

template <int SrcBytes, int DstBytes, class Mask, class Op>
void WalkRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
              int32_t width, int32_t height, Mask mask, const Op& op,
              const ProgressReporter& reporter) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (int32_t x = 0; x < width; ++x, s += SrcBytes, d += DstBytes) {
      uint8_t e[3];
      op(s, e);
      mask.Apply(x, s, e, d);
    }
    src += src_stride;
    dst += dst_stride;
    mask.NextRow();
    ReportRow(reporter, r, height, kReportEvery);
  }
}

// Picks the instantiation for the source and result pixel sizes (3 or 4).
template <class Mask, class Op>
void WalkByDepth(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                 int32_t width, int32_t height, int32_t src_bytes, int32_t dst_bytes,
                 const Mask& mask, const Op& op, const ProgressReporter& reporter) {
  if (src_bytes == 4) {
    if (dst_bytes == 4) {
      WalkRows<4, 4>(src, src_stride, dst, dst_stride, width, height, mask, op, reporter);
    } else {
      WalkRows<4, 3>(src, src_stride, dst, dst_stride, width, height, mask, op, reporter);
    }
  } else if (dst_bytes == 4) {
    WalkRows<3, 4>(src, src_stride, dst, dst_stride, width, height, mask, op, reporter);
  } else {
    WalkRows<3, 3>(src, src_stride, dst, dst_stride, width, height, mask, op, reporter);
  }
}

}  // namespace

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                int32_t width, int32_t height, int32_t src_bytes, int32_t dst_bytes, const Op& op,
                const ProgressReporter& reporter) {
  WalkByDepth(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes,
              PlainPixels{}, op, reporter);
}

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                int32_t width, int32_t height, int32_t src_bytes, int32_t dst_bytes,
                const ColorMaskRows& mask, const Op& op, const ProgressReporter& reporter) {
  if (mask.bytesPerPixel == 4) {
    WalkByDepth(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes,
                ColorMaskPixels<4>{mask.rows, mask.stride}, op, reporter);
  } else {
    WalkByDepth(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes,
                ColorMaskPixels<3>{mask.rows, mask.stride}, op, reporter);
  }
}

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                int32_t width, int32_t height, int32_t src_bytes, int32_t dst_bytes,
                const BitMaskRows& mask, const Op& op, const ProgressReporter& reporter) {
  WalkByDepth(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes,
              BitMaskPixels{mask.rows, mask.stride}, op, reporter);
}

#define HUEMARK_EFFECT_WALKS(Op)                                                          \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t,   \
                               int32_t, int32_t, int32_t, const Op&,                      \
                               const ProgressReporter&);                                  \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t,   \
                               int32_t, int32_t, int32_t, const ColorMaskRows&, const Op&, \
                               const ProgressReporter&);                                  \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t,   \
                               int32_t, int32_t, int32_t, const BitMaskRows&, const Op&,   \
                               const ProgressReporter&);

HUEMARK_EFFECT_WALKS(Brightness)
HUEMARK_EFFECT_WALKS(ColorFilter)
HUEMARK_EFFECT_WALKS(Contrast)
HUEMARK_EFFECT_WALKS(GrayLuminance)
HUEMARK_EFFECT_WALKS(GrayAverage)
HUEMARK_EFFECT_WALKS(GrayWeighted342)
HUEMARK_EFFECT_WALKS(Invert)
#undef HUEMARK_EFFECT_WALKS

void InvertRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                 size_t row_bytes, int32_t height, const ProgressReporter& reporter) {
  for (int32_t r = 0; r < height; ++r) {
    for (size_t i = 0; i < row_bytes; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
    src += src_stride;
    dst += dst_stride;
    ReportRow(reporter, r, height, kReportEvery);
  }
}

// ---- Blend ------------------------------------------------------------------------

BlendWeights BlendWeightsFor(double opacity) {
  if (!(opacity >= 0.0)) {
    opacity = 0.0;  // below 0, or not a number
  } else if (opacity > 1.0) {
    opacity = 1.0;
  }
  return BlendWeights{static_cast<int32_t>((1.0 - opacity) * 256.0),
                      static_cast<int32_t>(opacity * 256.0)};
}

int32_t UsedFillExtent(int32_t requested, int32_t fill_extent) {
  return (requested < 0 || requested > fill_extent) ? fill_extent : requested;
}

BlendRegion ClipBlend(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw,
                      int32_t sh) {
  const int64_t x_end = std::min<int64_t>(src_width, int64_t{x} + sw);
  const int64_t y_end = std::min<int64_t>(src_height, int64_t{y} + sh);
  BlendRegion region;
  // An end below the start leaves an empty range; pin it at the start so the
  // fill offsets (which can be as large as -INT32_MIN) are never used.
  region.c0 = x >= 0 ? x : 0;
  region.xEnd = static_cast<int32_t>(std::max<int64_t>(x_end, region.c0));
  region.fc0 = x >= 0 || region.xEnd == region.c0 ? 0 : -x;
  region.r0 = y >= 0 ? y : 0;
  region.yEnd = static_cast<int32_t>(std::max<int64_t>(y_end, region.r0));
  region.fr0 = y >= 0 || region.yEnd == region.r0 ? 0 : -y;
  return region;
}

bool BlendCopiesSource(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw,
                       int32_t sh, bool has_fill_mask) {
  return !(x == 0 && y == 0 && sw == src_width && sh == src_height && !has_fill_mask);
}

void CopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
              size_t row_bytes, int32_t height) {
  for (int32_t r = 0; r < height; ++r) {
    std::memcpy(dst, src, row_bytes);
    src += src_stride;
    dst += dst_stride;
  }
}

BlendMask WeightMask32(const uint8_t* rows, ptrdiff_t stride) {
  return BlendMask{BlendMask::kWeights32, rows, stride};
}

BlendMask BitMask1(const uint8_t* rows, ptrdiff_t stride, int32_t mask_height, bool flipped) {
  if (!flipped) return BlendMask{BlendMask::kBits1, rows, stride};
  return BlendMask{BlendMask::kBits1, RowAt(rows, stride, mask_height - 1), -stride};
}

namespace {

// Mask policies of the blend, addressed by fill column; each decides what
// goes into bytes 0-2 of one result pixel.
struct BlendAll {
  const uint8_t* row;  // no mask: unused
  void Apply(int32_t, const uint8_t*, const uint8_t* b, uint8_t* d) const {
    d[0] = b[0];
    d[1] = b[1];
    d[2] = b[2];
  }
};

struct BlendByWeight {
  const uint8_t* row;
  void Apply(int32_t fc, const uint8_t* s, const uint8_t* b, uint8_t* d) const {
    const uint8_t m = row[static_cast<ptrdiff_t>(fc) * 4 + 2];
    if (m == 0) {
      d[0] = b[0];
      d[1] = b[1];
      d[2] = b[2];
    } else if (m != 255) {
      d[0] = MixByWeight(b[0], s[0], m);
      d[1] = MixByWeight(b[1], s[1], m);
      d[2] = MixByWeight(b[2], s[2], m);
    }
  }
};

struct BlendByBit {
  const uint8_t* row;
  void Apply(int32_t fc, const uint8_t*, const uint8_t* b, uint8_t* d) const {
    if (BitMask(row, fc)) {
      d[0] = b[0];
      d[1] = b[1];
      d[2] = b[2];
    }
  }
};

template <int Bytes, class Mask>
void BlendWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
               const uint8_t* fill, ptrdiff_t fill_stride, const BlendRegion& region,
               const BlendWeights& weights, const BlendMask& mask,
               const ProgressReporter& reporter) {
  if (region.yEnd <= region.r0) return;
  const int32_t u = weights.source;
  const int32_t w = weights.fill;
  const int32_t columns = region.xEnd - region.c0;
  // With no columns the rows are still walked (and reported); the pointers
  // then stay at the row starts instead of pointing past the source.
  const ptrdiff_t first = columns > 0 ? static_cast<ptrdiff_t>(region.c0) * Bytes : 0;
  const uint8_t* s_row = RowAt(src, src_stride, region.r0) + first;
  uint8_t* d_row = RowAt(dst, dst_stride, region.r0) + first;
  const uint8_t* f_row =
      RowAt(fill, fill_stride, region.fr0) + static_cast<ptrdiff_t>(region.fc0) * Bytes;
  const uint8_t* m_row = mask.rows ? RowAt(mask.rows, mask.stride, region.fr0) : nullptr;
  for (int32_t r = region.r0; r < region.yEnd; ++r) {
    const Mask pixels{m_row};
    const uint8_t* s = s_row;
    const uint8_t* f = f_row;
    uint8_t* d = d_row;
    for (int32_t i = 0; i < columns; ++i, s += Bytes, f += Bytes, d += Bytes) {
      const uint8_t b[3] = {static_cast<uint8_t>((s[0] * u + f[0] * w) >> 8),
                            static_cast<uint8_t>((s[1] * u + f[1] * w) >> 8),
                            static_cast<uint8_t>((s[2] * u + f[2] * w) >> 8)};
      pixels.Apply(region.fc0 + i, s, b, d);
    }
    s_row += src_stride;
    d_row += dst_stride;
    f_row += fill_stride;
    if (m_row) m_row += mask.stride;
    ReportRow(reporter, r, region.yEnd, kReportEvery);
  }
}

template <int Bytes>
void BlendByMask(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                 const uint8_t* fill, ptrdiff_t fill_stride, const BlendRegion& region,
                 const BlendWeights& weights, const BlendMask& mask,
                 const ProgressReporter& reporter) {
  switch (mask.kind) {
    case BlendMask::kWeights32:
      BlendWalk<Bytes, BlendByWeight>(src, src_stride, dst, dst_stride, fill, fill_stride, region,
                                      weights, mask, reporter);
      break;
    case BlendMask::kBits1:
      BlendWalk<Bytes, BlendByBit>(src, src_stride, dst, dst_stride, fill, fill_stride, region,
                                   weights, mask, reporter);
      break;
    case BlendMask::kNone:
      BlendWalk<Bytes, BlendAll>(src, src_stride, dst, dst_stride, fill, fill_stride, region,
                                 weights, BlendMask{}, reporter);
      break;
  }
}

}  // namespace

void BlendRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
               const uint8_t* fill, ptrdiff_t fill_stride, int32_t bytes_per_pixel,
               const BlendRegion& region, const BlendWeights& weights, const BlendMask& mask,
               const ProgressReporter& reporter) {
  if (bytes_per_pixel == 4) {
    BlendByMask<4>(src, src_stride, dst, dst_stride, fill, fill_stride, region, weights, mask,
                   reporter);
  } else {
    BlendByMask<3>(src, src_stride, dst, dst_stride, fill, fill_stride, region, weights, mask,
                   reporter);
  }
}
