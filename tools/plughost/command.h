// One plughost command: host options, a plug-in, and either "methods" or a
// method call with its arguments. The command line and the gallery both run
// calls through here, so a gallery entry and the command printed beside it
// do exactly the same thing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

// Exit codes of a command.
enum ExitCode : int {
  kExitPicture = 0,   // a picture came back (or "methods" listed)
  kExitNil = 1,       // the method returned nil
  kExitUsage = 2,     // usage or argument error
  kExitFile = 3,      // a file could not be read, decoded or written
  kExitUnpaired = 4,  // the verifier found a lock or reference left unpaired
  kExitInterrupted = 130,  // an interrupt ended it; no file was left half written
};

enum class ProgressMode { Bar, Log, None };

struct CommandOutcome {
  int exitCode = kExitPicture;
  std::string out;  // what goes to stdout (the success line, or the listing)
  std::string err;  // what goes to stderr (progress log or bar, then any message)
  double milliseconds = 0;
  // The result as RGB, top row first, when a picture came back and the
  // caller asked for it.
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

struct CommandContext {
  ProgressMode defaultProgress = ProgressMode::None;
  bool wantRgb = false;
  // Where progress is drawn as the calls arrive; null: collected into the
  // outcome's err after the call.
  std::FILE* liveProgress = nullptr;
};

// Runs `words` (everything after the program name, "gallery" excluded).
CommandOutcome RunCommand(const std::vector<std::string>& words, const CommandContext& context);

// The command-line synopsis printed for usage errors.
const char* UsageText();
// What plughost --help prints: the commands and the host options.
const char* HelpText();

}  // namespace plughost
