// The Host front: every method forwards to the one HostState, whose work is
// split by job (see host_state.h).
#include "host/sim_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/host_state.h"

namespace simhost {

// ---- Host ------------------------------------------------------------------------------

using detail::ObjectKind;
using detail::ObjectRecord;

Host::Host() : state_(std::make_unique<detail::HostState>()) {}
Host::~Host() = default;

// Built on the first call and kept until the process ends, so references to it can be held. C++
// runs the initialisation once even when several threads arrive together.
Host& TheHost() {
  static Host host;
  return host;
}

// Goes through TheHost(), so code that asks for the current state gets the shared host's, even if
// a test has constructed a second Host with a state of its own.
detail::HostState& detail::Current() { return *TheHost().state_; }

void Host::Reset(const Settings& settings) {
  state_->Clear();
  // The settings are replaced whole, after the clearing: a change made earlier through Config() is
  // gone unless the argument carries it.
  state_->settings = settings;
}

void Host::ResetObjects(const Settings& settings) {
  state_->ClearObjects();
  state_->settings = settings;
}

// Hands out the stored settings themselves, not a copy, so an assignment through the reference
// takes effect without another call.
Settings& Host::Config() { return state_->settings; }

HostResolver Host::Resolver() { return &detail::ResolveService; }

std::string Host::PluginPath(const std::string& name) {
  const char* dir = std::getenv("HPT_PLUGIN_DIR");
  // A variable that is set but empty counts as unset; otherwise the path would start at the root
  // directory.
  const std::string base = dir && *dir ? dir : platform::ExecutableDirectory();
  return base + "/" + name + platform::kModuleSuffix;
}

std::string Host::PluginFile(const std::string& path_or_name) {
  auto ends_with = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The size test comes first because size() - n is unsigned and would wrap for a name shorter
    // than the suffix.
    return path_or_name.size() >= n && path_or_name.compare(path_or_name.size() - n, n, suffix) == 0;
  };
  // "pagecurl" is bare and goes through PluginPath; "./pagecurl" and "pagecurl.so" are taken as
  // they stand. Both separators and both extensions count on every platform, and the extensions
  // are matched by case.
  const bool bare = path_or_name.find_first_of("/\\") == std::string::npos && !ends_with(".so") && !ends_with(".dll");
  return bare ? PluginPath(path_or_name) : path_or_name;
}

bool Host::LoadPlugin(const std::string& path_or_name, std::string* error) {
  std::string ignored;
  // Binding to a local string when the caller passes null lets each failure below write its reason
  // without a test.
  std::string& why = error ? *error : ignored;
  const std::string path = PluginFile(path_or_name);
  if (!platform::FileExists(path)) {
    why = "no plug-in at " + path;
    return false;
  }
  PluginMainRoutine entry = nullptr;
  if (!platform::LoadModuleCopy(path, &entry, &why)) return false;
  // Reached only once the module is loaded. A return of true means that the entry routine ran, not
  // that it registered anything, so a test still has to look at Methods() or Classes().
  entry(Resolver());
  return true;
}

HostObject Host::MakePicture(int32_t width, int32_t height, int32_t depth, const PictureOptions& options) {
  ObjectRecord* rec = state_->NewPicture(width, height, depth, options, "test");
  if (!rec) return nullptr;
  // Exempts the picture from EndCall's search for leftover temporaries, so a test may make one
  // between BeginCall and EndCall and keep it.
  rec->madeByTest = true;
  return rec->Object();
}

PictureInfo Host::Info(HostObject picture) {
  PictureInfo info;
  ObjectRecord* rec = state_->Find(picture);
  // An unknown object or one of another kind gives the default PictureInfo, with null rows and
  // zero sizes, rather than an error.
  if (!rec || rec->kind != ObjectKind::Picture) return info;
  const detail::PictureData& p = rec->picture;
  // Assigning through the base reference fills just the StoredRows part of info; the fields that
  // PictureInfo adds are set one by one below.
  static_cast<StoredRows&>(info) = p;
  // Keeps the pair consistent: without a table the count is 0, so a loop over the colours never
  // touches the null pointer.
  if (!info.colors) info.colorCount = 0;
  info.kind = p.Kind();
  info.header = p.header;
  info.storage = p.storage;
  info.handle = p.Handle();
  return info;
}

uint8_t* Host::Row(HostObject picture, int32_t stored_row) {
  ObjectRecord* rec = state_->Find(picture);
  if (!rec || rec->kind != ObjectKind::Picture || !rec->picture.rows) return nullptr;
  if (stored_row < 0 || stored_row >= rec->picture.height) return nullptr;
  // Counts in storage order, not image order: in a bottom-up picture 10 rows high, stored row 0 is
  // image row 9. With a stride of 12, stored row 2 starts 24 bytes after rows.
  return rec->picture.rows + static_cast<ptrdiff_t>(stored_row) * rec->picture.stride;
}

HostObject Host::MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return state_->MakeFieldObject(ObjectKind::Rect, "rect", {left, top, right, bottom});
}

HostObject Host::MakePoint(int32_t x, int32_t y) { return state_->MakeFieldObject(ObjectKind::Point, "point", {x, y}); }

HostObject Host::MakeProgressHandler(bool offers_on_progress) {
  ObjectRecord* rec = state_->NewTestObject(ObjectKind::Progress, 16, "progress");
  rec->offersOnProgress = offers_on_progress;
  return rec->Object();
}

const std::vector<std::pair<int32_t, int32_t>>& Host::ProgressCalls(HostObject handler) {
  // The method returns a reference, so the empty answer for an unknown handler must outlive the
  // call. For a known handler the reference is to the record's own list; copy it to keep a
  // snapshot.
  static const std::vector<std::pair<int32_t, int32_t>> none;
  ObjectRecord* rec = state_->Find(handler);
  return rec && rec->kind == ObjectKind::Progress ? rec->progressCalls : none;
}

void Host::ListenToProgress(HostObject handler, std::function<void(int32_t, int32_t)> listener) {
  ObjectRecord* rec = state_->Find(handler);
  // A new listener replaces the previous one, and an empty function removes it. Objects that are
  // not progress handlers are ignored silently.
  if (rec && rec->kind == ObjectKind::Progress) rec->progressListener = std::move(listener);
}

HostObject Host::MakeInstance(const std::string& class_name) { return state_->MakeInstance(class_name); }

uint8_t* Host::InstanceBytes(HostObject instance) {
  ObjectRecord* rec = state_->Find(instance);
  return rec && rec->kind == ObjectKind::Instance ? rec->bytes.get() + rec->dataOffset : nullptr;
}

void Host::Lock(HostObject object) { state_->TestRetain(object); }

void Host::Release(HostObject object) { state_->TestRelease(object); }

int Host::RefCount(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  // A record can still be found after its object is freed, so the count is believed only while
  // alive is set.
  return rec && rec->alive ? rec->refs : 0;
}

bool Host::Alive(HostObject object) {
  ObjectRecord* rec = state_->Find(object);
  return rec && rec->alive;
}

// Counts instead of taking the size of records, because that list keeps freed objects too.
size_t Host::LiveObjects() {
  return static_cast<size_t>(
      std::count_if(state_->records.begin(), state_->records.end(), [](const auto& r) { return r->alive; }));
}

std::string Host::Name(HostObject object) { return state_->Label(object); }

std::string RegisteredMethod::Name() const {
  // "Curl (p As Picture)" gives "Curl": the cut is at the first parenthesis, then trailing spaces
  // go. Without a parenthesis find returns npos and substr keeps the whole declaration.
  std::string name = declaration.substr(0, declaration.find('('));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

int32_t Host::AnnouncedPluginVersion() { return state_->announcedVersion; }

const std::vector<Host::Method>& Host::Methods() { return state_->methods; }

const void* Host::FindMethod(const std::string& name) {
  const auto& methods = state_->methods;
  // Walks backwards so that the last entry wins when a name occurs twice. The test compares before
  // it decrements, so the unsigned index stops after 0 and an empty list is never entered.
  for (size_t i = methods.size(); i-- > 0;)
    if (methods[i].Name() == name) return methods[i].routine;
  return nullptr;
}

const std::vector<Host::Interface>& Host::Interfaces() { return state_->interfaces; }

const std::vector<Host::Class>& Host::Classes() { return state_->classes; }

const Host::Class* Host::FindClass(const std::string& name) { return state_->FindClass(name); }

// Here the first match in the class's list wins, unlike FindMethod, which takes the last.
const void* Host::FindClassMethod(const std::string& class_name, const std::string& method_name) {
  if (const Class* cls = FindClass(class_name))
    for (const Method& m : cls->methods)
      if (m.Name() == method_name) return m.routine;
  return nullptr;
}

// Null can mean an unknown class, an unknown property, or a property registered with a null
// setter.
const void* Host::FindSetter(const std::string& class_name, const std::string& property_name) {
  if (const Class* cls = FindClass(class_name))
    for (const Property& p : cls->properties)
      if (p.name == property_name) return p.setter;
  return nullptr;
}

const std::vector<Event>& Host::Ledger() { return state_->ledger; }

std::string Host::LedgerText(size_t from) {
  std::string out;
  // The printed number is the position in the whole ledger, so LedgerText(5) starts with "#5" and
  // its numbers can be passed back as from. A start past the end gives an empty string.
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
  // Must come before the iterator arithmetic below, since an iterator moved past end() is
  // undefined.
  if (from >= ledger.size()) return 0;
  return static_cast<size_t>(std::count_if(ledger.begin() + static_cast<ptrdiff_t>(from), ledger.end(),
                                           [kind](const Event& e) { return e.kind == kind; }));
}

const std::vector<std::string>& Host::Violations() { return state_->violations; }

void Host::BeginCall() { state_->BeginCall(); }

int Host::FailableCalls() { return state_->failableCalls; }

double Host::ServiceMilliseconds() { return state_->serviceMs; }

std::string Host::EndCall(HostObject result, std::initializer_list<HostObject> may_change) {
  return state_->EndCall(result, may_change);
}

}  // namespace simhost
