// A page turn as applications animate PageCurl: a sequence of curls of the
// same picture and corner whose selection grows from the lifted side, frame
// by frame, until the last frame curls the whole picture. The benchmark and
// plughost's gallery take their frames from here.
#pragma once

#include <cstdint>

#include "pagecurl/curl_options.h"

// The selection of frame `frame` (1 to frames) of a page turn of a
// width x height picture lifted at `corner` (0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right, as displayed). A vertical curl lifts the
// left or right edge, so the selection keeps the full height and grows in
// width from that edge; a horizontal curl lifts the top or bottom edge and
// grows in height. Frame k covers ceil(k / frames) of the extent.
inline CurlSelection PageTurnSelection(int32_t width, int32_t height, int32_t corner, bool horizontal, int32_t frame,
                                       int32_t frames) {
  const int32_t full = horizontal ? height : width;
  const int32_t extent = static_cast<int32_t>((int64_t{full} * frame + frames - 1) / frames);
  // The side the corner sits on: right for corners 1 and 3, bottom for 2 and 3.
  const bool far_side = horizontal ? (corner == 2 || corner == 3) : (corner == 1 || corner == 3);
  CurlSelection s{0, 0, width, height};
  if (horizontal) {
    if (far_side)
      s.top = height - extent;
    else
      s.bottom = extent;
  } else {
    if (far_side)
      s.left = width - extent;
    else
      s.right = extent;
  }
  return s;
}
