// The host's own picture drawing: any of the depths 1, 8, 24 and 32 into any
// other, in either row order, scaling by nearest pixel. Colours go through
// RGB: depths 1 and 8 are read through their colour tables and written as
// the table entry whose luma is nearest the pixel's, so a black/white table
// takes every pixel lighter than mid-gray as white and a gray ramp takes
// each gray to its own index. 24- and 32-bit pixels are written as blue,
// green, red; the fourth byte of a 32-bit pixel becomes 0.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/host_state.h"

namespace simhost::detail {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Rec. 601 weights, rounded to the nearest integer: gray v gives v.
int Luma(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }

Rgb TableColor(const StoredRows& s, int index) {
  if (!s.colors || index >= s.colorCount) return {0, 0, 0};
  const RGBQUAD& q = s.colors[index];
  return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

Rgb ReadPixel(const StoredRows& s, const uint8_t* row, int32_t x) {
  switch (s.depth) {
    case 1:
      return TableColor(s, (row[x >> 3] >> (7 - (x & 7))) & 1);
    case 8:
      return TableColor(s, row[x]);
    case 24:
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
      return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  }
}

void WritePixel(const StoredRows& s, uint8_t* row, int32_t x, Rgb c, const uint8_t* index_of_luma) {
  switch (s.depth) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (index_of_luma[Luma(c)])
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
      break;
    }
    case 8:
      row[x] = index_of_luma[Luma(c)];
      break;
    case 24:
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
      break;
    default:
      row[4 * x] = c.b;
      row[4 * x + 1] = c.g;
      row[4 * x + 2] = c.r;
      row[4 * x + 3] = 0;
      break;
  }
}

// For each luma, the table entry nearest to it (the lower index on a tie).
void NearestEntries(const StoredRows& s, uint8_t* index_of_luma) {
  for (int y = 0; y < 256; ++y) {
    int best = 0, best_distance = INT_MAX;
    for (int i = 0; i < s.colorCount && i < 256; ++i) {
      const int d = std::abs(Luma(TableColor(s, i)) - y);
      if (d < best_distance) {
        best = i;
        best_distance = d;
      }
    }
    index_of_luma[y] = static_cast<uint8_t>(best);
  }
}

uint8_t* StoredRow(const StoredRows& s, int32_t image_row) {
  const int32_t stored = s.topDown ? image_row : s.height - 1 - image_row;
  return s.rows + static_cast<ptrdiff_t>(stored) * s.stride;
}

}  // namespace

void DrawRows(const StoredRows& src, const StoredRows& dst, int32_t top, int32_t left, int32_t bottom, int32_t right) {
  const int64_t bounds_width = static_cast<int64_t>(right) - left;
  const int64_t bounds_height = static_cast<int64_t>(bottom) - top;
  if (bounds_width <= 0 || bounds_height <= 0 || src.width <= 0 || src.height <= 0) return;
  uint8_t index_of_luma[256] = {};
  if (dst.depth <= 8) NearestEntries(dst, index_of_luma);
  const int32_t y0 = std::max(top, 0), y1 = std::min(bottom, dst.height);
  const int32_t x0 = std::max(left, 0), x1 = std::min(right, dst.width);
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(y) - top) * src.height / bounds_height);
    const uint8_t* src_row = StoredRow(src, sy);
    uint8_t* dst_row = StoredRow(dst, y);
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(x) - left) * src.width / bounds_width);
      WritePixel(dst, dst_row, x, ReadPixel(src, src_row, sx), index_of_luma);
    }
  }
}

void CopyImageRows(const StoredRows& src, const StoredRows& dst) {
  const size_t row_bytes = (static_cast<size_t>(src.width) * static_cast<size_t>(src.depth) + 7) / 8;
  for (int32_t y = 0; y < src.height && y < dst.height; ++y)
    std::memcpy(StoredRow(dst, y), StoredRow(src, y), row_bytes);
}

}  // namespace simhost::detail
