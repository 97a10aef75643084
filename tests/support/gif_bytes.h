// Small GIF files for the image-file tests.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// A 2 x 2 GIF: screen, global table of two colours (black, white), then
// `frames` times a graphic control block and the same image, then the
// trailer. With transparent_index 0 or 1 each control block marks that
// index transparent; with -1 none.
inline std::vector<uint8_t> SmallGif(int frames = 1, int transparent_index = -1) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,  // screen, 2-entry table
                              0,   0,   0,   255, 255, 255};                        // black, white
  const uint8_t transparent = transparent_index >= 0 ? 1 : 0;
  const uint8_t index = static_cast<uint8_t>(transparent_index >= 0 ? transparent_index : 0);
  const std::vector<uint8_t> frame = {0x21, 0xF9, 4, transparent, 0, 0, index, 0,  // graphic control extension
                                       0x2C, 0,    0, 0,           0, 2, 0,     2, 0, 0,  // image descriptor
                                       2,    3,    0x8C, 0x2D,     0x05, 0};  // LZW size 2, one sub-block, end
  for (int i = 0; i < frames; ++i) gif.insert(gif.end(), frame.begin(), frame.end());
  gif.push_back(0x3B);  // trailer
  return gif;
}

}  // namespace test_support
