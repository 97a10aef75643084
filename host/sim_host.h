// A simulated REALbasic host: just enough of the real one for the plug-ins to
// load, register and run, with every service call written to a ledger so a
// test can check afterwards that each lock was paired and each reference
// accounted for.
//
// One Host per process (TheHost()); the resolver it hands to plug-ins is a
// plain routine that forwards to it. Pictures are kept the way the real host
// keeps them: a packed bitmap in movable global memory, or a DIB section.
// Natively the host itself provides GlobalLock, GlobalUnlock and GetObjectA
// (exported from the executable) and sees every call; on Windows they are the
// system's, and the host checks memory-lock pairing through GlobalFlags.
//
// On Windows, then: an injected GlobalLock failure is not possible, a
// GlobalLock on a section's bitmap handle is not seen, and a memory lock
// taken and dropped entirely outside description locks goes unnoticed. DIB
// sections there have the system's stride (no extra row bytes) and the row
// order GetObjectA reports (Wine reports every section bottom-up); Info()
// always tells what the plug-ins will find, and edits through Info().header
// of a section do not reach the system's copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/host_abi.h"
#include "host/stored_rows.h"
#include "platform/win32_surface.h"

namespace simhost {

namespace detail {
struct HostState;
HostState& Current();
}  // namespace detail

// How a picture's pixels are kept.
enum class Storage {
  Memory,   // movable global memory holding a packed bitmap (storage kind Settings::memoryKind)
  Section,  // a DIB section behind a bitmap handle (storage kind 7)
};

struct Settings {
  double version = 5.9;                 // what REALGetRBVersion answers (any double, NaN included)
  std::set<std::string> missing;        // service names the resolver does not answer
  bool declineKindLock = false;         // REALLockPictureDescription answers false, fills nothing
  Storage storage = Storage::Memory;    // how pictures are kept (test-made, newPicture, built)
  int32_t memoryKind = 1;               // storage kind reported for movable memory
  bool topDown = false;                 // rows top row first (negative biHeight)
  uint32_t extraRowBytes = 0;           // stride = 4-aligned row bytes + this
  uint8_t fillByte = 0;                 // what new pixel rows (padding included) are filled with
  int failNewPictureAt = 0;             // the Nth newPicture call (1-based, counted from Reset or
                                        // BeginCall) gives nil; 0: never
  int failGlobalLockAt = 0;             // the Nth GlobalLock gives null, counted like failNewPictureAt
                                        // (native only: on Windows the plug-ins' GlobalLock is the system's)
  bool failBuildFromDIB = false;        // REALBuildPictureFromDIB gives nil
  bool newPicturesUnlockable = false;   // memory of pictures from newPicture cannot be GlobalLocked
  int32_t instanceDataOffset = 40;      // what PluginRegisterClass writes into the class's dataOffset
};

struct PictureOptions {
  std::optional<Storage> storage = {};        // default: Settings::storage
  std::optional<bool> topDown = {};           // default: Settings::topDown
  std::optional<uint32_t> extraRowBytes = {}; // default: Settings::extraRowBytes (movable memory, native sections)
  std::optional<uint8_t> fill = {};           // default: Settings::fillByte
  bool unlockable = false;                    // movable memory that GlobalLock refuses (discarded block)
  bool kindZero = false;                      // descriptions report storage kind 0 and handle 0
  std::vector<RGBQUAD> colors = {};           // colour table at depth 1 and 8; empty: black/white, gray ramp
};

// Where a picture's pixels are, as the host keeps them. topDown is what the
// header that plug-ins read says. rows, header and colors are null for memory
// that cannot be locked (PictureOptions::unlockable); colorCount is then 0.
struct PictureInfo : StoredRows {
  int32_t kind = 0;                      // storage kind the description locks report
  BITMAPINFOHEADER* header = nullptr;    // inside the packed bitmap, or the section's header
  Storage storage = Storage::Memory;
  uint32_t handle = 0;                   // storage handle the descriptions report
};

enum class EventKind {
  Resolve,             // a resolver ask; ok: answered
  PluginVersion,       // RegisterPluginVersion; a: version
  MethodRegistration,
  InterfaceRegistration,
  ClassRegistration,
  InterfaceRoutine,    // GetInterfaceRoutine; ok: a routine was given
  Retain,              // REALLockObject (or Host::Lock when byTest); a: references after
  Release,             // REALUnlockObject (or Host::Release when byTest); a: references after
  Destroy,             // an object's last reference went; instances: the destructor ran
  LockDescription,     // either lock service; a: kind filled, b: kind asked (-1 plain); ok: locked
  UnlockDescription,   // ok: a lock was held
  GlobalLock,          // native only; a: handle, b: locks after; ok: an address was given
  GlobalUnlock,        // native only; a: handle, b: locks after
  GetObjectCall,       // native only; a: handle, b: bytes filled
  NewPicture,          // a, b, c: width, height, depth; other: the picture (nil on failure)
  BuildPicture,        // other: the built picture (nil on failure)
  Progress,            // OnProgress; object: handler; a: value, b: total
  Graphics,            // pluginPictureGraphicsGetter; object: picture, other: graphics
  GraphicsDC,          // REALGraphicsDC; object: graphics
  DrawPicture,         // drawPicturePrimitive; object: source, other: destination
  Violation,           // a broken rule; text says which
};

struct Event {
  EventKind kind = EventKind::Violation;
  std::string service;            // service or platform call name
  HostObject object = nullptr;
  HostObject other = nullptr;
  int32_t a = 0, b = 0, c = 0;
  bool ok = true;
  bool byTest = false;            // made through Host's own methods, not by a plug-in
  std::string text;               // one readable line
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Drops every object, picture, ledger entry and registration and takes the
  // new settings. Loaded modules stay mapped (their routines are no longer known).
  void Reset(const Settings& settings = {});
  // The settings in force; changes take effect for later service calls.
  Settings& Config();

  HostResolver Resolver();

  // Loads a fresh copy of the module (copied to a unique temporary name) so
  // every load runs registration on fresh static data, then calls
  // REALPluginMain with the resolver. A name without a directory or
  // extension goes through PluginPath.
  bool LoadPlugin(const std::string& pathOrName, std::string* error = nullptr);
  // $HPT_PLUGIN_DIR, or the executable's directory, + name + ".so"/".dll".
  std::string PluginPath(const std::string& name);

  // ---- Objects, each made with one reference owned by the caller (the test) ----

  // Depth 1 (colour table black, white), 8 (gray ramp unless given), 24 or 32;
  // width and height at least 1. Anything else gives nil.
  HostObject MakePicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options = {});
  PictureInfo Info(HostObject picture);
  uint8_t* Row(HostObject picture, int32_t storedRow);  // null when out of range or not lockable

  // Four int32 (left, top, right, bottom) / two (x, y) at byte offset 28 when
  // 5 < version < 5.5, else 24; the other bytes of the object hold 0xA5.
  HostObject MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  HostObject MakePoint(int32_t x, int32_t y);

  // An IProgressHandler; GetInterfaceRoutine gives its OnProgress only when offered.
  HostObject MakeProgressHandler(bool offersOnProgress = true);
  const std::vector<std::pair<int32_t, int32_t>>& ProgressCalls(HostObject handler);
  // Called with (value, total) as each OnProgress call arrives.
  void ListenToProgress(HostObject handler, std::function<void(int32_t, int32_t)> listener);

  // An instance of a registered class: zeroed instance data at the offset the
  // host wrote at registration; the class's destructor runs when the last
  // reference goes. nil for an unknown class (or a negative data offset).
  HostObject MakeInstance(const std::string& className);
  uint8_t* InstanceBytes(HostObject instance);

  // Test-side reference changes; EndCall allows for them.
  void Lock(HostObject object);
  void Release(HostObject object);
  int RefCount(HostObject object);       // 0 for freed or unknown objects
  bool Alive(HostObject object);
  size_t LiveObjects();                   // objects not yet freed
  std::string Name(HostObject object);   // "picture#3", "rect#4", "nil"

  // ---- Registration as handed over ----

  struct Method {
    const void* routine = nullptr;
    std::string declaration;
    std::string Name() const;            // the declaration before '('
  };
  struct Property {
    std::string name, type;
    const void* setter = nullptr;
    PropertyDefinition fields{};
  };
  struct Interface {
    InterfaceDefinition* definition = nullptr;  // as handed over (still the plug-in's)
    InterfaceDefinition fields{};                // copy taken at registration
    std::string name;
    std::vector<Method> methods;                 // decoded with entryBytes per entry
    size_t entryBytes = 0;                       // 3 fields below 5.9, 4 from 5.9
    bool tableInImage = false;                   // the method table lies in a loaded module (as built)
  };
  struct Class {
    ClassDefinition* definition = nullptr;       // as handed over; dataOffset written by the host
    ClassDefinition fields{};                    // copy taken before the host wrote dataOffset
    std::string name;
    std::vector<Method> methods;
    std::vector<Property> properties;
    size_t entryBytes = 0;
    bool tableInImage = false;
    int32_t dataOffset = 0;                      // what the host wrote
  };

  int32_t AnnouncedPluginVersion();      // last RegisterPluginVersion value; 0 none
  const std::vector<Method>& Methods();
  const void* FindMethod(const std::string& name);  // by the name before '('; null if none
  template <class Fn>
  Fn MethodAs(const std::string& name) {
    return reinterpret_cast<Fn>(const_cast<void*>(FindMethod(name)));
  }
  const std::vector<Interface>& Interfaces();
  const std::vector<Class>& Classes();
  const Class* FindClass(const std::string& name);
  const void* FindClassMethod(const std::string& className, const std::string& methodName);
  const void* FindSetter(const std::string& className, const std::string& propertyName);

  // ---- Ledger and verifier ----

  const std::vector<Event>& Ledger();
  std::string LedgerText(size_t from = 0);
  size_t Count(EventKind kind, size_t from = 0);
  const std::vector<std::string>& Violations();  // every broken rule since Reset

  // Snapshot before a method call: references, locks, ledger position; also
  // restarts the failNewPictureAt / failGlobalLockAt counts.
  void BeginCall();
  // "" when the call kept every rule; otherwise one line per problem, then
  // the calls the method made. mayChange: pre-existing objects whose
  // reference count may differ afterwards.
  std::string EndCall(HostObject result, std::initializer_list<HostObject> mayChange = {});

 private:
  friend detail::HostState& detail::Current();
  std::unique_ptr<detail::HostState> state_;
};

Host& TheHost();

}  // namespace simhost
