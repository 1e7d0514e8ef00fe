// Tests of the runtime-knob collection and of installing the process-wide collection, which
// moves FLOW_KNOBS once and only once.
#include "flow/knobs/IKnobCollection.h"

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobCollection.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/KnobCollection/byName") {
	FlowKnobCollection collection(false, false);
	ASSERT(collection.parseKnobValue("min_trace_severity", "20") == KnobValue(20));
	ASSERT(collection.parseKnobValue("MIN_TRACE_SEVERITY", "20") == KnobValue(NoSuchKnob()));
	ASSERT(!collection.isAtomic("min_trace_severity"));
	ASSERT(collection.isAtomic("disable_asserts"));

	ASSERT(!collection.assignKnob("min_trace_severity", KnobValue(int64_t(20))));
	ASSERT(collection.assignKnob("min_trace_severity", KnobValue(20)));
	ASSERT_EQ(collection.getFlowKnobs().MIN_TRACE_SEVERITY, 20);

	// initialize keeps what was set by name; reset forgets it.
	collection.initialize(false, true);
	ASSERT_EQ(collection.getFlowKnobs().MIN_TRACE_SEVERITY, 20);
	ASSERT(collection.getFlowKnobs().ENABLE_CHAOS_FEATURES);
	collection.reset(false, false);
	ASSERT_EQ(collection.getFlowKnobs().MIN_TRACE_SEVERITY, 10);
	ASSERT(!collection.getFlowKnobs().ENABLE_CHAOS_FEATURES);
	co_return Void();
}

TEST_CASE("/flow/KnobCollection/setGlobalKnobCollectionOnce") {
	// Changes process-wide state for good, so it runs in a child.
	ChildOutcome outcome = runInChildProcess([] {
		if (FLOW_KNOBS != &bootstrapGlobalFlowKnobs) _exit(1);
		IKnobCollection::setGlobalKnobCollection(IKnobCollection::Type::CLIENT, false, false);
		const FlowKnobs* installed = &IKnobCollection::getGlobalKnobCollection().getFlowKnobs();
		if (FLOW_KNOBS != installed) _exit(2);
		try {
			IKnobCollection::setGlobalKnobCollection(IKnobCollection::Type::CLIENT, false, false);
			_exit(3);
		} catch (Error& e) {
			if (e.code() != error_code_internal_error) _exit(4);
		}
		// The refused second installation left the first one in place.
		if (FLOW_KNOBS != installed || &IKnobCollection::getGlobalKnobCollection().getFlowKnobs() != installed)
			_exit(5);
		_exit(0);
	});
	ASSERT(outcome.exited);
	ASSERT_EQ(outcome.exitCode, 0);
	ASSERT(outcome.stderrText.find("FLOW_KNOBS == &bootstrapGlobalFlowKnobs") != std::string::npos);
	co_return Void();
}
