/*
 * Runs per-pixel tone operations, byte inversion and two-picture blends over strided rows. The
 * public functions settle everything that is fixed for a call (row kernel, weights, clipped
 * region, mask pointers) and then hand a small per-row callable to WalkRows. The kernel is picked
 * once per call: the active level's table is asked first, and a templated plain row stands in when
 * the table has none or the arguments fall outside what its rows accept. A blend is planned by
 * ClipBlend and BlendWeightsFor, whose results BlendRows and BlendOverCopyRows take as given.
 */
#include "effects/effect_kernels.h"

#include <algorithm>
#include <cstring>

#include "effects/effect_rows.h"
#include "frame/simd_level.h"
#include "frame/stream_rows.h"

namespace {

// Turns the run-time mask kind into a template argument, so the row's inner loop has no mask test.
// kNone leaves the switch and shares the final return, which also gives the function a value on
// every path.
template <int SrcBytes, int DstBytes, class Op>
ToneRowFn<Op> ReferenceRow(ToneMask mask) {
  switch (mask) {
    case ToneMask::kColor24:
      return &EffectRow<SrcBytes, DstBytes, ToneMask::kColor24, Op>;
    case ToneMask::kColor32:
      return &EffectRow<SrcBytes, DstBytes, ToneMask::kColor32, Op>;
    case ToneMask::kBits:
      return &EffectRow<SrcBytes, DstBytes, ToneMask::kBits, Op>;
    case ToneMask::kNone:
      break;
  }
  return &EffectRow<SrcBytes, DstBytes, ToneMask::kNone, Op>;
}

// Whether the vector rows serve this call: Contrast's work in its integer
// form only (PrepareForVectorRows finds it).
template <class Op>
bool VectorRowsTake(const Op&) {
  return true;
}
// Overload resolution prefers this non-template to the template above, so Contrast alone is
// tested. It reads op.fixed, so PrepareForVectorRows has to run first; otherwise the answer rests
// on whatever the caller left there.
bool VectorRowsTake(const Contrast& op) { return op.fixed.exact; }

// The row kernel of one call: the active level's vector row for this shape
// and operation, else the plain row.
template <class Op>
ToneRowFn<Op> PickToneRow(int32_t src_bytes, int32_t dst_bytes, ToneMask mask, const Op& op) {
  ToneRowFn<Op> row = nullptr;
  // Vector rows are asked for only when source and result pixels have the same size; conversions
  // between 3 and 4 bytes take the plain rows. The chooser may also return null for a shape or
  // mask, which leads to the same fallback.
  if (src_bytes == dst_bytes && VectorRowsTake(op))
    row = std::get<ToneRowChooser<Op>>(ActiveEffectRowTable().toneRows)(src_bytes, mask);
  if (row) return row;
  // Any pixel size other than 4 is treated as 3, so callers must pass only 3 or 4.
  if (src_bytes == 4) return dst_bytes == 4 ? ReferenceRow<4, 4, Op>(mask) : ReferenceRow<4, 3, Op>(mask);
  return dst_bytes == 4 ? ReferenceRow<3, 4, Op>(mask) : ReferenceRow<3, 3, Op>(mask);
}

// Per-call constants of the vector rows that cost more than a row's worth
// of work to find: only for pictures large enough to repay them. Contrast's
// search (about a microsecond) costs what the plain rows take for about 256
// pixels, and smaller pictures take the plain rows.
template <class Op>
void PrepareForVectorRows(Op&, int64_t) {}
void PrepareForVectorRows(Contrast& op, int64_t pixels) {
  // A 16 x 16 picture (256 pixels) gets the search, while a 15 x 17 one (255) keeps op.fixed as it
  // came.
  if (pixels >= 256) op.fixed = FixedContrastFor(op);
}

// Common body of the three EffectWalk overloads, which differ only in the mask kind and mask rows
// they pass. Width and height are in pixels, and strides are in bytes.
template <class Op>
void ToneWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
              int32_t height, int32_t src_bytes, int32_t dst_bytes, ToneMask mask, SrcPlane mask_rows, const Op& op,
              const ProgressSink& sink) {
  // The operation is copied because the caller's is const and preparation may fill in its
  // constants. The rows must be given this copy, since the choice of row was based on it.
  Op prepared = op;
  // Must come before PickToneRow, which looks at the prepared constants. The product is taken in
  // 64 bits because, for example, 50000 x 50000 pixels exceeds int32_t.
  if (ActiveSimdLevel() >= SimdLevel::kSse2) PrepareForVectorRows(prepared, int64_t{width} * height);
  const ToneRowFn<Op> row = PickToneRow<Op>(src_bytes, dst_bytes, mask, prepared);
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, sink},
      [&](int32_t, const uint8_t* s, uint8_t* d, const uint8_t* m) { row(s, d, m, width, prepared); },
      SrcPlane{src, src_stride}, DstPlane{dst, dst_stride}, mask_rows);
}

}  // namespace

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const Op& op, const ProgressSink& sink) {
  ToneWalk(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes, ToneMask::kNone, SrcPlane{nullptr, 0},
           op, sink);
}

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const ColorMaskRows& mask, const Op& op,
                const ProgressSink& sink) {
  // Only a mask of 4 bytes per pixel is read as 32-bit; every other value selects the 24-bit
  // layout.
  ToneWalk(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes,
           mask.bytesPerPixel == 4 ? ToneMask::kColor32 : ToneMask::kColor24, SrcPlane{mask.rows, mask.stride}, op,
           sink);
}

template <class Op>
void EffectWalk(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                int32_t height, int32_t src_bytes, int32_t dst_bytes, const BitMaskRows& mask, const Op& op,
                const ProgressSink& sink) {
  ToneWalk(src, src_stride, dst, dst_stride, width, height, src_bytes, dst_bytes, ToneMask::kBits,
           SrcPlane{mask.rows, mask.stride}, op, sink);
}

// The EffectWalk templates are defined in a source file, so other translation units can link only
// to the instantiations made here. An operation absent from the HPT_FOR_EACH_TONE_OP list compiles
// at its call site but fails to link.
#define HUEMARK_EFFECT_WALKS(Op)                                                                                   \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t, int32_t, \
                               const Op&, const ProgressSink&);                                                    \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t, int32_t, \
                               const ColorMaskRows&, const Op&, const ProgressSink&);                              \
  template void EffectWalk<Op>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t, int32_t, \
                               const BitMaskRows&, const Op&, const ProgressSink&);
HPT_FOR_EACH_TONE_OP(HUEMARK_EFFECT_WALKS)
#undef HUEMARK_EFFECT_WALKS

Contrast::Fixed FixedContrastFor(const Contrast& op) {
  // The target is the operation's own byte for each of the 256 inputs. The search looks for a
  // multiplier m, bias and shift that reproduce this table exactly; a close match is not accepted.
  uint8_t want[256];
  for (int32_t s = 0; s < 256; ++s) want[s] = op.Channel(static_cast<uint8_t>(s));
  // Wider shifts are finer but hold smaller factors in 16 bits; these five
  // cover every factor of the values -100 .. 100.
  for (int32_t shift : {14, 13, 15, 16, 12}) {
    const double scaled = op.factor * static_cast<double>(int32_t{1} << shift);
    // The negated test also rejects a NaN factor and keeps the cast below in range. The limit is
    // slightly above 32767 because a negative step can bring the multiplier back into 16 bits:
    // factor 2 at shift 14 scales to 32768, and step -1 tries 32767.
    if (!(scaled >= 0.0 && scaled < 32770.0)) continue;
    const int32_t nearest = static_cast<int32_t>(scaled + 0.5);
    // Neighbours of the rounded factor are tried, nearest first, because rounding can leave no
    // single bias that suits all inputs. The first combination that works is returned.
    for (int32_t step : {0, -1, 1, -2, 2}) {
      const int32_t m = nearest + step;
      if (m < 0 || m > 32767) continue;
      // The bias range that puts every input on its byte: y >= want unless
      // want is 0, y <= want unless want is 255 (the packs clamp the rest).
      int64_t lo = -32768, hi = 32767;
      // Each input narrows the interval of allowed biases. With m = 16384, shift 14 and an input
      // of 129 that must stay 129, base is 16384, so lo becomes 16384 - 16384 = 0 and hi becomes
      // 32768 - 1 - 16384 = 16383.
      for (int32_t s = 0; s < 256; ++s) {
        const int64_t base = int64_t{s - 128} * m;
        const int32_t r = want[s];
        if (r > 0) lo = std::max(lo, int64_t{r - 128} * (int64_t{1} << shift) - base);
        if (r < 255) hi = std::min(hi, int64_t{r - 127} * (int64_t{1} << shift) - 1 - base);
      }
      if (lo > hi) continue;
      // Any bias from lo to hi would do; the lowest is taken. Both started at the int16_t limits,
      // so the narrowing cast loses nothing.
      Contrast::Fixed fixed{static_cast<int16_t>(m), static_cast<int16_t>(lo), shift, true};
      bool same = true;
      for (int32_t s = 0; s < 256 && same; ++s) {
        // Checks the result with the shift and clamp themselves rather than relying on the
        // interval arithmetic. The product is at most 128 * 32767 in size, so int32_t holds it
        // with the bias added.
        const int32_t y = ((s - 128) * m + fixed.bias) >> shift;
        same = ClampToByte(y + 128) == want[s];
      }
      if (same) return fixed;
    }
  }
  // No combination gave all 256 bytes.
  return Contrast::Fixed{};
}

// Inverts every byte alike, so a fourth byte in a pixel would be inverted too. The cast drops the
// upper bits that ~ sets after promotion to int.
void InvertBytes(const uint8_t* s, uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~s[i]);
}

// Works on row_bytes bytes per row without regard to pixel layout, so the caller decides whether
// padding is included.
void InvertRows1(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, size_t row_bytes,
                 int32_t height, const ProgressSink& sink) {
  const ByteRowFn row = ActiveEffectRowTable().invertBytes;
  WalkRows(
      0, height, RowCadence{kRowReportEvery, height, sink},
      [&](int32_t, const uint8_t* s, uint8_t* d) { row(s, d, row_bytes); }, SrcPlane{src, src_stride},
      DstPlane{dst, dst_stride});
}

// ---- Blend ------------------------------------------------------------------------

BlendWeights BlendWeightsFor(double opacity) {
  if (!(opacity >= 0.0)) {
    opacity = 0.0;  // below 0, or not a number
  } else if (opacity > 1.0) {
    opacity = 1.0;
  }
  // Both weights are cut, not rounded, so their sum is 256 or 255 and never more. Opacity 0.3
  // gives 179 (from 179.2) and 76 (from 76.8), while 0.5 gives 128 and 128.
  return BlendWeights{static_cast<int32_t>((1.0 - opacity) * 256.0), static_cast<int32_t>(opacity * 256.0)};
}

// A negative or too large request means the whole fill; 0 stays 0 and gives an empty blend.
int32_t UsedFillExtent(int32_t requested, int32_t fill_extent) {
  return (requested < 0 || requested > fill_extent) ? fill_extent : requested;
}

// Intersects the fill, placed at x, y with size sw x sh, with the source. For a source 100 wide, x
// = -10 and sw = 50 give columns 0 to 40 (end excluded) and fc0 = 10, the first fill column used.
// The fill's real size is not known here, so sw and sh must already be within it.
BlendRegion ClipBlend(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw, int32_t sh) {
  // Summed in 64 bits, since x + sw can exceed int32_t.
  const int64_t x_end = std::min<int64_t>(src_width, int64_t{x} + sw);
  const int64_t y_end = std::min<int64_t>(src_height, int64_t{y} + sh);
  BlendRegion region;
  // An end below the start leaves an empty range; pin it at the start so the
  // fill offsets (which can be as large as -INT32_MIN) are never used.
  region.c0 = x >= 0 ? x : 0;
  region.xEnd = static_cast<int32_t>(std::max<int64_t>(x_end, region.c0));
  // The empty case is tested before negating: x = INT32_MIN cannot reach the source with any
  // int32_t width, so -x is never computed for it.
  region.fc0 = x >= 0 || region.xEnd == region.c0 ? 0 : -x;
  region.r0 = y >= 0 ? y : 0;
  region.yEnd = static_cast<int32_t>(std::max<int64_t>(y_end, region.r0));
  region.fr0 = y >= 0 || region.yEnd == region.r0 ? 0 : -y;
  return region;
}

bool BlendCopiesSource(int32_t src_width, int32_t src_height, int32_t x, int32_t y, int32_t sw, int32_t sh,
                       bool has_fill_mask) {
  // Only an unmasked blend that covers the source exactly can do without the copy. Any offset,
  // smaller extent or mask may leave result pixels that the blend does not supply.
  return !(x == 0 && y == 0 && sw == src_width && sh == src_height && !has_fill_mask);
}

void CopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, size_t row_bytes,
              int32_t height) {
  const auto copy = [row_bytes](int32_t, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, row_bytes); };
  WalkRows(0, height, RowCadence{kRowReportEvery, 0, ProgressSink{}}, copy, SrcPlane{src, src_stride},
           DstPlane{dst, dst_stride});
}

BlendMask WeightMask32(const uint8_t* rows, ptrdiff_t stride) { return BlendMask{BlendMask::kWeights32, rows, stride}; }

// A flipped mask is read from its last stored row upwards through a negative stride: with a height
// of 10, row 0 is stored row 9 and row 3 is stored row 6. mask_height must therefore be the mask's
// full stored height, not that of the clipped region.
BlendMask BitMask1(const uint8_t* rows, ptrdiff_t stride, int32_t mask_height, bool flipped) {
  if (!flipped) return BlendMask{BlendMask::kBits1, rows, stride};
  return BlendMask{BlendMask::kBits1, SrcPlane{rows, stride}.Row(mask_height - 1), -stride};
}

namespace {

// Wraps BlendRow with its pixel size fixed, in the form BlendRowForKind takes, which maps the
// run-time mask kind to the Kind argument.
template <int Bytes>
struct ReferenceBlendRows {
  template <BlendMask::Kind Kind, bool OverSource>
  static constexpr BlendRowFn kRow = &BlendRow<Bytes, Kind, OverSource>;
};

template <int Bytes>
BlendRowFn ReferenceBlendRow(BlendMask::Kind kind, bool over_source) {
  return over_source ? BlendRowForKind<ReferenceBlendRows<Bytes>, true>(kind)
                     : BlendRowForKind<ReferenceBlendRows<Bytes>, false>(kind);
}

BlendRowFn PickBlendRow(int32_t bytes, BlendMask::Kind kind, const BlendWeights& weights, bool over_source,
                        bool streamed) {
  BlendRowFn row = nullptr;
  // With weights in this range, a weighted sum of two bytes is at most 255 * 256 = 65280 and fits
  // 16 unsigned bits. Weights outside it go to the plain row.
  if (weights.source >= 0 && weights.fill >= 0 && weights.source + weights.fill <= 256)
    row = ActiveEffectRowTable().blendRow(bytes, kind, over_source, streamed);
  if (row) return row;
  return bytes == 4 ? ReferenceBlendRow<4>(kind, over_source) : ReferenceBlendRow<3>(kind, over_source);
}

}  // namespace

namespace {

// The blend of one stored row r of the region, with its fill and mask rows.
struct BlendPass {
  BlendRowFn row;
  BlendRowArgs args;
  ptrdiff_t first;        // byte offset of the region's first column
  SrcPlane fills, masks;  // counted from the region's first row
  int32_t r0;
  bool streamed;  // the row may stream its result: EndStreamStores() after the rows
  // WalkRows passes source and result row starts and the source's row number r. The region's
  // column offset is added here, and r0 is subtracted because the fill and mask planes start at
  // the region's first row.
  void operator()(int32_t r, const uint8_t* s, uint8_t* d) const {
    row(s + first, fills.Row(r - r0), d + first, masks.Row(r - r0), args);
  }
};

// Expects a region as ClipBlend makes it, with xEnd not below c0 and yEnd not below r0.
BlendPass PrepareBlend(const uint8_t* fill, ptrdiff_t fill_stride, int32_t bytes_per_pixel, const BlendRegion& region,
                       const BlendWeights& weights, const BlendMask& mask, bool over_source) {
  const int32_t columns = region.xEnd - region.c0;
  // With no columns the rows are still walked (and reported); the pointers
  // then stay at the row starts instead of pointing past the source.
  const ptrdiff_t first = columns > 0 ? static_cast<ptrdiff_t>(region.c0) * bytes_per_pixel : 0;
  const bool streamed = columns > 0 && LargeEnoughToStream(static_cast<size_t>(columns) * bytes_per_pixel,
                                                           region.yEnd - region.r0);
  // The fill plane is moved on by both fr0 rows and fc0 columns, but the mask plane by rows only.
  // The row gets fc0 in its arguments instead, as a column of a bit mask need not begin on a byte
  // boundary.
  return BlendPass{
      PickBlendRow(bytes_per_pixel, mask.kind, weights, over_source, streamed),
      BlendRowArgs{region.fc0, columns, weights.source, weights.fill},
      first,
      SrcPlane{SrcPlane{fill, fill_stride}.Row(region.fr0) + static_cast<ptrdiff_t>(region.fc0) * bytes_per_pixel,
               fill_stride},
      SrcPlane{mask.rows ? SrcPlane{mask.rows, mask.stride}.Row(region.fr0) : nullptr, mask.stride},
      region.r0,
      streamed,
  };
}

}  // namespace

void BlendRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* fill,
               ptrdiff_t fill_stride, int32_t bytes_per_pixel, const BlendRegion& region, const BlendWeights& weights,
               const BlendMask& mask, const ProgressSink& sink) {
  // Returns before any fill or mask pointer is formed for an empty region.
  if (region.yEnd <= region.r0) return;
  const BlendPass blend = PrepareBlend(fill, fill_stride, bytes_per_pixel, region, weights, mask, false);
  WalkRows(region.r0, region.yEnd, RowCadence{kRowReportEvery, region.yEnd, sink}, blend, SrcPlane{src, src_stride},
           DstPlane{dst, dst_stride});
  if (blend.streamed) EndStreamStores();
}

// Writes the whole result in one pass over the rows: plain copies above and below the region, and
// copy plus blend within it. With height 100 and region rows 20 to 60, the three walks cover 0 to
// 20, 20 to 60 and 60 to 100.
void BlendOverCopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                       int32_t height, const uint8_t* fill, ptrdiff_t fill_stride, int32_t bytes_per_pixel,
                       const BlendRegion& region, const BlendWeights& weights, const BlendMask& mask,
                       const ProgressSink& sink) {
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel);
  const auto copy = [row_bytes](int32_t, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, row_bytes); };
  const SrcPlane source{src, src_stride};
  const DstPlane result{dst, dst_stride};
  const RowCadence quiet{kRowReportEvery, 0, ProgressSink{}};
  // Rows before, in and after the region's rows; a region that starts below
  // the source has none.
  const int32_t a = std::min(region.r0, height);
  // Keeps b from falling below a, so the three ranges always join without gap or overlap. A region
  // starting at row 150 of 100 gives a = b = 100, and the first walk copies everything.
  const int32_t b = std::max(a, std::min(region.yEnd, height));
  WalkRows(0, a, quiet, copy, source, result);
  if (b > a) {
    // The region's columns are copied by the blend rows themselves.
    const BlendPass blend = PrepareBlend(fill, fill_stride, bytes_per_pixel, region, weights, mask, true);
    // With 4-byte pixels, width 100 and columns 10 to 40, first is 40 and region_end is 160, so
    // bytes 0 to 39 and 160 to 399 are copied. With no columns both are 0, and the second memcpy
    // copies the full row.
    const size_t region_end = static_cast<size_t>(blend.first) +
                              static_cast<size_t>(blend.args.columns) * static_cast<size_t>(bytes_per_pixel);
    WalkRows(
        a, b, RowCadence{kRowReportEvery, region.yEnd, sink},
        [&](int32_t r, const uint8_t* s, uint8_t* d) {
          std::memcpy(d, s, static_cast<size_t>(blend.first));
          // The region must end within the row, or this unsigned length would wrap round.
          std::memcpy(d + region_end, s + region_end, row_bytes - region_end);
          blend(r, s, d);
        },
        source, result);
    if (blend.streamed) EndStreamStores();
  }
  WalkRows(b, height, quiet, copy, source, result);
}
