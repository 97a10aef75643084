// Swivane: RotatePicture, FlipHorizontal and FlipVertical as the host sees
// them. Each entry point checks its arguments, binds progress, locks, runs a
// row kernel and hands the result back; the pixel work is in
// flip_rotate_kernels.h.
#include <cmath>
#include <iterator>

#include "frame/host_services.h"
#include "frame/picture_access.h"
#include "frame/progress.h"
#include "frame/registration.h"
#include "rotation/flip_rotate_kernels.h"

namespace {

using RowKernel = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                           int32_t height, ProgressSink progress);

// Both flips read and write packed bitmaps through the direct memory route.
HostObject Flip(HostObject src, HostObject progress, RowKernel kernel32, RowKernel kernel1) {
  // No lock is held yet, so a null source can return without any cleanup.
  if (!src) return nullptr;
  const ProgressReporter reporter = BindProgress(progress);
  // The requested depths must match the kernels passed in. FlipVertical has no 1-bit kernel and
  // asks for 32 alone, which is what keeps the choice of kernel below from ending up with a null
  // pointer.
  const DepthSet depths = kernel1 ? DepthBit(32) | DepthBit(1) : DepthBit(32);
  LockedPicture source;
  if (!LockPicture(src, PackedMemoryRequest(depths), &source)) return nullptr;
  const PixelRows& in = source.rows;
  const RowKernel kernel = in.depth == 32 ? kernel32 : kernel1;
  LockedPicture result;
  // The result copies the source's size and depth because the kernel takes a single width and
  // height for both sides. If it can't be created, the source lock taken above has to be released
  // here.
  if (!NewResult(in.width, in.height, in.depth, PictureRoute::kPackedMemory, &result)) {
    Unlock(source);
    return nullptr;
  }
  const PixelRows& out = result.rows;
  kernel(in.rows, in.stride, out.rows, out.stride, in.width, in.height, SinkFor(reporter));
  Unlock(source);
  // in refers to the local source, and its height is read here after Unlock, so Unlock has to
  // leave the row description in place.
  return FinishResult(result, in.height, reporter);
}

HostObject RB_CALL FlipHorizontal(HostObject src, HostObject progress) {
  return Flip(src, progress, MirrorRows32, MirrorRows1);
}

HostObject RB_CALL FlipVertical(HostObject src, HostObject progress) {
  return Flip(src, progress, ReverseRowOrder, nullptr);
}

// A quarter turn: (width, height) is the result's size, and the closing report is (height, height).
HostObject CopyRotated(RowKernel kernel, int32_t width, int32_t height, const PixelRows& in,
                       const ProgressReporter& reporter) {
  // A failed allocation returns null without touching the source, whose lock belongs to
  // RotatePicture and is released there.
  LockedPicture result;
  if (!NewResult(width, height, 32, PictureRoute::kPixelView, &result)) return nullptr;
  const PixelRows& out = result.rows;
  // The kernel is given the source's width and height, not the result's.
  kernel(in.rows, in.stride, out.rows, out.stride, in.width, in.height, SinkFor(reporter));
  return FinishResult(result, height, reporter);
}

HostObject CopyRotated90(const PixelRows& in, const ProgressReporter& reporter) {
  // A quarter turn swaps the sides: a source 6 wide and 4 high gives a result 4 wide and 6 high.
  return CopyRotated(CopyRotated90Rows, in.height, in.width, in, reporter);
}
HostObject CopyRotated180(const PixelRows& in, const ProgressReporter& reporter) {
  return CopyRotated(CopyRotated180Rows, in.width, in.height, in, reporter);
}
HostObject CopyRotated270(const PixelRows& in, const ProgressReporter& reporter) {
  return CopyRotated(CopyRotated270Rows, in.height, in.width, in, reporter);
}

using SamplerKernel = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, const RotationParams& params, uint32_t back_color,
                               ProgressSink progress);

HostObject RotateSampled(SamplerKernel kernel, const PixelRows& in, double d, HostColor back_color,
                         const ProgressReporter& reporter) {
  // The same params size the new picture and then go to the kernel, so the bounds the kernel works
  // with agree with the memory allocated.
  const RotationParams params = RotatedBounds(in.width, in.height, d);
  LockedPicture result;
  if (!NewResult(params.width, params.height, 32, PictureRoute::kPixelView, &result)) return nullptr;
  const PixelRows& out = result.rows;
  kernel(in.rows, in.stride, out.rows, out.stride, in.width, in.height, params, back_color, SinkFor(reporter));
  return FinishResult(result, params.height, reporter);
}

HostObject RB_CALL RotatePicture(HostObject src, double angle, HostColor back_color, HostInteger method,
                                 HostObject progress) {
  if (!src) return nullptr;
  const ProgressReporter reporter = BindProgress(progress);
  LockedPicture source;
  if (!LockPicture(src, PixelViewRequest(DepthBit(32)), &source)) return nullptr;
  const PixelRows& in = source.rows;
  // Angles turn counter-clockwise as displayed for either row order.
  const double d = NormaliseAngle(in.bottomUp ? angle : -angle);
  // This check can't move ahead of the lock, because the sign of the angle depends on in.bottomUp.
  // The source is therefore locked by now and must be unlocked before returning.
  if (!std::isfinite(d)) {
    Unlock(source);
    return nullptr;
  }
  HostObject result;
  // A whole turn hands back src itself rather than a copy, so the object is locked once more
  // before it goes out as the result. The comparisons here and below are exact: 90 takes the plain
  // copy, while 90.001 is sampled.
  if (d == 0 || d == 360) {
    HostLockObject(src);
    result = src;
  } else if (d == 90) {
    result = CopyRotated90(in, reporter);
  } else if (d == 180) {
    result = CopyRotated180(in, reporter);
  } else if (d == 270) {
    result = CopyRotated270(in, reporter);
  } else {
    // Only method 1 selects bilinear sampling; every other integer falls back to direct. The exact
    // turns above ignore both method and back_color.
    result = RotateSampled(method == 1 ? RotateBilinearRows : RotateDirectRows, in, d, back_color, reporter);
  }
  // The source stays locked until the result has been finished.
  Unlock(source);
  // This is null when the new picture could not be created; the source has been unlocked in that
  // case too.
  return result;
}

constexpr EntryStep kSteps[] = {
    EntryStep::kReadVersion,       EntryStep::kChooseHeaderFinish, EntryStep::kChooseViewFinish,
    EntryStep::kRegisterInterface, EntryStep::kRegisterMethods,
};

// The casts to const void* hide the signatures from the compiler, so each declaration string must
// be kept in step by hand with its function's parameter order and types.
MethodDefinition g_methods[] = {
    {reinterpret_cast<const void*>(&RotatePicture), 0,
     "RotatePicture(src as Picture,angle as Double,backColor as Color,method as Integer,"
     "progress as IProgressHandler) as Picture",
     0},
    {reinterpret_cast<const void*>(&FlipHorizontal), 0,
     "FlipHorizontal(src as Picture,progress as IProgressHandler) as Picture", 0},
    {reinterpret_cast<const void*>(&FlipVertical), 0,
     "FlipVertical(src as Picture,progress as IProgressHandler) as Picture", 0},
};

}  // namespace

// Both counts come from std::size, so an entry added to either array is picked up without another
// edit.
const PluginDescriptor kPluginDescriptor = {
    kSteps, std::size(kSteps), g_methods, std::size(g_methods), nullptr,
};
