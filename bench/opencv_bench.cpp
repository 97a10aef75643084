// The peer: OpenCV 4 on one thread, for each op it has, on the same seeded
// pictures as bench_kernels. Each peer's result is compared with our kernel's
// on the same input before it is timed, and the record says how many bytes
// differ and how much of our result it writes, so a peer that does less or
// computes other bytes is named as such. Prints
// "peer opencv OP BPP MS CALL DIFFER WRITES MEMCPY_MS" records (bench_util.h).
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_util.h"
#include "effects/effect_kernels.h"
#include "rotation/flip_rotate_kernels.h"

namespace {

// A seeded picture as an OpenCV matrix (continuous rows, no padding).
cv::Mat RandomMat(int32_t size, int channels, uint64_t seed) {
  bench::Plane p(size, size, channels * 8);
  bench::FillRandom(p, seed);
  cv::Mat m(size, size, CV_8UC(channels));
  for (int32_t r = 0; r < size; ++r) std::memcpy(m.ptr(r), p.data() + r * p.stride, size_t(size) * channels);
  return m;
}

// The inverse mapping of our samplers as an affine map from result to
// source: sx = X*c + Y*s, sy = Y*c - X*s with X = x + minX, Y = y + minY.
cv::Mat InverseTurn(const RotationParams& p) {
  const double c = p.cosA, s = p.sinA;
  return (cv::Mat_<double>(2, 3) << c, s, p.minX * c + p.minY * s, -s, c, p.minY * c - p.minX * s);
}

constexpr uint32_t kBackColor = 0x00336699;  // the back colour the kernels get

// Our result of one op, as bench_kernels calls it, and how many of its
// channels are the op's own: the tone effects and the blend keep the
// result's fourth byte as the host made it, so only bytes 0-2 are compared.
struct Ours {
  cv::Mat result;
  int opChannels;
};

template <class Op>
Ours OurEffect(const cv::Mat& src, const Op& op) {
  cv::Mat dst = cv::Mat::zeros(src.size(), src.type());
  const int b = src.channels();
  EffectWalk(src.data, src.step, dst.data, dst.step, src.cols, src.rows, b, b, op, {});
  return {dst, 3};
}

Ours OurResult(const std::string& op, const cv::Mat& src, const cv::Mat& fill) {
  const int32_t w = src.cols, h = src.rows;
  const auto whole = [&](void (*kernel)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, ProgressSink),
                         cv::Size size) {
    cv::Mat dst = cv::Mat::zeros(size, src.type());
    kernel(src.data, src.step, dst.data, dst.step, w, h, {});
    return Ours{dst, 4};
  };
  const RotationParams turned = RotatedBounds(w, h, NormaliseAngle(30.0));
  const auto sampled = [&](auto kernel) {
    cv::Mat dst = cv::Mat::zeros(turned.height, turned.width, src.type());
    kernel(src.data, src.step, dst.data, dst.step, w, h, turned, kBackColor, {});
    return Ours{dst, 4};
  };
  if (op == "FlipVertical") return whole(ReverseRowOrder, src.size());
  if (op == "FlipHorizontal") return whole(MirrorRows32, src.size());
  if (op == "Rotate90") return whole(CopyRotated90Rows, {h, w});
  if (op == "Rotate180") return whole(CopyRotated180Rows, src.size());
  if (op == "Rotate270") return whole(CopyRotated270Rows, {h, w});
  if (op == "Rotate30Direct") return sampled(RotateDirectRows);
  if (op == "Rotate30Bilinear") return sampled(RotateBilinearRows);
  if (op == "InvertPicture") return OurEffect(src, Invert{});
  if (op == "GrayScaleLuminance") return OurEffect(src, GrayLuminance{});
  if (op == "GrayScaleAverage") return OurEffect(src, GrayAverage{});
  if (op == "GrayScale342") return OurEffect(src, GrayWeighted342{});
  if (op == "Brightness") return OurEffect(src, ::Brightness{40});
  if (op == "Contrast") return OurEffect(src, ::Contrast{30});
  if (op == "ColorFilter") return OurEffect(src, ::ColorFilter{30, -20, 10});
  if (op == "Blend") {
    cv::Mat dst = cv::Mat::zeros(src.size(), src.type());
    BlendRows(src.data, src.step, dst.data, dst.step, fill.data, fill.step, src.channels(), {0, w, 0, 0, h, 0},
              BlendWeightsFor(0.3), BlendMask{}, {});
    return {dst, 3};
  }
  std::fprintf(stderr, "no kernel for %s\n", op.c_str());
  std::exit(1);
}

// The share of compared bytes in which the peer's result differs from ours:
// the op's channels of each pixel, or, for a one-channel peer, its channel
// against our byte 0. A result of another size differs everywhere.
double DifferingShare(const Ours& ours, const cv::Mat& peer) {
  if (peer.size() != ours.result.size()) return 1;
  const int ch = ours.result.channels(), peer_ch = peer.channels();
  const int compared = peer_ch == 1 ? 1 : ours.opChannels;
  size_t differ = 0;
  for (int r = 0; r < peer.rows; ++r) {
    const uint8_t* a = ours.result.ptr(r);
    const uint8_t* b = peer.ptr(r);
    for (int x = 0; x < peer.cols; ++x)
      for (int c = 0; c < compared; ++c) differ += a[x * ch + c] != b[x * peer_ch + c];
  }
  return static_cast<double>(differ) / (static_cast<double>(peer.total()) * compared);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::Args::Parse(argc, argv);
  cv::setNumThreads(1);
  for (size_t size_index = 0; size_index < args.sizes.size(); ++size_index) {
    const int32_t n = args.sizes[size_index];
    const RotationParams turned = RotatedBounds(n, n, NormaliseAngle(30.0));
    const cv::Size turned_size(turned.width, turned.height);
    const cv::Mat turn = InverseTurn(turned);
    const cv::Scalar back(kBackColor & 0xFF, (kBackColor >> 8) & 0xFF, (kBackColor >> 16) & 0xFF, 0);
    for (int channels : {4, 3}) {
      const int bpp = channels * 8;
      const cv::Mat src = RandomMat(n, channels, 11), fill = RandomMat(n, channels, 14);
      // memcpy of the source's bytes beside each peer, as beside our kernels,
      // so the two programs are compared through their ratios to it.
      const bench::MemcpyYardstick yard(src.total() * src.elemSize());
      cv::Mat dst, gray;
      // The tone ops' bytes as tables: any per-byte map is a table lookup.
      const ::Contrast contrast{30};
      const int filter_add[4] = {10, -20, 30, 0};
      cv::Mat contrast_table(1, 256, CV_8UC1), brightness_table(1, 256, CV_8UC1),
          filter_table(1, 256, CV_8UC(channels));
      for (int i = 0; i < 256; ++i) {
        contrast_table.at<uint8_t>(i) = contrast.Channel(static_cast<uint8_t>(i));
        brightness_table.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i + 40);
        for (int c = 0; c < channels; ++c)
          filter_table.ptr<uint8_t>(0)[i * channels + c] = cv::saturate_cast<uint8_t>(i + filter_add[c]);
      }
      // Each op's peers: bench_report sets the fastest that gives our bytes
      // beside ours, or else the first, the complete one. call names what is
      // timed.
      std::map<std::string, Ours> ours;
      const auto peer = [&](const char* op, const char* call, auto&& fn) {
        if (!args.WantsAt(op, size_index)) return;
        auto it = ours.find(op);
        if (it == ours.end()) it = ours.emplace(op, OurResult(op, src, fill)).first;
        dst.release();
        fn();
        const cv::Mat& out = dst;
        const double differ = DifferingShare(it->second, out);
        const double writes = static_cast<double>(out.total() * out.elemSize()) /
                              (it->second.result.total() * it->second.result.elemSize());
        const auto [t, m] = bench::MeasureBeside(args.samples, yard, fn);
        bench::Record(std::string("peer\topencv\t") + op + "\t" + std::to_string(bpp) + "\t" + bench::Num(t.medianMs) +
                      "\t" + call + "\t" + bench::Num(differ) + "\t" + bench::Num(writes) + "\t" +
                      bench::Num(m.medianMs) + "\t" + std::to_string(n));
      };
      const int to_gray = channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY;
      const int from_gray = channels == 4 ? cv::COLOR_GRAY2BGRA : cv::COLOR_GRAY2BGR;
      if (channels == 4) {
        peer("FlipVertical", "cv::flip", [&] { cv::flip(src, dst, 0); });
        peer("FlipHorizontal", "cv::flip", [&] { cv::flip(src, dst, 1); });
        peer("Rotate90", "cv::rotate", [&] { cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE); });
        peer("Rotate180", "cv::rotate", [&] { cv::rotate(src, dst, cv::ROTATE_180); });
        peer("Rotate270", "cv::rotate", [&] { cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE); });
        peer("Rotate30Direct", "cv::warpAffine nearest", [&] {
          cv::warpAffine(src, dst, turn, turned_size, cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                         back);
        });
        peer("Rotate30Bilinear", "cv::warpAffine linear", [&] {
          cv::warpAffine(src, dst, turn, turned_size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                         back);
        });
      }
      peer("InvertPicture", "cv::bitwise_not", [&] { cv::bitwise_not(src, dst); });
      for (const char* op : {"GrayScaleLuminance", "GrayScaleAverage", "GrayScale342"}) {
        peer(op, "cv::cvtColor to gray and back", [&] {
          cv::cvtColor(src, gray, to_gray);
          cv::cvtColor(gray, dst, from_gray);
        });
        peer(op, "cv::cvtColor to one channel", [&] { cv::cvtColor(src, dst, to_gray); });
      }
      peer("Brightness", "cv::add(Scalar)", [&] { cv::add(src, cv::Scalar(40, 40, 40, 0), dst); });
      peer("Brightness", "cv::LUT", [&] { cv::LUT(src, brightness_table, dst); });
      peer("ColorFilter", "cv::add(Scalar)", [&] { cv::add(src, cv::Scalar(10, -20, 30, 0), dst); });
      // A negative part of the scalar sends cv::add to a wider working type;
      // added and subtracted apart, each channel still sees one saturating step.
      peer("ColorFilter", "cv::add then cv::subtract (Scalar)", [&] {
        cv::add(src, cv::Scalar(10, 0, 30, 0), dst);
        cv::subtract(dst, cv::Scalar(0, 20, 0, 0), dst);
      });
      peer("ColorFilter", "cv::LUT", [&] { cv::LUT(src, filter_table, dst); });
      peer("Contrast", "cv::LUT", [&] { cv::LUT(src, contrast_table, dst); });
      peer("Blend", "cv::addWeighted(179/256, 76/256, -255/512)",
           [&] { cv::addWeighted(src, 179 / 256.0, fill, 76 / 256.0, -255 / 512.0, dst); });
      peer("Blend", "cv::addWeighted(0.7, 0.3)", [&] { cv::addWeighted(src, 0.7, fill, 0.3, 0.0, dst); });
    }
  }
  return 0;
}
