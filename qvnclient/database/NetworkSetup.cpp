// Network set-up, run and stop, client tracing and the busyness monitor: the process-wide half of
// the database client. Everything here runs on the thread that sets the network up and then
// runs it.
#include "qvnclient/database/NetworkSetup.h"

#include <algorithm>
#include <dlfcn.h>
#include <unistd.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/metrics/SystemMonitor.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/net/PublicAddress.h"
#include "flow/profile/RunLoopProfiler.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceSetup.h"
#include "flow/util/Format.h"
#include "flow/util/SourceVersion.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/file/Net2FileSystem.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

constexpr TaskPriority systemMonitorPriority = TaskPriority(10500);

bool tracingEnabled() {
	return networkOptions.traceDirectory.present();
}

void traceClientStart(const ImageLocation& image, Optional<int> apiVersion) {
	TraceEvent("ClientStart")
	    .detail("SourceVersion", sourceRevision())
	    .detail("Version", clientVersionString())
	    .detail("PackageName", clientPackageName())
	    .detail("ActualTime", format("%lld", (long long)time(nullptr)))
	    .detail("ApiVersion", apiVersion.present() ? format("%d", apiVersion.get()) : std::string("[not set]"))
	    .detail("ClientLibrary", image.path)
	    .detail("ImageOffset", format("%p", image.offset))
	    .detail("Primary", networkOptions.primaryClient ? 1 : 0)
	    .keepAsLatest("ClientStart");
}

// The system monitor of a client: once per process, and only once the local address is known.
void startSystemMonitor(const NetworkAddress& address) {
	MonitoredMachineInfo machine;
	machine.address = address.ip;
	setMonitoredMachine(machine);
	traceProcessMetrics();
	uncancellable(recurring([] { traceProcessMetrics(); }, CLIENT_KNOBS->SYSTEM_MONITOR_INTERVAL, systemMonitorPriority));
}

} // namespace

const char* clientVersionString() {
	return "7.3.0";
}

const char* clientPackageName() {
	return "7.3";
}

ImageLocation getImageLocation() {
	ImageLocation location{ "unknown", nullptr };
	Dl_info info;
	if (dladdr(reinterpret_cast<void*>(&getImageLocation), &info) && info.dli_fname) {
		location.path = info.dli_fname;
		location.offset = info.dli_fbase;
	}
	return location;
}

std::atomic<double>& networkBusyness() {
	static std::atomic<double> value{ 0 };
	return value;
}

void setupNetwork(uint64_t transportId, bool useMetrics) {
	if (g_network) throw network_already_setup();
	if (!networkOptions.logClientInfo.present()) networkOptions.logClientInfo = true;

	IKnobCollection::setGlobalKnobCollection(IKnobCollection::Type::CLIENT, false, false);
	IKnobCollection& knobs = IKnobCollection::getMutableGlobalKnobCollection();
	for (const auto& [name, value] : networkOptions.knobs)
		knobs.setKnob(name, value);

	g_network = newNet2(tlsConfig, false, useMetrics || tracingEnabled());
	TraceEvent::setNetworkThread();
	g_network->addStopCallback(&AsyncFileEIO::stopPool);
	FlowTransport::createInstance(true, transportId, 25);
	Net2FileSystem::newFileSystem(0.0, "");

	if (networkOptions.traceInitializeOnSetup) startClientTracing(Reference<IClusterConnectionRecord>(), Optional<int>());
	uncancellable(monitorNetworkBusyness());
}

void runNetwork() {
	if (!g_network) throw network_not_setup();
	if (!g_network->claimRun()) throw network_cannot_be_restarted();
	if (tracingEnabled() && networkOptions.runLoopProfilingEnabled) startRunLoopProfiler();
	g_network->runLoop();
	if (tracingEnabled()) traceProcessMetrics();
}

void stopNetwork() {
	if (!g_network) throw network_not_setup();
	TraceEvent("ClientStopNetwork").log();
	if (tracingEnabled() && networkOptions.runLoopProfilingEnabled) stopRunLoopProfiler();
	g_network->stop();
}

void startClientTracing(Reference<IClusterConnectionRecord> record, Optional<int> apiVersion) {
	if (!tracingEnabled()) return;
	bool wasOpen = isTraceLoggingOn();
	if (wasOpen && (hasTraceLocalAddress() || !record)) return;
	ASSERT(g_network);
	if (!g_network) throw internal_error();

	Optional<NetworkAddress> localAddress;
	if (record) {
		const ClusterConnectionString& cs = record->getConnectionString();
		IPAddress ip = discoverPublicAddress(cs.coords, cs.hostnames);
		localAddress = NetworkAddress(ip, uint16_t(::getpid()), true, false);
	}
	ImageLocation image = getImageLocation();

	if (wasOpen) {
		setProcessTraceAddress(localAddress.get());
		traceClientStart(image, apiVersion);
	} else {
		chooseTraceFormat(networkOptions.traceFormat);
		chooseTraceClock(networkOptions.traceClockSource);
		addProcessTraceField("ClientDescription",
		                     format("%s-%s-%lu", networkOptions.primaryClient ? "primary" : "external",
		                            clientVersionString(), (unsigned long)deterministicRandom()->rawUInt64()));
		startTraceLogging(localAddress, networkOptions.traceRollSize, networkOptions.traceMaxLogsSize,
		                  networkOptions.traceDirectory.get(), "trace", networkOptions.traceLogGroup,
		                  networkOptions.traceFileIdentifier, networkOptions.tracePartialFileSuffix, true);
		traceClientStart(image, apiVersion);
		g_network->startMetrics();
		FlowTransport::transport().initMetrics();
	}
	if (localAddress.present()) startSystemMonitor(localAddress.get());
}

double measureBusyness(PriorityTracker& tracker, double now, double elapsed, double spikeStart, double spikeSaturated) {
	if (tracker.active) {
		tracker.duration += now - tracker.windowStart;
		tracker.maxDuration = std::max(now - tracker.activeStart, tracker.maxDuration);
		tracker.windowStart = now;
	}
	double busyFraction = elapsed > 0 ? std::min(tracker.duration, elapsed) / elapsed : 0;
	double burstiness = 0;
	if (spikeStart >= 0 && spikeSaturated >= spikeStart)
		burstiness = std::min(1.0, std::max(0.0, tracker.maxDuration - spikeStart) / std::max(1e-6, spikeSaturated - spikeStart));
	tracker.duration = 0;
	tracker.maxDuration = 0;
	return std::max(busyFraction, burstiness);
}

Future<Void> monitorNetworkBusyness() {
	double prevTime = now();
	while (true) {
		co_await delay(CLIENT_KNOBS->NETWORK_BUSYNESS_MONITOR_INTERVAL, systemMonitorPriority);
		double elapsed = now() - prevTime;
		prevTime = now();
		RunLoopMetrics* metrics = publishedRunLoopMetrics();
		if (!metrics) continue;
		double busyness = measureBusyness(metrics->overallTracker, now(), elapsed,
		                                  CLIENT_KNOBS->BUSYNESS_SPIKE_START_THRESHOLD,
		                                  CLIENT_KNOBS->BUSYNESS_SPIKE_SATURATED_THRESHOLD);
		networkBusyness().store(busyness);
	}
}
