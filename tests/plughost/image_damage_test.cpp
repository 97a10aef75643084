// Image files cut off or broken are refused with the reason, never decoded
// into a picture with zero-filled rows.
#include "tools/plughost/image_damage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/gif_bytes.h"
#include "tools/plughost/image_file.h"

namespace plughost {
namespace {

using test_support::ReadBytes;
using test_support::SmallGif;
using test_support::WriteBytes;

namespace fs = std::filesystem;

fs::path TempFile(const std::string& name) {
  return fs::temp_directory_path() / ("image-damage-" + std::to_string(getpid()) + "-" + name);
}

std::vector<uint8_t> Ramp(int32_t width, int32_t height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + i / 7);
  return rgb;
}

// A file the encoder wrote, read back.
std::vector<uint8_t> Encoded(bool (*write)(const std::string&, const uint8_t*, int32_t, int32_t, std::string*),
                             const std::string& name) {
  const fs::path path = TempFile(name);
  std::string error;
  EXPECT_TRUE(write(path.string(), Ramp(9, 7).data(), 9, 7, &error)) << error;
  std::vector<uint8_t> bytes = ReadBytes(path.string());
  fs::remove(path);
  return bytes;
}

// An uncompressed BMP: 40-byte header, `colors` table entries, zeroed rows.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, int32_t depth) {
  const uint32_t colors = depth <= 8 ? 1u << depth : 0;
  const uint32_t stride = static_cast<uint32_t>(PaddedStride(width, depth));
  const uint32_t off_bits = 54 + 4 * colors;
  std::vector<uint8_t> b(off_bits + stride * static_cast<uint32_t>(height), 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, off_bits, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, static_cast<uint32_t>(depth), 2);
  for (uint32_t i = 0; i < colors; ++i) put(54 + 4 * i, i * 0x010101u * (255 / (colors - 1)), 4);
  return b;
}

struct Fixture {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Fixture> Fixtures() {
  return {{"png", Encoded(WriteRgbPng, "f.png")},
          {"jpeg", Encoded(WriteRgbJpeg, "f.jpg")},
          {"bmp 24", Bmp(9, 7, 24)},
          {"bmp 1", Bmp(13, 3, 1)},
          {"bmp 8", Bmp(5, 4, 8)},
          {"gif", SmallGif()}};
}

TEST(ImageDamage, EveryCutOfACompleteFileIsRefused) {
  for (const Fixture& f : Fixtures()) {
    ASSERT_EQ(FindImageDamage(f.bytes), "") << f.name;
    const fs::path path = TempFile("whole");
    WriteBytes(path.string(), f.bytes);
    Raster raster;
    std::string error;
    EXPECT_TRUE(LoadRaster(path.string(), 32, &raster, &error)) << f.name << ": " << error;
    for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
      const std::vector<uint8_t> head(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(cut));
      const std::string damage = FindImageDamage(head);
      ASSERT_FALSE(damage.empty()) << f.name << " cut after " << cut << " of " << f.bytes.size() << " bytes";
    }
    // Loading a cut file fails with the reason rather than padding it.
    const std::vector<uint8_t> half(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(f.bytes.size() / 2));
    WriteBytes(path.string(), half);
    EXPECT_FALSE(LoadRaster(path.string(), 32, &raster, &error)) << f.name;
    EXPECT_EQ(error.rfind("truncated: ", 0), 0u) << f.name << ": " << error;
    fs::remove(path);
  }
}

TEST(ImageDamage, NamesWhatIsWrong) {
  std::vector<uint8_t> png = Encoded(WriteRgbPng, "c.png");
  png[png.size() - 20] ^= 0x40;  // inside the image data
  std::vector<uint8_t> gif = SmallGif();
  gif[19] = 0x99;  // where the extension begins
  std::vector<uint8_t> big_bmp = Bmp(5, 4, 32);
  big_bmp[18] = 0x00, big_bmp[19] = 0x10, big_bmp[22] = 0x00, big_bmp[23] = 0x10;  // 4096 x 4096
  big_bmp.resize(100);
  std::vector<uint8_t> odd_header = Bmp(5, 4, 24);
  odd_header[14] = 20;
  const struct {
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {png, "corrupt: the PNG chunk IDAT at byte 33 fails its CRC check"},
      {gif, "corrupt: the GIF has an unknown block 99 at byte 19"},
      {big_bmp, "truncated: a 4096 x 4096 BMP of 32 bits per pixel needs 67108918 bytes, the file has 100 bytes"},
      {odd_header, "corrupt: a BMP header of 20 bytes is no known kind"},
      {{}, "the file is empty"},
      {{'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 0, 0, 0}, "not a PNG, JPEG, BMP or GIF file"},
  };
  for (const auto& c : cases) EXPECT_EQ(FindImageDamage(c.bytes), c.message);
}

// Where the first marker segment of a kind (0xDA start of scan, 0xC0 a
// baseline frame) begins in a JPEG, walking the segments' lengths; 0 when
// none comes.
size_t SegmentOf(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size(); i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3])) {
    if (jpeg[i + 1] == marker) return i;
  }
  return 0;
}

// Writes the bytes to a file and reads it back: the reader must refuse it
// with an empty picture. Returns the reason.
std::string RefusalOf(const std::vector<uint8_t>& bytes, const std::string& name) {
  const fs::path path = TempFile(name);
  WriteBytes(path.string(), bytes);
  Raster raster;
  std::string error;
  EXPECT_FALSE(LoadRaster(path.string(), 32, &raster, &error)) << name;
  EXPECT_TRUE(raster.rows.empty()) << name;
  fs::remove(path);
  return error;
}

// A JPEG whose segments are whole but whose data is not: the decoder's
// complaint refuses it, where it would otherwise fill the rest with grey.
TEST(ImageDamage, CorruptJpegDataIsRefused) {
  const std::vector<uint8_t> jpeg = Encoded(WriteRgbJpeg, "d.jpg");
  const size_t header = SegmentOf(jpeg, 0xDA);
  ASSERT_GT(header, 0u);
  const size_t scan = header + 2 + ((jpeg[header + 2] << 8) | jpeg[header + 3]);  // the first byte of entropy-coded data
  std::vector<uint8_t> short_scan(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(scan) + 2);
  short_scan.insert(short_scan.end(), {0xFF, 0xD9});
  std::vector<uint8_t> stray = jpeg;
  stray.insert(stray.begin() + 2, {0x12, 0x34, 0x56});  // between the start-of-image marker and the next
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"scan ends early", short_scan, "cannot decode: Corrupt JPEG data: premature end of data segment"},
      {"stray bytes", stray, "cannot decode: Corrupt JPEG data: 3 extraneous bytes before marker 0x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindImageDamage(c.bytes), "") << c.name;  // the structure is sound
    const std::string error = RefusalOf(c.bytes, "corrupt.jpg");
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
  }
}

// A JPEG whose frame declares more pixels than the reader decodes is refused
// from its header, before the decoder allocates the picture.
TEST(ImageDamage, HugeJpegIsRefusedFromItsHeader) {
  std::vector<uint8_t> jpeg = Encoded(WriteRgbJpeg, "h.jpg");
  const size_t frame = SegmentOf(jpeg, 0xC0);
  ASSERT_GT(frame, 0u);
  ASSERT_LE(frame + 9, jpeg.size());
  jpeg[frame + 5] = 6000 >> 8, jpeg[frame + 6] = 6000 & 255;  // height
  jpeg[frame + 7] = 6000 >> 8, jpeg[frame + 8] = 6000 & 255;  // width
  EXPECT_EQ(RefusalOf(jpeg, "huge.jpg"), "image too large: 6000 x 6000 pixels");
}

// The CRC-32 of PNG chunks, bit by bit.
uint32_t ChunkCrc(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The same for a PNG whose header declares 6000 x 6000 (its CRC renewed, so
// that only the size is wrong).
TEST(ImageDamage, HugePngIsRefusedFromItsHeader) {
  std::vector<uint8_t> png = Encoded(WriteRgbPng, "h.png");
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  const auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) png[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  put(16, 6000);  // width
  put(20, 6000);  // height
  put(29, ChunkCrc(png.data() + 12, 17));
  EXPECT_EQ(RefusalOf(png, "huge.png"), "image too large: 6000 x 6000 pixels");
}

// A sound JPEG's colours come back in their places, within the lossy coding.
TEST(ImageDamage, JpegColoursDecodeInPlace) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {10, 128, 240});
  const fs::path path = TempFile("colour.jpg");
  std::string error;
  ASSERT_TRUE(WriteRgbJpeg(path.string(), rgb.data(), 16, 16, &error)) << error;
  Raster raster;
  ASSERT_TRUE(LoadRaster(path.string(), 32, &raster, &error)) << error;
  fs::remove(path);
  ASSERT_EQ(raster.width, 16);
  ASSERT_EQ(raster.height, 16);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const uint8_t* p = raster.Row(y) + 4 * x;  // blue, green, red, 0
      ASSERT_NEAR(p[0], 240, 3) << x << "," << y;
      ASSERT_NEAR(p[1], 128, 3) << x << "," << y;
      ASSERT_NEAR(p[2], 10, 3) << x << "," << y;
    }
  }
}

// A GIF's later frames and its transparency are left out, and the reader says
// so; transparent pixels come out black.
TEST(ImageDamage, GifFramesAndTransparencyAreSaid) {
  const fs::path path = TempFile("said.gif");
  auto load = [&](const std::vector<uint8_t>& bytes, Raster* raster) {
    WriteBytes(path.string(), bytes);
    std::string error;
    EXPECT_TRUE(LoadRaster(path.string(), 24, raster, &error)) << error;
  };
  const struct {
    int frames, transparent_index;
    std::string dropped;
  } cases[] = {
      {1, -1, ""},
      {3, -1, "has 3 frames; using the first"},
      {1, 1, "has a palette with transparency; its transparent pixels come out black"},
      {2, 1, "has 2 frames and a palette with transparency; using the first, whose transparent pixels come out black"},
  };
  Raster opaque;
  load(SmallGif(), &opaque);
  int white = 0;
  for (const auto& c : cases) {
    Raster raster;
    load(SmallGif(c.frames, c.transparent_index), &raster);
    EXPECT_EQ(raster.dropped, c.dropped) << c.frames << " frames, transparent " << c.transparent_index;
    ASSERT_EQ(raster.rows.size(), opaque.rows.size());
    for (int32_t y = 0; y < raster.height; ++y)
      for (int32_t x = 0; x < raster.width; ++x) {
        const uint8_t* was = opaque.Row(y) + 3 * x;
        const uint8_t* got = raster.Row(y) + 3 * x;
        const bool gone = c.transparent_index == 1 && was[0] == 255;
        white += was[0] == 255;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], gone ? 0 : was[i]) << x << "," << y;
      }
  }
  EXPECT_GT(white, 0) << "the image has no pixel of index 1 to make transparent";
  fs::remove(path);
}

}  // namespace
}  // namespace plughost
