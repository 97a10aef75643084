// Pictures as the host keeps them and hands them over: layouts of both
// storages, building from a packed bitmap, drawing with depth conversion,
// and the field offsets of Rect and Point.
#include <cmath>
#include <cstring>
#include <limits>

#include "host_fixture.h"

using simhost::Storage;

namespace {

// Bits are rounded up to whole bytes, then to a multiple of four. Width 9 at depth 1 gives 2
// bytes, then 4; width 5 at depth 24 gives 15, then 16.
size_t AlignedRowBytes(int32_t width, int32_t depth) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8 + 3) & ~size_t{3};
}

// Takes y counted from the top of the image, while host.Row counts in memory order. In a bottom-up
// picture of height 3, image row 0 is memory row 2.
uint8_t* ImageRow(simhost::Host& host, HostObject pic, int32_t y) {
  const simhost::PictureInfo info = host.Info(pic);
  return host.Row(pic, info.topDown ? y : info.height - 1 - y);
}

struct Layout {
  int32_t width, height, depth;
  Storage storage;
  bool topDown;
  // Bytes added after the aligned row, so a stride need not be a multiple of four: 5 pixels at
  // depth 24 with 3 extra give 16 + 3 = 19.
  uint32_t extra;
};

const Layout kLayouts[] = {
    {5, 3, 24, Storage::Memory, false, 0}, {5, 3, 24, Storage::Memory, true, 3},  {9, 2, 1, Storage::Memory, false, 0},
    {9, 2, 1, Storage::Section, true, 0},  {3, 4, 8, Storage::Memory, true, 1},   {3, 4, 8, Storage::Section, false, 0},
    {7, 2, 32, Storage::Section, true, 4}, {7, 2, 32, Storage::Memory, false, 0},
};

}  // namespace

TEST_F(HostTest, PictureLayoutsAsThePluginsReadThem) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << l.width << "x" << l.height << "x" << l.depth
                                      << (l.storage == Storage::Section ? " section" : " memory")
                                      << (l.topDown ? " top-down" : " bottom-up") << " +" << l.extra);
    HostObject pic =
        host.MakePicture(l.width, l.height, l.depth,
                         {.storage = l.storage, .topDown = l.topDown, .extraRowBytes = l.extra, .fill = 0xC3});
    const simhost::PictureInfo info = host.Info(pic);
    // The system chooses the stride and row order of its own sections.
    const bool as_asked = l.storage == Storage::Memory || kNativePlatformCalls;
    // The 7-pixel, 32-bit section asks for 28 + 4 = 32 bytes a row; where the system makes the
    // section, the extra 4 are not expected.
    EXPECT_EQ(info.stride, static_cast<ptrdiff_t>(AlignedRowBytes(l.width, l.depth) + (as_asked ? l.extra : 0)));
    if (as_asked) {
      EXPECT_EQ(info.topDown, l.topDown);
    }
    ASSERT_NE(info.header, nullptr);
    EXPECT_EQ(info.header->biSize, 40u);
    EXPECT_EQ(info.header->biWidth, l.width);
    // A negative biHeight marks a top-down bitmap. The sign is compared with the order the host
    // reports, because a system section may not have the order asked for.
    EXPECT_EQ(info.header->biHeight, info.topDown ? -l.height : l.height);
    EXPECT_EQ(info.header->biBitCount, l.depth);
    // The image size includes padding and extra bytes, so dividing it by the height gives the
    // stride back: 19 * 3 = 57, and 57 / 3 = 19.
    EXPECT_EQ(info.header->biSizeImage, static_cast<DWORD>(info.stride * l.height));
    // The fill must reach the whole stride, padding included, not just the pixels.
    for (int32_t r = 0; r < l.height; ++r)
      for (ptrdiff_t i = 0; i < info.stride; ++i) ASSERT_EQ(host.Row(pic, r)[i], 0xC3) << r << "," << i;

    const int expected_colors = l.depth == 1 ? 2 : l.depth == 8 ? 256 : 0;
    ASSERT_EQ(info.colorCount, expected_colors);
    if (l.depth == 1) {
      // The sum is 0 only if all three channels are 0, and the AND below is 255 only if all three
      // are 255: entry 0 is black, entry 1 white.
      EXPECT_EQ(info.colors[0].rgbRed + info.colors[0].rgbGreen + info.colors[0].rgbBlue, 0);
      EXPECT_EQ(info.colors[1].rgbRed & info.colors[1].rgbGreen & info.colors[1].rgbBlue, 255);
    }
    if (l.depth == 8) {
      for (int i : {0, 77, 255}) EXPECT_EQ(info.colors[i].rgbGreen, i);
    }

    // What a plug-in finds through the description and the platform calls.
    host.BeginCall();
    const PictureDescription d = LockDescription(pic);
    if (l.storage == Storage::Memory) {
      // A memory picture is one packed block: a 40-byte header, 4 bytes per colour, then the rows.
      // They start at byte 40 for depth 24, 48 for depth 1 and 1064 for depth 8.
      auto* block = static_cast<uint8_t*>(GlobalLock(HandleFromStorage(d.storageHandle)));
      EXPECT_EQ(block, reinterpret_cast<uint8_t*>(info.header));
      EXPECT_EQ(info.rows, block + 40 + 4 * expected_colors);
      GlobalUnlock(HandleFromStorage(d.storageHandle));
    } else {
      DIBSECTION ds{};
      // GetObjectA returns the full DIBSECTION size only for a section; for an ordinary bitmap it
      // fills just the smaller BITMAP part.
      ASSERT_EQ(GetObjectA(HandleFromStorage(d.storageHandle), sizeof ds, &ds), static_cast<int>(sizeof ds));
      EXPECT_EQ(ds.dsBm.bmBits, info.rows);
      EXPECT_EQ(ds.dsBmih.biHeight, info.header->biHeight);
      // DIBSECTION is read the way a plug-in would: the stride is worked out from the image size
      // and the height.
      EXPECT_EQ(ds.dsBmih.biSizeImage / static_cast<DWORD>(l.height), static_cast<DWORD>(info.stride));
    }
    UnlockDescription(pic);
    EXPECT_EQ(host.EndCall(nullptr), "");
  }
}

// The locked block of a memory picture is already a packed bitmap, so it serves directly as input.
// The settings decide the storage and row order of the result, independently of the source.
TEST_F(HostTest, BuildPictureFromDIBCopiesTheImage) {
  struct Case {
    int32_t width, height, depth;
    bool srcTopDown;
    uint32_t srcExtra;
    Storage builtStorage;
    bool builtTopDown;
  };
  for (const Case c : {Case{3, 4, 8, true, 2, Storage::Section, false}, Case{11, 3, 1, false, 0, Storage::Memory, true},
                       Case{5, 2, 32, false, 4, Storage::Memory, false}}) {
    simhost::Settings s;
    s.storage = c.builtStorage;
    s.topDown = c.builtTopDown;
    // No source byte written below reaches 0xEE (238); the largest is 127, from row 3, byte 2 of
    // the 8-bit case. A byte the build failed to copy therefore shows in the comparison.
    s.fillByte = 0xEE;
    Restart(s);
    std::vector<RGBQUAD> colors;
    // RGBQUAD starts with blue, so entry 15 is blue 15, green 30, red 45. Swapped channels would
    // fail the check on red below.
    for (int i = 0; i < 16; ++i) colors.push_back(RGBQUAD{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
    HostObject src = host.MakePicture(c.width, c.height, c.depth,
                                      {.storage = Storage::Memory,
                                       .topDown = c.srcTopDown,
                                       .extraRowBytes = c.srcExtra,
                                       .colors = c.depth == 8 ? colors : std::vector<RGBQUAD>{}});
    // Padding is left out, since source and result may differ in stride. At depth 1, 11 pixels
    // take 2 bytes, and the 5 unused bits of the second are compared too.
    const size_t row_bytes = (static_cast<size_t>(c.width) * c.depth + 7) / 8;
    // Each row starts 40 higher than the one above, so a flipped or shifted image cannot compare
    // equal: row 1, byte 2 holds 40 + 6 + 1 = 47.
    for (int32_t y = 0; y < c.height; ++y)
      for (size_t i = 0; i < row_bytes; ++i) ImageRow(host, src, y)[i] = static_cast<uint8_t>(y * 40 + i * 3 + 1);

    host.BeginCall();
    const PictureDescription d = LockDescription(src);
    void* packed = GlobalLock(HandleFromStorage(d.storageHandle));
    // The build must happen while the block is locked; the host reports a pointer whose block is
    // not.
    HostObject built = Service<BuildPictureFromDIBFn>("REALBuildPictureFromDIB")(packed, 0);
    GlobalUnlock(HandleFromStorage(d.storageHandle));
    UnlockDescription(src);
    EXPECT_EQ(host.EndCall(built), "");

    ASSERT_NE(built, nullptr);
    const simhost::PictureInfo info = host.Info(built);
    EXPECT_EQ(info.storage, c.builtStorage);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.depth, c.depth);
    for (int32_t y = 0; y < c.height; ++y)
      EXPECT_EQ(std::memcmp(ImageRow(host, built, y), ImageRow(host, src, y), row_bytes), 0) << "image row " << y;
    if (c.depth == 8) {
      EXPECT_EQ(info.colors[15].rgbRed, 45);
      EXPECT_EQ(std::memcmp(info.colors, host.Info(src).colors, 256 * sizeof(RGBQUAD)), 0);
    }
  }
}

TEST_F(HostTest, BuildPictureFromDIBFailuresAndMisuse) {
  HostObject src = host.MakePicture(4, 2, 32);
  auto build = Service<BuildPictureFromDIBFn>("REALBuildPictureFromDIB");

  host.BeginCall();
  // The picture is still built; the misuse comes to light only in the text EndCall returns.
  EXPECT_NE(build(host.Info(src).header, 0), nullptr);  // never locked
  const std::string verdict = host.EndCall(nullptr);
  EXPECT_NE(verdict.find("the packed bitmap of picture#1 is not locked"), std::string::npos) << verdict;

  settings.failBuildFromDIB = true;
  Restart(settings);
  // The source is made again after Restart, while the service pointer resolved earlier stays in
  // use.
  src = host.MakePicture(4, 2, 32);
  host.BeginCall();
  const PictureDescription d = LockDescription(src);
  // A refused build is an ordinary result, not misuse: with both locks ended, the verdict stays
  // empty.
  EXPECT_EQ(build(GlobalLock(HandleFromStorage(d.storageHandle)), 0), nullptr);
  GlobalUnlock(HandleFromStorage(d.storageHandle));
  UnlockDescription(src);
  EXPECT_EQ(host.EndCall(nullptr), "");
}

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Source pixel (x, y) of each depth, and what each destination depth must
// hold for it. Grays 127 and 128 sit either side of the 1-bit threshold.
Rgb SourceColor(int32_t depth, int32_t x, int32_t y) {
  static const Rgb k_colours[] = {{127, 127, 127}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0},
                                  {0, 0, 255},     {10, 200, 30},   {255, 255, 255}};
  switch (depth) {
    case 1:
      return (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    case 8: {
      // The cast wraps at 256: x = 10, y = 2 gives 330, stored as 74.
      const uint8_t v = static_cast<uint8_t>(x * 23 + y * 50);
      return {v, v, v};
    }
    default:
      // Eleven columns run through all seven colours in each row, and every row starts two colours
      // further on, so mixed-up rows show.
      return k_colours[(x + 2 * y) % 7];
  }
}

void WriteSource(simhost::Host& host, HostObject pic, int32_t depth, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = ImageRow(host, pic, y);
    for (int32_t x = 0; x < width; ++x) {
      const Rgb c = SourceColor(depth, x, y);
      if (depth == 1) {
        // Bits are only ever set, so the picture must start filled with 0. The leftmost pixel is
        // the high bit: x = 9 sets 0x40 in byte 1.
        if (c.r) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (depth == 8) {
        // The index doubles as the gray level, because the default 8-bit palette is a gray ramp.
        row[x] = c.r;
      } else {
        uint8_t* p = row + x * (depth / 8);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        // The fourth byte is no part of the colour; a conversion that mixed it in would give wrong
        // results.
        if (depth == 32) p[3] = 0x99;
      }
    }
  }
}

// The weights add up to 1000 and the 500 rounds to nearest, so a gray keeps its own value. Pure
// red gives 76745 / 1000 = 76 and pure green 150.
int Luma(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }

}  // namespace

TEST_F(HostTest, DrawPicturePrimitiveConvertsDepths) {
  struct Case {
    int32_t srcDepth, dstDepth;
    Storage srcStorage;
    bool srcTopDown;
  };
  // Eleven pixels make a 1-bit row run over into a second, partly used byte.
  const int32_t w = 11, h = 3;
  for (const Case c : {Case{1, 32, Storage::Section, true}, Case{8, 24, Storage::Memory, true},
                       Case{32, 1, Storage::Memory, false}, Case{24, 8, Storage::Section, true}}) {
    SCOPED_TRACE(::testing::Message() << c.srcDepth << " -> " << c.dstDepth);
    settings.fillByte = 0x77;
    Restart(settings);
    HostObject src = host.MakePicture(w, h, c.srcDepth, {.storage = c.srcStorage, .topDown = c.srcTopDown, .fill = 0});
    WriteSource(host, src, c.srcDepth, w, h);

    host.BeginCall();
    HostObject dst = Service<NewPictureFn>("newPicture")(w, h, c.dstDepth);
    HostObject graphics = Service<PictureGraphicsFn>("pluginPictureGraphicsGetter")(dst);
    void* dc = Service<GraphicsDCFn>("REALGraphicsDC")(graphics);
    // The order is top, left, bottom, right, so the height comes before the width.
    const DrawBounds bounds{0, 0, h, w};
    Service<DrawPictureFn>("drawPicturePrimitive")(dc, src, &bounds, 0);
    // The graphics object is given up before EndCall, which is told only of dst as the call's
    // result.
    Service<ObjectRefFn>("REALUnlockObject")(graphics);
    EXPECT_EQ(host.EndCall(dst), "");

    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = ImageRow(host, dst, y);
      for (int32_t x = 0; x < w; ++x) {
        const Rgb s = SourceColor(c.srcDepth, x, y);
        switch (c.dstDepth) {
          case 1:
            // Luma 127 gives 0 and 128 gives 1; pure red at 76 is black and pure green at 150
            // white. Pixel 9 is read from byte 1, shifted right by 6.
            ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, Luma(s) >= 128 ? 1 : 0) << x << "," << y;
            break;
          case 8:
            ASSERT_EQ(row[x], Luma(s)) << x << "," << y;
            break;
          default: {
            const uint8_t* p = row + x * (c.dstDepth / 8);
            ASSERT_EQ(p[0], s.b) << x << "," << y;
            ASSERT_EQ(p[1], s.g);
            ASSERT_EQ(p[2], s.r);
            if (c.dstDepth == 32) {
              // The destination began as 0x77, so a 0 here shows that drawing writes the fourth
              // byte as well.
              ASSERT_EQ(p[3], 0);
            }
          }
        }
      }
    }
  }
}

TEST_F(HostTest, DrawingIsClippedToTheDestination) {
  settings.fillByte = 0x77;
  Restart(settings);
  HostObject src = host.MakePicture(6, 4, 32, {.fill = 0x11});
  HostObject dst = host.MakePicture(6, 4, 32, {.topDown = true});
  HostObject graphics = Service<PictureGraphicsFn>("pluginPictureGraphicsGetter")(dst);
  // The rectangle is 6 by 4, the size of the source, so nothing is scaled. Only columns 3 to 5 of
  // rows 2 and 3 lie inside the picture: six pixels are painted and the other eighteen keep 0x77.
  const DrawBounds bounds{2, 3, 6, 9};  // top, left, bottom, right: beyond the right and bottom edges
  Service<DrawPictureFn>("drawPicturePrimitive")(Service<GraphicsDCFn>("REALGraphicsDC")(graphics), src, &bounds, 0);
  Service<ObjectRefFn>("REALUnlockObject")(graphics);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(ImageRow(host, dst, y)[4 * x], y >= 2 && x >= 3 ? 0x11 : 0x77) << x << "," << y;
  EXPECT_TRUE(host.Violations().empty());
}

TEST_F(HostTest, RectAndPointFieldsMoveWithTheVersion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double version;
    size_t offset;
  };
  // The cases lie on both sides of the range with offset 28: 5.0 and 5.5 are outside, 5.25 and
  // 5.49 inside. NaN compares false with every number, so it falls outside too.
  for (const Case c : {Case{4.0, 24}, Case{5.0, 24}, Case{5.25, 28}, Case{5.49, 28}, Case{5.5, 24}, Case{nan, 24}}) {
    settings.version = c.version;
    Restart(settings);
    const auto* rect = reinterpret_cast<const uint8_t*>(host.MakeRect(-1, 2, 300, 40));
    int32_t fields[4];
    std::memcpy(fields, rect + c.offset, sizeof fields);
    EXPECT_EQ(fields[0], -1) << c.version;
    EXPECT_EQ(fields[1], 2);
    EXPECT_EQ(fields[2], 300);
    EXPECT_EQ(fields[3], 40);
    // The byte just before the first field must still be filler; fields written four bytes too
    // early would overwrite it.
    EXPECT_EQ(rect[c.offset - 1], 0xA5) << "nothing else is a field";
    const auto* point = reinterpret_cast<const uint8_t*>(host.MakePoint(7, -8));
    std::memcpy(fields, point + c.offset, 2 * sizeof(int32_t));
    EXPECT_EQ(fields[0], 7);
    EXPECT_EQ(fields[1], -8);
  }
}

// Service time is added up only when asked for, and only inside services.
TEST_F(HostTest, ServiceTimeIsAddedUpWhenAsked) {
  const auto new_picture = Service<NewPictureFn>("newPicture");
  host.Release(new_picture(256, 256, 32));
  // With timing off the total stays exactly zero, although a service has just run.
  EXPECT_EQ(host.ServiceMilliseconds(), 0.0);
  settings.timeServices = true;
  Restart(settings);
  HostObject pic = host.MakePicture(256, 256, 32);  // the test's own calls are not services
  EXPECT_EQ(host.ServiceMilliseconds(), 0.0);
  host.Release(new_picture(256, 256, 32));
  const double once = host.ServiceMilliseconds();
  EXPECT_GT(once, 0.0);
  // Locks are services too, so this pair must raise the total beyond that of newPicture alone.
  LockDescription(pic);
  UnlockDescription(pic);
  EXPECT_GT(host.ServiceMilliseconds(), once);
  EXPECT_TRUE(host.Violations().empty());
  Restart(settings);
  EXPECT_EQ(host.ServiceMilliseconds(), 0.0) << "Reset starts again";
}
