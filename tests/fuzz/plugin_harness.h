// One fuzz input against one deliverable, through its export and the
// simulated host, as the host would drive it: the input chooses the host's
// settings, then a few calls of registered routines with pictures and values
// of its choosing. After every call it checks that the verifier passes, that
// no picture the call was given changed a byte (header, colour table, rows,
// padding), that a result has the shape the rules give, and that every
// progress report lies in 0..total. Any broken rule prints what happened and
// aborts, which the fuzzer records as a finding and a replay as a failure.
//
// The deliverables differ only in their call tables (swivane_calls.cpp,
// foldwick_calls.cpp, huemark_calls.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "host/sim_host.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace fuzzing {

// What the rules let a call return. nil is always allowed (a host failure
// can end any call in nil) unless a shape or the source is the only answer.
struct Expected {
  bool mustBeNil = false;
  HostObject source = nullptr;  // may come back itself, with one more reference
  bool hasShape = false;
  int32_t width = 0, height = 0, depth = 0;
  int32_t slack = 0;  // how far each side may be off

  static Expected Nil() { return {true, nullptr, false, 0, 0, 0, 0}; }
  static Expected Shape(int32_t w, int32_t h, int32_t d) { return {false, nullptr, true, w, h, d, 0}; }
  static Expected SourceItself(HostObject src) { return {false, src, false, 0, 0, 0, 0}; }
  static Expected NothingBack() { return Nil(); }  // routines without a result
};

class PluginHarness {
 public:
  explicit PluginHarness(FuzzBytes& in) : in_(in) {}
  PluginHarness(const PluginHarness&) = delete;
  PluginHarness& operator=(const PluginHarness&) = delete;

  simhost::Host& host = simhost::TheHost();

  // ---- Arguments, owned by the harness until the input ends ----
  HostObject Picture();  // nil, one made before, or a new one
  HostObject Rect();     // nil or a new Rect with chosen fields
  HostObject Point();
  HostObject Progress();                                    // nil, or a handler (offering OnProgress or not)
  HostObject NewInstance(const std::string& class_name);    // nil when the class is not registered
  HostObject KnownInstance(const std::string& class_name);  // nil, or one made by NewInstance
  int32_t Integer();
  double Double();
  HostColor Color();
  HostBoolean Boolean();
  FuzzBytes& Input() { return in_; }

  // The depth a plug-in reads: the header's bit count where it can see one.
  int32_t HeaderDepth(HostObject picture);
  // The width and height descriptions report (a hostile host may declare
  // other sides than it keeps).
  int32_t DescribedWidth(HostObject picture);
  int32_t DescribedHeight(HostObject picture);
  // A picture made so far (or nil when there is none), for re-entry.
  HostObject KnownPicture();
  // Releases the harness's own reference now (mid-call, from a progress
  // handler); never one of the running call's arguments, which a caller holds.
  void Disown(HostObject object);
  // Objects a progress handler changed the references of during the call,
  // and whether it re-entered the plug-in yet (once a call).
  std::vector<HostObject> changedByHandler;
  bool reentered = false;
  // True when the header says rows are stored bottom row first (what a plug-in reads).
  bool BottomUp(HostObject picture);

  // Calls `fn` as the host would, between BeginCall and EndCall, and checks
  // the result against `expected`. mayChange: objects whose references the
  // routine may change. A picture result is kept (and owned) for later calls.
  template <class Fn, class... Args>
  HostObject Call(const char* what, const Expected& expected, std::initializer_list<HostObject> may_change, Fn fn,
                  Args... args) {
    if (!fn) return nullptr;  // not registered on this host
    arguments_.clear();
    (NoteArgument(args), ...);
    Before(what);
    HostObject result = nullptr;
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, Args...>>)
      fn(args...);
    else
      result = fn(args...);
    After(result, expected, may_change);
    return result;
  }

  // Releases everything the harness owns and checks that nothing stayed alive.
  void Finish();

  // Prints why and what the host saw, then aborts.
  [[noreturn]] void Fail(const std::string& why);

  // Instance bookkeeping for the PageCurlParams background: the picture an
  // instance holds, so a setter may change exactly its references.
  std::map<HostObject, HostObject> heldBackground;
  std::map<HostObject, std::pair<int32_t, int32_t>> declaredSides;

 private:
  struct PictureBytes {
    HostObject picture = nullptr;
    std::vector<uint8_t> header, colors, rows;
  };

  HostObject MakePicture();
  void NoteArgument(HostObject object) { arguments_.push_back(object); }
  template <class T>
  void NoteArgument(const T&) {}
  void Own(HostObject object) { owned_.push_back(object); }
  PictureBytes Capture(HostObject picture);
  void Before(const char* what);
  void After(HostObject result, const Expected& expected, std::initializer_list<HostObject> may_change);
  void CheckProgress();

  FuzzBytes& in_;
  std::string call_;                   // the routine being called, for messages
  std::vector<HostObject> owned_;      // one reference each, released by Finish
  std::vector<HostObject> arguments_;  // of the call running: the caller holds them throughout
  std::vector<HostObject> pictures_, handlers_;
  std::vector<std::pair<std::string, HostObject>> instances_;
  std::map<HostObject, size_t> progressSeen_;
  std::vector<PictureBytes> before_;
};

// A deliverable's routines as the fuzzer may call them: each reads its
// arguments through the harness and makes one call (or none, when the
// routine is not registered on the chosen host).
struct Routine {
  const char* name;
  void (*call)(PluginHarness& h);
};
struct CallTable {
  const char* plugin;
  const Routine* routines;
  size_t count;
  // What a progress handler does when it re-enters the plug-in in the middle
  // of a call: one raw call, its result released at once.
  void (*reenter)(PluginHarness& h);
};
extern const CallTable kSwivaneCalls;
extern const CallTable kFoldwickCalls;
extern const CallTable kHuemarkCalls;

// How each input gets its plug-in after the host was reset: a fresh copy (as
// the tests load it) or, for long fuzzing runs, one image reset in place.
class PluginLoader {
 public:
  virtual ~PluginLoader() = default;
  virtual bool Start(const std::string& plugin, std::string* error) = 0;
  virtual void End() {}  // the input's calls are done and the host is reset
};
class FreshCopyLoader : public PluginLoader {
 public:
  bool Start(const std::string& plugin, std::string* error) override;
};

// Runs one input: chooses the host, loads the plug-in, makes up to four calls.
void RunPluginInput(const CallTable& table, PluginLoader& loader, const uint8_t* data, size_t size);

}  // namespace fuzzing
