// The one-sweep path of the span renderer: a vertical frame's copy, shading
// and curl back taken together, frame row by frame row.
#include <cstdint>

#include "frame/stream_rows.h"
#include "pagecurl/curl_passes.h"
#include "pagecurl/curl_spans.h"

namespace curl {
namespace {

// The flat runs of one frame row, copied a piece at a time between the
// point rows of its shading, so that their loads and stores run beside the
// arithmetic; each piece asks for the next one's source lines ahead. A
// piece ends on a 64-byte line of the destination, so that a streamed line
// is written whole.
class SpreadRuns {
 public:
  explicit SpreadRuns(bool stream) : stream_(stream) {}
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
      CopyRun(r.src, r.dst, take, stream_);
      // The next piece's source is fetched while the shading runs.
      for (size_t ahead = take; ahead < 2 * take && ahead < r.n; ahead += 64) __builtin_prefetch(r.src + ahead, 0, 0);
      r.src += take;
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
  Run runs_[8];  // a row has at most 8 spans
  int32_t count_ = 0;
  int32_t next_ = 0;
  size_t bytes_ = 0;
  bool stream_;
};

}  // namespace

bool SweepsOnce(const CurlFrame& f) { return !f.horizontal && PaintsSpans(f) && f.frameHeight > 0; }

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
  RowCadence cadence = PassCadence(f);
  cadence.stepsPerRow = 3;
  WalkRows(0, f.frameHeight, cadence, [&](int32_t k) {
    const int32_t v = f.frameHeight - 1 - k;
    const RowSpans spans = SpansOfRow(f, BoundsOfRow(f, v), !o.useOriginal);
    const RowLines row = LinesOfRow(f, v);
    SpreadRuns flat(stream);
    int32_t point_rows = 0;
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded || s.region == Region::kBack) {
        point_rows += (s.end - s.begin + kCurlRowPoints - 1) / kCurlRowPoints;
      } else if (s.region == Region::kFlat) {
        const int32_t lowest = row.outStep > 0 ? s.begin : s.end - 1;
        flat.Add(row.in + lowest * row.inStep, row.out + lowest * row.outStep,
                 static_cast<size_t>(s.end - s.begin) * 4);
      } else {
        PaintUncoveredSpan(f, o, stream, s, v, row);
      }
    }
    const size_t piece = flat.Bytes() / (point_rows + 1);
    const auto between = [&] { flat.CopySome(piece); };
    for (int32_t i = 0; i < spans.count; ++i) {
      const Span& s = spans.spans[i];
      if (s.region == Region::kShaded) PaintPointRows(f, m, rows.shade, s, v, row, between);
      if (s.region == Region::kBack) PaintPointRows(f, m, rows.curlBack, s, v, row, between);
    }
    flat.CopyRest();
  });
  if (stream) EndStreamStores();
  for (int32_t pass = 0; pass < 3; ++pass) EndPass(f);
}
}  // namespace curl
