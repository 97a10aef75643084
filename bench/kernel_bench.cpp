// Times every method's pixel kernel on plain buffers, beside memcpy of the
// same bytes, and optionally a size sweep in nanoseconds per pixel. Each timed
// result is then compared byte for byte with the plain kernel's, so a figure
// never comes from a path that gives other bytes. Prints record lines
// (bench_util.h). Built natively and for the 32-bit DLLs.
#include <map>

#include "bench/bench_util.h"
#include "effects/effect_kernels.h"
#include "frame/simd_level.h"
#include "pagecurl/curl_options.h"
#include "pagecurl/curl_render.h"
#include "rotation/flip_rotate_kernels.h"

namespace {

using bench::Plane;

// The pictures one case reads: a source, a colour mask of the same depth, a
// 1-bit mask, a fill for the blend. dst is sized by the case.
struct Inputs {
  // The references borrow from an InputSet, so that set must outlive each run that uses them.
  const Plane& src;
  const Plane& colorMask;
  const Plane& bitMask;
  const Plane& fill;
};

// One kernel call on prepared buffers. Every call site of a kernel entry point
// is in this table, so a renamed or reshaped kernel is a one-line edit here.
struct KernelCase {
  const char* op;
  int32_t bpp;
  // Result size for a source of w x h (most keep the size).
  void (*resultSize)(int32_t w, int32_t h, int32_t* rw, int32_t* rh);
  void (*run)(const Inputs& in, Plane& dst);
  // The plain kernel the result is checked against, run at the reference
  // level; null: run itself at that level.
  void (*plain)(const Inputs& in, Plane& dst) = nullptr;
};

void SameSize(int32_t w, int32_t h, int32_t* rw, int32_t* rh) { *rw = w, *rh = h; }
void Turned(int32_t w, int32_t h, int32_t* rw, int32_t* rh) { *rw = h, *rh = w; }

// Must use the same angle as Rotated30: that one sizes dst, this one tells the kernel the size to
// fill. If they disagreed, the kernel would work to bounds that dst was not made for.
RotationParams Params30(const Plane& src) { return RotatedBounds(src.width, src.height, NormaliseAngle(30.0)); }
void Rotated30(int32_t w, int32_t h, int32_t* rw, int32_t* rh) {
  const RotationParams p = RotatedBounds(w, h, NormaliseAngle(30.0));
  *rw = p.width, *rh = p.height;
}

// Same value as in the OpenCV program, which splits it from the low byte up into 0x99, 0x66, 0x33.
// Change both together or the comparison of results loses its meaning.
constexpr uint32_t kBackColor = 0x00336699;

// Effects: source and result share bytes per pixel.
template <class Op>
void Effect(const Inputs& in, Plane& dst, const Op& op) {
  const int32_t b = in.src.depth / 8;
  EffectWalk(in.src.data(), in.src.stride, dst.data(), dst.stride, in.src.width, in.src.height, b, b, op, {});
}
template <class Op>
void MaskedEffect(const Inputs& in, Plane& dst, const Op& op) {
  const int32_t b = in.src.depth / 8;
  EffectWalk(in.src.data(), in.src.stride, dst.data(), dst.stride, in.src.width, in.src.height, b, b,
             ColorMaskRows{in.colorMask.data(), in.colorMask.stride, in.colorMask.depth / 8}, op, {});
}

// The curl without parameters but the frame's direction (horizontal: 1), the
// top-right corner, rows stored bottom-up as the host keeps them.
using CurlRenderer = int32_t (*)(SrcPlane, DstPlane, int32_t, int32_t, int32_t, const CurlOptions&);
void Curl(const Inputs& in, Plane& d, uint8_t horizontal, CurlRenderer render) {
  const int32_t h = in.src.height;
  CurlOptions options;
  options.horizontal = horizontal;
  render(SrcPlane{in.src.data(), in.src.stride}.Reversed(h), DstPlane{d.data(), d.stride}.Reversed(h), in.src.width, h,
         1, options);
}

#define EFFECT_CASES(BPP)                                                                                            \
  {"InvertPicture", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, Invert{}); }},                     \
      {"InvertPicture+mask", BPP, SameSize,                                                                          \
       [](const Inputs& in, Plane& d) {                                                                              \
         const int32_t b = in.src.depth / 8;                                                                         \
         EffectWalk(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, b, b,             \
                    BitMaskRows{in.bitMask.data(), in.bitMask.stride}, Invert{}, {});                                \
       }},                                                                                                           \
      {"GrayScaleLuminance", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, GrayLuminance{}); }},     \
      {"GrayScaleLuminance+mask", BPP, SameSize,                                                                     \
       [](const Inputs& in, Plane& d) { MaskedEffect(in, d, GrayLuminance{}); }},                                    \
      {"GrayScaleAverage", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, GrayAverage{}); }},         \
      {"GrayScaleAverage+mask", BPP, SameSize,                                                                       \
       [](const Inputs& in, Plane& d) { MaskedEffect(in, d, GrayAverage{}); }},                                      \
      {"GrayScale342", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, GrayWeighted342{}); }},         \
      {"GrayScale342+mask", BPP, SameSize,                                                                           \
       [](const Inputs& in, Plane& d) { MaskedEffect(in, d, GrayWeighted342{}); }},                                  \
      {"Brightness", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, ::Brightness{40}); }},            \
      {"Brightness+mask", BPP, SameSize, [](const Inputs& in, Plane& d) { MaskedEffect(in, d, ::Brightness{40}); }}, \
      {"Contrast", BPP, SameSize, [](const Inputs& in, Plane& d) { Effect(in, d, ::Contrast{30}); }},                \
      {"Contrast+mask", BPP, SameSize, [](const Inputs& in, Plane& d) { MaskedEffect(in, d, ::Contrast{30}); }},     \
      {"ColorFilter", BPP, SameSize,                                                                                 \
       [](const Inputs& in, Plane& d) {                                                                              \
         Effect(in, d, ::ColorFilter{30, -20, 10});                                                                  \
       }},                                                                                                           \
      {"ColorFilter+mask", BPP, SameSize,                                                                            \
       [](const Inputs& in, Plane& d) {                                                                              \
         MaskedEffect(in, d, ::ColorFilter{30, -20, 10});                                                            \
       }},                                                                                                           \
  {                                                                                                                  \
    "Blend", BPP, SameSize, [](const Inputs& in, Plane& d) {                                                         \
      const BlendRegion whole{0, in.src.width, 0, 0, in.src.height, 0};                                              \
      BlendRows(in.src.data(), in.src.stride, d.data(), d.stride, in.fill.data(), in.fill.stride, in.src.depth / 8,  \
                whole, BlendWeightsFor(0.3), BlendMask{}, {});                                                       \
    }                                                                                                                \
  }

const KernelCase kCases[] = {
    {"FlipVertical", 32, SameSize,
     [](const Inputs& in, Plane& d) {
       ReverseRowOrder(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"FlipHorizontal", 32, SameSize,
     [](const Inputs& in, Plane& d) {
       MirrorRows32(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"FlipHorizontal1", 1, SameSize,
     [](const Inputs& in, Plane& d) {
       MirrorRows1(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"Rotate90", 32, Turned,
     [](const Inputs& in, Plane& d) {
       // The kernel takes the source's width and height even though dst has them swapped: a 300 x
       // 200 source gets a 200 x 300 dst.
       CopyRotated90Rows(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"Rotate180", 32, SameSize,
     [](const Inputs& in, Plane& d) {
       CopyRotated180Rows(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"Rotate270", 32, Turned,
     [](const Inputs& in, Plane& d) {
       CopyRotated270Rows(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, {});
     }},
    {"Rotate30Direct", 32, Rotated30,
     [](const Inputs& in, Plane& d) {
       // The bounds are worked out inside the timed call, once per call rather than per pixel.
       RotateDirectRows(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height, Params30(in.src),
                        kBackColor, {});
     }},
    {"Rotate30Bilinear", 32, Rotated30,
     [](const Inputs& in, Plane& d) {
       RotateBilinearRows(in.src.data(), in.src.stride, d.data(), d.stride, in.src.width, in.src.height,
                          Params30(in.src), kBackColor, {});
     }},
    EFFECT_CASES(32),
    EFFECT_CASES(24),
    {"PageCurl", 32, SameSize, [](const Inputs& in, Plane& d) { Curl(in, d, 0, RenderPageCurlRows); },
     [](const Inputs& in, Plane& d) { Curl(in, d, 0, RenderPageCurlRowsReference); }},
    {"PageCurlHorizontal", 32, SameSize, [](const Inputs& in, Plane& d) { Curl(in, d, 1, RenderPageCurlRows); },
     [](const Inputs& in, Plane& d) { Curl(in, d, 1, RenderPageCurlRowsReference); }},
};

// The source, masks and fill of one size and depth, made once.
struct InputSet {
  Plane src, colorMask, bitMask, fill;
  // Pictures are square. A 1-bit source still gets a 32-bit colour mask, because mask pixels are
  // counted in whole bytes and 1 / 8 would be 0.
  InputSet(int32_t size, int32_t depth)
      : src(size, size, depth),
        colorMask(size, size, depth == 1 ? 32 : depth),
        bitMask(size, size, 1),
        fill(size, size, depth) {
    // Each picture has its own seed so that they are not copies of one another. Seeds 11 and 14
    // are also what the OpenCV program uses for its source and fill.
    bench::FillRandom(src, 11);
    bench::FillRandom(colorMask, 12);
    bench::FillRandom(bitMask, 13);
    bench::FillRandom(fill, 14);
  }
  // The order must follow the fields of Inputs. All four are Planes, so a swapped pair would still
  // compile and feed a kernel the wrong picture.
  Inputs View() const { return {src, colorMask, bitMask, fill}; }
};

struct CaseTiming {
  bench::Timing kernel, memcpy;
};

// The kernel beside memcpy of the source's bytes; then its last result
// against the plain kernel's on the same inputs (exit 1 where they differ).
CaseTiming TimeCase(const KernelCase& c, const InputSet& set, int samples) {
  int32_t rw, rh;
  c.resultSize(set.src.width, set.src.height, &rw, &rh);
  Plane dst(rw, rh, c.bpp);
  const Inputs in = set.View();
  const bench::MemcpyYardstick yard(set.src.Size());
  const auto [t, m] = bench::MeasureBeside(samples, yard, [&] { c.run(in, dst); });
  Plane plain(rw, rh, c.bpp);
  CapSimdLevel(SimdLevel::kReference);
  (c.plain ? c.plain : c.run)(in, plain);
  CapSimdLevel(SimdLevel::kAvx512);
  if (std::memcmp(dst.data(), plain.data(), dst.Size()) != 0) {
    size_t at = 0;
    while (dst.data()[at] == plain.data()[at]) ++at;
    std::fprintf(stderr, "%s, %d-bit, %dx%d at %s: byte %zu (row %zd) is %u, the plain kernel's %u\n", c.op, c.bpp,
                 set.src.width, set.src.height, SimdLevelName(ActiveSimdLevel()), at,
                 static_cast<ptrdiff_t>(at) / dst.stride, dst.data()[at], plain.data()[at]);
    std::exit(1);
  }
  return {t, m};
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::Args::Parse(argc, argv);
  // The vector level the kernels dispatch to; the DLLs choose theirs by the same code.
  bench::Record(std::string("simd\t") + args.leg + "\t" + SimdLevelName(ActiveSimdLevel()));
  for (size_t i = 0; i < args.sizes.size(); ++i) {
    const int32_t n = args.sizes[i];
    std::map<int32_t, std::unique_ptr<InputSet>> sets;
    for (const KernelCase& c : kCases) {
      if (!args.WantsAt(c.op, i)) continue;
      auto& set = sets[c.bpp];
      if (!set) set = std::make_unique<InputSet>(n, c.bpp);
      const CurlMathCounts before = CurlMathCountsSoFar();
      const CaseTiming t = TimeCase(c, *set, args.samples);
      // The curl's share of shading points left to the maths library, per
      // million (the span renderer counts them; the plain one of the check
      // does not).
      const CurlMathCounts after = CurlMathCountsSoFar();
      bench::Record("kernel\t" + args.leg + "\t" + c.op + "\t" + std::to_string(c.bpp) + "\t" +
                    bench::Num(t.kernel.medianMs) + "\t" + bench::Num(t.memcpy.medianMs) + "\t" + std::to_string(n));
      if (after.points > before.points)
        bench::Record("library\t" + args.leg + "\t" + c.op + "\t" +
                      bench::Num(1e6 * double(after.library - before.library) / double(after.points - before.points)) +
                      "\t" + std::to_string(n));
    }
  }
  const int32_t n = args.sizes.front();
  if (args.Wants("StreamingCopy")) {
    const size_t bytes = static_cast<size_t>(bench::PackedStride(n, 32)) * static_cast<size_t>(n);
    const bench::StreamingCopy stream(bytes);
    const auto [t, m] = bench::MeasureBeside(args.samples, bench::MemcpyYardstick(bytes), [&] { stream(); });
    bench::Record("stream\t" + args.leg + "\t" + std::to_string(bytes) + "\t" + bench::Num(t.medianMs) + "\t" +
                  bench::Num(m.medianMs));
  }
  // The sweep's ops: three that show growth, or the chosen ones.
  std::vector<const KernelCase*> swept;
  for (const KernelCase& c : kCases)
    if (args.only.empty()
            ? (c.bpp == 32 && (std::string(c.op) == "InvertPicture" || std::string(c.op) == "Rotate30Bilinear" ||
                               std::string(c.op) == "PageCurl"))
            : args.Wants(c.op))
      swept.push_back(&c);
  // Fewer samples at the largest sizes keep the sweep short.
  for (int32_t size : args.sweep) {
    std::map<int32_t, std::unique_ptr<InputSet>> sets;
    const int samples = size >= 8192 ? std::min(args.samples, 3) : args.samples;
    for (const KernelCase* c : swept) {
      auto& set = sets[c->bpp];
      if (!set) set = std::make_unique<InputSet>(size, c->bpp);
      const bench::Timing t = TimeCase(*c, *set, samples).kernel;
      const double ns = t.medianMs * 1e6 / (static_cast<double>(size) * size);
      bench::Record(std::string("growth\t") + args.leg + "\t" + c->op + "\t" + std::to_string(c->bpp) + "\t" +
                    std::to_string(size) + "\t" + bench::Num(ns));
    }
  }
  return 0;
}
