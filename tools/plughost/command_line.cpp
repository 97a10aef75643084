/*
 * Splits a plughost command into host options, plug-in, method and call arguments, and holds the
 * texts shown for usage errors and help. ReadWords goes through the words once from left to right,
 * so an option counts as a host option or a call option by its place before PLUGIN or after
 * METHOD. Values are checked as they are read, and a bad one ends the command through Fail, often
 * with a hint naming similar words. Parameter names are not checked here, since the method's
 * declaration is not known yet; SortAssignments does that later.
 */
#include "tools/plughost/command_line.h"

#include <algorithm>
#include <cstdio>

#include "frame/host_abi.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/values.h"

namespace plughost {

// The length test must come first: the sizes are unsigned, and the subtraction would wrap for a
// string shorter than the suffix.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && SameName(s.substr(s.size() - suffix.size()), suffix);
}

// `format` must take exactly one double. Text beyond 63 characters is cut off, which "%.17g" does
// not reach.
std::string Printf(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string CloseMatchHint(const std::string& word, const std::vector<std::string>& names) {
  return DidYouMean(CloseMatches(word, names));
}

// Starts with a space so that callers can append it directly, and is empty when nothing is close.
// One name gives " (did you mean a?)", three give " (did you mean a, b or c?)".
std::string DidYouMean(const std::vector<std::string>& close) {
  if (close.empty()) return "";
  std::string s = " (did you mean ";
  for (size_t i = 0; i < close.size(); ++i) s += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") + close[i];
  return s + "?)";
}

namespace {

// Takes "--name VALUE" or "--name=VALUE" at words[*i].
bool TakeValueOption(const std::vector<std::string>& words, size_t* i, const std::string& name, std::string* value) {
  // On a match *i is left on the last word used, so the caller's own ++i moves on to the next
  // option.
  const std::string& w = words[*i];
  if (w == name) {
    // The next word is taken as the value whatever it looks like, even if it starts with dashes.
    if (*i + 1 >= words.size()) Fail(kExitUsage, name + " needs a value\n" + UsageText());
    *value = words[++*i];
    return true;
  }
  // The equals sign is part of the comparison, so "--output=x" does not pass for "--out". An empty
  // value, as in "--out=", still counts as a match and is left for the caller to judge.
  if (w.rfind(name + "=", 0) == 0) {
    *value = w.substr(name.size() + 1);
    return true;
  }
  // Neither *i nor *value has changed here, so callers can try one option name after another on
  // the same word.
  return false;
}

// The options ReadWords takes before PLUGIN and after METHOD, for the hint
// when one is mistyped.
const std::vector<std::string> kHostOptions{"--host-version", "--storage", "--missing", "--top-down", "--decline-lock"};
// Kept by hand beside the tests in ReadWords: an option added there needs its name here to be
// suggested.
const std::vector<std::string> kCallOptions{"--out", "--repeat", "--progress", "--help"};

// The services the host answers, which --missing may name.
const std::vector<std::string> kServiceNames{
#define HPT_SERVICE_NAME_TEXT(name, Fn, contract) #name,
    HPT_HOST_SERVICES(HPT_SERVICE_NAME_TEXT)
#undef HPT_SERVICE_NAME_TEXT
};

// "--name" of "--name=VALUE".
std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

}  // namespace

// Takes the host options, then PLUGIN and METHOD, then the call's options and assignments in any
// order.
CommandWords ReadWords(const std::vector<std::string>& words, const CommandContext& context) {
  CommandWords cw;
  cw.progress = context.defaultProgress;
  size_t i = 0;
  // The first word without leading dashes ends the host options and is taken as PLUGIN.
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
      // A misspelt service would otherwise be stored without effect, and the run would look as if
      // the plug-in coped without it.
      if (std::find(kServiceNames.begin(), kServiceNames.end(), value) == kServiceNames.end()) {
        std::string services;
        for (const std::string& n : kServiceNames) services += (services.empty() ? "" : ", ") + n;
        Fail(kExitUsage, "--missing expects a host service, got '" + value + "'" +
                             CloseMatchHint(value, kServiceNames) + "; the services: " + services);
      }
      // Adds to the set, so each --missing on the line counts; for the options with a single value
      // the last one wins.
      cw.settings.missing.insert(value);
    } else if (words[i] == "--top-down") {
      cw.settings.topDown = true;
    } else if (words[i] == "--decline-lock") {
      cw.settings.declineKindLock = true;
    } else {
      // Only the part before the equals sign is compared: "--storag=dib" is looked up as
      // "--storag", so the value does not spoil the match.
      Fail(kExitUsage, "unknown host option '" + words[i] + "'" + CloseMatchHint(OptionName(words[i]), kHostOptions) +
                           "\n" + UsageText());
    }
  }
  // Written as an addition because size() - 2 would wrap for fewer than two words. With
  // "--top-down Swivane", i is 1 and 3 > 2 reports the missing METHOD.
  if (i + 2 > words.size()) Fail(kExitUsage, std::string("missing PLUGIN or METHOD\n") + UsageText());
  cw.plugin = words[i++];
  cw.method = words[i++];
  // In METHOD's place all three words ask for the listing. The method keeps the word as typed, so
  // whoever reads it must accept all three.
  if (cw.method == "methods" || cw.method == "--help" || cw.method == "-h") {
    if (i < words.size()) Fail(kExitUsage, "'methods' takes no arguments, got '" + words[i] + "'");
    return cw;
  }
  for (; i < words.size(); ++i) {
    std::string value;
    // Reading goes on after this, so a mistake later on the line is still reported.
    if (words[i] == "--help" || words[i] == "-h") {
      cw.help = true;
    } else if (TakeValueOption(words, &i, "--out", &value)) {
      // Checked before anything is called, so that a wrong ending does not cost a whole run.
      if (!EndsWithNoCase(value, ".png") && !EndsWithNoCase(value, ".bmp"))
        Fail(kExitUsage, "--out expects a file ending in .png or .bmp, got '" + value + "'");
      cw.outPath = value;
    } else if (TakeValueOption(words, &i, "--repeat", &value)) {
      if (!ParseInteger(value, &cw.repeat) || cw.repeat < 1)
        Fail(kExitUsage, "--repeat expects a number of calls, at least 1, got '" + value + "'");
      // Set whenever --repeat is given, even with 1, so "--repeat 1" is not quite the same as
      // leaving it out.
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
      // Refuses a word without an equals sign or without a name before it. Words with two dashes
      // are refused even if they hold one, so a mistyped "--repat=3" is not taken for a parameter.
      if (eq == std::string::npos || eq == 0 || w.rfind("--", 0) == 0)
        Fail(kExitUsage, "unexpected argument '" + w + "'" +
                             (w.rfind("-", 0) == 0 ? CloseMatchHint(OptionName(w), kCallOptions) : "") +
                             "; arguments take the form NAME=VALUE\n" + UsageText());
      // Only the first equals sign splits, so a value may contain more: "src=a=b.png" gives the
      // name "src" and the value "a=b.png". The value may also be empty.
      cw.assignments.push_back({w.substr(0, eq), w.substr(eq + 1)});
    }
  }
  return cw;
}

// Ends with a line break, so messages put it last, after a break of their own. The literals join
// into one static string, which callers need not free.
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

// The defaults in brackets are plain text and are not read from the settings, so a changed
// default, option or exit code must be changed here too.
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
         "Values: Picture FILE or FILE@1|8|24|32 (PNG, JPEG, BMP or GIF, read as one opaque image) or nil; Integer;\n"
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
         "3 a file could not be read, decoded or written, 4 a lock or reference was left unpaired,\n"
         "130 interrupted (Ctrl-C, Ctrl-Break, the console closed; SIGINT, SIGTERM or SIGHUP), leaving no\n"
         "file half written.\n";
}

}  // namespace plughost
