// Windows platform layer: pictures in the system's movable global memory and
// DIB sections, modules loaded with LoadLibrary. The plug-ins call the
// system's GlobalLock, GlobalUnlock and GetObjectA directly, so the host
// learns about their memory locks only from GlobalFlags' lock count.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform.h"

namespace simhost::platform {
namespace {

uint32_t HandleValue(const void* h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

std::string TempDirectory() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof buf, buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string(".\\");
}

// Each process copies its plug-ins into a folder of its own, named after its
// process id, so that no process ever deletes a copy another one is about to
// load (ctest runs many test processes at once in the same temporary folder).
const char kCopyFolderPrefix[] = "hpt-plugins-";

// True only when the process is known to have ended: a process that exists but
// cannot be opened (another user's) counts as running.
bool ProcessHasEnded(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((folder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

void RemoveCopyFoldersOfEndedProcesses(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + kCopyFolderPrefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(found.cFileName + sizeof kCopyFolderPrefix - 1, &end, 10);
    if (*end != '\0' || pid == GetCurrentProcessId()) continue;
    if (ProcessHasEnded(static_cast<DWORD>(pid))) RemoveFolder(dir + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

namespace {

// This process's copy folder, made on first use.
std::string CopyFolder() {
  const std::string dir = TempDirectory();
  RemoveCopyFoldersOfEndedProcesses(dir);
  const std::string folder = dir + kCopyFolderPrefix + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);  // may exist from an earlier process with the same id
  return folder + "\\";
}

}  // namespace

const char* const kModuleSuffix = ".dll";

bool NewMovable(size_t bytes, bool lockable, Movable* out) {
  *out = Movable{};
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | (lockable ? 0 : GMEM_DISCARDABLE), bytes ? bytes : 1);
  if (!mem) return false;
  out->handle = HandleValue(mem);
  out->bytes = bytes;
  if (!lockable) {
    GlobalDiscard(mem);  // GlobalLock now gives NULL
    return true;
  }
  // The host keeps one lock of its own for the block's life: a stable address
  // for itself, and a floor that shows an unmatched GlobalUnlock in the count.
  out->address = static_cast<uint8_t*>(GlobalLock(mem));
  if (!out->address) {
    GlobalFree(mem);
    *out = Movable{};
    return false;
  }
  return true;
}

void FreeMovable(Movable* block) {
  if (block->handle) {
    HGLOBAL mem = HandleFromStorage(static_cast<int32_t>(block->handle));
    if (block->address) GlobalUnlock(mem);
    GlobalFree(mem);
  }
  *block = Movable{};
}

int PluginLockCount(const Movable& block) {
  HGLOBAL mem = HandleFromStorage(static_cast<int32_t>(block.handle));
  const int count = static_cast<int>(GlobalFlags(mem) & GMEM_LOCKCOUNT);
  if (!block.address) return count;
  if (count == 0) {
    GlobalLock(mem);  // a plug-in's extra GlobalUnlock took the host's own lock; take it back
    return -1;
  }
  return count - 1;
}

bool NewSection(const BITMAPINFOHEADER& wanted, const RGBQUAD* colors, int color_count, ptrdiff_t, Section* out) {
  *out = Section{};
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(color_count) * sizeof(RGBQUAD));
  std::memcpy(info.data(), &wanted, sizeof wanted);
  if (color_count) std::memcpy(info.data() + sizeof wanted, colors, static_cast<size_t>(color_count) * sizeof(RGBQUAD));
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return false;
  DIBSECTION ds{};
  if (!bits || GetObjectA(bitmap, sizeof ds, &ds) != static_cast<int>(sizeof ds)) {
    DeleteObject(bitmap);
    return false;
  }
  // What the plug-ins will read through GetObjectA is the truth about the
  // section (Wine, for one, reports a positive height for top-down sections).
  const LONG height = ds.dsBmih.biHeight < 0 ? -ds.dsBmih.biHeight : ds.dsBmih.biHeight;
  out->handle = HandleValue(bitmap);
  out->bits = static_cast<uint8_t*>(bits);
  out->header = ds.dsBmih;
  out->stride = ds.dsBmih.biSizeImage && height
                    ? static_cast<ptrdiff_t>(ds.dsBmih.biSizeImage / static_cast<DWORD>(height))
                    : ds.dsBm.bmWidthBytes;
  return true;
}

void FreeSection(Section* section) {
  if (section->handle) DeleteObject(HandleFromStorage(static_cast<int32_t>(section->handle)));
  *section = Section{};
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ExecutableDirectory() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string path(buf, n < sizeof buf ? n : 0);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool LoadModuleCopy(const std::string& path, PluginMainRoutine* entry, std::string* error) {
  static const std::string folder = CopyFolder();
  static unsigned counter = 0;
  const std::string copy = folder + "hpt-plugin-" + std::to_string(counter++) + ".dll";
  if (!CopyFileA(path.c_str(), copy.c_str(), FALSE)) {
    *error = "cannot copy " + path + " to " + copy;
    return false;
  }
  // Never freed: registered records and tables the module allocated stay
  // valid for the rest of the process, as on the real host.
  HMODULE module = LoadLibraryA(copy.c_str());
  if (!module) {
    *error = "LoadLibrary failed for " + copy + " (error " + std::to_string(GetLastError()) + ")";
    DeleteFileA(copy.c_str());
    return false;
  }
  *entry = reinterpret_cast<PluginMainRoutine>(reinterpret_cast<void*>(GetProcAddress(module, kPluginMainName)));
  if (!*entry) {
    *error = path + " does not export " + kPluginMainName;
    return false;
  }
  return true;
}

bool InLoadedImage(const void* address) {
  HMODULE module = nullptr;
  return address &&
         GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module) != 0;
}

}  // namespace simhost::platform
