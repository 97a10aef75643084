// Swivane through its export, with the simulated host checking every lock and
// reference after each call.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/support/host_legs.h"
#include "tests/support/method_types.h"
#include "tests/support/plugin_test.h"

namespace {

using simhost::EventKind;
using simhost::Settings;
using simhost::Storage;

// Drives three plug-in routines, a rotation and two flips, through function pointers fetched from
// the simulated host after each load, and compares the stored rows of what they return with those
// of the source. Each test loads the plug-in first, since loading sets the pointers, then makes
// its pictures, calls and gives back the references it holds. Behaviour that pixels cannot show is
// read from the host's event ledger, from a mark taken just before the call. The parameterised
// tests repeat on several host setups, the others fix their own settings.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copying through memcpy reads the pixel without assuming that the row is aligned for a 32-bit
// load. All four bytes are kept, so comparisons also cover the fourth one. Column 3, for example,
// is bytes 12 to 15 of the row.
uint32_t Pixel32(const uint8_t* row, int32_t column) {
  uint32_t p;
  std::memcpy(&p, row + 4 * column, 4);
  return p;
}

class SwivaneTest : public PluginTest {
 protected:
  // The pointers belong to the latest load. Tests that loop over settings call this once per pass,
  // so the three routines are looked up again each time and none is carried over from an earlier
  // load.
  void LoadSwivane(const Settings& settings = {}) {
    Load("Swivane", settings);
    rotate = host.MethodAs<RotateFn>("RotatePicture");
    flipH = host.MethodAs<FlipFn>("FlipHorizontal");
    flipV = host.MethodAs<FlipFn>("FlipVertical");
  }

  // The pattern gives the pixel comparisons content to check. The caller holds the reference and
  // must release it.
  HostObject Picture32(int32_t w, int32_t h, const simhost::PictureOptions& options = {}) {
    HostObject p = host.MakePicture(w, h, 32, options);
    FillPattern(p);
    return p;
  }

  // Expects `result` to be a new 32-bit picture of w x h whose stored pixel
  // (row i, column j) is source stored pixel from(i, j).
  template <typename From>
  void ExpectMapped(HostObject src, HostObject result, int32_t w, int32_t h, From from) {
    // The ASSERT macros return from this helper only, which is why it has to return void. After a
    // failure here the calling test carries on with its next statement. The checks for nil,
    // identity and size come first because the loop below indexes rows and columns by w and h.
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result, src);
    const simhost::PictureInfo info = host.Info(result);
    ASSERT_EQ(info.width, w);
    ASSERT_EQ(info.height, h);
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        // The callback takes and returns the row before the column, while Pixel32 takes only the
        // column, with the row already chosen through host.Row.
        const auto [row, column] = from(i, j);
        ASSERT_EQ(Pixel32(host.Row(result, i), j), Pixel32(host.Row(src, row), column))
            << "result stored row " << i << " column " << j;
      }
  }

  RotateFn rotate = nullptr;
  FlipFn flipH = nullptr;
  FlipFn flipV = nullptr;
};

// The same tests on every host path and storage kind.
class SwivaneLegTest : public SwivaneTest, public testing::WithParamInterface<Leg> {
 protected:
  void LoadLeg(const Settings& base = {}) { LoadSwivane(GetParam().Apply(base)); }
};

// ---- Registration -----------------------------------------------------------

TEST_F(SwivaneTest, RegistersByHostVersion) {
  // Methods are expected from version 4.0 on, the interface from 4.0 to below 5.5, and a
  // host-built copy below 5.0. The NaN row expects what tests of the form "version below N" give
  // when each of them is false: methods registered, no interface and no copy. When the version
  // service is missing, nothing is registered at all.
  struct Case {
    double version;
    bool versionMissing;
    bool registers;
    size_t interfaceEntryBytes;  // 0: no interface registered
    bool hostBuilt;
  } cases[] = {
      {3.99, false, false, 0, false},        {4.0, false, true, 3 * kWord, true},
      {4.5, false, true, 3 * kWord, true},   {5.0, false, true, 3 * kWord, false},
      {5.25, false, true, 3 * kWord, false}, {5.49, false, true, 3 * kWord, false},
      {5.5, false, true, 0, false},          {5.9, false, true, 0, false},
      {kNaN, false, true, 0, false},         {0, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (c.versionMissing ? " (missing)" : ""));
    Settings settings;
    settings.version = c.version;
    if (c.versionMissing) settings.missing.insert("REALGetRBVersion");
    LoadSwivane(settings);
    EXPECT_EQ(host.AnnouncedPluginVersion(), 8);
    if (!c.registers) {
      EXPECT_TRUE(host.Methods().empty());
      EXPECT_TRUE(host.Interfaces().empty());
      continue;
    }
    // The size is asserted before indexing, so a short list stops the test instead of reading past
    // its end. The declarations are compared as whole strings and by position, so a changed space,
    // parameter name or registration order fails here.
    ASSERT_EQ(host.Methods().size(), 3u);
    EXPECT_EQ(host.Methods()[0].declaration,
              "RotatePicture(src as Picture,angle as Double,backColor as Color,method as Integer,"
              "progress as IProgressHandler) as Picture");
    EXPECT_EQ(host.Methods()[1].declaration, "FlipHorizontal(src as Picture,progress as IProgressHandler) as Picture");
    EXPECT_EQ(host.Methods()[2].declaration, "FlipVertical(src as Picture,progress as IProgressHandler) as Picture");
    EXPECT_TRUE(host.Classes().empty());
    if (c.interfaceEntryBytes) {
      ASSERT_EQ(host.Interfaces().size(), 1u);
      const auto& iface = host.Interfaces()[0];
      EXPECT_EQ(iface.name, "IProgressHandler");
      EXPECT_EQ(iface.fields.version, 8u);
      EXPECT_EQ(iface.entryBytes, c.interfaceEntryBytes);
      ASSERT_EQ(iface.methods.size(), 1u);
      // The interface entry carries only a declaration: there is no routine behind it, because the
      // object that implements the interface supplies the method.
      EXPECT_EQ(iface.methods[0].routine, nullptr);
      EXPECT_EQ(iface.methods[0].declaration, "OnProgress(value as Integer,total as Integer)");
    } else {
      EXPECT_TRUE(host.Interfaces().empty());
    }
    // The finishing path shows in whether the host was asked for a copy.
    HostObject src = Picture32(3, 2);
    // The mark is taken after the source is made, so only events caused by the flip are counted.
    const size_t mark = host.Ledger().size();
    HostObject flipped = Call(flipV, src, nullptr);
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(host.Count(EventKind::BuildPicture, mark), c.hostBuilt ? 1u : 0u);
    host.Release(flipped);
    host.Release(src);
  }
}

// Host 5 is the first that takes a result as it is; 4.99 still copies it.
// Every method and route that finishes a result, on both sides of the gate.
TEST_F(SwivaneTest, ResultsAreCopiedByTheHostBelowFiveOnly) {
  for (double version : {4.99, 5.0}) {
    Settings settings;
    settings.version = version;
    LoadSwivane(settings);
    // std::function gives the flips and the rotations one common signature although their argument
    // lists differ. The two angles take different routes through the rotation: 90 is a plain pixel
    // copy, 30 goes through a sampler.
    const std::pair<const char*, std::function<HostObject(HostObject)>> methods[] = {
        {"FlipHorizontal", [&](HostObject src) { return Call(flipH, src, nullptr); }},
        {"FlipVertical", [&](HostObject src) { return Call(flipV, src, nullptr); }},
        {"RotatePicture by 90", [&](HostObject src) { return Call(rotate, src, 90.0, 0u, 0, nullptr); }},
        {"RotatePicture by 30", [&](HostObject src) { return Call(rotate, src, 30.0, 0u, 0, nullptr); }},
    };
    for (const auto& [name, call] : methods) {
      SCOPED_TRACE(testing::Message() << name << " on host " << version);
      HostObject src = Picture32(3, 2);
      const size_t mark = host.Ledger().size();
      HostObject result = call(src);
      ASSERT_NE(result, nullptr);
      ExpectFinishOfHost(version, result, mark);
      host.Release(result);
      host.Release(src);
    }
  }
}

// Below host 5 the result is copied while still locked, then unlocked
// (memory before description), then the final report, then the temporary goes.
TEST_F(SwivaneTest, HostBuiltFinishOrder) {
  Settings settings;
  settings.version = 4.5;
  LoadSwivane(settings);
  HostObject src = Picture32(3, 2);
  HostObject handler = host.MakeProgressHandler();
  // The source and the handler are made before the mark, so their own events stay out of the
  // sequence examined below.
  const size_t mark = host.Ledger().size();
  HostObject result = Call(flipV, src, handler);
  ASSERT_NE(result, nullptr);
  std::vector<EventKind> tail;
  for (size_t i = mark; i < host.Ledger().size(); ++i) {
    const simhost::Event& e = host.Ledger()[i];
    // Clearing at the copy and then adding the copy itself makes the list start at the last
    // BuildPicture. Without any copy the list would keep the earlier events and fail the
    // comparison. Resolve events are left out, so looking up a service does not disturb the order.
    if (e.kind == EventKind::BuildPicture) tail.clear();
    if (e.kind != EventKind::Resolve) tail.push_back(e.kind);
  }
  std::vector<EventKind> expected = {EventKind::BuildPicture};
#if !defined(_WIN32)
  expected.push_back(EventKind::GlobalUnlock);  // the host sees memory locks natively only
#endif
  // Only one progress event is expected, although a flip of two rows reports twice: the report for
  // row 0 comes before the copy and is dropped by the clear, while the closing report of 2 out of
  // 2 comes after it. One description unlock is listed too, so the source's description must be
  // unlocked before the copy is built.
  for (EventKind k : {EventKind::UnlockDescription, EventKind::Progress, EventKind::Release, EventKind::Destroy})
    expected.push_back(k);
  EXPECT_EQ(tail, expected) << host.LedgerText(mark);
  host.Release(result);
  host.Release(handler);
  host.Release(src);
}

// Version 4.5 lies in the range where the interface is normally registered, so an empty interface
// list here can only come from the missing service. The three methods must still appear.
TEST_F(SwivaneTest, MissingRegistrationServiceSkipsOnlyThatRegistration) {
  Settings settings;
  settings.version = 4.5;
  settings.missing = {"PluginRegisterInterface"};
  LoadSwivane(settings);
  EXPECT_TRUE(host.Interfaces().empty());
  EXPECT_EQ(host.Methods().size(), 3u);
}

// ---- Flips ------------------------------------------------------------------

struct FlipCase {
  // The fields are filled by position in the table below, so their order matters. A row that
  // leaves out the last field gets 0, which means that the source header is not altered.
  const char* what;
  bool vertical;
  int32_t depth, width, height;
  bool topDown;
  uint32_t extraRowBytes;
  bool returnsPicture;            // from movable memory; a DIB section is always refused
  uint32_t headerColorsUsed = 0;  // written into the source header's biClrUsed
};

const FlipCase kFlipCases[] = {
    {"horizontal 32, odd width", false, 32, 5, 3, false, 0, true},
    {"horizontal 32, one column", false, 32, 1, 4, false, 0, true},
    {"horizontal 32, top-down, padded", false, 32, 6, 3, true, 12, true},
    {"horizontal 1-bit, 12 wide", false, 1, 12, 3, false, 0, true},
    {"horizontal 1-bit, 9 wide, padded", false, 1, 9, 2, false, 4, true},
    // 1-bit rows follow the two-entry colour table whatever biClrUsed says.
    {"horizontal 1-bit, header counts one colour", false, 1, 12, 3, false, 0, true, 1},
    {"vertical 32", true, 32, 3, 5, false, 0, true},
    {"vertical 32, top-down, padded", true, 32, 3, 4, true, 8, true},
    {"horizontal 24", false, 24, 4, 2, false, 0, false},
    {"horizontal 8", false, 8, 4, 2, false, 0, false},
    {"vertical 1-bit", true, 1, 8, 2, false, 0, false},
    {"vertical 24", true, 24, 4, 2, false, 0, false},
};

// The leftmost pixel sits in the highest bit of its byte. Pixel 9, for example, is in byte 1 and
// is shifted down by 6.
bool Bit(const uint8_t* row, int32_t k) { return (row[k / 8] >> (7 - k % 8)) & 1; }

// The flips lock packed bitmaps directly: a DIB section is not movable
// memory and cannot be locked that way.
TEST_P(SwivaneLegTest, FlipsMirrorStoredRowsOrRefuse) {
  for (const FlipCase& c : kFlipCases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.topDown = c.topDown;
    settings.extraRowBytes = c.extraRowBytes;
    settings.fillByte = 0x5A;  // a new picture's bytes, so untouched bits show
    LoadLeg(settings);
    HostObject src = host.MakePicture(c.width, c.height, c.depth);
    FillPattern(src);
    // The header is changed after the picture is filled and before the call. On section legs the
    // flip must give nil whatever the header says, so it is left alone there.
    if (c.headerColorsUsed && !GetParam().Section()) host.Info(src).header->biClrUsed = c.headerColorsUsed;
    HostObject result = Call(c.vertical ? flipV : flipH, src, nullptr);
    // A refused flip returns nil, so the pass ends here, after releasing the source, and never
    // reaches the code that reads the result.
    if (!c.returnsPicture || GetParam().Section()) {
      EXPECT_EQ(result, nullptr);
      host.Release(src);
      continue;
    }
    ASSERT_NE(result, nullptr);
    const simhost::PictureInfo info = host.Info(result);
    ASSERT_EQ(info.width, c.width);
    ASSERT_EQ(info.height, c.height);
    ASSERT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.topDown, c.topDown);
    for (int32_t r = 0; r < c.height; ++r) {
      const uint8_t* out = host.Row(result, r);
      // At 12 wide a row uses two bytes, so bits 12 to 15 belong to no pixel. They must still show
      // the fill 0x5A, which is 01011010: bit 12 is position 4 of its byte and therefore 1. A flip
      // that wrote whole bytes would fail there.
      if (c.depth == 1) {
        const uint8_t* in = host.Row(src, r);
        for (int32_t k = 0; k < c.width; ++k) ASSERT_EQ(Bit(out, k), Bit(in, c.width - 1 - k)) << r << "," << k;
        // Bits past the last pixel keep what the new picture held.
        for (int32_t k = c.width; k < (c.width + 7) / 8 * 8; ++k)
          ASSERT_EQ(Bit(out, k), (0x5A >> (7 - k % 8)) & 1) << "trailing bit " << k;
      } else if (c.vertical) {
        // Only 32-bit pictures get this far in the vertical case, hence 4 bytes per pixel. The
        // compare stops at the last pixel, so row padding is not checked. With 5 rows, result row
        // 0 must equal source row 4.
        ASSERT_EQ(std::memcmp(out, host.Row(src, c.height - 1 - r), 4 * c.width), 0) << "row " << r;
      } else {
        for (int32_t k = 0; k < c.width; ++k)
          ASSERT_EQ(Pixel32(out, k), Pixel32(host.Row(src, r), c.width - 1 - k)) << r << "," << k;
      }
    }
    // Flipping back gives every byte of the source, the fourth included.
    HostObject back = Call(c.vertical ? flipV : flipH, result, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixels(back), Pixels(src));
    host.Release(back);
    host.Release(result);
    host.Release(src);
  }
}

TEST_F(SwivaneTest, NilSourceGivesNil) {
  LoadSwivane();
  EXPECT_EQ(Call(flipH, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(flipV, nullptr, nullptr), nullptr);
  EXPECT_EQ(Call(rotate, nullptr, 45.0, 0u, 0, nullptr), nullptr);
}

// ---- Progress ---------------------------------------------------------------

TEST_F(SwivaneTest, ProgressEveryTwentyRowsThenTotal) {
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  LoadSwivane();
  // Reports come at row 0 and each further multiple of 20 below the height, followed by one with
  // the total. A height of 20 gives just two calls, because the rows end at 19 and 20 appears only
  // as the total.
  struct Case {
    int32_t height;
    Calls expected;
  } cases[] = {
      {45, {{0, 45}, {20, 45}, {40, 45}, {45, 45}}},
      {1, {{0, 1}, {1, 1}}},
      {20, {{0, 20}, {20, 20}}},
  };
  for (const Case& c : cases) {
    HostObject src = Picture32(2, c.height);
    for (FlipFn flip : {flipH, flipV}) {
      // Each flip gets its own handler, so the recorded calls of one do not mix with those of the
      // other.
      HostObject handler = host.MakeProgressHandler();
      HostObject result = Call(flip, src, handler);
      EXPECT_EQ(host.ProgressCalls(handler), c.expected) << "height " << c.height;
      host.Release(result);
      host.Release(handler);
    }
    host.Release(src);
  }
  // No handler, or one without OnProgress: no report at all.
  HostObject src = Picture32(2, 45);
  HostObject mute = host.MakeProgressHandler(false);
  const size_t mark = host.Ledger().size();
  HostObject a = Call(flipH, src, nullptr);
  HostObject b = Call(flipV, src, mute);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(host.Count(EventKind::Progress, mark), 0u);
  host.Release(a);
  host.Release(b);
  host.Release(mute);
  host.Release(src);
}

TEST_F(SwivaneTest, RotationProgressEveryFiftyResultRows) {
  LoadSwivane();
  // A tiny positive angle adds one row and one column: 78 rows become 79.
  HostObject src = Picture32(3, 78);
  HostObject handler = host.MakeProgressHandler();
  HostObject result = Call(rotate, src, 1e-20, 0u, 0, handler);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Info(result).height, 79);
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  // The total is the height of the result, 79, and not the 78 rows of the source. The multiples of
  // 50 below it are 0 and 50, and the closing report adds 79.
  EXPECT_EQ(host.ProgressCalls(handler), (Calls{{0, 79}, {50, 79}, {79, 79}}));
  host.Release(result);
  host.Release(handler);
  host.Release(src);
}

// ---- Rotation ---------------------------------------------------------------

TEST_F(SwivaneTest, WholeTurnsReturnTheSourceWithAReference) {
  for (bool top_down : {false, true}) {
    Settings settings;
    settings.topDown = top_down;
    LoadSwivane(settings);
    HostObject src = Picture32(4, 3);
    // A top-down picture turns by the negated angle, so the tiny angle that
    // normalises to a whole turn is the positive one there.
    for (double angle : {0.0, 360.0, -360.0, 720.0, top_down ? 1e-20 : -1e-20}) {
      // Adding 360 to -1e-20 gives exactly 360, since neighbouring doubles near 360 lie about
      // 6e-14 apart, so that angle counts as a whole turn. A result of 1e-20 stays above zero and
      // would enlarge the picture by a row and a column instead.
      HostObject result = Call(rotate, src, angle, 0u, 0, nullptr);
      EXPECT_EQ(result, src) << "angle " << angle << " top-down " << top_down;
      // The same object comes back with one more reference, so the caller releases the result just
      // as it would a new picture, and the source survives.
      EXPECT_EQ(host.RefCount(src), 2);
      host.Release(result);
    }
    host.Release(src);
  }
}

TEST_P(SwivaneLegTest, QuarterTurnsCopyByStorageOrder) {
  // Stored (row, column) of the source for result stored (i, j), W x H source.
  const int32_t w = 5, h = 3;
  // For the 5 x 3 source, result (0, 0) comes from stored (2, 0) and result (4, 2) from stored (0,
  // 4). In a bottom-up picture stored row 0 is the lowest one, so this is a counterclockwise turn
  // to the eye.
  auto r90 = [&](int32_t i, int32_t j) { return std::pair{h - 1 - j, i}; };
  auto r180 = [&](int32_t i, int32_t j) { return std::pair{h - 1 - i, w - 1 - j}; };
  auto r270 = [&](int32_t i, int32_t j) { return std::pair{j, w - 1 - i}; };
  using Mapping = std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)>;
  // A top-down picture turns by the negated angle: 90 there is a 270 copy.
  struct Turn {
    // Angles that differ by 360 share a mapping: -270 and 450 both act as 90. The method
    // alternates between 0 and 1 to show that it has no effect on these copies.
    double angle;
    int32_t method;  // the samplers are never used for quarter turns
    Mapping bottomUp, topDown;
  } turns[] = {
      {90, 0, r90, r270},  {-270, 0, r90, r270}, {450, 1, r90, r270},   {270, 1, r270, r90},
      {-90, 0, r270, r90}, {180, 0, r180, r180}, {-180, 1, r180, r180},
  };
  for (bool top_down : {false, true}) {
    SCOPED_TRACE(testing::Message() << "top-down " << top_down);
    Settings settings;
    settings.topDown = top_down;
    LoadLeg(settings);
    HostObject src = Picture32(w, h);
    // The row order the plug-in finds (Wine keeps every DIB section bottom-up).
    const bool stored_top_down = host.Info(src).topDown;
    for (const Turn& t : turns) {
      HostObject result = Call(rotate, src, t.angle, 0u, t.method, nullptr);
      const Mapping& from = stored_top_down ? t.topDown : t.bottomUp;
      // A half turn keeps the size at 5 x 3, while the odd quarter turns swap the sides to 3 x 5.
      if (t.angle == 180.0 || t.angle == -180.0)
        ExpectMapped(src, result, w, h, from);
      else
        ExpectMapped(src, result, h, w, from);
      host.Release(result);
    }
    host.Release(src);
  }
}

TEST_F(SwivaneTest, FourQuarterTurnsGiveBackTheSource) {
  LoadSwivane();
  HostObject src = Picture32(7, 4);
  HostObject current = src;
  // The loop releases the current picture on each pass, and on the first pass that is the source.
  // This extra reference pays for that release, so the source is still there for the comparison at
  // the end.
  host.Lock(current);
  for (int turn = 0; turn < 4; ++turn) {
    HostObject next = Call(rotate, current, 90.0, 0u, 0, nullptr);
    ASSERT_NE(next, nullptr);
    host.Release(current);
    current = next;
  }
  EXPECT_EQ(Pixels(current), Pixels(src));
  host.Release(current);
  host.Release(src);
}

TEST_F(SwivaneTest, ResultSizes) {
  LoadSwivane();
  // The expected sides match w|cos| + h|sin| and h|cos| + w|sin|, cut to a whole number plus one.
  // For 100 x 50 by 30 degrees these are 111.6 and 93.3, giving 112 and 94. For 10 x 20 by 89.9999
  // the width is just above 20, giving 21.
  struct Case {
    int32_t w, h;
    double angle;
    int32_t rw, rh;
  } cases[] = {
      {10, 10, 0.001, 11, 11},  {100, 50, 45, 107, 107}, {100, 50, 30, 112, 94},
      {640, 480, 10, 714, 584}, {1, 1, 45, 2, 2},        {10, 20, 89.9999, 21, 11},
  };
  for (const Case& c : cases) {
    HostObject src = Picture32(c.w, c.h);
    for (int32_t method : {0, 1}) {
      HostObject result = Call(rotate, src, c.angle, 0u, method, nullptr);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(host.Info(result).width, c.rw) << c.w << "x" << c.h << " by " << c.angle;
      EXPECT_EQ(host.Info(result).height, c.rh) << c.w << "x" << c.h << " by " << c.angle;
      host.Release(result);
    }
    host.Release(src);
  }
}

TEST_F(SwivaneTest, TinyAngleKeepsSourceAndFillsTheNewEdge) {
  LoadSwivane();
  const int32_t w = 4, h = 3;
  HostObject src = Picture32(w, h);
  // The high byte of the colour never reaches the fourth byte.
  HostObject result = Call(rotate, src, 1e-20, 0xFF112233u, 0, nullptr);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(host.Info(result).width, w + 1);
  ASSERT_EQ(host.Info(result).height, h + 1);
  for (int32_t i = 0; i <= h; ++i)
    for (int32_t j = 0; j <= w; ++j) {
      // The source keeps its place in stored order, so the additional row is the last stored one,
      // i = 3, and the additional column is j = 4. Both hold the background colour.
      const uint32_t expected = (i < h && j < w) ? Pixel32(host.Row(src, i), j) : 0x00112233u;
      EXPECT_EQ(Pixel32(host.Row(result, i), j), expected) << i << "," << j;
    }
  host.Release(result);
  host.Release(src);
}

TEST_F(SwivaneTest, MethodOneIsBilinearEveryOtherValueDirect) {
  LoadSwivane();
  HostObject src = Picture32(9, 6);
  HostObject direct = Call(rotate, src, 33.0, 0x00FF8040u, 0, nullptr);
  HostObject bilinear = Call(rotate, src, 33.0, 0x00FF8040u, 1, nullptr);
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(bilinear, nullptr);
  // This shows that the two samplers really differ for this picture and angle. Without it, the
  // equality checked for the other method values would prove nothing about which sampler they
  // used.
  EXPECT_NE(Pixels(direct), Pixels(bilinear));
  for (int32_t method : {2, -1, 100}) {
    HostObject other = Call(rotate, src, 33.0, 0x00FF8040u, method, nullptr);
    EXPECT_EQ(Pixels(other), Pixels(direct)) << "method " << method;
    host.Release(other);
  }
  host.Release(direct);
  host.Release(bilinear);
  host.Release(src);
}

// Every leg gives the pixels the default host (5.9, movable memory) gives.
TEST_P(SwivaneLegTest, SameResultAsTheDefaultHost) {
  // The source is made inside the lambda, so each run uses the host of the latest load. The pixels
  // are returned as plain bytes, which leaves nothing from the first host to be read after the
  // second load.
  auto results = [&] {
    HostObject src = Picture32(12, 8);
    std::vector<uint8_t> pixels;
    for (int32_t method : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "method " << method);
      HostObject result = Call(rotate, src, 30.0, 0x000000FFu, method, nullptr);
      HostObject quarter = Call(rotate, src, 90.0, 0u, method, nullptr);
      // ASSERT macros cannot be used in a lambda that returns a value, so the checks are EXPECT
      // and the nil case returns by hand before the pictures are read.
      EXPECT_NE(result, nullptr);
      EXPECT_NE(quarter, nullptr);
      if (!result || !quarter) return pixels;
      // 12 cos 30 + 8 sin 30 is 14.39, which gives a width of 15.
      EXPECT_EQ(host.Info(result).width, 15);
      for (HostObject p : {result, quarter}) {
        const std::vector<uint8_t> more = Pixels(p);
        pixels.insert(pixels.end(), more.begin(), more.end());
        host.Release(p);
      }
    }
    host.Release(src);
    return pixels;
  };
  LoadSwivane();
  const std::vector<uint8_t> reference = results();
  LoadLeg();
  EXPECT_EQ(results(), reference);
}

TEST_F(SwivaneTest, RefusedSourcesGiveNil) {
  LoadSwivane();
  // Angle 0 is included because a 32-bit source would simply come back with another reference. At
  // these depths even that must give nil, so the depth has to be checked before the shortcut for
  // whole turns.
  for (int32_t depth : {24, 8, 1}) {
    HostObject src = host.MakePicture(4, 3, depth);
    for (double angle : {0.0, 45.0, 90.0})
      EXPECT_EQ(Call(rotate, src, angle, 0u, 0, nullptr), nullptr) << depth << " bits, " << angle;
    host.Release(src);
  }
  HostObject src = Picture32(4, 3);
  for (double angle : {kNaN, kInf, -kInf}) EXPECT_EQ(Call(rotate, src, angle, 0u, 1, nullptr), nullptr) << angle;
  // A huge finite angle reduces like the repeated subtraction would.
  HostObject huge = Call(rotate, src, 360.0 * 1e12 + 90.0, 0u, 0, nullptr);
  ASSERT_NE(huge, nullptr);
  // 360e12 + 90 is a whole number that a double holds exactly, so it reduces to 90 without
  // rounding. The 4 x 3 source then becomes 3 wide; any angle other than a quarter turn would give
  // a larger box.
  EXPECT_EQ(host.Info(huge).width, 3);
  host.Release(huge);
  host.Release(src);
}

// ---- Failures: everything released, nil returned ----------------------------

TEST_F(SwivaneTest, HostFailuresReleaseEverything) {
  struct Case {
    const char* what;
    Settings settings;
    simhost::PictureOptions source;
    // Set for the case that relies on the host seeing individual memory locks, which it does only
    // outside Windows; the loop below skips it there.
    bool nativeOnly;
  };
  std::vector<Case> cases;
  {
    Case c{"newPicture gives nil", {}, {}, false};
    c.settings.failNewPictureAt = 1;
    cases.push_back(c);
  }
  {
    Case c{"result memory cannot be locked", {}, {}, false};
    c.settings.newPicture.unlockable = true;
    cases.push_back(c);
  }
  {
    Case c{"host-built copy fails", {}, {}, false};
    // The version has to be below 5, because from 5 on the host is not asked for a copy and the
    // failure would never be triggered.
    c.settings.version = 4.5;
    c.settings.failBuildFromDIB = true;
    cases.push_back(c);
  }
  {
    Case c{"source memory cannot be locked", {}, {}, false};
    c.source.unlockable = true;
    cases.push_back(c);
  }
  {
    Case c{"no newPicture service", {}, {}, false};
    c.settings.missing = {"newPicture"};
    cases.push_back(c);
  }
  {
    // Nothing locked, so nothing may be unlocked.
    Case c{"no description lock service answers", {}, {}, false};
    // Both names have to be absent. With only the second one missing, the plug-in falls back to
    // the first and succeeds, as the test of the description lock fallback shows.
    c.settings.missing = {"lockPictureDescription", "REALLockPictureDescription"};
    cases.push_back(c);
  }
  {
    Case c{"second memory lock fails", {}, {}, true};
    c.settings.failGlobalLockAt = 2;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
#if defined(_WIN32)
    if (c.nativeOnly) continue;
#endif
    SCOPED_TRACE(c.what);
    LoadSwivane(c.settings);
    HostObject src = host.MakePicture(6, 4, 32, c.source);
    EXPECT_EQ(Call(flipH, src, nullptr), nullptr);
    EXPECT_EQ(Call(flipV, src, nullptr), nullptr);
    for (double angle : {45.0, 90.0, 180.0}) EXPECT_EQ(Call(rotate, src, angle, 0u, 1, nullptr), nullptr) << angle;
    host.Release(src);
    // The source is released first, so anything still alive would be a picture that a failed call
    // left behind.
    EXPECT_EQ(host.LiveObjects(), 0u);
  }
}

TEST_F(SwivaneTest, RowsShorterThanTheirPixelsAreRefused) {
  LoadSwivane();
  HostObject src = Picture32(6, 4);
  // That leaves 92 bytes for 4 rows, or 23 per row, while six pixels need 24.
  host.Info(src).header->biSizeImage = 4 * 6 * 4 - 4;  // the last row would run past the block
  EXPECT_EQ(Call(flipH, src, nullptr), nullptr);
  EXPECT_EQ(Call(flipV, src, nullptr), nullptr);
  EXPECT_EQ(Call(rotate, src, 45.0, 0u, 0, nullptr), nullptr);
  EXPECT_EQ(Call(rotate, src, 90.0, 0u, 0, nullptr), nullptr);
  host.Release(src);
}

// Movable memory of 24 or 32 bits whose header claims 1 bit: 1-bit rows would
// begin after a colour table the block does not hold and run past its end.
TEST_F(SwivaneTest, HeaderDepthOtherThanTheDescriptionsIsRefused) {
  LoadSwivane();
  for (int32_t depth : {24, 32}) {
    // At one pixel wide, rows of 1, 24 and 32 bits each take 4 bytes once rounded up to the DIB
    // boundary, so the image size alone cannot reveal the wrong depth. Three such rows fill 12
    // bytes, and a two-entry colour table would push 1-bit rows 8 bytes further.
    for (int32_t width : {1, 2}) {
      HostObject src = host.MakePicture(width, 3, depth);
      FillPattern(src);
      host.Info(src).header->biBitCount = 1;
      EXPECT_EQ(Call(flipH, src, nullptr), nullptr) << depth << " bits, " << width << " wide";
      // The true depth is put back before the picture is released, so the host gets its header as
      // it made it.
      host.Info(src).header->biBitCount = static_cast<WORD>(depth);
      host.Release(src);
    }
  }
}

TEST_F(SwivaneTest, DescriptionLockFallsBackWhenTheKindLockIsUnavailable) {
  // The two passes cover both ways the lock can be unavailable: the service exists but declines,
  // or it is not there at all.
  for (bool missing : {false, true}) {
    Settings settings;
    settings.storage = Storage::Section;
    if (missing)
      settings.missing = {"REALLockPictureDescription"};
    else
      settings.declineKindLock = true;
    LoadSwivane(settings);
    HostObject src = Picture32(5, 4);
    const size_t mark = host.Ledger().size();
    HostObject result = Call(rotate, src, 180.0, 0u, 0, nullptr);
    // A half turn has the same mapping for top-down and bottom-up pictures, so this check holds
    // whichever row order the section has. For 5 x 4, result (0, 0) comes from stored (3, 4).
    ExpectMapped(src, result, 5, 4, [](int32_t i, int32_t j) { return std::pair{3 - i, 4 - j}; });
    size_t plain_locks = 0;
    for (size_t i = mark; i < host.Ledger().size(); ++i) {
      const simhost::Event& e = host.Ledger()[i];
      // Only successful locks through the plain service count; attempts on the other service or
      // failed ones are passed over.
      if (e.kind == EventKind::LockDescription && e.ok && e.service == "lockPictureDescription") {
        ++plain_locks;
        EXPECT_EQ(e.a, 7) << "the storage kind the host reports is honoured";
      }
    }
    EXPECT_EQ(plain_locks, 2u) << "source and result both locked through the fallback";
    host.Release(result);
    host.Release(src);
  }
}

// The TEST_P bodies above run only through this line, once for each entry of kLegs, so an entry
// added there is picked up by all of them.
INSTANTIATE_TEST_SUITE_P(Legs, SwivaneLegTest, testing::ValuesIn(kLegs), LegName);

}  // namespace
