// The page curl on plain 32-bit pixel rows: the oriented curl frame, the
// three rendering passes and the driver that clamps the selection and runs
// them. Nothing here touches a host object; the reporter is the only
// callback, and it is only called.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "frame/progress.h"
#include "pagecurl/curl_geometry.h"

// The 4 bytes of one pixel, blue, green, red, fourth byte: the curl treats
// all four alike.
using PixelBytes = std::array<uint8_t, 4>;

// The working record of one curl, filled by the driver and read by the passes.
struct CurlState {
  const uint8_t* source;        // first stored source row
  uint8_t* result;              // first stored result row
  int32_t width;                // picture size in pixels
  int32_t height;
  int32_t bytesPerPixel;        // always 4
  ptrdiff_t sourceStride;       // bytes
  ptrdiff_t resultStride;
  int32_t selectionLeft;        // columns [left, right), stored rows [low, high)
  int32_t selectionLow;
  int32_t selectionRight;
  int32_t selectionHigh;
  int32_t selectionWidth;       // right - left, may be 0 or negative
  int32_t selectionHeight;      // high - low, may be 0 or negative
  int32_t frameWidth;           // W: selection width, or its height when horizontal
  int32_t frameHeight;          // H: selection height, or its width when horizontal
  int32_t progressCount;        // frame rows done so far, across the passes
  int32_t progressTotal;        // 3 * frameHeight
  CurlGeometry geometry;
  double opacity;               // unclamped
  bool useOriginal;             // uncovered area keeps the source
  int32_t corner;               // effective corner, 0 to 3
  bool horizontal;              // pivot on the lifted corner's horizontal side
  PixelBytes curlColor;
  PixelBytes backColor;
  const uint8_t* background;    // first stored row of an accepted background, or null
  ptrdiff_t backgroundStride;   // the background picture's own row stride
  ProgressReporter reporter;
  bool automaticShading;
  double lightness;
};

// Maps frame point (u, v) to a stored row and column of the picture.
// False when the pixel lies outside the picture.
inline bool MapFramePoint(const CurlState& s, int32_t v, int32_t u, int32_t* row, int32_t* column) {
  const int32_t e = s.corner;
  if (e == 0 || e == 2) u = s.frameWidth - 1 - u;
  if (e == 0 || e == 1) v = s.frameHeight - 1 - v;
  int32_t x = u;
  int32_t y = v;
  if (s.horizontal) {
    x = s.frameHeight - 1 - v;
    y = s.selectionHeight - 1 - u;
    if (e == 1 || e == 2) {
      x = s.selectionWidth - 1 - x;
      y = s.selectionHeight - 1 - y;
    }
  }
  *row = s.selectionHigh - 1 - y;
  *column = s.selectionLeft + x;
  return *column >= 0 && *column < s.width && *row >= 0 && *row < s.height;
}

// The pixel under frame point (u, v) in the block at base (source, result or
// background) with that block's stride; four zero bytes outside the picture.
inline PixelBytes ReadFramePixel(const CurlState& s, int32_t v, int32_t u, const uint8_t* base,
                                 ptrdiff_t stride) {
  PixelBytes px{};
  int32_t row, column;
  if (MapFramePoint(s, v, u, &row, &column)) {
    std::memcpy(px.data(), base + row * stride + static_cast<ptrdiff_t>(column) * 4, 4);
  }
  return px;
}

// Stores px in the result pixel under frame point (u, v); nothing outside
// the picture.
inline void WriteFramePixel(const CurlState& s, int32_t v, int32_t u, const PixelBytes& px) {
  int32_t row, column;
  if (MapFramePoint(s, v, u, &row, &column)) {
    std::memcpy(s.result + row * s.resultStride + static_cast<ptrdiff_t>(column) * 4, px.data(), 4);
  }
}

// The passes, to be run in this order. Each visits frame rows v from H - 1
// down to 0 and, within a row, u from 0 to W - 1, and after every row adds
// one to the progress count, reporting when the count is a multiple of 20.
// A frame with extent but roll size 0 is left as the source: the first pass
// copies it and the others write nothing (progress still steps).

// Every frame point: the background (picture, else BackColor) where the page
// is lifted away, the source elsewhere.
void PaintUncovered(CurlState& s);
// Curl area: source bytes times 1 - angle / reference, truncated toward
// zero, low 8 bits kept, all four bytes alike.
void ShadeCurl(CurlState& s);
// Curl back: truncate((curl * profile) * opacity) + result * (1 - opacity),
// truncated toward zero, low 8 bits kept, all four bytes alike.
void PaintCurlBack(CurlState& s);

// The selection as a Rect gives it: screen rows top/bottom, exclusive right
// and bottom, before clamping.
struct CurlSelection {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Everything a curl needs besides the pixels. The defaults are those of a
// call without parameters.
struct CurlOptions {
  double opacity = 0.75;
  uint8_t horizontal = 0;                  // stored byte; horizontal only when it equals 1
  std::optional<CurlSelection> selection;  // none: the whole picture
  PixelBytes curlColor{255, 255, 255, 255};
  PixelBytes backColor{255, 255, 255, 255};
  bool useOriginal = false;
  bool automaticShading = true;
  double lightness = 0.3;
  const uint8_t* background = nullptr;     // first stored row of an accepted background
  ptrdiff_t backgroundStride = 0;
  ProgressReporter reporter;
};

// The corner the frame mapping works with, from the corner as displayed
// (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; anything else
// counts as 0). Bottom-up rows swap top and bottom.
inline int32_t EffectiveCurlCorner(int32_t cornerNumber, bool bottomUp) {
  const int32_t corner = (cornerNumber >= 0 && cornerNumber <= 3) ? cornerNumber : 0;
  return bottomUp ? (corner + 2) % 4 : corner;
}

// Curls the width x height picture at src into dst (same size, 32 bits per
// pixel) at the effective corner. Without a selection every pixel of dst is
// written by the first pass; with one, the source block is copied first and
// the passes write only inside the clamped selection. Returns the progress
// total, 3 * frameHeight, which the caller's final report uses.
int32_t RenderPageCurlRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                           int32_t width, int32_t height, const CurlOptions& options, int32_t corner,
                           bool bottomUp);
