// One command run: the plug-in loaded, then its registrations listed, a
// method's help, or the method called with its arguments and its result
// delivered and released under the verifier.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/platform.h"
#include "host/sim_host.h"
#include "tools/plughost/call_arguments.h"
#include "tools/plughost/command.h"
#include "tools/plughost/command_line.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/image_file.h"
#include "tools/plughost/reference.h"
#include "tools/plughost/routine_call.h"
#include "tools/plughost/values.h"

namespace plughost {
namespace {

// ---- Listing -------------------------------------------------------------------

std::string ListRegistrations(simhost::Host& host, const CommandWords& cw) {
  // Every branch appends to one string, which RunCommand hands over as the outcome's output;
  // nothing is called in the plug-in here.
  std::string s;
  s += cw.plugin + " at host version " + Printf("%g", cw.settings.version) + ":\n";
  // A plug-in may load and still register nothing at this host version, so that is said in words
  // instead of leaving a bare heading.
  if (host.Methods().empty() && host.Classes().empty() && host.Interfaces().empty()) {
    s += "  nothing registered\n";
    return s;
  }
  for (const simhost::Host::Method& m : host.Methods()) s += "  method " + m.declaration + "\n";
  for (const simhost::Host::Class& c : host.Classes()) {
    s += "  class " + c.name + "\n";
    for (const simhost::Host::Method& m : c.methods) {
      // A class's constructor is registered among its methods and is told apart by carrying the
      // class's own name.
      const bool constructor = SameName(m.Name(), c.name);
      s += std::string("    ") + (constructor ? "constructor " : "method ") + m.declaration + "\n";
    }
    for (const simhost::Host::Property& p : c.properties)
      s += "    property " + p.name + " as " + p.type + (p.setter ? "" : " (no setter)") + "\n";
  }
  for (const simhost::Host::Interface& in : host.Interfaces()) {
    s += "  interface " + in.name + "\n";
    for (const simhost::Host::Method& m : in.methods) s += "    " + m.declaration + "\n";
  }
  return s;
}

// ---- Progress shown from the handler's calls ----------------------------------------

// One OnProgress call as the chosen mode shows it: a log line, or the bar
// redrawn in place (ended by ProgressEnd).
std::string ProgressPiece(int32_t value, int32_t total, ProgressMode mode) {
  // Log mode gives each call its own line, with the raw numbers and no clamping.
  if (mode == ProgressMode::Log) return "OnProgress " + std::to_string(value) + " " + std::to_string(total) + "\n";
  if (mode != ProgressMode::Bar) return "";
  constexpr int k_width = 40;
  // The share is clamped to 0..1 because it sizes the strings below, where a negative count would
  // turn into a huge length. A total of zero or less counts as finished, which also avoids the
  // division: 5 of 0 draws a full bar, yet the text still reads 5/0.
  const double part = total > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(value) / total)) : 1.0;
  // The cast rounds down, so the last mark appears only when the total is reached: 3 of 8 gives
  // 0.375 * 40 = 15 marks and 25 dots, 99 of 100 gives 39 marks.
  const int filled = static_cast<int>(part * k_width);
  // The carriage return puts the next piece over this one; no newline is written until
  // ProgressEnd.
  return "\r[" + std::string(filled, '#') + std::string(k_width - filled, '.') + "] " + std::to_string(value) + "/" +
         std::to_string(total);
}

// The newline is owed only when a bar was drawn; log lines carry their own, and with no calls
// there is nothing to end.
std::string ProgressEnd(bool any_call, ProgressMode mode) { return any_call && mode == ProgressMode::Bar ? "\n" : ""; }

// ---- The call ------------------------------------------------------------------

// A registered method and its declaration as plughost reads it.
struct MethodToCall {
  // Points into the host's own list of methods, so it holds only while the plug-in's registrations
  // stay as they are.
  const simhost::Host::Method* method = nullptr;
  Declaration decl;
};

// Looks the method up by SameName and parses its declaration. Both the help and the call go
// through here, and a method that is missing or cannot be parsed ends the command as a usage
// error, so callers may use `method` unchecked.
MethodToCall FindMethod(simhost::Host& host, const CommandWords& cw) {
  MethodToCall call;
  std::vector<std::string> names;
  for (const simhost::Host::Method& m : host.Methods()) {
    names.push_back(m.Name());
    if (SameName(m.Name(), cw.method)) call.method = &m;
  }
  if (!call.method) {
    std::string registered;
    for (const std::string& n : names) registered += (registered.empty() ? "" : ", ") + n;
    // "methods" joins the candidates because RunCommand accepts that word in the method's place,
    // so a slip in typing it gets a hint too. It is kept out of the list of registered names.
    std::vector<std::string> words = names;
    words.push_back("methods");
    Fail(kExitUsage, cw.plugin + " has no method '" + cw.method + "'" + CloseMatchHint(cw.method, words) + "; " +
                         (names.empty() ? "it registered none at host version " + Printf("%g", cw.settings.version)
                                        : "it registered: " + registered));
  }
  std::string error;
  if (!ParseDeclaration(call.method->declaration, &call.decl, &error))
    Fail(kExitUsage, "cannot read the declaration: " + error);
  return call;
}

// Draws progress as the calls arrive, when the command has somewhere to draw it.
void ShowProgressLive(simhost::Host& host, HostObject handler, ProgressMode mode, const CommandContext& context) {
  // With no stream to draw on, nothing is hooked up here and FinishProgress adds the calls to the
  // outcome afterwards.
  if (!handler || !context.liveProgress || mode == ProgressMode::None) return;
  std::FILE* live = context.liveProgress;
  // The stream and mode are captured by value because the listener runs during later calls, after
  // this function has returned.
  host.ListenToProgress(handler, [live, mode](int32_t value, int32_t total) {
    std::fputs(ProgressPiece(value, total, mode).c_str(), live);
    // A bar has no newline to push it out, so each piece is flushed to be seen while the routine
    // is still running.
    std::fflush(live);
  });
}

// One call of the method's routine, timed; the verifier's window opens here.
HostObject CallOnce(simhost::Host& host, const simhost::Host::Method& method, const std::vector<MachineValue>& values,
                    double* milliseconds) {
  // Opened before the clock starts, so the host's bookkeeping is not counted in the time.
  host.BeginCall();
  void* raw = nullptr;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  // A call that cannot be made ends the command here, before `milliseconds` is written.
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
  // Counting starts at 1 to leave the last call to CallMethod: a repeat of 3 makes two calls here,
  // while 0 or 1 makes none.
  for (int32_t k = 1; k < repeat; ++k) {
    // The slot is added first so that CallOnce can write into it; the vector does not grow again
    // before the call returns, so the pointer stays good.
    ms.push_back(0);
    const HostObject result = CallOnce(host, *call.method, values, &ms.back());
    // Checked while the result is still held; releasing it first would change the references being
    // verified.
    arguments.Verify(call.decl.name, result, {});
    if (result) host.Release(result);
  }
  return ms;
}

// Takes its own copy, since sorting would otherwise reorder the caller's times. The list must not
// be empty; CallMethod adds the last call's time before coming here.
std::string RepeatSummary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  // An odd count takes the middle time, an even one the mean of the two middle ones: 2, 3, 10
  // gives 3, and 2, 3, 5, 10 gives 4.
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return std::to_string(n) + " calls: median " + Printf("%.3f ms", median) + ", minimum " + Printf("%.3f ms", ms[0]) +
         "\n";
}

// Ends the bar, or hands the collected calls to the outcome.
void FinishProgress(simhost::Host& host, HostObject handler, ProgressMode mode, const CommandContext& context,
                    CommandOutcome& outcome) {
  if (!handler) return;
  const auto& calls = host.ProgressCalls(handler);
  // Pieces already drawn live must not go into the outcome as well, or they would show twice; only
  // the bar's line is ended.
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
  // Everything below reads the pixels through this description, so it must run before ReleaseAll
  // gives the result back.
  const simhost::PictureInfo info = host.Info(result);
  if (!info.rows) Fail(kExitFile, name + " returned a picture whose pixels cannot be read");
  std::string error, written;
  if (!cw.outPath.empty()) {
    const auto start = std::chrono::steady_clock::now();
    // The extension decides: .bmp in any case keeps the picture's own header and packed rows, and
    // any other name gets an RGB PNG.
    const bool ok = EndsWithNoCase(cw.outPath, ".bmp") ? WriteBmp(cw.outPath, *info.header, info, &error)
                                                       : WritePng(cw.outPath, info, &error);
    if (!ok) Fail(kExitFile, "cannot write " + cw.outPath + ": " + error);
    written = Printf(", written in %.3f ms",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The pixels are copied out now because the picture is released before the outcome reaches the
  // caller.
  if (context.wantRgb) {
    outcome.width = info.width;
    outcome.height = info.height;
    outcome.rgb = RowsToRgb(info);
  }
  std::string which = "new picture";
  // Compared by object, not by content: a method may hand back the very picture it was given, and
  // the line then names that parameter.
  for (const auto& [param, pic] : arguments.pictures())
    if (pic == result) which = "the source picture itself (" + param + ")";
  return name + ": " + std::to_string(info.width) + "x" + std::to_string(info.height) + "x" +
         std::to_string(info.depth) + ", " + which + ", " + Printf("%.3f ms", outcome.milliseconds) + written + "\n";
}

// Gives back every reference plughost holds (instances run their
// destructors) and checks that nothing it made is left alive.
void ReleaseAll(simhost::Host& host, const CallArguments& arguments, HostObject result) {
  // This gives back the reference that came with the returned result; a source picture returned as
  // the result still has the one plughost owns, released below.
  if (result) host.Release(result);
  for (HostObject instance : arguments.instances()) {
    // The name is read first, since the object may be gone once it is released.
    const std::string name = host.Name(instance);
    // Each instance gets a verifier window of its own, so what its destructor does is checked
    // apart from the method's call and from other instances. What the instances held is passed
    // along here, where the plain calls pass an empty list.
    host.BeginCall();
    host.Release(instance);
    arguments.Verify("releasing " + name, nullptr, arguments.heldByInstances());
  }
  // Objects plughost made go in reverse order, the latest first, and only after the instances,
  // whose destructors may still use them.
  for (auto it = arguments.owned().rbegin(); it != arguments.owned().rend(); ++it) host.Release(*it);
  std::string left;
  std::vector<HostObject> made = arguments.owned();
  made.insert(made.end(), arguments.instances().begin(), arguments.instances().end());
  if (result) made.push_back(result);
  // Looked at only after every release, because one object may keep another alive until its own
  // turn comes. The count is asked only of objects that are still alive.
  for (HostObject obj : made)
    if (host.Alive(obj))
      left += "  " + host.Name(obj) + " still has " + std::to_string(host.RefCount(obj)) + " reference(s)\n";
  if (!left.empty()) Fail(kExitUnpaired, "references left after plughost released everything it held:\n" + left);
}

// ---- The plug-in ---------------------------------------------------------------

// The file name of a plug-in without directory or extension: "Swivane".
std::string DeliverableName(const std::string& plugin) {
  // With no separator find_last_of gives npos, and adding 1 wraps to 0, so a bare name is kept
  // whole. The cut is at the first dot: "lib/Swivane.1.so" gives "Swivane".
  std::string name = plugin.substr(plugin.find_last_of("/\\") + 1);
  return name.substr(0, name.find('.'));
}

// The module suffix of each system's build.
const struct {
  const char* system;
  const char* suffix;
} kBuilds[] = {{"Windows", ".dll"}, {"Linux", ".so"}};

// Loads the plug-in `plugin` names. The other system's build is refused by
// its name, before the loader's own message about its format; a name or path
// with no file gets the plug-ins beside it that are close to it.
void LoadNamedPlugin(simhost::Host& host, const std::string& plugin) {
  const std::string suffix = simhost::platform::kModuleSuffix, stem = DeliverableName(plugin);
  for (const auto& b : kBuilds)
    if (b.suffix != suffix && EndsWithNoCase(plugin, b.suffix))
      Fail(kExitFile,
           plugin + " is the " + b.system + " build; on this system use " + stem + " (" + stem + suffix + ")");
  std::string error;
  if (host.LoadPlugin(plugin, &error)) return;
  const std::string path = host.PluginFile(plugin);
  // A path that differs from what was typed means the host worked out the file from a bare name.
  const bool bare = path != plugin;
  std::error_code ec;
  std::vector<std::string> nearby;
  // If the file is there, the loader's own reason is the useful one and no other names are
  // suggested.
  if (!std::filesystem::exists(path, ec)) {
    std::vector<std::string> stems;
    // A file name alone has an empty parent, which cannot be listed, hence the "." below. With the
    // error code a folder that cannot be opened gives an empty listing, so the load failure is
    // still the one reported.
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec))
      if (EndsWithNoCase(entry.path().filename().string(), suffix)) stems.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting keeps the suggestions the same from run to run.
    std::sort(stems.begin(), stems.end());
    // The first word may also have been meant as a command.
    if (bare) stems.insert(stems.end(), {"gallery", "reference"});
    // Shown as typed: a bare name as a name, a path with its folder.
    const std::string folder = plugin.substr(0, plugin.find_last_of("/\\") + 1);
    for (const std::string& s : CloseMatches(stem, stems)) nearby.push_back(bare ? s : folder + s + suffix);
  }
  Fail(kExitFile, "cannot load plug-in " + plugin + ": " + error + DidYouMean(nearby));
}

// ---- Help ----------------------------------------------------------------------

// A method's declaration, its parameters with their types and the
// reference's line on each, and the settings of class parameters.
std::string MethodHelp(simhost::Host& host, const CommandWords& cw) {
  const MethodToCall call = FindMethod(host, cw);
  // Parsed once and kept, so the entry and row pointers taken from it stay valid.
  static const std::vector<ReferenceEntry> reference = ParseReference(BuiltInReference());
  // A method without an entry still gets help: the declaration supplies names and types, and only
  // the descriptions are lacking.
  const ReferenceEntry* entry = FindReference(reference, DeliverableName(cw.plugin), call.decl.name);
  std::string s = call.decl.name + ": " + (entry ? entry->summary : "(not in the method reference)") + "\n";
  s += "Declared as: " + call.method->declaration + "\n\nParameters:\n";
  for (const Parameter& p : call.decl.parameters) {
    const ReferenceRow* row = nullptr;
    if (entry)
      for (const ReferenceRow& r : entry->parameters)
        if (SameName(r.name, p.name)) row = &r;
    std::string head = "  " + p.name + " as " + p.type;
    // Pads to column 34 so the descriptions line up; a longer head still gets two spaces, so one
    // of 40 characters ends at 42.
    head.resize(std::max<size_t>(head.size() + 2, 34), ' ');
    s += head + (row ? row->text : "") + "\n";
    if (const simhost::Host::Class* cls = host.FindClass(p.type)) {
      s += "      or settings " + p.name + ".NAME=VALUE:\n";
      const ReferenceEntry* class_entry = FindReference(reference, DeliverableName(cw.plugin), cls->name);
      for (const auto& [name, type] : ClassSettings(*cls)) {
        std::string line = "        " + p.name + "." + name + " as " + type;
        line.resize(std::max<size_t>(line.size() + 2, 50), ' ');
        // A setting may be described among the class entry's parameters or its properties, so both
        // tables are searched.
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

// Makes the arguments, runs the earlier and the final call, then verifies, delivers and releases.
// The success line is stored at the very end, so a failure on the way leaves the output empty.
void CallMethod(simhost::Host& host, const CommandWords& cw, const CommandContext& context, CommandOutcome& outcome) {
  const MethodToCall call = FindMethod(host, cw);
  if (!SameName(call.decl.returnType, "Picture"))
    Fail(kExitUsage, call.decl.name + " does not return a Picture; plughost calls methods that do");
  const ArgumentTexts texts = SortAssignments(host, call.decl, cw.assignments);
  // Holds the objects behind the machine values, so it must outlive every call; the same values
  // serve all repeats.
  CallArguments arguments(host);
  const std::vector<MachineValue> values = MakeValues(host, call.decl, texts, arguments);
  outcome.err += arguments.notes();

  ShowProgressLive(host, arguments.handler(), cw.progress, context);
  std::vector<double> times = EarlierCalls(host, call, values, cw.repeat, arguments);
  const HostObject result = CallOnce(host, *call.method, values, &outcome.milliseconds);
  times.push_back(outcome.milliseconds);
  // Comes before the check so that an unfinished bar is closed before a failure message is
  // printed.
  FinishProgress(host, arguments.handler(), cw.progress, context, outcome);
  arguments.Verify(call.decl.name, result, {});

  std::string line = result ? DeliverResult(host, result, call.decl.name, cw, context, arguments, outcome) : "";
  if (result && cw.repeat > 0) line += RepeatSummary(times);
  ReleaseAll(host, arguments, result);
  // Nil is reported only after the release, so leftover references are still looked for and take
  // precedence as the exit code. A file written by DeliverResult is already in place by then.
  if (!result) Fail(kExitNil, call.decl.name + " returned nil");
  outcome.out = line;
}

}  // namespace

CommandOutcome RunCommand(const std::vector<std::string>& words, const CommandContext& context) {
  // Declared outside the try so that notes and progress gathered before a failure survive into the
  // handler.
  CommandOutcome outcome;
  try {
    const CommandWords cw = ReadWords(words, context);
    simhost::Host& host = simhost::TheHost();
    // The settings, host version among them, must be in place before loading, because what a
    // plug-in registers can depend on them.
    host.Reset(cw.settings);
    LoadNamedPlugin(host, cw.plugin);
    // Here the help words stand where a method's name would, so no method is known yet and the
    // listing is the answer.
    if (cw.method == "methods" || cw.method == "--help" || cw.method == "-h") {
      outcome.out = ListRegistrations(host, cw);
      return outcome;
    }
    if (cw.help) {
      outcome.out = MethodHelp(host, cw);
      return outcome;
    }
    CallMethod(host, cw, context, outcome);
    return outcome;
  } catch (const Failure& f) {
    // Only Failure is turned into an outcome; std::bad_alloc passes on to main. The message goes
    // after the text already collected, and a newline is added only when one is lacking.
    outcome.exitCode = f.code;
    outcome.err += f.message;
    if (!outcome.err.empty() && outcome.err.back() != '\n') outcome.err += "\n";
    return outcome;
  }
}

}  // namespace plughost
