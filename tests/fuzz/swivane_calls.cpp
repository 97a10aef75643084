// Swivane's routines for the fuzz harness, with the result each may give.
#include <cmath>

#include "tests/fuzz/plugin_harness.h"
#include "tests/support/method_types.h"

namespace fuzzing {
namespace {

// The angle brought into [0, 360) as repeated subtraction or addition of 360
// would bring it (exact with fmod); NaN for angles that are not finite.
double Normalised(double angle) {
  if (!std::isfinite(angle)) return NAN;
  double d = std::fmod(angle, 360.0);
  if (d < 0) d += 360.0;
  return d;
}

// The turned picture's size: the four corners turned with single-precision
// cosine and sine, one added before truncation. False when a side is beyond
// any picture (declared sides of a hostile host).
bool TurnedSize(int32_t w, int32_t h, double d, int32_t* out_w, int32_t* out_h) {
  const float t = static_cast<float>(d * 6.283185307179586);
  const float r = static_cast<float>(static_cast<double>(t) / 360.0);
  const double c = static_cast<float>(std::cos(static_cast<double>(r)));
  const double s = static_cast<float>(std::sin(static_cast<double>(r)));
  const double wf = static_cast<float>(w), hf = static_cast<float>(h);
  const double xs[] = {0.0, wf * c, -static_cast<double>(h) * s, wf * c - hf * s};
  const double ys[] = {0.0, wf * s, hf * c, wf * s + hf * c};
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int k = 0; k < 4; ++k) {
    x0 = std::fmin(x0, xs[k]);
    x1 = std::fmax(x1, xs[k]);
    y0 = std::fmin(y0, ys[k]);
    y1 = std::fmax(y1, ys[k]);
  }
  const double tw = x1 - x0 + 1.0, th = y1 - y0 + 1.0;
  if (!(tw < 2147483648.0 && th < 2147483648.0)) return false;
  *out_w = static_cast<int32_t>(tw);
  *out_h = static_cast<int32_t>(th);
  return true;
}

void RotatePicture(PluginHarness& h) {
  const HostObject src = h.Picture();
  const double angle = h.Double();
  const HostColor back = h.Color();
  const int32_t method = h.Integer();
  const HostObject progress = h.Progress();
  Expected e = Expected::Nil();
  if (src && h.HeaderDepth(src) == 32) {
    const double d = Normalised(h.BottomUp(src) ? angle : -angle);
    const int32_t w = h.DescribedWidth(src), ht = h.DescribedHeight(src);
    if (std::isnan(d)) {
      e = Expected::Nil();
    } else if (d == 0 || d == 360) {
      e = Expected::SourceItself(src);
    } else if (d == 90 || d == 270) {
      e = Expected::Shape(ht, w, 32);
    } else if (d == 180) {
      e = Expected::Shape(w, ht, 32);
    } else {
      int32_t turned_w = 0, turned_h = 0;
      if (TurnedSize(w, ht, d, &turned_w, &turned_h)) {
        // A turned corner can land on a truncation boundary, where the maths
        // library's last digit of the sine or cosine decides the side.
        e = Expected::Shape(turned_w, turned_h, 32);
        e.slack = 1;
      }
    }
  }
  h.Call("RotatePicture", e, {}, h.host.MethodAs<RotateFn>("RotatePicture"), src, angle, back, method, progress);
}

void Flip(PluginHarness& h, const char* name, bool takes_one_bit) {
  const HostObject src = h.Picture();
  const HostObject progress = h.Progress();
  Expected e = Expected::Nil();
  if (src) {
    const int32_t depth = h.HeaderDepth(src);
    if (depth == 32 || (takes_one_bit && depth == 1))
      e = Expected::Shape(h.DescribedWidth(src), h.DescribedHeight(src), depth);
  }
  h.Call(name, e, {}, h.host.MethodAs<FlipFn>(name), src, progress);
}

void FlipHorizontal(PluginHarness& h) { Flip(h, "FlipHorizontal", true); }
void FlipVertical(PluginHarness& h) { Flip(h, "FlipVertical", false); }

// A progress handler flipping another picture in the middle of a call.
void Reenter(PluginHarness& h) {
  const HostObject picture = h.KnownPicture();
  auto flip = h.host.MethodAs<FlipFn>("FlipVertical");
  if (!picture || !flip) return;
  if (HostObject result = flip(picture, nullptr)) h.host.Release(result);
}

constexpr Routine kRoutines[] = {
    {"RotatePicture", RotatePicture},
    {"FlipHorizontal", FlipHorizontal},
    {"FlipVertical", FlipVertical},
};

}  // namespace

const CallTable kSwivaneCalls = {"Swivane", kRoutines, std::size(kRoutines), Reenter};

}  // namespace fuzzing
