#include "tools/plughost/image_file.h"

#include <jpeglib.h>  // after <cstdio>: it uses FILE and size_t

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "stb_image.h"
#include "stb_image_write.h"
#include "tools/plughost/byte_order.h"
#include "tools/plughost/image_damage.h"

namespace plughost {
namespace {

// More pixels than plughost decodes from a compressed file (32 Mpx).
constexpr int64_t kMaxDecodedPixels = int64_t{1} << 25;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  // A FILE, not a stream: a stream throws when the path names a directory.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t chunk[1 << 16];
  size_t got = 0;
  errno = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool failed = std::ferror(f) != 0;
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    *error = read_errno ? std::strerror(read_errno) : "read error";
    return false;
  }
  return true;
}

// Pixels lighter than mid-gray: luma (0.299, 0.587, 0.114) above 127.5.
bool LighterThanMidGray(uint8_t r, uint8_t g, uint8_t b) { return 2 * (299 * r + 587 * g + 114 * b) > 255 * 1000; }

uint8_t CubeIndex(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6));
}

std::vector<RGBQUAD> StandardColors(int32_t depth) {
  std::vector<RGBQUAD> colors;
  if (depth == 1) {
    colors.push_back({0, 0, 0, 0});
    colors.push_back({255, 255, 255, 0});
  } else if (depth == 8) {
    colors.resize(256);
    for (int i = 0; i < 256; ++i) {
      // Spread each field's bits over the whole byte so white is 255.
      const int r3 = (i >> 5) & 7, g3 = (i >> 2) & 7, b2 = i & 3;
      colors[i] = {static_cast<uint8_t>(b2 * 85), static_cast<uint8_t>(g3 * 255 / 7),
                   static_cast<uint8_t>(r3 * 255 / 7), 0};
    }
  }
  return colors;
}

// Converts tightly packed RGB (top row first) to a raster of `depth`.
Raster RasterFromRgb(const uint8_t* rgb, int32_t width, int32_t height, int32_t depth) {
  Raster r = BlankRaster(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = rgb + static_cast<size_t>(y) * width * 3;
    uint8_t* d = r.Row(y);
    for (int32_t x = 0; x < width; ++x, s += 3) {
      switch (depth) {
        case 32:
          d[4 * x] = s[2];
          d[4 * x + 1] = s[1];
          d[4 * x + 2] = s[0];
          d[4 * x + 3] = 0;
          break;
        case 24:
          d[3 * x] = s[2];
          d[3 * x + 1] = s[1];
          d[3 * x + 2] = s[0];
          break;
        case 8:
          d[x] = CubeIndex(s[0], s[1], s[2]);
          break;
        case 1:
          if (LighterThanMidGray(s[0], s[1], s[2])) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          break;
      }
    }
  }
  return r;
}

// An uncompressed BMP as stored in its file.
struct BmpLayout {
  int32_t width = 0;
  int32_t height = 0;  // rows, positive
  bool topDown = false;
  int32_t depth = 0;
  const uint8_t* rows = nullptr;  // first row in the file
  ptrdiff_t stride = 0;
  std::vector<RGBQUAD> colors;
};

// Parses the BMPs this reader takes exactly: BITMAPINFOHEADER or a later
// header, uncompressed at 1, 4, 8, 24 or 32 bits, or 32-bit bit fields in
// the usual B, G, R order. False sends the file to the general decoder.
bool ParseBmp(const std::vector<uint8_t>& f, BmpLayout* bmp) {
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t off_bits = LittleU32(&f[10]);
  const uint32_t info_size = LittleU32(&f[14]);
  if (info_size < 40 || 14 + static_cast<size_t>(info_size) > f.size()) return false;
  const int32_t width = static_cast<int32_t>(LittleU32(&f[18]));
  const int32_t height = static_cast<int32_t>(LittleU32(&f[22]));
  const int depth = LittleU16(&f[28]);
  const uint32_t compression = LittleU32(&f[30]);
  uint32_t colors_used = LittleU32(&f[46]);
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return false;
  size_t table_at = 14 + info_size;
  if (compression == 3) {
    if (depth != 32) return false;
    const size_t masks_at = info_size == 40 ? table_at : 14 + 40;
    if (masks_at + 12 > f.size()) return false;
    if (LittleU32(&f[masks_at]) != 0xFF0000 || LittleU32(&f[masks_at + 4]) != 0xFF00 ||
        LittleU32(&f[masks_at + 8]) != 0xFF)
      return false;
    if (info_size == 40) table_at += 12;
  } else if (compression != 0) {
    return false;
  }
  bmp->width = width;
  bmp->height = height < 0 ? -height : height;
  bmp->topDown = height < 0;
  bmp->depth = depth;
  bmp->stride = PaddedStride(width, depth);
  if (depth <= 8) {
    const uint32_t full = 1u << depth;
    if (colors_used == 0 || colors_used > full) colors_used = full;
    if (table_at + 4 * static_cast<size_t>(colors_used) > f.size()) return false;
    for (uint32_t i = 0; i < colors_used; ++i) {
      const uint8_t* c = &f[table_at + 4 * i];
      bmp->colors.push_back({c[0], c[1], c[2], c[3]});
    }
  }
  const size_t need = static_cast<size_t>(bmp->stride) * static_cast<size_t>(bmp->height);
  if (off_bits > f.size() || f.size() - off_bits < need) return false;
  bmp->rows = f.data() + off_bits;
  return true;
}

const uint8_t* BmpImageRow(const BmpLayout& bmp, int32_t y) {
  const int32_t stored = bmp.topDown ? y : bmp.height - 1 - y;
  return bmp.rows + stored * bmp.stride;
}

// True when a 1-bit file's table is the one 1-bit pictures get (black, then
// white), so its bits already mean what the light-pixel rule makes them.
bool BlackThenWhite(const std::vector<RGBQUAD>& colors) {
  auto is = [](const RGBQUAD& c, uint8_t v) { return c.rgbRed == v && c.rgbGreen == v && c.rgbBlue == v; };
  return !colors.empty() && is(colors[0], 0) && (colors.size() < 2 || is(colors[1], 255));
}

// libjpeg reports a fault through error_exit, which must not return: it jumps
// back to DecodeJpeg. Warnings (corrupt data, a premature end) are faults too,
// as the decoder would otherwise fill what it could not read with grey.
struct JpegErrorTrap {
  jpeg_error_mgr mgr;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  cinfo->err->format_message(cinfo, trap->message);
  std::longjmp(trap->back, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) JpegErrorExit(cinfo);  // trace messages (level >= 0) are dropped
}

// The same rounded product as stb's, so Adobe CMYK files keep their colours.
uint8_t ScaleByInk(unsigned v, unsigned k) {
  const unsigned t = v * k + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Decodes a JPEG into tightly packed RGB rows, refusing one over the size cap
// from its header alone. Holds nothing with a destructor between the setjmp
// and the jumps back to it; *rgb is the caller's.
bool DecodeJpeg(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rgb, int32_t* width, int32_t* height,
                std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = JpegErrorExit;
  trap.mgr.emit_message = JpegEmitMessage;
  if (setjmp(trap.back)) {
    jpeg_destroy_decompress(&cinfo);
    rgb->clear();
    *error = std::string("cannot decode: ") + trap.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const int64_t w = cinfo.image_width, h = cinfo.image_height;
  if (w * h > kMaxDecodedPixels) {
    jpeg_destroy_decompress(&cinfo);
    *error = "image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(w) * cinfo.output_components;
  rgb->resize(row_bytes * static_cast<size_t>(h));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb->data() + row_bytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) {  // Adobe stores the inks inverted: each channel times K is the colour
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint8_t* d = rgb->data();
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      const uint8_t* s = rgb->data() + i * 4;
      const unsigned c = s[0], m = s[1], y = s[2], k = s[3];
      d[0] = ScaleByInk(c, k);
      d[1] = ScaleByInk(m, k);
      d[2] = ScaleByInk(y, k);
    }
    rgb->resize(pixels * 3);
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

Raster RasterFromBmpExact(const BmpLayout& bmp) {
  Raster r;
  r.width = bmp.width;
  r.height = bmp.height;
  r.depth = bmp.depth;
  r.stride = bmp.stride;
  r.rows.resize(static_cast<size_t>(r.stride) * r.height);
  for (int32_t y = 0; y < r.height; ++y) std::memcpy(r.Row(y), BmpImageRow(bmp, y), r.stride);
  r.colors = bmp.colors;
  if (r.depth == 1) {
    // A one-entry table still needs its second (set-bit) colour.
    while (r.colors.size() < 2) r.colors.push_back({255, 255, 255, 0});
  }
  return r;
}

std::vector<uint8_t> BmpToRgb(const BmpLayout& bmp) {
  std::vector<uint8_t> rgb(static_cast<size_t>(bmp.width) * bmp.height * 3);
  uint8_t* d = rgb.data();
  for (int32_t y = 0; y < bmp.height; ++y) {
    const uint8_t* s = BmpImageRow(bmp, y);
    for (int32_t x = 0; x < bmp.width; ++x, d += 3) {
      RGBQUAD c{0, 0, 0, 0};
      if (bmp.depth >= 24) {
        const uint8_t* p = s + x * (bmp.depth / 8);
        c = {p[0], p[1], p[2], 0};
      } else {
        const int bits = bmp.depth;
        const int bit_pos = x * bits;
        const unsigned index = (s[bit_pos >> 3] >> (8 - bits - (bit_pos & 7))) & ((1u << bits) - 1);
        if (index < bmp.colors.size()) c = bmp.colors[index];
      }
      d[0] = c.rgbRed;
      d[1] = c.rgbGreen;
      d[2] = c.rgbBlue;
    }
  }
  return rgb;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  const bool closed = std::fclose(f) == 0;
  if (written != bytes.size() || !closed) {
    *error = "write error";
    return false;
  }
  return true;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

ptrdiff_t PaddedStride(int32_t width, int32_t depth) { return ((static_cast<ptrdiff_t>(width) * depth + 31) / 32) * 4; }

Raster BlankRaster(int32_t width, int32_t height, int32_t depth) {
  Raster r;
  r.width = width;
  r.height = height;
  r.depth = depth;
  r.stride = PaddedStride(width, depth);
  r.rows.assign(static_cast<size_t>(r.stride) * height, 0);
  r.colors = StandardColors(depth);
  return r;
}

bool SplitDepthSuffix(const std::string& argument, std::string* path, int32_t* depth) {
  const size_t at = argument.rfind('@');
  *depth = 0;
  *path = argument;
  if (at == std::string::npos) return true;
  const std::string suffix = argument.substr(at + 1);
  *path = argument.substr(0, at);
  for (int32_t d : {1, 8, 24, 32}) {
    if (suffix == std::to_string(d)) {
      *depth = d;
      return true;
    }
  }
  std::error_code ec;
  *path = argument;
  return std::filesystem::is_regular_file(argument, ec);
}

bool LoadRaster(const std::string& path, int32_t depth, Raster* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  // The decoder below would fill a cut-off file's missing rows with zeros.
  if (const std::string damage = FindImageDamage(bytes); !damage.empty()) {
    *error = damage;
    return false;
  }
  BmpLayout bmp;
  if (ParseBmp(bytes, &bmp)) {
    if (bmp.depth == depth && (depth != 1 || BlackThenWhite(bmp.colors))) {
      *out = RasterFromBmpExact(bmp);
    } else {
      const std::vector<uint8_t> rgb = BmpToRgb(bmp);
      *out = RasterFromRgb(rgb.data(), bmp.width, bmp.height, depth);
    }
    return true;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    if (!DecodeJpeg(bytes, &rgb, &w, &h, error)) return false;
    *out = RasterFromRgb(rgb.data(), w, h, depth);
    return true;
  }
  // The decoder allocates the whole picture before it reads the pixels, so a
  // small file could otherwise ask for gigabytes. Its size query gives a
  // top-down BMP's height negative, as stored.
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) &&
      std::llabs(static_cast<int64_t>(w)) * std::llabs(static_cast<int64_t>(h)) > kMaxDecodedPixels) {
    *error = "image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    return false;
  }
  stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
  if (!rgb) {
    *error = std::string("cannot decode: ") + stbi_failure_reason();
    return false;
  }
  if (w < 1 || h < 1) {  // the decoder takes a BMP of no rows or columns
    stbi_image_free(rgb);
    *error = "image has no pixels";
    return false;
  }
  *out = RasterFromRgb(rgb, w, h, depth);
  stbi_image_free(rgb);
  return true;
}

void CopyRasterToRows(const Raster& src, const simhost::StoredRows& dst) {
  const size_t n = static_cast<size_t>(std::min(src.stride, dst.stride));
  for (int32_t y = 0; y < src.height; ++y) {
    const int32_t stored = dst.topDown ? y : src.height - 1 - y;
    std::memcpy(dst.rows + stored * dst.stride, src.Row(y), n);
  }
}

std::vector<uint8_t> RowsToRgb(const simhost::StoredRows& rows) {
  std::vector<uint8_t> rgb(static_cast<size_t>(rows.width) * rows.height * 3);
  uint8_t* d = rgb.data();
  for (int32_t y = 0; y < rows.height; ++y) {
    const int32_t stored = rows.topDown ? y : rows.height - 1 - y;
    const uint8_t* s = rows.rows + stored * rows.stride;
    for (int32_t x = 0; x < rows.width; ++x, d += 3) {
      if (rows.depth == 32 || rows.depth == 24) {
        const uint8_t* p = s + x * (rows.depth / 8);
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        continue;
      }
      unsigned index = 0;
      if (rows.depth == 8)
        index = s[x];
      else if (rows.depth == 1)
        index = (s[x >> 3] >> (7 - (x & 7))) & 1;
      if (rows.colors && static_cast<int32_t>(index) < rows.colorCount) {
        d[0] = rows.colors[index].rgbRed;
        d[1] = rows.colors[index].rgbGreen;
        d[2] = rows.colors[index].rgbBlue;
      } else {
        // No table: show indices as gray levels.
        const uint8_t v = rows.depth == 1 ? static_cast<uint8_t>(index * 255) : static_cast<uint8_t>(index);
        d[0] = d[1] = d[2] = v;
      }
    }
  }
  return rgb;
}

bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string* error) {
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb, width * 3)) {
    *error = errno ? std::strerror(errno) : "cannot write PNG";
    return false;
  }
  return true;
}

bool WriteRgbJpeg(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string* error) {
  errno = 0;
  if (!stbi_write_jpg(path.c_str(), width, height, 3, rgb, 85)) {
    *error = errno ? std::strerror(errno) : "cannot write JPEG";
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const simhost::StoredRows& rows, std::string* error) {
  if (rows.width <= 0 || rows.height <= 0) {
    *error = "picture has no pixels";
    return false;
  }
  const std::vector<uint8_t> rgb = RowsToRgb(rows);
  errno = 0;
  return WriteRgbPng(path, rgb.data(), rows.width, rows.height, error);
}

bool WriteBmp(const std::string& path, const BITMAPINFOHEADER& header, const simhost::StoredRows& rows,
              std::string* error) {
  const uint32_t table_bytes = 4u * static_cast<uint32_t>(rows.colorCount);
  const uint32_t row_bytes = static_cast<uint32_t>(rows.stride) * static_cast<uint32_t>(rows.height);
  const uint32_t off_bits = 14 + sizeof(BITMAPINFOHEADER) + table_bytes;
  std::vector<uint8_t> out;
  out.reserve(off_bits + row_bytes);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, off_bits + row_bytes);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU32(out, off_bits);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), h, h + sizeof header);
  for (int32_t i = 0; i < rows.colorCount; ++i) {
    const RGBQUAD& c = rows.colors[i];
    out.insert(out.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved});
  }
  out.insert(out.end(), rows.rows, rows.rows + row_bytes);
  return WriteAll(path, out, error);
}

}  // namespace plughost
