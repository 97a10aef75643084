// Progress reporting: a borrowed IProgressHandler bound to its OnProgress
// routine for the length of one call. Reporting is one-way and never fails.
#pragma once

#include "host_abi.h"
#include "plane_walk.h"

struct ProgressReporter {
  OnProgressFn routine = nullptr;  // none: every report is skipped
  HostObject handler = nullptr;    // borrowed, no reference taken
};

// Binds `progress` (may be nil) through GetInterfaceRoutine.
ProgressReporter BindProgress(HostObject progress);

inline void Report(const ProgressReporter& reporter, int32_t value, int32_t total) {
  if (reporter.routine) reporter.routine(reporter.handler, value, total);
}

// Row-loop cadence: after row `row` is written, report (row, total) when
// row is a multiple of `every` (20 in most loops, 50 in the rotation samplers).
inline void ReportRow(const ProgressReporter& reporter, int32_t row, int32_t total, int32_t every) {
  if (reporter.routine && row % every == 0) reporter.routine(reporter.handler, row, total);
}

// The reporter as the plain callback kernels take; reporter must outlive it.
ProgressSink SinkFor(const ProgressReporter& reporter);
