// The page curl on plain 32-bit pixel rows. Nothing here knows a host type:
// the options arrive as one record and progress leaves through a plain
// callback.
#pragma once

#include <cstdint>

#include "frame/plane_walk.h"
#include "pagecurl/curl_options.h"

// Curls the width x height picture in src into dst (same size, 4 bytes per
// pixel). Both planes, and the options' background, walk the rows as
// displayed, top row first: the caller reverses bottom-up storage once, and
// the selection's top and bottom and the corner then mean what they show.
// corner: the corner lifted as displayed, 0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right; anything else counts as 0.
//
// Without a selection every pixel of dst is written and no padding; with
// one, the bytes outside the clamped selection are src's (the first bytes of
// every row, as many as the shorter stride has, padding included) and only
// those inside it are curled. Progress is that of three passes over the curl
// frame, one step per frame row and pass, a report at every 20th step.
// Returns the progress total, 3 * frameHeight, which the caller's final
// report uses.
//
// Chooses the span renderer, or the reference one at SimdLevel::kReference.
int32_t RenderPageCurlRows(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                           const CurlOptions& options);

// The plain renderer: every region test at every frame point in all three
// passes. The span renderer is proven byte for byte against it.
int32_t RenderPageCurlRowsReference(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                    const CurlOptions& options);

// The span renderer: per picture row of the frame, the integer spans of the
// regions from the boundary lines, each end settled by the exact per-point
// test; the row's flat spans copied, its uncovered spans filled and its curl
// band shaded and tinted together, in one sweep over the picture's rows
// whichever the orientation.
int32_t RenderPageCurlRowsSpans(SrcPlane src, DstPlane dst, int32_t width, int32_t height, int32_t corner,
                                const CurlOptions& options);

// The points of the span renderer's two shading passes, and of them those
// the maths library settled (the rest the rows' approximations did), summed
// over every call in this process.
struct CurlMathCounts {
  int64_t points;
  int64_t library;
};
CurlMathCounts CurlMathCountsSoFar();
