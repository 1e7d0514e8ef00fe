// The process-level entry points of the database client: create the network once, run and stop
// its loop, open the client's trace log, and measure how busy the network thread is. Programs
// set their network options first (NetworkOptions.h), then call setupNetwork, create databases
// (Database.h) and finally runNetwork.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "flow/actor/Future.h"
#include "flow/metrics/RunLoopMetrics.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"

// The client's version texts: the release ("7.3.0") and the package (its major and minor parts).
const char* clientVersionString();
const char* clientPackageName();

// network_already_setup (2009) when a network exists; a pending knob the collection refuses
// raises its error before the network is made.
void setupNetwork(uint64_t transportId = 0, bool useMetrics = false);
// network_not_setup (2008) without a network; network_cannot_be_restarted (2025) once it ran.
void runNetwork();
// network_not_setup (2008) without a network.
void stopNetwork();

// Opens the trace log when tracing is enabled, or gives an open one its local address once a
// record names coordinators to reach.
void startClientTracing(Reference<IClusterConnectionRecord> record, Optional<int> apiVersion);

// The executable image's path ("unknown" when it cannot be found) and load offset.
struct ImageLocation {
	std::string path;
	const void* offset = nullptr;
};
ImageLocation getImageLocation();

// The network busyness: between 0 and 1, written once per interval by the monitor.
std::atomic<double>& networkBusyness();

// One measurement over `elapsed` seconds ending at `now`: counts a running stretch up to now,
// returns max(busy fraction, burstiness) and starts the tracker's next interval.
double measureBusyness(PriorityTracker& tracker, double now, double elapsed, double spikeStart,
                       double spikeSaturated);

// Never ready: measures the loop's overall tracker every NETWORK_BUSYNESS_MONITOR_INTERVAL.
Future<Void> monitorNetworkBusyness();
