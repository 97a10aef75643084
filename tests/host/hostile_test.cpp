// A host that lets plug-ins down on purpose: descriptions that disagree with
// their storage, locks that fail or fill nothing, newPicture giving another
// picture than asked, any failable call failed in turn, services switched
// off and on, oversized pictures refused, and storage recycled.
#include <climits>
#include <cstring>

#include "host_fixture.h"

using simhost::EventKind;
using simhost::PictureOptions;
using simhost::Storage;

namespace {

// What a plug-in finds after one kind-7 lock, with the answers of the
// platform call the description leads to.
struct Found {
  bool locked = false;
  PictureDescription d{};
  bool storageReached = false;  // GlobalLock gave an address, or GetObjectA filled a section
  void* bits = nullptr;         // GetObjectA's pixel address
};

}  // namespace

class HostileHostTest : public HostTest {
 protected:
  // Locks, reaches the storage the description names, and undoes all of it
  // again as a plug-in would; the verifier must find nothing to blame.
  Found Probe(HostObject pic) {
    Found f;
    host.BeginCall();
    f.locked = HostTrue(Service<LockDescriptionKindFn>("REALLockPictureDescription")(pic, &f.d, kStorageSection));
    if (f.locked && f.d.storageHandle != 0 && kNativePlatformCalls) {
      const HANDLE handle = HandleFromStorage(f.d.storageHandle);
      if (f.d.storageKind == kStorageSection) {
        DIBSECTION ds{};
        f.storageReached = GetObjectA(handle, sizeof ds, &ds) == static_cast<int>(sizeof ds);
        f.bits = ds.dsBm.bmBits;
      } else if (GlobalLock(handle)) {
        f.storageReached = true;
        GlobalUnlock(handle);
      }
    }
    if (f.locked) UnlockDescription(pic);
    const std::string verdict = host.EndCall(nullptr);
    EXPECT_EQ(verdict, "");
    return f;
  }
};

TEST_F(HostileHostTest, DescriptionsAndLocksLieAsSet) {
  struct Case {
    const char* what;
    PictureOptions options;
    bool locked;
    int32_t kind, width, height, depth;  // as described
    bool storageReached;                 // natively
    bool bits;
  };
  const Case cases[] = {
      {"declared sizes, zero",
       {.declaredWidth = 0, .declaredHeight = 0, .declaredDepth = 0},
       true,
       1,
       0,
       0,
       0,
       true,
       false},
      {"declared sizes, negative",
       {.declaredWidth = -5, .declaredHeight = INT32_MIN},
       true,
       1,
       -5,
       INT32_MIN,
       24,
       true,
       false},
      {"declared sizes, huge, no storage",
       {.kindZero = true, .declaredWidth = INT32_MAX, .declaredHeight = 1 << 20, .declaredDepth = 32},
       true,
       0,
       INT32_MAX,
       1 << 20,
       32,
       false,
       false},
      {"depth of another storage", {.declaredDepth = 1}, true, 1, 4, 3, 1, true, false},
      {"movable memory as kind 7", {.kind = kStorageSection}, true, kStorageSection, 4, 3, 24, false, false},
      {"a section as kind 1", {.storage = Storage::Section, .kind = 1}, true, 1, 4, 3, 24, false, false},
      {"declines", {.declineLock = true}, false, 0, 0, 0, 0, false, false},
      {"answers true, fills nothing", {.lockFillsNothing = true}, true, 0, 0, 0, 0, false, false},
      {"GetObjectA fails",
       {.storage = Storage::Section, .failGetObject = true},
       true,
       kStorageSection,
       4,
       3,
       24,
       false,
       false},
      {"GetObjectA gives no pixel address",
       {.storage = Storage::Section, .noPixelAddress = true},
       true,
       kStorageSection,
       4,
       3,
       24,
       true,
       false},
      {"an honest section", {.storage = Storage::Section}, true, kStorageSection, 4, 3, 24, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostObject pic = host.MakePicture(4, 3, 24, c.options);
    ASSERT_NE(pic, nullptr);
    const Found f = Probe(pic);
    EXPECT_EQ(f.locked, c.locked);
    EXPECT_EQ(f.d.storageKind, c.kind);
    EXPECT_EQ(f.d.width, c.width);
    EXPECT_EQ(f.d.height, c.height);
    EXPECT_EQ(f.d.depth, c.depth);
    if (kNativePlatformCalls) {
      EXPECT_EQ(f.storageReached, c.storageReached);
      EXPECT_EQ(f.bits != nullptr, c.bits);
    }
    // The storage itself is what was made, whatever the descriptions say.
    EXPECT_EQ(host.Info(pic).width, 4);
    EXPECT_EQ(host.Info(pic).depth, 24);
  }
}

TEST_F(HostileHostTest, NewPictureGivesAnotherPictureThanAsked) {
  settings.newPictureWidth = 7;
  settings.newPictureDepth = 8;
  settings.newPicture.storage = Storage::Section;
  settings.newPicture.declaredHeight = 99;
  Restart(settings);
  HostObject pic = Service<NewPictureFn>("newPicture")(3, 2, 32);
  ASSERT_NE(pic, nullptr);
  const simhost::PictureInfo info = host.Info(pic);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.depth, 8);
  EXPECT_EQ(info.storage, Storage::Section);
  EXPECT_EQ(Probe(pic).d.height, 99);
  // Test-made pictures keep the settings' own layout.
  EXPECT_EQ(host.Info(host.MakePicture(3, 2, 32)).storage, Storage::Memory);
}

TEST_F(HostileHostTest, PicturesTooLargeToHoldAreRefused) {
  settings.maxPictureBytes = 1 << 20;
  Restart(settings);
  auto new_picture = Service<NewPictureFn>("newPicture");
  EXPECT_NE(new_picture(500, 500, 32), nullptr);  // 1,000,000 bytes of rows
  EXPECT_EQ(new_picture(600, 500, 32), nullptr);
  EXPECT_EQ(new_picture(INT32_MAX, INT32_MAX, 32), nullptr);
  EXPECT_EQ(host.MakePicture(INT32_MAX, 1, 32), nullptr);
  EXPECT_EQ(host.MakePicture(1 << 16, 1 << 16, 1), nullptr);
}

// One sequence of every kind of failable call; run once to count them, then
// once more per call with exactly that one failing.
TEST_F(HostileHostTest, TheNthFailableCallFailsAndOnlyThatOne) {
  auto run = [&](int fail_at) {
    settings.failCallAt = fail_at;
    Restart(settings);
    HostObject memory = host.MakePicture(4, 2, 32);
    HostObject section = host.MakePicture(4, 2, 32, {.storage = Storage::Section});
    HostObject handler = host.MakeProgressHandler();
    host.BeginCall();
    std::vector<bool> ok;
    HostObject made = Service<NewPictureFn>("newPicture")(4, 2, 32);
    ok.push_back(made != nullptr);
    PictureDescription d{};
    ok.push_back(HostTrue(Service<LockDescriptionKindFn>("REALLockPictureDescription")(memory, &d, kStorageSection)));
    if (ok.back()) UnlockDescription(memory);
    PictureDescription plain{};
    Service<LockDescriptionFn>("lockPictureDescription")(memory, &plain);
    ok.push_back(plain.width == 4);  // the plain lock holds, but fills nothing when failed
    if (kNativePlatformCalls) {
      void* block = GlobalLock(HandleFromStorage(plain.storageHandle));
      ok.push_back(block != nullptr);
      if (block) {
        HostObject built = Service<BuildPictureFromDIBFn>("REALBuildPictureFromDIB")(block, 0);
        ok.push_back(built != nullptr);
        Service<ObjectRefFn>("REALUnlockObject")(built);
        GlobalUnlock(HandleFromStorage(plain.storageHandle));
      }
      PictureDescription s{};
      ok.push_back(
          HostTrue(Service<LockDescriptionKindFn>("REALLockPictureDescription")(section, &s, kStorageSection)));
      if (ok.back()) {
        DIBSECTION ds{};
        ok.push_back(GetObjectA(HandleFromStorage(s.storageHandle), sizeof ds, &ds) != 0);
        UnlockDescription(section);
      }
    }
    UnlockDescription(memory);
    ok.push_back(Service<GetInterfaceRoutineFn>("GetInterfaceRoutine")(handler, kProgressInterfaceName,
                                                                       kProgressMethodName) != nullptr);
    HostObject graphics = Service<PictureGraphicsFn>("pluginPictureGraphicsGetter")(memory);
    ok.push_back(graphics != nullptr);
    if (graphics) {
      void* dc = Service<GraphicsDCFn>("REALGraphicsDC")(graphics);
      ok.push_back(dc != nullptr);
      if (dc) {
        const DrawBounds bounds{0, 0, 2, 4};
        const size_t before = host.Count(EventKind::DrawPicture);
        Service<DrawPictureFn>("drawPicturePrimitive")(dc, section, &bounds, 0);
        ok.push_back(host.Ledger().size() > before && host.Ledger().back().ok);
      }
      Service<ObjectRefFn>("REALUnlockObject")(graphics);
    }
    const int counted = host.FailableCalls();
    EXPECT_EQ(host.EndCall(made), "") << "failing at " << fail_at;
    return std::make_pair(ok, counted);
  };

  const auto [clean, n] = run(0);
  EXPECT_EQ(n, kNativePlatformCalls ? 11 : 7);
  ASSERT_EQ(static_cast<int>(clean.size()), n);
  for (bool ok : clean) EXPECT_TRUE(ok);
  for (int k = 1; k <= n; ++k) {
    const std::vector<bool> ok = run(k).first;
    // Calls after a failure may be skipped (they need what failed); those
    // made before it all succeeded, and the failed one failed.
    ASSERT_GE(static_cast<int>(ok.size()), k) << "failing at " << k;
    for (int i = 0; i < k - 1; ++i) EXPECT_TRUE(ok[i]) << "call " << i + 1 << " when failing at " << k;
    EXPECT_FALSE(ok[k - 1]) << "failing at " << k;
  }
}

TEST_F(HostileHostTest, AServiceSwitchedOffAndOnWithoutReloading) {
  auto new_picture = Service<NewPictureFn>("newPicture");  // handed out while answered
  host.Config().missing = {"newPicture"};
  EXPECT_EQ(host.Resolver()("newPicture"), nullptr);
  host.BeginCall();
  EXPECT_EQ(new_picture(4, 4, 32), nullptr);
  EXPECT_EQ(host.EndCall(nullptr), "");
  EXPECT_EQ(host.Count(EventKind::SwitchedOff), 1u);
  EXPECT_EQ(host.Count(EventKind::NewPicture), 0u);

  host.Config().missing.clear();
  EXPECT_NE(host.Resolver()("newPicture"), nullptr);
  HostObject pic = new_picture(4, 4, 32);
  EXPECT_NE(pic, nullptr);
  EXPECT_EQ(host.Count(EventKind::NewPicture), 1u);

  // The plain lock's answer is not read, so a plug-in holding its routine
  // unlocks after it: the host allows for the lock it swallowed.
  auto lock = Service<LockDescriptionFn>("lockPictureDescription");
  host.Config().missing = {"lockPictureDescription"};
  host.BeginCall();
  PictureDescription d{};
  lock(pic, &d);
  EXPECT_EQ(d.width, 0);
  UnlockDescription(pic);
  EXPECT_EQ(host.EndCall(nullptr), "");
  host.BeginCall();
  UnlockDescription(pic);
  EXPECT_NE(host.EndCall(nullptr), "") << "only one unlock was allowed for";

  // The same for a plain lock the host declined.
  host.Config().missing.clear();
  HostObject declining = host.MakePicture(2, 2, 32, {.declineLock = true});
  host.BeginCall();
  EXPECT_FALSE(lock(declining, &d));
  UnlockDescription(declining);
  EXPECT_EQ(host.EndCall(nullptr), "");
}

TEST_F(HostileHostTest, ResetObjectsKeepsWhatLoadedPluginsRegistered) {
  ASSERT_TRUE(host.LoadPlugin("host_probe"));
  auto depth_of = host.MethodAs<HostInteger(RB_CALL*)(HostObject)>("ProbeDepth");
  host.MakePicture(2, 2, 8);
  host.ResetObjects(settings);
  EXPECT_EQ(host.LiveObjects(), 0u);
  EXPECT_TRUE(host.Ledger().empty());
  EXPECT_EQ(host.MethodAs<HostInteger(RB_CALL*)(HostObject)>("ProbeDepth"), depth_of);
  ASSERT_NE(host.FindClass("ProbeClass"), nullptr);
  HostObject pic = host.MakePicture(3, 2, 1);
  host.BeginCall();
  EXPECT_EQ(depth_of(pic), 1);
  EXPECT_EQ(host.EndCall(nullptr), "");
}

TEST_F(HostileHostTest, RecycledStorageServesTheNextPictureOfTheSameSize) {
  settings.recycleStorage = true;
  settings.fillByte = 0x3C;
  Restart(settings);
  HostObject first = host.MakePicture(16, 8, 32);
  uint8_t* rows = host.Info(first).rows;
  std::memset(rows, 0x77, 16 * 4 * 8);
  host.Release(first);
  HostObject other = host.MakePicture(8, 8, 32);  // another size: fresh storage
  HostObject again = host.MakePicture(16, 8, 32);
  EXPECT_NE(host.Info(other).rows, rows);
  EXPECT_EQ(host.Info(again).rows, rows);
  EXPECT_EQ(host.Info(again).header->biWidth, 16);
  for (int i = 0; i < 16 * 4 * 8; ++i) ASSERT_EQ(rows[i], 0x3C) << i;
  host.BeginCall();
  const PictureDescription d = LockDescription(again);
  UnlockDescription(again);
  EXPECT_EQ(host.EndCall(nullptr), "");
  EXPECT_EQ(static_cast<uint32_t>(d.storageHandle), host.Info(again).handle);
}
