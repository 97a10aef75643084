// The span renderer: a frame's copy, shading and curl back in one sweep
// over its picture rows.
#include <cstdint>
#include <cstring>

#include "frame/stream_rows.h"
#include "pagecurl/curl_passes.h"
#include "pagecurl/curl_rows.h"
#include "pagecurl/curl_spans.h"

namespace curl {
namespace {

// The flat and uncovered runs of one line, copied or filled a piece at a
// time between the point rows of its shading, so that their loads and
// stores run beside the arithmetic; each copied piece asks for the next
// one's source lines ahead. A piece ends on a 64-byte line of the
// destination, so that a streamed line is written whole.
class SpreadRuns {
 public:
  SpreadRuns(bool stream, uint32_t fill) : stream_(stream), fill_(fill) {}
  // n bytes of src into dst, or with no src, n / 4 pixels of the fill.
  void Add(const uint8_t* src, uint8_t* dst, size_t n) {
    runs_[count_++] = {src, dst, n};
    bytes_ += n;
  }
  size_t Bytes() const { return bytes_; }
  void CopySome(size_t bytes) {
    while (bytes > 0 && next_ < count_) {
      Run& r = runs_[next_];
      size_t take = r.n;
      if (bytes < r.n) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(r.dst);
        const uintptr_t end = (first + bytes + 63) & ~uintptr_t{63};
        take = end - first < r.n ? end - first : r.n;
      }
      if (r.src) {
        CopyRun(r.src, r.dst, take, stream_);
        // The next piece's source is fetched while the shading runs.
        for (size_t ahead = take; ahead < 2 * take && ahead < r.n; ahead += 64) __builtin_prefetch(r.src + ahead, 0, 0);
        r.src += take;
      } else {
        Fill(r.dst, take);
      }
      r.dst += take;
      r.n -= take;
      bytes = bytes > take ? bytes - take : 0;
      if (r.n == 0) ++next_;
    }
  }
  void CopyRest() { CopySome(bytes_); }

 private:
  struct Run {
    const uint8_t* src;
    uint8_t* dst;
    size_t n;
  };
  // A fill piece is whole pixels: a run starts on a pixel and a piece ends
  // on a 64-byte line or at the run's end.
  void Fill(uint8_t* dst, size_t n) const {
    if (stream_) {
      FillRow32Streamed(dst, fill_, static_cast<int32_t>(n / 4));
    } else {
      for (size_t i = 0; i < n; i += 4) std::memcpy(dst + i, &fill_, 4);
    }
  }
  Run runs_[8];  // a line has at most 8 spans
  int32_t count_ = 0;
  int32_t next_ = 0;
  size_t bytes_ = 0;
  bool stream_;
  uint32_t fill_;
};

// The source bytes of a whole line, asked for ahead into the first-level
// cache. A large picture's source is not in the cache, and the sweep reads
// each line's flat and point runs in turn; fetched two lines ahead (16 KiB
// lines of a 4096-pixel picture), its loads hit where they stalled before.
void FetchLineAhead(const CurlFrame& f, const FrameLine& line) {
  const LinePixels row = PixelsOfLine(f, line);
  const ptrdiff_t bytes = ptrdiff_t{line.points} * 4;
  const uint8_t* first = row.inStep > 0 ? row.in : row.in - bytes + 4;
  for (ptrdiff_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at, 0, 3);
}
constexpr int32_t kLinesAhead = 2;

// Runs in a large picture are streamed: the copy leaves none of its lines in the cache.
bool StreamsRuns(const CurlFrame& f) { return LargeEnoughToStream(static_cast<size_t>(f.width) * 4, f.height); }

// The bytes of span s of a line whose point t lies at base + t * step: a
// line runs along a stored row (PlaneLineOf), so they are one run, starting
// at the span's lowest address.
template <class Byte>
Byte* RunOfSpan(Byte* base, ptrdiff_t step, const Span& s) {
  return base + (step > 0 ? s.begin : s.end - 1) * step;
}

// An uncovered span of a line, to the line's runs: the background's bytes,
// or BackColor (the runs' fill). The background's step along the line is a
// pixel, as the result's is, whatever its stride.
void AddUncoveredSpan(const CurlFrame& f, const CurlOptions& o, const Span& s, const FrameLine& line,
                      const LinePixels& row, SpreadRuns& runs) {
  const size_t bytes = static_cast<size_t>(s.end - s.begin) * 4;
  uint8_t* first = RunOfSpan(row.out, row.outStep, s);
  if (o.background.row0) {
    const PlaneLine from = PlaneLineOf(f, line, o.background.stride);
    runs.Add(RunOfSpan(o.background.row0 + from.start, from.step, s), first, bytes);
  } else {
    runs.Add(nullptr, first, bytes);
  }
}

// The angle's cosine at frame point (u, v), ((-H) * dv + (-W) * du) /
// (sqrt(dv * dv + du * du) * normV) with du = u - W and dv = v - H, is the
// same expression with (W, du) and (H, dv) swapped, its sums being IEEE
// additions, which commute. So the rows, which step du along a frame row
// with dv fixed, take a frame column's points as they are with the roles
// swapped: H for W in the pass constants, the fixed du for dv, and v for u.
// Every point's cosine, and so its bytes, is the reference's.
int32_t ExtentAlongLines(const CurlFrame& f) { return f.horizontal ? f.frameHeight : f.frameWidth; }

// One pass's constants, alike for the shading and the curl back.
CurlPassMath PassMathOf(const CurlFrame& f, const CurlOptions& o) {
  const PassAngles a = AnglesOfPass(f);
  return MakeCurlPassMath(ExtentAlongLines(f), a.normV, ShadeReference(a, o), a.alpha0, o);
}

// The points of one span of a line, kCurlRowPoints at a time, to a row of
// the active level; counts the points and the library's.
template <class Between>
void PaintPointRows(CurlFrame& f, const CurlPassMath& m, CurlRowFn paint, const Span& s, const FrameLine& line,
                    const LinePixels& row, Between between) {
  // The fixed coordinate's difference to K (dv of a frame row, du of a
  // column), taken as integers and then converted, and the extent across.
  const double across = line.du ? f.frameHeight : f.frameWidth;
  const double d = line.du ? line.v0 - f.frameHeight : line.u0 - f.frameWidth;
  CurlRowPoints p;
  p.inStep = row.inStep;
  p.outStep = row.outStep;
  p.heightTerm = (-across) * d;
  p.dv2 = d * d;
  for (int32_t t0 = s.begin; t0 < s.end; t0 += kCurlRowPoints) {
    p.in = row.in + t0 * row.inStep;
    p.out = row.out + t0 * row.outStep;
    p.du0 = t0 - line.points;
    p.n = s.end - t0 < kCurlRowPoints ? s.end - t0 : kCurlRowPoints;
    f.libraryPoints += paint(m, p);
    between();
  }
  f.mathPoints += s.end - s.begin;
}

}  // namespace

bool SweepsOnce(const CurlFrame& f) { return PaintsSpans(f) && f.frameHeight > 0; }

void PaintInOneSweep(CurlFrame& f, const CurlOptions& o) {
  const bool stream = StreamsRuns(f);
  if (o.selection) {
    const size_t row_bytes = SelectionRowBytes(f.source, f.result);
    const size_t left = static_cast<size_t>(f.left) * 4, right = static_cast<size_t>(f.right) * 4;
    CopyBlock(f.source, f.result, 0, f.top, 0, row_bytes, stream);
    CopyBlock(f.source, f.result, f.top, f.bottom, 0, left, stream);
    CopyBlock(f.source, f.result, f.top, f.bottom, right, row_bytes, stream);
    CopyBlock(f.source, f.result, f.bottom, f.height, 0, row_bytes, stream);
  }
  const CurlPassMath m = PassMathOf(f, o);
  const CurlRowTable& rows = ActiveCurlRowTable();
  const int32_t lines = SweepLineCount(f);
  uint32_t fill;
  std::memcpy(&fill, o.backColor.data(), 4);
  RowCadence cadence = PassCadence(f);
  cadence.steps = 3 * f.frameHeight;
  cadence.rows = lines;
  WalkRows(0, lines, cadence, [&](int32_t k) {
    if (stream && k + kLinesAhead < lines) FetchLineAhead(f, SweepLineOf(f, k + kLinesAhead));
    const FrameLine line = SweepLineOf(f, k);
    const LineSpans spans = SpansOfLine(f, line, !o.useOriginal);
    const LinePixels row = PixelsOfLine(f, line);
    SpreadRuns runs(stream, fill);
    int32_t point_rows = 0;
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded || s.region == Region::kBack) {
        point_rows += (s.end - s.begin + kCurlRowPoints - 1) / kCurlRowPoints;
      } else if (s.region == Region::kFlat) {
        runs.Add(RunOfSpan(row.in, row.inStep, s), RunOfSpan(row.out, row.outStep, s),
                 static_cast<size_t>(s.end - s.begin) * 4);
      } else {
        AddUncoveredSpan(f, o, s, line, row, runs);
      }
    }
    const size_t piece = runs.Bytes() / (point_rows + 1);
    const auto between = [&] { runs.CopySome(piece); };
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded) PaintPointRows(f, m, rows.shade, s, line, row, between);
      if (s.region == Region::kBack) PaintPointRows(f, m, rows.curlBack, s, line, row, between);
    }
    runs.CopyRest();
  });
  if (stream) EndStreamStores();
  for (int32_t pass = 0; pass < 3; ++pass) EndPass(f);
}

void KeepTheSource(CurlFrame& f, const CurlOptions& o) {
  const size_t row_bytes = o.selection ? SelectionRowBytes(f.source, f.result) : static_cast<size_t>(f.width) * 4;
  CopyRows(f.source, f.result, f.height, row_bytes);
  for (int32_t pass = 0; pass < 3; ++pass) {
    WalkRows(0, f.frameHeight, PassCadence(f), [](int32_t) {});
    EndPass(f);
  }
}

}  // namespace curl
