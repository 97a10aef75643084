// BMP files of random bytes for the tests of plughost's reader and writer.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tools/plughost/image_file.h"

namespace test_support {

// A BMP laid out as the host lays out its packed bitmaps (40-byte header,
// no compression, biClrUsed 0, full colour table), with random bytes in every
// row byte, padding and fourth bytes included.
inline std::vector<uint8_t> RandomBmp(int32_t width, int32_t height, int32_t depth, bool top_down, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t stride = static_cast<uint32_t>(plughost::PaddedStride(width, depth));
  const uint32_t colors = depth == 1 ? 2 : depth == 8 ? 256 : 0;
  const uint32_t off_bits = 54 + 4 * colors;
  std::vector<uint8_t> b(off_bits + stride * height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, off_bits);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(top_down ? -height : height));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(depth);
  put32(34, stride * height);
  if (depth == 1) put32(58, 0x00FFFFFF);  // black, white
  if (depth == 8)
    for (uint32_t i = 0; i < 256; ++i) put32(54 + 4 * i, rng() & 0x00FFFFFF);
  for (size_t i = off_bits; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace test_support
