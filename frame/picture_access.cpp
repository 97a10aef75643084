#include "picture_access.h"

#include <cstdlib>
#include <cstring>

#include "host_services.h"
#include "platform/win32_surface.h"
#include "registration.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

// No storage kind a host gives: the mark of a description no lock filled.
constexpr int32_t kUnfilledKind = INT32_MIN;
static_assert(sizeof(LockedPicture::sectionHeader) == kHeaderBytes, "room for one header");

bool ViewLocks(PictureRoute route) { return route == PictureRoute::kPixelView || route == PictureRoute::kStoredHeader; }

// kAnyDepth takes any bit count, out of DepthBit's range too.
bool Accepts(DepthSet depths, int32_t depth) { return depths == kAnyDepth || (depths & DepthBit(depth)) != 0; }

// Offset of the rows in a packed bitmap: after the header and its colour
// table. A 1-bit bitmap always carries two entries, whatever biClrUsed says;
// 24- and 32-bit bitmaps carry none.
size_t PackedRowsOffset(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return kHeaderBytes;
  if (header.biBitCount == 1) return kHeaderBytes + 2 * sizeof(RGBQUAD);
  const size_t colors = header.biClrUsed ? header.biClrUsed : (size_t{1} << header.biBitCount);
  return kHeaderBytes + colors * sizeof(RGBQUAD);
}

size_t RowsOffset(PictureRoute route, const BITMAPINFOHEADER& header) {
  switch (route) {
    case PictureRoute::kPackedMemory:
      return PackedRowsOffset(header);
    case PictureRoute::kBitRows:
      return kHeaderBytes + 2 * sizeof(RGBQUAD);
    case PictureRoute::kPixelView:
    case PictureRoute::kStoredHeader:
      break;
  }
  return kHeaderBytes;
}

// False for rows the loops cannot walk safely: height <= 0, negative width, a
// header bit count other than the description's depth (the rows would be
// placed and measured for another block), or a stride (biSizeImage / height)
// shorter than one row of pixels.
bool FillRows(uint8_t* base, const BITMAPINFOHEADER& header, const PictureDescription& d, PixelRows* rows) {
  if (d.height <= 0 || d.width < 0) return false;
  if (header.biBitCount != d.depth) return false;
  const uint32_t stride = header.biSizeImage / static_cast<uint32_t>(d.height);
  const uint64_t row_bytes = (static_cast<uint64_t>(d.width) * header.biBitCount + 7) / 8;
  if (stride < row_bytes) return false;
  rows->rows = base;
  rows->stride = static_cast<ptrdiff_t>(stride);
  rows->width = d.width;
  rows->height = d.height;
  rows->depth = header.biBitCount;
  rows->bottomUp = header.biHeight > 0;
  return true;
}

// Releases a lock that is being refused and reports the refusal.
bool Refuse(LockedPicture* locked) {
  Unlock(*locked);
  return false;
}

// Hosts below 5 copy a result out of a packed bitmap. A result kept as a DIB
// section has none, so one is assembled for the copy: header then rows.
HostObject BuildCopy(const LockedPicture& result) {
  if (result.lockedBlock) return HostBuildPictureFromDIB(result.lockedBlock);
  BITMAPINFOHEADER header;
  std::memcpy(&header, result.sectionHeader, kHeaderBytes);
  const size_t offset = PackedRowsOffset(header);
  auto* packed = static_cast<uint8_t*>(std::malloc(offset + header.biSizeImage));
  if (!packed) return nullptr;
  std::memcpy(packed, &header, kHeaderBytes);
  std::memset(packed + kHeaderBytes, 0, offset - kHeaderBytes);
  std::memcpy(packed + offset, result.rows.rows, header.biSizeImage);
  HostObject built = HostBuildPictureFromDIB(packed);
  std::free(packed);
  return built;
}

}  // namespace

bool LockPicture(HostObject picture, const PictureRequest& request, LockedPicture* locked) {
  *locked = LockedPicture{};
  locked->picture = picture;
  locked->route = request.route;
  PictureDescription& d = locked->description;
  // A host that holds the lock but fills nothing leaves this kind in place:
  // read as filled, the zeroed record would pass for storage kind 0 of 0 x 0.
  d.storageKind = kUnfilledKind;
  locked->descriptionHeld =
      ViewLocks(request.route) ? LockDescriptionPreferSection(picture, &d) : HostLockPictureDescription(picture, &d);
  if (!locked->descriptionHeld) return false;
  if (d.storageKind == kUnfilledKind) return Refuse(locked);
  const int32_t min_height = request.route == PictureRoute::kBitRows && request.minHeight < 1 ? 1 : request.minHeight;
  if (d.width < request.minWidth || d.height < min_height ||
      (request.depthFromDescription && !Accepts(request.depths, d.depth)))
    return Refuse(locked);

  const BITMAPINFOHEADER* header = nullptr;
  uint8_t* pixels = nullptr;
  if (d.storageKind == kStorageSection) {
    if (request.section == SectionUse::kRefused) return Refuse(locked);
    DIBSECTION section{};
    // A handle the system cannot describe has no header to read, and one
    // without a pixel address no rows: a failed lock rather than an unfilled read.
    if (GetObjectA(HandleFromStorage(d.storageHandle), sizeof(DIBSECTION), &section) == 0) return Refuse(locked);
    pixels = static_cast<uint8_t*>(section.dsBm.bmBits);
    if (!pixels && request.route != PictureRoute::kStoredHeader) return Refuse(locked);
    std::memcpy(locked->sectionHeader, &section.dsBmih, kHeaderBytes);
    header = reinterpret_cast<const BITMAPINFOHEADER*>(locked->sectionHeader);
  } else if (d.storageKind == kStorageNone && request.route == PictureRoute::kStoredHeader) {
    return true;
  } else {
    locked->lockedBlock = GlobalLock(HandleFromStorage(d.storageHandle));
    if (!locked->lockedBlock) return Refuse(locked);
    header = static_cast<const BITMAPINFOHEADER*>(locked->lockedBlock);
    pixels = static_cast<uint8_t*>(locked->lockedBlock) + RowsOffset(request.route, *header);
  }
  locked->storedDepth = header->biBitCount;
  if (request.route == PictureRoute::kStoredHeader) return true;

  const DepthSet depths = request.route == PictureRoute::kBitRows ? DepthBit(1) : request.depths;
  if (!FillRows(pixels, *header, d, &locked->rows) || !Accepts(depths, locked->rows.depth)) {
    locked->rows = PixelRows{};
    if (!request.holdUnfit) return Refuse(locked);
  }
  if (request.route == PictureRoute::kBitRows) {
    HostUnlockPictureDescription(picture);
    locked->descriptionHeld = false;
  }
  return true;
}

void Unlock(LockedPicture& locked) {
  if (locked.lockedBlock) {
    GlobalUnlock(HandleFromStorage(locked.description.storageHandle));
    locked.lockedBlock = nullptr;
  }
  if (locked.descriptionHeld) {
    HostUnlockPictureDescription(locked.picture);
    locked.descriptionHeld = false;
  }
}

bool NewResult(int32_t width, int32_t height, int32_t depth, PictureRoute route, LockedPicture* result) {
  HostObject picture = HostNewPicture(width, height, depth);
  if (!picture) return false;
  const PictureRequest request =
      route == PictureRoute::kPixelView ? PixelViewRequest(DepthBit(depth)) : PackedMemoryRequest(DepthBit(depth));
  if (!LockPicture(picture, request, result)) {
    HostUnlockObject(picture);
    return false;
  }
  if (result->rows.width != width || result->rows.height != height) {
    Unlock(*result);
    HostUnlockObject(picture);
    return false;
  }
  return true;
}

HostObject FinishResult(LockedPicture& result, int32_t total, const ProgressReporter& reporter) {
  const bool host_built = result.route == PictureRoute::kPixelView ? ViewFinishHostBuilt() : HeaderFinishHostBuilt();
  if (host_built) {
    HostObject built = BuildCopy(result);
    Unlock(result);
    Report(reporter, total, total);
    HostUnlockObject(result.picture);
    return built;
  }
  Unlock(result);
  Report(reporter, total, total);
  return result.picture;
}
