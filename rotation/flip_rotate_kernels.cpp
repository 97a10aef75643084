#include "rotation/flip_rotate_kernels.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/row_walk.h"

static_assert(std::endian::native == std::endian::little,
              "pixels are read as 32-bit words with blue in the low byte");

namespace {

constexpr int32_t kCopyReportEvery = 20;
constexpr int32_t kSamplerReportEvery = 50;

// Unaligned-safe whole-pixel access; compiles to plain 32-bit moves.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

constexpr std::array<uint8_t, 256> MakeBitReversal() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kBitReversal = MakeBitReversal();

// Shared walk of the quarter turns: result column j of result row i is the
// source pixel at byte offset start(i) + j * step from stored row 0.
template <typename Start>
void CopyTurnedRows(const uint8_t* src, uint8_t* dst, ptrdiff_t dst_stride, int32_t result_width,
                    int32_t result_height, ptrdiff_t step, Start start,
                    const ProgressReporter& reporter) {
  uint8_t* out = dst;
  for (int32_t i = 0; i < result_height; ++i, out += dst_stride) {
    const ptrdiff_t first = start(i);
    for (int32_t j = 0; j < result_width; ++j) {
      Store32(out + 4 * static_cast<ptrdiff_t>(j), Load32(src + first + j * step));
    }
    ReportRow(reporter, i, result_height, kCopyReportEvery);
  }
}

// Mixes bytes 0-2 of the four samples: first along each row with wx, then
// between the rows with wy, each product sum shifted right by 8 with no
// rounding term. The fourth byte comes from p00.
inline uint32_t BlendSamples(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t wx,
                             uint32_t wy) {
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

// Rounding to single precision through a volatile float. GCC 12's SLP
// vectoriser turns a vectorised double -> float -> double pair back into the
// unrounded double (seen on x86-64 at -O2 with these very corner products),
// so each rounding point is forced through memory; it runs once per call.
inline float ToSingle(double v) {
  volatile float rounded = static_cast<float>(v);
  return rounded;
}

// Truncation toward zero into int32, saturating above: the bounding box of a
// picture near the int32 limits can exceed the range, and converting such a
// double is undefined.
inline int32_t TruncateSize(double v) {
  constexpr double kLimit = 2147483648.0;
  return v >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

}  // namespace

void MirrorRows32(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                  int32_t width, int32_t height, const ProgressReporter& reporter) {
  for (int32_t r = 0; r < height; ++r, src += src_stride, dst += dst_stride) {
    for (int32_t k = 0; k < width; ++k) {
      Store32(dst + 4 * static_cast<ptrdiff_t>(k), Load32(src + 4 * static_cast<ptrdiff_t>(width - 1 - k)));
    }
    ReportRow(reporter, r, height, kCopyReportEvery);
  }
}

void MirrorRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                 int32_t width, int32_t height, const ProgressReporter& reporter) {
  // With width = 8n + o, result byte b (pixels 8b..8b+7) holds source bits
  // width-8-8b .. width-1-8b reversed: for b < n the 8 bits that start o bits
  // into source byte n-1-b, and for a partial last byte (o > 0) the top o
  // bits of source byte 0, written under a mask of its o leading bits.
  const int32_t full = width / 8;
  const int32_t odd = width % 8;
  for (int32_t r = 0; r < height; ++r, src += src_stride, dst += dst_stride) {
    if (odd == 0) {
      for (int32_t b = 0; b < full; ++b) dst[b] = kBitReversal[src[full - 1 - b]];
    } else {
      for (int32_t b = 0; b < full; ++b) {
        const uint32_t window = (static_cast<uint32_t>(src[full - 1 - b]) << 8) | src[full - b];
        dst[b] = kBitReversal[(window >> (8 - odd)) & 0xFF];
      }
      const uint8_t bits = kBitReversal[src[0] >> (8 - odd)];
      const uint8_t mask = static_cast<uint8_t>(0xFF00u >> odd);
      dst[full] = static_cast<uint8_t>((dst[full] & ~mask) | (bits & mask));
    }
    ReportRow(reporter, r, height, kCopyReportEvery);
  }
}

void ReverseRowOrder(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     int32_t width, int32_t height, const ProgressReporter& reporter) {
  const size_t row_bytes = 4 * static_cast<size_t>(width);
  for (int32_t i = 0; i < height; ++i, src += src_stride) {
    std::memcpy(RowAt(dst, dst_stride, height - 1 - i), src, row_bytes);
    ReportRow(reporter, i, height, kCopyReportEvery);
  }
}

void CopyRotated90Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                       int32_t width, int32_t height, const ProgressReporter& reporter) {
  // Row i walks source column i from stored row height-1 down to 0.
  const ptrdiff_t top = static_cast<ptrdiff_t>(height - 1) * src_stride;
  CopyTurnedRows(src, dst, dst_stride, height, width, -src_stride,
                 [top](int32_t i) { return top + 4 * static_cast<ptrdiff_t>(i); }, reporter);
}

void CopyRotated180Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                        int32_t width, int32_t height, const ProgressReporter& reporter) {
  // Row i walks source row height-1-i from its last pixel back to its first.
  const ptrdiff_t last = 4 * static_cast<ptrdiff_t>(width - 1);
  CopyTurnedRows(src, dst, dst_stride, width, height, -4,
                 [=](int32_t i) { return static_cast<ptrdiff_t>(height - 1 - i) * src_stride + last; },
                 reporter);
}

void CopyRotated270Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                        int32_t width, int32_t height, const ProgressReporter& reporter) {
  // Row i walks source column width-1-i from stored row 0 up.
  CopyTurnedRows(src, dst, dst_stride, height, width, src_stride,
                 [width](int32_t i) { return 4 * static_cast<ptrdiff_t>(width - 1 - i); }, reporter);
}

double NormaliseAngle(double angle) {
  if (!std::isfinite(angle)) return std::numeric_limits<double>::quiet_NaN();
  // fmod is exact: r = angle - 360k for the k the subtraction loop would reach,
  // and for a negative angle its last addition is the same rounded r + 360.
  const double r = std::fmod(angle, 360.0);
  if (r < 0.0) return r + 360.0;
  // A negative multiple of 360 leaves -0 here where the loop reaches +0;
  // only -0 itself passes through the loop unchanged.
  if (r == 0.0) return angle == 0.0 ? angle : 0.0;
  return r;
}

RotationParams RotatedBounds(int32_t width, int32_t height, double d) {
  const float t = ToSingle(d * 6.283185307179586);
  const float radians = ToSingle(static_cast<double>(t) / 360.0);
  const float cos_a = ToSingle(std::cos(static_cast<double>(radians)));
  const float sin_a = ToSingle(std::sin(static_cast<double>(radians)));
  const double c = cos_a;
  const double s = sin_a;
  const double wf = ToSingle(width);
  const double hf = ToSingle(height);
  // Corners (0,0), (W,0), (0,H), (W,H) under x' = x cos - y sin, y' = x sin + y cos;
  // the third x value takes the height as an exact double.
  const double xs[4] = {0.0, wf * c, -static_cast<double>(height) * s, wf * c - hf * s};
  const double ys[4] = {0.0, wf * s, hf * c, wf * s + hf * c};
  double min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
  for (int k = 1; k < 4; ++k) {
    min_x = std::fmin(min_x, xs[k]);
    max_x = std::fmax(max_x, xs[k]);
    min_y = std::fmin(min_y, ys[k]);
    max_y = std::fmax(max_y, ys[k]);
  }
  return RotationParams{cos_a, sin_a, min_x, min_y, TruncateSize(max_x - min_x + 1.0),
                        TruncateSize(max_y - min_y + 1.0)};
}

namespace {

// The row loop both samplers share: maps result pixel (j, i) back to source
// position (sx, sy) and stores sample(sx, sy), or `fill` where the position
// lies outside -1 < sx < width, -1 < sy < height. That test is made in double
// before any conversion: for a source with pixels it is exactly where
// trunc(sx) lies in 0..width-1 (rows alike), and it keeps every conversion
// to int32 in range. A source without columns or rows has no pixel to
// sample, so every result pixel is the fill.
template <typename Sample>
void MapResultRows(uint8_t* dst, ptrdiff_t dst_stride, int32_t width, int32_t height,
                   const RotationParams& params, uint32_t fill, const ProgressReporter& reporter,
                   Sample sample) {
  const double c = params.cosA;
  const double s = params.sinA;
  const double w = width;
  const double h = height;
  const bool empty = width <= 0 || height <= 0;
  uint8_t* out = dst;
  for (int32_t i = 0; i < params.height; ++i, out += dst_stride) {
    const double y = i + params.minY;
    const double yc = y * c;
    const double ys = y * s;
    for (int32_t j = 0; j < params.width; ++j) {
      const double x = j + params.minX;
      const double sx = x * c + ys;
      const double sy = yc - x * s;
      const bool near = !empty && sx > -1.0 && sx < w && sy > -1.0 && sy < h;
      Store32(out + 4 * static_cast<ptrdiff_t>(j), near ? sample(sx, sy) : fill);
    }
    ReportRow(reporter, i, params.height, kSamplerReportEvery);
  }
}

}  // namespace

void RotateDirectRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                      int32_t width, int32_t height, const RotationParams& params,
                      uint32_t backColor, const ProgressReporter& reporter) {
  MapResultRows(dst, dst_stride, width, height, params, FillPixel(backColor), reporter,
                [=](double sx, double sy) {
                  const int32_t cx = static_cast<int32_t>(sx);
                  const int32_t cy = static_cast<int32_t>(sy);
                  return Load32(RowAt(src, src_stride, cy) + 4 * static_cast<ptrdiff_t>(cx));
                });
}

void RotateBilinearRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                        int32_t width, int32_t height, const RotationParams& params,
                        uint32_t backColor, const ProgressReporter& reporter) {
  // Outside the tested range all four samples are the fill, which mixes to
  // the fill exactly, fourth byte 0 included.
  const uint32_t fill = FillPixel(backColor);
  MapResultRows(dst, dst_stride, width, height, params, fill, reporter, [=](double sx, double sy) {
    const int32_t x0 = static_cast<int32_t>(sx) - (sx < 0.0 ? 1 : 0);
    const int32_t y0 = static_cast<int32_t>(sy) - (sy < 0.0 ? 1 : 0);
    const uint32_t wx = static_cast<uint32_t>((static_cast<double>(x0 + 1) - sx) * 256.0);
    const uint32_t wy = static_cast<uint32_t>((static_cast<double>(y0 + 1) - sy) * 256.0);
    // Byte offsets of the four samples from stored row 0; a pointer is
    // formed only for a sample that lies inside.
    const ptrdiff_t o00 = static_cast<ptrdiff_t>(y0) * src_stride + 4 * static_cast<ptrdiff_t>(x0);
    const ptrdiff_t o01 = o00 + src_stride;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
      return BlendSamples(Load32(src + o00), Load32(src + o00 + 4), Load32(src + o01),
                          Load32(src + o01 + 4), wx, wy);
    }
    // Along the edges x0 may be -1 or width-1, y0 likewise.
    const bool c0 = x0 >= 0, c1 = x0 + 1 < width;
    const bool r0 = y0 >= 0, r1 = y0 + 1 < height;
    return BlendSamples(r0 && c0 ? Load32(src + o00) : fill, r0 && c1 ? Load32(src + o00 + 4) : fill,
                        r1 && c0 ? Load32(src + o01) : fill, r1 && c1 ? Load32(src + o01 + 4) : fill,
                        wx, wy);
  });
}
