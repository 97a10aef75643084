/*
 * Looks up a handler's progress routine once, then wraps the reporter as a callback and context
 * whose calls return through Report.
 */
#include "progress.h"

#include "host_services.h"

ProgressReporter BindProgress(HostObject progress) {
  ProgressReporter reporter;
  reporter.handler = progress;
  if (progress)
    reporter.routine =
        reinterpret_cast<OnProgressFn>(HostGetInterfaceRoutine(progress, kProgressInterfaceName, kProgressMethodName));
  return reporter;
}

namespace {
void ReportToHost(void* context, int32_t value, int32_t total) {
  Report(*static_cast<const ProgressReporter*>(context), value, total);
}
}  // namespace

ProgressSink SinkFor(const ProgressReporter& reporter) {
  if (!reporter.routine) return {};
  // The cast only fits the untyped context; ReportToHost restores const, so nothing writes to the
  // reporter.
  return {&ReportToHost, const_cast<ProgressReporter*>(&reporter)};
}
