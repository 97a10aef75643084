// The plane walker: one loop over stored rows for every kernel. A row kernel
// knows only pointers and a width; the walker owns the row pointers and their
// signed strides (a negative stride walks the other row order), the report
// cadence, and the progress callback. Nothing here knows a host type, so
// kernels and their tests need no host object.
#pragma once

#include <cstddef>
#include <cstdint>

// A plain progress callback. report may be null: every report is skipped.
struct ProgressSink {
  void (*report)(void* context, int32_t value, int32_t total) = nullptr;
  void* context = nullptr;
};

inline void Report(const ProgressSink& sink, int32_t value, int32_t total) {
  if (sink.report) sink.report(sink.context, value, total);
}

// Rows between two reports: of the row walks, and of the rotation samplers.
constexpr int32_t kRowReportEvery = 20;
constexpr int32_t kSamplerReportEvery = 50;

// After row r is finished, (step, total) is reported for step = before + r
// when step mod every = 0. A report that runs on across several walks (the
// curl's three passes, which count rows done from 1) sets before to the
// steps ahead of this walk's row 0. A walk that does the work of more steps
// than it has rows (the curl's passes in one sweep) sets steps and rows:
// after row r, counted from 0, it has done steps * (r + 1) / rows of them,
// rounded down, and so reports as the walks of those steps would, spread
// evenly over its own rows.
struct RowCadence {
  int32_t every;
  int32_t total;
  ProgressSink sink;
  int32_t before = 0;
  int32_t steps = 0;  // over `rows` rows; rows 0: one step per row
  int32_t rows = 0;

  void AfterRow(int32_t r) const {
    if (rows == 0) {
      Step(before + r);
      return;
    }
    const int64_t done = int64_t{steps} * r / rows;
    const int64_t now = int64_t{steps} * (r + 1) / rows;
    for (int64_t k = done; k < now; ++k) Step(before + static_cast<int32_t>(k));
  }
  void Step(int32_t step) const {
    if (sink.report && step % every == 0) sink.report(sink.context, step, total);
  }
};

// Rows of one buffer: stored row r starts at row0 + r * stride.
template <class Byte>
struct PlaneRows {
  Byte* row0;
  ptrdiff_t stride;

  Byte* Row(int32_t r) const { return row0 + static_cast<ptrdiff_t>(r) * stride; }
  // The same rows walked from the last one back: row r here is row rows-1-r.
  PlaneRows Reversed(int32_t rows) const { return {Row(rows - 1), -stride}; }
};
using SrcPlane = PlaneRows<const uint8_t>;
using DstPlane = PlaneRows<uint8_t>;

// kernel(r, row r of each plane...) for r = first .. end-1, in that order,
// then cadence.AfterRow(r).
template <class Kernel, class... Planes>
inline void WalkRows(int32_t first, int32_t end, const RowCadence& cadence, Kernel&& kernel, Planes... planes) {
  for (int32_t r = first; r < end; ++r) {
    kernel(r, planes.Row(r)...);
    cadence.AfterRow(r);
  }
}

// For kernels that must finish several rows at once (tiles):
// kernel(r, n, row r of each plane...) for bands of n <= band rows from first
// to end; the reports of a band's rows follow the band, in row order, so the
// sequence of reports is the same as WalkRows gives.
template <class Kernel, class... Planes>
inline void WalkBands(int32_t first, int32_t end, int32_t band, const RowCadence& cadence, Kernel&& kernel,
                      Planes... planes) {
  for (int32_t r = first; r < end; r += band) {
    const int32_t n = end - r < band ? end - r : band;
    kernel(r, n, planes.Row(r)...);
    for (int32_t k = r; k < r + n; ++k) cadence.AfterRow(k);
  }
}
