// The disk fault records: arming, the delay they ask for now, and the counters' trace details.
#include "qvnrpc/file/DiskFailureInjection.h"

#include <algorithm>
#include <cmath>

#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {

// Never freed: the global table owns the record for the life of the process.
template <class Record>
Record* globalRecord(int id) {
	auto* record = static_cast<Record*>(g_network->getGlobal(id));
	if (!record) {
		record = new Record();
		g_network->setGlobal(id, record);
	}
	return record;
}

} // namespace

DiskDelayInjector* DiskDelayInjector::instance() {
	return globalRecord<DiskDelayInjector>(GlobalDiskFailureInjector);
}

void DiskDelayInjector::setDiskFailure(double interval, double stallFor, double throttleFor) {
	stallInterval = interval;
	stallPeriod = stallFor;
	stallUntil = std::max(now() + stallFor, stallUntil);
	stallLength = deterministicRandom()->uniformInt(1, 5) * 0.001;
	throttlePeriod = throttleFor;
	throttleUntil = std::max(now() + throttleFor, throttleUntil);
	TraceEvent("SetDiskFailure")
	    .detail("Now", now())
	    .detail("StallInterval", stallInterval)
	    .detail("StallPeriod", stallPeriod)
	    .detail("StallUntil", stallUntil)
	    .detail("ThrottlePeriod", throttlePeriod)
	    .detail("ThrottleUntil", throttleUntil);
}

double DiskDelayInjector::stallDelay() const {
	if (stallUntil <= now() || stallInterval == 0) return 0;
	// Operations in the first stallLength seconds of each interval wait for the rest of it.
	return std::max(0.0, stallLength - std::fmod(now(), stallInterval));
}

double DiskDelayInjector::throttleDelay() const {
	if (throttleUntil <= now()) return 0;
	return deterministicRandom()->uniformInt(1, 3) * 0.001;
}

BitFlipSettings* BitFlipSettings::instance() {
	return globalRecord<BitFlipSettings>(GlobalBitFlipper);
}
