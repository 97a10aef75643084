/*
 * Drives one fuzz input through a loaded plug-in. RunPluginInput draws the host settings from the
 * input bytes, resets the shared simulated host with them, loads the plug-in and lets routines
 * from the call table run against a PluginHarness. The argument makers read the same byte stream,
 * so one more or one fewer read shifts the meaning of what follows. Before photographs the known
 * pictures and After compares them, checks the result and takes ownership of it. Finish then gives
 * back each owned reference, so an object that stays alive shows a reference somebody else kept.
 */
#include "tests/fuzz/plugin_harness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
// The two conditions are nested because a preprocessor without __has_feature could not parse the
// inner test if both stood on one line.
#define FUZZ_HAS_SANITIZER 1
#endif
#endif

namespace fuzzing {
namespace {

using simhost::PictureInfo;
using simhost::Storage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every side of every version threshold the plug-ins and the host know.
constexpr double kVersions[] = {3.9, 4.0, 4.5, 5.0, 5.2, 5.5, 5.8, 5.9, 2021.1, kNaN, 0.0, -kInf};

// Services an input may leave unanswered: every listed service but the
// reference services and unlockPictureDescription, which are always
// answered: without them no ownership or lock pairing can hold, whatever a
// plug-in does. Inputs choose from this list by position, so the kept seeds
// and findings mean what they meant only while it keeps the order of
// HPT_HOST_SERVICES: moving a service in that list changes their meaning.
constexpr bool AlwaysAnswered(std::string_view name) {
  return name == simhost::service::REALLockObject || name == simhost::service::REALUnlockObject ||
         name == simhost::service::unlockPictureDescription;
}
// The 3 is the number of names AlwaysAnswered accepts, and the two must change together. If fewer
// names match, the loop writes past the array and the constant evaluation does not compile. If
// more match, null pointers stay at the end of the list.
constexpr auto kMissable = [] {
  std::array<const char*, std::size(simhost::kServiceNames) - 3> names{};
  size_t n = 0;
  for (const char* name : simhost::kServiceNames)
    if (!AlwaysAnswered(name)) names[n++] = name;
  return names;
}();

// Picked by position, like kDoubles below: inserting, removing or moving an entry changes what an
// existing input means.
constexpr int32_t kIntegers[] = {
    0,    1,   -1,  2,    3,    7,    8,     20,    24,     32,    90,        100,       101,           -100,
    -101, 255, 256, -255, -256, 1000, 32767, 32768, -32768, 65536, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};

constexpr double kDoubles[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               0.3,
                               2.0,
                               -2.0,
                               45.0,
                               90.0,
                               180.0,
                               270.0,
                               360.0,
                               -360.0,
                               450.0,
                               720.0,
                               -270.0,
                               1e-20,
                               -1e-20,
                               89.9999,
                               90.0001,
                               1e10,
                               2147483648.0,
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               kNaN,
                               kInf,
                               -kInf};

constexpr int32_t kDepths[] = {1, 8, 24, 32};

// A sanitizer report ends the process inside the plug-in; what the host saw
// until then is what tells the case.
const char* g_call = "";
#if defined(FUZZ_HAS_SANITIZER)
// The death callback takes no arguments and cannot reach the harness, which is why the name of the
// running call is also kept in the global g_call.
void PrintLedgerOnDeath() {
  std::fprintf(stderr, "fuzz: died in %s; host ledger:\n%s", g_call, simhost::TheHost().LedgerText().c_str());
}
#endif

// Holds the ordinary depths as well as odd ones, so a draw can match the picture's real depth and
// leave its header as it was.
constexpr uint16_t kHeaderDepths[] = {1, 8, 24, 32, 0, 4, 16};

}  // namespace

// ---- Arguments ---------------------------------------------------------------------------

int32_t PluginHarness::Integer() {
  // The first byte chooses the kind of value: 0 to 199 a table entry, 200 to 239 a number from -20
  // to 19, and 240 up a full word from four more bytes. With 28 entries, a pick of 30 gives index
  // 2, which is -1.
  const uint8_t pick = in_.Byte();
  if (pick < 200) return kIntegers[pick % std::size(kIntegers)];
  if (pick < 240) return static_cast<int32_t>(pick) - 220;  // small values near 0
  return static_cast<int32_t>(in_.Word());
}

double PluginHarness::Double() {
  const uint8_t pick = in_.Byte();
  if (pick < 200) return kDoubles[pick % std::size(kDoubles)];
  // The signed remainder keeps the word's sign, so this band runs from -999.99 to 999.99: 12345
  // gives 123.45, and 0xFFFFFFFF, read as -1, gives -0.01.
  if (pick < 230) return (static_cast<int32_t>(in_.Word()) % 100000) / 100.0;  // ordinary angles and factors
  return in_.RawDouble();
}

// Uses five bytes when the first flag is set and two otherwise. A spent input gives 0x00FFC040.
HostColor PluginHarness::Color() { return in_.Flag() ? in_.Word() : (in_.Flag() ? 0xFFFFFFFFu : 0x00FFC040u); }

HostBoolean PluginHarness::Boolean() {
  // Not only 0 and 1: 0x100 is nonzero but its low byte is 0, so code that tests one byte and code
  // that tests the whole value disagree about it.
  constexpr HostBoolean k_values[] = {0, 1, 2, 0x100, -1, 0x101};
  return in_.OneOf(k_values);
}

HostObject PluginHarness::Rect() {
  if (in_.Below(8) == 0) return nullptr;
  int32_t f[4];
  // The plain choice gives -3 to 66, just beyond both ends of the 0 to 64 sides MakePicture uses.
  // The fields are drawn independently, so a rectangle may be empty or inverted.
  for (int32_t& v : f) v = in_.Flag() ? Integer() : static_cast<int32_t>(in_.Below(70)) - 3;
  HostObject rect = host.MakeRect(f[0], f[1], f[2], f[3]);
  Own(rect);
  return rect;
}

HostObject PluginHarness::Point() {
  if (in_.Below(6) == 0) return nullptr;
  int32_t f[2];
  // The plain choice gives -10 to 69, so points fall inside, on the edge of and outside the
  // pictures.
  for (int32_t& v : f) v = in_.Flag() ? Integer() : static_cast<int32_t>(in_.Below(80)) - 10;
  HostObject point = host.MakePoint(f[0], f[1]);
  Own(point);
  return point;
}

HostObject PluginHarness::Progress() {
  const size_t pick = in_.Below(8);
  if (pick == 0) return nullptr;
  // Reusing a handler lets its reports add up over several calls, which is why CheckProgress
  // remembers how far it has read. When there is no handler yet, a pick of 1 falls through and
  // makes one.
  if (pick == 1 && !handlers_.empty()) return handlers_[in_.Below(handlers_.size())];
  HostObject handler = host.MakeProgressHandler(pick != 2);
  Own(handler);
  handlers_.push_back(handler);
  return handler;
}

HostObject PluginHarness::NewInstance(const std::string& class_name) {
  HostObject instance = host.MakeInstance(class_name);
  if (!instance) return nullptr;
  Own(instance);
  // The class name is kept beside the object because KnownInstance finds instances by it.
  instances_.emplace_back(class_name, instance);
  return instance;
}

HostObject PluginHarness::KnownInstance(const std::string& class_name) {
  std::vector<HostObject> known;
  for (const auto& [name, object] : instances_)
    if (name == class_name) known.push_back(object);
  // The extra position past the end stands for nil. With no instance of the class the draw is
  // still made and gives 0, which equals the size, so the answer is nil and one byte is used
  // either way.
  const size_t pick = in_.Below(known.size() + 1);
  return pick == known.size() ? nullptr : known[pick];
}

HostObject PluginHarness::Picture() {
  const uint8_t pick = in_.Byte();
  if (pick < 16) return nullptr;
  // Picks 16 to 79 reuse a picture: with three known, 20 gives index 2. Before the first picture
  // exists they make a new one instead. A known picture that has died gives nil, not a stale
  // handle.
  if (pick < 80 && !pictures_.empty()) {
    HostObject known = pictures_[pick % pictures_.size()];
    return host.Alive(known) ? known : nullptr;
  }
  return MakePicture();
}

// A new picture: sides 0 to 64 (0: the host makes none, nil), any depth, the
// host's storage or its own, and now and then a header that disagrees with
// the picture: another bit count, rows shorter than their pixels, the other
// row order.
HostObject PluginHarness::MakePicture() {
  const int32_t width = static_cast<int32_t>(in_.Below(65));
  const int32_t height = static_cast<int32_t>(in_.Below(65));
  const int32_t depth = in_.OneOf(kDepths);
  const uint8_t flags = in_.Byte();
  // The low four bits select at most one oddity per picture: 1 and 2 here, 3 to 6 in the header
  // tampering further down, 7 to 10 just below. The other values leave the picture plain. The top
  // bit separately asks for a chosen colour table.
  const uint8_t rare = in_.Byte();
  simhost::PictureOptions options;
  // The flags work in pairs: the lower bit says whether to override the option at all, the higher
  // one gives the value. A clear lower bit leaves the option at its default.
  if (flags & 1) options.storage = (flags & 2) ? Storage::Section : Storage::Memory;
  if (flags & 4) options.topDown = (flags & 8) != 0;
  if (flags & 16) options.extraRowBytes = in_.Below(9);
  if (flags & 32) options.fill = in_.Byte();
  options.unlockable = rare % 16 == 1;
  options.kindZero = rare % 16 == 2;
  // A hostile host: descriptions that disagree with the storage, locks that let the plug-in down.
  std::optional<std::pair<int32_t, int32_t>> declared;
  if (rare % 16 == 7) {
    constexpr int32_t k_kinds[] = {7, 1, 2, 0};
    options.kind = in_.OneOf(k_kinds);
  } else if (rare % 16 == 8) {
    constexpr int32_t k_sides[] = {0, -1, 1, 65, 100000, INT32_MAX, INT32_MIN, 32768};
    // Each side is either an extreme from the table or the real side moved by -2 to 2, so near
    // misses are tried as well as absurd sizes.
    const int32_t w = in_.Flag() ? in_.OneOf(k_sides) : width + static_cast<int32_t>(in_.Below(5)) - 2;
    const int32_t ht = in_.Flag() ? in_.OneOf(k_sides) : height + static_cast<int32_t>(in_.Below(5)) - 2;
    options.declaredWidth = w;
    options.declaredHeight = ht;
    declared = std::make_pair(w, ht);
  } else if (rare % 16 == 9) {
    constexpr int32_t k_bad_depths[] = {1, 8, 24, 32, 0, -1, 16};
    options.declaredDepth = in_.OneOf(k_bad_depths);
  } else if (rare % 16 == 10) {
    // Not declineLock: the plain lock's answer is not for the plug-ins to read, so
    // they cannot see that it declined and rightly unlock what they asked to lock.
    switch (in_.Below(3)) {
      case 0:
        options.lockFillsNothing = true;
        break;
      case 1:
        options.failGetObject = true;
        break;
      default:
        options.noPixelAddress = true;
        break;
    }
  }
  if ((rare & 0x80) && depth <= 8) {
    const size_t n = 1 + in_.Below(4);
    // Braced initialisation evaluates from left to right, so the four bytes leave the input in a
    // fixed order. The arguments of an ordinary function call would carry no such guarantee.
    for (size_t i = 0; i < n; ++i) options.colors.push_back(RGBQUAD{in_.Byte(), in_.Byte(), in_.Byte(), in_.Byte()});
  }
  HostObject picture = host.MakePicture(width, height, depth, options);
  if (!picture) return nullptr;
  Own(picture);
  pictures_.push_back(picture);
  // Recorded only now because the map is keyed by the handle. DescribedWidth and DescribedHeight
  // then answer with the declared sides in place of the kept ones.
  if (declared) declaredSides[picture] = *declared;

  PictureInfo info = host.Info(picture);
  if (info.rows) {
    // Pixel bytes (padding included): the host's fill, all set, a pattern, or input bytes.
    const size_t bytes = static_cast<size_t>(info.stride) * static_cast<size_t>(info.height);
    // The chunk is read for every kind, even where it goes unused, so changing the kind alone does
    // not shift the reads that follow. A chunk has at least one byte, which the remainder below
    // needs.
    const size_t kind = in_.Below(4);
    uint8_t chunk[32];
    const size_t chunk_size = 1 + in_.Below(sizeof chunk);
    for (size_t i = 0; i < chunk_size; ++i) chunk[i] = in_.Byte();
    for (size_t i = 0; kind != 0 && i < bytes; ++i)
      info.rows[i] = kind == 1   ? 0xFF
                     : kind == 2 ? static_cast<uint8_t>(i * 131 + (i >> 5) * 7)
                                 : chunk[i % chunk_size];
  }
#if defined(_WIN32)
  const bool header_reaches_plugins = info.storage == Storage::Memory;  // a section's copy is the system's
#else
  const bool header_reaches_plugins = true;
#endif
  const size_t tamper = rare % 16;
  // The header is changed in place through the host's own pointer. This happens before the picture
  // can be an argument, so the snapshot Before takes already holds the altered header and no
  // change is reported for it.
  if (info.header && header_reaches_plugins && tamper >= 3 && tamper <= 6) {
    BITMAPINFOHEADER& h = *info.header;
    // Bytes the pixels need, without row padding: 10 pixels at depth 24 take 30, and 9 pixels at
    // depth 1 take 2.
    const uint32_t row_bytes = static_cast<uint32_t>((static_cast<size_t>(width) * depth + 7) / 8);
    switch (tamper) {
      case 3:
        h.biBitCount = in_.OneOf(kHeaderDepths);
        break;
      case 4: {  // never more than the rows kept: a header may understate its rows, not overstate them
        const uint32_t image =
            (row_bytes - static_cast<uint32_t>(in_.Below(row_bytes + 1))) * static_cast<uint32_t>(height);
        // For 10x4 at depth 24, a draw of 2 gives (30 - 2) * 4 = 112, or 111 with the last bit
        // set. Nothing is taken from 0, since the unsigned value would wrap to a huge size.
        h.biSizeImage = image - (image ? static_cast<uint32_t>(in_.Below(2)) : 0u);
        break;
      }
      case 5:
        h.biSizeImage = 0;
        break;
      case 6:
        // Only the header's claim is flipped; the rows stay where they are. BottomUp reads the
        // header first and so follows the claim.
        h.biHeight = -h.biHeight;
        break;
    }
  }
  // The variable only has to exist; its value is not looked at.
  if (std::getenv("FUZZ_TRACE")) {
    const BITMAPINFOHEADER* hd = info.header;
    std::fprintf(stderr, "fuzz: %s %dx%dx%d %s kind %d, stride %td, header bits %d, height %d, image %u\n",
                 host.Name(picture).c_str(), info.width, info.height, info.depth,
                 info.storage == Storage::Section ? "section" : "memory", info.kind, info.stride,
                 hd ? hd->biBitCount : 0, hd ? static_cast<int>(hd->biHeight) : 0,
                 hd ? static_cast<unsigned>(hd->biSizeImage) : 0u);
  }
  return picture;
}

int32_t PluginHarness::HeaderDepth(HostObject picture) {
  const PictureInfo info = host.Info(picture);
  // Follows a bit count altered by MakePicture, and uses the host's own depth only when there is
  // no header. After judges a result's depth by the same rule.
  return info.header ? info.header->biBitCount : info.depth;
}

int32_t PluginHarness::DescribedWidth(HostObject picture) {
  const auto it = declaredSides.find(picture);
  return it != declaredSides.end() ? it->second.first : host.Info(picture).width;
}

int32_t PluginHarness::DescribedHeight(HostObject picture) {
  const auto it = declaredSides.find(picture);
  return it != declaredSides.end() ? it->second.second : host.Info(picture).height;
}

HostObject PluginHarness::KnownPicture() {
  std::vector<HostObject> alive;
  for (HostObject p : pictures_)
    if (host.Alive(p)) alive.push_back(p);
  // Dead pictures are filtered out first, because a handler may have released some during the
  // call. When none is left, no input byte is used.
  return alive.empty() ? nullptr : alive[in_.Below(alive.size())];
}

void PluginHarness::Disown(HostObject object) {
  for (HostObject a : arguments_)
    if (a == object) return;
  for (size_t i = 0; i < owned_.size(); ++i)
    if (owned_[i] == object) {
      // Takes out one entry only, since an object can be owned several times, for example when a
      // call returned its source. The entry goes together with the reference, so Finish does not
      // release it a second time.
      owned_.erase(owned_.begin() + static_cast<ptrdiff_t>(i));
      host.Release(object);
      // A picture the harness holds no more is no argument it can pass.
      if (std::find(owned_.begin(), owned_.end(), object) == owned_.end())
        pictures_.erase(std::remove(pictures_.begin(), pictures_.end(), object), pictures_.end());
      return;
    }
}

bool PluginHarness::BottomUp(HostObject picture) {
  const PictureInfo info = host.Info(picture);
  // A positive biHeight means bottom row first, as in any Windows bitmap header. The host's own
  // flag counts only when there is no header.
  return info.header ? info.header->biHeight > 0 : !info.topDown;
}

// ---- Checks ------------------------------------------------------------------------------

PluginHarness::PictureBytes PluginHarness::Capture(HostObject picture) {
  // Copies the bytes and keeps no pointers, so that later writes to the picture show up as a
  // difference. Rows are copied at full stride, padding included, and a part the host does not
  // give stays empty.
  PictureBytes out;
  out.picture = picture;
  const PictureInfo info = host.Info(picture);
  if (info.header) {
    const auto* h = reinterpret_cast<const uint8_t*>(info.header);
    out.header.assign(h, h + sizeof(BITMAPINFOHEADER));
  }
  if (info.colors) {
    const auto* c = reinterpret_cast<const uint8_t*>(info.colors);
    out.colors.assign(c, c + sizeof(RGBQUAD) * static_cast<size_t>(info.colorCount));
  }
  if (info.rows)
    out.rows.assign(info.rows, info.rows + static_cast<size_t>(info.stride) * static_cast<size_t>(info.height));
  return out;
}

void PluginHarness::Before(const char* what) {
  call_ = what;
  // Keeps the pointer, not the text, so the name must stay valid after the call ends; a string
  // literal does.
  g_call = what;
  before_.clear();
  for (HostObject p : pictures_)
    if (host.Alive(p)) before_.push_back(Capture(p));
  changedByHandler.clear();
  reentered = false;
  // Comes last, so the snapshots and the clearing of the handler's notes are done before the host
  // starts to record the call.
  host.BeginCall();
}

void PluginHarness::After(HostObject result, const Expected& expected, std::initializer_list<HostObject> may_change) {
  // What a progress handler changed joins the call's own list (EndCall takes a fixed list).
  HostObject changed[6] = {};
  // There is room for six objects. The call's own list goes in first, so when there are more, the
  // handler's entries are the ones left out.
  size_t n = 0;
  for (HostObject o : may_change)
    if (n < std::size(changed)) changed[n++] = o;
  for (HostObject o : changedByHandler)
    if (n < std::size(changed)) changed[n++] = o;
  const std::string problems =
      host.EndCall(result, {changed[0], changed[1], changed[2], changed[3], changed[4], changed[5]});
  if (!problems.empty()) Fail("the verifier found:\n" + problems);
  for (const PictureBytes& was : before_) {
    if (was.picture == result || !host.Alive(was.picture)) continue;  // released by a handler mid-call
    const PictureBytes now = Capture(was.picture);
    if (now.header != was.header) Fail(host.Name(was.picture) + ": its header changed");
    if (now.colors != was.colors) Fail(host.Name(was.picture) + ": its colour table changed");
    if (now.rows != was.rows) Fail(host.Name(was.picture) + ": its rows changed");
  }
  CheckProgress();
  if (std::getenv("FUZZ_TRACE"))
    std::fprintf(stderr, "fuzz: %s gave %s; the rules give %s%dx%dx%d\n", call_.c_str(), host.Name(result).c_str(),
                 expected.mustBeNil ? "nil "
                 : expected.source  ? "the source or "
                                    : "",
                 expected.width, expected.height, expected.depth);
  if (!result) return;
  // Takes over the reference the call handed back. A source returned as itself is therefore listed
  // once more in owned_, and Finish releases it once for each entry.
  Own(result);
  if (expected.mustBeNil) Fail("a result where the rules give nil: " + host.Name(result));
  // Must come before the loop below, which would reject a known source as a picture the call may
  // not return.
  if (result == expected.source) return;
  for (HostObject p : pictures_)
    if (p == result) Fail("the result is " + host.Name(result) + ", a picture the call may not return");
  const PictureInfo info = host.Info(result);
  if (!expected.hasShape) Fail("a new picture where the rules give the source itself or nil: " + host.Name(result));
  // A newPicture that makes another shape than asked leaves no rule for the result's shape.
  const simhost::Settings& s = host.Config();
  if (s.newPictureWidth || s.newPictureHeight || s.newPictureDepth) {
    pictures_.push_back(result);
    return;
  }
  const int32_t depth = info.header ? info.header->biBitCount : info.depth;
  const int32_t width = DescribedWidth(result), height = DescribedHeight(result);
  const auto off = [&](int32_t got, int32_t want) {
    // Widened before the subtraction, so sides near the ends of the 32-bit range cannot overflow.
    // With a slack of 1, a side of 33 passes where 32 is wanted; with 0 it fails. The depth has no
    // slack.
    return std::llabs(static_cast<long long>(got) - want) > expected.slack;
  };
  if (off(width, expected.width) || off(height, expected.height) || depth != expected.depth)
    Fail("result " + std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth) +
         ", the rules give " + std::to_string(expected.width) + "x" + std::to_string(expected.height) + "x" +
         std::to_string(expected.depth));
  pictures_.push_back(result);
}

void PluginHarness::CheckProgress() {
  for (HostObject handler : handlers_) {
    const auto& calls = host.ProgressCalls(handler);
    // Starts at the first report not yet checked, which is 0 for a new handler. If three were seen
    // and there are now five, only indexes 3 and 4 are read. A report of (0, 0) passes; (5, 4) and
    // (-1, 4) fail.
    for (size_t i = progressSeen_[handler]; i < calls.size(); ++i)
      if (calls[i].first < 0 || calls[i].first > calls[i].second)
        Fail("progress report (" + std::to_string(calls[i].first) + ", " + std::to_string(calls[i].second) +
             ") outside 0..total");
    progressSeen_[handler] = calls.size();
  }
}

void PluginHarness::Finish() {
  call_ = "releasing what the input made";
  // Violations are counted before and after the releases, so a broken rule here is blamed on the
  // releasing and not on an earlier call.
  const size_t violations = host.Violations().size();
  for (HostObject object : owned_) host.Release(object);
  owned_.clear();
  if (host.Violations().size() != violations) Fail("releasing the objects broke a rule: " + host.Violations().back());
  // The harness has dropped its references by now, so an object still alive is held by an extra
  // reference, such as one a routine took and did not give back.
  if (host.LiveObjects() != 0)
    Fail(std::to_string(host.LiveObjects()) + " object(s) still alive after every owner let go");
}

void PluginHarness::Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz: %s: %s\nhost ledger:\n%s", call_.c_str(), why.c_str(), host.LedgerText().c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- Inputs ------------------------------------------------------------------------------

bool FreshCopyLoader::Start(const std::string& plugin, std::string* error) {
  return simhost::TheHost().LoadPlugin(plugin, error);
}

void RunPluginInput(const CallTable& table, PluginLoader& loader, const uint8_t* data, size_t size) {
#if defined(FUZZ_HAS_SANITIZER)
  // The function-local static registers the callback once per process, although this function runs
  // for every input. The comma expression is there to give it a value.
  static const bool death_report = (__sanitizer_set_death_callback(PrintLedgerOnDeath), true);
  (void)death_report;
#endif
  // Reads past the end give 0, so an empty input still makes a full case: the first version, no
  // missing service, plain settings and one call of the table's first routine.
  FuzzBytes in(data, size);
  simhost::Settings s;
  s.version = in.OneOf(kVersions);
  // A quarter of the byte values switch off one service, and those from 240 up draw a second one,
  // which may turn out to be the same.
  const uint8_t missing = in.Byte();
  if (missing >= 192) s.missing.insert(kMissable[missing % std::size(kMissable)]);
  if (missing >= 240) s.missing.insert(kMissable[in.Below(kMissable.size())]);  // as OneOf reads it
  const uint8_t flags = in.Byte();
  s.declineKindLock = (flags & 1) != 0;
  s.storage = (flags & 2) ? Storage::Section : Storage::Memory;
  s.topDown = (flags & 4) != 0;
  if (flags & 8) s.extraRowBytes = in.Below(9);
  if (flags & 16) s.fillByte = in.Byte();
  if (flags & 32) {
    // One byte packs several failures. 0xE9, for instance, sets failNewPictureAt to 1,
    // failGlobalLockAt to 2 and failBuildFromDIB, and because both top bits are set, it also draws
    // failCallAt from 1 to 12.
    const uint8_t fail = in.Byte();
    s.failNewPictureAt = fail & 3;
    s.failGlobalLockAt = (fail >> 2) & 7;
    s.failBuildFromDIB = (fail & 0x20) != 0;
    if ((fail & 0xC0) == 0xC0) s.failCallAt = 1 + static_cast<int>(in.Below(12));
  }
  if (flags & 64) {
    constexpr int32_t k_kinds[] = {1, 2, -1, 0x7FFFFFFF};
    s.memoryKind = in.OneOf(k_kinds);
  }
  if (flags & 128) {
    constexpr int32_t k_offsets[] = {40, 0, 24, 100};
    s.instanceDataOffset = in.OneOf(k_offsets);
  }

  // A hostile newPicture: pictures that let the plug-in down, or of another shape than asked.
  const uint8_t made = in.Byte();
  // One input in eight gets such a host, with the eight cases equally likely. The three that
  // change the shape also make After skip its shape check.
  if (made >= 224) {
    switch (made % 8) {
      case 0:
        s.newPicture.unlockable = true;
        break;
      case 1:
        s.newPicture.kind = 7;
        break;
      case 2:
        s.newPicture.lockFillsNothing = true;
        break;
      case 3:
        s.newPicture.failGetObject = true;
        break;
      case 4:
        s.newPicture.kindZero = true;
        break;
      case 5:
        s.newPictureWidth = 1 + static_cast<int32_t>(in.Below(70));
        break;
      case 6:
        s.newPictureHeight = 1 + static_cast<int32_t>(in.Below(70));
        break;
      default:
        s.newPictureDepth = in.OneOf(kDepths);
        break;
    }
  }
  // A huge declared size is refused, not allocated; 1 MiB holds 30 times the
  // largest picture the harness makes, turned, and keeps each run fast.
  s.maxPictureBytes = uint64_t{1} << 20;
  const uint8_t progress_action = in.Byte();

  simhost::Host& host = simhost::TheHost();
  // The host is shared by the inputs of the whole process. All the settings must be in s by this
  // point; later changes go through host.Config().
  host.Reset(s);
  std::string error;
  if (!loader.Start(table.plugin, &error)) {
    std::fprintf(stderr, "fuzz: cannot load %s: %s\n", table.plugin, error.c_str());
    // Stops the process instead of returning, since otherwise a plug-in that cannot load would let
    // every input pass without a single call.
    std::abort();
  }
  {
    PluginHarness h(in);
    // Now and then a progress handler re-enters the plug-in in the middle of a call.
    if (progress_action >= 240 && table.reenter) {
      host.Config().onProgress = [&h, &table](HostObject, int32_t, int32_t) {
        // Set before re-entering, because the inner call may report progress too and would
        // otherwise recurse. Before clears it, so each checked call can re-enter once.
        if (h.reentered) return;
        h.reentered = true;
        table.reenter(h);
      };
    }
    const size_t calls = 1 + in.Below(4);
    // The first call is made even when the input is already spent. Further ones need bytes left,
    // so a short input does not just repeat the same default call.
    for (size_t i = 0; i < calls && !(i > 0 && in.Exhausted()); ++i) {
      // A service switched off or back on between calls, on the same loaded copy.
      const uint8_t toggle = in.Byte();
      if (toggle >= 248) {
        const std::string name = kMissable[toggle % std::size(kMissable)];
        auto& missing = host.Config().missing;
        // Erasing tells whether the service was switched off: if it was, it is answered again, and
        // if not, it goes missing from here on.
        if (!missing.erase(name)) missing.insert(name);
      }
      const Routine& r = table.routines[in.Below(table.count)];
      r.call(h);
    }
    // The callback refers to h and the table, so it must go before h leaves its scope. Clearing it
    // ahead of Finish also keeps the releases free of re-entry.
    host.Config().onProgress = nullptr;
    h.Finish();
  }
  if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "fuzz: host ledger:\n%s", host.LedgerText().c_str());
  // The reset comes before End, which loaders may count on finding done.
  host.Reset();
  loader.End();
}

}  // namespace fuzzing
