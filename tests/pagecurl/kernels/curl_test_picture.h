// A 32-bit picture on guarded rows for the curl kernels, addressed as
// displayed (screen row 0 at the top) for either row order, with padding
// after each row.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/simd_level.h"
#include "pagecurl/curl_render.h"
#include "tests/support/guarded_rows.h"

struct CurlRows : GuardedRows {
  int32_t width = 0;
  bool bottomUp = false;

  CurlRows(int32_t w, int32_t h, bool up, uint8_t fill, int32_t padding = 0)
      : GuardedRows(h, static_cast<ptrdiff_t>(w) * 4 + padding, fill, static_cast<size_t>(w) * 4),
        width(w),
        bottomUp(up) {}
  int32_t StoredRow(int32_t screen_y) const { return bottomUp ? height - 1 - screen_y : screen_y; }
  uint8_t* At(int32_t x, int32_t screen_y) { return PixelAt(x, StoredRow(screen_y), 4); }
  const uint8_t* At(int32_t x, int32_t screen_y) const { return PixelAt(x, StoredRow(screen_y), 4); }
  PixelBytes Pixel(int32_t x, int32_t screen_y) const {
    PixelBytes px;
    std::memcpy(px.data(), At(x, screen_y), 4);
    return px;
  }
  void Set(int32_t x, int32_t screen_y, const PixelBytes& px) { std::memcpy(At(x, screen_y), px.data(), 4); }

  // The rows as displayed, top row first, as the curl takes them.
  SrcPlane Displayed() const {
    const SrcPlane stored{rows(), stride};
    return bottomUp ? stored.Reversed(height) : stored;
  }
  DstPlane DisplayedForWriting() {
    const DstPlane stored{rows(), stride};
    return bottomUp ? stored.Reversed(height) : stored;
  }
};

// A source whose pixels all differ, so a misplaced read shows.
inline CurlRows PatternRows(int32_t w, int32_t h, bool up, int32_t padding = 0) {
  CurlRows rows(w, h, up, 0, padding);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      rows.Set(x, y,
               {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5 + 3), static_cast<uint8_t>(x + y * 3),
                static_cast<uint8_t>(200 - x)});
    }
  }
  return rows;
}

using CurlRenderer = int32_t (*)(SrcPlane, DstPlane, int32_t, int32_t, int32_t, const CurlOptions&);

// Curls src into a destination of the same shape pre-filled with `fill`.
inline CurlRows Curl(const CurlRows& src, const CurlOptions& options, int32_t corner_number, int32_t* total = nullptr,
                     uint8_t fill = 0xCD, CurlRenderer render = &RenderPageCurlRows) {
  CurlRows dst(src.width, src.height, src.bottomUp, fill, static_cast<int32_t>(src.stride - src.width * 4));
  const int32_t t = render(src.Displayed(), dst.DisplayedForWriting(), src.width, src.height, corner_number, options);
  if (total) *total = t;
  return dst;
}

// One vector level's curl of a case against the reference renderer's.
struct LevelDifference {
  SimdLevel level;
  int64_t bytes;      // result bytes that differ from the reference's
  bool guardsIntact;  // nothing written past the result's rows
};

// The case rendered once by the reference and by the span renderer at every
// vector level this processor runs; the level is reset afterwards.
inline std::vector<LevelDifference> DifferencesFromReference(const CurlRows& src, const CurlOptions& options,
                                                             int32_t corner) {
  const CurlRows expected = Curl(src, options, corner, nullptr, 0x3C, &RenderPageCurlRowsReference);
  std::vector<LevelDifference> found;
  for (SimdLevel level :
       {SimdLevel::kSse2, SimdLevel::kSsse3, SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
    CapSimdLevel(level);
    if (ActiveSimdLevel() != level) continue;  // above this processor
    const CurlRows actual = Curl(src, options, corner, nullptr, 0x3C, &RenderPageCurlRows);
    int64_t bytes = 0;
    for (size_t i = 0; i < actual.bytes.size() && i < expected.bytes.size(); ++i)
      bytes += expected.bytes[i] != actual.bytes[i];
    if (actual.bytes.size() != expected.bytes.size()) ++bytes;
    found.push_back({level, bytes, actual.GuardsIntact()});
  }
  CapSimdLevel(SimdLevel::kAvx512);
  return found;
}
