// Progress for kernel tests: a sink that records every (value, total) it is
// given.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "frame/plane_walk.h"

using ProgressCalls = std::vector<std::pair<int32_t, int32_t>>;

inline void RecordSinkProgress(void* context, int32_t value, int32_t total) {
  static_cast<ProgressCalls*>(context)->emplace_back(value, total);
}
inline ProgressSink SinkRecorder(ProgressCalls& calls) { return ProgressSink{&RecordSinkProgress, &calls}; }
