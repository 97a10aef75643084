// The ledger and the call verifier: each scenario plays a method's service
// calls by hand and names what the verifier must say about them.
#include <functional>

#include "host_fixture.h"

using simhost::EventKind;
using simhost::Storage;

namespace {

// One row of the table below. JudgesTheCall plays `method` between BeginCall and EndCall and holds
// EndCall's text against `expected`.
struct Scenario {
  // Ends the googletest name of the row, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  // Plays the method on `src` (a 24-bit picture in movable memory, one
  // reference held by the test) and gives its result.
  std::function<HostObject(HostTest&, HostObject src)> method;
  // A sound row must match the whole verdict; the others need only this text somewhere in it, so
  // further complaints beside it do not fail the row.
  const char* expected;  // "" when the call is sound; else a part of the complaint
  bool nativeOnly = false;
};

// The lambdas in the table are not members, so what they call has to be public here. They receive
// a HostTest& and cast it down, which holds because JudgesTheCall passes its own VerifierTest.
class VerifierTest : public HostTest, public ::testing::WithParamInterface<Scenario> {
 public:
  // Asks the host for the handle instead of taking it from a locked description, so a scenario can
  // reach the memory with no description lock held.
  HGLOBAL Memory(HostObject pic) { return HandleFromStorage(host.Info(pic).handle); }
  // Complaints name this one picture#2, since the test has already made the source, picture#1.
  HostObject NewPicture() { return Service<NewPictureFn>("newPicture")(4, 3, 32); }
  // Adds a reference, and UnlockObject takes one away; both are counted apart from the description
  // locks.
  void LockObject(HostObject o) { Service<ObjectRefFn>("REALLockObject")(o); }
  void UnlockObject(HostObject o) { Service<ObjectRefFn>("REALUnlockObject")(o); }
  using HostTest::LockDescription;
  using HostTest::UnlockDescription;
};

const Scenario kScenarios[] = {
    {"SoundCall",
     [](HostTest& t, HostObject src) {
       auto& v = static_cast<VerifierTest&>(t);
       v.LockDescription(src);
       EXPECT_NE(GlobalLock(v.Memory(src)), nullptr);
       GlobalUnlock(v.Memory(src));
       v.UnlockDescription(src);
       // The new picture leaves with the one reference it was made with, which is the one the
       // caller should own.
       return v.NewPicture();
     },
     ""},
    {"MaskUnlocksDescriptionBeforeMemory",
     [](HostTest& t, HostObject src) {
       auto& v = static_cast<VerifierTest&>(t);
       v.LockDescription(src);
       GlobalLock(v.Memory(src));
       // Sound although the memory is still locked: the description lock is needed when GlobalLock
       // is called, not until the matching GlobalUnlock.
       v.UnlockDescription(src);
       GlobalUnlock(v.Memory(src));
       return nullptr;
     },
     ""},
    {"SourceReturnedWithItsOwnReference",
     [](HostTest& t, HostObject src) {
       // Raises the count from 1 to 2: one for the caller who gets the result, one still the
       // test's. Without it the row becomes SourceReturnedWithoutAReference.
       static_cast<VerifierTest&>(t).LockObject(src);
       return src;
     },
     ""},
    {"DescriptionLeftLocked",
     [](HostTest& t, HostObject src) {
       static_cast<VerifierTest&>(t).LockDescription(src);
       return nullptr;
     },
     "picture#1: description locked 1 time more than unlocked"},
    {"UnlockWithoutLock",
     [](HostTest& t, HostObject src) {
       static_cast<VerifierTest&>(t).UnlockDescription(src);
       return nullptr;
     },
     "unlockPictureDescription(picture#1) without a description lock"},
    {"MemoryLeftLocked",
     [](HostTest& t, HostObject src) {
       auto& v = static_cast<VerifierTest&>(t);
       v.LockDescription(src);
       GlobalLock(v.Memory(src));
       v.UnlockDescription(src);
       return nullptr;
     },
     "picture#1: memory locked by GlobalLock 1 time more than unlocked"},
    {"GlobalUnlockWithoutGlobalLock",
     [](HostTest& t, HostObject src) {
       auto& v = static_cast<VerifierTest&>(t);
       v.LockDescription(src);
       // The description lock is held and balanced, which leaves the unmatched GlobalUnlock as the
       // only thing to complain of.
       GlobalUnlock(v.Memory(src));
       v.UnlockDescription(src);
       return nullptr;
     },
     "without a matching GlobalLock"},
    {"GlobalLockOutsideTheDescriptionLock",
     [](HostTest& t, HostObject src) {
       auto& v = static_cast<VerifierTest&>(t);
       // Both kinds of lock balance by the end; only the order is at fault here.
       GlobalLock(v.Memory(src));
       v.LockDescription(src);
       GlobalUnlock(v.Memory(src));
       v.UnlockDescription(src);
       return nullptr;
     },
     "while its description"},
    {"TemporaryLeftAlive",
     [](HostTest& t, HostObject) {
       static_cast<VerifierTest&>(t).NewPicture();
       return nullptr;
     },
     "temporary picture#2 (from newPicture) left alive with 1 reference"},
    {"ExtraReferenceOnTheSource",
     [](HostTest& t, HostObject src) {
       static_cast<VerifierTest&>(t).LockObject(src);
       return nullptr;
     },
     "picture#1: 1 reference expected after the call, 2 (the method left one held)"},
    {"SourceReturnedWithoutAReference", [](HostTest&, HostObject src) { return src; },
     "the result picture#1 has 1 reference; the caller should own exactly one new one"},
    {"ResultReleasedByTheMethod",
     [](HostTest& t, HostObject) {
       auto& v = static_cast<VerifierTest&>(t);
       HostObject r = v.NewPicture();
       // Takes the count from 1 to 0, which frees the picture whose handle is then returned.
       v.UnlockObject(r);
       return r;
     },
     "the result picture#2 is already freed"},
    {"ReleasingAFreedObject",
     [](HostTest& t, HostObject) {
       auto& v = static_cast<VerifierTest&>(t);
       HostObject r = v.NewPicture();
       v.UnlockObject(r);
       // The first unlock freed the picture, so this one would take the count to -1. The host
       // still knows the freed handle and names it.
       v.UnlockObject(r);
       return nullptr;
     },
     "REALUnlockObject on freed picture#2 (reference count below 0)"},
    {"TemporaryFreedWhileLocked",
     [](HostTest& t, HostObject) {
       auto& v = static_cast<VerifierTest&>(t);
       HostObject r = v.NewPicture();
       v.LockDescription(r);
       v.UnlockObject(r);
       return nullptr;
     },
     "picture#2 freed while its description is locked"},
    {"GlobalLockOnASectionHandle",
     [](HostTest& t, HostObject) {
       auto& v = static_cast<VerifierTest&>(t);
       // The usual source is in movable memory, which GlobalLock accepts, so this row needs a
       // section picture of its own.
       HostObject pic = t.host.MakePicture(2, 2, 32, {.storage = Storage::Section});
       const PictureDescription d = v.LockDescription(pic);
       // The refused lock returns null and holds nothing, hence no GlobalUnlock follows.
       EXPECT_EQ(GlobalLock(HandleFromStorage(d.storageHandle)), nullptr);
       v.UnlockDescription(pic);
       t.host.Release(pic);
       return nullptr;
     },
     "(a DIB section), not movable memory", true},
};

TEST_P(VerifierTest, JudgesTheCall) {
  const Scenario& s = GetParam();
  if (s.nativeOnly && !kNativePlatformCalls) GTEST_SKIP() << "the host does not see the system's calls";
  HostObject src = host.MakePicture(4, 3, 24);
  // The source exists before the call opens, so its single reference belongs to the state the
  // method must leave behind.
  host.BeginCall();
  HostObject result = s.method(*this, src);
  const std::string verdict = host.EndCall(result);
  // Sound rows need their own branch: searching for "" succeeds at position 0 of any verdict, so
  // the substring check could never fail them.
  if (*s.expected == '\0')
    EXPECT_EQ(verdict, "");
  else
    EXPECT_NE(verdict.find(s.expected), std::string::npos) << verdict;
}

INSTANTIATE_TEST_SUITE_P(Calls, VerifierTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, MayChangeAllowsAHeldReference) {
  HostObject kept = host.MakePicture(2, 2, 32);
  HostObject other = host.MakePicture(2, 2, 32);
  auto lock = Service<ObjectRefFn>("REALLockObject");
  host.BeginCall();
  lock(kept);
  EXPECT_EQ(host.EndCall(nullptr, {kept}), "");
  // Each BeginCall takes a fresh starting point: `kept` still has its extra reference from the
  // first call, and this call is not blamed for it.
  host.BeginCall();
  host.Lock(other);  // a test-side change is allowed for
  EXPECT_EQ(host.EndCall(nullptr), "");
  host.BeginCall();
  lock(other);
  // The list excuses only the objects it names: `other` gained a reference through the service,
  // and naming `kept` does not cover that.
  EXPECT_NE(host.EndCall(nullptr, {kept}), "");
}

TEST_F(HostTest, LedgerRecordsTheCallsInOrder) {
  HostObject src = host.MakePicture(3, 2, 32);
  HostObject handler = host.MakeProgressHandler();
  // Entries from here on belong to the calls below; whatever making the two objects logged is left
  // out.
  const size_t from = host.Ledger().size();
  const PictureDescription d = LockDescription(src);
  void* bits = GlobalLock(HandleFromStorage(d.storageHandle));
  ASSERT_EQ(bits, host.Info(src).header);
  GlobalUnlock(HandleFromStorage(d.storageHandle));
  UnlockDescription(src);
  HostObject result = Service<NewPictureFn>("newPicture")(3, 2, 32);
  // Gives two events: InterfaceRoutine for the lookup, then Progress when the returned routine is
  // called.
  reinterpret_cast<OnProgressFn>(Service<GetInterfaceRoutineFn>("GetInterfaceRoutine")(
      handler, kProgressInterfaceName, kProgressMethodName))(handler, 2, 2);
  // Drops the last reference, so the ledger gets Release and then Destroy.
  Service<ObjectRefFn>("REALUnlockObject")(result);

  std::vector<EventKind> kinds;
  // Resolve entries are skipped so that the expected list holds the calls alone, wherever service
  // names get looked up.
  for (size_t i = from; i < host.Ledger().size(); ++i)
    if (host.Ledger()[i].kind != EventKind::Resolve) kinds.push_back(host.Ledger()[i].kind);
  std::vector<EventKind> expected = {EventKind::LockDescription,  EventKind::UnlockDescription, EventKind::NewPicture,
                                     EventKind::InterfaceRoutine, EventKind::Progress,          EventKind::Release,
                                     EventKind::Destroy};
  // Position 1 lies between LockDescription and UnlockDescription, where the two memory calls were
  // made.
  if (kNativePlatformCalls) expected.insert(expected.begin() + 1, {EventKind::GlobalLock, EventKind::GlobalUnlock});
  EXPECT_EQ(kinds, expected) << host.LedgerText(from);
  // Indexes the unfiltered ledger, where a Resolve entry at `from` comes before the lock.
  const simhost::Event& lock = host.Ledger()[from + 1];
  EXPECT_EQ(lock.object, src);
  EXPECT_EQ(lock.a, 1) << "kind reported";
  EXPECT_EQ(lock.b, kStorageSection) << "kind asked";
  // The source and the progress handler took numbers 1 and 2: all kinds of object share one count.
  EXPECT_NE(host.LedgerText(from).find("newPicture(3, 2, 32) -> picture#3"), std::string::npos);
}

}  // namespace
