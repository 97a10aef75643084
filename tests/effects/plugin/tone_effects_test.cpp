// Registration and the masked tone effects (GrayScale, Brightness, Contrast,
// ColorFilter, and InvertPicture without a mask) through the export.
#include <array>
#include <functional>

#include "huemark_fixture.h"

namespace {

using simhost::EventKind;
using simhost::PictureOptions;
using simhost::Storage;

// ---- Registration -----------------------------------------------------------------

TEST_F(HuemarkTest, RegistersTheEightMethodsInOrder) {
  // Compared as exact text, so the missing space after most commas and the single space before
  // "blue" count too. Position counts as well, since entry i is checked against the i-th method
  // the host recorded.
  const char* const declarations[] = {
      "InvertPicture(p as Picture,mask as Picture,progress as IProgressHandler) as Picture",
      "GrayScale(src as Picture,grayscaleTypeValue as Integer,mask as Picture,"
      "progress as IProgressHandler) as Picture",
      "Brightness(src as Picture,Value as Integer,mask as Picture,"
      "progress as IProgressHandler) as Picture",
      "Contrast(src as Picture,Value as Integer,mask as Picture,"
      "progress as IProgressHandler) as Picture",
      "ColorFilter(src as Picture,red as Integer,green as Integer, blue as Integer,"
      "mask as Picture,progress as IProgressHandler) as Picture",
      "Blend(src as Picture,fillPicture as Picture,opacity as Double,fillMask as Picture,"
      "location as Point,size as Point,progress as IProgressHandler) as Picture",
      "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
      "EnsurePictureCompatible(src as Picture) as Picture",
  };
  // The versions sit on both sides of two gates: 3.99 and 4.0 for the methods, 5.49 and 5.5 for
  // the interface, which is expected once from 4.0 on and not at all from 5.5.
  struct Case {
    double version;
    size_t interfaces;
  } cases[] = {{3.99, 0}, {4.0, 1}, {5.25, 1}, {5.49, 1}, {5.5, 0}, {5.9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    LoadHuemark(c.version, Storage::Memory);
    // Expected on 3.99 too: the plug-in version is announced even to a host that then gets no
    // methods.
    EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
    EXPECT_TRUE(host.Classes().empty());
    if (c.version < 4) {
      EXPECT_TRUE(host.Methods().empty());
      continue;
    }
    // Has to stop the test on a mismatch, because the loop below indexes the host's list by the
    // length of this one.
    ASSERT_EQ(host.Methods().size(), std::size(declarations));
    for (size_t i = 0; i < std::size(declarations); ++i) {
      EXPECT_EQ(host.Methods()[i].declaration, declarations[i]);
      EXPECT_NE(host.Methods()[i].routine, nullptr);
    }
    EXPECT_EQ(host.Interfaces().size(), c.interfaces);
  }
}

// ---- Worked values on every leg -------------------------------------------------

// Row r, column x of the source holds kPixels[(x + r) % 4], so a swapped row
// or column shows.
const Bgr kPixels[4] = {{30, 20, 10}, {0, 0, 255}, {127, 128, 160}, {255, 255, 255}};

// One effect with its arguments already bound. The test supplies the source and progress handler,
// so the same case can run at either depth and on each leg; the mask is bound as nil.
struct ToneCase {
  const char* what;
  std::function<HostObject(HostObject src, HostObject progress)> call;
  std::array<Bgr, 4> expected;  // for kPixels[0..3]
  bool movableOnly = false;     // reads movable memory only: a DIB section gives nil
};

// Runs each effect without a mask at both depths and checks every pixel, the untouched fourth byte
// and the progress reports. Values are blue, green, red, while ColorFilter takes red, green, blue:
// 255,0,-255 turns {30, 20, 10} into {0, 20, 255}.
TEST_P(HuemarkLegTest, ToneEffectsGiveTheWorkedValues) {
  // The Contrast values fit 128 + (v - 128) * ((100 + c) / 100)^2, cut to a whole number and
  // clamped: at 10 the factor is 1.21, so 30 gives 9.42, stored as 9, and 160 gives 166. GrayScale
  // 2 is the plain average, 60 / 3 = 20 for the first pixel. GrayScale -1 and 1000 give the values
  // of 3 instead of nil, and just the first pixel tells 2 from 3 (20 against 18).
  const ToneCase cases[] = {
      {"Brightness 40",
       [&](HostObject s, HostObject p) { return Call(brightness, s, 40, nullptr, p); },
       {Bgr{70, 60, 50}, Bgr{40, 40, 255}, Bgr{167, 168, 200}, Gray(255)}},
      {"Brightness 255",
       [&](HostObject s, HostObject p) { return Call(brightness, s, 255, nullptr, p); },
       {Gray(255), Gray(255), Gray(255), Gray(255)}},
      {"Brightness -255",
       [&](HostObject s, HostObject p) { return Call(brightness, s, -255, nullptr, p); },
       {Gray(0), Gray(0), Gray(0), Gray(0)}},
      {"Brightness 0",
       [&](HostObject s, HostObject p) { return Call(brightness, s, 0, nullptr, p); },
       {kPixels[0], kPixels[1], kPixels[2], kPixels[3]}},
      {"ColorFilter 255,0,-255",
       [&](HostObject s, HostObject p) { return Call(colorFilter, s, 255, 0, -255, nullptr, p); },
       {Bgr{0, 20, 255}, Bgr{0, 0, 255}, Bgr{0, 128, 255}, Bgr{0, 255, 255}}},
      {"Contrast 100",
       [&](HostObject s, HostObject p) { return Call(contrast, s, 100, nullptr, p); },
       {Gray(0), Bgr{0, 0, 255}, Bgr{124, 128, 255}, Gray(255)}},
      {"Contrast 10",
       [&](HostObject s, HostObject p) { return Call(contrast, s, 10, nullptr, p); },
       {Bgr{9, 0, 0}, Bgr{0, 0, 255}, Bgr{126, 128, 166}, Gray(255)}},
      {"Contrast -100",
       [&](HostObject s, HostObject p) { return Call(contrast, s, -100, nullptr, p); },
       {Gray(128), Gray(128), Gray(128), Gray(128)}},
      {"Contrast 0",
       [&](HostObject s, HostObject p) { return Call(contrast, s, 0, nullptr, p); },
       {kPixels[0], kPixels[1], kPixels[2], kPixels[3]}},
      {"GrayScale 0",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, 0, nullptr, p); },
       {Gray(18), Gray(54), Gray(134), Gray(255)}},
      {"GrayScale 1",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, 1, nullptr, p); },
       {Gray(18), Gray(54), Gray(134), Gray(255)}},
      {"GrayScale 2",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, 2, nullptr, p); },
       {Gray(20), Gray(85), Gray(138), Gray(255)}},
      {"GrayScale 3",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, 3, nullptr, p); },
       {Gray(18), Gray(85), Gray(138), Gray(255)}},
      {"GrayScale -1",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, -1, nullptr, p); },
       {Gray(18), Gray(85), Gray(138), Gray(255)}},
      {"GrayScale 1000",
       [&](HostObject s, HostObject p) { return Call(grayScale, s, 1000, nullptr, p); },
       {Gray(18), Gray(85), Gray(138), Gray(255)}},
      {"InvertPicture",
       [&](HostObject s, HostObject p) { return Call(invert, s, nullptr, p); },
       {Bgr{225, 235, 245}, Bgr{255, 255, 0}, Bgr{128, 127, 95}, Gray(0)},
       true},
  };
  // Five pixels of 24 bits fill 15 bytes of a 16-byte row, so a kernel that ignores the padding
  // slips from the second row on. A height of 45 is no multiple of 20, which makes the closing
  // report differ from the regular ones.
  constexpr int32_t k_width = 5, k_height = 45;
  for (const ToneCase& c : cases) {
    for (int32_t depth : {24, 32}) {
      SCOPED_TRACE(testing::Message() << c.what << ", depth " << depth);
      HostObject src =
          ColorPicture(k_width, k_height, depth, [](int32_t x, int32_t r) { return kPixels[(x + r) % 4]; });
      // A new handler for each run keeps the recorded reports to this one call.
      HostObject progress = host.MakeProgressHandler();
      HostObject result = c.call(src, progress);
      // InvertPicture on a DIB section gives up before its first report, so the handler must have
      // heard nothing.
      if (c.movableOnly && SectionLeg()) {
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(host.ProgressCalls(progress).empty());
      } else {
        ASSERT_NE(result, nullptr);
        // The effect has to give a picture of its own. Were it the source, the two releases at the
        // end would hit the same object.
        ASSERT_NE(result, src);
        const simhost::PictureInfo info = host.Info(result);
        EXPECT_EQ(info.width, k_width);
        EXPECT_EQ(info.height, k_height);
        EXPECT_EQ(info.depth, depth);
        for (int32_t r = 0; r < k_height; ++r) {
          for (int32_t x = 0; x < k_width; ++x) {
            // The effects work pixel by pixel, so the source's index formula also finds the
            // expected value: column 3 of row 2 holds kPixels[5 % 4], which is kPixels[1].
            ASSERT_EQ(At(result, x, r), c.expected[(x + r) % 4]) << "stored pixel " << x << "," << r;
            if (depth == 32) {
              // The fourth byte of a 32-bit pixel keeps what the new picture's memory held at the
              // start; neither the source's byte nor a zero may land there.
              ASSERT_EQ(FourthByte(result, x, r), kFresh) << "byte 3 written";
            }
          }
        }
        // A report before the first row, one after each 20 rows and one at the end, each with the
        // height as its total.
        EXPECT_EQ(host.ProgressCalls(progress),
                  (std::vector<std::pair<int32_t, int32_t>>{{0, 45}, {20, 45}, {40, 45}, {45, 45}}));
        host.Release(result);
      }
      host.Release(progress);
      host.Release(src);
    }
  }
}

TEST_P(HuemarkLegTest, FinishingFollowsTheHostVersion) {
  HostObject src = Solid(3, 2, 32, Gray(7));
  // Counts taken from this mark leave out the events of making the source picture.
  const size_t mark = host.Ledger().size();
  HostObject result = Call(brightness, src, 1, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  // The last pixel of the last row, 7 + 1. It is read from the finished result, so below host 5 it
  // also shows that the pixels survived the host's copy.
  EXPECT_EQ(At(result, 2, 1), Gray(8));
  EXPECT_EQ(host.Count(EventKind::BuildPicture, mark), GetParam().version < 5 ? 1u : 0u);
  EXPECT_EQ(host.Count(EventKind::Progress, mark), 0u);  // no handler, no report at all
  host.Release(result);
  host.Release(src);
}

// Host 5 is the first that takes a result as it is; 4.99 still copies it.
// Each method that finishes a result, on both routes (InvertPicture's packed
// memory, the others' pixel view), on both sides of the gate.
TEST_F(HuemarkTest, ResultsAreCopiedByTheHostBelowFiveOnly) {
  for (double version : {4.99, 5.0}) {
    // Movable memory on both hosts, because InvertPicture gives nil for a DIB section.
    LoadHuemark(version, Storage::Memory);
    // Arguments are in range and masks nil, so each call reaches the finishing step. Blend takes
    // the source as its own fill, which keeps the setup to one picture for every method.
    const std::pair<const char*, std::function<HostObject(HostObject)>> methods[] = {
        {"InvertPicture", [&](HostObject src) { return Call(invert, src, nullptr, nullptr); }},
        {"GrayScale", [&](HostObject src) { return Call(grayScale, src, 0, nullptr, nullptr); }},
        {"Brightness", [&](HostObject src) { return Call(brightness, src, 10, nullptr, nullptr); }},
        {"Contrast", [&](HostObject src) { return Call(contrast, src, 10, nullptr, nullptr); }},
        {"ColorFilter", [&](HostObject src) { return Call(colorFilter, src, 1, 2, 3, nullptr, nullptr); }},
        {"Blend", [&](HostObject src) { return Call(blend, src, src, 0.5, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const auto& [name, call] : methods) {
      SCOPED_TRACE(testing::Message() << name << " on host " << version);
      HostObject src = Solid(3, 2, 32, Gray(7));
      const size_t mark = host.Ledger().size();
      HostObject result = call(src);
      ASSERT_NE(result, nullptr);
      ExpectFinishOfHost(version, result, mark);
      // One new picture on either side of the gate: the copy made below host 5 must not come from
      // a second newPicture call.
      EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 1u);
      host.Release(result);
      host.Release(src);
    }
  }
}

// ---- Arguments and failures -----------------------------------------------------

TEST_P(HuemarkLegTest, OutOfRangeArgumentsGiveNilBeforeAnyLock) {
  HostObject src = Solid(2, 2, 32, Gray(100));
  // Each value lies one step outside its range (255 for Brightness and ColorFilter, 100 for
  // Contrast), and ColorFilter's three channels are tried one at a time so that each has its own
  // check. INT32_MIN has no positive counterpart in 32 bits, so a range check by absolute value
  // would not hold for it. GrayScale is absent because it accepts any type value.
  const std::function<HostObject()> calls[] = {
      [&] { return Call(brightness, src, 256, nullptr, nullptr); },
      [&] { return Call(brightness, src, -256, nullptr, nullptr); },
      [&] { return Call(contrast, src, 101, nullptr, nullptr); },
      [&] { return Call(contrast, src, -101, nullptr, nullptr); },
      [&] { return Call(colorFilter, src, 256, 0, 0, nullptr, nullptr); },
      [&] { return Call(colorFilter, src, 0, -256, 0, nullptr, nullptr); },
      [&] { return Call(colorFilter, src, 0, 0, 256, nullptr, nullptr); },
      [&] { return Call(colorFilter, src, INT32_MIN, 0, 0, nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    // Taken anew for each call, so a lock or new picture is charged to the case that caused it.
    const size_t mark = host.Ledger().size();
    EXPECT_EQ(calls[i](), nullptr) << "case " << i;
    EXPECT_EQ(host.Count(EventKind::LockDescription, mark), 0u) << "case " << i;
    EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 0u) << "case " << i;
  }
  host.Release(src);
}

// The other arguments are in range, which leaves the nil picture as the reason for nil. Blend
// needs two pictures and is tried with each one missing.
TEST_P(HuemarkLegTest, NilSourceGivesNilFromEveryMethod) {
  HostObject pic = Solid(2, 2, 32, Gray(1));
  EXPECT_EQ(Call(invert, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(grayScale, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(brightness, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(contrast, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(colorFilter, nullptr, 0, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, nullptr, pic, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, pic, nullptr, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(ensureBits, nullptr, 32), nullptr);
  EXPECT_EQ(Call(ensureCompatible, nullptr), nullptr);
  host.Release(pic);
}

TEST_P(HuemarkLegTest, SourceAndResultFailuresGiveNil) {
  // The fields describe one obstacle per row: the source's depth or options, or what newPicture
  // hands back. A failNewPictureAt of 0 injects no failure.
  struct Case {
    const char* what;
    int32_t depth;
    PictureOptions options;
    int failNewPictureAt;
    bool resultsUnlockable;
  } cases[] = {
      {"8-bit source", 8, {}, 0, false},
      {"1-bit source", 1, {}, 0, false},
      {"newPicture gives nil", 32, {}, 1, false},
      {"result memory cannot be locked", 24, {}, 0, true},
      {"source memory cannot be locked", 32, UnlockableMemory(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.resultsUnlockable && SectionLeg()) continue;  // sections are always lockable
    // Both settings are written for every case, so nothing injected for one case carries over into
    // the next. They act on newPicture's results; the source gets its own options from the case.
    host.Config().failNewPictureAt = c.failNewPictureAt;
    host.Config().newPicture.unlockable = c.resultsUnlockable;
    HostObject src = host.MakePicture(3, 3, c.depth, c.options);
    HostObject progress = host.MakeProgressHandler();
    EXPECT_EQ(Call(brightness, src, 10, nullptr, progress), nullptr);
    EXPECT_EQ(Call(grayScale, src, 0, nullptr, progress), nullptr);
    // Every obstacle here is met before the first report, so a handler does not see progress for a
    // call that ends in nil.
    EXPECT_TRUE(host.ProgressCalls(progress).empty());
    host.Release(progress);
    host.Release(src);
  }
}

TEST_P(HuemarkLegTest, RowsShorterThanTheirPixelsAreRefused) {
  // Movable memory whose header claims fewer image bytes than its rows need:
  // the stride (biSizeImage / height) is shorter than a row of pixels.
  PictureOptions memory;
  // Set explicitly so that the picture is movable memory on the section legs too.
  memory.storage = Storage::Memory;
  HostObject bad = Solid(4, 3, 32, Gray(5), memory);
  BITMAPINFOHEADER* header = host.Info(bad).header;
  // Kept so that the header can be put right before the picture is released.
  const DWORD honest = header->biSizeImage;
  // 45 bytes over 3 rows make a stride of 15, one byte less than the 16 that four 32-bit pixels
  // need.
  header->biSizeImage = 3 * 15;
  HostObject good = Solid(4, 3, 32, Gray(6));
  EXPECT_EQ(Call(brightness, bad, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(invert, bad, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, bad, good, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, good, bad, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  // As a colour mask or a 32-bit fill mask it is unusable, not a failure.
  HostObject unmasked = Call(brightness, good, 1, bad, nullptr);
  ASSERT_NE(unmasked, nullptr);
  // An unusable colour mask still yields a new picture, but the effect stores no pixels in it.
  EXPECT_TRUE(Unwritten(unmasked));
  HostObject copy = Call(blend, good, good, 1.0, bad, nullptr, nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  ExpectSameColors(copy, good);
  header->biSizeImage = honest;
  for (HostObject p : {copy, unmasked, good, bad}) host.Release(p);
}

// Movable memory of 24 or 32 bits whose header claims 1 bit: 1-bit rows would
// begin after a colour table the block does not hold and run past its end.
TEST_P(HuemarkLegTest, HeaderDepthOtherThanTheDescriptionsIsRefused) {
  PictureOptions memory;
  memory.storage = Storage::Memory;
  for (int32_t depth : {24, 32}) {
    // At width 1 a row takes 4 bytes at 1, 24 and 32 bits alike, so the stride cannot give the
    // false depth away; the header's depth itself has to be compared with the description's.
    for (int32_t width : {1, 2}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, " << width << " wide");
      HostObject bad = Solid(width, 2, depth, Gray(255), memory);
      // Changes the header inside the block alone; the description the host gives out still says
      // 24 or 32 bits.
      host.Info(bad).header->biBitCount = 1;
      EXPECT_EQ(Call(invert, bad, nullptr, nullptr), nullptr);
      // As a 1-bit fill mask it is unusable: the source is copied, nothing blended.
      HostObject src = Solid(width, 2, 32, Gray(10));
      HostObject fill = Solid(width, 2, 32, Gray(200));
      HostObject copy = Call(blend, src, fill, 1.0, bad, nullptr, nullptr, nullptr);
      ASSERT_NE(copy, nullptr);
      // Source 10 and fill 200 at full opacity lie far apart, so a single blended pixel would
      // show.
      ExpectSameColors(copy, src);
      host.Info(bad).header->biBitCount = static_cast<WORD>(depth);
      for (HostObject p : {copy, fill, src, bad}) host.Release(p);
    }
  }
}

// Only what was locked is unlocked (the verifier checks every call). With
// only the kind lock answering, the views still lock and the direct route
// does not; with neither, every method gives nil without a new picture.
TEST_P(HuemarkLegTest, WithoutADescriptionLockNothingIsUnlocked) {
  host.Config().missing.insert("lockPictureDescription");
  PictureOptions memory;
  memory.storage = Storage::Memory;
  HostObject src = Solid(3, 2, 32, Gray(50));
  HostObject fill = Solid(3, 2, 32, Gray(200));
  HostObject bits = BitPicture(
      3, 2, [](int32_t, int32_t) { return true; }, memory);
  // InvertPicture takes the direct route to the packed memory, which depends on the missing
  // description lock.
  EXPECT_EQ(Call(invert, src, nullptr, nullptr), nullptr);
  // Source and fill are read through views, which still lock by kind, but the 1-bit mask needs the
  // direct route. It counts as unusable, and Blend falls back to a copy of the source.
  HostObject copy = Call(blend, src, fill, 1.0, bits, nullptr, nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  ExpectSameColors(copy, src);
  HostObject brighter = Call(brightness, src, 10, nullptr, nullptr);
  ASSERT_NE(brighter, nullptr);
  EXPECT_EQ(At(brighter, 2, 1), Gray(60));

  host.Config().declineKindLock = true;
  // Set after the calls that succeeded, so their new pictures stay out of the count below.
  const size_t mark = host.Ledger().size();
  EXPECT_EQ(Call(invert, src, bits, nullptr), nullptr);
  EXPECT_EQ(Call(grayScale, src, 0, fill, nullptr), nullptr);
  EXPECT_EQ(Call(brightness, src, 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(contrast, src, 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(colorFilter, src, 1, 2, 3, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, src, fill, 0.5, bits, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(ensureBits, bits, 32), nullptr);
  EXPECT_EQ(Call(ensureCompatible, bits), nullptr);
  EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 0u);
  for (HostObject p : {brighter, copy, bits, fill, src}) host.Release(p);
}

// ---- Colour masks ------------------------------------------------------------------

uint8_t Mix(uint8_t e, uint8_t s, uint8_t m) { return static_cast<uint8_t>(((255 - m) * e + m * s) >> 8); }

// What a mask pixel m does to effect e over source s.
Bgr Masked(Bgr e, Bgr s, Bgr m) {
  // Black is tested on the whole pixel and skips the mixing, which would cost one level: (255 *
  // 200) >> 8 is 199. A zero channel in a mask pixel that is not black does go through Mix and
  // loses that level.
  if (m == Bgr{0, 0, 0}) return e;
  return Bgr{Mix(e.b, s.b, m.b), Mix(e.g, s.g, m.g), Mix(e.r, s.r, m.r)};
}

// Within the 5 by 4 area no channel wraps. Green stays at 216 or more, so adding 40 clamps it to
// 255 everywhere, while blue and red stay below the limit; both paths of the effect get mixed with
// the mask.
Bgr SourcePixel(int32_t x, int32_t r) {
  return Bgr{static_cast<uint8_t>(x * 40 + r), static_cast<uint8_t>(255 - x * 9 - r), static_cast<uint8_t>(x * r * 7)};
}
Bgr MaskPixel(int32_t x, int32_t r) {
  // Black diagonals put unmixed pixels next to mixed ones in each row. Elsewhere red is 255, which
  // keeps the source's red less one level.
  if ((x + r) % 3 == 0) return Bgr{0, 0, 0};
  return Bgr{static_cast<uint8_t>(x * 50 + r * 3), static_cast<uint8_t>(r * 60), 255};
}
Bgr Brighter40(Bgr s) {
  // The sum is made in int, so 250 + 40 is compared as 290 and does not wrap to 34 first.
  auto up = [](uint8_t v) { return static_cast<uint8_t>(v + 40 > 255 ? 255 : v + 40); };
  return Bgr{up(s.b), up(s.g), up(s.r)};
}

// Traced at column 2, row 2: source {82, 235, 28}, brightened {122, 255, 68}, mask {106, 120,
// 255}. Blue is (149 * 122 + 106 * 82) >> 8 = 104, green 244 and red 27.
TEST_P(HuemarkLegTest, ColorMaskWeighsEachChannelAtItsOwnPosition) {
  constexpr int32_t k_w = 5, k_h = 4;
  for (int32_t src_depth : {24, 32}) {
    // Mixed depths give source and mask different pixel sizes and strides, so each has to be
    // stepped through by its own.
    for (int32_t mask_depth : {24, 32}) {
      // The larger mask is matched from its first stored row and column, not centred or scaled;
      // its surplus columns and rows are ignored.
      for (int32_t extra : {0, 3}) {  // a mask of the source's size, and a larger one
        SCOPED_TRACE(testing::Message() << "source " << src_depth << ", mask " << mask_depth << ", mask larger by "
                                        << extra);
        HostObject src = ColorPicture(k_w, k_h, src_depth, SourcePixel);
        HostObject mask = ColorPicture(k_w + extra, k_h + extra, mask_depth, MaskPixel);
        HostObject result = Call(brightness, src, 40, mask, nullptr);
        ASSERT_NE(result, nullptr);
        for (int32_t r = 0; r < k_h; ++r)
          for (int32_t x = 0; x < k_w; ++x)
            ASSERT_EQ(At(result, x, r), Masked(Brighter40(SourcePixel(x, r)), SourcePixel(x, r), MaskPixel(x, r)))
                << "stored pixel " << x << "," << r;
        if (src_depth == 32) {
          // Pixel (1, 1) has a mask that is not black, so this checks the mixing path.
          EXPECT_EQ(FourthByte(result, 1, 1), kFresh);
        }
        host.Release(result);
        host.Release(mask);
        host.Release(src);
      }
    }
  }
}

TEST_P(HuemarkLegTest, BlackWhiteAndRedMasks) {
  // The columns hold both ends of the range, the smallest value that mixing can wipe out, and a
  // middle value.
  HostObject src = ColorPicture(4, 2, 32, [](int32_t x, int32_t) {
    const uint8_t v[4] = {255, 1, 128, 0};
    return Gray(v[x]);
  });
  HostObject black = Solid(4, 2, 24, Gray(0));
  HostObject white = Solid(4, 2, 32, Gray(255));
  HostObject red = Solid(4, 2, 32, Bgr{0, 0, 255});

  // All-black mask: exactly the unmasked result.
  HostObject plain = Call(grayScale, src, 2, nullptr, nullptr);
  HostObject under_black = Call(grayScale, src, 2, black, nullptr);
  ASSERT_NE(under_black, nullptr);
  // Equality matters at the 255 column, where mixing with weight 0 would give 254.
  ExpectSameColors(under_black, plain);

  // All-white mask: (255 * s) >> 8 whatever the effect, so 255 -> 254 and 1 -> 0.
  HostObject under_white = Call(brightness, src, -255, white, nullptr);
  ASSERT_NE(under_white, nullptr);
  // Brightness -255 makes the effect 0 everywhere, so what remains is the source's share alone:
  // (255 * 128) >> 8 = 127.
  const uint8_t kept[4] = {254, 0, 127, 0};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(At(under_white, x, 1), Gray(kept[x])) << x;

  // (0, 0, 255): red keeps the source, blue and green take (255 * e) >> 8.
  HostObject under_red = Call(colorFilter, src, 0, 100, -100, red, nullptr);
  ASSERT_NE(under_red, nullptr);
  // The source's red of 255 also drops to 254, as full weight is 255 while the shift divides by
  // 256.
  EXPECT_EQ(At(under_red, 0, 0), (Bgr{154, 254, 254}));  // e: blue 155, green 255
  EXPECT_EQ(At(under_red, 1, 0), (Bgr{0, 100, 0}));      // e: blue 0, green 101
  EXPECT_EQ(At(under_red, 2, 0), (Bgr{27, 227, 127}));   // e: blue 28, green 228

  for (HostObject p : {under_red, under_white, under_black, plain, red, white, black, src}) host.Release(p);
}

// A mask whose description fails the test (size, depth) is not locked
// beyond its description.
TEST_P(HuemarkLegTest, UnusableColorMaskLeavesTheResultUnwritten) {
  // The first four masks are turned down by their description; the last one passes that test and
  // fails when its memory is locked. In each case the caller still gets a picture, not nil.
  ExpectEachMaskLeavesTheResultUnwritten(
      32, Gray(9),
      {
          {"one column short", 3, 4, 32, {}, false},
          {"one row short", 4, 3, 32, {}, false},
          {"8-bit", 4, 4, 8, {}, false},
          {"1-bit", 4, 4, 1, {}, false},
          {"memory cannot be locked", 4, 4, 24, UnlockableMemory(), true},
      },
      [&](HostObject src, HostObject mask, HostObject progress) { return Call(contrast, src, 50, mask, progress); });
}

// Runs each TEST_P above once per host leg. The TEST_F tests choose their own versions and storage
// and are not repeated.
INSTANTIATE_TEST_SUITE_P(Legs, HuemarkLegTest, testing::ValuesIn(kLegs), LegName);

}  // namespace
