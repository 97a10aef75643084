// plughost.exe interrupted from its console while it writes its output, at
// several points of the write: exit 130, no temporary file left, and the file
// already at the target as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32_surface.h"
#include "tests/support/file_bytes.h"
#include "tests/support/random_bmp.h"

namespace {

namespace fs = std::filesystem;

fs::path BinDir() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return fs::path(std::string(buf, n)).parent_path();
}

// The test's own process stays through the events it sends its console.
BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class ConsoleInterrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A console of the test's own, which plughost.exe shares: events reach
    // only the processes on it.
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(KeepRunning, TRUE);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("plughost-exe-interrupt-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    // Random pixels compress to nothing: a PNG of 27 MB, written over a
    // good part of a second.
    test_support::WriteBytes((dir_ / "big.bmp").string(), test_support::RandomBmp(3000, 3000, 32, false, 11));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts InvertPicture on the big picture into out/old.png, sends `event`
  // once the temporary file holds `written` bytes, and checks what is left.
  // False when the console would not send the event.
  bool InterruptAt(DWORD event, uintmax_t written, DWORD* send_error) {
    const fs::path target = dir_ / "out" / "old.png";
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    test_support::WriteBytes(target.string(), old);
    std::string command = "\"";
    for (const std::string& part : {(BinDir() / "plughost.exe").string(), std::string("\" Huemark InvertPicture \"p="),
                                    (dir_ / "big.bmp").string(), std::string("\" --out \""), target.string()})
      command += part;
    command += "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << GetLastError();
    const std::string temp = target.string() + ".tmp-" + std::to_string(process.dwProcessId) + "-0";
    bool ended = false;
    for (DWORD waited = 0; waited < 60000; ++waited) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (GetFileAttributesExA(temp.c_str(), GetFileExInfoStandard, &data) &&
          ((uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow) >= written)
        break;
      if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
        ended = true;
        break;
      }
    }
    EXPECT_FALSE(ended) << "the write ended before " << written << " bytes were in the temporary file";
    const bool sent = GenerateConsoleCtrlEvent(event, 0);
    *send_error = sent ? 0 : GetLastError();
    if (!sent) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!sent) return false;
    EXPECT_EQ(code, 130u) << "after " << written << " bytes";
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"old.png"}) << "after " << written << " bytes";
    EXPECT_EQ(test_support::ReadBytes(target.string()), old);
    return true;
  }

  fs::path dir_;
};

TEST_F(ConsoleInterrupt, CtrlCLeavesNoTemporaryFileAndKeepsTheOldOne) {
  for (uintmax_t written : {uintmax_t{0}, uintmax_t{1} << 20, uintmax_t{8} << 20, uintmax_t{20} << 20}) {
    DWORD error = 0;
    ASSERT_TRUE(InterruptAt(CTRL_C_EVENT, written, &error)) << "GenerateConsoleCtrlEvent: error " << error;
  }
}

TEST_F(ConsoleInterrupt, CtrlBreakLeavesNoTemporaryFileAndKeepsTheOldOne) {
  DWORD error = 0;
  if (!InterruptAt(CTRL_BREAK_EVENT, uintmax_t{64} << 10, &error))
    GTEST_SKIP() << "this console sends no Ctrl-Break (GenerateConsoleCtrlEvent: error " << error
                 << "; Wine 8 sends only Ctrl-C)";
}

}  // namespace
