// The passes of one curl frame, each in the file of its renderer: the
// reference passes (curl_reference.cpp) and the span renderer's sweep
// (curl_sweep.cpp). Each writes the result pixels and counts its progress
// steps on the frame.
#pragma once

#include "pagecurl/curl_frame.h"
#include "pagecurl/curl_options.h"

namespace curl {

// The three passes of the reference renderer, after the copy that a
// selection needs.
void RunReferencePasses(CurlFrame& f, const CurlOptions& options);

// The span renderer takes the three passes of a frame with spans in one
// sweep over its picture rows: each row's copy, shading and curl back
// together, from one set of spans, so that the copy's memory traffic runs
// between the shading's arithmetic and every row is read and written in
// address order (a horizontal frame's rows are frame columns). Every point
// of the frame lies in one span, and each span is written once from the
// source (the shading writes the source's bytes where the angle is NaN, and
// the curl back reads the source: the shading leaves it alone), so the
// order changes no byte. The copy takes only the flat spans and, under a
// selection, the bytes outside it (row padding included): no byte is
// written twice. The 3 * H progress steps of the three passes are spread
// evenly over the rows, each reported once the rows before it hold that
// share of the work, so the reports are those of the three passes in turn.
bool SweepsOnce(const CurlFrame& f);
void PaintInOneSweep(CurlFrame& f, const CurlOptions& o);

// A frame without spans keeps the source (under a selection the bytes
// outside it too) and makes the three passes' progress steps.
void KeepTheSource(CurlFrame& f, const CurlOptions& o);

}  // namespace curl
