// The shared vocabulary of the backup and DR agents: the eight backup states with their stored
// texts and names, whether a state still runs, the text of wall-clock times in backup descriptions
// and restore targets, the decimal text of a version, and the timestamp text of new backups.
#pragma once

#include <cstdint>
#include <string>

#include "flow/memory/StringRef.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Version.h"

class BackupAgentBase {
public:
	// Stored: file backups keep the number, DR agents the text.
	enum EnumState {
		STATE_ERRORED = 0,
		STATE_SUBMITTED = 1,
		STATE_RUNNING = 2,
		STATE_RUNNING_DIFFERENTIALLY = 3,
		STATE_COMPLETED = 4,
		STATE_NEVER_RAN = 5,
		STATE_ABORTED = 6,
		STATE_ABORTING = 7,
	};

	// The empty text is STATE_NEVER_RAN; a text of states 1, 2, 3, 4, 6, 7 is that state; any other
	// text (also "has errored" and "has never been started") is STATE_ERRORED.
	static EnumState getState(StringRef stateText);
	// "<undefined>" outside 0 to 7.
	static const char* getStateText(EnumState state);
	static const char* getStateName(EnumState state);
	// 1, 2, 3 and 7.
	static bool isRunnable(EnumState state);

	// "%Y/%m/%d.%H:%M:%S%z" in the local zone; platform_error when the conversion fails.
	static std::string formatTime(int64_t epochs);
	// The inverse: 19 characters of date and time and a "+HHMM"/"-HHMM" zone whose sign covers the
	// minutes too; -1 for any malformed text.
	static int64_t parseTime(const std::string& timeText);
};

// A whole decimal number; restore_invalid_version otherwise.
Version getVersionFromString(const std::string& text);

// "%Y-%m-%d-%H-%M-%S.%06d" of the event loop's time, local zone.
Value formatLocalTimestamp();
