// Trace set-up: file naming from the address, format selection and the forwarding functions.
#include "flow/trace/TraceSetup.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/actor/TimedActors.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceBatch.h"
#include "flow/trace/TraceClock.h"
#include "flow/trace/TraceLogWriterThread.h"

namespace {

std::string lowerCase(std::string text) {
	std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
	return text;
}

bool isSimulated() {
	return g_network && g_network->isSimulated();
}

constexpr int32_t periodicFlushPriority = 10500;

} // namespace

void startTraceLogging(Optional<NetworkAddress> address, uint64_t rollSize, uint64_t maxLogsSize, std::string directory,
                       std::string baseName, std::string logGroup, std::string identifier,
                       std::string tracePartialFileSuffix, bool logTraceEventMetrics) {
	if (traceLog().isOpen()) return;
	if (directory.empty()) directory = ".";
	if (baseName.empty()) baseName = "trace";

	std::string processName;
	if (address.present()) {
		std::string ip = address.get().ip.toString();
		std::replace(ip.begin(), ip.end(), ':', '_');
		processName =
		    baseName + "." + ip + "." + (identifier.empty() ? std::to_string(address.get().port) : identifier);
	} else {
		processName = baseName + ".0.0.0.0." + (identifier.empty() ? std::to_string(getpid()) : identifier);
	}

	if (logTraceEventMetrics) traceLog().startEventNameMetrics();
	traceLog().open(directory, processName, logGroup, std::to_string((long long)std::time(nullptr)), rollSize,
	                maxLogsSize, isSimulated() ? Optional<NetworkAddress>() : address, tracePartialFileSuffix);
	if (logTraceEventMetrics) traceLog().logTraceEventMetrics = true;
	// Flushes for the rest of the process; with no network yet, flushes come from callers only.
	if (g_network) {
		uncancellable(recurring([] { requestTraceFlush(); }, FLOW_KNOBS->TRACE_FLUSH_INTERVAL,
		                        TaskPriority(periodicFlushPriority)));
	}
	processTraceBatch().dump();
}

void stopTraceLogging() {
	traceLog().close();
}

ThreadFuture<Void> requestTraceFlush() {
	if (!traceLog().isOpen()) return readyTraceFuture();
	return traceLog().flush();
}

void flushTraceLogNow() {
	ThreadFuture<Void> barrier = requestTraceFlush();
	if (!isSimulated() && !TraceLog::WriterThread::isCurrentThread()) {
		barrier.waitUntilReady();
		barrier.get();
	}
}

bool isTraceLoggingOn() {
	return traceLog().isOpen();
}

void addProcessTraceRole(const std::string& role) {
	traceLog().addRoleName(role);
}

void removeProcessTraceRole(const std::string& role) {
	traceLog().removeRoleName(role);
}

void setProcessLogGroup(const std::string& logGroup) {
	traceLog().setLogGroupName(logGroup);
}

void addProcessTraceField(const std::string& name, const std::string& value) {
	traceLog().addUniversalField(name, value);
}

bool hasTraceLocalAddress() {
	return traceLog().isLocalAddressSet();
}

void setProcessTraceAddress(const NetworkAddress& address) {
	traceLog().setProcessAddress(address);
}

bool isKnownTraceFormat(const std::string& format) {
	std::string f = lowerCase(format);
	return f == "json" || f == "xml";
}

bool chooseTraceFormat(const std::string& format) {
	ASSERT(!traceLog().isOpen());
	std::string f = lowerCase(format);
	if (f == "json") {
		traceLog().setFormatter(makeReference<JsonTraceLogFormatter>());
		return true;
	}
	traceLog().setFormatter(makeReference<XmlTraceLogFormatter>());
	if (f == "xml") return true;
	TraceEvent(SevWarnAlways, "UnrecognizedTraceFormat").detail("format", f);
	return false;
}

bool isKnownTraceClock(const std::string& source) {
	std::string s = lowerCase(source);
	return s == "realtime" || s == "now";
}

bool chooseTraceClock(const std::string& source) {
	ASSERT(!traceLog().isOpen());
	std::string s = lowerCase(source);
	if (s == "realtime" || s == "now") {
		setTraceClockSource(s == "now" ? TraceClockSource::now : TraceClockSource::realtime);
		return true;
	}
	TraceEvent(SevWarnAlways, "UnrecognizedTraceClockSource").detail("source", s);
	return false;
}

std::string traceFileExtension() {
	return traceLog().fileExtension();
}

void collectTraceLogIssues(std::set<std::string>& out) {
	traceLog().listIssues(out);
}
