// TraceLog: the one process-wide receiver of finished trace events. It annotates each field list
// with the process-wide fields (Machine, LogGroup, Roles, universal fields), buffers it under its
// mutex and hands the buffer to its writer thread at each flush, deciding when the file rolls.
// Before open it keeps up to 1,000,000 bytes of events; after close it stays closed for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/actor/ThreadFuture.h"
#include "flow/trace/TraceFieldList.h"
#include "flow/trace/TraceLogFormatter.h"
#include "flow/trace/TraceLogWriter.h"
#include "flow/util/UID.h"

class FlushWaitList;

struct ProcessRoles {
	std::map<std::string, int> roles;
	std::string rolesText;

	void rebuildRolesText();
};

template <class E>
class EventMetric;
struct TraceEventNameID;

class TraceLog : NonCopyable {
public:
	class WriterThread;

	TraceLog();
	~TraceLog();

	// Opens the first file; the process part of the name and the timestamp come from
	// startTraceLogging. Opening twice, or after close, is an internal error.
	void open(const std::string& directory, const std::string& processName, const std::string& logGroup,
	          const std::string& timestamp, uint64_t rollSize, uint64_t maxLogsSize,
	          Optional<NetworkAddress> localAddress, const std::string& tracePartialFileSuffix);
	bool isOpen() const { return opened.load(); }

	// Creates the five per-severity event-name metrics; events feed them (and their per-type
	// metrics) once logTraceEventMetrics is set. Network thread only.
	void startEventNameMetrics();
	// Records an event's type and id in the name metric of its severity; time 0 is now.
	void recordEventName(int severity, const char* type, UID id, uint64_t time);
	bool logTraceEventMetrics = false;
	std::map<int, Reference<EventMetric<TraceEventNameID>>> eventNameMetrics;

	// Safe from any thread. trackError records the event as the latest error (severity > 30).
	void appendRecord(TraceFieldList fields, const std::string& trackingKey, bool trackError);
	void addProcessFields(TraceFieldList& fields);

	// Hands the buffer to the writer thread (rolling when due) and returns a barrier that is set
	// once the writer thread has written it all; ready at once when nothing is buffered.
	ThreadFuture<Void> flush();
	// Writes what is buffered, finishes the file and waits for the writer thread. Final.
	void close();
	// Ready on the network thread once the writer thread has reached it; broken_promise when it
	// never will (before open, or after the writer thread stopped). Network thread only.
	Future<Void> pingWriter();

	void addRoleName(const std::string& role);
	void removeRoleName(const std::string& role);
	ProcessRoles getProcessRoles();
	void addUniversalField(const std::string& name, const std::string& value);
	void setLogGroupName(const std::string& logGroup);
	void setProcessAddress(const NetworkAddress& address);
	bool isLocalAddressSet();

	// Only while closed.
	void setFormatter(Reference<ITraceLogFormatter> formatter);
	std::string fileExtension();
	void listIssues(std::set<std::string>& out);
	// Forgets what a closed log holds: a forked child that tests whole-process tracing starts
	// from its own events, not from those its parent buffered.
	void discardBufferedRecords();

	// The latest-event store, read and changed under the trace log's mutex.
	TraceFieldList latestEvent(const std::string& trackingKey);
	TraceFieldList latestError();
	void clearLatestEvents(const std::string& prefix);

private:
	void addProcessFieldsLocked(TraceFieldList& fields);
	// Queues a new barrier behind everything posted so far and returns it.
	ThreadFuture<Void> postBarrierLocked();

	Reference<ITraceLogFormatter> formatter;
	Reference<ITraceLogWriter> fileWriter;
	std::vector<TraceFieldList> pendingRecords;
	// 64-bit so that roll sizes of 2 GiB and more cannot overflow.
	uint64_t writtenLength = 0;
	uint64_t pendingLength = 0;
	std::atomic<bool> opened = false;
	bool closing = false;
	int64_t droppedBeforeOpen = 0;
	std::string baseName;
	std::string logGroup;
	std::map<std::string, std::string> universalFields;
	std::string directory;
	std::string processName;
	Optional<NetworkAddress> localAddress;
	std::string tracePartialFileSuffix;
	Reference<WriterThread> writer;
	uint64_t rollThreshold = 0;
	std::recursive_mutex mutex;
	ProcessRoles processRoles;
	Reference<ITraceLogIssuesReporter> issues;
	Reference<FlushWaitList> flushWaiters;
};

// The process's trace log, made on first use and never destroyed: events may be raised by static
// destructors. An exit handler closes it.
TraceLog& traceLog();

// A flush result that is ready at once.
ThreadFuture<Void> readyTraceFuture();

// Runs a job on the network thread without waiting for it (the file writer's "TraceFileOpenError"
// reports); at once on the calling thread while no network exists.
void runOnNetworkThread(std::function<void()> job);
