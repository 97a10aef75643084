// The host's service routines, as the resolver hands them out: plain routines
// with the host's calling convention, each forwarding to the one HostState.
// Each is named after the service it serves; the table is expanded from the
// service list, so every listed service has exactly its listed routine type.
// Each one's time counts as the host's (Settings::timeServices).
#include <string>
#include <tuple>
#include <type_traits>

#include "host/host_state.h"

namespace simhost::detail {
namespace serve {

void RB_CALL RegisterPluginVersion(HostInteger version) {
  const ServiceTimer timer;
  Current().RegisterPluginVersion(version);
}

double RB_CALL REALGetRBVersion() {
  const ServiceTimer timer;
  return Current().settings.version;
}

void RB_CALL PluginRegisterMethod(MethodDefinition* def) {
  const ServiceTimer timer;
  Current().RegisterMethodDefinition(def);
}

void RB_CALL PluginRegisterClass(ClassDefinition* def) {
  const ServiceTimer timer;
  Current().RegisterClassDefinition(def);
}

void RB_CALL PluginRegisterInterface(InterfaceDefinition* def) {
  const ServiceTimer timer;
  Current().RegisterInterfaceDefinition(def);
}

void* RB_CALL GetInterfaceRoutine(HostObject obj, const char* iface, const char* method) {
  const ServiceTimer timer;
  return Current().InterfaceRoutine(obj, iface, method);
}

void RB_CALL REALLockObject(HostObject obj) {
  const ServiceTimer timer;
  Current().PluginRetain(obj);
}

void RB_CALL REALUnlockObject(HostObject obj) {
  const ServiceTimer timer;
  Current().PluginRelease(obj);
}

HostBoolean RB_CALL REALLockPictureDescription(HostObject pic, PictureDescription* desc, HostInteger kind) {
  const ServiceTimer timer;
  return Current().LockDescription(service::REALLockPictureDescription, pic, desc, kind);
}

HostBoolean RB_CALL lockPictureDescription(HostObject pic, PictureDescription* desc) {
  const ServiceTimer timer;
  return Current().LockDescription(service::lockPictureDescription, pic, desc, -1);
}

void RB_CALL unlockPictureDescription(HostObject pic) {
  const ServiceTimer timer;
  Current().UnlockDescription(pic);
}

HostObject RB_CALL newPicture(HostInteger width, HostInteger height, HostInteger depth) {
  const ServiceTimer timer;
  return Current().NewPictureService(width, height, depth);
}

HostObject RB_CALL REALBuildPictureFromDIB(void* packed, HostInteger zero) {
  const ServiceTimer timer;
  return Current().BuildPictureFromDIB(packed, zero);
}

HostObject RB_CALL pluginPictureGraphicsGetter(HostObject pic) {
  const ServiceTimer timer;
  return Current().PictureGraphics(pic);
}

void* RB_CALL REALGraphicsDC(HostObject graphics) {
  const ServiceTimer timer;
  return Current().GraphicsDC(graphics);
}

void RB_CALL drawPicturePrimitive(void* dc, HostObject pic, const DrawBounds* bounds, HostInteger zero) {
  const ServiceTimer timer;
  Current().DrawPicture(dc, pic, bounds, zero);
}

void RB_CALL OnProgress(HostObject handler, HostInteger value, HostInteger total) {
  const ServiceTimer timer;
  Current().OnProgress(handler, value, total);
}

}  // namespace serve
namespace {

struct Service {
  const char* name;
  void* routine;
};

// What the resolver hands out: the routine, unless its service has been
// switched off since (named in Settings::missing); then it does nothing and
// gives 0, as the plug-ins' own wrappers do for a service never answered.
template <const char* kName, auto kRoutine>
struct Switchable;
template <const char* kName, class R, class... Args, R(RB_CALL* kRoutine)(Args...)>
struct Switchable<kName, kRoutine> {
  static R RB_CALL Call(Args... args) {
    if (Current().SwitchedOff(kName)) {
      if constexpr (std::is_same_v<decltype(kRoutine), LockDescriptionFn>)
        Current().UntakenPlainLock(std::get<0>(std::forward_as_tuple(args...)));
      return R();
    }
    return kRoutine(args...);
  }
};

// Fn names the type the plug-ins call the routine by; a routine of another
// type does not compile.
const Service kServices[] = {
#define HPT_SERVICE_ENTRY(name, Fn, contract) \
  {service::name, reinterpret_cast<void*>(static_cast<Fn>(&Switchable<service::name, &serve::name>::Call))},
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
