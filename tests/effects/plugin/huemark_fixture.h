// Huemark through its export: pixel helpers, and a fixture that runs each
// test on the host paths and storage kinds that matter.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "tests/support/host_legs.h"
#include "tests/support/method_types.h"
#include "tests/support/plugin_test.h"

// What a fresh picture's bytes hold: a result byte that keeps it was not written.
constexpr uint8_t kFresh = 0x5A;

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};
inline std::ostream& operator<<(std::ostream& os, const Bgr& p) {
  return os << "(b " << int(p.b) << ", g " << int(p.g) << ", r " << int(p.r) << ")";
}
inline Bgr Gray(uint8_t v) { return Bgr{v, v, v}; }

// Movable memory that GlobalLock refuses.
inline simhost::PictureOptions UnlockableMemory() {
  simhost::PictureOptions options;
  options.storage = simhost::Storage::Memory;
  options.unlockable = true;
  return options;
}

class HuemarkTest : public PluginTest {
 protected:
  void LoadHuemark(double version, simhost::Storage storage) {
    simhost::Settings settings;
    settings.version = version;
    settings.storage = storage;
    settings.fillByte = kFresh;
    settings.extraRowBytes = 4;  // padded rows wherever the platform allows it
    Load("Huemark", settings);
    invert = host.MethodAs<InvertFn>("InvertPicture");
    grayScale = host.MethodAs<ValueEffectFn>("GrayScale");
    brightness = host.MethodAs<ValueEffectFn>("Brightness");
    contrast = host.MethodAs<ValueEffectFn>("Contrast");
    colorFilter = host.MethodAs<ColorFilterFn>("ColorFilter");
    blend = host.MethodAs<BlendFn>("Blend");
    ensureBits = host.MethodAs<EnsureBitsFn>("EnsurePictureBits");
    ensureCompatible = host.MethodAs<EnsureCompatibleFn>("EnsurePictureCompatible");
  }

  // A picture of depth 24 or 32 whose stored pixel (x, r) is pixel(x, r);
  // padding and the fourth byte keep kFresh.
  template <class PixelOf>
  HostObject ColorPicture(int32_t width, int32_t height, int32_t depth, PixelOf pixel,
                          const simhost::PictureOptions& options = {}) {
    HostObject p = host.MakePicture(width, height, depth, options);
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; ++x) Set(p, x, r, pixel(x, r));
    return p;
  }
  HostObject Solid(int32_t width, int32_t height, int32_t depth, Bgr color,
                   const simhost::PictureOptions& options = {}) {
    return ColorPicture(
        width, height, depth, [color](int32_t, int32_t) { return color; }, options);
  }

  // A 1-bit picture whose bit (x, r) is bit(x, r); padding bits stay as filled.
  template <class BitOf>
  HostObject BitPicture(int32_t width, int32_t height, BitOf bit, const simhost::PictureOptions& options = {}) {
    HostObject p = host.MakePicture(width, height, 1, options);
    for (int32_t r = 0; r < height; ++r) {
      uint8_t* row = host.Row(p, r);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
        row[x / 8] = bit(x, r) ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
      }
    }
    return p;
  }

  // GlobalLock and GetObjectA calls on the storage of `p` since ledger
  // position `from` (the host sees them natively only).
  size_t StorageCalls(HostObject p, size_t from) {
    const uint32_t handle = host.Info(p).handle;
    size_t n = 0;
    for (size_t i = from; i < host.Ledger().size(); ++i) {
      const simhost::Event& e = host.Ledger()[i];
      n += (e.kind == simhost::EventKind::GlobalLock || e.kind == simhost::EventKind::GetObjectCall) &&
           static_cast<uint32_t>(e.a) == handle;
    }
    return n;
  }

  int32_t BytesPerPixel(HostObject p) { return host.Info(p).depth / 8; }
  void Set(HostObject p, int32_t x, int32_t r, Bgr c) {
    uint8_t* px = host.Row(p, r) + x * BytesPerPixel(p);
    px[0] = c.b, px[1] = c.g, px[2] = c.r;
  }
  Bgr At(HostObject p, int32_t x, int32_t r) {
    const uint8_t* px = host.Row(p, r) + x * BytesPerPixel(p);
    return Bgr{px[0], px[1], px[2]};
  }
  uint8_t FourthByte(HostObject p, int32_t x, int32_t r) { return host.Row(p, r)[x * 4 + 3]; }

  // True when no byte of the picture's rows (padding included) was written.
  bool Unwritten(HostObject p) {
    const simhost::PictureInfo info = host.Info(p);
    for (int32_t r = 0; r < info.height; ++r)
      for (ptrdiff_t i = 0; i < info.stride; ++i)
        if (host.Row(p, r)[i] != kFresh) return false;
    return true;
  }

  // A mask a method cannot use, and whether its storage is reached on the way
  // (one GlobalLock or GetObjectA on it) or refused by its description alone.
  struct UnusableMask {
    const char* what;
    int32_t width, height, depth;
    simhost::PictureOptions options;
    bool storageTried;
  };
  // For each mask, masked(src, mask, progress) on a 4 x 4 source of `srcDepth`
  // gives a 4 x 4 picture it has not written and reports only (4, 4); the
  // mask's storage is reached as the case says (counted natively only).
  template <class MaskedCall>
  void ExpectEachMaskLeavesTheResultUnwritten(int32_t src_depth, Bgr color, const std::vector<UnusableMask>& masks,
                                              MaskedCall masked) {
    for (const UnusableMask& c : masks) {
      SCOPED_TRACE(c.what);
      HostObject src = Solid(4, 4, src_depth, color);
      HostObject mask = host.MakePicture(c.width, c.height, c.depth, c.options);
      HostObject progress = host.MakeProgressHandler();
      const size_t mark = host.Ledger().size();
      HostObject result = masked(src, mask, progress);
      if (simhost::platform::kHostSeesPlatformCalls) {
        EXPECT_EQ(StorageCalls(mask, mark), c.storageTried ? 1u : 0u);
      }
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(host.Info(result).width, 4);
      EXPECT_EQ(host.Info(result).height, 4);
      EXPECT_TRUE(Unwritten(result));
      EXPECT_EQ(host.ProgressCalls(progress), (std::vector<std::pair<int32_t, int32_t>>{{4, 4}}));
      for (HostObject p : {result, progress, mask, src}) host.Release(p);
    }
  }

  // Colour bytes of every pixel equal, pixel by pixel, those of `other`.
  void ExpectSameColors(HostObject p, HostObject other) {
    const simhost::PictureInfo a = host.Info(p), b = host.Info(other);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    for (int32_t r = 0; r < a.height; ++r)
      for (int32_t x = 0; x < a.width; ++x) ASSERT_EQ(At(p, x, r), At(other, x, r)) << "stored pixel " << x << "," << r;
  }

  InvertFn invert = nullptr;
  ValueEffectFn grayScale = nullptr;
  ValueEffectFn brightness = nullptr;
  ValueEffectFn contrast = nullptr;
  ColorFilterFn colorFilter = nullptr;
  BlendFn blend = nullptr;
  EnsureBitsFn ensureBits = nullptr;
  EnsureCompatibleFn ensureCompatible = nullptr;
};

// The same tests on every leg.
class HuemarkLegTest : public HuemarkTest, public testing::WithParamInterface<Leg> {
 protected:
  void SetUp() override { LoadHuemark(GetParam().version, GetParam().storage); }
  bool SectionLeg() const { return GetParam().Section(); }
};
