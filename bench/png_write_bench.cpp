// plughost's PNG writer (libpng) against stb's, which wrote plughost's PNGs
// before, on the sample photograph scaled to a large picture, with a memcpy
// of the same pixels in the same run as the yardstick. Both write a file in
// the same folder; each sample times one write of each.
// Usage: bench_png_write [--size WxH] [--samples N] [--picture FILE] [--dir DIR]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "stb_image_write.h"
#include "tools/plughost/image_file.h"

namespace {

namespace fs = std::filesystem;

void ToFile(void* file, void* data, int size) {
  std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(file));
}

// The photograph (a raster of B, G, R) scaled bilinearly to width x height RGB.
std::vector<uint8_t> Scaled(const plughost::Raster& photo, int32_t width, int32_t height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    const double fy = height > 1 ? y * (photo.height - 1.0) / (height - 1) : 0;
    const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(y0 + 1, photo.height - 1);
    for (int32_t x = 0; x < width; ++x) {
      const double fx = width > 1 ? x * (photo.width - 1.0) / (width - 1) : 0;
      const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(x0 + 1, photo.width - 1);
      const double ax = fx - x0, ay = fy - y0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int32_t px, int32_t py) { return photo.Row(py)[3 * px + 2 - c]; };
        const double v =
            (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) + ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
        rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(v + 0.5);
      }
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t width = 4000, height = 3000;
  int samples = 5;
  std::error_code ec;
  // Beside the program; Windows has no /proc, and there argv[0] is the full path.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) program = argv[0];
  std::string picture = (program.parent_path() / "plughost-sample/chelsea.png").string();
  std::string dir = fs::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--size" && std::sscanf(v.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0) continue;
    if (a == "--samples" && (samples = std::atoi(v.c_str())) > 0) continue;
    if (a == "--picture") {
      picture = v;
      continue;
    }
    if (a == "--dir") {
      dir = v;
      continue;
    }
    std::fprintf(stderr, "usage: bench_png_write [--size WxH] [--samples N] [--picture FILE] [--dir DIR]\n");
    return 2;
  }
  plughost::Raster photo;
  std::string error;
  if (!plughost::LoadRaster(picture, 24, &photo, &error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", picture.c_str(), error.c_str());
    return 1;
  }
  const std::vector<uint8_t> rgb = Scaled(photo, width, height);
  std::vector<uint8_t> copy(rgb.size());
  const std::string base = dir + "/bench-png-write-" + std::to_string(getpid());
  const std::string stb_file = base + "-stb.png", ours_file = base + "-libpng.png";
  std::vector<double> memcpy_ms, stb_ms, ours_ms;
  for (int s = 0; s < samples; ++s) {
    double t = bench::NowMs();
    std::memcpy(copy.data(), rgb.data(), rgb.size());
    memcpy_ms.push_back(bench::NowMs() - t);
    t = bench::NowMs();
    FILE* f = std::fopen(stb_file.c_str(), "wb");
    const bool stb_ok = f && stbi_write_png_to_func(ToFile, f, width, height, 3, rgb.data(), width * 3);
    if (f) std::fclose(f);
    stb_ms.push_back(bench::NowMs() - t);
    t = bench::NowMs();
    const bool ours_ok = plughost::WriteRgbPng(ours_file, rgb.data(), width, height, &error);
    ours_ms.push_back(bench::NowMs() - t);
    if (!stb_ok || !ours_ok) {
      std::fprintf(stderr, "a write failed: %s\n", stb_ok ? error.c_str() : stb_file.c_str());
      return 1;
    }
    std::printf("sample %d: memcpy %.1f ms, stb %.1f ms, libpng %.1f ms, stb / libpng %.2f\n", s + 1, memcpy_ms.back(),
                stb_ms.back(), ours_ms.back(), stb_ms.back() / ours_ms.back());
  }
  const double stb_min = *std::min_element(stb_ms.begin(), stb_ms.end());
  const double ours_min = *std::min_element(ours_ms.begin(), ours_ms.end());
  std::printf(
      "%dx%d: memcpy %.1f ms, stb %.1f ms (%ju bytes), libpng %.1f ms (%ju bytes); minimums, stb / libpng %.2f\n",
      width, height, *std::min_element(memcpy_ms.begin(), memcpy_ms.end()), stb_min,
      static_cast<uintmax_t>(fs::file_size(stb_file, ec)), ours_min,
      static_cast<uintmax_t>(fs::file_size(ours_file, ec)), stb_min / ours_min);
  fs::remove(stb_file, ec);
  fs::remove(ours_file, ec);
  return 0;
}
