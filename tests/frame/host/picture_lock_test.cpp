// LockPicture on each route against the simulated host: what it locks and
// where it finds the rows, what it refuses, and that nothing it refused is
// left locked (the host's verifier runs right after the refusal, before any
// Unlock).
#include <gtest/gtest.h>

#include <string>

#include "frame/host_services.h"
#include "frame/picture_access.h"
#include "host/platform.h"
#include "host/sim_host.h"
#include "tests/support/crash_note.h"

namespace {

using simhost::EventKind;
using simhost::PictureOptions;
using simhost::Settings;
using simhost::Storage;

namespace service = simhost::service;

constexpr bool kNativeCalls = simhost::platform::kHostSeesPlatformCalls;

class LockPictureTest : public testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override { BindHost(nullptr); }

  // The frame bound to a fresh host, as registration leaves it.
  void Start(const Settings& settings) {
    host.Reset(settings);
    BindHost(host.Resolver());
    ResolveRegistrationServices();
  }

  // Ledger events of `kind` on `picture` since `from` (GlobalLock and
  // GetObjectA are matched by its storage handle; the host sees them natively only).
  size_t Events(EventKind kind, HostObject picture, size_t from, const char* service = nullptr) {
    const uint32_t handle = host.Info(picture).handle;
    size_t n = 0;
    for (size_t i = from; i < host.Ledger().size(); ++i) {
      const simhost::Event& e = host.Ledger()[i];
      if (e.kind != kind || (service && e.service != service)) continue;
      const bool storage_call = kind == EventKind::GlobalLock || kind == EventKind::GetObjectCall;
      n += storage_call ? static_cast<uint32_t>(e.a) == handle : e.object == picture;
    }
    return n;
  }
  size_t StorageCalls(HostObject picture, size_t from) {
    return Events(EventKind::GlobalLock, picture, from) + Events(EventKind::GetObjectCall, picture, from);
  }

  simhost::Host& host = simhost::TheHost();
};

// ---- What each route locks --------------------------------------------------------

struct Locks {
  const char* what;
  int32_t width, height, depth;
  PictureOptions options;
  PictureRequest request;
  bool declineKindLock;
};

// The pixel view asks REALLockPictureDescription first and takes the plain
// lock when it declines; the packed routes take the plain lock. Movable
// memory is GlobalLocked, a DIB section read through GetObjectA. Only the bit
// rows end their description lock as soon as the memory is locked.
TEST_F(LockPictureTest, EachRouteLocksTheDescriptionAndStorageAndFindsTheRows) {
  const Locks cases[] = {
      {"pixel view, movable memory",
       5,
       3,
       32,
       {.storage = Storage::Memory, .extraRowBytes = 4},
       PixelViewRequest(),
       false},
      {"pixel view, top-down memory",
       5,
       3,
       24,
       {.storage = Storage::Memory, .topDown = true},
       PixelViewRequest(kColorDepths),
       false},
      {"pixel view, DIB section", 6, 2, 24, {.storage = Storage::Section}, PixelViewRequest(kColorDepths), false},
      {"pixel view, the kind-7 lock declined", 5, 3, 32, {.storage = Storage::Memory}, PixelViewRequest(), true},
      {"packed memory, 24-bit", 5, 3, 24, {.extraRowBytes = 2}, PackedMemoryRequest(kColorDepths), false},
      {"packed memory, 1-bit after its colour table", 9, 3, 1, {}, PackedMemoryRequest(DepthBit(1)), false},
      {"packed memory, 8-bit after its colour table of 256", 3, 2, 8, {}, PackedMemoryRequest(kAnyDepth), false},
      {"bit rows", 40, 3, 1, {.extraRowBytes = 4}, BitRowsRequest(33, 3), false},
  };
  for (const Locks& c : cases) {
    SCOPED_TRACE(c.what);
    const CrashNote note(std::string("LockPicture on ") + c.what);
    Settings settings;
    settings.declineKindLock = c.declineKindLock;
    Start(settings);
    HostObject pic = host.MakePicture(c.width, c.height, c.depth, c.options);
    const simhost::PictureInfo info = host.Info(pic);
    const bool view = c.request.route == PictureRoute::kPixelView;
    const char* description_service =
        view && !c.declineKindLock ? service::REALLockPictureDescription : service::lockPictureDescription;
    const bool memory = info.storage == Storage::Memory;
    const bool description_kept = c.request.route != PictureRoute::kBitRows;
    host.BeginCall();
    const size_t mark = host.Ledger().size();
    LockedPicture locked;
    ASSERT_TRUE(LockPicture(pic, c.request, &locked));
    EXPECT_EQ(locked.rows.rows, info.rows);
    EXPECT_EQ(locked.rows.stride, info.stride);
    EXPECT_EQ(locked.rows.width, c.width);
    EXPECT_EQ(locked.rows.height, c.height);
    EXPECT_EQ(locked.rows.depth, c.depth);
    EXPECT_EQ(locked.rows.bottomUp, !info.topDown);
    EXPECT_EQ(locked.storedDepth, c.depth);
    EXPECT_EQ(Events(EventKind::LockDescription, pic, mark, description_service), 1u);
    EXPECT_EQ(Events(EventKind::UnlockDescription, pic, mark), description_kept ? 0u : 1u)
        << "the bit rows end their description lock as soon as the memory is locked";
    EXPECT_EQ(locked.descriptionHeld, description_kept);
    if (kNativeCalls) {
      EXPECT_EQ(Events(EventKind::GlobalLock, pic, mark), memory ? 1u : 0u);
      EXPECT_EQ(Events(EventKind::GetObjectCall, pic, mark), memory ? 0u : 1u);
    }
    Unlock(locked);
    EXPECT_EQ(host.EndCall(nullptr), "");
    Unlock(locked);  // nothing is ended twice
    host.BeginCall();
    EXPECT_EQ(host.EndCall(nullptr), "");
    EXPECT_TRUE(host.Violations().empty()) << host.Violations()[0];
  }
}

// The stored header alone: its bit count, no rows, and no storage at all
// for kind 0.
TEST_F(LockPictureTest, TheStoredHeaderRouteReadsTheBitCountOnly) {
  const struct {
    const char* what;
    PictureOptions options;
    int32_t storedDepth;
    size_t storageCalls;
  } cases[] = {
      {"movable memory", {.storage = Storage::Memory}, 8, 1},
      {"DIB section", {.storage = Storage::Section}, 8, 1},
      {"storage kind 0", {.kindZero = true}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CrashNote note(std::string("LockPicture on ") + c.what);
    HostObject pic = host.MakePicture(4, 4, 8, c.options);
    PictureRequest request;
    request.route = PictureRoute::kStoredHeader;
    host.BeginCall();
    const size_t mark = host.Ledger().size();
    LockedPicture locked;
    ASSERT_TRUE(LockPicture(pic, request, &locked));
    EXPECT_EQ(locked.storedDepth, c.storedDepth);
    EXPECT_EQ(locked.rows.rows, nullptr);
    EXPECT_TRUE(locked.descriptionHeld);
    if (kNativeCalls) {
      EXPECT_EQ(StorageCalls(pic, mark), c.storageCalls);
    }
    Unlock(locked);
    EXPECT_EQ(host.EndCall(nullptr), "");
    host.Release(pic);
  }
}

// A request holding unfit rows keeps the locks, gives no rows and the bit
// count; Unlock ends them.
TEST_F(LockPictureTest, HoldUnfitKeepsTheLocksWithoutRows) {
  HostObject pic = host.MakePicture(4, 4, 8);
  PictureRequest request = PixelViewRequest(kColorDepths);
  request.holdUnfit = true;
  host.BeginCall();
  LockedPicture locked;
  ASSERT_TRUE(LockPicture(pic, request, &locked));
  EXPECT_EQ(locked.rows.rows, nullptr);
  EXPECT_EQ(locked.storedDepth, 8);
  EXPECT_TRUE(locked.descriptionHeld);
  Unlock(locked);
  EXPECT_EQ(host.EndCall(nullptr), "");
}

// ---- What each route refuses, and that nothing stays locked ----------------------------

struct Refusal {
  const char* what;
  int32_t width, height, depth;
  PictureOptions options;
  PictureRequest request;
  bool storageReached;  // refused once the storage was locked or read, else by the description alone
};

PictureRequest WithDepthFromDescription(PictureRequest request) {
  request.depthFromDescription = true;
  return request;
}

TEST_F(LockPictureTest, WhatARouteRefusesIsLeftUnlocked) {
  const PictureRequest depth_32_described = WithDepthFromDescription(PixelViewRequest(DepthBit(32)));
  const PictureRequest packed_1 = PackedMemoryRequest(DepthBit(1));
  PictureRequest stored_header;
  stored_header.route = PictureRoute::kStoredHeader;
  const Refusal cases[] = {
      {"a depth the request does not take", 4, 4, 8, {}, PixelViewRequest(kColorDepths), true},
      {"the depth refused by the description", 4, 4, 24, {}, depth_32_described, false},
      {"bit rows narrower than asked", 8, 4, 1, {}, BitRowsRequest(9, 4), false},
      {"bit rows shorter than asked", 8, 4, 1, {}, BitRowsRequest(8, 5), false},
      // Bit rows need a row even where the request asks for none.
      {"bit rows of height 0, none asked", 8, 4, 1, {.declaredHeight = 0}, BitRowsRequest(0, 0), false},
      {"bit rows of a 24-bit picture", 8, 4, 24, {}, BitRowsRequest(1, 1), true},
      {"bit rows of a section", 8, 4, 1, {.storage = Storage::Section}, BitRowsRequest(1, 1), false},
      {"packed memory of a section", 8, 4, 32, {.storage = Storage::Section}, PackedMemoryRequest(kAnyDepth), false},
      // 33 pixels need 5 bytes a row; the stored rows hold 4.
      {"1 bit, 33 wide declared over 4-byte rows", 32, 4, 1, {.declaredWidth = 33}, BitRowsRequest(1, 1), true},
      {"1 bit, 33 wide declared over 4-byte rows, packed", 32, 4, 1, {.declaredWidth = 33}, packed_1, true},
      {"24 bits, 6 wide declared over 16-byte rows", 5, 4, 24, {.declaredWidth = 6}, PixelViewRequest(), true},
      {"a description of height 0", 4, 4, 32, {.declaredHeight = 0}, PixelViewRequest(), true},
      {"a description of negative width", 4, 4, 32, {.declaredWidth = -1}, PixelViewRequest(), false},
      {"a header depth other than the description's", 4, 4, 32, {.declaredDepth = 24}, PixelViewRequest(), true},
      {"a discarded block", 4, 4, 32, {.storage = Storage::Memory, .unlockable = true}, PixelViewRequest(), true},
      {"a discarded block, bit rows", 8, 4, 1, {.unlockable = true}, BitRowsRequest(1, 1), true},
      {"storage kind 0 on a pixel view", 4, 4, 32, {.kindZero = true}, PixelViewRequest(), false},
      {"a lock that fills nothing", 4, 4, 32, {.lockFillsNothing = true}, PixelViewRequest(), false},
      {"both locks declined", 4, 4, 32, {.declineLock = true}, PixelViewRequest(), false},
      {"a stored header whose lock fills nothing", 4, 4, 32, {.lockFillsNothing = true}, stored_header, false},
      {"a stored header, both locks declined", 4, 4, 32, {.declineLock = true}, stored_header, false},
      {"packed memory whose lock fills nothing", 4, 4, 32, {.lockFillsNothing = true}, packed_1, false},
      {"GetObjectA failing", 4, 4, 32, {.storage = Storage::Section, .failGetObject = true}, PixelViewRequest(), true},
      {"no pixel address", 4, 4, 32, {.storage = Storage::Section, .noPixelAddress = true}, PixelViewRequest(), true},
  };
  for (const Refusal& c : cases) {
    // The system's GetObjectA cannot be made to fail; the host's can.
    if ((c.options.failGetObject || c.options.noPixelAddress) && !kNativeCalls) continue;
    SCOPED_TRACE(c.what);
    const CrashNote note(std::string("LockPicture on ") + c.what);
    HostObject pic = host.MakePicture(c.width, c.height, c.depth, c.options);
    ASSERT_NE(pic, nullptr);
    host.BeginCall();
    const size_t mark = host.Ledger().size();
    LockedPicture locked;
    EXPECT_FALSE(LockPicture(pic, c.request, &locked));
    EXPECT_EQ(host.EndCall(nullptr), "") << "LockPicture refused but left a lock held";
    EXPECT_FALSE(locked.descriptionHeld);
    EXPECT_EQ(locked.lockedBlock, nullptr);
    EXPECT_EQ(locked.rows.rows, nullptr);
    EXPECT_GE(Events(EventKind::LockDescription, pic, mark), 1u) << "the description is what is judged first";
    if (kNativeCalls && !c.options.kindZero) {
      EXPECT_EQ(StorageCalls(pic, mark) > 0, c.storageReached) << "the storage was reached as the refusal says";
    }
    // A caller that unlocks a refused lock anyway ends nothing.
    host.BeginCall();
    Unlock(locked);
    EXPECT_EQ(host.EndCall(nullptr), "");
    EXPECT_TRUE(host.Violations().empty()) << host.Violations()[0];
    host.Release(pic);
  }
}

// The sides just fitting are taken: the refusals above are the edges.
TEST_F(LockPictureTest, RowsThatJustHoldTheirPixelsAreTaken) {
  const struct {
    const char* what;
    int32_t width, depth, declared;
    PictureRequest request;
  } cases[] = {
      {"1 bit, 32 wide over 4-byte rows", 32, 1, 32, BitRowsRequest(32, 1)},
      {"1 bit, 25 declared over 4-byte rows", 32, 1, 25, BitRowsRequest(1, 1)},
      {"24 bits, 5 wide over 16-byte rows", 5, 24, 5, PixelViewRequest()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CrashNote note(std::string("LockPicture on ") + c.what);
    HostObject pic = host.MakePicture(c.width, 4, c.depth, {.declaredWidth = c.declared});
    host.BeginCall();
    LockedPicture locked;
    ASSERT_TRUE(LockPicture(pic, c.request, &locked));
    EXPECT_EQ(locked.rows.width, c.declared);
    EXPECT_EQ(locked.rows.stride, host.Info(pic).stride);
    Unlock(locked);
    EXPECT_EQ(host.EndCall(nullptr), "");
    host.Release(pic);
  }
}

}  // namespace
