// Loading a module: a fresh copy each time, registration through the
// resolver, and the module's platform calls bound to the host's storage.
#include "host_fixture.h"

using simhost::Storage;

// A second load that reused the first module image would return 2 from ProbeLoads and hand over a
// class definition still holding the offset 40 written before.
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
    // The probe registers two methods per load, so the count is 2, then 4.
    ASSERT_EQ(host.Methods().size(), 2u * (load + 1)) << "registrations accumulate until Reset";
  }
  host.Reset();
  EXPECT_TRUE(host.Methods().empty());
}

TEST_F(HostTest, PluginReachesPictureStorageThroughThePlatformCalls) {
  ASSERT_TRUE(host.LoadPlugin(host.PluginPath("host_probe")));
  auto depth_of = host.MethodAs<HostInteger(RB_CALL*)(HostObject)>("ProbeDepth");
  ASSERT_NE(depth_of, nullptr);
  struct Case {
    int32_t depth;
    Storage storage;
  };
  for (const Case c :
       {Case{24, Storage::Memory}, Case{1, Storage::Memory}, Case{32, Storage::Section}, Case{8, Storage::Section}}) {
    // Memory pictures take ProbeDepth's GlobalLock branch and sections its GetObjectA branch. A
    // failed read returns -1, which matches no depth here.
    HostObject pic = host.MakePicture(6, 5, c.depth, {.storage = c.storage});
    host.BeginCall();
    EXPECT_EQ(depth_of(pic), c.depth);
    EXPECT_EQ(host.EndCall(nullptr), "");
  }
}

TEST_F(HostTest, LoadingAMissingModuleFails) {
  std::string error;
  EXPECT_FALSE(host.LoadPlugin("no_such_plugin", &error));
  EXPECT_NE(error.find("no_such_plugin"), std::string::npos) << error;
}

#if defined(_WIN32)
#include "host/platform.h"

namespace {
// A child process, started suspended (running) or run to its end.
DWORD StartChild(bool run_to_end, PROCESS_INFORMATION* info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  char line[] = "cmd.exe /c exit 0";
  // A suspended child never runs its exit command, so it counts as running until it is terminated.
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, run_to_end ? 0 : CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, info))
    return 0;
  // The handle left open in info keeps the ended child's id from being given to a new process.
  if (run_to_end) WaitForSingleObject(info->hProcess, INFINITE);
  return info->dwProcessId;
}

std::string MakeCopyFolder(const std::string& dir, DWORD pid) {
  // The folder name carries the owner's process id, and dir must end in a backslash: id 1234 gives
  // hpt-plugins-1234. An empty file is enough, since only its existence is checked.
  const std::string folder = dir + "hpt-plugins-" + std::to_string(pid);
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string file = folder + "\\hpt-plugin-0.dll";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  return file;
}
}  // namespace

// Test processes start side by side: the cleanup at a process's first load
// must never take a copy that a running process has made and not yet loaded.
TEST(CopyFolders, OnlyThoseOfEndedProcessesAreRemoved) {
  char buf[MAX_PATH + 1];
  // GetTempPathA fills buf and returns the length before the string is constructed; the path it
  // writes ends in a backslash.
  const std::string dir = std::string(buf, GetTempPathA(sizeof buf, buf)) + "hpt-cleanup-test\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  PROCESS_INFORMATION running{}, ended{};
  const DWORD running_pid = StartChild(false, &running);
  const DWORD ended_pid = StartChild(true, &ended);
  ASSERT_NE(running_pid, 0u);
  ASSERT_NE(ended_pid, 0u);
  const std::string running_copy = MakeCopyFolder(dir, running_pid);
  const std::string ended_copy = MakeCopyFolder(dir, ended_pid);
  const std::string own_copy = MakeCopyFolder(dir, GetCurrentProcessId());

  simhost::platform::RemoveCopyFoldersOfEndedProcesses(dir);
  EXPECT_TRUE(simhost::platform::FileExists(running_copy));
  EXPECT_TRUE(simhost::platform::FileExists(own_copy));
  EXPECT_FALSE(simhost::platform::FileExists(ended_copy));

  TerminateProcess(running.hProcess, 0);
  // TerminateProcess returns before the process is gone, so the wait must come before the second
  // cleanup.
  WaitForSingleObject(running.hProcess, INFINITE);
  for (HANDLE h : {running.hProcess, running.hThread, ended.hProcess, ended.hThread}) CloseHandle(h);
  // The same folder that survived the first cleanup must go now, which shows that the owner's
  // state decides.
  simhost::platform::RemoveCopyFoldersOfEndedProcesses(dir);
  EXPECT_FALSE(simhost::platform::FileExists(running_copy));
  // This process is still running, so its folder survives both cleanups and is removed by hand,
  // file first, because RemoveDirectoryA takes only empty folders.
  DeleteFileA(own_copy.c_str());
  RemoveDirectoryA((dir + "hpt-plugins-" + std::to_string(GetCurrentProcessId())).c_str());
  RemoveDirectoryA(dir.c_str());
}
#endif
