// SSE2 rows of the tone effects, the 1-bit inversion and the blend: 4 pixels
// of 32 bits, or 16 bytes of 24-bit pixels, per step. SSE2 is the floor of
// every x86 build, so these carry no target attribute. The operations on 4
// whole pixels are in effect_rows_sse2.h, shared with the SSSE3 rows.
//
// 32-bit results are stored as whole pixels: bytes 0-2 computed, byte 3
// read from the result and written back unchanged. The arithmetic is the
// plain rows' to the bit: saturating byte adds are the clamped sums, the
// contrast works in the exact integer form found for its call (a call
// without one takes the plain rows), the luminance takes an exact integer
// form where that exists and otherwise runs the double formula in double
// lanes with the same operations in the same order, and divisions by 3 and 9
// are exact high-half products for the sums that occur.
#include "effects/effect_rows_sse2.h"

#if HPT_X86_SIMD

namespace {

// ---- Tone rows ------------------------------------------------------------------------

template <class Vec, ToneMask Mask, class Op>
inline void ToneRow32(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    if (x % 16 == 0) PrefetchToneStreams<Mask>(s + x * 4, d + x * 4, m, x);  // one line of 64 bytes per stream
    const __m128i sp = Load128(s + x * 4);
    Store128(d + x * 4, KeepByte3(Load128(d + x * 4), ApplyMask<Mask>(effect(sp), sp, m, x)));
  }
  EffectRowTail<4, 4, Mask>(s, d, m, x, width, op);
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
  EffectRowTail<3, 3, ToneMask::kNone>(s, d, nullptr, x, width, op);
}

template <class Op>
void ToneBytes24_Sse2(const uint8_t* s, uint8_t* d, const uint8_t*, int32_t width, const Op& op) {
  ToneBytes24<Vec24<Op>>(s, d, width, op);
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
}  // namespace

template <class Op>
ToneRowFn<Op> ToneRowFor_Sse2(int32_t bytes, ToneMask mask) {
  return ToneRowOf<Op, ToneRows_Sse2>(bytes, mask);
}

#define HPT_TONE_ROWS(Op) template ToneRowFn<Op> ToneRowFor_Sse2<Op>(int32_t, ToneMask);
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
    if (i % 16 == 0) PrefetchBlendStreams<Kind, OverSource>(s + i * 4, f + i * 4, d + i * 4, m, a.fc0 + i);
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
  const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 3;
  BlendRow<3, BlendMask::kNone, false>(s + at, f + at, d + at, nullptr,
                                       BlendRowArgs{a.fc0 + i, a.columns - i, a.u, a.w});
}

struct BlendRows_Sse2 {
  struct Pixels32 {
    template <BlendMask::Kind Kind, bool OverSource>
    static constexpr BlendRowFn kRow = &BlendRow32_Sse2<Kind, OverSource>;
  };
  static constexpr BlendRowFn kRow24 = &BlendRow24_Sse2;
};
}  // namespace

BlendRowFn BlendRowFor_Sse2(int32_t bytes, BlendMask::Kind kind, bool over_source, bool) {
  return BlendRowOf<BlendRows_Sse2>(bytes, kind, over_source);
}

const EffectRowTable& EffectRowTable_Sse2() {
  static const EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(ToneRowFor_Sse2), &InvertBytes_Sse2, &BlendRowFor_Sse2};
  return rows;
}

#endif
