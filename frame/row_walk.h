// Addressing of stored pixel rows: row r of a buffer starts at
// base + r * stride. Kernels advance a row pointer by the stride rather than
// recomputing it, and every kernel takes (src, src_stride, dst, dst_stride,
// width, height) in that order.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint8_t* RowAt(uint8_t* base, ptrdiff_t stride, int32_t row) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
inline const uint8_t* RowAt(const uint8_t* base, ptrdiff_t stride, int32_t row) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
