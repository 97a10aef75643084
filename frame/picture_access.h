// Locked access to host picture storage, creation hand-back of results, and
// the release rules: every description lock ends with one
// unlockPictureDescription, every GlobalLock with one GlobalUnlock, memory
// before description. Every picture a plug-in reads or writes is locked here,
// with one request record, and released with Unlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"
#include "progress.h"

// The rows of a locked picture as the kernels take them.
struct PixelRows {
  uint8_t* rows = nullptr;  // stored row 0
  ptrdiff_t stride = 0;     // biSizeImage / description height
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;      // header bit count
  bool bottomUp = false;  // header biHeight > 0
};

// How a picture is locked and where its rows begin.
enum class PictureRoute : uint8_t {
  // The description through REALLockPictureDescription asking for kind 7
  // (falling back to lockPictureDescription); movable memory GlobalLocked,
  // rows 40 bytes after its header; so for depths 24 and 32.
  kPixelView,
  // The same locks for the stored header alone (storedDepth): no rows are
  // checked or walked and no depth is refused, a DIB section needs no pixel
  // address, and storage kind 0, which has none, holds just the description.
  kStoredHeader,
  // The packed bitmap: lockPictureDescription, then GlobalLock; rows after
  // the header and its colour table.
  kPackedMemory,
  // A 1-bit packed bitmap: as kPackedMemory, rows after the two-entry colour
  // table. The description lock ends as soon as the memory is locked and
  // checked; only the memory stays locked. A picture without rows is refused
  // before its memory is locked.
  kBitRows,
};

// What a DIB section (storage kind 7) means on a route.
enum class SectionUse : uint8_t {
  kInPlace,  // read through GetObjectA: its header, and its rows at the pixel address
  kRefused,  // not movable memory: the lock fails and its storage is never touched
};

// Bit counts a request accepts: DepthBit(24) | DepthBit(32), or kAnyDepth.
using DepthSet = uint64_t;
constexpr DepthSet DepthBit(int depth) { return depth >= 0 && depth < 64 ? DepthSet{1} << depth : 0; }
constexpr DepthSet kAnyDepth = ~DepthSet{0};
constexpr DepthSet kColorDepths = DepthBit(24) | DepthBit(32);

struct PictureRequest {
  PictureRoute route = PictureRoute::kPixelView;
  SectionUse section = SectionUse::kInPlace;
  // Tested on the description, before the storage is locked.
  int32_t minWidth = 0;
  int32_t minHeight = 0;
  // Tested on the header's bit count once the storage is locked (the header
  // must also agree with the description's depth for rows to be walked).
  DepthSet depths = kAnyDepth;
  // Also test the description's depth with its sides, before the storage lock.
  bool depthFromDescription = false;
  // Rows the loops cannot walk, or a depth not accepted, leave the lock held
  // with no rows (rows.rows null) instead of failing it: for a caller that
  // judges two pictures together once both are locked.
  bool holdUnfit = false;
};

// The usual requests of each route.
constexpr PictureRequest PixelViewRequest(DepthSet depths = kAnyDepth) {
  PictureRequest request;
  request.depths = depths;
  return request;
}
constexpr PictureRequest PackedMemoryRequest(DepthSet depths) {
  PictureRequest request;
  request.route = PictureRoute::kPackedMemory;
  request.section = SectionUse::kRefused;
  request.depths = depths;
  return request;
}
// A 1-bit mask of at least minWidth x minHeight.
constexpr PictureRequest BitRowsRequest(int32_t min_width, int32_t min_height) {
  PictureRequest request;
  request.route = PictureRoute::kBitRows;
  request.section = SectionUse::kRefused;
  request.minWidth = min_width;
  request.minHeight = min_height;
  return request;
}

// One picture as locked. The fields after `storedDepth` belong to
// picture_access.
struct LockedPicture {
  HostObject picture = nullptr;
  PictureDescription description{};
  PixelRows rows;           // rows.rows null: nothing to walk
  int32_t storedDepth = 0;  // the header's bit count once read, kept after a refusal

  PictureRoute route = PictureRoute::kPixelView;
  bool descriptionHeld = false;
  void* lockedBlock = nullptr;  // the GlobalLocked packed bitmap
  // A DIB section's header as GetObjectA gave it (for a host-built copy).
  alignas(4) unsigned char sectionHeader[40] = {};
};

// Locks `picture` as `request` says. False when nothing is held: no
// description lock was taken, the description or header was refused, or
// the storage could not be locked; whatever was taken is released again.
bool LockPicture(HostObject picture, const PictureRequest& request, LockedPicture* locked);
// Ends what the lock still holds: the memory, then the description.
void Unlock(LockedPicture& locked);

// Creates a result picture with newPicture and locks it on `route`
// (kPixelView or kPackedMemory). False when the host gives no picture, its
// storage cannot be locked, or it is not the size and depth asked for;
// everything taken is released again and nothing is left to unlock.
bool NewResult(int32_t width, int32_t height, int32_t depth, PictureRoute route, LockedPicture* result);

// Hands a filled result back: ends the result's locks, reports (total, total)
// and gives the picture the caller receives (nil when the host could not
// build one). Below host 5 the host builds a copy and the temporary is dropped.
HostObject FinishResult(LockedPicture& result, int32_t total, const ProgressReporter& reporter);
