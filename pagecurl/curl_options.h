// What a page curl is asked to do besides the pixels, with the values a call
// without parameters uses. A new PageCurlParams instance starts from the same
// values, and plughost fills constructor arguments left out from them, so
// they are written here only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "frame/plane_walk.h"

// The 4 bytes of one pixel, blue, green, red, fourth byte: the curl treats
// all four alike.
using PixelBytes = std::array<uint8_t, 4>;

// The selection as a Rect gives it, on screen: exclusive right and bottom,
// before clamping.
struct CurlSelection {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct CurlOptions {
  double opacity = 0.75;                   // unclamped
  uint8_t horizontal = 0;                  // stored byte; horizontal only when it equals 1
  std::optional<CurlSelection> selection;  // none: the whole picture
  PixelBytes curlColor{255, 255, 255, 255};
  PixelBytes backColor{255, 255, 255, 255};
  bool useOriginal = false;      // the uncovered area keeps the source
  bool automaticShading = true;  // darkest shade at the outline
  double lightness = 0.3;        // used only without automatic shading
  // An accepted background picture in the source's row order, read at the
  // source's row and column with its own stride; row0 null: none.
  SrcPlane background{nullptr, 0};
  ProgressSink progress;
};
