#include "frame/simd_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr const char* kNames[] = {"reference", "sse2", "ssse3", "sse41", "avx2", "avx512"};

SimdLevel Detect() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return SimdLevel::kReference;
  if (!(d & bit_SSE2)) return SimdLevel::kReference;
  if (!(c & bit_SSSE3)) return SimdLevel::kSse2;
  if (!(c & bit_SSE4_1)) return SimdLevel::kSsse3;
  // The wider levels need the processor's flags and a system that saves
  // their registers (OSXSAVE, then XCR0): bits 1 and 2 for the YMM state,
  // bits 5 to 7 too for the opmask and ZMM state.
  unsigned xcr0 = 0;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if ((xcr0 & 6u) != 6u || !__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) || !(b7 & bit_AVX2)) return SimdLevel::kSse41;
  const unsigned avx512 = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
  if ((b7 & avx512) == avx512 && (xcr0 & 0xE6u) == 0xE6u) return SimdLevel::kAvx512;
  return SimdLevel::kAvx2;
#else
  return SimdLevel::kReference;
#endif
}

SimdLevel FromEnvironment(SimdLevel detected) {
  const char* wanted = std::getenv("HPT_SIMD");
  if (!wanted) return detected;
  for (int k = 0; k <= static_cast<int>(SimdLevel::kAvx512); ++k)
    if (std::strcmp(wanted, kNames[k]) == 0)
      return k < static_cast<int>(detected) ? static_cast<SimdLevel>(k) : detected;
  return detected;
}

SimdLevel& Cap() {
  static SimdLevel cap = SimdLevel::kAvx512;
  return cap;
}

// Each level is found on first use and kept. A plain atomic rather than a
// function-local static: the static's guard would bring the C++ runtime's
// locking and exception support into the DLLs. Threads that race on the first
// use find the same value.
template <typename Find>
SimdLevel Kept(std::atomic<int32_t>& slot, Find find) {
  int32_t level = slot.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int32_t>(find());
    slot.store(level, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(level);
}

std::atomic<int32_t> g_detected{-1};
std::atomic<int32_t> g_allowed{-1};

}  // namespace

SimdLevel DetectedSimdLevel() { return Kept(g_detected, Detect); }

SimdLevel ActiveSimdLevel() {
  const SimdLevel allowed = Kept(g_allowed, [] { return FromEnvironment(DetectedSimdLevel()); });
  return Cap() < allowed ? Cap() : allowed;
}

void CapSimdLevel(SimdLevel cap) { Cap() = cap; }

const char* SimdLevelName(SimdLevel level) { return kNames[static_cast<int>(level)]; }
