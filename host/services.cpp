// The host's service routines, as the resolver hands them out: plain routines
// with the host's calling convention, each forwarding to the one HostState.
// Each is named after the service it serves; the table is expanded from the
// service list, so every listed service has exactly its listed routine type.
#include <string>

#include "host/host_state.h"

namespace simhost::detail {
namespace serve {

void RB_CALL RegisterPluginVersion(HostInteger version) { Current().RegisterPluginVersion(version); }

double RB_CALL REALGetRBVersion() { return Current().settings.version; }

void RB_CALL PluginRegisterMethod(MethodDefinition* def) { Current().RegisterMethodDefinition(def); }

void RB_CALL PluginRegisterClass(ClassDefinition* def) { Current().RegisterClassDefinition(def); }

void RB_CALL PluginRegisterInterface(InterfaceDefinition* def) { Current().RegisterInterfaceDefinition(def); }

void* RB_CALL GetInterfaceRoutine(HostObject obj, const char* iface, const char* method) {
  return Current().InterfaceRoutine(obj, iface, method);
}

void RB_CALL REALLockObject(HostObject obj) { Current().PluginRetain(obj); }

void RB_CALL REALUnlockObject(HostObject obj) { Current().PluginRelease(obj); }

HostBoolean RB_CALL REALLockPictureDescription(HostObject pic, PictureDescription* desc, HostInteger kind) {
  return Current().LockDescription("REALLockPictureDescription", pic, desc, kind);
}

HostBoolean RB_CALL lockPictureDescription(HostObject pic, PictureDescription* desc) {
  return Current().LockDescription("lockPictureDescription", pic, desc, -1);
}

void RB_CALL unlockPictureDescription(HostObject pic) { Current().UnlockDescription(pic); }

HostObject RB_CALL newPicture(HostInteger width, HostInteger height, HostInteger depth) {
  return Current().NewPictureService(width, height, depth);
}

HostObject RB_CALL REALBuildPictureFromDIB(void* packed, HostInteger zero) {
  return Current().BuildPictureFromDIB(packed, zero);
}

HostObject RB_CALL pluginPictureGraphicsGetter(HostObject pic) { return Current().PictureGraphics(pic); }

void* RB_CALL REALGraphicsDC(HostObject graphics) { return Current().GraphicsDC(graphics); }

void RB_CALL drawPicturePrimitive(void* dc, HostObject pic, const DrawBounds* bounds, HostInteger zero) {
  Current().DrawPicture(dc, pic, bounds, zero);
}

void RB_CALL OnProgress(HostObject handler, HostInteger value, HostInteger total) {
  Current().OnProgress(handler, value, total);
}

}  // namespace serve
namespace {

struct Service {
  const char* name;
  void* routine;
};

// Fn names the type the plug-ins call the routine by; a routine of another
// type does not compile.
const Service kServices[] = {
#define HPT_SERVICE_ENTRY(name, Fn, contract) {#name, reinterpret_cast<void*>(static_cast<Fn>(&serve::name))},
    HPT_HOST_SERVICES(HPT_SERVICE_ENTRY)
#undef HPT_SERVICE_ENTRY
};

}  // namespace

const OnProgressFn kProgressRecorder = &serve::OnProgress;

void* ServiceRoutine(const std::string& name) {
  for (const Service& s : kServices)
    if (name == s.name) return s.routine;
  return nullptr;
}

void* RB_CALL ResolveService(const char* name) { return Current().Resolve(name); }

}  // namespace simhost::detail
