// Locked access to host picture storage, creation hand-back of results, and
// the release rules: every description lock ends with one
// unlockPictureDescription, every GlobalLock with one GlobalUnlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"
#include "platform/win32_surface.h"
#include "progress.h"

// One locked picture, either storage kind.
struct PixelView {
  HostObject picture = nullptr;
  PictureDescription description{};
  uint8_t* pixelBase = nullptr;          // stored row 0
  void* lockedBlock = nullptr;           // the packed bitmap (movable memory only)
  BITMAPINFOHEADER* header = nullptr;    // start of the block, or inside `section`
  HBITMAP bitmapHandle = nullptr;        // kind 7 only
  DIBSECTION section{};                  // kind 7 only
};

// The rows of a locked picture as the kernels take them.
struct PixelRows {
  uint8_t* rows = nullptr;   // stored row 0
  ptrdiff_t stride = 0;      // biSizeImage / description height
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;         // header bit count
  bool bottomUp = false;     // header biHeight > 0
};

// Locks the description (preferring a DIB section) and the storage.
// False when no description lock was taken, or when the storage could not
// be locked; the description is then unlocked again.
bool LockPixelView(HostObject picture, PixelView* view);
// The same for a description the caller has already locked.
bool AdoptPixelView(HostObject picture, const PictureDescription& description, PixelView* view);
// Memory first (movable memory only), description second.
void UnlockPixelView(PixelView& view);

// The packed bitmap of a movable-memory description, or null. A DIB section
// (kind 7) is not movable memory and is never passed to GlobalLock: it gives null.
void* LockDibMemory(const PictureDescription& description);
void UnlockDibMemory(const PictureDescription& description);

struct MaskBits {
  const uint8_t* rows = nullptr;  // first stored mask row
  ptrdiff_t stride = 0;
};
// A picture locked through the direct memory route: lockPictureDescription,
// then GlobalLock of its movable memory.
struct PackedPicture {
  HostObject picture = nullptr;
  PictureDescription description{};
  void* packedBitmap = nullptr;
};
// False when no description lock was taken, or when the memory cannot be
// locked (a DIB section included); the description is then unlocked again.
bool LockPackedPicture(HostObject picture, PackedPicture* packed);
void UnlockPackedPicture(PackedPicture& packed);  // memory, then description

// Locks a 1-bit mask (header and description agreeing) of at least
// minWidth x minHeight kept in movable memory.
// On success the description lock has already ended and the memory stays
// locked: the caller ends it with UnlockDibMemory(*description). On failure
// nothing stays locked.
bool LockMaskBits(HostObject mask, PictureDescription* description, int32_t minWidth,
                  int32_t minHeight, MaskBits* bits);

// Row layout of a view or of a packed bitmap. False for a picture the loops
// cannot walk safely: height <= 0, negative width, a header bit count other
// than the description's depth, or a stride (biSizeImage / height) shorter
// than one row of pixels.
bool RowsOfView(const PixelView& view, PixelRows* rows);
bool RowsOfPacked(void* packedBitmap, const PictureDescription& description, PixelRows* rows);

// Creates a result picture with newPicture and locks it, as a view or through
// the direct memory route. False when the host gives no picture, its storage
// cannot be locked, or it is not the size and depth asked for; everything
// taken is released again and nothing is left to unlock.
bool NewResultView(int32_t width, int32_t height, int32_t depth, PixelView* view, PixelRows* rows);
bool NewResultPacked(int32_t width, int32_t height, int32_t depth, PackedPicture* result,
                     PixelRows* rows);

// Hands a filled result back: ends the result's locks, reports (total, total)
// and gives the picture the caller receives (nil when the host could not
// build one). Below host 5 the host builds a copy and the temporary is dropped.
HostObject FinishResultView(PixelView& result, int32_t total, const ProgressReporter& reporter);
HostObject FinishResultHeader(HostObject picture, void* packedBitmap,
                              const PictureDescription& description, int32_t total,
                              const ProgressReporter& reporter);
