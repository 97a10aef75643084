// Every failable host call failed in turn. Each method runs once on a
// representative input to count the host calls that could fail (newPicture,
// description locks, GlobalLock, GetObjectA, REALBuildPictureFromDIB,
// GetInterfaceRoutine, the graphics services); then once more per call with
// exactly that one failing; then, on movable memory, once per picture with
// its block discarded (the one GlobalLock failure the system's own GlobalLock
// can be given). Every run must give nil or a result of the clean run's size
// and depth, keep the release rules, and leave no object alive once the test
// lets go of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "tests/support/crash_note.h"
#include "tests/support/host_legs.h"
#include "tests/support/method_types.h"
#include "tests/support/plugin_test.h"

namespace {

using simhost::Storage;

class FaultRun;
// One method on one input; it makes its inputs through the run and calls
// the method through FaultRun::Call.
struct Scenario {
  std::string plugin;
  std::string method;
  std::string input;
  std::function<HostObject(FaultRun&)> body;
  bool givesNewPictureAsIs = false;  // returns newPicture's result unlocked and unchecked, as the host gave it
};

// The state of one run: which failure is injected, the objects the test
// made, and what the verifier said about the call.
class FaultRun {
 public:
  // aimed: the options the input picture in slot aimedSlot is made with.
  FaultRun(simhost::Host& host, int fail_at, int aimed_slot = -1, const simhost::PictureOptions* aimed = nullptr,
           bool nested = false)
      : host_(host), failAt_(fail_at), aimedSlot_(aimed_slot), aimed_(aimed), nested_(nested) {}

  // A picture with a pattern in every pixel byte, made with the aimed
  // options when its slot is the aimed one.
  HostObject Picture(int32_t width, int32_t height, int32_t depth) {
    const bool aimed = slots_++ == aimedSlot_ && aimed_;
    HostObject p = Keep(host_.MakePicture(width, height, depth, aimed ? *aimed_ : simhost::PictureOptions{}));
    const simhost::PictureInfo info = host_.Info(p);
    const size_t row_bytes = (static_cast<size_t>(width) * depth + 7) / 8;
    for (int32_t r = 0; info.rows && r < height; ++r)
      for (size_t i = 0; i < row_bytes; ++i) host_.Row(p, r)[i] = static_cast<uint8_t>(r * 37 + i * 11 + 5);
    return p;
  }
  HostObject Progress() { return Keep(host_.MakeProgressHandler()); }
  HostObject Point(int32_t x, int32_t y) { return Keep(host_.MakePoint(x, y)); }
  // A constructed PageCurlParams holding a progress handler and, when given, a background picture.
  HostObject Params(HostObject background) {
    HostObject params = Keep(host_.MakeInstance("PageCurlParams"));
    const auto init =
        reinterpret_cast<InitParamsFn>(const_cast<void*>(host_.FindClassMethod("PageCurlParams", "PageCurlParams")));
    if (!params || !init || !BackgroundSetter()) {
      ADD_FAILURE() << "PageCurlParams not registered";
      return nullptr;
    }
    init(params, 0.6, 0, nullptr, Progress());
    if (background) SetBackground(params, background);
    return params;
  }
  // The params' BackgroundPicture property set to `picture` (nil allowed).
  void SetBackground(HostObject params, HostObject picture) { BackgroundSetter()(params, 0, picture); }
  template <class Fn>
  Fn Method(const std::string& name) {
    return host_.MethodAs<Fn>(name);
  }

  // The method call itself, the only part whose host calls may fail.
  template <class Fn, class... Args>
  HostObject Call(Fn fn, Args... args) {
    if (!fn) {
      ADD_FAILURE() << "method not registered";
      return nullptr;
    }
    if (nested_) return fn(args...);  // inside another call, which the verifier judges as a whole
    host_.Config().failCallAt = failAt_;
    host_.BeginCall();
    HostObject result = fn(args...);
    failable_ = host_.FailableCalls();
    verdict_ = host_.EndCall(result);
    host_.Config().failCallAt = 0;
    return result;
  }

  // Lets go of the result and of every object the test made, newest first.
  void ReleaseAll(HostObject result) {
    if (result) host_.Release(result);
    for (size_t i = made_.size(); i-- > 0;) host_.Release(made_[i]);
  }

  int slots() const { return slots_; }
  int failable() const { return failable_; }
  const std::string& verdict() const { return verdict_; }

 private:
  HostObject Keep(HostObject o) {
    if (o) made_.push_back(o);
    return o;
  }
  ObjectSetterFn BackgroundSetter() const {
    return reinterpret_cast<ObjectSetterFn>(const_cast<void*>(host_.FindSetter("PageCurlParams", "BackgroundPicture")));
  }

  simhost::Host& host_;
  int failAt_;
  int aimedSlot_;
  const simhost::PictureOptions* aimed_;
  bool nested_;
  int slots_ = 0;
  int failable_ = 0;
  std::string verdict_;
  std::vector<HostObject> made_;
};

// The plug-ins' GlobalLock and GetObjectA are the host's own natively, the system's on Windows.
constexpr bool kNativeCalls = simhost::platform::kHostSeesPlatformCalls;

struct Shape {
  bool nil = true;
  int32_t width = 0, height = 0, depth = 0;
};

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> out;
  const int32_t k_depths[] = {1, 8, 24, 32};
  for (int32_t depth : k_depths) {
    const std::string d = std::to_string(depth) + "-bit";
    for (double angle : {30.0, 90.0})
      out.push_back({"Swivane", "RotatePicture", d + ", " + std::to_string(static_cast<int>(angle)) + " degrees",
                     [depth, angle](FaultRun& r) {
                       HostObject src = r.Picture(7, 5, depth);
                       return r.Call(r.Method<RotateFn>("RotatePicture"), src, angle, HostColor{0x102030}, 0,
                                     r.Progress());
                     }});
    for (const char* flip : {"FlipHorizontal", "FlipVertical"})
      out.push_back({"Swivane", flip, d, [depth, flip](FaultRun& r) {
                       HostObject src = r.Picture(7, 5, depth);
                       return r.Call(r.Method<FlipFn>(flip), src, r.Progress());
                     }});
    out.push_back({"Foldwick", "PageCurl", d + ", no params", [depth](FaultRun& r) {
                     HostObject src = r.Picture(12, 9, depth);
                     return r.Call(r.Method<PageCurlFn>("PageCurl"), src, 1, static_cast<HostObject>(nullptr));
                   }});
    out.push_back({"Foldwick", "PageCurl", d + ", params with background and progress", [depth](FaultRun& r) {
                     HostObject src = r.Picture(12, 9, depth);
                     HostObject params = r.Params(r.Picture(12, 9, 32));
                     return r.Call(r.Method<PageCurlFn>("PageCurl"), src, 2, params);
                   }});
    for (bool masked : {false, true}) {
      const std::string in = d + (masked ? ", mask" : ", no mask");
      auto mask = [masked](FaultRun& r) { return masked ? r.Picture(6, 4, 1) : nullptr; };
      out.push_back({"Huemark", "InvertPicture", in, [depth, mask](FaultRun& r) {
                       HostObject p = r.Picture(6, 4, depth);
                       HostObject m = mask(r);
                       return r.Call(r.Method<InvertFn>("InvertPicture"), p, m, r.Progress());
                     }});
      for (const char* effect : {"GrayScale", "Brightness", "Contrast"})
        out.push_back({"Huemark", effect, in, [depth, mask, effect](FaultRun& r) {
                         HostObject src = r.Picture(6, 4, depth);
                         HostObject m = mask(r);
                         return r.Call(r.Method<ValueEffectFn>(effect), src, 40, m, r.Progress());
                       }});
      out.push_back({"Huemark", "ColorFilter", in, [depth, mask](FaultRun& r) {
                       HostObject src = r.Picture(6, 4, depth);
                       HostObject m = mask(r);
                       return r.Call(r.Method<ColorFilterFn>("ColorFilter"), src, 10, -20, 300, m, r.Progress());
                     }});
      out.push_back({"Huemark", "Blend", in + ", fill placed", [depth, mask](FaultRun& r) {
                       HostObject src = r.Picture(6, 4, depth);
                       HostObject fill = r.Picture(4, 3, 32);
                       HostObject m = mask(r);
                       return r.Call(r.Method<BlendFn>("Blend"), src, fill, 0.5, m, r.Point(1, 1), r.Point(4, 3),
                                     r.Progress());
                     }});
    }
    for (int32_t to : k_depths)
      out.push_back({"Huemark", "EnsurePictureBits", d + " to " + std::to_string(to),
                     [depth, to](FaultRun& r) {
                       HostObject src = r.Picture(6, 4, depth);
                       return r.Call(r.Method<EnsureBitsFn>("EnsurePictureBits"), src, to);
                     },
                     true});
    out.push_back({"Huemark", "EnsurePictureCompatible", d,
                   [depth](FaultRun& r) {
                     HostObject src = r.Picture(6, 4, depth);
                     return r.Call(r.Method<EnsureCompatibleFn>("EnsurePictureCompatible"), src);
                   },
                   true});
  }
  return out;
}

// Figures for the summary line.
struct Tally {
  std::vector<std::string> methods;
  size_t scenarios = 0;
  size_t failurePoints = 0;
  size_t lies = 0;
};
Tally& Totals() {
  static Tally tally;
  return tally;
}

class FaultInjectionTest : public PluginTest, public testing::WithParamInterface<Leg> {
 protected:
  // Runs fn(scenario, its name) for every scenario, with its deliverable
  // loaded on this leg (once per deliverable: runs reset only the objects).
  template <class Fn>
  void ForEachScenario(Fn fn) {
    std::string loaded;
    for (const Scenario& s : AllScenarios()) {
      if (s.plugin != loaded) {
        simhost::Settings settings;
        settings.fillByte = 0x5A;
        Load(s.plugin, GetParam().Apply(settings));
        loaded = s.plugin;
      }
      fn(s, s.plugin + " " + s.method + " (" + s.input + ")");
    }
  }

  // One run of a scenario; its result's shape, after the checks every run
  // must pass. aimed: the options of input picture `slot`, or of every
  // picture newPicture makes when slot is kResults.
  static constexpr int kResults = -2;
  Shape RunOnce(const Scenario& s, int fail_at, int slot, const simhost::PictureOptions* aimed, int* failable,
                int* slots, const std::string& what) {
    simhost::Settings settings = host.Config();
    settings.newPicture = slot == kResults && aimed ? *aimed : simhost::PictureOptions{};
    host.ResetObjects(settings);
    const CrashNote note(what);
    FaultRun run(host, fail_at, slot, aimed);
    HostObject result = s.body(run);
    EXPECT_EQ(run.verdict(), "") << what;
    Shape shape;
    if (result) {
      const simhost::PictureInfo info = host.Info(result);
      shape = Shape{false, info.width, info.height, info.depth};
    }
    run.ReleaseAll(result);
    EXPECT_EQ(host.LiveObjects(), 0u) << what << ": objects left alive once the test let go of its own";
    EXPECT_TRUE(host.Violations().empty()) << what << ": " << (host.Violations().empty() ? "" : host.Violations()[0]);
    if (failable) *failable = run.failable();
    if (slots) *slots = run.slots();
    return shape;
  }

  static std::string SlotName(int slot) {
    return slot == kResults ? std::string("newPicture's results") : "input " + std::to_string(slot + 1);
  }

  void ExpectSurvived(const Shape& clean, const Shape& got, const std::string& what) {
    if (got.nil) return;
    EXPECT_FALSE(clean.nil) << what << ": a result where the clean run gave nil";
    EXPECT_EQ(got.width, clean.width) << what;
    EXPECT_EQ(got.height, clean.height) << what;
    EXPECT_EQ(got.depth, clean.depth) << what;
  }
};

TEST_P(FaultInjectionTest, EveryFailableHostCallFailedInTurn) {
  const bool memory = !GetParam().Section();
  ForEachScenario([&](const Scenario& s, const std::string& name) {
    int n = 0, slots = 0;
    const Shape clean = RunOnce(s, 0, -1, nullptr, &n, &slots, name + ", clean run");
    for (int k = 1; k <= n; ++k) {
      int reached = 0;
      const std::string what = name + ", failing failable call " + std::to_string(k) + " of " + std::to_string(n);
      ExpectSurvived(clean, RunOnce(s, k, -1, nullptr, &reached, nullptr, what), what);
      EXPECT_GE(reached, k) << what << ": the failure was not reached";
    }
    // Discarded blocks: each input picture in turn, then newPicture's results.
    const int discards = memory ? slots + 1 : 0;
    const simhost::PictureOptions discarded{.unlockable = true};
    for (int slot = 0; slot < discards; ++slot) {
      const bool results = slot == slots;
      const std::string what = name + ", discarded block of " + SlotName(results ? kResults : slot);
      ExpectSurvived(clean, RunOnce(s, 0, results ? kResults : slot, &discarded, nullptr, nullptr, what), what);
    }
    Tally& t = Totals();
    const std::string method = s.plugin + "." + s.method;
    if (std::find(t.methods.begin(), t.methods.end(), method) == t.methods.end()) t.methods.push_back(method);
    ++t.scenarios;
    t.failurePoints += static_cast<size_t>(n + discards);
  });
}

// A host that gives newPicture's caller another picture than asked, or lies
// about one picture at a time (an input, or newPicture's results): descriptions whose size or depth disagree with the
// storage, a misnamed storage kind, locks that decline or fill nothing, GetObjectA failing or giving no pixel address.
// Whatever the method gives, it keeps the release rules and reads nothing outside the storage (the sanitizers watch).
TEST_P(FaultInjectionTest, APictureDescribedFalselyAtATime) {
  struct Lie {
    const char* what;
    simhost::PictureOptions options;
    bool nativeOnly;  // the lie sends the plug-in to the system's GlobalLock or GetObjectA with a wrong handle
  };
  const Lie lies[] = {
      {"declared width 0", {.declaredWidth = 0}, false},
      {"declared width -3", {.declaredWidth = -3}, false},
      {"declared width 2^30", {.declaredWidth = 1 << 30}, false},
      {"declared height 0", {.declaredHeight = 0}, false},
      {"declared height 2^30", {.declaredHeight = 1 << 30}, false},
      {"declared width and height +1", {.declaredWidth = 13, .declaredHeight = 10}, false},
      {"declared depth 1", {.declaredDepth = 1}, false},
      {"declared depth 32", {.declaredDepth = 32}, false},
      {"huge size, no storage", {.kindZero = true, .declaredWidth = INT32_MAX, .declaredHeight = INT32_MAX}, false},
      {"a lock that fills nothing", {.lockFillsNothing = true}, false},
      {"both locks declined", {.declineLock = true}, false},
      {"movable memory named kind 7", {.storage = Storage::Memory, .kind = kStorageSection}, true},
      {"a section named kind 1", {.storage = Storage::Section, .kind = 1}, true},
      {"GetObjectA fails", {.storage = Storage::Section, .failGetObject = true}, true},
      {"GetObjectA gives no pixel address", {.storage = Storage::Section, .noPixelAddress = true}, true},
  };
  // newPicture giving another picture than asked.
  struct Other {
    const char* what;
    int32_t width, height, depth;
    bool otherStorage;
  };
  const Other others[] = {
      {"wider", 50, 0, 0, false}, {"narrower", 1, 0, 0, false}, {"taller", 0, 50, 0, false},
      {"1-bit", 0, 0, 1, false},  {"32-bit", 0, 0, 32, false},  {"in the other storage", 0, 0, 0, true},
  };
  ForEachScenario([&](const Scenario& s, const std::string& name) {
    int slots = 0;
    const Shape clean = RunOnce(s, 0, -1, nullptr, nullptr, &slots, name + ", clean run");
    for (const Other& o : others) {
      simhost::Settings& config = host.Config();
      config.newPictureWidth = o.width;
      config.newPictureHeight = o.height;
      config.newPictureDepth = o.depth;
      const simhost::PictureOptions storage{.storage = GetParam().Section() ? Storage::Memory : Storage::Section};
      const std::string what = name + ", newPicture gives a picture " + o.what;
      const Shape got = RunOnce(s, 0, kResults, o.otherStorage ? &storage : nullptr, nullptr, nullptr, what);
      const Shape given{false, o.width ? o.width : clean.width, o.height ? o.height : clean.height,
                        o.depth ? o.depth : clean.depth};
      if (!(s.givesNewPictureAsIs && !clean.nil && got.width == given.width && got.height == given.height &&
            got.depth == given.depth))
        ExpectSurvived(clean, got, what);
      config.newPictureWidth = config.newPictureHeight = config.newPictureDepth = 0;
      ++Totals().lies;
    }
    for (int slot = -1; slot < slots; ++slot) {
      for (const Lie& lie : lies) {
        if (lie.nativeOnly && !kNativeCalls) continue;
        const int aimed = slot < 0 ? kResults : slot;
        RunOnce(s, 0, aimed, &lie.options, nullptr, nullptr, name + ", " + lie.what + " for " + SlotName(aimed));
        ++Totals().lies;
      }
    }
  });
}

// A progress handler that runs the same method again, on inputs of its own,
// from inside the first progress report: the outer call must still give
// exactly the pixels it gives alone.
TEST_P(FaultInjectionTest, AProgressHandlerReentersTheMethod) {
  ForEachScenario([&](const Scenario& s, const std::string& name) {
    host.ResetObjects(host.Config());
    const CrashNote alone_note(name + ", alone");
    FaultRun alone(host, 0, -1);
    HostObject expected = s.body(alone);
    const std::vector<uint8_t> pixels = expected ? Pixels(expected) : std::vector<uint8_t>{};
    const bool reports = host.Count(simhost::EventKind::Progress) > 0;
    alone.ReleaseAll(expected);

    host.ResetObjects(host.Config());
    const CrashNote note(name + ", re-entered from its first progress report");
    bool reentered = false;
    host.Config().onProgress = [&](HostObject, int32_t, int32_t) {
      if (reentered) return;
      reentered = true;
      FaultRun inner(host, 0, -1, nullptr, true);
      inner.ReleaseAll(s.body(inner));
    };
    FaultRun outer(host, 0, -1);
    HostObject result = s.body(outer);
    host.Config().onProgress = nullptr;
    EXPECT_EQ(outer.verdict(), "") << name;
    EXPECT_EQ(result != nullptr, expected != nullptr) << name;
    if (result) {
      EXPECT_EQ(Pixels(result), pixels) << name;
    }
    outer.ReleaseAll(result);
    EXPECT_EQ(host.LiveObjects(), 0u) << name;
    EXPECT_TRUE(host.Violations().empty()) << name;
    EXPECT_EQ(reentered, reports) << name << ": re-entered exactly where the method reports progress";
  });
}

// A progress handler that takes the background picture away from the
// params in the middle of PageCurl, so its last reference goes while the
// curl may still be reading it.
class ReentryTest : public PluginTest, public testing::WithParamInterface<double> {};

TEST_P(ReentryTest, AProgressHandlerDropsTheBackgroundMidCurl) {
  simhost::Settings settings;
  settings.version = GetParam();  // PageCurl reads movable memory only
  Load("Foldwick", settings);
  FaultRun run(host, 0, -1);
  HostObject src = run.Picture(12, 9, 32);
  HostObject background = host.MakePicture(12, 9, 32);
  HostObject params = run.Params(background);
  host.Release(background);  // the params hold the only reference now
  host.Config().onProgress = [&](HostObject, int32_t, int32_t) {
    if (host.Alive(background)) run.SetBackground(params, nullptr);
  };
  host.BeginCall();
  HostObject result = run.Method<PageCurlFn>("PageCurl")(src, 1, params);
  const std::string verdict = host.EndCall(result, {background});
  host.Config().onProgress = nullptr;
  EXPECT_EQ(verdict, "");
  EXPECT_FALSE(host.Alive(background)) << "the handler's change let the picture go";
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Info(result).width, 12);
  run.ReleaseAll(result);
  EXPECT_EQ(host.LiveObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Legs, FaultInjectionTest, testing::ValuesIn(kLegs), LegName);
INSTANTIATE_TEST_SUITE_P(Versions, ReentryTest, testing::Values(4.5, 5.9));

// The figure for the record, printed once every leg has run.
class Summary : public testing::Environment {
 public:
  void TearDown() override {
    const Tally& t = Totals();
    const bool survived = testing::UnitTest::GetInstance()->Passed();
    std::printf(
        "fault injection: %zu methods, %zu method inputs on 4 host legs, %zu failure points, %zu runs with a "
        "picture described falsely or newPicture giving another, %s\n",
        t.methods.size(), t.scenarios, t.failurePoints, t.lies, survived ? "all survived" : "NOT all survived");
  }
};
const auto* const kSummary = testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
