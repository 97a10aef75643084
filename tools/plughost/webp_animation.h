// The gallery's animations: frames of RGB written as one animated WebP with
// libwebp's animation encoder (libwebp-dev). Native only: Debian has no
// libwebp for mingw, so a build without it defines no PLUGHOST_WRITES_WEBP
// and the gallery leaves its animations out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// One picture of an animation: RGB, top row first, tightly packed, shown for
// milliseconds.
struct RgbFrame {
  const uint8_t* rgb;
  int32_t milliseconds;
};

// Writes frames of one size as an animated WebP (lossy, quality 80) that
// loops forever.
bool WriteRgbWebpAnimation(const std::string& path, const std::vector<RgbFrame>& frames, int32_t width, int32_t height,
                           std::string* error);

}  // namespace plughost
