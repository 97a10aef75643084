// Without SSE2, REALPluginMain returns before it touches the host: no
// resolver lookup, no plug-in version, no interface, class or method. The
// NAME_no_sse2 build differs from the deliverable only in its SSE2 check,
// which sees the processor's answer with the SSE2 bit cleared; the
// deliverable itself, loaded the same way, registers as usual.
#include <string>

#include "tests/support/plugin_test.h"

namespace {

class NoSse2Test : public PluginTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoSse2Test, RegistersNothingWithoutSse2) {
  const std::string name = GetParam();
  // Below 5.5 every step registers something: the interface, Foldwick's class, the methods.
  simhost::Settings old_host;
  old_host.version = 5.0;
  Load(name + "_no_sse2", old_host);
  EXPECT_EQ(host.LedgerText(), "") << "the host was called";
  EXPECT_EQ(host.AnnouncedPluginVersion(), 0);
  EXPECT_TRUE(host.Methods().empty());
  EXPECT_TRUE(host.Interfaces().empty());
  EXPECT_TRUE(host.Classes().empty());

  Load(name, old_host);
  EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
  EXPECT_FALSE(host.Methods().empty());
  EXPECT_EQ(host.Interfaces().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, NoSse2Test, ::testing::Values("Swivane", "Foldwick", "Huemark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
