// The passes of one curl frame, each set in the file of its renderer: the
// reference passes (curl_reference.cpp), the span passes (curl_spans.cpp)
// and the one sweep (curl_sweep.cpp). Each writes the result pixels and
// counts its progress steps on the frame.
#pragma once

#include "pagecurl/curl_frame.h"
#include "pagecurl/curl_options.h"

namespace curl {

// The three passes of the reference renderer, after the copy that a
// selection needs.
void RunReferencePasses(CurlFrame& f, const CurlOptions& options);

// The span renderer's passes, in this order: the copy and the uncovered
// spans, the shading, the curl back.
void PaintUncoveredSpans(CurlFrame& f, const CurlOptions& o);
void ShadeCurlSpans(CurlFrame& f, const CurlOptions& o);
void PaintCurlBackSpans(CurlFrame& f, const CurlOptions& o);

// A vertical frame with spans takes its three passes in one sweep: a frame
// row's copy, shading and curl back together, from one set of spans, so
// that the copy's memory traffic runs between the shading's arithmetic.
// Every point of the frame lies in one span, and each span is written once
// from the source (the shading writes the source's bytes where the angle is
// NaN, and the curl back reads the source: the shading leaves it alone), so
// the order changes no byte. The copy takes only the flat spans and, under
// a selection, the bytes outside it (row padding included): no byte is
// written twice. The rows count three progress steps each, so the reports
// are those of three passes in turn.
bool SweepsOnce(const CurlFrame& f);
void PaintInOneSweep(CurlFrame& f, const CurlOptions& o);

}  // namespace curl
