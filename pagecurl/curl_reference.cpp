// The reference renderer: every region test at every frame point, in all
// three passes, each point read and written through the frame mapping.
#include <cmath>
#include <cstring>

#include "pagecurl/curl_passes.h"
#include "pagecurl/curl_rows.h"
#include "pagecurl/truncate.h"

namespace curl {
namespace {

// Shading: source bytes times 1 - angle / reference, truncated toward zero,
// low 8 bits kept, all four bytes alike.
PixelBytes Shaded(PixelBytes px, double alpha, double reference) {
  const double f = 1 - alpha / reference;
  for (uint8_t& b : px) b = TruncateToByte(b * f);
  return px;
}

struct ReferenceCurl {
  CurlFrame& f;
  const CurlOptions& o;
};

// The pixel under frame point (u, v) in the plane (source, result or
// background); four zero bytes outside the picture.
PixelBytes ReadFramePixel(const CurlFrame& f, int32_t v, int32_t u, SrcPlane plane) {
  PixelBytes px{};
  int32_t row, column;
  if (MapFramePoint(f, v, u, &row, &column)) std::memcpy(px.data(), plane.Row(row) + ptrdiff_t{column} * 4, 4);
  return px;
}

// Stores px in the result pixel under frame point (u, v); nothing outside
// the picture.
void WriteFramePixel(const CurlFrame& f, int32_t v, int32_t u, const PixelBytes& px) {
  int32_t row, column;
  if (MapFramePoint(f, v, u, &row, &column)) std::memcpy(f.result.Row(row) + ptrdiff_t{column} * 4, px.data(), 4);
}

// The visiting order of every pass: frame rows v from H - 1 down to 0, and
// within a row u from 0 to W - 1, calling visit(bounds, u, v); after each
// row one progress step. With `points` false only the steps are made.
template <class Visit>
void VisitFrame(CurlFrame& f, bool points, Visit visit) {
  WalkRows(0, f.frameHeight, PassCadence(f), [&](int32_t k) {
    if (!points) return;
    const int32_t v = f.frameHeight - 1 - k;
    const RowBounds r = BoundsOfRow(f, v);
    for (int32_t u = 0; u < f.frameWidth; ++u) visit(r, u, v);
  });
  EndPass(f);
}

// The angle of integer frame point (u, v); the differences to K are taken as
// integers, then converted.
double PointAngle(const CurlFrame& f, const PassAngles& a, int32_t u, int32_t v) {
  const double du = u - f.frameWidth;
  const double dv = v - f.frameHeight;
  return AngleFromDiagonal(f.frameWidth, f.frameHeight, a.normV, du, dv);
}

// Every frame point: the background (picture, else BackColor) where the page
// is lifted away, the source elsewhere. A frame with extent but roll size 0
// is left as the source: this pass copies it and the others write nothing.
void PaintUncovered(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const bool lifts = HasRoll(g) && !c.o.useOriginal;
  VisitFrame(c.f, true, [&](const RowBounds& r, int32_t u, int32_t v) {
    PixelBytes px;
    if (lifts && Uncovered(g, r, u)) {
      px = c.o.background.row0 ? ReadFramePixel(c.f, v, u, c.o.background) : c.o.backColor;
    } else {
      px = ReadFramePixel(c.f, v, u, c.f.source);
    }
    WriteFramePixel(c.f, v, u, px);
  });
}

// Curl area: the shaded source.
void ShadeCurl(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const PassAngles a = AnglesOfPass(c.f);
  const double reference = ShadeReference(a, c.o);
  VisitFrame(c.f, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlArea(g, r, u)) return;
    const double alpha = PointAngle(c.f, a, u, v);
    if (std::isnan(alpha)) return;  // cosine rounded just outside [-1, 1], on the diagonal
    WriteFramePixel(c.f, v, u, Shaded(ReadFramePixel(c.f, v, u, c.f.source), alpha, reference));
  });
}

// Curl back: truncate((curl * profile) * opacity) + result * (1 - opacity),
// truncated toward zero, low 8 bits kept, all four bytes alike.
void PaintCurlBack(ReferenceCurl c) {
  const CurlGeometry& g = c.f.geometry;
  const PassAngles a = AnglesOfPass(c.f);
  const double keep = 1 - c.o.opacity;
  const SrcPlane written{c.f.result.row0, c.f.result.stride};
  VisitFrame(c.f, HasRoll(g), [&](const RowBounds& r, int32_t u, int32_t v) {
    if (!InCurlBack(g, r, u)) return;
    const double profile = LibraryCurlProfile(PointAngle(c.f, a, u, v), a.alpha0);
    const bool tinted = !std::isnan(profile);
    PixelBytes px = ReadFramePixel(c.f, v, u, written);
    for (size_t k = 0; k < px.size(); ++k) {
      const uint8_t t = tinted ? TruncateToByte((c.o.curlColor[k] * profile) * c.o.opacity) : 0;
      px[k] = TruncateToByte(t + px[k] * keep);
    }
    WriteFramePixel(c.f, v, u, px);
  });
}

}  // namespace

void RunReferencePasses(CurlFrame& f, const CurlOptions& options) {
  // The passes write only inside the selection; everything else is the source.
  if (options.selection) CopyRows(f.source, f.result, f.height, SelectionRowBytes(f.source, f.result));
  PaintUncovered({f, options});
  ShadeCurl({f, options});
  PaintCurlBack({f, options});
}
}  // namespace curl
