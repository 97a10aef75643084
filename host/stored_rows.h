// A picture's rows as the simulated host stores them: what the host's own
// drawing works on, and what tools read out of its pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_surface.h"

namespace simhost {

// Stored row 0 is at the lowest address: the top image row when topDown, the
// bottom one otherwise. At depths 1 and 8, colors holds the colour table.
struct StoredRows {
  uint8_t* rows = nullptr;  // stored row 0
  ptrdiff_t stride = 0;
  int32_t width = 0, height = 0, depth = 0;
  bool topDown = false;
  RGBQUAD* colors = nullptr;
  int colorCount = 0;
};

}  // namespace simhost
