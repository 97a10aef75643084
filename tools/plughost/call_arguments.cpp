/*
 * Turns the NAME=VALUE texts of one command into the machine values a plug-in routine is called
 * with. SortAssignments matches the texts to the declared parameters, then MakeValues walks those
 * parameters in order and calls CallArguments::Value for plain ones and CallArguments::Instance
 * for classes. Instance runs the class's constructor and setters itself, so routines of the
 * plug-in may already run while the arguments are being made. The CallArguments object collects
 * what is made on the way, and the lists it keeps feed the verifier. Errors leave through Fail,
 * and the code after each such call relies on it not returning.
 */
#include "tools/plughost/call_arguments.h"

#include "pagecurl/curl_options.h"
#include "tools/plughost/image_file.h"
#include "tools/plughost/values.h"

namespace plughost {
namespace {

// Values that constructor parameters left out on the command line take: the
// ones the method that reads the instance uses when it is given nil instead.
struct ConstructorDefault {
  const char* className;
  const char* parameter;
  // Written as it would be typed on the command line, because it goes through Value like any other
  // text.
  std::string value;
};
// Seventeen significant digits are enough to give back exactly the same double when the text is
// parsed again. Both values come from a default CurlOptions, so they follow a change made there.
const ConstructorDefault kConstructorDefaults[] = {
    {"PageCurlParams", "opacity", Printf("%.17g", CurlOptions{}.opacity)},
    {"PageCurlParams", "horizontal", CurlOptions{}.horizontal == 1 ? "true" : "false"},
};

// A constructor is registered as an ordinary method that bears the class's name; null means that
// the class has none.
const simhost::Host::Method* ConstructorOf(const simhost::Host::Class& cls) {
  for (const simhost::Host::Method& m : cls.methods)
    if (SameName(m.Name(), cls.name)) return &m;
  return nullptr;
}

}  // namespace

// Loads the file into a Raster at the wanted depth, then copies its rows into a new host picture
// of the same size and depth. The raster's colours go into the picture options.
HostObject CallArguments::Picture(const std::string& label, const std::string& argument) {
  std::string path;
  int32_t depth = 0;
  if (!SplitDepthSuffix(argument, &path, &depth))
    Fail(kExitUsage, "bad value for " + label + ": '" + argument + "'; the depth after @ must be 1, 8, 24 or 32");
  // A depth of 0 means that the argument had no @ suffix.
  if (depth == 0) depth = 32;
  Raster raster;
  std::string error;
  if (!LoadRaster(path, depth, &raster, &error)) Fail(kExitFile, "cannot read " + path + ": " + error);
  if (!raster.dropped.empty()) {
    const std::string note = path + " " + raster.dropped + "\n";
    if (notes_.find(note) == std::string::npos) notes_ += note;  // a file given twice is said once
  }
  simhost::PictureOptions options;
  options.colors = raster.colors;
  // Owned before it is checked, so a picture that turns out to have no rows is still on the list;
  // Own ignores null.
  HostObject pic = Own(host_.MakePicture(raster.width, raster.height, raster.depth, options));
  const simhost::PictureInfo info = pic ? host_.Info(pic) : simhost::PictureInfo{};
  // A null picture leaves info empty, so this one test covers both a picture that was not made and
  // one whose rows cannot be reached.
  if (!info.rows)
    Fail(kExitFile, "cannot make a picture from " + path + " (" + std::to_string(raster.width) + "x" +
                        std::to_string(raster.height) + ")");
  CopyRasterToRows(raster, info);
  return pic;
}

// Scalars must be given and must parse, while an object may be left out. `label` serves messages
// only; `type` alone decides how the text is read.
MachineValue CallArguments::Value(const std::string& label, const std::string& type, const std::string* text) {
  const MachineType mt = MachineTypeOf(type);
  if (mt != MachineType::Pointer) {
    if (!text) Fail(kExitUsage, "missing argument " + label + "; expected " + ExpectedForm(type));
    int32_t i = 0;
    uint32_t u = 0;
    double d = 0;
    bool b = false;
    // A text that does not parse for its type falls through these tests to the Fail below them, as
    // does a scalar type that is none of the four.
    if (SameName(type, "Integer") && ParseInteger(*text, &i)) return MachineValue::Int(i);
    if (SameName(type, "Boolean") && ParseBoolean(*text, &b)) return MachineValue::Int(b ? 1 : 0);
    if (SameName(type, "Color") && ParseColor(*text, &u)) return MachineValue::UInt(u);
    if (SameName(type, "Double") && ParseDouble(*text, &d)) return MachineValue::Real(d);
    Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
  }
  // Leaving out a progress handler differs from giving nil: left out, the parameter gets the one
  // handler shared by the whole call; with nil, the routine gets a null pointer.
  if (SameName(type, "IProgressHandler")) {
    if (!text) return MachineValue::Ptr(Handler());
    if (IsNil(*text)) return MachineValue::Ptr(nullptr);
    Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
  }
  // Stands before the type tests, so a type plughost cannot make is still accepted when it is nil
  // or left out.
  if (!text || IsNil(*text)) return MachineValue::Ptr(nullptr);
  if (SameName(type, "Picture")) return MachineValue::Ptr(Picture(label, *text));
  // Room for the four numbers of a Rect; a Point fills only the first two.
  int32_t f[4];
  if (SameName(type, "Rect")) {
    if (!ParseIntegerList(*text, 4, f))
      Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
    return MachineValue::Ptr(Own(host_.MakeRect(f[0], f[1], f[2], f[3])));
  }
  if (SameName(type, "Point")) {
    if (!ParseIntegerList(*text, 2, f))
      Fail(kExitUsage, "bad value for " + label + ": '" + *text + "'; expected " + ExpectedForm(type));
    return MachineValue::Ptr(Own(host_.MakePoint(f[0], f[1])));
  }
  Fail(kExitUsage, "bad value for " + label + ": plughost cannot make a " + type + " (only nil)");
}

// The names and types "param.NAME=VALUE" takes for an instance of `cls`: the
// constructor's parameters (when its declaration reads), then the properties.
std::vector<Parameter> ClassSettings(const simhost::Host::Class& cls) {
  std::vector<Parameter> settings;
  const simhost::Host::Method* ctor_method = ConstructorOf(cls);
  Declaration ctor;
  std::string error;
  // An unreadable constructor declaration is passed over here, since the list only serves
  // messages; Instance treats the same case as an error.
  if (ctor_method && ParseDeclaration(ctor_method->declaration, &ctor, &error)) settings = ctor.parameters;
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

// Works in three steps: sort all settings, make the instance and run its constructor, then run one
// setter per property. Each routine gets its own verifier window.
HostObject CallArguments::Instance(const simhost::Host::Class& cls, const std::string& param,
                                   const std::vector<Assignment>& settings) {
  const simhost::Host::Method* ctor_method = ConstructorOf(cls);
  Declaration ctor;
  std::string error;
  if (ctor_method && !ParseDeclaration(ctor_method->declaration, &ctor, &error))
    Fail(kExitUsage, "cannot read the constructor of " + cls.name + ": " + error);

  // Sort the settings into constructor arguments and properties.
  std::vector<const std::string*> ctor_text(ctor.parameters.size(), nullptr);
  std::vector<std::pair<const simhost::Host::Property*, const Assignment*>> properties;
  for (const Assignment& a : settings) {
    // Relies on the name starting with `param` and a dot, as SortAssignments builds it: for
    // "params.opacity", 6 + 1 characters are skipped, leaving "opacity".
    const std::string sub = a.name.substr(param.size() + 1);
    bool found = false;
    // Constructor parameters are tried first, so a property of the same name is not set as well.
    for (size_t k = 0; k < ctor.parameters.size() && !found; ++k) {
      if (!SameName(ctor.parameters[k].name, sub)) continue;
      if (ctor_text[k]) Fail(kExitUsage, a.name + " is given twice");
      ctor_text[k] = &a.value;
      found = true;
    }
    for (const simhost::Host::Property& p : cls.properties) {
      if (found || !SameName(p.name, sub)) continue;
      for (const auto& seen : properties)
        if (seen.first == &p) Fail(kExitUsage, a.name + " is given twice");
      // Without this check a null routine address would reach CallRoutine.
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

  // Made only after every setting has found its place, so a misspelt name fails before the
  // plug-in's class is touched.
  HostObject instance = host_.MakeInstance(cls.name);
  if (!instance) Fail(kExitUsage, "the host cannot make an instance of " + cls.name);
  instances_.push_back(instance);

  if (ctor_method) {
    std::vector<MachineValue> args{MachineValue::Ptr(instance)};
    // The objects this one routine receives; the verifier is told that their references may
    // change, since the instance may keep them.
    std::vector<HostObject> passed;
    for (size_t k = 0; k < ctor.parameters.size(); ++k) {
      const Parameter& p = ctor.parameters[k];
      const std::string* text = ctor_text[k];
      // Declared inside the loop because `text` may point to it until Value has read it.
      std::string fallback;
      if (!text) {
        for (const ConstructorDefault& d : kConstructorDefaults)
          if (SameName(d.className, cls.name) && SameName(d.parameter, p.name)) fallback = d.value;
        // A Boolean without a table entry becomes false. Other scalars left out keep a null text,
        // so Value reports them as missing.
        if (fallback.empty() && SameName(p.type, "Boolean")) fallback = "false";
        if (!fallback.empty()) text = &fallback;
      }
      MachineValue v = Value(param + "." + p.name, p.type, text);
      if (v.type == MachineType::Pointer && v.p) passed.push_back(static_cast<HostObject>(v.p));
      args.push_back(v);
    }
    // Opens the window only once every argument exists, so the references taken while making them
    // are not counted against the constructor.
    host_.BeginCall();
    std::string ffi_error;
    if (!CallRoutine(ctor_method->routine, args, MachineType::Void, nullptr, &ffi_error))
      Fail(kExitUsage, cls.name + " constructor: " + ffi_error);
    Verify("the " + cls.name + " constructor", nullptr, passed);
    heldByInstances_.insert(heldByInstances_.end(), passed.begin(), passed.end());
  }

  // Setters run after the constructor, in the order the settings were given.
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
    heldByInstances_.insert(heldByInstances_.end(), passed.begin(), passed.end());
  }
  return instance;
}

// The result points into `assignments`, which must therefore outlive it and stay unchanged.
ArgumentTexts SortAssignments(simhost::Host& host, const Declaration& decl,
                              const std::vector<Assignment>& assignments) {
  ArgumentTexts t;
  t.text.assign(decl.parameters.size(), nullptr);
  t.classSettings.resize(decl.parameters.size());
  std::vector<std::string> names;
  for (const Parameter& p : decl.parameters) names.push_back(p.name);
  for (const Assignment& a : assignments) {
    // Only the first dot splits the name; without one, substr takes the whole name as the base.
    const size_t dot = a.name.find('.');
    const std::string base = a.name.substr(0, dot);
    size_t k = 0;
    while (k < decl.parameters.size() && !SameName(decl.parameters[k].name, base)) ++k;
    if (k == decl.parameters.size())
      Fail(kExitUsage, decl.name + " has no parameter '" + base + "'" + CloseMatchHint(base, names) +
                           "; its parameters: " + ParameterList(decl));
    const Parameter& p = decl.parameters[k];
    if (dot != std::string::npos) {
      // Dotted settings need a registered class, because only a class has constructor parameters
      // and properties to match them against.
      if (!host.FindClass(p.type))
        Fail(kExitUsage, "'" + a.name + "': " + p.name + " is " + ExpectedForm(p.type) + ", not a class with settings");
      if (t.text[k]) Fail(kExitUsage, p.name + " is given both as " + p.name + "= and as " + a.name);
      // Rebuilt with the declared spelling of the parameter: if `params` is declared,
      // "PARAMS.opacity" is stored as "params.opacity". The same setting given twice passes here
      // and is caught in Instance.
      t.classSettings[k].push_back({p.name + a.name.substr(dot), a.value});
      continue;
    }
    // Also catches a plain value that follows dotted settings for the same parameter; the opposite
    // order is caught above.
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
    // A class parameter takes no plain value but nil; without settings the method receives a null
    // pointer rather than a default instance.
    if (cls) {
      if (t.text[k] && !IsNil(*t.text[k]))
        Fail(kExitUsage, "bad value for " + p.name + ": '" + *t.text[k] + "'; expected nil or " + p.name +
                             ".NAME=VALUE settings: " + ClassSettingsList(*cls, p.name));
      values.push_back(MachineValue::Ptr(
          t.classSettings[k].empty() ? nullptr : arguments.Instance(*cls, p.name, t.classSettings[k])));
      continue;
    }
    values.push_back(arguments.Value(p.name, p.type, t.text[k]));
    // Noted here and not in Value, so that pictures given to an instance's constructor or setters
    // stay out of the method's own list.
    if (SameName(p.type, "Picture")) arguments.NotePicture(p.name, values.back().p);
  }
  return values;
}

}  // namespace plughost
