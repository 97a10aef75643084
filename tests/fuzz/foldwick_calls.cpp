// Foldwick's routines for the fuzz harness: PageCurlParams made through its
// constructor, its setters called with hostile values (a picture set twice,
// set to nil), and PageCurl with or without it.
#include "tests/fuzz/plugin_harness.h"
#include "tests/support/method_types.h"

namespace fuzzing {
namespace {

constexpr const char* kClass = "PageCurlParams";

template <class Fn>
Fn Setter(PluginHarness& h, const char* property) {
  return reinterpret_cast<Fn>(const_cast<void*>(h.host.FindSetter(kClass, property)));
}

// A new instance, as New PageCurlParams(...) makes it: the constructor runs once.
void NewParams(PluginHarness& h) {
  auto ctor = reinterpret_cast<InitParamsFn>(const_cast<void*>(h.host.FindClassMethod(kClass, kClass)));
  if (!ctor) return;
  const HostObject self = h.NewInstance(kClass);
  if (!self) return;
  const double opacity = h.Double();
  const HostBoolean horizontal = h.Boolean();
  const HostObject selection = h.Rect();
  const HostObject progress = h.Progress();
  h.Call("PageCurlParams", Expected::NothingBack(), {selection, progress}, ctor, self, opacity, horizontal, selection,
         progress);
}

void SetProperty(PluginHarness& h) {
  const HostObject self = h.KnownInstance(kClass);
  if (!self) return;
  switch (h.Input().Below(6)) {
    case 0:
      h.Call("CurlColor", Expected::NothingBack(), {}, Setter<ColorSetterFn>(h, "CurlColor"), self, 0, h.Color());
      break;
    case 1:
      h.Call("BackColor", Expected::NothingBack(), {}, Setter<ColorSetterFn>(h, "BackColor"), self, 0, h.Color());
      break;
    case 2:
      h.Call("UseOriginalBackground", Expected::NothingBack(), {}, Setter<BooleanSetterFn>(h, "UseOriginalBackground"),
             self, 0, h.Boolean());
      break;
    case 3: {
      const HostObject picture = h.Picture();
      HostObject& held = h.heldBackground[self];
      const HostObject replaced = held;
      auto setter = Setter<ObjectSetterFn>(h, "BackgroundPicture");
      h.Call("BackgroundPicture", Expected::NothingBack(), {picture, replaced}, setter, self, 0, picture);
      if (setter) held = picture;
      break;
    }
    case 4:
      h.Call("AutomaticCurlBackShading", Expected::NothingBack(), {},
             Setter<BooleanSetterFn>(h, "AutomaticCurlBackShading"), self, 0, h.Boolean());
      break;
    default:
      h.Call("CurlBackShadingLightness", Expected::NothingBack(), {},
             Setter<DoubleSetterFn>(h, "CurlBackShadingLightness"), self, 0, h.Double());
      break;
  }
}

void PageCurl(PluginHarness& h) {
  const HostObject src = h.Picture();
  const int32_t corner = h.Integer();
  const HostObject params = h.KnownInstance(kClass);
  Expected e = Expected::Nil();
  if (src && h.HeaderDepth(src) == 32) e = Expected::Shape(h.DescribedWidth(src), h.DescribedHeight(src), 32);
  h.Call("PageCurl", e, {}, h.host.MethodAs<PageCurlFn>("PageCurl"), src, corner, params);
}

// A progress handler that replaces a PageCurlParams' background picture in
// the middle of a call and lets go of its own reference to the old one.
void Reenter(PluginHarness& h) {
  const HostObject self = h.KnownInstance(kClass);
  auto setter = Setter<ObjectSetterFn>(h, "BackgroundPicture");
  if (!self || !setter) return;
  const HostObject picture = h.Input().Flag() ? h.KnownPicture() : nullptr;
  HostObject& held = h.heldBackground[self];
  const HostObject replaced = held;
  setter(self, 0, picture);
  held = picture;
  h.changedByHandler.push_back(picture);
  h.changedByHandler.push_back(replaced);
  if (replaced && h.Input().Flag()) h.Disown(replaced);
}

constexpr Routine kRoutines[] = {
    {"PageCurlParams", NewParams},
    {"setter", SetProperty},
    {"PageCurl", PageCurl},
};

}  // namespace

const CallTable kFoldwickCalls = {"Foldwick", kRoutines, std::size(kRoutines), Reenter};

}  // namespace fuzzing
