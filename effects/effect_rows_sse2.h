// The SSE2 tone operations and masks on 4 whole pixels, on which both the
// SSE2 rows (effect_rows_sse2.cpp) and the SSSE3 rows for 24-bit pixels
// (effect_rows_ssse3.cpp) are built. Internal to those two files.
#pragma once

#include "effects/effect_rows.h"
#include "frame/simd_x86.h"

#if HPT_X86_SIMD

// Bytes 0-2 of each pixel from colour, byte 3 from kept.
inline __m128i KeepByte3(__m128i kept, __m128i colour) { return Select(_mm_set1_epi32(0x00FFFFFF), colour, kept); }

// Saturating adds then subtracts: per byte, at most one of the two is non-zero.
inline __m128i AddSub(__m128i v, __m128i add, __m128i sub) { return _mm_subs_epu8(_mm_adds_epu8(v, add), sub); }

// Bytes of a repeating three-byte pattern (blue, green, red) starting at channel `phase`.
inline __m128i Pattern24(const uint8_t bgr[3], int phase) {
  const PatternWords24 w(bgr);
  return _mm_setr_epi32(w(phase, 0), w(phase, 1), w(phase, 2), w(phase, 3));
}
inline __m128i Pattern32(const uint8_t bgr[3]) { return _mm_set1_epi32(bgr[0] | bgr[1] << 8 | bgr[2] << 16); }

// Channels of 4 pixels as 32-bit lanes.
inline __m128i Channel(__m128i v, int k) { return _mm_and_si128(_mm_srli_epi32(v, 8 * k), _mm_set1_epi32(0xFF)); }
// A gray value 0..255 per lane into bytes 0-2 of the lane.
inline __m128i Spread(__m128i g) {
  return _mm_or_si128(_mm_mullo_epi16(g, _mm_set1_epi32(0x0101)), _mm_slli_epi32(g, 16));
}
inline __m128i LuminanceLanes(__m128i r, __m128i g, __m128i b) {
  const __m128d kr = _mm_set1_pd(0.2125), kg = _mm_set1_pd(0.7154), kb = _mm_set1_pd(0.0721);
  auto two = [&](__m128i r2, __m128i g2, __m128i b2) {
    const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(r2), kr), _mm_mul_pd(_mm_cvtepi32_pd(g2), kg)),
                                   _mm_mul_pd(_mm_cvtepi32_pd(b2), kb));
    return _mm_cvttpd_epi32(sum);
  };
  const __m128i lo = two(r, g, b);
  const __m128i hi = two(_mm_shuffle_epi32(r, 0x0E), _mm_shuffle_epi32(g, 0x0E), _mm_shuffle_epi32(b, 0x0E));
  return _mm_unpacklo_epi64(lo, hi);
}

// ---- Tone operations on 4 whole pixels (byte 3 of the lanes is don't-care) ----

template <class Op>
struct Vec4;

template <>
struct Vec4<Invert> {
  explicit Vec4(const Invert&) {}
  __m128i operator()(__m128i v) const { return _mm_xor_si128(v, _mm_set1_epi32(-1)); }
};

template <>
struct Vec4<Brightness> {
  __m128i add, sub;
  explicit Vec4(const Brightness& op)
      : add(_mm_set1_epi8(static_cast<char>(PlusPart(op.value)))),
        sub(_mm_set1_epi8(static_cast<char>(MinusPart(op.value)))) {}
  __m128i operator()(__m128i v) const { return AddSub(v, add, sub); }
};

template <>
struct Vec4<ColorFilter> {
  __m128i add, sub;
  explicit Vec4(const ColorFilter& op) {
    const uint8_t plus[3] = {PlusPart(op.blue), PlusPart(op.green), PlusPart(op.red)};
    const uint8_t minus[3] = {MinusPart(op.blue), MinusPart(op.green), MinusPart(op.red)};
    add = Pattern32(plus);
    sub = Pattern32(minus);
  }
  __m128i operator()(__m128i v) const { return AddSub(v, add, sub); }
};

// The contrast in its integer form (Contrast::Fixed; the vector rows serve
// only calls that have one): (t, 1) pairs times (multiplier, bias) in 32-bit
// lanes, shifted, then 128 added in 16 bits.
template <>
struct Vec4<Contrast> {
  __m128i pair, shift;
  explicit Vec4(const Contrast& op)
      : pair(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(op.fixed.bias)) << 16 |
                                             static_cast<uint16_t>(op.fixed.multiplier)))),
        shift(_mm_cvtsi32_si128(op.fixed.shift)) {}
  __m128i Half(__m128i t) const {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t, ones), pair), shift);
    const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t, ones), pair), shift);
    return _mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(128));
  }
  __m128i operator()(__m128i v) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mid = _mm_set1_epi16(128);
    return _mm_packus_epi16(Half(_mm_sub_epi16(_mm_unpacklo_epi8(v, zero), mid)),
                            Half(_mm_sub_epi16(_mm_unpackhi_epi8(v, zero), mid)));
  }
  __m128i operator()(__m128i v, int) const { return (*this)(v); }
};

// The luminance is S / 10000 with S = 2125 red + 7154 green + 721 blue, and
// the double sum differs from it by less than 2e-13. Its truncation is
// therefore floor(S / 10000) unless S is a multiple of 10000 (gray pixels,
// black, white), where the double may land just below the integer: vectors
// holding such a pixel are computed in double.
template <>
struct Vec4<GrayLuminance> {
  explicit Vec4(const GrayLuminance&) {}
  // S of pixels 0, 1 or 2, 3 in the low half of each 64-bit lane.
  static __m128i Sums(__m128i words) {
    const __m128i pairs = _mm_madd_epi16(words, _mm_setr_epi16(721, 7154, 2125, 0, 721, 7154, 2125, 0));
    return _mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32));
  }
  // floor(S / 10000) for S < 2^22: S * ceil(2^37 / 10000) >> 37.
  static __m128i Quotients(__m128i sums) { return _mm_srli_epi64(_mm_mul_epu32(sums, _mm_set1_epi32(13743896)), 37); }
  __m128i operator()(__m128i v) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s_lo = Sums(_mm_unpacklo_epi8(v, zero));
    const __m128i s_hi = Sums(_mm_unpackhi_epi8(v, zero));
    const __m128i q_lo = Quotients(s_lo), q_hi = Quotients(s_hi);
    const __m128i ten_thousand = _mm_set1_epi32(10000);
    const __m128i exact = _mm_or_si128(_mm_cmpeq_epi32(_mm_mul_epu32(q_lo, ten_thousand), s_lo),
                                       _mm_cmpeq_epi32(_mm_mul_epu32(q_hi, ten_thousand), s_hi));
    // Only the low 32 bits of each 64-bit lane carry a sum.
    if (_mm_movemask_epi8(exact) & 0x0F0F) return Spread(LuminanceLanes(Channel(v, 2), Channel(v, 1), Channel(v, 0)));
    // Lanes q0 q2 q1 q3, then into pixel order.
    return Spread(_mm_shuffle_epi32(_mm_or_si128(q_lo, _mm_slli_epi64(q_hi, 32)), 0xD8));
  }
};

// Sums up to 765 and 2295: the high half of sum * ceil(65536 / 3) (or / 9)
// is the quotient for every sum below 32768.
template <>
struct Vec4<GrayAverage> {
  explicit Vec4(const GrayAverage&) {}
  __m128i operator()(__m128i v) const {
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(Channel(v, 2), Channel(v, 1)), Channel(v, 0));
    return Spread(_mm_mulhi_epu16(sum, _mm_set1_epi32(21846)));
  }
};

template <>
struct Vec4<GrayWeighted342> {
  explicit Vec4(const GrayWeighted342&) {}
  __m128i operator()(__m128i v) const {
    const __m128i r = Channel(v, 2), g = Channel(v, 1), b = Channel(v, 0);
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(r, _mm_add_epi32(r, r)), _mm_slli_epi32(g, 2)), _mm_add_epi32(b, b));
    return Spread(_mm_mulhi_epu16(sum, _mm_set1_epi32(7282)));
  }
};

// ---- Masks over 4 pixels ----------------------------------------------------------

inline uint32_t Load24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }

template <ToneMask Mask>
inline __m128i MaskPixels(const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kColor32) {
    return Load128(m + static_cast<ptrdiff_t>(x) * 4);
  } else {
    const uint8_t* p = m + static_cast<ptrdiff_t>(x) * 3;
    return _mm_setr_epi32(static_cast<int>(Load24(p)), static_cast<int>(Load24(p + 3)), static_cast<int>(Load24(p + 6)),
                          static_cast<int>(Load24(p + 9)));
  }
}

// ((255 - m) * e + m * s) >> 8 per byte; the sum is at most 255 * 255, so
// 16-bit lanes hold it.
inline __m128i MixHalf(__m128i e, __m128i s, __m128i m) {
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), m);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(inverse, e), _mm_mullo_epi16(m, s)), 8);
}
inline __m128i MixBytes(__m128i e, __m128i s, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = MixHalf(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(m, zero));
  const __m128i hi = MixHalf(_mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(m, zero));
  return _mm_packus_epi16(lo, hi);
}
// The colour-mask mix of 4 pixels: a mask pixel with bytes 0-2 all zero passes e.
inline __m128i MaskMix4(__m128i e, __m128i s, __m128i m) {
  const __m128i black = _mm_cmpeq_epi32(_mm_and_si128(m, _mm_set1_epi32(0x00FFFFFF)), _mm_setzero_si128());
  return Select(black, e, MixBytes(e, s, m));
}

// Lanes of 4 pixels whose bits in a 1-bit row are set; first is a multiple of 4.
inline __m128i SetBitLanes(const uint8_t* m, int32_t first) {
  const int bits = (m[first >> 3] << (first & 7)) & 0xF0;
  const __m128i which = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), which), which);
}
// The same for 4 pixels at any bit position.
inline __m128i SetBitLanesAt(const uint8_t* m, int32_t first) {
  return _mm_setr_epi32(-static_cast<int>(BitMask(m, first)), -static_cast<int>(BitMask(m, first + 1)),
                        -static_cast<int>(BitMask(m, first + 2)), -static_cast<int>(BitMask(m, first + 3)));
}

// What the mask makes of the effect e of source pixels sp x .. x+3.
template <ToneMask Mask>
inline __m128i ApplyMask(__m128i e, __m128i sp, const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kColor24 || Mask == ToneMask::kColor32) {
    return MaskMix4(e, sp, MaskPixels<Mask>(m, x));
  } else if constexpr (Mask == ToneMask::kBits) {
    return Select(SetBitLanes(m, x), e, sp);
  }
  return e;
}

#endif
