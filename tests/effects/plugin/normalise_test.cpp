// EnsurePictureBits and EnsurePictureCompatible: the source itself with one
// more reference, or a new picture the host draws the source into.
#include <functional>
#include <string>
#include <utility>

#include "huemark_fixture.h"

namespace {

using simhost::EventKind;
using simhost::PictureOptions;
using simhost::Storage;

class NormaliseTest : public HuemarkLegTest {
 protected:
  // A picture whose pixel (x, r) has gray level Level(x, r): an 8-bit
  // picture holds it as the gray-ramp index, a 1-bit one as black or white.
  HostObject GrayLevels(int32_t w, int32_t h, int32_t depth, const PictureOptions& options = {}) {
    HostObject p = host.MakePicture(w, h, depth, options);
    for (int32_t r = 0; r < h; ++r) {
      uint8_t* row = host.Row(p, r);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = Level(x, r, depth);
        if (depth == 1) {
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
          row[x / 8] = v ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
        } else if (depth == 8) {
          row[x] = v;
        } else {
          Set(p, x, r, Gray(v));
        }
      }
    }
    return p;
  }
  static uint8_t Level(int32_t x, int32_t r, int32_t depth) {
    if (depth == 1) return (x + r) % 2 ? 255 : 0;
    return static_cast<uint8_t>(x * 40 + r * 13);
  }
};

TEST_P(NormaliseTest, KeepsOrConvertsByStoredDepth) {
  struct Case {
    const char* what;
    int32_t srcDepth;
    int32_t requested;  // 0: EnsurePictureCompatible
    int32_t newDepth;   // 0: the source comes back
  } cases[] = {
      {"compatible 24", 24, 0, 0}, {"compatible 32", 32, 0, 0},   {"compatible 8", 8, 0, 32},
      {"compatible 1", 1, 0, 32},  {"bits 32 as 24", 32, 24, 24}, {"bits 32 as 32", 32, 32, 0},
      {"bits 8 as 8", 8, 8, 0},    {"bits 1 as 32", 1, 32, 32},   {"bits 24 as 8", 24, 8, 8},
  };
  constexpr int32_t k_w = 5, k_h = 3;  // not square: swapped bounds would show
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostObject src = GrayLevels(k_w, k_h, c.srcDepth);
    const size_t mark = host.Ledger().size();
    HostObject result = c.requested ? Call(ensureBits, src, c.requested) : Call(ensureCompatible, src);
    ASSERT_NE(result, nullptr);
    if (!c.newDepth) {
      EXPECT_EQ(result, src);
      EXPECT_EQ(host.RefCount(src), 2);
      EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 0u);
      EXPECT_EQ(host.Count(EventKind::DrawPicture, mark), 0u);
    } else {
      ASSERT_NE(result, src);
      const simhost::PictureInfo info = host.Info(result);
      EXPECT_EQ(info.width, k_w);
      EXPECT_EQ(info.height, k_h);
      EXPECT_EQ(info.depth, c.newDepth);
      EXPECT_EQ(host.Count(EventKind::DrawPicture, mark), 1u);
      if (c.newDepth >= 24) {
        for (int32_t r = 0; r < k_h; ++r)
          for (int32_t x = 0; x < k_w; ++x)
            ASSERT_EQ(At(result, x, r), Gray(Level(x, r, c.srcDepth))) << "stored pixel " << x << "," << r;
      } else {
        for (int32_t r = 0; r < k_h; ++r)
          for (int32_t x = 0; x < k_w; ++x)
            ASSERT_EQ(host.Row(result, r)[x], Level(x, r, c.srcDepth)) << "stored pixel " << x << "," << r;
      }
    }
    host.Release(result);
    host.Release(src);
  }
}

TEST_P(NormaliseTest, StorageKindZeroIsAlwaysConverted) {
  PictureOptions kind_zero;
  kind_zero.kindZero = true;
  HostObject src = GrayLevels(4, 2, 32, kind_zero);
  const size_t mark = host.Ledger().size();
  HostObject compatible = Call(ensureCompatible, src);
  HostObject bits = Call(ensureBits, src, 32);
  for (HostObject converted : {compatible, bits}) {
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted, src);
    EXPECT_EQ(host.Info(converted).depth, 32);
    EXPECT_EQ(At(converted, 3, 1), Gray(Level(3, 1, 32)));
  }
  EXPECT_EQ(host.RefCount(src), 1);
#if !defined(_WIN32)  // the host sees the platform calls natively only
  EXPECT_EQ(host.Count(EventKind::GlobalLock, mark), 0u);
  EXPECT_EQ(host.Count(EventKind::GetObjectCall, mark), 0u);
#endif
  (void)mark;
  for (HostObject p : {bits, compatible, src}) host.Release(p);
}

TEST_P(NormaliseTest, DepthIsReadWithoutKeepingPixelsLocked) {
  HostObject src = GrayLevels(3, 3, 24);
  const size_t mark = host.Ledger().size();
  HostObject same = Call(ensureCompatible, src);
  EXPECT_EQ(same, src);
#if !defined(_WIN32)
  // A DIB section is read through GetObjectA and never GlobalLocked; movable
  // memory is locked once and unlocked again before the call returns.
  EXPECT_EQ(host.Count(EventKind::GlobalLock, mark), SectionLeg() ? 0u : 1u);
  EXPECT_EQ(host.Count(EventKind::GlobalUnlock, mark), SectionLeg() ? 0u : 1u);
  EXPECT_EQ(host.Count(EventKind::GetObjectCall, mark), SectionLeg() ? 1u : 0u);
#endif
  (void)mark;
  host.Release(same);
  host.Release(src);
}

TEST_P(NormaliseTest, FailuresGiveNil) {
  struct Case {
    const char* what;
    int32_t width, height, depth;
    PictureOptions options;
    int failNewPictureAt;
  } cases[] = {
      {"memory cannot be locked", 3, 3, 32, UnlockableMemory(), 0},
      {"newPicture gives nil", 3, 3, 8, {}, 1},
      {"wider than 32767", 32768, 1, 8, {}, 0},
      {"taller than 32767", 1, 32768, 8, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Config().failNewPictureAt = c.failNewPictureAt;
    HostObject src = host.MakePicture(c.width, c.height, c.depth, c.options);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(Call(ensureCompatible, src), nullptr);
    EXPECT_EQ(Call(ensureBits, src, 24), nullptr);
    host.Release(src);
  }
  host.Config().failNewPictureAt = 0;
  // A depth the host refuses ends in nil; any depth is passed on unchecked.
  HostObject src = GrayLevels(2, 2, 32);
  EXPECT_EQ(Call(ensureBits, src, 7), nullptr);
  host.Release(src);
}

// A lock that fills no description (a host that holds it or declines it):
// neither a depth nor a size to convert to, so nothing is created.
TEST_P(NormaliseTest, WithoutADescriptionNothingIsCreated) {
  const std::pair<const char*, PictureOptions> cases[] = {
      {"a lock that fills nothing", {.lockFillsNothing = true}},
      {"both locks declined", {.declineLock = true}},
  };
  for (const auto& [what, options] : cases) {
    for (int32_t depth : {8, 32}) {
      SCOPED_TRACE(std::string(what) + ", depth " + std::to_string(depth));
      HostObject src = host.MakePicture(3, 3, depth, options);
      ASSERT_NE(src, nullptr);
      const size_t mark = host.Ledger().size();
      EXPECT_EQ(Call(ensureCompatible, src), nullptr);
      EXPECT_EQ(Call(ensureBits, src, 24), nullptr);
      EXPECT_EQ(host.Count(EventKind::NewPicture, mark), 0u);
      host.Release(src);
    }
  }
  EXPECT_TRUE(host.Violations().empty());
}

// A host whose graphics object gives no drawing handle: the new picture
// comes back as the host made it and the graphics object is still released.
TEST_P(NormaliseTest, WithoutADrawingHandleNothingIsDrawn) {
  host.Config().missing.insert("REALGraphicsDC");
  HostObject src = GrayLevels(3, 2, 8);
  const size_t mark = host.Ledger().size();
  HostObject compatible = Call(ensureCompatible, src);
  HostObject bits = Call(ensureBits, src, 24);
  for (HostObject converted : {compatible, bits}) {
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted, src);
    EXPECT_TRUE(Unwritten(converted));
  }
  EXPECT_EQ(host.Info(compatible).depth, 32);
  EXPECT_EQ(host.Info(bits).depth, 24);
  EXPECT_EQ(host.Count(EventKind::Graphics, mark), 2u);
  EXPECT_EQ(host.Count(EventKind::DrawPicture, mark), 0u);
  for (HostObject p : {bits, compatible, src}) host.Release(p);
}

TEST_P(NormaliseTest, SidesUpTo32767AreConvertedAndLargerSourcesMayStillBeKept) {
  HostObject widest = host.MakePicture(32767, 1, 8);
  HostObject converted = Call(ensureCompatible, widest);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(host.Info(converted).width, 32767);
  EXPECT_EQ(host.Info(converted).depth, 32);
  // Returning the source itself hands no size to the host.
  HostObject wide = host.MakePicture(40000, 1, 32);
  EXPECT_EQ(Call(ensureCompatible, wide), wide);
  for (HostObject p : {wide, wide, converted, widest}) host.Release(p);
}

INSTANTIATE_TEST_SUITE_P(Legs, NormaliseTest, testing::ValuesIn(kLegs), LegName);

}  // namespace
