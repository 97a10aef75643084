#include "pagecurl/curl_render.h"

#include <cmath>

#include "pagecurl/truncate.h"

namespace {

constexpr int32_t kProgressEvery = 20;

// One frame row done: the count runs on across the three passes.
void StepProgress(CurlState& s) {
  ++s.progressCount;
  if (s.progressCount % kProgressEvery == 0) Report(s.reporter, s.progressCount, s.progressTotal);
}

// The lines of one frame row, evaluated once per row; the per-point region
// tests compare against these exactly as against the boundary functions.
struct RowBounds {
  double v;
  double diagonalU;
  double outlineU;
  double contactU;
};

RowBounds BoundsOfRow(const CurlGeometry& g, double W, double H, int32_t v) {
  const double fv = v;
  return {fv, DiagonalU(g, W, H, fv), OutlineU(g, W, H, fv), ContactU(g, W, H, fv)};
}

// The sliver between the contact line, the chord and the roll circle.
bool InGap(const CurlGeometry& g, const RowBounds& r, double u) {
  return r.contactU < u && ChordV(g, u) > r.v && !InCurlCircle(g, u, r.v);
}

bool Uncovered(const CurlGeometry& g, const RowBounds& r, double u) {
  return r.outlineU < u || InGap(g, r, u);
}

// Between the diagonal and the outline (inclusive of both), outside the gap.
bool InCurlArea(const CurlGeometry& g, const RowBounds& r, double u) {
  return !(r.diagonalU > u) && !(r.outlineU < u) && !InGap(g, r, u);
}

// The part of the curl area on the pivot's side of the chord, outside the circle.
bool InCurlBack(const CurlGeometry& g, const RowBounds& r, double u) {
  return !(r.diagonalU > u) && !(r.outlineU < u) && !InCurlCircle(g, u, r.v) && !(ChordV(g, u) > r.v);
}

// Angle at K between the diagonal toward the origin, V = (-W, -H), and the
// direction (du, dv) from K; normV is |V|.
double AngleFromDiagonal(double W, double H, double normV, double du, double dv) {
  return std::acos(((-H) * dv + (-W) * du) / (std::sqrt(dv * dv + du * du) * normV));
}

struct PassAngles {
  double normV;   // |V|
  double alpha0;  // angle of the outline
};

PassAngles AnglesOfPass(const CurlState& s) {
  const double W = s.frameWidth;
  const double H = s.frameHeight;
  PassAngles a;
  a.normV = std::sqrt((-H) * (-H) + (-W) * (-W));
  a.alpha0 = AngleFromDiagonal(W, H, a.normV, s.geometry.outlineTouchU - W, s.geometry.outlineTouchV - H);
  return a;
}

// The angle of integer frame point (u, v); the differences to K are taken as
// integers, then converted.
double PointAngle(const CurlState& s, const PassAngles& a, int32_t u, int32_t v) {
  const double du = u - s.frameWidth;
  const double dv = v - s.frameHeight;
  return AngleFromDiagonal(s.frameWidth, s.frameHeight, a.normV, du, dv);
}

// The visiting order of every pass: frame rows v from H - 1 down to 0, and
// within a row u from 0 to W - 1, calling visit(bounds, u, v); after each
// row one progress step. With `points` false only the steps are made.
template <class Visit>
void VisitFrame(CurlState& s, bool points, Visit visit) {
  const double W = s.frameWidth;
  const double H = s.frameHeight;
  for (int32_t v = s.frameHeight - 1; v >= 0; --v) {
    if (points) {
      const RowBounds r = BoundsOfRow(s.geometry, W, H, v);
      for (int32_t u = 0; u < s.frameWidth; ++u) visit(r, u, v);
    }
    StepProgress(s);
  }
}

}  // namespace

void PaintUncovered(CurlState& s) {
  const CurlGeometry& g = s.geometry;
  const bool lifts = HasRoll(g) && !s.useOriginal;
  VisitFrame(s, true, [&](const RowBounds& r, int32_t u, int32_t v) {
    PixelBytes px;
    if (lifts && Uncovered(g, r, u)) {
      px = s.background ? ReadFramePixel(s, v, u, s.background, s.backgroundStride) : s.backColor;
    } else {
      px = ReadFramePixel(s, v, u, s.source, s.sourceStride);
    }
    WriteFramePixel(s, v, u, px);
  });
}

void ShadeCurl(CurlState& s) {
  const CurlGeometry& g = s.geometry;
  const PassAngles a = AnglesOfPass(s);
  // A lightness above the outline angle lightens the darkest shade.
  double reference = a.alpha0;
  if (!s.automaticShading && !(a.alpha0 > s.lightness)) reference = (1 < s.lightness) ? 1 : s.lightness;
  VisitFrame(s, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlArea(g, r, u)) return;
    const double alpha = PointAngle(s, a, u, v);
    if (std::isnan(alpha)) return;  // cosine rounded just outside [-1, 1], on the diagonal
    const double f = 1 - alpha / reference;
    PixelBytes px = ReadFramePixel(s, v, u, s.source, s.sourceStride);
    for (uint8_t& b : px) b = TruncateToByte(b * f);
    WriteFramePixel(s, v, u, px);
  });
}

void PaintCurlBack(CurlState& s) {
  const CurlGeometry& g = s.geometry;
  const PassAngles a = AnglesOfPass(s);
  const double keep = 1 - s.opacity;
  VisitFrame(s, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlBack(g, r, u)) return;
    const double alpha = PointAngle(s, a, u, v);
    // 0 at the diagonal and the outline, 1 halfway; NaN just past the
    // outline or where alpha is NaN, and then no curl colour at all.
    const double profile = std::pow(std::sin((alpha * kCurlPi) / a.alpha0), 1.5);
    const bool tinted = !std::isnan(profile);
    PixelBytes px = ReadFramePixel(s, v, u, s.result, s.resultStride);
    for (size_t k = 0; k < px.size(); ++k) {
      const uint8_t t = tinted ? TruncateToByte((s.curlColor[k] * profile) * s.opacity) : 0;
      px[k] = TruncateToByte(t + px[k] * keep);
    }
    WriteFramePixel(s, v, u, px);
  });
}

int32_t RenderPageCurlRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                           int32_t width, int32_t height, const CurlOptions& options, int32_t corner,
                           bool bottomUp) {
  int32_t left = 0;
  int32_t right = width;
  int32_t low = 0;
  int32_t high = height;
  if (options.selection) {
    // An edge outside the picture falls back to the picture's own edge.
    const auto within = [](int32_t x, int32_t limit, int32_t fallback) {
      return (x >= 0 && x <= limit) ? x : fallback;
    };
    const CurlSelection& sel = *options.selection;
    left = within(sel.left, width, 0);
    right = within(sel.right, width, width);
    const int32_t top = within(sel.top, height, 0);
    const int32_t bottom = within(sel.bottom, height, height);
    low = bottomUp ? height - bottom : top;
    high = bottomUp ? height - top : bottom;
    // The passes write only inside the selection; everything else is the source.
    const size_t rowBytes = static_cast<size_t>(src_stride < dst_stride ? src_stride : dst_stride);
    const uint8_t* from = src;
    uint8_t* to = dst;
    for (int32_t row = 0; row < height; ++row, from += src_stride, to += dst_stride) {
      std::memcpy(to, from, rowBytes);
    }
  }

  CurlState s{};
  s.source = src;
  s.result = dst;
  s.width = width;
  s.height = height;
  s.bytesPerPixel = 4;
  s.sourceStride = src_stride;
  s.resultStride = dst_stride;
  s.selectionLeft = left;
  s.selectionLow = low;
  s.selectionRight = right;
  s.selectionHigh = high;
  s.selectionWidth = right - left;
  s.selectionHeight = high - low;
  s.horizontal = options.horizontal == 1;
  s.frameWidth = s.horizontal ? s.selectionHeight : s.selectionWidth;
  s.frameHeight = s.horizontal ? s.selectionWidth : s.selectionHeight;
  s.progressCount = 0;
  // Wraps rather than overflows for frames no picture could have.
  s.progressTotal = static_cast<int32_t>(3u * static_cast<uint32_t>(s.frameHeight));
  s.opacity = options.opacity;
  s.useOriginal = options.useOriginal;
  s.corner = corner;
  s.curlColor = options.curlColor;
  s.backColor = options.backColor;
  s.background = options.background;
  s.backgroundStride = options.backgroundStride;
  s.reporter = options.reporter;
  s.automaticShading = options.automaticShading;
  s.lightness = options.lightness;
  s.geometry = ComputeCurlGeometry(s.frameWidth, s.frameHeight);

  PaintUncovered(s);
  ShadeCurl(s);
  PaintCurlBack(s);
  return s.progressTotal;
}
