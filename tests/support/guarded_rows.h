// Row buffers for kernel tests: `height` rows of `stride` bytes, pre-filled
// with a chosen byte, between two guard zones that a test checks afterwards
// to catch writes before the first row or past the last one. The first
// rowBytes of each row carry pixels; the rest of the stride is padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kGuardByte = 0xC3;
constexpr size_t kGuardBytes = 64;

struct GuardedRows {
  int32_t height = 0;
  ptrdiff_t stride = 0;
  size_t rowBytes = 0;         // bytes of each row that carry pixels
  std::vector<uint8_t> bytes;  // guard zone, stride * height bytes of rows, guard zone

  GuardedRows(int32_t row_count, ptrdiff_t row_stride, uint8_t fill, size_t pixel_bytes)
      : height(row_count), stride(row_stride), rowBytes(pixel_bytes) {
    bytes.assign(kGuardBytes, kGuardByte);
    bytes.insert(bytes.end(), size(), fill);
    bytes.insert(bytes.end(), kGuardBytes, kGuardByte);
  }
  // Rows without padding: every byte of the stride carries pixels.
  GuardedRows(int32_t row_count, ptrdiff_t row_stride, uint8_t fill)
      : GuardedRows(row_count, row_stride, fill, static_cast<size_t>(row_stride)) {}

  size_t size() const { return static_cast<size_t>(height) * static_cast<size_t>(stride); }
  uint8_t* rows() { return bytes.data() + kGuardBytes; }
  const uint8_t* rows() const { return bytes.data() + kGuardBytes; }
  uint8_t* row(int32_t r) { return rows() + r * stride; }
  const uint8_t* row(int32_t r) const { return rows() + r * stride; }
  uint8_t* PixelAt(int32_t x, int32_t r, int32_t pixel_bytes) {
    return row(r) + static_cast<ptrdiff_t>(x) * pixel_bytes;
  }
  const uint8_t* PixelAt(int32_t x, int32_t r, int32_t pixel_bytes) const {
    return row(r) + static_cast<ptrdiff_t>(x) * pixel_bytes;
  }

  // A reproducible byte pattern over every row byte, padding included.
  void FillPattern(uint32_t seed) {
    uint32_t v = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size(); ++i) {
      v = v * 1103515245u + 12345u;
      rows()[i] = static_cast<uint8_t>(v >> 16);
    }
  }

  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuardBytes; ++i)
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
    return true;
  }
  // Every byte past rowBytes in each row still holds `fill`.
  bool PaddingHolds(uint8_t fill) const {
    for (int32_t r = 0; r < height; ++r)
      for (ptrdiff_t k = static_cast<ptrdiff_t>(rowBytes); k < stride; ++k)
        if (row(r)[k] != fill) return false;
    return true;
  }
};
