// Progress for kernel tests: a reporter that records every (value, total) it
// is given, and one that reports nowhere.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "frame/progress.h"

using ProgressCalls = std::vector<std::pair<int32_t, int32_t>>;

inline void RB_CALL RecordProgress(HostObject handler, HostInteger value, HostInteger total) {
  reinterpret_cast<ProgressCalls*>(handler)->emplace_back(value, total);
}
inline ProgressReporter Recorder(ProgressCalls& calls) {
  return ProgressReporter{&RecordProgress, reinterpret_cast<HostObject>(&calls)};
}

inline const ProgressReporter kNoProgress{};

// The same recording for kernels that take the plain callback.
inline void RecordSinkProgress(void* context, int32_t value, int32_t total) {
  static_cast<ProgressCalls*>(context)->emplace_back(value, total);
}
inline ProgressSink SinkRecorder(ProgressCalls& calls) { return ProgressSink{&RecordSinkProgress, &calls}; }
