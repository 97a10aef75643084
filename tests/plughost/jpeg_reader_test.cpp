// The JPEG reader (libjpeg-turbo) gives each kind of JPEG the same pixels on
// every leg: the digests below are the native plughost's, so plughost.exe,
// whose libjpeg-turbo is built here without vector rows, must match them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/plughost/image_file.h"

namespace plughost {
namespace {

// FNV-1a over the raster's pixels, row by row (padding left out).
uint64_t PixelDigest(const Raster& r) {
  uint64_t h = 14695981039346656037ull;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.Row(y);
    for (int32_t i = 0; i < r.width * 3; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

TEST(JpegReader, EveryKindGivesTheNativePixels) {
  // Files in jpeg/ beside the test (copied from the source tree).
  const struct {
    const char* file;
    int32_t width, height;
    uint64_t digest;
  } cases[] = {
      {"baseline-420.jpg", 37, 23, 0x1c65491012ae156bull},
      {"baseline-420-wide.jpg", 131, 67, 0x8957200289622985ull},
      {"baseline-422-restarts.jpg", 33, 17, 0x3a66b8b10992e2a4ull},
      {"baseline-444.jpg", 19, 13, 0x41cde263469822dfull},
      {"gray.jpg", 21, 11, 0x608368072c4350f0ull},
      {"progressive-420.jpg", 41, 29, 0x9d1b2011955d0b41ull},
      {"arithmetic-420.jpg", 25, 19, 0x67fe80a18487e285ull},
      {"cmyk.jpg", 23, 15, 0x4aa63e92773ee3c3ull},
      {"ycck-progressive.jpg", 27, 21, 0x5960548682b9d96full},
  };
  for (const auto& c : cases) {
    Raster raster;
    std::string error;
    ASSERT_TRUE(LoadRaster(std::string("jpeg/") + c.file, 24, &raster, &error)) << c.file << ": " << error;
    EXPECT_EQ(raster.width, c.width) << c.file;
    EXPECT_EQ(raster.height, c.height) << c.file;
    EXPECT_EQ(raster.dropped, "") << c.file;
    EXPECT_EQ(PixelDigest(raster), c.digest) << c.file << std::hex << " digest 0x" << PixelDigest(raster);
  }
}

}  // namespace
}  // namespace plughost
