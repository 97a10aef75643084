/*
 * Draws masks, a fill and a background as packed RGB pixels, and turns finished pictures into
 * thumbnails on one numbered sheet. The generators compute each pixel from its coordinates alone,
 * so the same arguments give the same picture. LoadRgb brings an image file into the same layout.
 * ContactSheet sends its pictures through ScaledToFit and copies each thumbnail into its cell.
 * Pixel access is unchecked, so sizes, cell and column counts must be positive and coordinates
 * must lie within the picture.
 */
#include "tools/plughost/gallery_art.h"

#include <algorithm>
#include <cmath>

#include "tools/plughost/image_file.h"

namespace plughost {
namespace {

RgbImage Blank(int32_t width, int32_t height, uint8_t fill) {
  RgbImage img;
  img.width = width;
  img.height = height;
  img.rgb.assign(static_cast<size_t>(width) * height * 3, fill);
  return img;
}

// The pointer goes straight into the vector, so it holds only until `rgb` is reassigned or
// resized.
uint8_t* PixelAt(RgbImage& img, int32_t x, int32_t y) {
  return img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
}

// Clamps first, so the ramps below may run past 0..1, then rounds to nearest: 0.5 gives 127.5 +
// 0.5 = 128.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

// Even-odd rule against a closed polygon.
bool InsidePolygon(const std::vector<std::pair<double, double>>& poly, double x, double y) {
  bool inside = false;
  // j trails i and starts at the last vertex, which supplies the edge that closes the polygon.
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const auto [xi, yi] = poly[i];
    const auto [xj, yj] = poly[j];
    // The one-sided comparison counts a vertex lying exactly at height y consistently for its two
    // edges. It also skips level edges, so yj - yi is not zero in the division.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Digits 0-9 in a 3x5 cell, one row per 3-bit group, top row first.
constexpr uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// Draws `number` at (x, y) with each font pixel `scale` pixels wide.
void DrawNumber(RgbImage& img, int32_t x, int32_t y, int number, int32_t scale) {
  // `number` must not be negative: a minus sign would index outside kDigits.
  const std::string text = std::to_string(number);
  for (char ch : text) {
    const uint16_t glyph = kDigits[ch - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        // Bit 14 is the top left font pixel and bit 0 the bottom right (14 - 4 * 3 - 2 = 0).
        if (!((glyph >> (14 - row * 3 - col)) & 1)) continue;
        for (int32_t dy = 0; dy < scale; ++dy)
          for (int32_t dx = 0; dx < scale; ++dx) {
            const int32_t px = x + col * scale + dx, py = y + row * scale + dy;
            if (px >= 0 && py >= 0 && px < img.width && py < img.height)
              std::fill_n(PixelAt(img, px, py), 3, uint8_t{220});
          }
      }
    // Three font pixels of digit and one of space.
    x += 4 * scale;
  }
}

}  // namespace

RgbImage RadialWeights(int32_t width, int32_t height) {
  RgbImage img = Blank(width, height, 0);
  const double cx = width / 2.0, cy = height / 2.0;
  // Half the diagonal, so r runs from about 0 in the middle to just under 1 at the corners
  // whatever the proportions.
  const double reach = std::hypot(cx, cy);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / reach;
      uint8_t* p = PixelAt(img, x, y);
      // Red is full up to r = 0.25 and gone at 0.75; green and blue do the same 0.1 and 0.2
      // earlier. At r = 0.5 the three weights are 0.5, 0.3 and 0.1.
      p[0] = ToByte(1.0 - (r - 0.25) / 0.5);
      p[1] = ToByte(1.0 - (r - 0.15) / 0.5);
      p[2] = ToByte(1.0 - (r - 0.05) / 0.5);
    }
  }
  return img;
}

RgbImage StarShape(int32_t width, int32_t height) {
  RgbImage img = Blank(width, height, 0);
  const double cx = width / 2.0, cy = height / 2.0;
  // Just under half the shorter side, which keeps the points inside the picture.
  const double outer = std::min(width, height) * 0.48, inner = outer * 0.42;
  const double pi = 3.14159265358979323846;
  std::vector<std::pair<double, double>> star;
  for (int k = 0; k < 10; ++k) {
    // Starts straight up, as y grows downwards, and turns 36 degrees a step; even steps are points
    // and odd ones the notches between them.
    const double a = -pi / 2 + k * pi / 5;
    const double r = k % 2 == 0 ? outer : inner;
    star.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (InsidePolygon(star, x + 0.5, y + 0.5)) std::fill_n(PixelAt(img, x, y), 3, uint8_t{255});
  return img;
}

RgbImage RainbowStripes(int32_t width, int32_t height) {
  RgbImage img = Blank(width, height, 0);
  const double pi = 3.14159265358979323846;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Constant where x + y is, hence the diagonals; the colours repeat every 24 * 2 pi, about
      // 151, steps of x + y.
      const double t = (x + y) / 24.0;
      uint8_t* p = PixelAt(img, x, y);
      p[0] = ToByte(0.5 + 0.5 * std::sin(t));
      p[1] = ToByte(0.5 + 0.5 * std::sin(t + 2 * pi / 3));
      p[2] = ToByte(0.5 + 0.5 * std::sin(t + 4 * pi / 3));
    }
  }
  return img;
}

RgbImage Checkerboard(int32_t width, int32_t height, int32_t cell) {
  RgbImage img = Blank(width, height, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The top left cell is dark, as 0 + 0 is even.
      const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
      uint8_t* p = PixelAt(img, x, y);
      p[0] = dark ? 30 : 90;
      p[1] = dark ? 60 : 140;
      p[2] = dark ? 120 : 220;
    }
  }
  return img;
}

bool LoadRgb(const std::string& path, RgbImage* out, std::string* error) {
  Raster raster;
  if (!LoadRaster(path, 24, &raster, error)) return false;
  *out = Blank(raster.width, raster.height, 0);
  // Goes row by row through Row(), as raster rows are padded to four bytes and stored blue first,
  // while RgbImage is unpadded and red first.
  for (int32_t y = 0; y < raster.height; ++y) {
    const uint8_t* s = raster.Row(y);
    for (int32_t x = 0; x < raster.width; ++x, s += 3) {
      uint8_t* d = PixelAt(*out, x, y);
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return true;
}

RgbImage ScaledToFit(const RgbImage& pic, int32_t max_width, int32_t max_height) {
  const double scale =
      std::min(1.0, std::min(static_cast<double>(max_width) / pic.width, static_cast<double>(max_height) / pic.height));
  // A very flat or narrow picture keeps at least one pixel: 1000 x 2 fitted to 100 x 100 scales by
  // 0.1 and becomes 100 x 1.
  const int32_t tw = std::max(1, static_cast<int32_t>(pic.width * scale));
  const int32_t th = std::max(1, static_cast<int32_t>(pic.height * scale));
  RgbImage thumb = Blank(tw, th, 0);
  // Box filter: each thumbnail pixel averages the source pixels it covers.
  for (int32_t ty = 0; ty < th; ++ty) {
    // Neighbouring ranges share their bounds, so no source row is missed or counted twice: 10 rows
    // into 4 gives 0-2, 2-5, 5-7 and 7-10, ends excluded. Each range holds at least one row, so n
    // below is not zero.
    const int32_t y0 = ty * pic.height / th, y1 = std::max(y0 + 1, (ty + 1) * pic.height / th);
    for (int32_t tx = 0; tx < tw; ++tx) {
      const int32_t x0 = tx * pic.width / tw, x1 = std::max(x0 + 1, (tx + 1) * pic.width / tw);
      uint32_t sum[3] = {0, 0, 0};
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3 + c];
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint8_t* d = PixelAt(thumb, tx, ty);
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(sum[c] / n);
    }
  }
  return thumb;
}

RgbImage ContactSheet(const std::vector<RgbImage>& pictures, int32_t columns, int32_t cell_width, int32_t cell_height) {
  const int32_t gap = 8, label = 16;
  const int32_t count = static_cast<int32_t>(pictures.size());
  // Rounds up, so 7 pictures in 3 columns take (7 + 2) / 3 = 3 rows; an empty list still gets one
  // blank row.
  const int32_t rows = std::max(1, (count + columns - 1) / columns);
  RgbImage sheet = Blank(gap + columns * (cell_width + gap), gap + rows * (cell_height + label + gap), 40);
  for (int32_t i = 0; i < count; ++i) {
    const RgbImage& pic = pictures[i];
    const int32_t cell_x = gap + (i % columns) * (cell_width + gap);
    const int32_t cell_y = gap + (i / columns) * (cell_height + label + gap);
    // Drawn before the size check, so a picture without pixels leaves an empty cell but keeps its
    // number. The digits are 10 pixels high and start 3 below the cell, within the 16 of the label
    // strip.
    DrawNumber(sheet, cell_x, cell_y + cell_height + 3, i + 1, 2);
    // ScaledToFit divides by both sizes.
    if (pic.width <= 0 || pic.height <= 0) continue;
    const RgbImage thumb = ScaledToFit(pic, cell_width, cell_height);
    // Splits the spare room evenly; the thumbnail is no larger than the cell, so the copy below
    // stays inside it.
    const int32_t ox = cell_x + (cell_width - thumb.width) / 2;
    const int32_t oy = cell_y + (cell_height - thumb.height) / 2;
    for (int32_t ty = 0; ty < thumb.height; ++ty)
      std::copy_n(&thumb.rgb[static_cast<size_t>(ty) * thumb.width * 3], static_cast<size_t>(thumb.width) * 3,
                  PixelAt(sheet, ox, oy + ty));
  }
  return sheet;
}

}  // namespace plughost
