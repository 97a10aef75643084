// Row buffers for kernel tests: padded strides, a guard zone after the last
// row, random contents that never contain the "unwritten" byte, and a
// progress reporter that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "frame/progress.h"

constexpr uint8_t kUnwritten = 0xEE;  // pre-fill of destinations; random pixels never hold it
constexpr uint8_t kGuardByte = 0xC3;
constexpr size_t kGuardBytes = 64;

struct Rows {
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;
  size_t row_bytes = 0;        // bytes that carry pixels
  std::vector<uint8_t> bytes;  // stride * height, then the guard zone

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  uint8_t* row(int32_t r) { return data() + r * stride; }
  const uint8_t* row(int32_t r) const { return data() + r * stride; }

  uint32_t Pixel(int32_t col, int32_t r) const {
    uint32_t v;
    std::memcpy(&v, row(r) + 4 * col, 4);
    return v;
  }
  void SetPixel(int32_t col, int32_t r, uint32_t v) { std::memcpy(row(r) + 4 * col, &v, 4); }
  int Bit(int32_t k, int32_t r) const { return (row(r)[k / 8] >> (7 - k % 8)) & 1; }

  bool GuardIntact() const {
    for (size_t k = static_cast<size_t>(stride) * height; k < bytes.size(); ++k)
      if (bytes[k] != kGuardByte) return false;
    return true;
  }
  // Every byte past row_bytes in each row still holds `fill`.
  bool PaddingHolds(uint8_t fill) const {
    for (int32_t r = 0; r < height; ++r)
      for (ptrdiff_t k = static_cast<ptrdiff_t>(row_bytes); k < stride; ++k)
        if (row(r)[k] != fill) return false;
    return true;
  }
};

inline Rows MakeRows(int32_t width, int32_t height, size_t row_bytes, ptrdiff_t pad, uint8_t fill) {
  Rows rows;
  rows.width = width;
  rows.height = height;
  rows.row_bytes = row_bytes;
  rows.stride = static_cast<ptrdiff_t>(row_bytes) + pad;
  rows.bytes.assign(static_cast<size_t>(rows.stride) * height, fill);
  rows.bytes.insert(rows.bytes.end(), kGuardBytes, kGuardByte);
  return rows;
}
inline Rows MakeRows32(int32_t width, int32_t height, ptrdiff_t pad, uint8_t fill = kUnwritten) {
  return MakeRows(width, height, 4 * static_cast<size_t>(width), pad, fill);
}
inline Rows MakeRows1(int32_t width, int32_t height, ptrdiff_t pad, uint8_t fill) {
  return MakeRows(width, height, (static_cast<size_t>(width) + 7) / 8, pad, fill);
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

using ProgressCalls = std::vector<std::pair<int32_t, int32_t>>;

inline void RB_CALL RecordProgress(HostObject handler, HostInteger value, HostInteger total) {
  reinterpret_cast<ProgressCalls*>(handler)->emplace_back(value, total);
}
inline ProgressReporter Recorder(ProgressCalls& calls) {
  return ProgressReporter{&RecordProgress, reinterpret_cast<HostObject>(&calls)};
}

inline const ProgressReporter kNoProgress{};
