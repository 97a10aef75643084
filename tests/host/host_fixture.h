// A fresh simulated host per test, with its services reached through the
// resolver exactly as a plug-in reaches them.
#pragma once

#include <gtest/gtest.h>

#include "host/sim_host.h"

class HostTest : public ::testing::Test {
 public:
  void SetUp() override { host.Reset(settings); }
  void Restart(const simhost::Settings& s) {
    settings = s;
    host.Reset(settings);
  }

  template <class Fn>
  Fn Service(const char* name) {
    return reinterpret_cast<Fn>(host.Resolver()(name));
  }

  // Locks through REALLockPictureDescription (kind 7), as the frame does.
  PictureDescription LockDescription(HostObject pic) {
    PictureDescription desc{};
    EXPECT_TRUE(Service<LockDescriptionKindFn>("REALLockPictureDescription")(pic, &desc, kStorageSection));
    return desc;
  }
  void UnlockDescription(HostObject pic) { Service<UnlockDescriptionFn>("unlockPictureDescription")(pic); }

  simhost::Settings settings;
  simhost::Host& host = simhost::TheHost();
};

// The plug-ins' own platform calls are the host's natively and the system's
// on Windows; only natively can the host refuse or count them itself.
inline constexpr bool kNativePlatformCalls =
#if defined(_WIN32)
    false;
#else
    true;
#endif
