// Span contexts of transactions by example: a valid parent is continued, anything else starts a
// trace that is sampled only when allowed and drawn.
#include "qvnclient/transaction/TransactionSpanContext.h"

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"

TEST_CASE("/qvnclient/TransactionSpanContext/derive") {
	const SpanContext parent(UID(1, 2), 3, TraceFlags::sampled);
	for (bool sample : { false, true }) {
		const uint64_t next = deterministicRandom()->peekNext();
		const SpanContext child = deriveSpanContext(sample, parent);
		// No trace id is drawn: the span id is the very next draw.
		ASSERT(child.traceID == UID(1, 2) && child.spanID == next && child.isSampled());
	}
	// Half a trace id makes the parent count as absent.
	const SpanContext fresh = deriveSpanContext(false, SpanContext(UID(1, 0), 3, TraceFlags::sampled));
	ASSERT(fresh.traceID != UID(1, 0) && fresh.isValid() && !fresh.isSampled());
	{
		ScopedFlowKnob<double> rate(&FlowKnobs::TRACING_SAMPLE_RATE, 1.0);
		ASSERT(deriveSpanContext(true, SpanContext()).isSampled());
		ASSERT(!deriveSpanContext(false, SpanContext()).isSampled());
	}
	co_return Void();
}
