#include "host_services.h"

namespace {

HostResolver g_resolver = nullptr;

// A service slot: asked on first use and again while the host gives nothing.
template <typename Fn>
struct ServiceSlot {
  const char* name;
  Fn routine = nullptr;

  Fn Get() {
    if (!routine) routine = reinterpret_cast<Fn>(ResolveService(name));
    return routine;
  }
};

ServiceSlot<RegisterPluginVersionFn> s_registerVersion{"RegisterPluginVersion"};
ServiceSlot<GetRBVersionFn> s_version{"REALGetRBVersion"};
ServiceSlot<RegisterMethodFn> s_registerMethod{"PluginRegisterMethod"};
ServiceSlot<RegisterClassFn> s_registerClass{"PluginRegisterClass"};
ServiceSlot<RegisterInterfaceFn> s_registerInterface{"PluginRegisterInterface"};
ServiceSlot<GetInterfaceRoutineFn> s_interfaceRoutine{"GetInterfaceRoutine"};
ServiceSlot<LockDescriptionFn> s_lockDescription{"lockPictureDescription"};
ServiceSlot<UnlockDescriptionFn> s_unlockDescription{"unlockPictureDescription"};
ServiceSlot<NewPictureFn> s_newPicture{"newPicture"};
ServiceSlot<BuildPictureFromDIBFn> s_buildFromDIB{"REALBuildPictureFromDIB"};
ServiceSlot<PictureGraphicsFn> s_pictureGraphics{"pluginPictureGraphicsGetter"};
ServiceSlot<GraphicsDCFn> s_graphicsDC{"REALGraphicsDC"};
ServiceSlot<DrawPictureFn> s_drawPicture{"drawPicturePrimitive"};

// Looked up once during registration and kept even when unanswered.
ObjectRefFn s_lockObject = nullptr;
ObjectRefFn s_unlockObject = nullptr;
LockDescriptionKindFn s_lockDescriptionKind = nullptr;

template <typename... Slots>
void ClearSlots(Slots&... slots) {
  ((slots.routine = nullptr), ...);
}

}  // namespace

void BindHost(HostResolver resolver) {
  g_resolver = resolver;
  ClearSlots(s_registerVersion, s_version, s_registerMethod, s_registerClass, s_registerInterface,
             s_interfaceRoutine, s_lockDescription, s_unlockDescription, s_newPicture,
             s_buildFromDIB, s_pictureGraphics, s_graphicsDC, s_drawPicture);
  s_lockObject = s_unlockObject = nullptr;
  s_lockDescriptionKind = nullptr;
}

void* ResolveService(const char* name) { return g_resolver ? g_resolver(name) : nullptr; }

void ResolveRegistrationServices() {
  s_lockObject = reinterpret_cast<ObjectRefFn>(ResolveService("REALLockObject"));
  s_unlockObject = reinterpret_cast<ObjectRefFn>(ResolveService("REALUnlockObject"));
  s_lockDescriptionKind =
      reinterpret_cast<LockDescriptionKindFn>(ResolveService("REALLockPictureDescription"));
}

double HostVersion() {
  GetRBVersionFn fn = s_version.Get();
  return fn ? fn() : 0.0;
}

void HostRegisterPluginVersion(HostInteger version) {
  if (auto fn = s_registerVersion.Get()) fn(version);
}
void HostRegisterMethod(MethodDefinition* def) {
  if (auto fn = s_registerMethod.Get()) fn(def);
}
void HostRegisterClass(ClassDefinition* def) {
  if (auto fn = s_registerClass.Get()) fn(def);
}
void HostRegisterInterface(InterfaceDefinition* def) {
  if (auto fn = s_registerInterface.Get()) fn(def);
}

// A host must answer the reference services; a host that does not gets no
// reference changes rather than a call through a null routine.
void HostLockObject(HostObject obj) {
  if (s_lockObject) s_lockObject(obj);
}
void HostUnlockObject(HostObject obj) {
  if (s_unlockObject) s_unlockObject(obj);
}

bool LockDescriptionPreferSection(HostObject pic, PictureDescription* desc) {
  if (s_lockDescriptionKind && HostTrue(s_lockDescriptionKind(pic, desc, kStorageSection))) return true;
  return HostLockPictureDescription(pic, desc);
}
bool HostLockPictureDescription(HostObject pic, PictureDescription* desc) {
  auto fn = s_lockDescription.Get();
  if (!fn) return false;
  fn(pic, desc);
  return true;
}
void HostUnlockPictureDescription(HostObject pic) {
  if (auto fn = s_unlockDescription.Get()) fn(pic);
}

HostObject HostNewPicture(HostInteger width, HostInteger height, HostInteger depth) {
  auto fn = s_newPicture.Get();
  return fn ? fn(width, height, depth) : nullptr;
}
HostObject HostBuildPictureFromDIB(void* packedBitmap) {
  auto fn = s_buildFromDIB.Get();
  return fn ? fn(packedBitmap, 0) : nullptr;
}
void* HostGetInterfaceRoutine(HostObject obj, const char* iface, const char* method) {
  auto fn = s_interfaceRoutine.Get();
  return fn ? fn(obj, iface, method) : nullptr;
}

HostObject HostPictureGraphics(HostObject pic) {
  auto fn = s_pictureGraphics.Get();
  return fn ? fn(pic) : nullptr;
}
void* HostGraphicsDC(HostObject graphics) {
  auto fn = s_graphicsDC.Get();
  return fn ? fn(graphics) : nullptr;
}
void HostDrawPicture(void* dc, HostObject pic, const DrawBounds* bounds) {
  if (auto fn = s_drawPicture.Get()) fn(dc, pic, bounds, 0);
}
