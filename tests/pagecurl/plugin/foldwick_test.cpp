// Foldwick through its export, in the simulated host: registration, the
// PageCurlParams routines and their references, and PageCurl on both finish
// paths and storage kinds. Every call is checked against the host's ledger.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pagecurl/page_curl_params.h"
#include "tests/support/host_legs.h"
#include "tests/support/method_types.h"
#include "tests/support/plugin_test.h"

namespace {

using simhost::EventKind;
using simhost::Host;
using simhost::PictureOptions;
using simhost::Settings;
using simhost::Storage;

constexpr const char* kClass = "PageCurlParams";

class FoldwickTest : public PluginTest {
 protected:
  void LoadFoldwick(const Settings& settings = {}) {
    Load("Foldwick", settings);
    pageCurl = host.MethodAs<PageCurlFn>("PageCurl");
    init = reinterpret_cast<InitParamsFn>(const_cast<void*>(host.FindClassMethod(kClass, kClass)));
    ASSERT_NE(pageCurl, nullptr);
    ASSERT_NE(init, nullptr);
  }

  // Runs one setter on `params` and checks the call; `held` are the objects
  // whose reference counts the setter may change.
  template <class Fn, class Value>
  void Set(const char* property, HostObject params, Value value, std::initializer_list<HostObject> held = {}) {
    const auto setter = reinterpret_cast<Fn>(const_cast<void*>(host.FindSetter(kClass, property)));
    ASSERT_NE(setter, nullptr) << property;
    host.BeginCall();
    setter(params, 0, value);
    const std::string problems = host.EndCall(nullptr, held);
    EXPECT_EQ(problems, "") << property << "\n" << problems;
  }

  // A new instance, constructed; the test owns its one reference.
  HostObject NewParams(double opacity = 0.75, HostBoolean horizontal = 0, HostObject selection = nullptr,
                       HostObject progress = nullptr) {
    HostObject params = host.MakeInstance(kClass);
    EXPECT_NE(params, nullptr);
    host.BeginCall();
    init(params, opacity, horizontal, selection, progress);
    const std::string problems = host.EndCall(nullptr, {selection, progress});
    EXPECT_EQ(problems, "") << problems;
    return params;
  }

  // Drops the test's reference; the destructor runs on the last one and
  // gives back the references the instance holds on `held`.
  template <class... Held>
  void Drop(HostObject params, Held... held) {
    host.BeginCall();
    host.Release(params);
    const std::string problems = host.EndCall(nullptr, {held...});
    EXPECT_EQ(problems, "") << problems;
    EXPECT_FALSE(host.Alive(params));
  }

  PageCurlParamsData Data(HostObject params) {
    PageCurlParamsData data;
    std::memcpy(&data, host.InstanceBytes(params), sizeof data);
    return data;
  }

  HostObject Curl(HostObject src, HostInteger corner, HostObject params) { return Call(pageCurl, src, corner, params); }

  // The 4 bytes at column x of a stored row.
  PixelBytes StoredPixel(HostObject picture, int32_t x, int32_t stored_row) {
    PixelBytes px;
    std::memcpy(px.data(), host.Row(picture, stored_row) + x * 4, 4);
    return px;
  }

  // The 4 bytes at (x, y) as displayed.
  PixelBytes Pixel(HostObject picture, int32_t x, int32_t y) {
    const simhost::PictureInfo info = host.Info(picture);
    return StoredPixel(picture, x, info.topDown ? y : info.height - 1 - y);
  }

  HostObject Pattern(int32_t w, int32_t h, const PictureOptions& options = {}) {
    HostObject pic = host.MakePicture(w, h, 32, options);
    FillPattern(pic, static_cast<uint32_t>(w + h));
    return pic;
  }

  PageCurlFn pageCurl = nullptr;
  InitParamsFn init = nullptr;
};

// PageCurl on the host paths; it reads and writes movable memory only, so
// its pixels are tested on the movable-memory legs.
class FoldwickLegTest : public FoldwickTest, public testing::WithParamInterface<Leg> {
 protected:
  void LoadLeg(const Settings& base = {}) { LoadFoldwick(GetParam().Apply(base)); }
};

PixelBytes Gray(uint8_t b) { return {b, b, b, b}; }

// ---- Registration --------------------------------------------------------------

TEST_F(FoldwickTest, RegistersTheClassAndPageCurlOnEveryHostVersion) {
  for (double version : {4.0, 5.25, 5.49, 5.5, 5.89, 5.9, 7.0}) {
    SCOPED_TRACE(version);
    Settings settings;
    settings.version = version;
    settings.instanceDataOffset = 52;
    LoadFoldwick(settings);
    EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
    ASSERT_EQ(host.Methods().size(), 1u);
    EXPECT_EQ(host.Methods()[0].declaration,
              "PageCurl(src as Picture,cornerNumber as Integer,params as PageCurlParams) as Picture");
    EXPECT_EQ(host.Interfaces().size(), version < 5.5 ? 1u : 0u);

    const Host::Class* cls = host.FindClass(kClass);
    ASSERT_NE(cls, nullptr);
    const ClassDefinition& f = cls->fields;  // as built, before the host wrote the offset
    EXPECT_EQ(f.version, 8u);
    EXPECT_STREQ(f.name, kClass);
    EXPECT_EQ(f.superName, nullptr);
    EXPECT_EQ(f.dataSize, sizeof(PageCurlParamsData));
    EXPECT_EQ(f.dataOffset, 0u);
    EXPECT_EQ(f.constructor, nullptr);
    EXPECT_NE(f.destructor, nullptr);
    EXPECT_EQ(f.propertyCount, 6u);
    EXPECT_EQ(f.methodCount, 1u);
    for (RecordWord word : f.reserved) EXPECT_EQ(word, 0u);
    EXPECT_EQ(cls->dataOffset, 52);
    EXPECT_EQ(cls->definition->dataOffset, 52u);

    // The class's method table shrinks to 3-field entries below 5.9; the
    // property table is handed over as built on every version.
    EXPECT_EQ(cls->entryBytes, (version < 5.9 ? 3 : 4) * kWord);
    EXPECT_EQ(cls->tableInImage, !(version < 5.9));
    ASSERT_EQ(cls->methods.size(), 1u);
    EXPECT_EQ(cls->methods[0].declaration,
              "PageCurlParams(opacity as Double,horizontal as Boolean,selection as Rect,"
              "progress as IProgressHandler)");
    const std::pair<const char*, const char*> properties[] = {
        {"CurlColor", "Color"},
        {"BackColor", "Color"},
        {"UseOriginalBackground", "Boolean"},
        {"BackgroundPicture", "Picture"},
        {"AutomaticCurlBackShading", "Boolean"},
        {"CurlBackShadingLightness", "Double"},
    };
    ASSERT_EQ(cls->properties.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      const Host::Property& p = cls->properties[i];
      EXPECT_EQ(p.name, properties[i].first);
      EXPECT_EQ(p.type, properties[i].second);
      EXPECT_NE(p.setter, nullptr);
      EXPECT_EQ(p.fields.reserved1, 0u);
      EXPECT_EQ(p.fields.reserved2, 0u);
      EXPECT_EQ(p.fields.reserved3, 0u);
      for (RecordWord word : p.fields.reserved4) EXPECT_EQ(word, 0u);
    }
    EXPECT_TRUE(host.Violations().empty());
  }
}

TEST_F(FoldwickTest, RegistersNothingBelowHostFour) {
  Settings settings;
  settings.version = 3.99;
  Load("Foldwick", settings);
  EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
  EXPECT_TRUE(host.Methods().empty());
  EXPECT_TRUE(host.Classes().empty());
  EXPECT_TRUE(host.Interfaces().empty());
}

// ---- PageCurlParams --------------------------------------------------------------

TEST_F(FoldwickTest, ConstructorStoresArgumentsDefaultsAndOneReferenceEach) {
  LoadFoldwick();
  HostObject rect = host.MakeRect(1, 2, 3, 4);
  HostObject handler = host.MakeProgressHandler();
  HostObject params = NewParams(1.75, 0x301, rect, handler);
  EXPECT_EQ(host.RefCount(rect), 2);
  EXPECT_EQ(host.RefCount(handler), 2);
  const PageCurlParamsData d = Data(params);
  EXPECT_EQ(d.opacity, 1.75);  // not clamped
  EXPECT_EQ(d.horizontal, 1);  // the low byte
  EXPECT_EQ(d.selection, rect);
  EXPECT_EQ(d.progress, handler);
  EXPECT_EQ(d.curlColor, Gray(255));
  EXPECT_EQ(d.backColor, Gray(255));
  EXPECT_EQ(d.useOriginalBackground, 0);
  EXPECT_EQ(d.backgroundPicture, nullptr);
  EXPECT_EQ(d.automaticCurlBackShading, 1);
  EXPECT_EQ(d.curlBackShadingLightness, 0.3);

  HostObject plain = NewParams(0.5, 0x100, nullptr, nullptr);
  EXPECT_EQ(Data(plain).horizontal, 0);

  Drop(params, rect, handler);
  EXPECT_EQ(host.RefCount(rect), 1);
  EXPECT_EQ(host.RefCount(handler), 1);
  Drop(plain);
  EXPECT_TRUE(host.Violations().empty());
}

TEST_F(FoldwickTest, SettersStoreColoursFlagsAndClampedLightness) {
  LoadFoldwick();
  HostObject params = NewParams();
  Set<ColorSetterFn>("CurlColor", params, HostColor{0xFF123456});
  EXPECT_EQ(Data(params).curlColor, (PixelBytes{0x56, 0x34, 0x12, 0}));
  EXPECT_EQ(Data(params).backColor, Gray(255));
  Set<ColorSetterFn>("BackColor", params, HostColor{0x00ABCDEF});
  EXPECT_EQ(Data(params).backColor, (PixelBytes{0xEF, 0xCD, 0xAB, 0}));
  Set<BooleanSetterFn>("UseOriginalBackground", params, HostBoolean{0x0201});
  EXPECT_EQ(Data(params).useOriginalBackground, 1);
  Set<BooleanSetterFn>("AutomaticCurlBackShading", params, HostBoolean{0x0100});
  EXPECT_EQ(Data(params).automaticCurlBackShading, 0);
  const std::pair<double, double> clamps[] = {{-0.5, 0}, {7, 1}, {0.42, 0.42}, {1, 1}, {0, 0}};
  for (const auto& [given, stored] : clamps) {
    Set<DoubleSetterFn>("CurlBackShadingLightness", params, given);
    EXPECT_EQ(Data(params).curlBackShadingLightness, stored) << given;
  }
  Drop(params);
}

TEST_F(FoldwickTest, BackgroundPictureHoldsExactlyOneReference) {
  LoadFoldwick();
  HostObject params = NewParams();
  HostObject first = host.MakePicture(4, 4, 32);
  HostObject second = host.MakePicture(4, 4, 32);
  const auto assign = [&](HostObject picture) {
    Set<ObjectSetterFn>("BackgroundPicture", params, picture, {first, second});
    EXPECT_EQ(Data(params).backgroundPicture, picture);
  };
  assign(first);
  EXPECT_EQ(host.RefCount(first), 2);
  assign(second);
  EXPECT_EQ(host.RefCount(first), 1);
  EXPECT_EQ(host.RefCount(second), 2);
  assign(second);  // the same picture again stays held once
  EXPECT_EQ(host.RefCount(second), 2);
  assign(nullptr);
  EXPECT_EQ(host.RefCount(second), 1);
  assign(first);

  // With the test's own reference gone, the instance keeps the picture alive
  // until it is destroyed.
  host.Release(first);
  EXPECT_TRUE(host.Alive(first));
  Drop(params, first);
  EXPECT_FALSE(host.Alive(first));
  EXPECT_EQ(host.RefCount(second), 1);
  EXPECT_TRUE(host.Violations().empty());
}

// ---- PageCurl ----------------------------------------------------------------------

// 60 x 40, every byte 200, corner 1, no parameters: both row orders, two
// movable-memory kinds, padded rows.
TEST_P(FoldwickLegTest, WorkedCurlOnBothRowOrders) {
  const struct {
    int32_t u, v;
    uint8_t value;
  } table[] = {{10, 30, 200}, {55, 10, 255}, {20, 10, 170}, {27, 5, 78}, {38, 10, 20},
               {47, 30, 115}, {50, 30, 213}, {24, 16, 50},  {36, 6, 2}};
  for (bool top_down : {false, true}) {
    for (int32_t kind : {1, 3}) {
      SCOPED_TRACE(testing::Message() << (top_down ? "top-down" : "bottom-up") << " kind " << kind);
      Settings settings;
      settings.memoryKind = kind;
      settings.extraRowBytes = 8;
      settings.topDown = top_down;  // the result is made the same way
      LoadLeg(settings);
      PictureOptions options;
      options.fill = 200;
      HostObject src = host.MakePicture(60, 40, 32, options);
      HostObject result = Curl(src, 1, nullptr);
      ASSERT_NE(result, nullptr);
      EXPECT_NE(result, src);
      EXPECT_EQ(host.Count(EventKind::BuildPicture), GetParam().version < 5 ? 1u : 0u);
      EXPECT_EQ(host.Count(EventKind::Progress), 0u);
      for (const auto& p : table) EXPECT_EQ(Pixel(result, p.u, p.v), Gray(p.value)) << p.u << ", " << p.v;
      EXPECT_TRUE(host.Violations().empty());
    }
  }
}

// Host 5 is the first that takes the result as it is; 4.99 still copies it.
TEST_F(FoldwickTest, ResultsAreCopiedByTheHostBelowFiveOnly) {
  for (double version : {4.99, 5.0}) {
    SCOPED_TRACE(testing::Message() << "host " << version);
    Settings settings;
    settings.version = version;
    LoadFoldwick(settings);
    HostObject src = Pattern(30, 20);
    const size_t mark = host.Ledger().size();
    HostObject result = Curl(src, 1, nullptr);
    ASSERT_NE(result, nullptr);
    ExpectFinishOfHost(version, result, mark);
    host.Release(result);
    host.Release(src);
  }
}

// A source that is not 32 bits deep, kept as a DIB section (no movable
// memory: the memory lock fails, and GlobalLock never sees the bitmap
// handle), or whose memory cannot be locked gives nil and no new picture.
TEST_P(FoldwickLegTest, RefusesSourcesItCannotCurl) {
  LoadLeg();
  PictureOptions section;
  section.storage = Storage::Section;
  PictureOptions unlockable;
  unlockable.unlockable = true;
  HostObject section_picture = host.MakePicture(60, 40, 32, section);
  for (HostObject src :
       {host.MakePicture(60, 40, 24), section_picture, host.MakePicture(60, 40, 32, unlockable), HostObject{nullptr}}) {
    EXPECT_EQ(Curl(src, 1, nullptr), nullptr) << host.Name(src);
  }
  EXPECT_EQ(host.Count(EventKind::NewPicture), 0u);
  for (const simhost::Event& e : host.Ledger()) {
    if (e.kind == EventKind::GlobalLock) {
      EXPECT_NE(static_cast<uint32_t>(e.a), host.Info(section_picture).handle) << e.text;
    }
  }
  EXPECT_TRUE(host.Violations().empty());
}

// A host without lockPictureDescription: nothing was locked, so nothing is
// unlocked (the verifier checks the call), and no result is made.
TEST_F(FoldwickTest, WithoutADescriptionLockNothingIsUnlocked) {
  Settings settings;
  settings.missing = {"lockPictureDescription"};
  LoadFoldwick(settings);
  EXPECT_EQ(Curl(Pattern(30, 20), 1, nullptr), nullptr);
  EXPECT_EQ(host.Count(EventKind::NewPicture), 0u);
}

// The result cannot be made, or its memory cannot be locked: everything is
// released, the new picture dropped, nil returned, no progress reported.
TEST_F(FoldwickTest, ResultThatCannotBeLockedGivesNil) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Settings settings;
    settings.failNewPictureAt = attempt == 0 ? 1 : 0;
    settings.newPicture.unlockable = attempt == 1;
    LoadFoldwick(settings);
    HostObject handler = host.MakeProgressHandler();
    HostObject params = NewParams(0.75, 0, nullptr, handler);
    EXPECT_EQ(Curl(host.MakePicture(30, 20, 32), 0, params), nullptr);
    EXPECT_EQ(host.Count(EventKind::NewPicture), 1u);
    EXPECT_TRUE(host.ProgressCalls(handler).empty());
    EXPECT_TRUE(host.Violations().empty());
  }
}

// int(3 * frameHeight / 20) reports during the passes, then (total, total).
// A selection whose edges cross has a frame of no rows:
// its one report, from the finish, is (0, 0), never a negative count.
TEST_P(FoldwickLegTest, ReportsProgressByStepsAcrossThePasses) {
  const struct {
    int32_t w, h;
    HostBoolean horizontal;
    bool selected;
    int32_t left, top, right, bottom;
    int32_t total;
  } cases[] = {{60, 40, 0, false, 0, 0, 0, 0, 120},  {60, 40, 1, false, 0, 0, 0, 0, 180},
               {30, 10, 0, false, 0, 0, 0, 0, 30},   {25, 7, 0, false, 0, 0, 0, 0, 21},
               {60, 50, 1, true, 40, 10, 20, 30, 0}, {60, 50, 0, true, 10, 40, 30, 20, 0},
               {60, 50, 1, true, 10, 10, 10, 30, 0}};
  for (const auto& c : cases) {
    LoadLeg();
    HostObject handler = host.MakeProgressHandler();
    HostObject selection = c.selected ? host.MakeRect(c.left, c.top, c.right, c.bottom) : nullptr;
    HostObject params = NewParams(0.75, c.horizontal, selection, handler);
    ASSERT_NE(Curl(host.MakePicture(c.w, c.h, 32), 2, params), nullptr);
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t count = 20; count <= c.total; count += 20) expected.emplace_back(count, c.total);
    EXPECT_EQ(expected.size(), static_cast<size_t>(c.total / 20));
    expected.emplace_back(c.total, c.total);
    EXPECT_EQ(host.ProgressCalls(handler), expected) << c.w << " x " << c.h;
  }
}

// A selection edge may lie on the picture's own edge: a left edge equal to
// the width (or a top equal to the height) is kept, not replaced by 0, so
// the selection is empty and the result is the source.
TEST_P(FoldwickLegTest, ASelectionEdgeOnThePicturesEdgeLeavesTheSource) {
  const struct {
    int32_t left, top, right, bottom;
  } cases[] = {{30, 0, 30, 20}, {30, 0, 500, 20}, {0, 20, 30, 20}, {0, 20, 30, 500}, {30, 20, 30, 20}};
  LoadLeg();
  HostObject src = Pattern(30, 20);
  for (const auto& c : cases) {
    for (HostBoolean horizontal : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "selection " << c.left << ", " << c.top << ", " << c.right << ", " << c.bottom
                                      << (horizontal ? ", horizontal" : ""));
      HostObject rect = host.MakeRect(c.left, c.top, c.right, c.bottom);
      HostObject params = NewParams(0.75, horizontal, rect, nullptr);
      HostObject result = Curl(src, 1, params);
      ASSERT_NE(result, nullptr);
      EXPECT_TRUE(Pixels(result) == Pixels(src)) << "the selection is empty, so the result is the source";
      host.Release(result);
      Drop(params, rect);
      host.Release(rect);
    }
  }
}

// The selection Rect's fields are read at the host's field offset (28 from
// just above 5 to just below 5.5, 24 on 5.9) and mean screen rows for both
// row orders; everything outside the selection stays the source.
TEST_F(FoldwickTest, SelectionIsReadAtTheHostsFieldOffset) {
  for (const auto& [version, topDown] : {std::pair{5.01, false}, std::pair{5.25, false}, std::pair{5.49, false},
                                         std::pair{5.9, false}, std::pair{5.9, true}}) {
    Settings settings;
    settings.version = version;
    settings.topDown = topDown;
    LoadFoldwick(settings);
    HostObject src = Pattern(100, 80);
    HostObject rect = host.MakeRect(10, 20, 60, 50);
    HostObject params = NewParams(0.75, 0, rect, nullptr);
    HostObject result = Curl(src, 1, params);
    ASSERT_NE(result, nullptr);
    int32_t changed = 0;
    for (int32_t y = 0; y < 80; ++y) {
      for (int32_t x = 0; x < 100; ++x) {
        const bool inside = x >= 10 && x < 60 && y >= 20 && y < 50;
        if (!inside) {
          ASSERT_EQ(Pixel(result, x, y), Pixel(src, x, y))
              << x << ", " << y << " version " << version << (topDown ? " top-down" : "");
        }
        changed += inside && Pixel(result, x, y) != Pixel(src, x, y);
      }
    }
    EXPECT_GT(changed, 300);
    EXPECT_EQ(Pixel(result, 59, 20), Gray(255));  // the lifted corner of the selection
  }
}

// Options reach the passes from an instance at the offset the host chose:
// opacity 0 leaves the shaded source on the curl back, a BackColor set
// through its setter carries fourth byte 0, a fixed lightness lightens the
// shade, corner numbers outside 0 to 3 count as 0, and only a horizontal
// byte of 1 turns the curl sideways.
TEST_F(FoldwickTest, InstanceOptionsReachTheCurl) {
  Settings settings;
  settings.instanceDataOffset = 60;
  LoadFoldwick(settings);
  PictureOptions flat;
  flat.fill = 200;
  HostObject src = host.MakePicture(60, 40, 32, flat);
  HostObject params = NewParams(0.0, 0, nullptr, nullptr);
  Set<ColorSetterFn>("BackColor", params, HostColor{0x00102030});
  HostObject result = Curl(src, 1, params);
  EXPECT_EQ(Pixel(result, 38, 10), Gray(13));
  EXPECT_EQ(Pixel(result, 55, 10), (PixelBytes{0x30, 0x20, 0x10, 0}));

  Set<BooleanSetterFn>("AutomaticCurlBackShading", params, HostBoolean{0});
  const std::pair<double, uint8_t> lightness[] = {{0.2, 170}, {0.5, 177}, {7, 188}};
  for (const auto& [value, shaded] : lightness) {
    Set<DoubleSetterFn>("CurlBackShadingLightness", params, value);
    EXPECT_EQ(Pixel(Curl(src, 1, params), 20, 10), Gray(shaded)) << value;
  }

  HostObject pattern = Pattern(40, 30);
  const std::vector<uint8_t> as_zero = Pixels(Curl(pattern, 0, nullptr));
  for (HostInteger corner : {7, -1, 4}) EXPECT_EQ(Pixels(Curl(pattern, corner, nullptr)), as_zero) << corner;
  EXPECT_EQ(Pixels(Curl(pattern, 0, NewParams(0.75, 0x102))), as_zero);
  EXPECT_NE(Pixels(Curl(pattern, 0, NewParams(0.75, 0x201))), as_zero);
  EXPECT_TRUE(host.Violations().empty());
}

// A background picture is used when it is at least the source's size, 32
// bits deep and in movable memory, and is then read with its own stride at
// the source pixel's stored row and column (a taller bottom-up picture lines
// up at its bottom row); otherwise the back colour shows.
// UseOriginalBackground overrides it.
TEST_F(FoldwickTest, BackgroundPictureAcceptance) {
  LoadFoldwick();
  HostObject src = Pattern(60, 40);
  PictureOptions padded;
  padded.extraRowBytes = 12;
  PictureOptions section;
  section.storage = Storage::Section;
  PictureOptions unlockable;
  unlockable.unlockable = true;
  const struct {
    HostObject picture;
    bool used;
  } cases[] = {
      {Pattern(60, 40), true},
      {Pattern(73, 45, padded), true},
      {Pattern(59, 40), false},
      {Pattern(60, 39), false},
      {host.MakePicture(60, 40, 24), false},
      {host.MakePicture(60, 40, 32, section), false},
      {host.MakePicture(60, 40, 32, unlockable), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host.Name(c.picture));
    HostObject params = NewParams();
    Set<ObjectSetterFn>("BackgroundPicture", params, c.picture, {c.picture});
    HostObject result = Curl(src, 1, params);
    ASSERT_NE(result, nullptr);
    for (const auto& [x, y] : {std::pair{55, 10}, std::pair{59, 0}, std::pair{45, 2}}) {
      const int32_t row = 39 - y;  // bottom-up
      EXPECT_EQ(StoredPixel(result, x, row), c.used ? StoredPixel(c.picture, x, row) : Gray(255)) << x << ", " << y;
    }
    EXPECT_EQ(Pixel(result, 10, 30), Pixel(src, 10, 30));

    Set<BooleanSetterFn>("UseOriginalBackground", params, HostBoolean{1});
    EXPECT_EQ(Pixel(Curl(src, 1, params), 55, 10), Pixel(src, 55, 10));
    Drop(params, c.picture);
  }
  EXPECT_TRUE(host.Violations().empty());
}

// A horizontal curl of a picture 1 pixel wide over a background 2 pixels
// wide: the result's rows are 4 bytes apart, one pixel, the background's 8,
// and the background's second column must never show.
TEST_F(FoldwickTest, AOnePixelWideHorizontalCurlReadsTheBackgroundsOwnColumn) {
  for (bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    Settings settings;
    settings.topDown = top_down;
    LoadFoldwick(settings);
    PictureOptions grey;
    grey.fill = 50;
    HostObject src = host.MakePicture(1, 3, 32, grey);
    HostObject background = host.MakePicture(2, 3, 32);
    for (int32_t r = 0; r < 3; ++r) std::memset(host.Row(background, r) + 4, 200, 4);
    HostObject params = NewParams(0.75, 1);
    Set<ObjectSetterFn>("BackgroundPicture", params, background, {background});
    for (HostInteger corner = 0; corner < 4; ++corner) {
      HostObject result = Curl(src, corner, params);
      ASSERT_NE(result, nullptr);
      for (int32_t y = 0; y < 3; ++y) EXPECT_NE(Pixel(result, 0, y), Gray(200)) << "corner " << corner << ", row " << y;
    }
    HostObject result = Curl(src, 0, params);
    EXPECT_EQ(Pixel(result, 0, 2), Gray(49));
    EXPECT_EQ(Pixel(result, 0, 1), Gray(0));
    EXPECT_EQ(Pixel(result, 0, 0), Gray(0));
    Drop(params, background);
    EXPECT_TRUE(host.Violations().empty());
  }
}

// The host's new picture need not share the source's stride: a source
// whose rows are padded (or a result's, with the source's not) curls to the
// pixels of the same source unpadded, in both frames and at every corner.
TEST_F(FoldwickTest, ASourceAndAResultOfOtherStridesCurlAsEqualOnes) {
  for (uint32_t result_padding : {0u, 8u}) {
    Settings settings;
    settings.extraRowBytes = result_padding;
    LoadFoldwick(settings);
    PictureOptions plain, padded;
    plain.extraRowBytes = result_padding;
    padded.extraRowBytes = result_padding ? 0 : 12;
    for (const auto& [w, h] : {std::pair{1, 5}, std::pair{3, 2}, std::pair{23, 17}}) {
      HostObject same = Pattern(w, h, plain);
      HostObject other = Pattern(w, h, padded);
      for (HostBoolean horizontal : {0, 1}) {
        HostObject params = NewParams(0.75, horizontal);
        for (HostInteger corner = 0; corner < 4; ++corner) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " result padding " << result_padding << " horizontal "
                                          << horizontal << " corner " << corner);
          HostObject expected = Curl(same, corner, params);
          HostObject got = Curl(other, corner, params);
          ASSERT_NE(expected, nullptr);
          ASSERT_NE(got, nullptr);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(Pixel(got, x, y), Pixel(expected, x, y)) << x << ", " << y;
        }
        Drop(params);
      }
    }
    EXPECT_TRUE(host.Violations().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Legs, FoldwickLegTest, testing::ValuesIn(kMemoryLegs), LegName);

}  // namespace
