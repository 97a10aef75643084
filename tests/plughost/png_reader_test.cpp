// The PNG reader (libpng) gives every kind of PNG the RGB bytes the earlier
// decoder (stb's) gave it, so a picture read from a PNG reaches the methods
// unchanged, and says when it drops transparency.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "stb_image.h"
#include "tests/support/file_bytes.h"
#include "tools/plughost/image_file.h"

namespace plughost {
namespace {

namespace fs = std::filesystem;

// Checks LoadRaster against stb's decoder over a table of colour types, depths and tRNS use, each
// written plain and interlaced. A PngKind steers WriteKind, which writes one file through libpng;
// the test then decodes that file with both readers and compares size, transparency message and
// pixels. The reference comes from stb at run time, so no expected pixels are stored. Each round
// overwrites the same temporary file, so writing and both reads must finish before the next.
struct PngKind {
  int color_type;
  // Bits per sample, not per pixel: RGBA at 16 takes 64 bits a pixel.
  int bit_depth;
  bool transparent_entry;  // a tRNS chunk
};

// A 13 x 7 PNG of random samples (palette indices all within the table).
bool WriteKind(const std::string& path, const PngKind& kind, bool interlaced, uint32_t seed) {
  constexpr int kWidth = 13, kHeight = 7;
  std::mt19937 rng(seed);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, libpng reports a failure by jumping back here, which frees its
  // structs, closes the file and returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, kind.bit_depth, kind.color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  png_byte alphas[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = {static_cast<png_byte>(rng()), static_cast<png_byte>(rng()), static_cast<png_byte>(rng())};
    alphas[i] = static_cast<png_byte>(rng());
  }
  png_color_16 transparent{};
  // The mask keeps the sample within the depth: at 8 bits it is 255. Green and blue stay 0.
  transparent.gray = transparent.red = static_cast<png_uint_16>(rng() & ((1u << kind.bit_depth) - 1));
  // A full table of 2, 4, 16 or 256 entries makes whatever index the random bits form valid; at 2
  // bits the indices run 0 to 3.
  if (kind.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << kind.bit_depth);
  // A palette takes one alpha per entry; the other types take the single colour in transparent and
  // a count of 0.
  if (kind.transparent_entry)
    png_set_tRNS(png, info, alphas, kind.color_type == PNG_COLOR_TYPE_PALETTE ? 1 << kind.bit_depth : 0, &transparent);
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  // Rounds up to whole bytes: 13 one-bit pixels give (13 + 7) / 8 = 2 bytes, 13 RGBA pixels at 16
  // bits give 104.
  const size_t row_bytes = (static_cast<size_t>(kWidth) * channels * kind.bit_depth + 7) / 8;
  std::vector<png_byte> pixels(row_bytes * kHeight);
  for (png_byte& b : pixels) b = static_cast<png_byte>(rng());
  std::vector<png_bytep> rows;
  for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + row_bytes * y);
  // Takes full rows in either case and runs the Adam7 passes itself when the header asks for them.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a failed last write also returns false.
  return std::fclose(f) == 0;
}

TEST(PngReader, EveryKindReadsAsTheEarlierDecoderReadIt) {
  const PngKind kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 1, false},       {PNG_COLOR_TYPE_GRAY, 2, false},        {PNG_COLOR_TYPE_GRAY, 4, false},
      {PNG_COLOR_TYPE_GRAY, 8, false},       {PNG_COLOR_TYPE_GRAY, 16, false},       {PNG_COLOR_TYPE_GRAY, 8, true},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, {PNG_COLOR_TYPE_RGB, 8, false},
      {PNG_COLOR_TYPE_RGB, 16, false},       {PNG_COLOR_TYPE_RGB, 16, true},         {PNG_COLOR_TYPE_RGBA, 8, false},
      {PNG_COLOR_TYPE_RGBA, 16, false},      {PNG_COLOR_TYPE_PALETTE, 1, false},     {PNG_COLOR_TYPE_PALETTE, 2, true},
      {PNG_COLOR_TYPE_PALETTE, 4, false},    {PNG_COLOR_TYPE_PALETTE, 8, true},
  };
  const std::string path = (fs::temp_directory_path() / ("png-reader-" + std::to_string(getpid()) + ".png")).string();
  uint32_t seed = 1;
  for (const PngKind& kind : kinds)
    for (bool interlaced : {false, true}) {
      const std::string shown = "colour type " + std::to_string(kind.color_type) + ", " +
                                std::to_string(kind.bit_depth) + " bits" + (kind.transparent_entry ? ", tRNS" : "") +
                                (interlaced ? ", interlaced" : "");
      ASSERT_TRUE(WriteKind(path, kind, interlaced, seed++)) << shown;
      const std::vector<uint8_t> bytes = test_support::ReadBytes(path);
      int w = 0, h = 0, n = 0;
      // The final 3 forces RGB output for every kind; n receives the channel count of the file
      // itself.
      stbi_uc* expected = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
      ASSERT_NE(expected, nullptr) << shown;
      Raster raster;
      std::string error;
      ASSERT_TRUE(LoadRaster(path, 24, &raster, &error)) << shown << ": " << error;
      ASSERT_EQ(raster.width, w);
      ASSERT_EQ(raster.height, h);
      // The alpha it drops is said.
      const std::string dropped = (kind.color_type & PNG_COLOR_MASK_ALPHA) ? "has an alpha channel"
                                  : !kind.transparent_entry                ? ""
                                  : kind.color_type == PNG_COLOR_TYPE_PALETTE ? "has a palette with transparency"
                                                                              : "has a transparent colour";
      EXPECT_EQ(raster.dropped, dropped.empty() ? "" : dropped + "; using the colours without it") << shown;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The reference rows are packed without padding: pixel 2,1 starts at (1 * 13 + 2) * 3 =
          // 45.
          const uint8_t* want = expected + (static_cast<size_t>(y) * w + x) * 3;
          const uint8_t* got = raster.Row(y) + 3 * x;
          // The raster holds blue first and stb red first, so the outer channels are compared
          // crosswise.
          ASSERT_TRUE(got[2] == want[0] && got[1] == want[1] && got[0] == want[2])
              << shown << ", pixel " << x << "," << y;
        }
      stbi_image_free(expected);
    }
  fs::remove(path);
}

}  // namespace
}  // namespace plughost
