/*
 * Turns the words of a command line into one run of a plug-in inside the simulated host and
 * collects the outcome. RunCommand reads the words, resets the shared host with the chosen
 * settings, loads the plug-in, then lists its registrations, describes a method or calls it. For a
 * call, the assignments are sorted onto the declared parameters, turned into host objects and
 * machine values, and passed to the routine between BeginCall and EndCall; the picture is
 * delivered before the references are given back. Errors travel as a thrown Failure, which
 * RunCommand turns into exit code and message. The sorted texts point into CommandWords, which
 * must outlive the call.
 */
#include "tools/plughost/command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "host/sim_host.h"
#include "pagecurl/curl_options.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/image_file.h"
#include "tools/plughost/reference.h"
#include "tools/plughost/routine_call.h"
#include "tools/plughost/values.h"

namespace plughost {
namespace {

// A command that cannot go on: its exit code and message.
struct Failure {
  int code;
  std::string message;
};

// Ends the command from any depth by throwing to RunCommand. Being noreturn, it can close a branch
// of a function that returns a value, as at the end of CallArguments::Value.
[[noreturn]] void Fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  // The length test comes first because the subtraction is unsigned: with a suffix longer than `s`
  // it would wrap round and make substr throw.
  return s.size() >= suffix.size() && SameName(s.substr(s.size() - suffix.size()), suffix);
}

// `format` must hold exactly one conversion, and that for a double. The text is cut at 63
// characters by the buffer; "%.3f ms" with 1.5 gives "1.500 ms".
std::string Printf(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// " (did you mean X or Y?)" when some of `names` are close to `word`.
std::string CloseMatchHint(const std::string& word, const std::vector<std::string>& names) {
  const std::vector<std::string> close = CloseMatches(word, names);
  if (close.empty()) return "";
  std::string s = " (did you mean ";
  // Picks the separator by position: three names come out as "A, B or C". The test for the first
  // name precedes the one for the last, so a single name gets no " or ".
  for (size_t i = 0; i < close.size(); ++i) s += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") + close[i];
  return s + "?)";
}

// Values that constructor parameters left out on the command line take: the
// ones the method that reads the instance uses when it is given nil instead.
struct ConstructorDefault {
  const char* className;
  const char* parameter;
  // Kept as command-line text, so that a default passes through the same parsing in Value as a
  // typed setting.
  std::string value;
};
// The values are taken from a default CurlOptions, so they follow any change made there. Seventeen
// significant digits are enough for the opacity to read back as the same double.
const ConstructorDefault kConstructorDefaults[] = {
    {"PageCurlParams", "opacity", Printf("%.17g", CurlOptions{}.opacity)},
    {"PageCurlParams", "horizontal", CurlOptions{}.horizontal == 1 ? "true" : "false"},
};

// ---- The command line --------------------------------------------------------

struct Assignment {
  // For a class setting, the part before the first dot names the method's parameter and the rest
  // the setting.
  std::string name;  // "angle", or "params.opacity"
  std::string value;
};

struct CommandWords {
  simhost::Settings settings;
  std::string plugin;
  std::string method;  // a method name, or "methods"
  // Kept in the order typed, which is also the order in which property setters run. ArgumentTexts
  // holds pointers to these values, so the vector must not change between sorting and calling.
  std::vector<Assignment> assignments;
  std::string outPath;
  ProgressMode progress = ProgressMode::None;
  bool help = false;   // METHOD --help: describe the method instead of calling it
  int32_t repeat = 0;  // --repeat N: N timed calls, freed picture storage recycled; 0: one call
};

// Takes "--name VALUE" or "--name=VALUE" at words[*i].
bool TakeValueOption(const std::vector<std::string>& words, size_t* i, const std::string& name, std::string* value) {
  // Refers to the option word itself, so it stays right when the index moves on to the value. On
  // return `*i` stands on the last word used, and the caller's loop steps past it.
  const std::string& w = words[*i];
  if (w == name) {
    if (*i + 1 >= words.size()) Fail(kExitUsage, name + " needs a value\n" + UsageText());
    *value = words[++*i];
    return true;
  }
  // A prefix test that includes the equals sign, so a longer option name that merely begins with
  // `name` does not match. "--storage=dib" gives "dib", and "--out=" gives an empty value.
  if (w.rfind(name + "=", 0) == 0) {
    *value = w.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Reads in three stages: host options up to the first word without leading dashes, then PLUGIN and
// METHOD, then the method's own options and NAME=VALUE words in any order. A host option placed
// after METHOD is therefore refused as an unexpected argument.
CommandWords ReadWords(const std::vector<std::string>& words, const CommandContext& context) {
  CommandWords cw;
  cw.progress = context.defaultProgress;
  size_t i = 0;
  for (; i < words.size() && words[i].rfind("--", 0) == 0; ++i) {
    std::string value;
    if (TakeValueOption(words, &i, "--host-version", &value)) {
      if (!ParseDouble(value, &cw.settings.version))
        Fail(kExitUsage, "--host-version expects a number such as 5.9, got '" + value + "'");
    } else if (TakeValueOption(words, &i, "--storage", &value)) {
      if (value == "memory")
        cw.settings.storage = simhost::Storage::Memory;
      else if (value == "dib")
        cw.settings.storage = simhost::Storage::Section;
      else
        Fail(kExitUsage, "--storage expects memory or dib, got '" + value + "'");
    } else if (TakeValueOption(words, &i, "--missing", &value)) {
      // Adds to what is there, so each further use of the option names one more service.
      cw.settings.missing.insert(value);
    } else if (words[i] == "--top-down") {
      cw.settings.topDown = true;
    } else if (words[i] == "--decline-lock") {
      cw.settings.declineKindLock = true;
    } else {
      Fail(kExitUsage, "unknown host option '" + words[i] + "'\n" + UsageText());
    }
  }
  // Two words must remain. With "--top-down Swivane", i is 1 and 3 > 2, so the command fails
  // before either index below is read.
  if (i + 2 > words.size()) Fail(kExitUsage, std::string("missing PLUGIN or METHOD\n") + UsageText());
  cw.plugin = words[i++];
  cw.method = words[i++];
  // These words in METHOD's place ask for the listing, which RunCommand recognises by the same
  // three comparisons; the two tests must stay in step. A plug-in method with one of these names
  // could not be called.
  if (cw.method == "methods" || cw.method == "--help" || cw.method == "-h") {
    if (i < words.size()) Fail(kExitUsage, "'methods' takes no arguments, got '" + words[i] + "'");
    return cw;
  }
  for (; i < words.size(); ++i) {
    std::string value;
    if (words[i] == "--help" || words[i] == "-h") {
      // Reading goes on after this, so a bad word later in the line is still reported instead of
      // the help.
      cw.help = true;
    } else if (TakeValueOption(words, &i, "--out", &value)) {
      // DeliverResult relies on this check: it tests for .bmp alone and writes PNG otherwise.
      if (!EndsWithNoCase(value, ".png") && !EndsWithNoCase(value, ".bmp"))
        Fail(kExitUsage, "--out expects a file ending in .png or .bmp, got '" + value + "'");
      cw.outPath = value;
    } else if (TakeValueOption(words, &i, "--repeat", &value)) {
      // Refusing numbers below 1 leaves 0 free to mean that the option was not given, which
      // CallMethod uses to decide whether to add the summary.
      if (!ParseInteger(value, &cw.repeat) || cw.repeat < 1)
        Fail(kExitUsage, "--repeat expects a number of calls, at least 1, got '" + value + "'");
      // Applies from --repeat 1 upwards, so a single repeated call also runs with recycled
      // storage, unlike a call without the option.
      cw.settings.recycleStorage = true;
    } else if (TakeValueOption(words, &i, "--progress", &value)) {
      if (value == "bar")
        cw.progress = ProgressMode::Bar;
      else if (value == "log")
        cw.progress = ProgressMode::Log;
      else if (value == "none")
        cw.progress = ProgressMode::None;
      else
        Fail(kExitUsage, "--progress expects bar, log or none, got '" + value + "'");
    } else {
      const std::string& w = words[i];
      const size_t eq = w.find('=');
      // The last test catches mistyped options such as "--foo=1", which would otherwise pass as an
      // assignment to a parameter named "--foo". A word such as "=5" fails for its empty name.
      if (eq == std::string::npos || eq == 0 || w.rfind("--", 0) == 0)
        Fail(kExitUsage, "unexpected argument '" + w + "'; arguments take the form NAME=VALUE\n" + UsageText());
      // Splits at the first equals sign, so a value may contain more of them: "picture=a=b.png"
      // gives the value "a=b.png".
      cw.assignments.push_back({w.substr(0, eq), w.substr(eq + 1)});
    }
  }
  return cw;
}

// ---- Listing -------------------------------------------------------------------

std::string ListRegistrations(simhost::Host& host, const CommandWords& cw) {
  std::string s;
  s += cw.plugin + " at host version " + Printf("%g", cw.settings.version) + ":\n";
  if (host.Methods().empty() && host.Classes().empty() && host.Interfaces().empty()) {
    s += "  nothing registered\n";
    return s;
  }
  for (const simhost::Host::Method& m : host.Methods()) s += "  method " + m.declaration + "\n";
  for (const simhost::Host::Class& c : host.Classes()) {
    s += "  class " + c.name + "\n";
    for (const simhost::Host::Method& m : c.methods) {
      // A constructor is registered like any other class method and is known only by bearing the
      // class's name, the same rule ConstructorOf applies.
      const bool constructor = SameName(m.Name(), c.name);
      s += std::string("    ") + (constructor ? "constructor " : "method ") + m.declaration + "\n";
    }
    // The "(no setter)" mark tells the reader which properties Instance will refuse as settings.
    for (const simhost::Host::Property& p : c.properties)
      s += "    property " + p.name + " as " + p.type + (p.setter ? "" : " (no setter)") + "\n";
  }
  for (const simhost::Host::Interface& in : host.Interfaces()) {
    s += "  interface " + in.name + "\n";
    for (const simhost::Host::Method& m : in.methods) s += "    " + m.declaration + "\n";
  }
  return s;
}

// ---- Making the arguments --------------------------------------------------------

// Objects plughost made for one call, with what the verifier needs to know.
class CallArguments {
 public:
  // Holds the host by reference, so the host must outlive this object. There is no destructor that
  // releases anything; ReleaseAll does that from the lists kept here.
  explicit CallArguments(simhost::Host& host) : host_(host) {}

  HostObject Handler() {
    // Made on first demand and then shared, so several handler parameters left out on the command
    // line receive the same object and its calls form one sequence.
    if (!handler_) handler_ = Own(host_.MakeProgressHandler(true));
    return handler_;
  }
  // Unlike Handler(), this never makes one: null means that no parameter needed a handler, and the
  // progress functions then do nothing.
  HostObject handler() const { return handler_; }
  const std::vector<HostObject>& owned() const { return owned_; }
  // Kept apart from owned() because ReleaseAll releases each instance under the verifier, where
  // plug-in code may run, and does so before the owned objects go.
  const std::vector<HostObject>& instances() const { return instances_; }
  // Objects handed to instance routines, which the instances may hold.
  const std::vector<HostObject>& heldByInstances() const { return heldByInstances_; }
  // Picture arguments of the method itself, with their parameter names.
  const std::vector<std::pair<std::string, HostObject>>& pictures() const { return pictures_; }

  // Records one reference that ReleaseAll gives back, so an object must be passed here once per
  // reference held. Null is handed through unrecorded, leaving the caller to judge it.
  HostObject Own(HostObject obj) {
    if (obj) owned_.push_back(obj);
    return obj;
  }

  // Goes from file to Raster at the wanted depth, then to a host picture of the same size whose
  // rows are filled in place. The picture is owned here; the caller gets a plain pointer without a
  // reference of its own.
  HostObject Picture(const std::string& label, const std::string& argument) {
    std::string path;
    int32_t depth = 0;
    if (!SplitDepthSuffix(argument, &path, &depth))
      Fail(kExitUsage, "bad value for " + label + ": '" + argument + "'; the depth after @ must be 1, 8, 24 or 32");
    // Zero means the argument had no depth suffix: "photo.png" loads at 32 bits, "photo.png@8" at
    // 8.
    if (depth == 0) depth = 32;
    Raster raster;
    std::string error;
    if (!LoadRaster(path, depth, &raster, &error)) Fail(kExitFile, "cannot read " + path + ": " + error);
    simhost::PictureOptions options;
    options.colors = raster.colors;
    HostObject pic = Own(host_.MakePicture(raster.width, raster.height, raster.depth, options));
    // An empty info stands in for a picture that was not made, so the one test of `rows` covers
    // both a null object and a picture whose rows cannot be reached.
    const simhost::PictureInfo info = pic ? host_.Info(pic) : simhost::PictureInfo{};
    if (!info.rows)
      Fail(kExitFile, "cannot make a picture from " + path + " (" + std::to_string(raster.width) + "x" +
                          std::to_string(raster.height) + ")");
    CopyRasterToRows(raster, info);
    return pic;
  }

  // The machine value of one declared parameter; `text` is null when the
  // command line left it out.
  MachineValue Value(const std::string& label, const std::string& type, const std::string* text) {
    // Splits the work in two: values passed directly must be given on the command line, while
    // pointer types have a meaning when left out.
    const MachineType mt = MachineTypeOf(type);
    if (mt != MachineType::Pointer) {
      if (!text) Fail(kExitUsage, "missing argument " + label + "; expected " + ExpectedForm(type));
      int32_t i = 0;
      uint32_t u = 0;
      double d = 0;
      bool b = false;
      // Each line returns only if both the type name and the text fit. Text that does not parse,
      // or a type not named here, falls through to the failure below with the expected form.
      if (SameName(type, "Integer") && ParseInteger(*text, &i)) return MachineValue::Int(i);
      // A Boolean travels in an integer argument as 1 or 0.
      if (SameName(type, "Boolean") && ParseBoolean(*text, &b)) return MachineValue::Int(b ? 1 : 0);
      if (SameName(type, "Color") && ParseColor(*text, &u)) return MachineValue::UInt(u);
      if (SameName(type, "Double") && ParseDouble(*text, &d)) return MachineValue::Real(d);
      Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
    }
    if (SameName(type, "IProgressHandler")) {
      // Here leaving the argument out and writing nil differ: left out, the method gets a
      // recording handler; with nil it gets none. For the other pointer types below both mean nil.
      if (!text) return MachineValue::Ptr(Handler());
      if (IsNil(*text)) return MachineValue::Ptr(nullptr);
      Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
    }
    if (!text || IsNil(*text)) return MachineValue::Ptr(nullptr);
    if (SameName(type, "Picture")) return MachineValue::Ptr(Picture(label, *text));
    // Shared by Rect and Point, which use four and two entries. The list parser must succeed
    // before any entry is read, since the array starts uninitialised.
    int32_t f[4];
    if (SameName(type, "Rect")) {
      if (!ParseIntegerList(*text, 4, f))
        Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
      // The four numbers are passed on in the order typed, so "10,20,110,80" means left 10, top
      // 20, right 110, bottom 80.
      return MachineValue::Ptr(Own(host_.MakeRect(f[0], f[1], f[2], f[3])));
    }
    if (SameName(type, "Point")) {
      if (!ParseIntegerList(*text, 2, f))
        Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
      return MachineValue::Ptr(Own(host_.MakePoint(f[0], f[1])));
    }
    // Reached by pointer types plughost has no maker for, once nil and omission have been dealt
    // with above. Registered classes do not come this way from MakeValues, which handles them
    // first.
    Fail(kExitUsage, "bad value for " + label + ": plughost cannot make a " + type + " (only nil)");
  }

  // Adds no reference: the picture was already recorded by Own when it was made. DeliverResult
  // compares these pointers with the result to see whether a method returned its own input.
  void NotePicture(const std::string& name, void* pic) {
    if (pic) pictures_.emplace_back(name, static_cast<HostObject>(pic));
  }

  // An instance of a registered class built from "param.NAME=VALUE" settings:
  // the class's constructor with the constructor's parameters, then one setter
  // call per property setting. Each routine runs under the verifier.
  HostObject Instance(const simhost::Host::Class& cls, const std::string& param,
                      const std::vector<Assignment>& settings);

  // Ends the verifier's window; `mayChange` are objects whose references the
  // call may legitimately change (at most eight; more would only be reported).
  void Verify(const std::string& what, HostObject result, const std::vector<HostObject>& may_change) const {
    // EndCall takes a fixed list of eight, so unused places stay null and objects past the eighth
    // are not passed on.
    HostObject m[8] = {};
    for (size_t i = 0; i < may_change.size() && i < 8; ++i) m[i] = may_change[i];
    // Closes the window opened by the latest BeginCall, so each Verify must follow exactly one
    // BeginCall. `result` is the object the routine returned, or null for constructors, setters
    // and releases.
    const std::string problems = host_.EndCall(result, {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]});
    if (!problems.empty())
      Fail(kExitUnpaired, "the verifier found unpaired locks or references after " + what + ":\n" + problems);
  }

 private:
  simhost::Host& host_;
  HostObject handler_ = nullptr;
  // In order of making; ReleaseAll walks it backwards.
  std::vector<HostObject> owned_;
  std::vector<HostObject> instances_;
  // Gathered over all instances and their routines, since a destructor may drop what its
  // constructor or setters took. ReleaseAll passes the whole list when it verifies each release.
  std::vector<HostObject> heldByInstances_;
  std::vector<std::pair<std::string, HostObject>> pictures_;
};

// Gives null when the class registers no constructor, which callers treat as a class without
// constructor parameters. The pointer leads into `cls` and lasts no longer than its method list.
const simhost::Host::Method* ConstructorOf(const simhost::Host::Class& cls) {
  for (const simhost::Host::Method& m : cls.methods)
    if (SameName(m.Name(), cls.name)) return &m;
  return nullptr;
}

// The names and types "param.NAME=VALUE" takes for an instance of `cls`: the
// constructor's parameters (when its declaration reads), then the properties.
std::vector<Parameter> ClassSettings(const simhost::Host::Class& cls) {
  std::vector<Parameter> settings;
  const simhost::Host::Method* ctor_method = ConstructorOf(cls);
  Declaration ctor;
  std::string error;
  // A declaration that does not parse merely drops out of the list, because this function serves
  // help and messages. Instance treats the same case as a failure.
  if (ctor_method && ParseDeclaration(ctor_method->declaration, &ctor, &error)) settings = ctor.parameters;
  // A property sharing a constructor parameter's name is listed a second time, although Instance
  // gives such a setting to the constructor.
  for (const simhost::Host::Property& p : cls.properties) settings.push_back({p.name, p.type});
  return settings;
}

// The same as a reader wants them: "params.opacity (Double), ...".
std::string ClassSettingsList(const simhost::Host::Class& cls, const std::string& param) {
  std::string s;
  for (const Parameter& p : ClassSettings(cls))
    s += (s.empty() ? "" : ", ") + param + "." + p.name + " (" + p.type + ")";
  return s.empty() ? "(none)" : s;
}

// Works in two phases: all settings are matched first, so an unknown or repeated name fails before
// the instance exists and before any class routine runs. Then the constructor runs, followed by
// the setters.
HostObject CallArguments::Instance(const simhost::Host::Class& cls, const std::string& param,
                                   const std::vector<Assignment>& settings) {
  const simhost::Host::Method* ctor_method = ConstructorOf(cls);
  Declaration ctor;
  std::string error;
  // Without a constructor `ctor` keeps an empty parameter list, and the settings can match
  // properties only.
  if (ctor_method && !ParseDeclaration(ctor_method->declaration, &ctor, &error))
    Fail(kExitUsage, "cannot read the constructor of " + cls.name + ": " + error);

  // Sort the settings into constructor arguments and properties.
  std::vector<const std::string*> ctor_text(ctor.parameters.size(), nullptr);
  // Holds pointers into `cls` and `settings`, both of which outlive this function's use of them.
  std::vector<std::pair<const simhost::Host::Property*, const Assignment*>> properties;
  for (const Assignment& a : settings) {
    // Relies on SortAssignments having built the name from the parameter's declared name and a
    // dot. For "params.opacity" with param "params", cutting 6 + 1 characters leaves "opacity".
    const std::string sub = a.name.substr(param.size() + 1);
    bool found = false;
    for (size_t k = 0; k < ctor.parameters.size() && !found; ++k) {
      if (!SameName(ctor.parameters[k].name, sub)) continue;
      if (ctor_text[k]) Fail(kExitUsage, a.name + " is given twice");
      ctor_text[k] = &a.value;
      found = true;
    }
    for (const simhost::Host::Property& p : cls.properties) {
      // A constructor parameter takes precedence: once it has matched, `found` keeps a property of
      // the same name from receiving the setting too.
      if (found || !SameName(p.name, sub)) continue;
      for (const auto& seen : properties)
        if (seen.first == &p) Fail(kExitUsage, a.name + " is given twice");
      if (!p.setter) Fail(kExitUsage, a.name + ": the property has no setter");
      properties.emplace_back(&p, &a);
      found = true;
    }
    if (!found) {
      std::vector<std::string> names;
      for (const Parameter& p : ClassSettings(cls)) names.push_back(p.name);
      Fail(kExitUsage, cls.name + " has no constructor parameter or property '" + sub + "'" +
                           CloseMatchHint(sub, names) + "; settings of " + param + ": " +
                           ClassSettingsList(cls, param));
    }
  }

  HostObject instance = host_.MakeInstance(cls.name);
  if (!instance) Fail(kExitUsage, "the host cannot make an instance of " + cls.name);
  // Recorded before the constructor runs and not passed to Own, so its one reference is released
  // by ReleaseAll's instance loop and not a second time with the owned objects.
  instances_.push_back(instance);

  if (ctor_method) {
    // The routine receives the instance as its first argument, ahead of the declared parameters.
    std::vector<MachineValue> args{MachineValue::Ptr(instance)};
    std::vector<HostObject> passed;
    for (size_t k = 0; k < ctor.parameters.size(); ++k) {
      const Parameter& p = ctor.parameters[k];
      const std::string* text = ctor_text[k];
      // Declared outside the branch below because `text` may point at it until Value has read it.
      std::string fallback;
      if (!text) {
        // A missing parameter takes the table's value, else "false" for a Boolean. Giving only
        // params.opacity to PageCurlParams thus still supplies `horizontal` from CurlOptions. Any
        // other directly passed type stays null, and Value reports it as missing.
        for (const ConstructorDefault& d : kConstructorDefaults)
          if (SameName(d.className, cls.name) && SameName(d.parameter, p.name)) fallback = d.value;
        if (fallback.empty() && SameName(p.type, "Boolean")) fallback = "false";
        if (!fallback.empty()) text = &fallback;
      }
      MachineValue v = Value(param + "." + p.name, p.type, text);
      // The constructor may keep references to its objects, so these are named to Verify as
      // allowed to change. Nil arguments are left out.
      if (v.type == MachineType::Pointer && v.p) passed.push_back(static_cast<HostObject>(v.p));
      args.push_back(v);
    }
    // Opened only after the arguments are made, so that references created while making them do
    // not count as changes by the constructor.
    host_.BeginCall();
    std::string ffi_error;
    if (!CallRoutine(ctor_method->routine, args, MachineType::Void, nullptr, &ffi_error))
      Fail(kExitUsage, cls.name + " constructor: " + ffi_error);
    Verify("the " + cls.name + " constructor", nullptr, passed);
    heldByInstances_.insert(heldByInstances_.end(), passed.begin(), passed.end());
  }

  // Setters run after the constructor, in the order the settings were typed, each in a verifier
  // window of its own so a problem is reported with the setting's name.
  for (const auto& [prop, assignment] : properties) {
    MachineValue v = Value(assignment->name, prop->type, &assignment->value);
    std::vector<HostObject> passed;
    if (v.type == MachineType::Pointer && v.p) passed.push_back(static_cast<HostObject>(v.p));
    // Setters take (instance, the property's 32-bit parameter, 0 here, value).
    const std::vector<MachineValue> args{MachineValue::Ptr(instance), MachineValue::Int(0), v};
    host_.BeginCall();
    std::string ffi_error;
    if (!CallRoutine(prop->setter, args, MachineType::Void, nullptr, &ffi_error))
      Fail(kExitUsage, cls.name + "." + prop->name + ": " + ffi_error);
    Verify("setting " + assignment->name, nullptr, passed);
    // Added only once the setter has been verified; from here on the instance may hold the object
    // until its destructor runs.
    heldByInstances_.insert(heldByInstances_.end(), passed.begin(), passed.end());
  }
  return instance;
}

// ---- Progress shown from the handler's calls ----------------------------------------

// One OnProgress call as the chosen mode shows it: a log line, or the bar
// redrawn in place (ended by ProgressEnd).
std::string ProgressPiece(int32_t value, int32_t total, ProgressMode mode) {
  // In log mode each call becomes a line of its own with the raw numbers, unclamped.
  if (mode == ProgressMode::Log) return "OnProgress " + std::to_string(value) + " " + std::to_string(total) + "\n";
  if (mode != ProgressMode::Bar) return "";
  constexpr int k_width = 40;
  // Clamping to 0..1 keeps both string lengths below from going negative. A total of zero or less
  // shows a full bar and avoids the division; 150 of 100 also shows it full, with "150/100" beside
  // it.
  const double part = total > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(value) / total)) : 1.0;
  // Rounds down, so the bar is full only when the part reaches 1: 25 of 100 gives 10 marks and 30
  // dots.
  const int filled = static_cast<int>(part * k_width);
  return "\r[" + std::string(filled, '#') + std::string(k_width - filled, '.') + "] " + std::to_string(value) + "/" +
         std::to_string(total);
}

// The bar is redrawn with a carriage return and leaves the cursor on its line; the line break
// keeps later text off it. Nothing is added if no call drew a bar.
std::string ProgressEnd(bool any_call, ProgressMode mode) { return any_call && mode == ProgressMode::Bar ? "\n" : ""; }

// ---- The call ------------------------------------------------------------------

// A registered method and its declaration as plughost reads it.
struct MethodToCall {
  // Points into the host's method list, so it holds only while the plug-in's registrations stay as
  // they are.
  const simhost::Host::Method* method = nullptr;
  Declaration decl;
};

MethodToCall FindMethod(simhost::Host& host, const CommandWords& cw) {
  MethodToCall call;
  std::vector<std::string> names;
  for (const simhost::Host::Method& m : host.Methods()) {
    names.push_back(m.Name());
    // The search goes on to the end, both to collect all names for the message and so that the
    // last of several equal names is taken.
    if (SameName(m.Name(), cw.method)) call.method = &m;
  }
  if (!call.method) {
    std::string registered;
    for (const std::string& n : names) registered += (registered.empty() ? "" : ", ") + n;
    Fail(kExitUsage, cw.plugin + " has no method '" + cw.method + "'" + CloseMatchHint(cw.method, names) + "; " +
                         (names.empty() ? "it registered none at host version " + Printf("%g", cw.settings.version)
                                        : "it registered: " + registered));
  }
  std::string error;
  if (!ParseDeclaration(call.method->declaration, &call.decl, &error))
    Fail(kExitUsage, "cannot read the declaration: " + error);
  return call;
}

// The command line's text for each declared parameter: a plain value, or
// NAME.SETTING=VALUE settings for a parameter of a registered class.
struct ArgumentTexts {
  // Runs parallel to the declaration's parameters, as does classSettings: index k means the same
  // parameter in both. The pointers lead into the assignments passed to SortAssignments.
  std::vector<const std::string*> text;  // null: left out
  std::vector<std::vector<Assignment>> classSettings;
};

ArgumentTexts SortAssignments(simhost::Host& host, const Declaration& decl,
                              const std::vector<Assignment>& assignments) {
  ArgumentTexts t;
  t.text.assign(decl.parameters.size(), nullptr);
  t.classSettings.resize(decl.parameters.size());
  std::vector<std::string> names;
  for (const Parameter& p : decl.parameters) names.push_back(p.name);
  for (const Assignment& a : assignments) {
    const size_t dot = a.name.find('.');
    // Without a dot the position is npos and the whole name is taken; "params.opacity" gives
    // "params".
    const std::string base = a.name.substr(0, dot);
    size_t k = 0;
    while (k < decl.parameters.size() && !SameName(decl.parameters[k].name, base)) ++k;
    if (k == decl.parameters.size())
      Fail(kExitUsage, decl.name + " has no parameter '" + base + "'" + CloseMatchHint(base, names) +
                           "; its parameters: " + ParameterList(decl));
    const Parameter& p = decl.parameters[k];
    if (dot != std::string::npos) {
      if (!host.FindClass(p.type))
        Fail(kExitUsage, "'" + a.name + "': " + p.name + " is " + ExpectedForm(p.type) + ", not a class with settings");
      // Catches a plain value followed by settings, such as params=nil and then
      // params.opacity=0.5. The reverse order is caught by the test further down.
      if (t.text[k]) Fail(kExitUsage, p.name + " is given both as " + p.name + "= and as " + a.name);
      // Rebuilds the name with the declared spelling, dot included, because Instance cuts it by
      // the declared name's length. Several settings for one parameter collect here; repeats among
      // them are found by Instance.
      t.classSettings[k].push_back({p.name + a.name.substr(dot), a.value});
      continue;
    }
    if (t.text[k] || !t.classSettings[k].empty()) Fail(kExitUsage, p.name + " is given twice");
    t.text[k] = &a.value;
  }
  return t;
}

// The machine values of the call, in declaration order; the objects they
// need are made (and owned) by `arguments`.
std::vector<MachineValue> MakeValues(simhost::Host& host, const Declaration& decl, const ArgumentTexts& t,
                                     CallArguments& arguments) {
  std::vector<MachineValue> values;
  for (size_t k = 0; k < decl.parameters.size(); ++k) {
    const Parameter& p = decl.parameters[k];
    const simhost::Host::Class* cls = host.FindClass(p.type);
    // Class parameters are settled here since they need the collected settings. As plain text they
    // accept nil only, and with neither text nor settings they also become nil.
    if (cls) {
      if (t.text[k] && !IsNil(*t.text[k]))
        Fail(kExitUsage, "bad value for " + p.name + ": '" + *t.text[k] + "'; expected nil or " + p.name +
                             ".NAME=VALUE settings: " + ClassSettingsList(*cls, p.name));
      values.push_back(MachineValue::Ptr(
          t.classSettings[k].empty() ? nullptr : arguments.Instance(*cls, p.name, t.classSettings[k])));
      continue;
    }
    values.push_back(arguments.Value(p.name, p.type, t.text[k]));
    // Only the method's own picture arguments are noted; one given as a class setting is made
    // inside Instance and does not come through here.
    if (SameName(p.type, "Picture")) arguments.NotePicture(p.name, values.back().p);
  }
  return values;
}

// Draws progress as the calls arrive, when the command has somewhere to draw it.
void ShowProgressLive(simhost::Host& host, HostObject handler, ProgressMode mode, const CommandContext& context) {
  // Does nothing without a stream; the calls the handler has collected are then put into the
  // outcome by FinishProgress.
  if (!handler || !context.liveProgress || mode == ProgressMode::None) return;
  std::FILE* live = context.liveProgress;
  // The listener runs later, during the plug-in's calls, so it captures stream and mode by value
  // and not by reference to this function's locals.
  host.ListenToProgress(handler, [live, mode](int32_t value, int32_t total) {
    std::fputs(ProgressPiece(value, total, mode).c_str(), live);
    // The bar has no line end, so it might stay in the stream's buffer without this.
    std::fflush(live);
  });
}

// One call of the method's routine, timed; the verifier's window opens here.
HostObject CallOnce(simhost::Host& host, const simhost::Host::Method& method, const std::vector<MachineValue>& values,
                    double* milliseconds) {
  // Placed before the clock starts, so opening the verifier's window is not counted in the call's
  // time. The caller must close it with Verify.
  host.BeginCall();
  void* raw = nullptr;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  // Fails only if the routine could not be called; a null result is a valid answer, left for the
  // caller to handle.
  if (!CallRoutine(method.routine, values, MachineType::Pointer, &raw, &error)) Fail(kExitUsage, error);
  const auto stop = std::chrono::steady_clock::now();
  *milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
  return static_cast<HostObject>(raw);
}

// --repeat: the calls before the last one, each under the verifier with its
// result given back; their times in ms. The last call is the ordinary one.
std::vector<double> EarlierCalls(simhost::Host& host, const MethodToCall& call, const std::vector<MachineValue>& values,
                                 int32_t repeat, CallArguments& arguments) {
  std::vector<double> ms;
  // Counts from 1 to leave the last call to CallMethod: a repeat of 5 makes 4 calls here, and 0 or
  // 1 makes none.
  for (int32_t k = 1; k < repeat; ++k) {
    // Adds the slot first so the call can write its time straight into it. The address is used
    // only before the next push_back, which may move the elements.
    ms.push_back(0);
    const HostObject result = CallOnce(host, *call.method, values, &ms.back());
    // Must come before the release below, so that the reference returned with the result is still
    // there when the verifier counts. No other object may change.
    arguments.Verify(call.decl.name, result, {});
    if (result) host.Release(result);
  }
  return ms;
}

// Takes a copy because it sorts. The list must not be empty; CallMethod ensures this by adding the
// last call's time.
std::string RepeatSummary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  // An even count averages the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 =
  // 2.5.
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return std::to_string(n) + " calls: median " + Printf("%.3f ms", median) + ", minimum " + Printf("%.3f ms", ms[0]) +
         "\n";
}

// Ends the bar, or hands the collected calls to the outcome.
void FinishProgress(simhost::Host& host, HostObject handler, ProgressMode mode, const CommandContext& context,
                    CommandOutcome& outcome) {
  if (!handler) return;
  const auto& calls = host.ProgressCalls(handler);
  // With a live stream the listener has already drawn the calls, so only the bar's line is ended.
  // Otherwise the whole sequence goes into the outcome's error text.
  if (context.liveProgress) {
    std::fputs(ProgressEnd(!calls.empty(), mode).c_str(), context.liveProgress);
    return;
  }
  for (const auto& [value, total] : calls) outcome.err += ProgressPiece(value, total, mode);
  outcome.err += ProgressEnd(!calls.empty(), mode);
}

// Writes the result where asked and gives the success line.
std::string DeliverResult(simhost::Host& host, HostObject result, const std::string& name, const CommandWords& cw,
                          const CommandContext& context, const CallArguments& arguments, CommandOutcome& outcome) {
  // Reads the pixels through the host's description of the picture, so it must run while the
  // result's reference is still held.
  const simhost::PictureInfo info = host.Info(result);
  if (!info.rows) Fail(kExitFile, name + " returned a picture whose pixels cannot be read");
  std::string error, written;
  if (!cw.outPath.empty()) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = EndsWithNoCase(cw.outPath, ".bmp") ? WriteBmp(cw.outPath, *info.header, info, &error)
                                                       : WritePng(cw.outPath, info, &error);
    if (!ok) Fail(kExitFile, "cannot write " + cw.outPath + ": " + error);
    // Measured separately from the call, whose own time stands in outcome.milliseconds, so file
    // writing does not blur the method's timing.
    written = Printf(", written in %.3f ms",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (context.wantRgb) {
    outcome.width = info.width;
    outcome.height = info.height;
    outcome.rgb = RowsToRgb(info);
  }
  std::string which = "new picture";
  // A method may hand back one of its picture arguments; equal pointers reveal it, and the line
  // then names that parameter.
  for (const auto& [param, pic] : arguments.pictures())
    if (pic == result) which = "the source picture itself (" + param + ")";
  return name + ": " + std::to_string(info.width) + "x" + std::to_string(info.height) + "x" +
         std::to_string(info.depth) + ", " + which + ", " + Printf("%.3f ms", outcome.milliseconds) + written + "\n";
}

// Gives back every reference plughost holds (instances run their
// destructors) and checks that nothing it made is left alive.
void ReleaseAll(simhost::Host& host, const CallArguments& arguments, HostObject result) {
  // The order matters: the result first, then the instances while the objects they hold still have
  // plughost's reference, then those objects, and last the check for survivors.
  if (result) host.Release(result);
  for (HostObject instance : arguments.instances()) {
    // Fetched before the release, after which the instance may no longer exist to be asked.
    const std::string name = host.Name(instance);
    host.BeginCall();
    host.Release(instance);
    arguments.Verify("releasing " + name, nullptr, arguments.heldByInstances());
  }
  // If the method returned its own source picture, it is released here as well as above: once for
  // the returned reference and once for the one plughost made.
  for (auto it = arguments.owned().rbegin(); it != arguments.owned().rend(); ++it) host.Release(*it);
  std::string left;
  std::vector<HostObject> made = arguments.owned();
  made.insert(made.end(), arguments.instances().begin(), arguments.instances().end());
  if (result) made.push_back(result);
  // These pointers may refer to objects already gone, so Alive is asked before name or count.
  for (HostObject obj : made)
    if (host.Alive(obj))
      left += "  " + host.Name(obj) + " still has " + std::to_string(host.RefCount(obj)) + " reference(s)\n";
  if (!left.empty()) Fail(kExitUnpaired, "references left after plughost released everything it held:\n" + left);
}

// ---- Help ----------------------------------------------------------------------

// The file name of a plug-in without directory or extension: "Swivane".
std::string DeliverableName(const std::string& plugin) {
  // Without a separator the search gives npos, and adding 1 wraps to 0, keeping the whole text.
  // The cut below is at the first dot, so "out/Swivane.dll" gives "Swivane" and "a.b.dll" gives
  // "a".
  std::string name = plugin.substr(plugin.find_last_of("/\\") + 1);
  return name.substr(0, name.find('.'));
}

// A method's declaration, its parameters with their types and the
// reference's line on each, and the settings of class parameters.
std::string MethodHelp(simhost::Host& host, const CommandWords& cw) {
  const MethodToCall call = FindMethod(host, cw);
  // Parsed on the first request and kept, so the entries found in it stay valid for later calls
  // too.
  static const std::vector<ReferenceEntry> reference = ParseReference(BuiltInReference());
  // Null when the reference does not know the method; help then still shows the declaration and
  // types, with the texts left blank.
  const ReferenceEntry* entry = FindReference(reference, DeliverableName(cw.plugin), call.decl.name);
  std::string s = call.decl.name + ": " + (entry ? entry->summary : "(not in the method reference)") + "\n";
  s += "Declared as: " + call.method->declaration + "\n\nParameters:\n";
  for (const Parameter& p : call.decl.parameters) {
    const ReferenceRow* row = nullptr;
    if (entry)
      for (const ReferenceRow& r : entry->parameters)
        if (SameName(r.name, p.name)) row = &r;
    std::string head = "  " + p.name + " as " + p.type;
    // Pads to column 34 but always leaves at least two spaces: a 20-character head becomes 34
    // wide, a 40-character one 42.
    head.resize(std::max<size_t>(head.size() + 2, 34), ' ');
    s += head + (row ? row->text : "") + "\n";
    if (const simhost::Host::Class* cls = host.FindClass(p.type)) {
      s += "      or settings " + p.name + ".NAME=VALUE:\n";
      const ReferenceEntry* class_entry = FindReference(reference, DeliverableName(cw.plugin), cls->name);
      // Uses the same list as the error messages, so constructor parameters come before
      // properties; each one's text is looked up among both kinds of rows.
      for (const auto& [name, type] : ClassSettings(*cls)) {
        std::string line = "        " + p.name + "." + name + " as " + type;
        line.resize(std::max<size_t>(line.size() + 2, 50), ' ');
        if (class_entry)
          for (const auto* rows : {&class_entry->parameters, &class_entry->properties})
            for (const ReferenceRow& r : *rows)
              if (SameName(r.name, name)) line += r.text;
        s += line + "\n";
      }
    } else if (!ExpectedForm(p.type).empty()) {
      s += "      on the command line: " + ExpectedForm(p.type) + "\n";
    }
  }
  if (call.decl.parameters.empty()) s += "  (none)\n";
  return s;
}

void CallMethod(simhost::Host& host, const CommandWords& cw, const CommandContext& context, CommandOutcome& outcome) {
  const MethodToCall call = FindMethod(host, cw);
  // Checked before any argument is made, because the returned pointer is later treated as a host
  // picture.
  if (!SameName(call.decl.returnType, "Picture"))
    Fail(kExitUsage, call.decl.name + " does not return a Picture; plughost calls methods that do");
  const ArgumentTexts texts = SortAssignments(host, call.decl, cw.assignments);
  CallArguments arguments(host);
  // Instances are built here, so their constructors and setters have run and been verified before
  // the method's first call.
  const std::vector<MachineValue> values = MakeValues(host, call.decl, texts, arguments);

  // Must follow MakeValues, which makes the handler, and precede the first call, or early progress
  // would not be drawn.
  ShowProgressLive(host, arguments.handler(), cw.progress, context);
  std::vector<double> times = EarlierCalls(host, call, values, cw.repeat, arguments);
  const HostObject result = CallOnce(host, *call.method, values, &outcome.milliseconds);
  times.push_back(outcome.milliseconds);
  // Comes before Verify so that the bar's line is ended even if the verifier then fails the
  // command.
  FinishProgress(host, arguments.handler(), cw.progress, context, outcome);
  arguments.Verify(call.decl.name, result, {});

  std::string line = result ? DeliverResult(host, result, call.decl.name, cw, context, arguments, outcome) : "";
  if (result && cw.repeat > 0) line += RepeatSummary(times);
  // Runs for a nil result as well, so references left behind are reported in preference to the nil
  // exit.
  ReleaseAll(host, arguments, result);
  if (!result) Fail(kExitNil, call.decl.name + " returned nil");
  // Set last, so a failure at any earlier step leaves no success line behind.
  outcome.out = line;
}

}  // namespace

// Appended to messages about malformed words. The text is written by hand, so an option added to
// ReadWords has to be added here and in HelpText.
const char* UsageText() {
  return "usage: plughost [HOST-OPTIONS] PLUGIN methods\n"
         "       plughost [HOST-OPTIONS] PLUGIN METHOD --help\n"
         "       plughost [HOST-OPTIONS] PLUGIN METHOD [NAME=VALUE ...] [--out FILE] [--progress=bar|log|none]\n"
         "                [--repeat N]\n"
         "       plughost gallery [--picture FILE] [--out DIR] [--reference FILE]\n"
         "       plughost reference --out DIR\n"
         "HOST-OPTIONS: --host-version V  --storage memory|dib  --top-down  --missing SERVICE  --decline-lock\n"
         "plughost --help explains each.\n";
}

// The defaults in parentheses and the exit codes are plain text, not taken from the code, and need
// changing along with the settings and constants they describe.
const char* HelpText() {
  return "plughost loads a picture plug-in into a simulated REALbasic host and calls its methods on image files.\n"
         "\n"
         "Commands:\n"
         "  plughost [HOST-OPTIONS] PLUGIN methods\n"
         "      list the methods, the class and the interface PLUGIN registers\n"
         "  plughost [HOST-OPTIONS] PLUGIN METHOD --help\n"
         "      METHOD's parameters with their types, and the method reference's line on each\n"
         "  plughost [HOST-OPTIONS] PLUGIN METHOD [NAME=VALUE ...] [--out FILE] [--progress=bar|log|none]\n"
         "           [--repeat N]\n"
         "      call METHOD with its parameters by name; --out writes the result (.png as RGB, .bmp byte for\n"
         "      byte); --progress shows the OnProgress calls on stderr (bar on a terminal, else none);\n"
         "      --repeat calls it N times on the same inputs, the verifier after each, freed picture storage\n"
         "      reused, and adds the median and minimum call time\n"
         "  plughost gallery [--picture FILE] [--out DIR] [--reference FILE]\n"
         "      every method of every deliverable on a photograph, into DIR (out/gallery) with an index.html;\n"
         "      --reference also renews the pictures of that method reference\n"
         "  plughost reference --out DIR\n"
         "      the method reference as DIR/docs/methods.md with each picture's command written to run from DIR\n"
         "      (plughost and the deliverables there, as in the release zip), and the sample photograph and the\n"
         "      inputs those commands read in DIR/inputs/\n"
         "  plughost --help\n"
         "      this text\n"
         "\n"
         "PLUGIN is a path, or a name (Swivane) looked up beside plughost or in $HPT_PLUGIN_DIR.\n"
         "Values: Picture FILE or FILE@1|8|24|32 (PNG, BMP, GIF, and JPEG except in plughost.exe) or nil; Integer;\n"
         "Double (also nan, inf, -inf); Boolean true|false; Color #RRGGBB, &hRRGGBB, &hAARRGGBB or decimal;\n"
         "Rect L,T,R,B; Point X,Y; a class parameter NAME.SETTING=VALUE ... or nil.\n"
         "\n"
         "Host options:\n"
         "  --host-version V       the version REALGetRBVersion answers (5.9)\n"
         "  --storage memory|dib   keep pictures in movable memory or as DIB sections (memory)\n"
         "  --top-down             store picture rows top row first\n"
         "  --missing SERVICE      leave a host service unanswered (repeatable)\n"
         "  --decline-lock         REALLockPictureDescription declines, so lockPictureDescription is used\n"
         "\n"
         "Exit codes: 0 a picture came back, 1 the method returned nil, 2 usage or argument error,\n"
         "3 a file could not be read, decoded or written, 4 a lock or reference was left unpaired.\n";
}

CommandOutcome RunCommand(const std::vector<std::string>& words, const CommandContext& context) {
  CommandOutcome outcome;
  try {
    const CommandWords cw = ReadWords(words, context);
    simhost::Host& host = simhost::TheHost();
    // Must precede loading: the host is shared between commands, and settings such as the version
    // have to be in place when the plug-in registers its methods.
    host.Reset(cw.settings);
    std::string error;
    if (!host.LoadPlugin(cw.plugin, &error)) Fail(kExitFile, "cannot load plug-in " + cw.plugin + ": " + error);
    if (cw.method == "methods" || cw.method == "--help" || cw.method == "-h") {
      outcome.out = ListRegistrations(host, cw);
      return outcome;
    }
    // Comes after loading because the help is built from the registered declaration; the method is
    // not called, and the assignments are not checked against its parameters.
    if (cw.help) {
      outcome.out = MethodHelp(host, cw);
      return outcome;
    }
    CallMethod(host, cw, context, outcome);
    return outcome;
  } catch (const Failure& f) {
    outcome.exitCode = f.code;
    // Appends, so progress text already collected by FinishProgress stays ahead of the message.
    outcome.err += f.message;
    // Ends the text with exactly one added line break when it lacks one, as messages ending in
    // UsageText already have theirs.
    if (!outcome.err.empty() && outcome.err.back() != '\n') outcome.err += "\n";
    return outcome;
  }
}

}  // namespace plughost
