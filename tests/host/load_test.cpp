// Loading a module: a fresh copy each time, registration through the
// resolver, and the module's platform calls bound to the host's storage.
#include "host_fixture.h"

using simhost::Storage;

TEST_F(HostTest, EveryLoadRegistersFromFreshStaticData) {
  for (int load = 0; load < 2; ++load) {
    std::string error;
    ASSERT_TRUE(host.LoadPlugin("host_probe", &error)) << error;
    EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
    const simhost::Host::Class* cls = host.FindClass("ProbeClass");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->fields.dataOffset, 0u) << "load " << load << " saw the offset an earlier load was given";
    EXPECT_EQ(cls->definition->dataOffset, 40u);
    EXPECT_EQ(host.MethodAs<HostInteger(RB_CALL*)()>("ProbeLoads")(), 1);
    ASSERT_EQ(host.Methods().size(), 2u * (load + 1)) << "registrations accumulate until Reset";
  }
  host.Reset();
  EXPECT_TRUE(host.Methods().empty());
}

TEST_F(HostTest, PluginReachesPictureStorageThroughThePlatformCalls) {
  ASSERT_TRUE(host.LoadPlugin(host.PluginPath("host_probe")));
  auto depthOf = host.MethodAs<HostInteger(RB_CALL*)(HostObject)>("ProbeDepth");
  ASSERT_NE(depthOf, nullptr);
  struct Case {
    int32_t depth;
    Storage storage;
  };
  for (const Case c : {Case{24, Storage::Memory}, Case{1, Storage::Memory}, Case{32, Storage::Section},
                       Case{8, Storage::Section}}) {
    HostObject pic = host.MakePicture(6, 5, c.depth, {.storage = c.storage});
    host.BeginCall();
    EXPECT_EQ(depthOf(pic), c.depth);
    EXPECT_EQ(host.EndCall(nullptr), "");
  }
}

TEST_F(HostTest, LoadingAMissingModuleFails) {
  std::string error;
  EXPECT_FALSE(host.LoadPlugin("no_such_plugin", &error));
  EXPECT_NE(error.find("no_such_plugin"), std::string::npos) << error;
}
