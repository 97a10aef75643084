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

// A family's level ladder, as data: the table of rows each level takes. A
// level takes the table of the highest rung at or below it, and below every
// rung (the reference level, and every level of a build without vector
// rows) the fallback. The rungs may stand in any order.
template <class Table>
struct SimdRung {
  SimdLevel level;          // the lowest level that takes this table
  const Table& (*table)();  // null past the ladder's last rung
};

constexpr int kMaxSimdRungs = 5;  // one a level above the reference

template <class Table>
struct SimdLadder {
  const Table& (*fallback)();
  SimdRung<Table> rungs[kMaxSimdRungs] = {};  // none in a build without vector rows
};

// The table `ladder` hands to `level`.
template <class Table>
const Table& TableOfLevel(const SimdLadder<Table>& ladder, SimdLevel level) {
  const SimdRung<Table>* taken = nullptr;
  for (const SimdRung<Table>& rung : ladder.rungs)
    if (rung.table && rung.level <= level && (!taken || rung.level > taken->level)) taken = &rung;
  return taken ? taken->table() : ladder.fallback();
}

// The table of the active level.
template <class Table>
const Table& ActiveTable(const SimdLadder<Table>& ladder) {
  return TableOfLevel(ladder, ActiveSimdLevel());
}
