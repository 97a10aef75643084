// The host's service routines, as the resolver hands them out: plain routines
// with the host's calling convention, each forwarding to the one HostState.
#include <string>

#include "host/host_state.h"

namespace simhost::detail {
namespace {

void RB_CALL RegisterPluginVersionService(HostInteger version) { Current().RegisterPluginVersion(version); }

double RB_CALL GetRBVersionService() { return Current().settings.version; }

void RB_CALL RegisterMethodService(MethodDefinition* def) { Current().RegisterMethodDefinition(def); }

void RB_CALL RegisterClassService(ClassDefinition* def) { Current().RegisterClassDefinition(def); }

void RB_CALL RegisterInterfaceService(InterfaceDefinition* def) { Current().RegisterInterfaceDefinition(def); }

void* RB_CALL GetInterfaceRoutineService(HostObject obj, const char* iface, const char* method) {
  return Current().InterfaceRoutine(obj, iface, method);
}

void RB_CALL LockObjectService(HostObject obj) { Current().PluginRetain(obj); }

void RB_CALL UnlockObjectService(HostObject obj) { Current().PluginRelease(obj); }

HostBoolean RB_CALL LockDescriptionKindService(HostObject pic, PictureDescription* desc, HostInteger kind) {
  return Current().LockDescription("REALLockPictureDescription", pic, desc, kind);
}

HostBoolean RB_CALL LockDescriptionService(HostObject pic, PictureDescription* desc) {
  return Current().LockDescription("lockPictureDescription", pic, desc, -1);
}

void RB_CALL UnlockDescriptionService(HostObject pic) { Current().UnlockDescription(pic); }

HostObject RB_CALL NewPictureService(HostInteger width, HostInteger height, HostInteger depth) {
  return Current().NewPictureService(width, height, depth);
}

HostObject RB_CALL BuildPictureFromDIBService(void* packed, HostInteger zero) {
  return Current().BuildPictureFromDIB(packed, zero);
}

HostObject RB_CALL PictureGraphicsService(HostObject pic) { return Current().PictureGraphics(pic); }

void* RB_CALL GraphicsDCService(HostObject graphics) { return Current().GraphicsDC(graphics); }

void RB_CALL DrawPictureService(void* dc, HostObject pic, const DrawBounds* bounds, HostInteger zero) {
  Current().DrawPicture(dc, pic, bounds, zero);
}

void RB_CALL ProgressRecorder(HostObject handler, HostInteger value, HostInteger total) {
  Current().OnProgress(handler, value, total);
}

// Each routine goes through the routine type the plug-ins call it by.
template <class Fn>
void* Routine(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

struct Service {
  const char* name;
  void* routine;
};

const Service kServices[] = {
    {"RegisterPluginVersion", Routine<RegisterPluginVersionFn>(&RegisterPluginVersionService)},
    {"REALGetRBVersion", Routine<GetRBVersionFn>(&GetRBVersionService)},
    {"PluginRegisterMethod", Routine<RegisterMethodFn>(&RegisterMethodService)},
    {"PluginRegisterClass", Routine<RegisterClassFn>(&RegisterClassService)},
    {"PluginRegisterInterface", Routine<RegisterInterfaceFn>(&RegisterInterfaceService)},
    {"GetInterfaceRoutine", Routine<GetInterfaceRoutineFn>(&GetInterfaceRoutineService)},
    {"REALLockObject", Routine<ObjectRefFn>(&LockObjectService)},
    {"REALUnlockObject", Routine<ObjectRefFn>(&UnlockObjectService)},
    {"REALLockPictureDescription", Routine<LockDescriptionKindFn>(&LockDescriptionKindService)},
    {"lockPictureDescription", Routine<LockDescriptionFn>(&LockDescriptionService)},
    {"unlockPictureDescription", Routine<UnlockDescriptionFn>(&UnlockDescriptionService)},
    {"newPicture", Routine<NewPictureFn>(&NewPictureService)},
    {"REALBuildPictureFromDIB", Routine<BuildPictureFromDIBFn>(&BuildPictureFromDIBService)},
    {"pluginPictureGraphicsGetter", Routine<PictureGraphicsFn>(&PictureGraphicsService)},
    {"REALGraphicsDC", Routine<GraphicsDCFn>(&GraphicsDCService)},
    {"drawPicturePrimitive", Routine<DrawPictureFn>(&DrawPictureService)},
};

}  // namespace

const OnProgressFn kProgressRecorder = &ProgressRecorder;

void* ServiceRoutine(const std::string& name) {
  for (const Service& s : kServices)
    if (name == s.name) return s.routine;
  return nullptr;
}

void* RB_CALL ResolveService(const char* name) { return Current().Resolve(name); }

}  // namespace simhost::detail
