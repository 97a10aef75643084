// What runs before any pixel code: the DLL's entry point and REALPluginMain.
// The deliverables are compiled for SSE2, so on a processor without it the
// first SSE2 instruction would crash the host. This file is compiled without
// SSE (add_plugin) and calls nothing until cpuid has shown SSE2: without it,
// REALPluginMain returns at once and the host sees a plug-in that registered
// nothing.
#include "frame/registration.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)
// The test build of each deliverable (add_plugin's NAME_no_sse2) defines
// HPT_PRETEND_NO_SSE2 and sees the processor's answer with the SSE2 bit cleared.
#if defined(HPT_PRETEND_NO_SSE2)
constexpr unsigned kHiddenFeatures = bit_SSE2;
#else
constexpr unsigned kHiddenFeatures = 0;
#endif

// Inlined into REALPluginMain. __get_cpuid first checks, on 32-bit x86, that
// the processor has cpuid at all.
[[gnu::always_inline]] inline bool ProcessorHasSse2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d & ~kHiddenFeatures & bit_SSE2) != 0;
}
#else
inline bool ProcessorHasSse2() { return true; }
#endif

}  // namespace

RB_EXPORT void RB_CALL REALPluginMain(HostResolver resolver) {
  if (!ProcessorHasSse2()) return;
  RunPluginMain(resolver, kPluginDescriptor);
}

#if defined(_WIN32)
#include <windows.h>

// The DLL's entry point, in place of the C runtime's start-up (add_plugin
// links without it): the deliverables hold no static constructors,
// destructors or thread-local data, so there is nothing to set up at load, and
// leaving the start-up out keeps its imports (memory protection for pseudo
// relocations, thread-local callbacks, locks) out of the DLLs.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
