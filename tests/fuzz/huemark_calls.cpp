// Huemark's routines for the fuzz harness, with the result each may give.
#include "tests/fuzz/plugin_harness.h"
#include "tests/support/method_types.h"

namespace fuzzing {
namespace {

// Both ends are allowed: with a limit of 100, -100 and 100 pass and 101 fails. The limit is
// negated rather than the value, so INT32_MIN is compared without overflow.
bool InRange(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

// A new picture of the source's size and header depth when that depth is
// accepted, else nil.
Expected SameShape(PluginHarness& h, HostObject src, std::initializer_list<int32_t> depths) {
  if (!src) return Expected::Nil();
  // The header's bit count decides, not the depth the picture was made with. A 24-bit picture
  // whose header was changed to say 16 matches no accepted depth, so the only result allowed is
  // nil.
  const int32_t depth = h.HeaderDepth(src);
  for (int32_t d : depths)
    if (d == depth) return Expected::Shape(h.DescribedWidth(src), h.DescribedHeight(src), depth);
  return Expected::Nil();
}

// Here and below, arguments are drawn in statements of their own. C++ leaves the evaluation order
// of call arguments open, and drawing them inside the call could make one input mean different
// cases under different compilers.
void InvertPicture(PluginHarness& h) {
  const HostObject src = h.Picture();
  const HostObject mask = h.Picture();
  const HostObject progress = h.Progress();
  h.Call("InvertPicture", SameShape(h, src, {1, 24, 32}), {}, h.host.MethodAs<InvertFn>("InvertPicture"), src, mask,
         progress);
}

// GrayScale takes any type; Brightness and Contrast refuse values beyond their range.
void Tone(PluginHarness& h, const char* name, int32_t limit) {
  const HostObject src = h.Picture();
  const int32_t value = h.Integer();
  const HostObject mask = h.Picture();
  const HostObject progress = h.Progress();
  // A limit of 0 turns the range check off. Contrast with 101 must give nil whatever the source
  // is, while 100 leaves the decision to the source's depth.
  const Expected e = limit && !InRange(value, limit) ? Expected::Nil() : SameShape(h, src, {24, 32});
  h.Call(name, e, {}, h.host.MethodAs<ValueEffectFn>(name), src, value, mask, progress);
}

void GrayScale(PluginHarness& h) { Tone(h, "GrayScale", 0); }
void Brightness(PluginHarness& h) { Tone(h, "Brightness", 255); }
void Contrast(PluginHarness& h) { Tone(h, "Contrast", 100); }

void ColorFilter(PluginHarness& h) {
  const HostObject src = h.Picture();
  const int32_t red = h.Integer();
  const int32_t green = h.Integer();
  const int32_t blue = h.Integer();
  const HostObject mask = h.Picture();
  const HostObject progress = h.Progress();
  // One channel out of range is enough to demand nil, even when the other two are fine.
  const bool in_range = InRange(red, 255) && InRange(green, 255) && InRange(blue, 255);
  h.Call("ColorFilter", in_range ? SameShape(h, src, {24, 32}) : Expected::Nil(), {},
         h.host.MethodAs<ColorFilterFn>("ColorFilter"), src, red, green, blue, mask, progress);
}

void Blend(PluginHarness& h) {
  const HostObject src = h.Picture();
  const HostObject fill = h.Picture();
  const double opacity = h.Double();
  const HostObject fill_mask = h.Picture();
  const HostObject location = h.Point();
  const HostObject size = h.Point();
  const HostObject progress = h.Progress();
  Expected e = Expected::Nil();
  // Depths must be equal before they are checked for 24 or 32: a 24-bit source with a 32-bit fill
  // must give nil. The result takes its size from the source, never from the fill.
  if (src && fill && h.HeaderDepth(src) == h.HeaderDepth(fill)) e = SameShape(h, src, {24, 32});
  h.Call("Blend", e, {}, h.host.MethodAs<BlendFn>("Blend"), src, fill, opacity, fill_mask, location, size, progress);
}

// The source itself when its depth already fits, else a new picture of its
// size (sides cut to 16 bits) at the wanted depth; kind 0 is always converted.
Expected Normalised(PluginHarness& h, HostObject src, bool fits, int32_t depth) {
  if (!src) return Expected::Nil();
  if (h.host.Info(src).kind != 0 && fits) return Expected::SourceItself(src);
  // The cut keeps the low 16 bits as a signed value, so a declared width of 100000 is expected
  // back as -31072.
  return Expected::Shape(static_cast<int16_t>(h.DescribedWidth(src)), static_cast<int16_t>(h.DescribedHeight(src)),
                         depth);
}

void EnsurePictureBits(PluginHarness& h) {
  const HostObject src = h.Picture();
  constexpr int32_t k_depths[] = {1, 8, 24, 32};
  // Half the draws ask for a depth from the table; the others take any integer, mostly depths no
  // picture is made with.
  const int32_t depth = h.Input().Flag() ? h.Input().OneOf(k_depths) : h.Integer();
  const Expected e = Normalised(h, src, src && h.HeaderDepth(src) == depth, depth);
  h.Call("EnsurePictureBits", e, {}, h.host.MethodAs<EnsureBitsFn>("EnsurePictureBits"), src, depth);
}

void EnsurePictureCompatible(PluginHarness& h) {
  const HostObject src = h.Picture();
  const int32_t stored = src ? h.HeaderDepth(src) : 0;
  const Expected e = Normalised(h, src, stored == 24 || stored == 32, 32);
  h.Call("EnsurePictureCompatible", e, {}, h.host.MethodAs<EnsureCompatibleFn>("EnsurePictureCompatible"), src);
}

// A progress handler inverting another picture in the middle of a call.
void Reenter(PluginHarness& h) {
  const HostObject picture = h.KnownPicture();
  auto invert = h.host.MethodAs<InvertFn>("InvertPicture");
  if (!picture || !invert) return;
  // The routine is called directly, so the checks around the outer call keep their state. The
  // result never joins the harness's lists and must be released here, or Finish would count it as
  // still alive.
  if (HostObject result = invert(picture, nullptr, nullptr)) h.host.Release(result);
}

// Inputs pick a routine by its position here, so reordering or inserting entries changes what kept
// inputs mean.
constexpr Routine kRoutines[] = {
    {"InvertPicture", InvertPicture},
    {"GrayScale", GrayScale},
    {"Brightness", Brightness},
    {"Contrast", Contrast},
    {"ColorFilter", ColorFilter},
    {"Blend", Blend},
    {"EnsurePictureBits", EnsurePictureBits},
    {"EnsurePictureCompatible", EnsurePictureCompatible},
};

}  // namespace

const CallTable kHuemarkCalls = {"Huemark", kRoutines, std::size(kRoutines), Reenter};

}  // namespace fuzzing
