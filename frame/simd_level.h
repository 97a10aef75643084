// Which vector instructions the fast kernels may use. The floor of every
// build is SSE2 on x86 (the 32-bit DLLs are compiled for it); wider paths are
// chosen at run time from the processor, once per process, and each kernel
// picks its path per call from ActiveSimdLevel(), never inside a loop.
#pragma once

#include <cstdint>

enum class SimdLevel : int32_t {
  kReference = 0,  // the plain kernels, no vector path
  kSse2 = 1,
  kSsse3 = 2,
  kSse41 = 3,
  kAvx2 = 4,
  kAvx512 = 5,  // AVX-512 F, DQ, BW and VL
};

// The widest level this processor runs (AVX2 and AVX-512 only where the
// system saves their registers), found once.
SimdLevel DetectedSimdLevel();

// The level kernels dispatch to: the detected level, lowered by the
// environment's HPT_SIMD (reference, sse2, ssse3, sse41, avx2 or avx512; read once)
// and by CapSimdLevel. Never above the detected level.
SimdLevel ActiveSimdLevel();

// Lowers the active level to at most cap, for tests that run every path on
// one machine; CapSimdLevel(SimdLevel::kAvx512) lifts the cap again.
void CapSimdLevel(SimdLevel cap);

// Lower-case name of a level ("reference", "sse2", ...), for test names and reports.
const char* SimdLevelName(SimdLevel level);
