// Native platform layer: storage in the process heap under 32-bit ids, the
// three Windows calls the plug-ins make (exported from the executable so a
// dlopen'ed plug-in binds to them), and module loading with dlopen.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/platform.h"

namespace simhost::platform {
namespace {

// Ids never repeat within a process, so a stale handle never names a new block.
uint32_t next_handle = 0x10000;

}  // namespace

const char* const kModuleSuffix = ".so";

bool NewMovable(size_t bytes, bool lockable, Movable* out) {
  *out = Movable{};
  out->handle = next_handle++;
  out->bytes = bytes;
  if (!lockable) return true;  // a discarded block: a handle without memory
  // Exactly the block's size, so a read or write past the packed bitmap is
  // caught by the address sanitizer.
  out->address = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
  return out->address != nullptr;
}

void FreeMovable(Movable* block) {
  free(block->address);
  *block = Movable{};
}

int PluginLockCount(const Movable&) { return 0; }

bool NewSection(const BITMAPINFOHEADER& wanted, const RGBQUAD*, int, ptrdiff_t stride, Section* out) {
  *out = Section{};
  const int32_t height = wanted.biHeight < 0 ? -wanted.biHeight : wanted.biHeight;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  out->bits = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
  if (!out->bits) return false;
  out->handle = next_handle++;
  out->header = wanted;
  out->stride = stride;
  return true;
}

void FreeSection(Section* section) {
  free(section->bits);
  *section = Section{};
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool LoadModuleCopy(const std::string& path, PluginMainRoutine* entry, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* tmp = getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/hpt-plugin-XXXXXX.so";
  const int fd = mkstemps(name.data(), 3);
  if (fd < 0) {
    *error = "cannot create a temporary copy of " + path;
    return false;
  }
  const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  void* module = written ? dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  const char* why = module || !written ? nullptr : dlerror();
  unlink(name.c_str());  // the mapping stays; the file is no longer needed
  if (!module) {
    *error = written ? std::string("dlopen: ") + (why ? why : "failed") : "cannot write " + name;
    return false;
  }
  // The module is never closed: registered records and tables it allocated
  // stay reachable for the rest of the process, as on the real host.
  *entry = reinterpret_cast<PluginMainRoutine>(dlsym(module, kPluginMainName));
  if (!*entry) {
    *error = path + " does not export " + kPluginMainName;
    return false;
  }
  return true;
}

bool InLoadedImage(const void* address) {
  Dl_info info;
  return address && dladdr(address, &info) != 0 && info.dli_fbase != nullptr;
}

}  // namespace simhost::platform

// The Windows calls as the plug-ins see them natively.
#pragma GCC visibility push(default)
extern "C" {
LPVOID WINAPI GlobalLock(HGLOBAL mem) { return simhost::detail::PlatformGlobalLock(reinterpret_cast<uintptr_t>(mem)); }
BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  return simhost::detail::PlatformGlobalUnlock(reinterpret_cast<uintptr_t>(mem));
}
int WINAPI GetObjectA(HANDLE obj, int size, LPVOID out) {
  return simhost::detail::PlatformGetObject(reinterpret_cast<uintptr_t>(obj), size, out);
}
}
#pragma GCC visibility pop
