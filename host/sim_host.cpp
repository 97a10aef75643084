// The simulated host's objects, pictures, services, ledger and verifier.
#include "host/sim_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/host_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define HPT_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HPT_HOST_ASAN 1
#endif
#endif
#if defined(HPT_HOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace simhost {
namespace detail {
namespace {

// Bytes of host objects that carry no field the plug-ins may read.
constexpr uint8_t kObjectPattern = 0xA5;

using DestructorFn = void(RB_CALL*)(HostObject instance);

std::string Hex(uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string Num(long long value) { return std::to_string(value); }

std::string Times(int n) { return Num(n) + (n == 1 ? " time" : " times"); }

std::string Refs(int n) { return Num(n) + (n == 1 ? " reference" : " references"); }

size_t RowBytes(int32_t width, int32_t depth) {
  return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
}

bool ValidDepth(int32_t depth) { return depth == 1 || depth == 8 || depth == 24 || depth == 32; }

// Hosts above 5 and below 5.5 keep the fields of Rect and Point 4 bytes later.
size_t ObjectFieldOffsetFor(double version) { return version > 5 && version < 5.5 ? 28 : 24; }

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

void FreeStorage(PictureData& pic) {
  if (pic.storage == Storage::Memory)
    platform::FreeMovable(&pic.movable);
  else
    platform::FreeSection(&pic.section);
  pic.header = nullptr;
  pic.colors = nullptr;
  pic.rows = nullptr;
}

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

std::vector<Host::Method> DecodeMethods(const void* table, RecordWord count, size_t entryWords) {
  std::vector<Host::Method> out;
  if (!table) return out;
  const RecordWord* words = static_cast<const RecordWord*>(table);
  for (RecordWord i = 0; i < count && i < 1000; ++i) {
    const RecordWord* entry = words + i * entryWords;
    const char* declaration = reinterpret_cast<const char*>(entry[2]);
    out.push_back({reinterpret_cast<const void*>(entry[0]), declaration ? declaration : ""});
  }
  return out;
}

}  // namespace

// ---- Records -------------------------------------------------------------------

HostState::~HostState() { Clear(); }

void HostState::Clear() {
  for (auto& rec : records) {
    if (rec->kind == ObjectKind::Picture && rec->alive) FreeStorage(rec->picture);
    Poison(rec.get(), false);
  }
  records.clear();
  byAddress.clear();
  byHandle.clear();
  byBlock.clear();
  byDC.clear();
  nextSerial = 1;
  ledger.clear();
  violations.clear();
  methods.clear();
  interfaces.clear();
  classes.clear();
  announcedVersion = 0;
  newPictureCalls = 0;
  globalLockCalls = 0;
  call = CallSnapshot{};
}

ObjectRecord* HostState::Find(HostObject object) {
  const auto it = byAddress.find(object);
  return it == byAddress.end() ? nullptr : it->second;
}

ObjectRecord* HostState::NewRecord(ObjectKind kind, size_t bytes, const std::string& label,
                                   const std::string& origin) {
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

ObjectRecord* HostState::NewPicture(int32_t width, int32_t height, int32_t depth, const PictureShape& shape,
                                    const std::string& origin) {
  if (width < 1 || height < 1 || !ValidDepth(depth)) return nullptr;
  PictureData pic;
  pic.width = width;
  pic.height = height;
  pic.depth = depth;
  pic.storage = shape.storage;
  pic.topDown = shape.topDown;
  pic.unlockable = shape.unlockable && shape.storage == Storage::Memory;
  pic.kindZero = shape.kindZero;
  pic.memoryKind = settings.memoryKind;
  pic.stride = static_cast<ptrdiff_t>(((RowBytes(width, depth) + 3) & ~size_t{3}) + shape.extraRowBytes);

  std::vector<RGBQUAD> table = DefaultColors(depth);
  if (shape.colors && !shape.colors->empty() && !table.empty()) {
    std::fill(table.begin(), table.end(), RGBQUAD{0, 0, 0, 0});
    std::copy_n(shape.colors->begin(), std::min(shape.colors->size(), table.size()), table.begin());
  }
  pic.colorCount = static_cast<int>(table.size());
  const size_t tableBytes = table.size() * sizeof(RGBQUAD);
  const size_t imageBytes = static_cast<size_t>(pic.stride) * static_cast<size_t>(height);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = shape.topDown ? -height : height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(depth);
  header.biSizeImage = static_cast<DWORD>(imageBytes);

  if (pic.storage == Storage::Memory) {
    if (!platform::NewMovable(sizeof header + tableBytes + imageBytes, !pic.unlockable, &pic.movable)) {
      FreeStorage(pic);
      return nullptr;
    }
    if (uint8_t* block = pic.movable.address) {
      std::memcpy(block, &header, sizeof header);
      if (tableBytes) std::memcpy(block + sizeof header, table.data(), tableBytes);
      pic.header = reinterpret_cast<BITMAPINFOHEADER*>(block);
      pic.colors = tableBytes ? reinterpret_cast<RGBQUAD*>(block + sizeof header) : nullptr;
      pic.rows = block + sizeof header + tableBytes;
      std::memset(pic.rows, shape.fill, imageBytes);
    }
  } else {
    if (!platform::NewSection(header, table.data(), pic.colorCount, pic.stride, &pic.section)) {
      FreeStorage(pic);
      return nullptr;
    }
    // The row order and stride are what the system reports for the section.
    pic.stride = pic.section.stride;
    pic.topDown = pic.section.header.biHeight < 0;
    pic.rows = pic.section.bits;
    pic.sectionColors = std::move(table);
    std::memset(pic.rows, shape.fill, static_cast<size_t>(pic.stride) * static_cast<size_t>(height));
  }

  ObjectRecord* rec = NewRecord(ObjectKind::Picture, 16, "picture", origin);
  rec->picture = std::move(pic);
  PictureData& p = rec->picture;
  if (p.storage == Storage::Section) {
    p.header = &p.section.header;
    p.colors = p.sectionColors.empty() ? nullptr : p.sectionColors.data();
  }
  byHandle[p.Handle()] = rec;
  if (p.movable.address) byBlock[p.movable.address] = rec;
  return rec;
}

void HostState::Destroy(ObjectRecord* rec) {
  if (!rec->alive) return;
  rec->refs = 0;
  if (rec->kind == ObjectKind::Instance) {
    const Host::Class& cls = classes[rec->classIndex];
    Record(EventKind::Destroy, "destructor", rec->label + " destroyed, destructor " +
                                                 (cls.fields.destructor ? "runs" : "none")).object = rec->Object();
    if (cls.fields.destructor)
      reinterpret_cast<DestructorFn>(const_cast<void*>(cls.fields.destructor))(rec->Object());
  } else {
    Record(EventKind::Destroy, "", rec->label + " freed").object = rec->Object();
  }
  rec->alive = false;
  if (rec->kind == ObjectKind::Picture) {
    PictureData& pic = rec->picture;
    if (pic.descLocks > 0) Violation(rec->label + " freed while its description is locked");
    if (MemoryLocks(*rec) > 0) Violation(rec->label + " freed while its memory is locked");
    byHandle.erase(pic.Handle());
    if (pic.movable.address) byBlock.erase(pic.movable.address);
    FreeStorage(pic);
  }
  if (rec->kind == ObjectKind::Graphics) byDC.erase(&rec->dcToken);
  Poison(rec, true);
}

std::string HostState::Label(HostObject object) {
  if (!object) return "nil";
  if (ObjectRecord* rec = Find(object)) return rec->label;
  return "unknown object " + Hex(reinterpret_cast<uintptr_t>(object));
}

int HostState::MemoryLocks(const ObjectRecord& rec) const {
  if (rec.kind != ObjectKind::Picture || rec.picture.storage != Storage::Memory) return 0;
  if constexpr (platform::kHostSeesPlatformCalls) return rec.picture.memLocks;
  return rec.picture.movable.address ? platform::PluginLockCount(rec.picture.movable) : 0;
}

// ---- Ledger ----------------------------------------------------------------------

Event& HostState::Record(EventKind kind, const std::string& service, std::string text) {
  Event e;
  e.kind = kind;
  e.service = service;
  e.text = std::move(text);
  ledger.push_back(std::move(e));
  return ledger.back();
}

void HostState::Violation(const std::string& what) {
  violations.push_back(what);
  Record(EventKind::Violation, "", "VIOLATION: " + what).ok = false;
}

// ---- Services ----------------------------------------------------------------------

void* ServiceRoutine(const std::string& name);  // services.cpp

void* HostState::Resolve(const char* name) {
  const std::string asked = name ? name : "";
  void* routine = settings.missing.count(asked) ? nullptr : ServiceRoutine(asked);
  Record(EventKind::Resolve, asked, "resolve \"" + asked + "\" -> " + (routine ? "answered" : "not answered")).ok =
      routine != nullptr;
  return routine;
}

void HostState::RegisterPluginVersion(int32_t version) {
  announcedVersion = version;
  Record(EventKind::PluginVersion, "RegisterPluginVersion", "RegisterPluginVersion(" + Num(version) + ")").a =
      version;
}

void HostState::RegisterMethodDefinition(MethodDefinition* def) {
  if (!def) return Violation("PluginRegisterMethod with a null definition");
  methods.push_back({def->routine, def->declaration ? def->declaration : ""});
  Record(EventKind::MethodRegistration, "PluginRegisterMethod",
         "PluginRegisterMethod \"" + methods.back().declaration + "\"");
}

// Hosts below 5.9 read method tables of 12-byte entries, later ones 16-byte entries.
static size_t EntryWordsFor(double version) { return version < 5.9 ? 3 : 4; }

// What interface and class registrations take alike: the definition, a copy
// of it, its name, and its method table read at this version's entry size.
template <class Registration, class Definition>
static void ReadDefinition(Registration& reg, Definition* def, double version) {
  reg.definition = def;
  reg.fields = *def;
  reg.name = def->name ? def->name : "";
  const size_t words = EntryWordsFor(version);
  reg.entryBytes = words * sizeof(RecordWord);
  reg.tableInImage = platform::InLoadedImage(def->methods);
  reg.methods = DecodeMethods(def->methods, def->methodCount, words);
}

void HostState::RegisterInterfaceDefinition(InterfaceDefinition* def) {
  if (!def) return Violation("PluginRegisterInterface with a null definition");
  Host::Interface reg;
  ReadDefinition(reg, def, settings.version);
  interfaces.push_back(reg);
  Record(EventKind::InterfaceRegistration, "PluginRegisterInterface",
         "PluginRegisterInterface \"" + reg.name + "\", " + Num(static_cast<long long>(def->methodCount)) +
             " method(s) read as " + Num(static_cast<long long>(reg.entryBytes)) + "-byte entries");
}

void HostState::RegisterClassDefinition(ClassDefinition* def) {
  if (!def) return Violation("PluginRegisterClass with a null definition");
  Host::Class reg;
  ReadDefinition(reg, def, settings.version);
  for (RecordWord i = 0; def->properties && i < def->propertyCount && i < 1000; ++i) {
    const PropertyDefinition& p = def->properties[i];
    reg.properties.push_back({p.name ? p.name : "", p.type ? p.type : "", p.setter, p});
  }
  def->dataOffset = static_cast<RecordWord>(settings.instanceDataOffset);
  reg.dataOffset = settings.instanceDataOffset;
  classes.push_back(reg);
  Record(EventKind::ClassRegistration, "PluginRegisterClass",
         "PluginRegisterClass \"" + reg.name + "\", data offset " + Num(reg.dataOffset) + " written");
}

void* HostState::InterfaceRoutine(HostObject object, const char* iface, const char* method) {
  ObjectRecord* rec = Find(object);
  if (object && !rec) Violation("GetInterfaceRoutine on " + Label(object));
  const bool offered = rec && rec->alive && rec->kind == ObjectKind::Progress && rec->offersOnProgress &&
                       iface && method && std::string(iface) == kProgressInterfaceName &&
                       std::string(method) == kProgressMethodName;
  Record(EventKind::InterfaceRoutine, "GetInterfaceRoutine",
         "GetInterfaceRoutine(" + Label(object) + ", \"" + (iface ? iface : "") + "\", \"" +
             (method ? method : "") + "\") -> " + (offered ? "OnProgress" : "nothing"))
      .ok = offered;
  ledger.back().object = object;
  return offered ? reinterpret_cast<void*>(kProgressRecorder) : nullptr;
}

void HostState::PluginRetain(HostObject object) {
  ObjectRecord* rec = Find(object);
  if (object && !rec) return Violation("REALLockObject on " + Label(object));
  if (rec && !rec->alive) return Violation("REALLockObject on freed " + rec->label);
  if (rec) ++rec->refs;
  Event& e = Record(EventKind::Retain, "REALLockObject",
                    "REALLockObject(" + Label(object) + ")" + (rec ? " -> " + Refs(rec->refs) : ""));
  e.object = object;
  e.a = rec ? rec->refs : 0;
}

void HostState::PluginRelease(HostObject object) {
  ObjectRecord* rec = Find(object);
  if (object && !rec) return Violation("REALUnlockObject on " + Label(object));
  if (rec && !rec->alive) return Violation("REALUnlockObject on freed " + rec->label + " (reference count below 0)");
  if (rec) --rec->refs;
  Event& e = Record(EventKind::Release, "REALUnlockObject",
                    "REALUnlockObject(" + Label(object) + ")" + (rec ? " -> " + Refs(rec->refs) : ""));
  e.object = object;
  e.a = rec ? rec->refs : 0;
  if (rec && rec->refs == 0) Destroy(rec);
}

HostBoolean HostState::LockDescription(const char* service, HostObject picture, PictureDescription* desc,
                                       int32_t askedKind) {
  ObjectRecord* rec = Find(picture);
  const std::string what = std::string(service) + "(" + Label(picture) +
                           (askedKind >= 0 ? ", kind " + Num(askedKind) : std::string()) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture) {
    Violation(what + " on something that is not a live picture");
    return 0;
  }
  if (askedKind >= 0 && settings.declineKindLock) {
    Event& e = Record(EventKind::LockDescription, service, what + " -> declined");
    e.object = picture;
    e.b = askedKind;
    e.ok = false;
    return 0;
  }
  if (!desc) {
    Violation(what + " without a description to fill");
    return 0;
  }
  PictureData& pic = rec->picture;
  SampleMemoryLocks(rec, true);
  desc->storageKind = pic.Kind();
  desc->storageHandle = pic.kindZero ? 0 : static_cast<int32_t>(pic.Handle());
  desc->width = pic.width;
  desc->height = pic.height;
  desc->depth = pic.depth;
  desc->reserved = 0;
  ++pic.descLocks;
  Event& e = Record(EventKind::LockDescription, service,
                    what + " -> kind " + Num(desc->storageKind) + ", handle " +
                        Hex(static_cast<uint32_t>(desc->storageHandle)) + ", locked (" + Num(pic.descLocks) + ")");
  e.object = picture;
  e.a = desc->storageKind;
  e.b = askedKind;
  return 1;
}

void HostState::UnlockDescription(HostObject picture) {
  ObjectRecord* rec = Find(picture);
  const std::string what = "unlockPictureDescription(" + Label(picture) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture)
    return Violation(what + " on something that is not a live picture");
  PictureData& pic = rec->picture;
  if (pic.descLocks == 0) {
    Violation(what + " without a description lock");
    return;
  }
  --pic.descLocks;
  SampleMemoryLocks(rec, false);
  Record(EventKind::UnlockDescription, "unlockPictureDescription", what + " -> (" + Num(pic.descLocks) + ")")
      .object = picture;
}

void HostState::SampleMemoryLocks(ObjectRecord* rec, bool descriptionAboutToLock) {
  if constexpr (platform::kHostSeesPlatformCalls) return;
  PictureData& pic = rec->picture;
  if (pic.storage != Storage::Memory || !pic.movable.address) return;
  const int now = platform::PluginLockCount(pic.movable);
  if (now < 0)
    Violation(rec->label + ": GlobalUnlock on its memory without a matching GlobalLock");
  else if (descriptionAboutToLock && pic.descLocks == 0 && now > pic.sampledLocks)
    Violation(rec->label + ": its memory was locked while its description was not");
  pic.sampledLocks = std::max(now, 0);
}

HostObject HostState::NewPictureService(int32_t width, int32_t height, int32_t depth) {
  const int n = ++newPictureCalls;
  ObjectRecord* rec = nullptr;
  std::string why;
  if (n == settings.failNewPictureAt) {
    why = "failure injected";
  } else {
    PictureShape shape;
    shape.storage = settings.storage;
    shape.topDown = settings.topDown;
    shape.extraRowBytes = settings.extraRowBytes;
    shape.fill = settings.fillByte;
    shape.unlockable = settings.newPicturesUnlockable;
    rec = NewPicture(width, height, depth, shape, "newPicture");
    if (!rec) why = "refused";
  }
  Event& e = Record(EventKind::NewPicture, "newPicture",
                    "newPicture(" + Num(width) + ", " + Num(height) + ", " + Num(depth) + ") -> " +
                        (rec ? rec->label : "nil (" + why + ")"));
  e.a = width;
  e.b = height;
  e.c = depth;
  e.ok = rec != nullptr;
  e.other = rec ? rec->Object() : nullptr;
  return rec ? rec->Object() : nullptr;
}

HostObject HostState::BuildPictureFromDIB(void* packed, int32_t zero) {
  const std::string what = "REALBuildPictureFromDIB(" + Hex(reinterpret_cast<uintptr_t>(packed)) + ", " +
                           Num(zero) + ")";
  auto fail = [&](const std::string& why) -> HostObject {
    Record(EventKind::BuildPicture, "REALBuildPictureFromDIB", what + " -> nil (" + why + ")").ok = false;
    return nullptr;
  };
  if (zero != 0) Violation(what + ": the second argument is not 0");
  if (!packed) {
    Violation(what + " with a null address");
    return fail("no bitmap");
  }
  const auto owner_it = byBlock.find(packed);
  ObjectRecord* owner = owner_it == byBlock.end() ? nullptr : owner_it->second;
  // A packed bitmap outside any picture is accepted: the plug-ins assemble one
  // for results kept as DIB sections, which have none of their own.
  if (owner && MemoryLocks(*owner) <= 0)
    Violation(what + ": the packed bitmap of " + owner->label + " is not locked");
  if (settings.failBuildFromDIB) return fail("failure injected");

  BITMAPINFOHEADER h;
  std::memcpy(&h, packed, sizeof h);
  const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int32_t depth = h.biBitCount;
  if (h.biSize < sizeof h || h.biWidth < 1 || height < 1 || !ValidDepth(depth)) return fail("unreadable header");
  const size_t rowBytes = RowBytes(h.biWidth, depth);
  const size_t stride = h.biSizeImage ? h.biSizeImage / static_cast<uint32_t>(height) : (rowBytes + 3) & ~size_t{3};
  if (stride < rowBytes) return fail("biSizeImage too small for the rows");
  size_t colorCount = depth <= 8 ? size_t{1} << depth : 0;
  if (depth <= 8 && h.biClrUsed) colorCount = std::min<size_t>(h.biClrUsed, colorCount);
  const size_t rowsOffset = h.biSize + colorCount * sizeof(RGBQUAD);
  if (owner && rowsOffset + stride * static_cast<size_t>(height) > owner->picture.movable.bytes) {
    Violation(what + ": the header describes more rows than the block of " + owner->label + " holds");
    return fail("bitmap overruns its block");
  }
  const uint8_t* base = static_cast<const uint8_t*>(packed);
  std::vector<RGBQUAD> colors(colorCount);
  if (colorCount) std::memcpy(colors.data(), base + h.biSize, colorCount * sizeof(RGBQUAD));

  PictureShape shape;
  shape.storage = settings.storage;
  shape.topDown = settings.topDown;
  shape.extraRowBytes = settings.extraRowBytes;
  shape.fill = settings.fillByte;
  shape.colors = &colors;
  ObjectRecord* rec = NewPicture(h.biWidth, height, depth, shape, "REALBuildPictureFromDIB");
  if (!rec) return fail("cannot make the picture");
  StoredRows src;
  src.rows = const_cast<uint8_t*>(base + rowsOffset);
  src.stride = static_cast<ptrdiff_t>(stride);
  src.width = h.biWidth;
  src.height = height;
  src.depth = depth;
  src.topDown = h.biHeight < 0;
  CopyImageRows(src, rec->picture);
  Event& e = Record(EventKind::BuildPicture, "REALBuildPictureFromDIB", what + " -> " + rec->label);
  e.other = rec->Object();
  e.a = h.biWidth;
  e.b = height;
  e.c = depth;
  return rec->Object();
}

HostObject HostState::PictureGraphics(HostObject picture) {
  ObjectRecord* rec = Find(picture);
  const std::string what = "pluginPictureGraphicsGetter(" + Label(picture) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture) {
    Violation(what + " on something that is not a live picture");
    return nullptr;
  }
  ObjectRecord* g = NewRecord(ObjectKind::Graphics, 16, "graphics", "pluginPictureGraphicsGetter");
  g->target = rec;
  byDC[&g->dcToken] = g;
  Event& e = Record(EventKind::Graphics, "pluginPictureGraphicsGetter", what + " -> " + g->label);
  e.object = picture;
  e.other = g->Object();
  return g->Object();
}

void* HostState::GraphicsDC(HostObject graphics) {
  ObjectRecord* rec = Find(graphics);
  const std::string what = "REALGraphicsDC(" + Label(graphics) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Graphics) {
    Violation(what + " on something that is not a live graphics object");
    return nullptr;
  }
  Record(EventKind::GraphicsDC, "REALGraphicsDC", what + " -> drawing handle of " + rec->target->label).object =
      graphics;
  return &rec->dcToken;
}

void HostState::DrawPicture(void* dc, HostObject picture, const DrawBounds* bounds, int32_t zero) {
  const auto it = byDC.find(dc);
  ObjectRecord* g = it == byDC.end() ? nullptr : it->second;
  ObjectRecord* src = Find(picture);
  std::string what = "drawPicturePrimitive(" + (g ? "dc of " + g->target->label : Hex(reinterpret_cast<uintptr_t>(dc))) +
                     ", " + Label(picture) + ", ";
  what += bounds ? "{top " + Num(bounds->top) + ", left " + Num(bounds->left) + ", bottom " + Num(bounds->bottom) +
                       ", right " + Num(bounds->right) + "}"
                 : std::string("no bounds");
  what += ", " + Num(zero) + ")";
  if (!g) return Violation(what + ": not a live drawing handle");
  if (!g->target->alive) return Violation(what + ": the picture drawn into is freed");
  if (!src || !src->alive || src->kind != ObjectKind::Picture)
    return Violation(what + ": the source is not a live picture");
  if (!bounds) return Violation(what + ": no bounds");
  if (zero != 0) Violation(what + ": the last argument is not 0");
  const bool drawable = src->picture.rows && g->target->picture.rows;
  Event& e = Record(EventKind::DrawPicture, "drawPicturePrimitive",
                    what + (drawable ? std::string() : " -> nothing drawn, pixels not reachable"));
  e.object = picture;
  e.other = g->target->Object();
  e.ok = drawable;
  if (drawable)
    DrawRows(src->picture, g->target->picture, bounds->top, bounds->left, bounds->bottom, bounds->right);
}

void HostState::OnProgress(HostObject handler, int32_t value, int32_t total) {
  ObjectRecord* rec = Find(handler);
  const std::string what = "OnProgress(" + Label(handler) + ", " + Num(value) + ", " + Num(total) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Progress)
    return Violation(what + " on something that is not a live progress handler");
  rec->progressCalls.emplace_back(value, total);
  Event& e = Record(EventKind::Progress, "OnProgress", what);
  e.object = handler;
  e.a = value;
  e.b = total;
  if (rec->progressListener) rec->progressListener(value, total);
}

// ---- Native platform calls ----------------------------------------------------------

ObjectRecord* HostState::PictureOfHandle(uintptr_t handle, const std::string& what) {
  const auto it = byHandle.find(handle);
  if (it != byHandle.end()) return it->second;
  Violation(what + ": not the handle of a live picture");
  return nullptr;
}

void* HostState::GlobalLockCall(uintptr_t handle) {
  const int n = ++globalLockCalls;
  const std::string what = "GlobalLock(" + Hex(handle) + ")";
  if (handle == 0) {
    // The handle of a storage-kind-0 description: no memory, as the system answers.
    Record(EventKind::GlobalLock, "GlobalLock", what + " -> null (no memory)").ok = false;
    return nullptr;
  }
  ObjectRecord* rec = PictureOfHandle(handle, what);
  if (!rec) return nullptr;
  PictureData& pic = rec->picture;
  if (pic.storage == Storage::Section) {
    Violation(what + ": the bitmap handle of " + rec->label + " (a DIB section), not movable memory");
    return nullptr;
  }
  if (pic.descLocks == 0) Violation(what + " on the memory of " + rec->label + " while its description is not locked");
  auto refuse = [&](const char* why) -> void* {
    Event& e = Record(EventKind::GlobalLock, "GlobalLock", what + " " + rec->label + " -> null (" + why + ")");
    e.object = rec->Object();
    e.a = static_cast<int32_t>(handle);
    e.b = pic.memLocks;
    e.ok = false;
    return nullptr;
  };
  if (n == settings.failGlobalLockAt) return refuse("failure injected");
  if (!pic.movable.address) return refuse("memory discarded");
  ++pic.memLocks;
  Event& e = Record(EventKind::GlobalLock, "GlobalLock", what + " " + rec->label + " -> locked (" + Num(pic.memLocks) + ")");
  e.object = rec->Object();
  e.a = static_cast<int32_t>(handle);
  e.b = pic.memLocks;
  return pic.movable.address;
}

int HostState::GlobalUnlockCall(uintptr_t handle) {
  const std::string what = "GlobalUnlock(" + Hex(handle) + ")";
  ObjectRecord* rec = PictureOfHandle(handle, what);
  if (!rec) return 0;
  PictureData& pic = rec->picture;
  if (pic.storage == Storage::Section) {
    Violation(what + ": the bitmap handle of " + rec->label + " (a DIB section), not movable memory");
    return 0;
  }
  if (pic.memLocks == 0) {
    Violation(what + " on the memory of " + rec->label + " without a matching GlobalLock (lock count below 0)");
    return 0;
  }
  --pic.memLocks;
  Event& e = Record(EventKind::GlobalUnlock, "GlobalUnlock", what + " " + rec->label + " -> (" + Num(pic.memLocks) + ")");
  e.object = rec->Object();
  e.a = static_cast<int32_t>(handle);
  e.b = pic.memLocks;
  return pic.memLocks > 0;
}

int HostState::GetObjectCall(uintptr_t handle, int size, void* out) {
  const std::string what = "GetObjectA(" + Hex(handle) + ", " + Num(size) + ")";
  ObjectRecord* rec = PictureOfHandle(handle, what);
  if (!rec) return 0;
  PictureData& pic = rec->picture;
  if (pic.storage != Storage::Section) {
    Violation(what + ": the memory handle of " + rec->label + ", not a bitmap");
    return 0;
  }
  if (pic.descLocks == 0) Violation(what + " on the bitmap of " + rec->label + " while its description is not locked");
  DIBSECTION ds{};
  ds.dsBm.bmWidth = pic.width;
  ds.dsBm.bmHeight = pic.height;
  ds.dsBm.bmWidthBytes = static_cast<LONG>(pic.stride);
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = static_cast<WORD>(pic.depth);
  ds.dsBm.bmBits = pic.rows;
  ds.dsBmih = *pic.header;
  int filled = 0;
  if (!out)
    filled = sizeof(DIBSECTION);
  else if (size >= static_cast<int>(sizeof(DIBSECTION)))
    filled = sizeof(DIBSECTION);
  else if (size >= static_cast<int>(sizeof(BITMAP)))
    filled = sizeof(BITMAP);
  if (out && filled) std::memcpy(out, &ds, static_cast<size_t>(filled));
  Event& e = Record(EventKind::GetObjectCall, "GetObjectA", what + " " + rec->label + " -> " + Num(filled) + " bytes");
  e.object = rec->Object();
  e.a = static_cast<int32_t>(handle);
  e.b = filled;
  return filled;
}

void* PlatformGlobalLock(uintptr_t handle) { return Current().GlobalLockCall(handle); }
int PlatformGlobalUnlock(uintptr_t handle) { return Current().GlobalUnlockCall(handle); }
int PlatformGetObject(uintptr_t handle, int size, void* out) { return Current().GetObjectCall(handle, size, out); }

// ---- Verifier ------------------------------------------------------------------------

std::string HostState::EndCall(HostObject result, std::initializer_list<HostObject> mayChange) {
  std::vector<std::string> problems;
  if (!call.active) problems.push_back("EndCall without BeginCall");
  for (size_t i = call.violationsFrom; i < violations.size(); ++i) problems.push_back(violations[i]);
  ObjectRecord* res = result ? Find(result) : nullptr;
  if (result && !res) problems.push_back("the result " + Label(result) + " is not a host object");
  std::set<ObjectRecord*> allowed;
  for (HostObject o : mayChange)
    if (ObjectRecord* r = Find(o)) allowed.insert(r);
  auto before = [](const std::map<ObjectRecord*, int>& m, ObjectRecord* r) {
    const auto it = m.find(r);
    return it == m.end() ? 0 : it->second;
  };

  for (auto& up : records) {
    ObjectRecord* rec = up.get();
    const bool made = rec->serial > call.serialFrom;
    if (rec->kind == ObjectKind::Picture && rec->alive) {
      const int desc = rec->picture.descLocks - before(call.descLocks, rec);
      if (desc > 0) problems.push_back(rec->label + ": description locked " + Times(desc) + " more than unlocked");
      const int mem = MemoryLocks(*rec) - before(call.memLocks, rec);
      if (mem > 0) problems.push_back(rec->label + ": memory locked by GlobalLock " + Times(mem) + " more than unlocked");
      if (mem < 0) problems.push_back(rec->label + ": memory unlocked by GlobalUnlock " + Times(-mem) + " more than locked");
    }
    if (rec == res) continue;
    if (made) {
      if (!rec->madeByTest && rec->alive)
        problems.push_back("temporary " + rec->label + " (from " + rec->origin + ") left alive with " + Refs(rec->refs));
      continue;
    }
    const auto it = call.refs.find(rec);
    if (it == call.refs.end() || allowed.count(rec)) continue;
    const int expected = it->second + rec->testDelta;
    const int now = rec->alive ? rec->refs : 0;
    if (now != expected)
      problems.push_back(rec->label + ": " + Refs(expected) + " expected after the call, " + Num(now) +
                         (now > expected ? " (the method left one held)" : " (the method released one it did not own)"));
  }
  if (res) {
    const bool made = res->serial > call.serialFrom;
    if (!res->alive) {
      problems.push_back("the result " + res->label + " is already freed");
    } else {
      const int expected = (made ? 1 : before(call.refs, res) + 1) + res->testDelta;
      if (res->refs != expected)
        problems.push_back("the result " + res->label + " has " + Refs(res->refs) + "; the caller should own exactly one " +
                           (made ? "(a new picture has 1)" : "new one (" + Num(expected) + " in all)"));
    }
  }
  call.active = false;
  if (problems.empty()) return "";
  std::string out;
  for (const std::string& p : problems) out += p + "\n";
  std::string calls;
  for (size_t i = call.ledgerFrom; i < ledger.size(); ++i) calls += "  " + ledger[i].text + "\n";
  return out + "calls made during the method:\n" + calls;
}

}  // namespace detail

// ---- Host ------------------------------------------------------------------------------

using detail::ObjectKind;
using detail::ObjectRecord;

Host::Host() : state_(std::make_unique<detail::HostState>()) {}
Host::~Host() = default;

Host& TheHost() {
  static Host host;
  return host;
}

detail::HostState& detail::Current() { return *TheHost().state_; }

void Host::Reset(const Settings& settings) {
  state_->Clear();
  state_->settings = settings;
}

Settings& Host::Config() { return state_->settings; }

HostResolver Host::Resolver() { return &detail::ResolveService; }

std::string Host::PluginPath(const std::string& name) {
  const char* dir = std::getenv("HPT_PLUGIN_DIR");
  const std::string base = dir && *dir ? dir : platform::ExecutableDirectory();
  return base + "/" + name + platform::kModuleSuffix;
}

bool Host::LoadPlugin(const std::string& pathOrName, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return pathOrName.size() >= n && pathOrName.compare(pathOrName.size() - n, n, suffix) == 0;
  };
  const bool bare = pathOrName.find_first_of("/\\") == std::string::npos && !endsWith(".so") && !endsWith(".dll");
  const std::string path = bare ? PluginPath(pathOrName) : pathOrName;
  if (!platform::FileExists(path)) {
    why = "no plug-in at " + path;
    return false;
  }
  PluginMainRoutine entry = nullptr;
  if (!platform::LoadModuleCopy(path, &entry, &why)) return false;
  entry(Resolver());
  return true;
}

HostObject Host::MakePicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options) {
  const Settings& s = state_->settings;
  detail::PictureShape shape;
  shape.storage = options.storage.value_or(s.storage);
  shape.topDown = options.topDown.value_or(s.topDown);
  shape.extraRowBytes = options.extraRowBytes.value_or(s.extraRowBytes);
  shape.fill = options.fill.value_or(s.fillByte);
  shape.unlockable = options.unlockable;
  shape.kindZero = options.kindZero;
  shape.colors = &options.colors;
  ObjectRecord* rec = state_->NewPicture(width, height, depth, shape, "test");
  if (!rec) return nullptr;
  rec->madeByTest = true;
  return rec->Object();
}

PictureInfo Host::Info(HostObject picture) {
  PictureInfo info;
  ObjectRecord* rec = state_->Find(picture);
  if (!rec || rec->kind != ObjectKind::Picture) return info;
  const detail::PictureData& p = rec->picture;
  static_cast<StoredRows&>(info) = p;
  if (!info.colors) info.colorCount = 0;
  info.kind = p.Kind();
  info.header = p.header;
  info.storage = p.storage;
  info.handle = p.Handle();
  return info;
}

uint8_t* Host::Row(HostObject picture, int32_t storedRow) {
  ObjectRecord* rec = state_->Find(picture);
  if (!rec || rec->kind != ObjectKind::Picture || !rec->picture.rows) return nullptr;
  if (storedRow < 0 || storedRow >= rec->picture.height) return nullptr;
  return rec->picture.rows + static_cast<ptrdiff_t>(storedRow) * rec->picture.stride;
}

namespace {
HostObject FieldObject(detail::HostState& s, ObjectKind kind, const char* label, std::initializer_list<int32_t> fields) {
  ObjectRecord* rec = s.NewRecord(kind, 64, label, "test");
  rec->madeByTest = true;
  uint8_t* at = rec->bytes.get() + detail::ObjectFieldOffsetFor(s.settings.version);
  for (int32_t v : fields) {
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  return rec->Object();
}
}  // namespace

HostObject Host::MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return FieldObject(*state_, ObjectKind::Rect, "rect", {left, top, right, bottom});
}

HostObject Host::MakePoint(int32_t x, int32_t y) { return FieldObject(*state_, ObjectKind::Point, "point", {x, y}); }

HostObject Host::MakeProgressHandler(bool offersOnProgress) {
  ObjectRecord* rec = state_->NewRecord(ObjectKind::Progress, 16, "progress", "test");
  rec->madeByTest = true;
  rec->offersOnProgress = offersOnProgress;
  return rec->Object();
}

const std::vector<std::pair<int32_t, int32_t>>& Host::ProgressCalls(HostObject handler) {
  static const std::vector<std::pair<int32_t, int32_t>> none;
  ObjectRecord* rec = state_->Find(handler);
  return rec && rec->kind == ObjectKind::Progress ? rec->progressCalls : none;
}

void Host::ListenToProgress(HostObject handler, std::function<void(int32_t, int32_t)> listener) {
  ObjectRecord* rec = state_->Find(handler);
  if (rec && rec->kind == ObjectKind::Progress) rec->progressListener = std::move(listener);
}

HostObject Host::MakeInstance(const std::string& className) {
  const auto& classes = state_->classes;
  for (size_t i = classes.size(); i-- > 0;) {
    if (classes[i].name != className) continue;
    const int32_t offset = classes[i].dataOffset;
    if (offset < 0) return nullptr;
    const size_t dataSize = static_cast<size_t>(classes[i].fields.dataSize);
    ObjectRecord* rec = state_->NewRecord(ObjectKind::Instance, static_cast<size_t>(offset) + dataSize, className, "test");
    rec->madeByTest = true;
    rec->classIndex = i;
    rec->dataOffset = offset;
    std::memset(rec->bytes.get() + offset, 0, dataSize);
    return rec->Object();
  }
  return nullptr;
}

uint8_t* Host::InstanceBytes(HostObject instance) {
  ObjectRecord* rec = state_->Find(instance);
  return rec && rec->kind == ObjectKind::Instance ? rec->bytes.get() + rec->dataOffset : nullptr;
}

void Host::Lock(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  if (!rec || !rec->alive) return state_->Violation("test Lock on " + (rec ? "freed " + rec->label : Name(object)));
  ++rec->refs;
  ++rec->testDelta;
  Event& e = state_->Record(EventKind::Retain, "test", "test Lock(" + rec->label + ") -> " + detail::Refs(rec->refs));
  e.object = object;
  e.a = rec->refs;
  e.byTest = true;
}

void Host::Release(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  if (!rec || !rec->alive)
    return state_->Violation("test Release on " + (rec ? "freed " + rec->label : Name(object)));
  --rec->refs;
  --rec->testDelta;
  Event& e =
      state_->Record(EventKind::Release, "test", "test Release(" + rec->label + ") -> " + detail::Refs(rec->refs));
  e.object = object;
  e.a = rec->refs;
  e.byTest = true;
  if (rec->refs == 0) state_->Destroy(rec);
}

int Host::RefCount(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  return rec && rec->alive ? rec->refs : 0;
}

bool Host::Alive(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  return rec && rec->alive;
}

size_t Host::LiveObjects() {
  return static_cast<size_t>(std::count_if(state_->records.begin(), state_->records.end(),
                                           [](const auto& r) { return r->alive; }));
}

std::string Host::Name(HostObject object) { return state_->Label(object); }

std::string Host::Method::Name() const {
  std::string name = declaration.substr(0, declaration.find('('));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

int32_t Host::AnnouncedPluginVersion() { return state_->announcedVersion; }

const std::vector<Host::Method>& Host::Methods() { return state_->methods; }

const void* Host::FindMethod(const std::string& name) {
  const auto& methods = state_->methods;
  for (size_t i = methods.size(); i-- > 0;)
    if (methods[i].Name() == name) return methods[i].routine;
  return nullptr;
}

const std::vector<Host::Interface>& Host::Interfaces() { return state_->interfaces; }

const std::vector<Host::Class>& Host::Classes() { return state_->classes; }

const Host::Class* Host::FindClass(const std::string& name) {
  const auto& classes = state_->classes;
  for (size_t i = classes.size(); i-- > 0;)
    if (classes[i].name == name) return &classes[i];
  return nullptr;
}

const void* Host::FindClassMethod(const std::string& className, const std::string& methodName) {
  if (const Class* cls = FindClass(className))
    for (const Method& m : cls->methods)
      if (m.Name() == methodName) return m.routine;
  return nullptr;
}

const void* Host::FindSetter(const std::string& className, const std::string& propertyName) {
  if (const Class* cls = FindClass(className))
    for (const Property& p : cls->properties)
      if (p.name == propertyName) return p.setter;
  return nullptr;
}

const std::vector<Event>& Host::Ledger() { return state_->ledger; }

std::string Host::LedgerText(size_t from) {
  std::string out;
  for (size_t i = from; i < state_->ledger.size(); ++i) {
    out += '#';
    out += std::to_string(i);
    out += ' ';
    out += state_->ledger[i].text;
    out += '\n';
  }
  return out;
}

size_t Host::Count(EventKind kind, size_t from) {
  const auto& ledger = state_->ledger;
  if (from >= ledger.size()) return 0;
  return static_cast<size_t>(std::count_if(ledger.begin() + static_cast<ptrdiff_t>(from), ledger.end(),
                                           [kind](const Event& e) { return e.kind == kind; }));
}

const std::vector<std::string>& Host::Violations() { return state_->violations; }

void Host::BeginCall() {
  detail::HostState& s = *state_;
  s.call = detail::CallSnapshot{};
  s.call.active = true;
  s.call.ledgerFrom = s.ledger.size();
  s.call.violationsFrom = s.violations.size();
  s.call.serialFrom = s.nextSerial - 1;
  for (auto& rec : s.records) {
    rec->testDelta = 0;
    if (!rec->alive) continue;
    s.call.refs[rec.get()] = rec->refs;
    if (rec->kind == ObjectKind::Picture) {
      s.call.descLocks[rec.get()] = rec->picture.descLocks;
      s.call.memLocks[rec.get()] = std::max(s.MemoryLocks(*rec), 0);
    }
  }
  s.newPictureCalls = 0;
  s.globalLockCalls = 0;
}

std::string Host::EndCall(HostObject result, std::initializer_list<HostObject> mayChange) {
  return state_->EndCall(result, mayChange);
}

}  // namespace simhost
