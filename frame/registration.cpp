#include "registration.h"

#include <cstdlib>

#include "host_services.h"

namespace {

bool g_viewFinishHostBuilt = false;
bool g_headerFinishHostBuilt = false;
int32_t g_objectFieldOffset = 24;

MethodDefinition g_progressMethods[] = {
    {nullptr, 0, kProgressMethodDeclaration, 0},
};

InterfaceDefinition g_progressInterface = {
    kPluginInterfaceVersion,  // version
    kProgressInterfaceName,   // name
    g_progressMethods,        // method table
    1,                        // method count
};

// Hosts below 5.9 read the method table of an interface or class as 12-byte
// entries. Returns false when the table could not be converted; the caller
// then skips the registration rather than hand over a table the host misreads.
bool ConvertMethodTableForHost(const void** methods, RecordWord count) {
  if (!(HostVersion() < 5.9)) return true;
  ShortMethodEntry* short_table = ToShortMethodTable(count, static_cast<const MethodDefinition*>(*methods));
  if (!short_table) return false;
  *methods = short_table;
  return true;
}

void RegisterProgressInterface() {
  if (ConvertMethodTableForHost(&g_progressInterface.methods, g_progressInterface.methodCount))
    HostRegisterInterface(&g_progressInterface);
}

void RegisterPluginClass(ClassDefinition* def) {
  if (def && ConvertMethodTableForHost(&def->methods, def->methodCount)) HostRegisterClass(def);
}

void PluginEntry(const PluginDescriptor& plugin) {
  for (size_t i = 0; i < plugin.stepCount; ++i) {
    switch (plugin.steps[i]) {
      case EntryStep::kReadVersion:
        if (HostVersion() < 4) return;  // a NaN version goes on
        break;
      case EntryStep::kChooseViewFinish:
        ResolveRegistrationServices();
        g_viewFinishHostBuilt = HostVersion() < 5;
        break;
      case EntryStep::kChooseHeaderFinish:
        g_headerFinishHostBuilt = HostVersion() < 5;
        break;
      case EntryStep::kChooseFieldOffset: {
        const double version = HostVersion();
        g_objectFieldOffset = (version > 5 && version < 5.5) ? 28 : 24;
        break;
      }
      case EntryStep::kRegisterInterface:
        if (HostVersion() < 5.5) RegisterProgressInterface();
        break;
      case EntryStep::kRegisterClass:
        RegisterPluginClass(plugin.classDef);
        break;
      case EntryStep::kRegisterMethods:
        for (size_t m = 0; m < plugin.methodCount; ++m) HostRegisterMethod(&plugin.methods[m]);
        break;
    }
  }
}

}  // namespace

void RunPluginMain(HostResolver resolver, const PluginDescriptor& plugin) {
  BindHost(resolver);
  g_viewFinishHostBuilt = g_headerFinishHostBuilt = false;
  g_objectFieldOffset = 24;
  HostRegisterPluginVersion(static_cast<HostInteger>(kPluginInterfaceVersion));
  PluginEntry(plugin);
}

bool ViewFinishHostBuilt() { return g_viewFinishHostBuilt; }
bool HeaderFinishHostBuilt() { return g_headerFinishHostBuilt; }
int32_t ObjectFieldOffset() { return g_objectFieldOffset; }

ShortMethodEntry* ToShortMethodTable(size_t count, const MethodDefinition* table) {
  // malloc, not new: the C++ runtime's operator new would bring its exception
  // support into the DLLs.
  auto* entries = static_cast<ShortMethodEntry*>(std::malloc(sizeof(ShortMethodEntry) * (count ? count : 1)));
  if (!entries) return nullptr;
  for (size_t i = 0; i < count; ++i)
    entries[i] = ShortMethodEntry{table[i].routine, table[i].reserved1, table[i].declaration};
  return entries;
}
