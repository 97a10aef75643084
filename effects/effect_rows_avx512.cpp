// AVX-512 rows of the tone effects with a mask, and of the gray operations
// without one: 16 pixels per step, as 48 bytes of 24-bit pixels or 64 of
// 32-bit ones, loaded and stored in their own layout. The byte-wise
// operations (inversion, brightness, colour filter, contrast) and the
// colour-mask mix work on each byte alone, so no step spreads 24-bit pixels
// to 4 bytes and back; only the gray operations do (and return the gray
// bytes in the pixels' layout; under a 24-bit colour mask they mix in the
// 4-byte lanes too), and the pass-through of a black mask pixel (bytes 0-2
// all zero) and the 1-bit mask become byte masks. The arithmetic
// is the AVX2 rows' (effect_rows_avx2.cpp) in wider registers: the unpacks,
// multiply-adds and packs work within 128-bit lanes, so each pack undoes its
// unpack. Every other shape, and in the 32-bit build the 32-bit pixels of
// the operations whose steps are light (see kTakesRow), take the AVX2 rows
// at this level. Every function that touches a 512-bit register carries the
// avx512 target.
#include "effects/effect_rows.h"
#include "frame/simd_x86.h"

#if HPT_X86_SIMD

// GCC 12's own shifts, broadcasts and extracts of 512-bit registers start
// from an undefined register and warn that it is (or may be) used
// uninitialized; it is not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// The bytes of 16 pixels of Bytes each, in the low 48 or all 64 bytes of a
// register. 48 bytes move as 32 and 16, not under a byte mask: the 32-bit
// build makes each 64-bit mask constant on the stack in two halves, and
// reading it back whole stalls every step.
template <int Bytes>
HPT_AVX512 inline __m512i LoadStep(const uint8_t* p) {
  if constexpr (Bytes == 3) return _mm512_inserti32x4(_mm512_castsi256_si512(Load256(p)), Load128(p + 32), 2);
  return _mm512_loadu_si512(p);
}
template <int Bytes>
HPT_AVX512 inline void StoreStep(uint8_t* p, __m512i v) {
  if constexpr (Bytes == 3) {
    Store256(p, _mm512_castsi512_si256(v));
    Store128(p + 32, _mm512_extracti32x4_epi32(v, 2));
  } else {
    _mm512_storeu_si512(p, v);
  }
}

HPT_AVX512 inline __m512i AddSub(__m512i v, __m512i add, __m512i sub) {
  return _mm512_subs_epu8(_mm512_adds_epu8(v, add), sub);
}

// The 12 bytes at the start of each 128-bit lane packed into the low 48.
HPT_AVX512 inline __m512i PackLanes12(__m512i v) {
  return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0), v);
}

// Bytes 0-2 of 16 pixels of 4 bytes as 16 pixels of 3 in the low 48 bytes.
HPT_AVX512 inline __m512i Pack24(__m512i v) {
  return PackLanes12(_mm512_shuffle_epi8(v, _mm512_set4_epi32(-1, 0x0E0D0C0A, 0x09080605, 0x04020100)));
}

// Bytes of the three-byte pattern (blue, green, red) of 16 pixels of Bytes each.
template <int Bytes>
HPT_AVX512 inline __m512i PixelPattern(const uint8_t bgr[3]) {
  const __m512i pixels = _mm512_set1_epi32(bgr[0] | bgr[1] << 8 | bgr[2] << 16);
  if constexpr (Bytes == 3) return Pack24(pixels);
  return pixels;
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

// ---- Gray operations over 16 whole pixels ----------------------------------------

// 16 pixels of 3 bytes spread to 4 bytes each (byte 3 zero): each 128-bit
// lane takes 12 bytes by a dword permute, then a byte shuffle within it.
HPT_AVX512 inline __m512i Expand24(__m512i v) {
  const __m512i quads =
      _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0), v);
  const __m512i spread = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  return _mm512_shuffle_epi8(quads, spread);
}
// A gray value 0..255 per 32-bit lane into the colour bytes of its pixel:
// 16 pixels of 3 bytes (a byte shuffle within each lane, then a dword
// permute packing the lanes' 12 bytes), or of 4 (byte 3 zero).
template <int Bytes>
HPT_AVX512 inline __m512i SpreadGray(__m512i g) {
  if constexpr (Bytes == 3) {
    const __m512i triples =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1));
    return PackLanes12(_mm512_shuffle_epi8(g, triples));
  }
  return _mm512_shuffle_epi8(
      g, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1)));
}

HPT_AVX512 inline __m512i Channel(__m512i v, int k) {
  return _mm512_and_si512(_mm512_srli_epi32(v, 8 * k), _mm512_set1_epi32(0xFF));
}
HPT_AVX512 inline __m256i LuminanceHalf(__m256i r, __m256i g, __m256i b) {
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(r), _mm512_set1_pd(0.2125)),
                                                  _mm512_mul_pd(_mm512_cvtepi32_pd(g), _mm512_set1_pd(0.7154))),
                                    _mm512_mul_pd(_mm512_cvtepi32_pd(b), _mm512_set1_pd(0.0721)));
  return _mm512_cvttpd_epi32(sum);
}
HPT_AVX512 inline __m512i LuminanceLanes(__m512i r, __m512i g, __m512i b) {
  const __m256i lo = LuminanceHalf(_mm512_castsi512_si256(r), _mm512_castsi512_si256(g), _mm512_castsi512_si256(b));
  const __m256i hi =
      LuminanceHalf(_mm512_extracti64x4_epi64(r, 1), _mm512_extracti64x4_epi64(g, 1), _mm512_extracti64x4_epi64(b, 1));
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The gray value of each of 16 pixels of 4 bytes, one per 32-bit lane.
template <class Op>
struct Gray16;

// The weighted sum of bytes 0-2 of each pixel (weights as bytes, byte 3's
// zero): byte pairs multiplied and added into 16 bits, then the two words of
// each pixel added.
HPT_AVX512 inline __m512i WeightedSums(__m512i v, int32_t weights) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(v, _mm512_set1_epi32(weights)), _mm512_set1_epi16(1));
}

// Sums up to 765 and 2295: the high half of sum * ceil(65536 / 3) (or / 9).
template <>
struct Gray16<GrayAverage> {
  HPT_AVX512 static __m512i Of(__m512i v) {
    return _mm512_mulhi_epu16(WeightedSums(v, 0x00010101), _mm512_set1_epi32(21846));
  }
};

template <>
struct Gray16<GrayWeighted342> {
  HPT_AVX512 static __m512i Of(__m512i v) {
    return _mm512_mulhi_epu16(WeightedSums(v, 0x00030402), _mm512_set1_epi32(7282));
  }
};

// The gray bytes of 16 pixels in their own layout.
template <class Op, int Bytes>
struct GrayBytes {
  explicit GrayBytes(const Op&) {}
  // The gray of 16 pixels in 32-bit lanes (byte 3 zero).
  HPT_AVX512 static __m512i Lanes(__m512i lanes) { return Gray16<Op>::Of(lanes); }
  HPT_AVX512 __m512i operator()(__m512i v) const {
    if constexpr (Bytes == 3) return SpreadGray<3>(Gray16<Op>::Of(Expand24(v)));
    return SpreadGray<4>(Gray16<Op>::Of(v));
  }
};

// The luminance as in the SSE2 rows: floor(S / 10000) of the integer sum S,
// and the double formula for a step holding a pixel whose S is a multiple
// of 10000. S (below 2^22) takes two multiply-adds of each pixel's lane as
// the words (blue, red) and (green, any). The quotient is the truncated
// float product S * c, c the float just above 1e-4 (c = 1e-4 (1 + e),
// 0 < e < 5e-8): for S = 10000k + j, 0 <= j <= 9999, k <= 255, the real
// product lies in [k, k + 0.99992), and rounding it to a float in any mode
// moves it by less than 2^-15 and never below k, which a float holds.
// Then 0 <= S - 10000k < 2^16, so S is a multiple where the low 16 bits of
// 10000k and of S agree.
template <int Bytes>
struct Vec64<GrayLuminance, Bytes> {
  explicit Vec64(const GrayLuminance&) {}
  // The gray of 16 pixels in 32-bit lanes (byte 3 ignored), or in their own layout.
  HPT_AVX512 static __m512i Lanes(__m512i lanes) { return Vec64<GrayLuminance, 4>::Grays(lanes); }
  HPT_AVX512 static __m512i Grays(__m512i v) {
    __m512i blue_red, green_any;
    if constexpr (Bytes == 3) {
      const __m512i quads =
          _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0), v);
      blue_red = _mm512_shuffle_epi8(
          quads, _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1)));
      green_any = _mm512_shuffle_epi8(
          quads, _mm512_broadcast_i32x4(_mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1)));
    } else {
      blue_red = _mm512_and_si512(v, _mm512_set1_epi32(0x00FF00FF));
      green_any = _mm512_srli_epi16(v, 8);
    }
    const __m512i sums = _mm512_add_epi32(_mm512_madd_epi16(blue_red, _mm512_set1_epi32(2125 << 16 | 721)),
                                          _mm512_madd_epi16(green_any, _mm512_set1_epi32(7154)));
    const __m512i quotients =
        _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), _mm512_set1_ps(0x1.a36e3p-14f)));
    const __m512i multiples = _mm512_mullo_epi16(quotients, _mm512_set1_epi32(10000));
    if (_mm512_mask_cmpeq_epi16_mask(0x55555555u, multiples, sums) != 0) {
      const __m512i lanes = Bytes == 3 ? Expand24(v) : v;
      return LuminanceLanes(Channel(lanes, 2), Channel(lanes, 1), Channel(lanes, 0));
    }
    return quotients;
  }
  HPT_AVX512 __m512i operator()(__m512i v) const { return SpreadGray<Bytes>(Grays(v)); }
};
template <int Bytes>
struct Vec64<GrayAverage, Bytes> : GrayBytes<GrayAverage, Bytes> {
  using GrayBytes<GrayAverage, Bytes>::GrayBytes;
};
template <int Bytes>
struct Vec64<GrayWeighted342, Bytes> : GrayBytes<GrayWeighted342, Bytes> {
  using GrayBytes<GrayWeighted342, Bytes>::GrayBytes;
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

// Whether the mask pixels of 3 bytes are not black, for the bytes of each:
// byte 3i's bit gathers bytes 3i .. 3i+2 and is spread back over them (the
// bits 3i taken from a table, for the reason LoadStep gives).
HPT_AVX512 inline __mmask64 MixedBytes24(__m512i m) {
  static constexpr struct Starts {
    uint8_t bytes[64];
    constexpr Starts() : bytes() {
      for (int j = 0; j < 48; j += 3) bytes[j] = 0x80;
    }
  } kStarts;
  const __mmask64 nonzero = _mm512_test_epi8_mask(m, m);
  const __mmask64 any =
      _kand_mask64(_kor_mask64(_kor_mask64(nonzero, _kshiftri_mask64(nonzero, 1)), _kshiftri_mask64(nonzero, 2)),
                   _mm512_movepi8_mask(_mm512_loadu_si512(kStarts.bytes)));
  return _kor_mask64(_kor_mask64(any, _kshiftli_mask64(any, 1)), _kshiftli_mask64(any, 2));
}

// The bytes of the pixels whose bits are set in a 1-bit row, for 16 pixels
// from `first`: bits 8-15 of the word are pixels 0-7, most significant
// first, bits 0-7 pixels 8-15 (a third byte read only when the 16 bits reach
// into it). Each byte takes its pixel's byte
// of the word (a shuffle within each 128-bit lane of the word repeated) and
// tests the pixel's bit in it.
template <int Bytes>
HPT_AVX512 inline __mmask64 SetBitBytes(const uint8_t* m, int32_t first) {
  static constexpr struct Tables {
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
  const int shift = first & 7;
  const uint32_t bits = (static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | (shift ? p[2] : 0)) << shift) >> 8;
  const __m512i word = _mm512_set1_epi16(static_cast<int16_t>(bits & 0xFFFF));
  const __m512i bytes = _mm512_shuffle_epi8(word, _mm512_loadu_si512(kTables.which));
  return _mm512_test_epi8_mask(bytes, _mm512_loadu_si512(kTables.bit));
}

// What the mask makes of the effect e of source bytes sp, pixels x .. x+15.
template <int Bytes, ToneMask Mask>
HPT_AVX512 inline __m512i ApplyMask(__m512i e, __m512i sp, const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kNone) {
    return e;
  } else if constexpr (Mask == ToneMask::kBits) {
    return _mm512_mask_blend_epi8(SetBitBytes<Bytes>(m, x), sp, e);
  } else {
    const __m512i mp = LoadStep<Bytes>(m + static_cast<ptrdiff_t>(x) * Bytes);
    if constexpr (Bytes == 3) return _mm512_mask_blend_epi8(MixedBytes24(mp), e, MixBytes(e, sp, mp));
    const __mmask16 mixed = _mm512_test_epi32_mask(mp, _mm512_set1_epi32(0x00FFFFFF));
    return _mm512_mask_blend_epi32(mixed, e, MixBytes(e, sp, mp));
  }
}

// A gray operation under a colour mask of 3 bytes, 16 pixels: source and
// mask spread to 32-bit lanes once, the gray g and the mix worked there, and
// the result packed back. With one g for the three channels the mix is
// (255 g + m (s - g)) >> 8, in 16-bit words for the even and the odd bytes
// of each lane: the sum lies in 0 .. 255 * 255, so the words' wrapping
// products and sums give it exactly. A black mask pixel (a lane test) takes
// 256 g in place of 255 g, and its zero weights leave g.
template <class Vec>
HPT_AVX512 inline __m512i GrayMasked24(__m512i sp, __m512i mp) {
  const __m512i sl = Expand24(sp), ml = Expand24(mp);
  const __m512i evens = _mm512_set1_epi32(0x00FF00FF);
  const __m512i g = Vec::Lanes(sl);
  const __m512i gg = _mm512_or_si512(g, _mm512_slli_epi32(g, 16));  // g in both words
  const __m512i g256 = _mm512_slli_epi16(gg, 8);
  const __m512i base = _mm512_mask_sub_epi32(g256, _mm512_test_epi32_mask(ml, ml), g256, gg);
  const __m512i even = _mm512_add_epi16(
      base, _mm512_mullo_epi16(_mm512_and_si512(ml, evens), _mm512_sub_epi16(_mm512_and_si512(sl, evens), gg)));
  const __m512i odd = _mm512_add_epi16(
      base, _mm512_mullo_epi16(_mm512_srli_epi16(ml, 8), _mm512_sub_epi16(_mm512_srli_epi16(sl, 8), gg)));
  const __m512i out = _mm512_ternarylogic_epi32(_mm512_srli_epi16(even, 8), odd, _mm512_set1_epi16(-256), 0xF8);
  return Pack24(out);
}

// ---- Rows ------------------------------------------------------------------------------

// The bytes of a step for pixels x .. x+15 (of 32-bit pixels, byte 3 is
// don't-care: StorePixels32 keeps the result's).
template <int Bytes, ToneMask Mask, class Vec>
HPT_AVX512 inline __m512i StepOut(const Vec& effect, const uint8_t* s, const uint8_t* m, int32_t x) {
  const ptrdiff_t at = static_cast<ptrdiff_t>(x) * Bytes;
  const __m512i sp = LoadStep<Bytes>(s + at);
  if constexpr (Bytes == 3 && Mask == ToneMask::kColor24 && requires { Vec::Lanes(sp); })
    return GrayMasked24<Vec>(sp, LoadStep<3>(m + at));
  return ApplyMask<Bytes, Mask>(effect(sp), sp, m, x);
}

// Bytes 0-2 of the 32-bit pixels set in `pixels` (all 16 where Whole) from
// out into d, byte 3 of each left as the result holds it, with no vector
// register for a constant (the 32-bit build has 8, and a blend with one
// spilled a vector every step there). Rows with a colour mask store under
// a byte mask; the others load byte 3 into out under a byte mask and store
// whole pixels: a store under a byte mask to a line not yet in the cache
// waits for it, which took the unmasked gray rows from 0.9-1.0 to 1.2-1.3
// times memcpy's time, and the 1-bit inversion (its result lines fetched
// ahead) about 5 % slower, where the colour-mask rows gained.
template <ToneMask Mask, bool Whole>
HPT_AVX512 inline void StorePixels32(uint8_t* d, __mmask16 pixels, __m512i out) {
  if constexpr (Mask == ToneMask::kColor32) {
    const __mmask64 colour = _mm512_movepi8_mask(_mm512_maskz_mov_epi32(pixels, _mm512_set1_epi32(0x00808080)));
    _mm512_mask_storeu_epi8(d, colour, out);
  } else {
    const __mmask64 alpha = _mm512_movepi8_mask(_mm512_set1_epi32(INT32_MIN));
    const __m512i kept = _mm512_mask_loadu_epi8(out, alpha, d);
    if constexpr (Whole) {
      _mm512_storeu_si512(d, kept);
    } else {
      _mm512_mask_storeu_epi32(d, pixels, kept);
    }
  }
}

// A row of 16 pixels per step. 32-bit results are stored as whole 64-byte
// lines where the row's start allows (a store across two lines costs about
// what two do): the pixels before the first line, and those after the last
// whole step, take one step each stored under a pixel mask.
template <class Op, int Bytes, ToneMask Mask>
HPT_AVX512 void ToneRow(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec64<Op, Bytes> effect(op);
  int32_t x = 0;
  if constexpr (Bytes == 4) {
    const int32_t to_line = static_cast<int32_t>((0u - reinterpret_cast<uintptr_t>(d)) % 64 / 4);
    if (to_line > 0 && width >= 16) {
      StorePixels32<Mask, false>(d, static_cast<__mmask16>((1u << to_line) - 1), StepOut<4, Mask>(effect, s, m, 0));
      x = to_line;
    }
  }
  for (; x + 16 <= width; x += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * Bytes;
    PrefetchToneStreams<Mask>(s + at, d + at, m, x);
    if constexpr (Bytes == 4) {
      StorePixels32<Mask, true>(d + at, 0xFFFF, StepOut<4, Mask>(effect, s, m, x));
    } else {
      StoreStep<3>(d + at, StepOut<3, Mask>(effect, s, m, x));
    }
  }
  if constexpr (Bytes == 4) {
    if (x < width && width >= 16) {  // the step of the last 16 pixels, stored from x on
      const int32_t last = width - 16;
      StorePixels32<Mask, false>(d + static_cast<ptrdiff_t>(last) * 4, static_cast<__mmask16>(0xFFFFu << (x - last)),
                                 StepOut<4, Mask>(effect, s, m, last));
      return;
    }
  }
  EffectRowTail<Bytes, Bytes, Mask>(s, d, m, x, width, op);
}

template <class Op>
inline constexpr bool kIsGray =
    std::is_same_v<Op, GrayLuminance> || std::is_same_v<Op, GrayAverage> || std::is_same_v<Op, GrayWeighted342>;

// Whether this level has a row for pixels of Bytes under Mask: every
// operation with a mask whose pixels have the picture's bytes or a 1-bit
// one, and the gray operations without a mask (the unmasked byte-wise rows
// of AVX2 already run at memory speed). In the 32-bit build, of 32-bit
// pixels only where a step's arithmetic is heavy (kHeavyStep32): the
// luminance, and the 3-4-2 gray and the contrast with a colour mask. Its
// lighter 16-pixel steps, constants read from memory for want of
// registers, ran up to twice as fast as its AVX2 rows in the cache but
// slower than them on pictures out of it (brightness, colour filter and
// average with a colour mask, the 1-bit inversion), so those keep the AVX2
// rows; its 24-bit rows all gain, having no spreading to do.
#if defined(__x86_64__)
constexpr bool kSixteenVectorRegisters = true;
#else
constexpr bool kSixteenVectorRegisters = false;
#endif
template <class Op, ToneMask Mask>
inline constexpr bool kHeavyStep32 = (std::is_same_v<Op, GrayLuminance> && Mask != ToneMask::kBits) ||
                                     (Mask == ToneMask::kColor32 &&
                                      (std::is_same_v<Op, GrayWeighted342> || std::is_same_v<Op, Contrast>));
template <class Op, int Bytes, ToneMask Mask>
inline constexpr bool kTakesRow = (Mask == ToneMask::kBits ||
                                   Mask == (Bytes == 3 ? ToneMask::kColor24 : ToneMask::kColor32) ||
                                   (Mask == ToneMask::kNone && kIsGray<Op>)) &&
                                  (kSixteenVectorRegisters || Bytes == 3 || kHeavyStep32<Op, Mask>);

// This level's rows for pixels of Bytes, as a family for RowForMask: null
// where it has none.
template <int Bytes>
struct TonePixels {
  template <class Op, ToneMask Mask>
  static constexpr ToneRowFn<Op> Row() {
    if constexpr (kTakesRow<Op, Bytes, Mask>) return &ToneRow<Op, Bytes, Mask>;
    return nullptr;
  }
  template <class Op, ToneMask Mask>
  static constexpr ToneRowFn<Op> kRow = Row<Op, Mask>();
};

}  // namespace

// The AVX2 row where this level has none.
template <class Op>
ToneRowFn<Op> ToneRowFor_Avx512(int32_t bytes, ToneMask mask) {
  const ToneRowFn<Op> row = bytes == 3 ? RowForMask<Op, TonePixels<3>>(mask) : RowForMask<Op, TonePixels<4>>(mask);
  return row ? row : ToneRowFor_Avx2<Op>(bytes, mask);
}

#define HPT_TONE_ROWS(Op) template ToneRowFn<Op> ToneRowFor_Avx512<Op>(int32_t, ToneMask);
HPT_FOR_EACH_TONE_OP(HPT_TONE_ROWS)
#undef HPT_TONE_ROWS

// ---- Blend ----------------------------------------------------------------------------

namespace {

// (s * u + f * w) >> 8 per byte, as the AVX2 rows' BlendBytePairs (both
// weights below 256) or BlendBytes (one of them 256).
struct BlendFactors64 {
  __m512i pairs, offset;  // byte weights (u, w) and 128 (u + w)
  __m512i u, w;           // 16-bit weights
  bool bytes;
  HPT_AVX512 explicit BlendFactors64(const BlendRowArgs& a)
      : pairs(_mm512_set1_epi16(static_cast<int16_t>((a.w & 0xFF) << 8 | (a.u & 0xFF)))),
        offset(_mm512_set1_epi16(static_cast<int16_t>(128 * (a.u + a.w)))),
        u(_mm512_set1_epi16(static_cast<int16_t>(a.u))),
        w(_mm512_set1_epi16(static_cast<int16_t>(a.w))),
        bytes(a.u < 256 && a.w < 256) {}
};

template <bool ByteWeights>
HPT_AVX512 inline __m512i BlendStep(__m512i s, __m512i f, const BlendFactors64& k) {
  if constexpr (ByteWeights) {
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i ss = _mm512_xor_si512(s, flip), fs = _mm512_xor_si512(f, flip);
    const __m512i lo = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(k.pairs, _mm512_unpacklo_epi8(ss, fs)), k.offset), 8);
    const __m512i hi = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(k.pairs, _mm512_unpackhi_epi8(ss, fs)), k.offset), 8);
    return _mm512_packus_epi16(lo, hi);
  } else {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(s, zero), k.u),
                                                          _mm512_mullo_epi16(_mm512_unpacklo_epi8(f, zero), k.w)),
                                         8);
    const __m512i hi = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(s, zero), k.u),
                                                          _mm512_mullo_epi16(_mm512_unpackhi_epi8(f, zero), k.w)),
                                         8);
    return _mm512_packus_epi16(lo, hi);
  }
}

// A row stores its first step as it falls, the steps from the first whole
// 64-byte line of the result on as whole lines (a store across two lines
// costs about what two do), streamed where Streamed, and a last step that
// ends with the row; the steps overlap where the lines do not start and
// end the row, and the bytes written twice are the same (the only result
// byte a row reads is byte 3 of 32-bit pixels, which each step stores as it
// read it). Rows shorter than a step are the plain row's.
//
// Over a result that is not a copy of the source, the 32-bit rows' whole
// lines leave byte 3 unread and unwritten: bytes 0-2 are stored under a byte
// mask, the result's lines fetched ahead. That took 0.05-0.1 times memcpy's
// time off reading each line and streaming it back (4096² and 4000², both
// builds), the read having brought the line into the cache already.
inline ptrdiff_t ToFirstLine(const uint8_t* d) { return 64 - static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(d) % 64); }
template <bool Streamed>
HPT_AVX512 inline void StoreLine(uint8_t* p, __m512i v) {
  if constexpr (Streamed) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  } else {
    _mm512_storeu_si512(p, v);
  }
}

// 16 pixels of 32 bits from byte `at`, byte 3 kept (from the source over a copy).
template <bool ByteWeights, bool OverSource>
HPT_AVX512 inline __m512i BlendStep32(const uint8_t* s, const uint8_t* f, const uint8_t* d, ptrdiff_t at,
                                      const BlendFactors64& k) {
  const __m512i sp = _mm512_loadu_si512(s + at);
  const __m512i kept = OverSource ? sp : _mm512_loadu_si512(d + at);
  const __m512i out = BlendStep<ByteWeights>(sp, _mm512_loadu_si512(f + at), k);
  return _mm512_ternarylogic_epi32(_mm512_set1_epi32(0x00FFFFFF), out, kept, 0xCA);
}

template <bool ByteWeights, bool OverSource, bool Streamed>
HPT_AVX512 void BlendRow32(const uint8_t* s, const uint8_t* f, uint8_t* d, const BlendRowArgs& a,
                           const BlendFactors64& k) {
  if (a.columns < 16) return BlendRow<4, BlendMask::kNone, OverSource>(s, f, d, nullptr, a);
  _mm512_storeu_si512(d, BlendStep32<ByteWeights, OverSource>(s, f, d, 0, k));
  int32_t i = static_cast<int32_t>(ToFirstLine(d) / 4);
  const __mmask64 colour = _mm512_movepi8_mask(_mm512_set1_epi32(0x00808080));
  for (; i + 16 <= a.columns; i += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 4;
    PrefetchBlendStreams<BlendMask::kNone, OverSource>(s + at, f + at, d + at, nullptr, 0);
    if constexpr (OverSource) {
      StoreLine<Streamed>(d + at, BlendStep32<ByteWeights, true>(s, f, d, at, k));
    } else {
      _mm512_mask_storeu_epi8(d + at, colour,
                              BlendStep<ByteWeights>(_mm512_loadu_si512(s + at), _mm512_loadu_si512(f + at), k));
    }
  }
  if (i < a.columns) {
    const ptrdiff_t last = static_cast<ptrdiff_t>(a.columns - 16) * 4;
    _mm512_storeu_si512(d + last, BlendStep32<ByteWeights, OverSource>(s, f, d, last, k));
  }
}

template <bool OverSource, bool Streamed>
HPT_AVX512 void BlendRow32_Avx512(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t*,
                                  const BlendRowArgs& a) {
  const BlendFactors64 k(a);
  // Whole lines start on a pixel only where the result's pixels are 4-byte
  // aligned; the others are stored as they fall.
  if (Streamed && reinterpret_cast<uintptr_t>(d) % 4 != 0) {
    if (k.bytes) return BlendRow32<true, OverSource, false>(s, f, d, a, k);
    return BlendRow32<false, OverSource, false>(s, f, d, a, k);
  }
  if (k.bytes) return BlendRow32<true, OverSource, Streamed>(s, f, d, a, k);
  BlendRow32<false, OverSource, Streamed>(s, f, d, a, k);
}

// 24-bit pixels are blended byte by byte alike, 64 bytes a step, so that a
// step need not start on a pixel. Its two read streams are left to the
// hardware prefetcher: fetching them 1 KiB ahead by hand as the 32-bit rows
// do took 15-20 % longer on pictures out of the cache.
template <bool ByteWeights, bool Streamed>
HPT_AVX512 void BlendRow24(const uint8_t* s, const uint8_t* f, uint8_t* d, const BlendRowArgs& a,
                           const BlendFactors64& k) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(a.columns) * 3;
  if (n < 64) return BlendRow<3, BlendMask::kNone, false>(s, f, d, nullptr, a);
  _mm512_storeu_si512(d, BlendStep<ByteWeights>(_mm512_loadu_si512(s), _mm512_loadu_si512(f), k));
  ptrdiff_t at = ToFirstLine(d);
  for (; at + 64 <= n; at += 64) {
    StoreLine<Streamed>(d + at, BlendStep<ByteWeights>(_mm512_loadu_si512(s + at), _mm512_loadu_si512(f + at), k));
  }
  if (at < n) {
    const ptrdiff_t last = n - 64;
    _mm512_storeu_si512(d + last, BlendStep<ByteWeights>(_mm512_loadu_si512(s + last), _mm512_loadu_si512(f + last), k));
  }
}

template <bool Streamed>
HPT_AVX512 void BlendRow24_Avx512(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t*,
                                  const BlendRowArgs& a) {
  const BlendFactors64 k(a);
  if (k.bytes) return BlendRow24<true, Streamed>(s, f, d, a, k);
  BlendRow24<false, Streamed>(s, f, d, a, k);
}

}  // namespace

// The unmasked blend, streamed where asked (but for the 32-bit rows over a
// result that is not a copy, see BlendRow32); the masked rows are the AVX2
// ones.
BlendRowFn BlendRowFor_Avx512(int32_t bytes, BlendMask::Kind kind, bool over_source, bool streamed) {
  if (kind != BlendMask::kNone) return BlendRowFor_Avx2(bytes, kind, over_source, streamed);
  if (bytes == 3) return streamed ? &BlendRow24_Avx512<true> : &BlendRow24_Avx512<false>;
  if (!over_source) return &BlendRow32_Avx512<false, false>;
  return streamed ? &BlendRow32_Avx512<true, true> : &BlendRow32_Avx512<true, false>;
}

// The 1-bit inversion runs at memory speed in its AVX2 row.
const EffectRowTable& EffectRowTable_Avx512() {
  static const EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(ToneRowFor_Avx512), &InvertBytes_Avx2, &BlendRowFor_Avx512};
  return rows;
}

#endif
