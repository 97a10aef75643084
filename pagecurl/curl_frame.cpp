/*
 * Turns one call's planes, size, corner and options into the oriented frame that the passes work
 * in, and supplies row copies and shading angles. SetUpFrame comes first: AnglesOfPass reads the
 * frame size and geometry it fills in, and ShadeReference weighs the resulting angle against the
 * lightness option. The copies need only planes and byte ranges.
 */
#include "pagecurl/curl_frame.h"

namespace curl {

// Does not end streamed stores itself: after passing stream as true, call EndStreamStores once the
// last block is done, as CopyRows does.
void CopyBlock(SrcPlane src, DstPlane dst, int32_t top, int32_t bottom, size_t begin, size_t end, bool stream) {
  if (end <= begin) return;
  const RowCadence quiet{kRowReportEvery, 0, ProgressSink{}};
  WalkRows(
      top, bottom, quiet,
      [&](int32_t, const uint8_t* s, uint8_t* d) { CopyRun(s + begin, d + begin, end - begin, stream); }, src, dst);
}

void CopyRows(SrcPlane src, DstPlane dst, int32_t height, size_t row_bytes) {
  const bool stream = LargeEnoughToStream(row_bytes, height);
  CopyBlock(src, dst, 0, height, 0, row_bytes, stream);
  if (stream) EndStreamStores();
}

size_t SelectionRowBytes(SrcPlane src, DstPlane dst) {
  // Strides may be negative, so magnitudes are compared: -400 against 384 gives 384.
  const ptrdiff_t src_bytes = src.stride < 0 ? -src.stride : src.stride;
  const ptrdiff_t dst_bytes = dst.stride < 0 ? -dst.stride : dst.stride;
  return static_cast<size_t>(src_bytes < dst_bytes ? src_bytes : dst_bytes);
}

CurlFrame SetUpFrame(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                     const CurlOptions& options) {
  CurlFrame f{};
  f.source = src;
  f.result = dst;
  f.width = width;
  f.height = height;
  f.left = 0;
  f.top = 0;
  f.right = width;
  f.bottom = height;
  if (options.selection) {
    // An edge outside the picture falls back to the picture's own edge.
    const auto within = [](int32_t x, int32_t limit, int32_t fallback) {
      // Edges are checked singly, never against each other: at width 100, right 120 becomes 100,
      // but left 80 with right 20 stays and gives selectionWidth -60.
      return (x >= 0 && x <= limit) ? x : fallback;
    };
    const CurlSelection& sel = *options.selection;
    f.left = within(sel.left, width, 0);
    f.right = within(sel.right, width, width);
    f.top = within(sel.top, height, 0);
    f.bottom = within(sel.bottom, height, height);
  }
  f.selectionWidth = f.right - f.left;
  f.selectionHeight = f.bottom - f.top;
  f.horizontal = options.horizontal == 1;
  f.frameWidth = f.horizontal ? f.selectionHeight : f.selectionWidth;
  f.frameHeight = f.horizontal ? f.selectionWidth : f.selectionHeight;
  f.corner = (corner >= 0 && corner <= 3) ? corner : 0;
  f.geometry = ComputeCurlGeometry(f.frameWidth, f.frameHeight);
  f.progressCount = 0;
  // Wraps rather than overflows for frames no picture could have.
  f.progressTotal = static_cast<int32_t>(3u * static_cast<uint32_t>(f.frameHeight));
  f.progress = options.progress;
  return f;
}

PassAngles AnglesOfPass(const CurlFrame& f) {
  const double w = f.frameWidth;
  const double h = f.frameHeight;
  PassAngles a;
  a.normV = std::sqrt((-h) * (-h) + (-w) * (-w));
  a.alpha0 = AngleFromDiagonal(w, h, a.normV, f.geometry.outlineTouchU - w, f.geometry.outlineTouchV - h);
  return a;
}

double ShadeReference(const PassAngles& a, const CurlOptions& o) {
  // The cap of 1 binds lightness only: alpha0 1.2 gives 1 with lightness 2, but 1.2 with lightness
  // 1. The negated test also sends a NaN alpha0 to lightness.
  if (!o.automaticShading && !(a.alpha0 > o.lightness)) return (1 < o.lightness) ? 1 : o.lightness;
  return a.alpha0;
}

}  // namespace curl
