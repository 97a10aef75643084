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
// On Windows, then: a GlobalLock failure comes only from a discarded block
// (PictureOptions::unlockable), GetObjectA cannot be made to fail, a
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
#include <string>
#include <utility>
#include <vector>

#include "frame/host_abi.h"
#include "host/host_records.h"

namespace simhost {

namespace detail {
struct HostState;
HostState& Current();
}  // namespace detail

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Drops every object, picture, ledger entry and registration and takes the
  // new settings. Loaded modules stay mapped (their routines are no longer known).
  void Reset(const Settings& settings = {});
  // The same, but what loaded plug-ins registered stays known, so their
  // routines serve again without a fresh load. The plug-ins keep what they
  // read at load: the version, and the three services they resolve once
  // (REALLockObject, REALUnlockObject, REALLockPictureDescription).
  void ResetObjects(const Settings& settings = {});
  // The settings in force; changes take effect for later service calls.
  Settings& Config();

  HostResolver Resolver();

  // Loads a fresh copy of the module (copied to a unique temporary name) so
  // every load runs registration on fresh static data, then calls
  // REALPluginMain with the resolver. A name without a directory or
  // extension goes through PluginPath.
  bool LoadPlugin(const std::string& path_or_name, std::string* error = nullptr);
  // $HPT_PLUGIN_DIR, or the executable's directory, + name + ".so"/".dll".
  std::string PluginPath(const std::string& name);
  // The file LoadPlugin loads for `path_or_name`: a bare name's PluginPath,
  // anything else as it stands.
  std::string PluginFile(const std::string& path_or_name);

  // ---- Objects, each made with one reference owned by the caller (the test) ----

  // Depth 1 (colour table black, white), 8 (gray ramp unless given), 24 or 32;
  // width and height at least 1. Anything else gives nil.
  HostObject MakePicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options = {});
  PictureInfo Info(HostObject picture);
  uint8_t* Row(HostObject picture, int32_t stored_row);  // null when out of range or not lockable

  // Four int32 (left, top, right, bottom) / two (x, y) at byte offset 28 when
  // 5 < version < 5.5, else 24; the other bytes of the object hold 0xA5.
  HostObject MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  HostObject MakePoint(int32_t x, int32_t y);

  // An IProgressHandler; GetInterfaceRoutine gives its OnProgress only when offered.
  HostObject MakeProgressHandler(bool offers_on_progress = true);
  const std::vector<std::pair<int32_t, int32_t>>& ProgressCalls(HostObject handler);
  // Called with (value, total) as each OnProgress call arrives.
  void ListenToProgress(HostObject handler, std::function<void(int32_t, int32_t)> listener);

  // An instance of a registered class: zeroed instance data at the offset the
  // host wrote at registration; the class's destructor runs when the last
  // reference goes. nil for an unknown class (or a negative data offset).
  HostObject MakeInstance(const std::string& class_name);
  uint8_t* InstanceBytes(HostObject instance);

  // Test-side reference changes; EndCall allows for them.
  void Lock(HostObject object);
  void Release(HostObject object);
  int RefCount(HostObject object);  // 0 for freed or unknown objects
  bool Alive(HostObject object);
  size_t LiveObjects();                 // objects not yet freed
  std::string Name(HostObject object);  // "picture#3", "rect#4", "nil"

  // ---- Registration as handed over ----

  using Method = RegisteredMethod;
  using Property = RegisteredProperty;
  using Interface = RegisteredInterface;
  using Class = RegisteredClass;

  int32_t AnnouncedPluginVersion();  // last RegisterPluginVersion value; 0 none
  const std::vector<Method>& Methods();
  const void* FindMethod(const std::string& name);  // by the name before '('; null if none
  template <class Fn>
  Fn MethodAs(const std::string& name) {
    return reinterpret_cast<Fn>(const_cast<void*>(FindMethod(name)));
  }
  const std::vector<Interface>& Interfaces();
  const std::vector<Class>& Classes();
  const Class* FindClass(const std::string& name);
  const void* FindClassMethod(const std::string& class_name, const std::string& method_name);
  const void* FindSetter(const std::string& class_name, const std::string& property_name);

  // ---- Ledger and verifier ----

  const std::vector<Event>& Ledger();
  std::string LedgerText(size_t from = 0);
  size_t Count(EventKind kind, size_t from = 0);
  const std::vector<std::string>& Violations();  // every broken rule since Reset

  // Snapshot before a method call: references, locks, ledger position; also
  // restarts the failNewPictureAt / failGlobalLockAt / failCallAt counts.
  void BeginCall();
  // Host calls since BeginCall (or Reset) that could have failed and were
  // about to succeed, as Settings::failCallAt counts them: newPicture, either
  // description lock, GlobalLock and GetObjectA (native only),
  // REALBuildPictureFromDIB, GetInterfaceRoutine (when it has a routine),
  // pluginPictureGraphicsGetter, REALGraphicsDC and drawPicturePrimitive.
  int FailableCalls();
  // "" when the call kept every rule; otherwise one line per problem, then
  // the calls the method made. mayChange: pre-existing objects whose
  // reference count may differ afterwards.
  std::string EndCall(HostObject result, std::initializer_list<HostObject> may_change = {});

  // Milliseconds spent inside the host's services and platform calls since
  // Reset, while Settings::timeServices is set.
  double ServiceMilliseconds();

 private:
  friend detail::HostState& detail::Current();
  std::unique_ptr<detail::HostState> state_;
};

Host& TheHost();

}  // namespace simhost
