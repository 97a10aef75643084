// The instance data of a PageCurlParams object: what a script sets through
// the constructor and the six properties, read by PageCurl. The host
// allocates it inside every instance; the plug-in finds it through the
// offset the host wrote at registration.
#pragma once

#include <cstdint>

#include "frame/host_abi.h"
#include "pagecurl/curl_options.h"

struct PageCurlParamsData {
  double opacity;        // stored unclamped
  uint8_t horizontal;    // low byte of the argument; horizontal only when 1
  HostObject selection;  // Rect or nil; one reference held
  HostObject progress;   // IProgressHandler or nil; one reference held
  PixelBytes curlColor;  // blue, green, red, fourth byte
  PixelBytes backColor;
  uint8_t useOriginalBackground;     // non-zero: the uncovered area keeps the source
  HostObject backgroundPicture;      // Picture or nil; one reference held
  uint8_t automaticCurlBackShading;  // non-zero: darkest shade at the outline
  double curlBackShadingLightness;   // clamped to [0, 1] by its setter
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PageCurlParamsData) == 48, "48 bytes of instance data on the 32-bit host");
#endif
