// Replays fuzz inputs: every file named, and every file in every directory
// named, through the same harness as the fuzz target, each plug-in input on
// a freshly loaded copy. A broken rule aborts after naming the file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(FUZZ_IMAGE_FILE)
#include "tests/fuzz/image_file_harness.h"
#else
#include "tests/fuzz/plugin_harness.h"
#endif

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    if (!fs::exists(arg)) continue;  // a target without regression inputs yet
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...  (no inputs found)\n", argv[0]);
    return 2;
  }
#if !defined(FUZZ_IMAGE_FILE)
  fuzzing::FreshCopyLoader loader;
#endif
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", file.string().c_str());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
#if defined(FUZZ_IMAGE_FILE)
    fuzzing::RunImageFileInput(data, bytes.size());
#else
    fuzzing::RunPluginInput(fuzzing::FUZZ_TARGET, loader, data, bytes.size());
#endif
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
