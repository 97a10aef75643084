// Pixel kernels of the tone effects and the blend, on plain row buffers.
//
// Every kernel takes (src, src_stride, dst, dst_stride, width, height) first,
// walks stored rows in memory order (row r at base + r * stride, padding
// skipped by the stride), changes only colour bytes 0-2 (blue, green, red)
// unless its comment says otherwise, and reports progress through a
// ProgressSink after the rows its comment names. The kernels take no host
// types and cannot fail: the caller has checked depths, sizes and strides.
//
// Each entry point picks its row kernel once per call from ActiveSimdLevel():
// the plain per-pixel rows (the reference every vector row is tested
// against) or a vector row of the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/plane_walk.h"

// ---- Per-pixel arithmetic ----------------------------------------------------

// Clamps an int to the byte range 0..255.
inline uint8_t ClampToByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One channel weighted by one mask byte: ((255 - m) * e + m * s) >> 8,
// no rounding term. Dividing by 256 means m = 255 gives s - 1 for s >= 1.
inline uint8_t MixByWeight(uint8_t e, uint8_t s, uint8_t m) {
  return static_cast<uint8_t>(((255 - m) * e + m * s) >> 8);
}

// Colour-mask mix of one pixel: e (effect), s (source), m (mask bytes 0-2,
// one weight per channel). A mask pixel whose three bytes are all 0 lets the
// effect through untouched; any other mixes every channel by its own weight,
// so a 0 byte next to a non-zero one still gives (255 * e) >> 8.
inline void MaskMix(const uint8_t* e, const uint8_t* s, const uint8_t* m, uint8_t* out) {
  if ((m[0] | m[1] | m[2]) == 0) {
    out[0] = e[0];
    out[1] = e[1];
    out[2] = e[2];
    return;
  }
  out[0] = MixByWeight(e[0], s[0], m[0]);
  out[1] = MixByWeight(e[1], s[1], m[1]);
  out[2] = MixByWeight(e[2], s[2], m[2]);
}

// Bit x of a 1-bit row (most significant bit = leftmost pixel): byte x / 8
// shifted left by x mod 8 within 8 bits, then its top bit tested.
inline bool BitMask(const uint8_t* row, int32_t x) {
  return (static_cast<uint8_t>(row[x >> 3] << (x & 7)) & 0x80) != 0;
}

// ---- Tone operations: three source bytes in, three effect bytes out ----------

// s + value per channel, clamped to 0..255.
struct Brightness {
  int32_t value;  // -255..255
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = ClampToByte(s[0] + value);
    e[1] = ClampToByte(s[1] + value);
    e[2] = ClampToByte(s[2] + value);
  }
};

// Per-channel addition, clamped to 0..255: byte 0 gets blue, 1 green, 2 red.
struct ColorFilter {
  int32_t red, green, blue;  // each -255..255
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = ClampToByte(s[0] + blue);
    e[1] = ClampToByte(s[1] + green);
    e[2] = ClampToByte(s[2] + red);
  }
};

// Distance from 128 scaled by f = q * q, q = (value + 100) / 100, both in
// double once per call. Per channel v = (s - 128) * f + 128 in double, the
// product and the sum each rounded (no fused multiply-add), clamped to
// 0..255, truncated toward zero.
struct Contrast {
  double factor;
  // The same bytes from 16-bit integers, the form the vector rows work in,
  // found per call (see FixedContrastFor): clamp((((s - 128) * multiplier + bias) >> shift) + 128).
  struct Fixed {
    int16_t multiplier = 0, bias = 0;
    int32_t shift = 0;
    bool exact = false;
  } fixed;
  explicit Contrast(int32_t value) {
    const double q = static_cast<double>(value + 100) / 100.0;
    factor = q * q;
  }
  uint8_t Channel(uint8_t s) const {
    double v = static_cast<double>(s - 128) * factor + 128.0;
    if (v < 0.0) {
      v = 0.0;
    } else if (v > 255.0) {
      v = 255.0;
    }
    return static_cast<uint8_t>(static_cast<int32_t>(v));
  }
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = Channel(s[0]);
    e[1] = Channel(s[1]);
    e[2] = Channel(s[2]);
  }
};

// An integer form of op's Channel that gives its byte for each of the 256
// inputs, checked against Channel for every one; exact is false when none of
// the tried forms does (the plain rows then serve).
Contrast::Fixed FixedContrastFor(const Contrast& op);

// Gray types 0 and 1: ((red * 0.2125 + green * 0.7154) + blue * 0.0721) in
// double, each product and sum rounded in that order, truncated toward zero.
struct GrayLuminance {
  void operator()(const uint8_t* s, uint8_t* e) const {
    const double g = (s[2] * 0.2125 + s[1] * 0.7154) + s[0] * 0.0721;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(static_cast<int32_t>(g));
  }
};

// Gray type 2: (red + green + blue) / 3, integer division.
struct GrayAverage {
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = e[1] = e[2] = static_cast<uint8_t>((s[2] + s[1] + s[0]) / 3);
  }
};

// Every other gray type: (3 * red + 4 * green + 2 * blue) / 9, integer division.
struct GrayWeighted342 {
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = e[1] = e[2] = static_cast<uint8_t>((3 * s[2] + 4 * s[1] + 2 * s[0]) / 9);
  }
};

// Which gray operation a type value selects: 0 and 1 luminance, 2 the
// average, any other value the 3-4-2 weighting.
enum class GrayKind { kLuminance, kAverage, kWeighted342 };
inline GrayKind GrayKindFor(int32_t type) {
  if (type == 0 || type == 1) return GrayKind::kLuminance;
  return type == 2 ? GrayKind::kAverage : GrayKind::kWeighted342;
}

// 255 - s per channel.
struct Invert {
  void operator()(const uint8_t* s, uint8_t* e) const {
    e[0] = static_cast<uint8_t>(255 - s[0]);
    e[1] = static_cast<uint8_t>(255 - s[1]);
    e[2] = static_cast<uint8_t>(255 - s[2]);
  }
};

// ---- The effect walk -----------------------------------------------------------

// A colour mask's rows: mask pixel (x, r) weighs source pixel (x, r).
struct ColorMaskRows {
  const uint8_t* rows;  // stored row 0
  ptrdiff_t stride;
  int32_t bytesPerPixel;  // 3 or 4
};

// A 1-bit mask's rows: bit x of row r selects the effect for pixel (x, r).
struct BitMaskRows {
  const uint8_t* rows;  // stored row 0
  ptrdiff_t stride;
};

// EffectWalk: for every stored row r and column x, op turns source bytes 0-2
// into effect bytes that are written to result pixel (x, r); byte 3 of 32-bit
// result pixels keeps its value (a vector row reads it and stores it back). Source and result each have their own
// bytes per pixel (3 or 4) and stride. After row r, when r mod 20 = 0, reports
// (r, height).
//
// Plain: the effect bytes are written as they are.
// ColorMaskRows: each pixel goes through MaskMix with the mask pixel's bytes 0-2.
// BitMaskRows: a set bit writes the effect, a clear bit the source bytes.
//
// Instantiated in effect_kernels.cpp for the operations above.
template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const Op& op, const ProgressSink& sink);
template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const ColorMaskRows& mask, const Op& op,
                const ProgressSink& sink);
template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const BitMaskRows& mask, const Op& op,
                const ProgressSink& sink);

// 1-bit inversion: every byte of each stored row, the padding bits included,
// is written with all eight bits flipped. row_bytes is the number of bytes
// per row, normally the smaller of the two strides. Reports (r, height) after
// row r when r mod 20 = 0.
void InvertRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, size_t row_bytes,
                 int32_t height, const ProgressSink& sink);

// ---- Blend ------------------------------------------------------------------------

// Integer weights of an opacity: clamped into 0..1 (not-a-number counts as
// 0), then u = (1 - opacity) * 256 and w = opacity * 256 in double, each
// truncated toward zero. u + w is 256 or 255 (0.3 gives 179 and 76).
struct BlendWeights {
  int32_t source;  // u
  int32_t fill;    // w
};
BlendWeights BlendWeightsFor(double opacity);

// How much of the fill is used along one axis: a request that is negative or
// beyond the fill's extent becomes the fill's extent.
int32_t UsedFillExtent(int32_t requested, int32_t fill_extent);

// The paired rectangle, in stored coordinates: result pixel (c, r) for
// c0 <= c < xEnd, r0 <= r < yEnd takes fill pixel (fc0 + c - c0, fr0 + r - r0).
struct BlendRegion {
  int32_t c0, xEnd, fc0;
  int32_t r0, yEnd, fr0;
};
// x, y: fill origin over the source (y already negated for bottom-up fills);
// sw, sh: the used fill extent. Sums are taken in 64 bits, so extreme
// locations clip instead of wrapping.
BlendRegion ClipBlend(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw, int32_t sh);

// True unless the fill covers the whole source from (0, 0) with no fill mask,
// the one case in which every result pixel is written by the blend itself.
bool BlendCopiesSource(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw, int32_t sh,
                       bool has_fill_mask);

// Copies row_bytes bytes of each stored row (the fourth byte of 32-bit pixels
// included, the padding not).
void CopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, size_t row_bytes,
              int32_t height);

// A fill mask as the blend reads it, addressed by fill column and fill row.
struct BlendMask {
  enum Kind { kNone, kWeights32, kBits1 };
  Kind kind = kNone;
  const uint8_t* rows = nullptr;  // mask row paired with fill row 0
  ptrdiff_t stride = 0;           // signed: step from fill row fr to fr + 1
};
// 32-bit weight mask: fill pixel (fc, fr) is weighed by byte 2 of mask pixel
// (fc, fr), same stored position.
BlendMask WeightMask32(const uint8_t* rows, ptrdiff_t stride);
// 1-bit mask: fill row fr reads mask row fr, or row (mask_height - 1 - fr)
// when the fill is stored bottom row first (flipped).
BlendMask BitMask1(const uint8_t* rows, ptrdiff_t stride, int32_t mask_height, bool flipped);

// Blends the fill over the region of the result. Per paired pixel, with
// source bytes s (read from src, never from the result) and fill bytes f:
// b_k = (s_k * u + f_k * w) >> 8 for k = 0, 1, 2, no rounding term; byte 3
// keeps its value. The mask decides per pixel:
//   none: write b;
//   32-bit weight m: 0 writes b, 255 leaves the result pixel, any other
//     writes ((255 - m) * b_k + m * s_k) >> 8;
//   1 bit: set writes b, clear leaves the result pixel.
// src, dst and fill share bytes_per_pixel (3 or 4). After each row r of the
// region, r counted from stored row 0, reports (r, yEnd) when r mod 20 = 0.
void BlendRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* fill,
               ptrdiff_t fill_stride, int32_t bytes_per_pixel, const BlendRegion& region, const BlendWeights& weights,
               const BlendMask& mask, const ProgressSink& sink);

// CopyRows of the whole source (width pixels of bytes_per_pixel per row)
// into the result, then BlendRows, the same bytes and reports in one pass:
// each row is blended while it is still in the cache from its copy.
void BlendOverCopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                       int32_t height, const uint8_t* fill, ptrdiff_t fill_stride, int32_t bytes_per_pixel,
                       const BlendRegion& region, const BlendWeights& weights, const BlendMask& mask,
                       const ProgressSink& sink);
