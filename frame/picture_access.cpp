#include "picture_access.h"

#include <cstdlib>
#include <cstring>

#include "host_services.h"
#include "registration.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

bool IsSection(const PictureDescription& description) {
  return description.storageKind == kStorageSection;
}

// Steps shared by LockPixelView and AdoptPixelView once the description is held.
bool LockViewStorage(PixelView* view) {
  const PictureDescription& d = view->description;
  if (IsSection(d)) {
    view->bitmapHandle = static_cast<HBITMAP>(HandleFromStorage(d.storageHandle));
    std::memset(&view->section, 0, sizeof view->section);
    // A handle the system cannot describe has no rows to read: treat it as
    // a failed lock rather than walk an unfilled header.
    if (GetObjectA(view->bitmapHandle, sizeof(DIBSECTION), &view->section) == 0 ||
        view->section.dsBm.bmBits == nullptr) {
      HostUnlockPictureDescription(view->picture);
      return false;
    }
    view->header = &view->section.dsBmih;
    view->pixelBase = static_cast<uint8_t*>(view->section.dsBm.bmBits);
    return true;
  }
  void* block = GlobalLock(HandleFromStorage(d.storageHandle));
  if (!block) {
    HostUnlockPictureDescription(view->picture);
    return false;
  }
  view->lockedBlock = block;
  view->header = static_cast<BITMAPINFOHEADER*>(block);
  view->pixelBase = static_cast<uint8_t*>(block) + kHeaderBytes;
  return true;
}

// Offset of the rows in a packed bitmap: after the header and its colour
// table. A 1-bit bitmap always carries two entries, whatever biClrUsed says;
// 24- and 32-bit bitmaps carry none.
size_t PackedRowsOffset(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return kHeaderBytes;
  if (header.biBitCount == 1) return kHeaderBytes + 2 * sizeof(RGBQUAD);
  const size_t colors = header.biClrUsed ? header.biClrUsed : (size_t{1} << header.biBitCount);
  return kHeaderBytes + colors * sizeof(RGBQUAD);
}

bool FillRows(uint8_t* base, const BITMAPINFOHEADER& header, const PictureDescription& d,
              PixelRows* rows) {
  if (d.height <= 0 || d.width < 0) return false;
  // Rows are placed and measured by the header's depth; one that disagrees
  // with the description misplaces them against the block's real size.
  if (header.biBitCount != d.depth) return false;
  const uint32_t stride = header.biSizeImage / static_cast<uint32_t>(d.height);
  const uint64_t rowBytes = (static_cast<uint64_t>(d.width) * header.biBitCount + 7) / 8;
  if (stride < rowBytes) return false;
  rows->rows = base;
  rows->stride = static_cast<ptrdiff_t>(stride);
  rows->width = d.width;
  rows->height = d.height;
  rows->depth = header.biBitCount;
  rows->bottomUp = header.biHeight > 0;
  return true;
}

// Hosts below 5 copy a result out of a packed bitmap. A result kept as a DIB
// section has none, so one is assembled for the copy: header then rows.
HostObject BuildFromView(const PixelView& view) {
  if (view.lockedBlock) return HostBuildPictureFromDIB(view.lockedBlock);
  const BITMAPINFOHEADER& header = *view.header;
  const size_t offset = PackedRowsOffset(header);
  auto* packed = static_cast<uint8_t*>(std::malloc(offset + header.biSizeImage));
  if (!packed) return nullptr;
  std::memcpy(packed, &header, kHeaderBytes);
  std::memset(packed + kHeaderBytes, 0, offset - kHeaderBytes);
  std::memcpy(packed + offset, view.pixelBase, header.biSizeImage);
  HostObject built = HostBuildPictureFromDIB(packed);
  std::free(packed);
  return built;
}

}  // namespace

bool LockPixelView(HostObject picture, PixelView* view) {
  *view = PixelView{};
  view->picture = picture;
  if (!LockDescriptionPreferSection(picture, &view->description)) return false;
  return LockViewStorage(view);
}

bool AdoptPixelView(HostObject picture, const PictureDescription& description, PixelView* view) {
  *view = PixelView{};
  view->picture = picture;
  view->description = description;
  return LockViewStorage(view);
}

void UnlockPixelView(PixelView& view) {
  if (!IsSection(view.description)) GlobalUnlock(HandleFromStorage(view.description.storageHandle));
  HostUnlockPictureDescription(view.picture);
}

void* LockDibMemory(const PictureDescription& description) {
  if (IsSection(description)) return nullptr;
  return GlobalLock(HandleFromStorage(description.storageHandle));
}

void UnlockDibMemory(const PictureDescription& description) {
  GlobalUnlock(HandleFromStorage(description.storageHandle));
}

bool LockPackedPicture(HostObject picture, PackedPicture* packed) {
  *packed = PackedPicture{};
  packed->picture = picture;
  if (!HostLockPictureDescription(picture, &packed->description)) return false;
  packed->packedBitmap = LockDibMemory(packed->description);
  if (packed->packedBitmap) return true;
  HostUnlockPictureDescription(picture);
  return false;
}

void UnlockPackedPicture(PackedPicture& packed) {
  UnlockDibMemory(packed.description);
  HostUnlockPictureDescription(packed.picture);
}

bool LockMaskBits(HostObject mask, PictureDescription* description, int32_t minWidth,
                  int32_t minHeight, MaskBits* bits) {
  if (!HostLockPictureDescription(mask, description)) return false;
  const PictureDescription& d = *description;
  void* block = nullptr;
  if (d.width >= minWidth && d.height >= minHeight && d.height > 0)
    block = LockDibMemory(d);
  if (!block) {
    HostUnlockPictureDescription(mask);
    return false;
  }
  const auto* header = static_cast<const BITMAPINFOHEADER*>(block);
  const uint32_t stride = header->biSizeImage / static_cast<uint32_t>(d.height);
  const uint64_t rowBytes = (static_cast<uint64_t>(d.width < 0 ? 0 : d.width) + 7) / 8;
  if (header->biBitCount != 1 || d.depth != 1 || stride < rowBytes) {
    UnlockDibMemory(d);
    HostUnlockPictureDescription(mask);
    return false;
  }
  HostUnlockPictureDescription(mask);
  bits->rows = static_cast<const uint8_t*>(block) + kHeaderBytes + 2 * sizeof(RGBQUAD);
  bits->stride = static_cast<ptrdiff_t>(stride);
  return true;
}

bool RowsOfView(const PixelView& view, PixelRows* rows) {
  return FillRows(view.pixelBase, *view.header, view.description, rows);
}

bool RowsOfPacked(void* packedBitmap, const PictureDescription& description, PixelRows* rows) {
  const auto& header = *static_cast<const BITMAPINFOHEADER*>(packedBitmap);
  return FillRows(static_cast<uint8_t*>(packedBitmap) + PackedRowsOffset(header), header,
                  description, rows);
}

namespace {
bool RowsMatch(const PixelRows& rows, int32_t width, int32_t height, int32_t depth) {
  return rows.width == width && rows.height == height && rows.depth == depth;
}
}  // namespace

bool NewResultView(int32_t width, int32_t height, int32_t depth, PixelView* view, PixelRows* rows) {
  HostObject picture = HostNewPicture(width, height, depth);
  if (!picture) return false;
  if (!LockPixelView(picture, view)) {
    HostUnlockObject(picture);
    return false;
  }
  if (!RowsOfView(*view, rows) || !RowsMatch(*rows, width, height, depth)) {
    UnlockPixelView(*view);
    HostUnlockObject(picture);
    return false;
  }
  return true;
}

bool NewResultPacked(int32_t width, int32_t height, int32_t depth, PackedPicture* result,
                     PixelRows* rows) {
  HostObject picture = HostNewPicture(width, height, depth);
  if (!picture) return false;
  if (!LockPackedPicture(picture, result)) {
    HostUnlockObject(picture);
    return false;
  }
  if (!RowsOfPacked(result->packedBitmap, result->description, rows) ||
      !RowsMatch(*rows, width, height, depth)) {
    UnlockPackedPicture(*result);
    HostUnlockObject(picture);
    return false;
  }
  return true;
}

HostObject FinishResultView(PixelView& result, int32_t total, const ProgressReporter& reporter) {
  if (ViewFinishHostBuilt()) {
    HostObject built = BuildFromView(result);
    UnlockPixelView(result);
    Report(reporter, total, total);
    HostUnlockObject(result.picture);
    return built;
  }
  UnlockPixelView(result);
  Report(reporter, total, total);
  return result.picture;
}

HostObject FinishResultHeader(HostObject picture, void* packedBitmap,
                              const PictureDescription& description, int32_t total,
                              const ProgressReporter& reporter) {
  if (HeaderFinishHostBuilt()) {
    HostObject built = HostBuildPictureFromDIB(packedBitmap);
    UnlockDibMemory(description);
    HostUnlockPictureDescription(picture);
    Report(reporter, total, total);
    HostUnlockObject(picture);
    return built;
  }
  UnlockDibMemory(description);
  HostUnlockPictureDescription(picture);
  Report(reporter, total, total);
  return picture;
}
