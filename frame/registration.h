// Plug-in entry and registration: what a deliverable does once, when the host
// loads it. Each deliverable describes itself as static data (a
// PluginDescriptor) and REALPluginMain hands that to RunPluginMain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"

// The registration steps; deliverables run them in their own order.
enum class EntryStep : uint8_t {
  kReadVersion = 1,       // stop below host 4
  kChooseViewFinish = 2,  // also resolves the object and picture-lock services
  kChooseHeaderFinish = 3,
  kChooseFieldOffset = 4,
  kRegisterInterface = 5,  // only below host 5.5
  kRegisterClass = 6,
  kRegisterMethods = 7,
};

struct PluginDescriptor {
  const EntryStep* steps;  // in the deliverable's order
  size_t stepCount;
  MethodDefinition* methods;  // registered one at a time, in this order
  size_t methodCount;
  ClassDefinition* classDef;  // null: the deliverable registers no class
};

// Each deliverable's own descriptor; the shared REALPluginMain
// (plugin_entry.cpp) hands it to RunPluginMain.
extern const PluginDescriptor kPluginDescriptor;

// Stores the resolver, announces plug-in interface version 8, then runs the
// descriptor's steps.
void RunPluginMain(HostResolver resolver, const PluginDescriptor& plugin);

// Choices fixed at registration.
bool ViewFinishHostBuilt();    // FinishResult of a pixel view copies through the host (host < 5)
bool HeaderFinishHostBuilt();  // FinishResult of a packed bitmap likewise
int32_t ObjectFieldOffset();   // where a Rect's or Point's int32 fields begin: 28 or 24

// Copies the first three fields of each 16-byte method definition into a new
// table of 12-byte entries, the form hosts below 5.9 read. Never freed: the
// host may keep the address for the life of the process. Null when out of memory.
ShortMethodEntry* ToShortMethodTable(size_t count, const MethodDefinition* table);
