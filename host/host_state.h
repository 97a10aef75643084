// Inside the simulated host: object records, picture storage, the ledger and
// the verifier's snapshot. Host (sim_host.h) is a thin front for HostState;
// the service routines (services.cpp) call into it through Current().
//
// HostState's work is split by job: objects and picture storage
// (pictures.cpp), registration, references and the lock services
// (service_calls.cpp), the plug-ins' platform calls (platform_calls.cpp), the
// ledger and verifier (verifier.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_records.h"
#include "host/platform.h"

namespace simhost::detail {

struct HostState;
HostState& Current();  // the one host's state (sim_host.cpp)

// Ledger text.
std::string Hex(uintptr_t value);
std::string Num(long long value);
std::string Times(int n);  // "1 time", "2 times"
std::string Refs(int n);   // "1 reference", "2 references"

size_t RowBytes(int32_t width, int32_t depth);
bool ValidDepth(int32_t depth);

enum class ObjectKind { Picture, Rect, Point, Progress, Instance, Graphics };

// A picture's rows (colorCount is the table's size even while colors is
// null), its storage and the locks held on it.
struct PictureData : StoredRows {
  Storage storage = Storage::Memory;
  bool kindZero = false;
  int32_t memoryKind = 1;
  platform::Movable movable;
  platform::Section section;
  std::vector<RGBQUAD> sectionColors;  // the host's copy of a section's colour table
  BITMAPINFOHEADER* header = nullptr;  // in the packed bitmap, or section.header
  int descLocks = 0;                   // description locks held
  int memLocks = 0;                    // native: the plug-ins' GlobalLocks held
  int sampledLocks = 0;                // Windows: memory locks seen at the last description event
  int untakenPlainLocks = 0;           // lockPictureDescription calls that took no lock (declined, switched off):
                                       // the plug-ins do not read that answer, so an unlock may follow each

  // What the plug-ins are told (PictureOptions' hostile fields).
  std::optional<int32_t> reportedKind, declaredWidth, declaredHeight, declaredDepth;
  bool declineLock = false;
  bool lockFillsNothing = false;
  bool failGetObject = false;
  bool noPixelAddress = false;

  int32_t Kind() const {
    if (kindZero) return 0;
    if (reportedKind) return *reportedKind;
    return storage == Storage::Section ? kStorageSection : memoryKind;
  }
  // Whether the kind reported names the storage's own kind of handle: a
  // platform call on a handle the host misnamed fails without blaming the plug-in.
  bool KindIsTrue() const { return (Kind() == kStorageSection) == (storage == Storage::Section); }
  uint32_t Handle() const { return storage == Storage::Section ? section.handle : movable.handle; }
};

struct ObjectRecord {
  ObjectKind kind = ObjectKind::Picture;
  int serial = 0;
  std::string label;   // "picture#3"
  std::string origin;  // who made it: "test", "newPicture", ...
  bool madeByTest = false;
  int refs = 1;
  bool alive = true;
  std::unique_ptr<uint8_t[]> bytes;  // the object's memory; its address is the HostObject
  size_t size = 0;
  int testDelta = 0;  // test-side reference changes since BeginCall

  PictureData picture;                                     // Picture
  bool offersOnProgress = false;                           // Progress
  std::vector<std::pair<int32_t, int32_t>> progressCalls;  // Progress
  std::function<void(int32_t, int32_t)> progressListener;  // Progress
  size_t classIndex = 0;                                   // Instance
  int32_t dataOffset = 0;                                  // Instance
  ObjectRecord* target = nullptr;                          // Graphics: the picture drawn into
  uint64_t dcToken = 0;                                    // Graphics: its address is the drawing handle

  HostObject Object() const { return reinterpret_cast<HostObject>(bytes.get()); }
};

// A picture's layout once the settings' defaults are applied to its options.
struct PictureShape {
  Storage storage = Storage::Memory;
  bool topDown = false;
  uint32_t extraRowBytes = 0;
  uint8_t fill = 0;
};

struct CallSnapshot {
  bool active = false;
  size_t ledgerFrom = 0;
  size_t violationsFrom = 0;
  int serialFrom = 0;  // objects with a larger serial were made during the call
  std::map<ObjectRecord*, int> refs;
  std::map<ObjectRecord*, int> descLocks;
  std::map<ObjectRecord*, int> memLocks;
};

struct HostState {
  Settings settings;
  std::vector<std::unique_ptr<ObjectRecord>> records;  // creation order, dead ones kept until Reset
  std::unordered_map<const void*, ObjectRecord*> byAddress;
  std::unordered_map<uintptr_t, ObjectRecord*> byHandle;
  std::unordered_map<const void*, ObjectRecord*> byBlock;  // packed bitmap address -> picture
  std::unordered_map<const void*, ObjectRecord*> byDC;
  int nextSerial = 1;

  std::vector<Event> ledger;
  std::vector<std::string> violations;
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredInterface> interfaces;
  std::vector<RegisteredClass> classes;
  int32_t announcedVersion = 0;
  int newPictureCalls = 0;
  int globalLockCalls = 0;
  int failableCalls = 0;                       // calls that could have failed, counted like newPictureCalls
  std::vector<platform::Movable> spareBlocks;  // freed movable memory kept for reuse (recycleStorage)
  CallSnapshot call;
  double serviceMs = 0;  // time inside the services (timeServices)

  ~HostState();
  void Clear();         // everything
  void ClearObjects();  // everything but what plug-ins registered

  // ---- Objects and picture storage (pictures.cpp) ----
  ObjectRecord* Find(HostObject object);
  ObjectRecord* NewRecord(ObjectKind kind, size_t bytes, const std::string& label, const std::string& origin);
  // The one place a picture's layout comes from: options over the settings.
  PictureShape ShapeOf(const PictureOptions& options) const;
  // Nil for a size or depth the host does not make.
  ObjectRecord* NewPicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options,
                           const std::string& origin);
  void Destroy(ObjectRecord* rec);
  std::string Label(HostObject object);
  int MemoryLocks(const ObjectRecord& rec) const;
  void FreeStorage(PictureData& pic);
  // Counts one failable call that is about to succeed; true when it is the
  // one Settings::failCallAt makes fail.
  bool FailThisCall();
  // Objects the test makes, each with the one reference the test owns.
  ObjectRecord* NewTestObject(ObjectKind kind, size_t bytes, const std::string& label);
  HostObject MakeFieldObject(ObjectKind kind, const char* label, std::initializer_list<int32_t> fields);
  HostObject MakeInstance(const std::string& class_name);
  // The picture services.
  HostObject NewPictureService(int32_t width, int32_t height, int32_t depth);
  HostObject BuildPictureFromDIB(void* packed, int32_t zero);
  HostObject PictureGraphics(HostObject picture);
  void* GraphicsDC(HostObject graphics);
  void DrawPicture(void* dc, HostObject picture, const DrawBounds* bounds, int32_t zero);

  // ---- Registration, references and lock services (service_calls.cpp) ----
  void* Resolve(const char* name);
  // True (and written down) when a routine handed out earlier is called
  // while its service is switched off.
  bool SwitchedOff(const char* service);
  // A lockPictureDescription call that took no lock: the plug-in does not
  // read its answer, so its unlock afterwards is allowed for.
  void UntakenPlainLock(HostObject picture);
  void RegisterPluginVersion(int32_t version);
  void RegisterMethodDefinition(MethodDefinition* def);
  void RegisterInterfaceDefinition(InterfaceDefinition* def);
  void RegisterClassDefinition(ClassDefinition* def);
  const RegisteredClass* FindClass(const std::string& name) const;  // the latest of that name
  void* InterfaceRoutine(HostObject object, const char* iface, const char* method);
  void PluginRetain(HostObject object);
  void PluginRelease(HostObject object);
  void TestRetain(HostObject object);   // Host::Lock
  void TestRelease(HostObject object);  // Host::Release
  HostBoolean LockDescription(const char* service, HostObject picture, PictureDescription* desc, int32_t asked_kind);
  void UnlockDescription(HostObject picture);
  void OnProgress(HostObject handler, int32_t value, int32_t total);

  // ---- The plug-ins' platform calls (platform_calls.cpp) ----
  ObjectRecord* PictureOfHandle(uintptr_t handle, const std::string& what);  // a violation naming `what` if none
  void* GlobalLockCall(uintptr_t handle);
  int GlobalUnlockCall(uintptr_t handle);
  int GetObjectCall(uintptr_t handle, int size, void* out);
  // Windows: memory-lock pairing through the system's lock count.
  void SampleMemoryLocks(ObjectRecord* rec, bool description_about_to_lock);

  // ---- Ledger and verifier (verifier.cpp) ----
  Event& Record(EventKind kind, const std::string& service, std::string text);
  void Violation(const std::string& what);
  void BeginCall();
  std::string EndCall(HostObject result, std::initializer_list<HostObject> may_change);
};

// Adds the time until it goes out of scope to serviceMs when timeServices is
// set; every service routine and platform call the host answers starts with one.
class ServiceTimer {
 public:
  ServiceTimer() : state_(Current()), on_(state_.settings.timeServices) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~ServiceTimer() {
    if (on_)
      state_.serviceMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }
  ServiceTimer(const ServiceTimer&) = delete;
  ServiceTimer& operator=(const ServiceTimer&) = delete;

 private:
  HostState& state_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

// The service table, the resolver and the routine handed out for OnProgress
// (services.cpp).
void* ServiceRoutine(const std::string& name);  // null for a name the host has no service for
void* RB_CALL ResolveService(const char* name);
extern const OnProgressFn kProgressRecorder;

// Drawing with colour conversion (draw.cpp).
// Draws src scaled (nearest pixel) into the rectangle of dst given in image
// coordinates (top row 0), clipped to dst.
void DrawRows(const StoredRows& src, const StoredRows& dst, int32_t top, int32_t left, int32_t bottom, int32_t right);
// Copies the image of src into dst of the same size and depth, row by row in
// image order (either may be stored top row first).
void CopyImageRows(const StoredRows& src, const StoredRows& dst);

}  // namespace simhost::detail
