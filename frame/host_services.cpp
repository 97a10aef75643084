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
  // Asks once, whatever the answer; the caller keeps it.
  void ResolveOnce() { routine = reinterpret_cast<Fn>(ResolveService(name)); }
};

// One slot per service, named as the service is: slot::newPicture.
namespace slot {
#define HPT_SERVICE_SLOT(name, Fn, contract) ServiceSlot<Fn> name{#name};
HPT_HOST_SERVICES(HPT_SERVICE_SLOT)
#undef HPT_SERVICE_SLOT
}  // namespace slot

}  // namespace

void BindHost(HostResolver resolver) {
  g_resolver = resolver;
#define HPT_CLEAR_SLOT(name, Fn, contract) slot::name.routine = nullptr;
  HPT_HOST_SERVICES(HPT_CLEAR_SLOT)
#undef HPT_CLEAR_SLOT
}

void* ResolveService(const char* name) { return g_resolver ? g_resolver(name) : nullptr; }

// Looked up once during registration and kept even when unanswered.
void ResolveRegistrationServices() {
  slot::REALLockObject.ResolveOnce();
  slot::REALUnlockObject.ResolveOnce();
  slot::REALLockPictureDescription.ResolveOnce();
}

double HostVersion() {
  GetRBVersionFn fn = slot::REALGetRBVersion.Get();
  return fn ? fn() : 0.0;
}

void HostRegisterPluginVersion(HostInteger version) {
  if (auto fn = slot::RegisterPluginVersion.Get()) fn(version);
}
void HostRegisterMethod(MethodDefinition* def) {
  if (auto fn = slot::PluginRegisterMethod.Get()) fn(def);
}
void HostRegisterClass(ClassDefinition* def) {
  if (auto fn = slot::PluginRegisterClass.Get()) fn(def);
}
void HostRegisterInterface(InterfaceDefinition* def) {
  if (auto fn = slot::PluginRegisterInterface.Get()) fn(def);
}

// A host must answer the reference services; a host that does not gets no
// reference changes rather than a call through a null routine.
void HostLockObject(HostObject obj) {
  if (auto fn = slot::REALLockObject.routine) fn(obj);
}
void HostUnlockObject(HostObject obj) {
  if (auto fn = slot::REALUnlockObject.routine) fn(obj);
}

bool LockDescriptionPreferSection(HostObject pic, PictureDescription* desc) {
  auto kind_lock = slot::REALLockPictureDescription.routine;
  if (kind_lock && HostTrue(kind_lock(pic, desc, kStorageSection))) return true;
  return HostLockPictureDescription(pic, desc);
}
bool HostLockPictureDescription(HostObject pic, PictureDescription* desc) {
  auto fn = slot::lockPictureDescription.Get();
  if (!fn) return false;
  fn(pic, desc);
  return true;
}
void HostUnlockPictureDescription(HostObject pic) {
  if (auto fn = slot::unlockPictureDescription.Get()) fn(pic);
}

HostObject HostNewPicture(HostInteger width, HostInteger height, HostInteger depth) {
  auto fn = slot::newPicture.Get();
  return fn ? fn(width, height, depth) : nullptr;
}
HostObject HostBuildPictureFromDIB(void* packed_bitmap) {
  auto fn = slot::REALBuildPictureFromDIB.Get();
  return fn ? fn(packed_bitmap, 0) : nullptr;
}
void* HostGetInterfaceRoutine(HostObject obj, const char* iface, const char* method) {
  auto fn = slot::GetInterfaceRoutine.Get();
  return fn ? fn(obj, iface, method) : nullptr;
}

HostObject HostPictureGraphics(HostObject pic) {
  auto fn = slot::pluginPictureGraphicsGetter.Get();
  return fn ? fn(pic) : nullptr;
}
void* HostGraphicsDC(HostObject graphics) {
  auto fn = slot::REALGraphicsDC.Get();
  return fn ? fn(graphics) : nullptr;
}
void HostDrawPicture(void* dc, HostObject pic, const DrawBounds* bounds) {
  if (auto fn = slot::drawPicturePrimitive.Get()) fn(dc, pic, bounds, 0);
}
