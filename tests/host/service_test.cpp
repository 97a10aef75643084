// The host's services as a plug-in meets them: names, version, registration,
// interface routines, description locks and picture creation.
#include <cmath>
#include <limits>

#include "host_fixture.h"

using simhost::EventKind;
using simhost::Storage;

namespace {

// Every service the plug-ins resolve, from the one list.
const auto& kAllServices = simhost::kServiceNames;

// A destructor is called through a bare function pointer with just the instance, so what it saw is
// kept in globals. A test that counts runs must set the counter to 0 first.
int destructorRuns = 0;
HostObject destroyed = nullptr;
void RB_CALL CountingDestructor(HostObject instance) {
  ++destructorRuns;
  destroyed = instance;
}

}  // namespace

TEST_F(HostTest, ResolverAnswersEveryServiceExceptTheMissingOnes) {
  for (const char* name : kAllServices) EXPECT_NE(host.Resolver()(name), nullptr) << name;
  EXPECT_EQ(host.Resolver()("REALNoSuchService"), nullptr);

  simhost::Settings s;
  s.missing = {"REALGetRBVersion", "newPicture", "REALLockPictureDescription"};
  Restart(s);
  // The comparison works both ways: a listed name must give null, and an unlisted one must not.
  for (const char* name : kAllServices) EXPECT_EQ(host.Resolver()(name) == nullptr, s.missing.count(name) == 1) << name;
  // Every ask is in the ledger, answered or not.
  ASSERT_EQ(host.Count(EventKind::Resolve), std::size(kAllServices));
  // The ledger follows the order of the loop, so index 1 is the second name in kServiceNames.
  // Putting a service ahead of REALGetRBVersion in that list breaks these two checks.
  EXPECT_FALSE(host.Ledger()[1].ok);
  EXPECT_EQ(host.Ledger()[1].service, "REALGetRBVersion");
}

TEST_F(HostTest, VersionIsAnsweredAsSet) {
  for (double v : {0.0, 3.99, 4.0, 5.0, 5.25, 5.89, 5.9, 2024.1}) {
    simhost::Settings s;
    s.version = v;
    Restart(s);
    // Exact comparison is right for these doubles, because the setting is passed through without
    // arithmetic. NaN is unequal even to itself and needs isnan below.
    EXPECT_EQ(Service<GetRBVersionFn>("REALGetRBVersion")(), v);
  }
  simhost::Settings s;
  s.version = std::numeric_limits<double>::quiet_NaN();
  Restart(s);
  EXPECT_TRUE(std::isnan(Service<GetRBVersionFn>("REALGetRBVersion")()));
}

TEST_F(HostTest, RegistrationIsKeptAsHandedOverAndDecodedByVersion) {
  // Both tables declare the same two methods, in entries of four words here and three words below.
  // Only the version tells the host which size to step by.
  static MethodDefinition class_methods[] = {{nullptr, 0, "Widget(size as Integer)", 0}, {nullptr, 0, "Grow()", 0}};
  static PropertyDefinition properties[] = {{0, "Colour", "Color", 0, 0, nullptr, {}}};
  // Class methods as 12-byte entries, the form hosts below 5.9 read.
  static ShortMethodEntry short_methods[] = {{nullptr, 0, "Widget(size as Integer)"}, {nullptr, 0, "Grow()"}};

  struct Case {
    double version;
    const void* table;
    size_t entryWords;
  };
  for (const Case c : {Case{5.0, short_methods, 3}, Case{5.9, class_methods, 4}}) {
    simhost::Settings s;
    s.version = c.version;
    s.instanceDataOffset = 52;
    Restart(s);
    // The host writes the offset into this very struct, so cls->definition sees 52 while
    // cls->fields, copied before the write, still holds 0.
    ClassDefinition def{
        8,          "Widget", nullptr, 24, 0, nullptr, reinterpret_cast<const void*>(&CountingDestructor),
        properties, 1,        c.table, 2,  {}};
    Service<RegisterClassFn>("PluginRegisterClass")(&def);

    EXPECT_EQ(def.dataOffset, 52u) << "the host writes the instance-data offset";
    const simhost::Host::Class* cls = host.FindClass("Widget");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->definition, &def);
    EXPECT_EQ(cls->fields.dataOffset, 0u) << "the copy shows the definition as built";
    // Three words make 12 bytes at version 5.0, four make 16 at 5.9.
    EXPECT_EQ(cls->entryBytes, c.entryWords * sizeof(RecordWord));
    EXPECT_TRUE(cls->tableInImage) << "static tables lie in the executable's image";
    ASSERT_EQ(cls->methods.size(), 2u);
    // The second entry is the telling one: with the wrong entry size, the first would still read
    // correctly.
    EXPECT_EQ(cls->methods[1].declaration, "Grow()");
    ASSERT_EQ(cls->properties.size(), 1u);
    EXPECT_EQ(cls->properties[0].type, "Color");
  }

  // A table the plug-in allocated is not in any image.
  auto* heap_table = new ShortMethodEntry[1]{{nullptr, 0, "OnProgress(value as Integer,total as Integer)"}};
  InterfaceDefinition iface{8, kProgressInterfaceName, heap_table, 1};
  simhost::Settings s;
  s.version = 4.0;
  Restart(s);
  Service<RegisterInterfaceFn>("PluginRegisterInterface")(&iface);
  ASSERT_EQ(host.Interfaces().size(), 1u);
  EXPECT_FALSE(host.Interfaces()[0].tableInImage);
  // Name() is the declaration up to its opening parenthesis.
  EXPECT_EQ(host.Interfaces()[0].methods.at(0).Name(), "OnProgress");
  // The table is freed only after the last check on the interface registered from it.
  delete[] heap_table;

  // The routine serves only as an address to compare; it is never called through this entry.
  // Lookup goes by the name within the declaration, here Flip.
  static MethodDefinition method{reinterpret_cast<const void*>(&CountingDestructor), 0,
                                 "Flip(src as Picture) as Picture", 0};
  Service<RegisterMethodFn>("PluginRegisterMethod")(&method);
  EXPECT_EQ(host.FindMethod("Flip"), method.routine);
  EXPECT_EQ(host.FindMethod("Flop"), nullptr);
}

TEST_F(HostTest, InstanceDataLiesAtTheWrittenOffsetAndTheDestructorRunsOnTheLastRelease) {
  settings.instanceDataOffset = 44;
  Restart(settings);
  ClassDefinition def{8,       "Widget", nullptr, 48, 0, nullptr, reinterpret_cast<const void*>(&CountingDestructor),
                      nullptr, 0,        nullptr, 0,  {}};
  // Registration must come before MakeInstance, which finds the class by name and returns null for
  // an unregistered one such as Gadget.
  Service<RegisterClassFn>("PluginRegisterClass")(&def);
  HostObject obj = host.MakeInstance("Widget");
  ASSERT_NE(obj, nullptr);
  uint8_t* data = host.InstanceBytes(obj);
  EXPECT_EQ(data, reinterpret_cast<uint8_t*>(obj) + def.dataOffset);
  // All 48 bytes of instance data must be zero before plug-in code has touched them.
  for (int i = 0; i < 48; ++i) ASSERT_EQ(data[i], 0) << i;
  EXPECT_EQ(host.MakeInstance("Gadget"), nullptr);

  destructorRuns = 0;
  // The new object has one reference and this lock makes two. Release leaves one, so the
  // destructor waits for REALUnlockObject to drop the last.
  Service<ObjectRefFn>("REALLockObject")(obj);
  host.Release(obj);
  EXPECT_EQ(destructorRuns, 0);
  Service<ObjectRefFn>("REALUnlockObject")(obj);
  EXPECT_EQ(destructorRuns, 1);
  // Only the address is compared; the object is already gone.
  EXPECT_EQ(destroyed, obj);
  EXPECT_FALSE(host.Alive(obj));
}

TEST_F(HostTest, OnlyProgressHandlersOfferOnProgress) {
  auto get = Service<GetInterfaceRoutineFn>("GetInterfaceRoutine");
  HostObject handler = host.MakeProgressHandler();
  // Passing false makes a handler that lacks the OnProgress routine.
  HostObject silent = host.MakeProgressHandler(false);
  HostObject rect = host.MakeRect(0, 0, 1, 1);

  auto routine = reinterpret_cast<OnProgressFn>(get(handler, kProgressInterfaceName, kProgressMethodName));
  ASSERT_NE(routine, nullptr);
  // The routine is called directly, with the handler as its first argument, as a plug-in does.
  // Each call must reach both the handler's own list and the ledger.
  routine(handler, 0, 45);
  routine(handler, 20, 45);
  EXPECT_EQ(host.ProgressCalls(handler), (std::vector<std::pair<int32_t, int32_t>>{{0, 45}, {20, 45}}));
  EXPECT_EQ(host.Count(EventKind::Progress), 2u);

  // Null is the normal answer for a handler without the routine, an object of another class or an
  // unknown method name, and none of these counts as a violation.
  EXPECT_EQ(get(silent, kProgressInterfaceName, kProgressMethodName), nullptr);
  EXPECT_EQ(get(rect, kProgressInterfaceName, kProgressMethodName), nullptr);
  EXPECT_EQ(get(handler, kProgressInterfaceName, "OnCancel"), nullptr);
  EXPECT_TRUE(host.Violations().empty());
}

TEST_F(HostTest, DescriptionLocksReportTheStorageKind) {
  // Sets the kind that memory pictures report; sections report kStorageSection regardless.
  settings.memoryKind = 3;
  Restart(settings);
  HostObject memory = host.MakePicture(5, 3, 24);
  HostObject section = host.MakePicture(5, 3, 32, {.storage = Storage::Section});
  HostObject unreadable = host.MakePicture(5, 3, 32, {.kindZero = true});

  struct Case {
    HostObject pic;
    int32_t kind;
    int32_t depth;
  };
  for (const Case c : {Case{memory, 3, 24}, Case{section, kStorageSection, 32}, Case{unreadable, 0, 32}}) {
    const PictureDescription d = LockDescription(c.pic);
    EXPECT_EQ(d.storageKind, c.kind);
    // A picture of kind 0 gives handle 0 as well, yet its size and depth are still filled in.
    EXPECT_EQ(static_cast<uint32_t>(d.storageHandle), c.kind == 0 ? 0u : host.Info(c.pic).handle);
    EXPECT_EQ(d.width, 5);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.depth, c.depth);
    UnlockDescription(c.pic);
  }

  // A host that declines the kind-7 lock leaves the description alone; the
  // plain lock still works.
  settings.declineKindLock = true;
  Restart(settings);
  HostObject pic = host.MakePicture(5, 3, 24);
  // All six fields start with a recognizable value, so a write by the declined lock would show.
  PictureDescription d{0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555};
  EXPECT_FALSE(Service<LockDescriptionKindFn>("REALLockPictureDescription")(pic, &d, kStorageSection));
  EXPECT_EQ(d.width, 0x55555555);
  Service<LockDescriptionFn>("lockPictureDescription")(pic, &d);
  EXPECT_EQ(d.width, 5);
  host.BeginCall();
  // One unlock suffices: the declined lock took nothing, and the plain lock made before BeginCall
  // is the only one open.
  UnlockDescription(pic);
  EXPECT_EQ(host.EndCall(nullptr), "") << "the earlier lock is now ended";
}

TEST_F(HostTest, NewPictureRefusesAndFailsAsSet) {
  auto new_picture = Service<NewPictureFn>("newPicture");
  // Depth 16, a zero width and a negative height are each refused with null.
  EXPECT_EQ(new_picture(4, 4, 16), nullptr);
  EXPECT_EQ(new_picture(0, 4, 32), nullptr);
  EXPECT_EQ(new_picture(4, -1, 32), nullptr);

  // Counting starts at 1 and only the chosen call fails: the first succeeds, the second returns
  // null, the third succeeds again.
  settings.failNewPictureAt = 2;
  Restart(settings);
  host.BeginCall();  // counting starts again here
  HostObject first = new_picture(4, 4, 32);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(new_picture(4, 4, 32), nullptr);
  EXPECT_NE(new_picture(4, 4, 32), nullptr);
  // The caller gets a new picture with a single reference.
  EXPECT_EQ(host.RefCount(first), 1);
  EXPECT_EQ(host.Info(first).depth, 32);
}

TEST_F(HostTest, UnlockableOrUnreadableMemoryRefusesGlobalLock) {
  // This setting applies to pictures made by the newPicture service; MakePicture takes its own
  // options, as below.
  settings.newPicture.unlockable = true;
  Restart(settings);
  HostObject pic = Service<NewPictureFn>("newPicture")(8, 2, 32);
  ASSERT_NE(pic, nullptr);
  HostObject made = host.MakePicture(8, 2, 24, {.unlockable = true});
  HostObject unreadable = host.MakePicture(8, 2, 24, {.kindZero = true});  // handle 0

  for (HostObject p : {pic, made, unreadable}) {
    host.BeginCall();
    const PictureDescription d = LockDescription(p);
    // The description lock succeeds even though the memory cannot be locked. A null GlobalLock
    // took no lock, so only the description is unlocked.
    EXPECT_EQ(GlobalLock(HandleFromStorage(d.storageHandle)), nullptr);
    UnlockDescription(p);
    EXPECT_EQ(host.EndCall(nullptr), "");
  }
  // There is no address for the rows either, so the pixels of such a picture cannot be checked
  // through Info.
  EXPECT_EQ(host.Info(pic).rows, nullptr);
}

TEST_F(HostTest, InjectedGlobalLockFailure) {
  if (!kNativePlatformCalls) GTEST_SKIP() << "the system's GlobalLock cannot be made to fail";
  // The second GlobalLock fails, even on a block already locked once.
  settings.failGlobalLockAt = 2;
  Restart(settings);
  HostObject pic = host.MakePicture(4, 4, 32);
  host.BeginCall();
  const PictureDescription d = LockDescription(pic);
  const HGLOBAL mem = HandleFromStorage(d.storageHandle);
  EXPECT_NE(GlobalLock(mem), nullptr);
  EXPECT_EQ(GlobalLock(mem), nullptr);
  // One unlock matches the one lock that succeeded; the failed attempt adds nothing to undo.
  GlobalUnlock(mem);
  UnlockDescription(pic);
  EXPECT_EQ(host.EndCall(nullptr), "");
}
