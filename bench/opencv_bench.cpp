// The peer: OpenCV 4 on one thread, for each op it has, on the same seeded
// pictures as bench_kernels. Prints "peer opencv OP BPP MS" records.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_util.h"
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

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::Args::Parse(argc, argv);
  cv::setNumThreads(1);
  const int32_t n = args.size;
  const RotationParams turned = RotatedBounds(n, n, NormaliseAngle(30.0));
  const cv::Size turned_size(turned.width, turned.height);
  const cv::Mat turn = InverseTurn(turned);
  const cv::Scalar back(0x99, 0x66, 0x33, 0);  // the back colour the kernels get
  for (int channels : {4, 3}) {
    const int bpp = channels * 8;
    const cv::Mat src = RandomMat(n, channels, 11), fill = RandomMat(n, channels, 14);
    cv::Mat dst, gray;
    cv::Mat tone(1, 256, CV_8UC1), per_channel(1, 256, CV_8UC(channels));
    for (int i = 0; i < 256; ++i) {
      tone.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i + 40);
      for (int c = 0; c < channels; ++c)
        per_channel.ptr<uint8_t>(0)[i * channels + c] = cv::saturate_cast<uint8_t>(i + 10 * c);
    }
    const auto peer = [&](const char* op, auto&& fn) {
      if (!args.Wants(op)) return;
      const bench::Timing t = bench::Measure(args.samples, fn);
      bench::Record(std::string("peer\topencv\t") + op + "\t" + std::to_string(bpp) + "\t" + bench::Num(t.medianMs));
    };
    const int to_gray = channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY;
    if (channels == 4) {
      peer("FlipVertical", [&] { cv::flip(src, dst, 0); });
      peer("FlipHorizontal", [&] { cv::flip(src, dst, 1); });
      peer("Rotate90", [&] { cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE); });
      peer("Rotate180", [&] { cv::rotate(src, dst, cv::ROTATE_180); });
      peer("Rotate270", [&] { cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE); });
      peer("Rotate30Direct", [&] {
        cv::warpAffine(src, dst, turn, turned_size, cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       back);
      });
      peer("Rotate30Bilinear", [&] {
        cv::warpAffine(src, dst, turn, turned_size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, back);
      });
    }
    peer("InvertPicture", [&] { cv::bitwise_not(src, dst); });
    for (const char* op : {"GrayScaleLuminance", "GrayScaleAverage", "GrayScale342"})
      peer(op, [&] { cv::cvtColor(src, gray, to_gray); });
    peer("Brightness", [&] { cv::LUT(src, tone, dst); });
    peer("Contrast", [&] { cv::LUT(src, tone, dst); });
    peer("ColorFilter", [&] { cv::LUT(src, per_channel, dst); });
    peer("Blend", [&] { cv::addWeighted(src, 0.7, fill, 0.3, 0.0, dst); });
  }
  return 0;
}
