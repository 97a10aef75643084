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

// The reporter as the plain callback kernels take; reporter must outlive it.
ProgressSink SinkFor(const ProgressReporter& reporter);
