// Backup states, time and version text.
#include "qvnclient/backup/BackupAgentBase.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

namespace {

struct StateRow {
	const char* text;
	const char* name;
};

const StateRow stateRows[] = {
    {"has errored", "Errored"},          {"has been submitted", "Submitted"},
    {"has been started", "Running"},     {"is differential", "RunningDifferentially"},
    {"has been completed", "Completed"}, {"has never been started", "NeverRan"},
    {"has been aborted", "Aborted"},     {"has been partially aborted", "Aborting"},
};

constexpr uint32_t runnableMask = 0x8E;

bool known(BackupAgentBase::EnumState state) {
	return uint32_t(state) < 8;
}

} // namespace

BackupAgentBase::EnumState BackupAgentBase::getState(StringRef stateText) {
	if (stateText.size() == 0) return STATE_NEVER_RAN;
	for (EnumState s : {STATE_SUBMITTED, STATE_RUNNING, STATE_RUNNING_DIFFERENTIALLY, STATE_COMPLETED, STATE_ABORTED,
	                    STATE_ABORTING}) {
		if (stateText ==
		    StringRef(reinterpret_cast<const uint8_t*>(stateRows[s].text), int(std::strlen(stateRows[s].text))))
			return s;
	}
	return STATE_ERRORED;
}

const char* BackupAgentBase::getStateText(EnumState state) {
	return known(state) ? stateRows[state].text : "<undefined>";
}

const char* BackupAgentBase::getStateName(EnumState state) {
	return known(state) ? stateRows[state].name : "<undefined>";
}

bool BackupAgentBase::isRunnable(EnumState state) {
	return known(state) && (runnableMask >> uint32_t(state) & 1);
}

std::string BackupAgentBase::formatTime(int64_t epochs) {
	time_t t = time_t(epochs);
	struct tm local;
	toLocalTime(&t, &local);
	char buffer[30];
	size_t length = std::strftime(buffer, sizeof(buffer), "%Y/%m/%d.%H:%M:%S%z", &local);
	return std::string(buffer, length);
}

int64_t BackupAgentBase::parseTime(const std::string& timeText) {
	struct tm out {};
	out.tm_isdst = -1;
	const std::string dateTime = timeText.substr(0, 19);
	if (strptime(dateTime.c_str(), "%Y/%m/%d.%H:%M:%S", &out) == nullptr) return -1;
	if (timeText.size() < 19) return -1;
	const std::string zone = timeText.substr(19, 5);
	int hours = 0, minutes = 0;
	if (std::sscanf(zone.c_str(), "%3d%2d", &hours, &minutes) != 2) return -1;
	int64_t offset = int64_t(hours) * 3600 + int64_t(minutes) * 60;
	// "-0030": the hours read as 0 carry no sign, the minutes do not either.
	if (!zone.empty() && zone[0] == '-') offset = -(int64_t(std::abs(hours)) * 3600 + int64_t(minutes) * 60);
	return int64_t(timegm(&out)) - offset;
}

Version getVersionFromString(const std::string& text) {
	long long version = 0;
	int consumed = 0;
	if (std::sscanf(text.c_str(), "%lld%n", &version, &consumed) != 1 || size_t(consumed) != text.size()) {
		TraceEvent(SevWarnAlways, "GetVersionFromString").detail("InvalidVersion", text);
		throw restore_invalid_version();
	}
	return Version(version);
}

Value formatLocalTimestamp() {
	const double t = now();
	const time_t seconds = time_t(t);
	struct tm local;
	toLocalTime(&seconds, &local);
	char buffer[128];
	size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H-%M-%S", &local);
	char micros[16];
	std::snprintf(micros, sizeof(micros), ".%06d", int((t - double(seconds)) * 1000000));
	std::string text = std::string(buffer, length) + micros;
	return Value(StringRef(text));
}
