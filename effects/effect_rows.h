// Row kernels behind the entry points of effect_kernels.h: the plain
// per-pixel rows, which are the reference, the vector rows of the same bytes
// (effect_rows_sse2.cpp, effect_rows_ssse3.cpp, effect_rows_avx2.cpp,
// effect_rows_avx512.cpp), and the table of one level's rows chosen by
// ActiveSimdLevel(). A vector row
// does its whole vectors and hands the last few pixels of the row to the
// plain row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "effects/effect_kernels.h"
#include "frame/simd_level.h"
#include "frame/simd_x86.h"

// How a tone effect's row is weighted: not at all, by a colour mask of 3 or
// 4 bytes per pixel, or by a 1-bit mask.
enum class ToneMask { kNone, kColor24, kColor32, kBits };

// One stored row of a tone effect: pixels 0 .. width-1 of s into d, with m
// the row of the mask (unused without one).
template <class Op>
using ToneRowFn = void (*)(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op);

// The plain row, pixels x0 .. x1-1: op gives effect bytes from source bytes
// 0-2; the mask decides what goes into bytes 0-2 of the result pixel.
template <int SrcBytes, int DstBytes, ToneMask Mask, class Op>
inline void EffectPixels(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t x0, int32_t x1, const Op& op) {
  for (int32_t x = x0; x < x1; ++x) {
    const uint8_t* sp = s + static_cast<ptrdiff_t>(x) * SrcBytes;
    uint8_t* dp = d + static_cast<ptrdiff_t>(x) * DstBytes;
    uint8_t e[3];
    op(sp, e);
    if constexpr (Mask == ToneMask::kColor24 || Mask == ToneMask::kColor32) {
      MaskMix(e, sp, m + static_cast<ptrdiff_t>(x) * (Mask == ToneMask::kColor24 ? 3 : 4), dp);
    } else {
      const uint8_t* from = (Mask == ToneMask::kBits && !BitMask(m, x)) ? sp : e;
      dp[0] = from[0];
      dp[1] = from[1];
      dp[2] = from[2];
    }
  }
}

// Out of line, and (GCC) not cloned per file either, so that the linker
// keeps one copy for every file that calls it.
#if defined(__clang__)
#define HPT_ONE_COPY [[gnu::noinline]]
#else
#define HPT_ONE_COPY [[gnu::noinline, gnu::noclone]]
#endif

// The plain row from pixel x0 on: one copy that every level and the plain
// row itself share, instead of the loop inlined (and widened by the
// compiler) into each vector row.
template <int SrcBytes, int DstBytes, ToneMask Mask, class Op>
HPT_ONE_COPY void EffectRowFrom(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t x0, int32_t width,
                                const Op& op) {
  EffectPixels<SrcBytes, DstBytes, Mask>(s, d, m, x0, width, op);
}

template <int SrcBytes, int DstBytes, ToneMask Mask, class Op>
void EffectRow(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t width, const Op& op) {
  EffectRowFrom<SrcBytes, DstBytes, Mask>(s, d, m, 0, width, op);
}

// Where a vector row hands over its last pixels: no call when there are none.
template <int SrcBytes, int DstBytes, ToneMask Mask, class Op>
inline void EffectRowTail(const uint8_t* s, uint8_t* d, const uint8_t* m, int32_t x0, int32_t width, const Op& op) {
  if (x0 < width) EffectRowFrom<SrcBytes, DstBytes, Mask>(s, d, m, x0, width, op);
}

#if HPT_X86_SIMD
// Rows that read three or four streams keep ahead of them by hand, where the
// hardware prefetcher alone leaves time in waits: the masked tone rows 4 KiB
// ahead (1 KiB left the 1-bit rows a quarter slower than memcpy, none left
// the AVX-512 ones at 2.7 times it), the blend 1 KiB.
constexpr ptrdiff_t kMaskedAhead = 4096;
constexpr ptrdiff_t kBlendAhead = 1024;
inline void PrefetchAhead(const uint8_t* p, ptrdiff_t ahead) {
  _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
}

// Ahead of the source and result at s and d and the mask pixels at x.
template <ToneMask Mask>
inline void PrefetchToneStreams(const uint8_t* s, const uint8_t* d, const uint8_t* m, int32_t x) {
  if constexpr (Mask != ToneMask::kNone) {
    PrefetchAhead(s, kMaskedAhead);
    PrefetchAhead(d, kMaskedAhead);
  }
  if constexpr (Mask == ToneMask::kColor24 || Mask == ToneMask::kColor32)
    PrefetchAhead(m + static_cast<ptrdiff_t>(x) * (Mask == ToneMask::kColor24 ? 3 : 4), kMaskedAhead);
}
#endif

// The tone operations, for instantiating every family of rows once each.
#define HPT_FOR_EACH_TONE_OP(X) \
  X(Brightness) X(ColorFilter) X(Contrast) X(GrayLuminance) X(GrayAverage) X(GrayWeighted342) X(Invert)

// Vector rows for source and result of `bytes` per pixel (3 or 4); null
// where the level has none for that shape.
template <class Op>
ToneRowFn<Op> ToneRowFor_Sse2(int32_t bytes, ToneMask mask);
template <class Op>
ToneRowFn<Op> ToneRowFor_Ssse3(int32_t bytes, ToneMask mask);
template <class Op>
ToneRowFn<Op> ToneRowFor_Avx2(int32_t bytes, ToneMask mask);
template <class Op>
ToneRowFn<Op> ToneRowFor_Avx512(int32_t bytes, ToneMask mask);

// Operations with a vector row for 24-bit pixels (no mask): those that treat
// every colour byte alike, and the colour filter, by a byte's place in the
// three-byte cycle.
template <class Op>
inline constexpr bool kHas24BitVectorRow = false;
template <>
inline constexpr bool kHas24BitVectorRow<Invert> = true;
template <>
inline constexpr bool kHas24BitVectorRow<Brightness> = true;
template <>
inline constexpr bool kHas24BitVectorRow<ColorFilter> = true;
template <>
inline constexpr bool kHas24BitVectorRow<Contrast> = true;

// A family's row (Family::kRow<Op, Mask>) for the mask of a call.
template <class Op, class Family>
ToneRowFn<Op> RowForMask(ToneMask mask) {
  switch (mask) {
    case ToneMask::kColor24:
      return Family::template kRow<Op, ToneMask::kColor24>;
    case ToneMask::kColor32:
      return Family::template kRow<Op, ToneMask::kColor32>;
    case ToneMask::kBits:
      return Family::template kRow<Op, ToneMask::kBits>;
    case ToneMask::kNone:
      break;
  }
  return Family::template kRow<Op, ToneMask::kNone>;
}

// A level's row for a shape: Rows::Pixels32 (32-bit pixels, every mask),
// Rows::kBytes24<Op> (24-bit pixels, no mask, for the operations above),
// Rows::Pixels24 (24-bit pixels, every mask; void where the level has none).
template <class Op, class Rows>
ToneRowFn<Op> ToneRowOf(int32_t bytes, ToneMask mask) {
  if (bytes == 4) return RowForMask<Op, typename Rows::Pixels32>(mask);
  if constexpr (kHas24BitVectorRow<Op>) {
    if (mask == ToneMask::kNone) return Rows::template kBytes24<Op>;
  }
  if constexpr (!std::is_void_v<typename Rows::Pixels24>) return RowForMask<Op, typename Rows::Pixels24>(mask);
  return nullptr;
}

// A clamped sum s + v as a saturating add of the positive part of v,
// then a saturating subtract of the negative part, each as a byte.
inline uint8_t PlusPart(int32_t v) { return static_cast<uint8_t>(v <= 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t MinusPart(int32_t v) { return PlusPart(v == INT32_MIN ? INT32_MAX : -v); }

// The four bytes of a repeating three-byte pattern (blue, green, red) that
// start at channel c, for c = 0, 1, 2, built without a store: 32-bit word j
// of the pattern that starts at channel `phase` is word (phase + j) mod 3,
// since 4j = j mod 3.
struct PatternWords24 {
  int32_t word[3];
  explicit PatternWords24(const uint8_t bgr[3]) {
    for (int c = 0; c < 3; ++c)
      word[c] = static_cast<int32_t>(bgr[c] | bgr[(c + 1) % 3] << 8 | bgr[(c + 2) % 3] << 16 |
                                     static_cast<uint32_t>(bgr[c]) << 24);
  }
  int32_t operator()(int phase, int j) const { return word[(phase + j) % 3]; }
};

// Every byte of a row inverted: n bytes of s into d.
using ByteRowFn = void (*)(const uint8_t* s, uint8_t* d, size_t n);
void InvertBytes(const uint8_t* s, uint8_t* d, size_t n);
void InvertBytes_Sse2(const uint8_t* s, uint8_t* d, size_t n);
void InvertBytes_Avx2(const uint8_t* s, uint8_t* d, size_t n);

// One row of the blend: `columns` pixels from s (source) and f (fill) into
// d, all three already at the region's first column; m is the mask row of
// this fill row and fc0 the fill column of the first pixel.
struct BlendRowArgs {
  int32_t fc0;
  int32_t columns;
  int32_t u, w;  // BlendWeights
};
using BlendRowFn = void (*)(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, const BlendRowArgs& a);

#if HPT_X86_SIMD
// Ahead of the blend's source, fill and result at s, f and d, and of its
// weight mask at fill column fc; over a copy the result is not read.
template <BlendMask::Kind Kind, bool OverSource>
inline void PrefetchBlendStreams(const uint8_t* s, const uint8_t* f, const uint8_t* d, const uint8_t* m, int32_t fc) {
  PrefetchAhead(s, kBlendAhead);
  PrefetchAhead(f, kBlendAhead);
  if constexpr (!OverSource) PrefetchAhead(d, kBlendAhead);
  if constexpr (Kind == BlendMask::kWeights32) PrefetchAhead(m + static_cast<ptrdiff_t>(fc) * 4, kBlendAhead);
}
#endif

// The plain blend of pixels i0 .. columns-1 of the row.
template <int Bytes, BlendMask::Kind Kind>
inline void BlendPixels(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, int32_t i0,
                        const BlendRowArgs& a) {
  for (int32_t i = i0; i < a.columns; ++i) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) * Bytes;
    const uint8_t* sp = s + at;
    const uint8_t* fp = f + at;
    uint8_t* dp = d + at;
    const uint8_t b[3] = {static_cast<uint8_t>((sp[0] * a.u + fp[0] * a.w) >> 8),
                          static_cast<uint8_t>((sp[1] * a.u + fp[1] * a.w) >> 8),
                          static_cast<uint8_t>((sp[2] * a.u + fp[2] * a.w) >> 8)};
    const int32_t fc = a.fc0 + i;
    if constexpr (Kind == BlendMask::kWeights32) {
      const uint8_t mw = m[static_cast<ptrdiff_t>(fc) * 4 + 2];
      if (mw == 255) continue;
      if (mw != 0) {
        dp[0] = MixByWeight(b[0], sp[0], mw);
        dp[1] = MixByWeight(b[1], sp[1], mw);
        dp[2] = MixByWeight(b[2], sp[2], mw);
        continue;
      }
    } else if constexpr (Kind == BlendMask::kBits1) {
      if (!BitMask(m, fc)) continue;
    }
    dp[0] = b[0];
    dp[1] = b[1];
    dp[2] = b[2];
  }
}

// A row over a copy of the source (OverSource): the pixels are copied into
// d first, so what the blend keeps is the source's, and d need not be read.
// One copy: the vector rows end with it (see EffectRowFrom).
template <int Bytes, BlendMask::Kind Kind, bool OverSource>
HPT_ONE_COPY void BlendRow(const uint8_t* s, const uint8_t* f, uint8_t* d, const uint8_t* m, const BlendRowArgs& a) {
  if (OverSource && a.columns > 0) std::memcpy(d, s, static_cast<size_t>(a.columns) * Bytes);
  BlendPixels<Bytes, Kind>(s, f, d, m, 0, a);
}

// Vector blend rows; null where the level has none. They need u, w >= 0 and
// u + w <= 256, so that every sum fits 16 bits (BlendWeightsFor gives 255 or 256).
// streamed: the result is large enough to be streamed (frame/stream_rows.h);
// a level may then give rows with non-temporal stores, after which the
// caller calls EndStreamStores().
BlendRowFn BlendRowFor_Sse2(int32_t bytes, BlendMask::Kind kind, bool over_source, bool streamed);
BlendRowFn BlendRowFor_Avx2(int32_t bytes, BlendMask::Kind kind, bool over_source, bool streamed);
BlendRowFn BlendRowFor_Avx512(int32_t bytes, BlendMask::Kind kind, bool over_source, bool streamed);

// A family's row (Family::kRow<Kind, OverSource>) for a call.
template <class Family, bool OverSource>
BlendRowFn BlendRowForKind(BlendMask::Kind kind) {
  switch (kind) {
    case BlendMask::kWeights32:
      return Family::template kRow<BlendMask::kWeights32, OverSource>;
    case BlendMask::kBits1:
      return Family::template kRow<BlendMask::kBits1, OverSource>;
    case BlendMask::kNone:
      break;
  }
  return Family::template kRow<BlendMask::kNone, OverSource>;
}

// A level's blend row: Rows::Pixels32 (every mask) or Rows::kRow24 (24-bit,
// no mask; it writes every byte and reads no result byte, so it serves over
// a copy as well).
template <class Rows>
BlendRowFn BlendRowOf(int32_t bytes, BlendMask::Kind kind, bool over_source) {
  if (bytes == 3) return kind == BlendMask::kNone ? Rows::kRow24 : nullptr;
  return over_source ? BlendRowForKind<typename Rows::Pixels32, true>(kind)
                     : BlendRowForKind<typename Rows::Pixels32, false>(kind);
}

// ---- One level's rows ---------------------------------------------------------------

// A level's row for a call's shape: null where the level has none, and the
// plain row serves.
template <class Op>
using ToneRowChooser = ToneRowFn<Op> (*)(int32_t bytes, ToneMask mask);
using BlendRowChooser = BlendRowFn (*)(int32_t bytes, BlendMask::Kind kind, bool over_source, bool streamed);

// A tone chooser for each operation, found by its type:
// std::get<ToneRowChooser<Op>>(table.toneRows).
using ToneRowChoosers = std::tuple<ToneRowChooser<Brightness>, ToneRowChooser<ColorFilter>, ToneRowChooser<Contrast>,
                                   ToneRowChooser<GrayLuminance>, ToneRowChooser<GrayAverage>,
                                   ToneRowChooser<GrayWeighted342>, ToneRowChooser<Invert>>;

// A level's tone choosers from its chooser template (the tuple's element
// types hold the order).
#define HPT_TONE_ROW_CHOOSERS(Chooser)                                                                               \
  ToneRowChoosers {                                                                                                  \
    &Chooser<Brightness>, &Chooser<ColorFilter>, &Chooser<Contrast>, &Chooser<GrayLuminance>, &Chooser<GrayAverage>, \
        &Chooser<GrayWeighted342>, &Chooser<Invert>                                                                  \
  }

// The rows of one level, which the entry points take once per call from
// ActiveEffectRowTable().
struct EffectRowTable {
  ToneRowChoosers toneRows;  // for source and result of the same bytes per pixel
  ByteRowFn invertBytes;
  BlendRowChooser blendRow;  // for the weights BlendRowFor_Sse2 names
};

template <class Op>
ToneRowFn<Op> NoToneRow(int32_t, ToneMask) {
  return nullptr;
}
inline BlendRowFn NoBlendRow(int32_t, BlendMask::Kind, bool, bool) { return nullptr; }

// The plain rows alone.
inline const EffectRowTable& EffectRowTable_Reference() {
  static constexpr EffectRowTable rows{HPT_TONE_ROW_CHOOSERS(NoToneRow), &InvertBytes, &NoBlendRow};
  return rows;
}

#if HPT_X86_SIMD
const EffectRowTable& EffectRowTable_Sse2();
const EffectRowTable& EffectRowTable_Ssse3();
const EffectRowTable& EffectRowTable_Avx2();
const EffectRowTable& EffectRowTable_Avx512();
#endif

// Which level takes which rows.
inline constexpr SimdLadder<EffectRowTable> kEffectRowLadder {
  .fallback = &EffectRowTable_Reference,
#if HPT_X86_SIMD
  .rungs = {{SimdLevel::kSse2, &EffectRowTable_Sse2},
            {SimdLevel::kSsse3, &EffectRowTable_Ssse3},
            {SimdLevel::kAvx2, &EffectRowTable_Avx2},
            {SimdLevel::kAvx512, &EffectRowTable_Avx512}},
#endif
};

// The rows of the active level.
inline const EffectRowTable& ActiveEffectRowTable() { return ActiveTable(kEffectRowLadder); }
