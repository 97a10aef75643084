// The host's objects and picture storage: records, the one reading of a
// picture's layout, the objects tests make, and the services that make
// pictures (newPicture, REALBuildPictureFromDIB) or draw into them.
#include <algorithm>
#include <cstring>

#include "host/host_state.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through a predefined macro, Clang through __has_feature. The
// latter is tested in an #if of its own, because a preprocessor without it could not parse the
// call.
#define HPT_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HPT_HOST_ASAN 1
#endif
#endif
#if defined(HPT_HOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace simhost::detail {
namespace {

// Bytes of host objects that carry no field the plug-ins may read.
constexpr uint8_t kObjectPattern = 0xA5;

using DestructorFn = void(RB_CALL*)(HostObject instance);

// Hosts above 5 and below 5.5 keep the fields of Rect and Point 4 bytes later.
size_t ObjectFieldOffsetFor(double version) { return version > 5 && version < 5.5 ? 28 : 24; }

// Under AddressSanitizer a destroyed object's bytes are made untouchable but stay allocated, so a
// late access is reported at once. In other builds this does nothing.
void Poison(ObjectRecord* rec, bool poison) {
#if defined(HPT_HOST_ASAN)
  if (poison)
    ASAN_POISON_MEMORY_REGION(rec->bytes.get(), rec->size);
  else
    ASAN_UNPOISON_MEMORY_REGION(rec->bytes.get(), rec->size);
#else
  (void)rec;
  (void)poison;
#endif
}

// Black and white for depth 1, a grey ramp for depth 8. Other depths get an empty table, which
// NewPicture takes to mean that the picture has no colours at all.
std::vector<RGBQUAD> DefaultColors(int32_t depth) {
  std::vector<RGBQUAD> table;
  if (depth == 1) {
    table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  } else if (depth == 8) {
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      table[i] = RGBQUAD{v, v, v, 0};
    }
  }
  return table;
}

}  // namespace

// Rounds the bits up to whole bytes without aligning: 10 pixels at depth 1 give (10 + 7) / 8 = 2,
// 3 pixels at depth 24 give 9. Callers add the 4-byte alignment themselves.
size_t RowBytes(int32_t width, int32_t depth) {
  return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
}

// BuildPictureFromDIB relies on this to turn away other bit counts a DIB header can carry, such as
// 4 and 16, before it sizes a colour table.
bool ValidDepth(int32_t depth) { return depth == 1 || depth == 8 || depth == 24 || depth == 32; }

// ---- Records -------------------------------------------------------------------

HostState::~HostState() { Clear(); }

void HostState::Clear() {
  ClearObjects();
  methods.clear();
  interfaces.clear();
  classes.clear();
  announcedVersion = 0;
  serviceMs = 0;
}

// Drops objects without running destructors or writing to the ledger. Pictures already destroyed
// gave up their storage in Destroy, so only live ones are released here.
void HostState::ClearObjects() {
  for (auto& rec : records) {
    if (rec->kind == ObjectKind::Picture && rec->alive) FreeStorage(rec->picture);
    // The bytes must be accessible again before the heap takes them back with the record.
    Poison(rec.get(), false);
  }
  // This has to follow the loop above, since FreeStorage may have just added blocks to the spares.
  for (platform::Movable& block : spareBlocks) platform::FreeMovable(&block);
  spareBlocks.clear();
  records.clear();
  byAddress.clear();
  byHandle.clear();
  byBlock.clear();
  byDC.clear();
  nextSerial = 1;
  ledger.clear();
  violations.clear();
  newPictureCalls = 0;
  globalLockCalls = 0;
  failableCalls = 0;
  // The snapshot's maps are keyed by record pointers, which dangle once the records are gone.
  call = CallSnapshot{};
}

// Matches only an object's start address. A destroyed object is still found until ClearObjects, so
// callers must check alive as well.
ObjectRecord* HostState::Find(HostObject object) {
  const auto it = byAddress.find(object);
  return it == byAddress.end() ? nullptr : it->second;
}

// The record starts alive with one reference. The pointer returned stays valid until ClearObjects,
// because the vector holds unique_ptrs and its growth does not move the records.
ObjectRecord* HostState::NewRecord(ObjectKind kind, size_t bytes, const std::string& label, const std::string& origin) {
  auto rec = std::make_unique<ObjectRecord>();
  rec->kind = kind;
  rec->serial = nextSerial++;
  rec->label = label + "#" + Num(rec->serial);
  rec->origin = origin;
  rec->size = std::max<size_t>(bytes, 1);
  rec->bytes = std::make_unique<uint8_t[]>(rec->size);
  std::memset(rec->bytes.get(), kObjectPattern, rec->size);
  ObjectRecord* raw = rec.get();
  byAddress[raw->bytes.get()] = raw;
  records.push_back(std::move(rec));
  return raw;
}

ObjectRecord* HostState::NewTestObject(ObjectKind kind, size_t bytes, const std::string& label) {
  ObjectRecord* rec = NewRecord(kind, bytes, label, "test");
  rec->madeByTest = true;
  return rec;
}

// Ends the object's life but keeps its record and bytes, so later calls on it can still be
// recognised and named. A repeated call on a dead object returns at once.
void HostState::Destroy(ObjectRecord* rec) {
  if (!rec->alive) return;
  rec->refs = 0;
  if (rec->kind == ObjectKind::Instance) {
    const RegisteredClass& cls = classes[rec->classIndex];
    // Written before the destructor runs, so whatever the destructor causes to be recorded comes
    // after it in the ledger.
    Record(EventKind::Destroy, "destructor",
           rec->label + " destroyed, destructor " + (cls.fields.destructor ? "runs" : "none"))
        .object = rec->Object();
    if (cls.fields.destructor) reinterpret_cast<DestructorFn>(const_cast<void*>(cls.fields.destructor))(rec->Object());
  } else {
    Record(EventKind::Destroy, "", rec->label + " freed").object = rec->Object();
  }
  // Set only after the destructor has returned: while it runs, the instance still counts as alive
  // and its memory is not yet poisoned.
  rec->alive = false;
  if (rec->kind == ObjectKind::Picture) {
    PictureData& pic = rec->picture;
    // Both lock checks come before FreeStorage, which clears the movable block that MemoryLocks
    // looks at.
    if (pic.descLocks > 0) Violation(rec->label + " freed while its description is locked");
    if (MemoryLocks(*rec) > 0) Violation(rec->label + " freed while its memory is locked");
    // The handle and the block address are the map keys, so they must be erased before FreeStorage
    // resets them. Otherwise a recycled block would still lead to this dead picture.
    byHandle.erase(pic.Handle());
    if (pic.movable.address) byBlock.erase(pic.movable.address);
    FreeStorage(pic);
  }
  // From here on DrawPicture no longer knows the drawing handle and reports its use.
  if (rec->kind == ObjectKind::Graphics) byDC.erase(&rec->dcToken);
  Poison(rec, true);
}

std::string HostState::Label(HostObject object) {
  if (!object) return "nil";
  if (ObjectRecord* rec = Find(object)) return rec->label;
  return "unknown object " + Hex(reinterpret_cast<uintptr_t>(object));
}

// With recycleStorage a memory block is not freed but parked with its old contents, for NewPicture
// to hand out again. A discarded block has no address to reuse and is freed. The pointers are
// cleared in every case, so no one reads pixels through a picture that has lost its storage.
void HostState::FreeStorage(PictureData& pic) {
  if (pic.storage == Storage::Memory && settings.recycleStorage && pic.movable.address)
    spareBlocks.push_back(pic.movable);
  else if (pic.storage == Storage::Memory)
    platform::FreeMovable(&pic.movable);
  else
    platform::FreeSection(&pic.section);
  pic.movable = platform::Movable{};
  pic.header = nullptr;
  pic.colors = nullptr;
  pic.rows = nullptr;
}

// Only movable memory can be locked, so sections and other objects count 0. Where the host answers
// GlobalLock itself its own counter is used, elsewhere the system's count, and a block without an
// address counts 0.
int HostState::MemoryLocks(const ObjectRecord& rec) const {
  if (rec.kind != ObjectKind::Picture || rec.picture.storage != Storage::Memory) return 0;
  if constexpr (platform::kHostSeesPlatformCalls) return rec.picture.memLocks;
  return rec.picture.movable.address ? platform::PluginLockCount(rec.picture.movable) : 0;
}

// ---- Pictures --------------------------------------------------------------------

PictureShape HostState::ShapeOf(const PictureOptions& options) const {
  // An option that is set wins even when its value is false or 0, since value_or looks only at
  // whether it is present.
  PictureShape shape;
  shape.storage = options.storage.value_or(settings.storage);
  shape.topDown = options.topDown.value_or(settings.topDown);
  shape.extraRowBytes = options.extraRowBytes.value_or(settings.extraRowBytes);
  shape.fill = options.fill.value_or(settings.fillByte);
  return shape;
}

// Storage is obtained first and the record made last, so a refused or failed picture leaves no
// record, serial number or map entry behind. The new picture's one reference goes to the caller.
ObjectRecord* HostState::NewPicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options,
                                    const std::string& origin) {
  if (width < 1 || height < 1 || !ValidDepth(depth)) return nullptr;
  const PictureShape shape = ShapeOf(options);
  // Sized in 64 bits, header and largest colour table included: a size the
  // host cannot hold is refused before anything is allocated, on 32-bit
  // builds too.
  const uint64_t aligned_row_bytes =
      ((static_cast<uint64_t>(width) * static_cast<uint64_t>(depth) + 7) / 8 + 3) & ~uint64_t{3};
  // For 10 x 4 at depth 24 without extra bytes: 30 row bytes align to 32, times 4 is 128, plus 40
  // for the header and 1024 for the table makes 1192. The full 256-entry table is counted at every
  // depth.
  const uint64_t wanted_bytes = (aligned_row_bytes + shape.extraRowBytes) * static_cast<uint64_t>(height) +
                                sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
  // The 32-bit limit also keeps the image size within biSizeImage, which is a DWORD.
  if (wanted_bytes > settings.maxPictureBytes || wanted_bytes > UINT32_MAX) return nullptr;
  PictureData pic;
  pic.width = width;
  pic.height = height;
  pic.depth = depth;
  pic.storage = shape.storage;
  pic.topDown = shape.topDown;
  pic.kindZero = options.kindZero;
  pic.memoryKind = settings.memoryKind;
  pic.reportedKind = options.kind;
  pic.declaredWidth = options.declaredWidth;
  pic.declaredHeight = options.declaredHeight;
  pic.declaredDepth = options.declaredDepth;
  pic.declineLock = options.declineLock;
  pic.lockFillsNothing = options.lockFillsNothing;
  pic.failGetObject = options.failGetObject;
  pic.noPixelAddress = options.noPixelAddress;
  pic.stride = static_cast<ptrdiff_t>(aligned_row_bytes + shape.extraRowBytes);

  std::vector<RGBQUAD> table = DefaultColors(depth);
  const std::vector<RGBQUAD>& colors = options.colors;
  // Given colours replace the whole default table: three colours at depth 8 leave entries 3 to 255
  // black, not grey. Surplus colours are cut off, and at depths 24 and 32 the colours are ignored.
  if (!colors.empty() && !table.empty()) {
    std::fill(table.begin(), table.end(), RGBQUAD{0, 0, 0, 0});
    std::copy_n(colors.begin(), std::min(colors.size(), table.size()), table.begin());
  }
  pic.colorCount = static_cast<int>(table.size());
  const size_t table_bytes = table.size() * sizeof(RGBQUAD);
  const size_t image_bytes = static_cast<size_t>(pic.stride) * static_cast<size_t>(height);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  // In a DIB header a negative height means that the top row is stored first.
  header.biHeight = shape.topDown ? -height : height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(depth);
  // Includes the extra row bytes, so a reader can recover the stride as biSizeImage / height.
  // BuildPictureFromDIB does just that.
  header.biSizeImage = static_cast<DWORD>(image_bytes);

  if (pic.storage == Storage::Memory) {
    // A packed bitmap is header, colour table and rows without gaps: 10 x 4 at depth 8 with no
    // extra bytes takes 40 + 1024 + 12 * 4 = 1112 bytes.
    const size_t block_bytes = sizeof header + table_bytes + image_bytes;
    // Only an exact match in size will do, because the block's byte count later serves as the
    // bound for the bitmap in it. Spares can all be locked, so an unlockable picture never takes
    // one.
    const auto spare = std::find_if(spareBlocks.begin(), spareBlocks.end(),
                                    [&](const platform::Movable& m) { return m.bytes == block_bytes; });
    if (!options.unlockable && spare != spareBlocks.end()) {
      pic.movable = *spare;  // every byte is written below
      spareBlocks.erase(spare);
    } else if (!platform::NewMovable(block_bytes, !options.unlockable, &pic.movable)) {
      FreeStorage(pic);
      return nullptr;
    }
    // A block that cannot be locked has no address: header, colors and rows then stay null, and
    // the picture exists with its pixels out of reach.
    if (uint8_t* block = pic.movable.address) {
      std::memcpy(block, &header, sizeof header);
      if (table_bytes) std::memcpy(block + sizeof header, table.data(), table_bytes);
      pic.header = reinterpret_cast<BITMAPINFOHEADER*>(block);
      pic.colors = table_bytes ? reinterpret_cast<RGBQUAD*>(block + sizeof header) : nullptr;
      pic.rows = block + sizeof header + table_bytes;
      // The fill covers the padding at the end of each row too.
      std::memset(pic.rows, shape.fill, image_bytes);
    }
  } else {
    if (!platform::NewSection(header, table.data(), pic.colorCount, pic.stride, &pic.section)) {
      FreeStorage(pic);
      return nullptr;
    }
    // The row order and stride are what the system reports for the section.
    pic.stride = pic.section.stride;
    // Read back from the section rather than from the shape, so that it agrees with the header
    // reported for it.
    pic.topDown = pic.section.header.biHeight < 0;
    pic.rows = pic.section.bits;
    pic.sectionColors = std::move(table);
    std::memset(pic.rows, shape.fill, static_cast<size_t>(pic.stride) * static_cast<size_t>(height));
  }

  ObjectRecord* rec = NewRecord(ObjectKind::Picture, 16, "picture", origin);
  rec->picture = std::move(pic);
  PictureData& p = rec->picture;
  // These two pointers lead into the PictureData itself, so they are taken only now that it has
  // moved to its final place in the record. A memory picture's pointers lead into its block, which
  // the move leaves where it is.
  if (p.storage == Storage::Section) {
    p.header = &p.section.header;
    p.colors = p.sectionColors.empty() ? nullptr : p.sectionColors.data();
  }
  byHandle[p.Handle()] = rec;
  // Only memory pictures with an address are entered, so a section never appears as the owner of a
  // packed bitmap.
  if (p.movable.address) byBlock[p.movable.address] = rec;
  return rec;
}

// ---- Other objects the test makes --------------------------------------------------

HostObject HostState::MakeFieldObject(ObjectKind kind, const char* label, std::initializer_list<int32_t> fields) {
  ObjectRecord* rec = NewTestObject(kind, 64, label);
  // The fields are written one after another from the version's offset, and the rest keeps the
  // pattern. In 64 bytes there is room for ten values from offset 24, but only nine from offset
  // 28.
  uint8_t* at = rec->bytes.get() + ObjectFieldOffsetFor(settings.version);
  for (int32_t v : fields) {
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  return rec->Object();
}

// Searches from the newest registration back, so a name registered twice gives the later class.
// Gives null for an unknown name, or when that newest class has a negative data offset; older ones
// are not tried.
HostObject HostState::MakeInstance(const std::string& class_name) {
  for (size_t i = classes.size(); i-- > 0;) {
    if (classes[i].name != class_name) continue;
    const int32_t offset = classes[i].dataOffset;
    if (offset < 0) return nullptr;
    const size_t data_size = static_cast<size_t>(classes[i].fields.dataSize);
    ObjectRecord* rec = NewTestObject(ObjectKind::Instance, static_cast<size_t>(offset) + data_size, class_name);
    rec->classIndex = i;
    rec->dataOffset = offset;
    // Only the instance's data area starts as zeros; the bytes before it keep the pattern, so
    // reading them as fields gives visible nonsense.
    std::memset(rec->bytes.get() + offset, 0, data_size);
    return rec->Object();
  }
  return nullptr;
}

// ---- Picture services ----------------------------------------------------------------

HostObject HostState::NewPictureService(int32_t width, int32_t height, int32_t depth) {
  const int n = ++newPictureCalls;
  ObjectRecord* rec = nullptr;
  std::string why;
  // Calls are counted from 1. When failNewPictureAt matches, FailThisCall is not evaluated, so
  // that call does not use up a place in the count of failable calls.
  if (n == settings.failNewPictureAt || FailThisCall()) {
    why = "failure injected";
  } else {
    // A nonzero size or depth in the settings overrides what the plug-in asked for, so the picture
    // may differ from the request.
    rec = NewPicture(settings.newPictureWidth ? settings.newPictureWidth : width,
                     settings.newPictureHeight ? settings.newPictureHeight : height,
                     settings.newPictureDepth ? settings.newPictureDepth : depth, settings.newPicture,
                     service::newPicture);
    if (!rec) why = "refused";
  }
  Event& e = Record(EventKind::NewPicture, service::newPicture,
                    std::string(service::newPicture) + "(" + Num(width) + ", " + Num(height) + ", " + Num(depth) +
                        ") -> " + (rec ? rec->label : "nil (" + why + ")"));
  // The event keeps the values asked for, not the settings' overrides.
  e.a = width;
  e.b = height;
  e.c = depth;
  e.ok = rec != nullptr;
  e.other = rec ? rec->Object() : nullptr;
  return rec ? rec->Object() : nullptr;
}

// Copies a packed bitmap into a new picture; the caller's memory is not kept. A nonzero second
// argument or an unlocked owner is written down as a violation, yet the work goes on. A null
// address or a bitmap that overruns its owner's block ends the call as well.
HostObject HostState::BuildPictureFromDIB(void* packed, int32_t zero) {
  const std::string what = std::string(service::REALBuildPictureFromDIB) + "(" +
                           Hex(reinterpret_cast<uintptr_t>(packed)) + ", " + Num(zero) + ")";
  // Every way out with nil goes through here, so a failed call leaves exactly one BuildPicture
  // event, with ok false and the reason.
  auto fail = [&](const std::string& why) -> HostObject {
    Record(EventKind::BuildPicture, service::REALBuildPictureFromDIB, what + " -> nil (" + why + ")").ok = false;
    return nullptr;
  };
  if (zero != 0) Violation(what + ": the second argument is not 0");
  if (!packed) {
    Violation(what + " with a null address");
    return fail("no bitmap");
  }
  // The lookup takes the block's first byte only; an address further inside a picture's block
  // finds no owner.
  const auto owner_it = byBlock.find(packed);
  ObjectRecord* owner = owner_it == byBlock.end() ? nullptr : owner_it->second;
  // A packed bitmap outside any picture is accepted: the plug-ins assemble one
  // for results kept as DIB sections, which have none of their own.
  if (owner && MemoryLocks(*owner) <= 0) Violation(what + ": the packed bitmap of " + owner->label + " is not locked");
  if (settings.failBuildFromDIB) return fail("failure injected");

  BITMAPINFOHEADER h;
  // Copied out, so the caller's address need not be aligned for the structure.
  std::memcpy(&h, packed, sizeof h);
  const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int32_t depth = h.biBitCount;
  // A header longer than BITMAPINFOHEADER is accepted; its biSize then tells where the colour
  // table starts.
  if (h.biSize < sizeof h || h.biWidth < 1 || height < 1 || !ValidDepth(depth)) return fail("unreadable header");
  const size_t row_bytes = RowBytes(h.biWidth, depth);
  // A biSizeImage of 144 over 4 rows gives a stride of 36, which allows for padded rows. When it
  // is 0, the usual alignment applies: 30 row bytes become 32.
  const size_t stride = h.biSizeImage ? h.biSizeImage / static_cast<uint32_t>(height) : (row_bytes + 3) & ~size_t{3};
  if (stride < row_bytes) return fail("biSizeImage too small for the rows");
  size_t color_count = depth <= 8 ? size_t{1} << depth : 0;
  // biClrUsed can only shorten the table: 16 used colours at depth 8 put the rows at 40 + 16 * 4 =
  // 104. A value of 0 means the full table, and above depth 8 it is ignored.
  if (depth <= 8 && h.biClrUsed) color_count = std::min<size_t>(h.biClrUsed, color_count);
  const size_t rows_offset = h.biSize + color_count * sizeof(RGBQUAD);
  // Checked only with an owner, since for any other address the size of the memory is not known
  // here.
  if (owner && rows_offset + stride * static_cast<size_t>(height) > owner->picture.movable.bytes) {
    Violation(what + ": the header describes more rows than the block of " + owner->label + " holds");
    return fail("bitmap overruns its block");
  }
  const uint8_t* base = static_cast<const uint8_t*>(packed);
  // Comes after the argument checks, so a call already turned down for its input does not advance
  // the failure count.
  if (FailThisCall()) return fail("failure injected");
  // Apart from the colours the settings decide, so the new picture may be a section or have the
  // opposite row order. CopyImageRows therefore goes by image order, not storage order.
  PictureOptions options;
  options.colors.resize(color_count);
  if (color_count) std::memcpy(options.colors.data(), base + h.biSize, color_count * sizeof(RGBQUAD));
  ObjectRecord* rec = NewPicture(h.biWidth, height, depth, options, service::REALBuildPictureFromDIB);
  if (!rec) return fail("cannot make the picture");
  StoredRows src;
  src.rows = const_cast<uint8_t*>(base + rows_offset);
  src.stride = static_cast<ptrdiff_t>(stride);
  src.width = h.biWidth;
  src.height = height;
  src.depth = depth;
  src.topDown = h.biHeight < 0;
  CopyImageRows(src, rec->picture);
  Event& e = Record(EventKind::BuildPicture, service::REALBuildPictureFromDIB, what + " -> " + rec->label);
  e.other = rec->Object();
  e.a = h.biWidth;
  e.b = height;
  e.c = depth;
  return rec->Object();
}

// Makes a new graphics object on each call, with one reference for the caller. It takes no
// reference on the picture, which may therefore be freed first; DrawPicture checks for that.
HostObject HostState::PictureGraphics(HostObject picture) {
  ObjectRecord* rec = Find(picture);
  const std::string what = std::string(service::pluginPictureGraphicsGetter) + "(" + Label(picture) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture) {
    Violation(what + " on something that is not a live picture");
    return nullptr;
  }
  if (FailThisCall()) {
    Event& e = Record(EventKind::Graphics, service::pluginPictureGraphicsGetter, what + " -> nil (failure injected)");
    e.object = picture;
    e.ok = false;
    return nullptr;
  }
  ObjectRecord* g = NewRecord(ObjectKind::Graphics, 16, "graphics", service::pluginPictureGraphicsGetter);
  g->target = rec;
  // The token's address serves as the drawing handle. It is unique to this record and stable,
  // because the record does not move.
  byDC[&g->dcToken] = g;
  Event& e = Record(EventKind::Graphics, service::pluginPictureGraphicsGetter, what + " -> " + g->label);
  e.object = picture;
  e.other = g->Object();
  return g->Object();
}

// Gives the same handle each time for one graphics object. The handle works until that object is
// destroyed.
void* HostState::GraphicsDC(HostObject graphics) {
  ObjectRecord* rec = Find(graphics);
  const std::string what = std::string(service::REALGraphicsDC) + "(" + Label(graphics) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Graphics) {
    Violation(what + " on something that is not a live graphics object");
    return nullptr;
  }
  if (FailThisCall()) {
    Event& e = Record(EventKind::GraphicsDC, service::REALGraphicsDC, what + " -> null (failure injected)");
    e.object = graphics;
    e.ok = false;
    return nullptr;
  }
  Record(EventKind::GraphicsDC, service::REALGraphicsDC, what + " -> drawing handle of " + rec->target->label).object =
      graphics;
  return &rec->dcToken;
}

// Each check that returns early leaves a violation and no DrawPicture event. Only a nonzero last
// argument is noted without stopping the drawing.
void HostState::DrawPicture(void* dc, HostObject picture, const DrawBounds* bounds, int32_t zero) {
  const auto it = byDC.find(dc);
  ObjectRecord* g = it == byDC.end() ? nullptr : it->second;
  ObjectRecord* src = Find(picture);
  std::string what = std::string(service::drawPicturePrimitive) + "(" +
                     (g ? "dc of " + g->target->label : Hex(reinterpret_cast<uintptr_t>(dc))) + ", " + Label(picture) +
                     ", ";
  what += bounds ? "{top " + Num(bounds->top) + ", left " + Num(bounds->left) + ", bottom " + Num(bounds->bottom) +
                       ", right " + Num(bounds->right) + "}"
                 : std::string("no bounds");
  what += ", " + Num(zero) + ")";
  if (!g) return Violation(what + ": not a live drawing handle");
  // The target's record outlives the picture, so looking at alive through the graphics object is
  // valid even after the picture was freed.
  if (!g->target->alive) return Violation(what + ": the picture drawn into is freed");
  if (!src || !src->alive || src->kind != ObjectKind::Picture)
    return Violation(what + ": the source is not a live picture");
  if (!bounds) return Violation(what + ": no bounds");
  if (zero != 0) Violation(what + ": the last argument is not 0");
  // Rows are null when a picture's block cannot be locked. That is not counted as a violation,
  // just recorded with ok false.
  const bool reachable = src->picture.rows && g->target->picture.rows;
  // The order matters: a draw that cannot reach its pixels must not use up a place in the failure
  // count.
  const bool drawable = reachable && !FailThisCall();
  Event& e = Record(EventKind::DrawPicture, service::drawPicturePrimitive,
                    what + (drawable    ? std::string()
                            : reachable ? " -> nothing drawn (failure injected)"
                                        : " -> nothing drawn, pixels not reachable"));
  e.object = picture;
  e.other = g->target->Object();
  e.ok = drawable;
  if (drawable) DrawRows(src->picture, g->target->picture, bounds->top, bounds->left, bounds->bottom, bounds->right);
}

}  // namespace simhost::detail
