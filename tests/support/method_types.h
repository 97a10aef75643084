// The routine types of what the three deliverables register, as a host
// calls them: the methods, PageCurlParams' constructor and its setters
// (instance, the property's parameter, value).
#pragma once

#include "frame/host_abi.h"

extern "C" {
// Swivane
using RotateFn = HostObject(RB_CALL*)(HostObject src, double angle, HostColor back_color, HostInteger method,
                                      HostObject progress);
using FlipFn = HostObject(RB_CALL*)(HostObject src, HostObject progress);

// Foldwick
using PageCurlFn = HostObject(RB_CALL*)(HostObject src, HostInteger corner_number, HostObject params);
using InitParamsFn = void(RB_CALL*)(HostObject self, double opacity, HostBoolean horizontal, HostObject selection,
                                    HostObject progress);
using ColorSetterFn = void(RB_CALL*)(HostObject self, HostInteger param, HostColor value);
using BooleanSetterFn = void(RB_CALL*)(HostObject self, HostInteger param, HostBoolean value);
using ObjectSetterFn = void(RB_CALL*)(HostObject self, HostInteger param, HostObject value);
using DoubleSetterFn = void(RB_CALL*)(HostObject self, HostInteger param, double value);

// Huemark
using InvertFn = HostObject(RB_CALL*)(HostObject p, HostObject mask, HostObject progress);
using ValueEffectFn = HostObject(RB_CALL*)(HostObject src, HostInteger value, HostObject mask,
                                           HostObject progress);  // GrayScale, Brightness, Contrast
using ColorFilterFn = HostObject(RB_CALL*)(HostObject src, HostInteger red, HostInteger green, HostInteger blue,
                                           HostObject mask, HostObject progress);
using BlendFn = HostObject(RB_CALL*)(HostObject src, HostObject fill_picture, double opacity, HostObject fill_mask,
                                     HostObject location, HostObject size, HostObject progress);
using EnsureBitsFn = HostObject(RB_CALL*)(HostObject src, HostInteger depth);
using EnsureCompatibleFn = HostObject(RB_CALL*)(HostObject src);
}
