// Renders a set of page curls to PNG files for looking at: every corner in
// both orientations and row orders, with a background picture, with a
// selection, and the small worked frame enlarged so single pixels show.
// Usage: curl_gallery <output directory>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "curl_test_picture.h"

namespace {

// Writes the picture as displayed, colour bytes only, each pixel as a
// zoom x zoom block.
void WritePng(const std::string& path, const CurlRows& pic, int zoom) {
  const int w = pic.width * zoom;
  const int h = pic.height * zoom;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const PixelBytes px = pic.Pixel(x / zoom, y / zoom);
      uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
    }
  }
  if (!stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3))
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// A page: light paper with dark "text" lines and a coloured margin mark, so
// the shading and the direction of the roll are easy to read.
CurlRows Page(int32_t w, int32_t h, bool bottom_up) {
  CurlRows page(w, h, bottom_up, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      PixelBytes px{235, 240, 245, 255};
      if (y % 12 >= 8 && x > 10 && x < w - 10 && (x / 9) % 5 != 4) px = {60, 50, 40, 255};
      if (x < 24 && y < 24) px = {40, 40, 220, 255};             // red mark, top-left
      if (x >= w - 24 && y >= h - 24) px = {220, 120, 40, 255};  // blue mark, bottom-right
      page.Set(x, y, px);
    }
  }
  return page;
}

CurlRows Backdrop(int32_t w, int32_t h, bool bottom_up, int32_t extra_columns) {
  CurlRows back(w + extra_columns, h, bottom_up, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w + extra_columns; ++x) {
      const bool light = ((x / 16) + (y / 16)) % 2 == 0;
      back.Set(x, y, light ? PixelBytes{90, 160, 60, 255} : PixelBytes{40, 90, 30, 255});
    }
  }
  return back;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const int32_t w = 240;
  const int32_t h = 160;
  for (int up = 0; up < 2; ++up) {
    const CurlRows page = Page(w, h, up != 0);
    for (int horizontal = 0; horizontal < 2; ++horizontal) {
      for (int corner = 0; corner < 4; ++corner) {
        CurlOptions options;
        options.horizontal = static_cast<uint8_t>(horizontal);
        options.backColor = {40, 40, 40, 255};
        options.curlColor = {255, 255, 255, 255};
        const std::string name = dir + "/corner" + std::to_string(corner) + (horizontal ? "_horizontal" : "_vertical") +
                                 (up ? "_bottomup" : "_topdown") + ".png";
        WritePng(name, Curl(page, options, corner), 2);
      }
    }
  }
  const CurlRows page = Page(w, h, true);
  {
    const CurlRows back = Backdrop(w, h, true, 13);
    CurlOptions options;
    options.background = back.Displayed();
    WritePng(dir + "/background_wide.png", Curl(page, options, 1), 2);
  }
  {
    CurlOptions options;
    options.selection = CurlSelection{30, 20, 200, 130};
    options.backColor = {40, 40, 40, 255};
    WritePng(dir + "/selection.png", Curl(page, options, 2), 2);
    options.horizontal = 1;
    WritePng(dir + "/selection_horizontal.png", Curl(page, options, 3), 2);
  }
  {
    CurlOptions options;
    options.useOriginal = true;
    WritePng(dir + "/use_original.png", Curl(page, options, 0), 2);
  }
  {
    // The worked frame: 60 x 40, every byte 200, corner 1, defaults.
    const CurlRows flat(60, 40, true, 200);
    WritePng(dir + "/worked_60x40.png", Curl(flat, CurlOptions{}, 1), 12);
    const CurlRows big(600, 400, true, 200);
    WritePng(dir + "/flat_600x400.png", Curl(big, CurlOptions{}, 1), 1);
  }
  return 0;
}
