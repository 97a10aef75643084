// Image files in and out of plughost: decoding PNG, JPEG, BMP and GIF into a
// device-independent raster of a chosen depth, and writing a picture's rows
// back out as an RGB PNG or as its packed bitmap, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/stored_rows.h"
#include "platform/win32_surface.h"

namespace plughost {

// Pixels in DIB row layout (32: B,G,R,fourth byte; 24: B,G,R; 8: index;
// 1: index bits, most significant first), top image row first, each row
// padded to a multiple of four bytes.
struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  ptrdiff_t stride = 0;
  std::vector<uint8_t> rows;
  std::vector<RGBQUAD> colors;  // depth 1 and 8 only
  // What reading the file left out, as said after its name ("has 3 frames;
  // using the first"), or empty.
  std::string dropped;

  uint8_t* Row(int32_t y) { return rows.data() + y * stride; }
  const uint8_t* Row(int32_t y) const { return rows.data() + y * stride; }
};

// Bytes of one row of `width` pixels at `depth`, padded to four bytes.
ptrdiff_t PaddedStride(int32_t width, int32_t depth);

// A fresh raster of the given shape, zero-filled, with the standard colour
// table for its depth (1: black then white; 8: the 3-3-2 colour cube).
Raster BlankRaster(int32_t width, int32_t height, int32_t depth);

// Splits "photo.png@24" into the path and the depth (0 when no suffix).
// An '@' followed by anything but 1, 8, 24 or 32 is part of the name when the
// whole argument names an existing file ("photo@2x.png"); otherwise false.
bool SplitDepthSuffix(const std::string& argument, std::string* path, int32_t* depth);

// Reads an image file into a raster of `depth` (1, 8, 24 or 32).
// An uncompressed BMP whose own depth is `depth` is taken byte for byte: its
// rows (padding and the fourth byte included) and its colour table (at depth
// 1 only when that table is black, then white). Anything
// else is decoded to RGB and converted: 32 gets a fourth byte of 0, 8 the
// 3-3-2 colour cube, 1 sets the bit (index 1, white) for pixels lighter than
// mid-gray. Alpha (a channel, or a palette's or colour's transparency) is
// dropped and a GIF's frames after the first are left out: `dropped` says
// which. A file that is cut off or corrupt (FindImageDamage) is refused.
// On failure `error` gets the reason.
bool LoadRaster(const std::string& path, int32_t depth, Raster* out, std::string* error);

// Copies a raster into stored rows of the same shape, in image order,
// min(stride) bytes per row so padding travels where it fits.
void CopyRasterToRows(const Raster& src, const simhost::StoredRows& dst);

// Decodes stored rows into 8-bit RGB, top row first, three bytes a pixel:
// the fourth byte of 32-bit pixels is dropped, indexed pixels go through the
// colour table.
std::vector<uint8_t> RowsToRgb(const simhost::StoredRows& rows);

// Writes the rows as an RGB PNG.
bool WritePng(const std::string& path, const simhost::StoredRows& rows, std::string* error);
// Writes an RGB buffer (top row first, tightly packed) as a PNG.
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string* error);

// Writes an RGB buffer (top row first, tightly packed) as a JPEG of quality 85.
bool WriteRgbJpeg(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string* error);

// Writes the packed bitmap exactly: a file header, `header` as given, the
// colour table, then stride × height bytes of rows in stored order.
bool WriteBmp(const std::string& path, const BITMAPINFOHEADER& header, const simhost::StoredRows& rows,
              std::string* error);

}  // namespace plughost
