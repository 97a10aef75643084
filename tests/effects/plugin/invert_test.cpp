// InvertPicture: the direct memory route, its bit mask and the 1-bit path.
#include <algorithm>
#include <cstring>

#include "huemark_fixture.h"

namespace {

using simhost::EventKind;
using simhost::PictureOptions;
using simhost::Storage;

using Reports = std::vector<std::pair<int32_t, int32_t>>;

// InvertPicture reads and writes movable memory only, so it runs on the
// movable-memory legs; the section legs check that it refuses.
class InvertTest : public HuemarkLegTest {};

Bgr Pattern(int32_t x, int32_t r) {
  return Bgr{static_cast<uint8_t>(x * 23 + r), static_cast<uint8_t>(200 - x * 5 - r * 3),
             static_cast<uint8_t>(x * r + 11)};
}
bool MaskBit(int32_t x, int32_t r) { return (x * 7 + r * 3) % 5 < 2; }
Bgr Inverted(Bgr p) {
  return Bgr{static_cast<uint8_t>(255 - p.b), static_cast<uint8_t>(255 - p.g), static_cast<uint8_t>(255 - p.r)};
}

TEST_P(InvertTest, BitMaskSelectsThePixelsAndTwiceRestores) {
  for (int32_t depth : {24, 32}) {
    for (int32_t width : {1, 2, 3, 7, 8, 9}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << ", width " << width);
      constexpr int32_t k_h = 3;
      HostObject src = ColorPicture(width, k_h, depth, Pattern);
      HostObject mask = BitPicture(width + 1, k_h + 1, MaskBit);  // larger than needed
      HostObject once = Call(invert, src, mask, nullptr);
      ASSERT_NE(once, nullptr);
      for (int32_t r = 0; r < k_h; ++r)
        for (int32_t x = 0; x < width; ++x)
          ASSERT_EQ(At(once, x, r), MaskBit(x, r) ? Inverted(Pattern(x, r)) : Pattern(x, r))
              << "stored pixel " << x << "," << r;
      HostObject twice = Call(invert, once, mask, nullptr);
      ASSERT_NE(twice, nullptr);
      ExpectSameColors(twice, src);
      HostObject plain = Call(invert, src, nullptr, nullptr);
      HostObject plain_twice = Call(invert, plain, nullptr, nullptr);
      ASSERT_NE(plain_twice, nullptr);
      EXPECT_EQ(At(plain, 0, 0), Inverted(Pattern(0, 0)));
      ExpectSameColors(plain_twice, src);
      for (HostObject p : {plain_twice, plain, twice, once, mask, src}) host.Release(p);
    }
  }
}

TEST_P(InvertTest, OneBitPicturesInvertWholeRowsAndIgnoreTheMask) {
  for (int32_t width : {1, 2, 3, 7, 8, 9, 33}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    constexpr int32_t k_h = 45;
    HostObject src = host.MakePicture(width, k_h, 1);
    const simhost::PictureInfo in = host.Info(src);
    for (int32_t r = 0; r < k_h; ++r)  // every byte, padding included
      for (ptrdiff_t i = 0; i < in.stride; ++i) host.Row(src, r)[i] = static_cast<uint8_t>(r * 17 + i * 29 + width);
    HostObject mask = BitPicture(width, k_h, [](int32_t, int32_t) { return false; });
    HostObject progress = host.MakeProgressHandler();
    HostObject result = Call(invert, src, mask, progress);
    ASSERT_NE(result, nullptr);
    const simhost::PictureInfo out = host.Info(result);
    ASSERT_EQ(out.depth, 1);
    ASSERT_EQ(out.stride, in.stride);
    // A copy built by the host carries the row bytes, not the padding.
    const ptrdiff_t checked = GetParam().version < 5 ? (width + 7) / 8 : in.stride;
    for (int32_t r = 0; r < k_h; ++r)
      for (ptrdiff_t i = 0; i < checked; ++i)
        ASSERT_EQ(host.Row(result, r)[i], static_cast<uint8_t>(~host.Row(src, r)[i]))
            << "stored row " << r << " byte " << i;
    // The colour table stays as the host made it: black, then white.
    ASSERT_EQ(out.colorCount, 2);
    EXPECT_EQ(out.colors[0].rgbRed, 0);
    EXPECT_EQ(out.colors[1].rgbRed, 255);
    EXPECT_EQ(host.ProgressCalls(progress), (Reports{{0, 45}, {20, 45}, {40, 45}, {45, 45}}));
    for (HostObject p : {result, progress, mask, src}) host.Release(p);
  }
}

// A 1-bit result whose rows are longer than the source's keeps its extra
// row bytes as the host gave them; one whose rows are shorter takes only
// what they hold. Nothing past either picture's rows is read or written
// (the sanitizer leg watches the source's last row).
TEST_F(HuemarkTest, OneBitInvertBetweenRowsOfUnequalStrides) {
  const struct { uint32_t sourceExtra, resultExtra; } cases[] = {{0, 8}, {8, 0}};
  for (const auto& c : cases) {
    LoadHuemark(5.9, Storage::Memory);
    host.Config().newPicture.extraRowBytes = c.resultExtra;
    for (int32_t width : {1, 33, 64}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", source +" << c.sourceExtra << ", result +"
                                      << c.resultExtra);
      constexpr int32_t k_h = 3;
      HostObject src = host.MakePicture(width, k_h, 1, {.extraRowBytes = c.sourceExtra});
      const simhost::PictureInfo in = host.Info(src);
      for (int32_t r = 0; r < k_h; ++r)
        for (ptrdiff_t i = 0; i < in.stride; ++i) host.Row(src, r)[i] = static_cast<uint8_t>(r * 17 + i * 29 + 1);
      HostObject result = Call(invert, src, nullptr, nullptr);
      ASSERT_NE(result, nullptr);
      const simhost::PictureInfo out = host.Info(result);
      ASSERT_NE(out.stride, in.stride);
      const ptrdiff_t inverted = std::min(in.stride, out.stride);
      for (int32_t r = 0; r < k_h; ++r)
        for (ptrdiff_t i = 0; i < out.stride; ++i)
          ASSERT_EQ(host.Row(result, r)[i], i < inverted ? static_cast<uint8_t>(~host.Row(src, r)[i]) : kFresh)
              << "stored row " << r << " byte " << i;
      host.Release(result);
      host.Release(src);
    }
  }
}

// A mask too small is refused by its description alone, and a DIB section's
// storage is never touched; the depth is known once the memory is locked.
TEST_P(InvertTest, UnusableBitMaskLeavesTheResultUnwritten) {
  PictureOptions section;
  section.storage = Storage::Section;
  ExpectEachMaskLeavesTheResultUnwritten(
      24, Gray(3),
      {
          {"one column short", 3, 4, 1, {}, false},
          {"one row short", 4, 3, 1, {}, false},
          {"24-bit", 4, 4, 24, {}, true},
          {"kept as a DIB section", 4, 4, 1, section, false},
          {"memory cannot be locked", 4, 4, 1, UnlockableMemory(), true},
      },
      [&](HostObject src, HostObject mask, HostObject progress) { return Call(invert, src, mask, progress); });
}

TEST_P(InvertTest, UnsupportedSourcesGiveNil) {
  HostObject gray = host.MakePicture(3, 3, 8);
  HostObject unlockable = host.MakePicture(3, 3, 32, UnlockableMemory());
  EXPECT_EQ(Call(invert, gray, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(invert, unlockable, nullptr, nullptr), nullptr);
  host.Config().failNewPictureAt = 1;
  HostObject src = Solid(3, 3, 32, Gray(3));
  EXPECT_EQ(Call(invert, src, nullptr, nullptr), nullptr);
  for (HostObject p : {src, unlockable, gray}) host.Release(p);
}

INSTANTIATE_TEST_SUITE_P(MemoryLegs, InvertTest, testing::Values(Leg{4.5, Storage::Memory}, Leg{5.9, Storage::Memory}),
                         LegName);

TEST_F(HuemarkTest, InvertPictureRefusesDibSections) {
  for (double version : {4.5, 5.9}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    LoadHuemark(version, Storage::Section);
    PictureOptions memory;
    memory.storage = Storage::Memory;
    HostObject section = Solid(3, 3, 32, Gray(3));
    HostObject movable = Solid(3, 3, 32, Gray(3), memory);
    HostObject progress = host.MakeProgressHandler();
    // A DIB section source: nil, and its bitmap handle never reaches GlobalLock.
    EXPECT_EQ(Call(invert, section, nullptr, progress), nullptr);
    // A movable source whose new result is a DIB section: the result cannot
    // be locked the same way, so it is dropped and the call gives nil.
    const size_t mark = host.Ledger().size();
    EXPECT_EQ(Call(invert, movable, nullptr, progress), nullptr);
    EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 1u);
    EXPECT_TRUE(host.ProgressCalls(progress).empty());
    for (HostObject p : {progress, movable, section}) host.Release(p);
  }
}

}  // namespace
