// The whole contract between a plug-in and the REALbasic host, in one place:
// calling convention, value types, the registration records, and every host
// service the plug-ins resolve by name (with the routine type each is called
// through). Nothing else in the project declares host types.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define RB_CALL __cdecl
#else
#define RB_CALL
#endif

#if defined(_WIN32)
#define RB_EXPORT extern "C" __declspec(dllexport)
#else
#define RB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// ---- Values crossing the boundary ------------------------------------------

struct HostObjectOpaque;
using HostObject = HostObjectOpaque*;  // Picture, Rect, Point, handlers, instances
using HostInteger = int32_t;
using HostColor = uint32_t;   // bits 0-7 blue, 8-15 green, 16-23 red
using HostBoolean = int32_t;  // only the low byte is meaningful

inline bool HostTrue(HostBoolean b) { return (b & 0xFF) != 0; }

// Filled by the picture-lock services: six signed 32-bit fields on every build.
// On 64-bit hosts the storage handle is a 32-bit id that the host's platform
// calls map to its storage, never a truncated pointer.
// Zero until a lock service fills it, so a host that fills nothing leaves
// an empty description (kind 0, no size) rather than stack garbage.
struct PictureDescription {
  int32_t storageKind = 0;  // 7: DIB section bitmap handle; 0: unreadable; else movable memory
  int32_t storageHandle = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  int32_t reserved = 0;  // filled by the host, never read
};
static_assert(sizeof(PictureDescription) == 24, "six 32-bit fields");

constexpr int32_t kStorageSection = 7;
constexpr int32_t kStorageNone = 0;

// Destination rectangle for drawPicturePrimitive: four signed 16-bit fields.
struct DrawBounds {
  int16_t top, left, bottom, right;
};
static_assert(sizeof(DrawBounds) == 8, "four 16-bit fields");

// ---- Registration records ----------------------------------------------------
// Every field is one machine word: 32 bits in the deliverables, pointer-sized
// on 64-bit builds, so the record sizes hold in units of fields everywhere.

using RecordWord = uintptr_t;

struct MethodDefinition {   // 4 fields
  const void* routine;      // implementation; 0 for an interface method
  RecordWord reserved1;     // 0
  const char* declaration;  // host-language declaration text
  RecordWord reserved2;     // 0
};

struct ShortMethodEntry {  // 3 fields: what hosts below 5.9 read
  const void* routine;
  RecordWord reserved1;
  const char* declaration;
};

struct InterfaceDefinition {  // 4 fields
  RecordWord version;         // 8
  const char* name;           // "IProgressHandler"
  const void* methods;        // MethodDefinition[] or ShortMethodEntry[]
  RecordWord methodCount;
};

struct PropertyDefinition {  // 10 fields
  RecordWord reserved1;      // 0
  const char* name;
  const char* type;
  RecordWord reserved2;     // 0
  RecordWord reserved3;     // 0
  const void* setter;       // routine (object, param, value)
  RecordWord reserved4[4];  // 0
};

struct ClassDefinition {  // 21 fields
  RecordWord version;     // 8
  const char* name;
  const char* superName;    // 0: no superclass
  RecordWord dataSize;      // bytes of instance data
  RecordWord dataOffset;    // written by the host during registration
  const void* constructor;  // 0: the constructor is a class method
  const void* destructor;
  const PropertyDefinition* properties;
  RecordWord propertyCount;
  const void* methods;  // MethodDefinition[] or ShortMethodEntry[]
  RecordWord methodCount;
  RecordWord reserved[10];  // 0
};

constexpr size_t kWord = sizeof(RecordWord);
static_assert(sizeof(MethodDefinition) == 4 * kWord, "method definition: 4 fields");
static_assert(sizeof(ShortMethodEntry) == 3 * kWord, "short method entry: 3 fields");
static_assert(sizeof(InterfaceDefinition) == 4 * kWord, "interface definition: 4 fields");
static_assert(sizeof(PropertyDefinition) == 10 * kWord, "property entry: 10 fields");
static_assert(sizeof(ClassDefinition) == 21 * kWord, "class definition: 21 fields");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MethodDefinition) == 16 && sizeof(InterfaceDefinition) == 16, "32-bit layout");
static_assert(sizeof(ClassDefinition) == 84 && sizeof(PropertyDefinition) == 40, "32-bit layout");
static_assert(sizeof(ShortMethodEntry) == 12, "32-bit layout");
#endif

constexpr RecordWord kPluginInterfaceVersion = 8;

// ---- Entry and services ------------------------------------------------------

// The host's resolver: service name -> routine, or null when it has none.
using HostResolver = void*(RB_CALL*)(const char* name);

// The only export of each deliverable.
using PluginMainRoutine = void(RB_CALL*)(HostResolver resolver);
constexpr const char* kPluginMainName = "REALPluginMain";

// Service routine types; HPT_HOST_SERVICES below says which name each serves.
extern "C" {
using RegisterPluginVersionFn = void(RB_CALL*)(HostInteger version);
using GetRBVersionFn = double(RB_CALL*)();
using RegisterMethodFn = void(RB_CALL*)(MethodDefinition* def);
using RegisterClassFn = void(RB_CALL*)(ClassDefinition* def);
using RegisterInterfaceFn = void(RB_CALL*)(InterfaceDefinition* def);
using GetInterfaceRoutineFn = void*(RB_CALL*)(HostObject obj, const char* iface, const char* method);
using ObjectRefFn = void(RB_CALL*)(HostObject obj);
using LockDescriptionKindFn = HostBoolean(RB_CALL*)(HostObject pic, PictureDescription* desc, HostInteger kind);
using LockDescriptionFn = HostBoolean(RB_CALL*)(HostObject pic, PictureDescription* desc);
using UnlockDescriptionFn = void(RB_CALL*)(HostObject pic);
using NewPictureFn = HostObject(RB_CALL*)(HostInteger width, HostInteger height, HostInteger depth);
using BuildPictureFromDIBFn = HostObject(RB_CALL*)(void* packed_bitmap, HostInteger zero);
using PictureGraphicsFn = HostObject(RB_CALL*)(HostObject pic);
using GraphicsDCFn = void*(RB_CALL*)(HostObject graphics);
using DrawPictureFn = void(RB_CALL*)(void* dc, HostObject pic, const DrawBounds* bounds, HostInteger zero);

// The IProgressHandler method, as GetInterfaceRoutine hands it out.
using OnProgressFn = void(RB_CALL*)(HostObject handler, HostInteger value, HostInteger total);
}

// Every service the plug-ins resolve, once: X(name, routine type, contract).
// The name, spelled as an identifier, is the string the resolver is asked for
// (#name). The frame's service slots and the simulated host's service table
// are both expanded from this list, so a name and its type cannot drift apart.
#define HPT_HOST_SERVICES(X)                                                                                        \
  X(RegisterPluginVersion, RegisterPluginVersionFn, "announces the plug-in interface version (8)")                  \
  X(REALGetRBVersion, GetRBVersionFn, "the host's version")                                                         \
  X(PluginRegisterMethod, RegisterMethodFn, "registers a global method")                                            \
  X(PluginRegisterClass, RegisterClassFn, "registers a class; the host writes its dataOffset")                      \
  X(PluginRegisterInterface, RegisterInterfaceFn, "registers an interface")                                         \
  X(GetInterfaceRoutine, GetInterfaceRoutineFn, "an object's routine for an interface method, or null")             \
  X(REALLockObject, ObjectRefFn, "+1 reference; nil allowed")                                                       \
  X(REALUnlockObject, ObjectRefFn, "-1 reference; nil allowed")                                                     \
  X(REALLockPictureDescription, LockDescriptionKindFn, "locks and fills a description, kind asked; true if locked") \
  X(lockPictureDescription, LockDescriptionFn, "locks and fills a description; the result is not used")             \
  X(unlockPictureDescription, UnlockDescriptionFn, "ends one description lock")                                     \
  X(newPicture, NewPictureFn, "a new picture with one owned reference, or nil")                                     \
  X(REALBuildPictureFromDIB, BuildPictureFromDIBFn, "a new picture copied from a packed bitmap, or nil")            \
  X(pluginPictureGraphicsGetter, PictureGraphicsFn, "an owned graphics object drawing into the picture")            \
  X(REALGraphicsDC, GraphicsDCFn, "the drawing handle of a graphics object")                                        \
  X(drawPicturePrimitive, DrawPictureFn, "draws a picture scaled into bounds through a drawing handle")

// Declarations of the progress interface, shared by every deliverable.
constexpr const char* kProgressInterfaceName = "IProgressHandler";
constexpr const char* kProgressMethodName = "OnProgress";
constexpr const char* kProgressMethodDeclaration = "OnProgress(value as Integer,total as Integer)";
