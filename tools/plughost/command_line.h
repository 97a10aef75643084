// The command line of one plughost command, read into its parts, and how a
// command stops: every step throws a Failure with its exit code and message,
// which RunCommand turns into the outcome.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/sim_host.h"
#include "tools/plughost/command.h"

namespace plughost {

// A command that cannot go on: its exit code and message.
struct Failure {
  int code;
  std::string message;
};

[[noreturn]] inline void Fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

bool EndsWithNoCase(const std::string& s, const std::string& suffix);

// `value` through one printf conversion ("%g", "%.3f ms").
std::string Printf(const char* format, double value);

// " (did you mean X or Y?)" when some of `names` are close to `word`.
std::string CloseMatchHint(const std::string& word, const std::vector<std::string>& names);
// " (did you mean X or Y?)" for matches already found; empty for none.
std::string DidYouMean(const std::vector<std::string>& close);

struct Assignment {
  std::string name;  // "angle", or "params.opacity"
  std::string value;
};

struct CommandWords {
  simhost::Settings settings;
  std::string plugin;
  std::string method;  // a method name, or "methods"
  std::vector<Assignment> assignments;
  std::string outPath;
  ProgressMode progress = ProgressMode::None;
  bool help = false;   // METHOD --help: describe the method instead of calling it
  int32_t repeat = 0;  // --repeat N: N timed calls, freed picture storage recycled; 0: one call
};

// Reads `words` (everything after the program name) into their parts; the
// values of host and call options are checked here, the NAME=VALUE
// assignments when the method's declaration is known.
CommandWords ReadWords(const std::vector<std::string>& words, const CommandContext& context);

}  // namespace plughost
