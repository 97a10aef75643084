// SSSE3 rows of the tone effects: 24-bit pixels of any operation and mask,
// on the SSE2 operations on 4 whole pixels (effect_rows_sse2.h). Every other
// shape takes the SSE2 rows at this level.
#include "effects/effect_rows_sse2.h"

#if HPT_X86_SIMD

namespace {

// SSSE3 rows for 24-bit pixels of any operation and mask: 4 pixels spread to
// 4 bytes each with a byte shuffle, the SSE2 32-bit operation, and back.
// Each step reads and writes 16 bytes (the last 4 written are the next
// step's, rewritten by it), so it runs while 6 pixels remain.
template <class Vec, ToneMask Mask, class Op>
HPT_SSSE3 inline void ToneRow24(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec effect(op);
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 6 <= width; x += 4) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 3;
    const __m128i sp = _mm_shuffle_epi8(Load128(s + at), spread);
    Store128(d + at, _mm_shuffle_epi8(ApplyMask<Mask>(effect(sp), sp, m, x), gather));
  }
  EffectRowTail<3, 3, Mask>(s, d, m, x, width, op);
}

template <class Op, ToneMask Mask>
HPT_SSSE3 void ToneRow24_Ssse3(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  ToneRow24<Vec4<Op>, Mask>(s, d, m, width, op);
}

struct Pixels24_Ssse3 {
  template <class Op, ToneMask Mask>
  static constexpr ToneRowFn<Op> kRow = &ToneRow24_Ssse3<Op, Mask>;
};

}  // namespace

// The SSE2 row where there is one; the SSE2 rows lack only these 24-bit ones.
template <class Op>
ToneRowFn<Op> ToneRowFor_Ssse3(int32_t bytes, ToneMask mask) {
  if (const ToneRowFn<Op> row = ToneRowFor_Sse2<Op>(bytes, mask)) return row;
  return bytes == 3 ? RowForMask<Op, Pixels24_Ssse3>(mask) : nullptr;
}

#define HPT_TONE_ROWS(Op) template ToneRowFn<Op> ToneRowFor_Ssse3<Op>(int32_t, ToneMask);
HPT_FOR_EACH_TONE_OP(HPT_TONE_ROWS)
#undef HPT_TONE_ROWS

// The 1-bit inversion and the blend have no SSSE3 rows of their own.
const EffectRowTable& EffectRowTable_Ssse3() {
  static const EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(ToneRowFor_Ssse3), &InvertBytes_Sse2, &BlendRowFor_Sse2};
  return rows;
}

#endif
