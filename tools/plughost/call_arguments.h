// The arguments of one call: the command line's NAME=VALUE texts sorted onto
// the method's declared parameters, and the host objects and machine values
// made from them, owned by CallArguments for the verifier and the release.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/sim_host.h"
#include "tools/plughost/command_line.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/routine_call.h"

namespace plughost {

// Objects plughost made for one call, with what the verifier needs to know.
class CallArguments {
 public:
  explicit CallArguments(simhost::Host& host) : host_(host) {}

  HostObject Handler() {
    if (!handler_) handler_ = Own(host_.MakeProgressHandler(true));
    return handler_;
  }
  HostObject handler() const { return handler_; }
  const std::vector<HostObject>& owned() const { return owned_; }
  const std::vector<HostObject>& instances() const { return instances_; }
  // Objects handed to instance routines, which the instances may hold.
  const std::vector<HostObject>& heldByInstances() const { return heldByInstances_; }
  // Picture arguments of the method itself, with their parameter names.
  const std::vector<std::pair<std::string, HostObject>>& pictures() const { return pictures_; }
  // What reading the image files left out, one line per file ("chelsea.gif
  // has 3 frames; using the first\n"), for stderr.
  const std::string& notes() const { return notes_; }

  HostObject Own(HostObject obj) {
    if (obj) owned_.push_back(obj);
    return obj;
  }

  // A picture made from an image file argument, FILE or FILE@DEPTH.
  HostObject Picture(const std::string& label, const std::string& argument);

  // The machine value of one declared parameter; `text` is null when the
  // command line left it out.
  MachineValue Value(const std::string& label, const std::string& type, const std::string* text);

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
    HostObject m[8] = {};
    for (size_t i = 0; i < may_change.size() && i < 8; ++i) m[i] = may_change[i];
    const std::string problems = host_.EndCall(result, {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]});
    if (!problems.empty())
      Fail(kExitUnpaired, "the verifier found unpaired locks or references after " + what + ":\n" + problems);
  }

 private:
  simhost::Host& host_;
  HostObject handler_ = nullptr;
  std::vector<HostObject> owned_;
  std::vector<HostObject> instances_;
  std::vector<HostObject> heldByInstances_;
  std::vector<std::pair<std::string, HostObject>> pictures_;
  std::string notes_;
};

// The names and types "param.NAME=VALUE" takes for an instance of `cls`: the
// constructor's parameters (when its declaration reads), then the properties.
std::vector<Parameter> ClassSettings(const simhost::Host::Class& cls);

// The same as a reader wants them: "params.opacity (Double), ...".
std::string ClassSettingsList(const simhost::Host::Class& cls, const std::string& param);

// The command line's text for each declared parameter: a plain value, or
// NAME.SETTING=VALUE settings for a parameter of a registered class.
struct ArgumentTexts {
  std::vector<const std::string*> text;  // null: left out
  std::vector<std::vector<Assignment>> classSettings;
};

// Sorts the assignments onto the declaration's parameters; an unknown or
// repeated name is a usage failure.
ArgumentTexts SortAssignments(simhost::Host& host, const Declaration& decl, const std::vector<Assignment>& assignments);

// The machine values of the call, in declaration order; the objects they
// need are made (and owned) by `arguments`.
std::vector<MachineValue> MakeValues(simhost::Host& host, const Declaration& decl, const ArgumentTexts& t,
                                     CallArguments& arguments);

}  // namespace plughost
