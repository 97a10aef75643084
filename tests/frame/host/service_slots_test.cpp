// The frame's service slots against a resolver that counts its asks: a
// service the host answered is asked for once and kept; a name it did not
// answer is asked again at the next use; the three services registration
// looks up are asked once and kept, answered or not.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "frame/host_services.h"
#include "host/host_records.h"

namespace {

namespace service = simhost::service;

std::map<std::string, int> g_asks;   // resolver asks per name
std::map<std::string, int> g_calls;  // calls of each answered routine
std::set<std::string> g_answered;    // names the resolver answers

// A routine of the service's own type that counts its calls and gives 0.
template <const char* kName, class Fn>
struct Stub;
template <const char* kName, class R, class... Args>
struct Stub<kName, R(RB_CALL*)(Args...)> {
  static R RB_CALL Call(Args...) {
    ++g_calls[kName];
    return R();
  }
};

void* RB_CALL CountingResolver(const char* name) {
  ++g_asks[name];
  if (!g_answered.count(name)) return nullptr;
#define HPT_STUB_ENTRY(listed, Fn, contract) \
  if (std::string(name) == #listed) return reinterpret_cast<void*>(static_cast<Fn>(&Stub<service::listed, Fn>::Call));
  HPT_HOST_SERVICES(HPT_STUB_ENTRY)
#undef HPT_STUB_ENTRY
  return nullptr;
}

// One use of each wrapper that looks its service up at use.
struct Use {
  const char* service;
  std::function<void()> use;
};
const Use kUses[] = {
    {service::RegisterPluginVersion, [] { HostRegisterPluginVersion(8); }},
    {service::REALGetRBVersion, [] { HostVersion(); }},
    {service::PluginRegisterMethod, [] { HostRegisterMethod(nullptr); }},
    {service::PluginRegisterClass, [] { HostRegisterClass(nullptr); }},
    {service::PluginRegisterInterface, [] { HostRegisterInterface(nullptr); }},
    {service::GetInterfaceRoutine, [] { HostGetInterfaceRoutine(nullptr, "I", "M"); }},
    {service::lockPictureDescription,
     [] {
       PictureDescription d;
       HostLockPictureDescription(nullptr, &d);
     }},
    {service::unlockPictureDescription, [] { HostUnlockPictureDescription(nullptr); }},
    {service::newPicture, [] { HostNewPicture(1, 1, 32); }},
    {service::REALBuildPictureFromDIB, [] { HostBuildPictureFromDIB(nullptr); }},
    {service::pluginPictureGraphicsGetter, [] { HostPictureGraphics(nullptr); }},
    {service::REALGraphicsDC, [] { HostGraphicsDC(nullptr); }},
    {service::drawPicturePrimitive, [] { HostDrawPicture(nullptr, nullptr, nullptr); }},
};

class ServiceSlotsTest : public testing::Test {
 protected:
  void SetUp() override { Bind({}); }
  void TearDown() override { BindHost(nullptr); }
  void Bind(std::set<std::string> answered) {
    g_asks.clear();
    g_calls.clear();
    g_answered = std::move(answered);
    BindHost(&CountingResolver);
  }
};

TEST_F(ServiceSlotsTest, AnAnsweredServiceIsAskedForOnceAndKept) {
  for (const Use& u : kUses) {
    SCOPED_TRACE(u.service);
    Bind({u.service});
    for (int i = 0; i < 3; ++i) u.use();
    EXPECT_EQ(g_asks[u.service], 1) << "asked again although the host answered";
    EXPECT_EQ(g_calls[u.service], 3);
  }
}

TEST_F(ServiceSlotsTest, AnUnansweredNameIsAskedAgainAtEachUseUntilAnswered) {
  for (const Use& u : kUses) {
    SCOPED_TRACE(u.service);
    Bind({});
    u.use();
    u.use();
    EXPECT_EQ(g_asks[u.service], 2) << "an unanswered name must be asked again at the next use";
    g_answered.insert(u.service);
    u.use();
    u.use();
    EXPECT_EQ(g_asks[u.service], 3) << "once answered, kept";
    EXPECT_EQ(g_calls[u.service], 2);
  }
}

TEST_F(ServiceSlotsTest, BindingAHostForgetsWhatTheLastOneAnswered) {
  Bind({service::newPicture});
  HostNewPicture(1, 1, 32);
  Bind({service::newPicture});
  HostNewPicture(1, 1, 32);
  EXPECT_EQ(g_asks[service::newPicture], 1);
  EXPECT_EQ(g_calls[service::newPicture], 1);
}

// The reference services and the kind-7 lock are looked up once, at
// registration; an answer given later is never asked for.
TEST_F(ServiceSlotsTest, RegistrationServicesAreAskedOnceAndKeptEvenWhenUnanswered) {
  PictureDescription d;
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "unanswered");
    Bind(answered ? std::set<std::string>{service::REALLockObject, service::REALUnlockObject,
                                          service::REALLockPictureDescription}
                  : std::set<std::string>{});
    ResolveRegistrationServices();
    g_answered = {service::REALLockObject, service::REALUnlockObject, service::REALLockPictureDescription,
                  service::lockPictureDescription};
    for (int i = 0; i < 2; ++i) {
      HostLockObject(nullptr);
      HostUnlockObject(nullptr);
      LockDescriptionPreferSection(nullptr, &d);
    }
    for (const char* name : {service::REALLockObject, service::REALUnlockObject, service::REALLockPictureDescription}) {
      EXPECT_EQ(g_asks[name], 1) << name;
      EXPECT_EQ(g_calls[name], answered ? 2 : 0) << name;
    }
    // The stub declines the kind-7 lock, so each use falls back to the plain lock.
    EXPECT_EQ(g_calls[service::lockPictureDescription], 2);
  }
}

}  // namespace
