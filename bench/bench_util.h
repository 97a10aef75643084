// Shared pieces of the benchmark programs: seeded pictures on plain buffers,
// a timer that takes the median of several samples, and the record lines the
// programs print for bench_report to gather.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Row bytes of a packed bitmap row: bits rounded up to whole 32-bit words.
inline ptrdiff_t PackedStride(int32_t width, int32_t depth) {
  return ((static_cast<ptrdiff_t>(width) * depth + 31) / 32) * 4;
}

// One picture's rows in a buffer of its own; every byte is touched once at
// creation so no page fault lands inside a timed call.
struct Plane {
  int32_t width = 0, height = 0, depth = 0;
  ptrdiff_t stride = 0;
  std::unique_ptr<uint8_t[]> bytes;

  Plane() = default;
  Plane(int32_t w, int32_t h, int32_t d)
      : width(w), height(h), depth(d), stride(PackedStride(w, d)), bytes(new uint8_t[Size()]) {
    std::memset(bytes.get(), 0, Size());
  }
  size_t Size() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
  uint8_t* data() const { return bytes.get(); }
};

// Fills the plane with a fixed pseudo-random sequence (splitmix64 of seed).
inline void FillRandom(Plane& p, uint64_t seed) {
  uint64_t x = seed;
  uint8_t* b = p.data();
  const size_t n = p.Size();
  for (size_t i = 0; i < n; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(b + i, &z, std::min<size_t>(8, n - i));
  }
}

struct Timing {
  double medianMs = 0;
  double minMs = 0;
};

inline double NowMs() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times fn: one warm-up run, then samples of enough runs to last about
// 20 ms each, so small pictures are timed above the clock's resolution.
class Sampler {
 public:
  template <class Fn>
  explicit Sampler(Fn& fn) {
    const double t = NowMs();
    fn();
    const double once = NowMs() - t;
    inner_ = once >= 20 ? 1 : static_cast<int>(std::min(100000.0, 20.0 / std::max(once, 1e-4)));
  }
  template <class Fn>
  void Sample(Fn& fn) {
    const double t = NowMs();
    for (int k = 0; k < inner_; ++k) fn();
    per_.push_back((NowMs() - t) / inner_);
  }
  Timing Result() const { return {Median(per_), *std::min_element(per_.begin(), per_.end())}; }

 private:
  int inner_ = 1;
  std::vector<double> per_;
};

template <class Fn>
Timing Measure(int samples, Fn&& fn) {
  Sampler s(fn);
  for (int k = 0; k < samples; ++k) s.Sample(fn);
  return s.Result();
}

// memcpy of one picture's bytes, the yardstick.
class MemcpyYardstick {
 public:
  explicit MemcpyYardstick(size_t bytes) : a_(new uint8_t[bytes]), b_(new uint8_t[bytes]), bytes_(bytes) {
    std::memset(a_.get(), 0x5A, bytes);
    std::memset(b_.get(), 0, bytes);
  }
  void operator()() const { std::memcpy(b_.get(), a_.get(), bytes_); }

 private:
  std::unique_ptr<uint8_t[]> a_, b_;
  size_t bytes_;
};

// A copy of the same bytes with streaming stores, which write each
// destination line without reading it first: 2N of memory traffic against
// memcpy's 3N, the floor for a kernel that reads N and writes N.
class StreamingCopy {
 public:
  explicit StreamingCopy(size_t bytes) : a_(new uint8_t[bytes + 16]), b_(new uint8_t[bytes + 16]), n_(bytes / 16) {
    std::memset(a_.get(), 0x5A, bytes + 16);
    std::memset(b_.get(), 0, bytes + 16);
  }
  void operator()() const {
    const __m128i* s = Aligned(a_.get());
    __m128i* d = Aligned(b_.get());
    for (size_t i = 0; i < n_; ++i) _mm_stream_si128(d + i, _mm_load_si128(s + i));
    _mm_sfence();
  }

 private:
  // The first 16-byte boundary in the buffer: streaming stores need it.
  static __m128i* Aligned(uint8_t* p) {
    return reinterpret_cast<__m128i*>(p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
  }
  std::unique_ptr<uint8_t[]> a_, b_;
  size_t n_;
};

// fn and the yardstick, their samples taken in turn, so both see the same
// state of a shared machine: {fn, memcpy}.
template <class Fn>
std::pair<Timing, Timing> MeasureBeside(int samples, const MemcpyYardstick& yard, Fn&& fn) {
  auto y = [&] { yard(); };
  Sampler sf(fn), sy(y);
  for (int k = 0; k < samples; ++k) {
    sy.Sample(y);
    sf.Sample(fn);
  }
  return {sf.Result(), sy.Result()};
}

// The ops the programs time, by the names their records carry. A name with
// "+mask" after a tone effect's is the same op with a mask.
inline const std::vector<std::string>& OpNames() {
  static const std::vector<std::string> names = {
      "FlipVertical",  "FlipHorizontal",     "FlipHorizontal1",  "Rotate90",
      "Rotate180",     "Rotate270",          "Rotate30Direct",   "Rotate30Bilinear",
      "InvertPicture", "GrayScaleLuminance", "GrayScaleAverage", "GrayScale342",
      "Brightness",    "Contrast",           "ColorFilter",      "Blend",
      "PageCurl",      "PageCurlHorizontal"};
  return names;
}

inline bool KnownOp(const std::string& op) {
  const size_t plus = op.find("+mask");
  if (plus != std::string::npos && plus + 5 == op.size()) return op != "Blend+mask" && KnownOp(op.substr(0, plus));
  return std::find(OpNames().begin(), OpNames().end(), op) != OpNames().end();
}

// The ops timed at every size of --sizes, not only the first: those whose
// time a power-of-two side can hide (a walk down picture columns, rows
// 16 KiB apart, falls into one set of the cache).
inline bool AtEverySize(const std::string& op) {
  return op == "Rotate90" || op == "Rotate270" || op == "Rotate30Direct" || op == "Rotate30Bilinear" ||
         op == "PageCurl" || op == "PageCurlHorizontal";
}

// Command-line words of the form --name VALUE.
struct Args {
  // Square sides: every op at the first, the AtEverySize ops (or, with
  // --only, the chosen ops) at the rest too.
  std::vector<int32_t> sizes{4096, 4000};
  int samples = 9;
  std::vector<int32_t> sweep;  // sizes of the growth sweep; empty: none
  std::string leg = "native";
  // --only: the words, comma-separated. A word that is an op's name chooses
  // that op alone ("PageCurl", "Brightness"); any other chooses every op
  // whose name contains it ("Rotate30", "+mask", "PageTurn").
  std::vector<std::string> only;
  // The page turn: frames of a growing curl of a picture of this size.
  int32_t turnWidth = 1920, turnHeight = 1080, turnFrames = 30;

  static std::vector<std::string> Words(const std::string& v) {
    std::vector<std::string> w;
    for (size_t p = 0; p <= v.size();) {
      size_t q = v.find(',', p);
      if (q == std::string::npos) q = v.size();
      if (q > p) w.push_back(v.substr(p, q - p));
      p = q + 1;
    }
    return w;
  }
  static std::vector<int32_t> Sides(const std::string& v) {
    std::vector<int32_t> n;
    for (const std::string& w : Words(v)) n.push_back(std::atoi(w.c_str()));
    return n;
  }

  static Args Parse(int argc, char** argv) {
    Args a;
    bool bad = (argc - 1) % 2 != 0;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string k = argv[i], v = argv[i + 1];
      if (k == "--size")
        a.sizes = {std::atoi(v.c_str())};
      else if (k == "--sizes")
        a.sizes = Sides(v);
      else if (k == "--samples")
        a.samples = std::atoi(v.c_str());
      else if (k == "--leg")
        a.leg = v;
      else if (k == "--only")
        a.only = Words(v);
      else if (k == "--turn") {
        // WIDTHxHEIGHTxFRAMES
        if (std::sscanf(v.c_str(), "%dx%dx%d", &a.turnWidth, &a.turnHeight, &a.turnFrames) != 3 || a.turnWidth < 1 ||
            a.turnHeight < 1 || a.turnFrames < 1) {
          std::fprintf(stderr, "--turn takes WIDTHxHEIGHTxFRAMES\n");
          std::exit(2);
        }
      } else if (k == "--sweep") {
        a.sweep = Sides(v);
      } else {
        bad = true;
      }
    }
    for (int32_t s : a.sizes) bad |= s < 1;
    for (int32_t s : a.sweep) bad |= s < 1;
    if (bad || a.sizes.empty() || a.samples < 1) {
      std::fprintf(stderr,
                   "usage: %s [--size N | --sizes N,N,...] [--samples N] [--leg NAME] [--only OP,OP,...]\n"
                   "          [--sweep N,N,...] [--turn WxHxFRAMES]\n"
                   "  --sizes: every op at the first side, the quarter turns, the 30-degree turns and the curls\n"
                   "    at the others too (default 4096,4000); with --only, the chosen ops at every side\n"
                   "  --only: an op's exact name chooses it alone, any other word every op whose name holds it\n"
                   "    (Rotate30, +mask, PageTurn); ops: FlipVertical FlipHorizontal FlipHorizontal1 Rotate90\n"
                   "    Rotate180 Rotate270 Rotate30Direct Rotate30Bilinear InvertPicture GrayScaleLuminance\n"
                   "    GrayScaleAverage GrayScale342 Brightness Contrast ColorFilter Blend PageCurl\n"
                   "    PageCurlHorizontal, each tone effect also with +mask; StreamingCopy, PageTurn\n"
                   "  --sweep: sides of a growth sweep in ns per pixel (InvertPicture, Rotate30Bilinear,\n"
                   "    PageCurl; with --only, the chosen ops)\n",
                   argv[0]);
      std::exit(2);
    }
    return a;
  }
  bool Wants(const std::string& op) const {
    if (only.empty()) return true;
    for (const std::string& w : only)
      if (KnownOp(w) ? op == w : op.find(w) != std::string::npos) return true;
    return false;
  }
  // Whether op is timed at sizes[index].
  bool WantsAt(const std::string& op, size_t index) const {
    return Wants(op) && (index == 0 || !only.empty() || AtEverySize(op));
  }
};

// Record lines, tab-separated, one per measurement (SIZE: the side of the
// square source):
//   kernel  LEG OP BPP MS MEMCPY_MS SIZE
//   export  LEG OP BPP MS MEMCPY_MS HOST_MS SIZE
//   peer    opencv OP BPP MS CALL DIFFER WRITES MEMCPY_MS SIZE
//           (DIFFER: share of compared bytes unlike ours; WRITES: its result bytes / ours)
//   turn    LEG LEVEL FRAMES WIDTH HEIGHT MS_PER_FRAME MEMCPY_MS HOST_MS_PER_FRAME
//   stream  LEG BYTES MS MEMCPY_MS   (StreamingCopy beside memcpy)
//   growth  LEG OP BPP SIZE NS_PER_PIXEL
//   library LEG OP PER_MILLION SIZE   (the curl's shading points left to the maths library)
//   call1x1 LEG PLUGIN_US HOST_US
//   simd    LEG LEVEL   (the vector level bench_kernels dispatched to)
inline void Record(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
inline std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace bench
