// Time-offset logging: an event at once and then one per interval, with both clocks and their
// difference printed with six decimals.
#include <cmath>
#include <cstdlib>
#include <string>

#include "flow/net/Net2.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Net2/logTimeOffset") {
	ScopedFlowKnob<double> interval(&FlowKnobs::TIME_OFFSET_LOGGING_INTERVAL, 0.05);
	TraceEventCapture capture;
	Future<Void> logger = N2::Net2::logTimeOffset();
	ASSERT_EQ(capture.eventsOfType("ProcessTimeOffset").size(), size_t(1));
	co_await delay(0.12);
	logger = Future<Void>();
	auto events = capture.eventsOfType("ProcessTimeOffset");
	ASSERT(events.size() >= 2);
	for (const TraceFieldList& event : events) {
		std::string offset = TraceEventCapture::field(event, "OffsetFromSystemTime");
		ASSERT(offset.size() > 7 && offset[offset.size() - 7] == '.');
		double process = std::atof(TraceEventCapture::field(event, "ProcessTime").c_str());
		double system = std::atof(TraceEventCapture::field(event, "SystemTime").c_str());
		ASSERT(std::abs(process - system - std::atof(offset.c_str())) < 1e-3);
	}
	co_return Void();
}
