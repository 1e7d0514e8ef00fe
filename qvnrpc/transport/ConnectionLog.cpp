// The connection-log writer on its worker thread, and the actor that hands it batches of the
// transport's connection history.
#include "qvnrpc/transport/ConnectionLog.h"

#include <cinttypes>
#include <cstdio>

#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/TransportActors.h"

std::string connectionLogLines(const std::string& localAddress, const std::deque<ConnectionHistoryEntry>& entries) {
	std::string lines;
	for (const ConnectionHistoryEntry& entry : entries) {
		lines += std::to_string(entry.time) + "," + localAddress + ",";
		lines += entry.failed ? "failed," : "success,";
		lines += entry.address.toString() + "\n";
	}
	return lines;
}

std::string ConnectionLogWriter::newFileName() const {
	char stamp[64];
	std::snprintf(stamp, sizeof(stamp), "%f", now());
	return logDirectory + "qvn-connection-log-" + stamp + ".csv";
}

void ConnectionLogWriter::init() {
	fileName = newFileName();
}

void ConnectionLogWriter::openOrRoll() {
	while (true) {
		if (fileName.empty()) fileName = newFileName();
		if (!file.is_open()) {
			TraceEvent("OpenConnectionLog").detail("FileName", fileName);
			file.open(fileName, std::ios::in | std::ios::out | std::ios::app);
		}
		if (!file.is_open()) {
			TraceEvent(SevError, "ErrorOpenConnectionLog").detail("FileName", fileName);
			throw io_error();
		}
		file.seekg(0, std::ios::end);
		if (int64_t(file.tellg()) <= maxFileSize) return;
		file.close();
		fileName = newFileName();
		TraceEvent("RollConnectionLog").detail("FileName", fileName);
	}
}

void ConnectionLogWriter::action(AppendAction& append) {
	openOrRoll();
	const std::string lines = connectionLogLines(append.localAddress, append.entries);
	file.write(lines.data(), std::streamsize(lines.size()));
	file.flush();
}

Future<Void> connectionHistoryLogger(TransportData* self) {
	if (!FLOW_KNOBS->LOG_CONNECTION_ATTEMPTS_ENABLED) co_return Void();
	// No simulator runs in this program, so the writer always gets a thread of its own.
	Reference<IThreadPool> logThread = createThreadPool();
	logThread->addThread(new ConnectionLogWriter(FLOW_KNOBS->CONNECTION_LOG_DIRECTORY), nullptr);
	Future<Void> next = Void();
	while (true) {
		co_await next;
		next = delay(FLOW_KNOBS->LOG_CONNECTION_INTERVAL_SECS);
		if (self->connectionHistory.empty()) continue;
		logThread->post(new ConnectionLogWriter::AppendAction(self->localAddressText.toString(),
		                                                      std::exchange(self->connectionHistory, {})));
		co_await delay(1.0);
	}
}
