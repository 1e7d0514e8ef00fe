// The connection log: when LOG_CONNECTION_ATTEMPTS_ENABLED is set, records of accepted connections
// are handed over in batches to one worker thread that appends them as comma-separated lines to
// "qvn-connection-log-<time>.csv" under CONNECTION_LOG_DIRECTORY, rolling to a new file past 100 MiB.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <string>

#include "flow/platform/IThreadPool.h"
#include "qvnrpc/transport/TransportData.h"

// "time,local,success|failed,peer\n" per entry, in order.
std::string connectionLogLines(const std::string& localAddress, const std::deque<ConnectionHistoryEntry>& entries);

class ConnectionLogWriter final : public IThreadPoolReceiver {
public:
	// A file past this size is closed and a new one started.
	static constexpr int64_t maxFileSize = 104857600;

	struct AppendAction final : TypedAction<ConnectionLogWriter, AppendAction> {
		AppendAction(std::string localAddress, std::deque<ConnectionHistoryEntry> entries)
		    : localAddress(std::move(localAddress)), entries(std::move(entries)) {}
		double getTimeEstimate() const override { return 2.0; }

		std::string localAddress;
		std::deque<ConnectionHistoryEntry> entries;
	};

	// `logDirectory` is a plain prefix of the file names.
	explicit ConnectionLogWriter(std::string logDirectory) : logDirectory(std::move(logDirectory)) {}

	void init() override;
	void action(AppendAction& append);

private:
	std::string newFileName() const;
	// Opens the current file, or a new one once it has grown past maxFileSize; io_error when it
	// cannot be opened.
	void openOrRoll();

	std::string logDirectory;
	std::string fileName;
	std::fstream file;
};
