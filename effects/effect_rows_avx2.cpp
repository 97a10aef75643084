// AVX2 rows of the tone effects, the 1-bit inversion and the blend: 8 pixels
// of 32 bits, or 32 bytes of 24-bit pixels, per step. Every function that
// touches a 256-bit register carries the avx2 target; the entry points
// choose these rows only when the processor runs them. They give the bytes
// of the SSE2 rows (effect_rows_sse2.cpp), twice as wide, and multiply-add
// offset bytes where that needs fewer steps; the byte unpacks and packs work
// within 128-bit halves, so each pack undoes its unpack and the pixel order
// is kept.
#include <cstring>

#include "effects/effect_rows.h"
#include "frame/simd_x86.h"

#if HPT_X86_SIMD

namespace {

HPT_AVX2 inline __m256i KeepByte3(__m256i kept, __m256i colour) {
  return Select(_mm256_set1_epi32(0x00FFFFFF), colour, kept);
}
HPT_AVX2 inline __m256i AddSub(__m256i v, __m256i add, __m256i sub) {
  return _mm256_subs_epu8(_mm256_adds_epu8(v, add), sub);
}

HPT_AVX2 inline __m256i Pattern24(const uint8_t bgr[3], int phase) {
  const PatternWords24 w(bgr);
  return _mm256_setr_epi32(w(phase, 0), w(phase, 1), w(phase, 2), w(phase, 3), w(phase, 4), w(phase, 5), w(phase, 6),
                           w(phase, 7));
}
HPT_AVX2 inline __m256i Pattern32(const uint8_t bgr[3]) {
  return _mm256_set1_epi32(bgr[0] | bgr[1] << 8 | bgr[2] << 16);
}

HPT_AVX2 inline __m256i Channel(__m256i v, int k) {
  return _mm256_and_si256(_mm256_srli_epi32(v, 8 * k), _mm256_set1_epi32(0xFF));
}
HPT_AVX2 inline __m256i Spread(__m256i g) {
  return _mm256_or_si256(_mm256_mullo_epi16(g, _mm256_set1_epi32(0x0101)), _mm256_slli_epi32(g, 16));
}
HPT_AVX2 inline __m128i LuminanceHalf(__m128i r, __m128i g, __m128i b) {
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(0.2125)),
                                                  _mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(0.7154))),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(0.0721)));
  return _mm256_cvttpd_epi32(sum);
}
HPT_AVX2 inline __m256i LuminanceLanes(__m256i r, __m256i g, __m256i b) {
  return Join(
      LuminanceHalf(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b)),
      LuminanceHalf(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1)));
}

// ---- Tone operations on 8 whole pixels --------------------------------------------

template <class Op>
struct Vec8;

template <>
struct Vec8<Invert> {
  explicit Vec8(const Invert&) {}
  HPT_AVX2 __m256i operator()(__m256i v) const { return _mm256_xor_si256(v, _mm256_set1_epi32(-1)); }
};

template <>
struct Vec8<Brightness> {
  __m256i add, sub;
  HPT_AVX2 explicit Vec8(const Brightness& op)
      : add(_mm256_set1_epi8(static_cast<char>(PlusPart(op.value)))),
        sub(_mm256_set1_epi8(static_cast<char>(MinusPart(op.value)))) {}
  HPT_AVX2 __m256i operator()(__m256i v) const { return AddSub(v, add, sub); }
};

template <>
struct Vec8<ColorFilter> {
  __m256i add, sub;
  HPT_AVX2 explicit Vec8(const ColorFilter& op) {
    const uint8_t plus[3] = {PlusPart(op.blue), PlusPart(op.green), PlusPart(op.red)};
    const uint8_t minus[3] = {MinusPart(op.blue), MinusPart(op.green), MinusPart(op.red)};
    add = Pattern32(plus);
    sub = Pattern32(minus);
  }
  HPT_AVX2 __m256i operator()(__m256i v) const { return AddSub(v, add, sub); }
};

// The contrast in its integer form (see the SSE2 rows).
template <>
struct Vec8<Contrast> {
  __m256i pair;
  __m128i shift;
  HPT_AVX2 explicit Vec8(const Contrast& op)
      : pair(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(op.fixed.bias)) << 16 |
                                                static_cast<uint16_t>(op.fixed.multiplier)))),
        shift(_mm_cvtsi32_si128(op.fixed.shift)) {}
  HPT_AVX2 __m256i Half(__m256i t) const {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(t, ones), pair), shift);
    const __m256i hi = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(t, ones), pair), shift);
    return _mm256_add_epi16(_mm256_packs_epi32(lo, hi), _mm256_set1_epi16(128));
  }
  HPT_AVX2 __m256i operator()(__m256i v) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i mid = _mm256_set1_epi16(128);
    return _mm256_packus_epi16(Half(_mm256_sub_epi16(_mm256_unpacklo_epi8(v, zero), mid)),
                               Half(_mm256_sub_epi16(_mm256_unpackhi_epi8(v, zero), mid)));
  }
  HPT_AVX2 __m256i operator()(__m256i v, int) const { return (*this)(v); }
};

// The luminance is S / 10000 with S = 2125 red + 7154 green + 721 blue, and
// the double sum differs from it by less than 2e-13. Its truncation is
// therefore floor(S / 10000) unless S is a multiple of 10000 (gray pixels,
// black, white), where the double may land just below the integer: vectors
// holding such a pixel are computed in double.
template <>
struct Vec8<GrayLuminance> {
  explicit Vec8(const GrayLuminance&) {}
  // S of pixels 0, 1 (and 4, 5) or 2, 3 (and 6, 7) in the low half of each 64-bit lane.
  HPT_AVX2 static __m256i Sums(__m256i words) {
    const __m256i pairs = _mm256_madd_epi16(
        words, _mm256_setr_epi16(721, 7154, 2125, 0, 721, 7154, 2125, 0, 721, 7154, 2125, 0, 721, 7154, 2125, 0));
    return _mm256_add_epi32(pairs, _mm256_srli_epi64(pairs, 32));
  }
  // floor(S / 10000) for S < 2^22: S * ceil(2^37 / 10000) >> 37.
  HPT_AVX2 static __m256i Quotients(__m256i sums) {
    return _mm256_srli_epi64(_mm256_mul_epu32(sums, _mm256_set1_epi32(13743896)), 37);
  }
  HPT_AVX2 __m256i operator()(__m256i v) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i s_lo = Sums(_mm256_unpacklo_epi8(v, zero));
    const __m256i s_hi = Sums(_mm256_unpackhi_epi8(v, zero));
    const __m256i q_lo = Quotients(s_lo), q_hi = Quotients(s_hi);
    const __m256i ten_thousand = _mm256_set1_epi32(10000);
    const __m256i exact_lo = _mm256_cmpeq_epi32(_mm256_mul_epu32(q_lo, ten_thousand), s_lo);
    const __m256i exact_hi = _mm256_cmpeq_epi32(_mm256_mul_epu32(q_hi, ten_thousand), s_hi);
    // Only the low 32 bits of each 64-bit lane carry a sum.
    if (_mm256_movemask_epi8(_mm256_or_si256(exact_lo, exact_hi)) & 0x0F0F0F0F)
      return Spread(LuminanceLanes(Channel(v, 2), Channel(v, 1), Channel(v, 0)));
    // Lanes q0 q2 q1 q3 | q4 q6 q5 q7, then into pixel order.
    const __m256i q = _mm256_shuffle_epi32(_mm256_or_si256(q_lo, _mm256_slli_epi64(q_hi, 32)), 0xD8);
    return Spread(q);
  }
};

template <>
struct Vec8<GrayAverage> {
  explicit Vec8(const GrayAverage&) {}
  HPT_AVX2 __m256i operator()(__m256i v) const {
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(Channel(v, 2), Channel(v, 1)), Channel(v, 0));
    return Spread(_mm256_mulhi_epu16(sum, _mm256_set1_epi32(21846)));
  }
};

template <>
struct Vec8<GrayWeighted342> {
  explicit Vec8(const GrayWeighted342&) {}
  HPT_AVX2 __m256i operator()(__m256i v) const {
    const __m256i r = Channel(v, 2), g = Channel(v, 1), b = Channel(v, 0);
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(r, _mm256_add_epi32(r, r)), _mm256_slli_epi32(g, 2)), _mm256_add_epi32(b, b));
    return Spread(_mm256_mulhi_epu16(sum, _mm256_set1_epi32(7282)));
  }
};

// ---- Masks over 8 pixels --------------------------------------------------------------

// 4 pixels of a 3-byte mask row, exactly 12 bytes read.
HPT_AVX2 inline __m128i Mask24Quad(const uint8_t* p) {
  int32_t last;
  std::memcpy(&last, p + 8, 4);
  const __m128i bytes =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last));
  return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

template <ToneMask Mask>
HPT_AVX2 inline __m256i MaskPixels(const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kColor32) {
    return Load256(m + static_cast<ptrdiff_t>(x) * 4);
  } else {
    const uint8_t* p = m + static_cast<ptrdiff_t>(x) * 3;
    return Join(Mask24Quad(p), Mask24Quad(p + 12));
  }
}

// ((255 - m) * e + m * s) >> 8 per byte, from one multiply-add of unsigned
// weights (255 - m, m) by signed bytes (e - 128, s - 128): that sum is the
// wanted one less 128 * 255, within +-32640, so it never saturates.
HPT_AVX2 inline __m256i MixHalf(__m256i weights, __m256i values) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(weights, values), _mm256_set1_epi16(128 * 255)), 8);
}
HPT_AVX2 inline __m256i MixBytes(__m256i e, __m256i s, __m256i m) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i es = _mm256_xor_si256(e, flip), ss = _mm256_xor_si256(s, flip);
  const __m256i inverse = _mm256_xor_si256(m, _mm256_set1_epi32(-1));
  const __m256i lo = MixHalf(_mm256_unpacklo_epi8(inverse, m), _mm256_unpacklo_epi8(es, ss));
  const __m256i hi = MixHalf(_mm256_unpackhi_epi8(inverse, m), _mm256_unpackhi_epi8(es, ss));
  return _mm256_packus_epi16(lo, hi);
}
HPT_AVX2 inline __m256i MaskMix8(__m256i e, __m256i s, __m256i m) {
  const __m256i black = _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(0x00FFFFFF)), _mm256_setzero_si256());
  return Select(black, e, MixBytes(e, s, m));
}

// Lanes of 8 pixels whose bits are set; first is a multiple of 8.
HPT_AVX2 inline __m256i SetBitLanes(const uint8_t* m, int32_t first) {
  const __m256i which = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(m[first >> 3]), which), which);
}
// The same at any bit position: the 16 bits from the byte of `first` on,
// the second byte read only when the 8 pixels reach into it.
HPT_AVX2 inline __m256i SetBitLanesAt(const uint8_t* m, int32_t first) {
  const uint8_t* p = m + (first >> 3);
  const int shift = first & 7;
  const int bits = ((p[0] << 8 | (shift ? p[1] : 0)) << shift) >> 8 & 0xFF;
  const __m256i which = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), which), which);
}

// ---- Tone rows ------------------------------------------------------------------------

// What the mask makes of the effect e of source pixels sp x .. x+7.
template <ToneMask Mask>
HPT_AVX2 inline __m256i ApplyMask(__m256i e, __m256i sp, const uint8_t* m, int32_t x) {
  if constexpr (Mask == ToneMask::kColor24 || Mask == ToneMask::kColor32) {
    return MaskMix8(e, sp, MaskPixels<Mask>(m, x));
  } else if constexpr (Mask == ToneMask::kBits) {
    return Select(SetBitLanes(m, x), e, sp);
  }
  return e;
}

template <class Vec, ToneMask Mask, class Op>
HPT_AVX2 inline void ToneRow32(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 4;
    PrefetchToneStreams<Mask>(s + at, d + at, m, x);
    const __m256i sp = Load256(s + at);
    Store256(d + at, KeepByte3(Load256(d + at), ApplyMask<Mask>(effect(sp), sp, m, x)));
  }
  EffectRowTail<4, 4, Mask>(s, d, m, x, width, op);
}

template <class Op, ToneMask Mask>
HPT_AVX2 void ToneRow32_Avx2(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  ToneRow32<Vec8<Op>, Mask>(s, d, m, width, op);
}

// 24-bit rows of any operation and mask: 8 pixels spread to 4 bytes each,
// the 32-bit operation, and back. Each step reads and writes 28 bytes (the
// last 4 written are the next step's, rewritten by it), so it runs while 10
// pixels remain and the plain row ends the row.
HPT_AVX2 inline __m256i Expand24(const uint8_t* p) {
  const __m256i v = Join(Load128(p), Load128(p + 12));
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                                 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}
HPT_AVX2 inline void Compact24(uint8_t* p, __m256i v) {
  const __m256i packed =
      _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                              8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  Store128(p, _mm256_castsi256_si128(packed));
  Store128(p + 12, _mm256_extracti128_si256(packed, 1));
}

template <class Vec, ToneMask Mask, class Op>
HPT_AVX2 inline void ToneRow24(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 10 <= width; x += 8) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 3;
    PrefetchToneStreams<Mask>(s + at, d + at, m, x);
    const __m256i sp = Expand24(s + at);
    Compact24(d + at, ApplyMask<Mask>(effect(sp), sp, m, x));
  }
  EffectRowTail<3, 3, Mask>(s, d, m, x, width, op);
}

template <class Op, ToneMask Mask>
HPT_AVX2 void ToneRow24_Avx2(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  ToneRow24<Vec8<Op>, Mask>(s, d, m, width, op);
}

// 24-bit rows without a mask, for operations on bytes alone: 32 pixels,
// three vectors, per step (see the SSE2 rows).
template <class Op>
struct Vec24 : Vec8<Op> {
  using Vec8<Op>::Vec8;
  HPT_AVX2 __m256i operator()(__m256i v, int) const { return Vec8<Op>::operator()(v); }
};
template <>
struct Vec24<ColorFilter> {
  __m256i add[3], sub[3];  // for the step's vectors 0, 1, 2
  HPT_AVX2 explicit Vec24(const ColorFilter& op) {
    const uint8_t plus[3] = {PlusPart(op.blue), PlusPart(op.green), PlusPart(op.red)};
    const uint8_t minus[3] = {MinusPart(op.blue), MinusPart(op.green), MinusPart(op.red)};
    for (int k = 0; k < 3; ++k) {
      add[k] = Pattern24(plus, (32 * k) % 3);
      sub[k] = Pattern24(minus, (32 * k) % 3);
    }
  }
  HPT_AVX2 __m256i operator()(__m256i v, int k) const { return AddSub(v, add[k], sub[k]); }
};

template <class Vec, class Op>
HPT_AVX2 inline void ToneBytes24(const uint8_t* s, uint8_t* d, int32_t width, const Op& op) {
  const Vec effect(op);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    for (int k = 0; k < 3; ++k) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 3 + 32 * k;
      Store256(d + at, effect(Load256(s + at), k));
    }
  }
  EffectRowTail<3, 3, ToneMask::kNone>(s, d, nullptr, x, width, op);
}

template <class Op>
HPT_AVX2 void ToneBytes24_Avx2(const uint8_t* s, uint8_t* d, const uint8_t*, int32_t width, const Op& op) {
  ToneBytes24<Vec24<Op>>(s, d, width, op);
}

struct ToneRows_Avx2 {
  struct Pixels32 {
    template <class Op, ToneMask Mask>
    static constexpr ToneRowFn<Op> kRow = &ToneRow32_Avx2<Op, Mask>;
  };
  struct Pixels24 {
    template <class Op, ToneMask Mask>
    static constexpr ToneRowFn<Op> kRow = &ToneRow24_Avx2<Op, Mask>;
  };
  template <class Op>
  static constexpr ToneRowFn<Op> kBytes24 = &ToneBytes24_Avx2<Op>;
};
}  // namespace

template <class Op>
ToneRowFn<Op> ToneRowFor_Avx2(int32_t bytes, ToneMask mask) {
  return ToneRowOf<Op, ToneRows_Avx2>(bytes, mask);
}

#define HPT_TONE_ROWS(Op) template ToneRowFn<Op> ToneRowFor_Avx2<Op>(int32_t, ToneMask);
HPT_FOR_EACH_TONE_OP(HPT_TONE_ROWS)
#undef HPT_TONE_ROWS

HPT_AVX2 void InvertBytes_Avx2(const uint8_t* s, uint8_t* d, size_t n) {
  const __m256i ones = _mm256_set1_epi32(-1);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) Store256(d + i, _mm256_xor_si256(Load256(s + i), ones));
  InvertBytes_Sse2(s + i, d + i, n - i);
}

// ---- Blend ----------------------------------------------------------------------------

namespace {

// The same from one multiply-add of the byte weights (u, w) by the signed
// bytes (s - 128, f - 128), when both weights fit a byte: that sum is the
// wanted one less 128 (u + w), within +-32768, so it never saturates.
HPT_AVX2 inline __m256i BlendBytePairs(__m256i s, __m256i f, __m256i pairs, __m256i offset) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i ss = _mm256_xor_si256(s, flip), fs = _mm256_xor_si256(f, flip);
  const __m256i lo =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pairs, _mm256_unpacklo_epi8(ss, fs)), offset), 8);
  const __m256i hi =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pairs, _mm256_unpackhi_epi8(ss, fs)), offset), 8);
  return _mm256_packus_epi16(lo, hi);
}

// Both blend forms with their constants; bytes is false when a weight is 256.
struct BlendFactors {
  __m256i u, w, pairs, offset;
  bool bytes;
  HPT_AVX2 explicit BlendFactors(const BlendRowArgs& a)
      : u(_mm256_set1_epi16(static_cast<int16_t>(a.u))),
        w(_mm256_set1_epi16(static_cast<int16_t>(a.w))),
        pairs(_mm256_set1_epi16(static_cast<int16_t>((a.w & 0xFF) << 8 | (a.u & 0xFF)))),
        offset(_mm256_set1_epi16(static_cast<int16_t>(128 * (a.u + a.w)))),
        bytes(a.u < 256 && a.w < 256) {}
};

HPT_AVX2 inline __m256i BlendBytes(__m256i s, __m256i f, __m256i u, __m256i w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), u),
                                                        _mm256_mullo_epi16(_mm256_unpacklo_epi8(f, zero), w)),
                                       8);
  const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), u),
                                                        _mm256_mullo_epi16(_mm256_unpackhi_epi8(f, zero), w)),
                                       8);
  return _mm256_packus_epi16(lo, hi);
}

// Over a copy of the source (OverSource), what the blend keeps is read from s.
template <BlendMask::Kind Kind, bool ByteWeights, bool OverSource>
HPT_AVX2 inline void BlendRow32(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, const BlendRowArgs& a,
                                const BlendFactors& k) {
  int32_t i = 0;
  for (; i + 8 <= a.columns; i += 8) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 4;
    PrefetchBlendStreams<Kind, OverSource>(s + at, f + at, d + at, m, a.fc0 + i);
    const __m256i sp = Load256(s + at);
    const __m256i kept = OverSource ? sp : Load256(d + at);
    __m256i out = ByteWeights ? BlendBytePairs(sp, Load256(f + at), k.pairs, k.offset)
                              : BlendBytes(sp, Load256(f + at), k.u, k.w);
    const int32_t fc = a.fc0 + i;
    if constexpr (Kind == BlendMask::kWeights32) {
      // Byte 2 of each mask pixel, in all four bytes of its lane.
      const __m256i spread =
          _mm256_shuffle_epi8(Load256(m + static_cast<ptrdiff_t>(fc) * 4),
                              _mm256_setr_epi8(2, 2, 2, 2, 6, 6, 6, 6, 10, 10, 10, 10, 14, 14, 14, 14, 2, 2, 2, 2, 6, 6,
                                               6, 6, 10, 10, 10, 10, 14, 14, 14, 14));
      const __m256i mixed = MixBytes(out, sp, spread);
      out = Select(_mm256_cmpeq_epi32(spread, _mm256_setzero_si256()), out, mixed);
      out = Select(_mm256_cmpeq_epi32(spread, _mm256_set1_epi32(-1)), kept, out);
    } else if constexpr (Kind == BlendMask::kBits1) {
      out = Select(SetBitLanesAt(m, fc), out, kept);
    }
    Store256(d + at, KeepByte3(kept, out));
  }
  const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 4;
  BlendRow<4, Kind, OverSource>(s + at, f + at, d + at, m, BlendRowArgs{a.fc0 + i, a.columns - i, a.u, a.w});
}

template <BlendMask::Kind Kind, bool OverSource>
HPT_AVX2 void BlendRow32_Avx2(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, const BlendRowArgs& a) {
  const BlendFactors k(a);
  if (k.bytes) return BlendRow32<Kind, true, OverSource>(s, f, d, m, a, k);
  BlendRow32<Kind, false, OverSource>(s, f, d, m, a, k);
}

HPT_AVX2 void BlendRow24_Avx2(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t*, const BlendRowArgs& a) {
  const __m256i u = _mm256_set1_epi16(static_cast<int16_t>(a.u));
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(a.w));
  int32_t i = 0;
  for (; i + 32 <= a.columns; i += 32) {
    for (int k = 0; k < 3; ++k) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 3 + 32 * k;
      Store256(d + at, BlendBytes(Load256(s + at), Load256(f + at), u, w));
    }
  }
  const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 3;
  BlendRow<3, BlendMask::kNone, false>(s + at, f + at, d + at, nullptr,
                                       BlendRowArgs{a.fc0 + i, a.columns - i, a.u, a.w});
}

struct BlendRows_Avx2 {
  struct Pixels32 {
    template <BlendMask::Kind Kind, bool OverSource>
    static constexpr BlendRowFn kRow = &BlendRow32_Avx2<Kind, OverSource>;
  };
  static constexpr BlendRowFn kRow24 = &BlendRow24_Avx2;
};
}  // namespace

BlendRowFn BlendRowFor_Avx2(int32_t bytes, BlendMask::Kind kind, bool over_source, bool) {
  return BlendRowOf<BlendRows_Avx2>(bytes, kind, over_source);
}

const EffectRowTable& EffectRowTable_Avx2() {
  static const EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(ToneRowFor_Avx2), &InvertBytes_Avx2, &BlendRowFor_Avx2};
  return rows;
}

#endif
