/*
 * Encodes RGB frames of one size into an endlessly looping WebP animation in memory, then writes
 * it to the path in one step, so an encoding failure leaves the target untouched. One picture is
 * refilled for each frame, and the first failure stops the loop.
 */
#include "tools/plughost/webp_animation.h"

#include <memory>

#include "tools/plughost/output_file.h"
#include "webp/encode.h"
#include "webp/mux.h"

namespace plughost {

bool WriteRgbWebpAnimation(const std::string& path, const std::vector<RgbFrame>& frames, int32_t width, int32_t height,
                           std::string* error) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  WebPPicture picture;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    *error = "libwebp version mismatch";
    return false;
  }
  options.anim_params.loop_count = 0;  // forever
  config.quality = 80;
  picture.width = width;
  picture.height = height;
  picture.use_argb = 1;
  const std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(
      WebPAnimEncoderNew(width, height, &options), WebPAnimEncoderDelete);
  WebPData data;
  WebPDataInit(&data);
  bool ok = encoder != nullptr;
  int timestamp = 0;
  for (const RgbFrame& f : frames) {
    if (!ok) break;
    // The stride of width * 3 means rows are packed without padding. The timestamp is the frame's
    // start: durations 100 and 50 give starts 0 and 100.
    ok = WebPPictureImportRGB(&picture, f.rgb, width * 3) &&
         WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
    timestamp += f.milliseconds;
  }
  // The null frame marks the end time, 150 in that example, which gives the last frame its
  // duration.
  ok = ok && WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) &&
       WebPAnimEncoderAssemble(encoder.get(), &data);
  // The message belongs to the encoder, so it is copied while the encoder still exists.
  if (!ok) *error = encoder ? WebPAnimEncoderGetError(encoder.get()) : "cannot start the WebP encoder";
  WebPPictureFree(&picture);
  if (ok) ok = WriteWholeFile(path, data.bytes, data.size, error);
  WebPDataClear(&data);
  return ok;
}

}  // namespace plughost
