// AVX-512 rows of the tone operations that work byte by byte (inversion,
// brightness, colour filter, contrast) with a mask: 16 pixels per step, as
// 48 bytes of 24-bit pixels or 64 of 32-bit ones. Each byte of the effect
// and of the colour-mask mix depends on its own source and mask byte alone,
// so no step spreads pixels to 4 bytes and back; only the pass-through of a
// black mask pixel (bytes 0-2 all zero) and the 1-bit mask need whole
// pixels, and those become byte masks. The arithmetic is the AVX2 rows'
// (effect_rows_avx2.cpp) in wider registers: the unpacks, multiply-adds and
// packs work within 128-bit lanes, so each pack undoes its unpack. Every
// other shape takes the AVX2 rows at this level. Every function that touches
// a 512-bit register carries the avx512 target.
#include "effects/effect_rows.h"
#include "frame/simd_x86.h"

#if HPT_X86_SIMD

namespace {

// The bytes of 16 pixels of Bytes each, in the low 48 or all 64 bytes.
template <int Bytes>
constexpr __mmask64 kStepBytes = Bytes == 3 ? (__mmask64{1} << 48) - 1 : ~__mmask64{0};

template <int Bytes>
HPT_AVX512 inline __m512i LoadStep(const uint8_t* p) {
  if constexpr (Bytes == 3) return _mm512_maskz_loadu_epi8(kStepBytes<3>, p);
  return _mm512_loadu_si512(p);
}

HPT_AVX512 inline __m512i AddSub(__m512i v, __m512i add, __m512i sub) {
  return _mm512_subs_epu8(_mm512_adds_epu8(v, add), sub);
}

// Bytes of the three-byte pattern (blue, green, red) of 16 pixels of Bytes each.
template <int Bytes>
HPT_AVX512 inline __m512i PixelPattern(const uint8_t bgr[3]) {
  alignas(64) uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = i % Bytes < 3 ? bgr[i % Bytes] : 0;
  return _mm512_load_si512(bytes);
}

// ---- Byte operations over 16 pixels (bytes past the colour bytes are don't-care) ----

template <class Op, int Bytes>
struct Vec64;

template <int Bytes>
struct Vec64<Invert, Bytes> {
  explicit Vec64(const Invert&) {}
  HPT_AVX512 __m512i operator()(__m512i v) const { return _mm512_ternarylogic_epi32(v, v, v, 0x55); }
};

template <int Bytes>
struct Vec64<Brightness, Bytes> {
  __m512i add, sub;
  HPT_AVX512 explicit Vec64(const Brightness& op)
      : add(_mm512_set1_epi8(static_cast<char>(PlusPart(op.value)))),
        sub(_mm512_set1_epi8(static_cast<char>(MinusPart(op.value)))) {}
  HPT_AVX512 __m512i operator()(__m512i v) const { return AddSub(v, add, sub); }
};

template <int Bytes>
struct Vec64<ColorFilter, Bytes> {
  __m512i add, sub;
  HPT_AVX512 explicit Vec64(const ColorFilter& op) {
    const uint8_t plus[3] = {PlusPart(op.blue), PlusPart(op.green), PlusPart(op.red)};
    const uint8_t minus[3] = {MinusPart(op.blue), MinusPart(op.green), MinusPart(op.red)};
    add = PixelPattern<Bytes>(plus);
    sub = PixelPattern<Bytes>(minus);
  }
  HPT_AVX512 __m512i operator()(__m512i v) const { return AddSub(v, add, sub); }
};

// The contrast in its integer form (see the SSE2 rows).
template <int Bytes>
struct Vec64<Contrast, Bytes> {
  __m512i pair;
  __m128i shift;
  HPT_AVX512 explicit Vec64(const Contrast& op)
      : pair(_mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(op.fixed.bias)) << 16 |
                                                static_cast<uint16_t>(op.fixed.multiplier)))),
        shift(_mm_cvtsi32_si128(op.fixed.shift)) {}
  HPT_AVX512 __m512i Half(__m512i t) const {
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i lo = _mm512_sra_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(t, ones), pair), shift);
    const __m512i hi = _mm512_sra_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(t, ones), pair), shift);
    return _mm512_add_epi16(_mm512_packs_epi32(lo, hi), _mm512_set1_epi16(128));
  }
  HPT_AVX512 __m512i operator()(__m512i v) const {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i mid = _mm512_set1_epi16(128);
    return _mm512_packus_epi16(Half(_mm512_sub_epi16(_mm512_unpacklo_epi8(v, zero), mid)),
                               Half(_mm512_sub_epi16(_mm512_unpackhi_epi8(v, zero), mid)));
  }
};

// ---- Masks over 16 pixels ----------------------------------------------------------

// ((255 - m) * e + m * s) >> 8 per byte (see the AVX2 rows' MixBytes).
HPT_AVX512 inline __m512i MixHalf(__m512i weights, __m512i values) {
  return _mm512_srli_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(weights, values), _mm512_set1_epi16(128 * 255)), 8);
}
HPT_AVX512 inline __m512i MixBytes(__m512i e, __m512i s, __m512i m) {
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i es = _mm512_xor_si512(e, flip), ss = _mm512_xor_si512(s, flip);
  const __m512i inverse = _mm512_ternarylogic_epi32(m, m, m, 0x55);
  const __m512i lo = MixHalf(_mm512_unpacklo_epi8(inverse, m), _mm512_unpacklo_epi8(es, ss));
  const __m512i hi = MixHalf(_mm512_unpackhi_epi8(inverse, m), _mm512_unpackhi_epi8(es, ss));
  return _mm512_packus_epi16(lo, hi);
}

// The bytes of the pixels whose mask pixel is not black: of 3-byte pixels,
// byte 3i's bit gathers bytes 3i .. 3i+2 and is spread back over them.
template <int Bytes>
HPT_AVX512 inline __mmask64 MixedBytes(__m512i m) {
  if constexpr (Bytes == 3) {
    const __mmask64 nonzero = _mm512_test_epi8_mask(m, m);
    const __mmask64 any =
        _kand_mask64(_kor_mask64(_kor_mask64(nonzero, _kshiftri_mask64(nonzero, 1)), _kshiftri_mask64(nonzero, 2)),
                     0x249249249249ull);  // bit 3i of pixels 0 .. 15
    return _kor_mask64(_kor_mask64(any, _kshiftli_mask64(any, 1)), _kshiftli_mask64(any, 2));
  } else {
    const __mmask16 pixels = _mm512_test_epi32_mask(m, _mm512_set1_epi32(0x00FFFFFF));
    return _mm512_movepi8_mask(_mm512_movm_epi32(pixels));
  }
}

// The bytes of the pixels whose bits are set in a 1-bit row, for 16 pixels
// from `first`, a multiple of 8: bits 8-15 of the word are pixels 0-7, most
// significant first, bits 0-7 pixels 8-15. Each byte takes its pixel's byte
// of the word (a shuffle within each 128-bit lane of the word repeated) and
// tests the pixel's bit in it.
template <int Bytes>
HPT_AVX512 inline __mmask64 SetBitBytes(const uint8_t* m, int32_t first) {
  alignas(64) static constexpr struct Tables {
    uint8_t which[64], bit[64];
    constexpr Tables() : which(), bit() {
      for (int j = 0; j < 64; ++j) {
        const int pixel = j / Bytes;
        which[j] = pixel < 8 ? 1 : 0;
        bit[j] = pixel < 16 ? static_cast<uint8_t>(0x80 >> (pixel % 8)) : 0;
      }
    }
  } kTables;
  const uint8_t* p = m + (first >> 3);
  const __m512i word = _mm512_set1_epi16(static_cast<int16_t>(p[0] << 8 | p[1]));
  const __m512i bytes = _mm512_shuffle_epi8(word, _mm512_load_si512(kTables.which));
  return _mm512_test_epi8_mask(bytes, _mm512_load_si512(kTables.bit));
}

// What the mask makes of the effect e of source bytes sp, pixels x .. x+15.
template <int Bytes, ToneMask Mask>
HPT_AVX512 inline __m512i ApplyMask(__m512i e, __m512i sp, const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kBits) {
    return _mm512_mask_blend_epi8(SetBitBytes<Bytes>(m, x), sp, e);
  } else {
    const __m512i mp = LoadStep<Bytes>(m + static_cast<ptrdiff_t>(x) * Bytes);
    return _mm512_mask_blend_epi8(MixedBytes<Bytes>(mp), e, MixBytes(e, sp, mp));
  }
}

// ---- Rows ------------------------------------------------------------------------------

// A row of 16 pixels per step; 32-bit results keep byte 3 as read.
template <class Op, int Bytes, ToneMask Mask>
HPT_AVX512 void MaskedByteRow(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec64<Op, Bytes> effect(op);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * Bytes;
    PrefetchToneStreams<Mask>(s + at, d + at, m, x);
    const __m512i sp = LoadStep<Bytes>(s + at);
    const __m512i out = ApplyMask<Bytes, Mask>(effect(sp), sp, m, x);
    if constexpr (Bytes == 3) {
      _mm512_mask_storeu_epi8(d + at, kStepBytes<3>, out);
    } else {
      _mm512_storeu_si512(d + at, _mm512_mask_blend_epi8(0x7777777777777777ull, _mm512_loadu_si512(d + at), out));
    }
  }
  EffectRowTail<Bytes, Bytes, Mask>(s, d, m, x, width, op);
}

template <class Op>
inline constexpr bool kIsByteOp =
    std::is_same_v<Op, Invert> || std::is_same_v<Op, Brightness> || std::is_same_v<Op, ColorFilter> ||
    std::is_same_v<Op, Contrast>;

}  // namespace

// A mask whose pixels have the picture's bytes, or a 1-bit one; else the AVX2 row.
template <class Op>
ToneRowFn<Op> ToneRowFor_Avx512(int32_t bytes, ToneMask mask) {
  if constexpr (kIsByteOp<Op>) {
    if (bytes == 3 && mask == ToneMask::kColor24) return &MaskedByteRow<Op, 3, ToneMask::kColor24>;
    if (bytes == 3 && mask == ToneMask::kBits) return &MaskedByteRow<Op, 3, ToneMask::kBits>;
    if (bytes == 4 && mask == ToneMask::kColor32) return &MaskedByteRow<Op, 4, ToneMask::kColor32>;
    if (bytes == 4 && mask == ToneMask::kBits) return &MaskedByteRow<Op, 4, ToneMask::kBits>;
  }
  return ToneRowFor_Avx2<Op>(bytes, mask);
}

#define HPT_TONE_ROWS(Op) template ToneRowFn<Op> ToneRowFor_Avx512<Op>(int32_t, ToneMask);
HPT_FOR_EACH_TONE_OP(HPT_TONE_ROWS)
#undef HPT_TONE_ROWS

// The 1-bit inversion and the blend run at memory speed in their AVX2 rows.
const EffectRowTable& EffectRowTable_Avx512() {
  static const EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(ToneRowFor_Avx512), &InvertBytes_Avx2, &BlendRowFor_Avx2};
  return rows;
}

#endif
