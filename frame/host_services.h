// Typed wrappers around the host services. Each service is resolved by name
// on first use and kept; a name the host did not answer is asked again next
// time, and meanwhile the wrapper does nothing and gives 0 or nil. This is
// the only place that rule lives.
#pragma once

#include "host_abi.h"

// Stores the resolver and forgets every previously resolved service.
void BindHost(HostResolver resolver);

// Looks `name` up through the resolver (no caching); null when unanswered.
void* ResolveService(const char* name);

// Resolves the three services that registration looks up once and keeps.
void ResolveRegistrationServices();

double HostVersion();  // 0 when the host has no "REALGetRBVersion"
void HostRegisterPluginVersion(HostInteger version);
void HostRegisterMethod(MethodDefinition* def);
void HostRegisterClass(ClassDefinition* def);
void HostRegisterInterface(InterfaceDefinition* def);

void HostLockObject(HostObject obj);    // +1 reference; nil allowed
void HostUnlockObject(HostObject obj);  // -1 reference; nil allowed

// "REALLockPictureDescription" asking for storage kind 7, falling back to
// "lockPictureDescription" when that service is missing or declines. Both
// give false when no lock was taken (neither service locked), so nothing
// is to be unlocked.
bool LockDescriptionPreferSection(HostObject pic, PictureDescription* desc);
// "lockPictureDescription"; its answer is not examined, so false means only
// that the host has no such service.
bool HostLockPictureDescription(HostObject pic, PictureDescription* desc);
void HostUnlockPictureDescription(HostObject pic);

HostObject HostNewPicture(HostInteger width, HostInteger height, HostInteger depth);
HostObject HostBuildPictureFromDIB(void* packed_bitmap);
void* HostGetInterfaceRoutine(HostObject obj, const char* iface, const char* method);

HostObject HostPictureGraphics(HostObject pic);
void* HostGraphicsDC(HostObject graphics);
void HostDrawPicture(void* dc, HostObject pic, const DrawBounds* bounds);
