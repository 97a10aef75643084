// Blend through the export: opacity, location and size in stored and screen
// terms, fill masks of each depth, depth pairs and progress.
#include <functional>

#include "huemark_fixture.h"

namespace {

using simhost::PictureOptions;
using simhost::Storage;

using Reports = std::vector<std::pair<int32_t, int32_t>>;

// The casts wrap modulo 256, so tall pictures are fine: row 44 of column 0 has blue 308 - 256 =
// 52. Each channel follows its own formula, so a swapped channel or a shifted row or column shows
// up.
Bgr SourcePixel(int32_t x, int32_t r) {
  return Bgr{static_cast<uint8_t>(x * 30 + r * 7), static_cast<uint8_t>(250 - x * 11 - r),
             static_cast<uint8_t>(x * r * 5 + 3)};
}
// Uses other slopes and starting values than SourcePixel, so the two pictures can be told apart:
// pixel (0, 0) is 200, 0, 128 here and 0, 250, 3 there.
Bgr FillPixel(int32_t x, int32_t r) {
  return Bgr{static_cast<uint8_t>(200 - x * 13 + r), static_cast<uint8_t>(x * 17 + r * 19),
             static_cast<uint8_t>(128 + x - r * 9)};
}

PictureOptions Stored(Storage storage, bool top_down) {
  PictureOptions options;
  options.storage = storage;
  options.topDown = top_down;
  return options;
}

// What a fill mask says for fill pixel (fc, fr): 0 blend, 255 keep the
// source, anything else mix by that weight.
using MaskWeight = std::function<int(int32_t fc, int32_t fr)>;

// Adds a reference blend and a marked source picture to the fixture. Its tests run once for each
// entry of kLegs, and GetParam().storage says how that leg stores its pictures.
class BlendTest : public HuemarkLegTest {
 protected:
  // Checks every stored pixel of `result` against the blend of `src` and
  // `fill` paired by stored position: fill pixel (c - x, r - y'), with y'
  // = -y for a bottom-up fill, inside the used sw x sh.
  void ExpectBlend(HostObject result, HostObject src, HostObject fill, int32_t x, int32_t y, int32_t sw, int32_t sh,
                   int32_t u, int32_t w, const MaskWeight& weight = {}) {
    // A failed ASSERT leaves only this helper, so the calling test still goes on to release its
    // objects.
    ASSERT_NE(result, nullptr);
    const simhost::PictureInfo out = host.Info(result), in = host.Info(src);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.depth, in.depth);
    // The negation is done in 64 bits because the negative of INT32_MIN does not fit in 32. Only
    // the fill's row order decides the sign; the source's plays no part.
    const int64_t y2 = host.Info(fill).topDown ? y : -int64_t{y};
    for (int32_t r = 0; r < in.height; ++r) {
      for (int32_t c = 0; c < in.width; ++c) {
        const Bgr s = At(src, c, r);
        Bgr expected = s;
        // With y = -2 and a bottom-up fill, y2 is 2, so stored row 2 of the source meets row 0 of
        // the fill, and rows 0 and 1 stay as they are.
        const int64_t fc = c - int64_t{x}, fr = r - y2;
        if (fc >= 0 && fc < sw && fr >= 0 && fr < sh) {
          // Narrowing is harmless after the range check, as both values are then at least 0 and
          // below sw and sh.
          const Bgr f = At(fill, static_cast<int32_t>(fc), static_cast<int32_t>(fr));
          // The weights are parts of 256 and the shift rounds down. With u = 0 and w = 256 the
          // result is exactly the fill byte.
          auto mix = [&](uint8_t sk, uint8_t fk) { return static_cast<uint8_t>((sk * u + fk * w) >> 8); };
          const Bgr b{mix(s.b, f.b), mix(s.g, f.g), mix(s.r, f.r)};
          // An empty function stands for no mask, which counts as weight 0 everywhere.
          const int m = weight ? weight(static_cast<int32_t>(fc), static_cast<int32_t>(fr)) : 0;
          auto masked = [&](uint8_t bk, uint8_t sk) { return static_cast<uint8_t>(((255 - m) * bk + m * sk) >> 8); };
          // Weights 0 and 255 are taken as exact cases because the mix formula would darken them:
          // with m = 0, a blended byte of 200 would become 255 * 200 >> 8 = 199.
          expected = m == 0 ? b : m == 255 ? s : Bgr{masked(b.b, s.b), masked(b.g, s.g), masked(b.r, s.r)};
        }
        ASSERT_EQ(At(result, c, r), expected) << "stored pixel " << c << "," << r;
      }
    }
  }

  // A 32-bit source whose fourth bytes hold 0x11, to show the row copy.
  HostObject Source(int32_t w, int32_t h, int32_t depth, const PictureOptions& options = {}) {
    HostObject p = ColorPicture(w, h, depth, SourcePixel, options);
    if (depth == 32)
      for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) host.Row(p, r)[4 * x + 3] = 0x11;
    return p;
  }
};

TEST_P(BlendTest, OpacityWeights) {
  struct Case {
    double opacity;
    // Each weight is rounded down by itself: opacity 0.3 gives 0.7 * 256 = 179.2, so 179, and
    // 76.8, so 76, which add up to 255. Opacities outside 0 to 1 must give the same weights as the
    // nearer end.
    int32_t u, w;
  } cases[] = {{1.0, 0, 256}, {0.0, 256, 0}, {0.5, 128, 128}, {0.3, 179, 76}, {2.0, 0, 256}, {-1.0, 256, 0}};
  for (int32_t depth : {24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << ", opacity " << c.opacity);
      HostObject src = Source(4, 3, depth);
      HostObject fill = ColorPicture(4, 3, depth, FillPixel);
      // The four trailing arguments are mask, location, size and progress handler, and each of
      // them may be nil.
      HostObject result = Call(blend, src, fill, c.opacity, nullptr, nullptr, nullptr, nullptr);
      ExpectBlend(result, src, fill, 0, 0, 4, 3, c.u, c.w);
      // The fill covers the source from (0, 0) without a mask: no row copy,
      // so the fourth byte keeps what the host put in the new picture.
      if (depth == 32) {
        EXPECT_EQ(FourthByte(result, 3, 2), kFresh);
      }
      for (HostObject p : {result, fill, src}) host.Release(p);
    }
  }
  HostObject white = Solid(2, 2, 24, Gray(255));
  HostObject result = Call(blend, white, white, 0.3, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(At(result, 1, 1), Gray(254));  // 179 + 76 = 255 of 256
  host.Release(result);
  host.Release(white);
}

TEST_P(BlendTest, LocationAndSizeTable) {
  // usedW and usedH are the part of the 12 x 4 fill that takes part. A size of -1 means the whole
  // extent in that direction alone, so 5,-1 uses 5 x 4. Larger sizes are cut to the fill, and 0
  // stays 0.
  struct Case {
    const char* what;
    bool hasLocation;
    int32_t x, y;
    bool hasSize;
    int32_t sw, sh;  // as passed
    int32_t usedW, usedH;
  } cases[] = {
      {"nil location, nil size", false, 0, 0, false, 0, 0, 12, 4},
      {"size -1,-1", true, 0, 0, true, -1, -1, 12, 4},
      {"size beyond the fill", true, 0, 0, true, 100, 100, 12, 4},
      {"inside", true, 2, 1, true, 3, 2, 3, 2},
      {"left of the source", true, -10, 0, false, 0, 0, 12, 4},
      {"above stored row 0 of a bottom-up fill", true, 1, -2, false, 0, 0, 12, 4},
      {"below", true, 1, 3, true, 5, -1, 5, 4},
      {"right of the source", true, 8, 0, false, 0, 0, 12, 4},
      {"past the top", true, 0, -6, false, 0, 0, 12, 4},
      {"empty size", true, 1, 1, true, 0, 0, 0, 0},
  };
  for (int32_t depth : {24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", depth " << depth);
      HostObject src = Source(8, 6, depth);
      HostObject fill = ColorPicture(12, 4, depth, FillPixel);
      HostObject location = c.hasLocation ? host.MakePoint(c.x, c.y) : nullptr;
      HostObject size = c.hasSize ? host.MakePoint(c.sw, c.sh) : nullptr;
      HostObject result = Call(blend, src, fill, 1.0, nullptr, location, size, nullptr);
      // Full opacity makes each covered pixel a plain copy of a fill pixel, so a misplaced one
      // shows directly. At y = 3, y2 is -3 and only fill row 3 lands, on stored row 0.
      ExpectBlend(result, src, fill, c.x, c.y, c.usedW, c.usedH, 0, 256);
      if (depth == 32) {
        // No case covers all six source rows, so the source has to be copied first. At location
        // 1,-2 this pixel is also blended and must still hold 0x11, so the blend may write only
        // the three colour bytes.
        EXPECT_EQ(FourthByte(result, 7, 5), 0x11);  // rows copied with their fourth bytes
      }
      for (HostObject p : {result, size, location, fill, src}) host.Release(p);
    }
  }
}

TEST_P(BlendTest, FullHeightFillLandsAtTheLocationOnScreen) {
  // Both bottom-up: image row i is stored row height - 1 - i. The fill's
  // top-left corner lands x columns right of and y rows below the source's.
  constexpr int32_t k_w = 6, k_h = 5, k_fill_w = 3;
  for (auto [x, y] : {std::pair{2, 1}, std::pair{0, 0}, std::pair{-1, 2}, std::pair{4, -2}}) {
    SCOPED_TRACE(testing::Message() << "location " << x << "," << y);
    HostObject src = Source(k_w, k_h, 32);
    HostObject fill = ColorPicture(k_fill_w, k_h, 32, FillPixel);
    HostObject location = host.MakePoint(x, y);
    HostObject result = Call(blend, src, fill, 1.0, nullptr, location, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    for (int32_t i = 0; i < k_h; ++i) {        // image row of the result
      for (int32_t j = 0; j < k_w; ++j) {      // column
        const int32_t fi = i - y, fj = j - x;  // image position in the fill
        const bool covered = fi >= 0 && fi < k_h && fj >= 0 && fj < k_fill_w;
        // The expectation is worked out in image rows and does not use ExpectBlend, which makes it
        // an independent check of the sign of y. At y = 1, image row 1 of the result (stored row
        // 3) shows image row 0 of the fill (stored row 4).
        const Bgr expected = covered ? At(fill, fj, k_h - 1 - fi) : At(src, j, k_h - 1 - i);
        ASSERT_EQ(At(result, j, k_h - 1 - i), expected) << "image pixel " << j << "," << i;
      }
    }
    for (HostObject p : {result, location, fill, src}) host.Release(p);
  }
}

TEST_P(BlendTest, RowOrdersPairStoredRowsAndOnlyTheFillFlipsY) {
  // Top-down pictures are made in movable memory on every leg (a section's
  // header always reads bottom-up under Windows).
  for (bool src_top_down : {false, true}) {
    for (bool fill_top_down : {false, true}) {
      SCOPED_TRACE(testing::Message() << "source top-down " << src_top_down << ", fill top-down " << fill_top_down);
      const Storage storage = GetParam().storage;
      HostObject src = Source(5, 5, 24, Stored(src_top_down ? Storage::Memory : storage, src_top_down));
      HostObject fill =
          ColorPicture(3, 3, 24, FillPixel, Stored(fill_top_down ? Storage::Memory : storage, fill_top_down));
      HostObject location = host.MakePoint(1, 1);
      // At half opacity both pictures contribute to each covered pixel, so a wrong row read from
      // either of them shows.
      HostObject result = Call(blend, src, fill, 0.5, nullptr, location, nullptr, nullptr);
      // The same location covers different stored rows: a top-down fill lands on rows 1 to 3,
      // while a bottom-up one has y2 = -1 and puts its rows 1 and 2 on rows 0 and 1.
      ExpectBlend(result, src, fill, 1, 1, 3, 3, 128, 128);
      for (HostObject p : {result, location, fill, src}) host.Release(p);
    }
  }
}

TEST_P(BlendTest, DepthPairsOtherThanEqualColorDepthsGiveNil) {
  // The first two pairs differ in depth. The last two match, but are not 24 or 32 bits deep.
  const std::pair<int32_t, int32_t> pairs[] = {{24, 32}, {32, 24}, {8, 8}, {1, 1}};
  for (auto [srcDepth, fillDepth] : pairs) {
    SCOPED_TRACE(testing::Message() << srcDepth << "/" << fillDepth);
    HostObject src = host.MakePicture(3, 3, srcDepth);
    HostObject fill = host.MakePicture(3, 3, fillDepth);
    HostObject progress = host.MakeProgressHandler();
    EXPECT_EQ(Call(blend, src, fill, 0.5, nullptr, nullptr, nullptr, progress), nullptr);
    // A refused call must not have reported any progress before it returned nil.
    EXPECT_TRUE(host.ProgressCalls(progress).empty());
    for (HostObject p : {progress, fill, src}) host.Release(p);
  }
  HostObject ok = host.MakePicture(3, 3, 32);
  HostObject unlockable = host.MakePicture(3, 3, 32, UnlockableMemory());
  // The picture that cannot be locked is tried in both roles, as fill and then as source.
  EXPECT_EQ(Call(blend, ok, unlockable, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(blend, unlockable, ok, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Set only after the test has made its own pictures. Both inputs of the next call are usable, so
  // what is left to fail is the creation of the result.
  host.Config().failNewPictureAt = 1;
  EXPECT_EQ(Call(blend, ok, ok, 0.5, nullptr, nullptr, nullptr, nullptr), nullptr);
  host.Release(unlockable);
  host.Release(ok);
}

// Two set bits and two clear ones, moving one column to the right with each row: row 0 begins
// 1100, row 1 0110, row 2 0011. Reading a neighbouring row therefore gives a different mask.
bool MaskBit(int32_t fc, int32_t fr) { return (fc * 5 + fr * 3) % 4 < 2; }

TEST_P(BlendTest, FillMasksOfEachDepth) {
  constexpr int32_t k_fill_w = 4, k_fill_h = 3, k_mask_h = 5;
  const MaskWeight keep = [](int32_t, int32_t) { return 255; };
  // Over the fill this gives 0 at (0, 0), then values such as 90, 180 and 94, so both the unmasked
  // case and the weighted mix occur.
  const MaskWeight weighed = [](int32_t fc, int32_t fr) { return (fc * 90 + fr * 40) % 256; };
  struct Case {
    const char* what;
    // A function rather than a picture, so that each pass of the depth loop makes a mask of its
    // own and can release it.
    std::function<HostObject()> mask;
    // A mask that is too small or of a refused kind must keep the source everywhere, not just in
    // the missing column or row. Several of these masks are all zero, which would blend everywhere
    // if their bytes were read as weights.
    MaskWeight expected;
  } cases[] = {
      {"24-bit: nothing blended", [&] { return Solid(k_fill_w, k_fill_h, 24, Gray(0)); }, keep},
      {"8-bit: nothing blended", [&] { return host.MakePicture(k_fill_w, k_fill_h, 8); }, keep},
      {"32-bit, byte 2 = 255 everywhere",
       [&] {
         // Bytes 0 and 1 hold the opposite of byte 2, so taking the weight from either of them
         // would blend instead of keeping the source.
         return Solid(k_fill_w, k_fill_h, 32, Bgr{0, 0, 255});
       },
       keep},
      {"32-bit, byte 2 = 0 everywhere",
       [&] {
         return Solid(k_fill_w, k_fill_h, 32, Bgr{255, 255, 0});
       },
       [](int32_t, int32_t) { return 0; }},
      {"32-bit weights by byte 2",
       [&] {
         // One column wider than the fill: a 32-bit mask may be larger, and its extra column goes
         // unused.
         return ColorPicture(k_fill_w + 1, k_fill_h, 32, [&](int32_t fc, int32_t fr) {
           return Bgr{9, 9, static_cast<uint8_t>(weighed(fc, fr))};
         });
       },
       weighed},
      {"32-bit one column short", [&] { return Solid(k_fill_w - 1, k_fill_h, 32, Gray(0)); }, keep},
      {"32-bit one row short", [&] { return Solid(k_fill_w, k_fill_h - 1, 32, Gray(0)); }, keep},
      {"1-bit one row short",
       [&] { return BitPicture(k_fill_w, k_fill_h - 1, MaskBit, Stored(Storage::Memory, false)); }, keep},
      {"1-bit kept as a DIB section",
       [&] { return BitPicture(k_fill_w, k_fill_h, MaskBit, Stored(Storage::Section, false)); }, keep},
  };
  for (int32_t depth : {24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", depth " << depth);
      HostObject src = Source(6, 5, depth);
      HostObject fill = ColorPicture(k_fill_w, k_fill_h, depth, FillPixel);
      // The fill is bottom-up, so y = -1 puts it on stored rows 1 to 3 and columns 1 to 4. All of
      // it lies inside the 6 x 5 source, and every mask pixel that belongs to the fill counts.
      HostObject location = host.MakePoint(1, -1);
      HostObject mask = c.mask();
      HostObject result = Call(blend, src, fill, 0.5, mask, location, nullptr, nullptr);
      ExpectBlend(result, src, fill, 1, -1, k_fill_w, k_fill_h, 128, 128, c.expected);
      for (HostObject p : {result, mask, location, fill, src}) host.Release(p);
    }
  }
  // 1-bit masks in movable memory: a set bit blends. A bottom-up fill reads
  // its bit rows from the mask's last row backwards, a top-down fill forwards.
  for (bool fill_top_down : {false, true}) {
    SCOPED_TRACE(testing::Message() << "1-bit mask, fill top-down " << fill_top_down);
    const Storage storage = fill_top_down ? Storage::Memory : GetParam().storage;
    HostObject src = Source(6, 5, 32);
    HostObject fill = ColorPicture(k_fill_w, k_fill_h, 32, FillPixel, Stored(storage, fill_top_down));
    // Larger than the fill in both directions, so that counting from the mask's last row gives
    // other rows than counting from the fill's last row.
    HostObject mask = BitPicture(k_fill_w + 3, k_mask_h, MaskBit, Stored(Storage::Memory, false));
    HostObject location = host.MakePoint(1, 1);
    HostObject result = Call(blend, src, fill, 0.5, mask, location, nullptr, nullptr);
    ExpectBlend(result, src, fill, 1, 1, k_fill_w, k_fill_h, 128, 128, [&](int32_t fc, int32_t fr) {
      // For a bottom-up fill, fill row 0 belongs to mask row 4, the last of the mask's five, and
      // not to row 2, which would match the fill's height.
      const int32_t row = fill_top_down ? fr : k_mask_h - 1 - fr;
      return MaskBit(fc, row) ? 0 : 255;
    });
    for (HostObject p : {result, location, mask, fill, src}) host.Release(p);
  }
}

// A fill mask is locked once as a view, to learn its depth; only a 1-bit
// one is then locked once more, as bit rows, also when no fill row is used.
TEST_P(BlendTest, AFillMaskIsLockedOnceForEachWayItIsRead) {
  const struct {
    const char* what;
    int32_t depth;
    int32_t usedRows;  // the size's rows; -1: no size given
    size_t bitRowLocks;
  } cases[] = {
      {"1-bit, the whole fill", 1, -1, 1},
      {"1-bit, a size of 0 rows", 1, 0, 1},
      {"24-bit, refused as a view", 24, -1, 0},
      {"8-bit, refused as a view", 8, -1, 0},
      {"32-bit", 32, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostObject src = Source(6, 5, 32);
    HostObject fill = ColorPicture(4, 3, 32, FillPixel);
    HostObject mask = host.MakePicture(4, 3, c.depth, Stored(Storage::Memory, false));
    HostObject size = c.usedRows < 0 ? nullptr : host.MakePoint(4, c.usedRows);
    // Remembers the end of the ledger after the pictures are made, so that only events of the
    // blend call are counted.
    const size_t mark = host.Ledger().size();
    HostObject result = Call(blend, src, fill, 0.5, mask, nullptr, size, nullptr);
    ASSERT_NE(result, nullptr);
    size_t view_locks = 0, bit_row_locks = 0;
    for (size_t i = mark; i < host.Ledger().size(); ++i) {
      const simhost::Event& e = host.Ledger()[i];
      if (e.kind != simhost::EventKind::LockDescription || e.object != mask) continue;
      (e.service == simhost::service::lockPictureDescription ? bit_row_locks : view_locks)++;
    }
    EXPECT_EQ(view_locks, 1u);
    EXPECT_EQ(bit_row_locks, c.bitRowLocks);
    // With a size of 0 rows no fill pixel takes part, so the result must equal the source although
    // the mask was locked twice.
    if (c.usedRows == 0) ExpectBlend(result, src, fill, 0, 0, 4, 0, 128, 128);
    for (HostObject p : {result, size, mask, fill, src}) host.Release(p);
  }
}

// Locations at the ends of the 32-bit range, for both fill row orders: no
// fill pixel lands on the source, and no sum or negation overflows (the
// sanitizer leg watches).
TEST_P(BlendTest, ExtremeLocationsLeaveTheSource) {
  // INT32_MIN as y has no 32-bit negative, and INT32_MAX plus the fill's width or height leaves
  // the 32-bit range. For the first pair and a bottom-up fill, y2 is 2147483648 and every fr is
  // negative.
  const std::pair<int32_t, int32_t> locations[] = {
      {0, INT32_MIN}, {INT32_MIN, 0}, {INT32_MIN, INT32_MIN}, {0, INT32_MAX}, {INT32_MAX, 0}, {INT32_MAX, INT32_MIN},
  };
  for (bool fill_top_down : {false, true}) {
    for (const auto& [x, y] : locations) {
      SCOPED_TRACE(testing::Message() << "location " << x << ", " << y << (fill_top_down ? ", top-down fill" : ""));
      HostObject src = Source(5, 4, 32);
      HostObject fill = ColorPicture(3, 2, 32, FillPixel, Stored(Storage::Memory, fill_top_down));
      HostObject location = host.MakePoint(x, y);
      HostObject result = Call(blend, src, fill, 0.5, nullptr, location, nullptr, nullptr);
      ExpectBlend(result, src, fill, x, y, 3, 2, 128, 128);
      for (HostObject p : {result, location, fill, src}) host.Release(p);
    }
  }
}

TEST_P(BlendTest, ProgressCountsStoredRowsToTheEndOfTheBlendedRange) {
  // A bottom-up fill 40 rows tall at y = -5 covers stored rows 5 to 44.
  HostObject src = Source(3, 45, 32);
  HostObject fill = ColorPicture(3, 40, 32, FillPixel);
  HostObject location = host.MakePoint(0, -5);
  HostObject progress = host.MakeProgressHandler();
  HostObject result = Call(blend, src, fill, 1.0, nullptr, location, nullptr, progress);
  ExpectBlend(result, src, fill, 0, -5, 3, 40, 0, 256);
  // Rows are counted from stored row 0, so the five rows before the fill are included. The handler
  // gets no report of 0, unlike the sinks in effect_walk_test.cpp, and the last report is 45
  // because the blended range ends at the last row.
  EXPECT_EQ(host.ProgressCalls(progress), (Reports{{20, 45}, {40, 45}, {45, 45}}));
  for (HostObject p : {result, progress, location, fill, src}) host.Release(p);
}

INSTANTIATE_TEST_SUITE_P(Legs, BlendTest, testing::ValuesIn(kLegs), LegName);

TEST_F(HuemarkTest, BlendReadsPointsAtTheVersionsFieldOffset) {
  // Each version loads the library afresh, and the points are made after that. An x or y read from
  // the wrong offset would move or resize the blended area.
  for (double version : {5.01, 5.25, 5.49, 5.0, 5.5}) {  // offset 28, 28, 28, 24, 24
    SCOPED_TRACE(testing::Message() << "version " << version);
    LoadHuemark(version, Storage::Memory);
    HostObject src = Solid(5, 2, 24, Gray(10));
    HostObject fill = Solid(2, 2, 24, Gray(200));
    HostObject location = host.MakePoint(2, 0);
    HostObject size = host.MakePoint(1, 2);
    HostObject result = Call(blend, src, fill, 1.0, nullptr, location, size, nullptr);
    ASSERT_NE(result, nullptr);
    // The fill is two columns wide but the size allows one, so only column 2 changes. If the size
    // were ignored, column 3 would change too; if the location were ignored, column 0 would.
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(At(result, x, 1), Gray(x == 2 ? 200 : 10)) << x;
    for (HostObject p : {result, size, location, fill, src}) host.Release(p);
  }
}

}  // namespace
