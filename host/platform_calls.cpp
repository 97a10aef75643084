// The plug-ins' platform calls as the host sees them: natively GlobalLock,
// GlobalUnlock and GetObjectA land here; on Windows the host samples the
// system's lock count instead.
#include <algorithm>
#include <cstring>

#include "host/host_state.h"

namespace simhost::detail {

// Answers the plug-ins' memory and bitmap calls from the host's own picture records, reporting
// misuse through Violation and logging answered or refused calls through Record. A handler maps
// the handle to a live picture with PictureOfHandle, which reports an unknown handle itself, then
// checks the storage kind before changing anything. Plug-ins must lock a picture's description
// before its memory, so descLocks is tested here, while memLocks pairs GlobalLock with
// GlobalUnlock. Where the host cannot see these calls, SampleMemoryLocks infers the same mistakes
// by comparing lock counts between description locks and unlocks.
ObjectRecord* HostState::PictureOfHandle(uintptr_t handle, const std::string& what) {
  const auto it = byHandle.find(handle);
  if (it != byHandle.end()) return it->second;
  Violation(what + ": not the handle of a live picture");
  return nullptr;
}

void* HostState::GlobalLockCall(uintptr_t handle) {
  // Counted before any check, so null and unknown handles use up a number too: with
  // failGlobalLockAt at 2, a null handle followed by a good one makes the good one fail.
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
  // A refusal is a legitimate answer the plug-in must cope with, so it is logged as a failed
  // event, not a Violation, and memLocks stays as it was.
  auto refuse = [&](const char* why) -> void* {
    Event& e = Record(EventKind::GlobalLock, "GlobalLock", what + " " + rec->label + " -> null (" + why + ")");
    e.object = rec->Object();
    e.a = static_cast<int32_t>(handle);
    e.b = pic.memLocks;
    e.ok = false;
    return nullptr;
  };
  if (pic.storage == Storage::Section) {
    // A plug-in that believed the host's misnamed kind is not at fault.
    if (!pic.KindIsTrue()) return refuse("a bitmap handle, not movable memory");
    Violation(what + ": the bitmap handle of " + rec->label + " (a DIB section), not movable memory");
    return nullptr;
  }
  // Reported, yet the call goes on and may still grant the lock.
  if (pic.descLocks == 0) Violation(what + " on the memory of " + rec->label + " while its description is not locked");
  if (n == settings.failGlobalLockAt) return refuse("failure injected");
  // A block made unlockable has a handle but no address. FailThisCall is asked last, so calls
  // refused for another reason never reach it.
  if (!pic.movable.address) return refuse("memory discarded");
  if (FailThisCall()) return refuse("failure injected");
  ++pic.memLocks;
  Event& e =
      Record(EventKind::GlobalLock, "GlobalLock", what + " " + rec->label + " -> locked (" + Num(pic.memLocks) + ")");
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
  // GlobalLockCall never locks a section, so there is no lock to undo here, whatever kind the
  // description named.
  if (pic.storage == Storage::Section) {
    Violation(what + ": the bitmap handle of " + rec->label + " (a DIB section), not movable memory");
    return 0;
  }
  if (pic.memLocks == 0) {
    Violation(what + " on the memory of " + rec->label + " without a matching GlobalLock (lock count below 0)");
    return 0;
  }
  --pic.memLocks;
  Event& e =
      Record(EventKind::GlobalUnlock, "GlobalUnlock", what + " " + rec->label + " -> (" + Num(pic.memLocks) + ")");
  e.object = rec->Object();
  e.a = static_cast<int32_t>(handle);
  e.b = pic.memLocks;
  // Nonzero while locks remain, as the system answers: after two locks the first unlock gives 1
  // and the second gives 0.
  return pic.memLocks > 0;
}

int HostState::GetObjectCall(uintptr_t handle, int size, void* out) {
  const std::string what = "GetObjectA(" + Hex(handle) + ", " + Num(size) + ")";
  ObjectRecord* rec = PictureOfHandle(handle, what);
  if (!rec) return 0;
  PictureData& pic = rec->picture;
  auto refuse = [&](const char* why) {
    Event& e = Record(EventKind::GetObjectCall, "GetObjectA", what + " " + rec->label + " -> 0 (" + why + ")");
    e.object = rec->Object();
    e.a = static_cast<int32_t>(handle);
    e.ok = false;
    return 0;
  };
  if (pic.storage != Storage::Section) {
    // A plug-in that believed the host's misnamed kind is not at fault.
    if (!pic.KindIsTrue()) return refuse("a memory handle, not a bitmap");
    Violation(what + ": the memory handle of " + rec->label + ", not a bitmap");
    return 0;
  }
  if (pic.descLocks == 0) Violation(what + " on the bitmap of " + rec->label + " while its description is not locked");
  if (pic.failGetObject || FailThisCall()) return refuse("failure injected");
  DIBSECTION ds{};
  ds.dsBm.bmWidth = pic.width;
  ds.dsBm.bmHeight = pic.height;
  ds.dsBm.bmWidthBytes = static_cast<LONG>(pic.stride);
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = static_cast<WORD>(pic.depth);
  // With noPixelAddress the call still succeeds and fills the sizes, so a plug-in has to test
  // bmBits itself.
  ds.dsBm.bmBits = pic.noPixelAddress ? nullptr : pic.rows;
  ds.dsBmih = *pic.header;
  int filled = 0;
  // A null buffer asks for the size needed. BITMAP is the first member of DIBSECTION, so a buffer
  // too small for the whole still gets a valid BITMAP prefix; anything smaller gets 0 and no
  // write.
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

void* PlatformGlobalLock(uintptr_t handle) {
  const ServiceTimer timer;
  return Current().GlobalLockCall(handle);
}
int PlatformGlobalUnlock(uintptr_t handle) {
  const ServiceTimer timer;
  return Current().GlobalUnlockCall(handle);
}
int PlatformGetObject(uintptr_t handle, int size, void* out) {
  const ServiceTimer timer;
  return Current().GetObjectCall(handle, size, out);
}

// Must run before descLocks is raised, or the test for zero could never hold. Example: the last
// unlock sampled 0, the plug-in then locks the memory, and the next description lock sees 1 > 0
// with descLocks 0, which is a Violation.
void HostState::SampleMemoryLocks(ObjectRecord* rec, bool description_about_to_lock) {
  if constexpr (platform::kHostSeesPlatformCalls) return;
  PictureData& pic = rec->picture;
  if (pic.storage != Storage::Memory || !pic.movable.address) return;
  const int now = platform::PluginLockCount(pic.movable);
  if (now < 0)
    Violation(rec->label + ": GlobalUnlock on its memory without a matching GlobalLock");
  else if (description_about_to_lock && pic.descLocks == 0 && now > pic.sampledLocks)
    Violation(rec->label + ": its memory was locked while its description was not");
  // A negative count means PluginLockCount has already restored the host's own lock, so the
  // baseline restarts at 0.
  pic.sampledLocks = std::max(now, 0);
}

}  // namespace simhost::detail
