// What every x86 vector row file shares: the one guard for the intrinsics,
// the target attributes of the levels above SSE2, and the unaligned loads and
// stores, the join of two halves and the lane select they all use.
//
// SSE2 is the floor of every x86 build (the native and sanitizer builds on
// x86-64, the 32-bit DLLs compiled with -msse2), so __SSE2__ is the guard:
// HPT_X86_SIMD is 1 where it holds, and a build without it compiles no vector
// row and dispatches to the plain rows alone.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#define HPT_X86_SIMD 1

#include <immintrin.h>

// A function that uses a level's instructions above SSE2 carries its target;
// the dispatch chooses it only where ActiveSimdLevel() allows that level. The
// 32-bit build may be entered with a stack aligned to only 4 bytes; GCC
// realigns the frame of any AVX2 or AVX-512 function that keeps a wide value
// on it.
#define HPT_SSSE3 __attribute__((target("ssse3")))
#define HPT_AVX2 __attribute__((target("avx2")))
#define HPT_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// A non-temporal store, p 16-byte aligned (frame/stream_rows.h says when).
inline void Stream128(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// The bits of a where take_a has ones, of b elsewhere.
inline __m128i Select(__m128i take_a, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b));
}

HPT_AVX2 inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
HPT_AVX2 inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The bytes of a where take_a's byte is 0xFF, of b where it is 0 (a byte
// blend: every byte of take_a must be one or the other).
HPT_AVX2 inline __m256i Select(__m256i take_a, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, take_a); }

// lo in the low 128 bits, hi in the high ones.
HPT_AVX2 inline __m256i Join(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

#else
#define HPT_X86_SIMD 0
#endif
