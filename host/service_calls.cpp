// Registration, object references, interface routines, the description
// lock services and progress, as the plug-ins call them.
#include <algorithm>
#include <string>

#include "host/host_state.h"

namespace simhost::detail {
namespace {

// Carries out the plug-ins' registrations, reference counting, description locks and progress
// calls on the host's records, and logs them in the ledger. Registration reads the plug-in's raw
// tables through ReadDefinition and DecodeMethods, whose entry size depends on the host version
// being simulated. The other services look an object up with Find, which can also return a freed
// record, so alive is tested before the record is changed. Description locks share descLocks and
// untakenPlainLocks between LockDescription and UnlockDescription, and an unlock must follow its
// lock. Releasing the last reference destroys the object.
std::vector<RegisteredMethod> DecodeMethods(const void* table, RecordWord count, size_t entry_words) {
  std::vector<RegisteredMethod> out;
  if (!table) return out;
  const RecordWord* words = static_cast<const RecordWord*>(table);
  // At most 1000 entries are read whatever the count says, so an absurd count cannot keep the loop
  // running through memory.
  for (RecordWord i = 0; i < count && i < 1000; ++i) {
    // The entry size must match the plug-in's table: entry 2 starts at word 6 with three words per
    // entry but at word 8 with four, so a wrong size mixes up routines and declarations from the
    // second entry on.
    const RecordWord* entry = words + i * entry_words;
    const char* declaration = reinterpret_cast<const char*>(entry[2]);
    out.push_back({reinterpret_cast<const void*>(entry[0]), declaration ? declaration : ""});
  }
  return out;
}

// Hosts below 5.9 read method tables of 12-byte entries, later ones 16-byte entries.
size_t EntryWordsFor(double version) { return version < 5.9 ? 3 : 4; }

// What interface and class registrations take alike: the definition, a copy
// of it, its name, and its method table read at this version's entry size.
template <class Registration, class Definition>
void ReadDefinition(Registration& reg, Definition* def, double version) {
  reg.definition = def;
  // A copy taken at registration, so it keeps the submitted values even if the record behind
  // definition is written later.
  reg.fields = *def;
  reg.name = def->name ? def->name : "";
  const size_t words = EntryWordsFor(version);
  reg.entryBytes = words * sizeof(RecordWord);
  // Tells a table inside a loaded module from one on the heap or stack; a null table counts as not
  // in an image.
  reg.tableInImage = platform::InLoadedImage(def->methods);
  reg.methods = DecodeMethods(def->methods, def->methodCount, words);
}

}  // namespace

// ---- Registration ----------------------------------------------------------------

void* HostState::Resolve(const char* name) {
  const std::string asked = name ? name : "";
  // A name in settings.missing is refused before the lookup, so a service the host does have can
  // be made to look absent.
  void* routine = settings.missing.count(asked) ? nullptr : ServiceRoutine(asked);
  Record(EventKind::Resolve, asked, "resolve \"" + asked + "\" -> " + (routine ? "answered" : "not answered")).ok =
      routine != nullptr;
  return routine;
}

// Called on every use of a resolved routine, because a plug-in may keep a pointer it got before
// the service was added to missing. The empty test spares ordinary calls the lookup.
bool HostState::SwitchedOff(const char* service) {
  if (settings.missing.empty() || !settings.missing.count(service)) return false;
  Record(EventKind::SwitchedOff, service, std::string(service) + " called while switched off -> nothing");
  return true;
}

// Used when the plain lock service is switched off: the plug-in gets no usable answer and will
// still unlock, so the count lets UnlockDescription accept that unlock. Anything but a live
// picture is ignored.
void HostState::UntakenPlainLock(HostObject picture) {
  ObjectRecord* rec = Find(picture);
  if (rec && rec->alive && rec->kind == ObjectKind::Picture) ++rec->picture.untakenPlainLocks;
}

void HostState::RegisterPluginVersion(int32_t version) {
  announcedVersion = version;
  Record(EventKind::PluginVersion, service::RegisterPluginVersion,
         std::string(service::RegisterPluginVersion) + "(" + Num(version) + ")")
      .a = version;
}

void HostState::RegisterMethodDefinition(MethodDefinition* def) {
  if (!def) return Violation(std::string(service::PluginRegisterMethod) + " with a null definition");
  methods.push_back({def->routine, def->declaration ? def->declaration : ""});
  Record(EventKind::MethodRegistration, service::PluginRegisterMethod,
         std::string(service::PluginRegisterMethod) + " \"" + methods.back().declaration + "\"");
}

void HostState::RegisterInterfaceDefinition(InterfaceDefinition* def) {
  if (!def) return Violation(std::string(service::PluginRegisterInterface) + " with a null definition");
  RegisteredInterface reg;
  ReadDefinition(reg, def, settings.version);
  interfaces.push_back(reg);
  // The text gives the count the definition states; reg.methods can hold fewer, when the table is
  // null or the count is over 1000.
  Record(EventKind::InterfaceRegistration, service::PluginRegisterInterface,
         std::string(service::PluginRegisterInterface) + " \"" + reg.name + "\", " +
             Num(static_cast<long long>(def->methodCount)) + " method(s) read as " +
             Num(static_cast<long long>(reg.entryBytes)) + "-byte entries");
}

void HostState::RegisterClassDefinition(ClassDefinition* def) {
  if (!def) return Violation(std::string(service::PluginRegisterClass) + " with a null definition");
  RegisteredClass reg;
  ReadDefinition(reg, def, settings.version);
  for (RecordWord i = 0; def->properties && i < def->propertyCount && i < 1000; ++i) {
    const PropertyDefinition& p = def->properties[i];
    reg.properties.push_back({p.name ? p.name : "", p.type ? p.type : "", p.setter, p});
  }
  // Written into the plug-in's own record, which must therefore be writable; this is how the
  // plug-in learns where its instance data starts. It comes after ReadDefinition, so reg.fields
  // keeps the offset as submitted.
  def->dataOffset = static_cast<RecordWord>(settings.instanceDataOffset);
  reg.dataOffset = settings.instanceDataOffset;
  classes.push_back(reg);
  Record(EventKind::ClassRegistration, service::PluginRegisterClass,
         std::string(service::PluginRegisterClass) + " \"" + reg.name + "\", data offset " + Num(reg.dataOffset) +
             " written");
}

const RegisteredClass* HostState::FindClass(const std::string& name) const {
  // Searches from the newest, so a class registered again under the same name hides the earlier
  // one. The result points into classes, so don't hold it across another registration.
  for (size_t i = classes.size(); i-- > 0;)
    if (classes[i].name == name) return &classes[i];
  return nullptr;
}

void* HostState::InterfaceRoutine(HostObject object, const char* iface, const char* method) {
  ObjectRecord* rec = Find(object);
  if (object && !rec) Violation(std::string(service::GetInterfaceRoutine) + " on " + Label(object));
  const bool offers = rec && rec->alive && rec->kind == ObjectKind::Progress && rec->offersOnProgress && iface &&
                      method && std::string(iface) == kProgressInterfaceName &&
                      std::string(method) == kProgressMethodName;
  // FailThisCall is asked only when the routine would otherwise be handed out, so requests that
  // get nothing anyway don't reach it.
  const bool offered = offers && !FailThisCall();
  Record(EventKind::InterfaceRoutine, service::GetInterfaceRoutine,
         std::string(service::GetInterfaceRoutine) + "(" + Label(object) + ", \"" + (iface ? iface : "") + "\", \"" +
             (method ? method : "") + "\") -> " +
             (offered  ? "OnProgress"
              : offers ? "nothing (failure injected)"
                       : "nothing"))
      .ok = offered;
  ledger.back().object = object;
  return offered ? reinterpret_cast<void*>(kProgressRecorder) : nullptr;
}

// ---- References ----------------------------------------------------------------------

void HostState::PluginRetain(HostObject object) {
  // A null object is accepted and logged with a count of 0; an unknown or freed one is a Violation
  // and changes no count.
  ObjectRecord* rec = Find(object);
  if (object && !rec) return Violation(std::string(service::REALLockObject) + " on " + Label(object));
  if (rec && !rec->alive) return Violation(std::string(service::REALLockObject) + " on freed " + rec->label);
  if (rec) ++rec->refs;
  Event& e =
      Record(EventKind::Retain, service::REALLockObject,
             std::string(service::REALLockObject) + "(" + Label(object) + ")" + (rec ? " -> " + Refs(rec->refs) : ""));
  e.object = object;
  e.a = rec ? rec->refs : 0;
}

void HostState::PluginRelease(HostObject object) {
  ObjectRecord* rec = Find(object);
  if (object && !rec) return Violation(std::string(service::REALUnlockObject) + " on " + Label(object));
  // The record outlives the object, so one release too many is caught by alive and refs never goes
  // negative.
  if (rec && !rec->alive)
    return Violation(std::string(service::REALUnlockObject) + " on freed " + rec->label + " (reference count below 0)");
  if (rec) --rec->refs;
  Event& e = Record(
      EventKind::Release, service::REALUnlockObject,
      std::string(service::REALUnlockObject) + "(" + Label(object) + ")" + (rec ? " -> " + Refs(rec->refs) : ""));
  e.object = object;
  e.a = rec ? rec->refs : 0;
  // Last, so the release is in the ledger before whatever Destroy does.
  if (rec && rec->refs == 0) Destroy(rec);
}

void HostState::TestRetain(HostObject object) {
  ObjectRecord* rec = Find(object);
  if (!rec || !rec->alive) return Violation("test Lock on " + (rec ? "freed " + rec->label : Label(object)));
  ++rec->refs;
  // Keeps the test's own net share of refs, so it can be told apart from the plug-in's: two test
  // locks and one test release leave 1.
  ++rec->testDelta;
  Event& e = Record(EventKind::Retain, "test", "test Lock(" + rec->label + ") -> " + Refs(rec->refs));
  e.object = object;
  e.a = rec->refs;
  e.byTest = true;
}

void HostState::TestRelease(HostObject object) {
  ObjectRecord* rec = Find(object);
  if (!rec || !rec->alive) return Violation("test Release on " + (rec ? "freed " + rec->label : Label(object)));
  --rec->refs;
  --rec->testDelta;
  Event& e = Record(EventKind::Release, "test", "test Release(" + rec->label + ") -> " + Refs(rec->refs));
  e.object = object;
  e.a = rec->refs;
  e.byTest = true;
  if (rec->refs == 0) Destroy(rec);
}

// ---- Description locks -------------------------------------------------------------

HostBoolean HostState::LockDescription(const char* service, HostObject picture, PictureDescription* desc,
                                       int32_t asked_kind) {
  // Serves both lock services: asked_kind is -1 for the plain call, whose answer plug-ins don't
  // read, and 0 or more for the call that names a kind.
  ObjectRecord* rec = Find(picture);
  const std::string what = std::string(service) + "(" + Label(picture) +
                           (asked_kind >= 0 ? ", kind " + Num(asked_kind) : std::string()) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture) {
    Violation(what + " on something that is not a live picture");
    return 0;
  }
  // The call's ledger entry; a (the kind filled) is set where a lock is taken.
  const auto note = [&](const std::string& outcome, bool locked) -> Event& {
    Event& e = Record(EventKind::LockDescription, service, what + " -> " + outcome);
    e.object = picture;
    e.b = asked_kind;
    e.ok = locked;
    return e;
  };
  // Affects only calls that name a kind; the plain call goes on and can still lock.
  if (asked_kind >= 0 && settings.declineKindLock) {
    note("declined", false);
    return 0;
  }
  if (!desc) {
    Violation(what + " without a description to fill");
    return 0;
  }
  PictureData& pic = rec->picture;
  // An injected failure declines where the caller reads the answer
  // (REALLockPictureDescription) and fills nothing where it does not.
  const bool injected = !pic.declineLock && FailThisCall();
  if (pic.declineLock || (injected && asked_kind >= 0)) {
    // The caller of a plain lock will unlock regardless, so the declined lock is remembered for
    // UnlockDescription to pair off.
    if (asked_kind < 0) ++pic.untakenPlainLocks;
    note(std::string("declined") + (injected ? " (failure injected)" : ""), false);
    return 0;
  }
  // Before descLocks goes up, since the sample looks for memory locked while no description lock
  // was held.
  SampleMemoryLocks(rec, true);
  // The lock is taken but desc keeps whatever the caller left in it, and the ledger records that
  // old storageKind. An injected failure here is always a plain call, as the other sort returned
  // above.
  if (pic.lockFillsNothing || injected) {
    ++pic.descLocks;
    note(std::string("filled nothing") + (injected ? " (failure injected)" : "") + ", locked (" + Num(pic.descLocks) +
             ")",
         true)
        .a = desc->storageKind;
    return 1;
  }
  desc->storageKind = pic.Kind();
  // A zero handle goes with kindZero, and GlobalLockCall answers it with null.
  desc->storageHandle = pic.kindZero ? 0 : static_cast<int32_t>(pic.Handle());
  // Declared values may differ from the real ones: with width 100 and declaredWidth 120 the
  // description says 120, while GetObjectCall still reports 100.
  desc->width = pic.declaredWidth.value_or(pic.width);
  desc->height = pic.declaredHeight.value_or(pic.height);
  desc->depth = pic.declaredDepth.value_or(pic.depth);
  desc->reserved = 0;
  ++pic.descLocks;
  // storageHandle is signed, so a handle with its top bit set is negative there; the cast back to
  // unsigned prints it as the original 32 bits.
  note("kind " + Num(desc->storageKind) + ", handle " + Hex(static_cast<uint32_t>(desc->storageHandle)) + ", locked (" +
           Num(pic.descLocks) + ")",
       true)
      .a = desc->storageKind;
  return 1;
}

void HostState::UnlockDescription(HostObject picture) {
  ObjectRecord* rec = Find(picture);
  const std::string what = std::string(service::unlockPictureDescription) + "(" + Label(picture) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Picture)
    return Violation(what + " on something that is not a live picture");
  PictureData& pic = rec->picture;
  // Real locks are ended first. With one taken and one declined plain lock, the first unlock
  // lowers descLocks to 0, the second uses up untakenPlainLocks, and a third is a Violation.
  if (pic.descLocks == 0 && pic.untakenPlainLocks > 0) {
    // Pairs with a plain lock call that took no lock: from the plug-in's
    // side, which does not read that answer, the lock was taken.
    --pic.untakenPlainLocks;
    Record(EventKind::UnlockDescription, service::unlockPictureDescription,
           what + " -> ends a plain lock call that took no lock")
        .object = picture;
    return;
  }
  if (pic.descLocks == 0) {
    Violation(what + " without a description lock");
    return;
  }
  --pic.descLocks;
  // Sets the baseline the next description lock compares against. Passing false means memory still
  // locked at this point is not reported, only an unmatched GlobalUnlock.
  SampleMemoryLocks(rec, false);
  Record(EventKind::UnlockDescription, service::unlockPictureDescription, what + " -> (" + Num(pic.descLocks) + ")")
      .object = picture;
}

// ---- Progress --------------------------------------------------------------------------

void HostState::OnProgress(HostObject handler, int32_t value, int32_t total) {
  ObjectRecord* rec = Find(handler);
  const std::string what = "OnProgress(" + Label(handler) + ", " + Num(value) + ", " + Num(total) + ")";
  if (!rec || !rec->alive || rec->kind != ObjectKind::Progress)
    return Violation(what + " on something that is not a live progress handler");
  rec->progressCalls.emplace_back(value, total);
  // The entry is completed before the callbacks run, because they may call back into the host and
  // add entries of their own.
  Event& e = Record(EventKind::Progress, "OnProgress", what);
  e.object = handler;
  e.a = value;
  e.b = total;
  // The listener runs before the settings hook, and rec is not touched after it, so a listener
  // that releases the handler leaves nothing stale in use here.
  if (rec->progressListener) rec->progressListener(value, total);
  if (settings.onProgress) {
    const auto hook = settings.onProgress;  // the hook may change the settings
    hook(handler, value, total);
  }
}

}  // namespace simhost::detail
