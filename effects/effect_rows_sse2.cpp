// SSE2 rows of the tone effects, the 1-bit inversion and the blend: 4 pixels
// of 32 bits, or 16 bytes of 24-bit pixels, per step. SSE2 is the floor of
// every x86 build, so only the SSSE3 rows for 24-bit pixels, built on the
// same operations, carry a target attribute.
//
// 32-bit results are stored as whole pixels: bytes 0-2 computed, byte 3
// read from the result and written back unchanged. The arithmetic is the
// plain rows' to the bit: saturating byte adds are the clamped sums, the
// contrast works in the exact integer form found for its call (a call
// without one takes the plain rows), the luminance takes an exact integer
// form where that exists and otherwise runs the double formula in double
// lanes with the same operations in the same order, and divisions by 3 and 9
// are exact high-half products for the sums that occur.
#include "effects/effect_rows.h"
#include "frame/simd_x86.h"

#if HPT_X86_SIMD

namespace {

// Rows that read three or four streams keep ahead of them by hand: the
// hardware prefetcher alone leaves a good part of the time in waits.
constexpr ptrdiff_t kAhead = 1024;
inline void Prefetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0); }

// Bytes 0-2 of each pixel from colour, byte 3 from kept.
inline __m128i KeepByte3(__m128i kept, __m128i colour) { return Select(_mm_set1_epi32(0x00FFFFFF), colour, kept); }

// Saturating adds then subtracts: per byte, at most one of the two is non-zero.
inline __m128i AddSub(__m128i v, __m128i add, __m128i sub) { return _mm_subs_epu8(_mm_adds_epu8(v, add), sub); }

// Bytes of a repeating three-byte pattern (blue, green, red) starting at channel `phase`.
inline __m128i Pattern24(const uint8_t bgr[3], int phase) {
  alignas(16) uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = bgr[(phase + i) % 3];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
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

// ---- Tone rows ------------------------------------------------------------------------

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

template <class Vec, ToneMask Mask, class Op>
inline void ToneRow32(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    if constexpr (Mask != ToneMask::kNone) {
      if (x % 16 == 0) {  // one line of 64 bytes per stream
        Prefetch(s + x * 4);
        Prefetch(d + x * 4);
        if constexpr (Mask != ToneMask::kBits) Prefetch(m + x * (Mask == ToneMask::kColor24 ? 3 : 4));
      }
    }
    const __m128i sp = Load128(s + x * 4);
    Store128(d + x * 4, KeepByte3(Load128(d + x * 4), ApplyMask<Mask>(effect(sp), sp, m, x)));
  }
  EffectPixels<4, 4, Mask>(s, d, m, x, width, op);
}

template <class Op, ToneMask Mask>
void ToneRow32_Sse2(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  ToneRow32<Vec4<Op>, Mask>(s, d, m, width, op);
}

// 24-bit rows of the operations that treat every colour byte alike (or, for
// the colour filter, by its place in a three-byte cycle): 16 pixels, three
// vectors, per step; every byte of those pixels is a colour byte.
template <class Op>
struct Vec24;

template <>
struct Vec24<Invert> : Vec4<Invert> {
  using Vec4::Vec4;
  __m128i operator()(__m128i v, int) const { return Vec4::operator()(v); }
};
template <>
struct Vec24<Brightness> : Vec4<Brightness> {
  using Vec4::Vec4;
  __m128i operator()(__m128i v, int) const { return Vec4::operator()(v); }
};
template <>
struct Vec24<Contrast> : Vec4<Contrast> {
  using Vec4::Vec4;
  __m128i operator()(__m128i v, int) const { return Vec4::operator()(v); }
};
template <>
struct Vec24<ColorFilter> {
  __m128i add[3], sub[3];  // for the step's vectors 0, 1, 2
  explicit Vec24(const ColorFilter& op) {
    const uint8_t plus[3] = {PlusPart(op.blue), PlusPart(op.green), PlusPart(op.red)};
    const uint8_t minus[3] = {MinusPart(op.blue), MinusPart(op.green), MinusPart(op.red)};
    for (int k = 0; k < 3; ++k) {
      add[k] = Pattern24(plus, (16 * k) % 3);
      sub[k] = Pattern24(minus, (16 * k) % 3);
    }
  }
  __m128i operator()(__m128i v, int k) const { return AddSub(v, add[k], sub[k]); }
};

template <class Vec, class Op>
inline void ToneBytes24(const uint8_t* s, uint8_t* d, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    for (int k = 0; k < 3; ++k) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 3 + 16 * k;
      Store128(d + at, effect(Load128(s + at), k));
    }
  }
  EffectPixels<3, 3, ToneMask::kNone>(s, d, nullptr, x, width, op);
}

template <class Op>
void ToneBytes24_Sse2(const uint8_t* s, uint8_t* d, const uint8_t*, int32_t width, const Op& op) {
  ToneBytes24<Vec24<Op>>(s, d, width, op);
}

// SSSE3 rows for 24-bit pixels of any operation and mask: 4 pixels spread to
// 4 bytes each with a byte shuffle, the 32-bit operation above, and back.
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
  EffectPixels<3, 3, Mask>(s, d, m, x, width, op);
}

template <class Op, ToneMask Mask>
HPT_SSSE3 void ToneRow24_Ssse3(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  ToneRow24<Vec4<Op>, Mask>(s, d, m, width, op);
}

struct ToneRows_Sse2 {
  struct Pixels32 {
    template <class Op, ToneMask Mask>
    static constexpr ToneRowFn<Op> kRow = &ToneRow32_Sse2<Op, Mask>;
  };
  using Pixels24 = void;  // spreading 3 bytes to 4 wants SSSE3's byte shuffle
  template <class Op>
  static constexpr ToneRowFn<Op> kBytes24 = &ToneBytes24_Sse2<Op>;
};
struct ToneRows_Ssse3 : ToneRows_Sse2 {
  struct Pixels24 {
    template <class Op, ToneMask Mask>
    static constexpr ToneRowFn<Op> kRow = &ToneRow24_Ssse3<Op, Mask>;
  };
};
}  // namespace

template <class Op>
ToneRowFn<Op> ToneRowFor_Sse2(int32_t bytes, ToneMask mask) {
  return ToneRowOf<Op, ToneRows_Sse2>(bytes, mask);
}

template <class Op>
ToneRowFn<Op> ToneRowFor_Ssse3(int32_t bytes, ToneMask mask) {
  return ToneRowOf<Op, ToneRows_Ssse3>(bytes, mask);
}

#define HPT_TONE_ROWS(Op)                                        \
  template ToneRowFn<Op> ToneRowFor_Sse2<Op>(int32_t, ToneMask); \
  template ToneRowFn<Op> ToneRowFor_Ssse3<Op>(int32_t, ToneMask);
HPT_FOR_EACH_TONE_OP(HPT_TONE_ROWS)
#undef HPT_TONE_ROWS

void InvertBytes_Sse2(const uint8_t* s, uint8_t* d, size_t n) {
  const __m128i ones = _mm_set1_epi32(-1);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) Store128(d + i, _mm_xor_si128(Load128(s + i), ones));
  InvertBytes(s + i, d + i, n - i);
}

// ---- Blend ----------------------------------------------------------------------------

namespace {

// (s * u + f * w) >> 8 per byte, in 16-bit lanes.
inline __m128i BlendBytes(__m128i s, __m128i f, __m128i u, __m128i w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), u), _mm_mullo_epi16(_mm_unpacklo_epi8(f, zero), w)), 8);
  const __m128i hi = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), u), _mm_mullo_epi16(_mm_unpackhi_epi8(f, zero), w)), 8);
  return _mm_packus_epi16(lo, hi);
}

// Over a copy of the source (OverSource), what the blend keeps is read from s.
template <BlendMask::Kind Kind, bool OverSource>
void BlendRow32_Sse2(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, const BlendRowArgs& a) {
  const __m128i u = _mm_set1_epi16(static_cast<int16_t>(a.u));
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(a.w));
  int32_t i = 0;
  for (; i + 4 <= a.columns; i += 4) {
    if (i % 16 == 0) {
      Prefetch(s + i * 4);
      Prefetch(f + i * 4);
      if constexpr (!OverSource) Prefetch(d + i * 4);
      if constexpr (Kind == BlendMask::kWeights32) Prefetch(m + (static_cast<ptrdiff_t>(a.fc0) + i) * 4);
    }
    const __m128i sp = Load128(s + i * 4);
    const __m128i kept = OverSource ? sp : Load128(d + i * 4);
    __m128i out = BlendBytes(sp, Load128(f + i * 4), u, w);
    const int32_t fc = a.fc0 + i;
    if constexpr (Kind == BlendMask::kWeights32) {
      // Byte 2 of each mask pixel, in all four bytes of its lane.
      const __m128i weight = _mm_srli_epi32(Load128(m + static_cast<ptrdiff_t>(fc) * 4), 16);
      const __m128i byte = _mm_and_si128(weight, _mm_set1_epi32(0xFF));
      const __m128i spread = _mm_mullo_epi16(_mm_or_si128(byte, _mm_slli_epi32(byte, 16)), _mm_set1_epi16(0x0101));
      const __m128i mixed = MixBytes(out, sp, spread);
      out = Select(_mm_cmpeq_epi32(byte, _mm_setzero_si128()), out, mixed);
      out = Select(_mm_cmpeq_epi32(byte, _mm_set1_epi32(0xFF)), kept, out);
    } else if constexpr (Kind == BlendMask::kBits1) {
      out = Select(SetBitLanesAt(m, fc), out, kept);
    }
    Store128(d + i * 4, KeepByte3(kept, out));
  }
  BlendRow<4, Kind, OverSource>(s + i * 4, f + i * 4, d + i * 4, m, BlendRowArgs{a.fc0 + i, a.columns - i, a.u, a.w});
}

// Without a mask every byte of a 24-bit pixel is blended alike.
void BlendRow24_Sse2(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t*, const BlendRowArgs& a) {
  const __m128i u = _mm_set1_epi16(static_cast<int16_t>(a.u));
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(a.w));
  int32_t i = 0;
  for (; i + 16 <= a.columns; i += 16) {
    for (int k = 0; k < 3; ++k) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 3 + 16 * k;
      Store128(d + at, BlendBytes(Load128(s + at), Load128(f + at), u, w));
    }
  }
  BlendPixels<3, BlendMask::kNone>(s, f, d, nullptr, i, a);
}

struct BlendRows_Sse2 {
  struct Pixels32 {
    template <BlendMask::Kind Kind, bool OverSource>
    static constexpr BlendRowFn kRow = &BlendRow32_Sse2<Kind, OverSource>;
  };
  static constexpr BlendRowFn kRow24 = &BlendRow24_Sse2;
};
}  // namespace

BlendRowFn BlendRowFor_Sse2(int32_t bytes, BlendMask::Kind kind, bool over_source) {
  return BlendRowOf<BlendRows_Sse2>(bytes, kind, over_source);
}

#endif
