// deriveSpanContext: the trace identity of a transaction, of one of its attempts or of a request
// it opens a span for. A valid parent is continued; otherwise a new trace starts, sampled at the
// runtime's TRACING_SAMPLE_RATE only when the caller allows sampling.
#pragma once

#include "flow/trace/Tracing.h"

// Draws from deterministicRandom() in a fixed order: the trace id (new traces only), the span
// id, then the sampling draw (sampled new traces only).
SpanContext deriveSpanContext(bool sample, const SpanContext& parent);
