// Huemark: the tone effects, Blend and the two depth normalisations as the
// host sees them. Each entry point checks its arguments, binds progress,
// locks, runs a kernel of effect_kernels.h and hands the result back.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "effects/effect_kernels.h"
#include "frame/host_services.h"
#include "frame/object_access.h"
#include "frame/picture_access.h"
#include "frame/progress.h"
#include "frame/registration.h"

namespace {

bool IsColorDepth(int32_t depth) { return depth == 24 || depth == 32; }

bool InByteRange(HostInteger value) { return value >= -255 && value <= 255; }

// ---- The masked effect shape -----------------------------------------------------

// Runs `op` over the source into the result, weighted by `mask` when it is a
// usable colour mask: at least the source's size, 24 or 32 bits deep. An
// unusable mask leaves the result unwritten.
template <class Op>
void WalkWithColorMask(HostObject mask, const PixelRows& in, const PixelRows& out, const Op& op,
                       const ProgressSink& sink) {
  PictureRequest request = PixelViewRequest(kColorDepths);
  request.minWidth = in.width;
  request.minHeight = in.height;
  request.depthFromDescription = true;  // an unusable mask's storage is never locked
  LockedPicture view;
  if (!LockPicture(mask, request, &view)) return;
  // The mask's own bytes per pixel come from its header, like every picture's.
  const PixelRows& weights = view.rows;
  EffectWalk(in.rows, in.stride, out.rows, out.stride, in.width, in.height, in.depth / 8, out.depth / 8,
             ColorMaskRows{weights.rows, weights.stride, weights.depth / 8}, op, sink);
  Unlock(view);
}

// GrayScale, Brightness, Contrast and ColorFilter once their arguments have
// been checked: source and result as views, the result the source's size
// and depth, finished with the source height as total.
template <class Op>
HostObject MaskedEffect(HostObject src, HostObject mask, HostObject progress, const Op& op) {
  if (!src) return nullptr;
  const ProgressReporter reporter = BindProgress(progress);
  LockedPicture source;
  if (!LockPicture(src, PixelViewRequest(kColorDepths), &source)) return nullptr;
  const PixelRows& in = source.rows;
  LockedPicture result;
  if (!NewResult(in.width, in.height, in.depth, PictureRoute::kPixelView, &result)) {
    Unlock(source);
    return nullptr;
  }
  const PixelRows& out = result.rows;
  const ProgressSink sink = SinkFor(reporter);
  if (mask) {
    WalkWithColorMask(mask, in, out, op, sink);
  } else {
    EffectWalk(in.rows, in.stride, out.rows, out.stride, in.width, in.height, in.depth / 8, out.depth / 8, op, sink);
  }
  Unlock(source);
  return FinishResult(result, in.height, reporter);
}

// The entry points carry the host's method names; the kernel operations of
// the same names are reached as ::Brightness, ::Contrast and ::ColorFilter.
HostObject RB_CALL GrayScale(HostObject src, HostInteger grayscale_type_value, HostObject mask, HostObject progress) {
  switch (GrayKindFor(grayscale_type_value)) {
    case GrayKind::kLuminance:
      return MaskedEffect(src, mask, progress, GrayLuminance{});
    case GrayKind::kAverage:
      return MaskedEffect(src, mask, progress, GrayAverage{});
    case GrayKind::kWeighted342:
      break;
  }
  return MaskedEffect(src, mask, progress, GrayWeighted342{});
}

HostObject RB_CALL Brightness(HostObject src, HostInteger value, HostObject mask, HostObject progress) {
  if (!InByteRange(value)) return nullptr;
  return MaskedEffect(src, mask, progress, ::Brightness{value});
}

HostObject RB_CALL Contrast(HostObject src, HostInteger value, HostObject mask, HostObject progress) {
  if (value < -100 || value > 100) return nullptr;
  return MaskedEffect(src, mask, progress, ::Contrast(value));
}

HostObject RB_CALL ColorFilter(HostObject src, HostInteger red, HostInteger green, HostInteger blue, HostObject mask,
                               HostObject progress) {
  if (!InByteRange(red) || !InByteRange(green) || !InByteRange(blue)) return nullptr;
  return MaskedEffect(src, mask, progress, ::ColorFilter{red, green, blue});
}

// ---- InvertPicture: packed bitmaps through the direct memory route --------------

HostObject RB_CALL InvertPicture(HostObject p, HostObject mask, HostObject progress) {
  if (!p) return nullptr;
  const ProgressReporter reporter = BindProgress(progress);
  LockedPicture source;  // a DIB section is refused
  if (!LockPicture(p, PackedMemoryRequest(DepthBit(1) | kColorDepths), &source)) return nullptr;
  const PixelRows& in = source.rows;
  LockedPicture result;
  if (!NewResult(in.width, in.height, in.depth, PictureRoute::kPackedMemory, &result)) {
    Unlock(source);
    return nullptr;
  }
  const PixelRows& out = result.rows;
  const ProgressSink sink = SinkFor(reporter);
  if (in.depth == 1) {
    // The mask has no effect here; whole rows, padding included, are inverted.
    InvertRows1(in.rows, in.stride, out.rows, out.stride, static_cast<size_t>(std::min(in.stride, out.stride)),
                in.height, sink);
  } else if (!mask) {
    EffectWalk(in.rows, in.stride, out.rows, out.stride, in.width, in.height, in.depth / 8, out.depth / 8, Invert{},
               sink);
  } else {
    LockedPicture bits;
    if (LockPicture(mask, BitRowsRequest(in.width, in.height), &bits)) {
      EffectWalk(in.rows, in.stride, out.rows, out.stride, in.width, in.height, in.depth / 8, out.depth / 8,
                 BitMaskRows{bits.rows.rows, bits.rows.stride}, Invert{}, sink);
      Unlock(bits);
    }
  }
  Unlock(source);
  return FinishResult(result, in.height, reporter);
}

// ---- Blend ---------------------------------------------------------------------------

// The blend's pictures once locked and checked.
struct BlendInputs {
  const PixelRows& in;
  const PixelRows& fill;
  const PixelRows& out;
  BlendRegion region;
  BlendWeights weights;
  int32_t sw, sh;
  bool flipped;  // the fill is stored bottom row first
  bool copies;   // the result starts as a copy of the source (BlendCopiesSource)
};

// The copy, when there is one, and the blend go together in one pass.
void BlendWith(const BlendInputs& b, const BlendMask& mask, const ProgressReporter& reporter) {
  if (b.copies) {
    BlendOverCopyRows(b.in.rows, b.in.stride, b.out.rows, b.out.stride, b.in.width, b.in.height, b.fill.rows,
                      b.fill.stride, b.in.depth / 8, b.region, b.weights, mask, SinkFor(reporter));
  } else {
    BlendRows(b.in.rows, b.in.stride, b.out.rows, b.out.stride, b.fill.rows, b.fill.stride, b.in.depth / 8, b.region,
              b.weights, mask, SinkFor(reporter));
  }
}

void CopySource(const BlendInputs& b) {
  CopyRows(b.in.rows, b.in.stride, b.out.rows, b.out.stride,
           static_cast<size_t>(b.in.width) * static_cast<size_t>(b.in.depth / 8), b.in.height);
}

// A fill mask of 32 bits weighs by byte 2, one of 1 bit selects; anything
// else, or a mask smaller than the used fill, blends nothing (false).
// The mask is first locked as a view to learn its stored depth; a 1-bit one
// is let go and locked again as bit rows.
bool BlendWithFillMask(HostObject fill_mask, const BlendInputs& b, const ProgressReporter& reporter) {
  LockedPicture view;
  if (LockPicture(fill_mask, PixelViewRequest(DepthBit(32)), &view)) {
    const PixelRows& weights = view.rows;
    const bool fits = weights.width >= b.sw && weights.height >= b.sh;
    if (fits) BlendWith(b, WeightMask32(weights.rows, weights.stride), reporter);
    Unlock(view);
    return fits;
  }
  if (view.storedDepth != 1) return false;
  LockedPicture bits;
  if (!LockPicture(fill_mask, BitRowsRequest(b.sw, b.sh), &bits)) return false;
  BlendWith(b, BitMask1(bits.rows.rows, bits.rows.stride, bits.description.height, b.flipped), reporter);
  Unlock(bits);
  return true;
}

HostObject RB_CALL Blend(HostObject src, HostObject fill_picture, double opacity, HostObject fill_mask,
                         HostObject location, HostObject size, HostObject progress) {
  if (!src || !fill_picture) return nullptr;
  int32_t at[2] = {0, 0};  // x, y
  if (location) ReadObjectFields(location, at, 2);
  const BlendWeights weights = BlendWeightsFor(opacity);
  const ProgressReporter reporter = BindProgress(progress);
  // Both pictures are locked before either is judged.
  PictureRequest request = PixelViewRequest();
  request.holdUnfit = true;
  LockedPicture source;
  if (!LockPicture(src, request, &source)) return nullptr;
  LockedPicture fill;
  if (!LockPicture(fill_picture, request, &fill)) {
    Unlock(source);
    return nullptr;
  }
  const PixelRows& in = source.rows;
  const PixelRows& fill_rows = fill.rows;
  LockedPicture result;
  if (!in.rows || !fill_rows.rows || !IsColorDepth(in.depth) || fill_rows.depth != in.depth ||
      !NewResult(in.width, in.height, in.depth, PictureRoute::kPixelView, &result)) {
    Unlock(fill);
    Unlock(source);
    return nullptr;
  }
  const PixelRows& out = result.rows;
  // A bottom-up fill counts y upward from stored row 0. The most negative y
  // has no negation; the largest positive one lies beyond any source as well.
  const bool flipped = fill_rows.bottomUp;
  if (flipped) at[1] = at[1] == INT32_MIN ? INT32_MAX : -at[1];
  int32_t used[2] = {-1, -1};  // sw, sh; nil: the whole fill
  if (size) ReadObjectFields(size, used, 2);
  const int32_t sw = UsedFillExtent(used[0], fill_rows.width);
  const int32_t sh = UsedFillExtent(used[1], fill_rows.height);

  const bool copies = BlendCopiesSource(in.width, in.height, at[0], at[1], sw, sh, fill_mask != nullptr);
  const BlendRegion region = ClipBlend(in.width, in.height, at[0], at[1], sw, sh);
  const BlendInputs inputs{in, fill_rows, out, region, weights, sw, sh, flipped, copies};
  if (fill_mask) {
    // With a fill mask the result always starts as the source's copy.
    if (!BlendWithFillMask(fill_mask, inputs, reporter)) CopySource(inputs);
  } else {
    BlendWith(inputs, BlendMask{}, reporter);
  }
  Unlock(fill);
  Unlock(source);
  return FinishResult(result, in.height, reporter);
}

// ---- Depth normalisation ---------------------------------------------------------

constexpr int32_t kMaxDrawnSide = 32767;  // DrawBounds holds 16-bit sides

// Returns the source itself (with a new reference) when `keeps` accepts its
// stored depth, otherwise a new picture of `newDepth` that the host draws
// the source into. Storage kind 0 has no depth to read and is always drawn.
template <class KeepsDepth>
HostObject EnsureDepth(HostObject src, KeepsDepth keeps, HostInteger new_depth) {
  if (!src) return nullptr;
  PictureRequest request;
  request.route = PictureRoute::kStoredHeader;
  LockedPicture stored;
  // Without a description there is neither a depth nor a size to work from.
  if (!LockPicture(src, request, &stored)) return nullptr;
  const PictureDescription description = stored.description;
  if (description.storageKind != kStorageNone && keeps(stored.storedDepth)) {
    Unlock(stored);
    HostLockObject(src);
    return src;
  }
  Unlock(stored);
  // Sides that do not fit the 16-bit bounds would reach the host negative.
  if (description.width < 0 || description.width > kMaxDrawnSide || description.height < 0 ||
      description.height > kMaxDrawnSide)
    return nullptr;
  const DrawBounds bounds = {0, 0, static_cast<int16_t>(description.height), static_cast<int16_t>(description.width)};
  HostObject converted = HostNewPicture(bounds.right, bounds.bottom, new_depth);
  if (!converted) return nullptr;
  HostObject graphics = HostPictureGraphics(converted);
  if (graphics) {
    // A graphics object without a drawing handle cannot be drawn into.
    if (void* dc = HostGraphicsDC(graphics)) HostDrawPicture(dc, src, &bounds);
    HostUnlockObject(graphics);
  }
  return converted;
}

HostObject RB_CALL EnsurePictureBits(HostObject src, HostInteger depth) {
  return EnsureDepth(
      src, [depth](int32_t stored) { return stored == depth; }, depth);
}

HostObject RB_CALL EnsurePictureCompatible(HostObject src) { return EnsureDepth(src, IsColorDepth, 32); }

// ---- Registration --------------------------------------------------------------------

constexpr EntryStep kSteps[] = {
    EntryStep::kReadVersion,       EntryStep::kChooseViewFinish,  EntryStep::kChooseHeaderFinish,
    EntryStep::kChooseFieldOffset, EntryStep::kRegisterInterface, EntryStep::kRegisterMethods,
};

MethodDefinition g_methods[] = {
    {reinterpret_cast<const void*>(&InvertPicture), 0,
     "InvertPicture(p as Picture,mask as Picture,progress as IProgressHandler) as Picture", 0},
    {reinterpret_cast<const void*>(&GrayScale), 0,
     "GrayScale(src as Picture,grayscaleTypeValue as Integer,mask as Picture,"
     "progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&Brightness), 0,
     "Brightness(src as Picture,Value as Integer,mask as Picture,"
     "progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&Contrast), 0,
     "Contrast(src as Picture,Value as Integer,mask as Picture,"
     "progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&ColorFilter), 0,
     "ColorFilter(src as Picture,red as Integer,green as Integer, blue as Integer,"
     "mask as Picture,progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&Blend), 0,
     "Blend(src as Picture,fillPicture as Picture,opacity as Double,fillMask as Picture,"
     "location as Point,size as Point,progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&EnsurePictureBits), 0,
     "EnsurePictureBits(src as Picture,depth as Integer) as Picture", 0},
    {reinterpret_cast<const void*>(&EnsurePictureCompatible), 0, "EnsurePictureCompatible(src as Picture) as Picture",
     0},
};

}  // namespace

const PluginDescriptor kPluginDescriptor = {
    kSteps, std::size(kSteps), g_methods, std::size(g_methods), nullptr,
};
