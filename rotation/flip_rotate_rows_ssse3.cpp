// SSSE3 rows of the rotation kernels: the 1-bit mirror by byte shuffles. Its
// table takes the SSE2 rows for the rest.
#include "frame/stream_rows.h"
#include "rotation/flip_rotate_rows.h"

#if HPT_X86_SIMD

HPT_SSSE3 void MirrorRow1_Ssse3(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Result byte b takes the 8 bits that start `odd` bits into source byte
  // n-1-b (n full bytes), reversed: (A << odd | B >> (8 - odd)) with
  // A = source byte n-1-b and B = source byte n-b, done 16 bytes at a time
  // with the byte order reversed by one shuffle and the bits of each byte
  // by a nibble table. The plain steps finish the rest, the partial last
  // byte included.
  const int32_t full = width / 8;
  const int32_t odd = width % 8;
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i nibbles = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i up = _mm_cvtsi32_si128(odd);
  const __m128i down = _mm_cvtsi32_si128(8 - odd);
  const __m128i up_mask = _mm_set1_epi8(static_cast<char>((0xFF << odd) & 0xFF));
  const __m128i down_mask = _mm_set1_epi8(static_cast<char>(0xFF >> (8 - odd)));
  int32_t b = 0;
  for (; b + 16 <= full; b += 16) {
    __m128i bits = _mm_shuffle_epi8(Load128(src + (full - 16 - b)), reverse);  // byte t = source byte n-1-b-t
    if (odd != 0) {
      const __m128i next = _mm_shuffle_epi8(Load128(src + (full - 15 - b)), reverse);  // source byte n-b-t
      bits = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(bits, up), up_mask),
                          _mm_and_si128(_mm_srl_epi16(next, down), down_mask));
    }
    const __m128i lo = _mm_shuffle_epi8(nibbles, _mm_and_si128(bits, low4));
    const __m128i hi = _mm_shuffle_epi8(nibbles, _mm_and_si128(_mm_srli_epi16(bits, 4), low4));
    Store128(dst + b, _mm_or_si128(_mm_slli_epi16(lo, 4), hi));
  }
  MirrorRow1From(src, dst, width, b);
}

const FlipRotateRowTable& FlipRotateRowTable_Ssse3() {
  static const FlipRotateRowTable rows{
      &MirrorRow32_Sse2,        &MirrorRow32Streamed_Sse2,        &CopyRow32Streamed,           &MirrorRow1_Ssse3,
      &TransposeRows32_Sse2,    &RotateDirectBand_Sse2,           &RotateBilinearBand_Sse2,     &RotateDirectBand_Sse2,
      &RotateBilinearBand_Sse2, &MirrorRow32StreamedForward_Sse2, &TransposeRows32Streamed_Sse2,
      &TransposeRows32Lines_Sse2};
  return rows;
}

#endif
