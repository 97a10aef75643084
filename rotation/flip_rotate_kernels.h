// Pixel kernels of the rotation plug-in, on plain row buffers.
//
// Every kernel takes (src, src_stride, dst, dst_stride, width, height) in that
// order: pointers to stored row 0, strides in bytes, and the SOURCE picture's
// width and height. Rows are addressed by stored index only; no kernel looks
// at the storage order. Source and destination must not overlap. Kernels
// allocate nothing, cannot fail, and report progress through the plain
// callback after the rows named in each comment. 32-bit pixels are blue,
// green, red, fourth byte, and every copy below moves a pixel as one 32-bit
// unit, so the fourth byte travels with it.
//
// Each kernel picks its row or band routine once per call from
// ActiveSimdLevel(): the plain loops at SimdLevel::kReference, vector
// routines above it, all giving the same bytes and the same reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/plane_walk.h"

// ---- Flips -----------------------------------------------------------------

// Result pixel k of stored row r = source pixel width-1-k of row r, for
// height rows of width 32-bit pixels. Reports (r, height) after row r when
// r mod 20 = 0. Row padding of the destination is not written.
void MirrorRows32(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                  int32_t height, ProgressSink progress);

// 1-bit rows, most significant bit first: result bit k of row r = source bit
// width-1-k. Only the width bits of each row are set or cleared; the bits of
// the last byte beyond pixel width-1 and the padding bytes keep what the
// destination held. Reports (r, height) after row r when r mod 20 = 0.
void MirrorRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                 int32_t height, ProgressSink progress);

// Source stored row i (4 * width bytes) is copied unchanged to destination
// stored row height-1-i. Both pictures have the same width and height, but
// each is walked with its own stride: the flip passes the result's, which need
// not be the source's. Reports (i, height) after source row i when i mod 20 = 0.
void ReverseRowOrder(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                     int32_t height, ProgressSink progress);

// ---- Quarter turns ---------------------------------------------------------
// width x height is the source; dst is a buffer of the turned size (height x
// width for 90 and 270, width x height for 180) with its own stride. Result
// rows are finished in order (the vector turns by 90 and 270 finish bands of
// 64 rows at once, in blocks of up to 16 x 16), reporting (i, result rows)
// after result row i when i mod 20 = 0; a band's reports follow the band.

// Result (row i, column j) = source (row height-1-j, column i); result rows = width.
void CopyRotated90Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                       int32_t height, ProgressSink progress);

// Result (row i, column j) = source (row height-1-i, column width-1-j); result rows = height.
void CopyRotated180Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, ProgressSink progress);

// Result (row i, column j) = source (row j, column width-1-i); result rows = width.
void CopyRotated270Rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, ProgressSink progress);

// ---- Arbitrary angles ------------------------------------------------------

// Reduces an angle in degrees as subtracting 360 while d >= 360 and then
// adding 360 while d < 0 would, to the same double, sign of zero included:
// [0, 360), or exactly 360 for a negative angle too small to survive the
// addition (callers treat 360 like 0). That holds for every |angle| below
// 2^56, where each step of those loops is exact; larger angles, on which the
// loops round at every step or never end, get the exact remainder. A NaN or
// infinite angle gives NaN.
double NormaliseAngle(double angle);

// The turn and the bounding box of a picture turned by d degrees.
struct RotationParams {
  float cosA, sinA;       // cosine and sine, each rounded to single precision
  double minX, minY;      // lower ends of the turned extent
  int32_t width, height;  // result size, both at least 1
};

// d -> radians through single precision (d * 2pi, then / 360, each rounded to
// float); cosine and sine in double, rounded to float; the four corners (0,0),
// (W,0), (0,H), (W,H) turned forward in double from the float values; the
// size is (max - min + 1) truncated toward zero (saturating at INT32_MAX).
RotationParams RotatedBounds(int32_t width, int32_t height, double d);

// A back colour laid into a pixel: blue, green, red from bits 0-23, fourth byte 0.
inline uint32_t FillPixel(uint32_t back_color) { return back_color & 0x00FFFFFFu; }

// Both samplers fill every pixel of a params.width x params.height result by
// inverse mapping: for result column j of stored row i, X = j + minX and
// Y = i + minY, source column sx = X*cosA + Y*sinA and stored row
// sy = Y*cosA - X*sinA in double (the Y terms once per row). They report
// (i, params.height) after result row i when i mod 50 = 0. The vector paths
// compute the same doubles in lanes and fill bands of 32 rows in tiles of 64
// columns; a band's reports follow the band.

// Nearest sample by truncation toward zero: source pixel (trunc sx, trunc sy)
// copied whole, fourth byte included, when it lies inside the source, else
// FillPixel(backColor).
void RotateDirectRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                      int32_t height, const RotationParams& params, uint32_t back_color, ProgressSink progress);

// Bilinear: x0 = trunc(sx), less 1 when sx < 0, x1 = x0 + 1 (rows alike);
// weights wx = trunc((x1 - sx) * 256) for column x0, wy likewise for row y0;
// a sample outside the source is FillPixel(backColor). Bytes 0-2 mix in
// integers, each step >> 8 with no rounding term: along the rows first
// ((p00*wx + p10*(256-wx)) >> 8, and the same for row y1), then across them
// with wy. The fourth byte is p00's, 0 when p00 lies outside.
void RotateBilinearRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                        int32_t height, const RotationParams& params, uint32_t back_color, ProgressSink progress);
