// The bound the curl rows rely on (curl_rows.h): each approximation within
// kCurlMathBound / 1000 of this build's maths library over at least 1e7
// points of its range, the range's ends and the values next to them
// included; the largest difference is printed. Also: the library's acos is
// NaN just beyond [-1, 1], as the rows assume without calling it, every
// width's lanes give the same values, the integer rows' last step gives the
// library's byte wherever it is taken, and each level takes its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/simd_level.h"
#include "pagecurl/curl_rows.h"

namespace {

constexpr int32_t kSpread = 10000000;

// Values of [lo, hi]: kSpread evenly spaced, then each end and its 1000
// neighbours inside, and `extra` points.
std::vector<double> Sample(double lo, double hi, std::initializer_list<double> extra) {
  std::vector<double> x;
  x.reserve(kSpread + 2002 + extra.size());
  for (int32_t i = 0; i < kSpread; ++i) x.push_back(lo + (hi - lo) * (i / double(kSpread - 1)));
  double a = lo, b = hi;
  for (int32_t k = 0; k <= 1000; ++k) {
    x.push_back(a);
    x.push_back(b);
    a = std::nextafter(a, hi);
    b = std::nextafter(b, lo);
  }
  for (double e : extra) x.push_back(e);
  return x;
}

// Adds x's 1000 neighbours on each side.
void AddNeighbours(std::vector<double>& values, double x) {
  double down = x, up = x;
  for (int32_t k = 0; k < 1000; ++k) {
    values.push_back(down = std::nextafter(down, -INFINITY));
    values.push_back(up = std::nextafter(up, INFINITY));
  }
}

struct Function {
  const char* name;
  CurlMathFn CurlRowTable::*approximation;
  double (*library)(double);
  std::vector<double> (*values)();
};

const Function kFunctions[] = {
    {"acos", &CurlRowTable::acos, [](double x) { return std::acos(x); },
     [] {
       std::vector<double> x = Sample(-1, 1, {0.0, -0.0});
       // Evenly spread angles too, which crowd the cosines near -1 and 1.
       for (int32_t i = 0; i < kSpread; ++i) x.push_back(std::cos(kCurlPi * (i / double(kSpread - 1))));
       for (double at : {-0.5, 0.5, 0.0}) AddNeighbours(x, at);
       return x;
     }},
    {"sin", &CurlRowTable::sine, [](double y) { return std::sin(y); },
     [] {
       const double reach = std::sqrt(kSineSquareLimit) * (1 - 1e-15);
       std::vector<double> y = Sample(kCurlHalfPi - reach, kCurlHalfPi + reach, {});
       for (double at : {0.0, kCurlHalfPi, kCurlPi}) AddNeighbours(y, at);
       return y;
     }},
    {"pow 1.5", &CurlRowTable::power1_5, [](double x) { return std::pow(x, 1.5); },
     [] {
       return Sample(0, 1, {1e-300, 4.9e-324, 1e-20, 1e-10, 0.25});
     }},
};

// The ladder's rungs this processor runs.
std::vector<SimdRung<CurlRowTable>> RunnableRungs() {
  std::vector<SimdRung<CurlRowTable>> rungs;
  for (const SimdRung<CurlRowTable>& rung : kCurlRowLadder.rungs)
    if (rung.table && rung.level <= DetectedSimdLevel()) rungs.push_back(rung);
  return rungs;
}

TEST(CurlMath, ApproximationsStayWithinAThousandthOfTheBound) {
  const std::vector<SimdRung<CurlRowTable>> levels = RunnableRungs();
  ASSERT_FALSE(levels.empty());
  for (const Function& fn : kFunctions) {
    const std::vector<double> x = fn.values();
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<double> first(x.size());
    for (size_t l = 0; l < levels.size(); ++l) {
      std::vector<double> y(x.size());
      (levels[l].table().*fn.approximation)(x.data(), y.data(), n);
      double worst = 0, worst_at = 0;
      for (int32_t i = 0; i < n; ++i) {
        const double error = std::fabs(y[i] - fn.library(x[i]));
        if (!(error <= worst)) worst = error, worst_at = x[i];  // a NaN difference counts as worst
      }
      std::printf("%s %s: largest |approximation - library| %.3g at %.17g over %d points (bound / 1000 = %.3g)\n",
                  SimdLevelName(levels[l].level), fn.name, worst, worst_at, n, kCurlMathBound / 1000);
      EXPECT_LE(worst, kCurlMathBound / 1000) << SimdLevelName(levels[l].level) << " " << fn.name << " at " << worst_at;
      if (l == 0) {
        first = y;
      } else {
        int32_t differ = 0;
        for (int32_t i = 0; i < n; ++i) differ += std::memcmp(&first[i], &y[i], sizeof(double)) != 0;
        EXPECT_EQ(differ, 0) << SimdLevelName(levels[l].level) << " " << fn.name << " differs from "
                             << SimdLevelName(levels[0].level);
      }
    }
  }
}

// The rows take a NaN angle for |c| > 1 without asking the library.
TEST(CurlMath, AcosIsNanJustOutsideTheUnitInterval) {
  const double outside[] = {
      std::nextafter(1.0, 2.0), -std::nextafter(1.0, 2.0), 1 + 1e-12, -1 - 1e-12, 2, -2, INFINITY, -INFINITY, NAN};
  const int32_t n = sizeof(outside) / sizeof(outside[0]);
  for (const SimdRung<CurlRowTable>& rung : RunnableRungs()) {
    double y[n];
    rung.table().acos(outside, y, n);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isnan(std::acos(outside[i]))) << outside[i];
      EXPECT_TRUE(std::isnan(y[i])) << SimdLevelName(rung.level) << " " << outside[i];
    }
  }
}

// Where FixedKeep accepts a keep, t + (d * K) >> 24 is the byte the
// library's truncate(t + d * keep) gives, for every pair of bytes: for
// opacities a thousandth apart (some beyond [0, 1]), whose keeps are near
// round; for keeps just below n / 255, whose 255 * keep falls just short of
// n while 255 * K reaches it (byte 255 alone shows it); and, against the
// lowest and highest t, for a seeded sweep of random keeps.
TEST(CurlMath, TheIntegerLastStepGivesTheLibrarysByteWhereItIsTaken) {
  std::vector<uint32_t> every_t(256);
  for (uint32_t t = 0; t < 256; ++t) every_t[t] = t;
  const std::vector<uint32_t> end_ts = {0, 255};
  int32_t accepted = 0, refused = 0;
  // The bytes that differ over d = 0 .. 255 and the given t.
  const auto differing = [&](double keep, const std::vector<uint32_t>& ts) {
    const int32_t k = FixedKeep(keep);
    if (k < 0) {
      ++refused;
      return 0;
    }
    ++accepted;
    EXPECT_TRUE(keep >= 0 && keep <= 1) << keep;
    int32_t differ = 0;
    for (uint32_t t : ts)
      for (uint32_t d = 0; d < 256; ++d)
        differ += TruncateToByte(t + d * keep) != static_cast<uint8_t>(t + ((d * static_cast<uint32_t>(k)) >> 24));
    return differ;
  };
  for (int32_t i = -20; i <= 1020; ++i) EXPECT_EQ(differing(1 - i / 1000.0, every_t), 0) << "opacity " << i / 1000.0;
  for (int32_t n = 1; n < 255; ++n) {
    for (double short_by : {1e-7, 3e-9, 1e-11}) {
      const double keep = (n - short_by) / 255;
      EXPECT_EQ(differing(keep, every_t), 0) << "keep " << keep << " (n " << n << ")";
    }
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int32_t i = 0; i < 300000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double keep = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    EXPECT_EQ(differing(keep, end_ts), 0) << "keep " << keep;
  }
  EXPECT_GE(FixedKeep(0.25), 0);     // the default opacity, 0.75
  EXPECT_LT(FixedKeep(1 - 0.3), 0);  // 90 * (1 - 0.3) falls just short of 63
  std::printf("last step in integers for %d keeps, in doubles for %d\n", accepted, refused);
}

// Each width's cosines against the reference's (PointCosine) over frames
// from 1 to 65535 pixels a side, every point of many rows and the points
// beside each row's diagonal crossing, where 1 - c is smallest and the
// estimate's effect on the angle largest: within kCosineEstimateError, and
// the library's angles of the two within kCosineAngleError. Counts the
// points whose 1 - |c| lies within 2^-20 of the end of the estimate's range
// (the tightest), which must be there.
TEST(CurlMath, EstimatedCosinesGiveTheReferencesAnglesWithinTheirBound) {
  uint64_t state = 12345;
  const auto next = [&](uint32_t range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int32_t>((state >> 33) % range);
  };
  for (const SimdRung<CurlRowTable>& rung : RunnableRungs()) {
    double worst_cosine = 0, worst_angle = 0;
    int64_t points = 0, tight = 0;
    alignas(64) double cosine[kCurlRowPoints];
    for (int32_t frame = 0; frame < 3000; ++frame) {
      const int32_t w = 1 + next(frame % 3 == 0 ? 65535 : 4096), h = 1 + next(frame % 5 == 0 ? 65535 : 4096);
      const double norm_v = std::sqrt(double(h) * h + double(w) * w);
      const CurlPassMath m = MakeCurlPassMath(w, norm_v, 1, 1, CurlOptions{});
      for (int32_t row = 0; row < 8; ++row) {
        const int32_t v = next(h);
        const double dv = v - h;
        CurlRowPoints p{};
        p.heightTerm = (-double(h)) * dv;
        p.dv2 = dv * dv;
        // The row's diagonal crossing, u - W = dv * W / H, and around it; or anywhere.
        const int32_t crossing = w + static_cast<int32_t>(std::floor(dv * w / h));
        const int32_t u0 = row % 2 ? crossing - next(kCurlRowPoints) : next(w);
        p.n = 1 + next(kCurlRowPoints);
        if (u0 < 0 || u0 + p.n > w) continue;
        p.du0 = u0 - w;
        rung.table().cosines(m, p, cosine);
        for (int32_t i = 0; i < p.n; ++i) {
          const double c = PointCosine(m, p, i);
          const double angle = std::fabs(std::acos(cosine[i]) - std::acos(c));
          worst_cosine = std::max(worst_cosine, std::fabs(cosine[i] - c));
          if (!(angle <= worst_angle)) worst_angle = angle;  // a NaN counts as worst
          const double gap = 1 - std::fabs(c);
          tight += gap >= 1 - kCosineEstimateEnd && gap < 1.0 / (1 << 20);
          ++points;
        }
      }
    }
    std::printf("%s cosines: largest difference %.3g, of the angle %.3g, over %lld points (%lld tight)\n",
                SimdLevelName(rung.level), worst_cosine, worst_angle, static_cast<long long>(points),
                static_cast<long long>(tight));
    EXPECT_LE(worst_cosine, kCosineEstimateError) << SimdLevelName(rung.level);
    EXPECT_LE(worst_angle, kCosineAngleError) << SimdLevelName(rung.level);
    EXPECT_GT(tight, 1000) << SimdLevelName(rung.level);
  }
}

// Each rung's level takes its rows; the reference level takes the
// library's, with no approximations, and never a vector row's by accident.
TEST(CurlMath, LevelsChooseTheirRows) {
  for (const SimdRung<CurlRowTable>& rung : RunnableRungs()) {
    CapSimdLevel(rung.level);
    EXPECT_EQ(&ActiveCurlRowTable(), &rung.table()) << SimdLevelName(rung.level);
    EXPECT_NE(rung.table().acos, nullptr) << SimdLevelName(rung.level);
  }
  CapSimdLevel(SimdLevel::kReference);
  const CurlRowTable& reference = ActiveCurlRowTable();
  EXPECT_EQ(reference.shade, &ShadeRowByLibrary);
  EXPECT_EQ(reference.curlBack, &CurlBackRowByLibrary);
  EXPECT_EQ(reference.acos, nullptr);
  CapSimdLevel(SimdLevel::kAvx512);
}

}  // namespace
