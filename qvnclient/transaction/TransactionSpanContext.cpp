// Span contexts of transactions and their requests.
#include "qvnclient/transaction/TransactionSpanContext.h"

#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"

SpanContext deriveSpanContext(bool sample, const SpanContext& parent) {
	if (parent.isValid()) return SpanContext(parent.traceID, deterministicRandom()->rawUInt64(), parent.m_Flags);
	const UID traceID = deterministicRandom()->randomUID();
	const uint64_t spanID = deterministicRandom()->rawUInt64();
	TraceFlags flags = TraceFlags::unsampled;
	if (sample && FLOW_KNOBS->TRACING_SAMPLE_RATE >= deterministicRandom()->uniform01()) flags = TraceFlags::sampled;
	return SpanContext(traceID, spanID, flags);
}
