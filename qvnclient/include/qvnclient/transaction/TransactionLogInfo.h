// TransactionLogInfo: the client transaction log record of one attempt: where its events go (the
// trace log, the database's client log), the identifier they carry, and the binary events bound
// for the database, which the transaction hands over once when the attempt ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/util/Reference.h"

class TransactionLogInfo : public ThreadUnsafeReferenceCounted<TransactionLogInfo> {
public:
	enum LoggingLocation : int32_t { DontLog = 0, TraceLog = 1, Database = 2 };

	explicit TransactionLogInfo(int32_t logTarget);

	// The events bound for the database, led by the process's protocol version; emptied by the
	// hand-over.
	std::optional<BinaryWriter> events;
	bool hasEvents = false;
	bool flushed = false;
	int32_t logTarget;
	// The longest escaped key or value a logged event keeps; 0 for no limit set.
	int32_t maxFieldLength = 0;
	std::string identifier;
};
