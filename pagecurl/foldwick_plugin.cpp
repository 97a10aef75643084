// Foldwick: the PageCurlParams class and PageCurl as the host sees them.
// The class's routines keep the instance data and its references; PageCurl
// locks the pictures, reads the instance, runs the curl on plain rows
// (curl_render.h) and hands the result back.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "frame/host_services.h"
#include "frame/object_access.h"
#include "frame/picture_access.h"
#include "frame/progress.h"
#include "frame/registration.h"
#include "pagecurl/curl_render.h"
#include "pagecurl/page_curl_params.h"

namespace {

ClassDefinition& ParamsClass();

// The instance data may lie at any offset the host chose, so it is copied
// in and out rather than addressed in place.
PageCurlParamsData LoadParams(HostObject self) {
  PageCurlParamsData data;
  std::memcpy(&data, InstanceData(self, ParamsClass()), sizeof data);
  return data;
}

void StoreParams(HostObject self, const PageCurlParamsData& data) {
  std::memcpy(InstanceData(self, ParamsClass()), &data, sizeof data);
}

uint8_t LowByte(HostBoolean value) { return static_cast<uint8_t>(value & 0xFF); }

// A host colour as pixel bytes: bits 0-7 blue, 8-15 green, 16-23 red, then 0.
PixelBytes ColorBytes(HostColor color) {
  return {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16), 0};
}

// ---- PageCurlParams ----------------------------------------------------------

void RB_CALL InitPageCurlParams(HostObject self, double opacity, HostBoolean horizontal, HostObject selection,
                                HostObject progress) {
  PageCurlParamsData data{};
  data.opacity = opacity;
  data.horizontal = LowByte(horizontal);
  data.selection = selection;
  data.progress = progress;
  HostLockObject(selection);
  HostLockObject(progress);
  const CurlOptions defaults;
  data.curlColor = defaults.curlColor;
  data.backColor = defaults.backColor;
  data.useOriginalBackground = defaults.useOriginal;
  data.backgroundPicture = nullptr;
  data.automaticCurlBackShading = defaults.automaticShading;
  data.curlBackShadingLightness = defaults.lightness;
  StoreParams(self, data);
}

void RB_CALL DestroyPageCurlParams(HostObject self) {
  const PageCurlParamsData data = LoadParams(self);
  HostUnlockObject(data.selection);
  HostUnlockObject(data.progress);
  HostUnlockObject(data.backgroundPicture);
}

// Every setter changes one field of the stored data.
template <class Change>
void UpdateParams(HostObject self, Change change) {
  PageCurlParamsData data = LoadParams(self);
  change(data);
  StoreParams(self, data);
}

void RB_CALL SetCurlColor(HostObject self, HostInteger, HostColor value) {
  UpdateParams(self, [&](PageCurlParamsData& d) { d.curlColor = ColorBytes(value); });
}

void RB_CALL SetBackColor(HostObject self, HostInteger, HostColor value) {
  UpdateParams(self, [&](PageCurlParamsData& d) { d.backColor = ColorBytes(value); });
}

void RB_CALL SetUseOriginalBackground(HostObject self, HostInteger, HostBoolean value) {
  UpdateParams(self, [&](PageCurlParamsData& d) { d.useOriginalBackground = LowByte(value); });
}

// The new picture is locked before the old one is let go, so assigning the
// held picture again keeps it alive.
void RB_CALL SetBackgroundPicture(HostObject self, HostInteger, HostObject value) {
  HostObject replaced = nullptr;
  UpdateParams(self, [&](PageCurlParamsData& d) {
    replaced = d.backgroundPicture;
    d.backgroundPicture = value;
  });
  HostLockObject(value);
  if (replaced) HostUnlockObject(replaced);
}

void RB_CALL SetAutomaticCurlBackShading(HostObject self, HostInteger, HostBoolean value) {
  UpdateParams(self, [&](PageCurlParamsData& d) { d.automaticCurlBackShading = LowByte(value); });
}

void RB_CALL SetCurlBackShadingLightness(HostObject self, HostInteger, double value) {
  UpdateParams(self, [&](PageCurlParamsData& d) {
    d.curlBackShadingLightness = value < 0 ? 0 : value > 1 ? 1 : value;
  });
}

// ---- PageCurl ----------------------------------------------------------------

// A background picture is used when it is at least the source's size, its
// memory can be locked and it is 32 bits deep; it is then read with its own
// row stride and stays locked until the passes are done. Otherwise nothing
// stays locked.
bool LockBackground(HostObject picture, int32_t width, int32_t height, LockedPicture* background,
                    CurlOptions* options) {
  PictureRequest request = PackedMemoryRequest(DepthBit(32));
  request.minWidth = width;
  request.minHeight = height;
  if (!LockPicture(picture, request, background)) return false;
  options->background = {background->rows.rows, background->rows.stride};
  return true;
}

// Reads the options of `params` (defaults without one), locks its
// background picture for the passes, and curls `in` into `out` at the corner
// as displayed. Gives the progress total and binds the reporter for the
// final report.
int32_t RenderPageCurl(const PixelRows& in, const PixelRows& out, HostObject params, int32_t corner_number,
                       ProgressReporter* reporter) {
  CurlOptions options;
  LockedPicture background;
  bool background_in_use = false;
  if (params) {
    const PageCurlParamsData data = LoadParams(params);
    options.opacity = data.opacity;
    options.horizontal = data.horizontal;
    options.curlColor = data.curlColor;
    options.backColor = data.backColor;
    options.useOriginal = data.useOriginalBackground != 0;
    options.automaticShading = data.automaticCurlBackShading != 0;
    options.lightness = data.curlBackShadingLightness;
    // A progress handler may take the picture away from the params during
    // the passes: it is held by a reference of its own while it is read.
    if (data.backgroundPicture)
      background_in_use = LockBackground(data.backgroundPicture, in.width, in.height, &background, &options);
    if (background_in_use) HostLockObject(background.picture);
    *reporter = BindProgress(data.progress);
    if (data.selection) {
      int32_t edges[4];  // left, top, right, bottom
      ReadObjectFields(data.selection, edges, 4);
      options.selection = CurlSelection{edges[0], edges[1], edges[2], edges[3]};
    }
  }
  // The row order is settled here, once: bottom-up storage is walked from
  // its last row, so the corner and the selection mean what they show. The
  // background is read at the source's stored rows, so it follows the
  // source's order, whatever its own.
  const auto displayed = [&](auto plane) { return in.bottomUp ? plane.Reversed(in.height) : plane; };
  if (options.background.row0) options.background = displayed(options.background);
  options.progress = SinkFor(*reporter);
  const int32_t total =
      RenderPageCurlRows(displayed(SrcPlane{in.rows, in.stride}), displayed(DstPlane{out.rows, out.stride}), in.width,
                         in.height, corner_number, options);
  if (background_in_use) {
    Unlock(background);
    HostUnlockObject(background.picture);
  }
  return total;
}

HostObject RB_CALL PageCurl(HostObject src, HostInteger corner_number, HostObject params) {
  if (!src) return nullptr;
  LockedPicture source;
  if (!LockPicture(src, PackedMemoryRequest(DepthBit(32)), &source)) return nullptr;
  const PixelRows& in = source.rows;
  LockedPicture result;
  if (!NewResult(source.description.width, source.description.height, 32, PictureRoute::kPackedMemory, &result)) {
    Unlock(source);
    return nullptr;
  }
  ProgressReporter reporter;
  const int32_t total = RenderPageCurl(in, result.rows, params, corner_number, &reporter);
  Unlock(source);
  // A selection whose edges cross has a frame of no rows and a total of 0 or
  // less; the final report then says (0, 0) rather than a negative count.
  return FinishResult(result, std::max(total, 0), reporter);
}

// ---- Registration ------------------------------------------------------------

constexpr EntryStep kSteps[] = {
    EntryStep::kReadVersion,        EntryStep::kChooseViewFinish,  EntryStep::kChooseFieldOffset,
    EntryStep::kChooseHeaderFinish, EntryStep::kRegisterInterface, EntryStep::kRegisterClass,
    EntryStep::kRegisterMethods,
};

MethodDefinition g_methods[] = {
    {reinterpret_cast<const void*>(&PageCurl), 0,
     "PageCurl(src as Picture,cornerNumber as Integer,params as PageCurlParams) as Picture", 0},
};

MethodDefinition g_classMethods[] = {
    {reinterpret_cast<const void*>(&InitPageCurlParams), 0,
     "PageCurlParams(opacity as Double,horizontal as Boolean,selection as Rect,progress as IProgressHandler)", 0},
};

// Set-only properties: no group, no getter, setter parameter 0.
PropertyDefinition g_properties[] = {
    {0, "CurlColor", "Color", 0, 0, reinterpret_cast<const void*>(&SetCurlColor), {}},
    {0, "BackColor", "Color", 0, 0, reinterpret_cast<const void*>(&SetBackColor), {}},
    {0, "UseOriginalBackground", "Boolean", 0, 0, reinterpret_cast<const void*>(&SetUseOriginalBackground), {}},
    {0, "BackgroundPicture", "Picture", 0, 0, reinterpret_cast<const void*>(&SetBackgroundPicture), {}},
    {0, "AutomaticCurlBackShading", "Boolean", 0, 0, reinterpret_cast<const void*>(&SetAutomaticCurlBackShading), {}},
    {0, "CurlBackShadingLightness", "Double", 0, 0, reinterpret_cast<const void*>(&SetCurlBackShadingLightness), {}},
};

ClassDefinition g_paramsClass = {
    kPluginInterfaceVersion,                                // version
    "PageCurlParams",                                       // class name
    nullptr,                                                // no superclass
    sizeof(PageCurlParamsData),                             // instance data size
    0,                                                      // instance data offset, written by the host
    nullptr,                                                // constructor: the class method below
    reinterpret_cast<const void*>(&DestroyPageCurlParams),  // destructor
    g_properties,                                           // property table, never converted
    std::size(g_properties),                                // 6 properties
    g_classMethods,                                         // method table
    std::size(g_classMethods),                              // 1 method
    {},                                                     // fields 12 to 21: 0
};

ClassDefinition& ParamsClass() { return g_paramsClass; }

}  // namespace

const PluginDescriptor kPluginDescriptor = {
    kSteps, std::size(kSteps), g_methods, std::size(g_methods), &g_paramsClass,
};
