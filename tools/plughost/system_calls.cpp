#include "tools/plughost/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/plughost/command.h"
#if defined(_WIN32)
#include "platform/win32_surface.h"
#else
#include <csignal>
#endif

namespace plughost {
namespace {

// The files an interrupt removes, as the handler reads them: fixed storage,
// nothing allocated, a state word that is lock-free. plughost has at most a
// copy's source and target open at once; four leave room.
constexpr int kSlots = 4;
constexpr size_t kPathBytes = 4096;  // PATH_MAX: no longer path can be created
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the state");

#if defined(_WIN32)

// The system's words for a Windows error code, without the line break and
// the full stop FormatMessageA ends them with.
std::string SystemMessage(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "Windows error " + std::to_string(code);
  return std::string(text, n);
}

// The thread that writes the files, which the console's handler stops.
HANDLE g_main_thread = nullptr;

// Runs on a thread of its own, which the console starts for the event. The
// main thread is stopped first (GetThreadContext waits until it is), so that
// no file is created, renamed or registered while the handler looks.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_main_thread && SuspendThread(g_main_thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(g_main_thread, &context);
  }
  // The file is still open, shared for deletion: it goes when the process's
  // handles close, which ending the process does without running the C
  // runtime's exit code (the main thread may hold its locks).
  for (Slot& s : g_slots)
    if (s.state.load() == kArmed) DeleteFileA(s.path);
  TerminateProcess(GetCurrentProcess(), kExitInterrupted);
  return TRUE;
}

#else

// Async-signal-safe: unlink and _exit only.
extern "C" void OnInterruptSignal(int) {
  for (Slot& s : g_slots)
    if (s.state.load() == kArmed) unlink(s.path);
  _exit(kExitInterrupted);
}

#endif

}  // namespace

std::string ExecutablePath(const char* argv0) {
#if defined(_WIN32)
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n > 0 && n < sizeof buf) return std::string(buf, n);
#else
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec && !exe.empty()) return exe;
#endif
  return argv0;
}

bool NewFile::Create(const std::string& path, std::string* reason) {
#if defined(_WIN32)
  // Shared for deletion, so that an interrupt can remove it while it is open.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = SystemMessage(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
#else
  // O_EXCL never opens someone else's file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  handle_ = fd;
#endif
  return true;
}

bool NewFile::Write(const void* data, size_t size, std::string* reason) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const size_t ask = std::min<size_t>(size, size_t{1} << 30);
#if defined(_WIN32)
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, static_cast<DWORD>(ask), &done, nullptr)) {
      *reason = SystemMessage(GetLastError());
      return false;
    }
#else
    const ssize_t done = write(static_cast<int>(handle_), p, ask);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      *reason = std::strerror(errno);
      return false;
    }
#endif
    if (done == 0) {
      *reason = "write error";
      return false;
    }
    p += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool NewFile::Close(std::string* reason) {
  if (!IsOpen()) return true;
  const intptr_t h = handle_;
  handle_ = -1;
#if defined(_WIN32)
  if (CloseHandle(reinterpret_cast<HANDLE>(h))) return true;
  *reason = SystemMessage(GetLastError());
#else
  if (close(static_cast<int>(h)) == 0) return true;
  *reason = std::strerror(errno);
#endif
  return false;
}

NewFile::~NewFile() {
  std::string ignored;
  Close(&ignored);
}

bool MoveOnto(const std::string& from, const std::string& to, std::string* reason) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *reason = SystemMessage(GetLastError());
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *reason = std::strerror(errno);
#endif
  return false;
}

void RemoveRegisteredFilesOnInterrupt() {
#if defined(_WIN32)
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread,
                       THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0))
    g_main_thread = nullptr;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
#endif
}

int RegisterFileToRemove(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

void UnregisterFile(int ticket) {
  if (ticket >= 0 && ticket < kSlots) g_slots[ticket].state.store(kFree);
}

}  // namespace plughost
