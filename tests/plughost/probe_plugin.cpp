// plughost_probe: a small plug-in for plughost's own tests. It registers methods
// with every argument type plughost marshals, and two that break the release
// rules on purpose, so the command's exit codes can be driven without the
// real deliverables.
#include "frame/host_abi.h"

namespace {

HostResolver gResolve = nullptr;

template <class Fn>
Fn Service(const char* name) {
  return reinterpret_cast<Fn>(gResolve(name));
}

// Returns its source with one more reference, or nil when count is negative.
// Reports (count, count) to the progress handler when one is given.
HostObject RB_CALL Echo(HostObject src, double angle, HostInteger count, HostColor tint, HostBoolean flag,
                        HostObject area, HostObject at, HostObject progress) {
  (void)angle, (void)tint, (void)flag, (void)area, (void)at;
  if (count < 0 || !src) return nullptr;
  auto lookup = Service<GetInterfaceRoutineFn>("GetInterfaceRoutine");
  if (progress && lookup) {
    auto routine = reinterpret_cast<OnProgressFn>(lookup(progress, kProgressInterfaceName, kProgressMethodName));
    if (routine) routine(progress, count, count);
  }
  Service<ObjectRefFn>("REALLockObject")(src);
  return src;
}

// Leaves the source's description locked.
HostObject RB_CALL KeepLocked(HostObject src) {
  PictureDescription d{};
  Service<LockDescriptionFn>("lockPictureDescription")(src, &d);
  Service<ObjectRefFn>("REALLockObject")(src);
  return src;
}

// Returns the source with two new references instead of one.
HostObject RB_CALL KeepReference(HostObject src) {
  Service<ObjectRefFn>("REALLockObject")(src);
  Service<ObjectRefFn>("REALLockObject")(src);
  return src;
}

MethodDefinition gMethods[] = {
    {reinterpret_cast<const void*>(&Echo), 0,
     "Echo(src as Picture,angle as Double,count as Integer,tint as Color,flag as Boolean,area as Rect,"
     "at as Point,progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&KeepLocked), 0, "KeepLocked(src as Picture) as Picture", 0},
    {reinterpret_cast<const void*>(&KeepReference), 0, "KeepReference(src as Picture) as Picture", 0},
};

}  // namespace

RB_EXPORT void RB_CALL REALPluginMain(HostResolver resolver) {
  gResolve = resolver;
  Service<RegisterPluginVersionFn>("RegisterPluginVersion")(kPluginInterfaceVersion);
  auto register_method = Service<RegisterMethodFn>("PluginRegisterMethod");
  for (MethodDefinition& m : gMethods) register_method(&m);
}
