// The trace log: annotation, the pre-open buffer, flushes with their roll decision, and close.
#include "flow/trace/TraceLog.h"

#include <cstdio>
#include <cstdlib>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/metrics/EventMetric.h"
#include "flow/trace/TraceEventNameID.h"
#include "flow/trace/FileTraceLogWriter.h"
#include "flow/trace/LatestEventStore.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceClock.h"
#include "flow/platform/ThreadHelper.h"
#include "flow/trace/TraceLogWriterThread.h"

namespace {

// Events raised before open are kept up to this many bytes; later ones are counted and dropped.
constexpr uint64_t preOpenBufferLimit = 1000000;

bool isSimulated() {
	return g_network && g_network->isSimulated();
}

} // namespace

void ProcessRoles::rebuildRolesText() {
	rolesText.clear();
	for (const auto& [role, holders] : roles) {
		if (!rolesText.empty()) rolesText += ",";
		rolesText += role;
	}
}

TraceLog::TraceLog()
    : formatter(makeReference<XmlTraceLogFormatter>()),
      issues(makeReference<IssuesList>()),
      flushWaiters(makeReference<FlushWaitList>()) {}

TraceLog::~TraceLog() = default;

void TraceLog::open(const std::string& directory, const std::string& processName, const std::string& logGroup,
                    const std::string& timestamp, uint64_t rollSize, uint64_t maxLogsSize,
                    Optional<NetworkAddress> localAddress, const std::string& tracePartialFileSuffix) {
	std::lock_guard lock(mutex);
	ASSERT(!writer && !opened);
	this->directory = directory;
	this->processName = processName;
	this->logGroup = logGroup;
	this->localAddress = localAddress;
	this->tracePartialFileSuffix = tracePartialFileSuffix;
	baseName = directory + "/" + processName + "." + timestamp + "." + deterministicRandom()->alphaNumericString(6);

	fileWriter = makeReference<FileTraceLogWriter>(
	    directory, processName, baseName, formatter->fileExtension(), tracePartialFileSuffix, maxLogsSize,
	    [waiters = flushWaiters] { waiters->releaseAll(); }, issues);
	writer = makeReference<WriterThread>(fileWriter, formatter, flushWaiters, isSimulated());
	rollThreshold = rollSize;
	writer->post(WriterThread::Open{});

	if (isSimulated()) {
		pendingRecords.clear();
		pendingLength = 0;
	}
	opened = true;
	for (TraceFieldList& fields : pendingRecords)
		addProcessFieldsLocked(fields);

	if (int64_t dropped = std::exchange(droppedBeforeOpen, 0); dropped > 0)
		TraceEvent(SevWarn, "TraceLogPreopenOverflow").detail("OverflowEventCount", dropped);
}

void TraceLog::appendRecord(TraceFieldList fields, const std::string& trackingKey, bool trackError) {
	std::lock_guard lock(mutex);
	addProcessFieldsLocked(fields);
	if (!trackingKey.empty()) fields.append("TrackLatestType", "Original");

	if (!opened) {
		if (droppedBeforeOpen > 0 || pendingLength + fields.byteCount() > preOpenBufferLimit) {
			++droppedBeforeOpen;
			return;
		}
	} else {
		ASSERT(fields.isAnnotated());
	}

	if (trackError) latestEventStore().recordError(fields);
	if (!trackingKey.empty()) latestEventStore().record(trackingKey, fields);
	pendingLength += fields.byteCount();
	pendingRecords.push_back(std::move(fields));
}

void TraceLog::addProcessFields(TraceFieldList& fields) {
	std::lock_guard lock(mutex);
	addProcessFieldsLocked(fields);
}

void TraceLog::addProcessFieldsLocked(TraceFieldList& fields) {
	if (!opened || fields.isAnnotated()) return;
	if (localAddress.present()) fields.append("Machine", formatIpPort(localAddress.get().ip, localAddress.get().port));
	fields.append("LogGroup", logGroup);
	if (!processRoles.rolesText.empty()) fields.append("Roles", processRoles.rolesText);
	for (const auto& [name, value] : universalFields)
		fields.append(name, value);
	fields.markAnnotated();
}

namespace {

// A latest event written again at the head of a new file: marked "Rolled", stamped with the
// current time, the original Time and DateTime kept beside.
TraceFieldList rolledCopy(const TraceFieldList& original) {
	TraceFieldList copy;
	double time = 0;
	for (const auto& [name, value] : original) {
		if (name == "TrackLatestType") {
			copy.append(name, "Rolled");
		} else if (name == "Time") {
			time = getTraceTime();
			char text[64];
			std::snprintf(text, sizeof(text), "%.6f", time);
			copy.append(name, text);
			copy.append("OriginalTime", value);
		} else if (name == "DateTime") {
			ASSERT(time > 0);
			copy.append(name, formatTraceDateTime(time));
			copy.append("OriginalDateTime", value);
		} else {
			copy.append(name, value);
		}
	}
	return copy;
}

} // namespace

ThreadFuture<Void> readyTraceFuture() {
	auto* ready = new ThreadSingleAssignmentVar<Void>();
	ready->send(Void());
	return ThreadFuture<Void>(ready);
}

ThreadFuture<Void> TraceLog::flush() {
	std::lock_guard lock(mutex);
	if (pendingRecords.empty()) return readyTraceFuture();

	bool roll = rollThreshold != 0 && rollThreshold < writtenLength + pendingLength;
	writer->post(WriterThread::WriteBuffer{std::exchange(pendingRecords, {})});
	writtenLength += std::exchange(pendingLength, 0);
	if (roll) {
		writer->post(WriterThread::Roll{});
		for (const TraceFieldList& latest : latestEventStore().listAll()) {
			if (latest.pairCount() > 0) pendingRecords.push_back(rolledCopy(latest));
		}
		writtenLength = 0;
	}
	return postBarrierLocked();
}

ThreadFuture<Void> TraceLog::postBarrierLocked() {
	ThreadFuture<Void> barrier(new ThreadSingleAssignmentVar<Void>());
	flushWaiters->push(barrier.getPtr());
	writer->post(WriterThread::Barrier{});
	return barrier;
}

void TraceLog::close() {
	ThreadFuture<Void> barrier;
	{
		std::lock_guard lock(mutex);
		if (!opened || closing) return;
		closing = true;
		writer->post(WriterThread::WriteBuffer{std::exchange(pendingRecords, {})});
		writtenLength += std::exchange(pendingLength, 0);
		writer->post(WriterThread::Close{});
		barrier = postBarrierLocked();
	}
	// Waiting without the mutex: the writer thread may raise events while it finishes the file.
	if (!WriterThread::isCurrentThread()) barrier.waitUntilReady();
	opened = false;
}

Future<Void> TraceLog::pingWriter() {
	std::lock_guard lock(mutex);
	if (!writer) return broken_promise();
	Promise<Void> ack;
	Future<Void> answered = ack.getFuture();
	writer->post(WriterThread::Ping(std::move(ack)));
	return answered;
}

void TraceLog::addRoleName(const std::string& role) {
	std::lock_guard lock(mutex);
	++processRoles.roles[role];
	processRoles.rebuildRolesText();
}

void TraceLog::removeRoleName(const std::string& role) {
	std::lock_guard lock(mutex);
	auto it = processRoles.roles.find(role);
	ASSERT(it != processRoles.roles.end());
	if (--it->second == 0) {
		processRoles.roles.erase(it);
		processRoles.rebuildRolesText();
	}
}

ProcessRoles TraceLog::getProcessRoles() {
	std::lock_guard lock(mutex);
	return processRoles;
}

void TraceLog::addUniversalField(const std::string& name, const std::string& value) {
	std::lock_guard lock(mutex);
	ASSERT(universalFields.count(name) == 0);
	universalFields[name] = value;
}

void TraceLog::setLogGroupName(const std::string& logGroup) {
	std::lock_guard lock(mutex);
	this->logGroup = logGroup;
}

void TraceLog::setProcessAddress(const NetworkAddress& address) {
	std::lock_guard lock(mutex);
	localAddress = address;
}

bool TraceLog::isLocalAddressSet() {
	std::lock_guard lock(mutex);
	return localAddress.present();
}

void TraceLog::setFormatter(Reference<ITraceLogFormatter> formatter) {
	std::lock_guard lock(mutex);
	ASSERT(!opened);
	this->formatter = std::move(formatter);
}

std::string TraceLog::fileExtension() {
	std::lock_guard lock(mutex);
	return formatter->fileExtension();
}

void TraceLog::listIssues(std::set<std::string>& out) {
	issues->listIssues(out);
}

void TraceLog::discardBufferedRecords() {
	std::lock_guard lock(mutex);
	ASSERT(!opened);
	pendingRecords.clear();
	pendingLength = 0;
	droppedBeforeOpen = 0;
}

TraceFieldList TraceLog::latestEvent(const std::string& trackingKey) {
	std::lock_guard lock(mutex);
	return latestEventStore().lookup(trackingKey);
}

TraceFieldList TraceLog::latestError() {
	std::lock_guard lock(mutex);
	return latestEventStore().lastError();
}

void TraceLog::clearLatestEvents(const std::string& prefix) {
	std::lock_guard lock(mutex);
	latestEventStore().clearPrefix(prefix);
}

TraceLog& traceLog() {
	static TraceLog* log = [] {
		auto* created = new TraceLog();
		std::atexit([] { traceLog().close(); });
		return created;
	}();
	return *log;
}

void runOnNetworkThread(std::function<void()> job) {
	if (g_network)
		onMainThreadVoid(std::move(job));
	else
		job();
}
