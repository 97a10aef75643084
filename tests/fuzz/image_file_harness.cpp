#include "tests/fuzz/image_file_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stb_image.h"
#include "tools/plughost/image_file.h"

namespace fuzzing {
namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz: image file reader: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// The sides in a JPEG's first start-of-frame segment, if there is one.
bool JpegFrameSize(const uint8_t* f, size_t n, int* w, int* h) {
  for (size_t i = 0; i + 9 <= n; ++i) {
    if (f[i] != 0xFF) continue;
    const uint8_t m = f[i + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      *h = (f[i + 5] << 8) | f[i + 6];
      *w = (f[i + 7] << 8) | f[i + 8];
      return true;
    }
  }
  return false;
}

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/hpt-fuzz-image-" + std::to_string(getpid());
  }();
  return path;
}

}  // namespace

void RunImageFileInput(const uint8_t* data, size_t size) {
  constexpr int32_t k_depths[] = {1, 8, 24, 32};
  const int32_t depth = size ? k_depths[data[0] & 3] : 32;
  // A picture of more than a megapixel takes the decoder's own paths at a
  // size that costs the fuzzer thousands of runs each: left to the reader's
  // tests and its size cap.
  // A JPEG's size is read from its frame header here: stb's size query below
  // knows the other formats only.
  int w = 0, h = 0, channels = 0;
  const bool known = size > 1 && (data[1] == 0xFF ? JpegFrameSize(data + 1, size - 1, &w, &h)
                                                  : stbi_info_from_memory(data + 1, static_cast<int>(size - 1), &w, &h,
                                                                          &channels) != 0);
  if (known && std::llabs(static_cast<int64_t>(w)) * std::llabs(static_cast<int64_t>(h)) > (int64_t{1} << 20)) return;
  const std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path);
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) Fail("cannot write " + path);
  std::fclose(f);

  plughost::Raster raster;
  std::string error;
  const bool ok = plughost::LoadRaster(path, depth, &raster, &error);
  std::remove(path.c_str());
  if (!ok) {
    if (error.empty()) Fail("failed without a reason");
    if (raster.width || raster.height || raster.depth || !raster.rows.empty() || !raster.colors.empty())
      Fail("failed and left a partly filled raster");
    return;
  }
  if (raster.width < 1 || raster.height < 1) Fail("a raster without pixels");
  if (raster.depth != depth) Fail("depth " + std::to_string(raster.depth) + " for " + std::to_string(depth));
  if (raster.stride != plughost::PaddedStride(raster.width, depth)) Fail("a stride that is not the padded row");
  if (raster.rows.size() != static_cast<size_t>(raster.stride) * static_cast<size_t>(raster.height))
    Fail("rows missing for the size");
  const size_t colors = raster.colors.size();
  if ((depth == 1 && colors != 2) || (depth == 8 && (colors < 1 || colors > 256)) || (depth > 8 && colors != 0))
    Fail(std::to_string(colors) + " colour table entries at depth " + std::to_string(depth));
}

}  // namespace fuzzing
