#include "rotation/flip_rotate_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "frame/stream_rows.h"
#include "rotation/flip_rotate_rows.h"

static_assert(std::endian::native == std::endian::little, "pixels are read as 32-bit words with blue in the low byte");

namespace {

// Result rows per band of the quarter turns: 256 bytes of each source row
// (measured best of 16 to 1024 on 4096 x 4096).
constexpr int32_t kTurnBand = 64;
// The streamed turns read 1 KiB of each source row a band, and the turn by
// 270 degrees fetches no band ahead: at 4000 x 4000, 4.1-4.3 ms against
// 5.0-5.2 with 64 rows by 90 degrees (memcpy 4.1-4.5), 4.4-4.9 against
// 4.8-5.5 by 270 (memcpy 3.2-4.4); the same at 4096 x 4096.
constexpr int32_t kStreamedTurnBand = 256;
// The whole-line band with ordinary stores, for the other destinations whose
// stride is a multiple of 1 KiB: the rows of a band then fall in at most 4
// of the 64 L1 sets, 16 or more to a set of 12 ways in the plain band. 16
// rows a band (at 1024 x 1024, 0.22-0.24 ms against 0.50-0.52 with 64 and
// 0.92-0.97 for the plain band; at 512 x 512 0.07 against 0.15 and 0.20).
// Where the rows spread over more sets the plain band is as fast natively
// and a little faster in the DLL (1008 x 1008, 64 sets: 0.15 against 0.16
// ms; 1152 x 1152, 8 sets: 1.98 against 2.20 x memcpy, medians of 4).
constexpr int32_t kLineTurnBand = 16;
constexpr ptrdiff_t kFewSetsStride = 1024;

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
  constexpr double k_limit = 2147483648.0;
  return v >= k_limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

// The level's mirror row, or its streaming one for a large destination.
Row MirrorRow32For(const FlipRotateRowTable& rows, const uint8_t* dst, ptrdiff_t dst_stride, int32_t height) {
  if (rows.mirror32Streamed && StreamsTo(dst, dst_stride, height)) return rows.mirror32Streamed;
  return rows.mirror32;
}

// Ends a plane written by `row`.
void Finish(const FlipRotateRowTable& rows, Row row) {
  if (row == rows.mirror32Streamed || row == rows.mirror32StreamedForward || row == rows.copy32Streamed)
    EndStreamStores();
}

// The level's band for a quarter turn into a destination of `result_rows`
// rows (none: the plain loop), how many result rows a band takes, and
// whether it streams.
struct TurnBand {
  Band band;
  int32_t rows;
  bool streamed;
};
TurnBand TurnBandFor(const uint8_t* dst, ptrdiff_t dst_stride, int32_t result_rows) {
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  if (rows.transpose32Streamed && StreamsTo(dst, dst_stride, result_rows))
    return {rows.transpose32Streamed, kStreamedTurnBand, true};
  if (rows.transpose32Lines && reinterpret_cast<uintptr_t>(dst) % 4 == 0 && dst_stride % kFewSetsStride == 0)
    return {rows.transpose32Lines, kLineTurnBand, false};
  return {rows.transpose32, kTurnBand, false};
}

// Result rows of the short first band of a quarter turn that puts every
// later band's source columns on whole 64-byte lines of stored row 0 (a
// band reading part of a line reads the whole line, and the turns are bound
// by those reads): `edge` is the address where the bands start, and they
// walk towards lower addresses (direction 1, as the turn by 270 degrees
// does) or higher ones (-1). None for pixels not on 4-byte boundaries.
int32_t AlignedBandStart(uintptr_t edge, int direction, int32_t width) {
  if (edge % 4 != 0) return 0;
  const int32_t pixels = static_cast<int32_t>((direction > 0 ? edge % 64 : (64 - edge % 64) % 64) / 4);
  return std::min(width, pixels);
}

}  // namespace

void MirrorRows32(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                  int32_t height, ProgressSink progress) {
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  const Row row =
      rows.mirror32StreamedForward && StreamsTo(dst, dst_stride, height) ? rows.mirror32StreamedForward : rows.mirror32;
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, progress},
      [=](int32_t, const uint8_t* in, uint8_t* out) { row(in, out, width); }, SrcPlane{src, src_stride},
      DstPlane{dst, dst_stride});
  Finish(rows, row);
}

void MirrorRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                 int32_t height, ProgressSink progress) {
  const Row row = ActiveFlipRotateRowTable().mirror1;
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, progress},
      [=](int32_t, const uint8_t* in, uint8_t* out) { row(in, out, width); }, SrcPlane{src, src_stride},
      DstPlane{dst, dst_stride});
}

void ReverseRowOrder(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                     int32_t height, ProgressSink progress) {
  // memcpy per row; a large destination is streamed instead.
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  const Row row = rows.copy32Streamed && StreamsTo(dst, dst_stride, height) ? rows.copy32Streamed : CopyRow32;
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, progress},
      [=](int32_t, const uint8_t* in, uint8_t* out) { row(in, out, width); }, SrcPlane{src, src_stride},
      DstPlane{dst, dst_stride}.Reversed(height));
  Finish(rows, row);
}

void CopyRotated90Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                       int32_t height, ProgressSink progress) {
  // Result row i is source column i read from stored row height-1 down to 0:
  // the transpose of the source walked in reverse row order.
  const SrcPlane up = SrcPlane{src, src_stride}.Reversed(height);
  const RowCadence cadence{kRowReportEvery, width, progress};
  const TurnBand chosen = TurnBandFor(dst, dst_stride, width);
  if (const Band band = chosen.band) {
    auto turn = [=](int32_t i, int32_t n, uint8_t* out) {
      band(up.row0 + 4 * static_cast<ptrdiff_t>(i), up.stride, out, dst_stride, n, height, 0);
    };
    const int32_t head = AlignedBandStart(reinterpret_cast<uintptr_t>(src), -1, width);
    WalkBands(0, head, chosen.rows, cadence, turn, DstPlane{dst, dst_stride});
    WalkBands(head, width, chosen.rows, cadence, turn, DstPlane{dst, dst_stride});
    if (chosen.streamed) EndStreamStores();
    return;
  }
  WalkRows(
      0, width, cadence,
      [=](int32_t i, uint8_t* out) { CopyTurnedRow(up.row0 + 4 * static_cast<ptrdiff_t>(i), up.stride, out, height); },
      DstPlane{dst, dst_stride});
}

void CopyRotated180Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, ProgressSink progress) {
  // Result row i is source row height-1-i mirrored.
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  const Row row = MirrorRow32For(rows, dst, dst_stride, height);
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, progress},
      [=](int32_t, const uint8_t* in, uint8_t* out) { row(in, out, width); },
      SrcPlane{src, src_stride}.Reversed(height), DstPlane{dst, dst_stride});
  Finish(rows, row);
}

void CopyRotated270Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, ProgressSink progress) {
  // Result row i is source column width-1-i read from stored row 0 up.
  const RowCadence cadence{kRowReportEvery, width, progress};
  const TurnBand chosen = TurnBandFor(dst, dst_stride, width);
  if (const Band band = chosen.band) {
    // Result rows i .. i+n-1 are source columns width-n-i .. width-1-i
    // transposed, the last of them first: written upwards from row i+n-1.
    // The next band's columns lie before them; the bands that are not
    // streamed fetch them ahead.
    const int32_t ahead = chosen.streamed ? 0 : chosen.rows;
    auto turn = [=](int32_t i, int32_t n, uint8_t* out) {
      const int32_t first = width - n - i;
      band(src + 4 * static_cast<ptrdiff_t>(first), src_stride, out + static_cast<ptrdiff_t>(n - 1) * dst_stride,
           -dst_stride, n, height, first < ahead ? first : ahead);
    };
    const int32_t head =
        AlignedBandStart(reinterpret_cast<uintptr_t>(src) + 4 * static_cast<uintptr_t>(width), 1, width);
    WalkBands(0, head, chosen.rows, cadence, turn, DstPlane{dst, dst_stride});
    WalkBands(head, width, chosen.rows, cadence, turn, DstPlane{dst, dst_stride});
    if (chosen.streamed) EndStreamStores();
    return;
  }
  WalkRows(
      0, width, cadence,
      [=](int32_t i, uint8_t* out) {
        CopyTurnedRow(src + 4 * static_cast<ptrdiff_t>(width - 1 - i), src_stride, out, height);
      },
      DstPlane{dst, dst_stride});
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
  return RotationParams{
      cos_a, sin_a, min_x, min_y, TruncateSize(max_x - min_x + 1.0), TruncateSize(max_y - min_y + 1.0)};
}

namespace {

// Both samplers: the plain loop fills result row by row; a vector band
// routine (chosen once per call) fills bands of rows, whose reports follow
// each band, and writes a large destination with non-temporal stores. A source without pixels always takes the plain
// loop, which fills.
template <typename Sample>
void MapResultRows(uint8_t* dst, ptrdiff_t dst_stride, const SamplerTurn& turn, int32_t result_height,
                   ProgressSink progress, SamplerBand band, const uint8_t* src, ptrdiff_t src_stride, int32_t width,
                   int32_t height, Sample sample) {
  const RowCadence cadence{kSamplerReportEvery, result_height, progress};
  if (band && !turn.empty) {
    SamplerTurn banded = turn;
    banded.streamed = StreamsTo(dst, dst_stride, result_height);
    WalkBands(
        0, result_height, kSamplerBandRows, cadence,
        [&](int32_t i, int32_t n, uint8_t* out) {
          band(src, src_stride, out, dst_stride, width, height, banded, i, n);
        },
        DstPlane{dst, dst_stride});
    if (banded.streamed) EndStreamStores();
    return;
  }
  WalkRows(
      0, result_height, cadence,
      [&](int32_t i, uint8_t* out) { MapResultSpan(out, 0, turn.result_width, turn, RowTermsOf(turn, i), sample); },
      DstPlane{dst, dst_stride});
}

}  // namespace

void RotateDirectRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                      int32_t height, const RotationParams& params, uint32_t back_color, ProgressSink progress) {
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  const SamplerBand band = Int32OffsetsFit(src_stride, width, height) ? rows.directBandInt32 : rows.directBand;
  MapResultRows(dst, dst_stride, SamplerTurnOf(width, height, params, back_color), params.height, progress, band, src,
                src_stride, width, height, [=](double sx, double sy) { return DirectSample(src, src_stride, sx, sy); });
}

void RotateBilinearRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, const RotationParams& params, uint32_t back_color, ProgressSink progress) {
  // Outside the tested range all four samples are the fill, which mixes to
  // the fill exactly, fourth byte 0 included.
  const uint32_t fill = FillPixel(back_color);
  const FlipRotateRowTable& rows = ActiveFlipRotateRowTable();
  const SamplerBand band = Int32OffsetsFit(src_stride, width, height) ? rows.bilinearBandInt32 : rows.bilinearBand;
  MapResultRows(dst, dst_stride, SamplerTurnOf(width, height, params, back_color), params.height, progress, band, src,
                src_stride, width, height,
                [=](double sx, double sy) { return BilinearSample(src, src_stride, width, height, sx, sy, fill); });
}
