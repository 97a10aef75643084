/*
 * Renders a page curl by setting up one curl frame and handing it to either the per-point
 * reference passes or the span sweep. The frame must be set up first, because its geometry decides
 * which passes can run. It also carries back the progress total and the point counts, which the
 * span path adds to process-wide totals.
 */
#include "pagecurl/curl_render.h"

#include <atomic>
#include <cmath>

#include "frame/simd_level.h"
#include "pagecurl/curl_frame.h"
#include "pagecurl/curl_passes.h"

namespace {

bool AllFinite(const CurlGeometry& g) {
  const double fields[] = {g.circleU,        g.circleV,       g.circleRadius,  g.diagonalTouchU,
                           g.diagonalTouchV, g.outlineTouchU, g.outlineTouchV, g.diagonalSlope,
                           g.outlineSlope,   g.chordSlope,    g.contactSlope};
  for (double x : fields)
    if (!std::isfinite(x)) return false;
  return true;
}

// Atomic because renders on several threads may add to them at once.
std::atomic<int64_t> g_math_points{0};
std::atomic<int64_t> g_library_points{0};

}  // namespace

// Two separate loads: a render finishing in between can make the pair disagree.
CurlMathCounts CurlMathCountsSoFar() { return {g_math_points.load(), g_library_points.load()}; }

int32_t RenderPageCurlRowsReference(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                    const CurlOptions& options) {
  curl::CurlFrame f = curl::SetUpFrame(src, dst, width, height, corner, options);
  curl::RunReferencePasses(f, options);
  return f.progressTotal;
}

int32_t RenderPageCurlRowsSpans(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                const CurlOptions& options) {
  curl::CurlFrame f = curl::SetUpFrame(src, dst, width, height, corner, options);
  // Spans need finite lines; a rolling frame without them is too small to
  // be worth more than the per-point tests.
  if (HasRoll(f.geometry) && !AllFinite(f.geometry)) {
    curl::RunReferencePasses(f, options);
  } else {
    // A frame with a NaN radius also lands here, since HasRoll compares false for NaN.
    if (curl::SweepsOnce(f)) {
      curl::PaintInOneSweep(f, options);
    } else {
      curl::KeepTheSource(f, options);
    }
    // Added once per frame; the reference fallback above adds nothing.
    g_math_points += f.mathPoints;
    g_library_points += f.libraryPoints;
  }
  return f.progressTotal;
}

int32_t RenderPageCurlRows(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                           const CurlOptions& options) {
  if (ActiveSimdLevel() == SimdLevel::kReference)
    return RenderPageCurlRowsReference(src, dst, width, height, corner, options);
  return RenderPageCurlRowsSpans(src, dst, width, height, corner, options);
}
