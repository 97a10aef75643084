// The curl rows' lane maths, written once for every width: the approximate
// acos, sine and power, the cosine loop, the ends of the shade factors and
// profiles, and the bound test's hooks (curl_rows.h says why these ends
// give the library's bytes). Each vector row file (curl_rows_sse2.cpp,
// _avx2.cpp, _avx512.cpp) includes it inside its own unnamed namespace,
// after its lane type, and so compiles it for its own target. The lane type
// is, per width:
//   Doubles, Mask      the double lanes and a lane mask (__mmask8 at AVX-512)
//   kLanes             how many doubles
//   Int32s             kLanes 32-bit integers
//   HPT_CURL_TARGET    the width's target attribute (none at SSE2)
//   HPT_CURL_LANE_FN   that target, always inlined: no vector value crosses
//                      a call, which the 32-bit build's 4-byte entry stack
//                      could not align
//   Set Zero Iota Load Store LoadFirst StoreFirst LoadUnaligned StoreUnaligned
//   Add Sub Mul Div Sqrt And AndNot Xor Select ZeroWhere
//   Greater Less LessEqual GreaterEqual Equal Unordered Both AllOf
//   TruncateToInt32s AddOne StoreInt32s
//   HPT_CURL_ESTIMATED_COSINES, ReciprocalSqrtEstimate   where the width
//                      has an estimate of 1 / sqrt within 2^-14 (AVX-512)
// Every arithmetic step is one IEEE operation per lane, in the order
// written here, with no fused multiply-add: every width gives the same
// values, but for the estimated cosines (RowCosines). Not a header of its own: no include guard, it names no width, and
// its includer brings <limits> and pagecurl/curl_rows.h before the namespace.

// c[k] + c[k + 1] * x.
HPT_CURL_LANE_FN Doubles Pair(const double* c, int k, Doubles x) { return Add(Set(c[k]), Mul(Set(c[k + 1]), x)); }

// P(z) of kAsinCoefficients in Estrin's order: pairs, then pairs of pairs by
// z^2 and z^4, so the chain is three steps deep rather than seven (the
// latency of one long Horner chain was the cost).
HPT_CURL_LANE_FN Doubles AsinPolynomial(Doubles z) {
  const double* c = kAsinCoefficients;
  const Doubles z2 = Mul(z, z);
  const Doubles z4 = Mul(z2, z2);
  const Doubles q0 = Add(Pair(c, 0, z), Mul(Pair(c, 2, z), z2));
  const Doubles q1 = Add(Pair(c, 4, z), Mul(Pair(c, 6, z), z2));
  return Add(q0, Mul(q1, z4));
}

// The planted error of a test build; x + 0 is not x for -0, so the compiler
// would keep an add of no error.
HPT_CURL_LANE_FN Doubles WithPlantedError(Doubles angle) {
  if constexpr (kPlantedAngleError != 0) return Add(angle, Set(kPlantedAngleError));
  return angle;
}

// acos by asin on [0, 0.5]: pi / 2 - asin(x) for |x| <= 0.5, and above
// 2 asin(sqrt((1 - |x|) / 2)), from pi for negative x. 1 - |x| is exact
// there. NaN for |x| > 1 (the square root of a negative) and for NaN.
HPT_CURL_LANE_FN Doubles AcosLanes(Doubles x) {
  const Doubles sign = Set(-0.0);
  const Doubles ax = AndNot(sign, x);
  const Mask big = Greater(ax, Set(0.5));
  const Doubles z_big = Mul(Sub(Set(1.0), ax), Set(0.5));
  const Doubles z = Select(big, z_big, Mul(x, x));
  const Doubles s = Select(big, Sqrt(z_big), ax);
  const Doubles p = AsinPolynomial(z);
  const Doubles asin = Add(s, Mul(Mul(s, z), p));
  const Doubles small_result = Sub(Set(kCurlHalfPi), Xor(asin, And(x, sign)));
  const Doubles twice = Add(asin, asin);
  const Doubles big_result = Select(Less(x, Zero()), Sub(Set(kCurlPi), twice), twice);
  return WithPlantedError(Select(big, big_result, small_result));
}

// acos of x in (0.5, 1), the common case in the curl: AcosLanes' own steps
// there, so the same values, without its other branch and sign.
HPT_CURL_LANE_FN Doubles AcosOfLarge(Doubles x) {
  const Doubles z = Mul(Sub(Set(1.0), x), Set(0.5));
  const Doubles s = Sqrt(z);
  const Doubles asin = Add(s, Mul(Mul(s, z), AsinPolynomial(z)));
  return WithPlantedError(Add(asin, asin));
}

// Whether every cosine lies in (0.5, 1).
HPT_CURL_LANE_FN bool AllLarge(Doubles c) { return AllOf(Both(Greater(c, Set(0.5)), Less(c, Set(1.0)))); }

// w * w for the sine of y, w = y - pi / 2.
HPT_CURL_LANE_FN Doubles SineSquare(Doubles y) {
  const Doubles w = Sub(y, Set(kCurlHalfPi));
  return Mul(w, w);
}

// sin(y) = C(w * w) of q = w * w, in Estrin's order.
HPT_CURL_LANE_FN Doubles SineOfSquare(Doubles q) {
  const double* c = kCosineCoefficients;
  const Doubles q2 = Mul(q, q);
  const Doubles q4 = Mul(q2, q2);
  const Doubles low = Add(Pair(c, 0, q), Mul(Pair(c, 2, q), q2));
  const Doubles high = Add(Pair(c, 4, q), Mul(Set(c[6]), q2));
  return Add(low, Mul(high, q4));
}

HPT_CURL_LANE_FN Doubles Power1_5(Doubles x) { return Mul(x, Sqrt(x)); }

#ifdef HPT_CURL_ESTIMATED_COSINES
// num / sqrt(x) / normV by the estimate of 1 / sqrt(x) and two Newton steps
// (curl_rows.h bounds it: within kCosineEstimateError of the reference's).
HPT_CURL_LANE_FN Doubles EstimatedCosines(const CurlPassMath& m, Doubles num, Doubles x) {
  const Doubles half_x = Mul(x, Set(0.5));
  const Doubles three_halves = Set(1.5);
  Doubles r = ReciprocalSqrtEstimate(x);
  r = Mul(r, Sub(three_halves, Mul(half_x, Mul(r, r))));
  r = Mul(r, Sub(three_halves, Mul(half_x, Mul(r, r))));
  return Mul(Mul(num, r), Set(m.inverseNormV));
}
#endif

// The cosines of a row's points (up to the next whole group), in exactly the
// operations of PointCosine: the vector products, sums, roots and quotients
// round as the scalar ones. The du are whole numbers, so their sums are exact.
// A width with an estimate of 1 / sqrt takes the estimated cosines for a
// group whose every |c'| lies below kCosineEstimateEnd (NaN does not).
HPT_CURL_LANE_FN void RowCosines(const CurlPassMath& m, const CurlRowPoints& p, double* cosine) {
  Doubles du = Add(Set(p.du0), Iota());
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const Doubles num = Add(Set(p.heightTerm), Mul(Set(m.minusW), du));
    const Doubles x = Add(Set(p.dv2), Mul(du, du));
#ifdef HPT_CURL_ESTIMATED_COSINES
    const Doubles c = EstimatedCosines(m, num, x);
    if (AllOf(Less(AndNot(Set(-0.0), c), Set(kCosineEstimateEnd)))) {
      Store(cosine + i, c);
    } else {
      Store(cosine + i, Div(num, Mul(Sqrt(x), Set(m.normV))));
    }
#else
    Store(cosine + i, Div(num, Mul(Sqrt(x), Set(m.normV))));
#endif
    du = Add(du, Set(kLanes));
  }
}
HPT_CURL_TARGET void CosinesOf(const CurlPassMath& m, const CurlRowPoints& p, double* cosine) {
  RowCosines(m, p, cosine);
}

// The ends of a group's shade factors or profiles.
struct LaneEnds {
  Doubles low, high;
};

// The lanes on the diagonal (cosine exactly 1), where both ends take the
// library's own values; none where those are not finite (nothing equals NaN).
HPT_CURL_LANE_FN Mask Diagonal(const CurlPassMath& m, Doubles c) {
  return Equal(c, m.diagonalExact ? Set(1.0) : Set(std::numeric_limits<double>::quiet_NaN()));
}
// The lanes whose angle is NaN (|c| > 1, NaN in every library too).
HPT_CURL_LANE_FN Mask Unshaded(Doubles alpha) { return Unordered(alpha, alpha); }

// The shade factors' ends of angles alpha of cosines c: low from the upper
// end of the angle, high from the lower. On the diagonal both are the
// library's factor; where the angle is NaN, 1: the source bytes, which the
// library's NaN gives (shading leaves the point unshaded; the curl back does
// not shade it). Large: every c in (0.5, 1), neither case.
template <bool Large>
HPT_CURL_LANE_FN LaneEnds ShadeEnds(const CurlPassMath& m, Doubles c, Doubles alpha) {
  const Doubles e = Set(kCurlMathBound);
  const Doubles one = Set(1.0);
  const Doubles inverse = Set(m.inverseReference);
  LaneEnds f{Sub(one, Mul(Add(alpha, e), inverse)), Sub(one, Mul(Sub(alpha, e), inverse))};
  if (!Large) {
    const Mask diagonal = Diagonal(m, c), unshaded = Unshaded(alpha);
    f.low = Select(unshaded, one, Select(diagonal, Set(m.diagonalShade), f.low));
    f.high = Select(unshaded, one, Select(diagonal, Set(m.diagonalShade), f.high));
  }
  return f;
}

// The profiles' ends at angles alpha of cosines c. Where the sine's
// interval is not above 0, inside the fitted range and inside the power's
// Lipschitz range, 0 and NaN, whose tints differ: the library decides. On
// the diagonal both are the library's profile; where the angle is NaN, 0:
// no tint, as the library's NaN gives.
template <bool Large>
HPT_CURL_LANE_FN LaneEnds ProfileEnds(const CurlPassMath& m, Doubles c, Doubles alpha) {
  const Doubles margin = Set(m.sineMargin);
  const Doubles q = SineSquare(Mul(alpha, Set(m.piOverAlpha0)));
  const Doubles sine = SineOfSquare(q);
  const Mask settled =
      Both(Both(Greater(Sub(sine, margin), Zero()), LessEqual(Add(sine, margin), Set(kPowerLipschitzEnd))),
           LessEqual(q, Set(kSineSquareLimit)));
  const Doubles power = Power1_5(sine);
  LaneEnds s{Select(settled, Sub(power, Set(m.profileMargin)), Zero()),
             Select(settled, Add(power, Set(m.profileMargin)), Set(std::numeric_limits<double>::quiet_NaN()))};
  if (!Large) {
    const Mask diagonal = Diagonal(m, c), unshaded = Unshaded(alpha);
    s.low = ZeroWhere(unshaded, Select(diagonal, Set(m.diagonalProfile), s.low));
    s.high = ZeroWhere(unshaded, Select(diagonal, Set(m.diagonalProfile), s.high));
  }
  return s;
}

// The shade factors' ends in 2^-24 units (kFixedScale) for the integer
// groups, into low and high; where a factor's ends leave [0, kFixedShadeEnd],
// 0 and 2^24, which disagree for every byte but 0 (whose shade is 0 at any
// factor).
HPT_CURL_LANE_FN void FixedEnds(const LaneEnds& f, int32_t* low, int32_t* high) {
  const Mask inside = Both(GreaterEqual(f.low, Zero()), LessEqual(f.high, Set(kFixedShadeEnd)));
  const Doubles scale = Set(kFixedScale);
  StoreInt32s(low, TruncateToInt32s(Mul(Select(inside, f.low, Zero()), scale)));
  StoreInt32s(high, AddOne(TruncateToInt32s(Mul(Select(inside, f.high, Set(1 - 1 / kFixedScale)), scale))));
}

// The approximations on n values as the rows take them, for the bound test:
// acos of a group in (0.5, 1) by AcosOfLarge where the rows split (Split).
template <bool Split>
struct AcosOf {
  HPT_CURL_LANE_FN Doubles operator()(Doubles c) const { return Split && AllLarge(c) ? AcosOfLarge(c) : AcosLanes(c); }
};
struct SineOf {
  HPT_CURL_LANE_FN Doubles operator()(Doubles y) const { return SineOfSquare(SineSquare(y)); }
};
struct Power1_5Of {
  HPT_CURL_LANE_FN Doubles operator()(Doubles x) const { return Power1_5(x); }
};
template <class Approximation>
HPT_CURL_LANE_FN void Values(const double* x, double* y, int32_t n, Approximation f) {
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) StoreUnaligned(y + i, f(LoadUnaligned(x + i)));
  if (i < n) StoreFirst(y + i, f(LoadFirst(x + i, n - i)), n - i);
}
template <class Approximation>
HPT_CURL_TARGET void ValuesOf(const double* x, double* y, int32_t n) {
  Values(x, y, n, Approximation{});
}

// Where a row's factors go (arrays of kCurlRowPoints); a null one is not
// computed.
struct FactorRows {
  double* alpha;  // the approximate angles, for the profiles
  double* fLow;
  double* fHigh;
  int32_t* fixedLow;  // FixedEnds
  int32_t* fixedHigh;
  double* profileLow;
  double* profileHigh;
};

// The angles and shade factors of the group at i with cosines c; Large:
// every c in (0.5, 1).
template <bool Profile, bool Large>
HPT_CURL_LANE_FN void GroupShadeFactors(const CurlPassMath& m, const FactorRows& r, int32_t i, Doubles c) {
  const Doubles alpha = Large ? AcosOfLarge(c) : AcosLanes(c);
  if (Profile) Store(r.alpha + i, alpha);
  const LaneEnds f = ShadeEnds<Large>(m, c, alpha);
  if (r.fLow) {
    Store(r.fLow + i, f.low);
    Store(r.fHigh + i, f.high);
  }
  if (r.fixedLow) FixedEnds(f, r.fixedLow + i, r.fixedHigh + i);
}

// The profiles of the group at i.
template <bool Large>
HPT_CURL_LANE_FN void GroupProfiles(const CurlPassMath& m, const FactorRows& r, int32_t i, Doubles c) {
  const LaneEnds s = ProfileEnds<Large>(m, c, Load(r.alpha + i));
  Store(r.profileLow + i, s.low);
  Store(r.profileHigh + i, s.high);
}

// A row's cosines into `cosine` and its factors into r, kLanes points at a
// time, in three loops (the cosines; the angles and shade factors; the
// profiles), each short enough that the processor overlaps many of its
// iterations and so hides the latency of the square roots and the
// division, which one loop of the whole chain did not. A group whose
// cosines all lie in (0.5, 1) (most of them) has neither the diagonal nor
// an unshaded point, and takes the shorter acos; the others the whole.
template <bool Profile>
HPT_CURL_LANE_FN void GroupedRowFactors(const CurlPassMath& m, const CurlRowPoints& p, double* cosine,
                                        const FactorRows& r) {
  RowCosines(m, p, cosine);
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const Doubles c = Load(cosine + i);
    if (AllLarge(c)) {
      GroupShadeFactors<Profile, true>(m, r, i, c);
    } else {
      GroupShadeFactors<Profile, false>(m, r, i, c);
    }
  }
  if (!Profile) return;
  for (int32_t i = 0; i < p.n; i += kLanes) {
    const Doubles c = Load(cosine + i);
    if (AllLarge(c)) {
      GroupProfiles<true>(m, r, i, c);
    } else {
      GroupProfiles<false>(m, r, i, c);
    }
  }
}
