// plughost: a command-line host for the picture plug-ins, built on the
// simulated REALbasic host. See UsageText() for the command line.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/plughost/command.h"
#include "tools/plughost/gallery.h"
#include "tools/plughost/system_calls.h"

namespace {

int Run(const std::vector<std::string>& words, const std::string& exe) {
  if (words.empty()) {
    std::fputs(plughost::UsageText(), stderr);
    return plughost::kExitUsage;
  }
  if (words[0] == "--help" || words[0] == "-h") {
    std::fputs(plughost::HelpText(), stdout);
    return plughost::kExitPicture;
  }
  if (words[0] == "gallery") return plughost::RunGallery({words.begin() + 1, words.end()}, exe);
  if (words[0] == "reference") return plughost::WriteReferenceFolder({words.begin() + 1, words.end()}, exe);

  plughost::CommandContext context;
  context.defaultProgress = isatty(STDERR_FILENO) ? plughost::ProgressMode::Bar : plughost::ProgressMode::None;
  context.liveProgress = stderr;
  const plughost::CommandOutcome outcome = plughost::RunCommand(words, context);
  std::fputs(outcome.err.c_str(), stderr);
  std::fputs(outcome.out.c_str(), stdout);
  return outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  plughost::RemoveRegisteredFilesOnInterrupt();
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    // The gallery finds the sample beside the executable.
    return Run(words, plughost::ExecutablePath(argv[0]));
  } catch (const std::bad_alloc&) {
    // Whatever ran out (a picture, a decoder, an encoder), no file was
    // written half: each output is replaced only when whole.
    std::fputs("plughost: out of memory\n", stderr);
    return plughost::kExitFile;
  }
}
