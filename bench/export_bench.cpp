// Times each method through the real export, loaded into the simulated host
// in its bench mode: freed picture storage is recycled, so a large newPicture
// costs no page faults, and the host times its own services. The verifier
// runs after every call. Prints "export" records (call time and the host's
// share of it) and the "call1x1" record.
#include <functional>

#include "bench/bench_util.h"
#include "host/sim_host.h"
#include "pagecurl/page_turn.h"
#include "tests/support/method_types.h"

namespace {

simhost::Host& H() { return simhost::TheHost(); }

// The pictures a call reads, made by the host at one size and depth.
struct HostInputs {
  HostObject src = nullptr, colorMask = nullptr, bitMask = nullptr, fill = nullptr, origin = nullptr;
};

HostObject RandomPicture(int32_t width, int32_t height, int32_t depth, uint64_t seed) {
  HostObject pic = H().MakePicture(width, height, depth);
  const simhost::PictureInfo info = H().Info(pic);
  bench::Plane p(width, height, depth);
  bench::FillRandom(p, seed);
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(H().Row(pic, r), p.data() + r * p.stride, static_cast<size_t>(std::min(p.stride, info.stride)));
  return pic;
}

HostInputs MakeInputs(int32_t size, int32_t depth) {
  HostInputs in;
  in.src = RandomPicture(size, size, depth, 11);
  if (depth != 1) {
    in.colorMask = RandomPicture(size, size, depth, 12);
    in.bitMask = RandomPicture(size, size, 1, 13);
    in.fill = RandomPicture(size, size, depth, 14);
  }
  in.origin = H().MakePoint(0, 0);
  return in;
}

void ReleaseInputs(const HostInputs& in) {
  for (HostObject o : {in.src, in.colorMask, in.bitMask, in.fill, in.origin})
    if (o) H().Release(o);
}

template <class Fn>
Fn Method(const char* name) {
  Fn fn = H().MethodAs<Fn>(name);
  if (!fn) {
    std::fprintf(stderr, "no method %s registered\n", name);
    std::exit(1);
  }
  return fn;
}

// One call of a method on prepared pictures; progress is nil throughout.
struct ExportCase {
  const char* op;
  std::vector<int32_t> depths;
  std::function<HostObject(const HostInputs&)> call;
};

// The methods are looked up once, before any timing.
std::vector<ExportCase> Cases() {
  const FlipFn flip_v = Method<FlipFn>("FlipVertical"), flip_h = Method<FlipFn>("FlipHorizontal");
  const RotateFn rotate = Method<RotateFn>("RotatePicture");
  const InvertFn invert = Method<InvertFn>("InvertPicture");
  const ColorFilterFn filter = Method<ColorFilterFn>("ColorFilter");
  const BlendFn blend = Method<BlendFn>("Blend");
  const PageCurlFn curl = Method<PageCurlFn>("PageCurl");
  // Params that ask only for a horizontal frame; the host keeps the instance
  // to the end of the process.
  const auto init =
      reinterpret_cast<InitParamsFn>(const_cast<void*>(H().FindClassMethod("PageCurlParams", "PageCurlParams")));
  HostObject horizontal = H().MakeInstance("PageCurlParams");
  init(horizontal, 0.75, 1, nullptr, nullptr);
  const auto turn = [rotate](double angle, HostInteger method) {
    return [=](const HostInputs& in) { return rotate(in.src, angle, 0x336699, method, nullptr); };
  };
  const auto tone = [](const char* name, HostInteger value, bool masked) {
    const ValueEffectFn fn = Method<ValueEffectFn>(name);
    return [=](const HostInputs& in) { return fn(in.src, value, masked ? in.colorMask : nullptr, nullptr); };
  };
  const std::vector<int32_t> color{32, 24};
  std::vector<ExportCase> cases = {
      {"FlipVertical", {32}, [=](const HostInputs& in) { return flip_v(in.src, nullptr); }},
      {"FlipHorizontal", {32}, [=](const HostInputs& in) { return flip_h(in.src, nullptr); }},
      {"FlipHorizontal1", {1}, [=](const HostInputs& in) { return flip_h(in.src, nullptr); }},
      {"Rotate90", {32}, turn(90, 0)},
      {"Rotate180", {32}, turn(180, 0)},
      {"Rotate270", {32}, turn(270, 0)},
      {"Rotate30Direct", {32}, turn(30, 0)},
      {"Rotate30Bilinear", {32}, turn(30, 1)},
      {"InvertPicture", color, [=](const HostInputs& in) { return invert(in.src, nullptr, nullptr); }},
      {"InvertPicture+mask", color, [=](const HostInputs& in) { return invert(in.src, in.bitMask, nullptr); }},
      {"GrayScaleLuminance", color, tone("GrayScale", 0, false)},
      {"GrayScaleLuminance+mask", color, tone("GrayScale", 0, true)},
      {"GrayScaleAverage", color, tone("GrayScale", 2, false)},
      {"GrayScaleAverage+mask", color, tone("GrayScale", 2, true)},
      {"GrayScale342", color, tone("GrayScale", 3, false)},
      {"GrayScale342+mask", color, tone("GrayScale", 3, true)},
      {"Brightness", color, tone("Brightness", 40, false)},
      {"Brightness+mask", color, tone("Brightness", 40, true)},
      {"Contrast", color, tone("Contrast", 30, false)},
      {"Contrast+mask", color, tone("Contrast", 30, true)},
      {"ColorFilter", color, [=](const HostInputs& in) { return filter(in.src, 30, -20, 10, nullptr, nullptr); }},
      {"ColorFilter+mask", color,
       [=](const HostInputs& in) { return filter(in.src, 30, -20, 10, in.colorMask, nullptr); }},
      {"Blend", color,
       [=](const HostInputs& in) { return blend(in.src, in.fill, 0.3, nullptr, in.origin, nullptr, nullptr); }},
      {"PageCurl", {32}, [=](const HostInputs& in) { return curl(in.src, 1, nullptr); }},
      {"PageCurlHorizontal", {32}, [=](const HostInputs& in) { return curl(in.src, 1, horizontal); }},
  };
  return cases;
}

// One call under the verifier: its time, the host's share of it, in ms, and
// the ledger entries it made (about one per service call).
struct CallTime {
  double callMs, hostMs;
  size_t events;
};
CallTime TimedCall(const char* op, const std::function<HostObject(const HostInputs&)>& call, const HostInputs& in) {
  H().BeginCall();
  const size_t ledger0 = H().Ledger().size();
  const double host0 = H().ServiceMilliseconds();
  const double t0 = bench::NowMs();
  HostObject result = call(in);
  const double t1 = bench::NowMs();
  const double host1 = H().ServiceMilliseconds();
  const size_t events = H().Ledger().size() - ledger0;
  const std::string problems = H().EndCall(result);
  if (!result || !problems.empty()) {
    std::fprintf(stderr, "%s through the export: %s\n%s", op, result ? "verifier failed" : "returned nil",
                 problems.c_str());
    std::exit(1);
  }
  if (result != in.src) H().Release(result);
  return {t1 - t0, host1 - host0, events};
}

// A page turn as an application runs it: one PageCurlParams per frame, its
// selection grown from the lifted side (the top-right corner), and PageCurl
// called on the same picture frame after frame. The params are made before
// the clock starts; each sample is the whole turn, beside memcpy of one
// frame's bytes. Prints a "turn" record with the time per frame and the
// host's share of it.
void TimePageTurn(const bench::Args& args) {
  const int32_t w = args.turnWidth, h = args.turnHeight, frames = args.turnFrames, corner = 1;
  const PageCurlFn curl = Method<PageCurlFn>("PageCurl");
  const auto init =
      reinterpret_cast<InitParamsFn>(const_cast<void*>(H().FindClassMethod("PageCurlParams", "PageCurlParams")));
  HostInputs in;
  in.src = RandomPicture(w, h, 32, 11);
  std::vector<HostObject> params;
  for (int32_t k = 1; k <= frames; ++k) {
    const CurlSelection s = PageTurnSelection(w, h, corner, false, k, frames);
    HostObject rect = H().MakeRect(s.left, s.top, s.right, s.bottom);
    HostObject p = H().MakeInstance("PageCurlParams");
    init(p, 0.75, 0, rect, nullptr);
    H().Release(rect);  // the params hold their own reference
    params.push_back(p);
  }
  const auto frame_call = [&](HostObject p) {
    return [=](const HostInputs& pictures) { return curl(pictures.src, corner, p); };
  };
  const simhost::PictureInfo info = H().Info(in.src);
  const bench::MemcpyYardstick yard(static_cast<size_t>(info.stride) * static_cast<size_t>(info.height));
  auto copy = [&] { yard(); };
  bench::Sampler copies(copy);
  for (HostObject p : params) TimedCall("PageTurn", frame_call(p), in);  // warm-up
  std::vector<double> per_frame, host_per_frame;
  for (int s = 0; s < args.samples; ++s) {
    copies.Sample(copy);
    double ms = 0, host_ms = 0;
    for (HostObject p : params) {
      const CallTime t = TimedCall("PageTurn", frame_call(p), in);
      ms += t.callMs;
      host_ms += t.hostMs;
    }
    per_frame.push_back(ms / frames);
    host_per_frame.push_back(host_ms / frames);
  }
  for (HostObject p : params) H().Release(p);
  ReleaseInputs(in);
  bench::Record("turn\t" + args.leg + "\texport\t" + std::to_string(frames) + "\t" + std::to_string(w) + "\t" +
                std::to_string(h) + "\t" + bench::Num(bench::Median(per_frame)) + "\t" +
                bench::Num(copies.Result().medianMs) + "\t" + bench::Num(bench::Median(host_per_frame)));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::Args::Parse(argc, argv);
  simhost::Settings settings;
  settings.recycleStorage = true;
  settings.timeServices = true;
  H().Reset(settings);
  for (const char* plugin : {"Swivane", "Huemark", "Foldwick"}) {
    std::string error;
    if (!H().LoadPlugin(plugin, &error)) {
      std::fprintf(stderr, "cannot load %s: %s\n", plugin, error.c_str());
      return 1;
    }
  }
  const std::vector<ExportCase> cases = Cases();
  // Whether case c is timed at the i-th size and this depth.
  const auto timed = [&](const ExportCase& c, size_t i, int32_t depth) {
    return args.WantsAt(c.op, i) && std::find(c.depths.begin(), c.depths.end(), depth) != c.depths.end();
  };
  for (size_t i = 0; i < args.sizes.size(); ++i) {
    for (int32_t depth : {32, 24, 1}) {
      if (std::none_of(cases.begin(), cases.end(), [&](const ExportCase& c) { return timed(c, i, depth); })) continue;
      const HostInputs in = MakeInputs(args.sizes[i], depth);
      const simhost::PictureInfo info = H().Info(in.src);
      const bench::MemcpyYardstick yard(static_cast<size_t>(info.stride) * static_cast<size_t>(info.height));
      for (const ExportCase& c : cases) {
        if (!timed(c, i, depth)) continue;
        TimedCall(c.op, c.call, in);  // warm-up: the storage to recycle exists from here on
        std::vector<double> call, host;
        auto copy = [&] { yard(); };
        bench::Sampler copies(copy);
        for (int s = 0; s < args.samples; ++s) {
          copies.Sample(copy);
          const CallTime t = TimedCall(c.op, c.call, in);
          call.push_back(t.callMs);
          host.push_back(t.hostMs);
        }
        bench::Record(std::string("export\t") + args.leg + "\t" + c.op + "\t" + std::to_string(depth) + "\t" +
                      bench::Num(bench::Median(call)) + "\t" + bench::Num(copies.Result().medianMs) + "\t" +
                      bench::Num(bench::Median(host)) + "\t" + std::to_string(args.sizes[i]));
      }
      ReleaseInputs(in);
    }
  }
  if (args.Wants("PageTurn")) TimePageTurn(args);
  // The fixed cost: a flip of a 1 x 1 picture, the host's services taken out.
  // Each service's timer reads the clock twice, and about one reading's cost
  // per service lands outside the host's share; that is taken out too.
  const double clock_ms = bench::Measure(args.samples, [] { bench::NowMs(); }).medianMs;
  const HostInputs one = MakeInputs(1, 32);
  const FlipFn flip_v = Method<FlipFn>("FlipVertical");
  const auto flip = [flip_v](const HostInputs& in) { return flip_v(in.src, nullptr); };
  std::vector<double> own, host;
  for (int s = 0; s < std::max(args.samples, 5); ++s) {
    double call_ms = 0, host_ms = 0;
    constexpr int k_calls = 2000;
    for (int k = 0; k < k_calls; ++k) {
      const CallTime t = TimedCall("FlipVertical", flip, one);
      call_ms += t.callMs - static_cast<double>(t.events + 1) * clock_ms;
      host_ms += t.hostMs;
    }
    own.push_back((call_ms - host_ms) * 1000 / k_calls);
    host.push_back(host_ms * 1000 / k_calls);
  }
  ReleaseInputs(one);
  bench::Record("call1x1\t" + args.leg + "\t" + bench::Num(bench::Median(own)) + "\t" +
                bench::Num(bench::Median(host)));
  return 0;
}
