// Pictures the gallery makes for itself: the masks, the fill and the
// background its tour needs beside the sample photograph, and the contact
// sheet that shows every result at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// A tightly packed RGB picture, top row first.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
};

// A soft radial weight: white in the middle fading to black at the corners,
// with the red, green and blue ramps at different radii so per-channel
// weighting shows as colour fringes.
RgbImage RadialWeights(int32_t width, int32_t height);
// A white five-pointed star on black (read at depth 1 it is an on/off mask).
RgbImage StarShape(int32_t width, int32_t height);
// Diagonal rainbow stripes, for a fill or a background picture.
RgbImage RainbowStripes(int32_t width, int32_t height);
// A checkerboard of two blues, for a background picture.
RgbImage Checkerboard(int32_t width, int32_t height, int32_t cell);

// Reads an image file to RGB, as LoadRaster reads it at depth 24.
bool LoadRgb(const std::string& path, RgbImage* out, std::string* error);

// The picture scaled down (never up) to fit maxWidth x maxHeight, keeping
// its proportions; each new pixel averages the pixels it covers.
RgbImage ScaledToFit(const RgbImage& picture, int32_t max_width, int32_t max_height);

// Lays the pictures out on a grid of cellWidth x cellHeight cells, each
// scaled to fit its cell keeping its proportions, on a dark background, with
// the picture's number (from 1, in order) under each cell.
RgbImage ContactSheet(const std::vector<RgbImage>& pictures, int32_t columns, int32_t cell_width, int32_t cell_height);

}  // namespace plughost
