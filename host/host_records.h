// The simulated host's public records: its settings, how a picture is made
// and where its pixels are, the ledger's events, and registrations as the
// plug-ins handed them over. Below both the Host front (sim_host.h) and its
// inside (host_state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/host_abi.h"
#include "host/stored_rows.h"
#include "platform/win32_surface.h"

namespace simhost {

// Each service's name as the resolver is asked for it (service::newPicture),
// and every name in the list's order: both from HPT_HOST_SERVICES.
namespace service {
#define HPT_SERVICE_NAME(name, Fn, contract) inline constexpr char name[] = #name;
HPT_HOST_SERVICES(HPT_SERVICE_NAME)
#undef HPT_SERVICE_NAME
}  // namespace service
inline constexpr const char* kServiceNames[] = {
#define HPT_SERVICE_NAME_ENTRY(name, Fn, contract) service::name,
    HPT_HOST_SERVICES(HPT_SERVICE_NAME_ENTRY)
#undef HPT_SERVICE_NAME_ENTRY
};

// How a picture's pixels are kept.
enum class Storage {
  Memory,   // movable global memory holding a packed bitmap (storage kind Settings::memoryKind)
  Section,  // a DIB section behind a bitmap handle (storage kind 7)
};

struct PictureOptions {
  std::optional<Storage> storage = {};         // default: Settings::storage
  std::optional<bool> topDown = {};            // default: Settings::topDown
  std::optional<uint32_t> extraRowBytes = {};  // default: Settings::extraRowBytes (movable memory, native sections)
  std::optional<uint8_t> fill = {};            // default: Settings::fillByte
  bool unlockable = false;                     // movable memory that GlobalLock refuses (discarded block)
  bool kindZero = false;                       // descriptions report storage kind 0 and handle 0
  std::vector<RGBQUAD> colors = {};            // colour table at depth 1 and 8; empty: black/white, gray ramp

  // A hostile host: what the plug-ins are told about this picture, and how its locks let them down.
  std::optional<int32_t> kind = {};  // storage kind descriptions report (7 for movable memory, 1 for a section)
  std::optional<int32_t> declaredWidth = {};  // width descriptions report instead of the stored one (0, negative, huge)
  std::optional<int32_t> declaredHeight = {};  // height descriptions report instead of the stored one
  std::optional<int32_t> declaredDepth = {};   // depth descriptions report instead of the stored one
  bool declineLock = false;                    // both description lock services answer false and fill nothing
                                               // (an unlock after the plain one, whose answer goes unread, is allowed)
  bool lockFillsNothing = false;  // both description lock services answer true (a lock is held), fill nothing
  bool failGetObject = false;     // GetObjectA on its bitmap gives 0 (native only)
  bool noPixelAddress = false;    // GetObjectA fills all but the pixel address, left null (native only)
};

struct Settings {
  double version = 5.9;               // what REALGetRBVersion answers (any double, NaN included)
  std::set<std::string> missing;      // service names the resolver does not answer; a routine already handed
                                      // out does nothing and gives 0 while its name is in here
  bool declineKindLock = false;       // REALLockPictureDescription answers false, fills nothing
  Storage storage = Storage::Memory;  // how pictures are kept (test-made, newPicture, built)
  int32_t memoryKind = 1;             // storage kind reported for movable memory
  bool topDown = false;               // rows top row first (negative biHeight)
  uint32_t extraRowBytes = 0;         // stride = 4-aligned row bytes + this
  uint8_t fillByte = 0;               // what new pixel rows (padding included) are filled with
  int failNewPictureAt = 0;           // the Nth newPicture call (1-based, counted from Reset or
                                      // BeginCall) gives nil; 0: never
  int failGlobalLockAt = 0;           // the Nth GlobalLock gives null, counted like failNewPictureAt
                                      // (native only: on Windows the plug-ins' GlobalLock is the system's)
  int failCallAt = 0;                 // the Nth failable host call fails, counted like failNewPictureAt
                                      // (Host::FailableCalls says which calls count); 0: never
  bool failBuildFromDIB = false;      // REALBuildPictureFromDIB gives nil
  PictureOptions newPicture = {};     // how newPicture makes pictures; unset fields follow the settings above
  int32_t newPictureWidth = 0;        // newPicture makes this width instead of the one asked; 0: as asked
  int32_t newPictureHeight = 0;       // newPicture makes this height instead of the one asked; 0: as asked
  int32_t newPictureDepth = 0;        // newPicture makes this depth instead of the one asked; 0: as asked
  uint64_t maxPictureBytes = uint64_t{1} << 30;  // a picture whose storage would be larger is refused (nil)
  bool recycleStorage = false;                   // freed movable memory is kept and reused for the next picture of the
                                // same byte size (benchmarks: no fresh pages per result); ids may repeat
  int32_t instanceDataOffset = 40;  // what PluginRegisterClass writes into the class's dataOffset
  bool timeServices = false;        // the time spent inside the services and platform calls is added
                                    // up (Host::ServiceMilliseconds; benchmarks: the host's share)
  // Runs inside every OnProgress call, once it is written down: a handler that re-enters the plug-in or
  // releases an object in the middle of a call. Empty: none.
  std::function<void(HostObject handler, int32_t value, int32_t total)> onProgress;
};

// Where a picture's pixels are, as the host keeps them. topDown is what the
// header that plug-ins read says. rows, header and colors are null for memory
// that cannot be locked (PictureOptions::unlockable); colorCount is then 0.
struct PictureInfo : StoredRows {
  int32_t kind = 0;                    // storage kind the description locks report
  BITMAPINFOHEADER* header = nullptr;  // inside the packed bitmap, or the section's header
  Storage storage = Storage::Memory;
  uint32_t handle = 0;  // storage handle the descriptions report
};

enum class EventKind {
  Resolve,        // a resolver ask; ok: answered
  PluginVersion,  // RegisterPluginVersion; a: version
  MethodRegistration,
  InterfaceRegistration,
  ClassRegistration,
  InterfaceRoutine,   // GetInterfaceRoutine; ok: a routine was given
  Retain,             // REALLockObject (or Host::Lock when byTest); a: references after
  Release,            // REALUnlockObject (or Host::Release when byTest); a: references after
  Destroy,            // an object's last reference went; instances: the destructor ran
  LockDescription,    // either lock service; a: kind filled, b: kind asked (-1 plain); ok: locked
  UnlockDescription,  // ok: a lock was held
  GlobalLock,         // native only; a: handle, b: locks after; ok: an address was given
  GlobalUnlock,       // native only; a: handle, b: locks after
  GetObjectCall,      // native only; a: handle, b: bytes filled
  NewPicture,         // a, b, c: width, height, depth; other: the picture (nil on failure)
  BuildPicture,       // other: the built picture (nil on failure)
  Progress,           // OnProgress; object: handler; a: value, b: total
  Graphics,           // pluginPictureGraphicsGetter; object: picture, other: graphics
  GraphicsDC,         // REALGraphicsDC; object: graphics
  DrawPicture,        // drawPicturePrimitive; object: source, other: destination
  Violation,          // a broken rule; text says which
  SwitchedOff,        // a routine handed out earlier was called while its service was switched off
};

struct Event {
  EventKind kind = EventKind::Violation;
  std::string service;  // service or platform call name
  HostObject object = nullptr;
  HostObject other = nullptr;
  int32_t a = 0, b = 0, c = 0;
  bool ok = true;
  bool byTest = false;  // made through Host's own methods, not by a plug-in
  std::string text;     // one readable line
};

// ---- Registrations as handed over ----

struct RegisteredMethod {
  const void* routine = nullptr;
  std::string declaration;
  std::string Name() const;  // the declaration before '('
};
struct RegisteredProperty {
  std::string name, type;
  const void* setter = nullptr;
  PropertyDefinition fields{};
};
struct RegisteredInterface {
  InterfaceDefinition* definition = nullptr;  // as handed over (still the plug-in's)
  InterfaceDefinition fields{};               // copy taken at registration
  std::string name;
  std::vector<RegisteredMethod> methods;  // decoded with entryBytes per entry
  size_t entryBytes = 0;                  // 3 fields below 5.9, 4 from 5.9
  bool tableInImage = false;              // the method table lies in a loaded module (as built)
};
struct RegisteredClass {
  ClassDefinition* definition = nullptr;  // as handed over; dataOffset written by the host
  ClassDefinition fields{};               // copy taken before the host wrote dataOffset
  std::string name;
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredProperty> properties;
  size_t entryBytes = 0;
  bool tableInImage = false;
  int32_t dataOffset = 0;  // what the host wrote
};

}  // namespace simhost
