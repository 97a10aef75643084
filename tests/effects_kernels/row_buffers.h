// Test buffers for the effect kernels: rows with a chosen stride, guard
// bytes before and after, and a progress recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "frame/progress.h"

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuardByte = 0xEB;

// height rows of stride bytes, pre-filled with `fill`, between two guard zones.
class RowBuffer {
 public:
  RowBuffer(int32_t height, ptrdiff_t stride, uint8_t fill)
      : height_(height),
        stride_(stride),
        bytes_(2 * kGuardBytes + static_cast<size_t>(height) * static_cast<size_t>(stride),
               kGuardByte) {
    for (size_t i = 0; i < size(); ++i) rows()[i] = fill;
  }

  uint8_t* rows() { return bytes_.data() + kGuardBytes; }
  const uint8_t* rows() const { return bytes_.data() + kGuardBytes; }
  ptrdiff_t stride() const { return stride_; }
  int32_t height() const { return height_; }
  size_t size() const { return static_cast<size_t>(height_) * static_cast<size_t>(stride_); }

  uint8_t* Pixel(int32_t x, int32_t r, int32_t bytes) {
    return rows() + r * stride_ + static_cast<ptrdiff_t>(x) * bytes;
  }
  const uint8_t* Pixel(int32_t x, int32_t r, int32_t bytes) const {
    return rows() + r * stride_ + static_cast<ptrdiff_t>(x) * bytes;
  }

  // A reproducible byte pattern over every byte, padding included.
  void FillPattern(uint32_t seed) {
    uint32_t v = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size(); ++i) {
      v = v * 1103515245u + 12345u;
      rows()[i] = static_cast<uint8_t>(v >> 16);
    }
  }

  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  int32_t height_;
  ptrdiff_t stride_;
  std::vector<uint8_t> bytes_;
};

// Collects (value, total) of every report.
struct ProgressLog {
  std::vector<std::pair<int32_t, int32_t>> calls;
};

inline void RB_CALL RecordProgress(HostObject handler, HostInteger value, HostInteger total) {
  reinterpret_cast<ProgressLog*>(handler)->calls.emplace_back(value, total);
}

inline ProgressReporter ReporterFor(ProgressLog& log) {
  return ProgressReporter{RecordProgress, reinterpret_cast<HostObject>(&log)};
}

using Reports = std::vector<std::pair<int32_t, int32_t>>;
