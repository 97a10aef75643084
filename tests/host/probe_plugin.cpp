// A minimal plug-in for the host's loading tests: it registers a class and
// two methods, and one method reads a picture's depth the way the real
// plug-ins reach pixel storage (description lock, then GlobalLock or GetObjectA).
#include "frame/host_abi.h"
#include "platform/win32_surface.h"

namespace {

HostResolver resolver = nullptr;
int loads = 0;  // 1 in every fresh copy of the module

template <class Fn>
Fn Service(const char* name) {
  return reinterpret_cast<Fn>(resolver(name));
}

HostInteger RB_CALL ProbeDepth(HostObject pic) {
  PictureDescription d{};
  if (!Service<LockDescriptionKindFn>("REALLockPictureDescription")(pic, &d, kStorageSection)) return -1;
  int depth = -1;
  const HGLOBAL handle = HandleFromStorage(d.storageHandle);
  if (d.storageKind == kStorageSection) {
    DIBSECTION ds;
    if (GetObjectA(handle, sizeof ds, &ds) == static_cast<int>(sizeof ds)) depth = ds.dsBmih.biBitCount;
  } else if (auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(handle))) {
    depth = header->biBitCount;
    GlobalUnlock(handle);
  }
  Service<UnlockDescriptionFn>("unlockPictureDescription")(pic);
  return depth;
}

HostInteger RB_CALL ProbeLoads() { return loads; }

void RB_CALL ProbeDestructor(HostObject) {}

MethodDefinition methods[] = {
    {reinterpret_cast<const void*>(&ProbeDepth), 0, "ProbeDepth(p as Picture) as Integer", 0},
    {reinterpret_cast<const void*>(&ProbeLoads), 0, "ProbeLoads() as Integer", 0},
};

MethodDefinition classMethods[] = {{nullptr, 0, "ProbeClass()", 0}};

ClassDefinition probeClass = {8,                                                // version
                              "ProbeClass",                                     // name
                              nullptr,                                          // no superclass
                              16,                                               // instance data size
                              0,                                                // data offset, written by the host
                              nullptr,                                          // constructor
                              reinterpret_cast<const void*>(&ProbeDestructor),  // destructor
                              nullptr,
                              0,  // no properties
                              classMethods,
                              1,  // method table
                              {}};

}  // namespace

RB_EXPORT void RB_CALL REALPluginMain(HostResolver host_resolver) {
  resolver = host_resolver;
  ++loads;
  Service<RegisterPluginVersionFn>("RegisterPluginVersion")(kPluginInterfaceVersion);
  Service<RegisterClassFn>("PluginRegisterClass")(&probeClass);
  for (MethodDefinition& m : methods) Service<RegisterMethodFn>("PluginRegisterMethod")(&m);
}
