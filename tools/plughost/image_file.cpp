#include "tools/plughost/image_file.h"

#include <sys/stat.h>

#include <png.h>
#include <zlib.h>  // the compression strategy

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include <jpeglib.h>  // after <cstdio>: it uses FILE and size_t

#include "stb_image.h"
#include "stb_image_write.h"
#include "tools/plughost/byte_order.h"
#include "tools/plughost/image_damage.h"
#include "tools/plughost/output_file.h"

namespace plughost {

namespace {

// More pixels than plughost decodes from a compressed file (32 Mpx).
constexpr int64_t kMaxDecodedPixels = int64_t{1} << 25;

// False, with the reason, for a picture over the size cap. A top-down BMP's
// height comes negative, as stored.
bool WithinPixelCap(int64_t width, int64_t height, std::string* error) {
  if (std::llabs(width) * std::llabs(height) <= kMaxDecodedPixels) return true;
  *error = "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  return false;
}

// Resizes, or false when the memory is not there: the buffer of a decoder
// that jumps out on errors, which must free its own state before the file
// is refused.
bool TryResize(std::vector<uint8_t>* v, size_t size) {
  try {
    v->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A file larger than this holds no image within the size cap in any format
// read here: the widest pixel stored is a 16-bit RGBA PNG's 8 bytes, plus a
// filter byte a row (at most one a pixel), uncompressed, and a mebibyte for
// the headers and whatever metadata rides along.
constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(kMaxDecodedPixels) * 9 + (uint64_t{1} << 20);

#if defined(_WIN32)
using FileStatus = struct _stat64;
int StatusOf(const std::string& path, FileStatus* st) { return _stat64(path.c_str(), st); }
#else
using FileStatus = struct stat;
int StatusOf(const std::string& path, FileStatus* st) { return stat(path.c_str(), st); }
#endif

// Reads a regular file of at most kMaxFileBytes. What it is and how large are
// asked before it is opened, so a FIFO, a device or a huge (even sparse) file
// costs neither a wait nor memory.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  FileStatus st;
  if (StatusOf(path, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxFileBytes) {
    *error = "file too large: " + std::to_string(size) + " bytes, more than any image of at most " +
             std::to_string(kMaxDecodedPixels) + " pixels needs (" + std::to_string(kMaxFileBytes) + ")";
    return false;
  }
  // A FILE, not a stream: a stream throws when the path names a directory.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  errno = 0;
  const size_t got = std::fread(bytes->data(), 1, bytes->size(), f);
  // The size as asked, not more: a file that grew since is read no further.
  const bool failed = std::ferror(f) != 0;
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    *error = read_errno ? std::strerror(read_errno) : "read error";
    return false;
  }
  bytes->resize(got);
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
  if (!WithinPixelCap(w, h, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(w) * cinfo.output_components;
  if (!TryResize(rgb, row_bytes * static_cast<size_t>(h))) {
    jpeg_destroy_decompress(&cinfo);
    *error = "out of memory";
    return false;
  }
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

// The transparency plughost drops, as named to the user.
const char* const kAlphaChannel = "an alpha channel";
const char* const kPaletteTransparency = "a palette with transparency";
const char* const kTransparentColour = "a transparent colour";

// What reading left out, said after the file's name. libpng gives the
// colours of transparent pixels; stb gives a GIF's transparent pixels as
// black (its first frame starts from zeros and draws only opaque pixels).
std::string PngDroppedNote(const char* transparency) {
  return transparency ? std::string("has ") + transparency + "; using the colours without it" : "";
}
std::string GifDroppedNote(const GifContents& gif) {
  const std::string frames = std::to_string(gif.images) + " frames";
  if (gif.images > 1 && gif.firstTransparent)
    return "has " + frames + " and " + kPaletteTransparency + "; using the first, whose transparent pixels come out black";
  if (gif.images > 1) return "has " + frames + "; using the first";
  if (gif.firstTransparent) return std::string("has ") + kPaletteTransparency + "; its transparent pixels come out black";
  return "";
}

// libpng reports a fault through its error function, which must not return:
// it jumps back to DecodePng with the message kept here. Warnings (a damaged
// ancillary chunk, which libpng skips) leave the picture as it is.
struct PngTrap {
  char message[256] = "unknown error";
  const uint8_t* at = nullptr;  // the bytes not yet read
  size_t left = 0;
};

void PngError(png_structp png, png_const_charp message) {
  PngTrap* trap = static_cast<PngTrap*>(png_get_error_ptr(png));
  std::snprintf(trap->message, sizeof trap->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t size) {
  PngTrap* trap = static_cast<PngTrap*>(png_get_error_ptr(png));
  if (size > trap->left) png_error(png, "the file ends inside the image");
  std::memcpy(data, trap->at, size);
  trap->at += size;
  trap->left -= size;
}

void PngWrite(png_structp png, png_bytep data, size_t size) {
  static_cast<ReplacingFile*>(png_get_io_ptr(png))->Write(data, size);
}

void PngFlush(png_structp) {}  // the file is flushed once, when it is committed

// One fixed filter (each row less the row above) and zlib's run-length
// matching: on a 4000 x 3000 photograph 4-5 times as fast as stb's writer,
// with a file 30% smaller. libpng's defaults (a filter chosen per row, zlib
// level 6) took six times as long as this for a file 12% smaller.
constexpr int kPngFilter = PNG_FILTER_UP;
constexpr int kPngCompressionLevel = 1;
constexpr int kPngStrategy = Z_RLE;

// Decodes a PNG into tightly packed RGB rows as the earlier decoder gave them:
// 16-bit samples keep their high byte, low-depth gray is scaled to 0..255,
// a palette is looked up, and alpha (channel or tRNS) is dropped without
// compositing. A picture over the size cap is refused from its header. Holds
// nothing with a destructor between the setjmp and the jumps back to it.
bool DecodePng(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rgb, int32_t* width, int32_t* height,
               const char** transparency, std::string* error) {
  PngTrap trap;
  trap.at = bytes.data();
  trap.left = bytes.size();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &trap, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    rgb->clear();
    *error = std::string("cannot decode: ") + trap.message;
    return false;
  }
  png_set_read_fn(png, nullptr, PngRead);
  png_read_info(png, info);
  const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!WithinPixelCap(w, h, error)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const png_byte color_type = png_get_color_type(png, info);
  if (color_type & PNG_COLOR_MASK_ALPHA)
    *transparency = kAlphaChannel;
  else if (png_get_valid(png, info, PNG_INFO_tRNS))
    *transparency = color_type == PNG_COLOR_TYPE_PALETTE ? kPaletteTransparency : kTransparentColour;
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = static_cast<size_t>(w) * 3;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "not 8-bit RGB after conversion");
  if (!TryResize(rgb, row_bytes * static_cast<size_t>(h))) png_error(png, "out of memory");
  // Each pass fills in its pixels of the same whole-picture rows.
  for (int pass = 0; pass < passes; ++pass)
    for (int64_t y = 0; y < h; ++y) png_read_row(png, rgb->data() + row_bytes * static_cast<size_t>(y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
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

// stb's JPEG encoder hands its bytes to this; a failed write is kept by the file.
void WriteToReplacingFile(void* file, void* data, int size) {
  static_cast<ReplacingFile*>(file)->Write(data, static_cast<size_t>(size));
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

namespace {

bool DecodeFile(const std::vector<uint8_t>& bytes, int32_t depth, Raster* out, std::string* error) {
  // The decoders below would fill a cut-off file's missing rows with zeros.
  if (const std::string damage = FindImageDamage(bytes); !damage.empty()) {
    *error = damage;
    return false;
  }
  BmpLayout bmp;
  if (ParseBmp(bytes, &bmp)) {
    if (!WithinPixelCap(bmp.width, bmp.height, error)) return false;
    if (bmp.depth == depth && (depth != 1 || BlackThenWhite(bmp.colors))) {
      *out = RasterFromBmpExact(bmp);
    } else {
      const std::vector<uint8_t> rgb = BmpToRgb(bmp);
      *out = RasterFromRgb(rgb.data(), bmp.width, bmp.height, depth);
    }
    return true;
  }
  const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
  const bool png = bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
  if (jpeg || png) {
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    const char* transparency = nullptr;
    if (png && !DecodePng(bytes, &rgb, &w, &h, &transparency, error)) return false;
    if (jpeg && !DecodeJpeg(bytes, &rgb, &w, &h, error)) return false;
    *out = RasterFromRgb(rgb.data(), w, h, depth);
    out->dropped = PngDroppedNote(transparency);
    return true;
  }
  // The decoder allocates the whole picture before it reads the pixels, so a
  // small file could otherwise ask for gigabytes.
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) &&
      !WithinPixelCap(w, h, error))
    return false;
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
  const std::unique_ptr<stbi_uc, void (*)(void*)> owned(rgb, stbi_image_free);
  *out = RasterFromRgb(rgb, w, h, depth);
  out->dropped = GifDroppedNote(ReadGifContents(bytes));  // (the BMPs stb reads here are not looked at)
  return true;
}

}  // namespace

bool LoadRaster(const std::string& path, int32_t depth, Raster* out, std::string* error) {
  try {
    std::vector<uint8_t> bytes;
    Raster raster;
    if (!ReadWholeFile(path, &bytes, error) || !DecodeFile(bytes, depth, &raster, error)) return false;
    *out = std::move(raster);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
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
  ReplacingFile file(path);
  PngTrap trap;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &trap, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    file.Fail(std::string("cannot encode PNG: ") + trap.message);
    return file.Commit(error);
  }
  png_set_write_fn(png, &file, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
  png_set_compression_strategy(png, kPngStrategy);
  png_set_compression_buffer_size(png, 1 << 16);  // IDAT chunks of 64 KB
  png_write_info(png, info);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int32_t y = 0; y < height; ++y) png_write_row(png, rgb + row_bytes * static_cast<size_t>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file.Commit(error);
}

bool WriteRgbJpeg(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, std::string* error) {
  ReplacingFile file(path);
  if (!stbi_write_jpg_to_func(WriteToReplacingFile, &file, width, height, 3, rgb, 85)) file.Fail("cannot encode JPEG");
  return file.Commit(error);
}

bool WritePng(const std::string& path, const simhost::StoredRows& rows, std::string* error) {
  if (rows.width <= 0 || rows.height <= 0) {
    *error = "picture has no pixels";
    return false;
  }
  const std::vector<uint8_t> rgb = RowsToRgb(rows);
  return WriteRgbPng(path, rgb.data(), rows.width, rows.height, error);
}

bool WriteBmp(const std::string& path, const BITMAPINFOHEADER& header, const simhost::StoredRows& rows,
              std::string* error) {
  const uint32_t table_bytes = 4u * static_cast<uint32_t>(rows.colorCount);
  const uint32_t row_bytes = static_cast<uint32_t>(rows.stride) * static_cast<uint32_t>(rows.height);
  const uint32_t off_bits = 14 + sizeof(BITMAPINFOHEADER) + table_bytes;
  uint8_t file_header[14] = {'B', 'M'};
  PutLittleU32(file_header + 2, off_bits + row_bytes);
  PutLittleU32(file_header + 10, off_bits);
  ReplacingFile file(path);
  file.Write(file_header, sizeof file_header);
  file.Write(&header, sizeof header);
  for (int32_t i = 0; i < rows.colorCount; ++i) {
    const RGBQUAD& c = rows.colors[i];
    const uint8_t entry[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved};
    file.Write(entry, sizeof entry);
  }
  file.Write(rows.rows, row_bytes);
  return file.Commit(error);
}

}  // namespace plughost
