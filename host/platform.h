// The host's platform layer: where picture storage lives and how modules are
// loaded. platform_linux.cpp keeps storage in the process heap under 32-bit
// ids and provides GlobalLock, GlobalUnlock and GetObjectA to the plug-ins;
// platform_win32.cpp uses the system's global memory and DIB sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/host_abi.h"
#include "platform/win32_surface.h"

namespace simhost::platform {

// True where the plug-ins' GlobalLock, GlobalUnlock and GetObjectA are the
// host's own (and so are seen); false where they go to the system.
#if defined(_WIN32)
inline constexpr bool kHostSeesPlatformCalls = false;
#else
inline constexpr bool kHostSeesPlatformCalls = true;
#endif

// A movable block holding a packed bitmap. address is the host's own stable
// view of it, null when the block is discarded (cannot be locked).
struct Movable {
  uint32_t handle = 0;
  uint8_t* address = nullptr;
  size_t bytes = 0;
};
bool NewMovable(size_t bytes, bool lockable, Movable* out);
void FreeMovable(Movable* block);
// Locks held on the block beyond the host's own, as the system counts them
// (Windows only; natively the host counts them itself).
int PluginLockCount(const Movable& block);

// A DIB section. header is what GetObjectA reports for it; stride is the
// distance between its rows.
struct Section {
  uint32_t handle = 0;
  uint8_t* bits = nullptr;
  BITMAPINFOHEADER header{};
  ptrdiff_t stride = 0;
};
// wanted: the header asked for (biSizeImage = stride * height); stride may
// exceed the aligned row bytes natively; the system's own stride wins on Windows.
bool NewSection(const BITMAPINFOHEADER& wanted, const RGBQUAD* colors, int color_count, ptrdiff_t stride, Section* out);
void FreeSection(Section* section);

// Copies the module to a unique temporary file and loads the copy; gives its
// REALPluginMain.
bool LoadModuleCopy(const std::string& path, PluginMainRoutine* entry, std::string* error);
#if defined(_WIN32)
// Each process loads its copies from a folder of its own in the temporary
// folder. This removes, below dir, the copy folders of processes that have
// ended, and leaves those of running processes (this one's included) alone.
void RemoveCopyFoldersOfEndedProcesses(const std::string& dir);
#endif
// Whether the address lies in the image of a loaded module (static data).
bool InLoadedImage(const void* address);
std::string ExecutableDirectory();
bool FileExists(const std::string& path);
extern const char* const kModuleSuffix;  // ".so" / ".dll"

}  // namespace simhost::platform

namespace simhost::detail {
// Natively, the plug-ins' platform calls land here (handles are 32-bit ids).
void* PlatformGlobalLock(uintptr_t handle);
int PlatformGlobalUnlock(uintptr_t handle);
int PlatformGetObject(uintptr_t handle, int size, void* out);
}  // namespace simhost::detail
