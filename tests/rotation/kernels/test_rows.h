// 32-bit and 1-bit pictures on guarded rows for the rotation kernels, with
// random contents that never contain the "unwritten" byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "tests/support/guarded_rows.h"
#include "tests/support/progress_recorder.h"

constexpr uint8_t kUnwritten = 0xEE;  // pre-fill of destinations; random pixels never hold it

struct Rows : GuardedRows {
  int32_t width = 0;

  Rows(int32_t w, int32_t h, size_t pixel_bytes, ptrdiff_t pad, uint8_t fill)
      : GuardedRows(h, static_cast<ptrdiff_t>(pixel_bytes) + pad, fill, pixel_bytes), width(w) {}

  uint32_t Pixel(int32_t col, int32_t r) const {
    uint32_t v;
    std::memcpy(&v, PixelAt(col, r, 4), 4);
    return v;
  }
  void SetPixel(int32_t col, int32_t r, uint32_t v) { std::memcpy(PixelAt(col, r, 4), &v, 4); }
  int Bit(int32_t k, int32_t r) const { return (row(r)[k / 8] >> (7 - k % 8)) & 1; }
};

inline Rows MakeRows32(int32_t width, int32_t height, ptrdiff_t pad, uint8_t fill = kUnwritten) {
  return Rows(width, height, 4 * static_cast<size_t>(width), pad, fill);
}
inline Rows MakeRows1(int32_t width, int32_t height, ptrdiff_t pad, uint8_t fill) {
  return Rows(width, height, (static_cast<size_t>(width) + 7) / 8, pad, fill);
}

// Random bytes in every row byte, padding included, never kUnwritten.
inline void FillRandom(Rows& rows, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t r = 0; r < rows.height; ++r)
    for (ptrdiff_t k = 0; k < rows.stride; ++k) {
      int v = byte(rng);
      rows.row(r)[k] = static_cast<uint8_t>(v == kUnwritten ? 0x11 : v);
    }
}

inline Rows RandomRows32(int32_t width, int32_t height, ptrdiff_t pad, std::mt19937& rng) {
  Rows rows = MakeRows32(width, height, pad);
  FillRandom(rows, rng);
  return rows;
}
