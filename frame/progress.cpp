#include "progress.h"

#include "host_services.h"

ProgressReporter BindProgress(HostObject progress) {
  ProgressReporter reporter;
  reporter.handler = progress;
  if (progress)
    reporter.routine = reinterpret_cast<OnProgressFn>(
        HostGetInterfaceRoutine(progress, kProgressInterfaceName, kProgressMethodName));
  return reporter;
}
