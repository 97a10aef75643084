// A libFuzzer target; FUZZ_TARGET names the deliverable's call table, or
// the image-file reader.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/image_file_harness.h"
#include "tests/fuzz/resettable_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_IMAGE_FILE)
  fuzzing::RunImageFileInput(data, size);
#else
  static fuzzing::ResettableModuleLoader loader;
  fuzzing::RunPluginInput(fuzzing::FUZZ_TARGET, loader, data, size);
#endif
  return 0;
}
